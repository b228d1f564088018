#pragma once
// The drawn progress and level controls. Each keeps its value in a small
// window-free part, tested as numbers; the widgets only paint it.
//
//   LevelBar     the quota bar with its "N %" text: a negative value is
//                ignored, above 100 is stored as 100, a stored 0 is drawn
//                as a 1 % sliver; green below 99 %, red with white text
//                from 99 %.
//   RingGauge    a button with a ring whose length shows a percentage and
//                the "N%" text in its middle.
//   PieIndicator a red circle filled clockwise from twelve o'clock by the
//                share of its value between minimum and maximum.
//   GreenBar     a plain green bar over the platform's level track.
#include <QColor>
#include <QFontMetricsF>
#include <QRectF>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QWidget>

class LevelBarState {
public:
    // Negative: ignored; above 100: stored as 100.
    void setPercentage(qint64 percent);
    // The stored value, 0 answered as 1 (the bar never vanishes).
    qint64 percentage() const { return mPercent == 0 ? 1 : mPercent; }
    qint64 storedPercentage() const { return mPercent; }
    QString text() const { return mText; }
    // The bar's width within a track of the given width.
    qreal barWidth(qreal trackWidth) const { return percentage() * trackWidth / 100.0; }
    bool isFull() const { return percentage() >= 99; }
    // Where the "N %" text goes in a bar of the given size: centred
    // across, one point below the middle.
    static QRectF textRect(const QSizeF &bar, const QFontMetricsF &metrics, const QString &text);
    QColor topColor() const;
    QColor bottomColor() const;
    QColor textColor() const;

private:
    qint64 mPercent = 0;
    QString mText;
};

class LevelBar : public QWidget {
    Q_OBJECT
public:
    explicit LevelBar(QWidget *parent = nullptr);
    void setPercentage(qint64 percent);
    const LevelBarState &state() const { return mState; }
    QSize sizeHint() const override { return {160, 18}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LevelBarState mState;
};

namespace GaugeGeometry {
// The ring's sweep in degrees for a percentage (progress x 3.6).
qreal ringSweep(qint64 progress);
// The pie's filled angle: (value - minimum) / (maximum - minimum) x 360;
// negative draws nothing, 360 or more the whole disc.
qreal pieAngle(double value, double minimum, double maximum);
// The point of the circle of radius r that lies `angle` degrees clockwise
// from twelve o'clock, relative to the centre, y pointing up.
QPointF piePoint(qreal angle, qreal r);
} // namespace GaugeGeometry

class RingGauge : public QPushButton {
    Q_OBJECT
public:
    explicit RingGauge(QWidget *parent = nullptr);
    void setProgress(qint64 progress) { mProgress = progress; }
    qint64 progress() const { return mProgress; }
    QSize sizeHint() const override { return {60, 60}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 mProgress = 0;
};

class PieIndicator : public QWidget {
    Q_OBJECT
public:
    explicit PieIndicator(QWidget *parent = nullptr);
    void setRange(double minimum, double maximum);
    void setValue(double value);
    double value() const { return mValue; }
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double mMinimum = 0, mMaximum = 100, mValue = 0;
};

class GreenBar : public QWidget {
    Q_OBJECT
public:
    explicit GreenBar(QWidget *parent = nullptr);
    void setMPercent(double percent);
    double mPercent() const { return mValue; }
    QSize sizeHint() const override { return {160, 12}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double mValue = 0;
};

// A slider whose filled part and handle take the application's blue
// (0, 113, 188) through its palette, on every style.
class CustomSlider : public QSlider {
    Q_OBJECT
public:
    explicit CustomSlider(Qt::Orientation orientation, QWidget *parent = nullptr);
    static QColor tint() { return QColor(0, 113, 188); }
};
