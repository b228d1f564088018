// The style's named colours, text placements and its two button kinds.
#include "InterfaceTestSupport.h"

#include "interface/SolvaneStyle.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

TEST(SolvaneStyleTest, NamedColoursAndPlacements)
{
    EXPECT_EQ(NamedColors::color(QStringLiteral("SideBarColor")), QColor(0, 113, 188));
    EXPECT_EQ(NamedColors::color(QStringLiteral("WindowBackgroundColor")), QColor(Qt::white));
    EXPECT_FALSE(NamedColors::color(QStringLiteral("NoSuchColor")).isValid());
    const QRectF b(0, 10, 200, 30);
    EXPECT_DOUBLE_EQ(TextPlacement::titleY(TextPlacement::Kind::VerticalSecure, b, 14), 15 - 7 - 5);
    EXPECT_DOUBLE_EQ(TextPlacement::titleY(TextPlacement::Kind::Centered, QRectF(0, 0, 200, 31), 14), 4);
    EXPECT_DOUBLE_EQ(TextPlacement::titleY(TextPlacement::Kind::MyTextField, b, 15), 9.5 + 3);
    EXPECT_DOUBLE_EQ(TextPlacement::centeredButtonTitleY(QRectF(0, 0, 100, 30), QRectF(5, 4, 90, 16)), 8);
}

TEST(SolvaneStyleTest, ButtonKinds)
{
    SolvaneStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *plain = new QPushButton(QStringLiteral("Plain"), &window);
    auto *kbutton = new QPushButton(QStringLiteral("KButton"), &window);
    kbutton->setProperty("buttonKind", QStringLiteral("kbutton"));
    auto *center = new QPushButton(QStringLiteral("Disabled, full title"), &window);
    center->setProperty("buttonKind", QStringLiteral("centerTitle"));
    center->setEnabled(false);
    auto *dimmed = new QPushButton(QStringLiteral("Disabled, dimmed"), &window);
    dimmed->setEnabled(false);
    for (QPushButton *b : {plain, kbutton, center, dimmed}) {
        b->setStyle(&style);
        b->setFixedSize(180, 30);
        layout->addWidget(b);
    }
    window.setAutoFillBackground(true);
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    window.show();
    QApplication::processEvents();
    // A KButton has no bezel until pressed: its corner is the background.
    const QImage idle = kbutton->grab().toImage();
    EXPECT_EQ(idle.pixelColor(2, 15), QColor(Qt::white));
    kbutton->setDown(true);
    const QImage pressed = kbutton->grab().toImage();
    EXPECT_LT(pressed.pixelColor(1, 15).lightness(), 250);
    kbutton->setDown(false);
    // The full-strength title is darker than the dimmed one.
    auto darkest = [](const QImage &image) {
        int low = 255;
        for (int y = 8; y < image.height() - 8; ++y)
            for (int x = 20; x < image.width() - 20; ++x)
                low = std::min(low, image.pixelColor(x, y).lightness());
        return low;
    };
    EXPECT_LT(darkest(center->grab().toImage()), darkest(dimmed->grab().toImage()));
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(window.grab().save(shots.filePath(QStringLiteral("style-buttons.png"))));
}
