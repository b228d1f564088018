// Restore (download) of a file list from the account: each list line is a
// path below the remote folder; "--relative" writes it to TARGET/<line>,
// "--no-relative" to TARGET/<name>. A line ending in "_HVVER" and a number
// asks for that version of the file; "--trash" reads the trash.
#include "Commands.h"
#include "Control.h"
#include "ExitCodes.h"

#include "platform/Timing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Svvorn {

namespace {


struct Wanted {
    QString path;     // in the account
    int version = 0;  // 0: the current one
};

// The account path a list line names, with its version selector. A file
// whose own name ends like a selector is taken as it is.
std::optional<Wanted> resolveLine(const Account &account, Area area, const QString &base, const QString &line)
{
    const std::optional<QString> literal = normalisePath(base + '/' + line);
    if (!literal || *literal == base)
        return std::nullopt;
    static const QRegularExpression selector(QStringLiteral("^(.+)_HVVER([0-9]+)$"));
    const QRegularExpressionMatch match = selector.match(*literal);
    if (!match.hasMatch() || account.item(area, *literal))
        return Wanted{*literal, 0};
    return Wanted{match.captured(1), match.captured(2).toInt()};
}

// Makes the folders from target down to the parent of relative, refusing
// to pass through a symbolic link or a file (a restore never writes
// anywhere but below its target).
bool makeFolders(const QString &target, const QString &relative, QString *problem, QStringList *made)
{
    QString folder = target;
    const QStringList parts = relative.split('/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder += '/' + parts.at(i);
        struct stat st {};
        const QByteArray name = QFile::encodeName(folder);
        if (::lstat(name.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                *problem = S_ISLNK(st.st_mode) ? QStringLiteral("symbolic link in the restore path")
                                               : QStringLiteral("Not a directory");
                return false;
            }
        } else if (::mkdir(name.constData(), 0777) == 0) {
            if (made)
                made->append(parts.mid(0, i + 1).join('/'));
        } else if (errno != EEXIST) {
            *problem = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return true;
}

// The folders a relative restore made, given the bits they were stored
// with once the run is over, whichever way it ends: the deepest first, and
// only then, so that a folder stored without write access still takes its
// files first. Folders that were there before keep their bits.
class MadeFolderModes {
public:
    MadeFolderModes(const Account &account, Area area, const QString &remotePath, const QString &target)
        : mAccount(account), mArea(area), mRemotePath(remotePath), mTarget(target)
    {
    }
    ~MadeFolderModes()
    {
        for (qsizetype i = made.size() - 1; i >= 0; --i) {
            const std::optional<QString> stored = normalisePath(mRemotePath + '/' + made.at(i));
            const std::optional<mode_t> mode =
                stored ? storedFolderMode(mAccount.filePath(mArea, *stored)) : std::nullopt;
            if (mode)
                ::chmod(QFile::encodeName(mTarget + '/' + made.at(i)).constData(), *mode);
        }
    }
    QStringList made;

private:
    const Account &mAccount;
    const Area mArea;
    const QString mRemotePath;
    const QString mTarget;
};

} // namespace

int runRestore(RunContext &context, const QString &target)
{
    holdWhenAsked("SVVORN_RESTORE_HOLD");
    const Invocation &inv = context.invocation;
    const std::optional<QStringList> lines = context.readList();
    if (!lines)
        return kExitFileIo;
    const Area area = inv.has(QStringLiteral("--trash")) ? Area::Trash : Area::Live;
    const bool relative = !inv.has(QStringLiteral("--no-relative"));
    const bool progress = inv.has(QStringLiteral("--add-progress"));
    const bool throttled = inv.hasValue(QStringLiteral("--bw-file"));
    TransferControl control(inv.value(QStringLiteral("--bw-file")), inv.value(QStringLiteral("--chk-cancel")));
    const QString targetRoot = QDir::cleanPath(target);
    if (!QDir().mkpath(targetRoot)) {
        context.error(QStringLiteral("svvorn error: cannot make the restore folder \"%1\"").arg(target));
        return kExitFileIo;
    }

    MadeFolderModes folderModes(context.account, area, context.remote.path, targetRoot);
    QStringList *made = relative ? &folderModes.made : nullptr;

    // Resolve the whole list first: the run's total size goes in every record.
    QList<std::optional<Wanted>> wanted;
    TransferFigures run;
    for (const QString &line : *lines) {
        const std::optional<Wanted> want = resolveLine(context.account, area, context.remote.path, line);
        if (want) {
            const int version = want->version ? want->version : context.account.currentVersion(area, want->path);
            const QString source = context.account.versionPath(area, want->path, version);
            if (!source.isNull())
                run.runTotal += QFileInfo(source).size();
        }
        wanted.append(want);
    }

    for (qsizetype i = 0; i < lines->size(); ++i) {
        const QString &line = lines->at(i);
        if (control.pollNow() || !control.pace(0))
            return kExitCancelled;
        const std::optional<Wanted> &want = wanted.at(i);
        const std::optional<StoredItem> item = want ? context.account.item(area, want->path) : std::nullopt;
        if (!item) {
            context.error(fileError("SFERROR", line, QStringLiteral("No such file or directory")));
            continue;
        }
        const QString outName = relative ? want->path.mid(context.remote.path.isEmpty() ? 0 : context.remote.path.size() + 1)
                                         : want->path.section('/', -1);
        QString problem;
        if (item->folder) {
            if (makeFolders(targetRoot, outName + QStringLiteral("/x"), &problem, made))
                continue;
            context.error(fileError("IOERROR", line, problem));
            continue;
        }
        const int version = want->version ? want->version : item->version;
        const QString source = context.account.versionPath(area, want->path, version);
        if (source.isNull()) {
            context.error(fileError("SFERROR", line, QStringLiteral("No such file or directory")));
            continue;
        }
        if (!makeFolders(targetRoot, outName, &problem, made)) {
            context.error(fileError("IOERROR", line, problem));
            continue;
        }
        const QString destination = targetRoot + '/' + outName;
        const QFileInfo sourceInfo(source);
        const QFileInfo destinationInfo(destination);

        TransferFigures file = run;
        file.size = sourceInfo.size();
        file.name = line;
        file.version = version;
        const qint64 started = Timing::monotonicMs();
        if (destinationInfo.isFile() && !destinationInfo.isSymLink() && destinationInfo.size() == file.size
            && sameContent(source, destination)) {
            run.skipped += file.size;
            file.skipped = run.skipped;
            file.type = QStringLiteral("FILE IN SYNC");
            file.percent = 100;
            context.streams.out.writeLine(transferRecord(file, control, throttled).toLine());
        } else {
            file.type = destinationInfo.exists() ? QStringLiteral("INCREMENTAL") : QStringLiteral("FULL");
            const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
            QString temp;
            const int out = in < 0 ? -1 : createTempFile(QFileInfo(destination).path(), 0666, &temp);
            if (out < 0) {
                const QString reason = QString::fromLocal8Bit(std::strerror(errno));
                if (in >= 0)
                    ::close(in);
                context.error(fileError("IOERROR", line, reason));
                continue;
            }
            struct stat st {};
            ::fstat(in, &st);
            // The file gets the bits it was stored with, not the copy's.
            const mode_t mode = storedModeOf(in, st);
            bool closed = false;
            int errorNumber = 0;
            const CopyResult result = copyFileWithProgress(context, in, out, st, mode, file, run.runBytes, control,
                                                           progress, throttled, &closed, &errorNumber);
            if (result == CopyResult::Cancelled) {
                QFile::remove(temp);
                return kExitCancelled;
            }
            // The copy goes under its real name only when it is whole; the
            // reason of a failure is the system's own ("No space left on
            // device"), as the callers read it.
            bool placed = result == CopyResult::Done && closed;
            if (placed && ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(destination).constData()) != 0) {
                errorNumber = errno;
                placed = false;
            }
            if (!placed) {
                QFile::remove(temp);
                context.error(fileError("IOERROR", line,
                                        result == CopyResult::ReadFailed ? QStringLiteral("read error")
                                                                         : writeFailureText(errorNumber)));
                continue;
            }
            run.runBytes += file.size;
            file.offset = file.size;
            file.runBytes = run.runBytes;
            file.elapsedMs = Timing::monotonicMs() - started;
            file.percent = 100;
            context.streams.out.writeLine(transferRecord(file, control, throttled).toLine());
        }
        if (const std::optional<int> exit = context.fileFinished())
            return *exit;
    }
    return kExitOk;
}

} // namespace Svvorn
