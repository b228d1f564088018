#pragma once
// The split view whose divider can be locked, and the window drag of the
// drawn panels, with their arithmetic kept window-free.
//
// SVSplitView draws no divider. While dragging is off its divider has no
// grab area; while on, the divider stays between the proposed minimum +
// 100 + 40 % of the width (10 % of the height for a horizontal split) and
// the proposed maximum - 45 % of the width (20 % of the height).
//
// WindowDrag::frameFor computes the window frame of a drag from the frame
// at the press and the pointer's total travel, so the changes never add
// up error: a move shifts the frame; a resize keeps the top-left corner
// and is held to the minimum and maximum content size.
#include <QRect>
#include <QSplitter>

namespace SplitLimits {
qreal minCoordinate(qreal proposedMinimum, Qt::Orientation orientation, const QSizeF &frame);
qreal maxCoordinate(qreal proposedMaximum, Qt::Orientation orientation, const QSizeF &frame);
} // namespace SplitLimits

class SVSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit SVSplitView(Qt::Orientation orientation, QWidget *parent = nullptr);

    void setShouldDrag(bool shouldDrag);
    bool shouldDrag() const { return mShouldDrag; }
    // Moves the first divider to pos, held to the limits.
    void dragDivider(int pos);

protected:
    QSplitterHandle *createHandle() override;

private:
    friend class SVSplitHandle;
    bool mShouldDrag = false;
};

namespace WindowDrag {
// minimum/maximum: the content size limits (an empty maximum: none).
QRect frameFor(const QRect &pressFrame, const QPoint &delta, bool resizing, const QSize &minimum,
               const QSize &maximum);
} // namespace WindowDrag
