// The pause each record of a file found in sync waits on the daemon's
// event loop: RECORDS such records (one engine's run) read at once and
// taken as the engine driver takes them, the next one through once its
// pause has passed on a one-shot timer. Prints, for each count, the wall
// time of the whole run, its time per record, and the median and smallest
// gap between two records; with a linear cost the time per record stays
// flat as the count grows.
//
//   bench_in_sync_pause [RECORDS...]   (default 1500 5000 20000 40000)
#include "older/OlderEngineRun.h"
#include "platform/Timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString inSyncRecords(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("<item offset=\"0\" size=\"100\" tottrf_sz=\"0\" cum_size=\"0\" per=\"100\" rate_trf=\"0.00kB/s\" "
                                "trf_type=\"FILE IN SYNC\" fname=\"docs/f%1.txt\" file_ver=\"1\" />")
                     .arg(i);
    return lines.join(u'\n');
}

struct Figures {
    double wallMs = 0;
    double medianGapUs = 0;
    double smallestGapUs = 0;
    qsizetype records = 0;
};

Figures run(int count)
{
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::OnlineBackup;
    run.filesConsidered = count;
    run.totalBytes = qint64(count) * 100;
    run.startMs = Timing::monotonicMs();
    OlderEngineProgress::InSyncPause left;
    Timing::Timer pause;
    pause.setSingleShot(true);
    std::vector<qint64> at;
    at.reserve(size_t(count));
    QEventLoop loop;
    // As the driver takes an engine's records: what update hands out goes
    // on at once; a waiting record of a file in sync goes on from the
    // timer's slot once its pause has passed.
    auto take = [&](const QString &text) {
        for (const QVariantMap &d : OlderEngineProgress::update(run, text, 0, &left)) {
            Q_UNUSED(d);
            at.push_back(Timing::monotonicUs());
        }
        if (left.waiting())
            pause.startUs(OlderEngineProgress::kInSyncPauseUs);
        else
            loop.quit();
    };
    QObject::connect(&pause, &Timing::Timer::timeout, &loop, [&] {
        left.resumed = true;
        take(QString());
    });
    const QString text = inSyncRecords(count);
    QElapsedTimer wall;
    wall.start();
    take(text);
    if (left.waiting())
        loop.exec();
    Figures f;
    f.wallMs = double(wall.nsecsElapsed()) / 1e6;
    f.records = qsizetype(at.size());
    std::vector<qint64> gaps;
    for (size_t i = 1; i < at.size(); ++i)
        gaps.push_back(at[i] - at[i - 1]);
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        f.medianGapUs = double(gaps[gaps.size() / 2]);
        f.smallestGapUs = double(gaps.front());
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << QString::fromLocal8Bit(argv[i]).toInt();
    if (counts.isEmpty())
        counts = {1500, 5000, 20000, 40000};
    std::printf("%10s %10s %12s %14s %14s %12s\n", "records", "taken", "wall ms", "us per record", "median gap us",
                "least gap us");
    for (int count : counts) {
        const Figures f = run(count);
        std::printf("%10d %10lld %12.1f %14.1f %14.1f %12.1f\n", count, qlonglong(f.records), f.wallMs,
                    f.wallMs * 1000.0 / std::max(1, count), f.medianGapUs, f.smallestGapUs);
    }
    return 0;
}
