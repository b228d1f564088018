#include "monitor/logview/LogOperationIcons.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace monitor {

QString operationIconName(const QString &optype)
{
    static const QHash<QString, QString> names{
        {"1", "backup12px"},       {"2", "schedule12px"}, {"3", "restore12px"},   {"4", "search12px"},
        {"5", "trash12px"},        {"6", "rename12px"},   {"7", "cdp12px"},       {"8", "archcleanup12px"},
        {"9", "putback12px"},      {"10", "archive12px"}, {"11", "schedule12px"}, {"12", "Sync12px"},
        {"13", "backup12px"},      {"14", "schedule12px"}, {"15", "restore12px"}, {"16", "trash12px"},
        {"17", "default12px"},     {"18", "archcleanup12px"},
    };
    return names.value(optype.trimmed());
}

QIcon operationIcon(const QString &name)
{
    struct Look {
        QColor colour;
        QChar mark;
    };
    static const QHash<QString, Look> looks{
        {"backup12px", {QColor(0x1f, 0x7a, 0xc9), u'B'}},      {"schedule12px", {QColor(0x5b, 0x4d, 0xb7), u'S'}},
        {"restore12px", {QColor(0x2e, 0x8b, 0x57), u'R'}},     {"search12px", {QColor(0x6c, 0x75, 0x7d), u'F'}},
        {"trash12px", {QColor(0xc0, 0x39, 0x2b), u'D'}},       {"rename12px", {QColor(0xd3, 0x8b, 0x0f), u'N'}},
        {"cdp12px", {QColor(0x0e, 0x9a, 0xa7), u'C'}},         {"archcleanup12px", {QColor(0x8e, 0x44, 0xad), u'A'}},
        {"putback12px", {QColor(0x27, 0xae, 0x60), u'P'}},     {"archive12px", {QColor(0x7f, 0x8c, 0x8d), u'H'}},
        {"Sync12px", {QColor(0x16, 0xa0, 0x85), u'Y'}},        {"default12px", {QColor(0x95, 0xa5, 0xa6), u'?'}},
    };
    const auto it = looks.constFind(name);
    if (it == looks.cend())
        return QIcon();
    QIcon icon;
    // Drawn at the size shown and at twice that for dense screens.
    for (int size : {12, 24}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(it->colour);
        p.drawRoundedRect(QRectF(0, 0, size, size), size / 4.0, size / 4.0);
        QFont font;
        font.setBold(true);
        font.setPixelSize(size * 3 / 4);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(it->mark));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace monitor
