/*
 * Copies a zip batch to the device or unpacks it there, one operation at a time on a single pool
 * thread. The queue's pool calls main, which picks the copy or the unzip by isTransfer, and either
 * one reports to the delegate from that thread. Two atomic flags steer a run: a cancel silences
 * the final report, while a stop cuts the work short and still lets a failure be told. Because the
 * delegate and the options are plain fields, they must be set before the operation is added.
 */
#include "operations/WifdEverizUnarchiverOperation.h"

#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/ZipArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// "/a/b.zip" gives "/a"; both "/a" and a name without a slash give "/", so the result is never
// empty.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Must be called right after the failing call, since a later one may overwrite errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

WifdEverizUnarchiverOperation::WifdEverizUnarchiverOperation(const QString &zipFilePath, const QString &locationPath)
    : mZipFilePath(zipFilePath), mLocationPath(locationPath)
{
}

QString WifdEverizUnarchiverOperation::zipIndexText(const QString &zipFilePath)
{
    // Anchored only at the end: "zipFile_12.zip" gives "12", and so does "old_zipFile_12.zip". A
    // name that does not match gives an empty string.
    static const QRegularExpression index(QStringLiteral("zipFile_(\\d+)\\.zip$"));
    return index.match(QFileInfo(zipFilePath).fileName()).captured(1);
}

void WifdEverizUnarchiverOperation::main()
{
    if (isCancelled())
        return;
    if (isTransfer)
        performTranfer();
    else
        performUnarchive();
}

// One copy of the zip onto the location, which must not exist yet.
bool WifdEverizUnarchiverOperation::copyOnce(const QString &base, bool makeParents, QString *error) const
{
    const QString parent = parentOf(mLocationPath);
    SafeFs::FolderOptions folders;
    folders.mode = 0755;
    folders.onlyNew = true;
    folders.owner = owner;
    folders.group = group;
    SafeFs::Fd dir = makeParents ? SafeFs::makeFolders(base, parent, folders, error) : SafeFs::openFolder(base, parent, error);
    if (!dir)
        return false;
    QFile in(mZipFilePath);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(mZipFilePath, in.errorString());
        return false;
    }
    const QString name = QFileInfo(mLocationPath).fileName();
    // O_EXCL makes an existing name, even a link, fail the open instead of being truncated. That
    // failure returns before the clean-up below, so a file that was already there is not unlinked
    // here.
    SafeFs::Fd out = SafeFs::openFileAt(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644, error);
    if (!out)
        return false;
    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            *error = in.errorString();
            ok = false;
        }
        // A write may take only part of the chunk: if 40000 of 65536 bytes go out, the next round
        // starts at 40000 with 25536 left. An interrupted write is simply repeated.
        qsizetype done = 0;
        while (ok && done < chunk.size()) {
            const ssize_t n = ::write(out.get(), chunk.constData() + done, size_t(chunk.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *error = QStringLiteral("cannot write %1: %2").arg(mLocationPath, errnoText());
                ok = false;
            } else {
                done += n;
            }
        }
    }
    // An id of -1 tells fchown to leave that half as it is, so owner and group can be set
    // independently.
    if (ok && (owner || group))
        ::fchown(out.get(), owner ? *owner : uid_t(-1), group ? *group : gid_t(-1));
    out = SafeFs::Fd();
    if (!ok)
        ::unlinkat(dir.get(), QFile::encodeName(name).constData(), 0); // never leave half a zip
    return ok;
}

void WifdEverizUnarchiverOperation::performTranfer()
{
    const QString location = Paths::standardize(mLocationPath);
    mLocationPath = location;
    mZipFilePath = Paths::standardize(mZipFilePath);
    const QString base = trustedBase.isEmpty() ? parentOf(location) : trustedBase;
    QString error;
    // As it is; then with its folders made; then over whatever was there.
    // A queue told to stop copies nothing more, and says so.
    bool copied = false;
    if (mStop)
        error = QStringLiteral("stopped");
    else
        copied = copyOnce(base, false, &error) || copyOnce(base, true, &error);
    // A stop that arrives during the attempts above does not interrupt them; it only keeps the
    // existing file from being removed for another try.
    if (!copied && !mStop) {
        QString removeError;
        if (SafeFs::removeFile(base, location, &removeError))
            copied = copyOnce(base, true, &error);
        else
            error = removeError; // nothing was there to copy over: say why
    }
    if (isCancelled() || !delegate)
        return;
    if (copied)
        delegate->didFinishTransferForFile(location);
    else
        delegate->didFailToTransferForFile(location, error);
}

void WifdEverizUnarchiverOperation::performUnarchive()
{
    const QString index = zipIndexText(mZipFilePath);
    const QString location = Paths::standardize(mLocationPath);
    const QString base = trustedBase.isEmpty() ? location : trustedBase;
    bool finished = false;
    QString error;
    SafeFs::FolderOptions folders;
    folders.mode = 0755;
    folders.onlyNew = true;
    folders.owner = owner;
    folders.group = group;
    const bool opened = SafeFs::makeFolders(base, location, folders, &error).valid();
    if (opened) {
        ZipArchive::EachOptions options;
        // The unzip watches this flag through a pointer, so the operation has to stay alive until
        // extractEach returns.
        options.stop = &mStop;
        options.owner = owner;
        options.group = group;
        options.written = [this](const QString &path) {
            const QStringList parts = path.split(QLatin1Char('/'));
            // The last two parts of the path: "/mnt/share/7/a.jpg" is reported as "/7/a.jpg".
            const QString shortPath = QStringLiteral("/%1/%2").arg(parts.value(parts.size() - 2), parts.value(parts.size() - 1));
            if (!isCancelled() && delegate)
                delegate->didCompleteArchivingOfFile(shortPath);
        };
        options.refused = [this](const QString &name, const QString &why) {
            if (!isCancelled() && delegate)
                delegate->didRefuseArchivedFile(name, why);
        };
        // Of an operation cancelled once it began, only its start is told.
        options.opened = [this] {
            // The start carries the number set by the caller, whereas the end carries the digits
            // taken from the zip's name; nothing here checks that they agree.
            if (delegate)
                delegate->didStartUnarchivingOfZipFileIndex(unArchiverCount);
        };
        finished = ZipArchive::extractEach(mZipFilePath, location, options, &error) == ZipArchive::EachEnd::Complete;
    }
    if (isCancelled() || !delegate)
        return;
    if (finished)
        delegate->didFinishUnArchiverForFiles(index);
    else
        delegate->didFailToUnArchiverForFiles(index);
}

WifdEverizUnarchiveQueue::WifdEverizUnarchiveQueue() : mPool(std::make_unique<QThreadPool>())
{
    // One thread keeps the order of adding, which an unzip relies on to find the zip its copy put
    // there.
    mPool->setMaxThreadCount(1);
}

WifdEverizUnarchiveQueue::~WifdEverizUnarchiveQueue()
{
    // Stopping first keeps the wait short. Operations may still report during it, so their
    // delegates must outlive the queue.
    stopUnarchivingForWifdEveriz();
    mPool->waitForDone();
}

void WifdEverizUnarchiveQueue::add(std::shared_ptr<WifdEverizUnarchiverOperation> operation)
{
    {
        QMutexLocker lock(&mLock);
        mOperations.append(operation);
    }
    // Checked after the append, while a stop sets the flag before it walks the list. An operation
    // added during a stop is therefore caught by the walk or by this test, and cannot slip between
    // them.
    if (mStopAll)
        operation->stopUnarchiving();
    // The lambda's shared pointer keeps the operation alive until it has run; the list holds only
    // weak ones.
    mPool->start([operation] { operation->main(); });
}

void WifdEverizUnarchiveQueue::stopUnarchivingForWifdEveriz()
{
    // Every operation still reports once (a failure), so that the driver
    // counts each batch down exactly once; only cancelled ones say nothing.
    mStopAll = true;
    QMutexLocker lock(&mLock);
    for (const auto &weak : std::as_const(mOperations)) {
        if (const auto operation = weak.lock())
            operation->stopUnarchiving();
    }
}

// A negative time waits without limit; otherwise false means that work was still left when the
// time ran out.
bool WifdEverizUnarchiveQueue::waitForDone(int msecs)
{
    return mPool->waitForDone(msecs);
}
