// The week-day picker: its codes and its cells as accessible check items.
#include "InterfaceTestSupport.h"

#include "interface/DayControl.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

// Tests the choice of week days at two levels: DaySelection holds the rules, DayControl shows them
// as seven checkable cells numbered from Sunday, 0, to Saturday, 6. State 0 means all days, 1 none
// and -1 a mixed choice. The widget tests set days by code or by mouse click and read them back
// from the cells, the accessibility interface and the drawn pixels. The cells exist only once the
// control is shown, so show() comes before the first call to cell().
TEST(DaySelectionTest, Codes)
{
    DaySelection s;
    EXPECT_EQ(s.dayState(), 1);
    EXPECT_TRUE(s.selectedDays().isEmpty());
    s.setDayState(0);
    EXPECT_EQ(s.dayState(), 0);
    EXPECT_EQ(s.selectedDays().size(), 7);
    s.setDayState(5);   // unknown code: nothing changes
    EXPECT_EQ(s.dayState(), 0);
    s.setDayState(1);
    EXPECT_TRUE(s.selectedDays().isEmpty());
    s.setSelectedDays({1, 3});
    EXPECT_EQ(s.selectedDays(), (QList<int>{1, 3}));
    EXPECT_EQ(s.dayState(), -1);
    // An empty list is ignored and does not clear the choice; setDayState(1) is the way to clear
    // it.
    s.setSelectedDays({});
    EXPECT_EQ(s.selectedDays(), (QList<int>{1, 3}));
    DaySelection texts;
    // Numbers and numeric texts are both accepted, while 7 and -1 lie outside 0 to 6 and are
    // dropped. "x" needs a check of its own, because a failed conversion to int gives 0, which
    // would pass for Sunday.
    texts.setSelectedDays({QStringLiteral("0"), QStringLiteral("6"), 7, -1, QStringLiteral("x")});
    EXPECT_EQ(texts.selectedDays(), (QList<int>{0, 6}));
}

TEST(DaySelectionTest, CellsAreAccessibleCheckItems)
{
    DayControl control;
    EXPECT_EQ(control.dayState(), 0);   // no cells laid out before it shows
    control.resize(700, 32);
    int changes = 0;
    QObject::connect(&control, &DayControl::stateDidChange, [&] { ++changes; });
    control.show();
    EXPECT_EQ(control.dayState(), 1);
    // Full names where they fit; the first three letters where they do not.
    EXPECT_EQ(control.cell(3)->text(), QStringLiteral("Wednesday"));
    // Seven cells share the width, so each has about 100 pixels at 700 and 30 at 210, too few for
    // "Wednesday". The events must be processed before the new text can be read.
    control.resize(210, 32);
    QApplication::processEvents();
    EXPECT_EQ(control.cell(3)->text(), QStringLiteral("Wed"));
    EXPECT_EQ(control.cell(3)->toolTip(), QStringLiteral("Wednesday"));
    control.resize(700, 32);
    QApplication::processEvents();
    control.setSelectedDays({QStringLiteral("0"), QStringLiteral("6")});
    EXPECT_TRUE(control.cell(0)->isChecked());
    EXPECT_TRUE(control.cell(6)->isChecked());

    QTest::mouseClick(control.cell(2), Qt::LeftButton);
    // The days come back in week order, not in the order they were chosen.
    EXPECT_EQ(control.selectedDays(), (QList<int>{0, 2, 6}));
    QTest::mouseClick(control.cell(2), Qt::LeftButton);
    EXPECT_EQ(control.selectedDays(), (QList<int>{0, 6}));
    // Only the two clicks were signalled: showing, resizing and setSelectedDays() emit nothing, so
    // code that sets the days gets no echo.
    EXPECT_EQ(changes, 2);

    QAccessibleInterface *cell = QAccessible::queryAccessibleInterface(control.cell(3));
    ASSERT_TRUE(cell);
    // A screen reader gets the full name from the cell.
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("Wednesday"));
    EXPECT_TRUE(cell->state().checkable);
    EXPECT_FALSE(cell->state().checked);
    control.setDayState(0);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(control.cell(3))->state().checked);
    control.setDayState(1);
    control.setSelectedDays({1, 3, 5});
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(control.grab().save(shots.filePath(QStringLiteral("day-picker.png"))));
}

// The cells' look: a dark grey name of 10 points without anti-aliasing on
// either kind of cell, set below the centre, and a hard shadow right and
// down behind every cell but Sunday's.
TEST(DaySelectionTest, CellsDrawTheirNames)
{
    DayControl control;
    control.resize(700, 34);
    control.show();
    QApplication::processEvents();
    EXPECT_EQ(control.cell(0)->graphicsEffect(), nullptr);
    for (int day = 1; day < 7; ++day) {
        auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(control.cell(day)->graphicsEffect());
        ASSERT_TRUE(shadow) << day;
        EXPECT_EQ(shadow->offset(), QPointF(3, 3));
        EXPECT_EQ(shadow->blurRadius(), 0);
    }
    const QRgb text = qRgb(0x55, 0x55, 0x55);
    for (const bool chosen : {false, true}) {
        control.setDayState(chosen ? 0 : 1);
        QApplication::processEvents();
        // Sunday has no shadow effect, so its picture holds the cell alone.
        QToolButton *sunday = control.cell(0);
        EXPECT_EQ(sunday->font().pointSize(), 10);
        EXPECT_EQ(sunday->font().styleStrategy() & QFont::NoAntialias, QFont::NoAntialias);
        // This format has no transparency, so pixels compare directly with qRgb() values.
        const QImage shot = sunday->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Row 3 lies inside the border and above the name, which is drawn below the centre.
        const QRgb background = shot.pixel(shot.width() / 2, 3);
        // Inside the border only the background and the name's one colour.
        QSet<QRgb> colours;
        // Starts as an empty range: if no pixel has the text colour, bottom stays -1 and the
        // ASSERT below stops before the middle is computed.
        int top = shot.height(), bottom = -1;
        for (int y = 2; y < shot.height() - 2; ++y)
            for (int x = 2; x < shot.width() - 2; ++x) {
                const QRgb c = shot.pixel(x, y);
                colours.insert(c);
                if (c == text) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        // Anti-aliased letters would add shades between the two colours and fail here.
        EXPECT_EQ(colours, (QSet<QRgb>{background, text})) << "chosen " << chosen;
        ASSERT_GE(bottom, 0) << "chosen " << chosen;
        // For a picture 34 rows high the centre is 17, so a name on rows 16 to 25, with its middle
        // at 20, just passes.
        EXPECT_GE((top + bottom) / 2 - shot.height() / 2, 3) << "chosen " << chosen;
    }
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    control.setDayState(1);
    control.setSelectedDays({1, 3, 5});
    EXPECT_TRUE(control.grab().save(shots.filePath(QStringLiteral("day-picker-cells.png"))));
}
