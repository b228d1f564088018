// A read below a home that never returns, through the real daemon with real
// local users: X ("daemon", uid 1) keeps login details of V's account in a
// FUSE mount of theirs that never answers (a read that waits forever, or a
// name whose lookup does). V ("nobody") owns the account; each start of
// V's asks whether anyone else signed in to it, so the daemon reaches X's
// trap, and so does the peer check of X's own registration, which names
// the account. What waits there costs only the thread that reads it: V's
// connections are answered, V's backups start and end, again and again,
// and no read of another user's home runs on the daemon's main thread.
#include "DaemonEndToEnd.h"
#include "HangingFuseMount.h"
#include "PeerConnection.h"

#include "platform/PropertyList.h"
#include "utility/HavrelExtension.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>
#include <pwd.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kV = QStringLiteral("nobody");
constexpr uid_t kVUid = 65534;
const QString kX = QStringLiteral("daemon");
constexpr uid_t kXUid = 1;
const QString kAccount = QStringLiteral("vee@example.com");
const QString kServer = QStringLiteral("store1.example");
const QString kXAccount = QStringLiteral("ex@example.com");

bool hasUser(const QString &name, uid_t uid)
{
    const passwd *pw = ::getpwnam(name.toLocal8Bit().constData());
    return pw && pw->pw_uid == uid;
}

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

QVariantMap coreRequest(const QString &profile, int action, const QString &account = kAccount)
{
    return QVariantMap{{"userName", account},       {"profileName", profile},  {"operationType", 0},
                       {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", action},
                       {"serverType", 0}};
}

// The core path's progress of a kind since from.
std::optional<QVariantMap> coreProgress(PeerConnection &c, int type, qsizetype from = 0)
{
    c.pump();
    for (qsizetype i = from; i < c.frames.size(); ++i) {
        const QVariantMap &f = c.frames.at(i);
        if (f.value("type").toString() == "operationProgress" && f.value("progressType").toInt() == type)
            return f.value("operationData").toMap();
    }
    return std::nullopt;
}

// V's account, store and backup set; X's trap is the case's own.
class HungHomeFixture : public DaemonEndToEndFixture {
protected:
    HungHomeFixture() : DaemonEndToEndFixture(kV, kVUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!hasUser(kV, kVUid) || !hasUser(kX, kXUid))
            GTEST_SKIP() << "needs the local users nobody (65534) and daemon (1)";
        QString why;
        if (::access("/dev/fuse", R_OK | W_OK) != 0 || !enterPrivateMounts(&why))
            GTEST_SKIP() << "no FUSE here: " << why.toStdString();
        ASSERT_TRUE(openRoot());
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        const QString accounts = signedIn(kV, kVUid, kAccount, "vee-pw");
        ASSERT_FALSE(accounts.isEmpty());
        const QString vHome = root.file("/home/" + kV);
        ASSERT_EQ(::chown(encoded(vHome).constData(), kVUid, kVUid), 0);
        ASSERT_TRUE(QDir().mkpath(vHome + "/docs"));
        for (int i = 0; i < 4; ++i)
            root.writeFile("/home/" + kV + QStringLiteral("/docs/file%1.bin").arg(i), QByteArray(32 * 1024, char('a' + i)));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{vHome + "/docs"}));
        root.writeFile("/etc/solvane/settings.plist", PropertyList::toData(QVariantMap{{"SignInCheckServer", kServer}}));
        ASSERT_TRUE(QDir().mkpath(root.file("/home/" + kX)));
        ASSERT_EQ(::chown(encoded(root.file("/home/" + kX)).constData(), kXUid, kXUid), 0);
    }

    // user's account, known to the store and signed in with password:
    // the folder of its login details ("" when a step failed).
    QString signedIn(const QString &user, uid_t uid, const QString &account, const QString &password)
    {
        QString store;
        if (writeStandinAccount(root.path(), user, kServer, account, password, &store).isEmpty()
            || ::chown(encoded(store + "/account.plist").constData(), uid, uid) != 0)
            return QString();
        const QString login = writeOwnLoginDetails(root.path(), user, account, uid,
                                                   {{"Password", password},
                                                    {"EPassword", HavrelExtension::encryptedString(password)},
                                                    {"serverName", kServer},
                                                    {"serverIP", "127.0.0.1"}});
        return login.isEmpty() ? QString() : QFileInfo(login).path();
    }

    // The case's trap over path, its root owned by uid.
    void trapAt(const QString &path, HangingFuseMount::Hang hang, uid_t uid)
    {
        QString why;
        ASSERT_TRUE(trap.mount(path, hang, uid, uid, &why)) << why.toStdString();
    }

    void TearDown() override
    {
        // First: a daemon held by the mount could not be stopped.
        trap.release();
        DaemonEndToEndFixture::TearDown();
    }

    // A connection of V's registered as its application; null when the
    // registration was not answered within timeoutMs.
    std::unique_ptr<PeerConnection> registered(int timeoutMs)
    {
        auto c = std::make_unique<PeerConnection>(daemon.port, kVUid, kVUid);
        const QVariantMap claim{{"profileName", kV}, {"solvaneUserName", kAccount}};
        if (!c->started() || !c->send("PingMessage", claim) || !c->send("PingFromMonitor", claim)
            || !waitFor([&] { return c->has("ResetProfileUser"); }, timeoutMs))
            return nullptr;
        return c;
    }

    // The daemon's reads below any home (V's own, the console user's,
    // included) made on its main thread, as it traces them.
    QStringList readsBelowHomesOnTheMainThread() const
    {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        QStringList lines;
        if (trace.open(QIODevice::ReadOnly))
            for (const QByteArray &line : trace.readAll().split('\n'))
                if (line.contains("A read below a home on the main thread"))
                    lines << QString::fromUtf8(line);
        return lines;
    }

    bool interactiveTraceHas(const QByteArray &text) const
    {
        QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains(text);
    }

    // X's account signed in and known to the store, and X's own property
    // list at where(the account's folder) holding content, which X's mount
    // then holds: every read of it waits forever.
    void trapXsOwnList(const std::function<QString(const QString &)> &where, const QVariant &content)
    {
        const QString folder = signedIn(kX, kXUid, kXAccount, "ex-pw");
        ASSERT_FALSE(folder.isEmpty());
        const QString path = where(folder);
        ASSERT_TRUE(PropertyList::writeFile(path, content));
        ASSERT_EQ(::chown(encoded(path).constData(), kXUid, kXUid), 0);
        trapAt(path, HangingFuseMount::Hang::Read, kXUid);
    }

    // X's own account registered on x, as its application does.
    void registerOwn(PeerConnection &x)
    {
        ASSERT_TRUE(x.started());
        const QVariantMap claim{{"profileName", kX}, {"solvaneUserName", kXAccount}};
        ASSERT_TRUE(x.send("PingMessage", claim));
        ASSERT_TRUE(x.send("PingFromMonitor", claim));
        ASSERT_TRUE(waitFor([&] { return x.pump(), x.has("ResetProfileUser"); }, 20000)) << "X's registration was not answered";
    }

    // While what holds names is stuck: V registers and backs up as usual.
    void vIsServedWhile(const std::string &holds)
    {
        std::unique_ptr<PeerConnection> v = registered(15000);
        ASSERT_TRUE(v) << "V's registration was not answered while " << holds << " held its reader";
        v->pump();
        const qsizetype from = v->frames.size();
        ASSERT_TRUE(v->send("clientCoreOperation", coreRequest(kV, 0)));
        std::optional<QVariantMap> done;
        ASSERT_TRUE(waitFor([&] { return (done = coreProgress(*v, 6, from)).has_value(); }, 120000))
            << "V's backup did not end";
        EXPECT_EQ(done->value("completionStatus").toInt(), 0)
            << done->value("statsData").toMap().value("errorString").toString().toStdString();
    }

    HangingFuseMount trap;
};

class HungHomeReadEndToEnd : public HungHomeFixture, public ::testing::WithParamInterface<HangingFuseMount::Hang> {
protected:
    void SetUp() override
    {
        HungHomeFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // X's own login details of the account, then X's mount over them
        // (the file) or over the folder that holds them.
        const QString xFile = writeOwnLoginDetails(root.path(), kX, kAccount, kXUid, {});
        ASSERT_FALSE(xFile.isEmpty());
        const QString over = GetParam() == HangingFuseMount::Hang::Read ? xFile : QFileInfo(xFile).path();
        if (GetParam() == HangingFuseMount::Hang::Lookup)
            ASSERT_TRUE(QFile::remove(xFile));
        trapAt(over, GetParam(), kXUid);
    }
};

// Four backups of V's in a row, each start reaching X's trap: the first
// holds a thread there for good; the channel keeps answering new
// connections meanwhile, every backup ends, and what X's mount holds stays
// bounded: X's stuck reads are capped at three, so the fourth start does
// not even try X's files (a read that waits forever shows once at the
// mount, the others of the same name wait in the kernel).
TEST_P(HungHomeReadEndToEnd, AnotherUsersHungMountCostsOnlyItsReader)
{
    ASSERT_TRUE(startDaemon());
    std::unique_ptr<PeerConnection> v = registered(20000);
    ASSERT_TRUE(v) << "V's registration was not answered";
    // X's own registration names the account: the peer check reads X's
    // login details, which never answer. It waits on its own, and X hears
    // the refusal in the end.
    PeerConnection x(daemon.port, kXUid, kXUid);
    ASSERT_TRUE(x.started());
    ASSERT_TRUE(x.send("PingMessage", QVariantMap{{"profileName", kX}, {"solvaneUserName", kAccount}}));
    std::vector<std::unique_ptr<PeerConnection>> connections;
    connections.push_back(std::move(v));
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        // Every run is asked for, and its end read, on V's first
        // connection: a newer one may still be receiving the previous
        // run's completion when the next run is asked for.
        PeerConnection &sender = *connections.front();
        sender.pump();
        const qsizetype from = sender.frames.size();
        sender.send("clientCoreOperation", coreRequest(kV, 0));
        if (run == 0)
            ASSERT_TRUE(waitFor([&] { return trap.held() > 0; }, 30000)) << "the daemon never reached X's mount";
        // While the start waits on X's mount: a new connection is answered.
        connections.push_back(registered(15000));
        ASSERT_TRUE(connections.back()) << "the daemon stopped answering new connections";
        std::optional<QVariantMap> done;
        ASSERT_TRUE(waitFor([&] { return (done = coreProgress(sender, 6, from)).has_value(); }, 120000))
            << "V's backup did not end";
        EXPECT_EQ(done->value("completionStatus").toInt(), 0)
            << done->value("statsData").toMap().value("errorString").toString().toStdString();
    }
    EXPECT_LE(trap.held(), 3) << "each start left another reader stuck on X's mount";
    EXPECT_TRUE(waitFor([&] { return x.pump(), x.has("ChannelMessageRefused"); }, 60000))
        << "X's registration was never answered";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
    const QStringList onMain = readsBelowHomesOnTheMainThread();
    EXPECT_TRUE(onMain.isEmpty()) << onMain.join('\n').toStdString();
}

// X's own account: login details that answer, and a UserInfo.plist that
// X's own FUSE mount holds (every read waits forever). X registering reads
// it to learn whether the account is a dedup one.
class HungOwnHomeReadEndToEnd : public HungHomeFixture {
protected:
    void SetUp() override
    {
        HungHomeFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString login = writeOwnLoginDetails(root.path(), kX, kXAccount, kXUid, {});
        ASSERT_FALSE(login.isEmpty());
        const QString userInfo = QFileInfo(login).path() + "/UserInfo.plist";
        ASSERT_TRUE(PropertyList::writeFile(userInfo, QVariantMap{{"dedup", "on"}, {"Username", kXAccount}}));
        trapAt(userInfo, HangingFuseMount::Hang::Read, kXUid);
    }
};

// X registers while X's own file never answers: X waits for it alone and
// is answered in the end; meanwhile V registers and backs up as usual.
TEST_F(HungOwnHomeReadEndToEnd, OwnHungMountHoldsOnlyItsOwnRegistration)
{
    ASSERT_TRUE(startDaemon());
    PeerConnection x(daemon.port, kXUid, kXUid);
    ASSERT_TRUE(x.started());
    const QVariantMap claim{{"profileName", kX}, {"solvaneUserName", kXAccount}};
    ASSERT_TRUE(x.send("PingMessage", claim));
    ASSERT_TRUE(x.send("PingFromMonitor", claim));
    ASSERT_TRUE(waitFor([&] { return trap.held() > 0; }, 30000)) << "the daemon never reached X's mount";

    std::unique_ptr<PeerConnection> v = registered(15000);
    ASSERT_TRUE(v) << "V's registration was not answered while X's file held its reader";
    v->pump();
    const qsizetype from = v->frames.size();
    ASSERT_TRUE(v->send("clientCoreOperation", coreRequest(kV, 0)));
    std::optional<QVariantMap> done;
    ASSERT_TRUE(waitFor([&] { return (done = coreProgress(*v, 6, from)).has_value(); }, 120000))
        << "V's backup did not end";
    EXPECT_EQ(done->value("completionStatus").toInt(), 0)
        << done->value("statsData").toMap().value("errorString").toString().toStdString();

    // X's registration, and the frame that waited behind it, are answered
    // once the read is given up.
    ASSERT_TRUE(waitFor([&] { return x.pump(), x.has("ResetProfileUser"); }, 60000))
        << "X's registration was never answered";
    EXPECT_FALSE(x.has("ChannelMessageRefused"));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
    const QStringList onMain = readsBelowHomesOnTheMainThread();
    EXPECT_TRUE(onMain.isEmpty()) << onMain.join('\n').toStdString();
}

// X's own account, signed in and known to the store, whose Backupset.plist
// X's own FUSE mount holds (every read waits forever). Setting up X's
// backup reads it.
class HungOwnBackupSetEndToEnd : public HungHomeFixture {
protected:
    void SetUp() override
    {
        HungHomeFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        trapXsOwnList([](const QString &folder) { return folder + "/Backupset.plist"; },
                      QVariantList{root.file("/home/" + kX)});
    }
};

// X starts a backup while X's own backup set never answers: only X's start
// waits, and is answered as failed once the read is given up; meanwhile V
// registers and backs up as usual.
TEST_F(HungOwnBackupSetEndToEnd, OwnHungMountHoldsOnlyItsOwnBackupStart)
{
    ASSERT_TRUE(startDaemon());
    PeerConnection x(daemon.port, kXUid, kXUid);
    ASSERT_NO_FATAL_FAILURE(registerOwn(x));
    x.pump();
    const qsizetype xFrom = x.frames.size();
    ASSERT_TRUE(x.send("clientCoreOperation", coreRequest(kX, 0, kXAccount)));
    ASSERT_TRUE(waitFor([&] { return trap.held() > 0; }, 30000)) << "the daemon never reached X's backup set";
    ASSERT_NO_FATAL_FAILURE(vIsServedWhile("X's backup set"));

    std::optional<QVariantMap> xDone;
    ASSERT_TRUE(waitFor([&] { return (xDone = coreProgress(x, 6, xFrom)).has_value(); }, 60000))
        << "X's start was never answered";
    EXPECT_NE(xDone->value("completionStatus").toInt(), 0) << "a backup whose set never answered ran";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
    const QStringList onMain = readsBelowHomesOnTheMainThread();
    EXPECT_TRUE(onMain.isEmpty()) << onMain.join('\n').toStdString();
}

// X's own account, signed in and known to the store, whose drive
// permission list (beside its account folders) X's own FUSE mount holds:
// every read of it waits forever. Setting up a backup to a local drive
// reads it first.
class HungOwnDriveListEndToEnd : public HungHomeFixture {
protected:
    void SetUp() override
    {
        HungHomeFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Beside the account folders.
        trapXsOwnList([](const QString &folder) { return QFileInfo(folder).path() + "/localDrivesPermissions.plist"; },
                      QVariantMap{{"drive", 1}});
    }
};

// X asks for a backup to a local drive while X's own drive list never
// answers: only X's start waits, and is answered as failed once the read
// is given up; meanwhile V registers and backs up as usual.
TEST_F(HungOwnDriveListEndToEnd, OwnHungMountHoldsOnlyItsOwnLocalBackupStart)
{
    ASSERT_TRUE(startDaemon());
    PeerConnection x(daemon.port, kXUid, kXUid);
    ASSERT_NO_FATAL_FAILURE(registerOwn(x));
    x.pump();
    const qsizetype xFrom = x.frames.size();
    ASSERT_TRUE(x.send("BackupRestore", QVariantMap{{"JobType", "IntLocalBackup"}, {"State", "Start"},
                                                    {"UserName", kXAccount}, {"Profile", kX},
                                                    {"mpcName", "mpc"},     {"DriveName", "drive"},
                                                    {"isFat32", false},     {"isWifiDevice", false}}));
    ASSERT_TRUE(waitFor([&] { return trap.held() > 0; }, 30000)) << "the daemon never reached X's drive list";
    ASSERT_NO_FATAL_FAILURE(vIsServedWhile("X's drive list"));

    // X hears its start end as failed: the drive it names is none here.
    auto xEnded = [&] {
        x.pump();
        for (qsizetype i = xFrom; i < x.frames.size(); ++i) {
            const QVariantMap &f = x.frames.at(i);
            if (f.value("type").toString() == "Progress" && f.value("State").toString() == "FailWithError")
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(xEnded, 60000)) << "X's start was never answered";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
    const QStringList onMain = readsBelowHomesOnTheMainThread();
    EXPECT_TRUE(onMain.isEmpty()) << onMain.join('\n').toStdString();
}

// X's own account, signed in and known to the store, whose UserInfo.plist
// X's own FUSE mount holds (every read waits forever). A window's sign-in
// that does not say the account's type reads it to learn the type.
class HungOwnSignInEndToEnd : public HungHomeFixture {
protected:
    void SetUp() override
    {
        HungHomeFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        trapXsOwnList([](const QString &folder) { return folder + "/UserInfo.plist"; },
                      QVariantMap{{"dedup", "on"}, {"Username", kXAccount}});
    }

    bool daemonTraceHas(const QByteArray &text) const
    {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains(text);
    }
};

// X signs in while X's own account type never answers: only X's sign-in
// waits, and is carried out once the read is given up; meanwhile V
// registers and backs up as usual.
TEST_F(HungOwnSignInEndToEnd, OwnHungMountHoldsOnlyItsOwnSignIn)
{
    ASSERT_TRUE(startDaemon());
    PeerConnection x(daemon.port, kXUid, kXUid);
    ASSERT_TRUE(x.started());
    ASSERT_TRUE(x.send("NormalLogin", QVariantMap{{"profileName", kX}, {"solvaneUserName", kXAccount}}));
    ASSERT_TRUE(waitFor([&] { return trap.held() > 0; }, 30000)) << "the daemon never reached X's account type";
    ASSERT_NO_FATAL_FAILURE(vIsServedWhile("X's account type"));

    EXPECT_TRUE(waitFor([&] { return daemonTraceHas("NormalLogin Received User : " + kXAccount.toUtf8()); }, 60000))
        << "X's sign-in was never carried out";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
    const QStringList onMain = readsBelowHomesOnTheMainThread();
    EXPECT_TRUE(onMain.isEmpty()) << onMain.join('\n').toStdString();
}

// What holds V's start while V asks something of it: a property list in
// V's own profile folder that V's FUSE mount holds (setting up V's backup
// reads the folder's lists first), or X's login details naming V's account
// behind X's mount (V's start first checks the contested account's
// sign-in, which reads them). Either way what V asks meanwhile reaches a
// backup that has no running operation yet.
enum class SlowStart { SetUp, SignInCheck };

class SlowStartEndToEnd : public HungHomeFixture, public ::testing::WithParamInterface<SlowStart> {
protected:
    void SetUp() override
    {
        HungHomeFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (GetParam() == SlowStart::SetUp) {
            const QString slow = root.file("/home/" + kV + "/.local/share/Solvane/Slow.plist");
            ASSERT_TRUE(PropertyList::writeFile(slow, QVariantMap{{"slow", true}}));
            ASSERT_EQ(::chown(encoded(slow).constData(), kVUid, kVUid), 0);
            trapAt(slow, HangingFuseMount::Hang::Read, kVUid);
        } else {
            const QString login = writeOwnLoginDetails(root.path(), kX, kAccount, kXUid, {});
            ASSERT_FALSE(login.isEmpty());
            trapAt(login, HangingFuseMount::Hang::Read, kXUid);
        }
    }

    // What the daemon traces as it holds action's request.
    QByteArray heldTrace(const char *action) const
    {
        return QByteArray("Holding the ") + action + " of " + kAccount.toUtf8()
               + (GetParam() == SlowStart::SetUp ? "'s operation until its set-up begins"
                                                 : "'s operation until its sign-in check ends");
    }

    // V's backup started and waiting on the slow list, then action (a stop
    // or a pause) sent and seen held; the list answers (with an error)
    // after that.
    std::unique_ptr<PeerConnection> startThenAsk(int action, const QByteArray &held, qsizetype *from)
    {
        std::unique_ptr<PeerConnection> v = registered(20000);
        if (!v) {
            ADD_FAILURE() << "V's registration was not answered";
            return nullptr;
        }
        v->pump();
        *from = v->frames.size();
        EXPECT_TRUE(v->send("clientCoreOperation", coreRequest(kV, 0)));
        if (!waitFor([&] { return trap.held() > 0; }, 30000)) {
            ADD_FAILURE() << "the start never reached the slow list";
            return nullptr;
        }
        EXPECT_TRUE(v->send("clientCoreOperation", coreRequest(kV, action)));
        const bool wasHeld = waitFor([&] { return interactiveTraceHas(held); }, 8000);
        trap.answerLate();
        if (!wasHeld) {
            ADD_FAILURE() << "the daemon did not hold what came before the start: " << held.toStdString();
            return nullptr;
        }
        return v;
    }
};

// A stop before the backup has begun ends it as a stop just after its
// start does: cancelled, told, never run to the end as if not asked.
TEST_P(SlowStartEndToEnd, AStopBeforeTheStartEndsTheBackup)
{
    ASSERT_TRUE(startDaemon());
    qsizetype from = 0;
    std::unique_ptr<PeerConnection> v = startThenAsk(3, heldTrace("stop"), &from);
    ASSERT_TRUE(v);
    std::optional<QVariantMap> done;
    ASSERT_TRUE(waitFor([&] { return (done = coreProgress(*v, 6, from)).has_value(); }, 120000))
        << "V's backup did not end";
    EXPECT_EQ(done->value("completionStatus").toInt(), 2)
        << done->value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A pause before the backup has begun is applied once it begins: the
// backup is told paused before it ends, and a resume lets it finish.
TEST_P(SlowStartEndToEnd, APauseBeforeTheStartIsAppliedWhenItBegins)
{
    ASSERT_TRUE(startDaemon());
    qsizetype from = 0;
    std::unique_ptr<PeerConnection> v = startThenAsk(1, heldTrace("pause"), &from);
    ASSERT_TRUE(v);
    ASSERT_TRUE(waitFor([&] { return coreProgress(*v, 4, from).has_value() || coreProgress(*v, 6, from).has_value(); },
                        120000))
        << "V's backup was neither paused nor ended";
    ASSERT_TRUE(coreProgress(*v, 4, from).has_value()) << "the backup ended without the pause asked before it began";
    v->pump();
    const qsizetype paused = v->frames.size();
    ASSERT_TRUE(v->send("clientCoreOperation", coreRequest(kV, 2)));
    std::optional<QVariantMap> done;
    ASSERT_TRUE(waitFor([&] { return (done = coreProgress(*v, 6, paused)).has_value(); }, 120000))
        << "V's backup did not end once resumed";
    EXPECT_EQ(done->value("completionStatus").toInt(), 0)
        << done->value("statsData").toMap().value("errorString").toString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Waits, SlowStartEndToEnd, ::testing::Values(SlowStart::SetUp, SlowStart::SignInCheck),
                         [](const auto &info) {
                             return info.param == SlowStart::SetUp ? std::string("WhileItsSetUpReadsItsFiles")
                                                                   : std::string("WhileItsSignInIsChecked");
                         });

// X's login details of X's own account behind X's mount, which answers
// only when the case lets it, with the file as it was: a slow home.
class SlowOwnLoginDetailsEndToEnd : public HungHomeFixture {
protected:
    void SetUp() override
    {
        HungHomeFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString login = writeOwnLoginDetails(root.path(), kX, kXAccount, kXUid, {});
        ASSERT_FALSE(login.isEmpty());
        QFile file(login);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        details = file.readAll();
        trapAt(login, HangingFuseMount::Hang::Read, kXUid);
    }

    int daemonTraceCount(const QByteArray &text) const
    {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? int(trace.readAll().count(text)) : 0;
    }

    QByteArray details;
};

// A program that says "stop" and quits at once (the window at its quit):
// the stop names the account, so it waits for X's slow login details, and
// the connection is gone before they answer. The stop is still acted on
// once they prove the account X's own.
TEST_F(SlowOwnLoginDetailsEndToEnd, AStopSentJustBeforeTheConnectionWentIsActedOn)
{
    ASSERT_TRUE(startDaemon());
    const int before = daemonTraceCount("StopSizeCalculationOfUIDisplay");
    const int removedBefore = daemonTraceCount("Removed socket with port");
    auto x = std::make_unique<PeerConnection>(daemon.port, kXUid, kXUid);
    ASSERT_TRUE(x->started());
    ASSERT_TRUE(x->send("StopSizeCalculation", QVariantMap{{"profileName", kX}, {"solvaneUserName", kXAccount}}));
    ASSERT_TRUE(waitFor([&] { return trap.held() > 0; }, 30000)) << "the stop never reached X's login details";
    x.reset();
    ASSERT_TRUE(waitFor([&] { return daemonTraceCount("Removed socket with port") > removedBefore; }, 30000))
        << "the daemon never saw the connection go";
    trap.answerWith(details);
    EXPECT_TRUE(waitFor([&] { return daemonTraceCount("StopSizeCalculationOfUIDisplay") > before; }, 30000))
        << "the stop of a connection that went before its proof answered was dropped";
    // The daemon still answers new connections.
    EXPECT_TRUE(registered(20000)) << "V's registration was not answered afterwards";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(HangKinds, HungHomeReadEndToEnd,
                         ::testing::Values(HangingFuseMount::Hang::Read, HangingFuseMount::Hang::Lookup),
                         [](const auto &info) {
                             return info.param == HangingFuseMount::Hang::Read ? std::string("ReadNeverReturns")
                                                                               : std::string("LookupNeverReturns");
                         });

#endif

} // namespace
