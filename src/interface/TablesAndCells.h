#pragma once
// The table pieces of the file trees and lists, with their geometry kept
// window-free (CellGeometry):
//
//   ImageAndTextCell         the file trees' name cell: a 16 x 16 icon left
//                            of the text (11 points, on a line 3.7 points
//                            above the row's foot); the row is 3 points
//                            wider than its text, 19 with an icon.
//   ImageAndTextAndCheckBox  a check box with an icon and a title; only a
//                            press on the box (x <= rect.x + 21) toggles it.
//   KeyDownInTableView       Backspace and Delete ask for the selected rows'
//                            removal (deleteRequested); Ctrl+A selects all.
//                            KeyDownInListWidget is the same over an
//                            item-based list (the exclusion lists).
//   SingleClickHeader        a header that drops double clicks, so they
//                            never reach sorting or resizing.
//   WheelFreeScrollArea      a scroll area without scroll bars that the
//                            wheel never scrolls.
//   DraggableTableView       the set lists: after the table's own handling
//                            Delete and Backspace ask for the selected rows'
//                            removal (deleteIndexes); Ctrl+A selects all; a
//                            right click on a row outside the selection
//                            selects that row alone, on one inside it keeps
//                            the selection, before the context menu opens.
//                            DraggableTableWidget and DraggableListWidget
//                            are the same over item-based tables and lists.
//   ProgressIndicatorCell    a bar cell: white, with the value's percentage
//                            of its width in green from the left.
#include <QHeaderView>
#include <QRectF>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QListWidget>
#include <QTableView>
#include <QTableWidget>

#include <functional>

namespace CellGeometry {
constexpr int kIcon = 16;
QRectF imageRect(const QRectF &bounds, bool hasIcon);
// The text's line lies this far above the row's foot.
constexpr qreal kTitleLift = 3.7;
// The field editor's frame: right of the icon, the row's height.
QRectF titleRect(const QRectF &bounds, qreal textHeight, bool hasIcon);
// The text's rectangle in a frame, one text line high.
QRectF regularTitleRect(const QRectF &bounds, qreal textHeight);
// Where the text is drawn: the regular rectangle moved 3 points right.
QRectF interiorTextRect(const QRectF &frame, qreal textHeight);
// What is left for the text once the icon is drawn: from the whole
// point 3 past the icon to the bounds' right edge.
QRectF textFrame(const QRectF &bounds, bool hasIcon);
int cellWidth(int baseWidth, bool hasIcon);
// Whether a press at x falls on the check box of a cell at rectX.
bool hitsCheckBox(qreal x, qreal rectX);
// The delete keys as the first character of a key press: 8 (backspace)
// and 0xF728 (forward delete); Qt's keys map onto them.
bool isDeleteCharacter(uint character);
uint characterForKey(int qtKey);
} // namespace CellGeometry

class ImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
};

class ImageAndTextAndCheckBox : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
};

namespace KeyDownRows {
// A key press: Delete or Backspace answer true (the caller asks for the
// removal) and Ctrl+A selects all; every other key goes to `base`.
bool keyPress(QAbstractItemView *view, QKeyEvent *event, const std::function<void()> &base);
} // namespace KeyDownRows

class KeyDownInTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

signals:
    void deleteRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

class KeyDownInListWidget : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

signals:
    void deleteRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

class SingleClickHeader : public QHeaderView {
    Q_OBJECT
public:
    using QHeaderView::QHeaderView;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

class WheelFreeScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit WheelFreeScrollArea(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};

class DraggableTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    // The selected rows, in order.
    QList<int> selectedRows() const;

signals:
    void deleteIndexes(const QList<int> &rows);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};

// The set lists' keys and right clicks, whatever the view's base.
namespace DraggableRows {
// The selected rows of a view, in order.
QList<int> selectedRows(const QAbstractItemView *view);
// A key press: Ctrl+A selects all; any other key goes to `base` first,
// then Delete or Backspace answer the selected rows (empty otherwise).
QList<int> keyPress(QAbstractItemView *view, QKeyEvent *event, const std::function<void()> &base);
// A right press: ignored while disabled; a row outside the selection
// becomes the only one selected. True when the press was a right press.
bool rightPress(QAbstractItemView *view, QMouseEvent *event);
} // namespace DraggableRows

class DraggableTableWidget : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
    QList<int> selectedRows() const { return DraggableRows::selectedRows(this); }

signals:
    void deleteIndexes(const QList<int> &rows);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};

class DraggableListWidget : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;
    QList<int> selectedRows() const { return DraggableRows::selectedRows(this); }

signals:
    void deleteIndexes(const QList<int> &rows);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};

class ProgressIndicatorCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The green part of a cell at `frame` for a percentage (not clipped: a
    // value above 100 reaches past the frame).
    static QRectF barRect(const QRectF &frame, double percent);
    static QColor barColor() { return QColor::fromRgbF(0.69f, 0.81f, 0.36f); }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
