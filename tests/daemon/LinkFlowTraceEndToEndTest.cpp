// What a deduplicating backup's trace tells of its link runs: each link
// list written, each link engine started and ended with the handler's
// counts, and how the operation ended: after its links, or without any.
#include "DedupBackupFixture.h"

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

class LinkFlowTraceEndToEnd : public DedupBackupEndToEnd {
protected:
    // The daemon again with the time scale, and the stand-in's faults for
    // the link runs; answers the faults file.
    QString restartWithLinkFaults(const char *timeScale, const QByteArray &faults)
    {
        socket.disconnect();
        socket.abort();
        daemon.stop();
        QFile::remove(daemon.portFile);
        decoder = Decoder();
        EXPECT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", timeScale}}));
        connectApplication();
        const QString faultFile = store.section('/', 0, -3) + "/faults.json";
        QFile file(faultFile);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(faults);
        file.close();
        EXPECT_EQ(::chown(QFile::encodeName(faultFile).constData(), kOwner, kOwner), 0);
        return faultFile;
    }
    // The ends of an operation that was not stopped, in either form, and
    // the stopped ones.
    static qsizetype plainEnds(const QByteArray &text)
    {
        return text.count("LINK-FLOW:LINK AND BACKUP COMPLETED") + text.count("LINK-FLOW:BACKUP AND LINK COMPLETED")
               - stoppedEnds(text);
    }
    static qsizetype stoppedEnds(const QByteArray &text)
    {
        return text.count("LINK-FLOW:LINK AND BACKUP COMPLETED in terminated/cancelled state")
               + text.count("LINK-FLOW:BACKUP AND LINK COMPLETED In terminated/Cancelled state");
    }
    // The link runs the stand-in logged after the first runs.
    int linkRunsSince(qsizetype runsBefore)
    {
        int linkRuns = 0;
        for (const QStringList &args : runArguments().mid(runsBefore))
            linkRuns += args.contains("--create-link") ? 1 : 0;
        return linkRuns;
    }
};

TEST_F(LinkFlowTraceEndToEnd, TheTraceFollowsTheLinkRunsToTheOperationsEnd)
{
    const QString tracePath = root.file("/var/log/solvane/InteractiveTrace.log");
    auto traceText = [&] {
        QFile f(tracePath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Only this backup's runs and trace lines count: the daemon stopped
    // above may have left some of its own.
    QFile runLog(store.section('/', 0, -3) + "/runs.jsonl");
    const qsizetype runsBefore = runLog.open(QIODevice::ReadOnly) ? runLog.readAll().count('\n') : 0;
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    const qsizetype traceBefore = trace.exists() ? trace.size() : 0;
    qsizetype mark = 0;
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    ASSERT_EQ(transfers(&mark).second.size(), 40) << "the fixture's copies did not link";
    const QByteArray first = traceText().mid(traceBefore);
    // The link lines of the trace, for a failure's message.
    auto linkLines = [](const QByteArray &text) {
        QByteArrayList lines;
        for (const QByteArray &line : text.split('\n'))
            if (line.contains("ink") || line.contains("LINK"))
                lines << line;
        return lines.join('\n').toStdString();
    };
    // The copies are linked beside the uploads or after them, in the link
    // phase, as the engines' timing gives; the link phase is asked for once,
    // at the end of the last engine of either pool. Either way, in this order and each once:
    // one list, one engine, and the end in the form of the pool whose
    // engine ended last.
    // A link engine that caught up with the lists pauses, so the second
    // link list may have its engine before the first one ends.
    // The copies of contents already stored are linked as each upload
    // engine ends: when the two engines end apart, their copies make two
    // lists, the second taken up by the first list's engine as it ends,
    // and the count is told once, for both.
    const qsizetype lists = first.count("LINK-FLOW:didCreateLinkFileWithIndex ");
    ASSERT_TRUE(lists == 1 || lists == 2) << linkLines(first);
    const QByteArray counts = QStringLiteral("Link Operation completed task for engine: %1 | number of engines completed "
                                             "processing is: %1 | numberOfEnginesLaunched is: ")
                                  .arg(lists)
                                  .toUtf8();
    EXPECT_EQ(first.count("LINK-FLOW:Start Link File generation in "), 1) << linkLines(first);
    QList<QByteArray> inOrder{"LINK-FLOW:didCreateLinkFileWithIndex 1",
                              "Starting Link Engine for file index 0 as current Running engines count : 0 < number of max engines 2",
                              "Link didCompleteEngineTaskWithEngineNumber for engineNumber 1"};
    const bool linksLast = first.contains("LINK-FLOW:LINK AND BACKUP COMPLETED");
    if (!linksLast) {
        // The link engine ended while the backup went on: the backup
        // engines' end then tells both pools' counts.
        const bool waited = first.contains("Link Entered into wait condition because of either backup is cancelled or file "
                                           "list creation is not complete for engine 1");
        EXPECT_EQ(first.count(counts), waited ? 1 : 2) << linkLines(first);
        inOrder << "LINK-FLOW:BACKUP AND LINK COMPLETED" << counts;
    } else {
        EXPECT_EQ(first.count(counts), 1) << linkLines(first);
        inOrder << counts << "LINK-FLOW:LINK AND BACKUP COMPLETED";
        EXPECT_FALSE(first.contains("LINK-FLOW:BACKUP AND LINK COMPLETED")) << linkLines(first);
    }
    qsizetype at = 0;
    for (const QByteArray &line : inOrder) {
        const qsizetype found = first.indexOf(line, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString() << "\n" << linkLines(first);
        if (line != counts)
            EXPECT_EQ(first.count(line), 1) << line.toStdString();
        if (found >= 0)
            at = found + line.size();
    }
    EXPECT_FALSE(first.contains("Link RetryFlag")) << "no link engine retried";
    // The list creation's end counts the files it listed for upload and
    // the links to what the account held (nothing yet).
    EXPECT_TRUE(first.contains("================Backup Files Count 40 Server Link file count:0 ================"))
        << linkLines(first);
    EXPECT_TRUE(first.contains("----------- Fetching files and creating file list completed :syncmodule skipped:"));
    // The pool asked whether failed contents wait (none did); the link
    // lists' end was marked once.
    EXPECT_TRUE(first.contains("ERRORQUEUE-FLOW:BACKUP-MANAGER:Inside pending check status: NO")) << linkLines(first);
    EXPECT_EQ(first.count("LINK-FLOW:didCompleteLinkFileCration set completion state"), 1) << linkLines(first);

    // A content of its own and no copy: nothing links.
    write("alone.txt", "a content with no other copy");
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    const QByteArray second = traceText().mid(traceBefore + first.size());
    EXPECT_TRUE(second.contains("LINK-FLOW:BACKUP AND LINK COMPLETED"));
    EXPECT_FALSE(second.contains("Starting Link Engine"));
    EXPECT_FALSE(second.contains("LINK-FLOW:LINK AND BACKUP COMPLETED"));
    // Every file considered turned out one way or the other: no link lists
    // are asked for.
    EXPECT_TRUE(second.contains("LINK-FLOW:Total Considered and progress model fail,sync,success count matches hence "
                                "assoicated link no need to check"))
        << linkLines(second);
    EXPECT_FALSE(second.contains("LINK-FLOW:shouldStartLinkFileGeneration YES")) << linkLines(second);
}

// A link run that meets a network error is retried after the engine's wait
// (shortened by the time scale), and the trace tells the retry with the
// operation's cumulative count before the run that links.
TEST_F(LinkFlowTraceEndToEnd, ALinkRunsRetryIsTracedWithTheCumulativeCount)
{
    const QString faultFile = restartWithLinkFaults(
        "60", R"([{"text": "svvorn error: Network is unreachable", "fail": true, "match": "--create-link"}])");
    ASSERT_FALSE(HasFailure());

    // Only this backup's runs and trace lines count: the daemon stopped
    // above may have left some of its own.
    QFile runLog(store.section('/', 0, -3) + "/runs.jsonl");
    const qsizetype runsBefore = runLog.open(QIODevice::ReadOnly) ? runLog.readAll().count('\n') : 0;
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    const qsizetype traceBefore = trace.exists() ? trace.size() : 0;
    qsizetype mark = 0;
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    EXPECT_FALSE(QFileInfo::exists(faultFile)) << "no link run met the fault";
    EXPECT_EQ(transfers(&mark).second.size(), 40) << "the retried run did not link";
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll().mid(traceBefore);
    // Links start beside the uploads once an upload engine ends, so the
    // copies come in one list or two, as the engines' timing gives: each
    // list is one link run, and the faulted one runs once more.
    const int lists = int(text.count("LINK-FLOW:didCreateLinkFileWithIndex"));
    ASSERT_GE(lists, 1);
    EXPECT_EQ(linkRunsSince(runsBefore), lists + 1);
    const QByteArray retry = "Link RetryFlag: 1 for engineNumber :1 and cumulative retry count  is 1";
    EXPECT_EQ(text.count(retry), 1) << text.toStdString();
    EXPECT_EQ(text.count("Link RetryFlag"), 1);
    // The engine goes on after its wait and ends once, after the retry.
    const qsizetype retried = text.indexOf(retry);
    const qsizetype ended = text.indexOf("Link didCompleteEngineTaskWithEngineNumber for engineNumber 1");
    EXPECT_GT(ended, retried);
    EXPECT_EQ(text.count("Link didCompleteEngineTaskWithEngineNumber"), lists);
    // One end, in the form of the pool whose engine ended last.
    EXPECT_EQ(plainEnds(text), 1);
}

// A link run that fails each time is retried to the engine's limit and no
// further: its retries are the operation's, so the engine that gives up
// stops the backup as a pool engine would, and the backup fails with the
// connection failure rather than ending as if its files were linked.
TEST_F(LinkFlowTraceEndToEnd, ALinkRunThatKeepsFailingStopsTheBackupAtTheRetryLimit)
{
    // The engine's two-minute wait between runs, and the runner's pauses,
    // shortened; the fault lasts longer than any engine's retries.
    restartWithLinkFaults("1200", R"([{"text": "svvorn error: Network is unreachable", "fail": true,
                                       "match": "--create-link", "count": 100000}])");
    ASSERT_FALSE(HasFailure());
    QFile runLog(store.section('/', 0, -3) + "/runs.jsonl");
    const qsizetype runsBefore = runLog.open(QIODevice::ReadOnly) ? runLog.readAll().count('\n') : 0;
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    const qsizetype traceBefore = trace.exists() ? trace.size() : 0;

    const QVariantMap done = backup();
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll().mid(traceBefore);
    // What a failure here needs first, on one line: how the run ended and
    // the trace's lines of its start and end.
    QByteArrayList told{QJsonDocument::fromVariant(done).toJson(QJsonDocument::Compact)};
    for (const QByteArray &line : text.split('\n'))
        if (line.contains("Cannot start") || line.contains("Starting Operation") || line.contains("sign-in")
            || line.contains("error string") || line.contains("Did Complete With Status") || line.contains("didCreateLinkFile"))
            told << line.trimmed();
    const std::string ending = told.join(" | ").toStdString();
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << ending;
    EXPECT_TRUE(done.value("statsData").toMap().value("errorString").toString().contains("Unable to connect to the server"))
        << ending;
    // The copies may link in one list or two (beside the uploads and after
    // them), whose engines then fail side by side: each runs once and
    // retries 100 times at most, and no list starts after the stop.
    const qsizetype lists = text.count("LINK-FLOW:didCreateLinkFileWithIndex ");
    ASSERT_GE(lists, 1);
    EXPECT_GE(linkRunsSince(runsBefore), 101);
    EXPECT_LE(linkRunsSince(runsBefore), 101 * lists);
    EXPECT_TRUE(text.contains("Link RetryFlag: 1 for engineNumber :1 and cumulative retry count  is "));
    EXPECT_EQ(text.count("Terminating the operation as retry count: 101 or current cumulative thresold count: "), 1)
        << text.toStdString();
    // The stop kills both pools; the kill completes when no engine is left,
    // else the last link engine's end does: the backup engines had all
    // ended long before, so in the form of a link engine's end.
    EXPECT_EQ(stoppedEnds(text), 0) << text.toStdString();
    EXPECT_EQ(text.count("LINK-FLOW:BACKUP AND LINK COMPLETED"), 0) << text.toStdString();
    EXPECT_GE(text.count("Killing Link Engine Operations with current engine operationCount "), 1) << text.toStdString();
    EXPECT_EQ(text.count("All Engine operations complete called from killEngineOperations") + plainEnds(text), 1)
        << text.toStdString();
}

// A backup stopped while its link run is under way, after every backup
// engine has ended: the link engine's stop is traced as a link engine's,
// and its end completes the operation once no engine of either pool is
// left, as any last link engine's end does (the status tells the stop).
TEST_F(LinkFlowTraceEndToEnd, ABackupStoppedDuringItsLinkRunEndsAtTheLastLinkEnginesEnd)
{
    const QString holdFolder = root.makeDir("/link-hold");
    ASSERT_EQ(::chown(QFile::encodeName(holdFolder).constData(), kOwner, kOwner), 0);
    const QString release = holdFolder + "/go";
    restartWithLinkFaults("60", QJsonDocument(QJsonArray{QJsonObject{{"hold_until", release}, {"match", "--create-link"}}})
                                    .toJson());
    ASSERT_FALSE(HasFailure());
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    const qsizetype traceBefore = trace.exists() ? trace.size() : 0;

    start(0);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(release + ".waiting"); }, 120000)) << "no link run was held";
    // The backup engines' end asks for the link lists: none of them runs
    // any more. (A held run beside the uploads may have taken the place of
    // that question: then the stop meets a backup engine's end or not.)
    auto traceSoFar = [&] {
        QFile f(trace.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll().mid(traceBefore) : QByteArray();
    };
    const bool backupEnded = waitFor([&] { return traceSoFar().contains("LINK-FLOW:Start Link File generation in "); }, 30000);
    send("clientCoreOperation", QVariantMap{{"userName", kUser}, {"profileName", kProfile}, {"operationType", 0},
                                            {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 3},
                                            {"serverType", 1}});
    const QVariantMap done = completion();
    if (done.isEmpty())
        ADD_FAILURE() << "the stop did not end the backup:\n" << traceSoFar().toStdString();
    // A run the stop did not end goes on now.
    QFile(release).open(QIODevice::WriteOnly);
    EXPECT_EQ(done.value("completionStatus").toInt(), 2) << QJsonDocument::fromVariant(done).toJson().toStdString();
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll().mid(traceBefore);
    EXPECT_TRUE(text.contains("Link Engine No : 1 | Stop Link engine isready 1 isExecuting 1")) << text.toStdString();
    // The stop reaches the link engine through the pool's cancel, and the
    // operation ends only once that engine has ended.
    // (The copies may link in one list or two, and a backup engine may
    // still run: the counts vary, the order does not.)
    const qsizetype killing = text.indexOf("Killing Link Engine Operations with current engine operationCount ");
    const qsizetype ended = text.indexOf("Link didCompleteEngineTaskWithEngineNumber for engineNumber 1");
    const qsizetype end = std::max(text.indexOf("LINK-FLOW:LINK AND BACKUP COMPLETED"),
                                   text.indexOf("LINK-FLOW:BACKUP AND LINK COMPLETED"));
    EXPECT_GE(killing, 0) << text.toStdString();
    EXPECT_LT(killing, ended);
    EXPECT_LT(ended, end);
    EXPECT_EQ(stoppedEnds(text) + plainEnds(text), 1) << text.toStdString();
    if (backupEnded) {
        EXPECT_EQ(text.count("LINK-FLOW:LINK AND BACKUP COMPLETED"), 1) << text.toStdString();
        EXPECT_EQ(stoppedEnds(text), 0) << text.toStdString();
    }
}

#endif

} // namespace
