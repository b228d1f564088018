// The local pane's summary of a finished run, word for word: every figure
// a completion can carry, counts sent as texts and as numbers, the reason
// (kept, or replaced by the ejection sentence) and the flags sent in each
// of their forms.
#include "ProgressRecord.h"
#include "TestRoot.h"

#include "DestinationVolumes.h"
#include "LocalBackupViewController.h"
#include "LocalPaneRecorder.h"
#include "LocalSetFiles.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Feeds the end of a backup run to a new LocalBackupViewController and compares the whole summary
// string, so a changed blank, line break or order fails a case. Both tests walk a table and hand
// expectSummary a callback that delivers the case: one as a progress record made from JSON, the
// other as a list of a map and a state word. An empty expected string means that no summary may be
// visible. The end time comes from the clock, so it is masked with * before the comparison and the
// expected texts are written with that mask.
LocalSetFiles setFilesIn(const QString &acct)
{
    return LocalSetFiles{acct + "/LocalBackupset.plist", acct + "/TempLocalBackupset.plist",
                         acct + "/LocalBackupsetSize.plist", acct + "/NewLocalBackupsetSize.plist",
                         acct + "/LocalBackupsetSizeFlag.txt"};
}

// A completion frame; a status below 0 is left out.
QJsonObject completion(int status, const QJsonValue &show, const QJsonObject &stats)
{
    // The show flag is a QJsonValue rather than a bool so that a case can send it as a text, a
    // number or a bool; the table uses "1", "true", 1, "0" and false.
    QJsonObject data{{"shouldShowDisplaySummary", show}, {"statsData", stats}};
    if (status >= 0)
        data.insert("completionStatus", status);
    return QJsonObject{{"progressType", 6}, {"operationType", 1}, {"operationDetailedType", 8}, {"profileName", "alice"},
                       {"operationData", data}};
}

// The end time is the window's own clock: the line is kept, its time left out.
QString withoutEndTime(QString text)
{
    // The pattern needs the two blanks after End and the blank before the line break, so a line
    // that lost either stays unmasked and fails the comparison. "End  Time: 12-27-2026 10:05:00 AM
    // \n" becomes "End  Time: * \n".
    return text.replace(QRegularExpression(QStringLiteral("End  Time: [^\n]* \n")), QStringLiteral("End  Time: * \n"));
}

// A fresh pane given one end: its summary as expected (empty: none shown).
void expectSummary(const std::function<void(LocalBackupViewController &)> &end, const QString &expected)
{
    // Order matters: the view holds pointers to the volumes and the hooks, and being declared last
    // it is destroyed first.
    TestRoot root;
    LocalPaneRecorder hooks;
    DestinationVolumes volumes{DestinationVolumes::Files{}};
    LocalBackupViewController view(&volumes, setFilesIn(root.makeDir(QStringLiteral("/acct"))), &hooks);
    end(view);
    EXPECT_EQ(view.summaryVisible(), !expected.isEmpty());
    if (!expected.isEmpty()) {
        // The message prints the text before masking, so a failure also shows the end time as the
        // view wrote it.
        EXPECT_EQ(withoutEndTime(view.summaryText()), expected) << qPrintable(view.summaryText());
    }
}

} // namespace

TEST(LocalSummary, TheSummaryShowsEveryFigureInItsPlace)
{
    // The figures of the map below as they should read: "am" turns to upper case, and 2048 bytes
    // show as 2.05 KB because the units are decimal (2048 / 1000 = 2.048, rounded).
    const QString counts = QStringLiteral(
        "Start Time: 12-27-2026 10:00:00 AM \nEnd  Time: * \n"
        "Files considered for backup: 6 \nFiles already present in your device: 1 \n"
        "Files backed up now: 2, Size: 2.05 KB");
    // The last line is a difference: problemFileCount is 3 and problemFiles names two, which
    // leaves "1 more".
    const QString problems = QStringLiteral(
        "\n\n1 file could not be backed up and 1 was skipped.\n/a (Permission denied)\n/b (File in use)\n"
        "... and 1 more (View Log names them all)");
    const QString mismatch = QStringLiteral("\nSome files / folders could not be backed up due to an unexpected error.");
    const QJsonObject every{{"startTime", "12-27-2026 10:00:00 am"}, {"endTime", "12-27-2026 10:05:00 am"},
                            {"fileCountConsideredForEngine", 6}, {"fileCountSyncForEngine", "1"},
                            {"fileCountSuccessForEngine", "2"}, {"totalBackedUpFileSizeForEngine", 2048},
                            {"fileCountFailureForEngine", "1"}, {"fileCountSkippedForEngine", 1},
                            {"fileCountNotAttempted", "2"}, {"problemFileCount", 3},
                            {"problemFiles", QJsonArray{"/a (Permission denied)", "/b (File in use)"}}};
    // Works on a copy, so a case can add or replace keys without changing the figures of the cases
    // after it.
    const auto with = [&every](std::initializer_list<std::pair<QString, QJsonValue>> more) {
        QJsonObject o = every;
        for (const auto &[k, v] : more)
            o.insert(k, v);
        return o;
    };
    struct Case {
        const char *name;
        QJsonObject frame;
        QString expected; // empty: no summary
    };
    // The reason follows the figures after one line break: "disk full" gets one, "\nnote" brings
    // its own and gets no second, and an empty reason still adds one, while a frame without
    // errorString adds none. Then come the mismatch sentence and the problem list, in that order.
    // The failed line is expected just where a failure count was sent. The mismatch counts as set
    // for true and "TRUE" and as unset for 0.
    const Case cases[] = {
        {"a failure with a reason and the mismatch",
         completion(1, "1", with({{"errorString", "disk full"}, {"DidFailureCountMismatchOccur", true}})),
         counts + "\nFiles failed to backup: 1\ndisk full" + mismatch + problems},
        {"a reason that opens with its own line break, the mismatch as a text",
         completion(1, "true", with({{"errorString", "\nnote"}, {"DidFailureCountMismatchOccur", "TRUE"}})),
         counts + "\nFiles failed to backup: 1\nnote" + mismatch + problems},
        {"a success with no figures at all",
         completion(0, 1, QJsonObject{}),
         "Start Time:  \nEnd  Time: * \nFiles considered for backup: 0 \nFiles already present in your device: 0 \n"
         "Files backed up now: 0, Size: 0 bytes"},
        {"an ejected drive's failure ends with the one sentence",
         completion(1, "1", QJsonObject{{"startTime", "x"}, {"errorString", "selected disk for local backup was ejected"},
                                        {"DidFailureCountMismatchOccur", 0}}),
         "Start Time: X \nEnd  Time: * \nFiles considered for backup: 0 \nFiles already present in your device: 0 \n"
         "Files backed up now: 0, Size: 0 bytes\n" + LocalBackupViewController::ejectedSentence()},
        {"a cancellation keeps its reason", completion(2, "1", QJsonObject{{"errorString", "Cancelled by the user"}}),
         "Start Time:  \nEnd  Time: * \nFiles considered for backup: 0 \nFiles already present in your device: 0 \n"
         "Files backed up now: 0, Size: 0 bytes\nCancelled by the user"},
        {"an empty reason still breaks the line", completion(0, "1", QJsonObject{{"errorString", ""}}),
         "Start Time:  \nEnd  Time: * \nFiles considered for backup: 0 \nFiles already present in your device: 0 \n"
         "Files backed up now: 0, Size: 0 bytes\n"},
        {"a completion that names no status still shows its figures",
         completion(-1, "1", with({{"errorString", "odd"}})), counts + "\nFiles failed to backup: 1\nodd" + problems},
        {"a summary the daemon did not ask for", completion(0, "0", every), QString()},
        {"a summary asked for as false", completion(0, false, every), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectSummary([&c](LocalBackupViewController &view) { view.didReceiveOperationProgress(progressRecord(c.frame)); },
                      c.expected);
    }
}

// The older kind's end: its own figures, and the text each state ends with.
TEST(LocalSummary, AnOlderJobsEndShowsItsFiguresAndItsEnding)
{
    // This kind of end has its own key names, and their spelling is what the view has to match:
    // succesFileCount (3) fills "backed up now" and incSuccessFileCount (2) fills "already
    // present".
    const QVariantMap every{{"Profile", "alice"}, {"StartTime", "12-27-2026 10:00:00 am"}, {"isRemoteStart", "0"},
                            {"incSuccessFileCount", "2"}, {"succesFileCount", 3}, {"TotalBackedupSize", "4096"},
                            {"failureFileCount", "1"}};
    // None of the keys above feeds the considered count, so it stays 0. 4096 bytes are 4.096 KB,
    // shown as 4.1.
    const QString counts = QStringLiteral(
        "Start Time: 12-27-2026 10:00:00 AM \nEnd  Time: * \nFiles considered for backup: 0 \n"
        "Files already present in your device: 2 \nFiles backed up now: 3, Size: 4.1 KB\nFiles failed to backup: 1");
    const auto with = [&every](const QVariantMap &more) {
        QVariantMap m = every;
        m.insert(more);
        return m;
    };
    struct Case {
        const char *name;
        QString state;
        QVariantMap data;
        QString expected; // empty: no summary
    };
    // A failure's reason is put into a sentence with a full stop added, and a cancellation without
    // one gets a stock reason. The last three cases differ from a shown one by a single key.
    // IsBackupSetChange hides the summary although its value is false, so a true value is not
    // needed for that.
    const Case cases[] = {
        {"a success", "Success", every, counts},
        {"a failure with its reason", "FailWithError", with({{"ErrorString", "disk full"}}),
         counts + "\nUnable to continue the operation. \nReason: disk full."},
        {"a cancellation with no reason", "Cancel", every,
         counts + "\nUnable to continue the operation. \nReason: Backup operation cancelled by the user."},
        {"a run started from the web console", "Success", with({{"isRemoteStart", "1"}}), QString()},
        {"another profile's run", "Success", with({{"Profile", "bob"}}), QString()},
        {"a run cancelled by a change of the set", "Cancel", with({{"IsBackupSetChange", false}}), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectSummary([&c](LocalBackupViewController &view) { view.didreceiveProgressMessage(QVariantList{c.data, c.state}); },
                      c.expected);
    }
}
