/*
 * Builds the frames the daemon sends to its clients, as variant maps with the type name under
 * "type" and the payload under "data". Types that have a record are filled field by field and
 * turned into a map by the record's own toFrame; the others are put together by hand through
 * message(). The functions keep no state and send nothing: the caller gets a finished map and
 * passes it on.
 */
#include "core/ChannelMessages.h"

#include "protocol/MonitorNoticeMessages.h"
#include "protocol/MonitorRequestMessages.h"
#include "protocol/RegistrationMessages.h"
#include "protocol/SizeCalculationMessages.h"
#include "remote/RemoteManageNotices.h"
#include "utility/HVUtility.h"

namespace ChannelMessages {

// The "data" key is present even when data is an invalid QVariant, so a hand-built frame keeps the
// same two keys.
QVariantMap message(const QString &type, const QVariant &data)
{
    return QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
}

namespace {

// A record's frame, as UserDS::sendData takes it.
template <class Record>
QVariantMap frameOf(const Record &record)
{
    // The key names come from the record's toFrame, so a key of these frames is changed in the
    // record, not here.
    return record.toFrame().toVariantMap();
}

} // namespace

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

QVariantMap resetProfileUser(const QMap<QString, QString> &profileUsers)
{
    ResetProfileUserMessage users;
    users.accounts = profileUsers;
    return frameOf(users);
}

// The caller cannot choose the last argument: the request is made for "AllTabs" whatever the user.
QVariantMap lockDetailsRequest(const QString &consoleUser, const QString &user)
{
    return frameOf(RemoteManageNotices::lockDetails(consoleUser, user, QStringLiteral("AllTabs")));
}

QVariantMap legacyProgress(const QString &operation, const QString &state, const QString &user, const QVariant &data)
{
    // The three extra keys sit beside "type" and "data", not inside the data: operation "Backup",
    // state "Start" and user "ann" give {type: "Progress", data, operation: "Backup", State:
    // "Start", UserName: "ann"}. Their mixed case is part of the frame, as keys are compared
    // exactly.
    QVariantMap m = message(QStringLiteral("Progress"), data);
    m.insert(QStringLiteral("operation"), operation);
    m.insert(QStringLiteral("State"), state);
    m.insert(QStringLiteral("UserName"), user);
    return m;
}

QVariantMap setPermisson()
{
    return frameOf(SetPermissonMessage());
}

namespace {
// The flag travels as the text "YES" or "NO". A Qt reader must compare the text, since QVariant's
// toBool turns "NO" into true.
QVariantMap accessFlag(bool hasAccess)
{
    return QVariantMap{{QStringLiteral("IsDaemonFullDiskAccess"), hasAccess ? QStringLiteral("YES") : QStringLiteral("NO")}};
}
} // namespace

QVariantMap fullDiskAccessCheck(bool hasAccess)
{
    return message(QStringLiteral("FullDiskAccessCheck"), accessFlag(hasAccess));
}

// Carries the same YES/NO answer as fullDiskAccessCheck under another type, but through a record;
// a change to the texts has to be made in accessFlag as well.
QVariantMap fdaMessage(bool hasAccess)
{
    FDAMessageMessage answer;
    answer.isDaemonFullDiskAccess = hasAccess ? QStringLiteral("YES") : QStringLiteral("NO");
    return answer.toFrame().toVariantMap();
}

// The state is passed through unchecked, so the caller must supply a word the application knows,
// such as "start", "stop" or "dbCleaning".
QVariantMap scanningStatus(const QString &profile, const QString &user, const QString &backupType, const QString &state)
{
    return message(QStringLiteral("scanningStatus"), QVariantMap{
                                                         {QStringLiteral("profile"), profile},
                                                         {QStringLiteral("UserName"), user},
                                                         {QStringLiteral("backuptype"), backupType},
                                                         {QStringLiteral("state"), state},
                                                     });
}

QVariantMap updateFileCountZero(const QString &profile, const QString &user, const QString &backupType)
{
    // fileCount goes out as a number, but fileSize as the display text HVUtility makes for zero
    // bytes.
    return message(QStringLiteral("UpdateFileCount"),
                   QVariantMap{
                       {QStringLiteral("profile"), profile},
                       {QStringLiteral("fileCount"), 0},
                       {QStringLiteral("fileSize"), HVUtility::formatedFileSizeAsString(QVariant(0))},
                       {QStringLiteral("backuptype"), backupType},
                       {QStringLiteral("UserName"), user},
                   });
}

QVariantMap archiveCleanupFetchStart(const QString &profile, const QString &user)
{
    return archiveCleanupState(profile, user, QStringLiteral("FetchStart"));
}

QVariantMap archiveCleanupState(const QString &profile, const QString &user, const QString &state)
{
    // "backuptype" is fixed to "Online" here, for archiveCleanupFetchStart too, which only
    // supplies the state.
    return message(QStringLiteral("archiveCleanup"), QVariantMap{
                                                         {QStringLiteral("profile"), profile},
                                                         {QStringLiteral("UserName"), user},
                                                         {QStringLiteral("backuptype"), QStringLiteral("Online")},
                                                         {QStringLiteral("state"), state},
                                                     });
}

QVariantMap archiveCleanupDBRecreationComplete(bool success)
{
    // Here the result is a real boolean, unlike the YES/NO texts above, and the data names neither
    // profile nor user.
    return message(QStringLiteral("ArchiveCleanupDBRecreationComplete"),
                   QVariantMap{{QStringLiteral("isSuccessFull"), success}});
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
    // Without an error the field keeps the record's default instead of being set to an empty text.
    if (!error.isEmpty())
        answer.errorMssg = error;
    return answer.toFrame().toVariantMap();
}

} // namespace ChannelMessages
