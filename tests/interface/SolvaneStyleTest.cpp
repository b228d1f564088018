// The style's named colours, text placements and its two button kinds.
#include "InterfaceTestSupport.h"

#include "interface/SolvaneStyle.h"
#include "utility/HVUtility.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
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
    // Its title line is mirrored in the button and raised 2 points: the
    // same "D" starts 2 rows higher than on the plain disabled button.
    auto inkTop = [](const QImage &image) {
        const int ground = image.pixelColor(image.width() / 2, 3).lightness();
        for (int y = 3; y < image.height() - 3; ++y)
            for (int x = 20; x < image.width() - 20; ++x)
                if (image.pixelColor(x, y).lightness() < ground - 40)
                    return y;
        return -1;
    };
    const int centerTop = inkTop(center->grab().toImage()), dimmedTop = inkTop(dimmed->grab().toImage());
    ASSERT_GT(dimmedTop, 0);
    EXPECT_EQ(centerTop, dimmedTop - 2);
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(window.grab().save(shots.filePath(QStringLiteral("style-buttons.png"))));
}

// The fields' text lines where the placements put them, held inside the
// field; a real field under the style draws its text there.
TEST(SolvaneStyleTest, FieldsDrawTheirTextWhereThePlacementPutsIt)
{
    using K = TextPlacement::Kind;
    struct Case {
        K kind;
        int height;
        QRect expected;
    } cases[] = {
        {K::Centered, 40, QRect(2, 7, 196, 16)},       // ceil(20 - 8 - 5)
        {K::VerticalSecure, 40, QRect(2, 7, 196, 16)},
        {K::MyTextField, 40, QRect(8, 4, 190, 16)},    // -0.5 + 24 / 5, 6 points in
        {K::Centered, 22, QRect(2, 2, 196, 16)},       // -2 would cut the text: held at the top
        {K::MyTextField, 100, QRect(8, 16, 190, 16)},  // within the field, as asked
    };
    for (const Case &c : cases) {
        const QRect field(0, 0, 200, c.height);
        EXPECT_EQ(TextPlacement::contentsRect(c.kind, field, field.adjusted(2, 2, -2, -2), 16), c.expected)
            << int(c.kind) << " at " << c.height;
    }

    // Installed program-wide, as the programs do.
    QApplication::setStyle(new SolvaneStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *plain = new QLineEdit(QStringLiteral("Plain field"), &window);
    auto *centered = new QLineEdit(QStringLiteral("Centered placement"), &window);
    TextPlacement::ask(centered, K::Centered);
    auto *slate = new QLineEdit(QStringLiteral("Settings field"), &window);
    TextPlacement::ask(slate, K::MyTextField);
    auto *plainHint = new QLineEdit(&window);
    plainHint->setPlaceholderText(QStringLiteral("Plain placeholder"));
    auto *hint = new QLineEdit(&window);
    hint->setPlaceholderText(QStringLiteral("Placed placeholder"));
    TextPlacement::ask(hint, K::Centered);
    for (QLineEdit *f : {plain, centered, slate, plainHint, hint}) {
        f->setFixedSize(220, 40);
        layout->addWidget(f);
    }
    window.show();
    QApplication::processEvents();
    // The first row and column with the text's ink.
    auto ink = [](QLineEdit *f) {
        const QImage image = f->grab().toImage();
        QPoint first(image.width(), image.height());
        for (int y = 3; y < image.height() - 3; ++y)
            for (int x = 3; x < image.width() - 3; ++x)
                if (image.pixelColor(x, y).lightness() < 200) {
                    first.setY(std::min(first.y(), y));
                    first.setX(std::min(first.x(), x));
                }
        return first;
    };
    EXPECT_LT(ink(centered).y(), ink(plain).y() - 2) << "the text line sits above the middle";
    EXPECT_LT(ink(hint).y(), ink(plainHint).y() - 2) << "and so does a placeholder";
    EXPECT_GE(ink(slate).x(), ink(plain).x() + 5) << "6 points in";
    EXPECT_EQ(slate->palette().color(QPalette::Text), TextPlacement::myTextFieldColor());
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(window.grab().save(shots.filePath(QStringLiteral("style-text-placements.png"))));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// The light-look query keeps the program's style: replacing it with plain
// Fusion would drop every button kind and placement.
TEST(SolvaneStyleTest, TheLightLookKeepsTheProgramsStyle)
{
    QApplication::setStyle(new SolvaneStyle);
    EXPECT_FALSE(HVUtility::systemAppearanceIsDarkMode());
    EXPECT_TRUE(qobject_cast<SolvaneStyle *>(QApplication::style()));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QApplication::style()->standardPalette().color(QPalette::Window));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// A list that asks for it draws the box of an item the user cannot tick as
// a disabled box (its text unchanged); a list that does not ask keeps the
// platform's drawing.
TEST(SolvaneStyleTest, ABoxThatCannotChangeLooksDisabled)
{
    SolvaneStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    const auto boxes = [&](bool asks) {
        QListWidget list;
        list.setStyle(&style);
        if (asks)
            list.setProperty("fixedChecks", QStringLiteral("greyed"));
        list.resize(200, 120);
        const Qt::ItemFlags flags[] = {Qt::ItemIsEnabled | Qt::ItemIsUserCheckable, Qt::ItemIsEnabled,
                                       Qt::ItemIsUserCheckable};
        for (Qt::ItemFlags f : flags) {
            auto *item = new QListWidgetItem(QStringLiteral("/usr"), &list);
            item->setFlags(f);
            item->setCheckState(Qt::Checked);
        }
        list.setFocusPolicy(Qt::NoFocus);
        list.setCurrentRow(-1);
        list.show();
        QApplication::processEvents();
        const QImage shot = list.viewport()->grab().toImage();
        QList<QImage> result;
        for (int row = 0; row < 3; ++row) {
            const QRect r = list.visualItemRect(list.item(row));
            result << shot.copy(r.x(), r.y(), 22, r.height());
        }
        return result;   // tickable, fixed, disabled
    };
    const QList<QImage> asked = boxes(true);
    EXPECT_NE(asked[0], asked[2]);
    EXPECT_EQ(asked[1], asked[2]);
    const QList<QImage> plain = boxes(false);
    EXPECT_EQ(plain[1], plain[0]);
}
