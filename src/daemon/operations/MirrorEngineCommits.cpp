/*
 * Collects reported paths and sizes, writes them in batches to a catalogue in a private work
 * folder, and copies the closed catalogue into the mirror folder. insertRecord() queues and starts
 * the catalogue when needed, commit() looks up each queued path and writes its row, and flush()
 * ends the catalogue through handOver(). drop() ends it without a copy. The object counts as
 * switched off once mFolder is empty, and as having nothing open while mWriter is null.
 */
#include "operations/MirrorEngineCommits.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "platform/BeneathWalk.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "records/MirrorPathForms.h"
#include "logging/HVBackupProgressLogger.h"

#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MirrorEngineCommits::MirrorEngineCommits(QString home, QString folder, std::optional<uid_t> owner, QString computer,
                                         bool storageService, QString stamp, HVBackupProgressLogger &logger)
    : mHome(std::move(home)), mFolder(std::move(folder)), mComputer(std::move(computer)), mStamp(std::move(stamp)),
      mOwner(owner), mStorage(storageService), mLogger(logger)
{
    // The stamp is fixed here once, so all rows of the object carry the same BKSET_LMD.
    if (mStamp.isEmpty())
        mStamp = stampText();
}

// A caller that wants nothing handed over must call drop() first, since destruction hands over
// whatever is still open. After flush() or drop() there is no writer left and this does nothing.
MirrorEngineCommits::~MirrorEngineCommits() { flush(); }

QString MirrorEngineCommits::stampText()
{
    return QLocale::c().toString(Timing::now().toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

void MirrorEngineCommits::insertRecord(const QString &path, qint64 size)
{
    // mSeen is kept across flush() and drop(), so a path counts once for the object's whole life
    // and the first reported size stands.
    if (path.isEmpty() || mFolder.isEmpty() || mSeen.contains(path))
        return;
    mSeen.insert(path);
    if (!mWriter) {
        QString why;
        mWork = std::make_unique<QTemporaryDir>(Paths::rooted(QStringLiteral("/var/lib/solvane")) + QStringLiteral("/mirror-rows-XXXXXX"));
        mWriter = std::make_unique<SVDatabaseWrapper>();
        // The checks run in this order and stop at the first failure: the folder must exist and be
        // closed to others before the database is made in it. why stays empty if the folder itself
        // failed, and the trace then takes the folder's own error.
        if (!mWork->isValid() || !QFile::setPermissions(mWork->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
            || !mWriter->initializeDatabaseAtPath(mWork->path(), QString(), false, &why)) {
            mLogger.logInteractiveTrace(
                QStringLiteral("The progress catalogue of the listing mirror was not made: %1").arg(why.isEmpty() ? mWork->errorString() : why),
                false);
            mWriter.reset();
            mWork.reset();
            // An empty mFolder makes later calls return at the top, so the failure is traced once
            // and not for each file. flush() then finds no writer and returns true.
            mFolder.clear();
            return;
        }
    }
    mPending.append({path, size});
    if (mPending.size() >= kBatch)
        commit();
}

void MirrorEngineCommits::commit()
{
    if (!mWriter || mPending.isEmpty())
        return;
    mWriter->beginTransaction();
    // The queue is emptied as the loop takes it over, so a path skipped below is not tried again
    // with the next batch.
    for (const Pending &p : std::exchange(mPending, {})) {
        // A file gone before its batch has no date to record; nor has one
        // reached only through a link the user put on the way (not
        // followed). A link in the set is dated as the link it is.
        struct statx stx {};
        if (!BeneathWalk::statPath(p.path, &stx, STATX_TYPE | STATX_MTIME))
            continue;
        // Seconds and nanoseconds are joined as milliseconds: 10 s and 250000000 ns give 10250.
        // The text made from it below keeps whole seconds.
        const QDateTime lastModified =
            QDateTime::fromMSecsSinceEpoch(qint64(stx.stx_mtime.tv_sec) * 1000 + stx.stx_mtime.tv_nsec / 1000000, Qt::UTC);
        // The computer's folder goes in front before the conversion, so the mirror form is made
        // from the complete path.
        const QString stored = MirrorPathForms::mirrorForm(MirrorPathForms::addComputer(p.path, mComputer), mStorage);
        // The modification time in the same form as the time stamp.
        const QString modified =
            QLocale::c().toString(lastModified, QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
        // Only rows the database accepted are counted, so written() can be lower than the number
        // of paths reported.
        if (mWriter->insertRecord({stored, modified, p.size, QStringLiteral("NA"),
                                   QStringLiteral("NA"), S_ISDIR(stx.stx_mode) ? 1 : 0, mStamp, QStringLiteral("NA")},
                                  false))
            ++mWritten;
    }
    mWriter->commitTransaction();
}

bool MirrorEngineCommits::flush(QString *why, const std::function<bool()> &wanted)
{
    commit();
    if (!mWriter)
        return true;
    // The path has to be read while the writer still exists, because it is destroyed before the
    // copy starts.
    QString made = mWriter->tempFilePath();
    mWriter->unInitializeDatabase();
    mWriter.reset();
    // Closed, the catalogue has lost its ".progress".
    if (!QFileInfo::exists(made) && made.endsWith(QLatin1String(".progress")))
        made.chop(9);
    // The copy is made after closing, so that it reads a finished database file.
    QString error;
    const bool handed = handOver(made, wanted, &error);
    if (!handed)
        mLogger.logInteractiveTrace(QStringLiteral("The progress catalogue of the listing mirror was not handed over: %1").arg(error),
                                    false);
    if (why)
        *why = error;
    // This deletes the work folder with the catalogue in it, so it must follow the copy. It
    // happens after a failed handover too, and those rows are then gone.
    mWork.reset();
    return handed;
}

void MirrorEngineCommits::drop()
{
    mPending.clear();
    if (mWriter)
        mWriter->unInitializeDatabase();
    // The writer goes before the folder that holds its file.
    mWriter.reset();
    mWork.reset();
}

// Copies the closed catalogue into the mirror folder: written under a name
// the mirror update does not take (".progress"), then renamed to its own.
bool MirrorEngineCommits::handOver(const QString &made, const std::function<bool()> &wanted, QString *why)
{
    QFile in(made);
    if (!in.open(QIODevice::ReadOnly)) {
        *why = in.errorString();
        return false;
    }
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.owner = mOwner;
    options.onlyNew = true;
    const SafeFs::Fd folder = SafeFs::makeFolders(mHome, mFolder, options, why);
    if (!folder)
        return false;
    // Both the final name and its ".progress" form must be free. If "a.hvt" is taken, "a-1.hvt" is
    // tried, then "a-2.hvt".
    QString name = QFileInfo(made).fileName();
    for (int n = 1; SafeFs::existsAt(folder.get(), name) || SafeFs::existsAt(folder.get(), name + QStringLiteral(".progress")); ++n)
        name = QFileInfo(made).completeBaseName() + QStringLiteral("-%1.hvt").arg(n);
    const QString part = name + QStringLiteral(".progress");
    // O_EXCL makes the open fail if the name appeared since the check above, instead of writing
    // into a file that is already there.
    const SafeFs::Fd out = SafeFs::openFileAt(folder.get(), part, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600, why);
    if (!out)
        return false;
    bool ok = true;
    while (ok) {
        const QByteArray chunk = in.read(65536);
        if (chunk.isEmpty())
            break;
        // write() may take less than it was given, so done moves on by what was accepted and the
        // rest is offered again. An interrupted call is repeated; a result of 0 counts as failure.
        for (qsizetype done = 0; ok && done < chunk.size();) {
            const ssize_t n = ::write(out.get(), chunk.constData() + done, size_t(chunk.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            done += n > 0 ? n : 0;
        }
    }
    // The owner is set through the open descriptor and before the rename, so the file already
    // belongs to the user when it gets its final name. The group is left as it is.
    if (ok && mOwner && ::fchown(out.get(), *mOwner, gid_t(-1)) != 0)
        ok = false;
    // The data is forced to disk before the rename, so that a crash does not leave the final name
    // on an incomplete catalogue.
    if (ok)
        ok = ::fsync(out.get()) == 0;
    if (!ok) {
        *why = QStringLiteral("%1 was not written: %2").arg(part, QString::fromLocal8Bit(strerror(errno)));
        ::unlinkat(folder.get(), QFile::encodeName(part).constData(), 0);
        return false;
    }
    // Asked after the slow copy and sync, just before the rename, so that a caller that gave up
    // meanwhile finds no new catalogue. Without a function the question is skipped.
    if (wanted && !wanted()) {
        *why = QStringLiteral("%1 was written too late: its caller no longer waited").arg(part);
        ::unlinkat(folder.get(), QFile::encodeName(part).constData(), 0);
        return false;
    }
    if (!SafeFs::rename(mHome, mFolder + u'/' + part, mFolder + u'/' + name, why)) {
        ::unlinkat(folder.get(), QFile::encodeName(part).constData(), 0);
        return false;
    }
    mFile = mFolder + u'/' + name;
    return true;
}
