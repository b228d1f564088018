// The level bar, ring, pie and green bar: their values as numbers and
// their colours where they are drawn.
#include "InterfaceTestSupport.h"

#include "interface/Gauges.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Checks the gauges twice: their arithmetic through LevelBarState and GaugeGeometry, which need no
// window, and their look by reading single pixels of the drawn widgets. The pixel tests put
// several widgets with different values in one window, show it and then grab each widget.
// picture() shows the window and processes the pending events first, so that layout is done before
// pixels are read. The sample points depend on the fixed sizes the tests set, so a change of size
// needs new points.
QImage picture(QWidget &w)
{
    w.show();
    QApplication::processEvents();
    return w.grab().toImage();
}

// Leaves room for shading. It needs red above 200 while greenish() needs it below 150, so no
// colour passes both.
bool reddish(const QColor &c)
{
    return c.red() > 200 && c.green() < 120 && c.blue() < 120;
}

bool greenish(const QColor &c)
{
    return c.green() > 120 && c.red() < 150 && c.blue() < 120;
}

} // namespace

TEST(LevelBarTest, ClampsAndText)
{
    struct Case {
        qint64 set, stored, shown;
        // A value above 100 is cut to 100. For 0 the stored value and the text stay 0, but the
        // value used for drawing is 1, so that a sliver of the bar remains visible.
        const char *text;
    } cases[] = {{40, 40, 40, "40 %"}, {150, 100, 100, "100 %"}, {0, 0, 1, "0 %"}, {99, 99, 99, "99 %"}};
    for (const Case &c : cases) {
        LevelBarState s;
        s.setPercentage(c.set);
        EXPECT_EQ(s.storedPercentage(), c.stored) << c.set;
        EXPECT_EQ(s.percentage(), c.shown) << c.set;
        EXPECT_EQ(s.text(), QLatin1String(c.text)) << c.set;
    }
    LevelBarState s;
    s.setPercentage(30);
    // A negative value is ignored, not cut to 0: the earlier 30 stays.
    s.setPercentage(-5);
    EXPECT_EQ(s.storedPercentage(), 30);
    EXPECT_EQ(s.text(), QStringLiteral("30 %"));
    s.setPercentage(0);
    // 0 is drawn as 1 %, and 1 % of 200 is 2.
    EXPECT_DOUBLE_EQ(s.barWidth(200), 2.0);
}

TEST(LevelBarTest, GreenBelow99RedFrom99)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    LevelBar *bars[3];
    // One value on each side of the change to red at 99, and the 0 that is drawn as 1 %.
    const qint64 values[3] = {98, 99, 0};
    for (int i = 0; i < 3; ++i) {
        bars[i] = new LevelBar(&window);
        bars[i]->setFixedSize(200, 20);
        bars[i]->setPercentage(values[i]);
        layout->addWidget(bars[i]);
    }
    // Called for its effect only: the bars are grabbed one by one below.
    picture(window);
    const QImage green = bars[0]->grab().toImage();
    const QImage red = bars[1]->grab().toImage();
    const QImage sliver = bars[2]->grab().toImage();
    // Column 20 lies well inside the 196 pixels that 98 % fills, but far beyond the 2 pixels of
    // the 0 % bar.
    EXPECT_TRUE(greenish(green.pixelColor(20, 14))) << green.pixelColor(20, 14).name().toStdString();
    EXPECT_TRUE(reddish(red.pixelColor(20, 14))) << red.pixelColor(20, 14).name().toStdString();
    EXPECT_EQ(bars[0]->state().textColor(), QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    EXPECT_EQ(bars[1]->state().textColor(), QColor(Qt::white));
    // Top to bottom the shade reaches the bottom colour at four fifths of
    // the height and holds it below (rows 16 and 17 of 20).
    const QRgb bottom = bars[0]->state().bottomColor().rgb();
    EXPECT_EQ(green.pixel(20, 16), bottom) << green.pixelColor(20, 16).name().toStdString();
    EXPECT_EQ(green.pixel(20, 17), bottom) << green.pixelColor(20, 17).name().toStdString();
    // Row 8 is above the four-fifths line, 20 * 4 / 5 = 16, so the shade is still changing there.
    EXPECT_NE(green.pixel(20, 8), bottom);
    // The 0 % bar is a 1 % sliver: the track shows beyond it.
    EXPECT_FALSE(greenish(sliver.pixelColor(20, 14)));
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(window.grab().save(shots.filePath(QStringLiteral("level-bars.png"))));
}

TEST(LevelBarTest, TheTextIsCentredAcrossAndOnePointBelowTheMiddle)
{
    QFont bold;
    bold.setPointSize(10);
    bold.setBold(true);
    const QFontMetricsF metrics(bold);
    const QRectF r = LevelBarState::textRect(QSizeF(200, 20), metrics, QStringLiteral("40 %"));
    EXPECT_DOUBLE_EQ(r.width(), metrics.horizontalAdvance(QStringLiteral("40 %")));
    EXPECT_DOUBLE_EQ(r.height(), metrics.height());
    EXPECT_DOUBLE_EQ(r.center().x(), 100);
    // The middle of a bar 20 high is 10, and the text's centre lies one below it. The rectangle
    // has exactly the text's own size, without padding.
    EXPECT_DOUBLE_EQ(r.center().y(), 11);
}

TEST(GaugeTest, RingAndPieAt0_50_100)
{
    EXPECT_DOUBLE_EQ(GaugeGeometry::ringSweep(0), 0);
    EXPECT_DOUBLE_EQ(GaugeGeometry::ringSweep(50), 180);
    EXPECT_DOUBLE_EQ(GaugeGeometry::ringSweep(100), 360);
    EXPECT_DOUBLE_EQ(GaugeGeometry::pieAngle(0, 0, 100), 0);
    EXPECT_DOUBLE_EQ(GaugeGeometry::pieAngle(50, 0, 100), 180);
    EXPECT_DOUBLE_EQ(GaugeGeometry::pieAngle(100, 0, 100), 360);
    // A value below the minimum gives a negative angle and is not raised to 0, so a caller can
    // tell it from an empty pie.
    EXPECT_LT(GaugeGeometry::pieAngle(-1, 0, 100), 0);
    // Angles count clockwise from the top, so 90 degrees at radius 10 is the point (10, 0). The
    // comparison allows a small error because sines and cosines are not exact.
    const QPointF east = GaugeGeometry::piePoint(90, 10);
    EXPECT_NEAR(east.x(), 10, 1e-3);
    EXPECT_NEAR(east.y(), 0, 1e-3);

    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    RingGauge *rings[3];
    PieIndicator *pies[3];
    const int values[3] = {0, 50, 100};
    for (int i = 0; i < 3; ++i) {
        rings[i] = new RingGauge(&window);
        rings[i]->setFixedSize(60, 60);
        rings[i]->setProgress(values[i]);
        pies[i] = new PieIndicator(&window);
        pies[i]->setFixedSize(32, 32);
        pies[i]->setValue(values[i]);
        layout->addWidget(rings[i]);
        layout->addWidget(pies[i]);
    }
    picture(window);
    const QColor blue(24, 150, 200);
    for (int i = 0; i < 3; ++i) {
        const QImage ring = rings[i]->grab().toImage();
        const QImage pie = pies[i]->grab().toImage();
        // The ring lies between radius 22 and 25: right of the centre is
        // reached at 25 %, left of it at 75 %.
        const QColor right = ring.pixelColor(30 + 23, 30), left = ring.pixelColor(30 - 24, 30);
        EXPECT_EQ(right == blue, values[i] >= 50) << values[i] << " " << right.name().toStdString();
        EXPECT_EQ(left == blue, values[i] == 100) << values[i] << " " << left.name().toStdString();
        // The pie grows clockwise from the top: the right half first.
        EXPECT_EQ(reddish(pie.pixelColor(22, 16)), values[i] >= 50) << values[i];
        EXPECT_EQ(reddish(pie.pixelColor(9, 16)), values[i] == 100) << values[i];
    }
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(window.grab().save(shots.filePath(QStringLiteral("rings-and-pies.png"))));
}

TEST(CustomSliderTest, TheFilledPartTakesTheApplicationsBlue)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *slider = new CustomSlider(Qt::Horizontal, &window);
    slider->setRange(0, 100);
    slider->setValue(70);
    // Same range and value without the tint; it shows that the blue comes from CustomSlider and
    // not from the style.
    auto *plain = new QSlider(Qt::Horizontal, &window);
    plain->setRange(0, 100);
    plain->setValue(70);
    layout->addWidget(slider);
    layout->addWidget(plain);
    window.resize(240, 80);
    window.show();
    EXPECT_EQ(slider->palette().color(QPalette::Active, QPalette::Highlight), QColor(0, 113, 188));
    // The inactive colours are set too, so the slider keeps its blue when the window loses the
    // focus.
    EXPECT_EQ(slider->palette().color(QPalette::Inactive, QPalette::Highlight), QColor(0, 113, 188));

    // Somewhere on the tinted slider the blue shows; not on the plain one.
    auto hasTint = [](QWidget *w) {
        const QImage image = w->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Each channel may differ by up to 29, which accepts the style's shading: red up
                // to 29, green 84 to 142, blue 159 to 217.
                if (std::abs(c.red() - 0) < 30 && std::abs(c.green() - 113) < 30 && std::abs(c.blue() - 188) < 30)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(hasTint(slider));
    EXPECT_FALSE(hasTint(plain));
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(window.grab().save(shots.filePath(QStringLiteral("custom-slider.png"))));
}
