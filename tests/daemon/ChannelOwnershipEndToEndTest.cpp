// Whose backup a channel client may steer and watch, through the real
// daemon: another local user (a client running as uid 65534) who names the
// owner's account can neither claim it, nor pause, resume or stop the
// owner's backup, nor hear its progress, nor change the account's kind;
// the owner's own frames still do all of it. And a backup that lists
// nothing of a set that holds files never reports success.
#include "DaemonEndToEnd.h"
#include "PeerConnection.h"
#include "channel/ClientChannelMessage.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

using Decoder = ClientChannelMessage::Decoder;

constexpr uid_t kNobody = 65534;
// The owner's backups read the set as the owner: a real local user, not
// the other uid.
const QString kOwner = QStringLiteral("daemon");
constexpr uid_t kOwnerUid = 1;
const QString kAccount = QStringLiteral("owner@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr int kFiles = 120;

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

QByteArray frameOf(const QString &type, const QVariant &data)
{
    return *ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}});
}

// A channel connection owned by uid 65534.
using NobodyConnection = PeerConnection;

QString nobodyName()
{
    const passwd *pw = ::getpwuid(kNobody);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

class ChannelOwnershipEndToEnd : public DaemonEndToEndFixture {
protected:
    ChannelOwnershipEndToEnd() : DaemonEndToEndFixture(kOwner, kOwnerUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        nobody = nobodyName();
        if (nobody.isEmpty())
            GTEST_SKIP() << "no user has uid 65534";

        ASSERT_TRUE(stageAccount(kAccount, kServer, "owner-pw"));
        store = account;
        // The server a contested account's sign-in check asks.
        root.writeFile("/etc/solvane/settings.plist", PropertyList::toData(QVariantMap{{"SignInCheckServer", kServer}}));
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < kFiles; ++i) {
            QFile f(docs + QStringLiteral("/file%1.txt").arg(i, 3, 10, QLatin1Char('0')));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content ") + QByteArray::number(i) + '\n');
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        root.makeDir(QStringLiteral("/home/") + nobody);
        ASSERT_TRUE(handHomeToOwner(true));

        ASSERT_TRUE(startDaemon());
        owner = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(owner->connected);
        owner->write(frameOf("PingMessage", QVariantMap{{"profileName", kOwner}, {"solvaneUserName", kAccount}}));
        ASSERT_TRUE(owner->waitForType("RemoteManage"));
    }

    // A backup request of the account for a profile.
    static QVariantMap request(const QString &profile, int action)
    {
        return QVariantMap{{"userName", kAccount},          {"profileName", profile}, {"operationType", 0},
                           {"operationDetailedType", 0},    {"operationStartType", 0}, {"actionType", action},
                           {"serverType", 0}};
    }
    void ownerSends(int action) { owner->write(frameOf("clientCoreOperation", request(kOwner, action))); }
    void nobodySends(NobodyConnection &other, int action)
    {
        ASSERT_TRUE(other.send("clientCoreOperation", request(nobody, action)));
    }

    // The progress types the owner heard from index from on.
    QList<int> ownerProgress(qsizetype from = 0) const
    {
        QList<int> types;
        for (qsizetype i = from; i < owner->frames.size(); ++i)
            if (owner->frames.at(i).value("type").toString() == QLatin1String("operationProgress"))
                types << owner->frames.at(i).value("progressType").toInt();
        return types;
    }
    // The completion the owner heard from index from on (empty until then).
    QVariantMap ownerCompletion(qsizetype from = 0) const
    {
        for (qsizetype i = from; i < owner->frames.size(); ++i) {
            const QVariantMap &f = owner->frames.at(i);
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                return f.value("operationData").toMap();
        }
        return QVariantMap();
    }
    QVariantMap runOwnerBackup()
    {
        const qsizetype from = owner->frames.size();
        ownerSends(0);
        QVariantMap done;
        waitFor([&] { return !(done = ownerCompletion(from)).isEmpty(); }, 90000);
        waitFor([&] { return currentJobs().isEmpty(); }, 5000);
        return done;
    }
    QVariantList currentJobs() const
    {
        return PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).value(kAccount).toList();
    }
    int storedFiles() const
    {
        return int(storedDataFiles(store + QStringLiteral("/files")).size());
    }
    QString trace(const char *name) const
    {
        QFile f(root.file(QStringLiteral("/var/log/solvane/") + QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int refusals(const char *type) const
    {
        return int(trace("DaemonTrace.log").count(QStringLiteral("Refused channel message %1 from uid 65534").arg(QLatin1String(type))));
    }

    std::unique_ptr<ChannelTestClient> owner;
    QString nobody, docs, store;
};

// The other user first has no sign-in of the account at all, then one of
// its own (the same account signed in at two local users): in neither case
// does it reach the owner's operation.
TEST_F(ChannelOwnershipEndToEnd, AnotherUidCanNeitherSteerNorWatchTheOwnersBackup)
{
    for (const bool signedInToo : {false, true}) {
        SCOPED_TRACE(signedInToo ? "the other user holds the account too" : "the other user only names the account");
        if (signedInToo)
            ASSERT_FALSE(writeOwnLoginDetails(root.path(), nobody, kAccount, kNobody).isEmpty());
        const int pingRefusals = refusals("PingMessage");
        const int requestRefusals = refusals("clientCoreOperation");

        // It registers an application and a monitor naming the account.
        NobodyConnection other(daemon.port);
        ASSERT_TRUE(other.started());
        const QVariantMap claim{{"profileName", nobody}, {"solvaneUserName", kAccount}};
        ASSERT_TRUE(other.send("PingMessage", claim));
        ASSERT_TRUE(other.send("PingFromMonitor", claim));
        if (signedInToo)
            ASSERT_TRUE(waitFor([&] { return other.has("ResetProfileUser"); }));
        else
            EXPECT_TRUE(waitFor([&] { return refusals("PingMessage") > pingRefusals; }, 5000))
                << "the other user's claim of the account was accepted";

        // The owner starts and pauses; the other user's resume and stop
        // change nothing while it is paused.
        const qsizetype from = owner->frames.size();
        ownerSends(0);
        ASSERT_TRUE(waitFor([&] { return ownerProgress(from).contains(0); })) << "the owner's backup did not start";
        ownerSends(1);
        ASSERT_TRUE(waitFor([&] { return ownerProgress(from).contains(4); })) << "the owner could not pause";
        nobodySends(other, 2);
        nobodySends(other, 3);
        pause(2500);
        EXPECT_FALSE(ownerProgress(from).contains(5)) << "the other user resumed the owner's backup";
        EXPECT_FALSE(ownerProgress(from).contains(6)) << "the other user stopped the owner's backup";
        EXPECT_EQ(currentJobs().size(), 1);

        // The owner resumes; the other user's pause right after does not
        // hold the run, which ends as the owner's success.
        ownerSends(2);
        ASSERT_TRUE(waitFor([&] { return ownerProgress(from).contains(5); })) << "the owner could not resume";
        const qsizetype resumed = owner->frames.size();
        nobodySends(other, 1);
        nobodySends(other, 3);
        QVariantMap done;
        ASSERT_TRUE(waitFor([&] { return !(done = ownerCompletion(from)).isEmpty(); }, 90000)) << "no completion";
        EXPECT_FALSE(ownerProgress(resumed).contains(4)) << "the other user paused the owner's backup";
        EXPECT_EQ(done.value("completionStatus").toInt(), 0);
        EXPECT_EQ(done.value("statsData").toMap().value("fileCountConsideredForEngine").toString(),
                  QString::number(kFiles));
        ASSERT_TRUE(waitFor([&] { return currentJobs().isEmpty(); }, 5000));

        // What the other user heard: nothing of the owner's operation.
        pause(500);
        other.pump();
        for (const QVariantMap &f : std::as_const(other.frames))
            EXPECT_NE(f.value("type").toString(), "operationProgress") << "the other user heard the owner's progress";
        EXPECT_FALSE(other.raw.contains("file0")) << "the other user heard the owner's file names";
        if (signedInToo) {
            // Let in, and turned away by the operations themselves.
            const QString interactive = trace("InteractiveTrace.log");
            EXPECT_TRUE(interactive.contains(QStringLiteral("Ignored stop of %1's operation from profile \"%2\"")
                                                 .arg(kAccount, nobody)));
            EXPECT_TRUE(interactive.contains(QStringLiteral("Ignored pause of %1's operation").arg(kAccount)));
            EXPECT_TRUE(interactive.contains(QStringLiteral("Ignored resume of %1's operation").arg(kAccount)));
        } else {
            EXPECT_GE(refusals("PingFromMonitor"), 1);
            EXPECT_GE(refusals("clientCoreOperation"), requestRefusals + 4);
        }
    }

    // The owner's own stop still cancels.
    const qsizetype from = owner->frames.size();
    ownerSends(0);
    ASSERT_TRUE(waitFor([&] { return ownerProgress(from).contains(0); }));
    ownerSends(3);
    QVariantMap done;
    ASSERT_TRUE(waitFor([&] { return !(done = ownerCompletion(from)).isEmpty(); }, 90000));
    EXPECT_EQ(done.value("completionStatus").toInt(), 2) << "the owner's stop did not cancel";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The account kind a login carries is the owner's to say: from another
// uid it changes nothing, and the owner's next backup backs up every file.
TEST_F(ChannelOwnershipEndToEnd, AnotherUidsLoginCannotChangeTheAccountKind)
{
    NobodyConnection other(daemon.port);
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.send("AutoLogin", QVariantMap{{"profileName", nobody}, {"solvaneUserName", kAccount}, {"userType", 1}}));
    ASSERT_TRUE(other.send("NormalLogin", QVariantMap{{"profileName", nobody},
                                                      {"solvaneUserName", kAccount},
                                                      {"userType", 1},
                                                      {"dedup_enabled", true}}));
    EXPECT_TRUE(waitFor([&] { return refusals("AutoLogin") >= 1 && refusals("NormalLogin") >= 1; }, 5000))
        << "the other user's logins were accepted";

    const QVariantMap done = runOwnerBackup();
    ASSERT_FALSE(done.isEmpty()) << "no completion";
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), QString::number(kFiles));
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), QString::number(kFiles));
    EXPECT_EQ(storedFiles(), kFiles);
}

// When the owner's own login does say the account deduplicates, this
// storage-service backup lists none of the set's files: it fails and says
// why instead of reporting a success that backed up nothing.
// A frame the peer check refuses is answered on the sender's own
// connection, with the refused type and the reason the trace gives: a
// notice naming no profile (as a program without its user would send it)
// and a login naming another user's account. Nobody else hears of it.
TEST_F(ChannelOwnershipEndToEnd, ARefusedFrameIsAnsweredToItsSender)
{
    NobodyConnection other(daemon.port);
    ASSERT_TRUE(other.started());
    const qsizetype ownerFrom = owner->frames.size();
    ASSERT_TRUE(other.send("BackupSetChanged", QVariantMap{{"Profile", ""}, {"UserName", kAccount}}));
    ASSERT_TRUE(other.send("AutoLogin", QVariantMap{{"profileName", nobody}, {"solvaneUserName", kAccount}}));

    auto refusalsHeard = [&] {
        other.pump();
        QList<QVariantMap> out;
        for (const QVariantMap &f : std::as_const(other.frames))
            if (f.value("type").toString() == QLatin1String("ChannelMessageRefused"))
                out << f.value("data").toMap();
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return refusalsHeard().size() >= 2; }, 10000)) << other.raw.toStdString();
    const QList<QVariantMap> heard = refusalsHeard();
    EXPECT_EQ(heard.at(0).value("refusedType").toString(), "BackupSetChanged");
    EXPECT_EQ(heard.at(0).value("reason").toString(), "Profile \"\" is not the peer's own profile");
    EXPECT_EQ(heard.at(1).value("refusedType").toString(), "AutoLogin");
    EXPECT_TRUE(heard.at(1).value("reason").toString().contains(kAccount)) << heard.at(1).value("reason").toString().toStdString();
    EXPECT_EQ(refusals("BackupSetChanged"), 1);

    pause(500);
    for (qsizetype i = ownerFrom; i < owner->frames.size(); ++i)
        EXPECT_NE(owner->frames.at(i).value("type").toString(), "ChannelMessageRefused") << "the owner heard another's refusal";
}

TEST_F(ChannelOwnershipEndToEnd, ABackupThatConsidersNoFileOfItsSetFailsWithItsReason)
{
    owner->write(frameOf("AutoLogin", QVariantMap{{"profileName", kOwner}, {"solvaneUserName", kAccount}, {"userType", 1}}));
    pause(1000);

    const QVariantMap done = runOwnerBackup();
    ASSERT_FALSE(done.isEmpty()) << "no completion";
    const QVariantMap stats = done.value("statsData").toMap();
    ASSERT_EQ(stats.value("fileCountConsideredForEngine").toString(), "0") << "the set was listed after all";
    EXPECT_EQ(done.value("completionStatus").toInt(), 1);
    const QString reason = QStringLiteral("none of the files in the backup set was considered for backup");
    EXPECT_TRUE(stats.value("errorString").toString().contains(reason)) << stats.value("errorString").toString().toStdString();
    EXPECT_EQ(storedFiles(), 0);

    // The details log says so too.
    bool logged = false;
    QDirIterator it(root.file(QStringLiteral("/home/") + kOwner + QStringLiteral("/.local/share/Solvane/SessionLogsNew")),
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(reason))
            logged = true;
    }
    EXPECT_TRUE(logged) << "the reason is in no log of the run";
}

#endif

} // namespace
