#include "SyncStateController.h"

#include <cerrno>

#include "SyncFiles.h"
#include "SyncPages.h"

#include "signin/LoginFiles.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QFileInfo>

namespace {

QString appTitle()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

} // namespace

// The re-login window's check of the typed password with the account
// service: the user-details script answers FAILURE for a wrong password.
class SyncStateController::PasswordCheck : public ScriptControllerDelegate {
public:
    explicit PasswordCheck(SyncStateController *owner) : mOwner(owner) {}
    void didScriptControllerFinishedSuccessfully(const QVariant &result, ScriptController *) override
    {
        const QVariantMap reply = result.toMap();
        const bool ok = !reply.isEmpty()
            && !reply.value(QStringLiteral("message")).toString().contains(QLatin1String("FAILURE"), Qt::CaseInsensitive);
        mOwner->passwordChecked(ok ? 1 : 0);
    }
    void connectionError(const QString &, ScriptController *) override { mOwner->passwordChecked(-1); }
    void parsingFailedWithError(const QString &, ScriptController *) override { mOwner->passwordChecked(-1); }

private:
    SyncStateController *mOwner;
};

SyncStateController::SyncStateController(SyncAccountSetup *setup, QObject *parent)
    : QObject(parent), mSetup(setup)
{
    mSetup->setView(this);
}

SyncStateController::~SyncStateController()
{
    delete mPasswordCheck;
    delete mCheck;
}

QString SyncStateController::containerPath() const
{
    return mSetup->syncContainerPath();
}

void SyncStateController::post(const QString &key, const QVariantMap &info)
{
    if (mPost)
        mPost(key, info);
}

void SyncStateController::alert(const QString &message, std::function<void()> ok)
{
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (!asker) {
        if (ok)
            ok();
        return;
    }
    QPointer<SyncStateController> self(this);
    asker->ask(message, appTitle(), QStringLiteral("OK"), QString(), QString(), [self, ok](int answer) {
        if (self && ok && answer == 1)
            ok();
    });
}

QString SyncStateController::stateFromFiles(const QString &containerPath, TabViewPlanType tabViewPlanType)
{
    if (const std::optional<bool> on = SyncFiles::flag(AppFileCode::SyncEnableStateFilePath)) {
        if (!*on)
            return QStringLiteral("Disable");
        if (SyncFiles::detailsComplete() || QFileInfo(containerPath).isDir())
            return QStringLiteral("Enable");
        LoginFiles::trace(QStringLiteral("Sync Details not found,load Disable UI"));
        return QStringLiteral("Disable");
    }
    return tabViewPlanType == TabViewPlanType::SyncFirst ? QStringLiteral("Disable") : QStringLiteral("Activate");
}

void SyncStateController::syncClicked()
{
    mClicked = true;
    loadSyncWindowWithButtonOption(stateFromFiles(containerPath(), HVUtility::getTabViewPlanType()));
}

void SyncStateController::loadSyncWindowWithButtonOption(const QString &state)
{
    if (mCreationInProcess) {
        mCreationInProcess = false;
        return;
    }
    if (!mClicked)
        return;
    mClicked = false;
    // Read once per load, whatever the layout: the first read makes the
    // file with "1", which the monitor then honours.
    mNotify = SyncQuota::notificationsOn();
    apply(SyncLayout::forState(state));
}

void SyncStateController::updateSyncViewWithState(const QString &state)
{
    if (state == QLatin1String("hideDisablebutton"))
        return;
    if (state == QLatin1String("Enable")) {
        // Sync starting again (or its folder made anew): the selective
        // window's tree and a quota request still pending belong to the run
        // before.
        emit selectiveSyncCloseRequested();
        if (mQuotaBusy) {
            mQuotaBusy = false;
            emit busyChanged();
        }
    }
    apply(SyncLayout::forState(state));
}

void SyncStateController::enableModifyButton()
{
    mLayout.changeEnabled = true;
    emit layoutChanged();
}

void SyncStateController::apply(const SyncLayout &layout)
{
    const QString message = mLayout.message;
    mLayout = layout;
    // Before any layout set it, the message is the one the tab opens with.
    if (layout.message.isNull())
        mLayout.message = message.isNull() ? SyncLayout::disabledMessage() : message;
    if (!layout.olderButtonToolTip.isEmpty())
        mOlderToolTip = layout.olderButtonToolTip;
    emit layoutChanged();
}

void SyncStateController::locateSyncHomeFolder()
{
    if (mLayout.kind != SyncLayout::Kind::Activate) {
        emit openFolderRequested(containerPath());
        return;
    }
    if (HVUtility::isSyncActivatedForUser()) {
        enableSync();
        return;
    }
    if (!mCreationInProcess) {
        mCreationInProcess = true;
        mActivationSpinner = true;
        emit busyChanged();
    }
    activateSync();
}

void SyncStateController::activateSync()
{
    LoginFiles::trace(QStringLiteral("Enabling sync for the user %1").arg(User::sharedUser()->UserName()));
    mSetup->createSyncUser();
    SyncFiles::touchKeepAlive();
}

void SyncStateController::enableSync()
{
    if (SyncFiles::flag(AppFileCode::SyncUnlinkFilePath).value_or(false)) {
        LoginFiles::trace(QStringLiteral("Sync is unlinked for user %1, prompt login panel in Solvane app")
                              .arg(User::sharedUser()->UserName()));
        emit reloginRequested(User::sharedUser()->UserName());
        return;
    }
    SyncFiles::touchKeepAlive();
    post(QStringLiteral("EnableDisableSync"), {{QStringLiteral("Operation"), QStringLiteral("EnableSync")}});
    SyncFiles::remove(AppFileCode::SyncFirstTimeUsageDetails);
    SyncFiles::remove(AppFileCode::LastSyncUserLoginDetailsFilePath);
    if (SyncFiles::exists(AppFileCode::SyncDetailsFilePath)
        && !SyncFiles::write(AppFileCode::LastSyncUserLoginDetailsFilePath, SyncFiles::read(AppFileCode::SyncDetailsFilePath)))
        LoginFiles::trace(QStringLiteral("Sync file copy failed due to %1 could not be written (%2)")
                              .arg(SyncFiles::path(AppFileCode::LastSyncUserLoginDetailsFilePath), qt_error_string(errno)));
    displayFolderOnSidebar();
    SyncFiles::setFlag(AppFileCode::SyncEnableStateFilePath, true);
    const bool wasActivating = mCreationInProcess;
    const bool fromActivateLayout = mLayout.kind == SyncLayout::Kind::Activate;
    stopSyncActivateAnimationWithError(QString());
    if (wasActivating)
        mSetup->copySyncHelpFile();
    else if (fromActivateLayout)
        emit openFolderRequested(containerPath());
    // The enabled layout in its after-enable form.
    SyncLayout layout = SyncLayout::forState(QStringLiteral("Enable"));
    layout.message = SyncLayout::disabledMessage();
    apply(layout);
}

void SyncStateController::setSyncStatus(bool fromUser)
{
    if (!fromUser) {
        stop();
        return;
    }
    if (mLayout.switchState == 3001) {
        AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
        const QString question = HVLocalizedString(QStringLiteral(
            "If you stop sync, your files will no longer be in sync with the linked computers. Are you sure, you "
            "wish to proceed?"));
        if (!asker)
            return;
        QPointer<SyncStateController> self(this);
        asker->askReverse(question, appTitle(), HVLocalizedString(QStringLiteral("Yes")),
                          HVLocalizedString(QStringLiteral("No")), [self](int answer) {
                              if (self && answer == 0 && self->mLayout.switchState == 3001)
                                  self->stop();
                          });
        return;
    }
    if (mLayout.switchState != 3002)
        return;
    if (SyncFiles::detailsComplete() || QFileInfo(containerPath()).isDir()) {
        switchOn();
        return;
    }
    LoginFiles::trace(QStringLiteral("Sync details not found"));
    mSetup->setIsPerformSyncLogingCalledOnce(false);
    mSetup->setHandleSyncEnable(true);
    mSetup->setIsFromLogin(false);
    mSwitchBusy = true;
    emit busyChanged();
    mSetup->performSyncLogin();
}

void SyncStateController::switchOn()
{
    // The window's tree belongs to the sync run before.
    emit selectiveSyncCloseRequested();
    apply(SyncLayout::forState(QStringLiteral("Enable")));
    SyncFiles::setFlag(AppFileCode::SyncEnableStateFilePath, true);
    enableSync();
}

void SyncStateController::stop()
{
    post(QStringLiteral("EnableDisableSync"), {{QStringLiteral("Operation"), QStringLiteral("DisableSync")}});
    SyncFiles::setFlag(AppFileCode::SyncEnableStateFilePath, false);
    apply(SyncLayout::forState(QStringLiteral("Disable")));
}

void SyncStateController::enableDisableActivateSync(const QString &title)
{
    if (title == HVLocalizedString(QStringLiteral("Activate Sync")))
        activateSync();
    else if (title == HVLocalizedString(QStringLiteral("Enable Sync")))
        enableSync();
    else if (title == HVLocalizedString(QStringLiteral("Disable Sync")))
        disableSync();
}

void SyncStateController::disableSync()
{
    if (!SyncFiles::read(AppFileCode::LastUserLoginDetailsFilePath).contains(QStringLiteral("SolvaneUsername"))) {
        olderStop(false);
        return;
    }
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (!asker)
        return;
    const QString question = HVLocalizedString(QStringLiteral(
        "If you stop sync, your files will no longer be in sync with the linked computers. Do you wish to proceed?"));
    // The reverse panel makes "No" the default button: Return keeps sync on.
    QPointer<SyncStateController> self(this);
    asker->askReverse(question, appTitle(), HVLocalizedString(QStringLiteral("Yes")), HVLocalizedString(QStringLiteral("No")),
                      [self](int answer) {
                          if (self && answer == 0)
                              self->olderStop(true);
                          if (self)
                              emit self->reloginClosed();
                      });
}

void SyncStateController::olderStop(bool confirmed)
{
    post(QStringLiteral("EnableDisableSync"), {{QStringLiteral("Operation"), QStringLiteral("DisableSync")}});
    // Recorded as off like the switch's stop: left on, the next visit of the
    // tab would show sync running although the helper was stopped.
    SyncFiles::setFlag(AppFileCode::SyncEnableStateFilePath, false);
    emit selectiveSyncCloseRequested();
    apply(SyncLayout::forState(QStringLiteral("Disable")));
    if (confirmed)
        alert(HVLocalizedString(QStringLiteral("The Sync feature has been stopped")));
}

void SyncStateController::onlineHelp()
{
    openPage(SyncPages::onlineHelp(), QStringLiteral("SyncHelpURL"));
}

void SyncStateController::onlineTourAction()
{
    openPage(SyncPages::onlineTour(), QStringLiteral("SyncTourURL"));
}

void SyncStateController::openPage(const QUrl &url, const QString &what)
{
    if (url.isEmpty()) {
        LoginFiles::trace(QStringLiteral("%1 holds no web address; nothing opened").arg(what));
        alert(HVLocalizedString(QStringLiteral("Unable to open the page. Try again later.")));
        return;
    }
    emit openUrlRequested(url);
}

void SyncStateController::handleSyncEnable()
{
    mSwitchBusy = false;
    emit busyChanged();
    if (QFileInfo(containerPath()).isDir()) {
        switchOn();
        return;
    }
    showEnableFailed(QStringLiteral("the sync folder %1 is missing").arg(containerPath()));
}

void SyncStateController::showEnableFailed(const QString &cause, std::function<void()> ok)
{
    // The user gets the one sentence; what went wrong stays in the trace.
    if (!cause.isEmpty())
        LoginFiles::trace(QStringLiteral("Failed to enable sync: %1").arg(cause));
    alert(enableFailedText(), std::move(ok));
}

void SyncStateController::stopSyncActivateAnimationWithError(const QString &message)
{
    mSwitchBusy = false;
    const bool activating = mCreationInProcess;
    mActivationSpinner = false;
    emit busyChanged();
    if (!activating || message.isEmpty())
        return;
    QPointer<SyncStateController> self(this);
    showEnableFailed(message, [self] {
        if (!self)
            return;
        self->mCreationInProcess = false;
        emit self->busyChanged();
        self->apply(SyncLayout::forState(QStringLiteral("Activate")));
    });
}

void SyncStateController::showSyncEnableError(const QString &message)
{
    mSwitchBusy = false;
    emit busyChanged();
    showEnableFailed(message);
}

void SyncStateController::disableSyncInCaseOfLoginFail(bool fromLogin)
{
    LoginFiles::trace(QStringLiteral("disableSyncInCaseOfLoginFail"));
    QString state = QStringLiteral("Disable");
    if (fromLogin) {
        const std::optional<bool> on = SyncFiles::flag(AppFileCode::SyncEnableStateFilePath);
        if (on.has_value() && !*on)
            state = QStringLiteral("Disable");
        else if (QFileInfo(containerPath()).isDir() || SyncFiles::detailsComplete())
            state = QStringLiteral("Enable");
        else
            LoginFiles::trace(QStringLiteral("Sync Details not found,Show Disable UI"));
    }
    // Whatever the state, the selective sync window of the failed session
    // closes.
    if (state != QLatin1String("Enable"))
        emit selectiveSyncCloseRequested();
    updateSyncViewWithState(state);
}

void SyncStateController::displayFolderOnSidebar()
{
    removeFolderFromSideBar();
    const QString folder = containerPath();
    const QString ownName = QStringLiteral("%1-Sync").arg(HVLocalizedString(QStringLiteral("ApplicationName")));
    if (!folder.contains(ownName) && !folder.contains(QLatin1String("Cirrane")))
        return;
    SyncFiles::addBookmark(folder);
}

void SyncStateController::removeFolderFromSideBar()
{
    SyncFiles::removeSyncBookmarks();
}

void SyncStateController::validateSyncUser(const QString &password)
{
    delete mPasswordCheck;
    if (!mCheck)
        mCheck = new PasswordCheck(this);
    mPasswordCheck = new ScriptController(this);
    mPasswordCheck->setDelegate(mCheck);
    User *user = User::sharedUser();
    mPasswordCheck->GetSolvanesyncAccountUsernameAndPassword(
        user->UserName(), password, user->isDefaultKey() ? QStringLiteral("default") : user->PrivateKey());
}

void SyncStateController::passwordChecked(int outcome)
{
    if (mPasswordCheck)
        mPasswordCheck->deleteLater();
    if (outcome < 0) {
        emit reloginError(QStringLiteral("Failed to login. Ensure that you do not have an intermittent internet connection."));
        return;
    }
    if (outcome == 0) {
        emit reloginError(HVLocalizedString(QStringLiteral("Invalid password")));
        return;
    }
    if (SyncFiles::flag(AppFileCode::SyncUnlinkFilePath).value_or(false))
        SyncFiles::setFlag(AppFileCode::SyncUnlinkFilePath, false);
    emit reloginClosed();
    enableSync();
}

void SyncStateController::cancelRelogin()
{
    emit reloginClosed();
}

SyncQuota SyncStateController::quota() const
{
    return SyncQuota::read(User::sharedUser()->mIsSubAccount());
}

void SyncStateController::calculateSyncQuota()
{
    if (mQuotaBusy || !quota().showLevel)
        return;
    mQuotaBusy = true;
    emit busyChanged();
    post(QStringLiteral("RecalQuotaForSync"), {});
}

void SyncStateController::changeNotificationStatus(bool on)
{
    mNotify = on;
    SyncQuota::setNotifications(on);
}

void SyncStateController::recalQuotaForSyncDone()
{
    LoginFiles::trace(QStringLiteral("RecalQuotaForSyncDone Notification recieved"));
    mQuotaBusy = false;
    emit busyChanged();
    emit layoutChanged();
}
