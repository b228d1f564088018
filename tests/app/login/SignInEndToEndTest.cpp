// The sign-in end to end: the program Solvane runs as "nobody" with the
// real daemon and both stand-ins; a test driver loaded into it types into
// its login view (tests/app/driver). The daemon's trace, the files the
// sign-in leaves, a remembered user's automatic sign-in at start-up and a
// backup with the signed-in records are checked here.
#include "LoginTestSupport.h"

#include "model/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>
#include <QtEndian>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#ifndef SOLVANE_DAEMON_BINARY
#define SOLVANE_DAEMON_BINARY ""
#endif
#ifndef SOLVANE_APP_BINARY
#define SOLVANE_APP_BINARY ""
#endif
#ifndef SOLVANE_UI_DRIVER
#define SOLVANE_UI_DRIVER ""
#endif

namespace {

constexpr uid_t kNobody = 65534;

uid_t ownerOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

bool chownTree(const QString &path, uid_t uid, gid_t gid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

} // namespace

class SignInEndToEnd : public LoginFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (the application side runs as nobody)";
        const passwd *pw = ::getpwuid(kNobody);
        if (!pw || QString::fromUtf8(pw->pw_name) != QLatin1String("nobody"))
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        if (QString::fromLatin1(SOLVANE_DAEMON_BINARY).isEmpty() || QString::fromLatin1(SOLVANE_APP_BINARY).isEmpty())
            GTEST_SKIP() << "the daemon or the program was not built";
        mGid = pw->pw_gid;
        LoginFixture::SetUp();
        ASSERT_EQ(::chmod(QFile::encodeName(mRoot->path()).constData(), 0755), 0);
        addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        startService();

        // The deployment's settings point the programs at the stand-in.
        const QString deployment = mRoot->file(QStringLiteral("/etc/solvane/settings.plist"));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(mService->port());
        ASSERT_TRUE(PropertyList::writeFile(deployment,
                                            QVariantMap{{"AccountScriptHost", host},
                                                        {"ApplicationHost", host},
                                                        {"PingEndpointHost", "127.0.0.1:1"},
                                                        {"BuiltInCACertificateFile", "/etc/solvane/ServiceCA.pem"}},
                                            PropertyList::Format::Xml, 0644));
        ::chmod(QFile::encodeName(mRoot->file(QStringLiteral("/etc/solvane/ServiceCA.pem"))).constData(), 0644);
        mHome = mRoot->makeDir(QStringLiteral("/home/nobody"));
        ASSERT_TRUE(chownTree(mHome, kNobody, mGid));
        ::chmod(QFile::encodeName(mHome).constData(), 0700);
        mShots = mRoot->makeDir(QStringLiteral("/shots"));
        ASSERT_TRUE(chownTree(mShots, kNobody, mGid));
        mRoot->makeDir(QStringLiteral("/run/user"));
        mRuntime = mRoot->makeDir(QStringLiteral("/run/user/65534"));
        ASSERT_TRUE(chownTree(mRuntime, kNobody, mGid));
        ::chmod(QFile::encodeName(mRuntime).constData(), 0700);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SOLVANE_ROOT"), mRoot->path());
        env.insert(QStringLiteral("SOLVANE_CONSOLE_USER"), QStringLiteral("nobody"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        mDaemon.setProcessEnvironment(env);
        mDaemon.setProcessChannelMode(QProcess::ForwardedChannels);
        mDaemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), {});
        ASSERT_TRUE(mDaemon.waitForStarted(10000));
        const QString portFile = mRoot->file(QStringLiteral("/run/solvane/daemon-port.plist"));
        ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(portFile).value("port").toInt() > 0; }, 30000));
    }

    void TearDown() override
    {
        stopProgram();
        if (mDaemon.state() != QProcess::NotRunning) {
            mDaemon.kill();
            mDaemon.waitForFinished(10000);
        }
        LoginFixture::TearDown();
    }

    // Starts the program as nobody with the driver in it; with a name and a
    // password the driver types them into the login view.
    void startProgram(const QString &name = QString(), const QString &password = QString())
    {
        QFile::remove(mShots + QStringLiteral("/driver.txt"));
        if (!name.isEmpty()) {
            QFile typing(mShots + QStringLiteral("/type.txt"));
            ASSERT_TRUE(typing.open(QIODevice::WriteOnly));
            typing.write((name + u'\n' + password + u'\n').toUtf8());
            typing.close();
            ASSERT_TRUE(typing.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            ASSERT_TRUE(chownTree(typing.fileName(), kNobody, mGid));
        } else {
            QFile::remove(mShots + QStringLiteral("/type.txt"));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SOLVANE_ROOT"), mRoot->path());
        env.insert(QStringLiteral("SOLVANE_CONSOLE_USER"), QStringLiteral("nobody"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), mHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), mRuntime);
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SOLVANE_UI_DRIVER));
        env.insert(QStringLiteral("SOLVANE_UI_DRIVER_OUT"), mShots);
        env.remove(QStringLiteral("SOLVANE_VORN_STORE"));
        mProgram.setProcessEnvironment(env);
        mProgram.setProcessChannelMode(QProcess::ForwardedChannels);
        mProgram.setChildProcessModifier([gid = mGid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(kNobody) != 0)
                ::_exit(120);
        });
        mProgram.start(QStringLiteral(SOLVANE_APP_BINARY), {});
        ASSERT_TRUE(mProgram.waitForStarted(10000));
    }

    void stopProgram()
    {
        if (mProgram.state() == QProcess::NotRunning)
            return;
        mProgram.terminate();
        if (!mProgram.waitForFinished(10000)) {
            mProgram.kill();
            mProgram.waitForFinished(10000);
        }
    }

    // What the driver saw, one line each.
    QStringList driverLines() const
    {
        QFile f(mShots + QStringLiteral("/driver.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                           : QStringList();
    }

    bool waitForSignIn()
    {
        return waitFor([&] { return driverLines().contains(QStringLiteral("signed-in")) || mProgram.state() == QProcess::NotRunning; },
                       90000)
            && driverLines().contains(QStringLiteral("signed-in"));
    }

    QString programTrace() const
    {
        QFile f(mHome + QStringLiteral("/.local/share/Solvane/Logs/AppInterfaceTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QString daemonTrace() const
    {
        QFile f(mRoot->file(QStringLiteral("/var/log/solvane/DaemonTrace.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The driver's screenshot, kept in the build folder's screenshots under
    // the given name.
    void keepScreenshot(const QString &shot, const QString &name)
    {
        const QString shots = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
        QDir().mkpath(shots);
        QFile::remove(shots + u'/' + name);
        EXPECT_TRUE(QFile::copy(mShots + u'/' + shot, shots + u'/' + name)) << name.toStdString();
    }

    quint16 daemonPort() const
    {
        return quint16(PropertyList::readDictionary(mRoot->file(QStringLiteral("/run/solvane/daemon-port.plist")))
                           .value("port")
                           .toInt());
    }

    // The channel as a client of root's speaks it: 8-byte little-endian
    // length, then JSON.
    class Channel {
    public:
        explicit Channel(quint16 port)
        {
            QObject::connect(&mSocket, &QTcpSocket::readyRead, [this] {
                mBuffer += mSocket.readAll();
                while (mBuffer.size() >= 8) {
                    const quint64 length = qFromLittleEndian<quint64>(mBuffer.constData());
                    if (quint64(mBuffer.size()) < 8 + length)
                        break;
                    frames.append(QJsonDocument::fromJson(mBuffer.mid(8, qsizetype(length))).object());
                    mBuffer.remove(0, qsizetype(8 + length));
                }
            });
            mSocket.connectToHost(QStringLiteral("127.0.0.1"), port);
            mSocket.waitForConnected(5000);
        }
        bool connected() const { return mSocket.state() == QAbstractSocket::ConnectedState; }
        void send(const QString &type, const QJsonObject &data)
        {
            const QByteArray body = QJsonDocument(QJsonObject{{"type", type}, {"data", data}}).toJson(QJsonDocument::Compact);
            QByteArray header(8, '\0');
            qToLittleEndian<quint64>(quint64(body.size()), header.data());
            mSocket.write(header + body);
            mSocket.flush();
        }
        // The operation data of the first completion heard.
        QJsonObject completion() const
        {
            for (const QJsonObject &f : frames)
                if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                    return f.value("operationData").toObject();
            return QJsonObject();
        }
        QList<QJsonObject> frames;

    private:
        QTcpSocket mSocket;
        QByteArray mBuffer;
    };

    QProcess mDaemon;
    QProcess mProgram;
    QString mHome;
    QString mShots;
    QString mRuntime;
    gid_t mGid = 0;
};

TEST_F(SignInEndToEnd, TypedSignInReachesTheDaemonAndARememberedUserSignsInAgain)
{
    // The login view has the focus in its name field; name, Tab, password
    // and Return sign in, and the window shows the tabs.
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    const QStringList seen = driverLines();
    EXPECT_EQ(seen.value(0), QStringLiteral("focus userName"));
    EXPECT_TRUE(seen.contains(QStringLiteral("after tab password"))) << seen.join(u'\n').toStdString();
    keepScreenshot(QStringLiteral("login.png"), QStringLiteral("main-window.png"));
    keepScreenshot(QStringLiteral("signed-in.png"), QStringLiteral("main-window-signed-in.png"));

    // The daemon heard the registration once on the program's connection,
    // then the login, and wrote both lines while it still runs.
    const QString registered = QStringLiteral("PingMessage Received Registering Client For User : alice Profile : nobody");
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("NormalLogin Received User : alice Profile : nobody"));
    }, 10000)) << daemonTrace().right(3000).toStdString();
    EXPECT_EQ(daemonTrace().count(registered), 1) << daemonTrace().right(3000).toStdString();
    EXPECT_LT(daemonTrace().indexOf(registered),
              daemonTrace().indexOf(QStringLiteral("NormalLogin Received User : alice Profile : nobody")));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("pa55")));
    EXPECT_FALSE(daemonTrace().contains(QStringLiteral("pa55")));
    stopProgram();

    const QString solvane = mHome + QStringLiteral("/.local/share/Solvane");
    const QString last = solvane + QStringLiteral("/LastUserLoginDetails.plist");
    const QString own = solvane + QStringLiteral("/Accounts/alice/LoginDetails.plist");
    for (const QString &file : {last, own}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(modeOf(file), mode_t(0600));
        EXPECT_EQ(ownerOf(file), kNobody);
        EXPECT_EQ(modeOf(QFileInfo(file).path()), mode_t(0700));
        EXPECT_EQ(ownerOf(QFileInfo(file).path()), kNobody);
    }
    const QVariantMap details = PropertyList::readDictionary(own);
    for (const char *key : {"SolvaneUsername", "Username", "SolvanePassword", "Password", "EPassword", "serverName",
                            "serverIP", "UserAtServer", "isVorn", "RememberDetails", "EncType", "SolvaneQuotaUsed"})
        EXPECT_TRUE(details.contains(QLatin1String(key))) << key;
    EXPECT_EQ(HavrelExtension::decryptedString(details.value("EPassword").toString()), QStringLiteral("pa55 w&rd"));
    EXPECT_EQ(details.value("RememberDetails").toInt(), 0);
    EXPECT_EQ(PropertyList::readDictionary(last), details);

    // Remembered: the next start signs the user in without typing.
    QVariantMap remembered = details;
    remembered.insert(QStringLiteral("RememberDetails"), 1);
    ASSERT_TRUE(PropertyList::writeFile(last, remembered));
    ASSERT_TRUE(chownTree(last, kNobody, mGid));
    startProgram();
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    EXPECT_FALSE(driverLines().contains(QStringLiteral("typed")));
    keepScreenshot(QStringLiteral("signed-in.png"), QStringLiteral("main-window-auto-sign-in.png"));
    EXPECT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("AutoLogin Received User : alice Profile : nobody"));
    }, 10000)) << daemonTrace().right(3000).toStdString();
    EXPECT_EQ(daemonTrace().count(registered), 2);
    EXPECT_EQ(requests(QStringLiteral("/cgi-bin/v1/user-details.cgi")), 2);

    // A backup of the signed-in account, started over the channel, runs
    // with the records the sign-in left and completes.
    const QString docs = mHome + QStringLiteral("/docs");
    ASSERT_TRUE(QDir().mkpath(docs));
    for (int i = 0; i < 3; ++i) {
        QFile f(docs + QStringLiteral("/file%1.txt").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content " + QByteArray::number(i) + '\n');
    }
    const QString backupSet = solvane + QStringLiteral("/Accounts/alice/Backupset.plist");
    ASSERT_TRUE(PropertyList::writeFile(backupSet, QVariantList{docs}));
    ASSERT_TRUE(chownTree(backupSet, kNobody, mGid));
    Channel channel(daemonPort());
    ASSERT_TRUE(channel.connected());
    channel.send(QStringLiteral("PingMessage"), {{"profileName", "nobody"}, {"solvaneUserName", "alice"}});
    channel.send(QStringLiteral("clientCoreOperation"),
                 {{"userName", "alice"}, {"profileName", "nobody"}, {"operationType", 0}, {"operationDetailedType", 0},
                  {"operationStartType", 0}, {"actionType", 0}, {"serverType", 0}});
    QJsonObject done;
    ASSERT_TRUE(waitFor([&] { return !(done = channel.completion()).isEmpty(); }, 120000)) << "no completion";
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    EXPECT_FALSE(QDir(store() + QStringLiteral("/server1/alice/files")).isEmpty());
}

// The daemon's login lines reach its trace at once, not with a later line:
// a daemon that stops right after a login has still recorded it. (A login
// that names its account kind makes the daemon write nothing else for a
// while, so nothing else would flush the line.)
TEST_F(SignInEndToEnd, LoginLinesAreWrittenAtOnce)
{
    Channel channel(daemonPort());
    ASSERT_TRUE(channel.connected());
    auto send = [&](const QString &type, const QJsonObject &data) { channel.send(type, data); };
    const QJsonObject names{{"profileName", "nobody"}, {"solvaneUserName", "alice"}};
    send(QStringLiteral("PingMessage"), names);
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("PingMessage Received")); }, 10000));
    QJsonObject login = names;
    login.insert(QStringLiteral("userType"), 0);
    for (const char *type : {"NormalLogin", "AutoLogin"}) {
        send(QString::fromLatin1(type), login);
        EXPECT_TRUE(waitFor([&] {
            return daemonTrace().contains(QStringLiteral("%1 Received User : alice Profile : nobody").arg(QLatin1String(type)));
        }, 5000)) << type;
    }
}
