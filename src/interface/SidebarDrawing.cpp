/*
 * Computes and paints the sidebar band, the selected row's bar and rounded window grounds. The
 * shape functions only turn rectangles into numbers. The delegate's paint() gets its bar from
 * barRect() and barPath(), and the background widget takes its colours and distances from the same
 * namespace. The delegate starts signed out, so bars appear only after setIsLoggedIn(true).
 */
#include "interface/SidebarDrawing.h"

#include <QApplication>
#include <QPainter>

namespace SidebarGeometry {

QColor sideBarColor()
{
    return QColor(0, 113, 188);
}

QColor windowBackgroundColor()
{
    return Qt::white;
}

QColor ruleColor()
{
    return QColor(130, 154, 179);
}

// A row at (0, 0) of 207 by 36 gives x 1, y 1.5, width 205 + 3 = 208 and height 33 - 10 = 23.
QRectF barRect(const QRectF &row)
{
    QRectF r = row.adjusted(1, 1.5, -1, -1.5);
    r.setWidth(r.width() + 3);
    r.setHeight(r.height() - 10);
    return r;
}

// For a bar at y 1.5 of 208 by 23 the tip is (196.5, 13) and the other corners are (208, 25.5) and
// (208, 0.5), 1 past the bar's bottom and top.
QPolygonF notch(const QRectF &bar)
{
    const qreal w = bar.width(), h = bar.height(), y = bar.y();
    return QPolygonF({QPointF(w - h / 2, y + h / 2), QPointF(w, y + h + 1), QPointF(w, y - 1)});
}

QPainterPath barPath(const QRectF &row)
{
    const QRectF bar = barRect(row);
    QPainterPath rect;
    rect.addRect(bar);
    QPainterPath cut;
    cut.addPolygon(notch(bar));
    cut.closeSubpath();
    return rect.subtracted(cut);
}

} // namespace SidebarGeometry

void SidebarSelectionDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Read before the flags are cleared below, because the bar and the bold font depend on it.
    const bool selected = opt.state & QStyle::State_Selected;
    // The style's own selection and focus frame never show.
    opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    if (mLoggedIn && selected) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = QRectF(option.rect);
        const QRectF bar = SidebarGeometry::barRect(row);
        // The bar is filled white first and barPath() blue over it, so the notch stays white. The
        // base paints afterwards, which puts the text on top.
        painter->setPen(QPen(SidebarGeometry::sideBarColor(), 2));
        painter->setBrush(SidebarGeometry::windowBackgroundColor());
        painter->drawRect(bar);
        painter->setPen(Qt::NoPen);
        painter->setBrush(SidebarGeometry::sideBarColor());
        painter->drawPath(SidebarGeometry::barPath(row));
        painter->restore();
    }
    opt.palette.setColor(QPalette::Text, Qt::white);
    opt.palette.setColor(QPalette::WindowText, Qt::white);
    if (!(option.state & QStyle::State_Enabled))
        opt.palette.setColor(QPalette::Text, QColor(255, 255, 255, 150));
    opt.backgroundBrush = Qt::NoBrush;
    opt.font.setBold(selected && mLoggedIn);
    QStyledItemDelegate::paint(painter, opt, index);
}

void SidebarSelectionDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (!mLoggedIn)
        option->font.setBold(false);
}

// A base height of 17 gives 33 and is raised to 36; 24 gives 40. barRect() takes 13 off again.
QSize SidebarSelectionDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Room for the bar: it is 10 points lower than its row.
    size.setHeight(std::max(size.height() + 16, 36));
    return size;
}

namespace WindowGround {

void paint(QPainter &painter, const QRectF &bounds, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath ground;
    ground.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    painter.fillPath(ground, color);
    painter.restore();
}

void paintWindow(QWidget *window, const QColor &color)
{
    QPainter p(window);
    // Fills the corners too, which the rounded ground leaves uncovered.
    p.fillRect(window->rect(), QApplication::palette(window).color(QPalette::Window));
    paint(p, window->rect(), color);
}

} // namespace WindowGround

void MainWindowBackground::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF all = rect();
    WindowGround::paint(p, all, SidebarGeometry::windowBackgroundColor());
    // Painted after the ground, so the band's square corners cover the rounded ones on the left.
    p.fillRect(QRectF(0, 0, SidebarGeometry::kBandWidth, all.height()), SidebarGeometry::sideBarColor());
    p.setPen(QPen(SidebarGeometry::ruleColor(), 0.4));
    p.drawLine(QPointF(SidebarGeometry::kBandWidth, SidebarGeometry::kRuleFromTop),
               QPointF(all.width(), SidebarGeometry::kRuleFromTop));
}
