/*
 * Builds the daemon's channel messages as variant maps and sends none of them. Most functions fill
 * a typed record from the protocol headers and pass it to frameOf, which takes the type name and
 * the data from the record. Two step outside that path: message() builds the map from loose
 * values, and legacyProgress() uses its record's own envelope. No state is kept between calls, so
 * the functions can be called in any order.
 */
#include "notices/ChannelMessages.h"

#include "protocol/DaemonNoticeMessages.h"
#include "protocol/MonitorNoticeMessages.h"
#include "protocol/MonitorRequestMessages.h"
#include "protocol/RegistrationMessages.h"
#include "protocol/SizeCalculationMessages.h"
#include "remote/RemoteManageNotices.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

namespace ChannelMessages {

QVariantMap message(const QString &type, const QVariant &data)
{
    return QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
}

QVariantMap pingNotice()
{
    PingMessage notice;
    notice.notice = QStringLiteral("");
    return frameOf(notice);
}

QVariantMap scheduledBackupStatusStart()
{
    ScheduledBackupStatusMessage status;
    status.message = QStringLiteral("Start");
    return frameOf(status);
}

QVariantMap scheduledBackupToolTip()
{
    SetToolTipMessage tip;
    tip.message = QStringLiteral("Scheduled Backup is in progress.");
    return frameOf(tip);
}

QVariantMap scheduledRestoreToolTip()
{
    SetToolTipMessage tip;
    // The %1 is filled from the localized application name on each call, so the finished text can
    // differ between languages.
    tip.message = QStringLiteral("Scheduled Restore is in progress. Click the %1 icon for details.")
                      .arg(HVLocalizedString(QStringLiteral("ApplicationName")));
    return frameOf(tip);
}

QVariantMap resetProfileUser(const QMap<QString, QString> &profileUsers)
{
    ResetProfileUserMessage users;
    users.accounts = profileUsers;
    return frameOf(users);
}

QVariantMap lockDetailsRequest(const QString &consoleUser, const QString &user)
{
    // The record comes from RemoteManageNotices; this function only fixes the scope to "AllTabs"
    // and frames the result.
    return frameOf(RemoteManageNotices::lockDetails(consoleUser, user, QStringLiteral("AllTabs")));
}

QVariantMap legacyProgress(const QString &operation, const QString &state, const QString &user, const QVariant &data)
{
    OlderProgressMessage progress;
    progress.operation = operation;
    progress.state = state;
    progress.userName = user;
    progress.data = data;
    // frameOf would carry only "type" and "data", and the operation, state and user name have to
    // sit beside them, so the record writes its whole message itself.
    return progress.toMessage();
}

QVariantMap setPermisson()
{
    return frameOf(SetPermissonMessage());
}

QVariantMap fullDiskAccessCheck(bool hasAccess)
{
    FullDiskAccessCheckMessage answer;
    // The flag travels as the text "YES" or "NO", not as a boolean, so true gives "YES".
    answer.isDaemonFullDiskAccess = hasAccess ? QStringLiteral("YES") : QStringLiteral("NO");
    return frameOf(answer);
}

QVariantMap fdaMessage(bool hasAccess)
{
    FDAMessageMessage answer;
    answer.isDaemonFullDiskAccess = hasAccess ? QStringLiteral("YES") : QStringLiteral("NO");
    return frameOf(answer);
}

QVariantMap scanningStatus(const QString &profile, const QString &user, const QString &backupType, const QString &state)
{
    // The fields are filled by position. All four are strings, so swapping two of them would still
    // compile and send wrong values.
    return frameOf(ScanningStatusMessage{profile, user, backupType, state, {}});
}

QVariantMap updateFileCountZero(const QString &profile, const QString &user, const QString &backupType)
{
    UpdateFileCountMessage counts;
    counts.profile = profile;
    counts.userName = user;
    counts.fileCount = 0;
    // The size is display text made from zero by the shared formatter, while the count above stays
    // a number.
    counts.fileSize = HVUtility::formatedFileSizeAsString(QVariant(0));
    counts.backupType = backupType;
    return frameOf(counts);
}

QVariantMap archiveCleanupFetchStart(const QString &profile, const QString &user)
{
    return archiveCleanupState(profile, user, QStringLiteral("FetchStart"));
}

QVariantMap archiveCleanupState(const QString &profile, const QString &user, const QString &state)
{
    return frameOf(ArchiveCleanupStateMessage{profile, user, QStringLiteral("Online"), state, {}});
}

QVariantMap archiveCleanupDBRecreationComplete(bool success)
{
    ArchiveCleanupDBRecreationCompleteMessage done;
    done.isSuccessFull = success;
    return frameOf(done);
}

QVariantMap inProgressLog(const InProgressLogMessage &notice)
{
    return frameOf(notice);
}

QVariantMap localDriveUsedSpace(const QString &profile, const QString &user, const QString &status, const QString &error)
{
    LocalDriveUsedSpaceMessage answer;
    answer.profileName = profile;
    answer.solvaneUserName = user;
    answer.status = status;
    // An empty error leaves the record's field untouched, so a "Success" answer sent with the
    // default argument sets no error text.
    if (!error.isEmpty())
        answer.errorMssg = error;
    return frameOf(answer);
}

} // namespace ChannelMessages
