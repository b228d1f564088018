#pragma once
// ThumbnailGenerator: makes the three JPEG thumbnails of each image of a
// source list, inside a work folder, so that the folder can be uploaded in
// one piece beside the images.
//
// For an image at /A/B/name.ext it writes, below the work folder,
// A/B/name.ext_THINT (the whole image fitted into 1280 x 960, quality 62),
// A/B/name.ext_THSML (135 x 135, quality 62) and A/B/name.ext_THTIN
// (40 x 40, quality 80), JPEG whatever the image's own format:
//   - an image that already fits a target is only converted, never scaled
//     up;
//   - for the square ones, an image that is not square and whose smaller
//     side m is at least the target's width is first cut to the centred
//     m x m square; the result, or the uncut image, is then fitted into the
//     target the same way.
// Qt's image classes read and write; the formats Qt has no reader for here
// (jp2, psd) are decoded by ImageMagick's convert, fed the image's bytes on
// its standard input from an argument list.
//
// Failures cost only the image concerned: an image that has vanished, that
// cannot be decoded (a truncated JPEG counts: its data ends before the end
// marker), or whose thumbnail cannot be written gets a trace line and no
// thumbnails, and the others go on. Thumbnails of a failed image that were
// already written are removed, so an image is uploaded with all three or
// none.
//
// Images are the user's: each is opened as the profile's user (in a
// short-lived child that hands the descriptor back), so one that user
// cannot read fails with its reason and is never read by root; convert
// runs as that user too.
//
// Files: the work folder is root's and private (0700); the generator
// creates and writes below it only through SafeFs from the trusted base
// (the user's home), so a link put in place of the work folder or of a
// folder on the way stops the write instead of redirecting it. Images are
// opened without following a link in their last component.
//
// Threads: start() runs on the calling thread; cancel() may be called from
// any thread and stops the run before its next image.
#include "platform/Processes.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class OneWideQueue;

class ThumbnailGenerator;

// What a generator tells its controller.
class Thumbnailhandler {
public:
    virtual ~Thumbnailhandler() = default;
    virtual void didThumbnailGeneratorStarted(ThumbnailGenerator *generator) { (void)generator; }
    // The run ended; every image that could be made has its thumbnails.
    virtual void didThumbnailGeneratorFinished(ThumbnailGenerator *generator) = 0;
    // The run could not be done (no source list, no work folder, a stop).
    virtual void didThumbnailGenerationFailed(ThumbnailGenerator *generator) = 0;
};

class ThumbnailGenerator {
public:
    // Images collected before a source list is written.
    static constexpr int kSourceListSize = 25;
    static constexpr int kLargeQuality = 62;
    static constexpr int kSmallQuality = 62;
    static constexpr int kTinyQuality = 80;

    ThumbnailGenerator();
    // Drops an end report not yet delivered and waits for one being
    // delivered (unless that report is what ends the generator).
    ~ThumbnailGenerator();
    ThumbnailGenerator(const ThumbnailGenerator &) = delete;
    ThumbnailGenerator &operator=(const ThumbnailGenerator &) = delete;

    void setDelegate(Thumbnailhandler *delegate) { mDelegate = delegate; }
    QSize intermediateSize1() const { return mIntermediateSize1; }
    void setInternediateSize1(QSize size) { mIntermediateSize1 = size; }
    QSize intermediateSize2() const { return mIntermediateSize2; }
    void setIntermediateSize2(QSize size) { mIntermediateSize2 = size; }
    QSize intermediateSize3() const { return mIntermediateSize3; }
    void setIntermediateSize3(QSize size) { mIntermediateSize3 = size; }

    QString destinationFolder() const { return mDestinationFolder; }
    void setDestinationFolder(const QString &folder) { mDestinationFolder = folder; }
    // The folder whose own path nobody else can change, above the work
    // folder (the user's home); writes walk from it without following links.
    void setTrustedBase(const QString &base) { mTrustedBase = base; }
    // Whose pictures these are: each image is opened as that user (root's
    // own profile: as root), and convert runs as that user. None: no image
    // is read at all.
    void setImageReader(const std::optional<Processes::Identity> &reader) { mReader = reader; }

    // Collects one image (only those isSupportedFileType accepts); the 25th
    // writes the source list at once.
    void saveSourceFilesList(const QString &path);
    // Writes the collected images as the work folder's source list
    // ("source.hvthmtxt", a property-list array) and empties the
    // collection; false when there was nothing to write or the write
    // failed.
    bool writeSourceFilesList();
    int fileCounter() const { return mFileCounter; }
    static bool isSupportedFileType(const QString &path);

    // Makes the thumbnails of the work folder's source list on the calling
    // thread, deletes the list and has the delegate told how it ended. The
    // end is told later, one report at a time, on the generator's own
    // thread: start returns without waiting for the delegate's work (an
    // upload started from there never holds up the next batch).
    void generateThumbnailsSync() { start(); }
    void start();
    void cancel() { mCancelled = true; }
    bool isCancelled() const { return mCancelled.load(); }
    // Blocks until every end report queued so far has been delivered.
    void waitForEndReports();

    // After folders of the backed-up images were renamed (old folder, new
    // folder, applied in order), rewrites every source list below the work
    // folder so that its images are found again: a listed image that is
    // there stays; one that is not is looked for under each rename whose
    // old folder holds it, each rename applied to the form found so far.
    // False at the first image found neither way (that list and the lists
    // after it stay as they were); true otherwise, also with no lists.
    bool regenarateThumbnailSetWith(const QList<std::pair<QString, QString>> &renames);

    // Images of the last run that got their thumbnails, and those that did
    // not (with a reason each).
    QStringList madeImages() const;
    QStringList failedImages() const;

    // The pixel size of an image, read from its header; nothing when it
    // cannot be read.
    static std::optional<QSize> calImageSize(const QString &path);

    // ---- The geometry, on its own for the callers that check it ---------
    // The size of the centred square cut for a target, or nothing when the
    // image is not cut (square already, or smaller side below the target).
    static std::optional<QSize> cropSizeFor(QSize image, QSize target);
    // The size the (cut) image is fitted to: itself when it fits, else the
    // largest size of its aspect inside the target.
    static QSize fittedSize(QSize image, QSize target);
    // The whole thumbnail of one kind: a cut when due, then the fit.
    static QImage thumbnailOf(const QImage &image, QSize target, bool square);

    // Decodes an image's bytes: Qt's readers, or convert for the formats
    // they lack. A null image and *error on failure.
    // reader: who convert runs as (none, or root: the daemon itself).
    static QImage decodeImage(const QByteArray &bytes, const QString &path, QString *error,
                              const std::optional<Processes::Identity> &reader = std::nullopt);
    // True when JPEG data ends before its end-of-image marker (a cut-off
    // download or copy); Qt would show such an image half grey.
    static bool isTruncatedJpeg(const QByteArray &bytes);

private:
    bool makeThumbnailsOf(const QString &image, QString *error);
    bool writeJpeg(const QString &folder, const QString &name, const QImage &image, int quality, QString *error);
    QString sourceListPath() const;
    void trace(const QString &text, bool flush = false) const;
    void reportEnd(bool failed);

    QSize mIntermediateSize1{1280, 960};
    QSize mIntermediateSize2{135, 135};
    QSize mIntermediateSize3{40, 40};
    QString mDestinationFolder;
    QString mTrustedBase;
    std::optional<Processes::Identity> mReader;
    QStringList filesListArray;
    int mFileCounter = 0;
    std::atomic<Thumbnailhandler *> mDelegate{nullptr};
    std::unique_ptr<OneWideQueue> mEndReports;
    std::atomic<bool> mCancelled{false};
    mutable std::mutex mResultLock;
    QStringList mMade;
    QStringList mFailed;
};
