/*
 * Merges the temporary databases of a catalogue folder into its catalogue, and wraps one
 * LocalSVDatabaseWrapper for direct use. The folder merge probes each candidate's layout, asks for
 * the account kind, then lets a fresh LocalSVDatabaseWrapper do the work; the object's own wrapper
 * takes no part. The account kind comes from a process-wide resolver, which the daemon must set
 * before its first merge. For the own wrapper, initializewithDatabase comes before transactions
 * and deletions, and unInitializeDatabase ends the use.
 */
#include "catalogue/DataBaseWrapper.h"

#include "catalogue/CatalogueSupport.h"
#include "catalogue/SVDatabaseWrapper.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>

#include <optional>
#include <thread>

namespace {

// 0 when idle, 1 while a folder merge runs. It is process-wide because mLock belongs to one object
// and could not keep two DataBaseWrapper objects apart.
QAtomicInt gMergeRunning;
QMutex gResolverLock;
std::function<bool(const QString &)> gResolver;

void dedupTrace(const QString &message)
{
    HVBackupProgressLogger::progressLogger()->logDedupTrace(message, true);
}

// The account kind of user; none in the daemon without a resolver, whose
// process-wide kind says nothing about the account.
std::optional<bool> dedupFor(const QString &user)
{
    std::function<bool(const QString &)> resolver;
    {
        // Copied under the lock but called after its release, so a slow resolver holds up nobody
        // and one that calls back into these statics does not deadlock.
        QMutexLocker lock(&gResolverLock);
        resolver = gResolver;
    }
    if (resolver)
        return resolver(user);
    if (Program::isDaemon())
        return std::nullopt;
    return HVUtility::isDedupServer();
}

} // namespace

DataBaseWrapper::DataBaseWrapper() : FlEnumDatabaseInterface(std::make_unique<LocalSVDatabaseWrapper>()) {}

DataBaseWrapper::~DataBaseWrapper() = default;

void DataBaseWrapper::setDedupResolver(std::function<bool(const QString &)> resolver)
{
    QMutexLocker lock(&gResolverLock);
    gResolver = std::move(resolver);
}

bool DataBaseWrapper::hasDedupResolver()
{
    QMutexLocker lock(&gResolverLock);
    return bool(gResolver);
}

std::optional<bool> DataBaseWrapper::accountKindOf(const QString &user)
{
    return dedupFor(user);
}

QString DataBaseWrapper::restoreViewNotificationName()
{
    return HVLocalizedString(QStringLiteral("updateRestoreView"));
}

QString DataBaseWrapper::notificationFolder()
{
    return Paths::rooted(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
}

bool DataBaseWrapper::updateMasterDataBase(const QString &folder, const QString &user)
{
    // A return added between here and the storeRelease below must reset the flag too, or every
    // later merge in the process would be refused.
    if (!gMergeRunning.testAndSetOrdered(0, 1))
        return false;
    QMutexLocker lock(&mLock);
    bool result = false;
    bool metTemporary = false;
    if (QFileInfo(folder).isDir()) {
        const QStringList entries = QDir(folder).entryList(QDir::Files, QDir::Name);
        for (const QString &entry : entries) {
            // suffix() is the text after the last dot and the comparison is case-sensitive:
            // "a.b.hvt" is taken, "a.HVT" is not.
            if (QFileInfo(entry).suffix() != QLatin1String("hvt"))
                continue;
            // Set before the probe, so the notification goes out even when the file is then
            // skipped or fails to merge.
            metTemporary = true;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            const QString path = QDir::cleanPath(folder + QLatin1Char('/') + entry);
            int columns = 0;
            {
                // The inner scope ends the probe and its result set before the merger opens the
                // same file.
                Database probe(path);
                if (!probe.open()) {
                    dedupTrace(QStringLiteral("DB Error tempDB %1 code %2").arg(probe.lastErrorMessage()).arg(probe.lastErrorCode()));
                    continue;
                }
                ResultSet rows = probe.executeQuery(QStringLiteral(
                    "SELECT * FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = 'INSERT' ORDER BY FILEPATH"));
                const int code = probe.lastErrorCode();
                // These codes leave the file in place for a later call. Another non-zero code is
                // only traced, and the column count still decides.
                if (!rows.isValid() || code == 5 || code == 14 || code == 6 || code == 1) {
                    dedupTrace(QStringLiteral("DB Error tempDB1 %1 code %2").arg(probe.lastErrorMessage()).arg(code));
                    continue;
                }
                if (code != 0)
                    dedupTrace(QStringLiteral("DB Error tempDB2 %1 code %2").arg(probe.lastErrorMessage()).arg(code));
                columns = rows.columnCount();
            }
            if (columns != 13)
                continue;   // an older layout stays where it is
            const std::optional<bool> dedup = dedupFor(user);
            if (!dedup) {
                dedupTrace(QStringLiteral("Local DB path %1: the account kind of %2 is not known, %3 stays unmerged")
                               .arg(folder, user, entry));
                continue;
            }
            LocalSVDatabaseWrapper merger;
            merger.setIsDedupServer(*dedup);
            // The temporary database is removed only after both the open and the merge succeed;
            // otherwise it stays in the folder and the next call meets it again.
            if (merger.openDatabaseAtPath(folder, entry) && merger.updateMasterDatabase(folder, user)) {
                merger.removeDataBaseAtPath(path);
            } else {
                // The catalogue's code: what stopped the merge (busy, locked)
                // is there, not in the temporary database.
                dedupTrace(QStringLiteral("Local DB path %1 merge error %2 DB Error : %3")
                               .arg(folder)
                               .arg(0)
                               .arg(merger.lastMergeErrorCode()));
            }
            // Also reached after a failed merge, so true does not mean that the catalogue changed.
            result = true;
        }
    }
    if (metTemporary)
        NotificationBus::post(notificationFolder(), restoreViewNotificationName());
    gMergeRunning.storeRelease(0);
    return result;
}

bool DataBaseWrapper::initializewithDatabase(const QString &folder, const QString &name)
{
    // unInitializeDatabase destroys the wrapper, so using this object again needs a new one.
    if (!FlEnumDatabaseInterface)
        FlEnumDatabaseInterface = std::make_unique<LocalSVDatabaseWrapper>();
    mBackupsetFileCount = 0;
    return FlEnumDatabaseInterface->initializeDatabaseAtPath(folder, name, false);
}

void DataBaseWrapper::unInitializeDatabase()
{
    if (FlEnumDatabaseInterface)
        FlEnumDatabaseInterface->unInitializeDatabase();
    // From here until the next initializewithDatabase, wrapper() is null, the transaction calls do
    // nothing and deleteRecord answers false.
    FlEnumDatabaseInterface.reset();
}

void DataBaseWrapper::beginTransaction()
{
    if (FlEnumDatabaseInterface)
        FlEnumDatabaseInterface->beginTransaction();
}

void DataBaseWrapper::commitTransaction()
{
    if (FlEnumDatabaseInterface)
        FlEnumDatabaseInterface->commitTransaction();
}

bool DataBaseWrapper::deleteRecord(const QString &path)
{
    return FlEnumDatabaseInterface && FlEnumDatabaseInterface->deleteRecord(path);
}

QString DataBaseWrapper::ldbWindowsPathWithString(const QString &path, bool forBackup)
{
    Q_UNUSED(forBackup);
    return SVDatabaseWrapper::ldbWindowsPathWithString(path, false);
}

QString DataBaseWrapper::ldbMacPathForString(const QString &stored)
{
    return SVDatabaseWrapper::ldbMacPathForString(stored, false);
}

std::unique_ptr<LocalSVDatabaseWrapper> openTempDBForLocalRestore()
{
    const QString folder = Catalogue::catalogueFolderFor(AppFileCode::LDBLocalFolderOfRestoreSource);
    // An empty folder means that the drive is not set, so it is tested before anything is created.
    if (folder.isEmpty() || !Catalogue::makeFolder(folder))
        return nullptr;
    auto wrapper = std::make_unique<LocalSVDatabaseWrapper>();
    if (!wrapper->initializeDatabaseAtPath(folder, QString(), false))
        return nullptr;
    return wrapper;
}
