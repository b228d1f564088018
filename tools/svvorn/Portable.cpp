/*
 * Carries out three commands on a portable destination on the local disk: the re-index listing,
 * the delete of listed items and the version listing of one file. runPortable picks the command
 * from the options, gives startFault the chance to end the run, and returns the command's exit
 * code. The commands share no state but the disk layout: a stored file, its sidecar, and its
 * earlier versions lie side by side in one folder. Results go to streams.out as records, problems
 * to streams.err.
 */
#include "Portable.h"

#include "Control.h"
#include "ExitCodes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

namespace Svvorn {

namespace {

// Appended to the whole stored name, so "ab" has "ab_.chk"; reindex cuts the same number of
// characters off again to get back to the stored file.
const QString kSidecar = QStringLiteral("_.chk");

// True for a name that is exactly one step of a path. Names from the list file or the remote
// operand must pass before they are joined to a folder, or ".." and "/" would lead out of it.
bool safeComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'));
}

// An earlier version kept beside its file: "<encoded name>_HVVER<nnn>".
bool isKeptVersion(const QString &name)
{
    // Any number of digits counts, since the version is padded to three but not cut to three:
    // "ab_HVVER002" and "ab_HVVER1000" both match, "ab_HVVER" does not.
    static const QRegularExpression kept(QStringLiteral("_HVVER[0-9]+$"));
    return kept.match(name).hasMatch();
}

// A value is the exit code to end with; runPortable returns it before a command has listed or
// removed anything.
std::optional<int> startFault(const Invocation &invocation, Streams &streams, const QString &store)
{
    return fireFault(store, invocation.arguments, 0, streams);
}

// One record per stored file, in path order.
int reindex(const Invocation &invocation, Streams &streams)
{
    const QString dest = QDir::cleanPath(invocation.value(QStringLiteral("--portable-dest")));
    if (dest.isEmpty() || !QFileInfo(dest).isDir()) {
        streams.err.writeLine(QStringLiteral("svvorn error: portable destination not found (code 23)"));
        return kExitFileIo;
    }
    QStringList sidecars;
    QDirIterator it(dest, {QLatin1Char('*') + kSidecar}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        sidecars << it.next();
    // QDirIterator promises no order, so the paths are gathered and sorted before the first record
    // is written.
    sidecars.sort();
    for (const QString &sidecar : sidecars) {
        // With dest "/p", the sidecar "/p/m/12/ab_.chk" gives "/p/m/12/ab" and the three parts
        // "m", "12" and "ab". A sidecar at another depth, or one whose file is gone, gives no
        // record.
        const QString stored = sidecar.left(sidecar.size() - kSidecar.size());
        // <dest>/<mpc>/<folder id>/<encoded name>
        const QStringList parts = QDir(dest).relativeFilePath(stored).split(QLatin1Char('/'));
        const QFileInfo file(stored);
        // Earlier versions are their file's, not files of their own.
        if (parts.size() != 3 || !file.isFile() || isKeptVersion(parts[2]))
            continue;
        QFile f(sidecar);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Text that is not valid JSON yields an empty object, so the file is still listed, with
        // version 1 and empty time and name; only a sidecar that cannot be opened drops it.
        const QJsonObject meta = QJsonDocument::fromJson(f.readAll()).object();
        Record record;
        record.add(QStringLiteral("size"), file.size())
            .add(QStringLiteral("enc_name"), parts[2])
            .add(QStringLiteral("folder_id"), parts[1])
            .add(QStringLiteral("mpc"), parts[0])
            .add(QStringLiteral("file_ver"), qint64(meta.value(QStringLiteral("file_ver")).toInt(1)))
            .add(QStringLiteral("mod_time"), meta.value(QStringLiteral("mod_time")).toString())
            .add(QStringLiteral("fname"), meta.value(QStringLiteral("fname")).toString());
        streams.out.writeLine(record.toLine());
    }
    return kExitOk;
}

// The line's remote operand; a usage error is written when it is none.
std::optional<RemoteTarget> remoteTarget(const Invocation &invocation, Streams &streams)
{
    // The last remote operand wins when the line has several.
    QString remote;
    for (const QString &operand : invocation.positionals)
        if (isRemoteOperand(operand))
            remote = operand;
    QString problem;
    std::optional<RemoteTarget> target = parseRemote(remote, &problem);
    if (!target)
        streams.err.writeLine(QStringLiteral("svvorn error: %1").arg(problem));
    return target;
}

// Items "/<folder id>/<encoded name>" below <dest>/<machine folder>.
int portableDelete(const Invocation &invocation, Streams &streams)
{
    const QString dest = QDir::cleanPath(invocation.value(QStringLiteral("--portable-dest")));
    const std::optional<RemoteTarget> target = remoteTarget(invocation, streams);
    if (!target)
        return kExitUsage;
    const QString folder = QDir::cleanPath(QLatin1Char('/') + target->path);
    // For dest "/p" the folder "/p/m" gives "m", which passes. "/p/m/12" gives "m/12" and a folder
    // elsewhere gives a path with "..", and both are refused, so that items can only be deleted
    // from directly below one machine folder.
    const QString machine = QDir(dest).relativeFilePath(folder);
    if (dest.isEmpty() || !QFileInfo(dest).isDir() || !safeComponent(machine)) {
        streams.err.writeLine(QStringLiteral("svvorn error: the target is not a machine folder of the portable destination"));
        return kExitUsage;
    }
    QFile list(invocation.value(QStringLiteral("--files-from")));
    if (!list.open(QIODevice::ReadOnly)) {
        streams.err.writeLine(QStringLiteral("svvorn error: cannot read the list file (code 23)"));
        return kExitFileIo;
    }
    // Counts list items, not files: an item with a sidecar and two earlier versions adds one.
    qint64 deleted = 0;
    for (const QString &line : QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "/12/ab" splits into "12" and "ab". The leading slash is optional because empty parts
        // are dropped.
        const QStringList parts = line.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() != 2 || !safeComponent(parts[0]) || !safeComponent(parts[1])) {
            streams.err.writeLine(QStringLiteral("IOERROR: [%1], :Reason: invalid item").arg(line));
            continue;
        }
        const QString stored = folder + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        if (!QFile::remove(stored)) {
            streams.err.writeLine(QStringLiteral("IOERROR: [%1], :Reason: No such file or directory").arg(line));
            continue;
        }
        // Reached only once the file itself is gone; if its removal fails, sidecar and earlier
        // versions stay. Failures from here on are not reported.
        QFile::remove(stored + kSidecar);
        // The earlier versions go with their file.
        const QFileInfo storedInfo(stored);
        for (const QString &kept : QDir(storedInfo.path()).entryList({storedInfo.fileName() + QStringLiteral("_HVVER*")}, QDir::Files))
            QFile::remove(storedInfo.path() + QLatin1Char('/') + kept);
        QDir().rmdir(QFileInfo(stored).path());   // only when it is empty now
        ++deleted;
        streams.out.writeLine(
            Record().add(QStringLiteral("op"), QStringLiteral("deleted")).add(QStringLiteral("fname"), line).toLine());
    }
    // The same reply as the server delete's: the items, then the total.
    streams.out.writeLine(Record().add(QStringLiteral("tot_items_deleted"), deleted).toLine());
    // Items that failed do not change the exit code; they show only as IOERROR lines and in the
    // lower total.
    return kExitOk;
}

// The versions of one stored file, oldest first, as the account's are
// answered: the remote operand names "<dest>/<folder id>/<encoded name>"
// below the account's top, dest being the machine folder.
int portableVersions(const Invocation &invocation, Streams &streams)
{
    const QString dest = QDir::cleanPath(invocation.value(QStringLiteral("--portable-dest")));
    if (dest.isEmpty() || !QFileInfo(dest).isDir()) {
        streams.err.writeLine(QStringLiteral("svvorn error: portable destination not found (code 23)"));
        return kExitFileIo;
    }
    const std::optional<RemoteTarget> target = remoteTarget(invocation, streams);
    if (!target)
        return kExitUsage;
    const QString stored = QDir::cleanPath(QLatin1Char('/') + target->path);
    // Two parts here, not the three of reindex, because dest already includes the machine folder.
    const QStringList parts = QDir(dest).relativeFilePath(stored).split(QLatin1Char('/'));
    const QString sidecar = stored + kSidecar;
    if (parts.size() != 2 || !safeComponent(parts[0]) || !safeComponent(parts[1]) || isKeptVersion(parts[1])
        || !QFileInfo(stored).isFile() || QFileInfo(stored).isSymLink() || !QFileInfo(sidecar).isFile()) {
        streams.err.writeLine(QStringLiteral("svvorn error: [home/%1] : Path not Found").arg(target->path));
        // The run still counts as successful, so a caller can tell a missing path only by the
        // message.
        return kExitOk;
    }
    QFile f(sidecar);
    const int current = f.open(QIODevice::ReadOnly)
                            ? QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("file_ver")).toInt(1)
                            : 1;
    // With "file_ver" 3 this looks for "ab_HVVER001", "ab_HVVER002" and then "ab" itself as
    // version 3. A missing earlier version leaves a gap in the numbers; the others keep theirs.
    for (int version = 1; version <= current; ++version) {
        const QString path =
            version == current ? stored : stored + QStringLiteral("_HVVER%1").arg(version, 3, 10, QLatin1Char('0'));
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink())
            continue;
        // The time is that of the version's own file on disk, not the sidecar's "mod_time". The C
        // locale keeps the digits the same for every user.
        streams.out.writeLine(Record()
                                  .add(QStringLiteral("mod_time"),
                                       QLocale::c().toString(info.lastModified(), QStringLiteral("yyyy/MM/dd HH:mm:ss")))
                                  .add(QStringLiteral("size"), info.size())
                                  .add(QStringLiteral("ver"), qint64(version))
                                  .toLine());
    }
    return kExitOk;
}

} // namespace

std::optional<int> runPortable(const Invocation &invocation, Streams &streams, const QString &store)
{
    const bool reindexRun = invocation.has(QStringLiteral("--tarvexdb-recreate"));
    const bool deleteRun = invocation.has(QStringLiteral("--delete-items")) && invocation.has(QStringLiteral("--portable"));
    const bool versionRun = invocation.has(QStringLiteral("--version-info")) && invocation.has(QStringLiteral("--portable"));
    if (!reindexRun && !deleteRun && !versionRun)
        return std::nullopt;
    if (const std::optional<int> failed = startFault(invocation, streams, store))
        return failed;
    // When a line asks for several commands, the version listing goes first, then the re-index,
    // and the delete only when it is alone.
    if (versionRun)
        return portableVersions(invocation, streams);
    return reindexRun ? reindex(invocation, streams) : portableDelete(invocation, streams);
}

} // namespace Svvorn
