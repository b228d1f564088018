// The Backup tab end to end: the application's side (tests/app/backup-e2e)
// runs as "nobody" with the real daemon and both stand-ins, signs in, ticks
// two folders of the home in the tree and presses Backup Now; every file of
// both is then in the store with the same SHA-256, and the summary holds
// the completion frame's counts. A second run presses Pause, Resume and
// Stop, which reach the daemon as actions 1, 2 and 3.
#include "LoginTestSupport.h"
#include "QtPrinters.h"

#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

#ifndef SOLVANE_DAEMON_BINARY
#define SOLVANE_DAEMON_BINARY ""
#endif
#ifndef BACKUP_E2E_APP
#define BACKUP_E2E_APP ""
#endif

namespace {
constexpr uid_t kNobody = 65534;

QByteArray sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// Every file below folder by its path from marker on, with its SHA-256.
QMap<QString, QByteArray> hashes(const QString &folder, const QString &marker)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int at = path.indexOf(marker);
        if (at >= 0)
            out.insert(path.mid(at + marker.size()), sha256Of(path));
    }
    return out;
}

void chownAll(const QString &path, uid_t uid, gid_t gid)
{
    ::lchown(QFile::encodeName(path).constData(), uid, gid);
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        ::lchown(QFile::encodeName(it.next()).constData(), uid, gid);
}
} // namespace

class BackupTabEndToEnd : public LoginFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (the application side runs as nobody)";
        const passwd *pw = ::getpwuid(kNobody);
        if (!pw || QString::fromUtf8(pw->pw_name) != QLatin1String("nobody"))
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        if (QString::fromLatin1(SOLVANE_DAEMON_BINARY).isEmpty() || QString::fromLatin1(BACKUP_E2E_APP).isEmpty())
            GTEST_SKIP() << "the daemon or the application side was not built";
        mGid = pw->pw_gid;
        LoginFixture::SetUp();
        ASSERT_EQ(::chmod(QFile::encodeName(mRoot->path()).constData(), 0755), 0);
        addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        startService();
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
        mShots = mRoot->makeDir(QStringLiteral("/shots"));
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
        if (mDaemon.state() != QProcess::NotRunning) {
            mDaemon.kill();
            mDaemon.waitForFinished(10000);
        }
        LoginFixture::TearDown();
    }
    void writeFiles(const QString &folder, int count, int size)
    {
        ASSERT_TRUE(QDir().mkpath(folder + "/inner"));
        for (int i = 0; i < count; ++i) {
            QFile f(folder + (i % 2 ? "/inner" : "") + QStringLiteral("/file %1.bin").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray bytes(size, char('a' + i % 26));
            bytes.append(QByteArray::number(i));
            f.write(bytes);
        }
    }
    // Runs the application side; its output line as JSON, or {} on failure.
    QJsonObject runApplication(const QStringList &arguments, int *exit)
    {
        chownAll(mHome, kNobody, mGid);
        ::chmod(QFile::encodeName(mHome).constData(), 0700);
        chownAll(mShots, kNobody, mGid);
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SOLVANE_ROOT"), mRoot->path());
        env.insert(QStringLiteral("SOLVANE_CONSOLE_USER"), QStringLiteral("nobody"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), mHome);
        env.remove(QStringLiteral("SOLVANE_VORN_STORE"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(BACKUP_E2E_APP), arguments);
        *exit = -1;
        if (!app.waitForStarted(10000))
            return {};
        if (!waitFor([&] { return app.state() == QProcess::NotRunning; }, 170000)) {
            app.kill();
            app.waitForFinished(5000);
            return {};
        }
        *exit = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
        const QList<QByteArray> lines = app.readAllStandardOutput().trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }
    void keepScreenshot(const QString &name)
    {
        const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
        QDir().mkpath(shots);
        QFile::remove(shots + u'/' + name);
        EXPECT_TRUE(QFile::copy(mShots + u'/' + name, shots + u'/' + name)) << name.toStdString();
    }

    QProcess mDaemon;
    QString mHome;
    QString mShots;
    gid_t mGid = 0;
};

TEST_F(BackupTabEndToEnd, TickedFoldersAreBackedUpAndSummarised)
{
    const QString photos = mHome + "/Pictures", notes = mHome + "/notes";
    writeFiles(photos, 40, 300000);
    writeFiles(notes, 5, 2000);
    QDir().mkpath(mHome + "/other");   // not ticked: never backed up
    QFile(mHome + "/other/skip.txt").open(QIODevice::WriteOnly);
    int exit = 0;
    const QJsonObject out = runApplication({"alice", "pa55 w&rd", mShots, photos, notes}, &exit);
    ASSERT_EQ(exit, 0) << QJsonDocument(out).toJson().toStdString();
    for (const char *shot : {"backup-e2e-ticked.png", "backup-e2e-progress.png", "backup-e2e-summary.png", "backup-e2e-idle.png"})
        keepScreenshot(QString::fromLatin1(shot));

    EXPECT_TRUE(out.value("percentage").toBool()) << QJsonDocument(out).toJson().toStdString();
    EXPECT_TRUE(out.value("fileLine").toBool());
    EXPECT_EQ(out.value("actions").toArray(), QJsonArray{0});
    const QJsonObject data = out.value("completion").toObject().value("operationData").toObject();
    EXPECT_EQ(data.value("completionStatus").toInt(), 0);
    const QJsonObject stats = data.value("statsData").toObject();
    const QString summary = out.value("summary").toString();
    const auto count = [&](const char *key) { return QString::number(stats.value(QLatin1String(key)).toVariant().toLongLong()); };
    EXPECT_EQ(count("fileCountConsideredForEngine"), "45");
    EXPECT_TRUE(summary.contains("Files considered for backup: " + count("fileCountConsideredForEngine") + " \n")) << qPrintable(summary);
    EXPECT_TRUE(summary.contains("Files already present in your account: " + count("fileCountSyncForEngine") + " \n")) << qPrintable(summary);
    EXPECT_TRUE(summary.contains("Files backed up now: " + count("fileCountSuccessForEngine") + ", Size: ")) << qPrintable(summary);

    // Every file of both folders is in the store, byte for byte.
    const QString marker = QStringLiteral("/home/nobody/");
    QMap<QString, QByteArray> source = hashes(photos, marker);
    source.insert(hashes(notes, marker));
    ASSERT_EQ(source.size(), 45);
    const QMap<QString, QByteArray> stored = hashes(store() + "/server1/alice/files", marker);
    EXPECT_EQ(stored, source);
    // The selection reached the daemon as the backup set, in stored form.
    const QString list = mHome + "/.local/share/Solvane/Accounts/alice/Backupset.plist";
    const QStringList set = PropertyList::readFile(list).toStringList();
    EXPECT_EQ(QSet<QString>(set.begin(), set.end()), (QSet<QString>{photos, notes}));
    EXPECT_EQ(modeOf(list), mode_t(0600));
}

TEST_F(BackupTabEndToEnd, PauseResumeAndStopReachTheDaemon)
{
    const QString big = mHome + "/big";
    writeFiles(big, 300, 100000);
    // A sibling, so that ticking the folder leaves its parent partly ticked.
    QDir().mkpath(mHome + "/Documents");
    int exit = 0;
    const QJsonObject out = runApplication({"alice", "pa55 w&rd", mShots, big, "--control"}, &exit);
    ASSERT_EQ(exit, 0) << QJsonDocument(out).toJson().toStdString();
    keepScreenshot("backup-e2e-paused.png");
    QString traces;
    for (const char *log : {"/var/log/solvane/InteractiveTrace.log", "/var/log/solvane/DaemonTrace.log"}) {
        QFile f(mRoot->file(QString::fromLatin1(log)));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (line.contains("big") || line.contains("kip"))
                    traces += QString::fromUtf8(line) + "\n";
    }
    EXPECT_EQ(out.value("actions").toArray(), (QJsonArray{0, 1, 2, 3})) << qPrintable(traces.right(4000));
    EXPECT_EQ(out.value("completion").toObject().value("operationData").toObject().value("completionStatus").toInt(), 2);
    EXPECT_TRUE(out.value("idle").toBool());
}
