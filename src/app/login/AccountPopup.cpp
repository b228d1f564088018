#include "AccountPopup.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>

namespace {
const QColor kBorder(187, 202, 211);
const QColor kBackground(247, 252, 252);
constexpr qreal kRadius = 4.0;
} // namespace

AccountPopup::AccountPopup(QWidget *parent) : QMenu(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // The panel's shape is cut by a mask, not drawn on a see-through
    // window: without a compositing manager a see-through window shows
    // black wherever nothing is drawn.
    // Room for the arrow above or below the entries (the side away from
    // the arrow is a little more padding).
    setContentsMargins(0, kArrowHeight, 0, kArrowHeight);
    // Only this pop-up's own look: a submenu (the bandwidth tests) keeps the
    // ordinary menu's, which draws its own background.
    setStyleSheet(QStringLiteral(
        "AccountPopup { background: transparent; border: none; padding: 2px 4px; }"
        "AccountPopup::item { color: rgb(0,113,188); padding: 5px 22px 5px 16px; background: transparent; }"
        "AccountPopup::item:selected { background: rgba(0,113,188,28); border-radius: 3px; }"
        "AccountPopup::item:disabled { color: rgb(150,160,170); }"
        "AccountPopup::separator { height: 1px; background: rgb(220,226,230); margin: 4px 10px; }"));
}

QPainterPath AccountPopup::bubble() const
{
    const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QRectF body = mAbove ? all.adjusted(0, 0, 0, -kArrowHeight) : all.adjusted(0, kArrowHeight, 0, 0);
    QPainterPath path;
    path.addRoundedRect(body, kRadius, kRadius);
    QPainterPath arrow;
    const qreal base = mAbove ? body.bottom() - 1 : body.top() + 1;
    arrow.moveTo(mArrowX - kArrowHalfWidth, base);
    arrow.lineTo(mArrowX, mAbove ? all.bottom() : all.top());
    arrow.lineTo(mArrowX + kArrowHalfWidth, base);
    arrow.closeSubpath();
    return path.united(arrow);
}

void AccountPopup::updateShape()
{
    // The pixels the panel and its arrow cover, their rims included.
    QPainterPathStroker rim;
    rim.setWidth(2.0);
    const QPainterPath path = bubble();
    setMask(QRegion(path.united(rim.createStroke(path)).toFillPolygon().toPolygon()));
}

void AccountPopup::resizeEvent(QResizeEvent *event)
{
    QMenu::resizeEvent(event);
    updateShape();
}

AccountPopup::Placement AccountPopup::place(const QRect &buttonRect, const QSize &size, const QRect &screen,
                                            const QRect &window)
{
    const QPoint anchor = buttonRect.center() + QPoint(-10, 5);
    Placement p;
    int left = anchor.x() - qRound(0.7 * size.width());
    int top = anchor.y() + 5;
    const int aboveTop = buttonRect.top() - 5 - size.height();
    if (window.isValid() && top + size.height() - 1 > window.bottom()
        && aboveTop >= (screen.isValid() ? screen.top() : window.top())) {
        p.above = true;
        top = aboveTop;
    }
    if (screen.isValid()) {
        left = qBound(screen.left(), left, qMax(screen.left(), screen.right() - size.width() + 1));
        top = qBound(screen.top(), top, qMax(screen.top(), screen.bottom() - size.height() + 1));
    }
    p.topLeft = QPoint(left, top);
    // The arrow keeps clear of the rounded corners.
    p.arrowX = qBound(kArrowHalfWidth + 4, anchor.x() - left, qMax(kArrowHalfWidth + 4, size.width() - kArrowHalfWidth - 4));
    return p;
}

void AccountPopup::showEvent(QShowEvent *event)
{
    // The button this pop-up belongs to, when one shows it.
    const QToolButton *button = nullptr;
    for (QWidget *w : QApplication::allWidgets())
        if (auto *b = qobject_cast<QToolButton *>(w); b && b->menu() == this && b->isVisible())
            button = b;
    mArrowX = width() / 2;
    if (button) {
        const QRect rect(button->mapToGlobal(QPoint(0, 0)), button->size());
        QScreen *screen = button->screen();
        const Placement p = place(rect, size(), screen ? screen->availableGeometry() : QRect(),
                                  button->window()->frameGeometry());
        mAbove = p.above;
        move(p.topLeft);
        mArrowX = p.arrowX;
    }
    updateShape();
    QMenu::showEvent(event);
}

void AccountPopup::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Under the mask's rim, outside the panel: the panel's own colour,
        // never an undrawn pixel.
        painter.fillRect(rect(), kBackground);
        const QPainterPath path = bubble();
        painter.setPen(QPen(kBorder, 1.0));
        painter.setBrush(kBackground);
        painter.drawPath(path);
    }
    QMenu::paintEvent(event);
}
