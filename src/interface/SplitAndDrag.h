#pragma once
// The split view whose divider can be locked, and the window drag of the
// drawn panels, with their arithmetic kept window-free.
//
// SVSplitView draws no divider. While dragging is off its divider has no
// grab area; while on, the divider stays between the proposed minimum +
// 100 + 40 % of the width (10 % of the height for a horizontal split) and
// the proposed maximum - 45 % of the width (20 % of the height), unless
// its owner answers the limits itself (setOwnerMinimum).
//
// WindowDrag::frameFor computes the window frame of a drag from the frame
// at the press and the pointer's total travel, so the changes never add
// up error: a move shifts the frame; a resize keeps the top-left corner
// and is held to the minimum and maximum content size.
#include <QPointer>
#include <QRect>
#include <QSplitter>

#include <optional>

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
    // For an owner that answers the limits itself: every divider's minimum
    // coordinate is this, its maximum the far end.
    void setOwnerMinimum(qreal minimum) { mOwnerMinimum = minimum; }
    // Moves the first divider to pos, held to the limits.
    void dragDivider(int pos);

protected:
    QSplitterHandle *createHandle() override;

private:
    friend class SVSplitHandle;
    bool mShouldDrag = false;
    std::optional<qreal> mOwnerMinimum;
};

namespace WindowDrag {
// minimum/maximum: the content size limits (an empty maximum: none).
QRect frameFor(const QRect &pressFrame, const QPoint &delta, bool resizing, const QSize &minimum,
               const QSize &maximum);
} // namespace WindowDrag

// The drag of a drawn panel as a window move or resize: pressed in the
// resize box the whole drag resizes the window, elsewhere it moves it.
// Each step takes the frame of the press and the pointer's total travel
// (WindowDrag::frameFor), so a long drag does not drift.
class WindowDragger {
public:
    // The box in the view's own coordinates: 16 x 16 at the view's
    // bottom-right corner.
    static QRect resizeBox(const QSize &view);

    // For the view's mouse events; true when the event was the drag's.
    bool press(QWidget *view, const QPointF &local, const QPointF &global, Qt::MouseButton button);
    bool move(const QPointF &global, Qt::MouseButtons buttons);
    bool release(Qt::MouseButton button);
    bool isDragging() const { return bool(mWindow); }
    bool isResizing() const { return mResizing; }

private:
    QPointer<QWidget> mWindow;
    QRect mPressFrame;
    QPoint mPressPoint;
    bool mResizing = false;
};

// A widget whose left-button drag moves or resizes its window.
class WindowDraggingWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    const WindowDragger &dragger() const { return mDragger; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    WindowDragger mDragger;
};

// A panel with the blue title strip and its rule at its top that drags its
// window by the strip or anywhere on it, and resizes it from the box in
// its bottom-right corner.
class CustomView : public WindowDraggingWidget {
    Q_OBJECT
public:
    explicit CustomView(QWidget *parent = nullptr);
    static constexpr int kStripHeight = 13;

protected:
    void paintEvent(QPaintEvent *event) override;
};
