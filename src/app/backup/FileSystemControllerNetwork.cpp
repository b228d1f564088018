// The network-drive twin's saves: list 21 alone, with its size table and
// the expand-state key that says whether a share is in the set.
#include "FileSystemController.h"

#include "platform/PropertyList.h"
#include "utility/BackupSetSizeFiles.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QFileInfo>

void FileSystemController::saveNetworkDataToDisk()
{
    const QString networkPath = pathForCode(int(AppFileCode::networkDriveBackupSetPath));
    if (networkPath.isEmpty())
        return;
    // Read before the file is overwritten, since the old entries decide what is kept. An old path
    // that is no longer ticked is dropped if its drive is recognised or the path exists, and kept
    // if neither holds.
    const QStringList old = readList(networkPath);
    HVUtility::updateListOfNetworkDevices();
    QStringList network;
    for (const QString &p : mTree.getMaskedBackupSet())
        if (!p.isEmpty() && (isNetworkDrive(p) || old.contains(p)))
            network << p;
    // A share not mounted now keeps its entries: they were chosen on it.
    for (const QString &p : old)
        if (!network.contains(p) && !isNetworkDrive(p) && !QFileInfo::exists(p))
            network << p;
    std::sort(network.begin(), network.end());
    // A failed write ends the save here, so the expand state, the size table and the callback
    // never reflect a list that was not stored. The user is told only when there was something to
    // save.
    if (!writeListFile(networkPath, network)) {
        mLastSaveOk = false;
        if (!network.isEmpty())
            showSaveFailure(networkPath);
        return;
    }
    // The dictionary is read and written back whole so that its other keys survive.
    const QString expand = pathForCode(int(AppFileCode::ExpendCollapse));
    QVariantMap state = PropertyList::readDictionary(expand);
    state.insert(QStringLiteral("IsMappedDriveSelectedForBackup"), network.isEmpty() ? QStringLiteral("NO") : QStringLiteral("YES"));
    BackupSetSizeFiles::writeOwnPlist(expand, state);
    saveBackupSetForSizeCalculation(network, true);
    if (backupSetSavedAtPath)
        backupSetSavedAtPath(networkPath);
}

// Unlike the normal save, this keeps no entries for unmounted shares. The tree's selection is
// cleared even if the list could not be written.
void FileSystemController::saveEmptyNetworkDataToDisk()
{
    const QString networkPath = pathForCode(int(AppFileCode::networkDriveBackupSetPath));
    if (!networkPath.isEmpty() && writeListFile(networkPath, {})) {
        saveBackupSetForSizeCalculation({}, true);
        if (backupSetSavedAtPath)
            backupSetSavedAtPath(networkPath);
    }
    mTree.setBackupSet({});
}
