#pragma once
// AccessiblePopups: the application's accessible root that also lists the
// pop-up menus open at the moment (the account pop-up, a row's menu).
// Qt's own root leaves every pop-up window out of its children, so an
// assistive tool that walks the tree from the application never meets an
// open menu or its entries; a menu's accessible parent is the application
// all the same. Installed once, right after the QApplication is made and
// before any accessible object is asked for.
class AccessiblePopups {
public:
    static void install();
};
