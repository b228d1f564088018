// Thumbnail speed against ImageMagick's convert -thumbnail on the same
// photos in the same run.
//
//   bench_thumbnails [photos] [width] [height]
//
// Writes photos (default 200 JPEGs of 4000 x 3000, a gradient with noise,
// so that they compress like photographs) into a temporary root, then
// measures, one run each:
//   (a) the thumbnail generator making the three thumbnails of every photo
//       (the 1280 x 960 fit at quality 62, the centred 135 x 135 and
//       40 x 40 squares at 62 and 80), in source lists of 25 as the backups
//       hand them over;
//   (b) one convert process a photo making the same three files:
//       -thumbnail 1280x960> at quality 62, and -thumbnail NxN^ with
//       -gravity center -extent NxN for the squares.
// Prints photos per second for each and the ratio a/b.
#include "thumbnails/ThumbnailGenerator.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double seconds(QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

QImage photo(int width, int height, quint32 variant)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(variant);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(24u));
            line[x] = qRgb((x * 255 / width + noise) & 0xff, (y * 255 / height + noise) & 0xff,
                           ((x + y) * 255 / (width + height) + int(variant)) & 0xff);
        }
    }
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args.at(1).toInt() : 200;
    const int width = args.size() > 2 ? args.at(2).toInt() : 4000;
    const int height = args.size() > 3 ? args.at(3).toInt() : 3000;
    const QString convert = QStringLiteral("/usr/bin/convert");

    QTemporaryDir root;
    qputenv("SOLVANE_ROOT", root.path().toUtf8());
    const QString home = root.path() + QStringLiteral("/home/bench");
    const QString photos = home + QStringLiteral("/Pictures");
    const QString work = home + QStringLiteral("/Thumbs_bench");
    const QString reference = root.path() + QStringLiteral("/convert");
    QDir().mkpath(photos);
    QDir().mkpath(work);
    QDir().mkpath(reference);

    std::printf("writing %d photos of %d x %d ...\n", count, width, height);
    std::fflush(stdout);
    QStringList paths;
    const QImage base = photo(width, height, 7);
    for (int i = 0; i < count; ++i) {
        // One pattern, a different corner each time: every file is its own.
        QImage image = base;
        image.setPixel(i % width, 0, qRgb(i & 0xff, 0, 0));
        const QString path = QStringLiteral("%1/photo%2.jpg").arg(photos).arg(i, 4, 10, QLatin1Char('0'));
        if (!image.save(path, "JPEG", 90)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        paths << path;
    }

    // (a) the generator, lists of 25.
    ThumbnailGenerator generator;
    generator.setDestinationFolder(work);
    generator.setTrustedBase(home);
    QElapsedTimer ours;
    ours.start();
    int made = 0;
    for (qsizetype at = 0; at < paths.size(); at += ThumbnailGenerator::kSourceListSize) {
        for (const QString &path : paths.mid(at, ThumbnailGenerator::kSourceListSize))
            generator.saveSourceFilesList(path);
        generator.writeSourceFilesList();
        generator.start();
        made += int(generator.madeImages().size());
    }
    const double oursSeconds = seconds(ours);
    if (made != count) {
        std::fprintf(stderr, "only %d of %d photos got thumbnails\n", made, count);
        return 1;
    }

    // (b) convert, one process a photo for the same three files.
    double convertSeconds = -1;
    if (QFileInfo(convert).isExecutable()) {
        QElapsedTimer theirs;
        theirs.start();
        for (const QString &path : paths) {
            const QString out = reference + QLatin1Char('/') + QFileInfo(path).fileName();
            const QStringList arguments{
                path,
                QStringLiteral("("), QStringLiteral("+clone"), QStringLiteral("-thumbnail"), QStringLiteral("1280x960>"),
                QStringLiteral("-quality"), QStringLiteral("62"), QStringLiteral("-write"), QStringLiteral("jpg:") + out + QStringLiteral("_THINT"),
                QStringLiteral("+delete"), QStringLiteral(")"),
                QStringLiteral("("), QStringLiteral("+clone"), QStringLiteral("-thumbnail"), QStringLiteral("135x135^"),
                QStringLiteral("-gravity"), QStringLiteral("center"), QStringLiteral("-extent"), QStringLiteral("135x135"),
                QStringLiteral("-quality"), QStringLiteral("62"), QStringLiteral("-write"), QStringLiteral("jpg:") + out + QStringLiteral("_THSML"),
                QStringLiteral("+delete"), QStringLiteral(")"),
                QStringLiteral("-thumbnail"), QStringLiteral("40x40^"), QStringLiteral("-gravity"), QStringLiteral("center"),
                QStringLiteral("-extent"), QStringLiteral("40x40"), QStringLiteral("-quality"), QStringLiteral("80"),
                QStringLiteral("jpg:") + out + QStringLiteral("_THTIN")};
            if (QProcess::execute(convert, arguments) != 0) {
                std::fprintf(stderr, "convert failed on %s\n", qPrintable(path));
                return 1;
            }
        }
        convertSeconds = seconds(theirs);
    }

    std::printf("photos: %d of %d x %d, three thumbnails each\n", count, width, height);
    std::printf("(a) thumbnail generator : %8.2f s  %7.2f photos/s\n", oursSeconds, count / oursSeconds);
    if (convertSeconds > 0) {
        std::printf("(b) convert -thumbnail  : %8.2f s  %7.2f photos/s\n", convertSeconds, count / convertSeconds);
        std::printf("speed ratio a/b: %.2f\n", convertSeconds / oursSeconds);
    } else {
        std::printf("(b) convert -thumbnail  : not measured (no %s)\n", qPrintable(convert));
    }
    return 0;
}
