// The job runner's metadata check for an account that does not
// deduplicate, against the utility stand-in: files whose stored copy has
// their size and modification time count in sync, the others come back to
// be sent; an account-level error in the utility's errors ends the page
// with its message and sends nothing. Also the table of those errors, and
// the reply's line rules.
#include "runner/RunnerCriticalErrors.h"
#include "runner/RunnerMetadataCheck.h"

#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

using Finding = RunnerCriticalErrors::Finding;

// classify searches the utility's error text for known markers. Text without one gives no finding,
// even if it is an error, as with the unexpectedly closed connection.
TEST(RunnerCriticalErrorsTest, TheMarkersChooseTheMessageAndTheNotices)
{
    const QString account = QStringLiteral("ce@example.com");
    struct Case {
        const char *text;
        // Changes the wording, not the finding: the same blocked account is reported as a
        // Continuous Backup or as a scheduled one.
        bool continuous;
        // None means that no finding is expected, which is not the same as a finding with an empty
        // message.
        std::optional<QString> message;
        QStringList notices;
        bool maintenance = false, password = false;
    } cases[] = {
        {"svvorn error: connection unexpectedly closed", false, std::nullopt, {}},
        {"@ERROR: Password Mismatch", false, std::nullopt, {}}, // the markers are case-sensitive
        {"@ERROR: account has been cancelled", false, "Unable to connect to the server.\nReason: Account '" + account + "' has been canceled.", {}},
        {"@ERROR: password mismatch", false, "Unable to login to account '" + account + "'.\nReason: Password mismatch.", {}, false, true},
        {"@ERROR: account is under maintenance", false, "Unable to perform backup operation.\nReason: Account is under maintenance.", {}, true},
        {"@ERROR: account has been blocked", true,
         "The Continuous Backup has failed. Reason: Your account has been blocked. Contact your Administrator.", {}},
        {"@ERROR: account has been blocked", false,
         "The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator.", {}},
        // A refused device wins over the account's state, with its notice.
        {"account has been expired; Invalid device id", false,
         "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information", {"InvalidDeviceId"}},
        {"device is deleted/removed. encryption verification failed", false,
         "Unable to perform backup operation.Please Re-Login.\nReason: Device is deleted/removed",
         {"IncorrectEncryptionKey", "DeviceIsDeleted"}},
    };
    for (const auto &c : cases) {
        const std::optional<Finding> f = RunnerCriticalErrors::classify(QString::fromLatin1(c.text), {account, c.continuous});
        // Presence is compared first and ends the test on a mismatch, so past the check below both
        // the finding and the expected message exist.
        ASSERT_EQ(f.has_value(), c.message.has_value()) << c.text;
        if (!f)
            continue;
        EXPECT_EQ(f->message, *c.message) << c.text;
        QStringList notices;
        // The notices are compared in order. In the last row the encryption notice comes first
        // although the text names the deleted device first, and the message is still the device's.
        for (const DaemonErrorNotice &notice : f->notices)
            notices << daemonErrorNoticeType(notice);
        EXPECT_EQ(notices, c.notices) << c.text;
        EXPECT_EQ(f->underMaintenance, c.maintenance) << c.text;
        EXPECT_EQ(f->passwordMismatch, c.password) << c.text;
    }
    // The third flag turns the password notice into that of a restore; the rows above leave it at
    // its default.
    EXPECT_EQ(RunnerCriticalErrors::classify("password mismatch", {account, false, true})->passwordNotice,
              "Unable to perform the restore operation. Reason: Password mismatch.");
}

TEST(RunnerMetadataCheckTest, ReplyLinesShorterThanTheMinimumAreSkipped)
{
    // Builds a reply line of an exact length by padding an extra attribute with dots. For "/a"
    // with FAILURE the text before it is 63 characters, so a length of 75 takes 75 - 63 - 8 = 4
    // dots.
    auto item = [](const QString &name, const QString &status, int length) {
        QString line = QStringLiteral("<item fname=\"%1\" fileSize=\"7\" mdt=\"1700000000\" status=\"%2\"")
                           .arg(name, status);
        // A length too small for the fixed text gives 0 dots and a line longer than asked, never a
        // negative count.
        const int fill = length - int(line.size()) - 8; // ` p=""` and " />"
        return line + QStringLiteral(" p=\"%1\" />").arg(QString(std::max(fill, 0), u'.'));
    };
    // The shortest line read has 76 characters: /a with 75 is skipped and /b with 76 is kept. The
    // line without a name is dropped whatever its status, and /d, marked FILE IN SYNC, ends up in
    // neither list.
    const QString reply = QStringList{item("/a", "FAILURE", 75), item("/b", "FAILURE", 76), item("/c", "SUCCESS", 90),
                                      item("", "FAILURE", 90), item("/d", "FILE IN SYNC", 90)}
                              .join(u'\n');
    // Checks the helper itself, as the limit is only tested if the lengths are exact.
    ASSERT_EQ(item("/a", "FAILURE", 75).size(), 75);
    const RunnerMetadataCheck::Result r = RunnerMetadataCheck::parseReply(reply);
    ASSERT_EQ(r.toUpload.size(), 1);
    EXPECT_EQ(r.toUpload.first().path, "/b");
    EXPECT_EQ(r.toUpload.first().size, 7);
    EXPECT_EQ(r.toUpload.first().modified, QDateTime::fromSecsSinceEpoch(1700000000));
    EXPECT_EQ(r.inSync, QStringList{"/c"});
    // The 7 bytes of /c alone; neither the file to send nor /d adds to it.
    EXPECT_EQ(r.inSyncBytes, 7);
}

#if defined(SVVORN_STANDIN)

const QString kUser = QStringLiteral("mdt@example.com");

class RunnerMetadataCheckStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = root.makeDir("/store");
        root.makeDir("/store/s1/" + kUser + "/files");
        qputenv("SOLVANE_VORN_STORE", store.toLocal8Bit());
        // The same password that check() passes on.
        ASSERT_TRUE(PropertyList::writeFile(store + "/s1/" + kUser + "/account.plist", QVariantMap{{"password", "pw"}}));
        // Stored: a as it is here, b older than here; c is not stored.
        stored("/home/nobody/data/a.txt", "aaaa", 1700000000);
        // Size 4 as in the page, but 100000000 seconds older, so only the time can tell that b has
        // to be sent.
        stored("/home/nobody/data/b.txt", "bbbb", 1600000000);
        // Ends in a slash because the names of the list files are appended directly.
        work = root.file("/var/lib/solvane/Schedule/SchCheckSumLink/");
    }
    void TearDown() override { qunsetenv("SOLVANE_VORN_STORE"); }

    void stored(const QString &path, const QByteArray &content, qint64 mtime)
    {
        const QString file = store + "/s1/" + kUser + "/files" + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        // Set after the file is closed, since writing would move the modification time to now.
        struct utimbuf times{time_t(mtime), time_t(mtime)};
        ASSERT_EQ(::utime(QFile::encodeName(file).constData(), &times), 0);
    }
    RunnerMetadataCheck check() const
    {
        // Each call gives a new object whose file numbers start at 0 again.
        return RunnerMetadataCheck({kUser, QStringLiteral(SVVORN_STANDIN), kUser, "s1", "127.0.0.1", "--port=443", "pw", ""},
                                   work);
    }
    static RunnerMetadataCheck::Record record(const QString &path, qint64 size, qint64 mtime)
    {
        // The checksum is made from the base name, "sum-a" for a.txt, so a list line can be
        // predicted and records of different files cannot be mixed up unnoticed.
        return {path, size, QDateTime::fromSecsSinceEpoch(mtime), "sum-" + QFileInfo(path).baseName(), "f1", "d1", "p1"};
    }
    void fault(const QByteArray &json)
    {
        // Opening with WriteOnly truncates, so each call replaces the faults of the case before.
        QFile f(store + "/faults.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }

    TestRoot root;
    QString store, work;
};

TEST_F(RunnerMetadataCheckStandIn, MatchingFilesAreInSyncTheOthersComeBackToBeSent)
{
    RunnerMetadataCheck mdt = check();
    // One file for each outcome: a matches its copy, b differs in time, and c has no copy at all.
    const QList<RunnerMetadataCheck::Record> page = {record("/home/nobody/data/a.txt", 4, 1700000000),
                                                     record("/home/nobody/data/b.txt", 4, 1700000000),
                                                     record("/home/nobody/data/c.txt", 9, 1700000000)};
    const RunnerMetadataCheck::Result r = mdt.check(page);
    EXPECT_TRUE(r.errorText.isEmpty()) << r.errorText.toStdString();
    EXPECT_FALSE(r.critical.has_value());
    EXPECT_EQ(r.inSync, QStringList{"/home/nobody/data/a.txt"});
    EXPECT_EQ(r.inSyncBytes, 4);
    // What comes back is what was asked, seek ids and all.
    EXPECT_EQ(r.toUpload, page.mid(1));

    // The line is path, colon, checksum, then time, size and the three ids, each after a "$". Time
    // and size are padded with zeros to 20 digits: 4 becomes nineteen zeros and a 4.
    QFile list(work + "mdtCheck-0.txt");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll().split('\n').first(),
              "/home/nobody/data/a.txt:sum-a$00000000001700000000$00000000000000000004$f1$d1$p1");
    EXPECT_TRUE(QFileInfo::exists(work + "mdtCheck_OutData-0.txt"));
    // The next page takes the next number.
    mdt.check({record("/home/nobody/data/a.txt", 4, 1700000000)});
    EXPECT_TRUE(QFileInfo::exists(work + "mdtCheck-1.txt"));
    // The number the next page would take, after pages 0 and 1.
    EXPECT_EQ(mdt.fileNumber(), 2);
}

TEST_F(RunnerMetadataCheckStandIn, AnAccountLevelErrorEndsThePageAndSendsNothing)
{
    // b is out of date in the store, so an undisturbed answer would return it. That makes 0 files
    // to send a result of the error and not of the page.
    const QList<RunnerMetadataCheck::Record> page = {record("/home/nobody/data/b.txt", 4, 1700000000)};
    struct Case {
        const char *fault;
        bool critical;
        qsizetype toUpload;
    } cases[] = {
        {R"J([{"text": "@ERROR: account has been cancelled", "fail": true, "match": "--mdt-check"}])J", true, 0},
        // Any other error: the answer is read as it is (here: none).
        {R"J([{"text": "svvorn error: connection unexpectedly closed (code 12)", "fail": true, "match": "--mdt-check"}])J", false, 0},
        {R"J([{"text": "svvorn warning: slow link", "match": "--mdt-check"}])J", false, 1},
    };
    for (const Case &c : cases) {
        fault(c.fault);
        RunnerMetadataCheck mdt = check();
        const RunnerMetadataCheck::Result r = mdt.check(page);
        // Filled by the mere warning too, so a text here does not mean that the page failed; only
        // critical marks an error of the account.
        EXPECT_FALSE(r.errorText.isEmpty()) << c.fault;
        EXPECT_EQ(r.critical.has_value(), c.critical) << c.fault;
        EXPECT_EQ(r.toUpload.size(), c.toUpload) << c.fault;
        if (r.critical)
            EXPECT_EQ(r.critical->message, "Unable to connect to the server.\nReason: Account '" + kUser + "' has been canceled.");
    }
}

#endif

} // namespace
