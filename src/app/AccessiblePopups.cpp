/*
 * Appends the visible pop-up menus to the children that Qt's own application root lists. The
 * count, the lookup by index and the reverse lookup each collect the open menus afresh, so an
 * index holds only until a menu opens or closes. install() registers the factory that supplies
 * this root.
 */
#include "AccessiblePopups.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QMenu>
#include <QWidget>

namespace {

// The open pop-up menus, in the order their windows were made.
QList<QMenu *> openMenus()
{
    QList<QMenu *> menus;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
            menus << menu;
    return menus;
}

class ApplicationWithPopups : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openMenus().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        // With 2 windows and 1 open menu, index 2 gives menus.at(0) and index 3 gives null.
        const QList<QMenu *> menus = openMenus();
        return index - windows < menus.size() ? QAccessible::queryAccessibleInterface(menus.at(index - windows)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const int found = QAccessibleApplication::indexOfChild(child);
        // A null child must leave here, since child->object() is called below.
        if (found >= 0 || !child)
            return found;
        // A non-menu object casts to null, which the list never holds, so the result is -1.
        const int at = int(openMenus().indexOf(qobject_cast<QMenu *>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }
};

QAccessibleInterface *rootWithPopups(const QString &, QObject *object)
{
    // Null for other objects lets Qt try its remaining factories.
    return object && object == qApp ? new ApplicationWithPopups : nullptr;
}

} // namespace

void AccessiblePopups::install()
{
    QAccessible::installFactory(rootWithPopups);
}
