// The account line's ties: the quota from the sign-in, the stored record
// shown again, a click on the quota line asking the storage utility, and
// the "View Logs" button.
#include "SVMainController.h"

#include "ClassicQuotaCall.h"
#include "HandOverFiles.h"
#include "signin/LoginFiles.h"
#include "QuotaRecord.h"
#include "PostLoginStart.h"
#include "SVMainWindow.h"
#include "SVTabViewController.h"
#include "SidebarAccountLine.h"
#include "SidebarRules.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/AlertAsker.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "vorn/QuotaControllers.h"
#include "ThinClient.h"
#include "platform/NotificationBus.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

QString recordPath()
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::UserDetailsPath);
}
} // namespace

// The quota requesters' results reach the line through this receiver.
class SVMainController::QuotaReceiver : public QuotaControllerDelegate {
public:
    explicit QuotaReceiver(SVMainController *owner)
        : mOwner(owner)
    {
    }
    void VornQuotaCalculationDidFinishSuccessfully(VornQuotaController *controller, const QVariantMap &output) override
    {
        trace(QStringLiteral("Quota Details : %1")
                  .arg(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(output)).toJson(QJsonDocument::Compact))));
        const bool fromFile = controller && controller->commandType() == QLatin1String("FromFile");
        mOwner->applyQuotaAnswer(
            QuotaCallbacks::utilitySucceeded(mOwner->mQuotaFigures, output, fromFile, mOwner->quotaAccount()));
    }
    void VornQuotaCalculationDidFailWithError(const QString &error, VornQuotaController *) override
    {
        trace(QStringLiteral("Quota Details failed: %1").arg(error.isNull() ? QStringLiteral("no text") : error));
        mOwner->applyQuotaAnswer(QuotaCallbacks::utilityFailed());
    }
    void VornRestQuotaCalculationDidFinishSuccessfully(const QVariantMap &output) override
    {
        mOwner->applyQuotaAnswer(QuotaCallbacks::privateCloudSucceeded(mOwner->mQuotaFigures, output));
    }
    void VornRestQuotaCalculationDidFailWithError(const QString &error, VornQuotaCalculation *) override
    {
        trace(QStringLiteral("Quota Details failed: %1").arg(error));
        const QString path = recordPath();
        mOwner->applyQuotaAnswer(QuotaCallbacks::privateCloudFailed(
            QFileInfo::exists(path) ? std::optional<QVariantMap>(QuotaRecord::read(path)) : std::nullopt));
    }
    // The classic accounts' quota goes through ClassicQuotaCall, not here.
    void CGIQuotaCalculationDidFailWithError(const QString &, CGIQuotaController *) override {}

private:
    SVMainController *mOwner;
};

QuotaCallbacks::Account SVMainController::quotaAccount() const
{
    const User *user = User::sharedUser();
    QuotaCallbacks::Account account;
    account.planType = user->mAccountPlanType();
    account.subAccount = user->mIsSubAccount() || account.planType == QLatin1String("SubAccount");
    account.storageService = user->isVornUser();
    account.business = user->isBusinessUser();
    return account;
}

void SVMainController::applyQuotaAnswer(const QuotaCallbacks::Answer &answer)
{
    mTabViewController->setQuotaBusy(false);
    if (answer.record) {
        trace(QStringLiteral("Quota detail dict :%1")
                  .arg(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(*answer.record)).toJson(QJsonDocument::Compact))));
        QuotaRecord::update(recordPath(), *answer.record);
    }
    if (!answer.changesLine)
        return;
    if (!answer.trace.isEmpty())
        trace(answer.trace);
    mTabViewController->setQuotaLine(answer.label, answer.percent, answer.tooltip, answer.link);
    if (answer.quotaExceeded)
        displayQuotaExceedMessage();
}

void SVMainController::wireAccountLine()
{
    SidebarAccountLine *line = mMainWindow->accountLine();
    // A tab switch reads the views' runs again (a run followed through the
    // older messages reports no progress frame).
    connect(mTabViewController.get(), &SVTabViewController::rowSelected, this, [this] {
        if (mViews.restore)
            mTabViewController->setRestoreMini(mViews.restore->restoreRunning(), mViews.restore->miniPercentage(),
                                               mViews.restore->restoreOrigin());
    });
    connect(line, &SidebarAccountLine::quotaClicked, this, &SVMainController::quotaClicked);
    connect(line, &SidebarAccountLine::viewLogsClicked, this, &SVMainController::viewLogs);
    connect(line, &SidebarAccountLine::upgradeClicked, this, [this] { mViews.hooks->upgrade(); });
    connect(line, &SidebarAccountLine::helpClicked, this, [this] {
        const QString row = mTabViewController->table().titles.value(mTabViewController->selectedRow());
        if (viewHelp && viewHelp(row))
            return;
        const QUrl page = SidebarRules::helpAddress(row);
        trace(QStringLiteral("Online help asked for: %1").arg(page.isValid() ? page.toString() : QStringLiteral("none")));
        if (page.isValid())
            QDesktopServices::openUrl(page);
    });
}

void SVMainController::applySignInQuota(const QVariantMap &userDetails)
{
    User *user = User::sharedUser();
    bool hasUsed = false;
    const QuotaRecord::Figures f = QuotaRecord::fromSignInDetails(userDetails, &hasUsed);
    const bool storage = user->isVornUser();
    const QString plan = user->mAccountPlanType();
    mTabViewController->setAccountName(storage ? user->UserName()
                                               : userDetails.value(QStringLiteral("SolvaneUsername")).toString());
    // The buttons by the account's type: a sub-account, the plans that
    // count only usage, or any other plan.
    const QVariantMap account = mPostLoginStart ? mPostLoginStart->signInDetails().accountDetails : QVariantMap();
    const QString accountPlan = account.value(QStringLiteral("AccountPlanType")).toString();
    const QuotaRecord::SignInKind kind = QuotaRecord::signInKindOf(userDetails, account, plan);
    const QString accountType = kind.subAccount ? QStringLiteral("SubAccount")
                                : accountPlan == QLatin1String("Unlimited") || accountPlan == QLatin1String("MobileOnly")
                                    ? accountPlan
                                    : account.isEmpty() ? plan : QString();
    mTabViewController->setButtonsForAccount(accountType, storage, HVUtility::isPrivateCloud());
    mQuotaCallDate.reset();
    // The sign-in's figures are the line's until a requester answers.
    mQuotaFigures = {f, userDetails.value(QStringLiteral("SolvaneQuota")).toString()};

    const QVariantMap record{{QuotaRecord::kTotal, QString::asprintf("%lf", f.totalMB)},
                             {QuotaRecord::kUsed, QString::asprintf("%lf", f.usedMB)}};
    const bool stored = hasUsed ? QuotaRecord::update(recordPath(), record) : QuotaRecord::updateTotalOnly(recordPath(), record);
    trace(QStringLiteral("Quota record after the sign-in: %1").arg(stored ? QStringLiteral("stored") : QStringLiteral("not stored (no total)")));

    if (storage) {
        const QuotaRecord::Line text = QuotaRecord::signInLine(f, kind);
        mTabViewController->setQuotaLine(text.text, text.percent);
    } else {
        // A classic account without a used figure asks the account script.
        const QuotaRecord::Figures known = QuotaRecord::figures(QuotaRecord::read(recordPath()));
        if (!QFileInfo::exists(recordPath()) || known.usedMB <= 0)
            recalculateQuota();
        else
            updateQuotaOfRsyncAcc();
        if (!mRsyncQuotaTimer) {
            mRsyncQuotaTimer = new Timing::Timer(this);
            mRsyncQuotaTimer->setInterval(kRsyncQuotaReloadMs);
            connect(mRsyncQuotaTimer, &Timing::Timer::timeout, this, [this] {
                if (!mIsLoginCompleted || User::sharedUser()->isVornUser()) {
                    mRsyncQuotaTimer->stop();
                    return;
                }
                updateQuotaOfRsyncAcc();
            });
        }
        mRsyncQuotaTimer->start();
    }
}

ClassicQuotaCall *SVMainController::classicQuotaCall()
{
    if (!mClassicQuota) {
        mClassicQuota = std::make_shared<ClassicQuotaCall>();
        ClassicQuotaCall *call = mClassicQuota.get();
        connect(call, &ClassicQuotaCall::answered, this, [this](double totalMB, double usedMB) {
            mIsJobInProgress = false;
            applyQuotaAnswer(QuotaCallbacks::classicSucceeded(
                mQuotaFigures, {{QStringLiteral("usedquota"), usedMB * 1048576.0}, {QStringLiteral("totalquota"), totalMB * 1048576.0}},
                quotaAccount()));
        });
        connect(call, &ClassicQuotaCall::answeredWithoutFigures, this, [this] {
            mTabViewController->setQuotaBusy(false);
            mIsJobInProgress = false;
            showStoredQuota();
        });
        connect(call, &ClassicQuotaCall::failed, this, [this](const QString &error) {
            // The last figures stay on the line while the call waits for
            // its retry; the call counts as under way until an answer
            // comes, so a click meanwhile starts no second one.
            trace(QStringLiteral("Quota call failed, asked again in an hour: %1").arg(error));
            if (mQuotaFigures.usedMB == 0 && mQuotaFigures.totalMB == 0)
                mQuotaFigures = [] {
                    const QuotaRecord::Figures f = QuotaRecord::figures(QuotaRecord::read(recordPath()));
                    return QuotaCallbacks::Figures{f, QString()};
                }();
            applyQuotaAnswer(QuotaCallbacks::classicFailed(mQuotaFigures, quotaAccount()));
        });
    }
    return mClassicQuota.get();
}

void SVMainController::recalculateQuota(const QString &text)
{
    trace(QStringLiteral("Quota recalculation started: %1").arg(text));
    mIsJobInProgress = true;
    mLastClassicRecalc = Timing::now();
    mTabViewController->setQuotaBusy(true);
    mTabViewController->setQuotaLine(text, -1);
    const User *user = User::sharedUser();
    // The daemon brings the account's listing up to date as well.
    HandOverFiles::notifyDaemonWithOpCode(QStringLiteral("quta"), user->UserName());
    if (!classicQuotaCall()->start(user->UserName(), user->Password())) {
        mTabViewController->setQuotaBusy(false);
        mIsJobInProgress = false;
        trace(QStringLiteral("Quota call not made: the account script's host is not valid"));
        showStoredQuota();
    }
}

void SVMainController::stopQuotaWork()
{
    const bool running = mClassicQuota && (mClassicQuota->isRunning() || mClassicQuota->isRetryPending());
    if (mClassicQuota)
        mClassicQuota->stop();
    if (mRsyncQuotaTimer)
        mRsyncQuotaTimer->stop();
    mIsJobInProgress = false;
    if (!running)
        return;
    // The line was busy with that call.
    if (mTabViewController)
        mTabViewController->setQuotaBusy(false);
    trace(QStringLiteral("Quota call of the account that signed out stopped"));
}

void SVMainController::updateQuotaOfRsyncAcc()
{
    if (mIsJobInProgress)
        return;
    const QVariantMap listing =
        PropertyList::readDictionary(SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LDBDetailsFilePath));
    const bool asked = listing.value(QStringLiteral("Should perform listing for recalculate")).toBool();
    const bool listed = listing.value(QStringLiteral("Is listing done for recalculate")).toBool();
    if ((!asked && !listed) || listing.value(QStringLiteral("isLDBOperationInProgress")).toBool()) {
        mTabViewController->setQuotaBusy(true);
        mTabViewController->setQuotaLine(asked || listed ? QuotaCallbacks::kCalculating : QuotaCallbacks::kRecalculating, -1);
        return;
    }
    mTabViewController->setQuotaBusy(false);
    showStoredQuota();
}

void SVMainController::showStoredQuota()
{
    if (mIsJobInProgress)
        return;
    const QuotaRecord::Figures f = QuotaRecord::figures(QuotaRecord::read(recordPath()));
    mTabViewController->setQuotaLine(QuotaRecord::usedOfTotalText(f.usedMB, f.totalMB),
                                     QuotaRecord::percentage(f.usedMB, f.totalMB));
}

void SVMainController::quotaClicked()
{
    // The busy mark is the lock: one request at a time.
    if (mTabViewController->isQuotaBusy() || !mIsLoginCompleted)
        return;
    if (!User::sharedUser()->isVornUser()) {
        // A running job or the listing being rebuilt refuses at once.
        if (mIsJobInProgress)
            return;
        const QVariantMap listing =
            PropertyList::readDictionary(SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LDBDetailsFilePath));
        if (listing.value(QStringLiteral("isLDBOperationInProgress")).toBool())
            return;
        AlertAsker *asker = AlertAsker::installed();
        if (!asker)
            return;
        // Classic accounts recalculate at most once a day; the question
        // comes first, and its OK does nothing more within the day.
        QPointer<SVMainController> self(this);
        asker->ask(QuotaCallbacks::kRecalculateQuestion, HVLocalizedString(QStringLiteral("Solvane")), QStringLiteral("OK"),
                   QStringLiteral("Cancel"), QString(), [self](int answer) {
                       if (!self || answer != 1 || self->mIsJobInProgress || self->mTabViewController->isQuotaBusy())
                           return;
                       const bool due = !self->mLastClassicRecalc
                                     || self->mLastClassicRecalc->msecsTo(Timing::now()) >= 24LL * 3600 * 1000;
                       if (!due) {
                           trace(QStringLiteral("Quota recalculation refused: one a day"));
                           return;
                       }
                       // The daemon's listing for the recalculation starts
                       // over: neither asked for nor done yet.
                       const QString details = SVSupportFileManager::svFileManager()->pathForApplicationFile(
                           AppFileCode::LDBDetailsFilePath);
                       if (!details.isEmpty() && QFileInfo::exists(details)
                           && !LoginFiles::updatePrivatePlist(
                               details,
                               [](QVariantMap &map) {
                                   map.insert(QStringLiteral("Should perform listing for recalculate"), false);
                                   map.insert(QStringLiteral("Is listing done for recalculate"), false);
                                   return true;
                               },
                               true))
                           trace(QStringLiteral("The listing details could not be written: %1").arg(details));
                       self->recalculateQuota(QuotaCallbacks::kRecalculating);
                   });
        return;
    }
    if (!mQuotaReceiver)
        mQuotaReceiver = std::make_shared<QuotaReceiver>(this);
    mQuotaFigures.usedMB = 0;
    if (HVUtility::isPrivateCloud()) {
        // The private cloud answers over its web interface.
        mPrivateCloudQuota = std::make_unique<VornQuotaCalculation>();
        mPrivateCloudQuota->setDelegate(mQuotaReceiver.get());
        mTabViewController->setQuotaBusy(true);
        trace(QStringLiteral("Quota asked of the private cloud"));
        mPrivateCloudQuota->calculateQuota();
        return;
    }
    // The first click, and one 5 whole minutes or more after the last that
    // asked for them, takes the utility's stored figures; a click again
    // within those minutes (the user wants fresher ones) asks the server.
    const QDateTime now = Timing::now();
    const bool fromFile = !mQuotaCallDate || mQuotaCallDate->secsTo(now) / 60 >= 5;
    if (fromFile)
        mQuotaCallDate = now;
    askStorageQuota(fromFile);
}

bool SVMainController::askStorageQuota(bool fromFile)
{
    if (mTabViewController->isQuotaBusy())
        return false;
    if (!mQuotaReceiver)
        mQuotaReceiver = std::make_shared<QuotaReceiver>(this);
    mQuotaController = std::make_unique<VornQuotaController>();
    mQuotaController->setDelegate(mQuotaReceiver.get());
    mQuotaController->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mQuotaController->setCommandType(fromFile ? QStringLiteral("FromFile") : QString());
    mTabViewController->setQuotaBusy(true);
    trace(QStringLiteral("Quota asked for %1").arg(fromFile ? QStringLiteral("FromFile") : QStringLiteral("live")));
    mQuotaController->runCalQuota();
    return true;
}

void SVMainController::viewLogs()
{
    trace(QStringLiteral("View Logs asked for"));
    mViews.hooks->openLogViewer();
}

void SVMainController::setBackupOrDeleteInProgress(bool on)
{
    mIsJobInProgress = on;
    if (on || !mIsLoginCompleted)
        return;
    if (!User::sharedUser()->isVornUser()) {
        showStoredQuota();
        return;
    }
    // A storage account's line would keep the sign-in's figures until
    // clicked: the server's live figures, which the run just changed.
    calQuota();
}

void SVMainController::calQuota()
{
    if (!mIsLoginCompleted || !User::sharedUser()->isVornUser())
        return;
    // The private cloud answers over its web interface, as a click asks it.
    if (HVUtility::isPrivateCloud()) {
        quotaClicked();
        return;
    }
    mQuotaFigures.usedMB = 0;
    askStorageQuota(false);
}

void SVMainController::setBackupTypeShown(bool local)
{
    mLocalTypeShown = local;
    updateMiniBoxes();
}

void SVMainController::updateMiniBoxes()
{
    if (!mTabViewController)
        return;
    // One box for both backups: the online one when it runs, else a
    // running local backup. On the Backup tab it shows when the running
    // backup's own progress is out of sight: put aside, or the other type
    // chosen.
    if (mViews.backup && !mViews.backup->backupRunning() && mViews.localBackup && mViews.localBackup->backupRunning())
        mTabViewController->setBackupMini(true, mViews.localBackup->miniPercentage(), mLocalTypeShown, true);
    else if (mViews.backup)
        mTabViewController->setBackupMini(mViews.backup->backupRunning(), mViews.backup->miniPercentage(),
                                          mViews.backup->isCustomButtonTapped() && !mLocalTypeShown);
    if (mViews.restore)
        mTabViewController->setRestoreMini(mViews.restore->restoreRunning(), mViews.restore->miniPercentage(),
                                           mViews.restore->restoreOrigin());
}

void SVMainController::displayQuotaExceedMessage()
{
    // A thin client shows no window to ask in: the monitor says it, once
    // the sign-in's own notice has gone out.
    if (ThinClientRules::isThinClient()) {
        Timing::singleShot(kThinClientQuotaNoticeMs, this, [] {
            const int reached = NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                                                      HVLocalizedString(QStringLiteral("QuotaExceededForUser")));
            trace(QStringLiteral("Quota exceeded notice posted to %1 listeners").arg(reached));
        });
        return;
    }
    if (!mShouldDisplayQuotaMessageOnce)
        return;
    const QString user = User::sharedUser()->UserName();
    auto fileText = [&user](const char *key) {
        QFile f(Paths::standardize(HVLocalizedString(QString::fromLatin1(key)).replace(QLatin1String("%@"), user)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.read(256)).trimmed() : QString();
    };
    const QString plan = fileText("PlanFilePath");
    if (plan == QLatin1String("Personal") || plan == QLatin1String("Business") || plan == QLatin1String("PAID")
        || fileText("AccountTypeFilePath") == QLatin1String("true"))
        return;
    if (closeDeviceCreatedNote)
        closeDeviceCreatedNote();
    AlertAsker *asker = AlertAsker::installed();
    mShouldDisplayQuotaMessageOnce = false;
    if (!asker)
        return;
    QPointer<SVMainController> self(this);
    asker->ask(QStringLiteral("You have utilized the allocated storage space. For further backups, upgrade your account."),
               QStringLiteral("Quota Exceeded"), QStringLiteral("Upgrade"), QStringLiteral("Continue"), QString(),
               [self](int answer) {
                   if (self && answer == 1)
                       self->mViews.hooks->upgrade();
               });
}
