#include "interface/TablesAndCells.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace CellGeometry {

QRectF imageRect(const QRectF &b, bool hasIcon)
{
    if (!hasIcon)
        return QRectF();
    return QRectF(b.x() + 3, b.y() + std::ceil((b.height() - kIcon) / 2) - 1, kIcon, kIcon);
}

QRectF titleRect(const QRectF &b, qreal textHeight, bool hasIcon)
{
    // The text is centred in the row's height (y grows downwards here).
    const qreal y = b.y() + std::max<qreal>(0, (b.height() - textHeight) / 2);
    if (!hasIcon)
        return QRectF(b.x(), y, b.width(), textHeight);
    return QRectF(b.x() + kIcon + 1, y, b.width() - (kIcon + 3), textHeight);
}

int cellWidth(int baseWidth, bool hasIcon)
{
    return baseWidth + 3 + (hasIcon ? kIcon : 0);
}

bool hitsCheckBox(qreal x, qreal rectX)
{
    return x <= rectX + 5 + kIcon;
}

bool isDeleteCharacter(uint character)
{
    return character == 8 || character == 0xF728;
}

uint characterForKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Delete:
        return 0xF728;
    default:
        return 0;
    }
}

} // namespace CellGeometry

void ImageAndTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QIcon icon = opt.icon;
    const QString text = opt.text;
    const bool hasIcon = !icon.isNull();
    opt.icon = QIcon();
    opt.text.clear();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    // The style draws the row's background and selection; icon and text follow.
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    QRect textRect = option.rect;
    if (hasIcon) {
        const QRectF box = CellGeometry::imageRect(QRectF(option.rect), true);
        icon.paint(painter, box.toRect());
        textRect.setLeft(int(box.x() + box.width() + 3));
    }
    style->drawItemText(painter, textRect.adjusted(2, 0, 0, 0), int(Qt::AlignLeft | Qt::AlignVCenter), opt.palette,
                        opt.state & QStyle::State_Enabled,
                        opt.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width() - 2),
                        opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool hasIcon = !opt.icon.isNull();
    const int text = opt.fontMetrics.horizontalAdvance(opt.text);
    return QSize(CellGeometry::cellWidth(text, hasIcon), std::max(opt.fontMetrics.height(), CellGeometry::kIcon) + 4);
}

bool ImageAndTextAndCheckBox::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                          const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick
        || event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (!CellGeometry::hitsCheckBox(mouse->position().x(), option.rect.x()))
            return event->type() != QEvent::MouseButtonPress;   // swallowed: no toggle
        if (event->type() != QEvent::MouseButtonRelease)
            return true;
        const auto state = Qt::CheckState(index.data(Qt::CheckStateRole).toInt());
        return model->setData(index, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool KeyDownRows::keyPress(QAbstractItemView *view, QKeyEvent *event, const std::function<void()> &base)
{
    if (CellGeometry::isDeleteCharacter(CellGeometry::characterForKey(event->key()))) {
        event->accept();
        return true;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        view->selectAll();
        event->accept();
        return false;
    }
    base();
    return false;
}

void KeyDownInTableView::keyPressEvent(QKeyEvent *event)
{
    if (KeyDownRows::keyPress(this, event, [&] { QTableView::keyPressEvent(event); }))
        emit deleteRequested();
}

void KeyDownInListWidget::keyPressEvent(QKeyEvent *event)
{
    if (KeyDownRows::keyPress(this, event, [&] { QListWidget::keyPressEvent(event); }))
        emit deleteRequested();
}

void SingleClickHeader::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

WheelFreeScrollArea::WheelFreeScrollArea(QWidget *parent) : QScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void WheelFreeScrollArea::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

namespace DraggableRows {

QList<int> selectedRows(const QAbstractItemView *view)
{
    QList<int> rows;
    if (!view->selectionModel())
        return rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<int> keyPress(QAbstractItemView *view, QKeyEvent *event, const std::function<void()> &base)
{
    if (event->matches(QKeySequence::SelectAll)) {
        view->selectAll();
        event->accept();
        return {};
    }
    base();
    if (event->key() != Qt::Key_Delete && event->key() != Qt::Key_Backspace)
        return {};
    event->accept();
    return selectedRows(view);
}

bool rightPress(QAbstractItemView *view, QMouseEvent *event)
{
    if (event->button() != Qt::RightButton)
        return false;
    event->accept();
    if (!view->isEnabled())
        return true;
    const QModelIndex at = view->indexAt(event->position().toPoint());
    QItemSelectionModel *selection = view->selectionModel();
    if (at.isValid() && selection && !selection->isRowSelected(at.row(), at.parent())) {
        selection->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    }
    // The context menu event follows the press; the selection is left as
    // it is now.
    view->viewport()->update();
    return true;
}

} // namespace DraggableRows

QList<int> DraggableTableView::selectedRows() const
{
    return DraggableRows::selectedRows(this);
}

void DraggableTableView::keyPressEvent(QKeyEvent *event)
{
    const QList<int> rows = DraggableRows::keyPress(this, event, [&] { QTableView::keyPressEvent(event); });
    if (!rows.isEmpty())
        emit deleteIndexes(rows);
}

void DraggableTableView::mousePressEvent(QMouseEvent *event)
{
    if (!DraggableRows::rightPress(this, event))
        QTableView::mousePressEvent(event);
}

void DraggableTableWidget::keyPressEvent(QKeyEvent *event)
{
    const QList<int> rows = DraggableRows::keyPress(this, event, [&] { QTableWidget::keyPressEvent(event); });
    if (!rows.isEmpty())
        emit deleteIndexes(rows);
}

void DraggableTableWidget::mousePressEvent(QMouseEvent *event)
{
    if (!DraggableRows::rightPress(this, event))
        QTableWidget::mousePressEvent(event);
}

void DraggableListWidget::keyPressEvent(QKeyEvent *event)
{
    const QList<int> rows = DraggableRows::keyPress(this, event, [&] { QListWidget::keyPressEvent(event); });
    if (!rows.isEmpty())
        emit deleteIndexes(rows);
}

void DraggableListWidget::mousePressEvent(QMouseEvent *event)
{
    if (!DraggableRows::rightPress(this, event))
        QListWidget::mousePressEvent(event);
}

QRectF ProgressIndicatorCell::barRect(const QRectF &frame, double percent)
{
    return QRectF(frame.x(), frame.y(), frame.width() * percent / 100.0, frame.height());
}

void ProgressIndicatorCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->fillRect(option.rect, Qt::white);
    painter->fillRect(barRect(option.rect, index.data(Qt::DisplayRole).toDouble()), barColor());
    painter->restore();
}
