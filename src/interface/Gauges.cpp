/*
 * Paints the gauges and tints the slider. Setters store a number, and the paint handlers turn it
 * into a bar width or an angle on every call, so nothing drawn is cached. GaugeGeometry counts
 * angles clockwise from twelve o'clock, whereas QPainterPath::arcTo counts anticlockwise from
 * three o'clock; the sectors therefore start at 90 and take the negated sweep.
 */
#include "interface/Gauges.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

namespace {

QColor rgbF(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b));
}

const QColor kTrack = rgbF(0.89, 0.89, 0.89);
const QColor kRingBlue(24, 150, 200);

} // namespace

// ---- LevelBar ---------------------------------------------------------------

void LevelBarState::setPercentage(qint64 percent)
{
    // A negative value leaves both the number and the text as they were, so the text stays empty
    // until a first value is accepted.
    if (percent < 0)
        return;
    mPercent = std::min<qint64>(percent, 100);
    // Made from the stored value, not from percentage(): a stored 0 reads "0 %" although its bar
    // is drawn 1 % wide, and 250 reads "100 %".
    mText = QStringLiteral("%1 %").arg(mPercent);
}

QRectF LevelBarState::textRect(const QSizeF &bar, const QFontMetricsF &metrics, const QString &text)
{
    const QSizeF t(metrics.horizontalAdvance(text), metrics.height());
    // A text of 30 by 12 in a bar of 160 by 18 starts at x = 80 - 15 = 65 and y = 9 - 6 + 1 = 4.
    return {bar.width() / 2 - t.width() / 2, bar.height() / 2 - t.height() / 2 + 1, t.width(), t.height()};
}

QColor LevelBarState::topColor() const
{
    return isFull() ? rgbF(0.952, 0.66, 0.69) : rgbF(0.32, 0.93, 0.30);
}

QColor LevelBarState::bottomColor() const
{
    return isFull() ? rgbF(0.96, 0.19, 0.19) : rgbF(0.27, 0.60, 0.25);
}

QColor LevelBarState::textColor() const
{
    return isFull() ? QColor(Qt::white) : rgbF(0.2, 0.2, 0.2);
}

LevelBar::LevelBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("levelBar"));
}

void LevelBar::setPercentage(qint64 percent)
{
    mState.setPercentage(percent);
    update();
}

void LevelBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath outline;
    outline.addRoundedRect(r, 8, 8);
    // The clip gives the bar its rounded ends, as barPath has almost square corners. It stays in
    // force for all later drawing, so only the inner half of the 2.5 wide outline stroke shows.
    p.setClipPath(outline);
    p.fillRect(r, kTrack);
    const QRectF bar(r.x(), r.y(), mState.barWidth(r.width()), r.height());
    // Top to bottom: the bottom colour is reached at four fifths of the
    // height and holds for the last fifth.
    QLinearGradient shade(bar.topLeft(), bar.bottomLeft());
    shade.setColorAt(0.0, mState.topColor());
    shade.setColorAt(0.8, mState.bottomColor());
    QPainterPath barPath;
    barPath.addRoundedRect(bar, 0.5, 0.5);
    p.fillPath(barPath, shade);
    p.setPen(QPen(Qt::gray, 2.5));
    p.drawPath(outline);
    QFont font = p.font();
    font.setPointSize(10);
    font.setBold(true);
    p.setFont(font);
    p.setPen(mState.textColor());
    p.drawText(LevelBarState::textRect(size(), QFontMetricsF(font, this), mState.text()), Qt::AlignLeft | Qt::AlignTop,
               mState.text());
    p.setPen(QPen(kTrack, 1));
    p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 7.5, 7.5);
}

// ---- Geometry ----------------------------------------------------------------

namespace GaugeGeometry {

qreal ringSweep(qint64 progress)
{
    return progress * 3.6;
}

qreal pieAngle(double value, double minimum, double maximum)
{
    // An empty or reversed range would divide by zero or flip the sign, so it is all or nothing:
    // the whole disc from the maximum up, nothing below it.
    if (maximum <= minimum)
        return value >= maximum ? 360 : -1;
    // Not clamped: in a range of 0 to 100, 25 gives 90, 150 gives 540 and -10 gives -36. Callers
    // must handle both ends.
    return (value - minimum) / (maximum - minimum) * 360.0;
}

QPointF piePoint(qreal angle, qreal r)
{
    const qreal radians = angle / 57.2958;
    // Sine serves x and cosine y because the angle starts at the top: 0 gives (0, r), and 90 gives
    // about (r, 0).
    return {r * std::sin(radians), r * std::cos(radians)};
}

} // namespace GaugeGeometry

// ---- RingGauge ---------------------------------------------------------------

RingGauge::RingGauge(QWidget *parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("ringGauge"));
    setFlat(true);
}

void RingGauge::paintEvent(QPaintEvent *event)
{
    // The button paints itself first, so that the ring lies on top of it.
    QPushButton::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    // The sector starts at twelve o'clock and runs clockwise.
    QPainterPath sector;
    sector.moveTo(c);
    sector.arcTo(QRectF(c.x() - 25, c.y() - 25, 50, 50), 90, -GaugeGeometry::ringSweep(mProgress));
    sector.closeSubpath();
    p.fillPath(sector, kRingBlue);
    QPainterPath hole;
    hole.addEllipse(c, 22, 22);
    // The white disc of radius 22 over the sector of radius 25 leaves a ring 3 wide and a ground
    // for the text.
    p.fillPath(hole, Qt::white);
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(kRingBlue);
    p.drawText(QRectF(c.x() - 22, c.y() - 22, 44, 44), Qt::AlignCenter, QStringLiteral("%1%").arg(mProgress));
}

// ---- PieIndicator ----------------------------------------------------------

PieIndicator::PieIndicator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pieIndicator"));
}

void PieIndicator::setRange(double minimum, double maximum)
{
    mMinimum = minimum;
    mMaximum = maximum;
    update();
}

void PieIndicator::setValue(double value)
{
    mValue = value;
    update();
}

void PieIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = rect();
    const QRectF oval = b.adjusted(1, 1, -1, -1);
    p.setPen(QPen(Qt::red, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(oval);
    const qreal angle = GaugeGeometry::pieAngle(mValue, mMinimum, mMaximum);
    if (angle < 0)
        return;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::red);
    // Values past the maximum also end here, so arcTo only gets sweeps below a full turn.
    if (angle >= 360) {
        p.drawEllipse(oval);
        return;
    }
    QPainterPath clip;
    clip.addEllipse(oval);
    p.setClipPath(clip);
    const QPointF c = b.center();
    // The radius comes from the height alone, and the clip trims what passes the oval: at 32 by 32
    // the sector's radius is 16, the oval's 15.
    const qreal r = b.height() / 2;
    QPainterPath sector;
    sector.moveTo(c);
    sector.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 90, -angle);
    sector.closeSubpath();
    p.drawPath(sector);
}

// ---- GreenBar ----------------------------------------------------------------

GreenBar::GreenBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("greenBar"));
}

void GreenBar::setMPercent(double percent)
{
    mValue = percent;
    update();
}

void GreenBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF r = rect();
    p.fillRect(r, kTrack);
    p.fillRect(QRectF(r.x(), r.y(), r.width() * mValue / 100.0, r.height()), QColor::fromRgbF(0.69f, 0.81f, 0.36f));
}

CustomSlider::CustomSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent)
{
    QPalette tinted = palette();
    // The Disabled group keeps its own highlight, so a disabled slider does not take the tint.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        tinted.setColor(group, QPalette::Highlight, tint());
    setPalette(tinted);
}
