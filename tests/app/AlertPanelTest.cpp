// The alert panel: its arithmetic without a display, then the widget's
// answers (offscreen), with a screenshot of a panel.
#include "TestRoot.h"

#include "interface/AlertPaneWindowController.h"
#include "interface/AlertPanelLayout.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

using AlertPanelLayout::Frame;

namespace {
class AlertPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        SettingsKeyTable::reset();
    }
    void TearDown() override
    {
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
    }
    static constexpr int kUnanswered = 12345;
    // Displays the panel and runs action while it is up: display returns
    // at once (no nested loop), the answer comes through the callback.
    static int displayWhile(AlertPaneWindowController &panel, const QString &message, std::function<void()> action,
                            bool reverse = false)
    {
        int answer = kUnanswered;
        const auto answered = [&answer](int a) { answer = a; };
        if (reverse)
            panel.displayReverseAlertMessage(message, QStringLiteral("Solvane"), answered);
        else
            panel.displayMessage(message, QStringLiteral("Solvane"), answered);
        EXPECT_TRUE(panel.isVisible());
        EXPECT_TRUE(panel.isAsking());
        EXPECT_EQ(answer, kUnanswered);
        action();
        EXPECT_FALSE(panel.isAsking());
        return answer;
    }
    TestRoot root;
};
} // namespace

TEST_F(AlertPanelTest, LineCount)
{
    struct Case {
        QString text;
        int lines;
    } cases[] = {
        {QString(70, QLatin1Char('a')), 1}, {QString(71, QLatin1Char('a')), 2}, {QString(141, QLatin1Char('a')), 3},
        {QStringLiteral("a\n\nb"), 3},      {QString(), 1},                      {QStringLiteral("a\n"), 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AlertPanelLayout::calculateTotalLinesFromText(c.text), c.lines) << c.text.toStdString();
}

TEST_F(AlertPanelTest, ResizeArithmetic)
{
    const AlertPanelLayout::PanelFrames layout = AlertPanelLayout::layoutFrames();
    ASSERT_EQ(layout.message.y, 80);
    ASSERT_EQ(layout.message.height, 17);

    // One line at the layout position: unchanged.
    const auto same = AlertPanelLayout::resizedForExtraLines(layout, 0);
    EXPECT_EQ(same.message, layout.message);
    EXPECT_EQ(same.window, layout.window);

    // Two lines: field and window grow by 18, each button by 18 while its
    // origin moves down by 27.
    const auto two = AlertPanelLayout::resizedForExtraLines(layout, 1);
    EXPECT_EQ(two.message.height, 35);
    EXPECT_EQ(two.message.y, layout.icon.y + (layout.icon.height - 35) / 2);   // centred on the icon
    EXPECT_EQ(two.window, (Frame{layout.window.x, layout.window.y - 18, layout.window.width, layout.window.height + 18}));
    for (qsizetype i = 0; i < layout.buttons.size(); ++i) {
        EXPECT_EQ(two.buttons.at(i).height, layout.buttons.at(i).height + 18);
        EXPECT_EQ(two.buttons.at(i).y, layout.buttons.at(i).y - 27);
        EXPECT_EQ(two.buttons.at(i).x, layout.buttons.at(i).x);
    }
    // Taller than the icon: the field's top meets the icon's top.
    const auto five = AlertPanelLayout::resizedForExtraLines(layout, 4);
    EXPECT_EQ(five.message.height, 17 + 72);
    // (the move is truncated toward zero: 15.5 points become 15)
    EXPECT_EQ(five.message.y, 80 - 72 + 15);
    EXPECT_NEAR(five.message.y + five.message.height, layout.icon.y + layout.icon.height, 1);

    // A field away from its layout place goes back to one centred line;
    // the reverse panel leaves it.
    AlertPanelLayout::PanelFrames moved = layout;
    moved.message.y = 50;
    moved.message.height = 60;
    const auto back = AlertPanelLayout::resizedForExtraLines(moved, 0);
    EXPECT_EQ(back.message, (Frame{layout.message.x, layout.icon.y + (layout.icon.height - 17) / 2, layout.message.width, 17}));
    EXPECT_EQ(AlertPanelLayout::resizedForExtraLines(moved, 0, true).message, moved.message);
}

TEST_F(AlertPanelTest, ButtonWidthsAndPosition)
{
    const QList<Frame> layout{{400, 16, 90, 30}, {300, 16, 90, 30}, {100, 16, 90, 30}};
    auto fit = [](const QString &t) { return double(t.size() * 10 + 20); };
    QList<bool> visible;
    // Five characters keep the layout width; six are sized to fit and the
    // buttons to their left move by the growth.
    auto frames = AlertPanelLayout::placeButtons(layout, {"Close", "Cancel", "Other"}, fit, &visible);
    EXPECT_EQ(frames.at(0), layout.at(0));
    EXPECT_EQ(frames.at(1), (Frame{310, 16, 80, 30}));   // fitted narrower: its right edge stays
    EXPECT_EQ(frames.at(1).x + frames.at(1).width, 390);
    EXPECT_EQ(frames.at(2), (Frame{100 - (-10 + 70 - 90), 16, 70, 30}));
    EXPECT_EQ(visible, (QList<bool>{true, true, true}));

    frames = AlertPanelLayout::placeButtons(layout, {"Upgrade now", "Close"}, fit, &visible);
    EXPECT_EQ(frames.at(0), (Frame{400 - 40, 16, 130, 30}));   // right edge stays at 490
    EXPECT_EQ(frames.at(1), (Frame{300 - 40, 16, 90, 30}));
    EXPECT_EQ(visible, (QList<bool>{true, true, false}));

    frames = AlertPanelLayout::placeButtons(layout, {"OK"}, fit, &visible);
    EXPECT_EQ(visible, (QList<bool>{true, false, false}));

    // Centred over the saved main-window frame; (0, 0) without four numbers.
    EXPECT_EQ(AlertPanelLayout::centerOverFrame(QStringLiteral("100 200 800 600 0 0 1920 1080"), 600, 160), QPointF(200, 420));
    EXPECT_EQ(AlertPanelLayout::centerOverFrame(QStringLiteral("100 200 800"), 600, 160), QPointF(0, 0));
    EXPECT_EQ(AlertPanelLayout::centerOverFrame(QString(), 600, 160), QPointF(0, 0));
    EXPECT_TRUE(AlertPanelLayout::savedMainWindowFrame().isEmpty());
    ASSERT_TRUE(AlertPanelLayout::saveMainWindowFrame(10, 20, 900, 600));
    EXPECT_EQ(AlertPanelLayout::savedMainWindowFrame(), QStringLiteral("10 20 900 600"));
}

TEST_F(AlertPanelTest, AnswersOfTheWidget)
{
    AlertPaneWindowController panel;

    panel.initWithDefaultButton(QStringLiteral("OK"));
    EXPECT_TRUE(panel.button(0)->isVisibleTo(&panel));
    EXPECT_FALSE(panel.button(1)->isVisibleTo(&panel));
    EXPECT_FALSE(panel.button(2)->isVisibleTo(&panel));
    EXPECT_EQ(displayWhile(panel, QStringLiteral("Saved."), [&] { panel.button(0)->click(); }), 1);

    struct Case {
        int button;
        int answer;
    } mainCases[] = {{0, 1}, {1, 0}, {2, -1}};
    for (const Case &c : mainCases) {
        panel.initWithDefaultButton(QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Later"));
        EXPECT_EQ(displayWhile(panel, QStringLiteral("Continue?"), [&] { panel.button(c.button)->click(); }), c.answer);
    }
    // Closed without a click: no button's answer.
    panel.initWithDefaultButton(QStringLiteral("Yes"), QStringLiteral("No"));
    EXPECT_EQ(displayWhile(panel, QStringLiteral("Continue?"), [&] { panel.close(); }), AlertAsker::NoAnswer);
    EXPECT_EQ(displayWhile(panel, QStringLiteral("Continue?"), [&] { panel.reject(); }), AlertAsker::NoAnswer);

    // The reverse panel swaps the answers.
    Case reverseCases[] = {{0, 0}, {1, 1}};
    for (const Case &c : reverseCases) {
        panel.initReverseAlert(QStringLiteral("Yes"), QStringLiteral("No"));
        EXPECT_EQ(displayWhile(panel, QStringLiteral("Stop sync?"), [&] { panel.button(c.button)->click(); }, true),
                  c.answer);
        // It has no title line; the window's title names what asks.
        EXPECT_FALSE(panel.titleField()->isVisibleTo(&panel));
        EXPECT_EQ(panel.windowTitle(), QStringLiteral("Solvane"));
    }
    // The main panel shows its title above the message.
    panel.initWithDefaultButton(QStringLiteral("OK"));
    EXPECT_EQ(displayWhile(panel, QStringLiteral("Saved."), [&] {
                  EXPECT_TRUE(panel.titleField()->isVisibleTo(&panel));
                  EXPECT_EQ(panel.titleField()->text(), QStringLiteral("Solvane"));
                  EXPECT_LE(panel.titleField()->geometry().bottom(), panel.messageField()->geometry().top());
                  panel.button(0)->click();
              }),
              1);

    // Through the asker interface the controllers use, clicked as a user
    // would: window-modal over the main window, whose event loop goes on.
    QWidget main;
    main.setObjectName(QStringLiteral("mainWindow"));
    main.resize(800, 600);
    main.show();
    main.activateWindow();
    QApplication::setActiveWindow(&main);
    AlertAsker &asker = panel;
    QList<int> answers;
    const int loopLevel = QThread::currentThread()->loopLevel();
    asker.ask(QStringLiteral("Save?"), QStringLiteral("Solvane"), QStringLiteral("Yes"), QStringLiteral("No"), QString(),
              [&](int a) {
                  answers << a;
                  // Answered from the program's own loop, not a nested one.
                  EXPECT_EQ(QThread::currentThread()->loopLevel(), loopLevel);
              });
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.windowModality(), Qt::WindowModal);
    // No main-window frame is saved: the panel stands at the origin.
    ASSERT_TRUE(AlertPanelLayout::savedMainWindowFrame().isEmpty());
    EXPECT_EQ(panel.pos(), QPoint(0, 0));
    ASSERT_NE(panel.windowHandle(), nullptr);
    EXPECT_EQ(panel.windowHandle()->transientParent(), main.windowHandle());
    EXPECT_TRUE(answers.isEmpty());
    QTest::mouseClick(panel.button(1), Qt::LeftButton);
    EXPECT_EQ(answers, QList<int>{0});
    EXPECT_FALSE(panel.isVisible());

    // A newer question displaces an open one, which answers nothing.
    asker.askReverse(QStringLiteral("Stop?"), QStringLiteral("Solvane"), QStringLiteral("Yes"), QStringLiteral("No"),
                     [&](int a) { answers << a; });
    asker.ask(QStringLiteral("Sure?"), QStringLiteral("Solvane"), QStringLiteral("OK"), QString(), QString(),
              [&](int a) { answers << 100 + a; });
    EXPECT_EQ(answers, (QList<int>{0, AlertAsker::NoAnswer}));
    EXPECT_EQ(panel.messageField()->text(), QStringLiteral("Sure?"));
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_EQ(answers, (QList<int>{0, AlertAsker::NoAnswer, 100 + AlertAsker::NoAnswer}));

    // The answer may ask the next question on the same panel.
    asker.ask(QStringLiteral("First?"), QStringLiteral("Solvane"), QStringLiteral("Yes"), QStringLiteral("No"), QString(),
              [&](int a) {
                  answers << a;
                  asker.ask(QStringLiteral("Done."), QStringLiteral("Solvane"), QStringLiteral("OK"));
              });
    QTest::mouseClick(panel.button(0), Qt::LeftButton);
    EXPECT_EQ(answers.last(), 1);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.messageField()->text(), QStringLiteral("Done."));
    QTest::mouseClick(panel.button(0), Qt::LeftButton);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(AlertPanelTest, GrownPanelKeepsItsTextAndButtonsInside)
{
    AlertPaneWindowController panel;
    panel.initWithDefaultButton(QStringLiteral("Upgrade"), QStringLiteral("Close"));
    const QString message = QStringLiteral("Your current plan allows data backup only from mobiles. Upgrade your account "
                                           "to backup unlimited computers and devices.");
    QImage shot;
    QRect messageRect, windowRect;
    QList<QRect> buttons;
    displayWhile(panel, message, [&] {
        shot = panel.grab().toImage();
        messageRect = panel.messageField()->geometry();
        windowRect = panel.rect();
        buttons = {panel.button(0)->geometry(), panel.button(1)->geometry()};
        panel.button(1)->click();
    });
    EXPECT_EQ(windowRect.height(), 160 + 18);
    EXPECT_TRUE(windowRect.contains(messageRect)) << messageRect.y() << "+" << messageRect.height();
    for (const QRect &b : buttons) {
        EXPECT_TRUE(windowRect.contains(b));
        EXPECT_GE(b.top(), messageRect.bottom());
    }
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    ASSERT_TRUE(shot.save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/alert-panel.png")));
}
