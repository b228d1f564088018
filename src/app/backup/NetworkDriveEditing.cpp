/*
 * Runs one editing session over the network-drive tree. openWindow loads the saved selection and
 * holds the tree's saves back; save or cancel then ends the session by lifting that hold, clearing
 * mOpen and emitting windowShouldClose. A save that fails leaves the session as it was, so it can
 * be tried again or cancelled.
 */
#include "NetworkDriveEditing.h"

#include "BackupsetViewController.h"
#include "FileSystemController.h"
#include "platform/PropertyList.h"
#include "protocol/BackupSetMessages.h"
#include "utility/AlertAsker.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QFileInfo>

NetworkDriveEditing::NetworkDriveEditing(FileSystemController *networkTree, FileSystemController *onlineTree,
                                         BackupsetViewController *list, QObject *parent)
    : QObject(parent)
    , mNetwork(networkTree)
    , mOnline(onlineTree)
    , mList(list)
{
    isDedupServer = [] { return HVUtility::isDedupServer(); };
    isNetworkDriveBackupRunning = [] { return false; };
    userName = [] { return User::sharedUser()->UserName(); };
    profileName = [] { return HVUtility::ownUserName(); };
}

QString NetworkDriveEditing::refusalText()
{
    return QStringLiteral("Network and External drive backup is in progress. To modify backupset, please stop current "
                          "backup operation or wait until it is completed.\n");
}

bool NetworkDriveEditing::openWindow()
{
    // Without an asker the window is still refused, only silently.
    if (isDedupServer() && isNetworkDriveBackupRunning()) {
        if (AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed())
            asker->ask(refusalText(), HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
        return false;
    }
    mNetwork->setUserName(userName());
    if (volumes)
        mNetwork->setVolumeNames(volumes(), homeFolder);
    mOpen = true;
    mNetwork->setDeferSaves(true);
    mNetwork->reloadSavedSelection();
    mList->readBackupSetFromFile();
    return true;
}

bool NetworkDriveEditing::save()
{
    const QString sizes = FileSystemController::pathForCode(int(AppFileCode::BackupsetSizePath));
    // Read before saveDataToDisk, which can change this table; the comparison below needs the old
    // contents.
    const QVariantMap before = PropertyList::readDictionary(sizes);
    // The hold has to go before saveDataToDisk. On failure it returns to mOpen, so an open window
    // keeps its ticks in the tree.
    mNetwork->setDeferSaves(false);
    mNetwork->saveDataToDisk();
    if (!mNetwork->lastSaveSucceeded()) {
        mNetwork->setDeferSaves(mOpen);
        return false;
    }
    mOnline->reloadSavedSelection();
    const bool sizesExist = QFileInfo::exists(sizes);
    // A table that is gone after the save sends nothing, even if it held entries before.
    if (sizesExist && PropertyList::readDictionary(sizes) != before && sendMessage)
        sendMessage(BackupSetChangedMessage{profileName(), userName(), QStringLiteral("Online"), {}});
    if (updateDetailsServer)
        updateDetailsServer(QStringLiteral("OnlineBackupSet"));
    mOpen = false;
    mList->readBackupSetFromFile();
    emit windowShouldClose();
    return true;
}

void NetworkDriveEditing::cancel()
{
    // Reloaded while saves are still held, so the discarded ticks are gone before saving is
    // possible again.
    mNetwork->reloadSavedSelection();
    mNetwork->setDeferSaves(false);
    mOpen = false;
    emit windowShouldClose();
}
