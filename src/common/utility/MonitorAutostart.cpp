/*
 * Fills a desktop entry template in which the off switch sets both the enabled flag and a closing
 * Hidden line.
 */
#include "utility/MonitorAutostart.h"

namespace MonitorAutostart {

QString entryText(const QString &productName, const QString &program, const QString &icon, bool off)
{
    // All places are filled in one pass, so a "%2" inside a name stays text.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1 Monitor\nExec=%2\nIcon=%3\n"
                          "X-GNOME-Autostart-enabled=%4\nNoDisplay=true\n%5")
        .arg(productName, program, icon, off ? QStringLiteral("false") : QStringLiteral("true"),
             off ? QStringLiteral("Hidden=true\n") : QString());
}

} // namespace MonitorAutostart
