/*
 * Makes three JPEG thumbnails of each listed image, in a mirror of the image's folders below the
 * work folder. Paths are collected in memory and written as a property list; start() reads that
 * list back, decodes each image once and scales it three times. An image that fails is noted with
 * its reason and the run goes on. jp2 and psd are decoded by an external tool, the rest by Qt.
 * Ends reach the delegate through a queue of their own, and mResultLock guards the lists of
 * results.
 */
#include "thumbnails/ThumbnailGenerator.h"
#include "platform/ProcessStarts.h"

#include "filestate/OneWideQueue.h"
#include "foundation/ProfileFileReads.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/UserFileOpen.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/ThumbnailNames.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The upload leaves out a file of this name at the top of the work folder, and
// regenarateThumbnailSetWith finds lists by this suffix, so a change here must be made there too.
constexpr const char *kSourceListName = "source.hvthmtxt";
// An image larger than this is not read into memory (a 50-megapixel TIFF
// is well below it).
constexpr qint64 kLargestImageBytes = 512LL * 1024 * 1024;
// Counted from the moment the input has been handed over; the start of the tool has its own limit
// of 10 s.
constexpr int kConvertTimeoutMs = 60000;

// The extensions Qt reads through no plugin of its own; convert decodes
// them, told the format explicitly.
QString convertFormatFor(const QString &path)
{
    // Just the last suffix counts, in either case: "a.b.PSD" gives "psd". The result is also the
    // format name put before the input in convert's arguments; empty means that Qt decodes.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("jp2") || ext == QLatin1String("psd"))
        return ext;
    return QString();
}

// The whole content of the image, opened without following a link in its
// last component; nothing and *error when it cannot be read.
std::optional<QByteArray> readImageBytes(const QString &path, const std::optional<Processes::Identity> &reader,
                                         QString *error, bool *missing)
{
    *missing = false;
    if (!reader) {
        *error = QStringLiteral("the profile is no user of this computer, whose pictures could be read as theirs");
        return std::nullopt;
    }
    // For another user than the one this process runs as, the read goes through UserFileOpen with
    // that identity; otherwise the file is opened here directly.
    if (reader->uid != ::geteuid()) {
        QByteArray bytes;
        if (!UserFileOpen::readWhole(*reader, path, kLargestImageBytes, &bytes, error, missing))
            return std::nullopt;
        return bytes;
    }
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer, O_NOFOLLOW makes it
    // fail on a link, and O_CLOEXEC keeps the descriptor out of started tools.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *missing = errno == ENOENT;
        *error = *missing ? QStringLiteral("the image no longer exists")
                          : QStringLiteral("the image cannot be opened: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return std::nullopt;
    }
    QFile file;
    // Once opened, the QFile owns the descriptor and closes it on each way out; when the open
    // fails, it has to be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = QStringLiteral("the image cannot be opened");
        return std::nullopt;
    }
    // Asked of the open file, not of the path, so the size belongs to the file that is read next.
    if (file.size() > kLargestImageBytes) {
        *error = QStringLiteral("the image is larger than %1 bytes").arg(kLargestImageBytes);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll itself gives no sign of failure, it just returns fewer bytes or none, so the error
    // state has to be looked at.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("the image cannot be read: %1").arg(file.errorString());
        return std::nullopt;
    }
    return bytes;
}

QImage decodeWithConvert(const QByteArray &bytes, const QString &format, QString *error,
                         const std::optional<Processes::Identity> &reader)
{
    const QString tool = HVLocalizedString(QStringLiteral("ImageConvertToolPath"));
    QProcess convert;
    convert.setProgram(tool);
    // The decoder parses the user's bytes as that user, never as root.
    if (reader && reader->uid != ::geteuid()) {
        convert.setProcessEnvironment(Processes::userEnvironment(*reader));
        // Runs in the child before the tool is loaded. If the identity cannot be taken on, the
        // child ends with 126 and the tool never runs; _exit leaves out the exit handlers
        // inherited from the parent. The identity is copied into the lambda.
        convert.setChildProcessModifier([identity = *reader] {
            if (!Processes::takeOnIdentityInChild(identity))
                ::_exit(126);
        });
    }
    // The first frame (layer) of the given format from standard input,
    // turned upright by its orientation tag, as PNG on standard output: no
    // file name reaches the tool.
    convert.setArguments({format + QStringLiteral(":-[0]"), QStringLiteral("-auto-orient"), QStringLiteral("png:-")});
    // Standard output carries the PNG, so messages from standard error must not be mixed into it;
    // they go into the error text instead.
    convert.setProcessChannelMode(QProcess::SeparateChannels);
    QString refused;
    if (!ProcessStarts::start(QStringLiteral("image decoder"), convert, reader && reader->uid != ::geteuid(), &refused)) {
        *error = refused;
        return QImage();
    }
    if (!convert.waitForStarted(10000)) {
        *error = QStringLiteral("%1 could not be started: %2").arg(tool, convert.errorString());
        return QImage();
    }
    convert.write(bytes);
    // The channel closes once the bytes are written. Without it the tool would wait for more input
    // until the time limit.
    convert.closeWriteChannel();
    if (!convert.waitForFinished(kConvertTimeoutMs)) {
        convert.kill();
        // Waits for the killed process to be gone, so that convert is not destroyed while it still
        // runs.
        convert.waitForFinished(5000);
        *error = QStringLiteral("%1 did not finish in time").arg(tool);
        return QImage();
    }
    const QByteArray png = convert.readAllStandardOutput();
    // Both are needed: a tool ended by a signal has no exit code of its own to judge by.
    if (convert.exitStatus() != QProcess::NormalExit || convert.exitCode() != 0) {
        *error = QStringLiteral("%1 could not decode the image (exit %2): %3")
                     .arg(tool)
                     .arg(convert.exitCode())
                     .arg(QString::fromLocal8Bit(convert.readAllStandardError()).trimmed());
        return QImage();
    }
    // Stays null when the PNG cannot be loaded, and a null image is how the caller recognises a
    // failure.
    QImage image;
    if (!image.loadFromData(png, "PNG"))
        *error = QStringLiteral("%1 gave no readable picture").arg(tool);
    return image;
}

} // namespace

ThumbnailGenerator::ThumbnailGenerator() : mEndReports(std::make_unique<OneWideQueue>(QStringLiteral("thumbnailEnds"))) {}

// The delegate is cleared before the queue is retired, so a report that starts from now on finds
// nobody to tell.
ThumbnailGenerator::~ThumbnailGenerator()
{
    mDelegate = nullptr;
    OneWideQueue::retire(mEndReports);
}

// Puts the report in the queue and returns, so the delegate hears it on the queue and not inside
// start().
void ThumbnailGenerator::reportEnd(bool failed)
{
    // The delegate is read when the report is delivered: one cleared since
    // (the generator going away) hears nothing.
    mEndReports->addOperation([this, failed](bool run) {
        // Read once into a local, so the pointer that was tested is the one that is called even if
        // mDelegate is cleared in between.
        Thumbnailhandler *delegate = mDelegate.load();
        if (!run || !delegate)
            return;
        if (failed)
            delegate->didThumbnailGenerationFailed(this);
        else
            delegate->didThumbnailGeneratorFinished(this);
    });
}

void ThumbnailGenerator::waitForEndReports() { mEndReports->waitUntilAllOperationsAreFinished(); }

bool ThumbnailGenerator::isSupportedFileType(const QString &path)
{
    return ThumbnailNames::isThumbnailImage(path);
}

void ThumbnailGenerator::saveSourceFilesList(const QString &path)
{
    // Other files are passed over without an error or a trace.
    if (!isSupportedFileType(path))
        return;
    filesListArray << path;
    // Equality is enough: paths are added here one at a time, and writeSourceFilesList empties the
    // array whether or not the write worked.
    if (filesListArray.size() == kSourceListSize)
        writeSourceFilesList();
}

QString ThumbnailGenerator::sourceListPath() const
{
    return mDestinationFolder + QLatin1Char('/') + QLatin1String(kSourceListName);
}

bool ThumbnailGenerator::writeSourceFilesList()
{
    // With nothing collected, a list already on disk is left alone.
    if (filesListArray.isEmpty())
        return false;
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = mTrustedBase;
    QString error;
    const bool written = AtomicFile::write(sourceListPath(), PropertyList::toData(QVariant(filesListArray)), options, &error);
    if (!written)
        trace(QStringLiteral("Thumbnail source list not written: %1").arg(error));
    else
        ++mFileCounter;
    filesListArray.clear();
    return written;
}

namespace {

QString withoutTrailingSlash(QString path)
{
    // "/a//" becomes "/a", while "/" itself is kept.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// The image's path after the renames, or nothing when it is found neither
// where it was nor under any rename.
std::optional<QString> renamedImage(const QString &path, const QList<std::pair<QString, QString>> &renames)
{
    if (QFileInfo::exists(path))
        return path;
    QString form = path;
    // The renames build on one another, so they must be in the order they happened. With "/a" to
    // "/b" and then "/b" to "/c", "/a/x.jpg" is tried as "/b/x.jpg" and then as "/c/x.jpg"; the
    // first one that exists is taken.
    for (const auto &[from, to] : renames) {
        const QString old = withoutTrailingSlash(from);
        // The slash is part of the comparison, so a rename of "/a" does not touch "/ab/x.jpg". A
        // rename with an empty old path is skipped.
        if (old.isEmpty() || !(form == old || form.startsWith(old + u'/')))
            continue;
        form = withoutTrailingSlash(to) + form.mid(old.size());
        if (QFileInfo::exists(form))
            return form;
    }
    return std::nullopt;
}

} // namespace

// Brings the paths in the source lists up to date after renames. It stops with false at the first
// image that cannot be found or list that cannot be written; the lists before that one stay
// rewritten.
bool ThumbnailGenerator::regenarateThumbnailSetWith(const QList<std::pair<QString, QString>> &renames)
{
    // All names are gathered before any list is rewritten, so files written meanwhile do not
    // disturb the search.
    QStringList lists;
    for (QDirIterator it(mDestinationFolder, {QStringLiteral("*.hvthmtxt")}, QDir::Files | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        lists << it.next();
    // The iterator promises no order; sorted, the lists are handled in the same order each time.
    lists.sort();
    for (const QString &listPath : std::as_const(lists)) {
        QStringList rebuilt;
        for (const QVariant &entry : ProfileFileReads::readPropertyListAt(listPath).toList()) {
            const QString path = entry.toString();
            if (path.isEmpty())
                continue;
            const std::optional<QString> found = renamedImage(path, renames);
            if (!found) {
                trace(QStringLiteral("Thumbnail source %1 is gone and was not renamed; %2 left as it is").arg(path, listPath));
                return false;
            }
            rebuilt << *found;
        }
        // A list that gave no paths, because it is empty or could not be read, is not overwritten.
        if (rebuilt.isEmpty())
            continue;
        AtomicFile::Options options;
        options.mode = 0600;
        options.trustedBase = mTrustedBase;
        QString error;
        if (!AtomicFile::write(listPath, PropertyList::toData(QVariant(rebuilt)), options, &error)) {
            trace(QStringLiteral("Thumbnail source list %1 not rewritten: %2").arg(listPath, error));
            return false;
        }
    }
    return true;
}

// Returns a copy made under the lock, so it can be asked for while start() runs on another thread.
QStringList ThumbnailGenerator::madeImages() const
{
    std::lock_guard lock(mResultLock);
    return mMade;
}

QStringList ThumbnailGenerator::failedImages() const
{
    std::lock_guard lock(mResultLock);
    return mFailed;
}

std::optional<QSize> ThumbnailGenerator::calImageSize(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // size() gives the stored size even with the automatic turn switched on, so the swap is made
    // below: 4032x3024 with a quarter turn gives 3024x4032. The flag tested is a bit also set in
    // the 270-degree and mirrored quarter turns, so one test covers them.
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    // The size as the picture is shown: a photo taken upright is stored
    // on its side with an orientation tag that turns it.
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? size.transposed() : size;
}

// The side of the largest square in the image, or nothing when no cut is needed or the square
// would be smaller than the target. For a target of 135, 4000x3000 gives 3000x3000, while 200x100
// gives nothing and is later fitted uncut.
std::optional<QSize> ThumbnailGenerator::cropSizeFor(QSize image, QSize target)
{
    const int side = std::min(image.width(), image.height());
    if (image.width() == image.height() || target.width() > side)
        return std::nullopt;
    return QSize(side, side);
}

QSize ThumbnailGenerator::fittedSize(QSize image, QSize target)
{
    // A small image is never enlarged.
    if (image.width() <= target.width() && image.height() <= target.height())
        return image;
    // In a box of 1280x960, 3000x4000 becomes 720x960. 10000x2 would become 1280x0, since the
    // height of 0.256 is cut to 0; the next step makes it 1280x1.
    QSize fitted = image.scaled(target, Qt::KeepAspectRatio);
    // A sliver of an image keeps at least one pixel across.
    return fitted.expandedTo(QSize(1, 1));
}

QImage ThumbnailGenerator::thumbnailOf(const QImage &image, QSize target, bool square)
{
    QImage source = image;
    if (square) {
        if (const std::optional<QSize> crop = cropSizeFor(image.size(), target)) {
            // Centres the cut: a 3000x3000 square in 4000x3000 begins at x 500, y 0.
            const int x = (image.width() - crop->width()) / 2;
            const int y = (image.height() - crop->height()) / 2;
            source = image.copy(x, y, crop->width(), crop->height());
        }
    }
    const QSize fitted = fittedSize(source.size(), target);
    if (fitted == source.size())
        return source;
    // fittedSize has already kept the proportions, so the size is taken exactly as given.
    return source.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The search begins at the last scan because a preview embedded in the EXIF data has an end marker
// of its own, ahead of the main picture, which would otherwise pass for the real end. Data with no
// scan at all counts as truncated.
bool ThumbnailGenerator::isTruncatedJpeg(const QByteArray &bytes)
{
    // After the last start-of-scan marker the entropy-coded data stuffs
    // every 0xFF with 0x00 (or a restart marker), so an end-of-image marker
    // there is the real end.
    const qsizetype scan = bytes.lastIndexOf(QByteArrayLiteral("\xFF\xDA"));
    if (scan < 0)
        return true;
    return bytes.indexOf(QByteArrayLiteral("\xFF\xD9"), scan + 2) < 0;
}

QImage ThumbnailGenerator::decodeImage(const QByteArray &bytes, const QString &path, QString *error,
                                       const std::optional<Processes::Identity> &decoder)
{
    // The path is used just for its extension; the picture itself comes from bytes.
    const QString viaConvert = convertFormatFor(path);
    if (!viaConvert.isEmpty())
        return decodeWithConvert(bytes, viaConvert, error, decoder);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The content decides the format: a text file named .png is not read
    // as a picture.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Cameras store an upright photo on its side and say so in the EXIF
    // orientation tag; the thumbnails show it the way it was taken.
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        *error = QStringLiteral("not a picture Qt can read (%1)").arg(reader.errorString());
        return QImage();
    }
    // Checked before decoding, since a JPEG decoder can return a picture from cut-off data with
    // the missing part filled in, and that would pass as a success.
    if (format == "jpeg" && isTruncatedJpeg(bytes)) {
        *error = QStringLiteral("the JPEG data ends before its end marker");
        return QImage();
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        *error = QStringLiteral("the %1 picture cannot be decoded (%2)").arg(QString::fromLatin1(format), reader.errorString());
        return QImage();
    }
    return image;
}

void ThumbnailGenerator::trace(const QString &text, bool flush) const
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("[Thumbnails] ") + text, flush);
}

bool ThumbnailGenerator::writeJpeg(const QString &folder, const QString &name, const QImage &image, int quality,
                                   QString *error)
{
    SafeFs::FolderOptions options;
    options.mode = 0700;
    // Makes the missing folders below the trusted base, open to their owner alone, and gives back
    // a handle to the last one; the file is then opened by name in that handle.
    const SafeFs::Fd dir = SafeFs::makeFolders(mTrustedBase, folder, options, error);
    if (!dir)
        return false;
    SafeFs::Fd fd = SafeFs::openFileAt(dir.get(), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600, error);
    if (!fd)
        return false;
    QFile file;
    // release() gives the descriptor up to the QFile, which closes it when it goes out of scope.
    if (!file.open(fd.release(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        *error = QStringLiteral("%1 cannot be written").arg(name);
        return false;
    }
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(quality);
    // JPEG has no transparency: transparent parts go on white, not black.
    QImage opaque = image;
    if (image.hasAlphaChannel()) {
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    if (!writer.write(opaque.convertToFormat(QImage::Format_RGB32))) {
        *error = QStringLiteral("%1 not written: %2").arg(name, writer.errorString());
        return false;
    }
    return true;
}

bool ThumbnailGenerator::makeThumbnailsOf(const QString &imagePath, QString *error)
{
    bool missing = false;
    const std::optional<QByteArray> bytes = readImageBytes(imagePath, mReader, error, &missing);
    if (!bytes)
        return false;
    const QImage image = decodeImage(*bytes, imagePath, error, mReader);
    if (image.isNull())
        return false;

    // The image's folders, mirrored below the work folder.
    const QFileInfo info(imagePath);
    // With the work folder "/w/t", the image "/Users/a/x.png" goes to "/w/t/Users/a"; cleanPath
    // takes out the double slash.
    const QString folder = QDir::cleanPath(mDestinationFolder + QLatin1Char('/') + info.path());
    // The image's extension stays in the name, ahead of the suffix, so x.png and x.jpg in one
    // folder do not overwrite each other's thumbnails.
    const QString name = info.fileName();
    const QStringList &suffixes = ThumbnailNames::imageSuffixes();
    struct Kind {
        QSize target;
        bool square;
        int quality;
    };
    // The order is tied to ThumbnailNames::imageSuffixes(): entry i is written with suffix i, so
    // that list needs at least three entries in the same order.
    const Kind kinds[3] = {{mIntermediateSize1, false, kLargeQuality},
                           {mIntermediateSize2, true, kSmallQuality},
                           {mIntermediateSize3, true, kTinyQuality}};
    for (int i = 0; i < 3; ++i) {
        // On a failure the removal includes the file at i itself, which may have been created and
        // partly written.
        if (!writeJpeg(folder, name + suffixes.at(i), thumbnailOf(image, kinds[i].target, kinds[i].square),
                       kinds[i].quality, error)) {
            // All three or none: the ones written go again.
            for (int j = 0; j <= i; ++j)
                SafeFs::removeFile(mTrustedBase, folder + QLatin1Char('/') + name + suffixes.at(j));
            return false;
        }
    }
    return true;
}

void ThumbnailGenerator::start()
{
    {
        // The results of an earlier run go first, so the lists speak of this run alone.
        std::lock_guard lock(mResultLock);
        mMade.clear();
        mFailed.clear();
    }
    // Told directly on this thread, before any work, unlike the end, which goes through the queue.
    if (Thumbnailhandler *delegate = mDelegate.load())
        delegate->didThumbnailGeneratorStarted(this);

    const QString listPath = sourceListPath();
    QString error;
    const QVariant list = ProfileFileReads::readPropertyListAt(listPath, &error);
    // Catches a list that is missing or unreadable or holds something else. An empty list passes
    // and ends as finished.
    if (list.typeId() != QMetaType::QVariantList) {
        trace(QStringLiteral("No thumbnail source list in %1: %2").arg(mDestinationFolder, error));
        reportEnd(true);
        return;
    }
    for (const QVariant &entry : list.toList()) {
        const QString path = entry.toString();
        if (path.isEmpty())
            continue;
        // A cancel is seen between two images; the one being made is completed first.
        if (mCancelled)
            break;
        QString why;
        const bool made = makeThumbnailsOf(path, &why);
        // Taken after the slow decoding and writing, so madeImages and failedImages do not have to
        // wait for them.
        std::lock_guard lock(mResultLock);
        if (made) {
            mMade << path;
        } else {
            mFailed << path + QStringLiteral(": ") + why;
            trace(QStringLiteral("No thumbnails for %1: %2").arg(path, why), true);
        }
    }
    // Removed after a cancelled run too, so a later start() does not go through the same images
    // again.
    SafeFs::removeFile(mTrustedBase, listPath);
    // Just a cancel makes the run a failed one here. If every image failed, the end is still
    // reported as finished, and the reasons are in mFailed.
    reportEnd(mCancelled);
}
