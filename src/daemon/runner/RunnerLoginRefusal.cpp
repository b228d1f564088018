/*
 * Sorts the daemon's saved login output into a refusal kind by searching it for fixed phrases, and
 * turns the kind into the texts and flags a caller logs, sends or acts on. Reading, classifying
 * and wording are separate steps, and no state is kept between calls.
 */
#include "runner/RunnerLoginRefusal.h"

#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFile>

namespace RunnerLoginRefusal {

QString outputPath() { return Paths::rooted(HVLocalizedString(QStringLiteral("SchedulerLoginInfo"))); }

std::optional<QString> readOutput()
{
    QFile output(outputPath());
    // A file that cannot be opened gives nullopt and an empty one an empty string, so a caller can
    // tell no output from output that says nothing.
    if (!output.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(output.read(1 << 20));
}

Kind kindOf(const QString &loginOutput)
{
    // The phrases are matched with case and in this order, the first hit deciding: output holding
    // both the maintenance and the version phrase counts as Maintenance.
    if (loginOutput.contains(QLatin1String("account is under maintenance")))
        return Kind::Maintenance;
    if (loginOutput.contains(QLatin1String("@ERROR: protocol version mismatch")))
        return Kind::VersionMismatch;
    if (loginOutput.contains(QLatin1String("@ERROR: account has been cancelled")))
        return Kind::Cancelled;
    return Kind::Other;
}

QString olderVersionText()
{
    return QStringLiteral("You are currently using an older version of the application. Download and install the "
                          "latest version from ")
           + HVLocalizedString(QStringLiteral("PublicWebSiteAddress"));
}

QString failureText(Kind kind, const QString &account)
{
    switch (kind) {
    case Kind::Maintenance:
        return QStringLiteral("Failed to login to '%1' account. Reason: Your account is under maintenance").arg(account);
    case Kind::VersionMismatch:
        return olderVersionText();
    case Kind::Cancelled:
        return QStringLiteral("Failed to login to '%1' account. Reason: Your account has been cancelled").arg(account);
    case Kind::Other:
        // Leaves the switch for the connection text below, which is thus also the wording for
        // empty output.
        break;
    }
    return QStringLiteral("Failed to login to '%1' account. Possible reason: Ensure that you do not have an "
                          "intermittent internet connection.")
        .arg(account);
}

Scheduled forSchedule(Kind kind, int expired, const QString &account)
{
    const QString cancelled = QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been canceled.").arg(account);
    Scheduled s;
    // Set for every kind first; only an expired value of 1 or 2 under Kind::Other replaces it
    // below.
    s.failure = failureText(kind, account);
    switch (kind) {
    case Kind::Maintenance:
        s.sent = QStringLiteral("Unable to connect to the server.\nReason: account '%1' is under maintenance. Try later.").arg(account);
        s.report = QStringLiteral("sendNotificationReports 01");
        s.failureDay = s.reminder = true;
        return s;
    case Kind::VersionMismatch:
        s.sent = s.failure;
        s.report = QStringLiteral("sendNotificationReports 01");
        s.reminder = true;
        return s;
    case Kind::Cancelled:
        s.sent = cancelled;
        s.report = QStringLiteral("sendNotificationReports 02");
        s.failureDay = true;
        return s;
    case Kind::Other:
        break;
    }
    // Reached only for Kind::Other, the other kinds having returned. The three flags stay false
    // here, so this answer counts no failure day and asks no reminder.
    if (expired == 2 || expired == 1) {
        s.failure = expired == 2
                        ? QStringLiteral("Unable to connect to the server.\nReason: account '%1' has been canceled.").arg(account)
                        : QStringLiteral("Unable to connect to the server. \nReason: account '%1' has expired.").arg(account);
        s.sent = cancelled;
        s.report = QStringLiteral("sendNotificationReports 4");
        return s;
    }
    s.sent = s.failure;
    s.report = QStringLiteral("sendNotificationReports 5");
    s.failureDay = s.details = true;
    return s;
}

} // namespace RunnerLoginRefusal
