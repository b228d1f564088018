// A local backup whose engines all end while the walk still goes on: a file
// the utility skipped then stays counted until the completion.
#include "LocalDriveFixture.h"

namespace LocalDriveTests {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

TEST_F(LocalDriveEndToEnd, ASkipBeforeTheListsEndStaysCountedUntilTheCompletion)
{
    // The first set entry fills the first four lists (4,000 files, one of
    // them gone by the time the utility copies it); the second is a long
    // walk still under way when those lists' engines have all ended. The
    // backup is stopped then: the skip came before every list was written,
    // so no engine's end could take it off the considered files.
    const QString full = docs + QStringLiteral("/a"), rest = docs + QStringLiteral("/z");
    for (int i = 0; i < 3999; ++i)
        writeFile(QStringLiteral("a/f%1.txt").arg(i), "x");
    writeFile("a/gone/away.txt", "goes away");
    for (int i = 0; i < 60000; ++i)
        writeFile(QStringLiteral("z/d%1/r%2.txt").arg(i / 1000).arg(i), "y");
    ASSERT_TRUE(writeLocalDriveDestination(accounts, {full, rest}, drive->path, true));
    ASSERT_NO_FATAL_FAILURE(reportGoneWhenCopied("gone/away.txt"));
    startDaemon();

    QFile interactive(root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
    auto traceText = [&] {
        QFile f(interactive.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    bool enginesEndedFirst = false;
    const QVariantMap done = completionData(runToCompletion(localBackup(), [&] {
        // The four engines of the first lists have ended, the skip with
        // them, and the walk has not.
        enginesEndedFirst = waitFor(
            [&] {
                const QByteArray text = traceText();
                return text.count("didCompleteEngineTaskWithEngineNumber") >= 4 && text.contains("No such file or directory");
            },
            60000)
                            && !traceText().contains("TOTAL FILES FETCHED FOR OPERATION");
        QVariantMap stop = localBackup();
        stop.insert("actionType", 3);
        send("clientCoreOperation", stop);
    }));
    EXPECT_TRUE(enginesEndedFirst) << traceText().toStdString();
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountSkippedForEngine").toString(), "1");
    // The first lists' files are stored; the walk's next lists may have
    // had an engine of their own before the stop.
    EXPECT_GE(stats.value("fileCountSuccessForEngine").toLongLong(), 3999);

    QFile trace(root.file(QStringLiteral("/var/log/solvane/DaemonTrace.log")));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("SKIP_CASE: SkipCount in completeOperation: 1"));
}

#endif

} // namespace LocalDriveTests
