// The schedule's time field as a user types in it: a click in a section
// and the digits typed next set that section.
#include "interface/TimeField.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A click before the character at index in "HH:mm", where the pointer
// lands on it (the caret's place there gives the point).
void clickAt(TimeField &field, int index)
{
    QLineEdit *text = field.findChild<QLineEdit *>();
    ASSERT_NE(text, nullptr);
    text->setCursorPosition(index);
    const QPoint at = text->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    text->setCursorPosition(0);
    QTest::mouseClick(text, Qt::LeftButton, {}, at);
    QApplication::processEvents();
}

TEST(TimeField, AClickInASectionThenDigitsSetsIt)
{
    struct Case {
        const char *what;
        int index;             // where the click lands in "HH:mm"
        const char *typed;
        QTime expected;
    };
    const Case cases[] = {
        {"the hour, clicked once", 1, "07", QTime(7, 30)},
        {"the hour, clicked at its end", 2, "18", QTime(18, 30)},
        {"the minutes, clicked once", 4, "45", QTime(10, 45)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TimeField field;
        field.setTime(QTime(10, 30));
        field.resize(120, 30);
        field.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
        clickAt(field, c.index);
        QTest::keyClicks(field.findChild<QLineEdit *>(), QString::fromLatin1(c.typed));
        QTest::keyClick(&field, Qt::Key_Return);
        EXPECT_EQ(field.time(), c.expected) << field.time().toString().toStdString();
    }
}

} // namespace
