#include "BackupLook.h"

namespace BackupLook {

QFont titleFont(const Title &title, const QFont &base)
{
    // The sizes are given against a 13-point system font: here they keep
    // their distance to the desktop's own size.
    QFont font = base;
    if (base.pointSize() > 0)
        font.setPointSize(qMax(6, base.pointSize() + title.pointSize - 13));
    font.setBold(title.bold);
    return font;
}

namespace {
// One button's rules (a selector list would give ":pressed" to its last
// entry only).
QString filled(const QString &selector, const QColor &fill, const QColor &pressed, const QColor &text)
{
    return QStringLiteral("%1 { background-color: %2; color: %3; border-radius: %4px; padding: 4px 14px; }\n"
                          "%1:pressed { background-color: %5; }\n"
                          "%1:disabled { background-color: %6; color: %7; }\n")
        .arg(selector, fill.name(), text.name())
        .arg(kCornerRadius)
        .arg(pressed.name(), changeButtonLocked().name(), QColor(240, 240, 240).name());
}
} // namespace

QString styleSheet()
{
    QString sheet;
    // The primary buttons: both panes' "Backup Now" and "Schedule", both
    // cleanup panels' "Cleanup Now" and the log panel's "Close".
    for (const char *name : {"mBackupButton", "schBtn", "startMappedDriveBackupNow", "scheduleMappedDriveButton",
                             "mCleanupNowButton", "selectivecleanup", "closeLogButton"})
        sheet += filled(QStringLiteral("QPushButton#") + QLatin1String(name), primaryButton(), primaryButtonPressed(),
                        Qt::white);
    for (const char *name : {"changeBackupset", "changeBackupSetButtonMappedDrive"})
        sheet += filled(QStringLiteral("QPushButton#") + QLatin1String(name), changeButton(), changeButtonPressed(),
                        Qt::white);
    // The log panel's "View Log": white with the primary colour's border.
    sheet += QStringLiteral("QPushButton#ViewLogButton { background-color: white; color: %1; border: 1px solid %1; "
                            "border-radius: %2px; padding: 4px 14px; }\n"
                            "QPushButton#ViewLogButton:pressed { background-color: %3; }\n")
                 .arg(whiteButtonBorder().name())
                 .arg(kCornerRadius)
                 .arg(whiteButtonPressed().name());
    sheet += QStringLiteral("QPushButton#mArchiveCleanupButton, QPushButton#backupSettingsButton { color: %1; }\n")
                 .arg(linkButtonColor().name());
    sheet += QStringLiteral("QPushButton#viewExcludeButton, QPushButton#bandwidthThrottleButton, "
                            "QPushButton#sendReportButton { color: %1; border: none; text-decoration: underline; }\n")
                 .arg(linkButtonColor().name());
    sheet += QStringLiteral("QWidget#backupsetView QLabel#totalBackupSize { color: %1; }\n").arg(headerText().name());
    return sheet;
}

QString knowMoreText()
{
    return QStringLiteral(
        "Your backups are kept in this computer's folder of your account, named in the line above. "
        "Use \"Edit\" to give the folder another name: the next backups go to the folder of the new name, "
        "and what was backed up before stays in the old one.");
}

} // namespace BackupLook
