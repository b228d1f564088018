#pragma once
// The main window's sidebar look: the blue band behind the tab list, the
// rule under the window's top strip, and the selected row's bar with a
// light notch at its right end that points at the page it opens.
//
// SidebarGeometry holds the arithmetic, free of any widget, so the shapes
// are tested as numbers. SidebarSelectionDelegate draws the list's rows:
// signed out it draws no selection at all (not even the style's), signed in
// only the selected rows get the bar. MainWindowBackground paints the band
// and the rule behind the window's contents.
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QStyledItemDelegate>
#include <QWidget>

namespace SidebarGeometry {

// The band's width and the distance of the rule from the window's top.
constexpr qreal kBandWidth = 207;
constexpr qreal kRuleFromTop = 84;

QColor sideBarColor();          // (0, 113, 188)
QColor windowBackgroundColor(); // white
QColor ruleColor();             // (130, 154, 179)

// The bar over a selected row: the row inset by 1 horizontally and 1.5
// vertically, 3 wider and 10 lower.
QRectF barRect(const QRectF &row);
// The notch: (W - H/2, Y + H/2), (W, Y + H + 1), (W, Y - 1), with W, H and
// Y the bar's width, height and top (W is an x coordinate of its own).
QPolygonF notch(const QRectF &bar);
// The bar with the notch cut out of its right end (the shape filled in the
// sidebar colour).
QPainterPath barPath(const QRectF &row);

} // namespace SidebarGeometry

class SidebarSelectionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setIsLoggedIn(bool loggedIn) { mLoggedIn = loggedIn; }
    bool isLoggedIn() const { return mLoggedIn; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // The base's paint sets the options up again from the model, so the
    // selected row's bold font is ruled out here: signed out no row shows
    // as the chosen one.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    bool mLoggedIn = false;
};

// A window's ground: its colour in a rectangle with corners rounded by 7
// over the bounds; what lies outside the corners is left as it was.
namespace WindowGround {
constexpr qreal kCornerRadius = 7;
void paint(QPainter &painter, const QRectF &bounds, const QColor &color);
// For a top-level window: its platform colour in the corners, the ground
// over the rest.
void paintWindow(QWidget *window, const QColor &color);
// The monitor's windows' pale ground (0.97, 0.99, 0.99).
inline QColor monitorColor() { return QColor::fromRgbF(0.97f, 0.99f, 0.99f); }
} // namespace WindowGround

class MainWindowBackground : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};
