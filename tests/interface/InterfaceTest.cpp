// The widget helpers, on the offscreen platform.
#include "TestRoot.h"

#include "interface/ElidedPathLabel.h"
#include "interface/ProgressPanel.h"
#include "interface/ProgressViewController.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include "TestExit.h"

TEST(InterfaceTest, LightLookAndButtons)
{
    Program::setKind(ProgramKind::Application);
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    EXPECT_FALSE(HVUtility::systemAppearanceIsDarkMode());
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);

    QPushButton button;
    const QString title = QStringLiteral("A title of thirty characters!!");
    HVUtility::setButton(&button, title, HVUtility::backgroundColorForButtons(), QStringLiteral("Sans"), 13,
                         Qt::AlignLeft, 10);
    EXPECT_EQ(button.text(), QStringLiteral("A title of..."));
    EXPECT_EQ(button.toolTip(), title);
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor(0, 113, 188));
    HVUtility::setButton(&button, QStringLiteral("Change"), 0xff000000u, QStringLiteral("Sans"), 13, Qt::AlignCenter, 40);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Content of the current Cirrane folder will be moved to the new location"));
    HVUtility::setButton(nullptr, title, 0, QString(), 0, Qt::AlignLeft, 1);   // nothing to do

    HVUtility::setSwitchButtonState(true, &button);
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(button.property("alternateImage").toString(), QStringLiteral("Switch_alternate_button_on"));
    HVUtility::setSwitchButtonState(false, &button);
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(button.property("image").toString(), QStringLiteral("Switch_button_off"));

    QWidget front;
    front.show();
    EXPECT_TRUE(HVUtility::isFrontWindow(&front));
    EXPECT_FALSE(HVUtility::isFrontWindow(nullptr));
    Program::setKind(ProgramKind::Daemon);
}

// A status set while the spinner runs is the one shown once it stops; the
// spinner's own text is shown meanwhile.
TEST(InterfaceTest, TheFirstStatusOfARunIsKeptThroughTheSpinner)
{
    ProgressViewController progress;
    ProgressPanel panel(&progress);
    progress.onOperationStart();
    progress.startIndeterminateProgressIndicator();
    progress.setProgressStatus(QStringLiteral("Backup progress"));
    auto *status = panel.findChild<QLabel *>(QStringLiteral("progressStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Preparing file list..."));
    progress.setFilePath(QStringLiteral("/home/a/b.txt  (1 KB)"));   // the first file stops the spinner
    EXPECT_EQ(progress.status(), QStringLiteral("Backup progress"));
    EXPECT_EQ(status->text(), QStringLiteral("Backup progress"));
}

namespace {

// Panel owners that write down what the panel asked of them.
template <class Delegate>
struct Recording : Delegate {
    QStringList calls;
    void pauseProcess() override { calls << "pause"; }
    void resumeProcess() override { calls << "resume"; }
    void stopProcess() override { calls << "stop"; }
    void toggleProgressView(bool hidden) override { calls << QStringLiteral("toggle %1").arg(hidden); }
};
using PanelOwner = Recording<ProgressViewDelegate>;
struct BackupPanelOwner : Recording<BackupProgressViewDelegate> {
    void sendBandwidthchaged(int value) override { calls << QStringLiteral("bandwidth %1").arg(value); }
    void setIsCustomBtnTap(bool on) override { calls << QStringLiteral("custom %1").arg(on); }
};

// Presses every control of a shown panel as the user would.
void pressEverything(ProgressPanel &panel, ProgressViewController &progress)
{
    progress.setHiddenPauseButton(false);
    progress.setHiddenStopButton(false);
    progress.displayBandWidthThrottle(true);
    panel.show();
    panel.pauseButton()->click();   // Pause
    panel.pauseButton()->click();   // Resume
    panel.hideButton()->click();
    QSlider *slider = panel.bandwidthSlider();
    slider->setSliderDown(true);
    slider->setValue(40);
    slider->setSliderDown(false);
    panel.stopButton()->click();
}

} // namespace

// Each button of the panel reaches its owner: pause, resume, hide and stop
// for every owner; the bandwidth control and the hide button's "keep the
// full progress in view" cleared for the backup view's owner alone.
TEST(InterfaceTest, ThePanelsControlsReachItsOwner)
{
    {
        ProgressViewController progress;
        BackupPanelOwner owner;
        progress.setDelegate(&owner);
        ProgressPanel panel(&progress);
        pressEverything(panel, progress);
        EXPECT_EQ(owner.calls, (QStringList{"pause", "resume", "custom 0", "toggle 1", "bandwidth 40", "stop"}));
        EXPECT_EQ(progress.bandwidthValueText(), "40 %");
    }
    {
        ProgressViewController progress;
        PanelOwner owner;
        progress.setDelegate(&owner);
        ProgressPanel panel(&progress);
        pressEverything(panel, progress);
        EXPECT_EQ(owner.calls, (QStringList{"pause", "resume", "toggle 1", "stop"}));
    }
}

namespace {

// Where the slider's handle is drawn now.
struct SliderGeometry : QSlider {
    static QPoint handleCentre(QSlider *slider)
    {
        QStyleOptionSlider option;
        static_cast<SliderGeometry *>(slider)->initStyleOption(&option);
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    }
};

} // namespace

// Every way of moving the bandwidth slider sends the value it settles at,
// once: a drag when the handle is let go, each key press and wheel step.
// A value the panel is given is shown, not sent back.
TEST(InterfaceTest, EveryWayOfMovingTheBandwidthSliderSendsTheSettledValueOnce)
{
    ProgressViewController progress;
    BackupPanelOwner owner;
    progress.setDelegate(&owner);
    ProgressPanel panel(&progress);
    progress.displayBandWidthThrottle(true);
    progress.setBandwidthTrottle(50, QStringLiteral("BandwidthThrottleKey"));
    panel.resize(600, panel.sizeHint().height());
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QSlider *slider = panel.bandwidthSlider();
    ASSERT_TRUE(slider->isVisible());
    EXPECT_EQ(slider->value(), 50);
    EXPECT_TRUE(owner.calls.isEmpty()) << "a value the panel was given went back";
    const auto sent = [&] { return owner.calls.filter(QStringLiteral("bandwidth ")); };

    // Dragged across: nothing while it moves, the value it was let go at.
    const QPoint from = SliderGeometry::handleCentre(slider);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
    ASSERT_TRUE(slider->isSliderDown());
    for (int dx = 10; dx <= 80; dx += 10)
        QTest::mouseMove(slider, from + QPoint(dx, 0));
    EXPECT_EQ(sent(), QStringList()) << "sent while dragged";
    const int dragged = slider->sliderPosition();
    EXPECT_GT(dragged, 50);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, from + QPoint(80, 0));
    EXPECT_EQ(sent(), QStringList{QStringLiteral("bandwidth %1").arg(dragged)});
    EXPECT_EQ(progress.bandwidthValueText(), QStringLiteral("%1 %").arg(dragged));

    // Keys: one value for each press.
    progress.setBandwidthTrottle(50, QStringLiteral("BandwidthThrottleKey"));
    owner.calls.clear();
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);
    QTest::keyClick(slider, Qt::Key_PageUp);
    QTest::keyClick(slider, Qt::Key_End);
    QTest::keyClick(slider, Qt::Key_End);   // already there: nothing new
    EXPECT_EQ(sent(), (QStringList{"bandwidth 49", QStringLiteral("bandwidth %1").arg(49 + slider->pageStep()), "bandwidth 100"}));
    EXPECT_EQ(progress.bandwidthValueText(), "100 %");
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    shots.mkpath(QStringLiteral("."));
    EXPECT_TRUE(panel.grab().save(shots.filePath(QStringLiteral("progress-bandwidth-by-keys.png"))));

    // The wheel: one value for each step.
    owner.calls.clear();
    const QPoint at = slider->rect().center();
    QWheelEvent down(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &down);
    ASSERT_EQ(sent().size(), 1);
    EXPECT_EQ(sent().first(), QStringLiteral("bandwidth %1").arg(slider->value()));
    EXPECT_LT(slider->value(), 100);

    // The daemon's own value is shown and not sent back.
    owner.calls.clear();
    progress.setBandwidthTrottle(30, QStringLiteral("BandwidthThrottleKey"));
    EXPECT_EQ(slider->value(), 30);
    EXPECT_EQ(sent(), QStringList());
}

// The slider's help button comes and goes with the slider; the auto-pause
// hint shows only while the value in force is one of the auto-pause pair,
// and says which state of the computer it is for.
TEST(InterfaceTest, TheBandwidthHelpFollowsTheSliderAndTheAutoPauseHintTheKey)
{
    ProgressViewController progress;
    ProgressPanel panel(&progress);
    panel.resize(600, panel.sizeHint().height());
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QToolButton *help = panel.bandwidthHelpButton();
    QToolButton *hint = panel.autoPauseHint();
    EXPECT_FALSE(help->isVisible());
    EXPECT_FALSE(hint->isVisible());
    progress.displayBandWidthThrottle(true);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->isEnabled());
    EXPECT_FALSE(help->toolTip().isEmpty());
    struct Case {
        const char *key;
        const char *state;
    } cases[] = {{"BandwidthThrottleForIdleKey", "idle"},
                 {"BandwidthThrottleAutoPauseKey", "in use"},
                 {"BandwidthThrottleKey", nullptr},
                 {"", nullptr}};
    for (const Case &c : cases) {
        progress.setBandwidthTrottle(60, QLatin1String(c.key));
        EXPECT_EQ(hint->isVisible(), c.state != nullptr) << c.key;
        EXPECT_EQ(hint->isEnabled(), c.state != nullptr) << c.key;
        if (c.state) {
            EXPECT_TRUE(hint->toolTip().endsWith(QStringLiteral("while the computer is %1.").arg(QLatin1String(c.state))))
                << hint->toolTip().toStdString();
        }
    }
    // Hidden with the slider; the hint keeps following the key.
    progress.setBandwidthTrottle(25, QStringLiteral("BandwidthThrottleAutoPauseKey"));
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    shots.mkpath(QStringLiteral("."));
    EXPECT_TRUE(panel.grab().save(shots.filePath(QStringLiteral("progress-bandwidth-help.png"))));
    progress.displayBandWidthThrottle(false);
    EXPECT_FALSE(help->isVisible());
    EXPECT_FALSE(help->isEnabled());
    EXPECT_FALSE(panel.bandwidthSlider()->isVisible());
    EXPECT_TRUE(hint->isVisible());
}

// A 600-character path never widens the window that shows it: the line is
// cut in the middle to the room it has (again when the window is resized)
// and the whole path is its tooltip.
TEST(InterfaceTest, ALongPathIsCutInTheMiddleAndNeverWidensTheWindow)
{
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    ProgressViewController progress;
    auto *panel = new ProgressPanel(&progress, &window);
    column->addWidget(panel);
    progress.setFilePath(QStringLiteral("/home/a/short.txt  (1 KB)"));
    const int normalMinimum = window.minimumSizeHint().width();
    const int normalHint = window.sizeHint().width();

    QString path = QStringLiteral("/home/a");
    while (path.size() < 580)
        path += QStringLiteral("/folder %1").arg(path.size());
    path += QStringLiteral("/the end.mp4");
    const QString line = QStringLiteral("[Full Backup] %1  (5 MB)").arg(path);
    progress.setFilePath(line);
    EXPECT_LE(window.minimumSizeHint().width(), normalMinimum);
    EXPECT_LE(window.sizeHint().width(), std::max(normalHint, 800));

    window.resize(700, window.sizeHint().height());
    window.show();
    QApplication::processEvents();
    ElidedPathLabel *file = panel->fileLabel();
    EXPECT_EQ(window.width(), 700);
    EXPECT_LE(file->width(), 700);
    EXPECT_EQ(file->toolTip(), line);
    EXPECT_EQ(file->fullText(), line);
    EXPECT_TRUE(file->text().contains(QChar(0x2026))) << file->text().toStdString();
    EXPECT_TRUE(file->text().startsWith(QStringLiteral("[Full Backup] /home/a"))) << file->text().toStdString();
    EXPECT_TRUE(file->text().endsWith(QStringLiteral("the end.mp4  (5 MB)"))) << file->text().toStdString();
    EXPECT_LE(file->fontMetrics().horizontalAdvance(file->text()), file->contentsRect().width());
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(window.grab().save(shots.filePath(QStringLiteral("progress-long-path.png"))));

    // Wider: more of the path shows, cut again.
    const QString narrow = file->text();
    window.resize(1100, window.height());
    QApplication::processEvents();
    EXPECT_GT(file->text().size(), narrow.size());
    EXPECT_TRUE(file->text().contains(QChar(0x2026)));
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    endTestRun(RUN_ALL_TESTS());
}
