/*
 * Builds the progress widget and redraws it in full from a ProgressViewController. Control runs in
 * a loop: a button or the slider calls the controller, the controller changes its state and emits
 * changed, and refresh() copies that state back into the widgets. The panel itself decides nothing
 * about a run; the one thing it looks at on its own side is whether the slider handle is held
 * down. Values written to the slider by refresh() must stay silent, or they would go out again as
 * if the user had chosen them.
 */
#include "ProgressPanel.h"

#include "ElidedPathLabel.h"
#include "Gauges.h"
#include "ProgressViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {
// The panel's light look: blue titles on a pale blue face.
const char *const kButtonStyle =
    "QPushButton { color: rgb(0,113,188); background: rgb(234,240,244); border: 1px solid rgb(0,113,188);"
    " border-radius: 3px; padding: 3px 14px; }"
    "QPushButton:pressed { background: rgb(169,214,244); }";
} // namespace

// The controller is kept as a plain pointer and read at once by the closing refresh(), so it must
// not be null and must outlive the panel's use of it. The panel does not take ownership.
ProgressPanel::ProgressPanel(ProgressViewController *controller, QWidget *parent)
    : QWidget(parent)
    , mController(controller)
{
    setObjectName(QStringLiteral("progressViewBox"));
    // A plain QWidget subclass does not paint a style sheet's background or border without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The object name in the selector keeps the border to the panel itself; a bare rule would pass
    // down to the child widgets.
    setStyleSheet(QStringLiteral("#progressViewBox { background: rgb(234,240,244); border: 1px solid rgb(130,154,179);"
                                 " border-radius: 4px; }"));
    auto *column = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    mStatus = new QLabel(this);
    mStatus->setObjectName(QStringLiteral("progressStatus"));
    QFont bold = mStatus->font();
    bold.setBold(true);
    mStatus->setFont(bold);
    mHide = new QPushButton(QStringLiteral("Hide"), this);
    mHide->setToolTip(QStringLiteral("Show the backup set"));
    top->addWidget(mStatus, 1);
    top->addWidget(mHide);
    column->addLayout(top);
    mFile = new ElidedPathLabel(this);
    mFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(mFile);
    auto *barRow = new QHBoxLayout;
    mBar = new QProgressBar(this);
    mBar->setRange(0, 100);
    mBar->setTextVisible(false);
    mPercentage = new QLabel(this);
    mPercentage->setMinimumWidth(48);
    barRow->addWidget(mBar, 1);
    barRow->addWidget(mPercentage);
    column->addLayout(barRow);
    auto *grid = new QGridLayout;
    mElapsed = new QLabel(this);
    mEstimated = new QLabel(this);
    mSpeed = new QLabel(this);
    mCounts = new QLabel(this);
    grid->addWidget(mElapsed, 0, 0);
    grid->addWidget(mEstimated, 0, 1);
    grid->addWidget(mSpeed, 1, 0);
    grid->addWidget(mCounts, 1, 1);
    column->addLayout(grid);
    mMessage = new QLabel(this);
    mMessage->setWordWrap(true);
    column->addWidget(mMessage);
    auto *controls = new QHBoxLayout;
    mBandwidthCaption = new QLabel(QStringLiteral("Bandwidth"), this);
    mBandwidth = new CustomSlider(Qt::Horizontal, this);
    mBandwidth->setRange(0, 100);
    // A new value goes to the owner once it is settled: when the handle is
    // let go, and at each key press or wheel step; not at every step of a
    // drag.
    mBandwidth->setTracking(false);
    mBandwidthValue = new QLabel(this);
    // Room for the widest value, so that the row does not shift as it moves.
    mBandwidthValue->setMinimumWidth(mBandwidthValue->fontMetrics().horizontalAdvance(QStringLiteral("100 %")) + 4);
    // Both tip buttons come from here. The click handler reads the tip at the moment of the click,
    // so the auto-pause button shows whatever text refresh() set last.
    const auto tipButton = [this](const QString &name, const QString &face) {
        auto *b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(face);
        b->setAutoRaise(true);
        b->setStyleSheet(QStringLiteral("QToolButton { color: rgb(0,113,188); font-weight: bold; border: none; }"));
        // A click shows the tip at once, for those who do not hover.
        connect(b, &QToolButton::clicked, b,
                [b] { QToolTip::showText(b->mapToGlobal(QPoint(0, b->height())), b->toolTip(), b); });
        return b;
    };
    mBandwidthHelp = tipButton(QStringLiteral("mBandwidthHelpButton"), QStringLiteral("?"));
    // This text does not depend on the controller's state, so it is set once here and refresh()
    // leaves it alone.
    mBandwidthHelp->setToolTip(ProgressViewController::bandwidthHelpText());
    mBandwidthHelp->setAccessibleName(QStringLiteral("Bandwidth help"));
    mAutoPauseHint = tipButton(QStringLiteral("mAlertToolTipForAutoPause"), QStringLiteral("\u26A0"));
    mAutoPauseHint->setAccessibleName(QStringLiteral("Auto-pause"));
    mPause = new QPushButton(QStringLiteral("Pause"), this);
    mPause->setToolTip(QStringLiteral("Pause"));
    mStop = new QPushButton(QStringLiteral("Stop"), this);
    mStop->setToolTip(QStringLiteral("Stop operation"));
    for (QPushButton *b : {mPause, mStop, mHide})
        b->setStyleSheet(QString::fromLatin1(kButtonStyle));
    controls->addWidget(mBandwidthCaption);
    controls->addWidget(mBandwidth, 1);
    controls->addWidget(mBandwidthValue);
    controls->addWidget(mBandwidthHelp);
    controls->addWidget(mAutoPauseHint);
    controls->addSpacing(16);
    controls->addWidget(mPause);
    controls->addWidget(mStop);
    column->addLayout(controls);

    connect(mPause, &QPushButton::clicked, controller, &ProgressViewController::pause);
    connect(mStop, &QPushButton::clicked, controller, &ProgressViewController::stop);
    connect(mHide, &QPushButton::clicked, controller, &ProgressViewController::toggle);
    // With tracking off, valueChanged stays quiet during a drag, so the number beside the slider
    // follows sliderMoved instead. Dragging from 100 to 40 runs the label through the values
    // between, while the controller hears only of the 40.
    connect(mBandwidth, &QSlider::sliderMoved, this,
            [this](int value) { mBandwidthValue->setText(QStringLiteral("%1 %").arg(value)); });
    // valueChanged also fires when code calls setValue(), which is why refresh() blocks the
    // slider's signals around its own call.
    connect(mBandwidth, &QSlider::valueChanged, this,
            [this](int value) { mController->bandwidthThrottleValueChange(value); });
    connect(controller, &ProgressViewController::changed, this, &ProgressPanel::refresh);
    // Nothing has emitted changed yet, so the first fill has to be asked for.
    refresh();
}

// Runs on every changed signal and sets every widget again, whichever value changed. It therefore
// has to give the same result when repeated with the same state.
void ProgressPanel::refresh()
{
    const ProgressViewController *c = mController;
    mStatus->setText(c->spinnerVisible() ? c->spinnerText() : c->status());
    mFile->setFullText(c->filePath());
    // The spinner is an indeterminate bar.
    if (c->spinnerVisible()) {
        mBar->setRange(0, 0);
    } else {
        // The range comes back before the value: after a spinner it is still 0 to 0.
        mBar->setRange(0, 100);
        // The fraction is cut off, so 42.9 shows as 42. QProgressBar ignores a value outside its
        // range and keeps the earlier one.
        mBar->setValue(int(c->barValue()));
    }
    // Starting the spinner sets the controller's barVisible() to false, yet the same widget draws
    // the spinner, so either flag must show it.
    mBar->setVisible(c->barVisible() || c->spinnerVisible());
    mPercentage->setText(c->percentageText());
    mElapsed->setText(c->elapsedTime());
    mEstimated->setText(c->estimatedTime());
    mSpeed->setText(c->speedText());
    // Trimming removes the separator when one count is missing: "Completed Files: 3" with no
    // remaining count would otherwise end in three spaces.
    mCounts->setText(QStringList{c->completedFiles(), c->remainingFiles()}.join(QStringLiteral("   ")).trimmed());
    mMessage->setText(c->message());
    mMessage->setVisible(!c->message().isEmpty());
    mPause->setText(c->pauseButtonTitle());
    mPause->setToolTip(c->pauseButtonTitle());
    mPause->setVisible(!c->pauseButtonHidden());
    mStop->setVisible(!c->stopButtonHidden());
    // The value the owner set is shown, not sent back; never while the user
    // holds the handle, which a progress refresh would pull back.
    if (!mBandwidth->isSliderDown()) {
        // Without the blocker, setValue() would emit valueChanged and
        // bandwidthThrottleValueChange() would report the owner's own value back to it as a user's
        // choice.
        const QSignalBlocker quiet(mBandwidth);
        mBandwidth->setValue(c->bandwidthValue());
        mBandwidthValue->setText(c->bandwidthValueText());
    }
    // The casts give the list a single element type, since the widgets are of different classes.
    for (QWidget *w : {static_cast<QWidget *>(mBandwidth), static_cast<QWidget *>(mBandwidthValue),
                       static_cast<QWidget *>(mBandwidthCaption), static_cast<QWidget *>(mBandwidthHelp)}) {
        w->setVisible(c->bandwidthShown());
        w->setEnabled(c->bandwidthShown());
    }
    mAutoPauseHint->setToolTip(c->autoPauseHintText());
    mAutoPauseHint->setVisible(c->autoPauseHintShown());
    mAutoPauseHint->setEnabled(c->autoPauseHintShown());
}
