// The restore browser's delete of account items without a window: the
// question, the session log's list, the hand-over of the deleted items to
// the daemon, and the routes of the failures that sign out.
#include "ServerItemDelete.h"

#include "ScriptedAlertAsker.h"
#include "TestRoot.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "AppHookGoldenFrames.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Drives ServerItemDelete by calling its callbacks by hand, so the tests run without the delete
// utility or a daemon. The fixture installs routes that write down what the class asks for: log
// reports, daemon records and sign-out calls each land in a list, and the message signal fills a
// fourth. Apart from the test of the question, a test starts the recorder, feeds in deleted paths
// or errors, and calls one ending callback. It then compares those lists and the session log file
// on disk.
class ServerDelete : public ::testing::Test {
protected:
    // The account name is set first because a later test looks up the hand-over file by it. The
    // deduplication state is static in HVUtility and outlives a fixture, so it is put to false
    // here before a test begins.
    void SetUp() override
    {
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("ann@example.com"));
        QDir().mkpath(SVSupportFileManager::svFileManager()->pathForApplicationFile(42));
        HVUtility::setUserTypeWithDedupState(false);
        ServerItemDelete::Routes routes{.logOutOnAccountCancel = [this] { calls << "logout"; },
                                        .encryptionVerificationFailed = [this] { calls << "encryption key"; }};
        routes.sendLogReport = [this](const QVariantMap &r) { reports << r.value("operationStatus").toString(); };
        routes.sendToDaemon = [this](const ChannelRecord &record) {
            // The frame built from the record is held against the golden frames before its type is
            // noted, so a change of wire format fails in whichever test sends a record.
            EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
            const QString type = clientRecordType(record);
            const QVariantMap data = clientRecordData(record);
            sent << type;
            return true;
        };
        routes.adoptDevice = [this] { calls << "devices"; };
        routes.logOutOnComputerDelete = [this] { calls << "computer deleted"; };
        del.setRoutes(routes);
        del.setAsker(&asker);
        QObject::connect(&del, &ServerItemDelete::message, [this](const QString &m) { messages << m; });
    }
    // The file manager is a singleton shared with other tests in the process, so the name given in
    // SetUp has to be taken back.
    void TearDown() override { SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("")); }

    QString sessionLog()
    {
        QFile f(del.recorder()->sessionFile());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(f.fileName());
        return QString::fromUtf8(f.readAll());
    }

    // Members are built in this order and destroyed in reverse, so the test root exists before the
    // delete object and outlives it.
    TestRoot root;
    ScriptedAlertAsker asker;
    ServerItemDelete del;
    QStringList reports, sent, calls, messages;
};

} // namespace

TEST_F(ServerDelete, NothingChosenOrNoAsksAndRunsNothing)
{
    del.deleteItems({});
    EXPECT_EQ(messages, QStringList{"No items selected"});
    EXPECT_TRUE(asker.asked.isEmpty());
    // A path with a line break is turned away before the question. Paths are handed over one to a
    // line, so such a name would read as two items.
    del.deleteItems({"desk/two\nlines"});
    EXPECT_TRUE(asker.asked.isEmpty());
    // The scripted 0 declines although "Yes" is the first button, so an answer is not a button's
    // index.
    asker.answers = {0};
    del.deleteItems({"desk/a.txt"});
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, "Would you like to delete the selected item(s)?");
    EXPECT_EQ(asker.asked.first().buttons.mid(0, 2), (QStringList{"Yes", "No"}));
    EXPECT_FALSE(del.isRunning());
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(ServerDelete, TheListShowsBackslashPairsSingleAndTheDeletedItemsAreHandedOverOnce)
{
    // In C++ escapes the first path holds two backslashes and comes out with one; the second holds
    // a single one and keeps it. A line break follows each path, the last included.
    EXPECT_EQ(ServerItemDelete::contentText({"/desk/a\\\\b.txt", "/desk/c\\d"}), "/desk/a\\b.txt\n/desk/c\\d\n");
    const QStringList paths{"/desk/a.txt", "/desk/sub/"};
    // deleteItems would ask first, so the test opens the recorder's session itself and passes the
    // text that the log shows under "Delete Content:".
    del.recorder()->start(TrashOpRecorder::Kind::Delete, paths, ServerItemDelete::contentText(paths));
    del.deleteDidStart(nullptr);
    del.deleteDidReceiveData("/desk/a.txt");
    del.deleteDidReceiveData("/desk/sub/");
    del.deleteDidFinishSuccessfully(nullptr);
    // Two deleted paths still make one record: the paths are gathered as they arrive and handed
    // over when the run ends.
    EXPECT_EQ(sent, QStringList{"DeleteFilesFromDB"});
    EXPECT_EQ(reports, QStringList{"Success"});
    const QString text = sessionLog();
    EXPECT_TRUE(text.contains("\nDelete Content:\n/desk/a.txt\n/desk/sub/\n")) << qPrintable(text);
    // The line for a deleted file drops the leading slash, while the content list above it keeps
    // the path as given.
    EXPECT_TRUE(text.contains("] File: desk/a.txt \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("\nDeleted successfully \n" + QString(50, '-'))) << qPrintable(text);

    // Nothing reported deleted: nothing handed over, and not a success.
    del.recorder()->start(TrashOpRecorder::Kind::Delete, {"/desk/b.txt"});
    // This run ends well but no path was received in between, so the count of sent records stays
    // at one and the report turns to "Failure".
    del.deleteDidStart(nullptr);
    del.deleteDidFinishSuccessfully(nullptr);
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(reports.last(), "Failure");
    const QString second = sessionLog();
    // Cutting at the last "Delete Content:" keeps the first run's success line out of this check.
    EXPECT_FALSE(second.mid(second.lastIndexOf("Delete Content:")).contains("Deleted successfully")) << qPrintable(second);
}

// A deduplicating account's items are named from the account's top, as
// the server keeps them: shown and handed over whole.
TEST_F(ServerDelete, ADeduplicatingAccountsItemsAreHandedOverAsTheServerKeepsThem)
{
    HVUtility::setUserTypeWithDedupState(true);
    const QStringList paths{"/home/ann/a/b/big.bin", "/home/ann/a/sub"};
    del.recorder()->start(TrashOpRecorder::Kind::Delete, paths, ServerItemDelete::contentText(paths));
    del.deleteDidStart(nullptr);
    for (const QString &p : paths)
        del.deleteDidReceiveData(p);
    del.deleteDidFinishSuccessfully(nullptr);
    // Put back before the assertions, because a failing ASSERT_TRUE returns from the test at once.
    HVUtility::setUserTypeWithDedupState(false);
    EXPECT_EQ(sent, QStringList{"DeleteFilesFromDB"});
    const QString text = sessionLog();
    EXPECT_TRUE(text.contains("] File: home/ann/a/b/big.bin \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("] File: home/ann/a/sub \n")) << qPrintable(text);
    QFile handOver(DeletedPathsHandOver(true).filePath("ann@example.com"));
    ASSERT_TRUE(handOver.open(QIODevice::ReadOnly)) << qPrintable(handOver.fileName());
    // The file keeps the leading slashes that the log lines drop, and has a line break between
    // paths but none at the end.
    EXPECT_EQ(handOver.readAll(), "/home/ann/a/b/big.bin\n/home/ann/a/sub");
}

TEST_F(ServerDelete, FailuresThatSignOutWriteNoFailureLine)
{
    // Each case gives the error text, the route it must take and the log text expected. An empty
    // call means no sign-out route; an empty logged text means no failure line.
    struct Case {
        QString error, call, logged;
    } cases[] = {
        {"svvorn error: account has been cancelled", "logout", ""},
        {"svvorn error: failed to get the device information", "devices", ""},
        {"Error: device is deleted/removed.", "computer deleted", ""},
        {"svvorn error: unauthorized user", "", "Unable to continue the delete operation.\n Reason : Unexpected error."},
        {"", "", "Delete operation failed with error: "},
    };
    for (const Case &c : cases) {
        calls.clear();
        messages.clear();
        del.recorder()->start(TrashOpRecorder::Kind::Delete, {"/desk/a.txt"});
        del.deleteDidFailWithError(c.error, nullptr);
        EXPECT_EQ(calls, c.call.isEmpty() ? QStringList() : QStringList{c.call}) << qPrintable(c.error);
        const QString text = sessionLog();
        EXPECT_TRUE(text.contains("End Time: ")) << qPrintable(text);
        // Both sides are truth values: a failure line must be present exactly when the case
        // expects one. The last case has an empty error and still gets its line, with nothing
        // after the colon.
        EXPECT_EQ(text.contains("failed with error") || text.contains("Unexpected error"), !c.logged.isEmpty()) << qPrintable(text);
        if (!c.logged.isEmpty())
            EXPECT_TRUE(text.contains(c.logged)) << qPrintable(text);
        EXPECT_EQ(reports.last(), "Failure");
        // A removed computer signs out without a message.
        EXPECT_EQ(messages.value(0), c.call == "computer deleted" ? QString() : QStringLiteral("Unable to delete. Try later."));
    }
    // No case reported a deleted path, so none of the five failures sends a record.
    EXPECT_TRUE(sent.isEmpty());
    del.recorder()->start(TrashOpRecorder::Kind::Delete, {"/desk/a.txt"});
    del.deleteDidCancel(nullptr);
    // The console's report of a stopped delete says "Success".
    EXPECT_EQ(reports.last(), "Success");
}

// Items the utility names as not deleted make the delete a failure that
// counts them and gives the reason, whether the run then ends well or as a
// failure; what it did delete is handed to the daemon either way.
TEST_F(ServerDelete, ItemsTheUtilityLeftMakeAFailureThatCountsThem)
{
    for (const bool runFailed : {false, true}) {
        SCOPED_TRACE(runFailed ? "run failed" : "run ended");
        sent.clear();
        messages.clear();
        const QStringList paths{"/desk/a.txt", "/desk/b.txt", "/desk/c.txt"};
        del.recorder()->start(TrashOpRecorder::Kind::Delete, paths, ServerItemDelete::contentText(paths));
        del.deleteDidStart(nullptr);
        del.deleteDidReceiveData("/desk/a.txt");
        del.deleteDidReceiveErrorWithReason("/desk/b.txt", "Permission denied");
        del.deleteDidReceiveErrorWithReason("/desk/c.txt", "Permission denied");
        // With items left over, both endings must give the same message. The run's own error text
        // gives way to the count of items.
        if (runFailed)
            del.deleteDidFailWithError("Unable to perform the delete operation.", nullptr);
        else
            del.deleteDidFinishSuccessfully(nullptr);
        EXPECT_EQ(sent, QStringList{"DeleteFilesFromDB"});
        EXPECT_EQ(del.deletedPaths(), QStringList{"/desk/a.txt"});
        // Three paths were started, one was deleted and two were refused, which gives "2 of 3".
        EXPECT_EQ(messages.value(0), "2 of 3 items could not be deleted. Reason: Permission denied");
        EXPECT_EQ(reports.last(), "Failure");
        const QString text = sessionLog();
        EXPECT_TRUE(text.contains("Not deleted File: /desk/b.txt Reason: Permission denied")) << qPrintable(text);
        EXPECT_FALSE(text.contains("Deleted successfully")) << qPrintable(text);
    }
    // A total of one takes the singular "item", and with no reasons the "Reason:" part is left
    // out.
    EXPECT_EQ(ServerItemDelete::failedItemsText(1, 1, {}), "1 of 1 item could not be deleted");
}
