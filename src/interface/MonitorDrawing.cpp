#include "interface/MonitorDrawing.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QStyledItemDelegate>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace Shading {

QColor at(qreal t)
{
    t = std::clamp<qreal>(t, 0, 1);
    auto mix = [t](qreal end, qreal start) { return float(t * end + (1 - t) * start); };
    return QColor::fromRgbF(mix(0.34, 0.75), mix(0.41, 0.80), mix(0.51, 0.85), 1.0f);
}

QLinearGradient gradient(const QRectF &rect, bool horizontal)
{
    QLinearGradient g = horizontal ? QLinearGradient(0, rect.bottom(), 0, rect.top())
                                   : QLinearGradient(0, 0, rect.x() + rect.width(), 0);
    for (int i = 0; i <= 10; ++i)
        g.setColorAt(i / 10.0, at(i / 10.0));
    return g;
}

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    if (rect.isEmpty())
        return path;
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, r, r);
    return path;
}

} // namespace Shading

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Shading::roundedRect(rect(), 7), QColor(0, 0, 0, int(0.85 * 255)));
}

void MiniBar::setProgressValue(qint64 percent)
{
    mProgress = percent;
    update();
}

QRectF MiniBar::darkened(const QRectF &bar, qint64 percent)
{
    const qreal done = bar.width() * percent / 100.0;
    return QRectF(bar.x() + done, bar.y(), std::max<qreal>(0, bar.width() - done), bar.height());
}

void MiniBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const QPainterPath path = Shading::roundedRect(r, 1.0);
    p.setClipPath(path);
    p.fillRect(r, Shading::gradient(r, true));
    p.fillRect(darkened(r, mProgress), QColor(0, 0, 0, int(0.8 * 255)));
    p.setClipping(false);
    p.setPen(QPen(Qt::lightGray, 1));
    p.drawPath(Shading::roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 1));
    QFont font = p.font();
    font.setPixelSize(8);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text());
}

void RuleBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::gray);
}

int GroundPanel::notchOffset(qint64 item)
{
    switch (item) {
    case 0:
        return 70;
    case 1:
        return 112;
    case 2:
        return 154;
    default:
        return 196;
    }
}

void GroundPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF inset = QRectF(rect()).adjusted(1, 4, -1, -4);
    QPainterPath panel;
    panel.addRoundedRect(inset, 4.5, 4.5);
    p.setClipPath(panel);
    const QColor nearWhite = QColor::fromRgbF(0.98f, 0.98f, 0.98f, 0.98f);
    p.fillRect(inset, nearWhite);
    p.setPen(QPen(QColor::fromRgbF(0.3922f, 0.5569f, 0.6457f), 2.5));
    p.drawPath(panel);
    // The notch covers the left border beside the selected entry (the
    // offset counts from the top here, y growing downwards).
    p.fillRect(QRectF(0, notchOffset(mSelectedItem) - 38 - 1, 5, 38), nearWhite);
    const QRectF strip(2, 0, width() - 4, 13);
    QLinearGradient shade(strip.topLeft(), strip.bottomLeft());
    shade.setColorAt(0.0, QColor::fromRgbF(0.49f, 0.71f, 0.83f));
    shade.setColorAt(0.9, QColor::fromRgbF(0.43f, 0.62f, 0.78f));
    p.fillRect(strip, shade);
    p.setPen(QPen(QColor::fromRgbF(0.4549f, 0.5529f, 0.6196f), 0.25));
    p.drawLine(QPointF(strip.left(), strip.bottom() - 2), QPointF(strip.right(), strip.bottom() - 2));
}

namespace DragBadge {

QString imageName(qint64 rows)
{
    if (rows < 2)
        return QString();
    if (rows < 100)
        return QStringLiteral("drag1");
    if (rows < 1000)
        return QStringLiteral("drag2");
    if (rows < 10000)
        return QStringLiteral("drag3");
    return QStringLiteral("drag4");
}

QPoint countPosition(qint64 rows)
{
    return rows >= 10 && rows <= 99 ? QPoint(7, 7) : QPoint(10, 7);
}

QPixmap badge(qint64 rows)
{
    QPixmap image(QStringLiteral(":/images/%1.png").arg(imageName(rows)));
    if (image.isNull()) {
        const int width = 24 + 7 * int(QString::number(rows).size());
        image = QPixmap(width, 24);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Shading::roundedRect(QRectF(0, 0, width, 24), 12), QColor(200, 30, 30));
    }
    QPainter p(&image);
    QFont font(QStringLiteral("Lucida Grande"));
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(Qt::white);
    const QPoint at = countPosition(rows);
    // The position is the text's lower-left corner measured from the
    // bottom; with y growing downwards it is measured from the top.
    p.drawText(QPoint(at.x(), image.height() - at.y()), QString::number(rows));
    return image;
}

} // namespace DragBadge

EtchedLabel::EtchedLabel(QWidget *parent) : QLabel(parent), mShadow(255, 255, 255, int(0.3 * 255))
{
}

void EtchedLabel::setShadowColor(const QColor &color)
{
    mShadow = color;
    update();
}

void EtchedLabel::paintEvent(QPaintEvent *event)
{
    {
        QPainter p(this);
        p.setPen(mShadow);
        p.setFont(font());
        p.drawText(contentsRect().translated(2, 2), int(alignment()), text());
    }
    QLabel::paintEvent(event);
}

LogTabView::LogTabView(QWidget *parent) : QTabWidget(parent)
{
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
}

void BackgroundView::setBackground(const QColor &color)
{
    if (color == mBackground)
        return;
    mBackground = color;
    update();
}

void BackgroundView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    if (mBackground.isValid())
        p.fillRect(rect(), mBackground);
    const QRect dirty = event->rect();
    if (!drawsBorderFor(dirty))
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 0.25));
    p.drawRoundedRect(QRectF(dirty.x() + 2, dirty.y() + 2, dirty.width() - 3, dirty.height() - 3), 1, 1);
}

void setSubViewsEnabled(QWidget *view, bool enabled)
{
    if (!view)
        return;
    for (QObject *child : view->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow())
            continue;
        w->setEnabled(enabled);
        setSubViewsEnabled(w, enabled);
        w->update();
    }
}

namespace GradientHighlight {

QString imageName(Kind kind, bool active)
{
    switch (kind) {
    case Kind::Table:
        return active ? QStringLiteral("highlight_blue") : QStringLiteral("highlight_grey");
    case Kind::Outline:
        return active ? QStringLiteral("highlight_light_blue") : QStringLiteral("highlight_grey");
    case Kind::PlainTable:
        break;
    }
    return active ? QStringLiteral("selectionGradientBlue") : QStringLiteral("selectionGradientGrey");
}

QRect target(const QRect &row)
{
    if (row.width() <= 0 || row.height() - 2 <= 0)
        return QRect();
    return QRect(row.x(), row.y(), row.width(), row.height() - 2);
}

QList<int> rows(Kind kind, const QList<int> &selectedRows, int currentRow)
{
    if (selectedRows.isEmpty())
        return {};
    if (kind == Kind::Outline) {
        QList<int> out = selectedRows;
        std::sort(out.begin(), out.end(), std::greater<int>());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    // A table's selected row is the current one when it is selected, else
    // the last one selected.
    if (selectedRows.contains(currentRow))
        return {currentRow};
    return {selectedRows.last()};
}

QPixmap image(const QString &name, const QSize &size)
{
    if (size.isEmpty())
        return QPixmap();
    QPixmap out(size);
    out.fill(Qt::transparent);
    QColor top, bottom;
    if (name == QLatin1String("highlight_blue") || name == QLatin1String("selectionGradientBlue")) {
        top = QColor(92, 147, 214);
        bottom = QColor(38, 96, 180);
    } else if (name == QLatin1String("highlight_light_blue")) {
        top = QColor(184, 210, 240);
        bottom = QColor(140, 180, 228);
    } else {
        top = QColor(200, 204, 210);
        bottom = QColor(160, 166, 174);
    }
    QPainter p(&out);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(QRect(QPoint(0, 0), size), g);
    return out;
}

namespace {

class GradientHighlightDelegate : public QStyledItemDelegate {
public:
    GradientHighlightDelegate(QAbstractItemView *view, Kind kind)
        : QStyledItemDelegate(view)
        , mView(view)
        , mKind(kind)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_Selected;
        plain.state &= ~QStyle::State_HasFocus;
        if (hasBar(index)) {
            const bool active = mKind == Kind::PlainTable ? mView->window()->isActiveWindow() : mView->hasFocus();
            // The bar spans the whole row; each cell draws its own part.
            const QRect bar = target(QRect(0, option.rect.y(), mView->viewport()->width(), option.rect.height()));
            if (!bar.isEmpty()) {
                painter->save();
                painter->setClipRect(option.rect);
                painter->drawPixmap(bar, image(imageName(mKind, active), bar.size()));
                painter->restore();
                // Text stays readable on the darker blue bar.
                if (active && mKind != Kind::Outline)
                    plain.palette.setColor(QPalette::Text, Qt::white);
            }
        }
        QStyledItemDelegate::paint(painter, plain, index);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The bar's colour follows the focus and the window's activation;
        // the view's own events are never an editor's.
        if (watched == mView) {
            if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut
                || event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
                mView->viewport()->update();
            return false;
        }
        return QStyledItemDelegate::eventFilter(watched, event);
    }

private:
    bool hasBar(const QModelIndex &index) const
    {
        QItemSelectionModel *selection = mView->selectionModel();
        if (!selection)
            return false;
        // An outline's rows are told apart by their parent as well.
        const auto rowSelected = [selection](const QModelIndex &i) {
            for (int c = 0; c < i.model()->columnCount(i.parent()); ++c)
                if (selection->isSelected(i.siblingAtColumn(c)))
                    return true;
            return false;
        };
        // Where several rows can be selected each shows its bar: a bar on
        // one row only would hide what a Delete is about to remove.
        if (mKind == Kind::Outline || mView->selectionMode() == QAbstractItemView::ExtendedSelection
            || mView->selectionMode() == QAbstractItemView::MultiSelection)
            return rowSelected(index);
        QList<int> selected;
        for (const QModelIndex &i : selection->selectedIndexes())
            if (!selected.contains(i.row()))
                selected.append(i.row());
        const QModelIndex current = selection->currentIndex();
        return rows(mKind, selected, current.isValid() ? current.row() : -1).contains(index.row());
    }

    QAbstractItemView *mView;
    Kind mKind;
};

} // namespace

void install(QAbstractItemView *view, Kind kind)
{
    if (!view)
        return;
    auto *delegate = new GradientHighlightDelegate(view, kind);
    view->setItemDelegate(delegate);
    view->installEventFilter(delegate);
    // The view paints a row's selection panel before the cell; it takes
    // the background's colour, so only the bar shows.
    QPalette palette = view->palette();
    if (kind == Kind::PlainTable)
        palette.setColor(QPalette::Base, Qt::white);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Highlight, palette.color(group, QPalette::Base));
    view->setPalette(palette);
}

} // namespace GradientHighlight
