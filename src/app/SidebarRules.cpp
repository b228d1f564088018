#include "SidebarRules.h"

namespace SidebarRules {

QString truncateString(const QString &text)
{
    if (text.size() <= 16)
        return text;
    return QStringLiteral("%1...%2").arg(text.left(8), text.right(8));
}

QString accountButtonTitle(const QString &name)
{
    return name.size() > 21 ? truncateString(name) : name;
}

QString quotaLabelText(const QString &text)
{
    return text.size() > 29 ? truncateString(text) : text;
}

bool showsMiniPercentage(const QString &text)
{
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    digits.remove(QLatin1Char('%'));
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok && n >= 1;
}

Buttons buttonsFor(const QString &planType, bool storageService, bool privateCloud)
{
    Buttons b;
    if (!storageService)
        return b;
    if (privateCloud) {
        b.levelBar = false;
        b.percentage = false;
        return b;
    }
    if (planType == QLatin1String("SubAccount") || planType == QLatin1String("Unlimited"))
        return b;
    if (planType == QLatin1String("MobileOnly")) {
        b.levelBar = false;
        return b;
    }
    b.upgrade = true;
    return b;
}

} // namespace SidebarRules
