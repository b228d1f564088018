// The week-day picker: its codes and its cells as accessible check items.
#include "InterfaceTestSupport.h"

#include "interface/DayControl.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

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
    s.setSelectedDays({});
    EXPECT_EQ(s.selectedDays(), (QList<int>{1, 3}));
    DaySelection texts;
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
    EXPECT_EQ(control.selectedDays(), (QList<int>{0, 2, 6}));
    QTest::mouseClick(control.cell(2), Qt::LeftButton);
    EXPECT_EQ(control.selectedDays(), (QList<int>{0, 6}));
    EXPECT_EQ(changes, 2);

    QAccessibleInterface *cell = QAccessible::queryAccessibleInterface(control.cell(3));
    ASSERT_TRUE(cell);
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
