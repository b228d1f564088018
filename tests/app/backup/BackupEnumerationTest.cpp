// The online pane's walk requests and its countdown: the request each
// caller's flags and reason give, the dedup size table reduced to kinds,
// the scanning and "Initializing..." lines, and the delayed backup's
// countdown on the fake clock (minutes, then the last minute per second).
#include "BackupEnumeration.h"

#include "platform/PropertyList.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each hook of e is a lambda over the fixture's own members, so a test changes what e sees by
// assigning dedup, walkOn, online or local, and reads what e did from sent, frames, scanning,
// counts and traced. No hook has to be installed again halfway through a test.
class BackupEnumerationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is installed before a test can start a countdown. TearDown takes it out again
        // because it is a member of the fixture and dies with it; a pointer left behind would
        // dangle.
        Timing::setClock(&clock);
        // A fatal failure in SetUp keeps the test body from running, so no test works on paths
        // built from an empty directory name.
        ASSERT_TRUE(dir.isValid());
        // Only the path is set here. No table exists on disk until a test writes one or a request
        // leaves one.
        table = dir.path() + "/DedupBackupsetSize.plist";
        e.isDedupServer = [this] { return dedup; };
        e.enumerationOn = [this] { return walkOn; };
        e.profileName = [] { return QStringLiteral("nobody"); };
        e.userName = [] { return QStringLiteral("alice"); };
        // Each record is kept twice: as type and data for comparing maps, and as compact JSON for
        // comparing the exact text.
        e.sendMessage = [this](const ChannelRecord &record) {
            sent << qMakePair(clientRecordType(record), clientRecordData(record));
            frames << QString::fromUtf8(QJsonDocument(clientRecordFrame(record)).toJson(QJsonDocument::Compact));
        };
        e.sizeTablePath = [this] { return table; };
        e.expandStatePath = [this] { return dir.path() + "/ExpendCollapse.plist"; };
        e.startScanning = [this] { ++scanning; };
        e.updateFileCount = [this](const UpdateFileCountMessage &c) { counts << c.toData().toMap(); };
        e.onlineBackupRunning = [this] { return online; };
        e.localBackupRunning = [this] { return local; };
        e.trace = [this](const QString &l) { traced << l; };
    }
    void TearDown() override { Timing::setClock(nullptr); }
    // Gives the text alone, whatever the line's visibility; tests that care about visibility ask
    // line() themselves.
    QString tabText() const { return e.line(BackupEnumeration::Target::TabList).text; }

    Timing::FakeClock clock;
    QTemporaryDir dir;
    QString table;
    BackupEnumeration e;
    // With these defaults a request is accepted; a test turns one switch at a time to get a
    // refusal or a running backup.
    bool dedup = true, walkOn = true, online = false, local = false;
    QList<QPair<QString, QVariantMap>> sent;
    // Each request as the channel writes it.
    QStringList frames;
    int scanning = 0;
    QList<QVariantMap> counts;
    QStringList traced;
};

const QVariantMap kBase{{"Profile", "nobody"}, {"UserName", "alice"}, {"BackupsetType", "Online"}};
// The base entries go in last, so they win over an equal key in extra. extra is a copy, so the
// caller's map stays as it was. For example, with({{"type", "NormalEnumeration"}}) gives four
// keys: the three of kBase plus type.
QVariantMap with(QVariantMap extra)
{
    for (auto it = kBase.begin(); it != kBase.end(); ++it)
        extra.insert(it.key(), it.value());
    return extra;
}

TEST_F(BackupEnumerationTest, EachCallerGetsItsRequest)
{
    const QVariantMap zero{{"fileCount", qint64(0)}, {"fileSize", "0.0 bytes"}};
    // list, enumNow and fromSetting are the input; data, scans and countsReset are what the call
    // must produce from them.
    struct Case {
        const char *name;
        QStringList list;
        bool enumNow, fromSetting;
        QVariantMap data;
        bool scans, countsReset;
    };
    // enumNow picks the type: EnumerationNow when true, NormalEnumeration when false. A keyword in
    // the list adds a key of its own, while an empty list adds changeBackupSet only together with
    // enumNow, which is all that separates "list delete" from "set saved". The exclusion pane's
    // request is the one that neither starts the scanning display nor resets the counts.
    const QList<Case> cases{
        {"exclusion pane", {"ExcludeSettings"}, true, true, with({{"ExcludeSettings", "1"}, {"type", "EnumerationNow"}}), false, false},
        {"list delete", {}, true, false, with({{"changeBackupSet", "yes"}, {"type", "EnumerationNow"}}), true, true},
        {"first sign-in", {"FirstTimeLogin"}, false, false, with({{"FirstTimeLogin", "yes"}, {"type", "NormalEnumeration"}}), true, true},
        {"adoption", {"NewBucketOrAdoption"}, false, false, with({{"NewBucketOrAdoption", "1"}, {"type", "NormalEnumeration"}}), true, true},
        {"set saved", {}, false, false, with({{"type", "NormalEnumeration"}}), true, true},
    };
    // What a case checks is cleared first, so nothing carries over from the case before. frames
    // and traced are left to grow, because they are checked after the loop; frames must therefore
    // follow the order of cases. QJsonObject keeps its keys sorted, which makes the byte
    // comparison stable.
    for (const Case &c : cases) {
        sent.clear();
        counts.clear();
        scanning = 0;
        e.isBackupsetEnumerationInProgress = false;
        e.enumNow = c.enumNow;
        e.isCallFromSetting = c.fromSetting;
        ASSERT_TRUE(e.startEnumerationForFiles(c.list)) << c.name;
        // This has to be an ASSERT: first() on an empty list is not valid.
        ASSERT_EQ(sent.size(), 1) << c.name;
        EXPECT_EQ(sent.first().first, "Enumeration") << c.name;
        EXPECT_EQ(sent.first().second, c.data) << c.name;
        EXPECT_EQ(scanning, c.scans ? 1 : 0) << c.name;
        EXPECT_EQ(e.isBackupsetEnumerationInProgress, c.scans) << c.name;
        EXPECT_EQ(counts, c.countsReset ? QList<QVariantMap>{zero} : QList<QVariantMap>{}) << c.name;
        // Both flags last for one request. The call clears them, so a caller sets them again
        // before each request that needs them.
        EXPECT_FALSE(e.enumNow) << c.name;
        EXPECT_FALSE(e.isCallFromSetting) << c.name;
    }
    EXPECT_TRUE(traced.contains("Enumeration started due to adopt /new bucket case"));
    // Every caller's request on the wire, byte for byte.
    EXPECT_EQ(frames,
              (QStringList{
                  R"({"data":{"BackupsetType":"Online","ExcludeSettings":"1","Profile":"nobody","UserName":"alice","type":"EnumerationNow"},"type":"Enumeration"})",
                  R"({"data":{"BackupsetType":"Online","Profile":"nobody","UserName":"alice","changeBackupSet":"yes","type":"EnumerationNow"},"type":"Enumeration"})",
                  R"({"data":{"BackupsetType":"Online","FirstTimeLogin":"yes","Profile":"nobody","UserName":"alice","type":"NormalEnumeration"},"type":"Enumeration"})",
                  R"({"data":{"BackupsetType":"Online","NewBucketOrAdoption":"1","Profile":"nobody","UserName":"alice","type":"NormalEnumeration"},"type":"Enumeration"})",
                  R"({"data":{"BackupsetType":"Online","Profile":"nobody","UserName":"alice","type":"NormalEnumeration"},"type":"Enumeration"})",
              }));

    // Refused: a list of paths, and accounts that do not walk.
    sent.clear();
    EXPECT_FALSE(e.startEnumerationForFiles({"/home/nobody/a"}));
    // Each keyword is accepted alone in the table above, but two together are refused.
    EXPECT_FALSE(e.startEnumerationForFiles({"FirstTimeLogin", "ExcludeSettings"}));
    walkOn = false;
    EXPECT_FALSE(e.startEnumerationForFiles({}));
    // Switched back on so that the next refusal can come only from dedup.
    walkOn = true;
    dedup = false;
    EXPECT_FALSE(e.startEnumerationForFiles({}));
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(BackupEnumerationTest, TheSizeTableKeepsOnlyEachPathsKind)
{
    // Four situations: a folder recorded as a file, a file with no recorded kind, and two paths
    // missing from disk, one with a recorded kind and one without.
    const QString folder = dir.path() + "/f", file = dir.path() + "/x.txt", gone = dir.path() + "/gone";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile(file).open(QIODevice::WriteOnly);
    ASSERT_TRUE(PropertyList::writeFile(
        table, QVariantMap{{folder, QVariantMap{{"IsFile", "1"}, {"fileCount", "4"}, {"fileSize", "100"}}},
                           {file, QVariantMap{{"fileSize", "3"}}},
                           {gone, QVariantMap{{"IsFile", "1"}, {"fileCount", "9"}}},
                           {gone + "2", QVariantMap{{"fileCount", "9"}}}}));
    dedup = false;   // a refused request leaves the table alone
    e.startEnumerationForFiles({});
    EXPECT_EQ(PropertyList::readDictionary(table).value(folder).toMap().value("fileCount"), "4");
    dedup = true;
    ASSERT_TRUE(e.startEnumerationForFiles({}));
    // What is on disk decides the kind, so the folder's wrong "1" becomes "0" and the file gains
    // "1". A missing path keeps the kind it had, or ends as an empty map, but its key stays.
    // Counts and sizes are gone everywhere.
    EXPECT_EQ(PropertyList::readDictionary(table),
              (QVariantMap{{folder, QVariantMap{{"IsFile", "0"}}},
                           {file, QVariantMap{{"IsFile", "1"}}},
                           {gone, QVariantMap{{"IsFile", "1"}}},
                           {gone + "2", QVariantMap{}}}));
    // A missing table is written back empty.
    QFile::remove(table);
    ASSERT_TRUE(BackupEnumeration::deletePlistData(table));
    EXPECT_EQ(PropertyList::readDictionary(table), QVariantMap{});
}

TEST_F(BackupEnumerationTest, TheScanningAndInitializingLines)
{
    using T = BackupEnumeration::Target;
    e.setEnumerationRunning(true);
    e.showEnumerationProgress(QVariantMap{{"fileName", "/home/nobody/a.txt"}}, true);
    // The second field is the bare path, without the "Scanning : " prefix.
    EXPECT_EQ(e.line(T::TabList), (BackupEnumeration::Line{"Scanning : /home/nobody/a.txt", "/home/nobody/a.txt", true, true}));
    EXPECT_FALSE(e.line(T::Container).visible);
    // The walk's end leaves the line blank and hidden.
    e.setEnumerationRunning(false);
    e.showEnumerationProgress(QVariant(), false);
    EXPECT_FALSE(e.line(T::TabList).visible);

    // With network drives selected, the container line carries it.
    ASSERT_TRUE(PropertyList::writeFile(dir.path() + "/ExpendCollapse.plist",
                                        QVariantMap{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}}));
    // Called after the state file changes, here and again once it is removed. Without the file the
    // text goes back to the tab list line.
    e.mappedDriveAdded();
    ASSERT_TRUE(e.isMappedDriveAdded());
    e.setEnumerationRunning(true);
    e.showEnumerationProgress(QVariantMap{{"fileName", "b"}}, true);
    EXPECT_EQ(e.line(T::Container).text, "Scanning : b");
    EXPECT_TRUE(e.line(T::Container).visible);
    EXPECT_FALSE(e.line(T::TabList).visible);
    // The countdown follows the same choice of line as the scanning text.
    e.updateTimerDetails(QVariantMap{{"timerCount", 3}});
    EXPECT_EQ(e.line(T::Container).text, "Your Backup will start within 3 minutes");
    EXPECT_FALSE(e.line(T::TabList).visible);

    // "Initializing...", but not while an online backup runs.
    QFile::remove(dir.path() + "/ExpendCollapse.plist");
    e.mappedDriveAdded();
    e.setInitializingDBStatus();
    EXPECT_EQ(e.line(T::TabList), (BackupEnumeration::Line{"Initializing...", "", true, true}));
    online = true;
    e.setInitializingDBStatus();
    EXPECT_FALSE(e.line(T::TabList).visible);
    EXPECT_NE(tabText(), "Initializing...");

    e.resetView();
    EXPECT_FALSE(e.isBackupsetEnumerationInProgress);
    EXPECT_FALSE(e.line(T::TabList).visible);
    EXPECT_FALSE(e.line(T::Container).visible);
}

TEST_F(BackupEnumerationTest, TheCountdownGoesPerSecondInTheLastMinute)
{
    EXPECT_EQ(BackupEnumeration::timerStringText(5, false), "Your Backup will start within 5 minutes");
    // Zero minutes reads "within a minute", not "0 minutes".
    EXPECT_EQ(BackupEnumeration::timerStringText(0, false), "Your Backup will start within a minute");
    e.updateTimerDetails(QVariantMap{{"timerCount", 5}});
    EXPECT_EQ(tabText(), "Your Backup will start within 5 minutes");
    EXPECT_FALSE(e.secondsTimerRunning());

    e.updateTimerDetails(QVariantMap{{"timerCount", 1}});
    EXPECT_EQ(tabText(), "Your Backup will start within a minute");
    ASSERT_TRUE(e.secondsTimerRunning());
    QStringList shown;
    // Connected once the minute text is up, so shown begins with the first tick. A signal that
    // leaves the text unchanged adds nothing.
    QObject::connect(&e, &BackupEnumeration::changed, [&] {
        if (shown.isEmpty() || shown.last() != tabText())
            shown << tabText();
    });
    clock.advance(1000);
    EXPECT_EQ(tabText(), "Your Backup will start within 58 seconds");
    // The daemon's next message only updates the text: still one timer.
    e.updateTimerDetails(QVariantMap{{"timerCount", 1}});
    // A restarted countdown would have lost the 58, and a second timer would make the count fall
    // twice as fast, so the next step would not end on 2.
    EXPECT_EQ(e.backupTimerCount(), 58);
    // 56 ticks from 58 leave 2.
    clock.advance(56000);
    EXPECT_EQ(tabText(), "Your Backup will start within 2 seconds");
    clock.advance(1000);
    EXPECT_EQ(tabText(), "Your Backup will start within a second");
    clock.advance(1000);
    EXPECT_TRUE(tabText().trimmed().isEmpty()) << qPrintable(tabText());
    EXPECT_FALSE(e.secondsTimerRunning());
    EXPECT_EQ(shown.first(), "Your Backup will start within 58 seconds");
    // A single long advance still delivers each second in between, so 30 was shown on the way.
    EXPECT_TRUE(shown.contains("Your Backup will start within 30 seconds"));
    clock.advance(5000);
    EXPECT_TRUE(tabText().trimmed().isEmpty());

    // A local backup running stops it; a missing count reads as 0.
    e.updateTimerDetails(QVariantMap{{"timerCount", 1}});
    ASSERT_TRUE(e.secondsTimerRunning());
    local = true;
    // The running backup is noticed at the next tick, which blanks the text and stops the timer.
    clock.advance(1000);
    EXPECT_FALSE(e.secondsTimerRunning());
    EXPECT_TRUE(tabText().isEmpty());
    local = false;
    e.updateTimerDetails(QVariantMap{{"profile", "nobody"}});
    // A count of 0 gets the seconds wording and starts no timer, unlike a count of 1.
    EXPECT_EQ(tabText(), "Your Backup will start within a second");
    EXPECT_FALSE(e.secondsTimerRunning());
    // A null variant hides the line, whereas a map without a count still shows text.
    e.updateTimerDetails(QVariant());
    EXPECT_FALSE(e.line(BackupEnumeration::Target::TabList).visible);
}

} // namespace
