// A second local user whose own login details name the owner's account,
// through the real daemon: V ("daemon", uid 1, the console user) owns and
// holds the account; X ("nobody", 65534) signs in to it under X's own
// profile.
#include "DaemonEndToEnd.h"
#include "PeerConnection.h"

#include "platform/PropertyList.h"
#include "utility/HavrelExtension.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kV = QStringLiteral("daemon");
constexpr uid_t kVUid = 1;
const QString kX = QStringLiteral("nobody");
constexpr uid_t kXUid = 65534;
const QString kAccount = QStringLiteral("vee@example.com");
const QString kServer = QStringLiteral("store1.example");

bool hasUser(const QString &name, uid_t uid)
{
    const passwd *pw = ::getpwnam(name.toLocal8Bit().constData());
    return pw && pw->pw_uid == uid;
}

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

QVariantMap coreRequest(const QString &profile, int action)
{
    return QVariantMap{{"userName", kAccount},       {"profileName", profile},  {"operationType", 0},
                       {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", action},
                       {"serverType", 0}};
}

QList<QVariantMap> framesOf(PeerConnection &c, const QString &type, qsizetype from = 0)
{
    c.pump();
    QList<QVariantMap> out;
    for (qsizetype i = from; i < c.frames.size(); ++i)
        if (c.frames.at(i).value("type").toString() == type)
            out << c.frames.at(i);
    return out;
}

std::optional<QVariantMap> coreProgress(PeerConnection &c, int type, qsizetype from = 0)
{
    for (const QVariantMap &f : framesOf(c, "operationProgress", from))
        if (f.value("progressType").toInt() == type)
            return f.value("operationData").toMap();
    return std::nullopt;
}

class SecondUserOfAccountEndToEnd : public DaemonEndToEndFixture {
protected:
    SecondUserOfAccountEndToEnd() : DaemonEndToEndFixture(kV, kVUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!hasUser(kV, kVUid) || !hasUser(kX, kXUid))
            GTEST_SKIP() << "needs the local users daemon (1) and nobody (65534)";
        ASSERT_TRUE(stageAccount(kAccount, kServer, "vee-pw"));
        const QString docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < 8; ++i)
            root.writeFile("/home/" + kV + QStringLiteral("/docs/file%1.txt").arg(i), QByteArray("content ") + QByteArray::number(i));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(handHomeToOwner(true));
        root.makeDir("/home/" + kX);
        xHome = root.file("/home/" + kX);
    }

    // X's login details naming the account, X's own.
    void signInX(const QVariantMap &details = {{"Password", "x-pw"}, {"serverName", kServer}, {"serverIP", "127.0.0.1"}})
    {
        ASSERT_FALSE(writeOwnLoginDetails(root.path(), kX, kAccount, kXUid, details).isEmpty());
        ASSERT_EQ(::chown(encoded(xHome).constData(), kXUid, kXUid), 0);
    }

    std::unique_ptr<PeerConnection> registered(const QString &profile, uid_t uid, int timeoutMs = 20000)
    {
        auto c = std::make_unique<PeerConnection>(daemon.port, uid, uid);
        const QVariantMap claim{{"profileName", profile}, {"solvaneUserName", kAccount}};
        if (!c->started() || !c->send("PingMessage", claim) || !c->send("PingFromMonitor", claim)
            || !waitFor([&] { return c->has("ResetProfileUser"); }, timeoutMs))
            return nullptr;
        return c;
    }

    // A core backup of the account at profile: its completion.
    std::optional<QVariantMap> backUp(PeerConnection &c, const QString &profile)
    {
        const qsizetype from = c.frames.size();
        c.send("clientCoreOperation", coreRequest(profile, 0));
        std::optional<QVariantMap> done;
        waitFor([&] { return (done = coreProgress(c, 6, from)).has_value(); }, 90000);
        return done;
    }

    QString trace(const char *name) const
    {
        QFile f(root.file(QStringLiteral("/var/log/solvane/") + QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The profile the daemon's own state names as the account's holder.
    QString holder() const
    {
        return PropertyList::readDictionary(root.file("/var/lib/solvane/AccountHolders.plist"))
            .value(kAccount)
            .toMap()
            .value("Profile")
            .toString();
    }

    static QList<QVariantMap> refusedTo(PeerConnection &c)
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : framesOf(c, "ChannelMessageRefused"))
            out << f.value("data").toMap();
        return out;
    }

    static QString errorOf(const QVariantMap &completion)
    {
        return completion.value("statsData").toMap().value("errorString").toString();
    }

    QString xHome;
};

// V backs up alone: V holds the account. X's login details naming it
// afterwards (no sign-in check server in the deployment, as by default)
// stop neither V's next backup nor V's backup after the daemon restarts;
// only X's start is refused, with the sign-in error.
TEST_F(SecondUserOfAccountEndToEnd, AnotherUsersLoginDetailsDoNotStopTheHoldersBackups)
{
    ASSERT_TRUE(startDaemon());
    std::unique_ptr<PeerConnection> v = registered(kV, kVUid);
    ASSERT_TRUE(v) << "V's registration was not answered";
    std::optional<QVariantMap> done = backUp(*v, kV);
    ASSERT_TRUE(done) << "V's first backup did not end";
    ASSERT_EQ(done->value("completionStatus").toInt(), 0) << errorOf(*done).toStdString();

    signInX();
    ASSERT_FALSE(HasFatalFailure());
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "same daemon");
        if (restarted) {
            v.reset();
            daemon.stop();
            ASSERT_TRUE(startDaemon());
            v = registered(kV, kVUid);
            ASSERT_TRUE(v) << "V's registration was not answered";
        }
        done = backUp(*v, kV);
        ASSERT_TRUE(done) << "V's backup did not end";
        EXPECT_EQ(done->value("completionStatus").toInt(), 0) << errorOf(*done).toStdString();
    }

    std::unique_ptr<PeerConnection> x = registered(kX, kXUid);
    ASSERT_TRUE(x) << "X's registration was not answered";
    done = backUp(*x, kX);
    ASSERT_TRUE(done) << "X's start got no answer";
    const QString error = errorOf(*done);
    EXPECT_EQ(done->value("completionStatus").toInt(), 1);
    EXPECT_TRUE(error.contains("Unable to sign in to the account")) << error.toStdString();
    EXPECT_FALSE(coreProgress(*x, 0)) << "X's backup started";
}

// V signed in first and holds the account. X, whose own login details name
// it, announces a sign-in in every form the channel reads (each account
// kind, first and repeated), a login, and a change of exclusions: each is
// refused to X, none reaches the daemon's sign-in or continuous protection
// handling, and V hears nothing of it. Once V signs out, X's sign-in is
// taken again.
TEST_F(SecondUserOfAccountEndToEnd, ANewcomersSignInsAndNoticesReachNothingOfTheHolders)
{
    ASSERT_TRUE(startDaemon());
    std::unique_ptr<PeerConnection> v = registered(kV, kVUid);
    ASSERT_TRUE(v) << "V's registration was not answered";
    v->send("AutoLogin", QVariantMap{{"profileName", kV}, {"solvaneUserName", kAccount}, {"userType", 0}});
    ASSERT_TRUE(waitFor([&] { return holder() == kV; }, 20000)) << "V's sign-in did not make V the holder";

    signInX();
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<PeerConnection> x = registered(kX, kXUid);
    ASSERT_TRUE(x) << "X's registration was not answered";
    const qsizetype vFrom = v->frames.size();
    int sent = 0;
    for (const int kind : {0, 1, 2})
        for (const bool repeated : {false, true}) {
            QVariantMap data{{"profileName", kX}, {"solvaneUserName", kAccount}, {"userType", kind}};
            if (repeated)
                data.insert("Time", "Second");
            ASSERT_TRUE(x->send("AutoLogin", data));
            ++sent;
        }
    ASSERT_TRUE(x->send("NormalLogin", QVariantMap{{"profileName", kX}, {"solvaneUserName", kAccount}, {"userType", 1}}));
    ASSERT_TRUE(x->send("ExcludeChanged", QVariantMap{{"Profile", kX}, {"UserName", kAccount}}));
    sent += 2;

    ASSERT_TRUE(waitFor([&] { return refusedTo(*x).size() >= sent; }, 30000))
        << "X's frames were taken: " << refusedTo(*x).size() << " of " << sent << " refused";
    for (const QVariantMap &refusal : refusedTo(*x))
        EXPECT_TRUE(refusal.value("reason").toString().contains("held by another profile"))
            << refusal.value("reason").toString().toStdString();
    const QString daemonTrace = trace("DaemonTrace.log");
    EXPECT_FALSE(daemonTrace.contains(QStringLiteral("AutoLogin Received User : %1 Profile : %2").arg(kAccount, kX)));
    EXPECT_FALSE(daemonTrace.contains(QStringLiteral("NormalLogin Received User : %1 Profile : %2").arg(kAccount, kX)));
    EXPECT_FALSE(daemonTrace.contains(QStringLiteral("Initialize CDPController for user:%1 and profile: %2").arg(kAccount, kX)));
    v->pump();
    for (qsizetype i = vFrom; i < v->frames.size(); ++i) {
        const QString type = v->frames.at(i).value("type").toString();
        EXPECT_NE(type, "UpdateFileCount") << "V heard counts after X's frames";
        EXPECT_NE(type, "ChannelMessageRefused") << "V heard X's refusal";
    }
    EXPECT_EQ(holder(), kV);

    // V signs out: the account is held no more, and X's sign-in is taken.
    ASSERT_TRUE(v->send("Logout", QVariantMap{{"profileName", kV}, {"solvaneUserName", kAccount}}));
    ASSERT_TRUE(waitFor([&] { return holder().isEmpty(); }, 20000)) << "V's sign-out left V the holder";
    const qsizetype refused = refusedTo(*x).size();
    ASSERT_TRUE(x->send("AutoLogin", QVariantMap{{"profileName", kX}, {"solvaneUserName", kAccount}, {"userType", 0}}));
    EXPECT_TRUE(waitFor([&] {
        return trace("DaemonTrace.log").contains(QStringLiteral("AutoLogin Received User : %1 Profile : %2").arg(kAccount, kX));
    }, 20000)) << "X's sign-in was not taken once V signed out";
    EXPECT_EQ(refusedTo(*x).size(), refused);
}

#endif

} // namespace
