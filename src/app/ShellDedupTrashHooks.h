#pragma once
// The deduplicating accounts' trash tied to the shell: which accounts use
// it instead of the paged trash browser, the device it shows (the one the
// Restore tab browses), Back to the Restore tab, the log reports of its
// operations and the sign-outs their failures ask for.
#include "DedupTrashPage.h"
#include "RemoteViewController.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SVTabViewController.h"
#include "DaemonMessageDispatcher.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

// What both trash pages ask of the shell.
namespace ShellTrashRoutes {
// Back to the Restore tab through the tab bar, its search field emptied.
inline void displayRemoteView(SVMainController *controller)
{
    if (SVTabViewController *tabs = controller->tabViewController())
        tabs->displayRemoteView();
    if (controller->mainWindow())
        controller->mainWindow()->searchField()->clear();
}
inline void sendLogReport(SVMainController *controller, const QVariantMap &report)
{
    if (DaemonMessageDispatcher *d = controller->dispatcher())
        d->sendLogReportDetailsToDaemonWithDetails(report);
}
inline void performLogoutOnComputerDelete(SVMainController *controller)
{
    if (DaemonMessageDispatcher *d = controller->dispatcher())
        d->performLogoutOnComputerDelete();
}
// A restore started from a trash page, or ended: the tab bar's restore box
// follows it at once (after the start has marked the restore running), not
// only from the daemon's next progress frame.
inline void followRestore(SVMainController *controller)
{
    QTimer::singleShot(0, controller, [controller = QPointer<SVMainController>(controller)] {
        if (controller)
            controller->updateMiniBoxes();
    });
}
} // namespace ShellTrashRoutes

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
    void displayRemoteView() override { ShellTrashRoutes::displayRemoteView(mController); }
    void sendLogReport(const QVariantMap &report) override { ShellTrashRoutes::sendLogReport(mController, report); }
    void performLogoutOnComputerDelete() override { ShellTrashRoutes::performLogoutOnComputerDelete(mController); }
    void logoutOnMachineAdopt() override { mController->signOut(); }
    void setTrashTreeRestoreProgress(bool on) override
    {
        Q_UNUSED(on);
        ShellTrashRoutes::followRestore(mController);
    }
    // The trash listed items: the tab bar's guide.
    void setDisplayGuide(bool on) override
    {
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->setDisplayGuide(on);
    }
    // The daemon's marker while it re-indexes the account's database.
    bool reIndexInProgress() const override
    {
        return QFileInfo::exists(
            SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DatabaseReIndexingStatusPath));
    }

private:
    SVMainController *mController;
    QPointer<QWidget> mDestination;
};

// Shows the trash of the device the Restore tab browses.
inline void displayDedupTrash(SVMainController &controller, DedupTrashTab &trash, RemoteViewController *restore)
{
    TrashDeduplicationViewController *view = trash.controller();
    view->setSearchText(QString());
    view->setMRestoreDeviceId(restore->devices()->restoreDeviceId());
    view->setMRestoreNickName(restore->devices()->restoreNickName());
    // The trash just gained what the Restore tab deleted: point at Refresh.
    if (std::exchange(restore->shouldDisplayDedupTrashRfreshGuide, false))
        view->setShouldDisplayRefreshGuide(true);
    if (controller.mainWindow())
        controller.mainWindow()->setPage(controller.tabViewController()->table().trashItem, trash.page());
    controller.tabViewController()->displayTrashViewForMenu();
    view->displayTrashDedupView();
}

// The search field while it searches the trash: the tree of the device
// keeps the rows that match. The trash is listed first only when the tree
// holds no listing of that device; otherwise the search acts on what is
// shown (a listing still under way is filtered as it arrives).
inline void searchDedupTrash(SVMainController &controller, DedupTrashTab &trash, RemoteViewController *restore,
                             const QString &text)
{
    TrashDeduplicationViewController *view = trash.controller();
    const bool listed = view->isListedFor(restore->devices()->restoreDeviceId());
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("Trash search \"%1\" %2").arg(text, listed ? QStringLiteral("on the listed tree")
                                                                  : QStringLiteral("after a listing")),
        true);
    if (!listed)
        displayDedupTrash(controller, trash, restore);
    else if (controller.mainWindow())
        controller.mainWindow()->setPage(controller.tabViewController()->table().trashItem, trash.page());
    view->setSearchText(text);
}
