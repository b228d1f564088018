#pragma once
// The texts, fonts, colours and alignments of the login views' controls
// and of the account menu's entries, one row per control by object name.
// A title longer than its length is cut with "..." and keeps its full text
// as tooltip; a row without text keeps the control's own.
#include <QColor>
#include <QList>
#include <QString>

#include <Qt>

class QMenu;
class QWidget;

namespace LoginControlLook {

struct Look {
    QString name;        // the control's object name
    QString text;        // empty: the control keeps its text
    QString family;
    int size = 13;       // the design's points: pixels on this screen
    Qt::Alignment alignment = Qt::AlignCenter;
    int length = 0;      // 0: never cut
    QColor colour;       // invalid: the control keeps its colour
    QString toolTip;     // empty: the full title (or none)
};

// The rows of the sign-in, single sign-on, key and configuration views and
// of the thin-client window.
const QList<Look> &viewLooks();
// The account menu's entries (actions by object name).
const QList<Look> &menuLooks();

// Applies every row whose control is found below root; returns the names
// of the rows that found none.
QStringList apply(QWidget *root);
QStringList apply(QMenu *menu);

} // namespace LoginControlLook
