// Thumbnails through the real daemon and the storage-service stand-in: an
// online backup of a set with images leaves each image's three JPEG
// thumbnails beside it in the store, made in batches of 25; broken images
// cost only their own thumbnails; no work folder outlives the run, and one
// left by a killed run is uploaded again or removed; a stop ends the
// thumbnail work and its utility.
#include "DaemonEndToEnd.h"
#include "channel/ClientChannelMessage.h"

#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "utility/HVUtility.h"

#include "TestRoot.h"
#include "ThumbnailTestImages.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

using Decoder = ClientChannelMessage::Decoder;

// Core backups read the set as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
// Must be the uid of the profile above, as both go to the fixture together.
constexpr uid_t kProfileUid = 65534;
const QString kUser = QStringLiteral("th@example.com");
const QString kServer = QStringLiteral("store1.example");
// Taken through a function with a local static, so the string is built on first use and does not
// depend on the order in which globals are initialised.
const QString kConvert = ThumbnailTestImages::convertTool();
using ThumbnailTestImages::patterned;
using ThumbnailTestImages::writeImage;
// The order matters: the first test pairs these by index with the large, small and tiny sizes it
// expects.
const QStringList kSuffixes{QStringLiteral("_THINT"), QStringLiteral("_THSML"), QStringLiteral("_THTIN")};

// The format comes from the file's bytes, because a name ending in _THINT has no image extension
// to go by. An unreadable file gives an empty format.
QByteArray contentFormat(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.format();
}

// An unreadable file gives an invalid size, which equals none of the expected ones.
QSize sizeOf(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.size();
}

// SetUp only stages the account and its folders; each test then adds its images, leftovers or
// flags and calls startDaemon itself, so the daemon finds them in place. Frames from the channel
// collect in one list through the socket's signal, while the results are read from disk: the
// store, its run log, the work folders and the trace. As thumbnail work can go on after the
// backup's completion, the tests wait for both separately.
class ThumbnailEndToEnd : public DaemonEndToEndFixture {
protected:
    ThumbnailEndToEnd() : DaemonEndToEndFixture(kProfile, kProfileUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        pics = home + QStringLiteral("/pics");
        workParent = root.file(QStringLiteral("/var/lib/solvane/Thumbnails/")) + kProfile + QLatin1Char('/') + kUser;
        ASSERT_TRUE(QDir().mkpath(pics));
        ASSERT_TRUE(QDir().mkpath(workParent));
        ASSERT_TRUE(writeBackupSet({pics}));
    }

    void startDaemon(const QMap<QString, QString> &env = {})
    {
        // Called after the test has written its files and before the daemon runs, so the hand-over
        // comes after everything staged under the home.
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(env));
        // Connected before the socket is opened, so no early data is missed. One read may hold
        // part of a message or several, so the decoder keeps the rest and the loop takes out each
        // finished frame.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            decoder.feed(socket.readAll());
            QVariantMap m;
            while (decoder.next(&m) == Decoder::Result::Frame)
                frames << m;
        });
        socket.connectToHost(QHostAddress::LocalHost, daemon.port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        // Waits for a first answer, so a test sends its backup only on a channel known to work in
        // both directions.
        ASSERT_TRUE(waitFor([&] { return !frames.isEmpty(); }, 30000));
    }
    void send(const QString &type, const QVariant &data)
    {
        socket.write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
        // Pushes the bytes out now instead of at the next turn of the event loop.
        socket.flush();
    }
    // Starting and stopping send the same request and differ only in the action: 0 starts the
    // backup, 3 stops it.
    void backup(int action)
    {
        send("clientCoreOperation",
             QVariantMap{{"userName", kUser}, {"profileName", kProfile}, {"operationType", 0},
                         {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", action},
                         {"serverType", 0}});
    }
    // Returns the first completion since the connection was made, so it serves tests that run one
    // backup per daemon. Empty while the backup is still going.
    std::optional<QVariantMap> completion() const
    {
        for (const QVariantMap &f : frames)
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                return f.value("operationData").toMap();
        return std::nullopt;
    }

    // The store's copy of a local file: the engines keep its whole path.
    QString stored(const QString &local) const
    {
        // The local path is absolute, so matching the end of the stored path compares whole folder
        // names. A thumbnail never matches its image, as its suffix comes after the extension.
        QDirIterator it(account + QStringLiteral("/files"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(local))
                return path;
        }
        return QString();
    }
    QList<QJsonObject> thumbnailUploads() const
    {
        QList<QJsonObject> out;
        // Dropping the last two parts of the account's path gives the folder with the log: /s/x/y
        // becomes /s.
        QFile log(account.section('/', 0, -3) + QStringLiteral("/runs.jsonl"));
        if (!log.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : log.readAll().split('\n')) {
            // A line that is empty or only half written parses to an empty object and is passed
            // over, so the log can be polled while it grows.
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.contains(QStringLiteral("thumbnailUpload")))
                out << record;
        }
        return out;
    }
    QStringList workFolders() const
    {
        return QDir(workParent).entryList({QStringLiteral("Thumbs_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QByteArray trace() const
    {
        QFile f(root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Runs of the utility stand-in still alive (their program is the copy
    // under the test's root).
    int utilitiesRunning() const
    {
        // Links are resolved first, because /proc shows the real path of a running program.
        const QString utility = QFileInfo(root.file(QStringLiteral("/usr/lib/solvane/svvorn"))).canonicalFilePath();
        int count = 0;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            // Entries of /proc that are not processes, such as "sys", convert to 0.
            if (pid.toInt() <= 0)
                continue;
            if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == utility)
                ++count;
        }
        return count;
    }

    QString pics, workParent;
    QTcpSocket socket;
    Decoder decoder;
    QList<QVariantMap> frames;
};

TEST_F(ThumbnailEndToEnd, EveryImageGetsItsThreeThumbnailsBesideItInBatchesOfTwentyFive)
{
    if (!QFileInfo(kConvert).isExecutable())
        GTEST_SKIP() << "no convert to write GIF files";
    struct Row {
        QSize image, large, small, tiny;
    };
    // The longer side is limited to 1280 with the proportions kept: 4000x3000 becomes 1280x960,
    // and 800x600 stays. The other two are square crops, but an image is never enlarged: 100x60 is
    // kept as it is for the 135 size and still cropped to 40x40 for the smallest.
    const Row rows[] = {{{4000, 3000}, {1280, 960}, {135, 135}, {40, 40}},
                        {{800, 600}, {800, 600}, {135, 135}, {40, 40}},
                        {{500, 500}, {500, 500}, {135, 135}, {40, 40}},
                        {{100, 60}, {100, 60}, {100, 60}, {40, 40}},
                        {{1, 1}, {1, 1}, {1, 1}, {1, 1}}};
    const QStringList formats{"jpg", "png", "gif", "tif", "bmp"};
    QMap<QString, Row> images;
    // The size changes with each image and the format with every fifth, so 25 images cover each
    // pairing once. Image 7 is 500x500 and a PNG. Sixty of them also make two full batches and one
    // of ten.
    for (int i = 0; i < 60; ++i) {
        const Row &row = rows[i % 5];
        const QString path = QStringLiteral("%1/img%2.%3").arg(pics).arg(i, 2, 10, QLatin1Char('0')).arg(formats.at((i / 5) % 5));
        ASSERT_TRUE(writeImage(patterned(row.image), path)) << path.toStdString();
        images.insert(path, row);
    }
    QStringList texts;
    for (int i = 0; i < 5; ++i) {
        texts << root.writeFile(QStringLiteral("/home/%1/pics/note%2.txt").arg(kProfile).arg(i), "a note\n");
    }

    // Work folders a killed run left: one whose upload was confirmed, one
    // already uploaded once more, and one never confirmed, holding a
    // thumbnail of an image the account keeps from before.
    const QString oldImage = home + QStringLiteral("/old/photo.jpg");
    for (const char *name : {"Thumbs_killed_0", "Thumbs_killed_1", "Thumbs_killed_2"})
        ASSERT_TRUE(QDir().mkpath(workParent + '/' + name + oldImage));
    // writeFile takes paths relative to the test's root, so the root's own path is cut off the
    // front. The third folder gets no marker.
    root.writeFile(workParent.mid(root.path().size()) + QStringLiteral("/Thumbs_killed_0/thumbnail_success"), "");
    root.writeFile(workParent.mid(root.path().size()) + QStringLiteral("/Thumbs_killed_1/thumbnail_retried"), "");
    for (const char *name : {"Thumbs_killed_0", "Thumbs_killed_1", "Thumbs_killed_2"})
        ASSERT_TRUE(patterned({50, 50}).save(workParent + '/' + name + oldImage + QStringLiteral("_THINT"), "JPEG"));
    // They were left five hours ago. A folder touched within the last four
    // may be another backup's queue, its upload still to come: left alone.
    const QString live = workParent + QStringLiteral("/Thumbs_live_0");
    ASSERT_TRUE(QDir().mkpath(live + oldImage));
    ASSERT_TRUE(patterned({50, 50}).save(live + oldImage + QStringLiteral("_THSML"), "JPEG"));
    for (const char *name : {"Thumbs_killed_0", "Thumbs_killed_1", "Thumbs_killed_2"}) {
        // Set after the folders are filled, because adding an entry to a folder would renew its
        // time. The live folder is left out and so keeps the present time.
        const timespec left[2] = {{::time(nullptr) - 5 * 3600, 0}, {::time(nullptr) - 5 * 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(workParent + '/' + name).constData(), left, 0), 0);
    }

    // The account keeps the old image in the computer's folder, where the
    // backup puts the others.
    const QString oldCopy = account + QStringLiteral("/files/") + HVUtility::machineName() + oldImage;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(oldCopy).path()));
    ASSERT_TRUE(patterned({50, 50}).save(oldCopy, "JPEG"));

    startDaemon();
    backup(0);
    ASSERT_TRUE(waitFor([&] { return completion().has_value(); }, 180000)) << "the backup did not complete";
    EXPECT_EQ(completion()->value("completionStatus").toInt(), 0);
    // Proves that new images land in the same computer folder as the old copy staged above;
    // otherwise the check of the old image's thumbnail would look in the wrong place.
    ASSERT_EQ(QFileInfo(stored(images.firstKey())).path(), QFileInfo(account + QStringLiteral("/files/") + HVUtility::machineName() + images.firstKey()).path());
    // Thumbnail work may still be running when the backup completes. It is over when at least
    // three uploads are logged and the live folder is the only one left.
    ASSERT_TRUE(waitFor(
        [&] {
            return thumbnailUploads().size() >= 3 && workFolders() == QStringList{"Thumbs_live_0"};
        },
        180000))
        << "uploads: " << thumbnailUploads().size() << ", work folders left: " << workFolders().join(' ').toStdString();

    for (auto it = images.begin(); it != images.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QString image = stored(it.key());
        ASSERT_FALSE(image.isEmpty());
        // In the same order as kSuffixes.
        const QSize expected[3] = {it->large, it->small, it->tiny};
        for (int k = 0; k < 3; ++k) {
            const QString thumbnail = image + kSuffixes.at(k);
            ASSERT_TRUE(QFileInfo::exists(thumbnail)) << kSuffixes.at(k).toStdString();
            EXPECT_EQ(contentFormat(thumbnail), QByteArray("jpeg"));
            EXPECT_EQ(sizeOf(thumbnail), expected[k]) << kSuffixes.at(k).toStdString();
        }
    }
    for (const QString &text : texts) {
        // Needed before the next check: with an empty path the thumbnails would be missing for the
        // wrong reason and the test would pass.
        ASSERT_FALSE(stored(text).isEmpty());
        for (const QString &suffix : kSuffixes)
            EXPECT_FALSE(QFileInfo::exists(stored(text) + suffix));
    }

    // Three batches, 25, 25 and 10 images, three files each.
    QList<qint64> batches;
    // The upload of the leftover folder is left out, so only this backup's batches are compared.
    for (const QJsonObject &upload : thumbnailUploads())
        if (!upload.value("files").toArray().isEmpty()
            && !upload.value("files").toArray().first().toString().contains(QLatin1String("/old/")))
            batches << upload.value("thumbnailUpload").toInteger();
    // The logged number counts files, not images: 25 images with three thumbnails each make 75,
    // the last 10 make 30.
    EXPECT_EQ(batches, (QList<qint64>{75, 75, 30}));
    // The unconfirmed folder went up once more; the other two only went.
    EXPECT_TRUE(QFileInfo::exists(oldCopy + QStringLiteral("_THINT")));
    QStringList retried;
    for (const QJsonObject &upload : thumbnailUploads())
        for (const QJsonValue &file : upload.value("files").toArray())
            if (file.toString().contains(QLatin1String("/old/")))
                retried << file.toString();
    // Each leftover folder holds one thumbnail, so exactly one file under /old/ means that a
    // single folder was sent. A second would come from a marked folder or from the live one.
    EXPECT_EQ(retried.size(), 1) << retried.join(' ').toStdString();
    EXPECT_EQ(workFolders(), QStringList{"Thumbs_live_0"});
    EXPECT_FALSE(QFileInfo::exists(live + QStringLiteral("/thumbnail_retried")));
    EXPECT_TRUE(trace().contains("Uploading the work folder " + (workParent + "/Thumbs_killed_2").toUtf8() + " of an earlier run again"));
}

// The 58 good images and two broken ones make 60 in all, so the broken ones share batches with
// good ones.
TEST_F(ThumbnailEndToEnd, BrokenImagesCostOnlyTheirOwnThumbnails)
{
    QStringList good;
    for (int i = 0; i < 58; ++i) {
        const QString path = QStringLiteral("%1/p%2.%3").arg(pics).arg(i, 2, 10, QLatin1Char('0')).arg(i % 2 ? "png" : "jpg");
        ASSERT_TRUE(patterned({160, 120}).save(path));
        good << path;
    }
    QByteArray jpeg;
    {
        // The inner scope closes the buffer before its bytes are used.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(patterned({640, 480}).save(&buffer, "JPEG"));
    }
    // Half of a real JPEG still begins like an image and fails only further in, while the text
    // file below has nothing of a PNG but its name. The two cover different ways to fail.
    const QString truncated = root.writeFile(QStringLiteral("/home/%1/pics/cut.jpg").arg(kProfile), jpeg.left(jpeg.size() / 2));
    const QString text = root.writeFile(QStringLiteral("/home/%1/pics/words.png").arg(kProfile), "not a picture\n");

    startDaemon();
    backup(0);
    ASSERT_TRUE(waitFor([&] { return completion().has_value(); }, 120000)) << "the backup did not complete";
    EXPECT_EQ(completion()->value("completionStatus").toInt(), 0);
    // No live folder was staged here, so the work folders must all be gone.
    ASSERT_TRUE(waitFor([&] { return thumbnailUploads().size() >= 3 && workFolders().isEmpty(); }, 120000));

    for (const QString &image : good) {
        const QString copy = stored(image);
        ASSERT_FALSE(copy.isEmpty()) << image.toStdString();
        for (const QString &suffix : kSuffixes)
            EXPECT_TRUE(QFileInfo::exists(copy + suffix)) << image.toStdString() << suffix.toStdString();
    }
    const QByteArray traced = trace();
    for (const QString &broken : {truncated, text}) {
        const QString copy = stored(broken);
        ASSERT_FALSE(copy.isEmpty()) << "the file itself is backed up";
        for (const QString &suffix : kSuffixes)
            EXPECT_FALSE(QFileInfo::exists(copy + suffix)) << broken.toStdString() << suffix.toStdString();
        // Exactly one line for each broken image: it is reported, and not reported again for each
        // of its three sizes.
        EXPECT_EQ(traced.count(("No thumbnails for " + broken + ": ").toUtf8()), 1) << broken.toStdString();
    }
}

TEST_F(ThumbnailEndToEnd, AStopDuringThumbnailWorkEndsItAndItsUtility)
{
    // Exactly 25 images fill a batch, so a thumbnail upload can start while the large file is
    // still being sent.
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(patterned({160, 120}).save(QStringLiteral("%1/a%2.png").arg(pics).arg(i, 2, 10, QLatin1Char('0'))));
    // A large file that keeps the backup going at the slow link below.
    QFile big(pics + QStringLiteral("/zz-large.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 40 MiB is twenty times the link rate set below, which leaves time to catch the upload and
    // send the stop.
    ASSERT_TRUE(big.write(QByteArray(40 * 1024 * 1024, 'x')) > 0);
    big.close();
    // The thumbnail upload waits while this flag is there: it is caught
    // running.
    const QString hold = account.section('/', 0, -3) + QStringLiteral("/hold-thumbnails");
    root.writeFile(hold.mid(root.path().size()), "");

    startDaemon({{"SVVORN_LINK_RATE", QString::number(2 * 1024 * 1024)}});
    backup(0);
    // Searches the raw log for the utility's argument instead of using thumbnailUploads, because a
    // held upload has no finished record yet.
    ASSERT_TRUE(waitFor(
        [&] {
            QFile log(account.section('/', 0, -3) + QStringLiteral("/runs.jsonl"));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("--thumbnail");
        },
        60000))
        << "no thumbnail upload started";
    // The folder whose upload runs is marked so.
    EXPECT_TRUE(waitFor(
        [&] {
            for (const QString &folder : workFolders())
                if (QFileInfo::exists(workParent + u'/' + folder + QStringLiteral("/thumbnail_progress")))
                    return true;
            return false;
        },
        10000))
        << workFolders().join(' ').toStdString();
    // A backup that had already ended would make the stop meaningless, and without a running
    // utility the later count of zero would prove nothing.
    ASSERT_FALSE(completion().has_value()) << "the backup ended before the stop";
    ASSERT_GE(utilitiesRunning(), 1);

    QElapsedTimer clock;
    clock.start();
    backup(3); // stop
    // Both must hold together: the completion has been reported and no utility is left alive.
    ASSERT_TRUE(waitFor([&] { return completion().has_value() && utilitiesRunning() == 0; }, 10000))
        << "completion: " << completion().has_value() << ", utilities running: " << utilitiesRunning() << "\n" << trace().right(4000).toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(completion()->value("completionStatus").toInt(), 2) << "the channel says stopped with 2";
    EXPECT_TRUE(waitFor([&] { return workFolders().isEmpty(); }, 5000)) << workFolders().join(' ').toStdString();
    // The flag is still in place here, so the upload cannot have ended by being let go. A record
    // would mean that it finished in spite of the stop.
    EXPECT_TRUE(thumbnailUploads().isEmpty()) << "the held upload was not ended";
    QFile::remove(hold);
    // The stop must end the work and its utility but leave the daemon itself running.
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#endif

} // namespace
