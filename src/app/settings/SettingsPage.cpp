#include "settings/SettingsPage.h"

#include "settings/ArchiveSection.h"
#include "settings/SettingsViewController.h"
#include "settings/VerifySelection.h"
#include "interface/SolvaneStyle.h"
#include "platform/Paths.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/User.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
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
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

void clearClipboard()
{
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    if (clipboard->supportsSelection())
        clipboard->clear(QClipboard::Selection);
}

const char kLockTip[] = "This option has been locked by Administrator. Contact your Administrator to unlock it.";

} // namespace

void ComputerNameField::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste)
        || (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier)) {
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ComputerNameField::contextMenuEvent(QContextMenuEvent *event)
{
    event->ignore();
}

void ComputerNameField::focusInEvent(QFocusEvent *event)
{
    clearClipboard();
    QLineEdit::focusInEvent(event);
}

void ComputerNameField::mouseReleaseEvent(QMouseEvent *event)
{
    // A middle click pastes the selection on X11: there is none to paste.
    if (event->button() == Qt::MiddleButton) {
        clearClipboard();
        event->ignore();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void ComputerNameField::dropEvent(QDropEvent *event)
{
    event->ignore();
}

bool SettingsPage::hasBattery()
{
    const QDir supplies(Paths::standardize(QStringLiteral("/sys/class/power_supply")));
    for (const QString &name : supplies.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile type(supplies.filePath(name + QStringLiteral("/type")));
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
                             QStringLiteral("Bandwidth")};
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
    mNameLabel = new QLabel(QStringLiteral("Computer name:"));
    mName = new ComputerNameField;
    mName->setObjectName(QStringLiteral("computerName"));
    TextPlacement::ask(mName, TextPlacement::Kind::MyTextField);
    mName->setContextMenuPolicy(Qt::NoContextMenu);
    mName->setAcceptDrops(false);
    nameRow->addWidget(mNameLabel);
    nameRow->addWidget(mName, 1);
    outer->addLayout(nameRow);
    connect(mName, &QLineEdit::textEdited, this,
            [this](const QString &t) { mController->edit([&](SettingsControls &c) { c.computerName = t; }); });

    mStack = new QStackedWidget;
    outer->addWidget(mStack, 1);

    // General.
    auto *general = new QWidget;
    auto *form = new QVBoxLayout(general);
    auto check = [&](const QString &title, const char *name, auto member) {
        auto *box = new QCheckBox(title);
        box->setObjectName(QLatin1String(name));
        form->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this, member](bool on) {
            if (!mRefreshing)
                mController->edit([&](SettingsControls &c) { c.general.*member = on; });
        });
        return box;
    };
    using D = SettingsFiles::AppDefaults;
    mHidden = check(QStringLiteral("Show hidden files"), "showHidden", &D::showHiddenFiles);
    mChunks = check(QStringLiteral("Upload multiple file chunks"), "multiChunk", &D::uploadMultipleFileChunks);
    mPowerOff = check(QStringLiteral("Power off after a scheduled backup"), "powerOff", &D::powerAfterScheduledJob);
    mWake = check(QStringLiteral("Wake from sleep for scheduled backups"), "wake", &D::sleepWakeupMode);
    auto *alertRow = new QHBoxLayout;
    mAlert = new QCheckBox(QStringLiteral("Alert when no scheduled backup ran for"));
    mAlert->setObjectName(QStringLiteral("alert"));
    connect(mAlert, &QCheckBox::toggled, this, [this](bool on) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.general.scheduleBackupFailAlert = on; });
    });
    mAlertDays = new QSpinBox;
    mAlertDays->setObjectName(QStringLiteral("alertDays"));
    mAlertDays->setRange(1, 365);
    connect(mAlertDays, &QSpinBox::valueChanged, this, [this](int v) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.general.backupFailDays = v; });
    });
    alertRow->addWidget(mAlert);
    alertRow->addWidget(mAlertDays);
    alertRow->addWidget(new QLabel(QStringLiteral("days")));
    alertRow->addStretch();
    form->addLayout(alertRow);
    mMono = check(QStringLiteral("Monochrome tray icon"), "monochrome", &D::monochromeMenuIcon);
    mLaunch = check(QStringLiteral("Start %1 Monitor on system startup")
                        .arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))),
                    "launch", &D::launchOnStartup);
    mUpdate = check(QStringLiteral("Automatic software update"), "autoUpdate", &D::autoUpdate);

    QLabel *lastLabel = nullptr;
    auto stepper = [&](const QString &title, const char *name, int max, auto member) {
        auto *row = new QHBoxLayout;
        auto *spin = new QSpinBox;
        spin->setObjectName(QLatin1String(name));
        spin->setRange(0, max);
        spin->setSuffix(QStringLiteral("%"));
        auto *label = new QLabel(title);
        label->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
        lastLabel = label;
        row->addWidget(label);
        row->addWidget(spin);
        row->addStretch();
        form->addLayout(row);
        connect(spin, &QSpinBox::valueChanged, this, [this, member](int v) {
            if (!mRefreshing)
                mController->edit([&](SettingsControls &c) { c.general.*member = v; });
        });
        return spin;
    };
    mFailure = stepper(QStringLiteral("Report a backup as failed when more files failed than"), "failure", 12,
                       &D::notifyFailureValue);
    mMissing = stepper(QStringLiteral("Report a backup as failed when more files are missing than"), "missing", 12,
                       &D::notifySpecialFailureValue);
    mBattery = check(QStringLiteral("Stop scheduled backups on low battery"), "battery", &D::batteryButtonStatus);
    mBatteryPercent = stepper(QStringLiteral("Battery level"), "batteryPercent", 100, &D::batteryPercent);
    const bool battery = hasBattery();
    mBattery->setVisible(battery);
    mBatteryPercent->setVisible(battery);
    lastLabel->setVisible(battery);

    mOptimize = new QCheckBox(QStringLiteral("Optimize CPU usage (turns deduplication off)"));
    mOptimize->setObjectName(QStringLiteral("optimizeCpu"));
    form->addWidget(mOptimize);
    connect(mOptimize, &QCheckBox::toggled, this, [this](bool on) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.optimizeCpu = on; });
    });

    auto *cdpRow = new QHBoxLayout;
    mCdp = new QCheckBox(QStringLiteral("Continuous Data Protection"));
    mCdp->setObjectName(QStringLiteral("cdp"));
    mFrequency = new QComboBox;
    mFrequency->setObjectName(QStringLiteral("cdpFrequency"));
    mFrequency->addItems(SettingsViewController::frequencyTitles());
    cdpRow->addWidget(mCdp);
    cdpRow->addWidget(mFrequency);
    // Deduplicating accounts: the minutes before protection starts a backup.
    mStartMinutesLabel = new QLabel(QStringLiteral("Start backup after (minutes):"));
    mStartMinutes = new QSpinBox;
    mStartMinutes->setObjectName(QStringLiteral("startBackupMinutes"));
    mStartMinutes->setRange(15, 60);
    mStartMinutes->setSingleStep(5);
    cdpRow->addWidget(mStartMinutesLabel);
    cdpRow->addWidget(mStartMinutes);
    cdpRow->addStretch();
    form->addLayout(cdpRow);
    connect(mStartMinutes, &QSpinBox::valueChanged, this, [this](int v) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.minutesForStartBackup = v; });
    });
    connect(mCdp, &QCheckBox::toggled, this, [this](bool on) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.cdpOn = on; });
        mFrequency->setEnabled(on && !mController->controls().locked("chk_cdp"));
        mStartMinutes->setEnabled(on && !mController->controls().locked("chk_cdp"));
    });
    connect(mFrequency, &QComboBox::currentTextChanged, this, [this](const QString &t) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.cdpFrequency = SettingsViewController::frequencyForTitle(t); });
    });
    // Verification of the backup set (deduplicating accounts).
    mVerifyBox = new QWidget;
    mVerifyBox->setObjectName(QStringLiteral("verifyBox"));
    auto *verifyRow = new QHBoxLayout(mVerifyBox);
    verifyRow->setContentsMargins(0, 0, 0, 0);
    mVerifyInterval = new QLineEdit;
    mVerifyInterval->setObjectName(QStringLiteral("verifyInterval"));
    TextPlacement::ask(mVerifyInterval, TextPlacement::Kind::MyTextField);
    mVerifyInterval->setMaximumWidth(60);
    mVerifyTime = new QTimeEdit;
    mVerifyTime->setObjectName(QStringLiteral("verifyTime"));
    mVerifyTime->setDisplayFormat(QStringLiteral("HH:mm"));
    mVerifyNow = new QPushButton(QStringLiteral("Verify Now"));
    mVerifyNow->setObjectName(QStringLiteral("verifyNow"));
    verifyRow->addWidget(new QLabel(QStringLiteral("Verify the backup set every")));
    verifyRow->addWidget(mVerifyInterval);
    verifyRow->addWidget(new QLabel(QStringLiteral("Days at")));
    verifyRow->addWidget(mVerifyTime);
    verifyRow->addWidget(new QLabel(QStringLiteral("or")));
    verifyRow->addWidget(mVerifyNow);
    verifyRow->addStretch();
    form->addWidget(mVerifyBox);
    connect(mVerifyInterval, &QLineEdit::textEdited, this, [this](const QString &t) {
        const QString filtered = VerifySelection::filterInterval(t);
        if (filtered != t)
            mVerifyInterval->setText(filtered);
        mController->edit([&](SettingsControls &c) { c.verifyInterval = filtered; });
    });
    connect(mVerifyTime, &QTimeEdit::timeChanged, this, [this](const QTime &t) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.verifyTime = t; });
    });
    connect(mVerifyNow, &QPushButton::clicked, mController, &SettingsViewController::verifyNow);

    form->addStretch();
    mStack->addWidget(general);

    // Exclusions: the full paths (system, profile, the user's) and the
    // name parts, each ticked when excluded.
    auto *exclusions = new QWidget;
    exclusions->setObjectName(QStringLiteral("exclusionsSection"));
    auto *el = new QVBoxLayout(exclusions);
    mExcludeHidden = new QCheckBox(QStringLiteral("Exclude hidden files"));
    mExcludeHidden->setObjectName(QStringLiteral("excludeHidden"));
    el->addWidget(mExcludeHidden);
    connect(mExcludeHidden, &QCheckBox::toggled, this, [this](bool on) {
        if (!mRefreshing)
            mController->exclude()->setExcludeHidden(on);
    });
    el->addWidget(new QLabel(QStringLiteral("Folders and files left out of backups")));
    mPaths = new QListWidget;
    mPaths->setObjectName(QStringLiteral("excludePaths"));
    el->addWidget(mPaths, 2);
    auto *pathButtons = new QHBoxLayout;
    auto *addPaths = new QPushButton(QStringLiteral("Add..."));
    addPaths->setObjectName(QStringLiteral("addExcludePath"));
    auto *removePath = new QPushButton(QStringLiteral("Remove"));
    removePath->setObjectName(QStringLiteral("removeExcludePath"));
    pathButtons->addWidget(addPaths);
    pathButtons->addWidget(removePath);
    pathButtons->addStretch();
    el->addLayout(pathButtons);
    el->addWidget(new QLabel(QStringLiteral("Names: every item whose path contains one is left out")));
    mPartial = new QListWidget;
    mPartial->setObjectName(QStringLiteral("excludePartial"));
    el->addWidget(mPartial, 1);
    auto *partialRow = new QHBoxLayout;
    mPartialName = new QLineEdit;
    mPartialName->setObjectName(QStringLiteral("partialName"));
    TextPlacement::ask(mPartialName, TextPlacement::Kind::MyTextField);
    mAddPartial = new QPushButton(QStringLiteral("Add name"));
    mAddPartial->setObjectName(QStringLiteral("addPartial"));
    partialRow->addWidget(mPartialName, 1);
    partialRow->addWidget(mAddPartial);
    el->addLayout(partialRow);
    mStack->addWidget(exclusions);
    connect(mPaths, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (mRefreshing)
            return;
        mController->exclude()->setState(ExcludeViewController::List(item->data(Qt::UserRole).toInt()),
                                         item->data(Qt::UserRole + 1).toInt(), item->checkState() == Qt::Checked);
    });
    connect(mPartial, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!mRefreshing)
            mController->exclude()->setState(ExcludeViewController::List::Partial, mPartial->row(item),
                                             item->checkState() == Qt::Checked);
    });
    connect(addPaths, &QPushButton::clicked, this, [this] {
        // Window-modal, answered later: no nested loop.
        auto *dialog = new QFileDialog(this, QStringLiteral("Exclude from backups"), QDir::homePath());
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        connect(dialog, &QFileDialog::filesSelected, this,
                [this](const QStringList &files) { mController->exclude()->addPaths(files); });
        dialog->open();
    });
    connect(removePath, &QPushButton::clicked, this, [this] {
        QListWidgetItem *item = mPaths->currentItem();
        if (item && ExcludeViewController::List(item->data(Qt::UserRole).toInt()) == ExcludeViewController::List::User)
            mController->exclude()->removeUserPath(item->data(Qt::UserRole + 1).toInt());
    });
    connect(mAddPartial, &QPushButton::clicked, this, [this] {
        if (mController->exclude()->addPartialName(mPartialName->text()))
            mPartialName->clear();
    });
    connect(mController->exclude(), &ExcludeViewController::changed, this, &SettingsPage::refreshExclusions);
    connect(mController->exclude(), &ExcludeViewController::reloaded, this, &SettingsPage::refreshExclusions);
    mArchive = new ArchiveSection(mController);
    mStack->addWidget(mArchive);
    // Bandwidth: one throttle, or with auto-pause one value while the
    // computer is in use and one while it is idle.
    auto *bandwidth = new QWidget;
    bandwidth->setObjectName(QStringLiteral("bandwidthSection"));
    auto *bl = new QFormLayout(bandwidth);
    mAutoPause = new QCheckBox(QStringLiteral("Auto-pause: throttle while the computer is in use"));
    mAutoPause->setObjectName(QStringLiteral("autoPause"));
    bl->addRow(mAutoPause);
    mThrottle = new QSpinBox;
    mThrottle->setObjectName(QStringLiteral("throttle"));
    mThrottle->setRange(1, 100);
    mThrottle->setSuffix(QStringLiteral("%"));
    mThrottleLabel = new QLabel(QStringLiteral("Throttle value"));
    bl->addRow(mThrottleLabel, mThrottle);
    mIdle = new QSpinBox;
    mIdle->setObjectName(QStringLiteral("idleThrottle"));
    mIdle->setRange(1, 100);
    mIdle->setSuffix(QStringLiteral("%"));
    mIdleLabel = new QLabel(QStringLiteral("Computer not in use"));
    bl->addRow(mIdleLabel, mIdle);
    connect(mAutoPause, &QCheckBox::toggled, this, [this](bool on) {
        if (mRefreshing)
            return;
        mController->edit([&](SettingsControls &c) { c.bandwidth.autoPause = on; });
        refresh();
    });
    connect(mThrottle, &QSpinBox::valueChanged, this, [this](int v) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) {
                (c.bandwidth.autoPause ? c.bandwidth.inUse : c.bandwidth.throttle) = v;
            });
    });
    connect(mIdle, &QSpinBox::valueChanged, this, [this](int v) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.bandwidth.idle = v; });
    });
    // The proxy: none, manual, or the system's.
    auto *proxyTitle = new QLabel(QStringLiteral("Proxy"));
    proxyTitle->setStyleSheet(QStringLiteral("font-weight: bold"));
    bl->addRow(proxyTitle);
    const QStringList choices{QStringLiteral("No proxy"), QStringLiteral("Manual proxy"),
                              QStringLiteral("Use system proxy settings")};
    for (int i = 0; i < choices.size(); ++i) {
        auto *r = new QRadioButton(choices[i]);
        r->setObjectName(QStringLiteral("proxyChoice%1").arg(i));
        bl->addRow(r);
        mProxyChoices << r;
        connect(r, &QRadioButton::clicked, this, [this, i] {
            mController->proxy().EnableProxy(i);
            mController->edit([](SettingsControls &) {});
            refresh();
        });
    }
    auto field = [&](const QString &title, const char *name, auto member) {
        auto *e = new QLineEdit;
        e->setObjectName(QLatin1String(name));
        TextPlacement::ask(e, TextPlacement::Kind::MyTextField);
        bl->addRow(title, e);
        connect(e, &QLineEdit::textEdited, this, [this, member](const QString &t) {
            mController->proxy().fields().*member = t;
            mController->edit([](SettingsControls &) {});
        });
        return e;
    };
    using F = SVProxyController::Fields;
    mProxyAddress = field(QStringLiteral("Address"), "proxyAddress", &F::address);
    mProxyPort = field(QStringLiteral("Port"), "proxyPort", &F::port);
    mProxyAuth = new QCheckBox(QStringLiteral("The proxy needs a user name and password"));
    mProxyAuth->setObjectName(QStringLiteral("proxyAuth"));
    bl->addRow(mProxyAuth);
    connect(mProxyAuth, &QCheckBox::toggled, this, [this](bool on) {
        if (mRefreshing)
            return;
        mController->proxy().fields().authEnable = on;
        mController->edit([](SettingsControls &) {});
        refresh();
    });
    mProxyUser = field(QStringLiteral("User name"), "proxyUser", &F::userName);
    mProxyPassword = field(QStringLiteral("Password"), "proxyPassword", &F::password);
    mProxyPassword->setEchoMode(QLineEdit::Password);
    mStack->addWidget(bandwidth);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    mSave = new QPushButton(QStringLiteral("Save Settings"));
    mSave->setObjectName(QStringLiteral("saveSettings"));
    bottom->addWidget(mSave);
    outer->addLayout(bottom);
    connect(mSave, &QPushButton::clicked, this, [this] { mController->saveSettings(true); });
    connect(mController, &SettingsViewController::saved, this, [this] {
        mSave->setEnabled(false);
        QTimer::singleShot(1000, this, [this] { mSave->setEnabled(true); });
    });
    connect(mController, &SettingsViewController::controlsReloaded, this, &SettingsPage::refresh);
    showSection(0);
    refresh();
}

void SettingsPage::showSection(int index)
{
    mSection = qBound(0, index, 3);
    mStack->setCurrentIndex(mSection);
    for (int i = 0; i < mTabs.size(); ++i)
        mTabs[i]->setChecked(i == mSection);
    mName->setVisible(mSection == 0);
    mNameLabel->setVisible(mSection == 0);
}

void SettingsPage::refresh()
{
    mArchive->refresh();
    mRefreshing = true;
    const SettingsControls &c = mController->controls();
    struct Bound {
        QWidget *widget;
        const char *lock;
    };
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
    mThrottleLabel->setText(bw.autoPause ? QStringLiteral("Computer in use") : QStringLiteral("Throttle value"));
    mThrottle->setValue(bw.autoPause ? bw.inUse : bw.throttle);
    mIdle->setValue(bw.idle);
    mIdle->setVisible(bw.autoPause);
    mIdleLabel->setVisible(bw.autoPause);
    for (QWidget *w : {static_cast<QWidget *>(mAutoPause), static_cast<QWidget *>(mThrottle),
                       static_cast<QWidget *>(mIdle)}) {
        w->setEnabled(!c.locked("chk_autopause"));
        w->setToolTip(c.locked("chk_autopause") ? QString::fromLatin1(kLockTip) : QString());
    }
    mOptimize->setVisible(c.optimizeVisible);
    mOptimize->setChecked(c.optimizeCpu);
    const bool vorn = User::sharedUser()->isVornUser();
    mCdp->setVisible(vorn);
    mFrequency->setVisible(vorn);
    mCdp->setChecked(c.cdpOn);
    mFrequency->setCurrentText(SettingsViewController::titleForFrequency(c.cdpFrequency));
    if (mName->text() != c.computerName)
        mName->setText(c.computerName);
    mName->setEnabled(mController->computerNameEnabled());
    for (const Bound &b : {Bound{mCdp, "chk_cdp"}, Bound{mAlertDays, "chk_7dayalert"}, Bound{mWake, "chk_wake"},
                           Bound{mPowerOff, "chk_pwroff"}, Bound{mUpdate, "chk_update"}, Bound{mFailure, "fail_val"},
                           Bound{mMissing, "notify_missing"}, Bound{mChunks, "chk_multiupld"},
                           Bound{mLaunch, "start_monitor"}, Bound{mMono, "use_menuicons"},
                           Bound{mHidden, "show_hidden"}, Bound{mBattery, "stop_schedule_backup"},
                           Bound{mBatteryPercent, "stop_schedule_backup"}}) {
        const bool locked = c.locked(b.lock);
        b.widget->setEnabled(!locked);
        b.widget->setToolTip(locked ? QString::fromLatin1(kLockTip) : QString());
    }
    mFrequency->setEnabled(c.cdpOn && !c.locked("chk_cdp"));
    const bool startMinutes = vorn && HVUtility::isDedupUser();
    mStartMinutes->setVisible(startMinutes);
    mStartMinutesLabel->setVisible(startMinutes);
    mStartMinutes->setValue(c.minutesForStartBackup);
    // Locked with protection, and then greyed; usable while it is on.
    mStartMinutes->setEnabled(c.cdpOn && !c.locked("chk_cdp"));
    mStartMinutesLabel->setEnabled(!c.locked("chk_cdp"));
    const SVProxyController::Fields &px = mController->proxy().fields();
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
    mVerifyBox->setEnabled(!c.locked("verify_bkset"));
    mRefreshing = false;
}

void SettingsPage::refreshExclusions()
{
    const bool was = mRefreshing;
    mRefreshing = true;
    ExcludeViewController *x = mController->exclude();
    mExcludeHidden->setChecked(x->excludeHidden());
    mPaths->clear();
    using L = ExcludeViewController::List;
    for (L list : {L::System, L::Profile, L::User}) {
        const auto &rows = x->rows(list);
        for (int i = 0; i < rows.size(); ++i) {
            auto *item = new QListWidgetItem(rows[i].name, mPaths);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(rows[i].state ? Qt::Checked : Qt::Unchecked);
            item->setData(Qt::UserRole, int(list));
            item->setData(Qt::UserRole + 1, i);
        }
    }
    mPartial->clear();
    for (const auto &r : x->rows(L::Partial)) {
        auto *item = new QListWidgetItem(r.name, mPartial);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable
                       | (x->partialLocked() ? Qt::NoItemFlags : Qt::ItemIsUserCheckable));
        item->setCheckState(r.state ? Qt::Checked : Qt::Unchecked);
    }
    mPartialName->setEnabled(!x->partialLocked());
    mAddPartial->setEnabled(!x->partialLocked());
    mAddPartial->setToolTip(x->partialLocked() ? QString::fromLatin1(kLockTip) : QString());
    mRefreshing = was;
}
