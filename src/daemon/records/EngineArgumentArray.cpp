/*
 * Turns an operation's argument set into the command line of one engine, that is one
 * transfer-utility run over one slice. argumentsWithInputFileIndex puts the utility path and the
 * slice's three file arguments in front of the part that backupPart or restorePart builds from
 * copies of the context and the set, so a replaced set affects lists built later. optionValues
 * gives the options their order, while port, target, source and destination are appended by hand
 * because they are found by position from the end. Restores that read a slice list also strip its
 * header lines, once per slice.
 */
#include "records/EngineArgumentArray.h"

#include "utility/PathList.h"

#include "platform/AtomicFile.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <QMutexLocker>

namespace {

using Table = EngineArgumentTable;

// The slice file names , below the operation folder.
const char kRegularListName[] = "File";
const char kSmallFileListName[] = "Wifi_File";
const char kNightlySnapshot[] = "BackUp_nightly.";

QString key(int row)
{
    return Table::key(row);
}

// Rows whose values have a fixed place in the finished list, so optionValues passes over them even
// when they are still in the set.
bool placedElsewhere(int row)
{
    return row == Table::MPortArgument || row == Table::MRuzPath || row == Table::MUserAtServer
        || row == Table::MRestoreLocation;
}

// The option values in the documented order: the table's rows in row
// order (without the rows placed elsewhere, and without the backup root
// when rootLast is set), then any key the table does not know.
QStringList optionValues(const EngineArgumentSet &set, bool rootLast)
{
    QStringList values;
    for (int row = 0; row < Table::RowCount; ++row) {
        if (placedElsewhere(row) || (rootLast && row == Table::MRootArgument))
            continue;
        if (set.contains(key(row)))
            values << set.value(key(row));
    }
    // Keys outside the table, such as the proxy password's file option, would otherwise be lost.
    // They follow the known rows.
    for (auto it = set.values().cbegin(); it != set.values().cend(); ++it) {
        if (Table::rowOfKey(it.key()) < 0)
            values << it.value();
    }
    // For a backup "/" is an operand and not an option, so it comes after the unknown keys too.
    if (rootLast && set.contains(key(Table::MRootArgument)))
        values << set.value(key(Table::MRootArgument));
    return values;
}

bool isLocalOperation(Table::OperationType t)
{
    return t == Table::OperationType::LocalBackup || t == Table::OperationType::LocalRestore;
}

} // namespace

const QString &EngineArgumentArray::rootLineMarker()
{
    static const QString marker = QString(14, QLatin1Char('$')) + QString(15, QLatin1Char('#'));
    return marker;
}

EngineArgumentArray::EngineArgumentArray(const Context &context, const EngineArgumentSet &arguments)
    : mContext(context), mArguments(arguments)
{
}

void EngineArgumentArray::setEngineArguments(const EngineArgumentSet &arguments)
{
    QMutexLocker lock(&mLock);
    mArguments = arguments;
}

EngineArgumentSet EngineArgumentArray::engineArguments() const
{
    QMutexLocker lock(&mLock);
    return mArguments;
}

// Changes this array's own copy of the account record. With false, rsync sources built afterwards
// name the server's address instead of localhost.
void EngineArgumentArray::setUserIsSSL(bool isSSL)
{
    QMutexLocker lock(&mLock);
    mContext.user.setIsSSL(isSSL);
}

bool EngineArgumentArray::shouldHoldEngineStart() const
{
    QMutexLocker lock(&mLock);
    return mArguments.isThrottlePaused();
}

// The folder must already end in "/", since the name is appended directly: slice 3 gives "File_3",
// or "Wifi_File_3" for small files.
QString EngineArgumentArray::inputFilePath(qint64 index, SliceKind kind) const
{
    QMutexLocker lock(&mLock);
    const char *base = kind == SliceKind::SmallFile ? kSmallFileListName : kRegularListName;
    return mContext.operationFolder + QLatin1String(base) + QLatin1Char('_') + QString::number(index);
}

QString EngineArgumentArray::outputFilePath(qint64 index) const
{
    QMutexLocker lock(&mLock);
    // errorFilePath makes the same choice, so the two result files of a slice lie side by side.
    const QString &folder = mContext.outputFolder.isEmpty() ? mContext.operationFolder : mContext.outputFolder;
    return folder + QStringLiteral("OutData_") + QString::number(index) + QStringLiteral(".txt");
}

QString EngineArgumentArray::errorFilePath(qint64 index) const
{
    QMutexLocker lock(&mLock);
    const QString &folder = mContext.outputFolder.isEmpty() ? mContext.operationFolder : mContext.outputFolder;
    return folder + QStringLiteral("ErrorData_") + QString::number(index) + QStringLiteral(".txt");
}

QString EngineArgumentArray::argumentFilePath(qint64 index) const
{
    QMutexLocker lock(&mLock);
    return mContext.operationFolder + QStringLiteral("ArgData_") + QString::number(index) + QStringLiteral(".txt");
}

QStringList EngineArgumentArray::argumentsWithInputFileIndex(qint64 index, SliceKind kind)
{
    // Built first, because a restore whose list cannot be read yields an empty part and must then
    // yield an empty list, not a command line without operands. No lock may be held here: the
    // mutex is not recursive and the calls below take it.
    const QStringList part = getArgumentArrayWithAdditionalOperationEngineSpecificArgumentsForFileIndex(index, kind);
    if (part.isEmpty())
        return {};
    QStringList list;
    list << engineArguments().value(key(Table::MRuzPath))
         << QStringLiteral("--files-from=") + inputFilePath(index, kind)
         << QStringLiteral("--o=") + outputFilePath(index)
         << QStringLiteral("--e=") + errorFilePath(index);
    return list + part;
}

QStringList EngineArgumentArray::getArgumentArrayWithAdditionalOperationEngineSpecificArgumentsForFileIndex(
    qint64 index, SliceKind kind)
{
    Context context;
    EngineArgumentSet set;
    {
        // Both copies are taken in one locked step, so setEngineArguments or setUserIsSSL cannot
        // change them halfway through the build.
        QMutexLocker lock(&mLock);
        context = mContext;
        set = mArguments;
    }
    // The manager's answer is asked outside the lock: it may call back.
    const bool checksumsUnusable = isLocalOperation(context.operationType) && context.validateCheckSumsFiles
        && !context.validateCheckSumsFiles();

    // Step 2.1: the utility path is never an option; the port goes last
    // but one (backups) or last but two (restores).
    set.remove(key(Table::MRuzPath));
    const bool backup = context.operationType == OperationType::OnlineBackup
        || context.operationType == OperationType::LocalBackup;
    return backup ? backupPart(context, set, kind, checksumsUnusable)
                  : restorePart(context, set, index, checksumsUnusable);
}

QStringList EngineArgumentArray::backupPart(const Context &context, EngineArgumentSet set, SliceKind kind,
                                            bool checksumsUnusable) const
{
    const QString port = set.value(key(Table::MPortArgument));
    set.remove(key(Table::MPortArgument));
    QString target = set.value(key(Table::MUserAtServer));

    // The flag can be true just for a local operation whose context has a validator that answered
    // false. Without a validator the option stays.
    if (context.operationType == OperationType::LocalBackup && checksumsUnusable)
        set.remove(key(Table::MNoAuthArgument));
    if (context.detailedType == DetailedType::OnlineBackupNetworkDriveOp
        || (context.operationType == OperationType::OnlineBackup && context.shouldEnumerateForOnlineBackup))
        set.remove(key(Table::MSeekIdArgument));
    if (kind == SliceKind::SmallFile && context.detailedType == DetailedType::LocalBackupWifiOp) {
        // This form of arg() fills all places in one pass, so a "%2" inside a name or folder is
        // not taken for a placeholder.
        target = QStringLiteral("%1@%2::home%3")
                     .arg(context.user.userName().toLower(), context.user.vornServerIP(), context.wifiTempDestination);
        // Takes the place of the value stored by setBackupArguments, so that option and target
        // name the same folder: "/tmp/w" gives "--portable-dest=/tmp/w/".
        set.insert(key(Table::MPortableDestinationArgument),
                   QStringLiteral("--portable-dest=%1/").arg(context.wifiTempDestination));
    }
    set.remove(key(Table::MUserAtServer));

    QStringList part = optionValues(set, true);
    part << port << target;
    return part;
}

QStringList EngineArgumentArray::restorePart(const Context &context, EngineArgumentSet set, qint64 index,
                                             bool checksumsUnusable)
{
    const QString port = set.value(key(Table::MPortArgument));
    set.remove(key(Table::MPortArgument));
    set.remove(key(Table::MUserAtServer));
    if (context.operationType == OperationType::LocalRestore && checksumsUnusable)
        set.remove(key(Table::MNoAuthArgument));

    const bool rsync = context.serverType == ServerType::Rsync;
    const QString noRelative = Table::optionText(Table::MNoRelativeArgument);
    bool trashFirst = false;
    QString source;
    // Both the detailed type and the version type must say so; a folder version goes through the
    // slice list like other restores.
    const bool versionOfOneFile = (context.detailedType == DetailedType::ERestoreVersionOp
                                   || context.detailedType == DetailedType::ERestoreVersionTrashOp)
        && context.versionRestoreType == VersionRestoreType::FileVersion;
    if (versionOfOneFile) {
        source = context.userAtServerArgument + QLatin1Char('/');
        set.remove(key(Table::MRelativeArgument));
        set.insert(key(Table::MNoRelativeArgument), noRelative);
        if (context.detailedType == DetailedType::ERestoreVersionTrashOp)
            set.insert(key(Table::MTrashArgument), Table::optionText(Table::MTrashArgument));
    } else {
        RestoreHeader header;
        if (!restoreHeader(context, index, &header))
            return {};
        const bool marker = header.rootLine == rootLineMarker();
        // A plain root line gets a closing slash: "Docs" becomes "Docs/", and with the address
        // "u@s::home" a storage source reads "u@s::home/Docs/".
        QString root = marker ? header.rootLine : header.rootLine + QLatin1Char('/');
        // An rsync account keeps the marker as its root, because rsyncRestoreSource looks at the
        // root just for a snapshot name and takes the module from the suffix line.
        if (marker && !rsync) {
            root = QStringLiteral("/");
            set.remove(key(Table::MRelativeArgument));
            set.insert(key(Table::MNoRelativeArgument), noRelative);
        }
        // Local restores put the engine destination between address and root: "u@s::home", "/disk"
        // and "Docs/" give "u@s::home/disk/Docs/".
        if (context.operationType == OperationType::LocalRestore)
            source = QStringLiteral("%1%2/%3").arg(context.userAtServerArgument, context.destinationForEngine, root);
        else if (rsync)
            source = rsyncRestoreSource(context.user, root, header.moduleSuffix, context.destinationForEngine);
        else
            source = QStringLiteral("%1/%2").arg(context.userAtServerArgument, root);
        trashFirst = context.detailedType == DetailedType::OnlineRestoreTrashOp;
    }

    const QString destination = set.value(key(Table::MRestoreLocation));
    set.remove(key(Table::MRestoreLocation));

    QStringList part;
    if (trashFirst)
        part << Table::optionText(Table::MTrashArgument);
    part << optionValues(set, false);
    // These three are appended even when a value is empty, so that counting from the end still
    // finds each of them.
    part << port << source << destination;
    return part;
}

bool EngineArgumentArray::restoreHeader(const Context &context, qint64 index, RestoreHeader *header)
{
    // Held over both the reading and the rewriting, so that two builds of the same slice cannot
    // both strip the list; the second finds the remembered header.
    QMutexLocker lock(&mLock);
    const auto known = mConsumedHeaders.constFind(index);
    if (known != mConsumedHeaders.constEnd()) {
        *header = *known;
        return true;
    }
    const QString path =
        context.operationFolder + QLatin1String(kRegularListName) + QLatin1Char('_') + QString::number(index);
    // The operation folder lies in the profile's home: the list is read and
    // written back from there down, never through a link.
    QFile file;
    if (!context.trustedBase.isEmpty()) {
        QString why;
        const SafeFs::Fd folder = SafeFs::openFolder(context.trustedBase, QDir::cleanPath(context.operationFolder), &why);
        // Never a FIFO or device the user left there: opened without
        // waiting, and taken only when it is a regular file.
        SafeFs::Fd list = folder ? SafeFs::openFileAt(folder.get(), QFileInfo(path).fileName(), O_RDONLY | O_NONBLOCK, 0, &why)
                                 : SafeFs::Fd();
        struct stat listState {};
        if (list && (::fstat(list.get(), &listState) != 0 || !S_ISREG(listState.st_mode))) {
            why = QStringLiteral("it is not a regular file");
            list = SafeFs::Fd();
            // Set after the descriptor is dropped, because the test below reads errno and must not
            // take this case for a missing file.
            errno = EINVAL;
        }
        if (!list || !file.open(list.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            // A list that does not exist fails without a trace, while other failures to get a
            // descriptor are logged.
            if (!list && errno != ENOENT)
                HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
                    QStringLiteral("Restore list %1 not read: %2").arg(path, why), true);
            return false;
        }
        list.release();   // the file closes it now
    } else {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
    }
    // The list stays its owner's (the user a restore's utility runs as).
    AtomicFile::Options keepOwner;
    keepOwner.trustedBase = context.trustedBase;
    struct stat st {};
    if (::fstat(file.handle(), &st) == 0) {
        keepOwner.owner = st.st_uid;
        keepOwner.group = st.st_gid;
    }
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (text.isEmpty())
        return false;
    // The final line feed ends the last line; it is no line of its own
    // (it would otherwise pass for the module suffix).
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    // split gives at least one entry, so takeFirst has a line to take. With the lines Docs, a, b,
    // 7 an rsync account gets root "Docs" and suffix "7" and leaves a and b in the list; for other
    // accounts 7 stays a name.
    QStringList lines = text.split(QLatin1Char('\n'));
    RestoreHeader parsed;
    parsed.rootLine = lines.takeFirst();
    if (context.serverType == ServerType::Rsync && !lines.isEmpty())
        parsed.moduleSuffix = lines.takeLast();
    // A failed write-back is ignored; the header is still
    // remembered, so the lines are never taken twice. The rest keeps its
    // final line feed: rsync's daemon rejects a last name without one.
    AtomicFile::write(path, PathList::bytes(lines), keepOwner);
    mConsumedHeaders.insert(index, parsed);
    *header = parsed;
    return true;
}

QString EngineArgumentArray::rsyncRestoreSource(const SolvaneUserData &user, const QString &root,
                                                const QString &moduleSuffix, const QString &destinationForEngine)
{
    const QString name = user.loggedUserName();
    const bool nightly = HVUtility::isString(root, QLatin1String(kNightlySnapshot));
    const bool noSuffix = moduleSuffix == QLatin1String("*");
    QString source;
    // With TLS the address is localhost, without it the server's own. The module is chosen in the
    // same order in both cases: the snapshot's number, then no suffix for "*", otherwise the
    // suffix line. Name "demo" and suffix "7" give "demo@localhost::havrel7".
    if (user.isSSL()) {
        if (nightly)
            source = QStringLiteral("%1@localhost::havrel%2").arg(name, snapshotNumber(root));
        else if (noSuffix)
            source = QStringLiteral("%1@localhost::havrel").arg(name);
        else
            source = QStringLiteral("%1@localhost::havrel%2").arg(name, moduleSuffix);
    } else {
        if (nightly)
            source = QStringLiteral("%1@%2::havrel%3").arg(name, user.vornServerIP(), snapshotNumber(root));
        else if (noSuffix)
            source = QStringLiteral("%1@%2::havrel/").arg(name.toLower(), user.vornServerIP());
        else
            source = QStringLiteral("%1@%2::havrel%3").arg(name, user.vornServerIP(), moduleSuffix);
    }
    // Appended as it stands; no separator is added.
    if (!destinationForEngine.isEmpty())
        source += destinationForEngine;
    return source;
}

QString EngineArgumentArray::snapshotNumber(const QString &path)
{
    // For "/BackUp_nightly.3_x/Docs" the leading slash goes, the second piece between underscores
    // is "nightly.3", and the part after its dot is "3". The snapshot folder has to come first in
    // the path, since an earlier underscore would shift the pieces.
    QString p = path;
    if (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    if (!p.contains(QLatin1String(kNightlySnapshot)))
        return QString(QLatin1String(""));
    const QStringList pieces = p.split(QLatin1Char('_'));
    if (pieces.size() < 2)
        return QString(QLatin1String(""));
    const QStringList parts = pieces.at(1).split(QLatin1Char('.'));
    return parts.size() < 2 ? QString(QLatin1String("")) : parts.at(1);
}
