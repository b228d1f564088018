#pragma once
// SolvaneScheduleLogsController: the notices of a scheduled job (and of
// the scheduler's skip records and failure-day notices): a desktop
// notification, sent as "ShowDesktopNotification" to the monitor of the
// job's profile, and an e-mail, posted as a form to the account server's
// notification script, which mails the report to the user's addresses.
// Both honour the user's notification settings and an administrator's
// block; e-mails of cancelled accounts stop after five.
//
// The e-mail form's three values are each percent-encoded as a whole (the
// server decodes each once), so "+", "%", "&" and "=" in an address, a
// user name, a path or an error text arrive as written.
//
// A total quota of 0 (unknown) gives no "PercentageQuota" at all rather
// than a division by zero.
#include "scheduler/SolvaneLogsDataModel.h"

#include "model/SolvaneScheduleItem.h"
#include "model/SolvaneUserData.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/MonitorNoticeMessages.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "records/SolvaneCoreOperationProgressModel.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class SolvaneOperationDataModel;

// The account's plan as its files say; the notices name the first two.
enum class AccountPlanKind { Business, Personal, Neither };

class SolvaneScheduleLogsController {
public:
    // ---- Set by the owning operation logs controller before each use -----
    void setUserObject(const SolvaneUserData &user) { mUser = user; }
    void setOperationStatsModel(const SolvaneCoreOperationStatsModel &stats) { mStats = stats; }
    void setErrorDataModel(const std::optional<SolvaneOperationErrorDataModel> &error) { mError = error; }
    void setOpDataModel(std::shared_ptr<SolvaneOperationDataModel> data) { mOpData = std::move(data); }
    void setLogsDataModel(SolvaneLogsDataModel *logs) { mLogs = logs; }

    // Error code 1001 (cancelled account): writes the account-cancelled
    // marker.
    void createFilesAndDataForSchedulerNotificationWithCurrentOperationData();
    // The desktop notification, then (with the flag) the e-mail decision.
    void showScheduleLogs(const QString &message, bool withDetails, bool shouldDisplayEmailNotification);

    // ---- Desktop notification ---------------------------------------------
    bool shouldShowDesktopNotification();
    // The notification (none when the gate says no).
    std::optional<ShowDesktopNotificationMessage> showDesktopNotificationWithErrorMsg(const QString &message, bool withDetails);
    // The account's name, quota and kind, which every notice shows.
    ShowDesktopNotificationMessage constructDetailsforDesktopNotificationWindowForUser(const QString &user) const;
    // Used and total quota in MB.
    std::pair<double, double> getQuotaDetailsForUser(const QString &user) const;
    AccountPlanKind isBusinessUser(const QString &user) const;
    QVariantMap notificationDetailsForUser(const QString &user) const;
    QVariantMap rootNotificationDetailsForUser(const QString &user) const;
    // The next schedule of the profile's archive (frequency other than 0)
    // and its time text.
    std::optional<SolvaneScheduleItem> nextScheduledItem() const;
    static QString scheduleTimeString(const SolvaneScheduleItem &item);

    // ---- E-mail -------------------------------------------------------------
    // Decides and sends; returns whether an e-mail went out.
    bool checkForEmailNotification();
    bool shouldSendEmailNotificationForCancelledAccount();
    // The form body, the subject and the content texts.
    QByteArray getEmailString(const QString &addresses) const;
    QString getEmailSubjectString() const;
    QString getContentStrForEmail() const;
    // Addresses with every ";" and " " turned into ",".
    static QString emailAddressList(const QString &addresses);
    // The localised form of a text (the daemon carries English only).
    static QString loadLanguageString(const QString &text);

    // Posts the form; by default a synchronous HTTPS request to the account
    // server. Tests replace it. Returns the error text, or a null text on
    // success.
    using EmailPoster = std::function<QString(const QByteArray &body)>;
    static void setEmailPosterForTesting(EmailPoster poster);

    // Sends a frame by the message number's routing: nothing for a
    // continuous-protection start; scheduled jobs always to the profile's monitor, and number 37
    // also to the user's applications; other jobs numbers 1 and 10 to the
    // profile's monitor and 37 to the applications only.
    // The "ShowDesktopNotification" frame of a notice, as sendData takes it.
    static QVariantMap desktopNotificationFrame(const ShowDesktopNotificationMessage &notice);
    static void sendTCPMessageWithData(const QVariantMap &message, int messageNumber, CoreOperationStartType startType,
                                       const QString &profile, const QString &user);

private:
    bool sendEmailNotification(const QString &addresses);
    QString accountUser() const;
    QString homeFolder() const;
    void trace(const QString &text) const;
    void interactiveTrace(const QString &text) const;

    SolvaneUserData mUser;
    SolvaneCoreOperationStatsModel mStats;
    std::optional<SolvaneOperationErrorDataModel> mError;
    std::shared_ptr<SolvaneOperationDataModel> mOpData;
    SolvaneLogsDataModel *mLogs = nullptr;
};
