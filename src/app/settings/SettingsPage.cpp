/*
 * Builds the settings page and keeps its widgets in step with the controller. Edits of the name
 * and clicks on the save button go to the controller; its controlsReloaded signal runs refresh,
 * which copies the state back into the widgets and applies the bound locks last. Tab buttons,
 * stacked pages and section headers share one index, kept in mSection, so they must be filled in
 * the same order. The constructor adds the sections before its first showSection and refresh,
 * because both reach into widgets of several sections.
 */
#include "settings/SettingsPage.h"

#include "settings/AdvanceSection.h"
#include "settings/ArchiveSection.h"
#include "settings/LockImage.h"
#include "settings/SectionHeader.h"
#include "settings/SettingsViewController.h"
#include "settings/VerifySelection.h"
#include "interface/SolvaneStyle.h"
#include "interface/TablesAndCells.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QListWidget>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimeEdit>
#include <QToolButton>
#include <QToolTip>
#include <QTimer>
#include <QVBoxLayout>

// Looks at the "type" file of each power supply the Linux kernel lists; mains adapters are listed
// there too, so finding an entry is not enough.
bool SettingsPage::hasBattery()
{
    const QDir supplies(Paths::standardize(QStringLiteral("/sys/class/power_supply")));
    for (const QString &name : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile type(supplies.filePath(name + QStringLiteral("/type")));
        // The kernel ends the file's text with a newline, which trimmed() takes off before the
        // comparison.
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "Battery")
            return true;
    }
    return false;
}

SettingsPage::SettingsPage(SettingsViewController *controller, QWidget *parent)
    : QWidget(parent)
    , mController(controller)
{
    setObjectName(QStringLiteral("settingsPage"));
    auto *outer = new QVBoxLayout(this);
    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    const QStringList titles{QStringLiteral("General"), QStringLiteral("Exclusions"), QStringLiteral("Archive Cleanup"),
                             QStringLiteral("Bandwidth"), QStringLiteral("Advanced")};
    for (int i = 0; i < titles.size(); ++i) {
        auto *b = new QPushButton(titles[i]);
        b->setCheckable(true);
        // No bezel but on the section shown.
        b->setProperty("buttonKind", QStringLiteral("kbutton"));
        b->setObjectName(QStringLiteral("settingsTab%1").arg(i));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(b, &QPushButton::clicked, this, [this, i] { showSection(i); });
        tabs->addWidget(b, 1);
        mTabs << b;
    }
    outer->addLayout(tabs);

    auto *nameRow = new QHBoxLayout;
    // The name is the folder this computer's backups go to on the account.
    mNameLabel = new QLabel(QStringLiteral("Backup location on your %1 account")
                                .arg(HVLocalizedString(QStringLiteral("ApplicationName"))));
    mNameLabel->setObjectName(QStringLiteral("backupLocationLabel"));
    // Pasting is refused (a name copied from elsewhere may carry characters
    // the folder name cannot hold), but the user's clipboard is not touched.
    mName = new PasteProofNameField;
    mName->setObjectName(QStringLiteral("computerName"));
    TextPlacement::ask(mName, TextPlacement::Kind::MyTextField);
    nameRow->addWidget(mNameLabel);
    nameRow->addWidget(mName, 1);
    outer->addLayout(nameRow);
    // textEdited reports the user's typing but not setText, so a name set by the program does not
    // come back as an edit.
    connect(mName, &QLineEdit::textEdited, this,
            [this](const QString &t) { mController->edit([&](SettingsControls &c) { c.computerName = t; }); });

    mStack = new QStackedWidget;
    outer->addWidget(mStack, 1);

    // The order must be that of the titles above: showSection uses one index for button, page and
    // header and tests for 1 and 3 by number, refresh takes header 3 for the bandwidth lock, and
    // applyAdvancedShown expects the advanced tab last.
    addSection(QStringLiteral("General"), QStringLiteral("general"), buildGeneralSection());
    addSection(QStringLiteral("Exclusions"), QStringLiteral("exclusions"), buildExclusionsSection());
    mArchive = new ArchiveSection(mController);
    addSection(QStringLiteral("Archive Cleanup"), QStringLiteral("archive"), mArchive);
    addSection(QStringLiteral("Bandwidth"), QStringLiteral("bandwidth"), buildBandwidthSection());
    addSection(QStringLiteral("Advanced"), QStringLiteral("advanced"), new AdvanceSection(mController->advance()));
    connect(mController->advance(), &AdvanceViewController::rowsChanged, this, &SettingsPage::applyAdvancedShown);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    mSave = new QPushButton(QStringLiteral("Save Settings"));
    mSave->setObjectName(QStringLiteral("saveSettings"));
    bottom->addWidget(mSave);
    outer->addLayout(bottom);
    connect(mSave, &QPushButton::clicked, this, [this] { mController->saveSettings(true); });
    // After a save the button is off for 1000 ms, so a quick second click does not save again.
    connect(mController, &SettingsViewController::saved, this, [this] {
        mSave->setEnabled(false);
        Timing::singleShot(1000, this, [this] { mSave->setEnabled(true); });
    });
    connect(mController, &SettingsViewController::controlsReloaded, this, &SettingsPage::refresh);
    // showSection sets mSection, which resetExpandedHeaders then reads; each header was made
    // expanded, so the areas other than the first get folded here.
    showSection(0);
    resetExpandedHeaders();
    applyPathView(false);
    applyAdvancedShown();
    refresh();
    refreshExclusions();
}

// With an imageName, row must be given and controls must not be empty: the image goes into row,
// and refresh asks the first control whether it is hidden. With an empty imageName the binding has
// no image and row is not used.
void SettingsPage::bindLock(const char *key, const QList<QWidget *> &controls, const QList<QLabel *> &labels,
                            QHBoxLayout *row, const QString &imageName)
{
    LockBinding b{QLatin1String(key), controls, labels, nullptr};
    if (!imageName.isEmpty()) {
        b.image = new LockImage(imageName);
        row->addWidget(b.image);
    }
    mLockBindings.append(b);
}

void SettingsPage::addSection(const QString &title, const QString &name, QWidget *content)
{
    auto *page = new QWidget;
    page->setObjectName(name + QStringLiteral("Page"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new SectionHeader(title, name, content);
    column->addWidget(header);
    column->addWidget(content, 1);
    // A folded area leaves the rest of the page empty, not stretched.
    column->addStretch();
    mHeaders.append(header);
    mStack->addWidget(page);
}

// With mSection at 3, areas 0 and 3 are open and 1, 2 and 4 folded.
void SettingsPage::resetExpandedHeaders()
{
    // The general area shows; the others start folded away, but for the
    // one whose page shows now.
    for (int i = 0; i < mHeaders.size(); ++i)
        mHeaders[i]->setExpanded(i == 0 || i == mSection);
}

// Resets the headers once and then does nothing until setShouldExpandTab(false); the flag starts
// false, so the first call resets.
void SettingsPage::updateExpandedHeaders()
{
    if (mShouldExpandTab)
        return;
    resetExpandedHeaders();
    mShouldExpandTab = true;
}

void SettingsPage::showSection(int index)
{
    mSection = qBound(0, index, int(mTabs.size()) - 1);
    mStack->setCurrentIndex(mSection);
    // Each area has a page of its own: the page chosen shows its area, or
    // it would open as a header over an empty pane. The user may still fold
    // it away while the page shows.
    if (mSection < mHeaders.size())
        mHeaders[mSection]->setExpanded(true);
    // The buttons are checkable and in no exclusive group, so a click on the section already shown
    // unchecks its button; this loop checks it again.
    for (int i = 0; i < mTabs.size(); ++i)
        mTabs[i]->setChecked(i == mSection);
    mName->setVisible(mSection == 0);
    mNameLabel->setVisible(mSection == 0);
    // The exclusions come back in the view last chosen; the bandwidth
    // section shows what the daemon's file holds now, then its lock.
    if (mSection == 1)
        applyPathView(false);
    if (mSection == 3)
        mController->reloadBandwidth();
}

void SettingsPage::applyAdvancedShown()
{
    const int advanced = int(mTabs.size()) - 1;
    const bool shown = mController->advance()->hasStores();
    mTabs[advanced]->setVisible(shown);
    // Hiding the tab button alone would leave its page in view, so the general section takes over.
    if (!shown && mSection == advanced)
        showSection(0);
}

void SettingsPage::applyPathView(bool clearSelection)
{
    const bool partial = mController->exclude()->pathView() == ExcludeViewController::PartialView;
    mFullPathView->setVisible(!partial);
    mPartialView->setVisible(partial);
    // Ids in the group are 0 for the full-path list and 1 for the partial one; button() gives null
    // for an id not in the group.
    if (QAbstractButton *radio = mExcludeRadios->button(partial ? 1 : 0))
        radio->setChecked(true);
    // A list widget keeps a current item apart from its selection, so both are cleared.
    if (clearSelection)
        for (QListWidget *list : {mPaths, mPartial}) {
            list->clearSelection();
            list->setCurrentItem(nullptr);
        }
    refreshExclusions();
}

void SettingsPage::refresh()
{
    mArchive->refresh();
    // setChecked and setValue emit their change signals for these calls too; mRefreshing is true
    // meanwhile, and an early return added below would leave it so.
    mRefreshing = true;
    const SettingsControls &c = mController->controls();
    mHidden->setChecked(c.general.showHiddenFiles);
    mChunks->setChecked(c.general.uploadMultipleFileChunks);
    mPowerOff->setChecked(c.general.powerAfterScheduledJob);
    mWake->setChecked(c.general.sleepWakeupMode);
    mAlert->setChecked(c.general.scheduleBackupFailAlert);
    mAlertDays->setValue(c.general.backupFailDays);
    mMono->setChecked(c.general.monochromeMenuIcon);
    mLaunch->setChecked(c.general.launchOnStartup);
    mUpdate->setChecked(c.general.autoUpdate);
    mFailure->setValue(c.general.notifyFailureValue);
    mMissing->setValue(c.general.notifySpecialFailureValue);
    mBattery->setChecked(c.general.batteryButtonStatus);
    mBatteryPercent->setValue(c.general.batteryPercent);
    const BandwidthSettings::Values &bw = c.bandwidth;
    mAutoPause->setChecked(bw.autoPause);
    // One spin box serves two values: with auto-pause on it holds inUse and mIdle shows as well;
    // with it off it holds throttle and mIdle is hidden. With inUse 25, idle 75 and throttle 50 it
    // shows 25 or 50.
    mThrottleLabel->setText(bw.autoPause ? QStringLiteral("Computer in use") : QStringLiteral("Throttle value"));
    mThrottle->setValue(bw.autoPause ? bw.inUse : bw.throttle);
    mIdle->setValue(bw.idle);
    mIdle->setVisible(bw.autoPause);
    mIdleLabel->setVisible(bw.autoPause);
    for (QWidget *w : {static_cast<QWidget *>(mAutoPause), static_cast<QWidget *>(mThrottle),
                       static_cast<QWidget *>(mIdle)}) {
        w->setEnabled(!c.locked("chk_autopause"));
        w->setToolTip(c.locked("chk_autopause") ? LockImage::lockTip() : QString());
    }
    mNetworkLock->setVisible(c.locked("chk_autopause"));
    // The header's image stays in view while the area below is folded away.
    mHeaders[3]->lockImage()->setVisible(c.locked("chk_autopause"));
    mOptimize->setVisible(c.optimizeVisible);
    mOptimize->setChecked(c.optimizeCpu);
    mDedup->setVisible(c.optimizeVisible);
    mDedup->setChecked(c.deduplicationEnabled);
    const bool vorn = User::sharedUser()->isVornUser();
    mProtectionBox->setVisible(vorn);
    mCdp->setVisible(vorn);
    mFrequency->setVisible(vorn);
    mCdp->setChecked(c.cdpOn);
    mFrequency->setCurrentText(SettingsViewController::titleForFrequency(c.cdpFrequency));
    // Written only when different, so a refresh during typing does not reset a field that already
    // holds the name.
    if (mName->name() != c.computerName)
        mName->setName(c.computerName);
    mName->setEnabled(mController->computerNameEnabled());
    mFrequency->setEnabled(c.cdpOn && !c.locked("chk_cdp"));
    const bool startMinutes = vorn && HVUtility::isDedupUser();
    mStartMinutes->setVisible(startMinutes);
    mStartMinutesLabel->setVisible(startMinutes);
    mStartMinutes->setValue(c.minutesForStartBackup);
    // Locked with protection, and then greyed; usable while it is on.
    mStartMinutes->setEnabled(c.cdpOn && !c.locked("chk_cdp"));
    mStartMinutesLabel->setEnabled(!c.locked("chk_cdp"));
    const SVProxyController::Fields &px = mController->proxy().fields();
    // The radios must stand in the order of SVProxyController::Choice: 0 no proxy, 1 manual, 2
    // system.
    for (int i = 0; i < mProxyChoices.size(); ++i)
        mProxyChoices[i]->setChecked(i == px.enable);
    mProxyAddress->setText(px.address);
    mProxyPort->setText(px.port);
    mProxyAuth->setChecked(px.authEnable);
    mProxyUser->setText(px.userName);
    mProxyPassword->setText(px.password);
    mProxyAddress->setEnabled(px.enable != SVProxyController::NoProxy);
    mProxyPort->setEnabled(px.enable != SVProxyController::NoProxy);
    mProxyAuth->setEnabled(px.enable != SVProxyController::NoProxy);
    mProxyUser->setEnabled(px.enable != SVProxyController::NoProxy && px.authEnable);
    mProxyPassword->setEnabled(px.enable != SVProxyController::NoProxy && px.authEnable);
    mVerifyBox->setVisible(vorn && HVUtility::isDedupUser());
    mVerifyInterval->setText(c.verifyInterval);
    mVerifyTime->setTime(c.verifyTime);
    // Runs after the settings above and enables as well as disables, so a control bound here ends
    // up with its lock's state alone. For the image isHidden() is asked, not isVisible(): it stays
    // false for a control that is merely on a page not shown at the moment, so the image is ready
    // when that page comes up.
    for (const LockBinding &b : mLockBindings) {
        const bool locked = c.locks.contains(b.key);
        for (QWidget *w : b.controls) {
            w->setEnabled(!locked);
            w->setToolTip(locked ? LockImage::lockTip() : QString());
        }
        // Their labels turn grey with them.
        for (QLabel *l : b.labels)
            l->setEnabled(!locked);
        // A control the account or the computer does not have shows no lock.
        if (b.image)
            b.image->setVisible(locked && !b.controls.first()->isHidden());
    }
    mRefreshing = false;
}

// The panel is hidden, not deleted, so it can be shown again; it must have been made before the
// first call.
void SettingsPage::removeCdpHelpPanel()
{
    mCdpHelpPanel->hide();
}

void SettingsPage::hideEvent(QHideEvent *event)
{
    removeCdpHelpPanel();
    QWidget::hideEvent(event);
}
