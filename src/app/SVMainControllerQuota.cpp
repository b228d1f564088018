// The account line's ties: the quota from the sign-in, the stored record
// shown again, a click on the quota line asking the storage utility, and
// the "View Logs" button.
#include "SVMainController.h"

#include "ClassicQuotaCall.h"
#include "HandOverFiles.h"
#include "QuotaRecord.h"
#include "SVMainWindow.h"
#include "SVTabViewController.h"
#include "SidebarAccountLine.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/FileCodes.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/AlertAsker.h"
#include "utility/SVSupportFileManager.h"
#include "utility/User.h"
#include "vorn/QuotaControllers.h"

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

// The utility's quota results reach the line through this receiver.
class SVMainController::QuotaReceiver : public QuotaControllerDelegate {
public:
    explicit QuotaReceiver(SVMainController *owner)
        : mOwner(owner)
    {
    }
    void VornQuotaCalculationDidFinishSuccessfully(VornQuotaController *, const QVariantMap &output) override
    {
        mOwner->quotaAnswered(output, QString());
    }
    void VornQuotaCalculationDidFailWithError(const QString &error, VornQuotaController *) override
    {
        mOwner->quotaAnswered({}, error.isNull() ? QStringLiteral("no text") : error);
    }

private:
    SVMainController *mOwner;
};

void SVMainController::wireAccountLine()
{
    SidebarAccountLine *line = mMainWindow->accountLine();
    connect(line, &SidebarAccountLine::quotaClicked, this, &SVMainController::quotaClicked);
    connect(line, &SidebarAccountLine::viewLogsClicked, this, &SVMainController::viewLogs);
    connect(line, &SidebarAccountLine::upgradeClicked, this, [this] { mViews.hooks->upgrade(); });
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
    mTabViewController->setButtonsForAccount(plan, storage, HVUtility::isPrivateCloud());
    mQuotaCallDate.reset();

    const QVariantMap record{{QuotaRecord::kTotal, QString::asprintf("%lf", f.totalMB)},
                             {QuotaRecord::kUsed, QString::asprintf("%lf", f.usedMB)}};
    const bool stored = hasUsed ? QuotaRecord::update(recordPath(), record) : QuotaRecord::updateTotalOnly(recordPath(), record);
    trace(QStringLiteral("Quota record after the sign-in: %1").arg(stored ? QStringLiteral("stored") : QStringLiteral("not stored (no total)")));

    if (storage) {
        QuotaRecord::SignInKind kind;
        kind.storageService = true;
        kind.mobileOnlyPlan = plan == QLatin1String("MobileOnly");
        kind.subAccount = plan == QLatin1String("SubAccount");
        const QuotaRecord::Line text = QuotaRecord::signInLine(f, kind);
        mTabViewController->setQuotaLine(text.text, text.percent);
    } else {
        // A classic account without a used figure asks the account script.
        const QuotaRecord::Figures known = QuotaRecord::figures(QuotaRecord::read(recordPath()));
        if (!QFileInfo::exists(recordPath()) || known.usedMB <= 0)
            recalculateQuota();
        else
            showStoredQuota();
    }
}

ClassicQuotaCall *SVMainController::classicQuotaCall()
{
    if (!mClassicQuota) {
        mClassicQuota = std::make_shared<ClassicQuotaCall>();
        ClassicQuotaCall *call = mClassicQuota.get();
        connect(call, &ClassicQuotaCall::answered, this, [this](double totalMB, double usedMB) {
            QuotaRecord::update(recordPath(), {{QuotaRecord::kTotal, QString::asprintf("%lf", totalMB)},
                                               {QuotaRecord::kUsed, QString::asprintf("%lf", usedMB)}});
            mTabViewController->setQuotaBusy(false);
            mTabViewController->setQuotaLine(QuotaRecord::usedOfTotalText(usedMB, totalMB),
                                             QuotaRecord::percentage(usedMB, totalMB, false));
            mIsJobInProgress = false;
            trace(QStringLiteral("Quota Details : %1 MB of %2 MB used").arg(usedMB).arg(totalMB));
        });
        connect(call, &ClassicQuotaCall::answeredWithoutFigures, this, [this] {
            mTabViewController->setQuotaBusy(false);
            mIsJobInProgress = false;
            showStoredQuota();
        });
        connect(call, &ClassicQuotaCall::failed, this, [this](const QString &error) {
            // The line says so while the call waits for its retry.
            mTabViewController->setQuotaBusy(false);
            trace(QStringLiteral("Quota call failed, asked again in an hour: %1").arg(error));
        });
    }
    return mClassicQuota.get();
}

void SVMainController::recalculateQuota()
{
    mIsJobInProgress = true;
    mLastClassicRecalc = Timing::now();
    mTabViewController->setQuotaBusy(true);
    mTabViewController->setQuotaLine(QStringLiteral("Calculating Quota..."), -1);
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
        // Classic accounts recalculate at most once a day; other clicks
        // show the stored figures.
        const bool due = !mLastClassicRecalc || mLastClassicRecalc->msecsTo(Timing::now()) >= 24LL * 3600 * 1000;
        if (due)
            recalculateQuota();
        else
            showStoredQuota();
        return;
    }
    // Within five minutes of the last live request the server's quota file
    // answers; after that the utility asks the server again.
    const QDateTime now = Timing::now();
    const bool fromFile = mQuotaCallDate && mQuotaCallDate->msecsTo(now) < 5 * 60 * 1000;
    if (!fromFile)
        mQuotaCallDate = now;
    if (!mQuotaReceiver)
        mQuotaReceiver = std::make_shared<QuotaReceiver>(this);
    mQuotaController = std::make_unique<VornQuotaController>();
    mQuotaController->setDelegate(mQuotaReceiver.get());
    mQuotaController->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mQuotaController->setCommandType(fromFile ? QStringLiteral("FromFile") : QString());
    mTabViewController->setQuotaBusy(true);
    trace(QStringLiteral("Quota asked for %1").arg(fromFile ? QStringLiteral("FromFile") : QStringLiteral("live")));
    mQuotaController->runCalQuota();
}

void SVMainController::quotaAnswered(const QVariantMap &output, const QString &error)
{
    mTabViewController->setQuotaBusy(false);
    if (!error.isNull()) {
        trace(QStringLiteral("Quota Details failed: %1").arg(error));
        return;
    }
    trace(QStringLiteral("Quota Details : %1")
              .arg(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(output)).toJson(QJsonDocument::Compact))));
    // The utility reports bytes; the record keeps megabytes. A run from the
    // quota file keeps the stored total.
    const double usedMB = QuotaRecord::figureOf(output.value(QStringLiteral("usedquota"))) / 1048576.0;
    double totalMB = QuotaRecord::figureOf(output.value(QStringLiteral("totalquota"))) / 1048576.0;
    if (!(totalMB > 0))
        totalMB = QuotaRecord::figures(QuotaRecord::read(recordPath())).totalMB;
    QuotaRecord::update(recordPath(), {{QuotaRecord::kTotal, QString::asprintf("%lf", totalMB)},
                                       {QuotaRecord::kUsed, QString::asprintf("%lf", usedMB)}});
    const QString plan = User::sharedUser()->mAccountPlanType();
    if (QuotaRecord::percentage(usedMB, totalMB, false) >= 100 && plan != QLatin1String("SubAccount")
        && !User::sharedUser()->isBusinessUser())
        displayQuotaExceedMessage();
    if (plan == QLatin1String("MobileOnly") || plan == QLatin1String("SubAccount"))
        mTabViewController->setQuotaLine(QStringLiteral("Used space: %1").arg(HVUtility::quotaUsedFormatedSizeAsString(usedMB * 1048576.0)), -1);
    else
        mTabViewController->setQuotaLine(QuotaRecord::usedOfTotalText(usedMB, totalMB), QuotaRecord::percentage(usedMB, totalMB));
}

void SVMainController::viewLogs()
{
    trace(QStringLiteral("View Logs asked for"));
    mViews.hooks->openLogViewer();
}

void SVMainController::setBackupOrDeleteInProgress(bool on)
{
    mIsJobInProgress = on;
    if (!on && mIsLoginCompleted && !User::sharedUser()->isVornUser())
        showStoredQuota();
}

void SVMainController::updateMiniBoxes()
{
    if (!mTabViewController || !mViews.backup)
        return;
    mTabViewController->setBackupMini(mViews.backup->backupRunning(), mViews.backup->miniPercentage());
}

void SVMainController::displayQuotaExceedMessage()
{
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
