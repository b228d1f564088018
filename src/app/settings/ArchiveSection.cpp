/*
 * Shows the archive-cleanup settings as widgets and keeps them in step with the controller. A
 * user's change goes through SettingsViewController::edit into the general controls, and refresh()
 * brings the controller's values back into the widgets. mRefreshing separates the two directions,
 * so that values set by refresh() are not taken for edits. The constructor only builds and
 * connects, so the stored values and the lock show after the first refresh().
 */
#include "settings/ArchiveSection.h"

#include "settings/LockImage.h"
#include "settings/APopoverViewController.h"

#include "settings/SettingsViewController.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// An internal name for the link, not an address: the handler compares it with the activated link
// and then opens the localized help address.
const char kLink[] = "knowmore";
} // namespace

// Plain text without markup. The constructor looks for the words "Know More" in it to place the
// link, so a wording without them would show no link.
QString ArchiveSection::warningText()
{
    return QStringLiteral(
        "WARNING: The Archive Cleanup feature permanently deletes data from your account, by matching them one to one to "
        "the data in your current backup set. It is useful to free up space in your account as it deletes data from "
        "your account that no longer exists on your computer. Know More");
}

ArchiveSection::ArchiveSection(SettingsViewController *controller, QWidget *parent)
    : QWidget(parent)
    , mController(controller)
{
    setObjectName(QStringLiteral("archiveSection"));
    auto *column = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    auto *switchRow = new QHBoxLayout;
    mSwitch = new QCheckBox(QStringLiteral("Periodic cleanup"));
    mSwitch->setObjectName(QStringLiteral("automaticSyncSwitch"));
    mOnOff = new QLabel;
    mOnOff->setObjectName(QStringLiteral("automaticSyncLabel"));
    mLock = new LockImage(QStringLiteral("periodicCleanupLock"));
    switchRow->addWidget(mSwitch);
    switchRow->addWidget(mOnOff);
    switchRow->addWidget(mLock);
    switchRow->addStretch();
    form->addRow(switchRow);
    mDays = new QSpinBox;
    mDays->setObjectName(QStringLiteral("numberOfDaysStepper"));
    // The spin box clamps what refresh() sets: a stored 400 shows as 365. The stored value stays
    // 400 until the user changes the box, since refresh() passes no edit on.
    mDays->setRange(1, 365);
    mDays->setSuffix(QStringLiteral(" days"));
    form->addRow(QStringLiteral("Run the cleanup every:"), mDays);
    auto *percentRow = new QHBoxLayout;
    mPercentage = new QSpinBox;
    mPercentage->setObjectName(QStringLiteral("percentageOfFilesStepper"));
    // Clamped in the same way: a stored 3 shows as 5, and a stored 40 as 25.
    mPercentage->setRange(5, 25);
    mPercentage->setSuffix(QStringLiteral("%"));
    mTooltip = new QPushButton(QStringLiteral("?"));
    mTooltip->setObjectName(QStringLiteral("cleanupTooltipBtn"));
    mTooltip->setAccessibleName(QStringLiteral("About the cleanup percentage"));
    mTooltip->setFixedWidth(28);
    percentRow->addWidget(mPercentage);
    percentRow->addWidget(mTooltip);
    percentRow->addStretch();
    form->addRow(QStringLiteral("Stop when more than this share would be deleted:"), percentRow);
    mTotal = new QLabel;
    mTotal->setObjectName(QStringLiteral("totalPercentageLabel"));
    form->addRow(QStringLiteral("Cleanup Now deletes up to:"), mTotal);
    column->addLayout(form);

    auto *nowRow = new QHBoxLayout;
    mCleanupNow = new QPushButton(QStringLiteral("Cleanup Now"));
    mCleanupNow->setObjectName(QStringLiteral("cleanupNowButton"));
    mCleanupNow->setAccessibleName(QStringLiteral("Cleanup Now"));
    // In the page's own font, as every other button of the tab.
    mSpinner = new QProgressBar;
    mSpinner->setObjectName(QStringLiteral("cleanupProgressInd"));
    // Equal minimum and maximum make a busy indicator without a percentage, since the length of
    // the preparation is not known here.
    mSpinner->setRange(0, 0);
    mSpinner->setMaximumWidth(120);
    mSpinnerLabel = new QLabel(QStringLiteral("Preparing the list of files to delete..."));
    nowRow->addWidget(mCleanupNow);
    nowRow->addWidget(mSpinner);
    nowRow->addWidget(mSpinnerLabel);
    nowRow->addStretch();
    column->addLayout(nowRow);

    mWarning = new QLabel;
    mWarning->setObjectName(QStringLiteral("archiveCleanupWarning"));
    mWarning->setWordWrap(true);
    mWarning->setTextFormat(Qt::RichText);
    // Escaping comes before the link is put in; the other way round the anchor's own tags would be
    // escaped and shown as text.
    QString text = warningText().toHtmlEscaped();
    text.replace(QStringLiteral("Know More"),
                 QStringLiteral("<a href=\"%1\" style=\"color:#0071bc\">Know More</a>").arg(QLatin1String(kLink)));
    mWarning->setText(text);
    column->addWidget(mWarning);
    column->addStretch();

    // The pop-over: one at a time, closed by a click outside it.
    mPopover = new APopoverViewController(this);

    showSpinner(false);
    // toggled also fires when refresh() calls setChecked, hence the mRefreshing test here and in
    // the two steppers' handlers.
    connect(mSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (!mRefreshing)
            mController->edit([on](SettingsControls &c) { c.general.automaticSync = on; });
    });
    connect(mDays, &QSpinBox::valueChanged, this, [this](int v) {
        if (!mRefreshing)
            mController->edit([v](SettingsControls &c) { c.general.numberOfDays = v; });
    });
    connect(mPercentage, &QSpinBox::valueChanged, this, [this](int v) {
        if (!mRefreshing)
            mController->edit([v](SettingsControls &c) { c.general.percentageOfFiles = v; });
    });
    connect(mCleanupNow, &QPushButton::clicked, mController, &SettingsViewController::cleanupNowAction);
    connect(mController, &SettingsViewController::cleanupIndicatorChanged, this, &ArchiveSection::showSpinner);
    // The label does not open links itself, so the activated link arrives here.
    connect(mWarning, &QLabel::linkActivated, this, [](const QString &link) {
        if (link == QLatin1String(kLink))
            QDesktopServices::openUrl(QUrl(HVLocalizedString(QStringLiteral("ArchiveCleanupHelpURL"))));
    });
    connect(mTooltip, &QPushButton::clicked, this, &ArchiveSection::cleanupTooltipBtnAction);
}

void ArchiveSection::cleanupTooltipBtnAction()
{
    mPopover->toggleBelow(mTooltip);
}

void ArchiveSection::showSpinner(bool on)
{
    mSpinner->setVisible(on);
    mSpinnerLabel->setVisible(on);
}

// Copies the controller's state into the widgets. The ON/OFF label and the steppers' enabled state
// are set only here, so they follow a changed switch at the next refresh.
void ArchiveSection::refresh()
{
    // The setters below emit their signals before they return, so the flag must stay set until the
    // last of them is done.
    mRefreshing = true;
    const SettingsControls &c = mController->controls();
    mSwitch->setChecked(c.general.automaticSync);
    mOnOff->setText(c.general.automaticSync ? QStringLiteral("ON") : QStringLiteral("OFF"));
    mDays->setValue(c.general.numberOfDays);
    mPercentage->setValue(c.general.percentageOfFiles);
    // Stored always as 100: what Cleanup Now may delete at most.
    mTotal->setText(QStringLiteral("%1%").arg(100));
    // The steppers need both no lock and the switch on. With the lock set and automaticSync true,
    // the switch shows ON but it and both steppers are disabled.
    const bool locked = c.locked("arch_cleanup");
    mSwitch->setEnabled(!locked);
    mDays->setEnabled(!locked && c.general.automaticSync);
    mPercentage->setEnabled(!locked && c.general.automaticSync);
    mSwitch->setToolTip(locked ? LockImage::lockTip() : QString());
    mLock->setVisible(locked);
    // The signal reports only changes; asking for the state here also shows a run that began
    // before this section was connected.
    showSpinner(mController->cleanupIndicatorRunning());
    mRefreshing = false;
}
