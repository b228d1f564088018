// VornBackupManager: restores whose files are found first (a restore set's
// folders by a search of the account, a snapshot's by its listings, a
// folder as some versions ago, one stored version of a file).
#include "vorn/VornBackupManager.h"

#include "vorn/LocalRestoreGathering.h"
#include "vorn/VornListingController.h"
#include "vorn/VornSearchController.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

// A restore set being gathered: its files, and the folders still to search.
struct RestoreSetGathering : VornSearchControllerDelegateProtocol {
    // (root folder, path below it) of every file to restore.
    QList<QPair<QString, QString>> files;
    QStringList folders;
    QString folder; // the one being searched
    int found = 0; // files its search found
    std::unique_ptr<VornSearchController> search;
    std::function<void(const QList<ListingEntry> &)> received;
    std::function<void(bool, const QString &)> ended;
    void searchDidReceiveData(const QList<ListingEntry> &entries, VornSearchController *) override { received(entries); }
    void searchDidFinishSuccessfully(VornSearchController *) override { ended(true, QString()); }
    void searchDidFailWithError(const QString &error, VornSearchController *) override { ended(false, error); }
    void searchDidCancel(VornSearchController *) override { ended(false, QStringLiteral("The search was cancelled")); }
};

// Made and destroyed here, where the gatherings' types are whole.
VornBackupManager::VornBackupManager(QObject *parent) : VornTransferDriver(parent)
{
    mEngines[0] = new SolvaneProcessLib(this, this);
    mEngines[1] = new SolvaneProcessLib(this, this);
}

VornBackupManager::~VornBackupManager()
{
    // A walk still going ends at its next entry; what it would still hand
    // over goes with this object.
    mWalk.reset();
}

QString VornBackupManager::folderVersionLine(const QString &name, qint64 versionInfo, qint64 version)
{
    const qint64 d = versionInfo - version;
    if (version < 1 || d < 1 || d > 29)
        return name;
    return name + (d < 10 ? QStringLiteral("_HVVER00") : QStringLiteral("_HVVER0")) + QString::number(d);
}

void VornBackupManager::startFolderVersionRestore(const QString &folder, qint64 version)
{
    mFromTrash = false;
    mFolderVersion = qMax<qint64>(0, version);
    mGathering = std::make_unique<RestoreSetGathering>();
    const QString name = QDir::cleanPath(u'/' + folder);
    if (name != QLatin1String("/"))
        mGathering->folders << name;
    gatherNextFolder();
}

QPair<QStringList, QStringList> VornBackupManager::splitRestoreSet(const QVariantList &sizeList)
{
    QPair<QStringList, QStringList> out;
    for (const QVariant &v : sizeList) {
        const QVariantMap entry = v.toMap();
        const QString name = QDir::cleanPath(u'/' + entry.value(QStringLiteral("FileName")).toString());
        if (name == QLatin1String("/"))
            continue;
        if (entry.value(QStringLiteral("FileType")).toString() == QLatin1String("Folder"))
            out.first << name;
        else
            out.second << name;
    }
    return out;
}

void VornBackupManager::startRestoreOfSet(const QVariantList &sizeList, bool trash)
{
    mFromTrash = trash;
    mFolderVersion = -1;
    mGathering = std::make_unique<RestoreSetGathering>();
    const auto [folders, files] = splitRestoreSet(sizeList);
    mGathering->folders = folders;
    for (const QString &name : files)
        mGathering->files.append({QFileInfo(name).path(), QFileInfo(name).fileName()});
    gatherNextFolder();
}

QString VornBackupManager::versionLine(const QString &name, qint64 version)
{
    return name + QStringLiteral("_HVVER") + QStringLiteral("%1").arg(version, 3, 10, QLatin1Char('0'));
}

void VornBackupManager::startVersionRestore(const QString &filePath, qint64 version, bool trash)
{
    mFromTrash = trash;
    const QString name = QDir::cleanPath(u'/' + filePath);
    QList<QPair<QString, QString>> file;
    // Never a version of the account's root, nor one without a number.
    if (name != QLatin1String("/") && version >= 0)
        file.append({QFileInfo(name).path(), versionLine(QFileInfo(name).fileName(), version)});
    startRestoreBelowRoots(file, true);
}

void VornBackupManager::gatherNextFolder()
{
    RestoreSetGathering &g = *mGathering;
    if (g.folders.isEmpty()) {
        const auto files = g.files;
        // Deleted later: this may run inside the last search's callback.
        if (g.search)
            g.search.release()->deleteLater();
        mGathering.reset();
        startRestoreBelowRoots(files);
        return;
    }
    const QString folder = g.folders.takeFirst();
    g.folder = folder;
    g.found = 0;
    if (g.search)
        g.search.release()->deleteLater();
    g.search = std::make_unique<VornSearchController>();
    g.search->setExecutorPath(mExecutor);
    g.search->setDelegate(&g);
    g.search->setMSearchInTrash(mFromTrash);
    if (mFolderVersion >= 0) {
        g.search->setIsFolderVersionRestore(true);
        g.search->setFolderVersion(mFolderVersion);
    }
    g.search->setPathRoot(QStringLiteral("/"));
    g.search->setSearchKey(folder.mid(1) + u'/');
    g.received = [this](const QList<ListingEntry> &entries) {
        for (const ListingEntry &e : entries) {
            const QString name = e.value(QStringLiteral("FileName")).toString();
            // Folders of the result are walked by the search itself.
            const QString folder = mGathering->folder;
            if (name.isEmpty() || name.endsWith(u'/') || !name.startsWith(folder + u'/'))
                continue;
            // The folder lands below its own name.
            const QString root = QFileInfo(folder).path();
            QString line = name.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
            // A folder version: a file changed since then as it was then.
            if (mFolderVersion >= 0)
                line = folderVersionLine(line, e.value(QStringLiteral("VersionInfo")).toLongLong(), mFolderVersion);
            ++mGathering->found;
            const QPair<QString, QString> file{root, line};
            if (!mGathering->files.contains(file))
                mGathering->files.append(file);
        }
    };
    g.ended = [this](bool ok, const QString &error) {
        if (ok) {
            // A folder that holds no file is named in the run's log; the
            // rest of the set is still restored. (A folder version with
            // nothing to restore fails the run instead.)
            if (mFolderVersion < 0 && mGathering->found == 0 && mDelegate)
                mDelegate->operationDidReceiveErrors(QStringLiteral("Empty Folder encountered: %1").arg(mGathering->folder),
                                                     QString());
            QTimer::singleShot(0, this, [this] { gatherNextFolder(); });
            return;
        }
        mGathering->search.release()->deleteLater();
        mGathering.reset();
        mCleanupCalledOnce = true;
        if (mDelegate)
            mDelegate->operationDidFailWithError(
                QStringLiteral("Failed to continue the Restore operation. Reason : %1").arg(error.trimmed()));
    };
    g.search->startSearch();
}

// A snapshot's set being gathered: the files (root, line), the folders
// still to list (with the folder each lands below).
struct VornBackupManager::SnapshotGathering : VornListingControllerDelegateProtocol {
    QList<QPair<QString, QString>> files;
    QList<QPair<QString, QString>> folders; // (folder, root it lands below)
    QPair<QString, QString> folder;
    QString endDate, deviceId;
    std::unique_ptr<VornListingController> listing;
    std::function<void(bool, const QString &)> ended;
    QString mRestoreDeviceId() const override { return deviceId; }
    void fileListingDidFinishSuccessfully(QObject *) override { ended(true, QString()); }
    void fileListingDidFailWithError(const QString &error, QObject *) override { ended(false, error); }
    void fileListingDidFailWithError(QObject *) override { ended(false, QStringLiteral("The listing failed")); }
};

QString VornBackupManager::snapshotLine(const QString &name, const QString &version)
{
    return version.trimmed().isEmpty() ? name : name + QStringLiteral("_HVVER00") + version.trimmed();
}

void VornBackupManager::startSnapshotRestoreOfSet(const QVariantList &sizeList, const QString &endDate,
                                                  const QString &deviceId)
{
    mSnapshot = std::make_unique<SnapshotGathering>();
    mSnapshot->endDate = endDate;
    mSnapshot->deviceId = deviceId;
    for (const QVariant &v : sizeList) {
        const QVariantMap entry = v.toMap();
        const QString name = QDir::cleanPath(u'/' + entry.value(QStringLiteral("FileName")).toString());
        if (name == QLatin1String("/"))
            continue;
        const QString root = QFileInfo(name).path();
        if (entry.value(QStringLiteral("FileType")).toString() == QLatin1String("Folder"))
            mSnapshot->folders.append({name, root});
        else
            mSnapshot->files.append(
                {root, snapshotLine(QFileInfo(name).fileName(), entry.value(QStringLiteral("fileVersion")).toString())});
    }
    listNextSnapshotFolder();
}

void VornBackupManager::listNextSnapshotFolder()
{
    SnapshotGathering &g = *mSnapshot;
    if (g.listing)
        g.listing.release()->deleteLater();
    if (g.folders.isEmpty()) {
        const auto files = g.files;
        mSnapshot.reset();
        startRestoreBelowRoots(files);
        return;
    }
    g.folder = g.folders.takeFirst();
    g.listing = std::make_unique<VornListingController>();
    g.listing->setExecutorPath(mExecutor);
    g.listing->setDelegate(&g);
    g.listing->setPathRoot(g.folder.first.mid(1));
    g.listing->setDeviceId(g.deviceId);
    g.listing->setIsSnapShotClicked(true);
    g.listing->setEndDateOfSnapShot(g.endDate);
    g.ended = [this](bool ok, const QString &error) {
        SnapshotGathering &g = *mSnapshot;
        if (!ok) {
            g.listing.release()->deleteLater();
            mSnapshot.reset();
            mCleanupCalledOnce = true;
            if (mDelegate)
                mDelegate->operationDidFailWithError(
                    QStringLiteral("Failed to continue the Restore operation. Reason : %1").arg(error.trimmed()));
            return;
        }
        const QString root = g.folder.second;
        for (const ListingEntry &e : g.listing->fileList()) {
            const QString name = QDir::cleanPath(u'/' + e.value(QStringLiteral("FileName")).toString());
            // Only what lies below the folder listed.
            if (!name.startsWith(g.folder.first + u'/') || name.contains(QLatin1String("/../")))
                continue;
            if (e.value(QStringLiteral("FileType")).toString() == QLatin1String("D")) {
                g.folders.append({name, root});
                continue;
            }
            const QString below = name.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
            g.files.append({root, snapshotLine(below, e.value(QStringLiteral("VersionInfo")).toString())});
        }
        QTimer::singleShot(0, this, [this] { listNextSnapshotFolder(); });
    };
    g.listing->startListing(false);
}
