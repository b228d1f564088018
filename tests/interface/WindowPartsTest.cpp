// The self-clearing label on a fake clock, the split view's limits and
// lock, and the window drag's arithmetic.
#include "InterfaceTestSupport.h"

#include "interface/SelfClearingLabel.h"
#include "interface/SplitAndDrag.h"
#include "platform/Timing.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMouseEvent>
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

namespace {
void sendMouse(QWidget *w, QEvent::Type type, const QPoint &local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
} // namespace

TEST(WindowDragTest, ThePanelMovesItsWindowAndItsCornerResizesIt)
{
    QWidget window;
    window.setMinimumSize(200, 150);
    window.setGeometry(100, 100, 400, 300);
    auto *view = new CustomView(&window);
    view->setGeometry(0, 0, 400, 300);
    window.show();
    const QPoint start = window.pos();

    // A drag by the strip moves the window by the pointer's travel; the
    // press point is fixed in the view, so the global point is what moves.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 6), QPointF(150, 106), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    EXPECT_TRUE(view->dragger().isDragging());
    EXPECT_FALSE(view->dragger().isResizing());
    for (int step = 1; step <= 10; ++step) {
        QMouseEvent move(QEvent::MouseMove, QPointF(50, 6), QPointF(150 + step * 4, 106 + step * 3), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    EXPECT_EQ(window.pos(), start + QPoint(40, 30));
    EXPECT_EQ(window.size(), QSize(400, 300));
    sendMouse(view, QEvent::MouseButtonRelease, QPoint(50, 6), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view->dragger().isDragging());

    // Pressed in the corner box the drag resizes, held to the minimum size.
    const QPoint moved = window.pos();
    EXPECT_EQ(WindowDragger::resizeBox(view->size()), QRect(384, 284, 16, 16));
    QMouseEvent corner(QEvent::MouseButtonPress, QPointF(392, 292), QPointF(1000, 1000), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &corner);
    EXPECT_TRUE(view->dragger().isResizing());
    QMouseEvent grow(QEvent::MouseMove, QPointF(392, 292), QPointF(1050, 1020), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &grow);
    EXPECT_EQ(window.size(), QSize(450, 320));
    EXPECT_EQ(window.pos(), moved);
    QMouseEvent shrink(QEvent::MouseMove, QPointF(392, 292), QPointF(500, 500), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(view, &shrink);
    EXPECT_EQ(window.size(), QSize(200, 150));
    EXPECT_EQ(window.pos(), moved);
    sendMouse(view, QEvent::MouseButtonRelease, QPoint(392, 292), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view->dragger().isDragging());

    // A right press is not a drag.
    sendMouse(view, QEvent::MouseButtonPress, QPoint(50, 6), Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(view->dragger().isDragging());

    window.resize(300, 160);
    view->resize(300, 160);
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    const QImage picture = view->grab().toImage();
    EXPECT_TRUE(picture.save(shots.filePath(QStringLiteral("custom-view.png"))));
    // The strip is blue at its top, the panel below it is not.
    const QColor top = picture.pixelColor(150, 1);
    EXPECT_GT(top.blue(), top.red() + 40);
    EXPECT_NE(picture.pixelColor(150, 80), top);
}
