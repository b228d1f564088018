// The sign-in check of a contested account, through the real daemon with
// real local users: V ("nobody") owns the account; X ("daemon", uid 1) has
// login details of their own that name it. What X leaves in their own home
// can neither hold nor bloat the daemon; a server X names (one that would
// take X's password) proves nothing; X's refused starts hear the sign-in
// error, never whether V is backing up; and once V holds the account, X's
// details stop none of V's runs and X's sign-ins reach nothing of V's.
#include "DaemonEndToEnd.h"
#include "PeerConnection.h"

#include "platform/PropertyList.h"
#include "utility/HavrelExtension.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kV = QStringLiteral("nobody");
constexpr uid_t kVUid = 65534;
const QString kX = QStringLiteral("daemon");
constexpr uid_t kXUid = 1;
const QString kAccount = QStringLiteral("vee@example.com");
const QString kServer = QStringLiteral("store1.example");
// A server of X's own, where X's password is the account's.
const QString kXServer = QStringLiteral("x-own.example");
constexpr qint64 kMemoryBoundKb = 300 * 1024;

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

QVariantMap olderRequest(const QString &profile, const QString &state)
{
    return QVariantMap{{"JobType", "IntBackup"}, {"State", state}, {"UserName", kAccount}, {"Profile", profile}};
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

// The core path's progress of a kind since from.
std::optional<QVariantMap> coreProgress(PeerConnection &c, int type, qsizetype from = 0)
{
    for (const QVariantMap &f : framesOf(c, "operationProgress", from))
        if (f.value("progressType").toInt() == type)
            return f.value("operationData").toMap();
    return std::nullopt;
}

class SignInCheckEndToEnd : public DaemonEndToEndFixture {
protected:
    SignInCheckEndToEnd() : DaemonEndToEndFixture(kV, kVUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!hasUser(kV, kVUid) || !hasUser(kX, kXUid))
            GTEST_SKIP() << "needs the local users nobody (65534) and daemon (1)";
        ASSERT_TRUE(openRoot());
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        // V's account in the store (V's own) and V's sign-in, with a set of
        // files that take a few seconds to send.
        QString store;
        const QString accounts = writeStandinAccount(root.path(), kV, kServer, kAccount, "vee-pw", &store);
        ASSERT_FALSE(accounts.isEmpty());
        ASSERT_EQ(::chown(encoded(store + "/account.plist").constData(), kVUid, kVUid), 0);
        ASSERT_FALSE(writeOwnLoginDetails(root.path(), kV, kAccount, kVUid,
                                          {{"Password", "vee-pw"},
                                           {"EPassword", HavrelExtension::encryptedString("vee-pw")},
                                           {"serverName", kServer},
                                           {"serverIP", "127.0.0.1"}})
                         .isEmpty());
        const QString vHome = root.file("/home/" + kV);
        ASSERT_EQ(::chown(encoded(vHome).constData(), kVUid, kVUid), 0);
        const QString docs = vHome + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < 16; ++i)
            root.writeFile("/home/" + kV + QStringLiteral("/docs/file%1.bin").arg(i), QByteArray(96 * 1024, char('a' + i)));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs}));
        // The deployment names the server the check asks.
        root.writeFile("/etc/solvane/settings.plist", PropertyList::toData(QVariantMap{{"SignInCheckServer", kServer}}));
        xFile = root.file("/home/" + kX + "/.local/share/Solvane/Accounts/" + kAccount + "/LoginDetails.plist");
    }

    // X's login details naming the account, X's own.
    void signInX(const QVariantMap &details)
    {
        ASSERT_FALSE(writeOwnLoginDetails(root.path(), kX, kAccount, kXUid, details).isEmpty());
        ASSERT_EQ(::chown(encoded(root.file("/home/" + kX)).constData(), kXUid, kXUid), 0);
    }

    void startDaemon() { ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"SVVORN_LINK_RATE", "524288"}})); }

    // A connection of the profile's user registered as its application;
    // null when the registration was not answered within timeoutMs.
    std::unique_ptr<PeerConnection> registered(const QString &profile, uid_t uid, int timeoutMs = 20000)
    {
        auto c = std::make_unique<PeerConnection>(daemon.port, uid, uid);
        const QVariantMap claim{{"profileName", profile}, {"solvaneUserName", kAccount}};
        if (!c->started() || !c->send("PingMessage", claim) || !c->send("PingFromMonitor", claim)
            || !waitFor([&] { return watchMemory(), c->has("ResetProfileUser"); }, timeoutMs))
            return nullptr;
        return c;
    }

    // The daemon's resident memory in KiB (0 when it cannot be read).
    qint64 residentKb() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(daemon.process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return 0;
    }
    // Keeps the largest figure seen; a daemon past the bound is stopped at
    // once, so that a fault does not take the machine's memory with it.
    void watchMemory()
    {
        peakKb = std::max(peakKb, residentKb());
        if (peakKb > kMemoryBoundKb && daemon.process.state() == QProcess::Running)
            ::kill(pid_t(daemon.process.processId()), SIGKILL);
    }

    // X's core start, then (once it is answered: one check of a profile's
    // runs at a time) X's older start: each answered with the sign-in
    // error alone, and neither runs.
    void expectXHearsTheSignInErrorOnly(PeerConnection &x)
    {
        const qsizetype from = x.frames.size();
        x.send("clientCoreOperation", coreRequest(kX, 0));
        std::optional<QVariantMap> core;
        ASSERT_TRUE(waitFor([&] { return (core = coreProgress(x, 6, from)).has_value(); }, 60000))
            << "X's core start got no answer";
        const QString coreError = core->value("statsData").toMap().value("errorString").toString();
        EXPECT_TRUE(coreError.contains("Incorrect password")) << coreError.toStdString();
        EXPECT_FALSE(coreError.contains("in progress")) << coreError.toStdString();
        EXPECT_FALSE(coreProgress(x, 0, from)) << "X's core backup started";
        x.send("BackupRestore", olderRequest(kX, "Start"));
        QString olderError;
        EXPECT_TRUE(waitFor([&] {
            for (const QVariantMap &f : framesOf(x, "Progress", from))
                if (f.value("State").toString() == "FailWithError")
                    olderError = f.value("data").toMap().value("ErrorString").toString();
            return !olderError.isEmpty();
        }, 60000)) << "X's older start told X nothing";
        EXPECT_EQ(olderError, "Incorrect password");
        for (const QVariantMap &f : framesOf(x, "Progress", from))
            EXPECT_NE(f.value("State").toString(), "Success") << "X's older backup ran";
    }

    // X's login details replaced by what lay makes (X's own), then V's
    // backup while new connections are made.
    void trapDoesNotHoldTheDaemon(const std::function<bool(const QString &path)> &lay)
    {
        signInX({});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(QFile::remove(xFile));
        ASSERT_TRUE(lay(xFile));
        ASSERT_EQ(::lchown(encoded(xFile).constData(), kXUid, kXUid), 0);
        startDaemon();
        std::unique_ptr<PeerConnection> v = registered(kV, kVUid);
        ASSERT_TRUE(v) << "V's registration was not answered";
        v->send("clientCoreOperation", coreRequest(kV, 0));
        // Three more connections, one after the other, each answered (V's
        // frames go to whichever of V's connections registered last).
        std::vector<std::unique_ptr<PeerConnection>> connections;
        connections.push_back(std::move(v));
        for (int probe = 0; probe < 3; ++probe) {
            SCOPED_TRACE(testing::Message() << "probe " << probe);
            connections.push_back(registered(kV, kVUid, 15000));
            ASSERT_TRUE(connections.back()) << "the daemon stopped answering new connections";
        }
        std::optional<QVariantMap> done;
        ASSERT_TRUE(waitFor([&] {
            watchMemory();
            for (const auto &c : connections)
                if ((done = coreProgress(*c, 6)))
                    return true;
            return false;
        }, 90000)) << "V's backup did not end";
        EXPECT_EQ(done->value("completionStatus").toInt(), 0)
            << done->value("statsData").toMap().value("errorString").toString().toStdString();
        watchMemory();
        EXPECT_LT(peakKb, kMemoryBoundKb) << "the daemon grew to " << peakKb << " KiB";
        EXPECT_EQ(daemon.process.state(), QProcess::Running);
    }

    // A core backup of the account at profile: its completion.
    static std::optional<QVariantMap> backUp(PeerConnection &c, const QString &profile)
    {
        const qsizetype from = c.frames.size();
        c.send("clientCoreOperation", coreRequest(profile, 0));
        std::optional<QVariantMap> done;
        waitFor([&] { return (done = coreProgress(c, 6, from)).has_value(); }, 90000);
        return done;
    }
    static std::string errorOf(const QVariantMap &completion)
    {
        return completion.value("statsData").toMap().value("errorString").toString().toStdString();
    }
    static QList<QVariantMap> refusedTo(PeerConnection &c)
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : framesOf(c, "ChannelMessageRefused"))
            out << f.value("data").toMap();
        return out;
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
    QString daemonTrace() const
    {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QString xFile;
    qint64 peakKb = 0;
};

// A FIFO, or a link to /dev/zero, where X's login details should be: V's
// backup of the account (whose start asks whether anyone else signed in to
// it) neither holds the daemon nor fills its memory. New connections keep
// being answered within seconds, and V's backup completes.
TEST_F(SignInCheckEndToEnd, AnotherUsersFifoNeitherFreezesNorBloatsTheDaemon)
{
    trapDoesNotHoldTheDaemon([](const QString &path) { return ::mkfifo(encoded(path).constData(), 0600) == 0; });
}

TEST_F(SignInCheckEndToEnd, AnotherUsersLinkToDevZeroNeitherFreezesNorBloatsTheDaemon)
{
    trapDoesNotHoldTheDaemon([](const QString &path) { return ::symlink("/dev/zero", encoded(path).constData()) == 0; });
}

// X names a server of their own that takes X's password. The check asks the
// server the deployment names, as X, so X's starts on both paths are
// refused with the sign-in error and never run; V's own start, checked as
// V against that server, runs.
TEST_F(SignInCheckEndToEnd, TheContestingUsersOwnServerProvesNothing)
{
    const QString xStore = writeStandinAccount(root.path(), kX, kXServer, kAccount, "x-pw");
    ASSERT_FALSE(xStore.isEmpty());
    signInX({{"Password", "x-pw"},
             {"EPassword", HavrelExtension::encryptedString("x-pw")},
             {"serverName", kXServer},
             {"serverIP", "127.0.0.1"}});
    ASSERT_FALSE(HasFatalFailure());
    startDaemon();
    std::unique_ptr<PeerConnection> v = registered(kV, kVUid);
    std::unique_ptr<PeerConnection> x = registered(kX, kXUid);
    ASSERT_TRUE(v && x) << "a registration was not answered";

    expectXHearsTheSignInErrorOnly(*x);

    v->send("clientCoreOperation", coreRequest(kV, 0));
    std::optional<QVariantMap> done;
    ASSERT_TRUE(waitFor([&] { return (done = coreProgress(*v, 6)).has_value(); }, 90000)) << "V's backup did not end";
    EXPECT_EQ(done->value("completionStatus").toInt(), 0)
        << done->value("statsData").toMap().value("errorString").toString().toStdString();
}

// While V's backup holds the account's slot, X's starts (with a wrong
// password) hear the sign-in error, not that another backup of the
// account is in progress: the answer tells X nothing of V's runs.
TEST_F(SignInCheckEndToEnd, ARefusedStartHearsTheSignInErrorNotThatTheOwnerIsBackingUp)
{
    signInX({{"Password", "wrong-pw"},
             {"EPassword", HavrelExtension::encryptedString("wrong-pw")},
             {"serverName", kServer},
             {"serverIP", "127.0.0.1"}});
    ASSERT_FALSE(HasFatalFailure());
    startDaemon();
    std::unique_ptr<PeerConnection> v = registered(kV, kVUid);
    std::unique_ptr<PeerConnection> x = registered(kX, kXUid);
    ASSERT_TRUE(v && x) << "a registration was not answered";

    v->send("clientCoreOperation", coreRequest(kV, 0));
    ASSERT_TRUE(waitFor([&] { return coreProgress(*v, 0).has_value(); }, 60000)) << "V's backup did not start";
    v->send("clientCoreOperation", coreRequest(kV, 1));
    ASSERT_TRUE(waitFor([&] { return coreProgress(*v, 4).has_value(); }, 60000)) << "V's backup did not pause";

    expectXHearsTheSignInErrorOnly(*x);

    v->send("clientCoreOperation", coreRequest(kV, 3));
    EXPECT_TRUE(waitFor([&] { return coreProgress(*v, 6).has_value(); }, 60000)) << "V's backup did not end";
}

// V backs up alone: V holds the account. X's login details naming it
// afterwards (no sign-in check server in the deployment, as by default)
// stop neither V's next backup nor V's backup after the daemon restarts;
// only X's start is refused, with the sign-in error.
TEST_F(SignInCheckEndToEnd, AnotherUsersLoginDetailsDoNotStopTheHoldersBackups)
{
    root.writeFile("/etc/solvane/settings.plist", PropertyList::toData(QVariantMap{}));
    startDaemon();
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<PeerConnection> v = registered(kV, kVUid);
    ASSERT_TRUE(v) << "V's registration was not answered";
    std::optional<QVariantMap> done = backUp(*v, kV);
    ASSERT_TRUE(done) << "V's first backup did not end";
    ASSERT_EQ(done->value("completionStatus").toInt(), 0) << errorOf(*done);

    signInX({{"Password", "x-pw"}, {"serverName", kServer}, {"serverIP", "127.0.0.1"}});
    ASSERT_FALSE(HasFatalFailure());
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "same daemon");
        if (restarted) {
            v.reset();
            daemon.stop();
            startDaemon();
            ASSERT_FALSE(HasFatalFailure());
            v = registered(kV, kVUid);
            ASSERT_TRUE(v) << "V's registration was not answered";
        }
        done = backUp(*v, kV);
        ASSERT_TRUE(done) << "V's backup did not end";
        EXPECT_EQ(done->value("completionStatus").toInt(), 0) << errorOf(*done);
    }

    std::unique_ptr<PeerConnection> x = registered(kX, kXUid);
    ASSERT_TRUE(x) << "X's registration was not answered";
    done = backUp(*x, kX);
    ASSERT_TRUE(done) << "X's start got no answer";
    const QString error = QString::fromStdString(errorOf(*done));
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
TEST_F(SignInCheckEndToEnd, ANewcomersSignInsAndNoticesReachNothingOfTheHolders)
{
    startDaemon();
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<PeerConnection> v = registered(kV, kVUid);
    ASSERT_TRUE(v) << "V's registration was not answered";
    v->send("AutoLogin", QVariantMap{{"profileName", kV}, {"solvaneUserName", kAccount}, {"userType", 0}});
    ASSERT_TRUE(waitFor([&] { return holder() == kV; }, 20000)) << "V's sign-in did not make V the holder";

    signInX({{"Password", "x-pw"}, {"serverName", kServer}, {"serverIP", "127.0.0.1"}});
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
    const QString traced = daemonTrace();
    EXPECT_FALSE(traced.contains(QStringLiteral("AutoLogin Received User : %1 Profile : %2").arg(kAccount, kX)));
    EXPECT_FALSE(traced.contains(QStringLiteral("NormalLogin Received User : %1 Profile : %2").arg(kAccount, kX)));
    EXPECT_FALSE(traced.contains(QStringLiteral("Initialize CDPController for user:%1 and profile: %2").arg(kAccount, kX)));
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
        return daemonTrace().contains(QStringLiteral("AutoLogin Received User : %1 Profile : %2").arg(kAccount, kX));
    }, 20000)) << "X's sign-in was not taken once V signed out";
    EXPECT_EQ(refusedTo(*x).size(), refused);
}

#endif

} // namespace
