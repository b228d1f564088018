#include "FileSystemController.h"

#include "FileSystemNode.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "utility/FileCodes.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/SVSupportFileManager.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

QString defaultUsedSpace(const QString &path)
{
    struct statvfs s;
    if (::statvfs(QFile::encodeName(path).constData(), &s) != 0)
        return QStringLiteral("0");
    return QString::number(quint64(s.f_blocks - s.f_bfree) * quint64(s.f_frsize));
}

// The folder of a per-user file, made 0700 when it is missing.
bool ensureFolder(const QString &file)
{
    const QString folder = QFileInfo(file).path();
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

bool writePlist(const QString &path, const QVariant &value)
{
    return ensureFolder(path) && PropertyList::writeFile(path, value, PropertyList::Format::Xml, 0600);
}

QVariantList toVariantList(const QStringList &list)
{
    QVariantList out;
    for (const QString &s : list)
        out << s;
    return out;
}
} // namespace

FileSystemController::FileSystemController(QObject *parent)
    : SelectionTreeSource(parent)
{
    isDedupServer = [] { return HVUtility::isDedupServer(); };
    isDedupMode = [] { return HVUtility::checkDedupStatusFromPlist(); };
    isNetworkDrive = [](const QString &p) { return HVUtility::IsNetworkDrive(p); };
    volumeUsedSpace = defaultUsedSpace;
    mTree.setDelegate(this);
    setVolumeNames(TreeVolumeNames::current(), QString());
}

FileSystemController::~FileSystemController()
{
    *mAlive = false;
    mCancel = true;
}

void FileSystemController::setVolumeNames(const TreeVolumeNames &names, const QString &homeFolder)
{
    mVolumes = names;
    TreePathEnvironment env;
    env.startupPath = names.startupPath();
    if (!homeFolder.isEmpty()) {
        env.homeFolder = names.toDisplay(homeFolder);
        for (const char *item : {"Desktop", "Documents", "Music", "Pictures", "Videos"})
            env.homeDefaultItems << env.homeFolder + QLatin1Char('/') + QLatin1String(item);
    }
    env.mountedVolumes = [names] {
        QStringList out{QStringLiteral("/")};
        out << names.mountPoints();
        return out;
    };
    env.exists = [names](const QString &display) { return QFileInfo::exists(names.toStored(display)); };
    env.toStored = [names](const QString &d) { return names.toStored(d); };
    env.toDisplay = [names](const QString &s) { return names.toDisplay(s); };
    mTree.setEnvironment(env);
    mTree.setRootNodeWithPath(TreeViewController::kVolumesRoot);
    mTree.setDummyNodeWithMessage(TreeViewController::kLoadingText);
}

QString FileSystemController::pathForCode(int code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

QStringList FileSystemController::readList(const QString &path)
{
    QStringList out;
    for (const QVariant &v : PropertyList::readFile(path).toList())
        out << v.toString();
    return out;
}

void FileSystemController::writeExpandState(bool mapped)
{
    const QString expand = pathForCode(int(AppFileCode::ExpendCollapse));
    QVariantMap state = PropertyList::readDictionary(expand);
    state.insert(QStringLiteral("IsMappedDriveSelectedForBackup"), mapped ? QStringLiteral("YES") : QStringLiteral("NO"));
    state.insert(QStringLiteral("IsExpanded"), mapped ? QStringLiteral("NO") : QStringLiteral("YES"));
    writePlist(expand, state);
}

QString FileSystemController::pathForDataFile() const
{
    return pathForCode(int(AppFileCode::BackupsetPath));
}

// ---- Load and save ----------------------------------------------------------

void FileSystemController::loadDataFromDisk()
{
    QStringList stored = readList(pathForDataFile());
    stored << readList(pathForCode(int(AppFileCode::networkDriveBackupSetPath)));
    QSet<QString> display;
    for (const QString &s : std::as_const(stored))
        if (!s.isEmpty())
            display.insert(mVolumes.toDisplay(s));
    mTree.setBackupSet(display);
    saveHistoryDataToDisk();
    saveDataToDisk();
}

bool FileSystemController::writeListFile(const QString &path, const QStringList &list)
{
    const bool ok = writePlist(path, toVariantList(list));
    if (!ok)
        trace(QStringLiteral("Failed to store array : %1 \n for path : %2 state is : %3")
                  .arg(list.join(QStringLiteral(", ")), path)
                  .arg(0));
    return ok;
}

bool FileSystemController::writeWithRetries(const QString &path, const QVariant &value)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (writePlist(path, value))
            return true;
        if (attempt < 2)
            Timing::sleepMs(retryDelayMs);
    }
    return false;
}

void FileSystemController::showSaveFailure(const QString &path)
{
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (asker)
        asker->ask(QStringLiteral("The backup set could not be saved to %1. Check that this folder and its files "
                                  "belong to you and can be written, then save again.")
                       .arg(path),
                   HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

void FileSystemController::saveDataToDisk()
{
    mLastSaveOk = true;
    const QString listPath = pathForDataFile();
    if (listPath.isEmpty())
        return;
    QStringList masked;
    for (const QString &p : mTree.getMaskedBackupSet())
        masked << p;
    std::sort(masked.begin(), masked.end());
    const QString networkPath = pathForCode(int(AppFileCode::networkDriveBackupSetPath));
    const QStringList oldNetwork = readList(networkPath);
    QStringList local, network;
    const bool dedup = isDedupServer();
    if (dedup) {
        HVUtility::updateListOfNetworkDevices();
        for (const QString &p : std::as_const(masked))
            (isNetworkDrive(p) || oldNetwork.contains(p) ? network : local) << p;
        writeExpandState(!network.isEmpty());
        writeListFile(networkPath, network);
    } else {
        local = masked;
    }
    if (!writeListFile(listPath, local)) {
        mLastSaveOk = false;
        showSaveFailure(listPath);
        return;
    }
    saveBackupSetForSizeCalculation(local, false);
    saveBackupSetForSizeCalculation(network, true);
    saveBackupSetForSizeCalculationForDedup(local);
    if (backupSetSavedAtPath)
        backupSetSavedAtPath(listPath);
}

void FileSystemController::saveEmptyDataToDisk()
{
    const QString listPath = pathForDataFile();
    if (listPath.isEmpty())
        return;
    if (writeListFile(listPath, {})) {
        saveBackupSetForSizeCalculation({}, true);
        if (backupSetSavedAtPath)
            backupSetSavedAtPath(listPath);
    }
    mTree.setBackupSet({});
    saveDataToDisk();
}

bool FileSystemController::saveBackupSetForSizeCalculation(const QStringList &paths, bool networkDrive)
{
    if (!networkDrive && isDedupServer() && isDedupMode())
        return true;
    const QString tablePath = pathForCode(int(networkDrive ? AppFileCode::networkDriveSizePath : AppFileCode::BackupsetSizePath));
    const QString mirrorPath = networkDrive ? QString() : pathForCode(int(AppFileCode::NewOnlineBackupsetSizePath));
    const QString flagPath = pathForCode(int(AppFileCode::BackupsetSizeFlagPath));
    const QVariantMap old = PropertyList::readDictionary(tablePath);
    const QStringList volumes = HVUtility::listMountedVolumesPaths();
    QVariantMap table;
    for (const QString &p : paths) {
        if ((p == QLatin1String("/") || volumes.contains(p) || mVolumes.mountPoints().contains(p)) && QFileInfo(p).isDir())
            table.insert(p, volumeUsedSpace(p));
        else
            table.insert(p, old.contains(p) ? old.value(p) : QVariant(QStringLiteral("--")));
    }
    bool ok = false;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        ok = writePlist(tablePath, table);
        if (ok && !mirrorPath.isEmpty()) {
            QVariantMap mirror = PropertyList::readDictionary(mirrorPath);
            bool changed = false;
            for (auto it = mirror.begin(); it != mirror.end();) {
                if (!table.contains(it.key())) {
                    it = mirror.erase(it);
                    changed = true;
                } else {
                    ++it;
                }
            }
            for (auto it = table.begin(); it != table.end(); ++it) {
                if (!mirror.contains(it.key())) {
                    mirror.insert(it.key(), it.value());
                    changed = true;
                }
            }
            if (changed || !QFileInfo::exists(mirrorPath))
                ok = writePlist(mirrorPath, mirror);
        }
        if (!ok && attempt < 2)
            Timing::sleepMs(retryDelayMs);
    }
    // The daemon is asked to compute sizes whatever the outcome.
    if (ensureFolder(flagPath))
        AtomicFile::write(flagPath, mUserName.toUtf8(), AtomicFile::Options{});
    return ok;
}

bool FileSystemController::saveBackupSetForSizeCalculationForDedup(const QStringList &paths)
{
    const QString sizePath = pathForCode(int(AppFileCode::DedupBackupsetSize));
    const QString orderPath = pathForCode(int(AppFileCode::DedupBackupsetOrder));
    const QString oldSize = pathForCode(int(AppFileCode::OldBackupsetSize));
    const QString oldOrder = pathForCode(int(AppFileCode::OldBackupsetOrder));
    if (QFileInfo::exists(oldSize)) {
        if (!QFileInfo::exists(sizePath)) {
            writePlist(orderPath, PropertyList::readDictionary(oldOrder));
            const bool ok = writeWithRetries(sizePath, PropertyList::readDictionary(oldSize));
            QFile::remove(oldSize);
            QFile::remove(oldOrder);
            return ok;
        }
        QFile::remove(oldSize);
        QFile::remove(oldOrder);
    }
    const QVariantMap old = PropertyList::readDictionary(sizePath);
    const QStringList volumes = HVUtility::listMountedVolumesPaths();
    QStringList roots, folders, files;
    for (const QString &p : paths) {
        const QFileInfo info(p);
        if ((p == QLatin1String("/") || volumes.contains(p) || mVolumes.mountPoints().contains(p)) && info.isDir())
            roots << p;
        else if (info.isDir() || (!info.exists() && old.value(p).toMap().value(QStringLiteral("IsFile")) == QLatin1String("0")))
            folders << p;
        else
            files << p;
    }
    QCollator collator(QLocale::c());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto byCollator = [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; };
    std::stable_sort(roots.begin(), roots.end(), byCollator);
    std::stable_sort(folders.begin(), folders.end(), byCollator);
    std::stable_sort(files.begin(), files.end(), byCollator);
    QVariantMap order, sizes;
    int i = 0;
    for (const QString &p : roots + folders + files) {
        const QFileInfo info(p);
        QVariantMap entry;
        // An item gone from the disk keeps its old kind; one never seen is
        // taken for a folder, as the tree adds paths.
        const QVariant oldKind = old.value(p).toMap().value(QStringLiteral("IsFile"), QStringLiteral("0"));
        entry.insert(QStringLiteral("IsFile"), info.exists() ? QVariant(info.isDir() ? QStringLiteral("0") : QStringLiteral("1"))
                                                             : oldKind);
        order.insert(QString::number(i++), p);
        sizes.insert(p, old.contains(p) ? old.value(p) : QVariant(entry));
    }
    writePlist(orderPath, order);
    return writeWithRetries(sizePath, sizes);
}

bool FileSystemController::seprateNetworkDriveBackupSet()
{
    const QString listPath = pathForDataFile();
    const QString networkPath = pathForCode(int(AppFileCode::networkDriveBackupSetPath));
    HVUtility::updateListOfNetworkDevices();
    QStringList others, network;
    for (const QString &p : readList(listPath))
        (isNetworkDrive(p) ? network : others) << p;
    const bool found = !network.isEmpty();
    writeListFile(listPath, others);
    saveBackupSetForSizeCalculationForDedup(others);
    network << readList(networkPath);
    writeListFile(networkPath, network);
    saveBackupSetForSizeCalculation(network, true);
    writeExpandState(!network.isEmpty());
    return found;
}

void FileSystemController::addPathForBackup(const QString &path)
{
    const QString display = path.startsWith(TreeViewController::kVolumesRoot) ? path : mVolumes.toDisplay(path);
    const QString stored = mVolumes.toStored(display);
    mTree.addNodeWithPath(display, 1, true, QStringLiteral("-"), QString(), QFileInfo(stored).lastModified());
}

// ---- Loading ------------------------------------------------------------------

QHash<QString, bool> FileSystemController::backupSetItemsForListing() const
{
    QHash<QString, bool> out;
    const QVariantMap dedup = PropertyList::readDictionary(pathForCode(int(AppFileCode::DedupBackupsetSize)));
    for (auto it = dedup.begin(); it != dedup.end(); ++it)
        out.insert(mVolumes.toDisplay(it.key()), it.value().toMap().value(QStringLiteral("IsFile")) == QLatin1String("1"));
    const QVariantMap network = PropertyList::readDictionary(pathForCode(int(AppFileCode::networkDriveSizePath)));
    for (auto it = network.begin(); it != network.end(); ++it)
        out.insert(mVolumes.toDisplay(it.key()), false);
    return out;
}

FolderListingInput FileSystemController::listingInputFor(TreeViewNode *node, const QList<FolderEntry> &entries) const
{
    FolderListingInput in;
    in.parentPath = node->fullPath();
    in.parentState = node->mCheckState;
    in.parentExcluded = node->isExcluded;
    in.parentIsRoot = node == mTree.mRootItem();
    in.parentIsVolume = mVolumes.isVolumeDisplayPath(in.parentPath);
    in.entries = entries;
    in.pending = mTree.mBackupSet();
    in.backupSetItems = backupSetItemsForListing();
    in.startupPath = mVolumes.startupPath();
    in.showHidden = HVUtility::ShowHiddenFilesKey();
    const TreeVolumeNames names = mVolumes;
    in.exists = [names](const QString &d) { return QFileInfo::exists(names.toStored(d)); };
    return in;
}

void FileSystemController::fetchchildrenForItem(TreeViewNode *node)
{
    if (!node || mCancel)
        return;
    TreeViewNode *root = mTree.mRootItem();
    if (node == root) {
        // The top rows are the volumes, not a folder's entries.
        QList<FolderEntry> entries;
        FolderListingResult r;
        for (const QString &d : mVolumes.topDisplayPaths()) {
            FolderChild c;
            c.path = d;
            c.isDir = true;
            c.sizeText = QStringLiteral("-");
            c.state = root->mCheckState == 1 ? 1 : 0;
            if (mTree.mBackupSet().contains(d)) {
                c.state = 1;
                r.resolved.insert(d);
            } else if (mTree.hasPendingUnder(d)) {
                c.state = -1;
            }
            r.children << c;
        }
        applyListing(node, r);
        return;
    }
    ++mThreads;
    const QString stored = mVolumes.toStored(node->fullPath());
    const QString key = node->fullPath();
    FolderListingInput in = listingInputFor(node, {});
    const int pauseMs = loaderPauseMs;
    in.pause = [pauseMs] { Timing::sleepMs(pauseMs); };
    std::atomic_bool *cancel = &mCancel;
    const std::shared_ptr<bool> alive = mAlive;
    QPointer<FileSystemController> self(this);
    QThreadPool::globalInstance()->start([=]() mutable {
        QList<FolderEntry> entries;
        QString error;
        if (!listFolder(stored, &entries, &error))
            trace(QStringLiteral(" fetchAndProcessChildInBackground-FilePath:%1 :errorInfo: %2\n").arg(key, error));
        in.entries = entries;
        in.cancelled = [cancel, alive] { return !*alive || cancel->load(); };
        const FolderListingResult result = buildFolderChildren(in);
        QMetaObject::invokeMethod(
            qApp, [self, key, result] {
                if (!self)
                    return;
                --self->mThreads;
                TreeViewNode *n = self->mTree.nodeForPath(key);
                if (n && !result.cancelled && !self->mCancel)
                    self->applyListing(n, result);
                if (self->mThreads == 0) {
                    self->reloadData();
                    emit self->loadingFinished();
                }
            },
            Qt::QueuedConnection);
    });
}

void FileSystemController::applyListing(TreeViewNode *node, const FolderListingResult &result)
{
    if (result.cancelled || (node->hasChildList() && !node->childList().isEmpty()))
        return;
    emit childrenAboutToBeInserted(node, int(result.children.size()));
    QList<TreeNodePtr> children;
    for (const FolderChild &c : result.children) {
        TreeNodePtr n = mTree.createNode(c.path, node, c.state, c.isDir, c.sizeText, QString(), c.dateText);
        n->mSize = c.size;
        n->isExcluded = c.excluded;
        n->isHistorySet = c.missing;
        n->isExpanded = c.expanded;
        children << n;
    }
    node->children() = children;
    for (const QString &p : result.resolved)
        mTree.removePendingPath(p);
    // A folder whose only entry is ticked is ticked itself, and so upward
    // while each parent has that one child.
    if (children.size() == 1 && children.first()->mCheckState == 1 && node != mTree.mRootItem()) {
        for (TreeViewNode *n = node; n && n != mTree.mRootItem(); n = n->parent) {
            n->mCheckState = 1;
            if (!n->parent || n->parent->childList().size() != 1)
                break;
        }
    }
    emit childrenInserted(node);
}
