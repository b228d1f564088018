#pragma once
// The content rules of a job-result or account-status notification, apart
// from how it is shown: which title, message, count rows, quota line and
// actions one details dictionary gives.
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace monitor {

struct NotificationFacts {
    bool statusRequest = false;        // asked for from the status menu
    bool businessUser = false;
    bool cancelledMarker = false;      // the account's cancelled-account marker exists
    bool usedSpaceOnly = false;        // the account-type text is "true"
    bool storageServiceUser = true;    // the account is a storage-service account
    QString schedulerStatusText;       // "0": all scheduled jobs disabled
    QString sessionLogsFolders;        // the user's session-log folders, ":"-separated
    // The account's quota record (megabytes): what the figures are when the
    // details come before the quota was known. 0: not known.
    double recordUsedMB = 0;
    double recordTotalMB = 0;
};

struct NotificationContent {
    bool show = false;                 // false: refresh only, nothing to show
    bool messageLayout = false;        // message layout (no count rows)
    bool cancelled = false;            // handled as cancelled: the marker is (re)written
    QString summary;
    QString message;                   // the next-job / error / status message
    QString reactivationLink;          // empty when none
    QString statusTitle;
    QStringList rows;                  // "label value" lines of the status section
    QString quotaLine;
    QString upgradeText;               // empty when the upgrade section is hidden
    QString username;                  // the account, shown at the top
    QString syncStatus;                // the first line of the sync status; empty when none
    QString sessionLogPath;            // non-empty: offer "View Log"
    bool offerDontShowAgain = false;
    QString body() const;
};

NotificationContent notificationContent(const QVariantMap &details, const NotificationFacts &facts);

// The facts of the running user's files for an account user.
NotificationFacts notificationFactsFor(const QString &user, bool statusRequest, bool businessUser);

} // namespace monitor
