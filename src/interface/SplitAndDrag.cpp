#include "interface/SplitAndDrag.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitterHandle>

#include <algorithm>

namespace SplitLimits {

qreal minCoordinate(qreal proposedMinimum, Qt::Orientation orientation, const QSizeF &frame)
{
    // A vertical divider splits the width (Qt: a horizontal splitter).
    return proposedMinimum + 100
           + (orientation == Qt::Horizontal ? 0.4 * frame.width() : 0.1 * frame.height());
}

qreal maxCoordinate(qreal proposedMaximum, Qt::Orientation orientation, const QSizeF &frame)
{
    return proposedMaximum - (orientation == Qt::Horizontal ? 0.45 * frame.width() : 0.2 * frame.height());
}

} // namespace SplitLimits

class SVSplitHandle : public QSplitterHandle {
public:
    SVSplitHandle(Qt::Orientation orientation, SVSplitView *parent) : QSplitterHandle(orientation, parent), mView(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override {}
    void mousePressEvent(QMouseEvent *event) override
    {
        if (mView->shouldDrag())
            QSplitterHandle::mousePressEvent(event);
        else
            event->ignore();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!mView->shouldDrag() || !(event->buttons() & Qt::LeftButton))
            return;
        const QPoint inView = mapTo(mView, event->position().toPoint());
        mView->dragDivider(orientation() == Qt::Horizontal ? inView.x() : inView.y());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (mView->shouldDrag())
            QSplitterHandle::mouseReleaseEvent(event);
    }

private:
    SVSplitView *mView;
};

SVSplitView::SVSplitView(Qt::Orientation orientation, QWidget *parent) : QSplitter(orientation, parent)
{
    setObjectName(QStringLiteral("splitView"));
    setHandleWidth(1);
    setChildrenCollapsible(false);
}

QSplitterHandle *SVSplitView::createHandle()
{
    return new SVSplitHandle(orientation(), this);
}

void SVSplitView::setShouldDrag(bool shouldDrag)
{
    mShouldDrag = shouldDrag;
    for (int i = 1; i < count(); ++i) {
        handle(i)->setCursor(shouldDrag ? (orientation() == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor)
                                        : Qt::ArrowCursor);
    }
}

void SVSplitView::dragDivider(int pos)
{
    if (!mShouldDrag || count() < 2)
        return;
    const qreal extent = orientation() == Qt::Horizontal ? width() : height();
    const qreal low = mOwnerMinimum ? *mOwnerMinimum : SplitLimits::minCoordinate(0, orientation(), size());
    const qreal high = mOwnerMinimum ? extent : SplitLimits::maxCoordinate(extent, orientation(), size());
    moveSplitter(int(std::clamp<qreal>(pos, low, std::max(low, high))), 1);
}

namespace WindowDrag {

QRect frameFor(const QRect &pressFrame, const QPoint &delta, bool resizing, const QSize &minimum, const QSize &maximum)
{
    QRect frame = pressFrame;
    if (!resizing) {
        frame.translate(delta);
        return frame;
    }
    int w = pressFrame.width() + delta.x();
    int h = pressFrame.height() + delta.y();
    if (maximum.isValid() && maximum.width() > 0)
        w = std::min(w, maximum.width());
    if (maximum.isValid() && maximum.height() > 0)
        h = std::min(h, maximum.height());
    w = std::max(w, minimum.width());
    h = std::max(h, minimum.height());
    frame.setSize(QSize(w, h));
    return frame;
}

} // namespace WindowDrag

QRect WindowDragger::resizeBox(const QSize &view)
{
    return QRect(view.width() - 16, view.height() - 16, 16, 16);
}

bool WindowDragger::press(QWidget *view, const QPointF &local, const QPointF &global, Qt::MouseButton button)
{
    if (button != Qt::LeftButton || !view)
        return false;
    mWindow = view->window();
    mResizing = resizeBox(view->size()).contains(local.toPoint());
    // The window's place is its frame's, its size the content's: the two
    // that move() and resize() take.
    mPressFrame = QRect(mWindow->pos(), mWindow->size());
    mPressPoint = global.toPoint();
    return true;
}

bool WindowDragger::move(const QPointF &global, Qt::MouseButtons buttons)
{
    if (!mWindow)
        return false;
    if (!(buttons & Qt::LeftButton)) {
        mWindow.clear();
        return false;
    }
    const QRect frame = WindowDrag::frameFor(mPressFrame, global.toPoint() - mPressPoint, mResizing,
                                             mWindow->minimumSize(), mWindow->maximumSize());
    if (mResizing)
        mWindow->resize(frame.size());
    else
        mWindow->move(frame.topLeft());
    return true;
}

bool WindowDragger::release(Qt::MouseButton button)
{
    if (!mWindow || button != Qt::LeftButton)
        return false;
    mWindow.clear();
    return true;
}

CustomView::CustomView(QWidget *parent) : WindowDraggingWidget(parent)
{
    setObjectName(QStringLiteral("customView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CustomView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    // The title strip along the top, darker towards its lower edge, and a
    // thin rule two points above that edge.
    const QRectF strip(2, 0, width() - 4, kStripHeight);
    QLinearGradient g(strip.topLeft(), strip.bottomLeft());
    g.setColorAt(0.0, QColor::fromRgbF(0.49f, 0.71f, 0.83f));
    g.setColorAt(0.9, QColor::fromRgbF(0.43f, 0.62f, 0.78f));
    p.fillRect(strip, g);
    p.setPen(QPen(QColor::fromRgbF(0.4549f, 0.5529f, 0.6196f), 0.25));
    p.drawLine(QPointF(strip.left(), strip.bottom() - 2), QPointF(strip.right(), strip.bottom() - 2));
}

void WindowDraggingWidget::mousePressEvent(QMouseEvent *event)
{
    if (!mDragger.press(this, event->position(), event->globalPosition(), event->button()))
        QWidget::mousePressEvent(event);
}

void WindowDraggingWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!mDragger.move(event->globalPosition(), event->buttons()))
        QWidget::mouseMoveEvent(event);
}

void WindowDraggingWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (!mDragger.release(event->button()))
        QWidget::mouseReleaseEvent(event);
}
