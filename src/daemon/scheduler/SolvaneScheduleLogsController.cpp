/*
 * Tells the user how a backup or restore went, by a desktop notice and by e-mail. showScheduleLogs
 * starts both: the notice is checked against the settings, filled from the account's files and the
 * run's counts, then routed to the daemon's clients, while the e-mail goes through its own rule,
 * an administrator block and a limit for cancelled accounts before it is posted. The two ways are
 * independent, so a suppressed notice does not hold back the mail. The operation, error and logs
 * models may be missing, and the methods fall back to defaults then. The e-mail result is left in
 * the logs model's scheduleEmailLogString, and the poster that sends it is shared by all
 * controllers under a lock.
 */
#include "scheduler/SolvaneScheduleLogsController.h"

#include "foundation/ProfileFileReads.h"
#include "scheduler/AccountScript.h"
#include "foundation/SchedulerFiles.h"

#include "protocol/MonitorNoticeMessages.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "net/DomainResponseHandler.h"
#include "net/SynchronousWrapper.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "records/SolvaneOperationDataModel.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QUrl>

#include <cmath>

namespace {

// Guards gPoster, which all controllers in the process share. An empty gPoster means the default
// poster is used.
QMutex gPosterLock;
SolvaneScheduleLogsController::EmailPoster gPoster;

// Trimmed because isBusinessUser compares the whole text: "Business" followed by a line break
// would not match otherwise.
QString readText(const QString &path)
{
    return ProfileFileReads::readTextAt(path).trimmed();
}

// A stored quota figure in MB: a number, or a decimal text in the stored
// scramble. Missing, unreadable or negative values are 0.
double quotaFigure(const QVariant &value)
{
    double n = 0;
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        n = value.toString().toDouble(&ok);
        if (!ok)
            n = HavrelExtension::decryptedString(value.toString()).toDouble();
    } else if (value.isValid()) {
        n = value.toDouble();
    }
    // A NaN fails this comparison too and becomes 0, so callers can divide by any total above 0.
    return n > 0 ? n : 0;
}

// Applied to each value before getEmailString joins the fields, since "&" and "=" separate them in
// the body.
QString form(const QString &value)
{
    return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
}

// The default poster: a synchronous HTTPS POST to the account server.
QString postToAccountServer(const QByteArray &body)
{
    QString error;
    const std::optional<QByteArray> reply =
        AccountScript::postForm(HVLocalizedString(QStringLiteral("NotifyEmailScriptPath")), body, &error);
    if (!reply)
        return error;
    // Any reply counts as sent: its text is traced but not examined. The null string returned
    // below is what sendEmailNotification takes for success.
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        QStringLiteral("SendNotificatioonReports receivedData %1").arg(QString::fromUtf8(*reply)), true);
    return QString();
}

} // namespace

// Replaces the poster for the whole process; an empty function brings the default back. A send
// already under way keeps the copy it took.
void SolvaneScheduleLogsController::setEmailPosterForTesting(EmailPoster poster)
{
    QMutexLocker lock(&gPosterLock);
    gPoster = std::move(poster);
}

void SolvaneScheduleLogsController::trace(const QString &text) const
{
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, true);
}

// Puts the operation's name in front, or empty brackets when there is no operation. Both values
// are filled in by one arg call, so a "%2" inside the name is not expanded again.
void SolvaneScheduleLogsController::interactiveTrace(const QString &text) const
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("[%1] %2").arg(mOpData ? mOpData->operationNameForTrace() : QString(), text), true);
}

// Cuts the name at the first colon followed by a space: "alice: Office" gives "alice", while
// "alice:Office" stays whole. The settings files and the notices are keyed by this shorter name,
// so lookups must go through here and not through mUser directly.
QString SolvaneScheduleLogsController::accountUser() const
{
    const QString name = mUser.userName();
    const qsizetype at = name.indexOf(QStringLiteral(": "));
    return at < 0 ? name : name.left(at);
}

// Without a logs model or a profile in it, the console user's home is used, so the result can then
// change with who is at the screen.
QString SolvaneScheduleLogsController::homeFolder() const
{
    const QString profile = mLogs && !mLogs->profile.isEmpty() ? mLogs->profile : HVUtility::currentConsoleUserName();
    return Paths::homeFolder(profile);
}

QVariantMap SolvaneScheduleLogsController::notificationDetailsForUser(const QString &user) const
{
    return ProfileFileReads::readDictionaryAt(
        SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsFilePath"), homeFolder(), {user}));
}

// Looked up with an empty home, unlike the user's own settings above. Both the desktop and the
// e-mail checks read the administrator's block from here, and it outranks what the user chose.
QVariantMap SolvaneScheduleLogsController::rootNotificationDetailsForUser(const QString &user) const
{
    return ProfileFileReads::readDictionaryAt(
        SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsRootFilePath"), QString(), {user}));
}

// Leaves a marker file for a cancelled or expired account and does nothing for other errors. The
// file is empty, so its presence is the whole message; it is written with the profile's owner
// because it lies in that user's home.
void SolvaneScheduleLogsController::createFilesAndDataForSchedulerNotificationWithCurrentOperationData()
{
    if (!mError || mError->errorCode() != OperationErrorCode::AccountCancelledOrExpired)
        return;
    const QString path = SchedulerFiles::pathForKey(QStringLiteral("AccountCanceledFilePath"), homeFolder(), {accountUser()});
    SchedulerFiles::writeUserFile(path, QByteArray(), SchedulerFiles::ownerForProfile(mLogs ? mLogs->profile : QString()));
}

QVariantMap SolvaneScheduleLogsController::desktopNotificationFrame(const ShowDesktopNotificationMessage &notice)
{
    return notice.toFrame().toVariantMap();
}

void SolvaneScheduleLogsController::showScheduleLogs(const QString &message, bool withDetails,
                                                     bool shouldDisplayEmailNotification)
{
    // No value means the notice is suppressed, and nothing is sent. Message number 1 reaches the
    // profile for scheduled and interactive runs, while sendTCPMessageWithData drops it for a CDP
    // run.
    if (const std::optional<ShowDesktopNotificationMessage> data = showDesktopNotificationWithErrorMsg(message, withDetails))
        sendTCPMessageWithData(desktopNotificationFrame(*data), 1,
                               mOpData ? mOpData->startType() : CoreOperationStartType::InteractiveStartType,
                               mLogs ? mLogs->profile : QString(), accountUser());
    if (shouldDisplayEmailNotification)
        checkForEmailNotification();
}

// The order of the checks sets their rank: the administrator's block beats everything, a
// failure-day notice beats the user's own switch, and someone must be there to see the notice in
// either case.
bool SolvaneScheduleLogsController::shouldShowDesktopNotification()
{
    const QString user = accountUser();
    if (rootNotificationDetailsForUser(user).value(QStringLiteral("adminNotificationEnableState")).toBool()) {
        trace(QStringLiteral("Desktop notification is blocked by Administrator for user %1").arg(user));
        return false;
    }
    const int detailed = mOpData ? mOpData->operationDetailedType() : 0;
    const bool failureDay = mLogs && mLogs->LogsUpdateType == SolvaneLogsDataModel::UpdateType::FailureDayNotice;
    bool enabled = true;
    const QVariantMap details = notificationDetailsForUser(user);
    // A missing key reads as false, so for these types no notice is shown until the setting has
    // been stored. Types not listed here keep enabled as true.
    if (detailed == 0 || detailed == 1 || detailed == 8 || detailed == 9)
        enabled = details.value(QStringLiteral("desktopNotfnState")).toBool();
    else if (detailed == 2)
        enabled = details.value(QStringLiteral("desktopNotfnStateOfRestore")).toBool();
    // A failure-day notice goes on even with the switch off; it still has to pass the login check
    // below.
    if (!enabled && !failureDay)
        return false;
    if (HVUtility::consoleUserNameOrLoginWindow() != QLatin1String("loginwindow"))
        return true;
    // No console user as logind sees it is not always nobody logged in: a
    // session logind does not register (startx without pam_systemd, a
    // remote X display) has no seat, yet the profile's monitor is there to
    // show the notice.
    const QString profile = mLogs ? mLogs->profile : QString();
    if (UserDS::userDsObject()->hasMonitorAt(profile))
        return true;
    trace(QStringLiteral("No desktop notification for user %1: nobody is logged in").arg(user));
    return false;
}

// Returns used and total, in that order and both in MB. A missing file or key gives 0, which for
// the total means unknown.
std::pair<double, double> SolvaneScheduleLogsController::getQuotaDetailsForUser(const QString &user) const
{
    const QVariantMap d = ProfileFileReads::readDictionaryAt(
        SchedulerFiles::pathForKey(QStringLiteral("UserDetailsPath"), homeFolder(), {user}));
    return {quotaFigure(d.value(QStringLiteral("USEDQUOTASIZE"))), quotaFigure(d.value(QStringLiteral("TOTALQUOTASIZE")))};
}

AccountPlanKind SolvaneScheduleLogsController::isBusinessUser(const QString &user) const
{
    const QString plan = readText(SchedulerFiles::pathForKey(QStringLiteral("PlanFilePath"), homeFolder(), {user}));
    if (plan == QLatin1String("Business"))
        return AccountPlanKind::Business;
    // The account type can make an account Business whatever the plan file says: a plan of
    // "Personal" with "true" here is still Business. This check must therefore come before the one
    // for Personal.
    if (readText(SchedulerFiles::pathForKey(QStringLiteral("AccountTypeFilePath"), homeFolder(), {user})) == QLatin1String("true"))
        return AccountPlanKind::Business;
    return plan == QLatin1String("Personal") ? AccountPlanKind::Personal : AccountPlanKind::Neither;
}

ShowDesktopNotificationMessage
SolvaneScheduleLogsController::constructDetailsforDesktopNotificationWindowForUser(const QString &user) const
{
    const auto [used, total] = getQuotaDetailsForUser(user);
    ShowDesktopNotificationMessage d;
    d.Username = user;
    // The stored figures are in MB and the formatter is given bytes. With 50 used of 200 the share
    // below is 25; it is not capped, so 250 of 200 gives 125.
    d.UsedQuota = HVUtility::quotaUsedFormatedSizeAsString(used * 1024 * 1024);
    d.TotalQuota = HVUtility::quotaUsedFormatedSizeAsString(total * 1024 * 1024);
    // An unknown total (0) has no share.
    if (total > 0)
        d.PercentageQuota = QString::number(qint64(std::llround(used * 100.0 / total)));
    // For AccountPlanKind::Neither the AccountType field is left as the message type initialises
    // it.
    const AccountPlanKind kind = isBusinessUser(user);
    if (kind == AccountPlanKind::Business)
        d.AccountType = QStringLiteral("Business");
    else if (kind == AccountPlanKind::Personal)
        d.AccountType = QStringLiteral("Personal");
    return d;
}

// Builds the notice, or returns no value when it must not be shown. With details the text comes
// from the logs model and the message argument is ignored; without them the message, if not empty,
// becomes the error text beside the account's quota and plan.
std::optional<ShowDesktopNotificationMessage>
SolvaneScheduleLogsController::showDesktopNotificationWithErrorMsg(const QString &message, bool withDetails)
{
    if (!shouldShowDesktopNotification())
        return std::nullopt;
    ShowDesktopNotificationMessage d = constructDetailsforDesktopNotificationWindowForUser(accountUser());
    const bool failureDay = mLogs && mLogs->LogsUpdateType == SolvaneLogsDataModel::UpdateType::FailureDayNotice;
    if (withDetails) {
        d.SuccessCount = QString::number(mStats.fileCountSuccessForEngine());
        d.SyncFileCount = QString::number(mStats.fileCountSyncForEngine());
        d.TotalCount = QString::number(mStats.fileCountConsideredForEngine());
        // FailureCount is left unset when nothing failed, whereas the other three counts are sent
        // even as "0".
        if (mStats.fileCountFailureForEngine() != 0)
            d.FailureCount = QString::number(mStats.fileCountFailureForEngine());
        if (mLogs && !mLogs->pathForDetailsLogFile.isEmpty())
            d.SessionLogPath = mLogs->pathForDetailsLogFile;
        const std::optional<SolvaneScheduleItem> next = nextScheduledItem();
        d.NextScheduledItem = next ? scheduleTimeString(*next) : QString();
        const int cancel = mOpData ? mOpData->operationCancellationType() : 0;
        QString error = mLogs ? mLogs->errorStr : QString();
        // Drops one leading line break, so that the notice does not open with a blank line.
        if (error.startsWith(u'\n'))
            error.remove(0, 1);
        // For a cancelled run the final status replaces the error text, even when that status is
        // empty; ErrorMessage is then left unset.
        if (mLogs && (mLogs->status == QLatin1String("Cancelled") || cancel == 8))
            error = mLogs->finalStatusStr;
        if (!error.isEmpty())
            d.ErrorMessage = error;
        using T = CoreOperationType;
        const T type = mOpData ? mOpData->type() : T::OnlineBackup;
        // Only the two backup types set isLocalBackup. A restore is marked through ScheduledType
        // instead.
        if (type == T::OnlineBackup || type == T::LocalBackup)
            d.isLocalBackup = type == T::LocalBackup;
        if (type == T::OnlineRestore)
            d.ScheduledType = QStringLiteral("Restore");
        // The option is withheld just for a failure-day notice that carries an error, the kind of
        // notice that is shown even with the user's switch off.
        if (error.isEmpty() || !failureDay)
            d.ShowDisableOption = true;
    } else if (!message.isEmpty()) {
        if (!failureDay)
            d.ShowDisableOption = true;
        d.ErrorMessage = message;
    }
    return d;
}

// Finds the item of the profile's schedule archive with the smallest number of minutes to its
// time. The archive is read against the profile's uid, so a profile without one gives no item, and
// the notice then shows an empty next schedule.
std::optional<SolvaneScheduleItem> SolvaneScheduleLogsController::nextScheduledItem() const
{
    const QString profile = mLogs ? mLogs->profile : QString();
    const auto owner = Processes::uidForUserName(profile);
    if (!owner)
        return std::nullopt;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    const ScheduleArchiveReadResult archive =
        readScheduleArchive(files.pathForApplicationFile(DaemonFileCode::SchedulerSettingsFile), *owner, profile);
    const QDateTime now = Timing::now();
    std::optional<SolvaneScheduleItem> best;
    qint64 bestMinutes = 0;
    for (const SolvaneScheduleItem &item : archive.items) {
        // An invalid time has to be skipped: secsTo would return 0 for it and make it look due
        // right now.
        if (item.frequency() == ScheduleFrequency::Immediate || !item.scheduleTime().isValid())
            continue;
        // Whole minutes are compared, with the rest cut off: items 125 and 170 seconds away both
        // count as 2, and the one that comes first in the archive is kept.
        const qint64 minutes = now.secsTo(item.scheduleTime()) / 60;
        if (!best || minutes < bestMinutes) {
            best = item;
            bestMinutes = minutes;
        }
    }
    return best;
}

QString SolvaneScheduleLogsController::scheduleTimeString(const SolvaneScheduleItem &item)
{
    // On the console user's clock, not the root daemon's locale.
    return HVDaemonUtility::scheduleTimeString(item.scheduleTime());
}

// Routes a frame by how the run was started. CDP runs send nothing. Scheduled runs send any
// message number to the profile, and 37 to the account's user as well. Other runs send 1 and 10 to
// the profile and 37 to the user only; further numbers are dropped.
void SolvaneScheduleLogsController::sendTCPMessageWithData(const QVariantMap &message, int messageNumber,
                                                           CoreOperationStartType startType, const QString &profile,
                                                           const QString &user)
{
    if (startType == CoreOperationStartType::VornCDPStartType)
        return;
    UserDS &ds = *UserDS::userDsObject();
    if (startType == CoreOperationStartType::ScheduleStartType) {
        // A scheduled 37 therefore goes out twice, by profile and by user, while an interactive 37
        // goes out once.
        ds.sendData(message, 100, profile);
        if (messageNumber == 37)
            ds.sendData(message, 100, QString(), user);
        return;
    }
    if (messageNumber == 1 || messageNumber == 10)
        ds.sendData(message, 100, profile);
    else if (messageNumber == 37)
        ds.sendData(message, 100, QString(), user);
}

// ---- E-mail -------------------------------------------------------------------

bool SolvaneScheduleLogsController::checkForEmailNotification()
{
    // The result is true only when the mail was posted. The steps run from the user's rule through
    // the administrator's block and the cancelled-account limit to the send, and the first refusal
    // ends them.
    const int detailed = mOpData ? mOpData->operationDetailedType() : 0;
    QString ruleKey, enableKey, addressKey;
    // Each kind of operation has its own three keys, with 8 and 9 sharing one set. An unlisted
    // type sends no mail, unlike the desktop check, which lets such types through.
    switch (detailed) {
    case 0:
        ruleKey = QStringLiteral("notifyMe"), enableKey = QStringLiteral("emailEnableState"), addressKey = QStringLiteral("emailIDs");
        break;
    case 1:
        ruleKey = QStringLiteral("notifyMeOfNetworkDrive"), enableKey = QStringLiteral("emailEnableStateOfNetworkDrive"),
        addressKey = QStringLiteral("emailIDsOfNetworkDrive");
        break;
    case 2:
        ruleKey = QStringLiteral("notifyMeOfRestore"), enableKey = QStringLiteral("emailEnableStateOfRestore"),
        addressKey = QStringLiteral("emailIDsOfRestore");
        break;
    case 8:
    case 9:
        ruleKey = QStringLiteral("notifyMeOfLocal"), enableKey = QStringLiteral("emailEnableStateOfLocal"),
        addressKey = QStringLiteral("emailIDsOfLocal");
        break;
    default:
        return false;
    }
    const QString user = accountUser();
    const QVariantMap details = notificationDetailsForUser(user);
    const int rule = details.value(ruleKey).toInt();
    // A run that considered no files counts like a failure here, whatever its status.
    const bool failedOrEmpty = (mLogs && mLogs->status == QLatin1String("Failure")) || mStats.fileCountConsideredForEngine() == 0;
    // Rule 0 mails after every run, rule 1 only after a failed or empty one, and other values not
    // at all. A missing rule reads as 0, but a missing enable key also reads as 0 and means off.
    // Under rule 1, "Success" with 120 files considered sends nothing, while "Success" with 0
    // does.
    const bool due = details.value(enableKey).toInt() != 0 && (rule == 0 || (rule == 1 && failedOrEmpty));
    if (!due)
        return false;
    // Checked after the rule, so the note about the block is stored only when a mail was otherwise
    // due.
    if (rootNotificationDetailsForUser(user).value(QStringLiteral("adminNotificationEnableState")).toBool()) {
        if (mLogs)
            mLogs->scheduleEmailLogString = QStringLiteral("Email notification is blocked by Administrator for user %1").arg(user);
        return false;
    }
    // Must stay the last check before the send: for a cancelled account it uses up one of the
    // permitted mails, which a later refusal would waste.
    if (!shouldSendEmailNotificationForCancelledAccount())
        return false;
    return sendEmailNotification(details.value(addressKey).toString());
}

// Lets a cancelled account have five mails in all and other accounts any number. Calling it is not
// a mere question: each permitted call for a cancelled account raises the stored count, before the
// mail is posted and whether or not the post succeeds.
bool SolvaneScheduleLogsController::shouldSendEmailNotificationForCancelledAccount()
{
    const QString user = accountUser();
    bool cancelled = mError && mError->errorCode() == OperationErrorCode::AccountCancelledOrExpired;
    // The run may have ended without the cancelled error, so the account status stored in the
    // user's info file is asked as well.
    if (!cancelled) {
        const QVariantMap info =
            ProfileFileReads::readDictionaryAt(SchedulerFiles::pathForKey(QStringLiteral("UserInfoPath"), homeFolder(), {user}));
        if (info.value(QStringLiteral("accstat")).toString() == QLatin1String("C")) {
            cancelled = true;
            interactiveTrace(QStringLiteral("As cancelled error not received from ruz, cancelled account considered for "
                                            "email notification by account status in userinfo plist"));
        }
    }
    if (!cancelled)
        return true;
    const QString path =
        SchedulerFiles::pathForKey(QStringLiteral("EmailNotificationAccountCanceledFilePath"), homeFolder(), {user});
    // Stays false unless the update below runs and finds room, so an update that does not reach
    // its function refuses the mail.
    bool allowed = false;
    SchedulerFiles::updateUserPropertyList(path, SchedulerFiles::ownerForProfile(mLogs ? mLogs->profile : QString()),
                                           [&](QVariantMap &counter) {
                                               const qint64 next =
                                                   counter.value(QStringLiteral("EmailNotificationCount"), 0).toLongLong() + 1;
                                               // A missing count starts at 0. With 4 stored, next
                                               // is 5 and the mail is allowed; with 5 stored, next
                                               // is 6 and it is refused.
                                               if (next > 5)
                                                   return false;
                                               counter.insert(QStringLiteral("EmailNotificationCount"), next);
                                               allowed = true;
                                               return true;
                                           });
    if (!allowed)
        interactiveTrace(QStringLiteral("Not sending email Notification for cancelled account as limit of 5 reached"));
    return allowed;
}

// Semicolons and spaces both become commas. The request and the "sent to" line use the same list.
QString SolvaneScheduleLogsController::emailAddressList(const QString &addresses)
{
    QString list = addresses;
    list.replace(u';', u',').replace(u' ', u',');
    return list;
}

QString SolvaneScheduleLogsController::loadLanguageString(const QString &text)
{
    // The console user's language when the daemon ships its table and the
    // table has the text; the text is its own English otherwise.
    const QString language = HVDaemonUtility::consoleUserReportLanguage();
    if (language == QLatin1String("en"))
        return text;
    return HVDaemonUtility::reportTextIn(language, text).value_or(text);
}

// The subject template is looked up before its placeholders are filled, because the language table
// can only hold the fixed text. Restores get a short subject without counts or a status tag.
QString SolvaneScheduleLogsController::getEmailSubjectString() const
{
    const QString user = accountUser();
    using T = CoreOperationType;
    const T type = mOpData ? mOpData->type() : T::OnlineBackup;
    if (type == T::OnlineRestore)
        return loadLanguageString(QStringLiteral("Restore Status Report [%1]")).arg(user);
    const QString status = mLogs ? mLogs->status : QString();
    // A status other than the four below leaves the tag empty, and the subject then ends without
    // one.
    QString tag;
    if (status == QLatin1String("Failure"))
        tag = QStringLiteral("[Failed Backup]");
    else if (status == QLatin1String("Cancelled"))
        tag = QStringLiteral("[Backup Cancelled]");
    else if (status == QLatin1String("Success"))
        tag = QStringLiteral("[Successful Backup]");
    else if (status == QLatin1String("Success*"))
        tag = QStringLiteral("[Successful Backup*]");
    const QString prefix = type == T::LocalBackup    ? QStringLiteral("Local Backup Status Report ")
                           : type == T::OnlineBackup ? QStringLiteral("Backup Status Report ")
                                                     : QString();
    const quint64 success = mStats.fileCountSuccessForEngine();
    const quint64 considered = mStats.fileCountConsideredForEngine();
    // The counts are shown only where they make sense: something was backed up, no more than was
    // considered, and not everything was already in place. With 3 successes, 4 in sync and 10
    // considered the subject says "3 of 10"; with all 10 in sync it takes the short form.
    if (success > 0 && success <= considered && mStats.fileCountSyncForEngine() < considered)
        return loadLanguageString(QStringLiteral("%1[%2] [Backed up file(s): %3 of %4] %5"))
            .arg(prefix, user, QString::number(success), QString::number(considered), tag);
    return loadLanguageString(QStringLiteral("%1[%2] %3")).arg(prefix, user, tag);
}

QString SolvaneScheduleLogsController::getContentStrForEmail() const
{
    const QString fullName = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    // A copy, or an empty model when there is none, so the lines below need no null checks. Text
    // that is missing from the model mostly leaves its line out of the mail.
    const SolvaneLogsDataModel logs = mLogs ? *mLogs : SolvaneLogsDataModel();
    QString c = loadLanguageString(QStringLiteral("\nDear %1 User (%2),\n\n").arg(fullName, accountUser()));
    c += loadLanguageString(QStringLiteral("%1\n\n")).arg(QStringLiteral("Computer name: %1").arg(HVUtility::currentMachineName()));
    c += loadLanguageString(QStringLiteral("Operation type: %1_%2").arg(logs.isIntOrSchForBackupStr, logs.profile));
    c += QStringLiteral("\n%1 location: '%2' \n \n").arg(logs.operationDetailName, logs.opLocation);
    if (!logs.startTime.isEmpty())
        c += loadLanguageString(QStringLiteral("%1 start time: %2 \n").arg(logs.operationTypeName, logs.startTime));
    if (!logs.endTime.isEmpty())
        c += loadLanguageString(QStringLiteral("%1 end time: %2 \n").arg(logs.operationTypeName, logs.endTime));
    // The count summary is left out when no file was considered, even if the text is there.
    if (!logs.fileCountInfoStr.isEmpty() && mStats.fileCountConsideredForEngine() > 0)
        c += QStringLiteral("%1\n").arg(logs.fileCountInfoStr);
    if (!logs.finalStatusStr.isNull())
        c += QStringLiteral("\n%1\n").arg(logs.finalStatusStr);
    if (!logs.errorStr.isEmpty())
        c += QStringLiteral("\n%1\n").arg(logs.errorStr);
    if (!logs.opExtraData.isEmpty())
        c += QStringLiteral("\n%1\n").arg(logs.opExtraData);
    if (mError && mError->errorCode() == OperationErrorCode::AccountCancelledOrExpired)
        c += loadLanguageString(QStringLiteral("\nContact %1 support to re-activate your account.\n")).arg(fullName);
    if (logs.isPowerOffAfterScheduleJobCompletion)
        c += loadLanguageString(QStringLiteral("Mac will shut down now, since you have selected the 'Automatic power off "
                                               "after the completion of scheduled jobs' option."));
    c += loadLanguageString(QStringLiteral("\n\nRegards,"));
    c += loadLanguageString(QStringLiteral("\n%1 Support")).arg(fullName);
    c += QStringLiteral("\n%1 version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")), HVUtility::bundleVersion());
    c += QStringLiteral("\nRelease date: %1").arg(HVLocalizedString(QStringLiteral("ApplicationReleaseDate")));
    return c;
}

// Builds the form body from the address list, subject and content. Each value is escaped on its
// own before joining; escaping the joined text would also hit the separators.
QByteArray SolvaneScheduleLogsController::getEmailString(const QString &addresses) const
{
    return (QStringLiteral("EMAIL=") + form(emailAddressList(addresses)) + QStringLiteral("&SUBJECT=")
            + form(getEmailSubjectString()) + QStringLiteral("&CONTENT=") + form(getContentStrForEmail()))
        .toUtf8();
}

bool SolvaneScheduleLogsController::sendEmailNotification(const QString &addresses)
{
    EmailPoster poster;
    {
        QMutexLocker lock(&gPosterLock);
        // Copied so that the lock is not held during the post, which can take as long as the
        // server does.
        poster = gPoster;
    }
    if (!poster) {
        // Checked only for the default poster; one that was set is called without it.
        if (!DomainResponseHandler::isValidResponse()) {
            trace(QStringLiteral("Prxoy Failure: failed to send email notifcation"));
            return false;
        }
        poster = postToAccountServer;
    }
    const QString error = poster(getEmailString(addresses));
    // A poster reports success with a null string. An empty string that is not null counts as a
    // failure, so a replacement must return QString() when it has sent the mail.
    if (!error.isNull()) {
        trace(QStringLiteral("Error in sending email notification %1").arg(error));
        return false;
    }
    // Kept in the logs model as well as traced. A failed send is only traced and leaves
    // scheduleEmailLogString as it was.
    const QString sent = QStringLiteral("Email notification has been sent to: %1").arg(emailAddressList(addresses));
    if (mLogs)
        mLogs->scheduleEmailLogString = sent;
    trace(sent);
    return true;
}
