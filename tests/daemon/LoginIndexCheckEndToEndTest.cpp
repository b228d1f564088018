// The index check a deduplicating account's sign-in and the daemon's start
// run, through the real daemon and the utility stand-in: one index search
// that learns when the server last rebuilt the account's index, with no
// secret on its command line and no file of the run left behind.
#include "DaemonEndToEnd.h"
#include "UtilityRunLog.h"

#include "core/LoginIndexCheck.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QThread>

#include <iostream>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks that a server's reply yields the right index time, then drives a running daemon to see
// when it asks for one. The reply cases call the parser directly. The fixture stages a
// deduplicating account whose server-side record holds a known time, and its helpers supply the
// device id and last login separately, so a test decides when the check has what it needs. Runs
// are counted from the utility's log, which grows through a test, so expected counts are totals.
// The stamp file holds the learned time and keeps later sign-ins and starts from searching again.
TEST(LoginIndexCheckReply, TheLastSummaryItemReadFromTheEndDecides)
{
    // A summary item of exactly 31 characters, and one of 30.
    const QString item31 = QStringLiteral("<item last_recreate_time=\"77\"/>");
    const QString item30 = QStringLiteral("<item last_recreate_time=\"7\"/>");
    // Guards the boundary cases below: a literal edited to another length would still compile but
    // no longer sit on either side of the limit.
    ASSERT_EQ(item31.size(), 31);
    ASSERT_EQ(item30.size(), 30);
    const QString file = QStringLiteral("<item index=\"4\" restype=\"F\" fname=\"/home/u/a.txt\" />");
    struct Case {
        const char *name;
        QString reply;
        // No value means that no summary was found, which differs from a summary with an empty
        // time.
        std::optional<QString> time;
    } cases[] = {
        {"two summaries: the last wins",
         QStringLiteral("<item index=\"3\" last_recreate_time=\"111\" />\n") + file
             + QStringLiteral("\n<item index=\"9\" last_recreate_time=\"222\" />\n"),
         QStringLiteral("222")},
        {"31 characters are read", file + u'\n' + item31, QStringLiteral("77")},
        {"30 characters are skipped", QStringLiteral("<item index=\"1\" last_recreate_time=\"5\" />\n") + item30,
         QStringLiteral("5")},
        {"no summary", file + u'\n' + file, std::nullopt},
        {"text that is no item", QStringLiteral("connection established, last_recreate_time=\"1\" ok"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    // In the 30-character case the last item, with time 7, is passed over and the search goes on
    // backwards to the longer one, giving 5.
    for (const Case &c : cases)
        EXPECT_EQ(LoginIndexCheck::recreateTimeOfReply(c.reply), c.time) << c.name;
}

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
// Mixed case on purpose: the local files keep this spelling, while the server folder and the
// utility's target use lower case.
const QString kUser = QStringLiteral("Idx.User@example.com");
const QString kServer = QStringLiteral("store1.example");
const QString kPassword = QStringLiteral("index-secret-pw");
const QString kRecreate = QStringLiteral("1766000000123456789");

class LoginIndexCheckEndToEnd : public DaemonEndToEndFixture {
protected:
    LoginIndexCheckEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        // A fatal assertion or skip in the base set-up only returns from that function, so without
        // this the staging would go on with paths that were never set.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer, kPassword));
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        QString store = account;
        // The service knows the account by its name in lower case.
        const QString lowered = store.section('/', 0, -2) + '/' + kUser.toLower();
        ASSERT_TRUE(QDir().rename(store, lowered));
        store = lowered;
        // Written after the rename, into the folder's new name. The time given here is the one the
        // stamp must later repeat.
        ASSERT_TRUE(PropertyList::writeFile(store + "/account.plist",
                                            QVariantMap{{"password", kPassword}, {"last_recreate_time", kRecreate}}));
        // Two parts are dropped from the store path, so the log lies beside the server's folder
        // and not inside the account.
        runsLog = store.section('/', 0, -3) + "/runs.jsonl";
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        ASSERT_TRUE(writeBackupSet({}));
        ASSERT_TRUE(handHomeToOwner(false));
        stamp = accounts + "/LastCreateTime.txt";
    }
    void writeDeviceInfo()
    {
        // Left out of the set-up so that a test can first show that nothing runs without it. The
        // value comes back as "--device-id=dev-idx".
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-idx"}}));
    }
    void writeLastLogin(const QString &user = kUser)
    {
        // Replaces the same file at each call, so the user passed last is the one the daemon finds
        // as its last login.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"isVorn", true},
                                                        {"Username", user},
                                                        {"SolvaneUsername", user},
                                                        {"EPassword", HavrelExtension::encryptedString(kPassword)},
                                                        {"serverName", kServer},
                                                        {"serverIP", "127.0.0.1"}}));
    }
    // Turns the base method's result into a fatal failure, which ends this helper but not the test
    // that called it.
    void startDaemon() { ASSERT_TRUE(DaemonEndToEndFixture::startDaemon()); }
    // The runs of this check (the backup's own index check names other files).
    QList<QStringList> checkRuns() const
    {
        // The log is read afresh at each call, so this can be polled. A run is recognised by the
        // name of its output file.
        QList<QStringList> out;
        for (const QStringList &run : utilityRunsWith(runsLog, QStringLiteral("--app-index64")))
            for (const QString &a : run)
                if (a.startsWith(QLatin1String("--o=")) && a.endsWith(QLatin1String("indexCheckDaemonStart_OutData.txt")))
                    out << run;
        return out;
    }
    void login(ChannelTestClient &client, int userType)
    {
        client.send("NormalLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"userType", userType}});
    }
    // Nothing more than count runs within the time a sign-in's check takes.
    void expectRunsStay(int count)
    {
        // Running into the timeout is the good outcome here, so a passing call takes the full six
        // seconds. A surplus run ends the wait early, and the comparison after it also catches too
        // few.
        waitFor([&] { return checkRuns().size() > count; }, 6000);
        EXPECT_EQ(checkRuns().size(), count);
    }
    void expectStampWritten()
    {
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(stamp); }, 10000));
        QFile f(stamp);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(f.readAll()), kRecreate);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(stamp).constData(), &st), 0);
        // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0600.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, kOwner);
    }

    void TearDown() override
    {
        // The logs lie below the test's root, so their tails are printed here while they can still
        // be read.
        if (!HasFailure())
            return;
        for (const QString &name : QDir(root.file("/var/log/solvane")).entryList(QDir::Files)) {
            QFile f(root.file("/var/log/solvane/" + name));
            if (f.open(QIODevice::ReadOnly))
                std::cerr << "---- " << name.toStdString() << "\n" << f.readAll().right(6000).toStdString() << "\n";
        }
        QFile runs(runsLog);
        if (runs.open(QIODevice::ReadOnly))
            std::cerr << "---- runs\n" << runs.readAll().right(4000).toStdString() << "\n";
    }

    QString runsLog, stamp;
};

TEST_F(LoginIndexCheckEndToEnd, ASignInRunsOneIndexSearchWithSecretsAndFilesOutsideTheUsersFolders)
{
    // Neither the last login nor the device id exists yet, so a run seen later comes from a
    // sign-in and not from this start.
    startDaemon();
    writeLastLogin();
    ChannelTestClient client(daemon.port);
    ASSERT_TRUE(client.connected);

    // A storage account without deduplication runs nothing, even with its
    // device id and its last login in place.
    const QString plain = QStringLiteral("plain@example.com");
    ASSERT_FALSE(writeStandinAccount(root.path(), kProfile, kServer, plain, kPassword).isEmpty());
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/../" + plain + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-p"}}));
    writeLastLogin(plain);
    client.send("NormalLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", plain}, {"userType", 0}});
    expectRunsStay(0);
    EXPECT_FALSE(QFileInfo::exists(accounts + "/../" + plain + "/LastCreateTime.txt"));

    // Nor does a deduplicating one without a device id.
    writeLastLogin();
    // Same request as the one that succeeds below; the device id written in between is the only
    // difference.
    login(client, 1);
    expectRunsStay(0);
    EXPECT_FALSE(QFileInfo::exists(stamp));

    writeDeviceInfo();
    login(client, 1);
    ASSERT_TRUE(waitFor([&] { return !checkRuns().isEmpty(); }, 20000));
    const QStringList run = checkRuns().first();
    // Fatal, because the checks below index up to argument 12.
    ASSERT_EQ(run.size(), 13) << run.join(' ').toStdString();
    EXPECT_EQ(run.mid(0, 6), (QStringList{"--encode", "--xml-output", "--search", "--app-index64", "--file-index64=0",
                                          "--device-id=dev-idx"}));
    EXPECT_EQ(run.at(6), "--proxy=");
    EXPECT_TRUE(run.at(7).startsWith("--o="));
    EXPECT_TRUE(run.at(8).startsWith("--e="));
    EXPECT_TRUE(run.at(9).startsWith("--password-file="));
    EXPECT_TRUE(run.at(10).startsWith("--pvt-key="));
    EXPECT_EQ(run.at(11), "--port=443");
    EXPECT_EQ(run.at(12), kUser.toLower() + "@" + kServer + "::home/");
    expectStampWritten();
    // The run's folder goes right after the stamp is written.
    waitFor([&] { return !QFileInfo::exists(QFileInfo(run.at(7).section('=', 1)).path()); }, 5000);
    // Arguments 7 to 10 are the output, error, password and key files. Each path is what follows
    // the first "=", and both it and its folder must be gone.
    for (int i = 7; i <= 10; ++i) {
        const QString path = run.at(i).section('=', 1);
        EXPECT_FALSE(path.isEmpty()) << i;
        EXPECT_FALSE(path.startsWith(home + '/')) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path())) << path.toStdString();
    }
    for (const QString &a : run)
        EXPECT_FALSE(a.contains(kPassword)) << a.toStdString();

    // A second sign-in finds the time known.
    login(client, 1);
    // The first run stays in the log, so a total of one means that this sign-in added none.
    expectRunsStay(1);
}

TEST_F(LoginIndexCheckEndToEnd, AStartWithoutTheRecreateTimeRunsTheCheckOnceAndAStartWithItRunsNothing)
{
    // Both files are in place before the start, so the check runs without any client signing in.
    writeDeviceInfo();
    writeLastLogin();
    startDaemon();
    ASSERT_TRUE(waitFor([&] { return !checkRuns().isEmpty(); }, 20000));
    expectStampWritten();
    expectRunsStay(1);

    daemon.stop();
    // The stamp from the first start is still there, so the total must stay at one.
    startDaemon();
    expectRunsStay(1);
}

#endif

} // namespace
