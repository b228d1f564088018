#pragma once
// The log list's operation icons: each record's operation code names an
// icon ("backup12px", "restore12px", ...; a code of no operation has none),
// and each icon is drawn here at 12 points, a coloured badge with the
// operation's mark, so the kinds of operation stand apart at a glance.
#include <QIcon>
#include <QString>

namespace monitor {

// The icon name of an operation code; "" for a code that is none.
QString operationIconName(const QString &optype);
// The drawn icon of a name; a null icon for "" or an unknown name.
QIcon operationIcon(const QString &name);

} // namespace monitor
