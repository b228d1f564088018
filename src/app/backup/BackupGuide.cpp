/*
 * Paints hint bubbles over a page and works out where each one fits. place() does the geometry: it
 * collects the page's visible buttons and column headers, then gives each target the first
 * candidate spot that is free. Painting and the two query methods each run it anew, so no position
 * is stored that could go stale. The event filter keeps the overlay's rectangle equal to the
 * page's, which is why page coordinates serve unchanged as overlay coordinates.
 */
#include "BackupGuide.h"

#include "BackupLook.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kPadding = 8;
// Both the width of an arrow's base and the gap left for it between bubble and button.
constexpr int kArrow = 14;
}

GuideOverlay::GuideOverlay(QWidget *page)
    : QWidget(page)
{
    setObjectName(QStringLiteral("backupGuide"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    page->installEventFilter(this);
    setGeometry(page->rect());
    // Without an explicit hide, a child made before its page is shown would appear together with
    // it.
    hide();
}

bool GuideOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        setGeometry(parentWidget()->rect());
        // A layout request can move buttons while the page keeps its size; setGeometry() then
        // changes nothing, so the repaint is asked for here.
        update();
    }
    return QWidget::eventFilter(watched, event);
}

QList<GuideOverlay::Placed> GuideOverlay::place() const
{
    QList<QRect> obstacles;
    for (const QAbstractButton *button : parentWidget()->findChildren<QAbstractButton *>())
        if (button->isVisible())
            obstacles << QRect(button->mapTo(parentWidget(), QPoint(0, 0)), button->size());
    // The lists' column headers are controls too (a click sorts).
    for (const QHeaderView *header : parentWidget()->findChildren<QHeaderView *>())
        if (header->isVisible())
            obstacles << QRect(header->mapTo(parentWidget(), QPoint(0, 0)), header->size());
    const QFontMetrics metrics(font());
    QList<Placed> placed;
    for (const Target &target : mTargets) {
        // The pointer is null when no widget was given or when it has since been destroyed.
        if (!target.widget || !target.widget->isVisible())
            continue;
        const QRect b(target.widget->mapTo(parentWidget(), QPoint(0, 0)), target.widget->size());
        const QSize size(metrics.horizontalAdvance(target.text) + 2 * kPadding, metrics.height() + 2 * kPadding);
        // Centred on the button, but kept 2 pixels inside the page: with a page 400 wide, a bubble
        // 120 wide and a button centred at 380, 320 becomes 278. The inner max keeps the upper
        // bound from falling below the lower, which std::clamp requires; a bubble too wide for the
        // page is then turned down by free().
        const int x = std::clamp(b.center().x() - size.width() / 2, 2, std::max(2, width() - size.width() - 2));
        // Neither the bubble nor its arrow may cover another button or a
        // bubble placed before it.
        const auto free = [&](const Placed &p) {
            if (!rect().contains(p.bubble))
                return false;
            QPainterPath shape;
            // Winding fill counts the area where arrow and bubble overlap as covered; the default
            // odd-even rule would make it a hole.
            shape.setFillRule(Qt::WindingFill);
            shape.addRect(p.bubble);
            shape.addPolygon(p.arrow);
            // The target's own rectangle is among the obstacles and has to be exempt, since the
            // above-left arrow ends inside it.
            for (const QRect &o : obstacles)
                if (o != b && shape.intersects(QRectF(o)))
                    return false;
            // Earlier targets choose first and later ones must give way, so the order of mTargets
            // decides who gets a tight spot.
            for (const Placed &other : placed)
                if (shape.intersects(QRectF(other.bubble)))
                    return false;
            return true;
        };
        QList<Placed> candidates;
        {
            const QRect above(QPoint(x, b.top() - kArrow - size.height()), size);
            // Near a page edge the arrow's base stays within the bubble while its tip still points
            // at the button's centre, so the arrow slants.
            const int ax = std::clamp(b.center().x(), above.left() + kArrow, above.right() - kArrow);
            candidates << Placed{above,
                                 QPolygonF{QPointF(ax - kArrow / 2.0, above.bottom()), QPointF(ax + kArrow / 2.0, above.bottom()),
                                           QPointF(b.center().x(), b.top() - 2)},
                                 target.text};
        }
        {
            const QRect left(QPoint(b.left() - kArrow - size.width(), b.center().y() - size.height() / 2), size);
            candidates << Placed{left,
                                 QPolygonF{QPointF(left.right(), left.center().y() - kArrow / 2.0),
                                           QPointF(left.right(), left.center().y() + kArrow / 2.0),
                                           QPointF(b.left() - 2, b.center().y())},
                                 target.text};
        }
        {
            // No gap here: the bubble meets the button corner to corner, and the arrow reaches 2
            // pixels into the button.
            const QRect aboveLeft(QPoint(b.left() - size.width(), b.top() - size.height()), size);
            candidates << Placed{aboveLeft,
                                 QPolygonF{QPointF(aboveLeft.right() - kArrow, aboveLeft.bottom()),
                                           QPointF(aboveLeft.right(), aboveLeft.bottom() - kArrow / 2.0),
                                           QPointF(b.left() + 2, b.top() + 2)},
                                 target.text};
        }
        {
            // QRect::bottom() is the last row inside the rectangle, hence the 1: a button with top
            // 100 and height 30 has bottom 129, and the bubble starts at 144.
            const QRect below(QPoint(x, b.bottom() + 1 + kArrow), size);
            const int ax = std::clamp(b.center().x(), below.left() + kArrow, below.right() - kArrow);
            candidates << Placed{below,
                                 QPolygonF{QPointF(ax - kArrow / 2.0, below.top()), QPointF(ax + kArrow / 2.0, below.top()),
                                           QPointF(b.center().x(), b.bottom() + 2)},
                                 target.text};
        }
        // Where every place would cover another button (the network
        // drives' row right above the online pane's), the button goes
        // without a bubble.
        for (const Placed &p : std::as_const(candidates))
            if (free(p)) {
                placed << p;
                break;
            }
    }
    return placed;
}

QList<QRect> GuideOverlay::bubbles() const
{
    QList<QRect> rects;
    for (const Placed &p : place())
        rects << p.bubble;
    return rects;
}

QList<QPainterPath> GuideOverlay::shapes() const
{
    QList<QPainterPath> paths;
    for (const Placed &p : place()) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.addRect(p.bubble);
        path.addPolygon(p.arrow);
        paths << path;
    }
    return paths;
}

void GuideOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Placed &p : place()) {
        QPainterPath path;
        path.addRoundedRect(p.bubble, 6, 6);
        path.addPolygon(p.arrow);
        // The painter keeps its pen from one bubble to the next, so the white text pen must be
        // cleared before the next shape is filled.
        painter.setPen(Qt::NoPen);
        painter.setBrush(BackupLook::primaryButton());
        painter.drawPath(path.simplified());
        painter.setPen(Qt::white);
        painter.drawText(p.bubble, Qt::AlignCenter, p.text);
    }
}
