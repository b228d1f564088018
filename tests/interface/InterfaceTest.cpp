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
