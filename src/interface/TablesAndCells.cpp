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
    if (!hasIcon)
        return b;
    return QRectF(b.x() + kIcon + 1, b.y() + b.height() - textHeight - kTitleLift, b.width() - (kIcon + 3), b.height());
}

QRectF regularTitleRect(const QRectF &b, qreal textHeight)
{
    // The text sits on a line 3.7 points above the row's foot.
    return QRectF(b.x(), b.y() + b.height() - textHeight - kTitleLift, b.width(), textHeight);
}

QRectF interiorTextRect(const QRectF &frame, qreal textHeight)
{
    return regularTitleRect(frame, textHeight).translated(3, 0);
}

QRectF textFrame(const QRectF &b, bool hasIcon)
{
    if (!hasIcon)
        return b;
    const QRectF icon = imageRect(b, true);
    const int n = int(icon.x() + icon.width() + 3);
    return QRectF(n, b.y(), b.x() + b.width() - n, b.height());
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

namespace {

// The files' names: 11 points, as in the other lists.
QFont cellFont(const QStyleOptionViewItem &opt)
{
    QFont font = opt.font;
    font.setPixelSize(11);
    return font;
}

// The cell's own bounds: the row's rectangle right of a check box the
// model gives the row.
QRectF cellBounds(const QStyleOptionViewItem &opt)
{
    QRectF bounds(opt.rect);
    if (opt.features & QStyleOptionViewItem::HasCheckIndicator) {
        const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
        const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, opt.widget);
        bounds.setLeft(check.right() + 1);
    }
    return bounds;
}

} // namespace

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
    // The style draws the row's background, selection and check box; the
    // icon and the text follow.
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const QRectF bounds = cellBounds(opt);
    if (hasIcon)
        icon.paint(painter, CellGeometry::imageRect(bounds, true).toRect());
    const QFont font = cellFont(opt);
    const QFontMetricsF metrics(font);
    const QRectF title = CellGeometry::interiorTextRect(CellGeometry::textFrame(bounds, hasIcon), metrics.height());
    painter->save();
    painter->setFont(font);
    // Cut where the row ends, at the tail unless the view keeps the tail.
    const QString shown = metrics.elidedText(text, opt.textElideMode, std::max<qreal>(0, bounds.right() - title.x()));
    style->drawItemText(painter, title.toAlignedRect(), int(Qt::AlignLeft | Qt::AlignTop), opt.palette,
                        opt.state & QStyle::State_Enabled, shown,
                        opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
    painter->restore();
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool hasIcon = !opt.icon.isNull();
    const QFontMetricsF metrics(cellFont(opt));
    const int check = int(cellBounds(opt).left() - opt.rect.left());
    const int text = int(std::ceil(metrics.horizontalAdvance(opt.text)));
    return QSize(check + CellGeometry::cellWidth(text, hasIcon),
                 std::max(int(std::ceil(metrics.height())), CellGeometry::kIcon) + 4);
}

void ImageAndTextCell::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The name is edited where it is drawn, right of the icon.
    editor->setGeometry(CellGeometry::titleRect(cellBounds(opt), QFontMetricsF(cellFont(opt)).height(), !opt.icon.isNull())
                            .toAlignedRect());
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
