// Automatic sync of classic accounts: the delete requests it builds, the
// replies it believes, what it takes for a missing file, and whole runs of
// the mirror update against the account-service stand-in on 127.0.0.1.
#include "autosync/AutoSync.h"
#include "autosync/AutoSyncLog.h"
#include "mirror/ListingMirror.h"

#include "BackupAsUserSupport.h"
#include "ChannelTestSupport.h"
#include "ConsoleStandinSupport.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "cleanup/PeriodicCleanup.h"
#include "db/Database.h"
#include "filestate/DataBaseController.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Volumes.h"
#include "records/MirrorPathForms.h"
#include "registries/SecretFiles.h"
#include "settingskeys/HVLocalizedString.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QUrlQuery>

#include <QTcpServer>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The path values of a form body, in order.
QStringList pathsOf(const QByteArray &body)
{
    // Collects path1, path2 and so on until a number is missing. A body that skipped a number, say
    // path1 and path3, would come back with one entry, so the size checks built on this also check
    // that the numbering has no gaps.
    QStringList out;
    // The body is parsed as a query string, so a "&" or "=" inside a value survives only if the
    // request percent-encoded it.
    const QUrlQuery q(QString::fromLatin1(body));
    for (int n = 1; q.hasQueryItem(QStringLiteral("path%1").arg(n)); ++n)
        out << q.queryItemValue(QStringLiteral("path%1").arg(n), QUrl::FullyDecoded);
    return out;
}

// Each case gives the paths to delete and the number of paths expected in each request, in order.
// The two limits are tried apart: short paths reach the count first, long ones the length.
TEST(AutoSyncDeletes, RequestsAreBatchedByCountAndLength)
{
    QStringList shortPaths;
    for (int i = 0; i < 60; ++i)
        shortPaths << QStringLiteral("/home/ann/f%1.txt").arg(i);
    // One path is 991 characters. Seven make 6,937 and eight 7,928, which is still below 8,000.
    // The expected split of 7, 7 and 2 therefore holds only because a request's length counts more
    // than the bare path text.
    const QString longPath = u'/' + QString(990, u'x');
    struct Case {
        const char *what;
        QStringList paths;
        QList<int> sizes;
    };
    // Sixty short paths split into 25, 25 and 10. The 8,101-character path is dropped while its
    // neighbours "/a" and "/b" still share one request. Of the six paths in the fourth case only
    // "/ok" is left. An empty list must give no request at all, not one that carries just the
    // account.
    const QList<Case> cases{
        {"25 paths a request", shortPaths, {25, 25, 10}},
        {"8,000 characters a request", QStringList(16, longPath), {7, 7, 2}},
        {"a path too long for any request is left out", {"/a", u'/' + QString(8100, u'y'), "/b"}, {2}},
        {"paths the script must never get take no number", {"/a=b", "/x;y", ".", "..", "", "/ok"}, {1}},
        {"nothing to delete makes no request", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The password holds both "&" and "=", so it reads back whole below only if it was
        // encoded.
        const QList<QByteArray> requests = AutoSync::deleteRequests("ann@example.com", "p&w=d", c.paths);
        QList<int> sizes;
        for (const QByteArray &body : requests) {
            sizes << pathsOf(body).size();
            const QUrlQuery q(QString::fromLatin1(body));
            EXPECT_EQ(q.queryItemValue("password", QUrl::FullyDecoded), "p&w=d") << "every request carries the account";
        }
        // Comparing the whole lists checks the number of requests as well as the size of each one.
        EXPECT_EQ(sizes, c.sizes);
    }
    // The first path is rejected and the second is rewritten: "+" becomes "plus_encode_mac" and
    // "&" becomes "and_encode_mac", while the blanks stay. The "y" in the expected text is the
    // file name's own letter, which follows the replaced "+".
    const QList<QByteArray> encoded = AutoSync::deleteRequests("u", "p", {"/a=b", "/x+y & z.txt"});
    ASSERT_EQ(encoded.size(), 1);
    // The values are already form-decoded here, so the replacement words are part of the path that
    // is sent and not a layer of the form's encoding.
    EXPECT_EQ(pathsOf(encoded[0]), QStringList{"/xplus_encode_macy and_encode_mac z.txt"});
    EXPECT_TRUE(encoded[0].contains("&path1=")) << "the rejected path took no number";
}

TEST(AutoSyncDeletes, OnlyUnlinkAndRmdirLinesConfirmADeletion)
{
    // Traced line by line: a.txt is taken; "OK" says nothing; "//home/ann/b c.txt" loses one slash
    // and keeps its blank; "Invalid path." only sets the flag; "relative" is no absolute path;
    // d.txt has no verb before it; of the rmdir line, the part from the second slash of "//"
    // stays, "/Desk/home/ann/old".
    const AutoSync::ScriptReply reply = AutoSync::parseScriptReply(
        "unlink /home/ann/a.txt\nOK\nunlink //home/ann/b c.txt\nInvalid path.\nunlink relative\n/home/ann/d.txt\n"
        "rmdir /home/c1//Desk/home/ann/old\n");
    EXPECT_EQ(reply.deleted, (QStringList{"/home/ann/a.txt", "/home/ann/b c.txt", "/Desk/home/ann/old"}));
    EXPECT_TRUE(reply.invalidPath);
    // A reply without the message must leave the flag clear, since the flag is set by the text
    // "Invalid path." and not by a lack of confirmed deletions.
    EXPECT_FALSE(AutoSync::parseScriptReply("OK").invalidPath);
}

TEST(AutoSyncPresence, MissingOnlyForAnAbsentFileOnAMountedVolume)
{
    // Missing is the one answer that may lead to a deletion, so every case where the lookup fails
    // for another reason than plain absence has to come out as Unknown.
    TestRoot root;
    const QString docs = root.makeDir("/docs");
    QFile f(docs + "/here.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The link's target does not exist, so a check that followed links would call this file
    // missing.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(docs + "/dangling").constData()), 0);
    EXPECT_EQ(AutoSync::presence(docs + "/here.txt"), AutoSync::Presence::Present);
    EXPECT_EQ(AutoSync::presence(docs + "/dangling"), AutoSync::Presence::Present) << "the link itself is there";
    EXPECT_EQ(AutoSync::presence(docs + "/gone.txt"), AutoSync::Presence::Missing);
    EXPECT_EQ(AutoSync::presence(docs + "/here.txt/x"), AutoSync::Presence::Unknown) << "ENOTDIR is not ENOENT";
    EXPECT_EQ(AutoSync::presence("docs/gone.txt"), AutoSync::Presence::Unknown) << "relative paths are never judged";
    EXPECT_EQ(AutoSync::presence(root.file("/media/alice/Gone/x.txt")), AutoSync::Presence::Unknown)
        << "a volume that is not mounted";
    // A share mounted inside the folder: out of reach, not deleted.
    const QString share = root.makeDir("/docs/share");
    // The mount table is replaced by two lines: a local root and an nfs4 mount on the share
    // folder. On disk the share is an ordinary empty folder, so the table alone is what turns the
    // answer for x.txt from Missing into Unknown.
    Volumes::setSources({root.writeFile("/fixture/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n90 22 0:50 / "
                                                                  + QFile::encodeName(share) + " rw - nfs4 server:/x rw\n"),
                         root.makeDir("/fixture/sys")});
    EXPECT_EQ(AutoSync::presence(share + "/x.txt"), AutoSync::Presence::Unknown) << "a file on a network share";
    // The same table must not spoil its surroundings: the parent folder is on the local root and
    // is still judged.
    EXPECT_EQ(AutoSync::presence(docs + "/gone.txt"), AutoSync::Presence::Missing);
    // The sources are set for the whole process, so they are put back before the skip below can
    // leave the test.
    Volumes::setSources({});

    // A folder its user cannot search: the file's state cannot be told.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to nobody";
    // The folder belongs to root with mode 0700, so uid 65534 may not search it. The test's top
    // folder is opened to 0755 so that the refusal comes from this folder and not from one above
    // it.
    const QString closed = root.makeDir("/closed");
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
    // Giving up root cannot be undone in this process, and the later tests need it, so a child
    // does the check and reports through its exit code.
    const pid_t child = ::fork();
    // The child leaves by _exit on both paths, so it runs neither the destructors, which would
    // work on the parent's test folder, nor the exit handlers it inherited. Code 0 means Unknown
    // was returned, 1 another answer, 2 that the user could not be changed.
    if (child == 0) {
        // The group goes first: once the user is changed, the process no longer has the right to
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(AutoSync::presence(closed + "/x.txt") == AutoSync::Presence::Unknown ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED is asked first because the exit code means nothing for a child that was ended by a
    // signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "EACCES is not ENOENT";
}

#if defined(ACCOUNTSVC_STANDIN)

// The owner given to the profile's files. Both fixtures skip unless the local user nobody has this
// uid, because the home folder is handed to the number while the account is looked up by the name.
constexpr uid_t kOwner = 65534;

// FILEPATH -> SYNC_DATE.
QMap<QString, QString> mirrorRows(const QString &path)
{
    // A database that does not open gives an empty map, just as an empty table does, so a row's
    // absence proves something only beside a row or a count that must be there.
    QMap<QString, QString> out;
    Database db(path);
    if (!db.openWithOutKey())
        return out;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT FILEPATH, SYNC_DATE FROM FILE_TABLE"));
    while (rows.next())
        out.insert(rows.stringForColumnIndex(0), rows.stringForColumnIndex(1));
    return out;
}

QString readAll(const QString &path)
{
    // An unreadable file and an empty one both give an empty string.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The utility's report of one delete run: each deleted item, and the status
// of the first other record, the one that ends the run's deletions, once
// (the closing count's is empty: an empty line). An item deleted after it
// still leaves the mirror, so it is still reported.
TEST(AutoSyncDeletes, TheRecordThatEndsADeleteRunIsReportedOnceInBothLogs)
{
    // Two reports go to one log, so the test also shows that the ending record is tracked for each
    // report and not for the log as a whole.
    TestRoot root;
    root.makeDir("/home/nobody");
    root.makeDir("/var/log/solvane");
    AutoSyncLog::Setup setup;
    setup.profile = "nobody";
    setup.user = "ends@example.com";
    setup.computer = "Desk1";
    AutoSyncLog log(setup);
    ASSERT_TRUE(log.open());
    // Of these five records three make a line: a.txt, the status "failed" and d.txt. "skipped" and
    // the closing count come after the record that ended the deletions and add nothing.
    AutoSync::logDeleteReply(log, "<item op=\"deleted\" fname=\"/Desk1/a.txt\"/>\n"
                                  "<item op=\"failed\" fname=\"/Desk1/b.txt\"/>\n"
                                  "<item op=\"skipped\" fname=\"/Desk1/c.txt\"/>\n"
                                  "<item op=\"deleted\" fname=\"/Desk1/d.txt\"/>\n"
                                  "<item tot_items_deleted=\"2\"/>\n");
    // Here the closing count is itself the first record that is not a deletion. It has no status,
    // so it shows up as an empty line after e.txt.
    AutoSync::logDeleteReply(log, "<item op=\"deleted\" fname=\"/Desk1/e.txt\"/>\n<item tot_items_deleted=\"1\"/>\n");
    const QStringList lines = readAll(log.deleteSessionPath()).split('\n');
    // Three lines from the first report and two from the second make five; the sixth piece is the
    // empty text after the last newline.
    ASSERT_EQ(lines.size(), 6) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.at(0).endsWith("] File: /Desk1/a.txt"));
    EXPECT_EQ(lines.at(1), "failed");
    EXPECT_TRUE(lines.at(2).endsWith("] File: /Desk1/d.txt"));
    EXPECT_TRUE(lines.at(3).endsWith("] File: /Desk1/e.txt"));
    EXPECT_EQ(lines.at(4), "") << "the second run's closing count";
    const QString session = readAll(root.path() + "/var/log/solvane/InteractiveSession.log");
    EXPECT_TRUE(session.contains("failed")) << session.toStdString();
    EXPECT_TRUE(session.contains("File: /Desk1/e.txt")) << session.toStdString();
    // "skipped" was the second record that was not a deletion, so its status must not appear.
    EXPECT_FALSE(session.contains("skipped")) << session.toStdString();
}

// The rows as an earlier run left them: their files found missing a day
// ago, so that with no days to wait this run takes them.
bool missingSinceYesterday(const QString &path, const QStringList &storedPaths)
{
    Database db(path);
    if (!db.openWithOutKey())
        return false;
    // The date is written with the same function family the cleanup reads it with, in UTC, so that
    // a day's difference does not depend on the local time zone.
    const QString since = PeriodicCleanup::syncDateText(QDateTime::currentDateTimeUtc().addDays(-1));
    // Exactly one changed row is required for each path. An update that matches nothing succeeds
    // in SQL, so without the count a path in the wrong stored form would leave its row undated and
    // the test would fail later for a reason hard to see.
    for (const QString &stored : storedPaths)
        if (!db.executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET SYNC_DATE = ? WHERE FILEPATH = ?"), {since, stored})
            || db.changes() != 1)
            return false;
    return true;
}

// A classic account with ten files on disk and the same ten in the mirror. A test removes files,
// dates their rows through missingSinceYesterday when the deletion itself is the subject, calls
// runScheduledUpdate, and then compares three places: what the account service was asked to
// delete, the mirror's rows, and the outcome with its session log. It needs root, because the
// files are handed to the profile's user before each update.
class AutoSyncRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The uid must be the expected one and not merely exist, since the ownership changes
        // further down use the fixed number.
        const std::optional<uid_t> nobody = Processes::uidForUserName(kProfile);
        if (::geteuid() != 0 || !nobody || *nobody != kOwner)
            GTEST_SKIP() << "needs root and the local user nobody (uid 65534)";
        // The profile's user has to be able to pass through the test's top folder to reach its
        // home.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        accounts = writeStandinAccount(root.path(), kProfile, "store1.example", kUser, "pa&ss");
        ASSERT_FALSE(accounts.isEmpty());
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        // The key table is shared by the whole process, so it is reset once this console's
        // settings are in place, and again in TearDown for the tests that follow.
        ASSERT_TRUE(console.writeDeploymentSettings());
        SettingsKeyTable::reset();
        // The user types are also held process-wide. They are copied before this account is added,
        // so that TearDown can put back the table as it was.
        savedTypes = UserDS::userDsObject()->userNameType();
        UserDS::userDsObject()->setUserType(UserAccountType::Rsync, kUser, kProfile);
        home = root.file("/home/" + kProfile);
        docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        // The user turned the computer's own folder off: the backups, and
        // so the mirror's rows, sit at the account's top.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/MultiplePCState.plist",
                                            QVariantMap{{kUser, QVariantMap{{"EnableMultipleMacBackupKey", "2"}}}}));
        // Ten files make the shares easy to read: each file that goes missing is 10 percent of the
        // set.
        for (int i = 0; i < 10; ++i) {
            QFile f(docs + QStringLiteral("/f%1.txt").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        ASSERT_TRUE(QDir().mkpath(accounts + "/LDB"));
        // The server the delete requests go to is taken from "WebDAVServer" here, which is how
        // AFailedDeleteRequestSaysWhy can send them elsewhere.
        ASSERT_TRUE(PropertyList::writeFile(details(), QVariantMap{{"User Name", kUser},
                                                                   {"Password", HavrelExtension::encryptedString("pa&ss")},
                                                                   {"Account Type", false},
                                                                   {"WebDAVServer", console.host()},
                                                                   {"BKPTimestamp", "this backup"},
                                                                   {"Login Date", "2026/12/27 10:00:00"},
                                                                   {"Is listing done for recalculate", true}}));
        SVDatabaseWrapper db;
        ASSERT_TRUE(db.initializeDatabaseAtPath(accounts + "/LDB", kUser, true));
        // Each row matches a file written above, so at the start nothing is missing. Their
        // SYNC_DATE reads "NA", which means that no missing date is set.
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(db.insertRecord({stored(docs + QStringLiteral("/f%1.txt").arg(i)), "d", 1, "NA", "NA", false, "older", "NA"},
                                        true));
        db.unInitializeDatabase();
    }
    void TearDown() override
    {
        UserDS::userDsObject()->setUserNameType(savedTypes);
        SettingsKeyTable::reset();
    }

    QString details() const { return accounts + "/LDB/Details.plist"; }
    QString mirror() const { return accounts + "/LDB/" + kUser + ".hv"; }
    QString store() const { return root.file("/var/lib/solvane-standin/store"); }
    QString sessionLogs() const { return home + "/.local/share/Solvane/SessionLogsNew"; }
    // The form a path has in the FILEPATH column. The flag is false for this classic account and
    // true in the storage fixture below, so a row must be looked up with its own fixture's
    // function.
    static QString stored(const QString &path) { return MirrorPathForms::mirrorForm(path, false); }

    // A scheduled backup of the set with automatic sync on asks for the
    // update, and the mirror update serves it.
    void runScheduledUpdate(int days, int percent, const QStringList &set)
    {
        // days is how long a file must have been missing, percent the largest share of the set
        // that may be deleted.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"mNumberOfDays", days}, {"mPercentageOfFiles", percent}}}}));
        // The details are read, changed and written back, so that what a test put there
        // beforehand, such as another server or the computer's folder, stays in force.
        QVariantMap d = PropertyList::readDictionary(details());
        // Both switches have to be set before every update, because a finished cycle resets them;
        // OnlyFilesMissingForTheDaysGoAndReturningFilesAreReset relies on that.
        d.insert("IsScheduleBackupRun", true);
        d.insert("ISAutosyncEnabled", true);
        d.insert("BKPTimestamp", "this backup");
        ASSERT_TRUE(PropertyList::writeFile(details(), d));
        // Everything so far was written by root, so the hand-over comes after the settings and
        // before the request. lchown changes a link itself and not the file it points to.
        for (QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kOwner, kOwner), 0);
        // The set is not given to the sync directly: it is recorded with the request, and the
        // callback below reads it back with requestedBackupSet, so the tests cover that way too.
        ASSERT_TRUE(ListingMirror::notifyDaemonWithOpCode("bckp", kProfile, kUser, set));
        ListingMirror::Poll poll([] { return QStringList{kProfile}; });
        // outcome is assigned only in this callback. If the poll does not call it, the member
        // still holds the previous update's result.
        poll.setAutoSync([&](const QString &profile, const QString &user, const QString &computer) {
            outcome = AutoSync::run(profile, user, ListingMirror::requestedBackupSet(profile, user), computer);
        });
        poll.updateDatabase(kProfile, kUser);
    }
    QStringList dayLogs() const { return QDir(sessionLogs() + "/LOGXML").entryList({"*.xml"}, QDir::Files); }

    // With a folder per computer, a folder gone with all it held is deleted
    // as that one folder; a file gone from a folder that stays goes alone.
    // byTheBackup: the backup named the folder in the mirror's details (the
    // job runner does); else only the user's choice of a folder for this
    // computer names it (a backup the scheduler started), a name recorded
    // without the switch as a sign-in leaves it.
    void deleteAFolderGone(bool byTheBackup)
    {
        // Below docs only keep/c.txt is created on disk. The folder "old" never exists, so all its
        // rows are missing, while "keep" has one file present and one gone and must stay.
        const QString desk = QStringLiteral("/Desk1");
        ASSERT_TRUE(QDir().mkpath(docs + "/keep"));
        QFile kept(docs + "/keep/c.txt");
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.close();
        {
            SVDatabaseWrapper db;
            ASSERT_TRUE(db.initializeDatabaseAtPath(accounts + "/LDB", kUser, true));
            // Four rows below /Desk1 join the ten from SetUp, which have no computer folder, and
            // make fourteen.
            for (const char *name : {"/keep/c.txt", "/keep/gone.txt", "/old/a.txt", "/old/deep/b.txt"})
                ASSERT_TRUE(db.insertRecord({stored(desk + docs + name), "d", 1, "NA", "NA", false, "older", "NA"}, true));
            db.unInitializeDatabase();
        }
        // In this case the plist from SetUp that turns the computer's folder off is still there,
        // so the name in the mirror's details has to win over it.
        if (byTheBackup) {
            QVariantMap d = PropertyList::readDictionary(details());
            d.insert("ISMultiplePCEnabled", true);
            d.insert("MultiplePCName", "Desk1");
            ASSERT_TRUE(PropertyList::writeFile(details(), d));
        } else {
            // This replaces the whole plist from SetUp, so the switch set to "2" is gone and only
            // the name is left.
            ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/MultiplePCState.plist",
                                                QVariantMap{{kUser, QVariantMap{{"MultipleMacFolderName", "Desk1"}}}}));
        }
        // The rows are dated a day back because a first run would only start their count.
        ASSERT_TRUE(missingSinceYesterday(
            mirror(), {stored(desk + docs + "/keep/gone.txt"), stored(desk + docs + "/old/a.txt"), stored(desk + docs + "/old/deep/b.txt")}));
        runScheduledUpdate(0, 50, {docs});

        // Three rows lead to two deletions: gone.txt by itself and "old" for both a.txt and
        // deep/b.txt, which are not listed one by one.
        EXPECT_EQ(readAll(store() + "/autosync-deletes.txt"), desk + docs + "/keep/gone.txt\n" + desk + docs + "/old\n");
        EXPECT_EQ(outcome.deleted, (QStringList{desk + docs + "/keep/gone.txt", desk + docs + "/old"}));
        const QMap<QString, QString> rows = mirrorRows(mirror());
        // All three rows have to leave the mirror, although the request named only the folder for
        // two of them.
        for (const char *name : {"/keep/gone.txt", "/old/a.txt", "/old/deep/b.txt"})
            EXPECT_FALSE(rows.contains(stored(desk + docs + name))) << name;
        EXPECT_EQ(rows.value(stored(desk + docs + "/keep/c.txt")), "NA");
        // Three files of fourteen rows: the share counts files, not folders.
        EXPECT_NEAR(outcome.share, 300.0 / 14, 0.001);
    }

    // Static, so that the lambda handed to the poll can name it without a capture.
    static inline const QString kProfile = QStringLiteral("nobody");
    const QString kUser = QStringLiteral("c.l@example.com");
    TestRoot root;
    ConsoleStandin console;
    QString accounts, home, docs;
    AutoSync::Outcome outcome;
    QHash<QString, UserAccountType> savedTypes;
};

TEST_F(AutoSyncRun, FilesGoneFromTheComputerGoFromTheServerAndTheMirror)
{
    // Two of ten files are 20 percent, below the 50 allowed, so the share does not hold anything
    // back in this test.
    ASSERT_TRUE(QFile::remove(docs + "/f3.txt"));
    ASSERT_TRUE(QFile::remove(docs + "/f7.txt"));
    // Even with no days to wait, the run that first finds them missing
    // only starts their count: a file briefly away keeps its server copy.
    runScheduledUpdate(0, 50, {docs});
    EXPECT_FALSE(QFile::exists(store() + "/autosync-deletes.txt")) << readAll(store() + "/autosync-deletes.txt").toStdString();
    EXPECT_TRUE(outcome.candidates.isEmpty()) << outcome.candidates.join(",").toStdString();
    // An update that finds nothing to delete leaves no record of a run.
    EXPECT_TRUE(dayLogs().isEmpty());
    for (const char *name : {"/f3.txt", "/f7.txt"}) {
        // Checking that the date can be parsed is stronger than checking that it is not "NA": a
        // text daysSince could not read would never let the file come of age.
        const QString dated = mirrorRows(mirror()).value(stored(docs + name));
        EXPECT_TRUE(PeriodicCleanup::daysSince(dated, QDateTime::currentDateTimeUtc()).has_value()) << name << " " << dated.toStdString();
    }

    // The next run takes them.
    runScheduledUpdate(0, 50, {docs});
    EXPECT_EQ(readAll(store() + "/autosync-deletes.txt"), docs + "/f3.txt\n" + docs + "/f7.txt\n");
    const QMap<QString, QString> rows = mirrorRows(mirror());
    EXPECT_EQ(rows.size(), 8);
    EXPECT_FALSE(rows.contains(stored(docs + "/f3.txt")));
    EXPECT_FALSE(rows.contains(stored(docs + "/f7.txt")));
    EXPECT_EQ(rows.value(stored(docs + "/f1.txt")), "NA");
    EXPECT_EQ(outcome.deleted, (QStringList{docs + "/f3.txt", docs + "/f7.txt"}));

    const QString session = readAll(outcome.sessionLog);
    // A classic account's deletions in the script's own words.
    EXPECT_TRUE(session.contains("Deleted the file: " + docs + "/f7.txt\n")) << session.toStdString();
    EXPECT_TRUE(session.contains("Operation completed successfully"));
    ASSERT_EQ(dayLogs().size(), 1);
    const QString day = readAll(sessionLogs() + "/LOGXML/" + dayLogs().first());
    // Two updates ran but only the second deleted anything, so there is one record.
    EXPECT_EQ(day.count("<record>"), 1);
    EXPECT_TRUE(day.contains("<optype>10</optype>")) << day.toStdString();
    // A key that is absent counts as true here, so the check passes only if the update wrote false
    // when it ended.
    EXPECT_FALSE(ListingMirror::detail(kProfile, kUser, "isLDBOperationInProgress").value_or(true).toBool());
}

// A set whose folders overlap (a folder inside another, a folder listed
// twice) reads the same rows more than once: a file the run has just found
// missing is still a candidate no sooner than the next run, and goes once.
TEST_F(AutoSyncRun, OverlappingSetFoldersJudgeEachFileOnce)
{
    // The folder is made but s.txt is not, so that row is missing from the start. Together with
    // f3.txt there are two missing files among eleven rows.
    ASSERT_TRUE(QDir().mkpath(docs + "/sub"));
    {
        SVDatabaseWrapper db;
        ASSERT_TRUE(db.initializeDatabaseAtPath(accounts + "/LDB", kUser, true));
        ASSERT_TRUE(db.insertRecord({stored(docs + "/sub/s.txt"), "d", 1, "NA", "NA", false, "older", "NA"}, true));
        db.unInitializeDatabase();
    }
    ASSERT_TRUE(QFile::remove(docs + "/f3.txt"));
    // The row of sub/s.txt lies in all three entries and that of f3.txt in two. With no days to
    // wait, a second look at a row dated a moment ago would already make it a candidate.
    const QStringList set{docs, docs + "/sub", docs};
    runScheduledUpdate(0, 50, set);
    EXPECT_TRUE(outcome.candidates.isEmpty()) << outcome.candidates.join(",").toStdString();
    EXPECT_FALSE(QFile::exists(store() + "/autosync-deletes.txt")) << readAll(store() + "/autosync-deletes.txt").toStdString();
    EXPECT_TRUE(mirrorRows(mirror()).contains(stored(docs + "/sub/s.txt")));

    runScheduledUpdate(0, 50, set);
    EXPECT_EQ(readAll(store() + "/autosync-deletes.txt"), docs + "/f3.txt\n" + docs + "/sub/s.txt\n");
    EXPECT_EQ(outcome.candidates, (QStringList{docs + "/f3.txt", docs + "/sub/s.txt"}));
    // Two of eleven is about 18.2 percent. Counting the repeated readings would change both
    // numbers of the fraction.
    EXPECT_NEAR(outcome.share, 200.0 / 11, 0.001) << "each file counts once";
    EXPECT_FALSE(mirrorRows(mirror()).contains(stored(docs + "/sub/s.txt")));
}

// The account's web server decides the delete script: the older servers
// (a last sign-in naming a "www." server) have only the one without
// "_long".
TEST_F(AutoSyncRun, TheDeleteScriptIsTheOneOfTheAccountsWebServer)
{
    const QString lastLogin = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    const struct {
        const char *server;
        QString gone;
        const char *script;
    } rows[] = {
        {nullptr, docs + "/f3.txt", "/cgi-bin/delete_mac_long_1206.cgi"},
        {"www.store.example", docs + "/f5.txt", "/cgi-bin/delete_mac_1206.cgi"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.script);
        if (row.server)
            ASSERT_TRUE(PropertyList::writeFile(lastLogin, QVariantMap{{kUser, QString::fromLatin1(row.server)}}));
        // The request log is cleared so that only this turn's delete request is counted.
        QFile::remove(store() + "/listing-requests.jsonl");
        ASSERT_TRUE(QFile::remove(row.gone));
        ASSERT_TRUE(missingSinceYesterday(mirror(), {stored(row.gone)}));
        runScheduledUpdate(0, 50, {docs});
        EXPECT_FALSE(mirrorRows(mirror()).contains(stored(row.gone)));
        // The list must hold exactly one entry, so a second request fails the test as well, for
        // instance one that tried the other script after the first.
        QStringList scripts;
        for (const QString &line : readAll(store() + "/listing-requests.jsonl").split(u'\n'))
            if (line.contains(QLatin1String("delete_mac")))
                scripts << (line.contains(QLatin1String("delete_mac_long_1206.cgi")) ? "/cgi-bin/delete_mac_long_1206.cgi"
                                                                                      : "/cgi-bin/delete_mac_1206.cgi");
        EXPECT_EQ(scripts, QStringList{QString::fromLatin1(row.script)});
    }
}

TEST_F(AutoSyncRun, AFolderGoneWithItsContentIsDeletedAsOneFolder)
{
    deleteAFolderGone(true);
}

TEST_F(AutoSyncRun, TheUsersChoiceNamesTheComputersFolderWhenTheBackupDidNot)
{
    deleteAFolderGone(false);
}

TEST_F(AutoSyncRun, ConfirmedDeletionsAloneLeaveTheMirror)
{
    ASSERT_TRUE(QFile::remove(docs + "/f3.txt"));
    ASSERT_TRUE(QFile::remove(docs + "/f7.txt"));
    // The account service refuses the paths listed in this file, one a line, and answers the
    // others as usual.
    QFile refused(store() + "/delete-refused");
    ASSERT_TRUE(refused.open(QIODevice::WriteOnly));
    refused.write((docs + "/f7.txt\n").toUtf8());
    refused.close();
    // Both files are old enough to go and 20 percent is below the share, so the server's refusal
    // is the only difference between them.
    ASSERT_TRUE(missingSinceYesterday(mirror(), {stored(docs + "/f3.txt"), stored(docs + "/f7.txt")}));
    runScheduledUpdate(0, 50, {docs});

    const QMap<QString, QString> rows = mirrorRows(mirror());
    EXPECT_FALSE(rows.contains(stored(docs + "/f3.txt")));
    EXPECT_TRUE(rows.contains(stored(docs + "/f7.txt"))) << "the server kept it";
    const QString session = readAll(outcome.sessionLog);
    EXPECT_FALSE(session.contains("File: " + docs + "/f7.txt")) << session.toStdString();
    // One refused path makes the whole run a failed one in the log, even though the other file was
    // deleted.
    EXPECT_TRUE(session.contains("Invalid path.") && session.contains("Operation failed"));
}

// A delete request that fails says why in the session log; the file stays
// in the mirror.
TEST_F(AutoSyncRun, AFailedDeleteRequestSaysWhy)
{
    ASSERT_TRUE(QFile::remove(docs + "/f3.txt"));
    ASSERT_TRUE(missingSinceYesterday(mirror(), {stored(docs + "/f3.txt")}));
    QVariantMap d = PropertyList::readDictionary(details());
    // Listening on port 0 lets the system pick a free port, and closing it again leaves an address
    // where a connection is refused at once. The port is read before the close because afterwards
    // it reads as 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    d.insert("WebDAVServer", QStringLiteral("127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    // runScheduledUpdate keeps the other details when it adds its own, so this address is the one
    // the request uses.
    ASSERT_TRUE(PropertyList::writeFile(details(), d));
    runScheduledUpdate(0, 50, {docs});

    EXPECT_TRUE(mirrorRows(mirror()).contains(stored(docs + "/f3.txt")));
    const QString session = readAll(outcome.sessionLog);
    // The pattern wants at least one visible character after "Reason:", so an empty reason does
    // not pass.
    EXPECT_TRUE(QRegularExpression("Unable to delete the files Reason: \\S").match(session).hasMatch()) << session.toStdString();
    EXPECT_TRUE(session.contains("Operation failed")) << session.toStdString();
}

TEST_F(AutoSyncRun, AboveTheShareNothingGoesAndTheNoteNamesTheShare)
{
    ASSERT_TRUE(QFile::remove(docs + "/f3.txt"));
    ASSERT_TRUE(QFile::remove(docs + "/f7.txt"));
    ASSERT_TRUE(missingSinceYesterday(mirror(), {stored(docs + "/f3.txt"), stored(docs + "/f7.txt")}));
    // Two of ten is 20 percent against the 10 allowed. The rows are dated a day back, so the share
    // alone stops the deletion.
    runScheduledUpdate(0, 10, {docs});

    EXPECT_FALSE(QFile::exists(store() + "/autosync-deletes.txt"));
    // It is all or nothing: the run does not delete one file to stay within the 10 percent, so all
    // ten rows remain.
    EXPECT_EQ(mirrorRows(mirror()).size(), 10);
    const QString session = readAll(outcome.sessionLog);
    EXPECT_TRUE(session.contains("greater than 10% of the total content")) << session.toStdString();
    EXPECT_TRUE(session.contains(docs + "/f3.txt")) << "listed for the user to remove by hand";
}

TEST_F(AutoSyncRun, FilesWhoseStateCannotBeToldAreNeverDeleted)
{
    // A row under a drive that is not mounted, and a row of a name with a
    // "\" that reads back as a path in a folder that is not there.
    const QString drive = root.file("/media/alice/Gone");
    {
        // Both rows come on top of the ten from SetUp, and neither has a file at the path its row
        // reads back as.
        SVDatabaseWrapper db;
        ASSERT_TRUE(db.initializeDatabaseAtPath(accounts + "/LDB", kUser, true));
        ASSERT_TRUE(db.insertRecord({stored(drive + "/a.txt"), "d", 1, "NA", "NA", false, "older", "NA"}, true));
        ASSERT_TRUE(db.insertRecord({stored(docs + "/a\\b.txt"), "d", 1, "NA", "NA", false, "older", "NA"}, true));
        db.unInitializeDatabase();
    }
    ASSERT_TRUE(QDir().mkpath(drive));   // the empty mount folder a removed drive leaves
    QFile named(docs + "/a\\b.txt");    // present, but its row reads as docs/a/b.txt
    ASSERT_TRUE(named.open(QIODevice::WriteOnly));
    named.close();
    // No days to wait and a share of 100 percent, so neither limit can be what keeps these rows.
    runScheduledUpdate(0, 100, {docs, drive});

    EXPECT_FALSE(QFile::exists(store() + "/autosync-deletes.txt")) << readAll(store() + "/autosync-deletes.txt").toStdString();
    const QMap<QString, QString> rows = mirrorRows(mirror());
    // A first run would not delete an undated row in any case, so the checks that count are the
    // two below: a row still reading "NA" was not even judged missing.
    EXPECT_EQ(rows.size(), 12);
    EXPECT_EQ(rows.value(stored(drive + "/a.txt")), "NA") << "not even dated";
    EXPECT_EQ(rows.value(stored(docs + "/a\\b.txt")), "NA") << "a name that reads as a folder here is never judged";
    EXPECT_TRUE(dayLogs().isEmpty());
}

TEST_F(AutoSyncRun, OnlyFilesMissingForTheDaysGoAndReturningFilesAreReset)
{
    // The file has just gone and two days are asked for, so this update may only date its row.
    ASSERT_TRUE(QFile::remove(docs + "/f3.txt"));
    runScheduledUpdate(2, 50, {docs});
    EXPECT_FALSE(QFile::exists(store() + "/autosync-deletes.txt"));
    const QString dated = mirrorRows(mirror()).value(stored(docs + "/f3.txt"));
    EXPECT_NE(dated, "NA") << "the day count started";

    // Back again: the count is over.
    QFile back(docs + "/f3.txt");
    ASSERT_TRUE(back.open(QIODevice::WriteOnly));
    back.close();
    // With no days to wait, the date from the update before would be enough to delete the file, so
    // its return is all that saves it. The row must lose the date, or a later absence would count
    // from the old day.
    runScheduledUpdate(0, 50, {docs});
    EXPECT_EQ(mirrorRows(mirror()).value(stored(docs + "/f3.txt")), "NA");
    EXPECT_FALSE(QFile::exists(store() + "/autosync-deletes.txt"));

    // Without automatic sync on, the update deletes nothing.
    ASSERT_TRUE(QFile::remove(docs + "/f3.txt"));
    // The request is made directly, without runScheduledUpdate, so the two switches are not set
    // again. What remains in the details is what the last update left.
    ASSERT_TRUE(ListingMirror::notifyDaemonWithOpCode("bckp", kProfile, kUser, {docs}));
    ListingMirror::Poll poll([] { return QStringList{kProfile}; });
    bool ran = false;
    // The callback only records that it was called, since a call at all is already the failure.
    poll.setAutoSync([&](const QString &, const QString &, const QString &) { ran = true; });
    poll.updateDatabase(kProfile, kUser);
    EXPECT_FALSE(ran) << "the cycle reset the backup's keys";
}

#endif

#if defined(ACCOUNTSVC_STANDIN) && defined(SVVORN_STANDIN)

// Automatic sync of a storage-service account: the utility stand-in's
// store holds the server's copies; the mirror rows lie below the
// computer's folder, as the listing writes them.
class AutoSyncStorageRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same condition as for the classic fixture: the ownership changes need root and this
        // exact uid.
        const std::optional<uid_t> nobody = Processes::uidForUserName(kProfile);
        if (::geteuid() != 0 || !nobody || *nobody != 65534)
            GTEST_SKIP() << "needs root and the local user nobody (uid 65534)";
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        // The last argument receives the account's folder in the store, where the server's copies
        // and the uploaded logs are found.
        accounts = writeStandinAccount(root.path(), kProfile, "store1.example", kUser, "secret-pw", &account);
        ASSERT_FALSE(accounts.isEmpty());
        savedTypes = UserDS::userDsObject()->userNameType();
        UserDS::userDsObject()->setUserType(UserAccountType::Storage, kUser, kProfile);
        home = root.file("/home/" + kProfile);
        docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        // The computer's folder is named by the user's choice alone; the mirror's details below do
        // not mention it.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/MultiplePCState.plist",
                                            QVariantMap{{kUser, QVariantMap{{"MultipleMacFolderName", kComputer}}}}));
        // Nine files and a photo; the server also keeps the photo's two
        // thumbnails, which the listing puts into the mirror as well.
        for (int i = 0; i < 10; ++i)
            files << docs + (i == 9 ? QStringLiteral("/p9.jpg") : QStringLiteral("/f%1.txt").arg(i));
        const QStringList thumbs{docs + "/p9.jpg_THINT", docs + "/p9.jpg_THSML"};
        ASSERT_TRUE(QDir().mkpath(accounts + "/LDB"));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/LDB/Details.plist",
                                            QVariantMap{{"User Name", kUser},
                                                        {"Password", HavrelExtension::encryptedString("secret-pw")},
                                                        {"Account Type", true},
                                                        {"Login Date", "2026/12/27 10:00:00"},
                                                        {"Is listing done for recalculate", true}}));
        SVDatabaseWrapper db;
        ASSERT_TRUE(db.initializeDatabaseAtPath(accounts + "/LDB", kUser, true));
        // Twelve paths get a row and a server copy, but only the ten real files are also made on
        // disk. The thumbnails are thus absent from the computer from the start, and a run that
        // judged them would find them missing every time.
        for (const QString &path : files + thumbs) {
            ASSERT_TRUE(db.insertRecord({stored(path), "d", 1, "NA", "NA", false, "older", "NA"}, true));
            const QString copy = serverCopy(path);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
            QFile c(copy);
            ASSERT_TRUE(c.open(QIODevice::WriteOnly));
            if (!thumbs.contains(path)) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            }
        }
        db.unInitializeDatabase();
        // The run's log goes up as the profile's user, as the daemon sets
        // it up: its secrets in a folder of the user's below the daemon's,
        // into the account's folder of the store.
        ASSERT_TRUE(SecretFiles::prepareBaseFolder(QStringLiteral("UtilitySecretsFolder"), 0711));
        // This comes after the copies were made, because root created them and the profile's user
        // has to be able to delete them.
        ASSERT_TRUE(handStoreAccountToOwner(account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), 65534));
    }
    void TearDown() override
    {
        // The run opened the account's file index below this test's root.
        UserDS::userDsObject()->removeDataBaseControllerForUser(UserDS::dbControllerKey(kProfile, kUser));
        // The types are put back after the index is dropped, undoing SetUp in reverse.
        UserDS::userDsObject()->setUserNameType(savedTypes);
        SettingsKeyTable::reset();
    }

    QString mirror() const { return accounts + "/LDB/" + kUser + ".hv"; }
    // path begins with a slash, so the computer's name is followed by it directly: files/Desk1 and
    // then the full path on the computer.
    QString serverCopy(const QString &path) const { return account + "/files/" + kComputer + path; }
    static QString stored(const QString &path) { return MirrorPathForms::mirrorForm("/" + kComputer + path, true); }
    QString uploaded() const
    {
        // Joins everything below the computer's log folder. The order of the files is not fixed,
        // so the tests look for texts in it and not for positions.
        QString out;
        for (QDirIterator it(account + "/files/backup_restore_logs_do_not_delete/" + kComputer, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            out += readAll(it.next());
        return out;
    }

    // A scheduled backup with automatic sync on (0 days, 50 %) asks for the
    // update; the poll serves it.
    void runScheduledUpdate()
    {
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"mNumberOfDays", 0}, {"mPercentageOfFiles", 50}}}}));
        // Read, changed and written back as in the classic fixture, and again before each update
        // because the cycle resets the switches.
        QVariantMap d = PropertyList::readDictionary(accounts + "/LDB/Details.plist");
        d.insert("IsScheduleBackupRun", true);
        d.insert("ISAutosyncEnabled", true);
        d.insert("BKPTimestamp", "this backup");
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/LDB/Details.plist", d));
        // The hand-over follows the last file written as root and comes before the request is
        // made.
        for (QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kOwner, kOwner), 0);
        ASSERT_TRUE(ListingMirror::notifyDaemonWithOpCode("bckp", kProfile, kUser, {docs}));
        ListingMirror::Poll poll([] { return QStringList{kProfile}; });
        poll.setAutoSync([&](const QString &profile, const QString &user, const QString &computer) {
            outcome = AutoSync::run(profile, user, ListingMirror::requestedBackupSet(profile, user), computer);
        });
        poll.updateDatabase(kProfile, kUser);
    }

    static inline const QString kProfile = QStringLiteral("nobody");
    static inline const QString kComputer = QStringLiteral("Desk1");
    const QString kUser = QStringLiteral("s.l@example.com");
    TestRoot root;
    QString accounts, account, home, docs;
    QStringList files;
    AutoSync::Outcome outcome;
    QHash<QString, UserAccountType> savedTypes;
};

TEST_F(AutoSyncStorageRun, TheUtilityDeletesWhatIsGoneAndOnlyConfirmedItemsLeaveTheMirror)
{
    // Three of the ten files go, the photo among them because its thumbnails hang on it. That is
    // 30 percent of the files, or 25 of all twelve rows, so it is under the 50 allowed either way.
    const QString f3 = docs + "/f3.txt", f7 = docs + "/f7.txt", photo = docs + "/p9.jpg";
    for (const QString &path : {f3, f7, photo})
        ASSERT_TRUE(QFile::remove(path));
    // The store keeps f7: its delete is answered with an error, not "deleted".
    QFile refused(root.file("/var/lib/solvane-standin/store/delete-refused"));
    ASSERT_TRUE(refused.open(QIODevice::WriteOnly));
    // The line is the path as the server has it, with the computer's folder in front.
    refused.write(("/" + kComputer + f7 + "\n").toUtf8());
    refused.close();
    ASSERT_TRUE(missingSinceYesterday(mirror(), {stored(f3), stored(f7), stored(photo)}));
    runScheduledUpdate();

    EXPECT_EQ(outcome.candidates.size(), 3) << "the thumbnails are not judged: " << outcome.candidates.join(",").toStdString();
    // The outcome names the files that were judged, so the photo stands there once and its
    // thumbnails do not, although they were deleted too.
    EXPECT_EQ(outcome.deleted, (QStringList{"/" + kComputer + f3, "/" + kComputer + photo}));
    for (const QString &gone : {f3, photo, photo + "_THINT", photo + "_THSML"})
        EXPECT_FALSE(QFile::exists(serverCopy(gone))) << gone.toStdString();
    EXPECT_TRUE(QFile::exists(serverCopy(f7)));
    EXPECT_TRUE(QFile::exists(serverCopy(docs + "/f1.txt")));

    const QMap<QString, QString> rows = mirrorRows(mirror());
    // Twelve rows less f3.txt, the photo and its two thumbnails leave eight; f7.txt is among them.
    EXPECT_EQ(rows.size(), 8) << QStringList(rows.keys()).join(",").toStdString();
    for (const QString &gone : {f3, photo, photo + "_THINT"})
        EXPECT_FALSE(rows.contains(stored(gone))) << gone.toStdString();
    EXPECT_TRUE(rows.contains(stored(f7))) << "the server kept it";
    // Were the date cleared after a refusal, the file would have to wait for its days all over
    // again.
    EXPECT_NE(rows.value(stored(f7)), "NA") << "its missing date stays for the next run";
    EXPECT_EQ(rows.value(stored(docs + "/f1.txt")), "NA");

    const QString session = readAll(outcome.sessionLog);
    EXPECT_TRUE(session.contains("File: /" + kComputer + f3)) << session.toStdString();
    EXPECT_FALSE(session.contains("File: /" + kComputer + f7)) << session.toStdString();
    EXPECT_TRUE(session.contains("Unable to delete the files Reason:") && session.contains("Permission denied"));
    EXPECT_TRUE(session.contains("Operation failed"));
    // The utility's own report of each item, in the delete's session file:
    // the image went with its two thumbnails; the refused file is no record.
    const QString reported = readAll(outcome.sessionLog + "-deletes");
    for (const QString &gone : {f3, photo, photo + "_THINT", photo + "_THSML"})
        EXPECT_TRUE(reported.contains("] File: /" + kComputer + gone + "\n")) << reported.toStdString();
    EXPECT_FALSE(reported.contains(f7)) << reported.toStdString();

    // The run's record and lines go up to the account's log folder.
    // (The run waited for its upload.)
    const QString up = uploaded();
    EXPECT_TRUE(up.contains("<optype>Automatic Sync</optype>")) << up.toStdString();
    // The uploaded record agrees with the session log: one refused file makes the run a failure.
    EXPECT_TRUE(up.contains("<status>Failure</status>"));
    EXPECT_TRUE(up.contains("File: /" + kComputer + f3)) << up.toStdString();
    EXPECT_FALSE(up.contains("File: /" + kComputer + f7));
    // The utility's recorded runs are searched for the account's password, which must not be part
    // of them.
    EXPECT_FALSE(readAll(root.file("/var/lib/solvane-standin/store/runs.jsonl")).contains("secret-pw"));
}

TEST_F(AutoSyncStorageRun, TwoOfTenGoneAtFiftyPercentGoFromTheStoreAndTheMirror)
{
    // The file index's list of what the server holds, as the last backup left it.
    const std::shared_ptr<DataBaseController> index = DataBaseController::controllerForUser(kUser, kProfile);
    // The test keeps its own pointer to the index, so the table can be checked after the run with
    // the same object.
    ASSERT_TRUE(index);
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs}));
    // The ten files are entered and the thumbnails are not, so this list starts at ten while the
    // mirror starts at twelve rows.
    index->updateCleanupTableWithFilePaths(files, kProfile, "Online");
    for (const QString &path : {files.at(3), files.at(7)})
        ASSERT_TRUE(QFile::remove(path));
    // Both rows are a day old, so this single update may delete them.
    ASSERT_TRUE(missingSinceYesterday(mirror(), {stored(files.at(3)), stored(files.at(7))}));
    runScheduledUpdate();

    EXPECT_EQ(outcome.deleted, (QStringList{"/" + kComputer + files.at(3), "/" + kComputer + files.at(7)}));
    EXPECT_FALSE(QFile::exists(serverCopy(files.at(3))));
    EXPECT_FALSE(QFile::exists(serverCopy(files.at(7))));
    EXPECT_EQ(mirrorRows(mirror()).size(), 10) << "ten files and two thumbnails, less two";
    const QString session = readAll(outcome.sessionLog);
    EXPECT_TRUE(session.contains("Operation completed successfully")) << session.toStdString();
    const QStringList days = QDir(home + "/.local/share/Solvane/SessionLogsNew/LOGXML").entryList({"*.xml"}, QDir::Files);
    // One update with deletions gives one day file, and its record carries the same type number as
    // a classic account's.
    ASSERT_EQ(days.size(), 1);
    EXPECT_TRUE(readAll(home + "/.local/share/Solvane/SessionLogsNew/LOGXML/" + days.first()).contains("<optype>10</optype>"));
    EXPECT_TRUE(uploaded().contains("<status>Success</status>")) << uploaded().toStdString();
    // The deleted files leave the index's list; the others stay.
    index->queuedCall(index->cleanupDbQ(), true, [](Database &) { return true; }, false);
    QStringList listed;
    Database table(index->cleanupDBPath());
    // Opened for reading only, so the check cannot change or create the index it looks at.
    ASSERT_TRUE(table.openWithFlags(Database::kOpenReadOnly));
    ResultSet rows = table.executeQuery("SELECT hvfolder.NAME, hvfile_cleanup.NAME FROM hvfile_cleanup JOIN hvfolder ON "
                                        "hvfolder.DIRID = hvfile_cleanup.DIRID");
    // Folder and file name are stored with one extra character at each end, which is cut off here.
    // They are joined without a separator, so the stored folder name has to end in its own slash
    // for the result to equal a path from files.
    while (rows.next())
        listed << rows.stringForColumnIndex(0).chopped(1).mid(1) + rows.stringForColumnIndex(1).chopped(1).mid(1);
    rows.close();
    // Ten entries less the two deleted. The check for files.at(1) below shows that the paths were
    // put together rightly, without which the absence of files.at(3) would prove nothing.
    EXPECT_EQ(listed.size(), 8) << listed.join(",").toStdString();
    EXPECT_FALSE(listed.contains(files.at(3))) << listed.join(",").toStdString();
    EXPECT_TRUE(listed.contains(files.at(1))) << listed.join(",").toStdString();
    // The last backup's time and counts beside the uploads are a backup's
    // alone: the machine summary shows them as the last backup.
    for (QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        if (const QString path = it.next(); path.endsWith("/FileCountInfo.plist") || path.endsWith("/BackupTime.txt"))
            ADD_FAILURE() << "the run wrote " << path.toStdString();
}

#endif

} // namespace
