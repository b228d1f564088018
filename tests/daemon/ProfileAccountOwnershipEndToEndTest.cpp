// Runs, frames, job entries and account kinds belong to the pair (profile,
// account), through the real daemon with real local users: V ("nobody")
// backs up its account on the core and the older path; X ("daemon", uid 1)
// holds login details of its own that name V's account. Whatever X sends
// under its own profile naming that account changes nothing of V's runs,
// files, frames or next backup, and X hears none of V's frames; V's own
// and root's requests still act. With a wrong password X's starts never
// take the account's slot from V; X's device record, size request and
// exclusion change touch nothing of V's. With four users and 50 more
// clients, no client hears of another user's profile or account.
#include "DaemonEndToEnd.h"
#include "PeerConnection.h"

#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kV = QStringLiteral("nobody");
constexpr uid_t kVUid = 65534;
const QString kX = QStringLiteral("daemon");
constexpr uid_t kXUid = 1;
const QString kAccount = QStringLiteral("vee@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr int kFiles = 24;

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

bool hasUser(const QString &name, uid_t uid)
{
    const passwd *pw = ::getpwnam(name.toLocal8Bit().constData());
    return pw && pw->pw_uid == uid;
}

// The login details a sign-in at profile leaves, the profile's user's own.
bool signIn(const QString &root, const QString &profile, uid_t uid, const QString &account, const QVariantMap &extra = {})
{
    return !writeOwnLoginDetails(root, profile, account, uid, extra).isEmpty()
           && ::chown(QFile::encodeName(root + "/home/" + profile).constData(), uid, uid) == 0;
}

class ProfileAccountOwnershipEndToEnd : public DaemonEndToEndFixture {
protected:
    // V's backups read V's set as V.
    ProfileAccountOwnershipEndToEnd() : DaemonEndToEndFixture(kV, kVUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!hasUser(kV, kVUid) || !hasUser(kX, kXUid))
            GTEST_SKIP() << "needs the local users nobody (65534) and daemon (1)";
        ASSERT_TRUE(openRoot());
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
    }

    // V's account in the store and V's sign-in, with a set of kFiles files
    // that take a few seconds to send.
    void prepareOwner()
    {
        const QString accounts = writeStandinAccount(root.path(), kV, kServer, kAccount, "vee-pw", &store);
        ASSERT_FALSE(accounts.isEmpty());
        // The account in the store is its owner's; the sign-in check asks
        // the server the deployment names, as the user whose start it is.
        ASSERT_EQ(::chown(QFile::encodeName(store + "/account.plist").constData(), kVUid, kVUid), 0);
        ASSERT_TRUE(root.writeFile("/etc/solvane/settings.plist",
                                   PropertyList::toData(QVariantMap{{"SignInCheckServer", kServer}})).size() > 0);
        ASSERT_TRUE(signIn(root.path(), kV, kVUid, kAccount,
                           {{"Password", "vee-pw"},
                            {"EPassword", HavrelExtension::encryptedString("vee-pw")},
                            {"serverName", kServer},
                            {"serverIP", "127.0.0.1"}}));
        const QString home = root.file("/home/" + kV);
        docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs}));
        if (protectOwner)
            ASSERT_TRUE(PropertyList::writeFile(accounts + "/CDP.plist", QVariantMap{{"Enabled", 1}, {"Frequency", 1}}));
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"isVorn", true}, {"Username", kAccount}}));
    }

    void startDaemon()
    {
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"SVVORN_LINK_RATE", "524288"}}));
    }

    // A connection of the profile's user registered as its application and
    // its monitor; null when the registration was not answered.
    std::unique_ptr<PeerConnection> registered(const QString &profile, uid_t uid, const QString &account)
    {
        auto c = std::make_unique<PeerConnection>(daemon.port, uid, uid);
        const QVariantMap claim{{"profileName", profile}, {"solvaneUserName", account}};
        if (!c->started() || !c->send("PingMessage", claim) || !c->send("PingFromMonitor", claim)
            || !waitFor([&] { return c->has("ResetProfileUser"); }))
            return nullptr;
        return c;
    }

    // V's sign-in, X's own login details naming V's account (xDetails: the
    // rest of them), the daemon, and both users' registered connections.
    void startBoth(const QVariantMap &xDetails = {})
    {
        prepareOwner();
        ASSERT_TRUE(signIn(root.path(), kX, kXUid, kAccount, xDetails));
        startDaemon();
        v = registered(kV, kVUid, kAccount);
        ASSERT_TRUE(v) << "V's registration was not answered";
        x = registered(kX, kXUid, kAccount);
        ASSERT_TRUE(x) << "X's registration of its own login was not answered";
    }

    // New content for every file of the set, so that the next run sends
    // them all again.
    void changeTheSet()
    {
        ++mRound;
        for (int i = 0; i < kFiles; ++i) {
            QFile f(docs + QStringLiteral("/file%1.bin").arg(i, 2, 10, QLatin1Char('0')));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(96 * 1024 + mRound, char('a' + (i + mRound) % 26)));
        }
    }
    // How many files of the set the store holds as they are now.
    int arrived() const
    {
        const QMap<QString, QByteArray> source = hashesBelow(docs, "/docs/");
        const QMap<QString, QByteArray> stored = hashesBelow(store + "/files", "/docs/");
        int n = 0;
        for (auto it = source.begin(); it != source.end(); ++it)
            n += stored.value(it.key()) == it.value() ? 1 : 0;
        return n;
    }
    // The profiles the current-jobs file names for the account (the core
    // path's entries and the older path's).
    QStringList jobProfiles() const
    {
        const QVariant entry = PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).value(kAccount);
        QStringList out;
        for (const QVariant &job : entry.toList())
            out << job.toMap().value("profileName").toString();
        const QVariantMap older = entry.toMap();
        for (auto it = older.begin(); it != older.end(); ++it)
            out << it.value().toString();
        return out;
    }
    // Waits until the store has stopped growing for a while.
    bool storeSettles()
    {
        int held = arrived();
        QElapsedTimer settled;
        settled.start();
        return waitFor([&] {
            const int now = arrived();
            if (now != held) {
                held = now;
                settled.restart();
            }
            return settled.elapsed() >= 1500;
        }, 30000);
    }

    // The daemon's trace lines holding needle.
    int traceCount(const QByteArray &needle) const
    {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count(needle)) : 0;
    }

    std::unique_ptr<PeerConnection> v, x;
    QString store, docs;
    int mRound = 0;
    // Whether V's continuous protection is on, so that its watch runs from
    // the daemon's start.
    bool protectOwner = false;
};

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

// The frames of a type from index from on.
QList<QVariantMap> framesOf(PeerConnection &c, const QString &type, qsizetype from = 0)
{
    c.pump();
    QList<QVariantMap> out;
    for (qsizetype i = from; i < c.frames.size(); ++i)
        if (c.frames.at(i).value("type").toString() == type)
            out << c.frames.at(i);
    return out;
}

// One backup path as V drives it.
struct BackupPath {
    const char *name;
    std::function<void(PeerConnection &, const QString &profile)> start, pause, resume, stop;
    // Whether the run's frames since from say it is under way, paused, or
    // over (the completion's status: 0 success, 2 cancelled).
    std::function<bool(PeerConnection &, qsizetype from)> started, paused;
    std::function<std::optional<int>(PeerConnection &, qsizetype from)> ended;
    // The count of files the completed run considered ("" when it does not say).
    std::function<QString(PeerConnection &, qsizetype from)> considered;
};

std::optional<QVariantMap> coreCompletion(PeerConnection &c, qsizetype from)
{
    for (const QVariantMap &f : framesOf(c, "operationProgress", from))
        if (f.value("progressType").toInt() == 6)
            return f.value("operationData").toMap();
    return std::nullopt;
}

bool coreReported(PeerConnection &c, qsizetype from, int type)
{
    for (const QVariantMap &f : framesOf(c, "operationProgress", from))
        if (f.value("progressType").toInt() == type)
            return true;
    return false;
}

std::optional<QVariantMap> olderFinal(PeerConnection &c, qsizetype from)
{
    for (const QVariantMap &f : framesOf(c, "Progress", from)) {
        const QString state = f.value("State").toString();
        if (state == "Success" || state == "Cancel" || state == "FailWithError" || state == "FailWithOverQuota")
            return f;
    }
    return std::nullopt;
}

const BackupPath kPaths[] = {
    {"core path",
     [](PeerConnection &c, const QString &p) { c.send("clientCoreOperation", coreRequest(p, 0)); },
     [](PeerConnection &c, const QString &p) { c.send("clientCoreOperation", coreRequest(p, 1)); },
     [](PeerConnection &c, const QString &p) { c.send("clientCoreOperation", coreRequest(p, 2)); },
     [](PeerConnection &c, const QString &p) { c.send("clientCoreOperation", coreRequest(p, 3)); },
     [](PeerConnection &c, qsizetype from) { return coreReported(c, from, 0); },
     [](PeerConnection &c, qsizetype from) { return coreReported(c, from, 4); },
     [](PeerConnection &c, qsizetype from) -> std::optional<int> {
         const auto done = coreCompletion(c, from);
         return done ? std::optional<int>(done->value("completionStatus").toInt()) : std::nullopt;
     },
     [](PeerConnection &c, qsizetype from) {
         const auto done = coreCompletion(c, from);
         return done ? done->value("statsData").toMap().value("fileCountConsideredForEngine").toString() : QString();
     }},
    {"older path",
     [](PeerConnection &c, const QString &p) { c.send("BackupRestore", olderRequest(p, "Start")); },
     [](PeerConnection &c, const QString &p) { c.send("BackupRestore", olderRequest(p, "Pause")); },
     [](PeerConnection &c, const QString &p) { c.send("BackupRestore", olderRequest(p, "Resume")); },
     [](PeerConnection &c, const QString &p) { c.send("BackupRestore", olderRequest(p, "Stop")); },
     [](PeerConnection &c, qsizetype from) { return !framesOf(c, "Progress", from).isEmpty(); },
     // The older path tells no pause; the caller watches the store.
     [](PeerConnection &, qsizetype) { return true; },
     [](PeerConnection &c, qsizetype from) -> std::optional<int> {
         const auto f = olderFinal(c, from);
         if (!f)
             return std::nullopt;
         return f->value("State").toString() == "Success" ? 0 : f->value("State").toString() == "Cancel" ? 2 : 1;
     },
     [](PeerConnection &c, qsizetype from) {
         const auto f = olderFinal(c, from);
         return f ? f->value("data").toMap().value("filesConsideredForBackup").toString() : QString();
     }},
};

TEST_F(ProfileAccountOwnershipEndToEnd, AnotherUserNamingTheAccountReachesNothingOfTheOwners)
{
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    ChannelTestClient rootClient(daemon.port);
    ASSERT_TRUE(rootClient.connected);

    // X says the account deduplicates, before V's first backup decides the
    // account's kind.
    x->send("AutoLogin", QVariantMap{{"profileName", kX}, {"solvaneUserName", kAccount}, {"userType", 1}});
    x->send("NormalLogin",
            QVariantMap{{"profileName", kX}, {"solvaneUserName", kAccount}, {"userType", 1}, {"dedup_enabled", true}});
    pause(1000);

    // Everything X may send naming V's account, under X's own profile (or
    // none where a message may leave it out).
    const QList<std::pair<QString, QVariantMap>> fromX = {
        {"BackupRestore", olderRequest(kX, "Pause")},
        {"BackupRestore", olderRequest(kX, "Resume")},
        {"BackupRestore", olderRequest(kX, "Stop")},
        {"BackupRestore", [] { QVariantMap r = olderRequest(kX, "BandwidthChanged"); r.insert("Bandwidthvalue", 1); return r; }()},
        {"BackupRestore", [] { QVariantMap r = olderRequest(kX, "Stop"); r.remove("Profile"); return r; }()},
        {"clientCoreOperation", coreRequest(kX, 1)},
        {"clientCoreOperation", coreRequest(kX, 2)},
        {"clientCoreOperation", coreRequest(kX, 3)},
        {"bandwidthThrottleChanged", QVariantMap{{"profileName", kX}, {"userName", kAccount}}},
        {"StopSync", QVariantMap{{"profileName", kX}, {"solvaneUserName", kAccount}}},
        {"RecreateArchiveCleanupDB", QVariantMap{{"ProfileName", kX}, {"UserName", kAccount}, {"MPCName", "desk"}}},
        {"RecreateArchiveCleanupDB", QVariantMap{{"UserName", kAccount}, {"MPCName", "desk"}}},
        {"AutoLogin", QVariantMap{{"profileName", kX}, {"solvaneUserName", kAccount}, {"userType", 1}}},
    };

    for (const BackupPath &path : kPaths) {
        SCOPED_TRACE(path.name);
        changeTheSet();
        // V starts and pauses; X's flood neither resumes nor stops the run.
        const qsizetype from = v->frames.size();
        path.start(*v, kV);
        ASSERT_TRUE(waitFor([&] { return path.started(*v, from) && (arrived() > 0 || path.ended(*v, from)); }, 60000))
            << "V's backup did not get under way";
        ASSERT_FALSE(path.ended(*v, from)) << "V's run ended at once, considering "
                                           << path.considered(*v, from).toStdString()
                                           << " files: X changed the account's kind for V";
        path.pause(*v, kV);
        ASSERT_TRUE(waitFor([&] { return path.paused(*v, from); }));
        ASSERT_TRUE(storeSettles()) << "V's pause did not hold the run";
        const int held = arrived();
        ASSERT_LT(held, kFiles) << "the run ended before it could be paused";
        const qsizetype flood = v->frames.size();
        for (const auto &[type, data] : fromX)
            ASSERT_TRUE(x->send(type, data));
        pause(4000);
        EXPECT_EQ(arrived(), held) << "X resumed V's run";
        EXPECT_FALSE(path.ended(*v, from)) << "X ended V's run";
        EXPECT_FALSE(v->has("StopSyncOnLogout", flood)) << "X's StopSync reached V";
        EXPECT_FALSE(v->has("ArchiveCleanupDBRecreationComplete", flood)) << "X's rebuild reached V";
        EXPECT_EQ(jobProfiles(), QStringList{kV}) << "X changed V's job entry";

        // V resumes: the run backs up every file and succeeds.
        path.resume(*v, kV);
        ASSERT_TRUE(waitFor([&] { return path.ended(*v, from).has_value(); }, 120000)) << "V's run did not end";
        EXPECT_EQ(path.ended(*v, from), 0);
        EXPECT_EQ(path.considered(*v, from), QString::number(kFiles)) << "X changed the account's kind for V";
        EXPECT_EQ(arrived(), kFiles);
        ASSERT_TRUE(waitFor([&] { return jobProfiles().isEmpty(); }, 10000));
    }

    // X heard nothing of V's runs, only the answers to its own requests.
    pause(500);
    EXPECT_TRUE(framesOf(*x, "operationProgress").isEmpty()) << "X heard V's core progress";
    EXPECT_TRUE(framesOf(*x, "Progress").isEmpty()) << "X heard V's older progress";
    EXPECT_TRUE(framesOf(*x, "InProgressLog").isEmpty()) << "X heard V's log notice";
    EXPECT_FALSE(x->raw.contains("file0")) << "X heard V's file names";
    EXPECT_FALSE(x->raw.contains(docs.toUtf8())) << "X heard V's folders";
    EXPECT_TRUE(waitFor([&] { return x->has("StopSyncOnLogout") && x->has("ArchiveCleanupDBRecreationComplete"); }))
        << "X's own requests went unanswered";

    // X's own older backup (X's profile, V's account) tells X alone.
    const qsizetype vMark = v->frames.size();
    const qsizetype xMark = x->frames.size();
    x->send("BackupRestore", olderRequest(kX, "Start"));
    ASSERT_TRUE(waitFor([&] { return olderFinal(*x, xMark).has_value(); }, 60000)) << "X's own run told X nothing";
    pause(1000);
    EXPECT_TRUE(framesOf(*v, "Progress", vMark).isEmpty()) << "X's run reached V";

    // V's and root's own requests still act: root pauses V's run and V
    // stops it; V's StopSync and rebuild answer V only.
    for (const BackupPath &path : kPaths) {
        SCOPED_TRACE(path.name);
        changeTheSet();
        const qsizetype from = v->frames.size();
        path.start(*v, kV);
        ASSERT_TRUE(waitFor([&] { return path.started(*v, from) && arrived() > 0; }, 60000));
        const QVariantMap asRoot = path.name == QLatin1String("core path") ? coreRequest(kV, 1) : olderRequest(kV, "Pause");
        rootClient.send(path.name == QLatin1String("core path") ? "clientCoreOperation" : "BackupRestore", asRoot);
        ASSERT_TRUE(waitFor([&] { return path.paused(*v, from); })) << "root could not pause V's run";
        ASSERT_TRUE(storeSettles());
        const int held = arrived();
        ASSERT_LT(held, kFiles) << "the run ended before it could be paused";
        pause(2500);
        EXPECT_EQ(arrived(), held) << "root's pause did not hold V's run";
        path.stop(*v, kV);
        ASSERT_TRUE(waitFor([&] { return path.ended(*v, from).has_value(); }, 60000)) << "V could not stop its run";
        EXPECT_EQ(path.ended(*v, from), 2);
        ASSERT_TRUE(waitFor([&] { return jobProfiles().isEmpty(); }, 10000));
    }
    const qsizetype xBefore = x->frames.size();
    v->send("StopSync", QVariantMap{{"profileName", kV}, {"solvaneUserName", kAccount}});
    v->send("RecreateArchiveCleanupDB", QVariantMap{{"ProfileName", kV}, {"UserName", kAccount}, {"MPCName", "desk"}});
    EXPECT_TRUE(waitFor([&] { return v->has("StopSyncOnLogout") && v->has("ArchiveCleanupDBRecreationComplete"); }));
    pause(1000);
    EXPECT_FALSE(x->has("StopSyncOnLogout", xBefore)) << "V's StopSync reached X";
    EXPECT_FALSE(x->has("ArchiveCleanupDBRecreationComplete", xBefore)) << "V's rebuild reached X";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The account's one slot goes only to a run whose credentials the service
// accepted: X's own sign-in names V's account with a wrong password, and X
// starts older-path and core backups in turn every 2 s, at least 25 times. Every backup
// V runs meanwhile, on either path, completes; X hears the sign-in error on
// both paths and nothing of V.
TEST_F(ProfileAccountOwnershipEndToEnd, AWrongPasswordNamingTheAccountNeverTakesItsSlot)
{
    // X's own set, so that X's runs would reach the service.
    const QString xHome = root.file("/home/" + kX);
    const QString xDocs = xHome + "/xdocs";
    ASSERT_TRUE(QDir().mkpath(xDocs));
    for (int i = 0; i < 8; ++i)
        root.writeFile("/home/" + kX + QStringLiteral("/xdocs/x%1.bin").arg(i), QByteArray(64 * 1024, 'x'));
    const QString xAccount = xHome + "/.local/share/Solvane/Accounts/" + kAccount;
    ASSERT_TRUE(QDir().mkpath(xAccount));
    ASSERT_TRUE(PropertyList::writeFile(xAccount + "/Backupset.plist", QVariantList{xDocs}));
    ASSERT_TRUE(PropertyList::writeFile(xHome + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                        QVariantMap{{"isVorn", true}, {"Username", kAccount}}));
    for (const QString &path : {xDocs, xAccount + "/Backupset.plist", xHome + "/.local/share/Solvane/LastUserLoginDetails.plist"})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kXUid, kXUid), 0);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(::chown(QFile::encodeName(xDocs + QStringLiteral("/x%1.bin").arg(i)).constData(), kXUid, kXUid), 0);
    startBoth({{"Password", "wrong-pw"},
               {"EPassword", HavrelExtension::encryptedString("wrong-pw")},
               {"serverName", kServer},
               {"serverIP", "127.0.0.1"}});
    ASSERT_FALSE(HasFatalFailure());

    QElapsedTimer sinceX;
    int xStarts = 0;
    const qsizetype xMark = x->frames.size();
    auto startsOfX = [&] {
        if (sinceX.isValid() && sinceX.elapsed() < 2000)
            return;
        sinceX.start();
        // The two paths in turn: a start while the other's sign-in check
        // runs would only be told that one runs.
        if (xStarts % 2 == 0)
            x->send("BackupRestore", olderRequest(kX, "Start"));
        else
            x->send("clientCoreOperation", coreRequest(kX, 0));
        ++xStarts;
    };
    // Rounds until V has completed four backups while X has tried at least
    // 25 starts: counted, not timed, so a loaded machine only takes longer.
    int completed = 0;
    for (int round = 0; completed < 4 || xStarts < 25; ++round) {
        ASSERT_LT(round, 200) << "V's backups and X's starts never reached their counts";
        const BackupPath &path = kPaths[round % 2];
        SCOPED_TRACE(testing::Message() << path.name << ", round " << round);
        changeTheSet();
        const qsizetype from = v->frames.size();
        path.start(*v, kV);
        std::optional<int> end;
        ASSERT_TRUE(waitFor([&] {
            startsOfX();
            end = path.ended(*v, from);
            return end.has_value();
        }, 60000)) << "V's backup neither started nor was refused with a word";
        ASSERT_EQ(end, 0) << "V's backup did not complete";
        EXPECT_EQ(arrived(), kFiles);
        ++completed;
        ASSERT_TRUE(waitFor([&] { startsOfX(); return jobProfiles().isEmpty(); }, 10000));
    }

    // X heard the sign-in error on both paths.
    EXPECT_TRUE(waitFor([&] {
        for (const QVariantMap &f : framesOf(*x, "Progress", xMark))
            if (f.value("State").toString() == "FailWithError"
                && f.value("data").toMap().value("ErrorString").toString() == "Incorrect password")
                return true;
        return false;
    }, 90000)) << "X's older start told X nothing: " << [&] {
        QStringList seen;
        for (const QVariantMap &f : framesOf(*x, "Progress", xMark))
            seen << f.value("State").toString() + " " + f.value("data").toMap().value("ErrorString").toString();
        seen.removeDuplicates();
        return seen.join(" | ").toStdString();
    }();
    EXPECT_TRUE(waitFor([&] {
        for (const QVariantMap &f : framesOf(*x, "operationProgress", xMark))
            if (f.value("progressType").toInt() == 6
                && f.value("operationData").toMap().value("statsData").toMap().value("errorString").toString().contains(
                    "Incorrect password"))
                return true;
        return false;
    }, 90000)) << "X's core start told X nothing: " << [&] {
        QStringList seen;
        for (const QVariantMap &f : framesOf(*x, "operationProgress", xMark))
            seen << f.value("progressType").toString() + " "
                        + f.value("operationData").toMap().value("statsData").toMap().value("errorString").toString();
        seen.removeDuplicates();
        return seen.join(" | ").toStdString();
    }();
    EXPECT_FALSE(x->raw.contains("file0")) << "X heard V's files";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The records the daemon keeps for an account on this computer are the
// profile's own: X's "SaveRootDeviceInfo", "CalculateSize" and
// "ExcludeChanged" naming V's account, with X's profile, with none, or with
// the account as "Username", change neither V's entry in the daemon's
// device file nor V's size flags, and reach none of V's connections; V's
// own still act.
TEST_F(ProfileAccountOwnershipEndToEnd, AnotherUsersRecordsOfTheAccountLeaveTheOwnersAlone)
{
    startBoth();
    ASSERT_FALSE(HasFatalFailure());

    const QString deviceFile = root.file("/var/lib/solvane/DeviceInfo.plist");
    auto entryOf = [&](const QString &profile) {
        return PropertyList::readDictionary(deviceFile).value(profile + "/" + kAccount).toMap();
    };
    const QVariantMap vDevice{{"device_id", "V-DEVICE"}, {"nick_name", "v-desk"}};
    ASSERT_TRUE(v->send("SaveRootDeviceInfo", QVariantMap{{"DeviceInfo", QVariantMap{{kAccount, vDevice}}}}));
    ASSERT_TRUE(waitFor([&] { return entryOf(kV) == vDevice; }, 10000))
        << "V's device record is not kept as V's: " << PropertyList::readDictionary(deviceFile).keys().join(", ").toStdString();

    const QString accountFolder = root.file("/home/" + kV + "/.local/share/Solvane/Accounts/" + kAccount);
    const QStringList flags{accountFolder + "/BackupsetSizeFlag.plist", accountFolder + "/LocalBackupsetSizeFlag.plist"};
    auto flagTexts = [&] {
        QStringList texts;
        for (const QString &path : flags) {
            QFile f(path);
            texts << (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>"));
        }
        return texts;
    };
    const QStringList flagsBefore = flagTexts();

    const QVariantMap xDevice{{"device_id", "X-DEVICE"}, {"nick_name", "x-desk"}};
    const QVariantMap devices{{"DeviceInfo", QVariantMap{{kAccount, xDevice}}}};
    auto with = [](QVariantMap data, const QString &key, const QString &value) {
        data.insert(key, value);
        return data;
    };
    const QList<std::pair<QString, QVariantMap>> fromX = {
        {"SaveRootDeviceInfo", with(devices, "Profile", kX)},
        {"SaveRootDeviceInfo", devices},
        {"SaveRootDeviceInfo", with(devices, "Username", kAccount)},
        {"CalculateSize", QVariantMap{{"profileName", kX}, {"solvaneUserName", kAccount}}},
        {"CalculateSize", QVariantMap{{"solvaneUserName", kAccount}}},
        {"CalculateSize", QVariantMap{{"Username", kAccount}, {"solvaneUserName", kAccount}}},
        {"ExcludeChanged", QVariantMap{{"Profile", kX}, {"UserName", kAccount}}},
        {"ExcludeChanged", QVariantMap{{"UserName", kAccount}}},
        {"ExcludeChanged", QVariantMap{{"Username", kAccount}, {"UserName", kAccount}}},
    };
    const qsizetype mark = v->frames.size();
    for (const auto &[type, data] : fromX)
        ASSERT_TRUE(x->send(type, data));
    // X's own device record is kept as X's.
    EXPECT_TRUE(waitFor([&] { return entryOf(kX) == xDevice; }, 10000)) << "X's own device record was not kept";
    pause(4000);
    EXPECT_EQ(entryOf(kV), vDevice) << "X replaced V's device record";
    EXPECT_FALSE(PropertyList::readDictionary(deviceFile).contains(kAccount)) << "X left an entry no profile owns";
    EXPECT_EQ(flagTexts(), flagsBefore) << "X rewrote V's size flags";
    EXPECT_FALSE(v->has("UpdateFileCount", mark)) << "X's exclusion change reached V";

    // V's own request still sets V's flags.
    ASSERT_TRUE(v->send("CalculateSize", QVariantMap{{"solvaneUserName", kAccount}}));
    EXPECT_TRUE(waitFor([&] { return flagTexts() != flagsBefore; }, 10000)) << "V's own size request did nothing";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The sizes of a set are measured for the profile whose own program asks,
// though another user holds the console (or nobody does, on a desktop
// session logind does not record): X's "CalculateSize" fills the size list
// in X's home with what X's folder holds, and V's list is left as it was.
TEST_F(ProfileAccountOwnershipEndToEnd, AProgramsOwnSizeRequestIsMeasuredAwayFromTheConsole)
{
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    const QString xHome = root.file("/home/" + kX);
    const QString data = xHome + "/xdata";
    ASSERT_TRUE(QDir().mkpath(data + "/sub"));
    for (const auto &[name, bytes] : {std::pair{"/a", 100}, std::pair{"/sub/b", 500}}) {
        QFile f(data + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
    }
    const QString accounts = xHome + "/.local/share/Solvane/Accounts/" + kAccount;
    const QString sizeList = accounts + "/BackupsetSize.plist";
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{data}));
    ASSERT_TRUE(PropertyList::writeFile(sizeList, QVariantMap{{data, "--"}}));
    // X's home is X's, as a sign-in leaves it.
    QDirIterator tree(xHome, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    ASSERT_EQ(::chown(QFile::encodeName(xHome).constData(), kXUid, kXUid), 0);
    while (tree.hasNext())
        ASSERT_EQ(::lchown(QFile::encodeName(tree.next()).constData(), kXUid, kXUid), 0);
    const QString vSizes = root.file("/home/" + kV + "/.local/share/Solvane/Accounts/" + kAccount + "/BackupsetSize.plist");
    const QVariantMap vBefore = PropertyList::readDictionary(vSizes);

    ASSERT_TRUE(x->send("CalculateSize", QVariantMap{{"solvaneUserName", kAccount}}));
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(sizeList).value(data).toString() == "600"; }, 60000))
        << "X's list: " << PropertyList::readDictionary(sizeList).value(data).toString().toStdString();
    EXPECT_EQ(PropertyList::readDictionary(vSizes), vBefore) << "X's request changed V's size list";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// With V's continuous protection watching, X's "ExcludeChanged" naming V's
// account, in each form, neither resets V's watch (the watch starts afresh
// with its exclusions read again) nor reaches V's connections; V's own
// change resets it.
TEST_F(ProfileAccountOwnershipEndToEnd, AnotherUsersExclusionChangeLeavesTheOwnersWatchAlone)
{
    protectOwner = true;
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return traceCount("Vorn CDP Timer started") >= 1; }, 15000)) << "V's watch did not start";
    const QByteArray reset = "Reset file fetcher on change of exclude setting";
    ASSERT_EQ(traceCount(reset), 0);

    const qsizetype mark = v->frames.size();
    for (const QVariantMap &data : {QVariantMap{{"Profile", kX}, {"UserName", kAccount}},
                                    QVariantMap{{"Profile", kV}, {"UserName", kAccount}},
                                    QVariantMap{{"UserName", kAccount}},
                                    QVariantMap{{"Username", kAccount}, {"UserName", kAccount}}})
        ASSERT_TRUE(x->send("ExcludeChanged", data));
    pause(4000);
    EXPECT_EQ(traceCount(reset), 0) << "X's exclusion change reset V's watch";
    EXPECT_FALSE(v->has("UpdateFileCount", mark)) << "X's exclusion change reached V";

    const int resets = traceCount(reset);
    ASSERT_TRUE(v->send("ExcludeChanged", QVariantMap{{"Profile", kV}, {"UserName", kAccount}}));
    EXPECT_TRUE(waitFor([&] { return traceCount(reset) > resets; }, 10000)) << "V's own exclusion change left its watch";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// Every frame's texts, keys and values, one by one.
void collectTexts(const QVariant &value, QStringList *out)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            *out << it.key();
            collectTexts(it.value(), out);
        }
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant &v : value.toList())
            collectTexts(v, out);
    } else if (value.canConvert<QString>()) {
        *out << value.toString();
    }
}

TEST_F(ProfileAccountOwnershipEndToEnd, WithFourUsersAndFiftyMoreClientsNoneHearsOfAnother)
{
    struct LocalUser {
        QString profile;
        uid_t uid;
        QString account;
    };
    const std::vector<LocalUser> users{{kV, kVUid, "first-acct@example.com"},
                                       {kX, kXUid, "second-acct@example.com"},
                                       {"bin", 2, "third-acct@example.com"},
                                       {"sys", 3, "fourth-acct@example.com"}};
    for (const LocalUser &u : users) {
        if (!hasUser(u.profile, u.uid))
            GTEST_SKIP() << "needs the local user " << u.profile.toStdString();
        ASSERT_TRUE(signIn(root.path(), u.profile, u.uid, u.account));
    }
    startDaemon();

    // Each user's application and monitor, then 50 more clients of theirs
    // that register as well (each later one takes over the profile's
    // socket; all of them hear what is sent meanwhile).
    std::vector<std::unique_ptr<PeerConnection>> clients;
    std::vector<size_t> ownerOf;
    for (size_t i = 0; i < users.size() + 50; ++i) {
        const LocalUser &u = users[i % users.size()];
        auto c = registered(u.profile, u.uid, u.account);
        ASSERT_TRUE(c) << "registration " << i << " of " << u.profile.toStdString() << " was not answered";
        clients.push_back(std::move(c));
        ownerOf.push_back(i % users.size());
    }
    // Each user's newest client asks for what answers with frames.
    for (size_t i = clients.size() - users.size(); i < clients.size(); ++i) {
        const LocalUser &u = users[ownerOf[i]];
        clients[i]->send("StopSync", QVariantMap{{"profileName", u.profile}, {"solvaneUserName", u.account}});
        clients[i]->send("RecreateArchiveCleanupDB", QVariantMap{{"ProfileName", u.profile}, {"UserName", u.account}});
        clients[i]->send("BackupRestore", QVariantMap{{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", u.account},
                                                      {"Profile", u.profile}});
        clients[i]->send("RemoteManage", QVariantMap{{"Profile", u.profile}, {"UserName", u.account}, {"Type", "EnableDisable"}});
    }
    for (size_t i = clients.size() - users.size(); i < clients.size(); ++i)
        EXPECT_TRUE(waitFor([&] { return clients[i]->has("ArchiveCleanupDBRecreationComplete"); }, 30000));
    pause(1500);

    int frames = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
        const LocalUser &own = users[ownerOf[i]];
        clients[i]->pump();
        frames += int(clients[i]->frames.size());
        for (const LocalUser &other : users) {
            if (other.profile == own.profile)
                continue;
            EXPECT_FALSE(clients[i]->raw.contains(other.account.toUtf8()))
                << own.profile.toStdString() << "'s client " << i << " heard of " << other.account.toStdString();
            for (const QVariantMap &f : std::as_const(clients[i]->frames)) {
                QStringList texts;
                collectTexts(f, &texts);
                EXPECT_FALSE(texts.contains(other.profile))
                    << own.profile.toStdString() << "'s client " << i << " heard of profile " << other.profile.toStdString()
                    << " in " << f.value("type").toString().toStdString();
            }
        }
    }
    EXPECT_GE(frames, int(clients.size()));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#endif

} // namespace
