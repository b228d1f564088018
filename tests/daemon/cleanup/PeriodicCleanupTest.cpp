// Periodic cleanup against the real utility stand-in: missing files are
// dated first and deleted on the server on a later run, within the share
// limit, and only what is certainly gone here is ever touched.
#include "cleanup/PeriodicCleanup.h"

#include "ChannelTestSupport.h"
#include "catalogue/SVDatabaseWrapper.h"
#include "db/Database.h"
#include "filestate/DataBaseController.h"
#include "foundation/UserDS.h"
#include "accountkeys/DaemonAccountKeys.h"
#include "platform/PropertyList.h"
#include "platform/Volumes.h"
#include "logs/LogNode.h"

#include "CredentialProxy.h"
#include "FailingFileSystem.h"
#include "TestRoot.h"
#include "TmpfsDrive.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include "utility/HavrelExtension.h"
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Checks the three pure rules a run is built from, with no account or files on disk: whether the
// missing share may be deleted, how paths are split into requests, and which paths count as
// deleted from what the utility printed.
TEST(PeriodicCleanupRules, ShareBatchesAndDeleteReplies)
{
    struct Share {
        qint64 toDelete, total;
        int limit;
        bool deletes;
    };
    // The limit is inclusive and is compared without rounding: 2 of 5 is exactly 40 %, so 40
    // passes and 39 does not, while 1 of 3 is 33.3 %, so 33 refuses and 34 passes. With a total of
    // zero, deleting anything is refused even at 100, but deleting nothing is allowed at 0.
    for (const Share &k : {Share{2, 5, 40, true}, Share{2, 5, 39, false}, Share{1, 3, 33, false}, Share{1, 3, 34, true},
                           Share{1, 0, 100, false}, Share{0, 0, 0, true}, Share{5, 5, 100, true}})
        EXPECT_EQ(PeriodicCleanup::shareAllowsDeletion(k.toDelete, k.total, k.limit), k.deletes)
            << k.toDelete << "/" << k.total << " at " << k.limit << "%";

    // Splits n made-up paths and returns only the batch sizes, in order, so the expectations below
    // show both where splitting starts and how the remainder falls.
    auto sizes = [](int n) {
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << QString::number(i);
        std::vector<qsizetype> out;
        for (const QStringList &b : PeriodicCleanup::deleteBatches(paths))
            out.push_back(b.size());
        return out;
    };
    // Up to 5000 paths stay in one batch. Beyond that each full batch holds 4999, not 5000: 5001
    // becomes 4999 and 2, and 12000 becomes twice 4999 and 2002. A change to either number shows
    // up here.
    EXPECT_EQ(sizes(5000), (std::vector<qsizetype>{5000}));
    EXPECT_EQ(sizes(5001), (std::vector<qsizetype>{4999, 2}));
    EXPECT_EQ(sizes(12000), (std::vector<qsizetype>{4999, 4999, 2002}));

    // One record of each kind: a deleted item, an item with another op, and the closing summary,
    // which has no op at all.
    const QString output = "<item op=\"deleted\" fname=\"/Desk/a.txt\"/>\n<item op=\"failed\" fname=\"/Desk/b.txt\"/>\n"
                           "<item tot_items_deleted=\"1\"/>\n";
    // An item the server no longer has is as good as deleted, so "No such file or directory"
    // confirms it. "Permission denied" leaves the file where it is and must not confirm it, or its
    // row would be dropped while the copy remains.
    const QString errors = "IOERROR: [/Desk/gone.txt] Reason: No such file or directory\n"
                           "IOERROR: [/Desk/locked.txt] Reason: Permission denied\n";
    std::optional<QString> ending;
    // Paths confirmed by the output come first, then those confirmed by the error text. b.txt
    // failed and locked.txt was refused, so neither is in the list.
    EXPECT_EQ(PeriodicCleanup::confirmedDeletions(output, errors, &ending), (QStringList{"/Desk/a.txt", "/Desk/gone.txt"}));
    // The first record that is not a deleted item ends the deletions; one
    // deleted after it still counts.
    EXPECT_EQ(ending, QString("failed"));
    // Cleared by hand before each call, so that a value left from the previous one cannot pass for
    // a new result.
    ending.reset();
    EXPECT_EQ(PeriodicCleanup::confirmedDeletions("<item op=\"deleted\" fname=\"/x\"/>\n<item tot_items_deleted=\"1\"/>\n"
                                                  "<item op=\"deleted\" fname=\"/y\"/>\n",
                                                  QString(), &ending),
              (QStringList{"/x", "/y"}));
    // The summary record ends the deletions here and has no op, so the ending is set but empty.
    // That differs from the unset ending below, where no record was seen at all.
    EXPECT_EQ(ending, QString(""));
    ending.reset();
    EXPECT_TRUE(PeriodicCleanup::confirmedDeletions(QString(), QString(), &ending).isEmpty());
    EXPECT_FALSE(ending);
}

#if defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("pcprofile");
const QString kServer = QStringLiteral("store1.example");
// The computer's folder as older clients named it: its logs go up without
// the suffix.
const QString kComputer = QStringLiteral("Desk1_MAC");

// Gives each test its own root folder with an account, a mount table, a backup set and a filled
// cleanup table. The tests then call runForUser twice, since one run dates the missing files and a
// later one deletes them, and compare the table, the server folder and the logs. Call prepare
// first: the helpers use the paths and the controller it sets.
class PeriodicCleanupRun : public ::testing::Test {
protected:
    // The volume sources are static and outlive the fixture, so they are put back to empty;
    // otherwise the next test would start with this one's mount table.
    void TearDown() override { Volumes::setSources({}); }

    // The account, five backed-up files (two deleted here since), one on
    // a drive that is not plugged in, the server's copies and the settings.
    void prepare(const QString &user, int percentage)
    {
        this->user = user;
        // ASSERT macros return from the enclosing function and so need one that returns void,
        // which is why prepare hands everything over through members.
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        // Two folders come back: accounts is the profile's local account folder, holding the
        // backup set and catalogues, and account, filled through the pointer, is where the
        // server's files lie.
        accounts = writeStandinAccount(root.path(), kProfile, kServer, user, "secret-pw", &account);
        ASSERT_FALSE(accounts.isEmpty());
        UserDS::userDsObject()->setUserType(UserAccountType::Storage, user, kProfile);
        home = root.file("/home/" + kProfile);
        docs = root.makeDir("/home/" + kProfile + "/docs");
        stick = root.makeDir("/media/" + kProfile + "/Stick");   // not in the mount table
        // The only mount listed is the root disk. Files under docs therefore lie on a mounted
        // local disk, while the Stick folder exists but has no mount of its own, as when a drive
        // has been pulled out.
        Volumes::setSources({root.writeFile("/fixture/mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"),
                             root.makeDir("/fixture/sys")});
        // Keyed by user name. The folder name given here is the first part of every path on the
        // server, so it must agree with the copies created below.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/MultiplePCState.plist",
                                            QVariantMap{{user, QVariantMap{{"MultipleMacFolderName", kComputer}}}}));
        // With zero days to wait, a file dated by one run is already due in the next, so two runs
        // in a row are enough. The percentage is the share limit: two missing files of six are
        // 33.3 %, which 50 allows and 30 refuses.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{user, QVariantMap{{"AutomaticSync", true},
                                                                           {"mNumberOfDays", 0},
                                                                           {"mPercentageOfFiles", percentage}}}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs, stick}));
        // The names hold a space, an underscore and a percent sign. The last two are wildcards in
        // an SQL LIKE, so a query that took a path for a pattern could hit the wrong rows.
        all = QStringList{docs + "/a b.txt", docs + "/c_d.txt", docs + "/e%f.txt", docs + "/gone.txt", docs + "/photo.jpg",
                          stick + "/away.txt"};
        // Kept in sorted order, because the tests compare it directly with the deleted paths of a
        // run.
        gone = QStringList{docs + "/gone.txt", docs + "/photo.jpg"};
        // The two thumbnails exist on the server only and have no table row, so they can disappear
        // only along with their photo.
        QStringList serverNames = all;
        serverNames << docs + "/photo.jpg_THINT" << docs + "/photo.jpg_THSML";
        for (const QString &path : serverNames) {
            const QString stored = account + "/files/" + kComputer + path;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(stored).path()));
            QFile f(stored);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // A local file is made only for the three documents still present. The gone files, the
            // one on the stick and the thumbnails get a server copy alone.
            if (!gone.contains(path) && !path.startsWith(stick) && !path.contains("_TH")) {
                QFile local(path);
                ASSERT_TRUE(local.open(QIODevice::WriteOnly));
            }
        }
        db = DataBaseController::controllerForUser(user, kProfile);
        ASSERT_TRUE(db);
        // Each path enters the table undated, with "NA" as its SYNC_DATE; the first run replaces
        // that for the files it finds missing.
        db->updateCleanupTableWithFilePaths(all, kProfile, "Online");
    }
    // Puts an empty job on the cleanup queue behind the writes already waiting there, so that
    // table() reads the database after them.
    void drain() { db->queuedCall(db->cleanupDbQ(), true, [](Database &) { return true; }, false); }
    // path=SYNC_DATE rows, with dates shown as "date".
    QStringList table()
    {
        drain();
        QStringList out;
        // A second, read-only connection to the same file, so the check sees what was really
        // stored and not what the controller may hold in memory.
        Database d(db->cleanupDBPath());
        // EXPECT and not ASSERT, because a function that returns a value cannot use the latter.
        EXPECT_TRUE(d.openWithFlags(Database::kOpenReadOnly));
        ResultSet rows = d.executeQuery("SELECT hvfolder.NAME, hvfile_cleanup.NAME, hvfile_cleanup.SYNC_DATE FROM "
                                        "hvfile_cleanup JOIN hvfolder ON hvfolder.DIRID = hvfile_cleanup.DIRID");
        while (rows.next()) {
            const QString folder = rows.stringForColumnIndex(0), name = rows.stringForColumnIndex(1);
            const QString date = rows.stringForColumnIndex(2);
            // Folder and name are both stored with one enclosing character at each end, which is
            // cut off here. The folder keeps its closing slash, so joining the two gives the full
            // path. Dates become the word "date" so that results do not depend on the clock.
            out << folder.mid(1, folder.size() - 2) + name.mid(1, name.size() - 2) + "="
                       + (date == "NA" ? date : QStringLiteral("date"));
        }
        // The query asks for no order, so the rows are sorted to make comparisons stable.
        out.sort();
        return out;
    }
    // The table's rows of these paths only.
    QStringList rowsOf(const QStringList &paths)
    {
        QStringList out;
        // The "=" closes the path in the comparison, so "photo.jpg" does not also match a longer
        // name such as "photo.jpg_THINT". Rows keep the sorted order of table(), whatever the
        // order of the paths asked for.
        for (const QString &row : table())
            for (const QString &path : paths)
                if (row.startsWith(path + "="))
                    out << row;
        return out;
    }
    // The server keeps a file under the computer's folder followed by its full local path, so the
    // same local path serves for both sides.
    bool onServer(const QString &path) const { return QFile::exists(account + "/files/" + kComputer + path); }
    // The stand-in's record of each delete run.
    QList<QByteArray> deleteRuns()
    {
        // One JSON record per line with the arguments of a run; other kinds of run are filtered
        // out by their missing "--delete-items".
        QFile runs(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        EXPECT_TRUE(runs.open(QIODevice::ReadOnly));
        QList<QByteArray> out;
        for (const QByteArray &line : runs.readAll().split('\n'))
            if (line.contains("--delete-items"))
                out << line;
        return out;
    }

    // Declared first and so destroyed last: the fixture lets go of the database controller before
    // the folder that holds its files.
    TestRoot root;
    QString user, accounts, account, home, docs, stick;
    QStringList all, gone;
    std::shared_ptr<DataBaseController> db;
};

TEST_F(PeriodicCleanupRun, DatesFirstThenDeletesExactlyTheMissingFilesServerCopies)
{
    // The session traces read further down are written into this folder.
    root.makeDir("/var/log/solvane");
    prepare("pc~50@example.com", 50);
    PeriodicCleanup::Outcome first = PeriodicCleanup::runForUser(kProfile, user);
    // The first run only dates: gone.txt and photo.jpg get a date and nothing is chosen, so no
    // file is deleted by the run that first finds it missing.
    EXPECT_EQ(first.dated, 2);
    EXPECT_TRUE(first.chosen.isEmpty());
    QStringList expected;
    for (const QString &path : all)
        expected << path + (gone.contains(path) ? "=date" : "=NA");
    expected.sort();
    EXPECT_EQ(table(), expected) << "the file on the absent drive is not dated";

    PeriodicCleanup::Outcome second = PeriodicCleanup::runForUser(kProfile, user);
    // Chosen paths are in the server's form, beginning with a slash and the computer's folder,
    // whereas the deleted list below is in local form.
    EXPECT_EQ(second.chosen, (QStringList{"/" + kComputer + docs + "/gone.txt", "/" + kComputer + docs + "/photo.jpg"}));
    // The run's opening is in the session trace at once, not only at the
    // daemon's orderly end.
    {
        QFile trace(root.file("/var/log/solvane/ScheduledBackupSession.log"));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        EXPECT_TRUE(trace.readAll().contains("Starting Periodic cleanup for the Backup set:"));
    }
    EXPECT_FALSE(second.skippedForShare);
    // Only what the utility confirmed is listed, as local paths without the computer's folder.
    EXPECT_EQ(second.deleted, gone);
    for (const QString &path : gone) {
        EXPECT_FALSE(onServer(path)) << path.toStdString();
        EXPECT_FALSE(table().join(",").contains(path)) << path.toStdString();
    }
    // The thumbnail was never chosen by name; it goes with its photo.
    EXPECT_FALSE(onServer(docs + "/photo.jpg_THINT"));
    EXPECT_TRUE(onServer(stick + "/away.txt"));
    EXPECT_TRUE(onServer(docs + "/c_d.txt"));
    // Six rows less the two deleted: the three present documents and the file on the absent drive.
    EXPECT_EQ(table().size(), 4);
    // Each removed path with the session time, as every session log gives it.
    for (const QString &path : gone)
        EXPECT_TRUE(QRegularExpression("Deleted \\[\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\] File: "
                                       + QRegularExpression::escape(path) + "\n")
                        .match(second.sessionLog)
                        .hasMatch())
            << second.sessionLog.toStdString();
    // The daemon's general session trace gets them too, at once.
    {
        // Read while the process is still running, so a trace that was flushed only at exit would
        // fail here.
        QFile general(root.file("/var/log/solvane/InteractiveSession.log"));
        ASSERT_TRUE(general.open(QIODevice::ReadOnly));
        const QString traced = QString::fromUtf8(general.readAll());
        for (const QString &path : gone)
            EXPECT_TRUE(traced.contains(QRegularExpression("Deleted \\[\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\] File: "
                                                           + QRegularExpression::escape(path))))
                << path.toStdString() << traced.toStdString();
    }
    // The session log ends with the outcome and the end time.
    {
        const QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Archive Cleanup");
        const QStringList logs = sessions.entryList(QDir::Files);
        // Two runs, one log: the file belongs to the run that deleted, as the comparison with its
        // session text below shows.
        ASSERT_EQ(logs.size(), 1);
        QFile sessionFile(sessions.filePath(logs.first()));
        ASSERT_TRUE(sessionFile.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(sessionFile.readAll());
        // Blank lines are allowed before the end time, but the time itself must not be empty and
        // nothing may follow its line.
        EXPECT_TRUE(QRegularExpression("\nOperation completed successfully\n+End Time: \\S.*\n$").match(text).hasMatch())
            << text.toStdString();
        // Line for line the session's text: no empty line after each one,
        // nor for the summary record's empty status.
        EXPECT_EQ(text, second.sessionLog);
        EXPECT_FALSE(text.contains("\n\n\nOperation")) << text.toStdString();
    }

    // The run is in the profile's day log as periodic cleanup, and its
    // record went up to the account's log folder.
    const QDir days(home + "/.local/share/Solvane/SessionLogsNew/LOGXML");
    const QStringList dayFiles = days.entryList({"*.xml"}, QDir::Files);
    ASSERT_EQ(dayFiles.size(), 1);
    const OperationLogDayFile::ReadResult day = OperationLogDayFile::read(days.filePath(dayFiles.first()));
    ASSERT_TRUE(day.ok) << day.error.toStdString();
    // The dating run adds no record to the day log, so the single record is the deleting run's.
    ASSERT_EQ(day.records.size(), 1);
    EXPECT_EQ(day.records.first().optype(), "10");
    // Two files, although the photo's thumbnail went too: thumbnails are not counted.
    EXPECT_EQ(day.records.first().files(), "2");
    EXPECT_EQ(day.records.first().status(), "Success");
    EXPECT_TRUE(day.records.first().logfile().contains("/Archive Cleanup/"));
    QByteArray uploaded;
    // The upload must go to the name without the suffix, "Desk1"; a folder under the full name
    // would mean the suffix was not cut off.
    EXPECT_FALSE(QFileInfo::exists(account + "/files/backup_restore_logs_do_not_delete/" + kComputer));
    // The contents of all uploaded files are joined, so the checks depend neither on their names
    // nor on their number.
    for (const QString &path : filesBelow(account + "/files/backup_restore_logs_do_not_delete/Desk1")) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            uploaded += f.readAll();
    }
    // The same run is type "10" in the local day file but is spelled out as text in the uploaded
    // record.
    EXPECT_TRUE(uploaded.contains("<optype>Automatic Sync</optype>")) << uploaded.constData();
    EXPECT_TRUE(uploaded.contains("<status>Success</status>"));
    // The record as the server's readers take it, the user's name escaped
    // as every form value of the system is ("~" too).
    EXPECT_TRUE(uploaded.contains("<lpath><![CDATA[No File]]></lpath>        \n</record>")) << uploaded.constData();
    EXPECT_TRUE(uploaded.contains("Ref : Username - pc%7E50%40example.com!!!")) << uploaded.constData();
    EXPECT_TRUE(day.records.first().content().startsWith("Ref : Username - pc%7E50%40example.com!!!"))
        << day.records.first().content().toStdString();

    // The password reached the utility as a file only.
    QFile runs(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    const QByteArray log = runs.readAll();
    EXPECT_TRUE(log.contains("--delete-items"));
    EXPECT_FALSE(log.contains("secret-pw"));
    // No encoded key here: no "--encode", the password file all the same.
    const QList<QByteArray> deletes = deleteRuns();
    // Both files fit in one batch, so a single delete run carries them.
    ASSERT_EQ(deletes.size(), 1);
    // Searched without quotation marks, so that a longer form of the flag would be caught as well.
    EXPECT_FALSE(deletes.first().contains("--encode")) << deletes.first().constData();
    EXPECT_TRUE(deletes.first().contains("--password-file=")) << deletes.first().constData();
}

// A missing file whose name the delete requests cannot carry stays on the
// server and in the table, as the automatic sync of the account keeps it;
// the others go.
TEST_F(PeriodicCleanupRun, ANameTheDeleteCannotCarryIsKeptWhileTheOthersGo)
{
    root.makeDir("/var/log/solvane");
    // At 100 the share limit cannot hold anything back, so a file that stays does so because of
    // its name.
    prepare("pc~keep@example.com", 100);
    // The name holds a semicolon. No local file is made for it, so it is as missing as the other
    // two.
    const QString odd = docs + "/k;v.txt";
    const QString stored = account + "/files/" + kComputer + odd;
    {
        QFile f(stored);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    db->updateCleanupTableWithFilePaths({odd}, kProfile, "Online");
    PeriodicCleanup::runForUser(kProfile, user);
    const PeriodicCleanup::Outcome second = PeriodicCleanup::runForUser(kProfile, user);
    EXPECT_EQ(second.deleted, gone);
    EXPECT_TRUE(QFile::exists(stored));
    // The row is dated like any other missing file's; only the deletion passes it by. It must stay
    // in the table because its copy is still on the server.
    EXPECT_EQ(rowsOf({odd}), QStringList{odd + "=date"});
    for (const QByteArray &run : deleteRuns())
        EXPECT_FALSE(run.contains("k;v.txt")) << run.constData();
    // The day record counts the files the run could delete.
    const QDir days(home + "/.local/share/Solvane/SessionLogsNew/LOGXML");
    const QStringList dayFiles = days.entryList({"*.xml"}, QDir::Files);
    ASSERT_EQ(dayFiles.size(), 1);
    const OperationLogDayFile::ReadResult day = OperationLogDayFile::read(days.filePath(dayFiles.first()));
    ASSERT_EQ(day.records.size(), 1);
    // Three files were missing, but the record counts the two that were deleted.
    EXPECT_EQ(day.records.first().files(), "2");
}

// An account whose key is kept encoded deletes with "--encode".
TEST_F(PeriodicCleanupRun, AnAccountWithAnEncodedKeyDeletesWithTheEncodeFlag)
{
    prepare("pcenc@example.com", 50);
    const QString marker = DaemonAccountKeys::encodedKeyMarkerPath(user, kProfile);
    // Makes sure that the marker written next falls inside the test's own home folder and not
    // somewhere on the real system.
    ASSERT_TRUE(marker.startsWith(home + "/")) << marker.toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(marker).path()));
    QFile markerFile(marker);
    ASSERT_TRUE(markerFile.open(QIODevice::WriteOnly));
    markerFile.write("encoded\n");
    // Closed before the runs so that the content is on disk when they look for the marker.
    markerFile.close();
    PeriodicCleanup::runForUser(kProfile, user);
    const PeriodicCleanup::Outcome second = PeriodicCleanup::runForUser(kProfile, user);
    EXPECT_EQ(second.deleted, gone) << second.sessionLog.toStdString();
    const QList<QByteArray> deletes = deleteRuns();
    ASSERT_EQ(deletes.size(), 1);
    // The quotation marks match the flag as a whole JSON string, that is, as an argument of its
    // own.
    EXPECT_TRUE(deletes.first().contains("\"--encode\"")) << deletes.first().constData();
}

#if defined(ACCOUNTSVC_STANDIN)
// Where the server is reached only through the profile's proxy, the delete
// runs go through it with the proxy's credentials, its password in a file.
TEST_F(PeriodicCleanupRun, TheDeletesGoThroughTheProfilesProxy)
{
    prepare("pcproxy@example.com", 50);
    // The password holds a colon, an "@" and a space, all of which would need escaping in a
    // user:password@host address, so a careless joining of the parts would break the login.
    const QString proxyUser = QStringLiteral("carol"), proxyPassword = QStringLiteral("pr0xy:p@ss w0rd");
    CredentialProxy proxy(proxyUser, proxyPassword);
    ASSERT_TRUE(proxy.start(root.makeDir("/proxy")));
    QTcpServer endpoint;
    // Port 0 lets the system pick a free port, which is then written into the network settings.
    // The server object lives to the end of the test so that the port stays open.
    ASSERT_TRUE(endpoint.listen(QHostAddress::LocalHost, 0));
    QFile network(root.file("/var/lib/solvane-standin/store/network.json"));
    ASSERT_TRUE(network.open(QIODevice::WriteOnly));
    network.write(QJsonDocument(QJsonObject{{"endpoint", QStringLiteral("127.0.0.1:%1").arg(endpoint.serverPort())},
                                            {"proxy_required", true}})
                      .toJson());
    // Closed here so that the settings are complete on disk before the utility reads them.
    network.close();
    // The proxy password is stored in its encrypted form, so the run has to decrypt it before the
    // login can succeed.
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/ProxySettings.plist",
                                        QVariantMap{{"ProxyEnable", 1},
                                                    {"ProxyAuthEnable", 1},
                                                    {"ProxyAddress", "127.0.0.1"},
                                                    {"ProxyPort", QString::number(proxy.port)},
                                                    {"ProxyUserName", proxyUser},
                                                    {"ProxyPassword", HavrelExtension::encryptedString(proxyPassword)}}));

    PeriodicCleanup::runForUser(kProfile, user);
    const PeriodicCleanup::Outcome second = PeriodicCleanup::runForUser(kProfile, user);
    EXPECT_EQ(second.deleted, gone) << second.sessionLog.toStdString();
    // The deletion alone would not show which way it went; the proxy's own log shows that the
    // right credentials arrived.
    EXPECT_TRUE(proxy.log().join('\n').contains("auth=ok")) << proxy.log().join('\n').toStdString();
    QFile runs(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    const QByteArray log = runs.readAll();
    EXPECT_TRUE(log.contains("--proxy-password-file=")) << log.constData();
    // The password file is named in the arguments, but the password itself must not appear there.
    EXPECT_FALSE(log.contains(proxyPassword.toUtf8()));
}
#endif

TEST_F(PeriodicCleanupRun, ASharePastTheLimitDeletesNothingAndSaysWhy)
{
    // Two missing of six are 33.3 %, or 40 % of the five in docs, so a limit of 30 is exceeded
    // either way.
    prepare("pc30@example.com", 30);
    PeriodicCleanup::runForUser(kProfile, user);
    const PeriodicCleanup::Outcome second = PeriodicCleanup::runForUser(kProfile, user);
    // The files are still chosen; the share is judged afterwards and stops the run before any
    // deletion.
    EXPECT_EQ(second.chosen.size(), 2) << table().join(", ").toStdString();
    EXPECT_TRUE(second.skippedForShare);
    EXPECT_TRUE(second.deleted.isEmpty());
    EXPECT_TRUE(second.sessionLog.contains("greater than 30 % of the total content")) << second.sessionLog.toStdString();
    const QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Archive Cleanup");
    const QStringList logs = sessions.entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile sessionFile(sessions.filePath(logs.first()));
    ASSERT_TRUE(sessionFile.open(QIODevice::ReadOnly));
    const QString sessionText = QString::fromUtf8(sessionFile.readAll());
    EXPECT_TRUE(sessionText.contains("greater than 30 % of the total content"));
    // A run held back by the limit still gets a complete session log, ending in failure with an
    // end time.
    EXPECT_TRUE(QRegularExpression("\nOperation failed\n+End Time: \\S.*\n$").match(sessionText).hasMatch())
        << sessionText.toStdString();
    for (const QString &path : gone)
        EXPECT_TRUE(onServer(path));
    // No row is lost, so a later run can still delete the files once the limit allows it.
    EXPECT_EQ(table().size(), 6);
    const QDir days(home + "/.local/share/Solvane/SessionLogsNew/LOGXML");
    const QStringList dayFiles = days.entryList({"*.xml"}, QDir::Files);
    ASSERT_EQ(dayFiles.size(), 1);
    const OperationLogDayFile::ReadResult day = OperationLogDayFile::read(days.filePath(dayFiles.first()));
    ASSERT_EQ(day.records.size(), 1);
    EXPECT_EQ(day.records.first().status(), "Failure");
    // The count is of files deleted, not chosen: zero here although two were due.
    EXPECT_EQ(day.records.first().files(), "0");
}

TEST_F(PeriodicCleanupRun, TheOlderCatalogueOfAStorageAccountIsDecidedLikeTheTable)
{
    prepare("pcold@example.com", 50);
    // Files backed up before the cleanup table: only in the account's
    // older catalogue, in its stored form.
    // gone.txt is in the table as well: it is deleted once and leaves both.
    const QStringList older{docs + "/gone.txt", docs + "/old gone.txt", docs + "/old_here.txt", stick + "/old away.txt"};
    // writeFile takes a path below the test root, so the root's own part is cut off first. This is
    // the one catalogue file that exists locally.
    root.writeFile(docs.mid(root.path().size()) + "/old_here.txt", "x");
    const QString folder = accounts + "/LDB/";
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // Lives in its own block and is shut before the first run, so the run opens a finished
        // catalogue that nobody else holds.
        SVDatabaseWrapper catalogue;
        ASSERT_TRUE(catalogue.initializeDatabaseAtPath(folder, user, true));
        for (const QString &path : older)
            ASSERT_TRUE(catalogue.insertRecord({SVDatabaseWrapper::ldbWindowsPathWithString("/" + kComputer + path, true),
                                                "2026/01/01 00:00:00", 1, "NA", "NA", false, "NA", "NA"},
                                               true));
        catalogue.unInitializeDatabase();
    }
    for (const QString &path : older) {
        const QString stored = account + "/files/" + kComputer + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(stored).path()));
        QFile f(stored);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Reads the catalogue file directly and turns each stored path back into a local form without
    // a leading slash, so the expected rows start with the computer's folder itself. Dates are
    // reduced to a word as in table().
    auto catalogueRows = [&] {
        Database d(folder + user + ".hv");
        EXPECT_TRUE(d.openWithOutKey());
        QStringList out;
        ResultSet rows = d.executeQuery("SELECT FILEPATH, SYNC_DATE FROM FILE_TABLE ORDER BY 1");
        while (rows.next())
            out << SVDatabaseWrapper::ldbMacPathForString(rows.stringForColumnIndex(0), true) + "="
                       + (rows.stringForColumnIndex(1) == "NA" ? "NA" : "date");
        return out;
    };

    const PeriodicCleanup::Outcome first = PeriodicCleanup::runForUser(kProfile, user);
    // gone.txt is dated in each store and so counts twice: gone.txt and photo.jpg in the table,
    // gone.txt and "old gone.txt" in the catalogue.
    EXPECT_EQ(first.dated, 4) << "two from the table, two from the catalogue";
    const QString mpc = kComputer;
    EXPECT_EQ(catalogueRows(), (QStringList{mpc + docs + "/gone.txt=date", mpc + docs + "/old gone.txt=date",
                                            mpc + docs + "/old_here.txt=NA", mpc + stick + "/old away.txt=NA"}));
    const PeriodicCleanup::Outcome second = PeriodicCleanup::runForUser(kProfile, user);
    EXPECT_TRUE(second.chosen.contains("/" + kComputer + docs + "/old gone.txt"));
    // Four dated rows but three distinct paths: the doubled gone.txt is asked for once.
    EXPECT_EQ(second.chosen.size(), 3);
    EXPECT_TRUE(second.deleted.contains(docs + "/old gone.txt"));
    EXPECT_EQ(second.deleted.count(docs + "/gone.txt"), 1);
    EXPECT_FALSE(onServer(docs + "/old gone.txt"));
    EXPECT_TRUE(onServer(docs + "/old_here.txt"));
    EXPECT_TRUE(onServer(stick + "/old away.txt")) << "its drive is not plugged in";
    // Both deleted paths have left the catalogue; the present file and the one on the absent drive
    // stay undated.
    EXPECT_EQ(catalogueRows(), (QStringList{mpc + docs + "/old_here.txt=NA", mpc + stick + "/old away.txt=NA"}));
}

// Files on a network share (a volume that is one, or a share mounted inside
// a backed-up folder) are never taken for deleted: missing there, they are
// neither listed for archive cleanup, nor dated, nor deleted on the server.
// The same files on a local disk are.
TEST_F(PeriodicCleanupRun, FilesOnANetworkShareAreNeitherListedDatedNorDeleted)
{
    // With a limit of 100 the share never stops a run, so whatever is kept here is kept because of
    // where it lies.
    prepare("pcnet@example.com", 100);
    const QString share = docs + "/share";
    ASSERT_TRUE(QDir().mkpath(share));
    const QStringList away{stick + "/away.txt", share + "/s.txt"};   // missing here, kept on the server
    {
        const QString stored = account + "/files/" + kComputer + share + "/s.txt";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(stored).path()));
        QFile f(stored);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    db->updateCleanupTableWithFilePaths({share + "/s.txt"}, kProfile, "Online");
    // Rewrites the mount table with both folders as mounts of the given type. Nothing is really
    // mounted, so the test needs no root rights and the same paths can be a network share first
    // and a local disk later. Spaces are written as \040, as the kernel does in mountinfo.
    auto mountAs = [&](const QByteArray &type) {
        const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                 "90 22 0:50 / " + QFile::encodeName(stick).replace(" ", "\\040") + " rw - " + type
                                 + " server:/x rw\n"
                                 "91 22 0:51 / " + QFile::encodeName(share).replace(" ", "\\040") + " rw - " + type
                                 + " server:/y rw\n";
        Volumes::setSources({root.writeFile("/fixture/mountinfo", table), root.makeDir("/fixture/sys")});
    };
    const QString listFolder = accounts + "/ArchiveCleanup/";
    // Gives an empty list when the file cannot be opened, and sorts the rest because the order of
    // the written list does not matter.
    auto listed = [&](const char *name) {
        QFile f(listFolder + QLatin1String(name));
        QStringList out = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                                      : QStringList();
        out.sort();
        return out;
    };
    const QStringList selection{docs + "/", stick + "/"};

    mountAs("nfs4");
    ASSERT_TRUE(db->fetchAndWriteFilesForCleanupForProfile(kProfile, "Online", selection));
    EXPECT_EQ(listed("NewDBDeletedFiles.txt"), gone) << "only the files gone from the local disk";
    // Seven rows are in the table, but the two on network shares are left out of the total as
    // well, which leaves the five in docs.
    EXPECT_EQ(listed("NewDBTotalFiles.txt").size(), 5) << listed("NewDBTotalFiles.txt").join(", ").toStdString();
    const PeriodicCleanup::Outcome first = PeriodicCleanup::runForUser(kProfile, user);
    EXPECT_EQ(first.dated, 2);
    const PeriodicCleanup::Outcome second = PeriodicCleanup::runForUser(kProfile, user);
    EXPECT_EQ(second.deleted, gone);
    // Rows come back sorted, and the share below /home sorts before the stick below /media, hence
    // the swapped indexes.
    EXPECT_EQ(rowsOf(away), (QStringList{away.at(1) + "=NA", away.at(0) + "=NA"})) << "dated";
    for (const QString &path : away)
        EXPECT_TRUE(onServer(path)) << path.toStdString();

    // The same mounts as local disks: the files are gone, and said so.
    mountAs("ext4");
    ASSERT_TRUE(db->fetchAndWriteFilesForCleanupForProfile(kProfile, "Online", selection));
    // gone.txt and photo.jpg are not listed again, because their rows went with the deletion
    // above.
    EXPECT_EQ(listed("NewDBDeletedFiles.txt"), (QStringList{away.at(1), away.at(0)}));
    // The files start from "NA", so even now they need one run to be dated and another to be
    // deleted.
    EXPECT_EQ(PeriodicCleanup::runForUser(kProfile, user).dated, 2);
    const PeriodicCleanup::Outcome local = PeriodicCleanup::runForUser(kProfile, user);
    QStringList deleted = local.deleted;
    deleted.sort();
    EXPECT_EQ(deleted, (QStringList{away.at(1), away.at(0)}));
    for (const QString &path : away)
        EXPECT_FALSE(onServer(path)) << path.toStdString();
}

TEST_F(PeriodicCleanupRun, FilesOnAFailingDiskOrBehindARefusalAreNeverDatedNorDeleted)
{
    // Mounting needs privileges, so the test skips itself instead of failing where it has none.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    prepare("pcfail@example.com", 50);
    // Inside the backed-up folder: a disk whose reads fail and a share that
    // refuses root; the files below them were backed up.
    FailingFileSystem eio(docs + "/broken", EIO), eacces(docs + "/refusing", EACCES);
    // The mounts are local to the test and are therefore destroyed before the fixture's root
    // folder that contains them.
    if (!eio.mounted || !eacces.mounted)
        GTEST_SKIP() << "mounting a FUSE file system is not permitted here";
    // Looking up these paths fails with EIO or EACCES, which says nothing about whether the file
    // exists. Only a definite absence may lead to a date, since a date leads to deletion.
    const QStringList unknown{docs + "/broken/x.txt", docs + "/refusing/y.txt"};
    for (const QString &path : unknown) {
        const QString stored = account + "/files/" + kComputer + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(stored).path()));
        QFile f(stored);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    db->updateCleanupTableWithFilePaths(unknown, kProfile, "Online");
    const QStringList before = rowsOf(unknown);
    // Without this check, two empty lists would satisfy the comparison at the end.
    ASSERT_EQ(before.size(), 2);

    const PeriodicCleanup::Outcome first = PeriodicCleanup::runForUser(kProfile, user);
    EXPECT_EQ(first.dated, 2) << "only the two files that are really gone";
    const PeriodicCleanup::Outcome second = PeriodicCleanup::runForUser(kProfile, user);
    EXPECT_EQ(second.deleted, gone);
    EXPECT_EQ(rowsOf(unknown), before) << "neither dated nor cleared";
    for (const QString &path : unknown)
        EXPECT_TRUE(onServer(path)) << path.toStdString();
}

#endif

} // namespace
