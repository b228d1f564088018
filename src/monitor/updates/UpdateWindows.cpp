/*
 * Builds the two update dialogs and joins them to the updater by signals in both directions. An
 * offer shows the alert; its answer hides the alert and goes to the updater, and when the user's
 * download begins, the progress window opens where the alert stood. The end of a run hides both.
 * Each window is created once and reused, and each holds a flag during its own close(), so that a
 * close by the program isn't taken for an answer by the user.
 */
#include "monitor/updates/UpdateWindows.h"

#include "monitor/tray/MonitorTray.h"
#include "monitor/updates/SoftwareUpdater.h"
#include "monitor/account/ProxyWindow.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace monitor {


namespace {

QString appName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

QLabel *iconLabel(QWidget *parent)
{
    auto *icon = new QLabel(parent);
    icon->setObjectName(QStringLiteral("updateIcon"));
    icon->setPixmap(iconForKey(QStringLiteral("ApplicationIcon")).pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop);
    return icon;
}


// An offer made again may find its window already visible behind others, where show() changes
// nothing; raising and activating bring it forward.
void bringToFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

// ---- The offer --------------------------------------------------------------------------

UpdateAlertWindow::UpdateAlertWindow(QWidget *parent) : QWidget(parent, Qt::Dialog)
{
    setObjectName(QStringLiteral("updateAlertWindow"));
    const QString title = QStringLiteral("%1 update").arg(appName());
    setWindowTitle(title);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("UpdateApp1"));
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    heading->setFont(bold);
    auto *message = new QLabel(this);
    message->setObjectName(QStringLiteral("updateMessage"));
    message->setText(
        QStringLiteral("A newer version of the %1 application is available.\n\t\tIt's time for you to update it!")
            .arg(appName()));
    // Keeps Qt from guessing at rich text, so the name, the line break and the tabs are shown as
    // they are.
    message->setTextFormat(Qt::PlainText);

    auto *remindLabel = new QLabel(QStringLiteral("Remind me in:"), this);
    mChoices = new QComboBox(this);
    mChoices->setObjectName(QStringLiteral("mremindmelater"));
    // The item's text is itself the answer handed to postpone(), so the list has to come from the
    // updater's own choices, not from a copy worded here.
    mChoices->addItems(UpdateVersions::postponeChoices());
    remindLabel->setBuddy(mChoices);
    auto *later = new QPushButton(QStringLiteral("Remind Me Later"), this);
    later->setObjectName(QStringLiteral("remindMeLaterButton"));
    auto *update = new QPushButton(QStringLiteral("Update"), this);
    update->setObjectName(QStringLiteral("updateButton"));
    update->setDefault(true);
    connect(update, &QPushButton::clicked, this, &UpdateAlertWindow::updateClicked);
    // The choice is read at the moment of the click, so the signal carries what the box shows
    // then.
    connect(later, &QPushButton::clicked, this, [this] { emit remindLaterClicked(remindChoice()); });

    auto *text = new QVBoxLayout;
    text->addWidget(heading);
    text->addWidget(message);
    text->addStretch();
    auto *top = new QHBoxLayout;
    top->addWidget(iconLabel(this));
    top->addSpacing(12);
    top->addLayout(text, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(remindLabel);
    buttons->addWidget(mChoices);
    buttons->addStretch();
    buttons->addWidget(later);
    buttons->addWidget(update);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(16);
    outer->addLayout(top);
    outer->addLayout(buttons);
}

void UpdateAlertWindow::showOffer()
{
    // The window is reused, so the choice made for an earlier offer would otherwise still be
    // selected.
    mChoices->setCurrentIndex(0);
    placeCentred(this);
    bringToFront(this);
}

void UpdateAlertWindow::dismiss()
{
    // The end of every run calls this, whether or not an offer is showing.
    if (!isVisible())
        return;
    // close() runs closeEvent before it returns, so the flag is up for just that call and a later
    // close by the user counts as one again.
    mDismissing = true;
    close();
    mDismissing = false;
}

QString UpdateAlertWindow::remindChoice() const
{
    return mChoices->currentText();
}

void UpdateAlertWindow::closeEvent(QCloseEvent *event)
{
    // Accepting only hides the window, as it isn't set to be deleted on close; the next offer
    // shows the same one.
    event->accept();
    if (!mDismissing)
        emit closedWithoutAnswer();
}

// ---- The download -----------------------------------------------------------------------

UpdateProgressWindow::UpdateProgressWindow(QWidget *parent) : QWidget(parent, Qt::Dialog)
{
    setObjectName(QStringLiteral("updateProgressWindow"));
    setWindowTitle(QStringLiteral("%1 update").arg(appName()));
    auto *label = new QLabel(QStringLiteral("Downloading..."), this);
    label->setObjectName(QStringLiteral("downloadingLabel"));
    mBar = new QProgressBar(this);
    mBar->setObjectName(QStringLiteral("downloadProgressBar"));
    mBar->setTextVisible(false);
    mBar->setMinimumWidth(320);
    mBytes = new QLabel(this);
    mBytes->setObjectName(QStringLiteral("downloadBytesLabel"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelDownloadButton"));
    connect(cancel, &QPushButton::clicked, this, &UpdateProgressWindow::cancelClicked);

    auto *column = new QVBoxLayout;
    column->addWidget(label);
    column->addWidget(mBar);
    auto *lower = new QHBoxLayout;
    lower->addWidget(mBytes, 1);
    lower->addWidget(cancel);
    column->addLayout(lower);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->addWidget(iconLabel(this));
    outer->addSpacing(12);
    outer->addLayout(column, 1);
}

// QPoint::isNull() means 0,0, so an alert that stood exactly there also leads to a centred window.
void UpdateProgressWindow::begin(const QPoint &origin)
{
    mBar->setRange(0, 0);   // moving until the size is known
    // Clears the count left by an earlier download.
    mBytes->clear();
    if (origin.isNull())
        placeCentred(this);
    else {
        // Fits the window to its contents before it is placed, as it may not have been laid out
        // yet.
        adjustSize();
        move(origin);
    }
    bringToFront(this);
}

void UpdateProgressWindow::setProgress(qint64 received, qint64 expected)
{
    // The bar counts in thousandths, so sizes beyond an int's range fit.
    if (expected > 0) {
        mBar->setRange(0, 1000);
        // Multiplied as 64-bit before the division: 1,500,000 of 2,000,000 gives 750. The smaller
        // of the two numbers is taken so that more bytes than announced stay at 1000, the end of
        // the bar's range.
        mBar->setValue(int(std::min<qint64>(received, expected) * 1000 / expected));
    } else {
        // Without a size there is no share to show, so the bar goes back to moving.
        mBar->setRange(0, 0);
    }
    if (const QString count = UpdateVersions::progressText(received, expected); !count.isEmpty())
        mBytes->setText(count);
}

void UpdateProgressWindow::dismiss()
{
    if (!isVisible())
        return;
    // Without the flag, hiding the window at the end of a run would emit cancelClicked and reach
    // the updater as a cancel.
    mDismissing = true;
    close();
    mDismissing = false;
}

void UpdateProgressWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    // Closing the window by hand means the same as the Cancel button, so a download doesn't go on
    // unseen.
    if (!mDismissing)
        emit cancelClicked();
}

// ---- Wiring -----------------------------------------------------------------------------

UpdateWindows::UpdateWindows(SoftwareUpdater *updater, AlertAsker *asker, QObject *parent)
    : QObject(parent), mUpdater(updater), mAsker(asker), mAlert(new UpdateAlertWindow),
      mProgress(new UpdateProgressWindow)
{
    connect(mUpdater, &SoftwareUpdater::updateOffered, mAlert, &UpdateAlertWindow::showOffer);
    connect(mAlert, &UpdateAlertWindow::updateClicked, this, [this] {
        // Read before the alert is hidden and stored before the updater is called, because
        // downloadBegan uses it and may arrive during that call.
        mOrigin = mAlert->pos();
        mAlert->dismiss();
        mUpdater->downloadSoftware();
    });
    connect(mAlert, &UpdateAlertWindow::remindLaterClicked, this, [this](const QString &choice) {
        // dismiss() keeps closedWithoutAnswer quiet, so the updater hears one answer, the chosen
        // delay, and not a close as well.
        mAlert->dismiss();
        mUpdater->postpone(choice);
    });
    connect(mAlert, &UpdateAlertWindow::closedWithoutAnswer, mUpdater, &SoftwareUpdater::alertClosed);

    connect(mUpdater, &SoftwareUpdater::downloadBegan, this, [this] {
        // Silent and console runs download too, but they get no window.
        if (mUpdater->isUsersRun())
            mProgress->begin(mOrigin);
    });
    connect(mUpdater, &SoftwareUpdater::downloadProgressed, this, [this](qint64 received, qint64 expected) {
        // Drops the progress of runs without a window, and whatever still arrives after the user
        // has closed it.
        if (mProgress->isVisible())
            mProgress->setProgress(received, expected);
    });
    // The button itself leaves the window open; the runFinished handler below hides it.
    connect(mProgress, &UpdateProgressWindow::cancelClicked, mUpdater, &SoftwareUpdater::cancelDownload);
    connect(mUpdater, &SoftwareUpdater::runFinished, this, [this](SoftwareUpdater::Outcome outcome) {
        mAlert->dismiss();
        mProgress->dismiss();
        // Only the user's own download tells of a failure; the daily and
        // the console's runs leave it to the trace.
        const bool failed = outcome == SoftwareUpdater::Outcome::DownloadFailed
                            || outcome == SoftwareUpdater::Outcome::RequestNotWritten;
        // The kind of run is asked for after its end, so the updater has to keep it until this
        // signal has been handled. Without an asker no message is shown.
        if (failed && mUpdater->isUsersRun() && mAsker)
            mAsker->ask(UpdateVersions::unableToDownloadText(), appName(), QStringLiteral("OK"));
    });
}

// Both windows were made without a parent, so nothing else here deletes them.
UpdateWindows::~UpdateWindows()
{
    delete mAlert;
    delete mProgress;
}

} // namespace monitor
