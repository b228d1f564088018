#pragma once
// The monitor's drawing kit, with its numbers window-free:
//
//   Shading       the blue-grey shading of the small bars: t = 0 gives
//                 (0.75, 0.80, 0.85), t = 1 (0.34, 0.41, 0.51).
//   RoundedBox    the dark rounded box behind notes and result windows.
//   MiniBar       the small progress bar with its "N %" text; the part not
//                 yet done is darkened.
//   RuleBox       the grey rule box.
//   GroundPanel   the near-white panel with a notch beside the selected
//                 entry (offset 70, 112, 154, or 196 for any other entry)
//                 and a title strip.
//   DragBadge     the badge of a multi-row drag: "drag1" to "drag4" by the
//                 count, with the count drawn on it.
//   EtchedLabel   a label with a faint white etch below its text.
//   BackgroundView  a plain coloured panel with a thin border when drawn
//                 whole.
//   setSubViewsEnabled  enables or disables a whole tree of widgets.
//   GradientHighlight  the image selection of the monitor's tables and
//                 outlines: a shaded bar behind the selected row, blue while
//                 the view has the focus (or, for the plain table, while
//                 its window is the active one), grey otherwise.
#include "interface/SplitAndDrag.h"
#include <QColor>
#include <QLabel>
#include <QTabWidget>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

namespace Shading {
QColor at(qreal t);
// A gradient over the rect made of the shading (bands across when
// horizontal, colour changing upwards).
QLinearGradient gradient(const QRectF &rect, bool horizontal);
// A rounded rectangle, the radius held to half the shorter side; a radius
// of 0 or less gives the plain rectangle, an empty rectangle nothing.
QPainterPath roundedRect(const QRectF &rect, qreal radius);
} // namespace Shading

class RoundedBox : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class MiniBar : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setProgressValue(qint64 percent);
    qint64 progressValue() const { return mProgress; }
    QString text() const { return QStringLiteral("%1 %").arg(mProgress); }
    // The darkened part for a bar of the given width.
    static QRectF darkened(const QRectF &bar, qint64 percent);
    QSize sizeHint() const override { return {120, 12}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 mProgress = 0;
};

class RuleBox : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class GroundPanel : public WindowDraggingWidget {
    Q_OBJECT
public:
    using WindowDraggingWidget::WindowDraggingWidget;
    void setItemSelected(qint64 item) { mSelectedItem = item; }
    qint64 selectedItem() const { return mSelectedItem; }
    // The notch's distance from the panel's top edge side, by entry.
    static int notchOffset(qint64 item);

protected:
    // The panel drags its window as the title-strip panel does.
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 mSelectedItem = 0;
};

namespace DragBadge {
// "" for fewer than 2 rows (the file's own icon is used then).
QString imageName(qint64 rows);
QPoint countPosition(qint64 rows);
// The badge with the count drawn on it (a plain rounded badge stands in
// for a missing image).
QPixmap badge(qint64 rows);
} // namespace DragBadge

class EtchedLabel : public QLabel {
    Q_OBJECT
public:
    explicit EtchedLabel(QWidget *parent = nullptr);
    void setShadowColor(const QColor &color);
    QColor shadowColor() const { return mShadow; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor mShadow;
};

class BackgroundView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setBackground(const QColor &color);
    QColor background() const { return mBackground; }
    // Whether a redraw of the rect draws the border (only when it covers
    // the view's whole height).
    bool drawsBorderFor(const QRect &dirty) const { return height() <= dirty.height(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor mBackground;
};

// The log window's tab views: the platform's tabs over a white page
// whatever the palette around them says.
class LogTabView : public QTabWidget {
    Q_OBJECT
public:
    explicit LogTabView(QWidget *parent = nullptr);
};

void setSubViewsEnabled(QWidget *view, bool enabled);

class QAbstractItemView;
class QItemSelectionModel;

namespace GradientHighlight {
// Table: only its current selected row gets the bar. Outline: every
// selected row. PlainTable: as Table, on a white background, the colour
// following whether its window is the active one.
enum class Kind { Table, Outline, PlainTable };
// "highlight_blue"/"highlight_grey" (table), "highlight_light_blue"/
// "highlight_grey" (outline), "selectionGradientBlue"/
// "selectionGradientGrey" (plain table).
QString imageName(Kind kind, bool active);
// The bar for a row's rectangle: the row less 2 points at the bottom;
// empty when no width or height is left.
QRect target(const QRect &row);
// The rows that get the bar, in drawing order (the outline from the last
// selected row downwards).
QList<int> rows(Kind kind, const QList<int> &selectedRows, int currentRow);
// The bar's image, drawn in code (top lighter than bottom).
QPixmap image(const QString &name, const QSize &size);
// Gives the view the bar in place of the platform's selection colour.
void install(QAbstractItemView *view, Kind kind);
} // namespace GradientHighlight
