// Upload of a file list into the account: each list line is a local file;
// "--relative" stores it under the remote folder by its path below ROOT,
// "--no-relative" by its name alone. A changed file keeps its previous
// content as an earlier version unless "--no-versions" is given. Lines of a
// dedup account's list carry the file's checksum and seek ids after its
// path (DedupLines.h); their records carry the dedup keys.
#include "Commands.h"
#include "DedupLines.h"
#include "Control.h"
#include "ExitCodes.h"
#include "Thumbnails.h"
#include "Journal.h"
#include "UploadRefusals.h"

#include "platform/Timing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Svvorn {

namespace {


// The copy is checked against the file once more after its record went
// out. A file whose size or modification time changed while it was copied
// fails that check: the new copy stays ("update retained") and the file
// counts as failed. SVVORN_VERIFY_FAIL names a file (by its last path
// component) that fails the check whatever happened to it, so that a test
// need not race a writer.
bool failsVerification(const QString &local, const struct stat &before)
{
    const QString forced = qEnvironmentVariable("SVVORN_VERIFY_FAIL");
    if (!forced.isEmpty() && local.section('/', -1) == forced)
        return true;
    struct stat now {};
    if (::lstat(QFile::encodeName(local).constData(), &now) != 0)
        return true;
    return now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec
           || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

QString reasonFor(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("No such file or directory");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ENAMETOOLONG:
        return QStringLiteral("file name too long");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// The list line's path below the source root, or nothing when it lies
// outside it or climbs out with "..".
std::optional<QString> pathBelowRoot(const QString &line, const QString &root)
{
    QString path = line;
    if (!path.startsWith('/'))
        path = root + '/' + path;
    const std::optional<QString> normal = normalisePath(path);
    const std::optional<QString> normalRoot = normalisePath(root);
    if (!normal || !normalRoot)
        return std::nullopt;
    if (normalRoot->isEmpty())
        return normal;
    if (*normal == *normalRoot || !normal->startsWith(*normalRoot + '/'))
        return std::nullopt;
    return normal->mid(normalRoot->size() + 1);
}

QString localPath(const QString &line, const QString &root)
{
    return line.startsWith('/') ? line : root + '/' + line;
}

qint64 listTotal(const QStringList &lines, const QString &root)
{
    qint64 total = 0;
    for (const QString &line : lines) {
        struct stat st {};
        if (::lstat(QFile::encodeName(localPath(line, root)).constData(), &st) == 0 && S_ISREG(st.st_mode))
            total += st.st_size;
    }
    return total;
}

// The folders a relative upload stores files below, each recorded with the
// bits of the local folder it stands for once the run is over (the stored
// folders exist by then), whichever way the run ends.
class FolderModes {
public:
    FolderModes(const Account &account, const QString &remotePath, const QString &localRoot)
        : mAccount(account), mRemotePath(remotePath), mLocalRoot(localRoot)
    {
    }
    ~FolderModes()
    {
        for (const QString &below : mFolders) {
            struct stat st {};
            const QString local = QDir::cleanPath(mLocalRoot + '/' + below);
            if (::lstat(QFile::encodeName(local).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            if (const std::optional<QString> stored = normalisePath(mRemotePath + '/' + below))
                recordFolderMode(mAccount.filePath(Area::Live, *stored), st.st_mode & 03777);
        }
    }
    // below: a list line's path below the source root; its folders and,
    // when it is a folder itself, it.
    void add(const QString &below, bool isFolder)
    {
        qsizetype cut = isFolder ? below.size() : below.lastIndexOf('/');
        while (cut > 0) {
            const QString folder = below.left(cut);
            if (mSeen.contains(folder))
                break;
            mSeen.insert(folder);
            mFolders.append(folder);
            cut = below.lastIndexOf('/', cut - 1);
        }
    }

private:
    const Account &mAccount;
    const QString mRemotePath;
    const QString mLocalRoot;
    QSet<QString> mSeen;
    QStringList mFolders;
};

} // namespace

int runUpload(RunContext &context, const QString &localRoot)
{
    const Invocation &inv = context.invocation;
    const std::optional<QStringList> listLines = context.readList();
    if (!listLines)
        return kExitFileIo;
    QList<std::optional<DedupLine>> dedupLines;
    QStringList pathLines;
    for (const QString &listLine : *listLines) {
        dedupLines << parseDedupLine(listLine);
        pathLines << (dedupLines.last() ? dedupLines.last()->path : listLine);
        if (dedupLines.last() && !dedupLines.last()->checksum.isEmpty())
            runLogNotes().withChecksum << dedupLines.last()->path;
    }
    const std::optional<QStringList> lines = pathLines;
    runLogNotes().uploaded = pathLines;
    const Journal journal(context.account);
    const QString device = inv.value(QStringLiteral("--device-id"));
    const bool relative = !inv.has(QStringLiteral("--no-relative"));
    const bool keepVersions = !inv.has(QStringLiteral("--no-versions"));
    const bool progress = inv.has(QStringLiteral("--add-progress"));
    const bool throttled = inv.hasValue(QStringLiteral("--bw-file"));
    const bool thumbnails = inv.has(QStringLiteral("--thumbnail"));
    QStringList storedThumbnails;
    if (thumbnails)
        holdThumbnailUpload(context.store);
    TransferControl control(inv.value(QStringLiteral("--bw-file")), inv.value(QStringLiteral("--chk-cancel")));

    TransferFigures run;
    run.runTotal = listTotal(*lines, localRoot);
    FolderModes folderModes(context.account, context.remote.path, localRoot);
    for (qsizetype lineIndex = 0; lineIndex < lines->size(); ++lineIndex) {
        const QString &line = lines->at(lineIndex);
        const std::optional<DedupLine> &dedup = dedupLines.at(lineIndex);
        // A file of a dedup line that fails is named with the full-path seek
        // id and checksum its line gave, so the caller can tell which
        // content did not go up.
        const QString failed = dedup ? QStringLiteral("%1$$$%2$$$%3").arg(line, dedup->fullPathSeekID, dedup->checksum)
                                     : line;
        // The throttle and cancel files are read before the first file and
        // then about every half second, as while a large file is copied:
        // a list of small files does not read both for every file.
        if ((lineIndex == 0 && control.pollNow()) || !control.pace(0))
            return kExitCancelled;
        const std::optional<QString> below = pathBelowRoot(line, localRoot);
        if (!below) {
            context.error(fileError("IOERROR", failed, QStringLiteral("No such file or directory")));
            continue;
        }
        const QString name = relative ? *below : below->section('/', -1);
        const QString storePath = *normalisePath(context.remote.path + '/' + name);
        const QString local = localPath(line, localRoot);
        if (thumbnails) {
            if (const QString refusal = thumbnailRefusal(context.account, storePath); !refusal.isNull()) {
                context.error(fileError("IOERROR", failed, refusal));
                continue;
            }
        }
        auto finalRecord = [&](const TransferFigures &figures) {
            Record record = transferRecord(figures, control, throttled);
            if (dedup)
                addDedupKeys(record, *dedup, local, storePath, figures.version,
                             unansweredKeys(context.store, *below));
            return record.toLine();
        };

        struct stat st {};
        if (::lstat(QFile::encodeName(local).constData(), &st) != 0) {
            context.error(fileError("IOERROR", failed, reasonFor(errno)));
            continue;
        }
        if (relative)
            folderModes.add(*below, S_ISDIR(st.st_mode));
        if (const std::optional<QString> refused = S_ISREG(st.st_mode) ? uploadRefusal(context.store, *below) : std::nullopt) {
            context.error(fileError("IOERROR", failed, *refused));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A folder line makes the folder (empty folders are kept too).
            QString ignored;
            context.account.makeParent(Area::Live, storePath + QStringLiteral("/x"), &ignored);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            context.streams.out.writeLine(QStringLiteral("skipping non-regular file \"%1\"").arg(line));
            continue;
        }
        const int in = ::open(QFile::encodeName(local).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) {
            context.error(fileError("IOERROR", failed, reasonFor(errno)));
            continue;
        }

        TransferFigures file = run;
        file.size = st.st_size;
        file.name = name;
        const qint64 started = Timing::monotonicMs();
        const QString stored = context.account.filePath(Area::Live, storePath);
        const QFileInfo storedInfo(stored);

        if (storedInfo.isFile() && storedInfo.size() == st.st_size && sameContent(local, stored)) {
            ::close(in);
            const int fd = ::open(QFile::encodeName(stored).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                copyModificationTime(fd, st.st_mtim);
                // The same bytes may have new permission bits.
                if (recordStoredMode(fd, st.st_mode & 0777))
                    ::fchmod(fd, kStoredCopyMode);
                ::close(fd);
            }
            run.skipped += st.st_size;
            file.skipped = run.skipped;
            file.type = QStringLiteral("FILE IN SYNC");
            file.percent = 100;
            file.version = context.account.currentVersion(Area::Live, storePath);
            context.streams.out.writeLine(finalRecord(file));
        } else {
            file.type = storedInfo.isFile() ? QStringLiteral("INCREMENTAL") : QStringLiteral("FULL");
            const int current = context.account.currentVersion(Area::Live, storePath);
            const int nextVersion = current > 0 && !keepVersions ? current : current + 1;
            QString problem;
            QString temp;
            const int out = context.account.makeParent(Area::Live, storePath, &problem)
                                ? createTempFile(context.account.tempFolder(), 0600, &temp)
                                : -1;
            if (out < 0) {
                ::close(in);
                context.error(fileError("IOERROR", failed, problem.isEmpty() ? reasonFor(errno) : problem));
                continue;
            }
            // The store keeps the file's permission bits as a record of the
            // copy, which a restore gives back; the copy itself stays
            // readable for the restoring user.
            const mode_t mode = recordStoredMode(out, st.st_mode & 0777) ? kStoredCopyMode : mode_t(st.st_mode & 0777);
            TransferFigures copying = file;
            copying.version = nextVersion;
            bool closed = false;
            int errorNumber = 0;
            const CopyResult result = copyFileWithProgress(context, in, out, st, mode, copying, run.runBytes, control,
                                                           progress, throttled, &closed, &errorNumber);
            if (result == CopyResult::Cancelled) {
                QFile::remove(temp);
                return kExitCancelled;
            }
            if (result != CopyResult::Done || !closed) {
                QFile::remove(temp);
                context.error(fileError("IOERROR", failed,
                                        result == CopyResult::ReadFailed ? QStringLiteral("read error")
                                                                         : writeFailureText(errorNumber)));
                continue;
            }
            const int version = context.account.commit(Area::Live, storePath, temp, keepVersions, &problem);
            if (version == 0) {
                QFile::remove(temp);
                context.error(fileError("IOERROR", failed, problem));
                continue;
            }
            run.runBytes += file.size;
            file.offset = file.size;
            file.runBytes = run.runBytes;
            file.elapsedMs = Timing::monotonicMs() - started;
            file.percent = 100;
            file.version = version;
            context.streams.out.writeLine(finalRecord(file));
            if (failsVerification(local, st))
                context.error(QStringLiteral("WARNING: %1 failed verification -- update retained.").arg(failed));
            // What the index runs of other devices see of this upload.
            JournalEntry entry;
            entry.device = device;
            entry.op = QStringLiteral("upload");
            entry.restype = QStringLiteral("F");
            entry.fname = storePath;
            if (dedup) {
                const QString seek = dedup->fullPathSeekID;
                entry.seekid = seek.isEmpty() || seek == QLatin1String("NA") || seek == QLatin1String("0")
                                   ? stableIdForPath(storePath)
                                   : seek;
                entry.checksum = contentChecksum(context.account.filePath(Area::Live, storePath));
            }
            journal.append({entry});
        }
        if (thumbnails)
            storedThumbnails << storePath;
        if (const std::optional<int> exit = context.fileFinished())
            return *exit;
    }
    if (thumbnails)
        logThumbnailUpload(context.store, context.remote.path, storedThumbnails);
    return kExitOk;
}

} // namespace Svvorn
