#pragma once
// How the Backup tab dresses itself: the light colours, fonts and titles
// of its buttons, boxes and panels, as constants, and the style sheet
// built from them. The application runs in the light appearance only.
#include <QColor>
#include <QFont>
#include <QString>

namespace BackupLook {

// Primary buttons (Backup Now, Schedule, Cleanup Now, Close) and pressed.
inline QColor primaryButton() { return QColor(0, 113, 188); }
inline QColor primaryButtonPressed() { return QColor(0, 73, 122); }
// "Change..." and pressed; its look while the administrator locked the set.
inline QColor changeButton() { return QColor(102, 147, 177); }
inline QColor changeButtonPressed() { return QColor(54, 94, 121); }
inline QColor changeButtonLocked() { return QColor::fromRgbF(0.7804f, 0.8745f, 0.9608f); }
// The log panel's white "View Log": pressed fill and border.
inline QColor whiteButtonPressed() { return QColor(169, 214, 244); }
inline QColor whiteButtonBorder() { return QColor(0, 113, 188); }
// Boxes: the path box's fill and border; the header texts.
inline QColor headerBoxFill() { return QColor(234, 240, 244); }
inline QColor headerBoxBorder() { return QColor(130, 154, 179); }
inline QColor headerText() { return QColor(72, 72, 72); }
// Titles of the notification, the cleanup list and the network header.
inline QColor titleText() { return QColor(0, 113, 188); }
// Links: "[Know more]" and the links of the tool buttons.
inline QColor knowMoreColor() { return QColor::fromRgbF(0.0f, 0.443f, 0.7372f); }
inline QColor linkButtonColor() { return QColor::fromRgbF(0.152941f, 0.423529f, 0.729412f); }
// The know-more panel's pale yellow.
inline QColor knowMorePanelColor() { return QColor::fromRgbF(0.996f, 1.0f, 0.8588f); }
// Rounded corners of the button swatches, in points.
constexpr int kCornerRadius = 4;

// The cleanup titles are bold: they start a deletion on the server, set
// apart from the tab's other buttons.
struct Title {
    const char *text;
    int pointSize;
    bool bold;
};
inline constexpr Title kBackupNow{"Backup Now", 14, false};
inline constexpr Title kSchedule{"Schedule", 14, false};
inline constexpr Title kChange{"Change...", 13, false};
inline constexpr Title kArchiveCleanup{"Archive Cleanup", 13, true};
inline constexpr Title kCleanupNow{"Cleanup Now", 13, true};
// The countdown to a delayed backup: a 14-point line in a muted slate.
inline constexpr Title kCountdown{"", 14, false};
inline QColor countdownText() { return QColor(59, 77, 89, 204); }
inline constexpr Title kViewLog{"View Log", 14, false};
inline constexpr Title kClose{"Close", 14, false};

QFont titleFont(const Title &title, const QFont &base);
// The style sheet of the tab's buttons and boxes, by object name.
QString styleSheet();
// What "[Know more]" explains.
QString knowMoreText();

} // namespace BackupLook
