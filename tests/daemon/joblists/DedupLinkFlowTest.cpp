// The link flow of the DB-fetch list creator on a real index and a real
// account database: which file of each content is uploaded, which become
// links to the account's copy or to this backup's upload, the link line's
// target, and the files that cannot be sent.
#include "joblists/SolvaneDBFetchBackupProcessFileCreator.h"
#include "joblists/EngineInputList.h"
#include "records/SolvaneOperationDataModel.h"

#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"

#include "platform/Timing.h"
#include "TestRoot.h"
#include "FileStateTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("lf@example.com");

struct Recorder : SolvaneOperationProcessesFilesCreatorProtocol {
    SolvaneOperationDataModel data;
    QStringList failed;
    // Called with the index of each list written.
    std::function<void(quint64)> onCreated;
    SolvaneOperationDataModel *operationData() const override { return const_cast<SolvaneOperationDataModel *>(&data); }
    void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &, const QString &) override
    {
        if (onCreated)
            onCreated(index);
    }
    void didCompleteFileListCreationWithDetails(const QVariantMap &) override {}
    void didFailToCreateFileWithIndex(quint64, const QString &, quint64, const SolvaneOperationErrorDataModel &error) override
    {
        failed << error.errorFileName();
    }
    void didFailFileListCreation(const SolvaneOperationErrorDataModel &error) override { gaveUp << error.errorDescription(); }
    QStringList gaveUp;
};

QVariantMap checksummed(const QString &path, const QString &checksum, int status = 1)
{
    return {{"CHECKSUM_FILENAME", path}, {"CHECKSUM_VALUE", checksum}, {"CHECKSUM_FILELMD", "01-01-2024 10:00:00"},
            {"CHECKSUM_FILESIZE", "4"},  {"CHECKSUM_FILESEEKID", "f"}, {"CHECKSUM_FOLDERSEEKID", "d"},
            {"CHECKSUM_FULLPATHSEEKID", "s-" + path.section('/', -1)}, {"BACKUP_STATUS", status}, {"CONSIDERED", 0}};
}

// An empty index of the test's account, the only one the tests read.
std::shared_ptr<DataBaseController> freshIndex()
{
    auto db = std::make_shared<DataBaseController>(kUser, kProfile, UserAccountType::DedupBySettings);
    EXPECT_TRUE(db->initializeMainDataBase(true));
    return db;
}

// A creator of the test's account reporting to the recorder; no walk runs.
void setUp(SolvaneDBFetchBackupProcessFileCreator &creator, Recorder &recorder)
{
    creator.setDelegate(&recorder);
    creator.setUserName(kUser);
    creator.setProfileName(kProfile);
    creator.setEnumerationRunningCheck([] { return false; });
}

// A link line's file name -> the target fields after the separator.
QMap<QString, QString> targetsOf(const QStringList &lines)
{
    const QString sep = EngineInputList::linkSeparator();
    QMap<QString, QString> targets;
    for (const QString &l : lines)
        targets.insert(l.left(l.indexOf(u':')).section('/', -1), l.mid(l.indexOf(sep) + sep.size()));
    return targets;
}

// An index of the named files in folder d, each with no checksum yet.
std::shared_ptr<DataBaseController> indexOf(const QString &d, const QStringList &names)
{
    auto db = freshIndex();
    QList<EnumeratedFileRecord> records;
    for (const QString &n : names)
        records << EnumeratedFileRecord{d + "/" + n, QStringLiteral("01-01-2024 10:00:00"), 4, false};
    EXPECT_TRUE(db->addFilestoDBWithFilePathDetails(records, kProfile, "Online"));
    return db;
}

// The links the generation after the uploads makes: the server matches,
// then the index's files still waiting, matched once; the files left
// without a stored copy in *withoutTarget.
QStringList linksAfterUploads(SolvaneDBFetchBackupProcessFileCreator &creator, QVariantList *withoutTarget)
{
    QStringList lines = creator.takeServerLinkLines();
    auto db = DataBaseController::controllerForUser(kUser, kProfile);
    const std::optional<QVariantMap> rows = db->fetchPendingRecordsFromMasterDB(
        0, kProfile, "Online", CoreOperationType::OnlineBackup, CoreOperationStartType::InteractiveStartType);
    EXPECT_TRUE(rows.has_value());
    if (rows)
        creator.getPendingLinkRecords(rows->value("duplicaterecords").toMap(), 0, false);
    lines += creator.takeBackupAssociatedLinkLines(EngineInputList::kLinesPerLinkList);
    const QVariantList left = creator.takeFilesLeftWithoutLink();
    if (withoutTarget)
        *withoutTarget = left;
    return lines;
}

TEST(DedupLinkFlow, EachContentIsUploadedOnceAndTheRestLinkToTheAccountsOrTheUploadedCopy)
{
    PolledCallPace pace;
    TestRoot root;
    root.makeDir("/home/nobody");
    const QString d = "/data";
    auto db = indexOf(d, {"held", "heldcopy", "colon", "first", "second", "third", "nochk", "synced"});
    ASSERT_TRUE(db->updateChecksumConsideredAndBackupstatusInHvfile(
        {checksummed(d + "/held", "c-held"), checksummed(d + "/heldcopy", "c-held"), checksummed(d + "/colon", "c-colon"),
         checksummed(d + "/first", "c-new"), checksummed(d + "/second", "c-new"), checksummed(d + "/third", "c-new"),
         checksummed(d + "/synced", "c-sync", 0)},
        kProfile, "Online"));

    auto account = std::make_shared<SVServerDatabaseController>(kUser, kProfile);
    ASSERT_TRUE(account->initializeAccountServerDatabase(true));
    ASSERT_TRUE(account->updateDataIntoAccountDB(
        {QVariantMap{{"FILE_PATH", "/srv/held"}, {"CHECKSUM", "c-held"}, {"VERSION", 3}, {"FULLPATH_SEEKID", "x"}},
         QVariantMap{{"FILE_PATH", "/srv/a:b"}, {"CHECKSUM", "c-colon"}, {"VERSION", 1}, {"FULLPATH_SEEKID", "y"}}}));

    // The account's download ended.
    ASSERT_TRUE(QFile::remove(SVServerDatabaseController::downloadMarkerPath(kUser, kProfile)));

    Recorder recorder;
    SolvaneDBFetchBackupProcessFileCreator creator;
    setUp(creator, recorder);
    bool complete = false;
    creator.setChecksumCompleteCheck([&] { return complete; });
    creator.setLinkFlow(account);
    recorder.data.setServerType(AccountServerType::Dedup);

    // Until the checksums are in, the index has no page to give.
    bool ok = false;
    EXPECT_TRUE(creator.linkFlowPage(0, *db, &ok).isEmpty());
    EXPECT_TRUE(ok);
    complete = true;
    const QVariantMap page = creator.linkFlowPage(0, *db, &ok);
    ASSERT_TRUE(ok);
    QStringList uploads;
    for (const QVariant &r : page.value("AllFiles").toList())
        uploads << r.toMap().value("FILE_PATH").toString();
    EXPECT_EQ(uploads, QStringList{d + "/first"});
    ASSERT_EQ(page.value("SYNC_TOTAL_FILE_COUNT").toList().size(), 1);
    EXPECT_GT(page.value("ROW_ID").toULongLong(), 0u);

    // The uploaded content reaches the account; the copies waiting for it
    // link there, the others to the account's copies.
    ASSERT_TRUE(account->updateDataIntoAccountDB(
        {QVariantMap{{"FILE_PATH", d + "/first"}, {"CHECKSUM", "c-new"}, {"VERSION", 1}, {"FULLPATH_SEEKID", "s-first"}}}));
    QVariantList withoutTarget;
    QStringList lines = linksAfterUploads(creator, &withoutTarget);
    EXPECT_TRUE(withoutTarget.isEmpty());
    ASSERT_EQ(lines.size(), 5);
    const QMap<QString, QString> targets = targetsOf(lines);
    EXPECT_EQ(targets.value("held"), "/srv/held$3$NA$0");
    EXPECT_EQ(targets.value("heldcopy"), "/srv/held$3$NA$0");
    EXPECT_EQ(targets.value("colon"), "NA$1$NA$0");   // a target with ":" cannot be named
    EXPECT_EQ(targets.value("second"), d + "/first$1$NA$0");
    EXPECT_EQ(targets.value("third"), d + "/first$1$NA$0");
    // A link line starts with the file's own dedup line.
    EXPECT_TRUE(lines.contains(EngineInputList::linkLine(EngineInputList::dedupChecksumLine(
        {{"FILE_PATH", d + "/held"}, {"CHECKSUM_VALUE", "c-held"}, {"CHECKSUM_FILELMD", "01-01-2024 10:00:00"},
         {"FILE_SIZE", 4}, {"CHECKSUM_FILESEEKID", "f"}, {"CHECKSUM_FOLDERSEEKID", "d"}, {"CHECKSUM_FULLPATHSEEKID", "s-held"}}),
                                                 "/srv/held", "3", QString())));
    EXPECT_EQ(creator.totalServerLinkFilesWriteIntoInputFile(), 3u);
    EXPECT_EQ(creator.totalLinkFilesWriteIntoInputFile(), 2u);

    // With neither a walk nor a checksum pass running no checksum is to
    // come: the pages are read rather than waited for.
    {
        SolvaneDBFetchBackupProcessFileCreator idle;
        setUp(idle, recorder);
        idle.setLinkFlow(account);
        EXPECT_FALSE(idle.linkFlowPage(0, *db, &ok).isEmpty());
    }

    // The file the pass could not checksum is a failure with its reason.
    creator.reportFilesWithoutChecksum(*db);
    EXPECT_EQ(recorder.failed, QStringList{"[" + d + "/nochk]"});

    // A content whose upload failed leaves its copies without a target.
    creator.setLinkFlow(account);
    ASSERT_TRUE(db->updateChecksumConsideredAndBackupstatusInHvfile({checksummed(d + "/first", "c-lost"),
                                                                     checksummed(d + "/second", "c-lost")},
                                                                    kProfile, "Online"));
    creator.linkFlowPage(0, *db, &ok);
    lines = linksAfterUploads(creator, &withoutTarget);
    ASSERT_EQ(withoutTarget.size(), 1);
    EXPECT_EQ(withoutTarget.first().toMap().value("FILE_PATH").toString(), d + "/second");
}

TEST(DedupLinkFlow, WhileThePassRunsOnlyTheRowsItSettledArePagedAndALaterCopyWaitsForTheUpload)
{
    PolledCallPace pace;
    TestRoot root;
    root.makeDir("/home/nobody");
    const QString d = "/data";
    auto db = indexOf(d, {"one", "two", "three", "four"});
    // The pass has given rows 1 to 3 their checksums; row 4 is still in a run.
    ASSERT_TRUE(db->updateChecksumConsideredAndBackupstatusInHvfile(
        {checksummed(d + "/one", "c-a"), checksummed(d + "/two", "c-b"), checksummed(d + "/three", "c-a")}, kProfile, "Online"));
    auto account = std::make_shared<SVServerDatabaseController>(kUser, kProfile);
    ASSERT_TRUE(account->initializeAccountServerDatabase(true));

    // The account's download ended.
    ASSERT_TRUE(QFile::remove(SVServerDatabaseController::downloadMarkerPath(kUser, kProfile)));

    Recorder recorder;
    SolvaneDBFetchBackupProcessFileCreator creator;
    setUp(creator, recorder);
    bool complete = false;
    quint64 settled = 0;
    creator.setChecksumCompleteCheck([&] { return complete; });
    creator.setChecksumsSettledCheck([&] { return settled; });
    creator.setLinkFlow(account);
    recorder.data.setServerType(AccountServerType::Dedup);
    auto uploadsOf = [](const QVariantMap &page) {
        QStringList paths;
        for (const QVariant &r : page.value("AllFiles").toList())
            paths << r.toMap().value("FILE_PATH").toString().section('/', -1);
        return paths;
    };

    // Nothing settled yet: no page. Rows 1 and 2 settled: only they are read,
    // though row 3 has its checksum too.
    bool ok = false;
    EXPECT_TRUE(creator.linkFlowPage(0, *db, &ok).isEmpty());
    EXPECT_TRUE(ok);
    settled = 2;
    QVariantMap page = creator.linkFlowPage(0, *db, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(uploadsOf(page), (QStringList{"one", "two"}));
    EXPECT_EQ(page.value("ROW_ID").toULongLong(), 2u);
    EXPECT_TRUE(creator.linkFlowPage(2, *db, &ok).isEmpty());
    EXPECT_TRUE(ok);

    // Once the pass is over the rest is read: the copy of a content an
    // earlier page sends waits for that upload, and links to it.
    complete = true;
    page = creator.linkFlowPage(2, *db, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(uploadsOf(page).isEmpty());
    ASSERT_TRUE(account->updateDataIntoAccountDB(
        {QVariantMap{{"FILE_PATH", d + "/one"}, {"CHECKSUM", "c-a"}, {"VERSION", 1}, {"FULLPATH_SEEKID", "s-one"}}}));
    QVariantList withoutTarget;
    const QStringList lines = linksAfterUploads(creator, &withoutTarget);
    EXPECT_TRUE(withoutTarget.isEmpty());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(d + "/three:")) << lines.first().toStdString();
}

TEST(DedupLinkFlow, ContentsTheRepositoryHoldsUnderAPathTheAccountKnowsLinkToTheRepositoryCopy)
{
    PolledCallPace pace;
    TestRoot root;
    root.makeDir("/home/nobody");
    const QString d = "/data";
    auto db = indexOf(d, {"inrepo", "inaccount", "elsewhere"});
    ASSERT_TRUE(db->updateChecksumConsideredAndBackupstatusInHvfile(
        {checksummed(d + "/inrepo", "c-repo"), checksummed(d + "/inaccount", "c-acc"), checksummed(d + "/elsewhere", "c-far")},
        kProfile, "Online"));
    auto account = std::make_shared<SVServerDatabaseController>(kUser, kProfile);
    ASSERT_TRUE(account->initializeAccountServerDatabase(true));
    ASSERT_TRUE(account->updateDataIntoAccountDB(
        {QVariantMap{{"FILE_PATH", "/srv/known"}, {"CHECKSUM", "c-old"}, {"VERSION", 1}, {"FULLPATH_SEEKID", "k1"}},
         QVariantMap{{"FILE_PATH", "/srv/acc"}, {"CHECKSUM", "c-acc"}, {"VERSION", 2}, {"FULLPATH_SEEKID", "k2"}}}));
    auto repository = std::make_shared<SVServerDatabaseController>(kUser, kProfile, SVServerDatabaseController::RepositoryDatabase);
    ASSERT_TRUE(repository->initializeRepoServerDatabase(true));
    ASSERT_TRUE(repository->addFilesToServerDBWithFilePathDetails(
        {QVariantMap{{"FILE_PATH", "/repo/known"}, {"CHECKSUM", "c-repo"}, {"VERSION", 4}, {"FULLPATH_SEEKID", "k1"},
                     {"REPO_NUMBER", "5"}},
         // Its path is none the account knows: no target.
         QVariantMap{{"FILE_PATH", "/repo/far"}, {"CHECKSUM", "c-far"}, {"VERSION", 1}, {"FULLPATH_SEEKID", "k9"},
                     {"REPO_NUMBER", "6"}}},
        kProfile, "Online", SVServerDatabaseController::RepositoryDatabase));

    Recorder recorder;
    SolvaneDBFetchBackupProcessFileCreator creator;
    setUp(creator, recorder);
    creator.setChecksumCompleteCheck([] { return true; });
    creator.setLinkFlow(account, repository);
    recorder.data.setServerType(AccountServerType::Dedup);
    bool ok = false;
    // While the downloads have not ended, their databases hold part of the
    // account's list only: neither is asked, every content goes up.
    {
        SolvaneDBFetchBackupProcessFileCreator early;
        Recorder heard;
        setUp(early, heard);
        early.setChecksumCompleteCheck([] { return true; });
        early.setLinkFlow(account, repository);
        heard.data.setServerType(AccountServerType::Dedup);
        const QVariantMap before = early.linkFlowPage(0, *db, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(before.value("AllFiles").toList().size(), 3);
        EXPECT_TRUE(linksAfterUploads(early, nullptr).isEmpty());
        // The page noted what it sends: the next creator starts afresh.
        db->deleteAllHashValuesFromHvChecksumTable();
        db->resetLinkConsideredForNonBackedUpFiles();
    }
    ASSERT_TRUE(QFile::remove(SVServerDatabaseController::downloadMarkerPath(kUser, kProfile)));
    ASSERT_TRUE(QFile::remove(SVServerDatabaseController::repositoryDownloadMarkerPath(kUser, kProfile)));
    const QVariantMap page = creator.linkFlowPage(0, *db, &ok);
    ASSERT_TRUE(ok);
    QStringList uploads;
    for (const QVariant &r : page.value("AllFiles").toList())
        uploads << r.toMap().value("FILE_PATH").toString();
    EXPECT_EQ(uploads, QStringList{d + "/elsewhere"});
    QVariantList withoutTarget;
    const QStringList lines = linksAfterUploads(creator, &withoutTarget);
    const QMap<QString, QString> targets = targetsOf(lines);
    EXPECT_EQ(targets.size(), 2);
    EXPECT_EQ(targets.value("inrepo"), "/repo/known$4$5$1");
    EXPECT_EQ(targets.value("inaccount"), "/srv/acc$2$NA$0");
}

TEST(DedupLinkFlow, LaterFilesWithTheNewContentOfAFileThatChangedWhileItWentUpLinkToIt)
{
    PolledCallPace pace;
    TestRoot root;
    root.makeDir("/home/nobody");
    const QString d = "/data";
    auto db = freshIndex();
    auto add = [&](const QString &name, const QString &checksum) {
        ASSERT_TRUE(db->addFilestoDBWithFilePathDetails({EnumeratedFileRecord{d + "/" + name, QStringLiteral("01-01-2024 10:00:00"), 4, false}},
                                                        kProfile, "Online"));
        ASSERT_TRUE(db->updateChecksumConsideredAndBackupstatusInHvfile({checksummed(d + "/" + name, checksum)}, kProfile, "Online"));
    };
    add("changed", "c-old");
    add("oldcopy", "c-old");
    auto account = std::make_shared<SVServerDatabaseController>(kUser, kProfile);
    ASSERT_TRUE(account->initializeAccountServerDatabase(true));

    Recorder recorder;
    recorder.data.setServerType(AccountServerType::Dedup);
    SolvaneDBFetchBackupProcessFileCreator creator;
    setUp(creator, recorder);
    creator.setDatabaseController(db);
    creator.setLinkFlow(account);
    creator.resetLinkFlowBookkeeping();
    bool ok = false;
    const QVariantMap first = creator.linkFlowPage(0, *db, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(first.value("AllFiles").toList().size(), 1);
    ASSERT_EQ(first.value("AllFiles").toList().first().toMap().value("FILE_PATH").toString(), d + "/changed");

    // What went up was other content than listed.
    creator.addStoredCopy({{"FILE_PATH", d + "/changed"}, {"VERSION", 2}, {"CHECKSUM", "c-new"}});
    creator.didCompleteBackupWithInfo(
        {{"FILE_PATH", d + "/changed"}, {"VERSION", 2}, {"CHECKSUM_VALUE", "c-new"}, {"FULLPATH_SEEKID", "s-changed"}});

    // A later page's file with the new content is not sent again.
    add("later", "c-new");
    const QVariantMap second = creator.linkFlowPage(first.value("ROW_ID").toULongLong(), *db, &ok);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(second.contains("AllFiles"));
    // The old content was never stored: its other copy goes up next.
    const QVariantList next = creator.takeNextUploadCandidates();
    ASSERT_EQ(next.size(), 1);
    EXPECT_EQ(next.first().toMap().value("FILE_PATH").toString(), d + "/oldcopy");
    // And the later file links to where the new content lies.
    QVariantList withoutTarget;
    const QStringList lines = linksAfterUploads(creator, &withoutTarget);
    EXPECT_TRUE(withoutTarget.isEmpty());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(d + "/later:c-new$"));
    EXPECT_TRUE(lines.first().endsWith(EngineInputList::linkSeparator() + d + "/changed$2$NA$0"));
}

// After the uploads the files still waiting are read from the index: a
// group links to the account database's copy, else to the copy this backup
// stored; a linked file is not read again, and a group with no stored copy
// is left, neither linked nor forgotten.
TEST(DedupLinkFlow, AfterTheUploadsWaitingFilesLinkToTheAccountsCopyElseToThisBackupsAndTheRestAreLeft)
{
    PolledCallPace pace;
    TestRoot root;
    root.makeDir("/home/nobody");
    const QString d = "/data";
    auto db = indexOf(d, {"a1", "a2", "b1", "b2", "z1", "z2"});
    ASSERT_TRUE(db->updateChecksumConsideredAndBackupstatusInHvfile(
        {checksummed(d + "/a1", "c-a"), checksummed(d + "/a2", "c-a"), checksummed(d + "/b1", "c-b"),
         checksummed(d + "/b2", "c-b"), checksummed(d + "/z1", "c-z"), checksummed(d + "/z2", "c-z")},
        kProfile, "Online"));
    auto account = std::make_shared<SVServerDatabaseController>(kUser, kProfile);
    ASSERT_TRUE(account->initializeAccountServerDatabase(true));
    ASSERT_TRUE(QFile::remove(SVServerDatabaseController::downloadMarkerPath(kUser, kProfile)));

    Recorder recorder;
    recorder.data.setServerType(AccountServerType::Dedup);
    SolvaneDBFetchBackupProcessFileCreator creator;
    setUp(creator, recorder);
    creator.setChecksumCompleteCheck([] { return true; });
    creator.setLinkFlow(account);
    creator.resetLinkFlowBookkeeping();
    bool ok = false;
    ASSERT_EQ(creator.linkFlowPage(0, *db, &ok).value("AllFiles").toList().size(), 3);
    // a1 reached the account database; b1 is stored, its account row still
    // queued; z1's upload failed.
    ASSERT_TRUE(account->updateDataIntoAccountDB(
        {QVariantMap{{"FILE_PATH", d + "/a1"}, {"CHECKSUM", "c-a"}, {"VERSION", 2}, {"FULLPATH_SEEKID", "s-a1"}}}));
    creator.addStoredCopy({{"FILE_PATH", d + "/b1"}, {"VERSION", 1}, {"CHECKSUM", "c-b"}});

    auto pendingRows = [&] {
        const std::optional<QVariantMap> rows = db->fetchPendingRecordsFromMasterDB(
            0, kProfile, "Online", CoreOperationType::OnlineBackup, CoreOperationStartType::InteractiveStartType);
        EXPECT_TRUE(rows.has_value());
        return rows.value_or(QVariantMap()).value("duplicaterecords").toMap();
    };
    const QVariantMap waiting = pendingRows();
    EXPECT_EQ(waiting.keys(), (QStringList{"c-a", "c-b", "c-z"}));
    EXPECT_EQ(creator.getPendingLinkRecords(waiting, 0, false), 1);
    const QStringList lines = creator.takeBackupAssociatedLinkLines(EngineInputList::kLinesPerLinkList);
    const QMap<QString, QString> targets = targetsOf(lines);
    EXPECT_EQ(targets, (QMap<QString, QString>{{"a2", d + "/a1$2$NA$0"}, {"b2", d + "/b1$1$NA$0"}}));
    EXPECT_TRUE(creator.takeServerLinkLines().isEmpty()) << "the lines went to the backup-associated list";
    EXPECT_EQ(creator.totalLinkFilesWriteIntoInputFile(), 2u);
    // Only the group without a stored copy is read again, and it is what
    // is left.
    EXPECT_EQ(pendingRows().keys(), QStringList{"c-z"});
    const QVariantList left = creator.takeFilesLeftWithoutLink();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().toMap().value("FILE_PATH").toString(), d + "/z2");
}

// A backup that began while the checksums were still being made: a later
// page's file whose content this backup has already stored links to that
// copy at once (a server link of the page), rather than waiting for the
// upload's end. Run through the fetch loop on a fake clock.
TEST(DedupLinkFlow, WhileThePassRunsAContentThisBackupStoredLinksAtOnce)
{
    PolledCallPace pace;
    Timing::FakeClock clock;
    Timing::setClock(&clock); // given back when the clock goes
    TestRoot root;
    root.makeDir("/home/nobody");
    const QString d = "/data";
    auto db = freshIndex();
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails({EnumeratedFileRecord{d + "/one", QStringLiteral("01-01-2024 10:00:00"), 4, false},
                                                     EnumeratedFileRecord{d + "/later", QStringLiteral("01-01-2024 10:00:00"), 4, false}},
                                                    kProfile, "Online"));
    ASSERT_TRUE(db->updateChecksumConsideredAndBackupstatusInHvfile({checksummed(d + "/one", "c-a"), checksummed(d + "/later", "c-a")},
                                                                    kProfile, "Online"));
    auto account = std::make_shared<SVServerDatabaseController>(kUser, kProfile);
    ASSERT_TRUE(account->initializeAccountServerDatabase(true));

    Recorder recorder;
    recorder.data.setServerType(AccountServerType::Dedup);
    SolvaneDBFetchBackupProcessFileCreator creator;
    setUp(creator, recorder);
    creator.setDatabaseController(db);
    const QString folder = root.makeDir("/operation") + u'/';
    creator.setPathForOperationFolder(folder);
    creator.setLinkFlow(account);
    creator.resetLinkFlowBookkeeping();
    // The pass has settled row 1 only; once its list is written the engine
    // stores it, and the pass settles the rest and ends.
    bool complete = false;
    quint64 settled = 1;
    creator.setChecksumCompleteCheck([&] { return complete; });
    creator.setChecksumsSettledCheck([&] { return settled; });
    QStringList listed;
    recorder.onCreated = [&](quint64 index) {
        QFile list(EngineInputList::filePath(folder, EngineInputList::backupListName(), index));
        if (list.open(QIODevice::ReadOnly))
            listed << QString::fromUtf8(list.readAll()).section(u':', 0, 0);
        creator.addStoredCopy({{"FILE_PATH", d + "/one"}, {"VERSION", 1}, {"CHECKSUM", "c-a"}});
        settled = 2;
        complete = true;
    };
    creator.startProcessFileCreation();

    EXPECT_TRUE(creator.isBackupInitiatedWhenEnumInProgress());
    EXPECT_EQ(listed, QStringList{d + "/one"});
    EXPECT_EQ(creator.totalServerLinkFilesWriteIntoInputFile(), 1u);
    EXPECT_TRUE(creator.takeNextUploadCandidates().isEmpty());
    QVariantList withoutTarget;
    const QStringList lines = linksAfterUploads(creator, &withoutTarget);
    EXPECT_TRUE(withoutTarget.isEmpty());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(d + "/later:c-a$")) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().endsWith(EngineInputList::linkSeparator() + d + "/one$1$NA$0")) << lines.first().toStdString();
}

} // namespace
