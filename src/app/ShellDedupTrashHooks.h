#pragma once
// The deduplicating accounts' trash tied to the shell: which accounts use
// it instead of the paged trash browser, the device it shows (the one the
// Restore tab browses), and Back to the Restore tab.
#include "DedupTrashPage.h"
#include "RemoteViewController.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SVTabViewController.h"
#include "utility/HVUtility.h"
#include "utility/User.h"

#include <QLineEdit>
#include <QPointer>

class ShellDedupTrashHooks : public DedupTrashHooks {
public:
    explicit ShellDedupTrashHooks(SVMainController *controller)
        : mController(controller)
    {
    }
    // Deduplicating accounts and accounts on the new database layout.
    static bool usesDedupTrash()
    {
        return HVUtility::isDedupServer() || User::sharedUser()->isNewDBVornUser();
    }
    // The Restore tab's destination button, disabled while the whole
    // trash is listed (the tab has no separate nickname menu).
    void setDestinationButton(QWidget *button) { mDestination = button; }
    void setRestoreMenusEnabled(bool destination, bool nickname) override
    {
        Q_UNUSED(nickname);
        if (mDestination)
            mDestination->setEnabled(destination);
    }
    // A wrong private key while listing: the main controller's alert.
    void showEncryptionVerificationAlert() override { mController->showAlertForEncryptionVerification(); }
    void displayRemoteView() override
    {
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->displayRemoteView();
        if (mController->mainWindow())
            mController->mainWindow()->searchField()->clear();
    }

private:
    SVMainController *mController;
    QPointer<QWidget> mDestination;
};

// Shows the trash of the device the Restore tab browses.
inline void displayDedupTrash(SVMainController &controller, DedupTrashTab &trash, RemoteViewController *restore)
{
    TrashDeduplicationViewController *view = trash.controller();
    view->setMRestoreDeviceId(restore->devices()->restoreDeviceId());
    view->setMRestoreNickName(restore->devices()->restoreNickName());
    if (controller.mainWindow())
        controller.mainWindow()->setPage(controller.tabViewController()->table().trashItem, trash.page());
    controller.tabViewController()->displayTrashViewForMenu();
    view->displayTrashDedupView();
}
