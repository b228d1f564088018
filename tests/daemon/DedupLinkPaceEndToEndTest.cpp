// The pace of a deduplicating backup's link runs through the real daemon and
// the utility stand-in: a link engine that has caught up with the lists
// while the checksum pass still settles rows waits for them, and the backup
// still ends whole.
#include "DedupBackupFixture.h"

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

class DedupLinkPaceEndToEnd : public DedupBackupEndToEnd {};

TEST_F(DedupLinkPaceEndToEnd, ALinkEngineAheadOfTheListsStillBeingWrittenPauses)
{
    qsizetype mark = 0;
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    transfers(&mark);

    // One checksum run at a time: 4,100 new files take two, and the second
    // is held, so the lists are still being written while the first run's
    // rows go to the engines.
    ASSERT_NO_FATAL_FAILURE((restartWithOneChecksumRunAtATime({{"SOLVANE_TIME_SCALE", "10"}})));

    // Every tenth file a new content (its upload's end lets the links of
    // the stored contents go), the others copies of what the account holds.
    constexpr int kFiles = 4100;
    int fresh = 0;
    for (int i = 0; i < kFiles; ++i) {
        if (i % 10 == 0) {
            write(QStringLiteral("more/n%1.txt").arg(i), "a content the account does not hold yet " + QByteArray::number(i));
            ++fresh;
        } else {
            write(QStringLiteral("more/c%1.txt").arg(i),
                  QByteArray("content number ") + QByteArray::number(i % 40) + QByteArray(200 + (i % 40), 'x'));
        }
    }
    const QString storeTop = store.section('/', 0, -3);
    const QString release = storeTop + "/release-second-checksum-run";
    QFile faults(storeTop + "/faults.json");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(QJsonDocument(QJsonArray{QJsonObject{{"match", "/input_1.txt"}, {"hold_until", release}}}).toJson());
    faults.close();

    start(0);
    const QString tracePath = root.file("/var/log/solvane/InteractiveTrace.log");
    static const QRegularExpression pause(
        QStringLiteral("Link engine (\\d+) has caught up with the lists still being written: pausing 1000 ms at output line 4\\b"));
    QString pausedEngine;
    const bool paused = waitFor(
        [&] {
            QFile trace(tracePath);
            if (!trace.open(QIODevice::ReadOnly))
                return false;
            const QRegularExpressionMatch m = pause.match(QString::fromUtf8(trace.readAll()));
            if (m.hasMatch())
                pausedEngine = m.captured(1);
            return m.hasMatch();
        },
        55000);
    // The pause came while the second checksum run waited: the lists were
    // still being written.
    const bool heldThen = QFileInfo::exists(release + ".waiting");
    QFile released(release);
    ASSERT_TRUE(released.open(QIODevice::WriteOnly));
    released.close();
    EXPECT_TRUE(paused) << "no link engine paused";
    EXPECT_TRUE(heldThen);

    const QVariantMap done = completion();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(done, "fileCountConsideredForEngine").toInt(), 80 + kFiles);
    // The files of the first backup are in sync; every new one is stored.
    EXPECT_EQ(stats(done, "fileCountSuccessForEngine").toInt(), kFiles);
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded.size(), fresh);
    EXPECT_EQ(linked.size(), kFiles - fresh);
    EXPECT_EQ(accountDatabase().size(), 80 + kFiles);
    // The paused engine was a link run's, and the second checksum run came
    // after a link run had started.
    qsizetype firstLink = -1, secondChecksum = -1, line = 0;
    for (const QStringList &args : runArguments()) {
        if (args.contains("--create-link") && firstLink < 0)
            firstLink = line;
        if (args.contains("--create-chk") && !args.filter("/input_1.txt").isEmpty())
            secondChecksum = line;
        ++line;
    }
    EXPECT_GE(firstLink, 0);
    EXPECT_GT(secondChecksum, firstLink);
    EXPECT_FALSE(pausedEngine.isEmpty());
}

#endif

} // namespace
