// The engine lists of a backup: a set of FILES paths (one file in 2,000
// large, the rest small) dealt into numbered list files in a temporary
// folder, by bytes (the older path) and alternately with lists of at most
// 950 (the job runner), beside `split -l 950` of the same paths. Prints the
// wall time of each (median of ROUNDS), the number of lists and the
// largest and smallest list of each deal.
//
//   bench_engine_lists [FILES [ROUNDS]]
#include "older/OlderEngineLists.h"
#include "utility/PathList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

struct Figures {
    double ms = 0;
    int lists = 0;
    qsizetype largest = 0, smallest = 0;
};

Figures deal(OlderEngineLists::Deal how, const QStringList &paths, const QList<qint64> &sizes, const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    Figures f;
    f.smallest = -1;
    QElapsedTimer timer;
    timer.start();
    OlderEngineLists lists(OlderEngineLists::kListSize, how);
    auto write = [&](const QList<OlderEngineLists::List> &written) {
        for (const OlderEngineLists::List &l : written) {
            QFile out(folder + QStringLiteral("/File_%1").arg(l.number));
            if (out.open(QIODevice::WriteOnly))
                out.write(PathList::bytes(l.lines));
            ++f.lists;
            f.largest = std::max(f.largest, l.lines.size());
            f.smallest = f.smallest < 0 ? l.lines.size() : std::min(f.smallest, l.lines.size());
        }
    };
    for (qsizetype i = 0; i < paths.size(); ++i)
        write(lists.add(paths.at(i), sizes.at(i)));
    write(lists.finish());
    f.ms = double(timer.nsecsElapsed()) / 1e6;
    return f;
}

double splitMs(const QString &input, const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QElapsedTimer timer;
    timer.start();
    QProcess split;
    split.setWorkingDirectory(folder);
    split.start(QStringLiteral("split"), {QStringLiteral("-l"), QStringLiteral("950"), input, QStringLiteral("File_")});
    split.waitForFinished(-1);
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 30000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QTemporaryDir dir;
    QStringList paths;
    QList<qint64> sizes;
    for (int i = 0; i < files; ++i) {
        paths << QStringLiteral("/home/user/docs/d%1/f%2.txt").arg(i / 500, 3, 10, QChar('0')).arg(i, 6, 10, QChar('0'));
        sizes << (i % 2000 == 0 ? 1000000 : 10);
    }
    const QString input = dir.filePath(QStringLiteral("paths.txt"));
    {
        QFile f(input);
        f.open(QIODevice::WriteOnly);
        f.write(PathList::bytes(paths));
    }
    QList<double> bySize, alternate, split;
    Figures sized, alternated;
    for (int r = 0; r < rounds; ++r) {
        sized = deal(OlderEngineLists::Deal::BySize, paths, sizes, dir.filePath(QStringLiteral("bysize")));
        bySize << sized.ms;
        alternated = deal(OlderEngineLists::Deal::Alternate, paths, sizes, dir.filePath(QStringLiteral("alternate")));
        alternate << alternated.ms;
        split << splitMs(input, dir.filePath(QStringLiteral("split")));
    }
    std::printf("%d files, median of %d rounds\n", files, rounds);
    std::printf("  by bytes:         %8.2f ms, %d lists, lists of %lld..%lld paths\n", median(bySize), sized.lists,
                qlonglong(sized.smallest), qlonglong(sized.largest));
    std::printf("  alternately, 950: %8.2f ms, %d lists, lists of %lld..%lld paths\n", median(alternate), alternated.lists,
                qlonglong(alternated.smallest), qlonglong(alternated.largest));
    std::printf("  split -l 950:     %8.2f ms\n", median(split));
    return 0;
}
