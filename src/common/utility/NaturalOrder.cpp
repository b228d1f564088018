#include "utility/NaturalOrder.h"

#include <QCollator>
#include <QLocale>

int NaturalOrder::compare(const QString &a, const QString &b)
{
    static thread_local const QCollator collator = [] {
        // The C locale's collation has no numeric mode.
        const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const int order = collator.compare(a, b);
    // Names equal but for case still have one order, so a sort is stable
    // whatever the list's first order was.
    return order != 0 ? order : a.compare(b);
}
