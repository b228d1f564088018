// Restore lists and restore searches: the lists the creator writes for
// chosen files, searched folders and versions, the search controller's two
// run forms against the storage-service stand-in (its retry with new
// arguments included), and the confinement of client-chosen destinations.
#include "ChannelTestSupport.h"

#include "joblists/SolvaneRestoreProcessesFilesCreator.h"
#include "joblists/SolvaneRestoreSearchController.h"
#include "operations/RestoreDestination.h"

#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty list, while an empty file gives a list with one
// empty string, since split() returns at least one part. Callers that loop over the result must
// allow for that blank entry.
QStringList readList(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    // Every line ends with a line feed, the last one too.
    EXPECT_TRUE(text.isEmpty() || text.endsWith(u'\n')) << path.toStdString();
    // Removes just the final line feed, so two lines give two entries and not a third, empty one.
    // A blank line before the end would still show up in the count.
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.split('\n');
}

// Collects what the creator announces. The tests replace it by assignment between cases, which
// empties the lists while the address the creators were given stays the same.
struct RecordingCreatorDelegate : SolvaneRestoreFilesCreatorDelegate {
    void didCreateFileWithIndex(qint64 index, quint64 files, quint64 bytes, const QString &name) override
    {
        lists << index;
        Q_UNUSED(files);
        Q_UNUSED(bytes);
        // The announced name is the stem of the file on disk: index 0 with this name is the File_0
        // that list(0) reads.
        EXPECT_EQ(name, "File");
    }
    void didEncounterFileErrorFileListCreationWithDetails(const SolvaneOperationErrorDataModel &error) override
    {
        errors << error;
    }
    void didFindItemNotRestorable(const SolvaneOperationErrorDataModel &error) override { notRestorable << error; }
    void didCompleteFileListCreationWithDetails(const RestoreListCompletion &details) override
    {
        completions << details;
    }
    QList<qint64> lists;
    QList<SolvaneOperationErrorDataModel> notRestorable;
    QList<SolvaneOperationErrorDataModel> errors;
    QList<RestoreListCompletion> completions;
};

// Holds a temporary folder tree, a recording delegate and a builder for creators. A test sets the
// restore set on a creator, starts it, and then reads the written lists back from disk.
class RestoreListsTest : public ::testing::Test {
protected:
    // The detailed type comes in as a plain number and is cast. The snapshot test passes 5, and
    // the version tests pass 6 together with a version model.
    std::unique_ptr<SolvaneRestoreProcessesFilesCreator> creator(int detailed = 2,
                                                                 const SolvaneVersionRestoreModel &version = {})
    {
        SolvaneRestoreProcessesFilesCreator::Context context;
        context.operationDetailedType = CoreOperationDetailedType(detailed);
        context.versionModel = version;
        context.userFolder = root.makeDir("/user");
        auto c = std::make_unique<SolvaneRestoreProcessesFilesCreator>(context);
        // The creator gets the address of a fixture member, which outlives the creators because
        // they are locals of the test bodies.
        c->setDelegate(&delegate);
        // The folder string has no slash at its end, so one is added here; list() adds its own
        // when it reads the files back.
        c->setPathForOperationFolder(folder + '/');
        return c;
    }
    static QVariantList files(const QStringList &names)
    {
        QVariantList set;
        // Each entry has size 10, so the expected byte total is ten times the number of names.
        for (const QString &n : names)
            set << QVariantMap{{"FileName", n}, {"FileType", "File"}, {"fileSize", 10}};
        return set;
    }
    QStringList list(qint64 index) const { return readList(folder + QStringLiteral("/File_%1").arg(index)); }

    TestRoot root;
    // This initialiser calls root, so root must stay declared above it.
    QString folder = root.makeDir("/op/Restore");
    RecordingCreatorDelegate delegate;
};

TEST_F(RestoreListsTest, ChosenFilesAreDealtIntoTwoMarkerListsOfAtMostAThousandLines)
{
    const QString &marker = SolvaneRestoreProcessesFilesCreator::relativeMarkerLine();
    ASSERT_EQ(marker, QString(14, '$') + QString(15, '#'));

    struct Case {
        int count;
        // The sizes include the marker line. With 1997 files, list 0 gets 999 of them and list 1
        // gets 998, which makes 1000 and 999 lines. With 2000 files, both lists are full after
        // 1998, and the last two open lists 2 and 3 with one file each.
        QList<qsizetype> sizes; // lines of list 0, 1, ...
    };
    for (const Case &c : {Case{1, {2}}, Case{3, {3, 2}}, Case{1997, {1000, 999}}, Case{2000, {1000, 1000, 2, 2}}}) {
        // The folder is emptied for each case, so that a list left over from a larger case cannot
        // be read as the result of a smaller one.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        delegate = RecordingCreatorDelegate();
        QStringList names;
        for (int i = 0; i < c.count; ++i)
            names << QStringLiteral("/Mac/home/u/f%1.txt").arg(i);
        auto lists = creator();
        // The restore set has to be given before the start, which deals out what was set here.
        lists->setRestorSetWithFetchedDetailsOrFiles({}, files(names));
        lists->startProcessFileCreation();

        ASSERT_EQ(delegate.lists.size(), c.sizes.size()) << c.count;
        for (qsizetype i = 0; i < c.sizes.size(); ++i) {
            const QStringList lines = list(i);
            EXPECT_EQ(lines.size(), c.sizes.at(i)) << c.count << " list " << i;
            EXPECT_EQ(lines.first(), marker);
        }
        // Alternating: the first file in list 0, the second in list 1.
        EXPECT_EQ(list(0).at(1), "/Mac/home/u/f0.txt");
        // With a single file there is no second list to read.
        if (c.count > 1)
            EXPECT_EQ(list(1).at(1), "/Mac/home/u/f1.txt");
        ASSERT_EQ(delegate.completions.size(), 1);
        // The total counts files and not lines, so the markers are left out of it.
        EXPECT_EQ(delegate.completions.first().totalFilesConsidered, quint64(c.count));
        EXPECT_EQ(delegate.completions.first().totalFileSizeConsidered, quint64(c.count) * 10);
        EXPECT_FALSE(delegate.completions.first().errorData);
    }
}

// A deduplicating account's drive: the rows are paths inside the device's
// folder, which the restore puts first (by folder boundary), once; the
// drive's top "/" is the device's folder itself.
TEST_F(RestoreListsTest, ADedupDrivesRowsAreReadInsideTheDeviceFolder)
{
    // This context is built by hand because creator() sets neither the operation type, the server
    // type nor the server root. No delegate or operation folder is needed, as the test checks only
    // the returned paths and writes no list.
    SolvaneRestoreProcessesFilesCreator::Context context;
    context.operationType = CoreOperationType::LocalRestore;
    context.serverType = AccountServerType::Dedup;
    context.user.setServerRoot(QStringLiteral("devA"));
    context.userFolder = root.makeDir("/user");
    SolvaneRestoreProcessesFilesCreator lists(context);
    // devAx/c.txt begins with the same letters as the device folder but not with the whole folder
    // name, so it still gets devA in front. Rows that are devA itself or lie below it stay as they
    // are.
    EXPECT_EQ(lists.setRestorSetWithFetchedDetailsOrFiles(
                  {}, files({"home/u/a.txt", "devA/home/u/b.txt", "devAx/c.txt", "devA", "/"})),
              (QStringList{"devA/home/u/a.txt", "devA/home/u/b.txt", "devA/devAx/c.txt", "devA", "devA"}));
}

TEST_F(RestoreListsTest, VersionNamesSnapshotsAndUnusableEntries)
{
    // One version of one file: a single line, no leading line.
    for (const auto &[version, line] : QList<QPair<qint64, QString>>{
             {7, "/Mac/a.txt_HVVER007"}, {12, "/Mac/a.txt_HVVER012"}, {123, "/Mac/a.txt_HVVER123"}}) {
        delegate = RecordingCreatorDelegate();
        SolvaneVersionRestoreModel model;
        model.setVersionRestoreType(VersionRestoreType::FileVersion);
        model.setVersion(version);
        model.setFileName("/Mac/a.txt");
        // The byte total of 42 expected below comes from the model, since the restore set handed
        // over is empty.
        model.setMSizeinBytes(42);
        auto lists = creator(6, model);
        lists->setRestorSetWithFetchedDetailsOrFiles({}, QVariantList());
        lists->startProcessFileCreation();
        // The version is padded to at least three digits: 7 becomes 007, 12 becomes 012, and 123
        // stays as it is.
        EXPECT_EQ(list(0), QStringList{line});
        ASSERT_EQ(delegate.completions.size(), 1);
        EXPECT_EQ(delegate.completions.first().totalFilesConsidered, 1u);
        EXPECT_EQ(delegate.completions.first().totalFileSizeConsidered, 42u);
        // The restored path has lost the leading /Mac/ and carries no version suffix, unlike the
        // line in the list.
        EXPECT_EQ(lists->restoredPaths(), QStringList{"a.txt"});
    }

    // A snapshot entry names its version; a name with a line break or a
    // ".." is left out.
    delegate = RecordingCreatorDelegate();
    // Unlike the single version above, a snapshot is dealt out like chosen files, so its list
    // starts with the marker line.
    auto snapshot = creator(5);
    QVariantList set{QVariantMap{{"FileName", "/Mac/s.txt"}, {"FileType", "File"}, {"fileSize", 1}, {"fileVersion", "12"}},
                     QVariantMap{{"FileName", "/Mac/bad\nname"}, {"FileType", "File"}, {"fileSize", 1}},
                     QVariantMap{{"FileName", "/Mac/../etc/passwd"}, {"FileType", "File"}, {"fileSize", 1}}};
    // The returned paths are the accepted ones only, without a suffix; the version is added when
    // the list is written.
    EXPECT_EQ(snapshot->setRestorSetWithFetchedDetailsOrFiles({}, set), QStringList{"/Mac/s.txt"});
    snapshot->startProcessFileCreation();
    // The entry's version text 12 appears here as 0012, whereas the numeric version 12 of a single
    // file gave 012. The two forms must not be merged without checking both.
    EXPECT_EQ(list(0), (QStringList{SolvaneRestoreProcessesFilesCreator::relativeMarkerLine(), "/Mac/s.txt_HVVER0012"}));
    EXPECT_EQ(snapshot->restoredPaths(), QStringList{"s.txt"});

    // Nothing to restore at all.
    delegate = RecordingCreatorDelegate();
    auto empty = creator();
    empty->setRestorSetWithFetchedDetailsOrFiles({}, QVariantList());
    empty->startProcessFileCreation();
    ASSERT_EQ(delegate.completions.size(), 1);
    // Having nothing to restore is still reported as a completion, with an error inside it and no
    // list announced. The assert protects the access to the error on the next line.
    ASSERT_TRUE(delegate.completions.first().errorData);
    EXPECT_EQ(delegate.completions.first().errorData->errorDescription(), "Reason: There are no files to restore");
    EXPECT_TRUE(delegate.lists.isEmpty());
}

// A backup drive's version is its stored file in its machine folder with
// the version's suffix, reported by the file's name; a machine folder that
// is no plain name is not put in front.
TEST_F(RestoreListsTest, ADrivesVersionIsItsStoredFileInItsMachineFolder)
{
    // With desk, the folder is joined to /F1/e1 and the line starts with desk. With two dots, the
    // folder is dropped and the line keeps the stored name's own leading slash.
    for (const auto &[mpc, line] : QList<QPair<QString, QString>>{{"desk", "desk/F1/e1_HVVER002"}, {"..", "/F1/e1_HVVER002"}}) {
        delegate = RecordingCreatorDelegate();
        SolvaneVersionRestoreModel model;
        model.setVersionRestoreType(VersionRestoreType::FileVersion);
        model.setVersion(2);
        model.setFileName("/F1/e1");
        model.setMpcName(mpc);
        model.setDisplayName("a.txt");
        // creator() leaves the operation type alone, and this case needs LocalRestore, so the
        // context is filled in here.
        SolvaneRestoreProcessesFilesCreator::Context context;
        context.operationType = CoreOperationType::LocalRestore;
        context.operationDetailedType = CoreOperationDetailedType::ERestoreVersionOp;
        context.versionModel = model;
        context.userFolder = root.makeDir("/user");
        SolvaneRestoreProcessesFilesCreator lists(context);
        lists.setDelegate(&delegate);
        lists.setPathForOperationFolder(folder + '/');
        lists.setRestorSetWithFetchedDetailsOrFiles({}, QVariantList());
        lists.startProcessFileCreation();
        EXPECT_EQ(list(0), QStringList{line}) << qPrintable(mpc);
        if (mpc == "desk")
            EXPECT_EQ(lists.shownName(line), "a.txt");
    }
}

TEST_F(RestoreListsTest, FolderVersionRestoresCountBackFromEachFilesLatestVersion)
{
    // Three versions back: a file at version 5 gives version 2; one at
    // version 3 (nothing older) or 40 (too far) restores its latest.
    SolvaneVersionRestoreModel model;
    model.setVersion(3);
    auto lists = creator(6, model);
    lists->setVersionForRestore(3);
    // This controller is never started. It only serves as the sender that both callbacks expect.
    SolvaneRestoreSearchController search;
    // Version 5 less 3 gives the suffix 002, and 3 less 3 leaves nothing older, so that line has
    // no suffix. The row for the sub folder has a dash as its version and is neither written nor
    // counted.
    lists->searchDidReceiveData({QVariantMap{{"FileName", "/Mac/d/five.txt"}, {"VersionInfo", "5"}, {"FileSize", "1"}},
                                 QVariantMap{{"FileName", "/Mac/d/three.txt"}, {"VersionInfo", "3"}, {"FileSize", "1"}},
                                 QVariantMap{{"FileName", "/Mac/d/forty.txt"}, {"VersionInfo", "40"}, {"FileSize", "1"}},
                                 QVariantMap{{"FileName", "/Mac/d/sub/"}, {"VersionInfo", "-"}}},
                                &search);
    // No start call is made in this test: the rows come in through the data callback, and the end
    // of the search completes the lists.
    lists->searchDidFinishSuccessfully(&search);
    const QStringList a = list(0);
    const QStringList b = list(1);
    // The three files alternate again: five and forty go to list 0 and three to list 1, each after
    // a marker line.
    ASSERT_EQ(a.size(), 3);
    ASSERT_EQ(b.size(), 2);
    EXPECT_TRUE(a.at(1).endsWith("/Mac/d/five.txt_HVVER002")) << a.at(1).toStdString();
    EXPECT_TRUE(b.at(1).endsWith("/Mac/d/three.txt")) << b.at(1).toStdString();
    EXPECT_TRUE(a.at(2).endsWith("/Mac/d/forty.txt")) << a.at(2).toStdString();
    ASSERT_EQ(delegate.completions.size(), 1);
    EXPECT_EQ(delegate.completions.first().totalFilesConsidered, 3u);
    EXPECT_TRUE(delegate.errors.isEmpty()) << "a folder version restore reports no empty folder";
}

TEST_F(RestoreListsTest, ParentFolderGroupsFollowSortedPaths)
{
    // The input is out of order on purpose. Sorted, it reads /a/b.txt, /a/c/d.txt, /a/e.txt, and
    // only neighbours with the same parent share a group, so /a appears twice. The result is
    // therefore a list of small maps, and a parent must not be taken as a unique key.
    const QVariantList groups =
        SolvaneRestoreProcessesFilesCreator::getParentFolderFileDictWithFileArray({"/a/e.txt", "/a/c/d.txt", "/a/b.txt"});
    EXPECT_EQ(groups, (QVariantList{QVariantMap{{"/a", QStringList{"b.txt"}}}, QVariantMap{{"/a/c", QStringList{"d.txt"}}},
                                    QVariantMap{{"/a", QStringList{"e.txt"}}}}));
}

// ---- Searches against the stand-in ----------------------------------------------

#if defined(SVVORN_STANDIN)

struct RecordingSearchDelegate : SearchControllerDelegateProtocol {
    // The rows of all batches are joined into one flat list, so an empty batch leaves its trace
    // only in the batches counter.
    void searchDidReceiveData(const QVariantList &r, SolvaneRestoreSearchController *) override { records << r; ++batches; }
    void searchDidFinishSuccessfully(SolvaneRestoreSearchController *) override { ++finished; }
    void searchDidFailWithError(const QString &e, SolvaneRestoreSearchController *) override { failures << e; }
    void searchDidCancel(SolvaneRestoreSearchController *) override { ++cancelled; }
    // True after any of the three outcomes, so waiting on it ends on a failure too. The tests must
    // then check which outcome it was.
    bool ended() const { return finished + cancelled + failures.size() > 0; }
    QVariantList records;
    int batches = 0;
    int finished = 0;
    int cancelled = 0;
    QStringList failures;
};

class RestoreSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        account = root.makeDir("/var/lib/solvane-standin/store/store1.example/alice");
        PropertyList::writeFile(account + "/account.plist", QVariantMap{{"password", "pw"}});
        // The third file lies outside /Mac/docs/, the folder being searched, so it would show up
        // if the search reached too far.
        for (const char *name : {"Mac/docs/a.txt", "Mac/docs/sub/b.txt", "Mac/other.txt"})
            root.writeFile(QStringLiteral("/var/lib/solvane-standin/store/store1.example/alice/files/") + name, "x");
        // The user name has a capital letter while the store folder is in lower case; the request
        // is later expected to say alice.
        user.setUserName("Alice");
        user.setVornServerIP("store1.example");
        user.setServerIP("127.0.0.1");
        user.setPort("--port=443");
        user.setEncodedPwd("pw");
        user.setDeviceID("DEV-1");
    }
    // Gives a controller that is ready but not started, so each test can choose the run form. The
    // dedup flag decides whether the device id is passed along.
    std::unique_ptr<SolvaneRestoreSearchController> search(bool dedup)
    {
        auto s = SolvaneRestoreSearchController::initForUser(user);
        s->setDelegate(&delegate);
        s->setExecutorPath(QStringLiteral(SVVORN_STANDIN));
        s->setUserFolderPath(root.makeDir("/user"));
        s->setIsDedup(dedup);
        s->setPathRoot("/Mac/docs/");
        s->setSearchKey("");
        return s;
    }
    QList<QJsonObject> runs() const
    {
        QList<QJsonObject> out;
        for (const QString &line : readList(root.file("/var/lib/solvane-standin/store/runs.jsonl")))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line.toUtf8()).object();
        return out;
    }
    void fault(const QString &text, int count)
    {
        // Opening for writing truncates the file, so a new fault replaces the earlier one and does
        // not add to it.
        QFile f(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonArray{QJsonObject{{"text", text}, {"fail", true}, {"match", "--search"}, {"count", count}}})
                    .toJson());
    }
    QStringList names() const
    {
        QStringList out;
        for (const QVariant &r : delegate.records)
            out << r.toMap().value("FileName").toString();
        return out;
    }

    TestRoot root;
    QString account;
    SolvaneUserData user;
    RecordingSearchDelegate delegate;
};

TEST_F(RestoreSearchTest, ProcessRunnerSearchListsTheFolderThroughTheArgumentFile)
{
    auto s = search(false);
    s->startSearchWithProcessLib();
    // The search ends asynchronously, so nothing may be checked before one of the outcomes has
    // been recorded.
    ASSERT_TRUE(waitFor([&] { return delegate.ended(); }, 20000));
    EXPECT_EQ(delegate.finished, 1) << delegate.failures.join('|').toStdString();
    EXPECT_EQ(names(), (QStringList{"/Mac/docs/a.txt", "/Mac/docs/sub/b.txt"}));
    EXPECT_EQ(delegate.records.first().toMap().value("VersionInfo"), "1");
    EXPECT_EQ(s->FileCount(), 2);

    // The utility got only the argument file; the file held the rest.
    const QList<QJsonObject> logged = runs();
    ASSERT_EQ(logged.size(), 1);
    const QJsonArray argv = logged.first().value("argv").toArray();
    // The length must be checked before argv.at(0) is read below.
    ASSERT_EQ(argv.size(), 1);
    EXPECT_TRUE(argv.at(0).toString().startsWith("--utf8-cmd=")) << argv.at(0).toString().toStdString();
    const QJsonArray arguments = logged.first().value("arguments").toArray();
    EXPECT_EQ(arguments.first().toString(), "--timeout=900");
    // The address uses the lower-case user name and the value given to setVornServerIP, not the
    // one given to setServerIP. The search root follows after home/ and keeps its own slash, hence
    // the two in a row.
    EXPECT_EQ(arguments.last().toString(), "alice@store1.example::home//Mac/docs/");
    EXPECT_TRUE(arguments.contains("--search"));
    EXPECT_TRUE(arguments.contains("--file"));
    EXPECT_FALSE(arguments.contains("--device-id=DEV-1")) << "not a dedup account";
    EXPECT_FALSE(arguments.contains(QStringLiteral(SVVORN_STANDIN)));
}

TEST_F(RestoreSearchTest, DedupNetworkFailureIsRetriedOnceWithNewArguments)
{
    // The first failure: retried with "--search-criteria=2", no failure reported.
    fault("svvorn error: failed to connect to the server", 1);
    auto s = search(true);
    s->startSearchWithProcessLib();
    ASSERT_TRUE(waitFor([&] { return delegate.ended(); }, 30000));
    EXPECT_EQ(delegate.finished, 1) << delegate.failures.join('|').toStdString();
    EXPECT_TRUE(delegate.failures.isEmpty());
    QList<QJsonObject> logged = runs();
    ASSERT_EQ(logged.size(), 2);
    EXPECT_FALSE(logged.at(0).value("arguments").toArray().contains("--search-criteria=2"));
    EXPECT_TRUE(logged.at(1).value("arguments").toArray().contains("--search-criteria=2"));
    EXPECT_TRUE(logged.at(1).value("arguments").toArray().contains("--device-id=DEV-1"));
    // Only the second run adds rows, so each file appears once.
    EXPECT_EQ(names().size(), 2);

    // The same failure twice: the retry fails too, and says so once.
    delegate = RecordingSearchDelegate();
    // A count of 2 makes the retry fail as well, which shows that there is no third attempt to
    // rescue the search.
    fault("svvorn error: failed to connect to the server", 2);
    auto again = search(true);
    again->startSearchWithProcessLib();
    ASSERT_TRUE(waitFor([&] { return delegate.ended(); }, 30000));
    // The condition is never true, so this simply lets 2.5 s pass. A second failure report
    // arriving late would then be seen by the count below.
    waitFor([] { return false; }, 2500);
    EXPECT_EQ(delegate.finished, 0);
    EXPECT_EQ(delegate.failures.size(), 1);
}

TEST_F(RestoreSearchTest, ExecutorSearchAndCancel)
{
    auto s = search(false);
    // The other run form, which must give the same rows as the process runner did.
    s->startSearch();
    ASSERT_TRUE(waitFor([&] { return delegate.ended(); }, 20000));
    EXPECT_EQ(delegate.finished, 1) << delegate.failures.join('|').toStdString();
    EXPECT_EQ(names(), (QStringList{"/Mac/docs/a.txt", "/Mac/docs/sub/b.txt"}));

    // A cancelled process-runner search ends with a cancel, never a finish.
    delegate = RecordingSearchDelegate();
    auto cancelled = search(false);
    cancelled->startSearchWithProcessLib();
    cancelled->cancelSearch();
    ASSERT_TRUE(waitFor([&] { return delegate.ended(); }, 20000));
    // Waits on after the cancel has been reported, so that a finish arriving late would be
    // counted.
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(delegate.cancelled, 1);
    EXPECT_EQ(delegate.finished, 0);
}

TEST_F(RestoreSearchTest, OutputWithOnlyFoldersGivesAnEmptyBatch)
{
    auto s = search(false);
    // The output is parsed directly, without a run. The folder row is dropped and not counted as a
    // file, yet the delegate still gets its call, with an empty batch.
    s->parseSearchOutput({QStringLiteral("<item fname=\"/Mac/docs/sub/\" restype=\"D\" size=\"-\" file_ver=\"-\" "
                                         "mod_time=\"2026/01/01 00:00:00\" thumb=\"0\" in_trash=\"0\" ref_id=\"1\" />")});
    EXPECT_EQ(delegate.batches, 1);
    EXPECT_TRUE(delegate.records.isEmpty());
    EXPECT_EQ(s->FileCount(), 0);
}

#endif

// ---- Destinations ----------------------------------------------------------------------

TEST(RestoreDestinationTest, OnlyTheProfilesHomeOrItsVolumesAreAccepted)
{
    TestRoot root;
    const QString home = root.makeDir("/home/pat");
    const QString other = root.makeDir("/home/sam");
    root.makeDir("/etc");
    // The link lies inside the home folder but leads out of it, so comparing path texts alone
    // would accept what is below it.
    QFile::link(root.file("/etc"), home + "/etc-link");

    HVBackupProgressLogger &logger = *HVBackupProgressLogger::progressLogger();
    QString error;
    const std::optional<QString> made =
        RestoreDestination::confine(home + "/Restored/new", "pat", std::nullopt, &error, logger);
    ASSERT_TRUE(made) << error.toStdString();
    // The returned path is the canonical one, so the expectation resolves the home folder too, in
    // case the temporary root is itself reached through a link. The check after it shows that the
    // missing folders were created.
    EXPECT_EQ(*made, QFileInfo(home).canonicalFilePath() + "/Restored/new");
    EXPECT_TRUE(QFileInfo(*made).isDir());

    // These cover another user's home, system folders inside and outside the test root, a step up
    // with two dots, a link leading out, a relative path and a line break in the name.
    for (const QString &refused : {other + "/x", root.file("/etc"), QStringLiteral("/etc"), home + "/../sam/x",
                                   home + "/etc-link/x", QStringLiteral("relative/x"), home + "/a\nb"}) {
        // The message is cleared in each round, as one left from the round before would satisfy
        // the check on its text.
        error.clear();
        EXPECT_FALSE(RestoreDestination::confine(refused, "pat", std::nullopt, &error, logger)) << refused.toStdString();
        EXPECT_TRUE(error.contains("outside your home folder")) << error.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(other + "/x"));
    // This is where the refused path through etc-link would have landed, so a refusal must come
    // before any folder is made.
    EXPECT_FALSE(QFileInfo::exists(root.file("/etc/x")));
    // The path lies in an existing home, but the profile name is unknown, and that is enough for a
    // refusal.
    EXPECT_FALSE(RestoreDestination::confine(home + "/x", "nobody-here", std::nullopt, &error, logger));
}

} // namespace
