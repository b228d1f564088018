/*
 * Draws the progress of a running schedule and passes the user's actions to a
 * ScheduleProgressHost. The constructor builds the widgets once and registers refresh() with the
 * host, which calls it on each change of the progress model. refresh() then copies the whole model
 * into the widgets, so the window keeps no progress of its own. Pause, stop, bandwidth and closing
 * go to the host, and their effect comes back through the model.
 */
#include "monitor/schedules/ScheduleProgressWindow.h"

#include "interface/ProgressViewController.h"
#include "monitor/schedules/ScheduleProgressHost.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace monitor {

// The host is not owned, must not be null and has to outlive the window. Qt::Window makes this a
// window of its own even when it has a parent.
ScheduleProgressWindow::ScheduleProgressWindow(ScheduleProgressHost *host, QWidget *parent)
    : QWidget(parent, Qt::Window), mHost(host)
{
    setWindowTitle(HVLocalizedString(QStringLiteral("ApplicationFullName")));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(8);
    mTitle = new QLabel(this);
    QFont bold = mTitle->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    mTitle->setFont(bold);
    mStatus = new QLabel(this);
    mFile = new QLabel(this);
    mFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mFile->setMinimumWidth(440);
    mFile->setWordWrap(true);
    mLevel = new QProgressBar(this);
    mLevel->setRange(0, 100);
    mLevel->setTextVisible(false);
    mSpinner = new QProgressBar(this);
    mSpinner->setRange(0, 0);   // indeterminate while the file lists are made
    mSpinner->setTextVisible(false);
    mPercentage = new QLabel(this);
    mElapsed = new QLabel(this);
    mEstimated = new QLabel(this);
    mSpeed = new QLabel(this);
    mRemaining = new QLabel(this);
    mCompleted = new QLabel(this);

    auto *bar = new QHBoxLayout;
    // The bar and the spinner share one place in the row. A hidden widget takes no room in the
    // layout, so whichever the model shows fills the width.
    bar->addWidget(mLevel, 1);
    bar->addWidget(mSpinner, 1);
    bar->addWidget(mPercentage);
    auto *facts = new QGridLayout;
    facts->addWidget(mElapsed, 0, 0);
    facts->addWidget(mEstimated, 0, 1);
    facts->addWidget(mRemaining, 1, 0);
    facts->addWidget(mCompleted, 1, 1);
    facts->addWidget(mSpeed, 2, 0, 1, 2);

    // The bandwidth the backup may use, in percent; a change goes to the
    // daemon when the handle is let go (or a key moves it), not while it
    // is dragged.
    mBandwidthRow = new QWidget(this);
    // Caption, slider and number share one parent widget, so a single setVisible() in refresh()
    // hides all three.
    auto *bandwidth = new QHBoxLayout(mBandwidthRow);
    bandwidth->setContentsMargins(0, 0, 0, 0);
    auto *caption = new QLabel(QStringLiteral("Bandwidth throttle:"), mBandwidthRow);
    mBandwidth = new QSlider(Qt::Horizontal, mBandwidthRow);
    mBandwidth->setRange(0, 100);
    mBandwidth->setTracking(false);
    mBandwidth->setAccessibleName(QStringLiteral("Bandwidth throttle"));
    mBandwidthValue = new QLabel(mBandwidthRow);
    // Wide enough for the longest text, so the slider does not change its length when the number
    // goes from 5 % to 100 %.
    mBandwidthValue->setMinimumWidth(mBandwidthValue->fontMetrics().horizontalAdvance(QStringLiteral("100 %")) + 4);
    bandwidth->addWidget(caption);
    bandwidth->addWidget(mBandwidth, 1);
    bandwidth->addWidget(mBandwidthValue);
    mAutoPauseHint = new QLabel(this);
    mAutoPauseHint->setWordWrap(true);

    mPause = new QPushButton(this);
    mStop = new QPushButton(QStringLiteral("Stop"), this);
    mStop->setToolTip(QStringLiteral("Stop operation"));
    // The two buttons in the window's light look, in light and dark
    // desktops alike: a thin blue border and title on a pale background,
    // a brighter blue while pressed.
    const QString look = QStringLiteral(
        "QPushButton { background: rgb(234, 240, 244); color: rgb(0, 113, 188); border: 1px solid rgb(0, 113, 188);"
        " border-radius: 3px; padding: 4px 16px; font-size: 13px; }"
        " QPushButton:pressed { background: rgb(169, 214, 244); }");
    mPause->setStyleSheet(look);
    mStop->setStyleSheet(look);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(mPause);
    buttons->addWidget(mStop);

    layout->addWidget(mTitle);
    layout->addWidget(mStatus);
    layout->addLayout(bar);
    layout->addWidget(mFile);
    layout->addLayout(facts);
    layout->addWidget(mBandwidthRow);
    layout->addWidget(mAutoPauseHint);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // The state is asked for at the moment of the click: a paused schedule sends 0 to resume, a
    // running one sends 1 to pause.
    connect(mPause, &QPushButton::clicked, this,
            [this] { mHost->SCpauseresume(mHost->isSchedulePaused() ? 0 : 1); });
    connect(mStop, &QPushButton::clicked, this, [this] { mHost->SCstop(); });
    // sliderMoved fires during the drag even with tracking off, so the number follows the handle
    // before the value is sent.
    connect(mBandwidth, &QSlider::sliderMoved, this,
            [this](int value) { mBandwidthValue->setText(QStringLiteral("%1 %").arg(value)); });
    // With tracking off this comes once, on release, or for a key step. refresh() blocks the
    // slider's signals, so values from the model are not sent back to the host as changes.
    connect(mBandwidth, &QSlider::valueChanged, this,
            [this](int value) { mHost->scbandwidthThrottleVaclueChange(value); });
    // Passing this as context ends the calls when the window is destroyed. The host calls back
    // only on changes, so the refresh() below draws the state that already exists.
    mHost->followProgress(this, [this] { refresh(); });
    refresh();
}

// Reached for close() from code as well as for the user's click, but not for hide(). The host is
// told first, while the window is still visible.
void ScheduleProgressWindow::closeEvent(QCloseEvent *event)
{
    mHost->progressWindowClosed();
    QWidget::closeEvent(event);
}

// Needs every widget to exist, which is why the constructor calls it last.
void ScheduleProgressWindow::refresh()
{
    const ScheduleProgressModel &m = mHost->progress();
    mTitle->setText(m.title);
    mTitle->setVisible(!m.title.isEmpty());
    mStatus->setText(m.statusText);
    mFile->setText(m.fileText);
    mElapsed->setText(m.elapsedText);
    mEstimated->setText(m.estimatedText);
    mSpeed->setText(m.speedText);
    mPercentage->setText(m.percentageText);
    mRemaining->setText(m.remainingFilesText);
    mCompleted->setText(m.completedFilesText);
    mRemaining->setVisible(m.onlineGroupVisible);
    mCompleted->setVisible(m.onlineGroupVisible);
    // QProgressBar ignores a value outside its range of 0 to 100 and keeps the one before.
    mLevel->setValue(m.level);
    mLevel->setVisible(m.levelVisible);
    mSpinner->setVisible(m.spinnerVisible);
    mPause->setText(m.pauseTitle);
    mPause->setToolTip(m.pauseToolTip);
    mPause->setVisible(m.pauseVisible);
    mStop->setVisible(m.stopVisible);
    mBandwidthRow->setVisible(m.bandwidthVisible);
    mBandwidth->setEnabled(m.bandwidthEnabled);
    // Not while the user holds the handle: a progress refresh would pull
    // it back.
    if (!mBandwidth->isSliderDown()) {
        // Without the blocker, setValue() would emit valueChanged and send the model's own percent
        // to the host as if the user had chosen it.
        const QSignalBlocker quiet(mBandwidth);
        mBandwidth->setValue(m.bandwidthPercent);
        mBandwidthValue->setText(QStringLiteral("%1 %").arg(m.bandwidthPercent));
    }
    // Only the idle key is passed on as it is; any other key, an empty one included, gets the hint
    // for the auto-pause key. The text is set even while the hint is hidden, so it is right once
    // shown.
    mAutoPauseHint->setText(ProgressViewController::autoPauseHintFor(
        m.bandwidthKey == QLatin1String("BandwidthThrottleForIdleKey") ? m.bandwidthKey
                                                                        : QStringLiteral("BandwidthThrottleAutoPauseKey")));
    mAutoPauseHint->setVisible(m.autoPauseHintVisible);
}

} // namespace monitor
