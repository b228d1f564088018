/*
 * Brings a backup's small files to their destination by one of two routes and tells the fate of
 * each. Without a device, take() gathers files into batches; closeBatch() zips one and queues its
 * copy to the drive, zipCopied() queues the unpacking there, and settleBatch() closes the batch.
 * With a device, each file is uploaded by itself and answered by name. prepare() has to succeed
 * before the first take(). Reports are posted to this object's thread, where mOutstanding counts
 * queue steps and uploads under way; done is emitted once taking has ended and that count is zero.
 */
#include "older/OlderWifiSmallFiles.h"

#include "filestate/LocalSolvaneDBManager.h"
#include "model/SolvaneUserData.h"
#include "older/OlderOperationsLink.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "platform/AtomicFile.h"
#include "platform/BeneathWalk.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/ZipArchive.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void trace(const QString &text)
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, true);
}

} // namespace

// The last part of the destination serves as the computer's name: "/media/d/pc1" gives "pc1". A
// destination with a slash at its end would give an empty name, so it must come without one.
OlderWifiSmallFiles::OlderWifiSmallFiles(const Setup &setup, QObject *parent)
    : QObject(parent)
    , mSetup(setup)
    , mComputer(QFileInfo(setup.destination).fileName())
    , mQueue(OlderOperationsLink::link().archiveQueue(this))
{
}

// The order matters. The upload manager goes first, since its reports hold this object, and the
// queue is stopped and waited for before the folders its steps work on are removed.
OlderWifiSmallFiles::~OlderWifiSmallFiles()
{
    mTransfer.reset();
    mQueue->stopUnarchivingForWifdEveriz();
    mQueue->waitForDone();
    removeTempFolder();
}

// Empties the temporary folder of anything an earlier run left, sets up one of the two routes, and
// last makes the folder for the profile's user.
bool OlderWifiSmallFiles::prepare(QString *error)
{
    if (mComputer != QFileInfo(mSetup.tempFolder).fileName()) {
        *error = QStringLiteral("the temporary folder must carry the destination's name");
        return false;
    }
    if (!SafeFs::removeTree(mSetup.tempBase, mSetup.tempFolder, error))
        return false;
    // The device's uploads make the folder afresh, as root's: first them.
    if (mSetup.webDav && !prepareWebDav(error))
        return false;
    if (!mSetup.webDav && !makeWorkFolder(error))
        return false;
    // The utility writes the small files here as the profile's user.
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.owner = mSetup.owner;
    return SafeFs::makeFolders(mSetup.tempBase, mSetup.tempFolder, options, error).valid();
}

bool OlderWifiSmallFiles::makeWorkFolder(QString *error)
{
    if (!mWorkFolder.isEmpty())
        return true;
    // An empty base fails this test as well, so the folder is never made relative to the working
    // directory.
    if (!mSetup.workBase.startsWith(u'/')) {
        *error = QStringLiteral("no folder for the zip batches");
        return false;
    }
    const QByteArray base = QFile::encodeName(mSetup.workBase);
    // mkdtemp writes the name it chose over the six X's in this buffer, which is why the folder's
    // name is read back from it below.
    QByteArray templ = base + "/wifi-XXXXXX";
    // The base is shared with the runs of users' utilities, which pass
    // through it (0711); this folder is root's alone (mkdtemp: 0700).
    if (!QDir().mkpath(mSetup.workBase) || ::chmod(base.constData(), 0711) != 0 || !::mkdtemp(templ.data())) {
        *error = QStringLiteral("the folder for the zip batches cannot be made: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    mWorkFolder = QFile::decodeName(templ);
    return true;
}

// Connects the upload manager's reports, creates it and logs in to the device. The reports are
// wired before the manager exists because it takes them over when it is made.
bool OlderWifiSmallFiles::prepareWebDav(QString *error)
{
    const Setup::WebDav &w = *mSetup.webDav;
    // The manager's reports come from its worker thread: brought to this
    // object's thread by name.
    OlderDeviceUploads::Reports reports;
    reports.delivered = [this](const QString &name) {
        // The name is copied into the call, which runs later on another thread. A call still
        // waiting when this object is destroyed is dropped by Qt.
        QMetaObject::invokeMethod(this, [this, name] { deviceDelivered(name); }, Qt::QueuedConnection);
    };
    reports.refused = [this](const QString &name, const QString &description) {
        // "<the device-transfer line> : <name> (<why>)": the why alone.
        QString why = description;
        // For the name "a.txt" and a description ending in "a.txt (timed out)", the reason becomes
        // "timed out". The last match is taken because the name may also occur earlier in the
        // line. Text of another form is passed on whole.
        const qsizetype at = why.lastIndexOf(name + QStringLiteral(" ("));
        if (at >= 0 && why.endsWith(u')'))
            why = why.mid(at + name.size() + 2).chopped(1);
        QMetaObject::invokeMethod(this, [this, name, why] { deviceRefused(name, why); }, Qt::QueuedConnection);
    };
    reports.transferCompleted = [this] {
        QMetaObject::invokeMethod(this, [this] { deviceTransfersEnded(); }, Qt::QueuedConnection);
    };
    mTransfer = OlderOperationsLink::link().deviceUploads(std::move(reports));
    OlderDeviceUploads::Setup transfer;
    // The manager's temporary folder is this one: "<base>/TempWifdEverizLocation/<computer>".
    transfer.userFolder = mSetup.tempBase;
    transfer.destinationName = mComputer;
    transfer.urlTemplate = w.urlTemplate;
    transfer.userName = w.userName;
    transfer.transferTimeoutMs = w.timeoutMs;
    transfer.transfersPerSession = kTransfersPerSession;
    if (mSetup.owner) {
        // The setup holds just a user id, but the manager wants a group id too, so the id is
        // turned into a name and that into the full identity.
        const std::optional<Processes::Identity> user = Processes::identityOfUser(Processes::userNameForUid(*mSetup.owner));
        if (!user) {
            *error = QStringLiteral("the temporary folder's user is no user of this computer");
            return false;
        }
        transfer.owner = std::pair{user->uid, user->gid};
    }
    if (!mTransfer->initialize(transfer, error))
        return false;
    // Uploads are sent by folder id and stored name, without a path. The manager's own folder must
    // therefore be the one the utility writes to.
    if (Paths::standardize(mTransfer->wifdEverizTempDestination()) != Paths::standardize(mSetup.tempFolder)) {
        *error = QStringLiteral("the temporary folder must lie in TempWifdEverizLocation");
        return false;
    }
    return mTransfer->wifiDefaultAuthentication(w.deviceUser, w.devicePassword);
}

// The device's answers carry the file's name and nothing else, so that name is the key. A file
// with an empty name, or one already on its way, could not be matched to its answer and fails
// here. It was not counted in mOutstanding, so it needs no operationEnded().
void OlderWifiSmallFiles::takeForDevice(File file)
{
    const QString name = file.progress.value(QStringLiteral("filename")).toString();
    if (name.isEmpty() || mDeviceFiles.contains(name)) {
        failFile(file, QStringLiteral("the utility named no stored file for it"));
        return;
    }
    // Recorded and counted before the send, since the answer is looked up here and lowers the
    // count.
    mDeviceFiles.insert(name, file);
    ++mOutstanding;
    mTransfer->send(name, file.progress.value(QStringLiteral("folderID")).toString(),
                    file.progress.value(QStringLiteral("encFilename")).toString());
}

// A name that is unknown or already answered is ignored, so an upload lowers mOutstanding once at
// most. The index learns of the file only now that it has arrived, whereas the zip route prepares
// its row in take() and sorts out the failures in settleBatch().
void OlderWifiSmallFiles::deviceDelivered(const QString &name)
{
    auto it = mDeviceFiles.find(name);
    if (it == mDeviceFiles.end())
        return;
    // Copied out first, because erasing the entry ends the iterator.
    File file = it.value();
    mDeviceFiles.erase(it);
    file.state = File::State::Delivered;
    ++mDelivered;
    if (mSetup.index) {
        LocalSolvaneDBManager::BackedUpFile stored;
        stored.filename = name;
        stored.version = file.progress.value(QStringLiteral("VersionNumber"), 1).toLongLong();
        stored.checkSum = file.progress.value(QStringLiteral("checkSum")).toString();
        stored.folderID = file.progress.value(QStringLiteral("folderID")).toString();
        stored.mpcName = file.progress.value(QStringLiteral("mpcName"), mComputer).toString();
        stored.encFilename = file.progress.value(QStringLiteral("encFilename")).toString();
        mSetup.index->addBackedUpFile(stored);
    }
    emit delivered(file.progress);
    operationEnded();
}

void OlderWifiSmallFiles::deviceRefused(const QString &name, const QString &why)
{
    auto it = mDeviceFiles.find(name);
    if (it == mDeviceFiles.end())
        return;
    File file = it.value();
    mDeviceFiles.erase(it);
    // A refusal counts as a failure even after the user's cancel, as the device did answer for
    // this file.
    failFile(file, why);
    operationEnded();
}

void OlderWifiSmallFiles::deviceTransfersEnded()
{
    // Told whenever the uploads caught up; only after a stop do files stay
    // unanswered (their uploads were dropped).
    if (!mStopped)
        return;
    // The loop takes entries out of the hash, so it runs over a copy of the names. An answer that
    // still comes in later finds no entry and changes nothing.
    const QList<QString> names = mDeviceFiles.keys();
    for (const QString &name : names) {
        File file = mDeviceFiles.take(name);
        endUnsent(file, QStringLiteral("the backup was stopped"));
        operationEnded();
    }
}

// Queue reports pass through here, so the batches and counters are touched on this object's thread
// alone and need no lock. Calls posted from one thread run in the order they were posted, which
// unpackingStarted() relies on.
void OlderWifiSmallFiles::onMain(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

// Takes one stored file the utility reported. Folder id "12" and stored name "ab3" give the key
// "12/ab3", which names the file below the temporary folder, in the zip and in the reports of the
// unpacking. Calls after finishTaking() or stop() are ignored.
void OlderWifiSmallFiles::take(const QVariantMap &progress)
{
    if (mStopped || mTakingFinished)
        return;
    mStarted = true;
    const QString folderId = progress.value(QStringLiteral("folderID")).toString();
    const QString encName = progress.value(QStringLiteral("encFilename")).toString();
    File file;
    file.key = folderId + u'/' + encName;
    file.path = mSetup.tempFolder + u'/' + file.key;
    file.progress = progress;
    if (mTaken.contains(file.key))
        return; // reported twice: it is in a batch already
    // Remembered before the checks below, so a bad name reported twice fails once.
    mTaken.insert(file.key);
    // Plain names only: the key becomes a path in the zip and on the drive.
    if (folderId.isEmpty() || encName.isEmpty() || folderId.contains(u'/') || encName.contains(u'/')
        || folderId.startsWith(u'.') || encName.startsWith(u'.')) {
        failFile(file, QStringLiteral("the utility named no stored file for it"));
        return;
    }
    if (mTransfer) {
        takeForDevice(file);
        return;
    }
    if (mSetup.index) {
        LocalSolvaneDBManager::BackedUpFile stored;
        stored.filename = progress.value(QStringLiteral("filename")).toString();
        stored.version = progress.value(QStringLiteral("VersionNumber"), 1).toLongLong();
        stored.checkSum = progress.value(QStringLiteral("checkSum")).toString();
        stored.folderID = folderId;
        stored.mpcName = progress.value(QStringLiteral("mpcName"), mComputer).toString();
        stored.encFilename = encName;
        // The index row is worked out now but reaches the catalogue piece only when the batch is
        // zipped.
        file.row = mSetup.index->rowForFile(stored);
    }
    // The size before the append is the position the file gets, and the unpacking reports use it
    // to find the file again. Files of a batch must therefore never be removed or reordered.
    mOpen.byKey.insert(file.key, int(mOpen.files.size()));
    mOpen.files << file;
    if (mOpen.files.size() >= kBatchSize)
        closeBatch();
}

void OlderWifiSmallFiles::finishTaking()
{
    if (mTakingFinished)
        return;
    mTakingFinished = true;
    // The last, partly filled batch has to be queued before checkDone() looks at the count, or
    // done could come while files still wait.
    if (!mStopped && !mOpen.files.isEmpty())
        closeBatch();
    if (mTransfer)
        mTransfer->completeTransferProcess();
    checkDone();
}

// Ends the files of the open batch here. Those of batches already queued end when their step
// reports, and uploads in deviceTransfersEnded(), so done may follow later. Only the first call
// counts.
void OlderWifiSmallFiles::stop(Stop kind)
{
    if (mStopped)
        return;
    mStopped = true;
    // Must be set before the loop, since endUnsent() chooses by it between dropped and failed.
    mCancelled = kind == Stop::Cancel;
    mTakingFinished = true;
    for (File &file : mOpen.files)
        endUnsent(file, QStringLiteral("the backup was stopped"));
    mOpen = Batch{};
    mQueue->stopUnarchivingForWifdEveriz();
    if (mTransfer)
        mTransfer->stopTransferOperation();
    checkDone();
}

// Opens each waiting file of the batch, with its checksum file if there is one, and fails by
// itself each file that cannot be opened. The result points into the batch's file list, so that
// list must stay as it is until the zip is made.
std::vector<OlderWifiSmallFiles::Opened> OlderWifiSmallFiles::openForZip(Batch &batch)
{
    std::vector<Opened> opened;
    SafeFs::Fd folder = BeneathWalk::openPath(mSetup.tempFolder, O_PATH | O_DIRECTORY);
    // The reason is kept at once, because a later call, even the trace, may change errno.
    const QString folderFailure = folder ? QString() : BeneathWalk::refusalText(errno);
    if (!folder)
        trace(QStringLiteral("Could not open the temporary folder %1: %2").arg(mSetup.tempFolder, folderFailure));
    const auto open = [&](const QByteArray &relative) {
        return mSetup.owner ? BeneathWalk::openOwnedFileAt(folder.get(), relative, *mSetup.owner)
                            : BeneathWalk::openRegularFileAt(folder.get(), relative);
    };
    for (File &file : batch.files) {
        if (file.state != File::State::Waiting)
            continue;
        if (!folder) {
            failFile(file, QStringLiteral("it could not be read: %1").arg(folderFailure));
            continue;
        }
        Opened one;
        one.file = &file;
        const QByteArray key = QFile::encodeName(file.key);
        one.data = open(key);
        if (!one.data) {
            failFile(file, QStringLiteral("it could not be read: %1").arg(BeneathWalk::refusalText(errno)));
            continue;
        }
        one.checksum = open(key + "_.chk");
        // A checksum file that does not exist is no error, and the file is then zipped without
        // one. Any other reason fails the file.
        if (!one.checksum && errno != ENOENT) {
            failFile(file, QStringLiteral("its checksum file could not be read: %1").arg(BeneathWalk::refusalText(errno)));
            continue;
        }
        opened.push_back(std::move(one));
    }
    return opened;
}

// The zip gets the descriptors opened beforehand, which stay owned by the opened list and must
// outlive this call. For the computer "pc1" the file "12/ab3" becomes the entry "pc1/12/ab3",
// followed by "pc1/12/ab3_.chk" if it has a checksum file.
bool OlderWifiSmallFiles::makeZip(const std::vector<Opened> &opened, const QString &zipPath, QString *error) const
{
    // Entries are named from the destination's parent down, so the batch
    // unpacks there into "<computer>/<folder id>/<name>".
    QList<ZipArchive::Entry> entries;
    for (const Opened &one : opened) {
        const File &file = *one.file;
        entries << ZipArchive::Entry{file.path, mComputer + u'/' + file.key, one.data.get()};
        if (one.checksum)
            entries << ZipArchive::Entry{file.path + QStringLiteral("_.chk"), mComputer + u'/' + file.key + QStringLiteral("_.chk"),
                                         one.checksum.get()};
    }
    return ZipArchive::compressEntries(entries, zipPath, error);
}

// Turns the open batch into a zip in the work folder, writes its catalogue piece and queues the
// copy to the drive. A batch that fails on the way is ended by batchFailed() before anything was
// counted in mOutstanding, so no operationEnded() belongs to it.
void OlderWifiSmallFiles::closeBatch()
{
    auto batch = std::make_shared<Batch>(std::move(mOpen));
    mOpen = Batch{};
    // The number is the batch's identity from here on. It is part of the zip's name, and the
    // queue's reports lead back to the batch by it.
    batch->number = mNextBatch++;
    const QString zipName = QStringLiteral("zipFile_%1.zip").arg(batch->number);
    batch->localZip = mWorkFolder + u'/' + zipName;
    batch->copiedZip = mSetup.destination + u'/' + zipName;

    QVariantMap output;
    // Maps the path of each stored file to the name the file has for the user.
    for (const File &file : batch->files)
        output.insert(file.path, file.progress.value(QStringLiteral("filename")));
    AtomicFile::Options outputOptions;
    outputOptions.mode = 0600;
    AtomicFile::write(mWorkFolder + QStringLiteral("/wifiOutput_%1").arg(batch->number), PropertyList::toData(output),
                      outputOptions);

    // What cannot be opened as the user's own file fails here, alone.
    const std::vector<Opened> opened = openForZip(*batch);
    if (opened.empty()) {
        // Each file failed with its own reason already.
        batchFailed(*batch, QStringLiteral("no file of its zip batch could be read"));
        return;
    }
    QString error;
    // One more try from scratch when the first zip could not be made.
    if (!makeZip(opened, batch->localZip, &error) && !makeZip(opened, batch->localZip, &error)) {
        trace(QStringLiteral("Could not make the zip batch %1: %2").arg(batch->number).arg(error));
        batchFailed(*batch, QStringLiteral("its zip batch could not be made"));
        return;
    }
    if (mSetup.index) {
        QList<LocalIndexRow> rows;
        // Files that could not be opened are no longer waiting, so the piece lists what went into
        // the zip.
        for (const File &file : batch->files)
            if (file.row && file.state == File::State::Waiting)
                rows << *file.row;
        QString pieceError;
        batch->pieceWritten =
            mSetup.index->index().writePiece(rows, QString::number(batch->number), &batch->piecePath, &pieceError);
        // A piece that cannot be written does not hold up the files: the batch is still copied,
        // and pieceWritten keeps the later steps away from the piece.
        if (!batch->pieceWritten)
            trace(QStringLiteral("Could not write the catalogue piece of batch %1: %2").arg(batch->number).arg(pieceError));
    }
    // From here the map keeps the batch alive. Reports find it there until batchFailed() or
    // settleBatch() takes it out.
    mBatches.insert(batch->number, batch);
    OlderArchiveStep copy;
    copy.zipFilePath = batch->localZip;
    copy.locationPath = batch->copiedZip;
    copy.isTransfer = true;
    copy.trustedBase = mSetup.drive;
    copy.owner = mSetup.owner;
    ++mOutstanding;
    mQueue->add(copy);
}

// A file leaves the waiting state once, so it is counted and reported once. A second failure, or
// one after its delivery, has no effect.
void OlderWifiSmallFiles::failFile(File &file, const QString &why)
{
    if (file.state != File::State::Waiting)
        return;
    file.state = File::State::Failed;
    ++mFailed;
    emit fileFailed(file.progress.value(QStringLiteral("filename")).toString(), why);
}

void OlderWifiSmallFiles::endUnsent(File &file, const QString &why)
{
    if (!mCancelled) {
        failFile(file, why);
        return;
    }
    // The user's cancel is no transfer error: the file is just not sent.
    if (file.state != File::State::Waiting)
        return;
    file.state = File::State::Dropped;
    ++mDropped;
}

// Ends a batch of which nothing was unpacked on the drive. Its catalogue piece is therefore
// dropped whole rather than trimmed as in settleBatch().
void OlderWifiSmallFiles::batchFailed(Batch &batch, const QString &why)
{
    for (File &file : batch.files)
        endUnsent(file, why);
    if (mSetup.index && batch.pieceWritten)
        mSetup.index->index().dropPiece(batch.piecePath);
    QFile::remove(batch.localZip);
    QFile::remove(mWorkFolder + QStringLiteral("/wifiOutput_%1").arg(batch.number));
    SafeFs::removeFile(mSetup.drive, batch.copiedZip);
    // This comes last because the map may hold the last reference to the batch, which the caller
    // must not use afterwards either.
    mBatches.remove(batch.number);
}

// Closes a batch whose zip reached the drive, whether it was unpacked fully, partly or not at all.
// If two of three files are delivered and one still waits, that one ends with the given reason and
// is taken out of the piece, and the other two stay in it. The local zip is already gone, as
// zipCopied() removed it.
void OlderWifiSmallFiles::settleBatch(Batch &batch, const QString &why)
{
    // What the unpacking did not put on the drive failed; the rest is in
    // the catalogue from now on.
    QStringList gone;
    for (File &file : batch.files) {
        if (file.state == File::State::Waiting)
            endUnsent(file, why);
        if ((file.state == File::State::Failed || file.state == File::State::Dropped) && file.row)
            gone << file.row->storedPath;
    }
    if (mSetup.index && batch.pieceWritten) {
        // The piece keeps only what arrived, then is released: renamed for
        // the index, which merges it.
        QString error;
        LocalDBQueueWrapper &index = mSetup.index->index();
        if (!index.takeOutOfPiece(batch.piecePath, gone, &error))
            trace(QStringLiteral("Could not take the failed files out of the catalogue piece of batch %1: %2")
                      .arg(batch.number)
                      .arg(error));
        index.releasePieces(QString::number(batch.number), &error);
        // A piece still under its old name was not renamed, so the file's presence tells that the
        // release did not happen.
        if (QFileInfo::exists(batch.piecePath))
            trace(QStringLiteral("The catalogue piece of batch %1 is not released yet: %2").arg(batch.number).arg(error));
    }
    QFile::remove(mWorkFolder + QStringLiteral("/wifiOutput_%1").arg(batch.number));
    SafeFs::removeFile(mSetup.drive, batch.copiedZip);
    mBatches.remove(batch.number);
}

// Gives nullptr for text that is no number and for a batch already closed, so late reports do no
// harm. toInt() returns 0 on such text, which is why ok is checked too.
OlderWifiSmallFiles::Batch *OlderWifiSmallFiles::batchForIndex(const QString &index)
{
    bool ok = false;
    const int n = index.toInt(&ok);
    auto it = mBatches.find(n);
    return ok && it != mBatches.end() ? it->get() : nullptr;
}

// Belongs to exactly one earlier increase of mOutstanding, for a queue step or an upload. A
// missing call would keep done from ever coming, and one too many would bring it early.
void OlderWifiSmallFiles::operationEnded()
{
    --mOutstanding;
    checkDone();
}

void OlderWifiSmallFiles::checkDone()
{
    if (mDone || !mTakingFinished || mOutstanding > 0)
        return;
    // Set before the signal, so done is emitted once even if a slot leads back here.
    mDone = true;
    emit done();
}

void OlderWifiSmallFiles::writeWaitingList()
{
    if (!mSetup.index)
        return;
    // The run went well: every complete piece is released now, one an
    // interrupted run left behind too; those still being written are listed
    // for the catalogue refresh.
    LocalDBQueueWrapper &index = mSetup.index->index();
    QString error;
    index.releasePieces(QString(), &error);
    // mStarted is set by the first take(), so a run without small files leaves an existing list as
    // it was.
    if (!mStarted)
        return; // no small-file phase: no list
    QVariantList waiting;
    for (const QString &piece : index.progressPieces())
        if (QFileInfo::exists(piece))
            waiting << piece;
    if (waiting.isEmpty())
        waiting << QString(QLatin1String(""));
    AtomicFile::Options options;
    options.mode = 0600;
    options.owner = mSetup.owner;
    options.trustedBase = mSetup.drive;
    if (!PropertyList::writeFile(index.indexFolder() + QStringLiteral("/wifiZov"), waiting, PropertyList::Format::Xml,
                                 options, &error))
        trace(QStringLiteral("Could not write the list of waiting catalogue pieces: %1").arg(error));
}

// Each folder is removed whether or not the other could be, and a failure is only traced because
// the destructor has nobody to tell. The device route makes no work folder, so its name is empty
// there.
void OlderWifiSmallFiles::removeTempFolder()
{
    QString error;
    if (!SafeFs::removeTree(mSetup.tempBase, mSetup.tempFolder, &error))
        trace(QStringLiteral("Could not remove the temporary folder: %1").arg(error));
    if (!mWorkFolder.isEmpty() && !SafeFs::removeTree(mSetup.workBase, mWorkFolder, &error))
        trace(QStringLiteral("Could not remove the folder of the zip batches: %1").arg(error));
}

// ---- Reports of the unarchive queue -------------------------------------------

void OlderWifiSmallFiles::zipCopied(const QString &location)
{
    // Worked out before the hop to this object's thread, so the posted step holds copies and
    // nothing of the queue's.
    const QString index = OlderOperationsLink::link().zipIndexText(location);
    onMain([this, index, location] {
        Batch *batch = batchForIndex(index);
        if (batch) {
            QFile::remove(batch->localZip);
            // After a stop no unpacking is queued. The batch is settled at once, which ends its
            // waiting files and removes the copied zip from the drive.
            if (mStopped) {
                settleBatch(*batch, QStringLiteral("the backup was stopped"));
            } else {
                OlderArchiveStep unzip;
                unzip.zipFilePath = location;
                // The entries begin with the computer's name, so they are unpacked in the
                // destination's parent: "/media/d" for "/media/d/pc1".
                unzip.locationPath = QFileInfo(mSetup.destination).path();
                unzip.unArchiverCount = batch->number;
                unzip.trustedBase = mSetup.drive;
                unzip.owner = mSetup.owner;
                // Counted before the finished copy is taken off below. The count goes from 1 to 2
                // and back to 1, and never touches zero between the two steps.
                ++mOutstanding;
                mQueue->add(unzip);
            }
        }
        // Stands outside the check for the batch, because the copy was counted even if its batch
        // is gone by now.
        operationEnded();
    });
}

void OlderWifiSmallFiles::zipCopyFailed(const QString &location, const QString &error)
{
    const QString index = OlderOperationsLink::link().zipIndexText(location);
    onMain([this, index, error] {
        if (Batch *batch = batchForIndex(index)) {
            trace(QStringLiteral("Could not copy the zip batch %1 to the drive: %2").arg(index, error));
            batchFailed(*batch, QStringLiteral("its zip batch could not be copied to the drive"));
        }
        operationEnded();
    });
}

// The reports on single entries carry no batch number, so the one being unpacked is remembered
// here for them. This needs the queue to unpack one zip at a time and to report its start before
// its entries.
void OlderWifiSmallFiles::unpackingStarted(qint64 index)
{
    onMain([this, index] { mUnpacking = int(index); });
}

void OlderWifiSmallFiles::entryUnpacked(const QString &shortPath)
{
    onMain([this, shortPath] {
        Batch *batch = batchForIndex(QString::number(mUnpacking));
        // The path comes with a character in front that is no part of the key: "/12/ab3" gives
        // "12/ab3".
        const QString key = shortPath.mid(1);
        if (!batch || !batch->byKey.contains(key))
            return; // a checksum file: its file reports
        File &file = batch->files[batch->byKey.value(key)];
        if (file.state != File::State::Waiting)
            return;
        file.state = File::State::Delivered;
        ++mDelivered;
        emit delivered(file.progress);
    });
}

// Brings the entry's name back to the file's key: "pc1/12/ab3_.chk" loses "pc1/" and the five
// characters of "_.chk" and becomes "12/ab3". A refused checksum file thus fails the file it
// belongs to, if that is still waiting.
void OlderWifiSmallFiles::entryRefused(const QString &entryName, const QString &why)
{
    onMain([this, entryName, why] {
        Batch *batch = batchForIndex(QString::number(mUnpacking));
        if (!batch)
            return;
        const QString prefix = mComputer + u'/';
        QString key = entryName.startsWith(prefix) ? entryName.mid(prefix.size()) : entryName;
        if (key.endsWith(QLatin1String("_.chk")))
            key.chop(5);
        if (batch->byKey.contains(key))
            failFile(batch->files[batch->byKey.value(key)], QStringLiteral("it could not be written on the drive: %1").arg(why));
        else
            trace(QStringLiteral("A zip entry that is no file of the batch was refused: %1 (%2)").arg(entryName, why));
    });
}

// Entries have reported one by one before this, so a file still waiting now was not in the zip.
void OlderWifiSmallFiles::zipUnpacked(const QString &zipIndex)
{
    onMain([this, zipIndex] {
        if (Batch *batch = batchForIndex(zipIndex))
            settleBatch(*batch, QStringLiteral("its zip batch did not hold it"));
        operationEnded();
    });
}

// Uses settleBatch() rather than batchFailed(), because entries unpacked before the failure were
// already reported as delivered and must stay in the catalogue.
void OlderWifiSmallFiles::zipUnpackFailed(const QString &zipIndex)
{
    onMain([this, zipIndex] {
        if (Batch *batch = batchForIndex(zipIndex))
            settleBatch(*batch, mStopped ? QStringLiteral("the backup was stopped")
                                         : QStringLiteral("its zip batch could not be unpacked on the drive"));
        operationEnded();
    });
}
