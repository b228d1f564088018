/*
 * Copies listed files onto a drive folder that serves as the store, or brings them back from it.
 * runLocal decides whether the command line asks for this and hands over to localUpload or
 * localRestore, which take the list one line at a time. An upload derives the stored place from
 * digests of the source path, so a restore has to read the sidecar to learn the original name.
 * Both copy into a temporary file in the final folder and rename it into place. A line that fails
 * gets an error line and the run goes on, while a cancel, a lost destination or a steered fault
 * ends it early.
 */
#include "Local.h"

#include "Commands.h"
#include "Control.h"
#include "ExitCodes.h"
#include "Transfer.h"
#include "UploadRefusals.h"

#include "platform/Timing.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Svvorn {

namespace {

// Appended to the whole stored name, so an earlier version has a sidecar of its own:
// "<name>_HVVER003" goes with "<name>_HVVER003_.chk".
const QString kSidecar = QStringLiteral("_.chk");

// The first length hex digits of the text's SHA-256, four bits a digit: 16 digits keep 64 bits, 40
// keep 160. The same text gives the same digest on each run, which is how a later upload finds the
// copy an earlier one stored. Changing the hash or a length would orphan what is already on the
// drive.
QString hexDigest(const QString &text, qsizetype length)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(length));
}

// A folder that exists as a folder and is no link.
bool isRealFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Refuses the names that would leave the folder they are appended to, or stay in it without naming
// an entry. localRestore puts each part of a list line through this before building a path from
// it.
bool safeComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/');
}

// Reads the file through the hash rather than loading it whole. A file that cannot be opened gives
// a null string, not the digest of empty content.
QString md5Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}

// A missing, unreadable or malformed sidecar gives an empty object, so callers get the default
// they pass for each key. localUpload relies on this: file_ver then reads as 0, meaning nothing
// was stored yet.
QJsonObject readSidecar(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Writes a sidecar to a new temporary file in folder (its path in *temp),
// to be put in place with its file. Returns 0, or the system's error
// number, the temporary file then gone.
int stageSidecar(const QString &folder, const QJsonObject &meta, QString *temp)
{
    const int fd = createTempFile(folder, 0600, temp);
    if (fd < 0)
        return errno;
    const QByteArray bytes = QJsonDocument(meta).toJson(QJsonDocument::Compact);
    // The error number is saved at once, since the close below may change errno. The first failure
    // is the one reported.
    int error = writeAll(fd, bytes.constData(), bytes.size()) ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // Empty output counts as a failure even without a system error, so the caller gets EIO and
    // never puts an empty sidecar in place.
    if (error != 0 || bytes.isEmpty()) {
        QFile::remove(*temp);
        return error != 0 ? error : EIO;
    }
    return 0;
}

// Replaces an existing file at the target in one step. Both paths must lie on one file system,
// which is why the temporary files are made in the folder of their target. On failure errno is
// left for the caller to read before another call changes it.
bool renameInto(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Splits at line feeds and drops empty lines, so the newline at the end adds no entry. An empty
// list is a success with no lines; a list that cannot be opened clears *ok, and the error line is
// already written.
QStringList readList(const Invocation &invocation, Streams &streams, bool *ok)
{
    const QString path = invocation.value(QStringLiteral("--files-from"));
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    if (!*ok) {
        streams.err.writeLine(QStringLiteral("svvorn error: cannot read the file list \"%1\"").arg(path));
        return {};
    }
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (!line.isEmpty())
            lines << line;
    return lines;
}

// Writes the error line and returns the exit code, so that a caller can leave with it in one
// statement.
int destinationGone(Streams &streams)
{
    streams.err.writeLine(QStringLiteral("svvorn error: portable destination not found (code 23)"));
    return kExitFileIo;
}

// What the upload makes in DEST belongs to DEST's owner, who restores it.
void giveToOwnerOf(const QString &dest, const QString &path)
{
    // Only root can hand files to another user; for others the files simply stay their own. lchown
    // acts on a link itself rather than on what it points to.
    struct stat st {};
    if (::geteuid() == 0 && ::lstat(QFile::encodeName(dest).constData(), &st) == 0)
        ::lchown(QFile::encodeName(path).constData(), st.st_uid, st.st_gid);
}

// The steered faults of a drive run, as an online transfer takes them: one
// at the start, one after each finished file.
struct LocalFaults {
    // Refers to the command line and the streams of runLocal, which outlive the run. The counter
    // goes up before the fault is asked for, so the first finished file is number 1 and number 0
    // stays for the start.
    const Invocation &inv;
    Streams &streams;
    QString store;
    int filesDone = 0;

    std::optional<int> fileFinished() { return fireFault(store, inv.arguments, ++filesDone, streams); }
};

// Stores each listed file under DEST and returns the run's exit code. run carries the totals from
// file to file, and file starts as a copy of it for one record. Lines that fail are reported and
// passed over, and the code is still kExitOk at the end.
int localUpload(const Invocation &inv, Streams &streams, const QString &dest, LocalFaults &faults)
{
    bool ok = false;
    const QStringList lines = readList(inv, streams, &ok);
    if (!ok)
        return kExitFileIo;
    // DEST arrives cleaned, without a slash at its end, so fileName gives its last component and
    // not an empty string.
    const QString mpc = QFileInfo(dest).fileName();
    const bool keepVersions = !inv.has(QStringLiteral("--no-versions"));
    const bool throttled = inv.hasValue(QStringLiteral("--bw-file"));
    const bool progress = inv.has(QStringLiteral("--add-progress"));
    TransferControl control(inv.value(QStringLiteral("--bw-file")), inv.value(QStringLiteral("--chk-cancel")));
    TransferFigures run;
    // The total is added up before the first copy, so that progress can be measured against the
    // whole run. Only regular files count, as the loop below copies no others.
    for (const QString &line : lines) {
        struct stat st {};
        if (::lstat(QFile::encodeName(line).constData(), &st) == 0 && S_ISREG(st.st_mode))
            run.runTotal += st.st_size;
    }
    for (const QString &line : lines) {
        if (control.pollNow() || !control.pace(0))
            return kExitCancelled;
        // Checked before every file: a pulled drive ends the run, and
        // nothing is written into the mount folder it leaves.
        if (!isRealFolder(dest))
            return destinationGone(streams);
        // cleanPath folds "a/../b" into "b", so a ".." that is left could not be resolved.
        // Relative lines are refused as well, since the stored name and the restore path both come
        // from the absolute path.
        const QString source = QDir::cleanPath(line);
        if (!line.startsWith(u'/') || source.split(u'/').contains(QStringLiteral(".."))) {
            streams.err.writeLine(fileError("IOERROR", line, QStringLiteral("No such file or directory")));
            continue;
        }
        struct stat st {};
        if (::lstat(QFile::encodeName(source).constData(), &st) != 0) {
            streams.err.writeLine(fileError("IOERROR", line, QStringLiteral("No such file or directory")));
            continue;
        }
        // lstat does not follow links, so a symbolic link ends up here too. It is noted on the
        // output stream and not as an error.
        if (!S_ISREG(st.st_mode)) {
            streams.out.writeLine(QStringLiteral("skipping non-regular file \"%1\"").arg(line));
            continue;
        }
        // A file the test has fail (gone or unreadable between the list and
        // the copy) gets the utility's error line and is not stored.
        if (const std::optional<QString> refused = uploadRefusal(faults.store, source)) {
            streams.err.writeLine(fileError("IOERROR", line, *refused));
            continue;
        }
        // Folder and name are digested apart, so files of one source folder share one folder on
        // the drive. For "/home/u/a.txt" the folder id comes from "/home/u" and the encoded name
        // from "a.txt".
        const QString folderId = hexDigest(QFileInfo(source).path(), 16);
        const QString encName = hexDigest(QFileInfo(source).fileName(), 40);
        const QString folder = dest + u'/' + folderId;
        struct stat fst {};
        // lstat again, so a link standing at the folder's place is refused and not written
        // through. EEXIST from mkdir is accepted because the folder may appear between the two
        // calls.
        if (::lstat(QFile::encodeName(folder).constData(), &fst) == 0) {
            if (!S_ISDIR(fst.st_mode)) {
                streams.err.writeLine(fileError("IOERROR", line, QStringLiteral("Not a directory")));
                continue;
            }
        } else if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            streams.err.writeLine(fileError("IOERROR", line, QString::fromLocal8Bit(std::strerror(errno))));
            continue;
        } else {
            giveToOwnerOf(dest, folder);
        }
        const QString stored = folder + u'/' + encName;
        // Read before anything is replaced: the version number of the copy now on the drive
        // decides both the new number and the name the old content is kept under.
        const QJsonObject old = readSidecar(stored + kSidecar);
        const QFileInfo storedInfo(stored);
        TransferFigures file = run;
        file.size = st.st_size;
        // Local runs report the file by its whole path.
        file.name = source;
        const qint64 started = Timing::monotonicMs();
        const int current = old.value(QStringLiteral("file_ver")).toInt(0);
        // The cheap tests come first, and contents are compared only when the sizes match. A
        // modification time that differs does not by itself make a file count as changed.
        const bool inSync =
            storedInfo.isFile() && !storedInfo.isSymLink() && storedInfo.size() == st.st_size && sameContent(source, stored);
        // With version 3 stored, changed content becomes 4, or stays 3 under "--no-versions". A
        // first upload gets 1. Unchanged content keeps its number, raised to 1 when the sidecar is
        // missing and current reads 0.
        file.version = inSync ? qMax(1, current) : current == 0 ? 1 : (keepVersions ? current + 1 : current);
        QJsonObject meta;
        meta.insert(QStringLiteral("fname"), source);
        meta.insert(QStringLiteral("file_ver"), file.version);
        // The permission bits go back with the file on a restore.
        meta.insert(QStringLiteral("mode"), int(st.st_mode & 0777));
        meta.insert(QStringLiteral("mod_time"), QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec)
                                                    .toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
        // The file and its sidecar are written under temporary names and
        // put in place only when both are whole: a full drive leaves the
        // previous copy, or nothing, never a part. A failure is reported
        // with the system's reason ("No space left on device").
        QString temp;
        // For unchanged content temp stays empty, which tells the steps below that there is no new
        // file to place. The sidecar is still rewritten, so a changed mode or time reaches the
        // drive without a new version.
        if (inSync) {
            run.skipped += st.st_size;
            file.skipped = run.skipped;
            file.type = QStringLiteral("FILE IN SYNC");
        } else {
            // O_NOFOLLOW makes the open fail if the path has become a symbolic link since the
            // lstat above.
            const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            const int out = in >= 0 ? createTempFile(folder, 0600, &temp) : -1;
            if (in < 0 || out < 0) {
                if (in >= 0)
                    ::close(in);
                streams.err.writeLine(fileError("IOERROR", line, QString::fromLocal8Bit(std::strerror(errno))));
                continue;
            }
            file.type = storedInfo.exists() ? QStringLiteral("INCREMENTAL") : QStringLiteral("FULL");
            int errorNumber = 0;
            // A large file shows its way to the drive as an upload does.
            const CopyResult result = copyData(in, out, control,
                                               partialRecords(streams, file, run.runBytes, control, progress, throttled),
                                               &errorNumber);
            ::close(in);
            // The time is set through the descriptor after the last write, as a later write would
            // move it again.
            if (result == CopyResult::Done)
                copyModificationTime(out, st.st_mtim);
            // Some file systems report a failed write only at close, so the result counts here. A
            // copy that had already failed keeps its own error number.
            if (::close(out) != 0 && result == CopyResult::Done)
                errorNumber = errno != 0 ? errno : EIO;
            if (result == CopyResult::Cancelled) {
                QFile::remove(temp);
                return kExitCancelled;
            }
            // A test names a file whose write fails as a failing drive's does.
            if (errorNumber == 0 && !qEnvironmentVariable("SVVORN_LOCAL_FAIL").isEmpty()
                && QFileInfo(source).fileName() == qEnvironmentVariable("SVVORN_LOCAL_FAIL"))
                errorNumber = EIO;
            // The destination is looked at once more, because a drive pulled during the copy must
            // end the run and not just fail this file.
            if (result != CopyResult::Done || errorNumber != 0 || !isRealFolder(dest)) {
                QFile::remove(temp);
                if (!isRealFolder(dest))
                    return destinationGone(streams);
                streams.err.writeLine(fileError("IOERROR", line, writeFailureText(errorNumber)));
                continue;
            }
        }
        QString sidecarTemp;
        // Staged before any rename, so a drive too full for the sidecar leaves the previous copy
        // and its sidecar as they were.
        int errorNumber = stageSidecar(folder, meta, &sidecarTemp);
        // A changed file keeps its previous content beside it as that
        // version ("<encoded name>_HVVER001"), as the account keeps its
        // earlier versions; the drive's version list and version restore
        // read it there.
        const QString kept = stored + QStringLiteral("_HVVER%1").arg(current, 3, 10, QLatin1Char('0'));
        // Needs a sidecar already staged, new content in temp and a version number that really
        // rises. With current at 3 the old pair becomes "<name>_HVVER003"; under "--no-versions"
        // the number does not rise and the old content is simply replaced.
        const bool keepPrevious = errorNumber == 0 && !temp.isEmpty() && keepVersions && current >= 1
                                  && file.version > current && storedInfo.isFile() && !storedInfo.isSymLink();
        if (keepPrevious && (!renameInto(stored, kept) || !renameInto(stored + kSidecar, kept + kSidecar)))
            errorNumber = errno;
        // The old pair has moved aside by now, so a failure here moves it back and the path keeps
        // its previous content. The error number is taken first, since those renames may change
        // errno.
        if (errorNumber == 0 && !temp.isEmpty() && !renameInto(temp, stored)) {
            errorNumber = errno;
            if (keepPrevious) {
                renameInto(kept, stored);
                renameInto(kept + kSidecar, stored + kSidecar);
            }
        }
        // The sidecar follows its file. A restore takes name, mode and version from it, so it
        // should describe content that is already in place.
        if (errorNumber == 0 && !renameInto(sidecarTemp, stored + kSidecar))
            errorNumber = errno;
        if (errorNumber != 0) {
            if (!temp.isEmpty())
                QFile::remove(temp);
            if (!sidecarTemp.isEmpty())
                QFile::remove(sidecarTemp);
            streams.err.writeLine(fileError("IOERROR", line, writeFailureText(errorNumber)));
            continue;
        }
        // Only copied content adds to the run's bytes; content in sync was counted as skipped
        // above. file was copied from run before that, so its own total has to be refreshed for
        // the record.
        if (!inSync) {
            run.runBytes += file.size;
            file.offset = file.size;
            file.runBytes = run.runBytes;
        }
        giveToOwnerOf(dest, stored);
        giveToOwnerOf(dest, stored + kSidecar);
        runLogNotes().uploaded << source;
        if (keepPrevious) {
            giveToOwnerOf(dest, kept);
            giveToOwnerOf(dest, kept + kSidecar);
        }
        file.elapsedMs = Timing::monotonicMs() - started;
        file.percent = 100;
        Record record = transferRecord(file, control, throttled);
        // A lost answer leaves keys out of the file's finished record; the
        // file itself is stored.
        const QStringList lost = unansweredKeys(faults.store, source);
        // chk is computed from the file on the drive and not from the source, so it describes what
        // a restore would read. For a file in sync that is the copy stored earlier.
        const std::pair<QString, QString> keys[] = {{QStringLiteral("enc_name"), encName},
                                                    {QStringLiteral("mpc"), mpc},
                                                    {QStringLiteral("folder_id"), folderId},
                                                    {QStringLiteral("chk"), md5Of(stored)}};
        for (const auto &[key, value] : keys)
            if (!lost.contains(key))
                record.add(key, value);
        streams.out.writeLine(record.toLine());
        // Reached only by files that were stored or found in sync. Lines left by a continue above
        // do not advance the fault counter.
        if (const std::optional<int> exit = faults.fileFinished())
            return *exit;
    }
    return kExitOk;
}

// Makes the folders from target down to the parent of relative, never
// through a link or a file.
bool makeFoldersBelow(const QString &target, const QString &relative, QString *problem)
{
    QString folder = target;
    const QStringList parts = relative.split(u'/');
    // Stops before the last part, which is the file itself. For "a/b/x.txt" it makes TARGET/a and
    // then TARGET/a/b, checking each level before going below it.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder += u'/' + parts.at(i);
        struct stat st {};
        const QByteArray name = QFile::encodeName(folder);
        if (::lstat(name.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                *problem = S_ISLNK(st.st_mode) ? QStringLiteral("symbolic link in the restore path")
                                               : QStringLiteral("Not a directory");
                return false;
            }
        } else if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST) {
            *problem = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Writes each stored file that the list names to its original path below TARGET. As in the upload,
// a failed line is reported and the run goes on.
int localRestore(const Invocation &inv, Streams &streams, const QString &dest, const QString &target, LocalFaults &faults)
{
    bool ok = false;
    const QStringList lines = readList(inv, streams, &ok);
    if (!ok)
        return kExitFileIo;
    const bool throttled = inv.hasValue(QStringLiteral("--bw-file"));
    TransferControl control(inv.value(QStringLiteral("--bw-file")), inv.value(QStringLiteral("--chk-cancel")));
    const QString targetRoot = QDir::cleanPath(target);
    if (!QDir().mkpath(targetRoot)) {
        streams.err.writeLine(QStringLiteral("svvorn error: cannot make the restore folder \"%1\"").arg(target));
        return kExitFileIo;
    }
    TransferFigures run;
    for (const QString &line : lines) {
        if (control.pollNow() || !control.pace(0))
            return kExitCancelled;
        if (!isRealFolder(dest))
            return destinationGone(streams);
        const QStringList parts = line.split(u'/', Qt::SkipEmptyParts);
        if (parts.size() != 3) {
            // The lists' root line ("//") and anything else that names no
            // stored file.
            if (!parts.isEmpty())
                streams.err.writeLine(fileError("SFERROR", line, QStringLiteral("No such file or directory")));
            continue;
        }
        // With these parts joined below DEST, the path has exactly three levels and cannot climb
        // out through "..".
        if (!safeComponent(parts[0]) || !safeComponent(parts[1]) || !safeComponent(parts[2])) {
            streams.err.writeLine(fileError("SFERROR", line, QStringLiteral("No such file or directory")));
            continue;
        }
        QString stored = dest + u'/' + parts.join(u'/');
        // A version selector naming the current version is the stored file
        // itself, as the account's restore reads it: only earlier versions
        // are kept beside it.
        static const QRegularExpression selector(QStringLiteral("^(.+)_HVVER([0-9]+)$"));
        // Applies only when no file has the full name. For "x_HVVER004" without such a file, a
        // file_ver of 4 in the sidecar of "x" selects "x" itself. If the numbers differ, the name
        // stays as it is and the line fails below as not found. A sidecar without a number counts
        // as version 1.
        if (const QRegularExpressionMatch m = selector.match(stored); m.hasMatch() && !QFileInfo::exists(stored)
            && readSidecar(m.captured(1) + kSidecar).value(QStringLiteral("file_ver")).toInt(1) == m.captured(2).toInt())
            stored = m.captured(1);
        // For an earlier version this is the sidecar that was moved aside with it, so mode and
        // version belong to that content.
        const QJsonObject meta = readSidecar(stored + kSidecar);
        // "/a/x.txt" is restored to TARGET/a/x.txt.
        QString name = meta.value(QStringLiteral("fname")).toString();
        while (name.startsWith(u'/'))
            name.remove(0, 1);
        name = QDir::cleanPath(name);
        struct stat st {};
        // The name comes from a file on the drive, so it is checked like a list line: without an
        // fname, or with a ".." left after cleaning, nothing is written. The stored entry has to
        // be a regular file, not a link.
        if (name.isEmpty() || name == QLatin1String(".") || name.split(u'/').contains(QStringLiteral(".."))
            || ::lstat(QFile::encodeName(stored).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            streams.err.writeLine(fileError("SFERROR", line, QStringLiteral("No such file or directory")));
            continue;
        }
        QString problem;
        if (!makeFoldersBelow(targetRoot, name, &problem)) {
            streams.err.writeLine(fileError("IOERROR", line, problem));
            continue;
        }
        const QString destination = targetRoot + u'/' + name;
        struct stat dst {};
        // An existing regular file is replaced by the rename below. A folder, a link or a device
        // at that place is left alone and the line is refused.
        if (::lstat(QFile::encodeName(destination).constData(), &dst) == 0 && !S_ISREG(dst.st_mode)) {
            streams.err.writeLine(fileError("IOERROR", line, QStringLiteral("not a regular file")));
            continue;
        }
        const int in = ::open(QFile::encodeName(stored).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        QString temp;
        // Made beside the destination and not in a general temporary folder, so the final rename
        // stays on one file system.
        const int out = in >= 0 ? createTempFile(QFileInfo(destination).path(), 0600, &temp) : -1;
        if (in < 0 || out < 0) {
            if (in >= 0)
                ::close(in);
            streams.err.writeLine(fileError("IOERROR", line, QString::fromLocal8Bit(std::strerror(errno))));
            continue;
        }
        TransferFigures file = run;
        file.size = st.st_size;
        file.name = line;
        file.version = meta.value(QStringLiteral("file_ver")).toInt(1);
        const qint64 started = Timing::monotonicMs();
        int errorNumber = 0;
        // The empty callback means a restore writes no partial records, just the finished one.
        const CopyResult result = copyData(in, out, control, [](qint64) {}, &errorNumber);
        ::close(in);
        // Time and mode go on before the rename, so the file appears under its name complete. The
        // temporary file starts as 0600; without a mode in the sidecar it gets 0644, and the mask
        // keeps special bits such as setuid out.
        if (result == CopyResult::Done) {
            copyModificationTime(out, st.st_mtim);
            ::fchmod(out, mode_t(meta.value(QStringLiteral("mode")).toInt(0644) & 0777));
        }
        if (::close(out) != 0 && result == CopyResult::Done)
            errorNumber = errno != 0 ? errno : EIO;
        if (result == CopyResult::Done && errorNumber == 0 && !renameInto(temp, destination))
            errorNumber = errno;
        // Covers a failed copy, close or rename, and in each case the temporary file goes first. A
        // cancel then ends the run without an error line.
        if (result != CopyResult::Done || errorNumber != 0) {
            QFile::remove(temp);
            if (result == CopyResult::Cancelled)
                return kExitCancelled;
            streams.err.writeLine(fileError("IOERROR", line,
                                            result == CopyResult::ReadFailed ? QStringLiteral("read error")
                                                                             : writeFailureText(errorNumber)));
            continue;
        }
        run.runBytes += file.size;
        file.offset = file.size;
        file.runBytes = run.runBytes;
        file.type = QStringLiteral("FULL");
        file.elapsedMs = Timing::monotonicMs() - started;
        file.percent = 100;
        streams.out.writeLine(transferRecord(file, control, throttled).toLine());
        if (const std::optional<int> exit = faults.fileFinished())
            return *exit;
    }
    return kExitOk;
}

} // namespace

// An empty result means the line is no local-drive run and the caller may treat it otherwise. Once
// the options and operands fit, a bad DEST is an exit code and no longer an empty result.
std::optional<int> runLocal(const Invocation &invocation, Streams &streams, const QString &store)
{
    if (!invocation.has(QStringLiteral("--portable")) || !invocation.hasValue(QStringLiteral("--portable-dest"))
        || !invocation.hasValue(QStringLiteral("--files-from")))
        return std::nullopt;
    // Upload: ROOT REMOTE; restore: REMOTE TARGET.
    const QStringList operands = invocation.positionals;
    // Exactly one of the two operands must be remote. Two local or two remote ones give equal
    // answers and are not taken here.
    if (operands.size() != 2 || isRemoteOperand(operands[0]) == isRemoteOperand(operands[1]))
        return std::nullopt;
    const bool upload = isRemoteOperand(operands[1]);
    QString dest = invocation.value(QStringLiteral("--portable-dest"));
    if (!dest.startsWith(u'/'))
        return destinationGone(streams);
    dest = QDir::cleanPath(dest);
    // The root folder is refused by name, as it would pass the folder test. The check comes before
    // the start fault, so a missing drive is reported first.
    if (dest == QLatin1String("/") || !isRealFolder(dest))
        return destinationGone(streams);
    LocalFaults faults{invocation, streams, store};
    // Faults meant for the start come before the drive is written.
    if (const std::optional<int> exit = fireFault(store, invocation.arguments, 0, streams))
        return *exit;
    return upload ? localUpload(invocation, streams, dest, faults)
                  : localRestore(invocation, streams, dest, operands[1], faults);
}

} // namespace Svvorn
