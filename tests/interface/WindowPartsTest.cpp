// The self-clearing label on a fake clock, the split view's limits and
// lock, and the window drag's arithmetic.
#include "InterfaceTestSupport.h"

#include "interface/SelfClearingLabel.h"
#include "interface/SplitAndDrag.h"
#include "platform/Timing.h"

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

TEST(SelfClearingLabelTest, RestartRules)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    SelfClearingLabel code(SelfClearingLabel::Kind::VerificationCode);
    SelfClearingLabel notice(SelfClearingLabel::Kind::Notice);

    // The same text again does not restart: it goes 7 s after the first.
    code.setAnimatedText(QStringLiteral("123456"));
    clock.advance(5000);
    code.setAnimatedText(QStringLiteral("123456"));
    clock.advance(2001);
    EXPECT_EQ(code.text(), QString());

    // A new text 5 s in gets a full 7 s.
    code.setAnimatedText(QStringLiteral("first"));
    clock.advance(5000);
    code.setAnimatedText(QStringLiteral("second"));
    clock.advance(6900);
    EXPECT_EQ(code.text(), QStringLiteral("second"));
    clock.advance(200);
    EXPECT_EQ(code.text(), QString());

    // A null text keeps the code shown and stops the countdown.
    code.setAnimatedText(QStringLiteral("kept"));
    code.setAnimatedText(QString());
    EXPECT_FALSE(code.isCountingDown());
    clock.advance(60000);
    EXPECT_EQ(code.text(), QStringLiteral("kept"));

    // An empty text clears at once; a notice stays 15 s.
    notice.setAnimatedText(QStringLiteral("Saved"));
    clock.advance(14000);
    EXPECT_EQ(notice.text(), QStringLiteral("Saved"));
    notice.setAnimatedText(QStringLiteral(""));
    EXPECT_EQ(notice.text(), QString());
    EXPECT_FALSE(notice.isCountingDown());
    Timing::setClock(nullptr);
}

TEST(SelfClearingLabelTest, ClearsWhileAModalDialogIsOpen)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    QWidget window;
    auto *label = new SelfClearingLabel(SelfClearingLabel::Kind::VerificationCode, &window);
    window.show();
    label->setAnimatedText(QStringLiteral("123456"));
    QDialog modal(&window);
    modal.setModal(true);
    modal.open();
    QApplication::processEvents();
    clock.advance(7001);
    EXPECT_EQ(label->text(), QString());
    EXPECT_TRUE(modal.isVisible());
    modal.close();
    Timing::setClock(nullptr);
}

TEST(SplitViewTest, LimitsAndLock)
{
    const QSizeF frame(1000, 400);
    EXPECT_DOUBLE_EQ(SplitLimits::minCoordinate(0, Qt::Horizontal, frame), 500);
    EXPECT_DOUBLE_EQ(SplitLimits::maxCoordinate(1000, Qt::Horizontal, frame), 550);
    EXPECT_DOUBLE_EQ(SplitLimits::minCoordinate(0, Qt::Vertical, frame), 140);
    EXPECT_DOUBLE_EQ(SplitLimits::maxCoordinate(400, Qt::Vertical, frame), 320);

    SVSplitView split(Qt::Horizontal);
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    split.resize(1000, 400);
    split.setSizes({520, 480});
    split.show();
    QApplication::processEvents();
    const QList<int> before = split.sizes();
    split.dragDivider(100);   // locked: nothing moves
    EXPECT_EQ(split.sizes(), before);
    split.setShouldDrag(true);
    split.dragDivider(100);
    EXPECT_EQ(split.sizes().value(0), 500);
    split.dragDivider(900);
    EXPECT_EQ(split.sizes().value(0), 550);
    split.dragDivider(530);
    EXPECT_EQ(split.sizes().value(0), 530);
}

TEST(WindowDragTest, DeltasWithoutDrift)
{
    const QRect press(100, 100, 600, 400);
    // Many small drag events give the frame of the total travel, every time.
    QRect frame;
    for (int step = 1; step <= 50; ++step)
        frame = WindowDrag::frameFor(press, QPoint(step * 3, -step * 2), false, QSize(300, 200), QSize());
    EXPECT_EQ(frame, QRect(250, 0, 600, 400));
    // A resize keeps the top-left corner and stops at the minimum width.
    const QRect smaller = WindowDrag::frameFor(press, QPoint(-500, 50), true, QSize(300, 200), QSize(900, 420));
    EXPECT_EQ(smaller, QRect(100, 100, 300, 420));
    EXPECT_EQ(WindowDrag::frameFor(press, QPoint(0, 0), true, QSize(300, 200), QSize()), press);
}
