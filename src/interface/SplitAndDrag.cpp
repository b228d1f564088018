#include "interface/SplitAndDrag.h"

#include <QMouseEvent>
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
    const qreal low = SplitLimits::minCoordinate(0, orientation(), size());
    const qreal high = SplitLimits::maxCoordinate(extent, orientation(), size());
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
