// The thumbnail generator on real image files: the three JPEG sizes of
// every format and size the backups meet, the centred crop, the images that
// cannot be made (each costs only itself), the formats decoded by convert,
// the source list, and a link in the work folder's way.
#include "thumbnails/ThumbnailGenerator.h"

#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"
#include "ThumbnailTestImages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

using namespace ThumbnailTestImages;
const QString kConvert = convertTool();

struct Made {
    QSize size;
    QByteArray format;
    QImage image;
};

Made readMade(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    Made made;
    made.format = reader.format();
    made.image = reader.read();
    made.size = made.image.size();
    return made;
}

class ThumbnailGeneratorTest : public ::testing::Test, public Thumbnailhandler {
protected:
    void SetUp() override
    {
        home = root.makeDir(QStringLiteral("/home/photos"));
        pictures = root.makeDir(QStringLiteral("/home/photos/Pictures"));
        work = root.makeDir(QStringLiteral("/home/photos/.local/share/Solvane/Root/u/Thumbs_test"));
        generator.setDestinationFolder(work);
        generator.setTrustedBase(home);
        generator.setDelegate(this);
        // The pictures of the test's own user (the machine's tests run as root).
        generator.setImageReader(Processes::identityOfUser(Processes::userNameForUid(::geteuid())));
        // The tool's settings path, under the test's root as every path is.
        QDir().mkpath(root.file(QStringLiteral("/usr/bin")));
        QFile::link(kConvert, root.file(kConvert));
    }

    void didThumbnailGeneratorFinished(ThumbnailGenerator *) override
    {
        endThread = std::this_thread::get_id();
        ++finished;
    }
    void didThumbnailGenerationFailed(ThumbnailGenerator *) override { ++failed; }

    // The thumbnail of an image, as it lies in the work folder.
    QString thumbnail(const QString &image, const char *suffix) const
    {
        return QDir::cleanPath(work + QLatin1Char('/') + image) + QLatin1String(suffix);
    }
    void run(const QStringList &images)
    {
        for (const QString &image : images)
            generator.saveSourceFilesList(image);
        generator.writeSourceFilesList();
        generator.start();
        generator.waitForEndReports();
    }

    TestRoot root;
    QString home, pictures, work;
    ThumbnailGenerator generator;
    std::atomic<int> finished{0};
    std::atomic<int> failed{0};
    std::thread::id endThread;
};

TEST_F(ThumbnailGeneratorTest, EveryFormatAndSizeGetsThreeJpegsNeverScaledUp)
{
    if (!QFileInfo(kConvert).isExecutable())
        GTEST_SKIP() << "no convert to write GIF files";
    struct Row {
        QSize image;
        QSize large, small, tiny;
    };
    const Row rows[] = {
        {{4000, 3000}, {1280, 960}, {135, 135}, {40, 40}},
        {{3000, 4000}, {720, 960}, {135, 135}, {40, 40}},
        {{800, 600}, {800, 600}, {135, 135}, {40, 40}},
        {{500, 500}, {500, 500}, {135, 135}, {40, 40}},
        // Not cut for the 135 square (60 is less than 135) and small enough
        // to stay as it is; cut to 60 x 60 for the 40 square.
        {{100, 60}, {100, 60}, {100, 60}, {40, 40}},
        {{1, 1}, {1, 1}, {1, 1}, {1, 1}},
    };
    const QStringList formats{"jpg", "png", "gif", "tif", "bmp"};
    QStringList images;
    for (const Row &row : rows)
        for (const QString &format : formats) {
            const QString path = QStringLiteral("%1/%2x%3.%4").arg(pictures).arg(row.image.width()).arg(row.image.height()).arg(format);
            ASSERT_TRUE(writeImage(patterned(row.image), path)) << path.toStdString();
            images << path;
        }
    // Twenty-five go into one list at a time, as the batches give them.
    for (qsizetype at = 0; at < images.size(); at += ThumbnailGenerator::kSourceListSize)
        run(images.mid(at, ThumbnailGenerator::kSourceListSize));
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(generator.failedImages().isEmpty()) << generator.failedImages().join('\n').toStdString();

    int index = 0;
    for (const Row &row : rows)
        for (const QString &format : formats) {
            const QString image = images.at(index++);
            SCOPED_TRACE(image.toStdString());
            const Made large = readMade(thumbnail(image, "_THINT"));
            const Made small = readMade(thumbnail(image, "_THSML"));
            const Made tiny = readMade(thumbnail(image, "_THTIN"));
            for (const Made *made : {&large, &small, &tiny})
                EXPECT_EQ(made->format, QByteArray("jpeg")) << format.toStdString();
            EXPECT_EQ(large.size, row.large);
            EXPECT_EQ(small.size, row.small);
            EXPECT_EQ(tiny.size, row.tiny);
            // A cut square is the centre: green to its corners.
            for (const Made *made : {&small, &tiny}) {
                const bool cut = row.image.width() != row.image.height()
                                 && made->size.width() <= std::min(row.image.width(), row.image.height())
                                 && made->size.width() == made->size.height();
                if (!cut || made->size.width() < 4)
                    continue;
                const QImage &im = made->image;
                for (QPoint p : {QPoint(1, 1), QPoint(im.width() - 2, im.height() - 2)})
                    EXPECT_TRUE(isGreen(im.pixel(p))) << "corner " << p.x() << "," << p.y() << " of " << made->size.width();
            }
        }
    // The list is gone after each run.
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/source.hvthmtxt")));
}

TEST_F(ThumbnailGeneratorTest, AnImageThatCannotBeMadeCostsOnlyItsOwnThumbnails)
{
    const QString good = pictures + QStringLiteral("/good.png");
    const QString good2 = pictures + QStringLiteral("/good2.jpg");
    ASSERT_TRUE(patterned({300, 200}).save(good));
    ASSERT_TRUE(patterned({300, 200}).save(good2));

    // Cut off half-way, as an interrupted copy leaves it.
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(patterned({640, 480}).save(&buffer, "JPEG"));
    }
    const QString truncated = root.writeFile(QStringLiteral("/home/photos/Pictures/truncated.jpg"), jpeg.left(jpeg.size() / 2));
    const QString text = root.writeFile(QStringLiteral("/home/photos/Pictures/notes.png"), "just some text\n");
    const QString vanished = pictures + QStringLiteral("/vanished.jpg");
    ASSERT_TRUE(patterned({50, 50}).save(vanished));
    // Root does not read through a link the user put in an image's place.
    const QString secret = root.writeFile(QStringLiteral("/etc/secret.png"), QByteArray());
    ASSERT_TRUE(patterned({64, 64}).save(secret));
    const QString link = pictures + QStringLiteral("/link.png");
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(link).constData()), 0);

    for (const QString &image : {good, truncated, text, vanished, link, good2})
        generator.saveSourceFilesList(image);
    ASSERT_TRUE(generator.writeSourceFilesList());
    QFile::remove(vanished);
    generator.start();
    generator.waitForEndReports();

    EXPECT_EQ(finished, 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(generator.madeImages(), (QStringList{good, good2}));
    const QStringList failures = generator.failedImages();
    ASSERT_EQ(failures.size(), 4) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures.at(0).startsWith(truncated + ": the JPEG data ends")) << failures.at(0).toStdString();
    EXPECT_TRUE(failures.at(1).startsWith(text + ": not a picture")) << failures.at(1).toStdString();
    EXPECT_TRUE(failures.at(2).startsWith(vanished + ": the image no longer exists")) << failures.at(2).toStdString();
    EXPECT_TRUE(failures.at(3).startsWith(link + ": the image cannot be opened")) << failures.at(3).toStdString();
    for (const QString &image : {truncated, text, vanished, link})
        for (const char *suffix : {"_THINT", "_THSML", "_THTIN"})
            EXPECT_FALSE(QFileInfo::exists(thumbnail(image, suffix))) << image.toStdString() << suffix;
    for (const QString &image : {good, good2})
        for (const char *suffix : {"_THINT", "_THSML", "_THTIN"})
            EXPECT_TRUE(QFileInfo::exists(thumbnail(image, suffix))) << image.toStdString() << suffix;

}

TEST_F(ThumbnailGeneratorTest, FormatsQtCannotReadGoThroughConvert)
{
    if (!QFileInfo(kConvert).isExecutable())
        GTEST_SKIP() << "no convert";
    const QString psd = pictures + QStringLiteral("/layers.psd");
    const QString jp2 = pictures + QStringLiteral("/scan.jp2");
    ASSERT_TRUE(writeImage(patterned({400, 300}), psd));
    ASSERT_TRUE(writeImage(patterned({400, 300}), jp2));
    run({psd, jp2});
    EXPECT_EQ(generator.madeImages(), (QStringList{psd, jp2})) << generator.failedImages().join('\n').toStdString();
    for (const QString &image : {psd, jp2}) {
        EXPECT_EQ(readMade(thumbnail(image, "_THINT")).size, QSize(400, 300));
        const Made small = readMade(thumbnail(image, "_THSML"));
        EXPECT_EQ(small.format, QByteArray("jpeg"));
        EXPECT_EQ(small.size, QSize(135, 135));
        EXPECT_TRUE(isGreen(small.image.pixel(1, 1)));
    }
}

// The pictures are read, and convert run, as their user: a picture only
// root may read gets no thumbnails and its reason, never root's access.
TEST_F(ThumbnailGeneratorTest, PicturesAreReadAsTheirUserAndARootOnlyOneGetsNone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take on another user";
    const std::optional<Processes::Identity> nobody = Processes::identityOfUser(QStringLiteral("nobody"));
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    // The user passes through the test's folders to the pictures.
    for (const QString &folder : {root.path(), root.file("/home"), home, pictures})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    generator.setImageReader(nobody);
    const QString own = pictures + QStringLiteral("/own.png");
    const QString closed = pictures + QStringLiteral("/closed.png");
    const QString layers = pictures + QStringLiteral("/closed.psd");
    ASSERT_TRUE(writeImage(patterned({200, 100}), own));
    ASSERT_TRUE(writeImage(patterned({200, 100}), closed));
    QStringList images{own, closed};
    if (QFileInfo(kConvert).isExecutable()) {
        ASSERT_TRUE(writeImage(patterned({200, 100}), layers));
        images << layers;
    }
    for (const QString &image : images)
        ASSERT_EQ(::chmod(QFile::encodeName(image).constData(), image == own ? 0644 : 0600), 0);
    run(images);
    EXPECT_EQ(generator.madeImages(), QStringList{own}) << generator.failedImages().join('\n').toStdString();
    const QStringList failures = generator.failedImages();
    ASSERT_EQ(failures.size(), images.size() - 1);
    for (const QString &failure : failures)
        EXPECT_TRUE(failure.contains(QStringLiteral("Permission denied"))) << failure.toStdString();
    for (const QString &image : images.mid(1))
        EXPECT_FALSE(QFileInfo::exists(thumbnail(image, "_THINT"))) << image.toStdString();

    // A profile that is no local user has no picture read at all.
    generator.setImageReader(std::nullopt);
    run({own});
    EXPECT_TRUE(generator.madeImages().isEmpty());
    EXPECT_EQ(generator.failedImages().size(), 1);
}

TEST_F(ThumbnailGeneratorTest, TheSourceListTakesImagesOnlyAndIsWrittenAtTwentyFive)
{
    EXPECT_TRUE(ThumbnailGenerator::isSupportedFileType("/a/photo.JPG"));
    EXPECT_TRUE(ThumbnailGenerator::isSupportedFileType("/a/scan.Tiff"));
    EXPECT_FALSE(ThumbnailGenerator::isSupportedFileType("/a/photo.heic"));
    EXPECT_FALSE(ThumbnailGenerator::isSupportedFileType("/a/notes.txt"));

    const QString list = work + QStringLiteral("/source.hvthmtxt");
    generator.saveSourceFilesList(pictures + QStringLiteral("/readme.txt"));
    for (int i = 0; i < 24; ++i)
        generator.saveSourceFilesList(QStringLiteral("%1/p%2.jpg").arg(pictures).arg(i));
    EXPECT_FALSE(QFileInfo::exists(list));
    generator.saveSourceFilesList(pictures + QStringLiteral("/p24.jpg"));
    ASSERT_TRUE(QFileInfo::exists(list));
    EXPECT_EQ(PropertyList::readFile(list).toList().size(), 25);
    EXPECT_EQ(generator.fileCounter(), 1);
    EXPECT_FALSE(generator.writeSourceFilesList()) << "an empty collection writes no list";
}

TEST_F(ThumbnailGeneratorTest, ALinkInTheWorkFolderStopsTheWriteInsteadOfFollowingIt)
{
    const QString image = pictures + QStringLiteral("/photo.png");
    ASSERT_TRUE(patterned({200, 100}).save(image));
    // The first folder of the image's mirrored path, replaced by a link.
    const QString first = image.section(QLatin1Char('/'), 1, 1);
    const QString elsewhere = root.makeDir(QStringLiteral("/elsewhere"));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(work + '/' + first).constData()), 0);
    run({image});
    EXPECT_TRUE(generator.madeImages().isEmpty());
    ASSERT_EQ(generator.failedImages().size(), 1);
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A JPEG as a camera held upright stores it: the pixels on their side and
// an EXIF APP1 segment whose orientation tag (6) says "turn 90 degrees
// clockwise to show".
QByteArray jpegWithOrientation(const QImage &stored, quint16 orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!stored.save(&buffer, "JPEG", 90))
        return QByteArray();
    // Big-endian TIFF header, one IFD with one SHORT entry, no next IFD.
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x01", 2);                                 // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);   // Orientation, SHORT, 1
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xff);
    tiff += QByteArray("\x00\x00", 2);                                 // value padding
    tiff += QByteArray(4, '\0');                                        // no next IFD
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char(length >> 8);
    app1 += char(length & 0xff);
    app1 += payload;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

bool isRed(QRgb c) { return qRed(c) > 150 && qBlue(c) < 100 && qGreen(c) < 100; }
bool isBlue(QRgb c) { return qBlue(c) > 150 && qRed(c) < 100 && qGreen(c) < 100; }

TEST_F(ThumbnailGeneratorTest, APortraitPhotoStoredOnItsSideGetsUprightThumbnails)
{
    // Stored 2000 x 1000, left half red and right half blue: shown upright
    // (turned clockwise) it is 1000 x 2000, red above blue.
    QImage stored(2000, 1000, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    QPainter(&stored).fillRect(0, 0, 1000, 1000, Qt::red);
    const QString photo = pictures + QStringLiteral("/portrait.jpg");
    {
        QFile f(photo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray bytes = jpegWithOrientation(stored, 6);
        ASSERT_FALSE(bytes.isEmpty());
        f.write(bytes);
    }
    EXPECT_EQ(ThumbnailGenerator::calImageSize(photo), QSize(1000, 2000));
    run({photo});
    ASSERT_EQ(generator.madeImages(), QStringList{photo}) << generator.failedImages().join('\n').toStdString();

    const Made large = readMade(thumbnail(photo, "_THINT"));
    EXPECT_EQ(large.size, QSize(480, 960)) << "taller than wide";
    for (const char *suffix : {"_THINT", "_THSML", "_THTIN"}) {
        SCOPED_TRACE(suffix);
        const QImage im = readMade(thumbnail(photo, suffix)).image;
        ASSERT_FALSE(im.isNull());
        EXPECT_GE(im.height(), im.width());
        EXPECT_TRUE(isRed(im.pixel(im.width() / 2, 2))) << "red on top";
        EXPECT_TRUE(isBlue(im.pixel(im.width() / 2, im.height() - 3))) << "blue below";
    }
}

TEST_F(ThumbnailGeneratorTest, RenamedFoldersAreFollowedInTheSourceLists)
{
    const QString kept = pictures + QStringLiteral("/kept.jpg");
    const QString moved = pictures + QStringLiteral("/Trip/Day 1/beach.jpg");
    const QString twice = pictures + QStringLiteral("/Old/Inner/cat.png");
    for (const QString &path : {kept, moved, twice})
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(patterned({20, 10}).save(kept));
    // The folders are renamed after the lists were written: Trip to
    // Holiday; Old to New, then New/Inner to New/Cats.
    const QString movedNow = pictures + QStringLiteral("/Holiday/Day 1/beach.jpg");
    const QString twiceNow = pictures + QStringLiteral("/New/Cats/cat.png");
    for (const QString &path : {movedNow, twiceNow}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(patterned({20, 10}).save(path));
    }
    const QString first = work + QStringLiteral("/source.hvthmtxt");
    const QString nested = work + QStringLiteral("/more/source_2.hvthmtxt");
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/more")));
    ASSERT_TRUE(PropertyList::writeFile(first, QVariantList{kept, moved}));
    ASSERT_TRUE(PropertyList::writeFile(nested, QVariantList{twice}));
    const QList<std::pair<QString, QString>> renames{// by folder boundary: Trip is not below Tri
                                                     {pictures + "/Tri", pictures + "/Elsewhere"},
                                                     {pictures + "/Trip", pictures + "/Holiday"},
                                                     {pictures + "/Old/", pictures + "/New/"},
                                                     {pictures + "/New/Inner", pictures + "/New/Cats"}};
    ASSERT_TRUE(generator.regenarateThumbnailSetWith(renames));
    EXPECT_EQ(PropertyList::readFile(first).toStringList(), (QStringList{kept, movedNow}));
    EXPECT_EQ(PropertyList::readFile(nested).toStringList(), QStringList{twiceNow});

    // An image found neither way: false, its list left as it was.
    ASSERT_TRUE(PropertyList::writeFile(first, QVariantList{kept, pictures + QStringLiteral("/Gone/x.jpg")}));
    EXPECT_FALSE(generator.regenarateThumbnailSetWith(renames));
    EXPECT_EQ(PropertyList::readFile(first).toStringList(), (QStringList{kept, pictures + QStringLiteral("/Gone/x.jpg")}));

    // No lists at all is no failure.
    ThumbnailGenerator empty;
    empty.setDestinationFolder(root.makeDir(QStringLiteral("/home/photos/.local/share/Solvane/Root/u/Thumbs_none")));
    empty.setTrustedBase(home);
    EXPECT_TRUE(empty.regenarateThumbnailSetWith(renames));
}

} // namespace

// The end is told on the generator's own thread, after start has returned,
// and a generator that goes away first tells it to nobody.
TEST_F(ThumbnailGeneratorTest, TheEndIsToldOnTheGeneratorsOwnThreadAfterStartReturns)
{
    const QString image = pictures + QStringLiteral("/one.png");
    ASSERT_TRUE(patterned({64, 64}).save(image));
    run({image});
    EXPECT_EQ(finished, 1);
    EXPECT_NE(endThread, std::thread::id());
    EXPECT_NE(endThread, std::this_thread::get_id());

    // A source list that is missing fails the run, told the same way.
    generator.start();
    generator.waitForEndReports();
    EXPECT_EQ(failed, 1);

    struct Counter : Thumbnailhandler {
        std::atomic<int> ends{0};
        void didThumbnailGeneratorFinished(ThumbnailGenerator *) override { ++ends; }
        void didThumbnailGenerationFailed(ThumbnailGenerator *) override { ++ends; }
    } counter;
    {
        ThumbnailGenerator gone;
        gone.setDestinationFolder(work);
        gone.setTrustedBase(home);
        gone.setDelegate(&counter);
        gone.start();
        gone.waitForEndReports();
        EXPECT_EQ(counter.ends, 1);
        gone.setDelegate(nullptr);
        gone.start();
    }
    EXPECT_EQ(counter.ends, 1);
}
