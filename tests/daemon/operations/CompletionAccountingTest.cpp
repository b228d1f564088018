// The counts a backup ends with: every considered file is backed up, in
// sync or failed, and the items that never reached an engine (gone before
// the transfer, unreadable folders, names with line breaks) are named in
// the details log.
#include "operations/CompletionAccounting.h"
#include "CoreOperationsTestContext.h"
#include "operations/SolvaneCoreOperationManager.h"

#include "joblists/SolvaneOperationProcessesFilesCreator.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Checks the arithmetic that closes a backup, first as bare rules and then through a manager. The
// rule tests build a stats model with counts(), pass it to a CompletionAccounting function that
// changes it in place, and compare the counts and the returned records. The fixture tests feed
// engine reports, skipped names and missing items to a TestManager, whose error records arrive at
// a RecordingController. Completion needs its input first: the creator must have checked the
// backup set, and the totals must be set, before completeBackupAccounting() is called.
SolvaneCoreOperationStatsModel counts(quint64 considered, quint64 success, quint64 sync, quint64 failure)
{
    SolvaneCoreOperationStatsModel s;
    s.setFileCountConsideredForEngine(considered);
    s.setFileCountSuccessForEngine(success);
    s.setFileCountSyncForEngine(sync);
    s.setFileCountFailureForEngine(failure);
    return s;
}

// The paths differ in their last number, so a lost, doubled or reordered record shows in a
// comparison. With n of 0 the list is empty.
QStringList names(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("/home/u/line\nbreak%1").arg(i);
    return out;
}

// The counts before the check, the number of names with line breaks, and the two counts and the
// flag expected afterwards. Success and sync have no expected value of their own because they must
// not change.
struct MismatchCase {
    const char *what;
    quint64 considered, success, sync, failure;
    int newline;
    quint64 wantConsidered, wantFailure;
    bool wantFlag;
};

// The gap is considered less success, sync and failure. With 10, 7, 1 and 0 it is 2, which becomes
// 2 failures. With 10, 8, 1 and 0 it is 1, so three names with line breaks still make just 1
// failure. With no gap, as in 10, 9, 1 and 0, two names raise considered to 12 and failures to 2.
// The flag is expected where the given counts do not add up, not where names alone were added.
TEST(CompletionAccountingRules, MismatchCheckSettlesTheFailureCount)
{
    const MismatchCase cases[] = {
        {"gap becomes failures", 10, 7, 1, 0, 0, 10, 2, true},
        {"newline names beyond the gap are taken back", 10, 8, 1, 0, 3, 10, 1, true},
        {"no gap: newline names are added, considered and failed", 10, 9, 1, 0, 2, 12, 2, false},
        {"nothing considered: the newline names are", 0, 0, 0, 0, 2, 2, 2, false},
        {"engines counted more than considered", 5, 4, 2, 1, 0, 5, 1, true},
        {"counts that add up stay", 6, 3, 2, 1, 0, 6, 1, false},
    };
    for (const MismatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        SolvaneCoreOperationStatsModel stats = counts(c.considered, c.success, c.sync, c.failure);
        const auto outcome = CompletionAccounting::checkForFailureCountMismatch(stats, names(c.newline), nullptr);
        EXPECT_EQ(stats.fileCountConsideredForEngine(), c.wantConsidered);
        EXPECT_EQ(stats.fileCountFailureForEngine(), c.wantFailure);
        // The check may move just the considered and failure counts. What the engines reported as
        // done or in sync stays as it was.
        EXPECT_EQ(stats.fileCountSuccessForEngine(), c.success);
        EXPECT_EQ(stats.fileCountSyncForEngine(), c.sync);
        EXPECT_EQ(stats.didFailureCountMismatchOccur(), c.wantFlag);
        // All the names come back in order, even where not all of them count: the second case
        // returns three names for a single failure.
        EXPECT_EQ(outcome.newlineRecords, names(c.newline));
    }
}

// Holds just the path and the status, under the keys the accounting is given in its missing sync
// records.
QVariantMap syncRecord(const QString &path, int status)
{
    return {{QStringLiteral("FILE_PATH"), path}, {QStringLiteral("BACKUP_STATUS"), status}};
}

// A file that failed through the tunnel and was restored when its engine
// was relaunched directly is no failure: every file came back.
TEST(CompletionAccountingRules, FailuresARetryUndidAreSettledForRestores)
{
    struct Case {
        const char *what;
        quint64 considered, success, sync, failure;
        quint64 wantFailure;
        bool changed;
    };
    // The excess is success, sync and failure less considered, and it comes off the failures. With
    // 4 considered, 4 successes and 1 failure it is 1, so no failure is left; with 10, 8, 1 and 2
    // it is 1, so one of the two stays. In the fifth case success and sync alone make 6 of 5,
    // which no retry explains, so nothing is changed. A considered count of 0 gives no measure for
    // an excess either.
    const Case cases[] = {
        {"every file back after a failed try", 4, 4, 0, 1, 0, true},
        {"one failed for good, one undone", 10, 8, 1, 2, 1, true},
        {"counts that add up stay", 10, 8, 1, 1, 1, false},
        {"fewer counted than considered: not this rule", 10, 7, 1, 1, 1, false},
        {"successes alone past the considered count stay", 5, 4, 2, 1, 1, false},
        {"nothing counted as considered: failures stay", 0, 0, 0, 2, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SolvaneCoreOperationStatsModel stats = counts(c.considered, c.success, c.sync, c.failure);
        // The return value tells whether the counts were changed, so it must be false in each case
        // that keeps its failures.
        EXPECT_EQ(CompletionAccounting::settleFailuresUndoneByRetries(stats), c.changed);
        EXPECT_EQ(stats.fileCountFailureForEngine(), c.wantFailure);
        EXPECT_EQ(stats.fileCountSuccessForEngine(), c.success);
    }
}

// Three blocks on applyMissingItems(): plain missing files, a deduplicating account with database
// records, and a call without the special-failure notice.
TEST(CompletionAccountingRules, MissingItemsMoveToTheFailures)
{
    // Storage service (server type 0): every missing file is a new failure
    // and gets its record, whatever the database said.
    {
        // The counts add up before and after: 3 + 1 + 0 is 4, and with two missing files 3 + 1 + 2
        // is 6.
        SolvaneCoreOperationStatsModel stats = counts(4, 3, 1, 0);
        CompletionAccounting::MissingItems items;
        items.missingFiles = {"/h/a", "/h/b"};
        items.missingFolders = {"/h/gone"};
        items.notifySpecialFailureState = true;
        const QStringList records = CompletionAccounting::applyMissingItems(stats, items, nullptr);
        // Files come first and folders after them. The folder gets a record but raises no count,
        // so three records stand against two failures.
        EXPECT_EQ(records, (QStringList{"/h/a", "/h/b", "/h/gone"}));
        EXPECT_EQ(stats.fileCountConsideredForEngine(), 6u);
        EXPECT_EQ(stats.fileCountFailureForEngine(), 2u);
        EXPECT_EQ(stats.fileCountSpecialErrorForEngine(), 2u);
    }
    // Deduplicating: a file the database held as in sync leaves the sync
    // count for the failures; one never backed up gets no record. More
    // database records than missing files add nothing (no wrap-round).
    {
        // Considered stays at 4 here while the parts shift: 2 + 1 before, then 2 + 0 + 2 once the
        // sync count has given way to the failures.
        SolvaneCoreOperationStatsModel stats = counts(4, 2, 1, 0);
        stats.setFileCountSyncFetchedFromDB(1);
        CompletionAccounting::MissingItems items;
        items.missingFiles = {"/h/a"};
        // Three records against one missing file and a sync count of 1, so the code is pushed past
        // both limits at once.
        items.missingSyncRecords = {syncRecord("/h/a", 1), syncRecord("/h/b", 0), syncRecord("/h/c", 0)};
        items.notifySpecialFailureState = true;
        items.serverType = AccountServerType::Dedup;
        QStringList traces;
        const QStringList records = CompletionAccounting::applyMissingItems(stats, items, &traces);
        EXPECT_TRUE(records.isEmpty());
        EXPECT_EQ(stats.fileCountConsideredForEngine(), 4u);
        EXPECT_EQ(stats.fileCountSyncForEngine(), 0u);
        EXPECT_EQ(stats.fileCountFailureForEngine(), 2u);
        EXPECT_EQ(stats.fileCountSpecialErrorForEngine(), 2u);
        EXPECT_EQ(stats.fileCountSyncFetchedFromDB(), 0u);
        // The trace shows that a further reduction was tried and stopped at 0. These counts are
        // unsigned, so going below would give a huge number.
        EXPECT_TRUE(traces.contains("Sync count already 0, cannot reduce further."));
    }
    // Without the special-failure notice only the records are written.
    {
        SolvaneCoreOperationStatsModel stats = counts(4, 3, 1, 0);
        CompletionAccounting::MissingItems items;
        items.missingFiles = {"/h/a"};
        EXPECT_EQ(CompletionAccounting::applyMissingItems(stats, items, nullptr), QStringList{"/h/a"});
        // Compares the whole model, so a change to any of the counts it holds would fail, not just
        // one to the failures.
        EXPECT_EQ(stats, counts(4, 3, 1, 0));
    }
}

// Empties the starting, stopping and ejection hooks and lets engine processing go on, so the
// inherited counting and reporting run by themselves.
class TestManager : public SolvaneCoreOperationManager {
public:
    // The test drives the manager itself: nothing starts or stops a run.
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
    void cancelOperation() override {}
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return true; }
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}
};

// Stands at the receiving end of the manager and keeps two things in order of arrival: the error
// records and the success entries to be taken out again. Other notices are dropped.
class RecordingController : public SolvaneCoreOperationManagerProtocols {
public:
    void operationDidStart() override {}
    void operationDidReceiveSuccessFileData(const OperationProgressDetails &) override {}
    void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &error) override { errors << error; }
    void operationDidStartRetry() override {}
    void operationDidCompleteEngineFileGeneration() override {}
    void operationDidCompleteWithStatus(int, const SolvaneCoreOperationStatsModel &,
                                        const std::optional<SolvaneOperationErrorDataModel> &) override
    {
    }
    // Called when a file already listed as a success turns out not to be one, as with a retained
    // update.
    void removeSuccessFileEntries(const QStringList &files) override { removed << files; }
    QList<SolvaneOperationErrorDataModel> errors;
    QStringList removed;
};

// Builds an engine's failure report. An empty file name stands for a report that names no file,
// which the manager treats differently for some descriptions.
SolvaneOperationErrorDataModel failure(qint64 code, const QString &file, const QString &description)
{
    SolvaneOperationErrorDataModel e;
    e.setFailureType(OperationFailureType::Failure);
    e.setErrorCode(code);
    e.setErrorFileName(file);
    e.setErrorDescription(description);
    return e;
}

// Sets up a manager with an account, a profile, operation data and a recording delegate, and makes
// the account's folder, where the tests place the lists that completion reads.
class CompletionAccounting_ : public ::testing::Test {
protected:
    void SetUp() override
    {
        SolvaneUserData user;
        user.setUserName(userName);
        manager.setUserObject(user);
        manager.setContext(processOperationsContext());
        manager.setProfile(profile);
        manager.setControllerDelegate(&controller);
        manager.setOperationData(data);
        data->setOperationType(1);
        data->setEngineFileCreationState(SolvaneEnginePoolOperationData::kAllInputListsWritten);
        // Spelled out by hand rather than asked of the file manager, so the tests also pin where
        // completion looks for its lists.
        accounts = Paths::homeFolder(profile) + "/.local/share/Solvane/Accounts/" + userName;
        QDir().mkpath(accounts);
    }
    // Picks the file names recorded under one error code, in order of arrival. The tests compare
    // whole lists, so an extra or doubled record fails too.
    QStringList records(qint64 code) const
    {
        QStringList out;
        for (const auto &e : controller.errors)
            if (e.errorCode() == code)
                out << e.errorFileName();
        return out;
    }

    // Members are destroyed in reverse order. The manager holds a pointer to the controller, so it
    // is declared after it and goes first, and the root outlives them both.
    TestRoot root;
    const QString profile = QStringLiteral("acctprofile"), userName = QStringLiteral("acct@example.com");
    QString accounts;
    std::shared_ptr<SolvaneOperationDataModel> data = std::make_shared<SolvaneOperationDataModel>();
    RecordingController controller;
    TestManager manager;
};

// One manager goes through the reports in sequence, so the counts carry over from step to step and
// the order of the calls matters.
TEST_F(CompletionAccounting_, EngineReportsKeepTheirCorrectionsUntilTheyCanApply)
{
    manager.setTotalFilesConsidered(5, 500);
    SolvaneEngineDetails engine;
    // A folder clashing with a file of its name, reported without a name:
    // no failure and no record. With a name it is a failed file.
    const QString clash = "SVVORN:(directory) a file name with the same directory name already exists";
    // The same text is sent twice, first without and then with a file name. Just the second raises
    // the failures, from 0 to 1.
    manager.engineDidReceiveErrorForFileData(failure(0, QString(), clash), engine);
    EXPECT_EQ(manager.progressStatsModel().fileCountFailureForEngine(), 0u);
    EXPECT_TRUE(controller.errors.isEmpty());
    manager.engineDidReceiveErrorForFileData(failure(0, "/h/x", clash), engine);
    EXPECT_EQ(manager.progressStatsModel().fileCountFailureForEngine(), 1u);

    // Missing and unknown paths are special errors.
    manager.engineDidReceiveErrorForFileData(failure(OperationErrorCode::FileMissing, "/h/m", "gone"), engine);
    manager.engineDidReceiveErrorForFileData(failure(OperationErrorCode::PathNotFound, "/h/n", "unknown"), engine);
    EXPECT_EQ(manager.progressStatsModel().fileCountSpecialErrorForEngine(), 2u);

    // A retained update while nothing has succeeded waits for an engine
    // end with enough successes, then takes one success back.
    manager.engineDidReceiveErrorForFileData(failure(OperationErrorCode::UpdateRetained, "/h/r", "retained"), engine);
    // With 0 successes there is nothing to take back, so this engine end must leave the count at 0
    // and keep the correction waiting.
    manager.engineDidCompleteProcessingwithEngineDetails(engine);
    EXPECT_EQ(manager.progressStatsModel().fileCountSuccessForEngine(), 0u);
    // Puts in the successes that engines would have reported, so that the waiting correction has
    // something to come off.
    manager.updateProgressStatsModel([](SolvaneCoreOperationStatsModel &s) {
        s.setFileCountSuccessForEngine(2);
        s.setTotalBackedUpSizeConsideredForEngine(300);
    });
    engine.engineUpdateRetainFailureList = {"/h/r"};
    engine.backedupSize = 100;
    manager.engineDidCompleteProcessingwithEngineDetails(engine);
    // 2 successes less the retained one leave 1, and the 300 bytes less the engine's 100 leave
    // 200.
    EXPECT_EQ(manager.progressStatsModel().fileCountSuccessForEngine(), 1u);
    EXPECT_EQ(manager.progressStatsModel().totalBackedUpSizeConsideredForEngine(), 200u);
    EXPECT_EQ(controller.removed, QStringList{"/h/r"});
    // An engine end with empty details must not apply the correction again, or the success count
    // would fall to 0.
    manager.engineDidCompleteProcessingwithEngineDetails(SolvaneEngineDetails());
    EXPECT_EQ(manager.progressStatsModel().fileCountSuccessForEngine(), 1u);
}

// Brings the sources of unbacked items together in one completion: a missing file and folder, an
// unreadable folder, and names with line breaks from both the list file and this run. Each must be
// recorded under its own code, and the final counts must still add up.
TEST_F(CompletionAccounting_, CompletionNamesMissingUnreadableAndNewlineItemsAndCountsAddUp)
{
    const QString home = Paths::homeFolder(profile);
    const QString present = root.makeDir("/home/" + profile + "/docs");
    const QString missingFile = home + "/docs/removed.txt";
    const QString missingFolder = home + "/docs/gone";
    const QString unreadable = home + "/docs/locked";
    // The folder is never created: its entry in this list is what has to lead to the record.
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/PermissionDeniedLocalFolders.plist", QVariantList{unreadable}));
    const QString newlineFile = accounts + "/NewlineFilesList.plist";
    // One name the list creator left out (and reported) in this run, also in
    // the list: it is one considered file, one failure and one record.
    const QString leftOut = home + "/docs/left\nout";
    // The report carries code 9999, while the record expected at the end stands under None. The
    // name is also in the list below, so counting both sources would double it.
    manager.didSkipPathWithLineBreak(leftOut, failure(9999, leftOut, "skipped"));
    const QVariantMap lists{{"LocalNewlineFilesList", QVariantList{home + "/docs/a\nb", leftOut}},
                            {"OnlineNewlineFilesList", QVariantList{home + "/docs/c\nd"}}};
    ASSERT_TRUE(PropertyList::writeFile(newlineFile, lists));

    SolvaneHandedListsCreator creator;
    creator.setDelegate(&manager);
    // The manager has to be the creator's delegate before the check runs, so that it can be told
    // what the check finds.
    creator.setOperationSet({present, missingFile, missingFolder});
    // Looks for the entries of the set on disk. Completion takes the findings from this creator,
    // so the check has to come first.
    creator.checkForMissingBackupsetContent();
    manager.setNotifySpecialFailureState(true);
    manager.setTotalFilesConsidered(6, 600);
    // Puts in the engines' part: 3 successes and 1 file in sync out of the 6 considered.
    manager.updateProgressStatsModel([](SolvaneCoreOperationStatsModel &s) {
        s.setFileCountSuccessForEngine(3);
        s.setFileCountSyncForEngine(1);
    });

    manager.completeBackupAccounting(&creator);

    const SolvaneCoreOperationStatsModel stats = manager.progressStatsModel();
    // The missing file and the missing folder share one code, with the file first.
    EXPECT_EQ(records(OperationErrorCode::FileMissing), (QStringList{missingFile, missingFolder}));
    EXPECT_EQ(records(OperationErrorCode::FolderNotReadable), QStringList{unreadable});
    // The name from the online list is absent: just the local names are recorded, and leftOut
    // appears once although it was reported twice.
    EXPECT_EQ(records(OperationErrorCode::None), (QStringList{home + "/docs/a\nb", leftOut}));
    // Each record has to be a plain failure whose description names the file, so that a line in
    // the log can be understood by itself.
    for (const auto &e : controller.errors) {
        EXPECT_EQ(e.FailureType(), OperationFailureType::Failure);
        EXPECT_TRUE(e.errorDescription().contains(e.errorFileName())) << e.errorDescription().toStdString();
    }
    // Together with the next check this fixes the failures at 4: 8 considered less 3 successes and
    // 1 in sync.
    EXPECT_EQ(stats.fileCountConsideredForEngine(),
              stats.fileCountSuccessForEngine() + stats.fileCountSyncForEngine() + stats.fileCountFailureForEngine());
    EXPECT_EQ(stats.fileCountConsideredForEngine(), 8u);
    // The local list is emptied, the enumeration's online list kept.
    const QVariantMap after = PropertyList::readDictionary(newlineFile);
    // Emptied once its names are recorded, so a later completion does not report the same names
    // again.
    EXPECT_TRUE(after.value("LocalNewlineFilesList").toList().isEmpty());
    EXPECT_EQ(after.value("OnlineNewlineFilesList").toList().size(), 1);
}

// A stop leaves files that were considered but never tried. Completion still names what is gone
// from disk, but must not turn the untried files into failures.
TEST_F(CompletionAccounting_, AStoppedBackupNamesItsMissingItemsWithoutSettlingCounts)
{
    const QString missingFile = Paths::homeFolder(profile) + "/docs/removed.txt";
    // Makes the folder but not the file, so the file alone is missing.
    root.makeDir("/home/" + profile + "/docs");
    SolvaneHandedListsCreator creator;
    creator.setDelegate(&manager);
    creator.setOperationSet({missingFile});
    creator.checkForMissingBackupsetContent();
    // Has to be set before completion, which treats a stopped run differently from one that ran to
    // its end.
    data->setOperationCurrentState(SolvaneOperationDataModel::kStopped);
    manager.setTotalFilesConsidered(10, 0);

    manager.completeBackupAccounting(&creator);

    EXPECT_EQ(records(OperationErrorCode::FileMissing), QStringList{missingFile});
    // The gone entry is one of the set's files not backed up; the files
    // the stop left are not settled as failures.
    EXPECT_EQ(manager.progressStatsModel().fileCountFailureForEngine(), 1u);
    // The missing file adds one to the 10 considered and is the single failure. The other 10 stay
    // open as a gap, and the mismatch flag stays off.
    EXPECT_EQ(manager.progressStatsModel().fileCountConsideredForEngine(), 11u);
    EXPECT_FALSE(manager.progressStatsModel().didFailureCountMismatchOccur());
}

} // namespace
