// The settings page's sections as they are built: the general boxes with
// continuous protection and verification, the exclusions, the bandwidth and
// proxy. The page's constructor adds each under its header.
#include "settings/SettingsPage.h"

#include "settings/LockImage.h"
#include "settings/SettingsViewController.h"
#include "settings/VerifySelection.h"
#include "interface/SolvaneStyle.h"
#include "interface/TablesAndCells.h"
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

namespace {

// The name parts' in-place editor, named so that it can be found.
class PartialNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The base class picks the editor for the cell's data, and this override only adds the object
    // name. The view asks for a new editor at the start of an edit, so the name is set here each
    // time and not once at start-up.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        // The base class may return null when it has no editor to offer, and that null is passed
        // on unchanged.
        if (editor)
            editor->setObjectName(QStringLiteral("partialNameEditor"));
        return editor;
    }
};

} // namespace

// Lays out two stacked containers and lets three helpers fill them. Screen position follows the
// order of the addWidget() calls on generalColumn, so filling the lower box first does no harm.
// The last two helpers append to the same column, so their order does count: the protection row
// stands above the verification row.
QWidget *SettingsPage::buildGeneralSection()
{
    auto *general = new QWidget;
    auto *generalColumn = new QVBoxLayout(general);
    generalColumn->setContentsMargins(0, 0, 0, 0);
    // A storage-service account sees its protection group (and, when it
    // deduplicates, the verification group) above the general boxes; a
    // classic account sees the general boxes alone.
    mProtectionBox = new QWidget;
    mProtectionBox->setObjectName(QStringLiteral("cdpContainerBox"));
    auto *protectionColumn = new QVBoxLayout(mProtectionBox);
    protectionColumn->setContentsMargins(0, 0, 0, 0);
    generalColumn->addWidget(mProtectionBox);
    auto *generalBox = new QWidget;
    generalBox->setObjectName(QStringLiteral("generalContainer"));
    auto *form = new QVBoxLayout(generalBox);
    form->setContentsMargins(0, 0, 0, 0);
    generalColumn->addWidget(generalBox);
    addGeneralBoxes(form);
    addProtectionRows(protectionColumn);
    addVerificationRow(protectionColumn);
    // The stretch takes the spare height, so the boxes stay at the top when the page is taller
    // than its rows.
    generalColumn->addStretch();
    return general;
}

// Builds the rows through two local helpers, check() for tick boxes and stepper() for percentages.
// Both take a pointer to a member of c.general, so one handler body serves many settings. The
// handlers outlive this function, so they capture the member pointer by value and not by
// reference.
void SettingsPage::addGeneralBoxes(QVBoxLayout *form)
{
    // A row of its own for each box, its lock image beside it.
    auto check = [&](const QString &title, const char *name, auto member, const char *lock = nullptr) {
        auto *box = new QCheckBox(title);
        box->setObjectName(QLatin1String(name));
        auto *row = new QHBoxLayout;
        row->addWidget(box);
        // The image's object name comes from the box's: "showHidden" gives "showHiddenLock". The
        // call stands before addStretch(), so that an image put into the row lands beside the box
        // and not at the far right.
        if (lock)
            bindLock(lock, {box}, {}, row, QLatin1String(name) + QStringLiteral("Lock"));
        row->addStretch();
        form->addLayout(row);
        // toggled also fires when code calls setChecked(). The mRefreshing test keeps a refresh
        // that fills the page from being stored as an edit. The inner lambda refers to the local
        // variable on, so edit() has to run it before it returns.
        connect(box, &QCheckBox::toggled, this, [this, member](bool on) {
            if (!mRefreshing)
                mController->edit([&](SettingsControls &c) { c.general.*member = on; });
        });
        return box;
    };
    using D = SettingsFiles::AppDefaults;
    mHidden = check(QStringLiteral("Show hidden files"), "showHidden", &D::showHiddenFiles, "show_hidden");
    mChunks = check(QStringLiteral("Upload multiple file chunks"), "multiChunk", &D::uploadMultipleFileChunks,
                    "chk_multiupld");
    mPowerOff = check(QStringLiteral("Power off after a scheduled backup"), "powerOff", &D::powerAfterScheduledJob,
                      "chk_pwroff");
    mWake = check(QStringLiteral("Wake from sleep for scheduled backups"), "wake", &D::sleepWakeupMode, "chk_wake");
    // This row is put together by hand because check() closes its row with a stretch right after
    // the box, which leaves no place for the day count that completes the sentence.
    auto *alertRow = new QHBoxLayout;
    mAlert = new QCheckBox(QStringLiteral("Alert when no scheduled backup ran for"));
    mAlert->setObjectName(QStringLiteral("alert"));
    connect(mAlert, &QCheckBox::toggled, this, [this](bool on) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.general.scheduleBackupFailAlert = on; });
    });
    mAlertDays = new QSpinBox;
    mAlertDays->setObjectName(QStringLiteral("alertDays"));
    // The range is set before the handler is connected. A new spin box holds 0, and raising the
    // minimum to 1 moves it to 1 and emits valueChanged, which could otherwise be stored as an
    // edit. A value set from code is clamped too: 0 shows as 1, and 400 as 365.
    mAlertDays->setRange(1, 365);
    connect(mAlertDays, &QSpinBox::valueChanged, this, [this](int v) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.general.backupFailDays = v; });
    });
    alertRow->addWidget(mAlert);
    alertRow->addWidget(mAlertDays);
    auto *daysLabel = new QLabel(QStringLiteral("days"));
    alertRow->addWidget(daysLabel);
    bindLock("chk_7dayalert", {mAlertDays}, {daysLabel}, alertRow, QStringLiteral("alertLock"));
    alertRow->addStretch();
    form->addLayout(alertRow);
    mMono = check(QStringLiteral("Monochrome tray icon"), "monochrome", &D::monochromeMenuIcon, "use_menuicons");
    mLaunch = check(QStringLiteral("Start %1 Monitor on system startup")
                        .arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))),
                    "launch", &D::launchOnStartup, "start_monitor");
    mUpdate = check(QStringLiteral("Automatic software update"), "autoUpdate", &D::autoUpdate, "chk_update");

    // stepper() returns only its spin box, so the label of the latest call leaves through this
    // variable. The battery code below relies on the "Battery level" row being the last one made;
    // another stepper added after it would change which label gets hidden.
    QLabel *lastLabel = nullptr;
    auto stepper = [&](const QString &title, const char *name, int max, auto member, const char *lock,
                       bool image) {
        auto *row = new QHBoxLayout;
        auto *spin = new QSpinBox;
        spin->setObjectName(QLatin1String(name));
        // The minimum equals a new spin box's value, 0, so setting the range sends no signal.
        // Larger values set from code are clamped to max: with a max of 10, a 25 shows as 10.
        spin->setRange(0, max);
        spin->setSuffix(QStringLiteral("%"));
        auto *label = new QLabel(title);
        label->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
        lastLabel = label;
        row->addWidget(label);
        row->addWidget(spin);
        // The spin box and its label are passed in separate lists. With image false the name is
        // left empty, while the lock key is still bound to the row.
        bindLock(lock, {spin}, {label}, row, image ? QLatin1String(name) + QStringLiteral("Lock") : QString());
        row->addStretch();
        form->addLayout(row);
        connect(spin, &QSpinBox::valueChanged, this, [this, member](int v) {
            if (!mRefreshing)
                mController->edit([&](SettingsControls &c) { c.general.*member = v; });
        });
        return spin;
    };
    // The thresholds stop at 10 %, the most the daemon takes: what the
    // stepper shows is what is stored.
    mFailure = stepper(QStringLiteral("Report a backup as failed when more files failed than"), "failure", 10,
                       &D::notifyFailureValue, "fail_val", true);
    // The missing-files threshold's lock has no image of its own.
    mMissing = stepper(QStringLiteral("Report a backup as failed when more files are missing than"), "missing", 10,
                       &D::notifySpecialFailureValue, "notify_missing", false);
    // The tick box and the percentage below share the lock key "stop_schedule_backup", so one lock
    // governs both. The image is named once, on the tick box's row.
    mBattery = check(QStringLiteral("Stop scheduled backups on low battery"), "battery", &D::batteryButtonStatus,
                     "stop_schedule_backup");
    mBatteryPercent = stepper(QStringLiteral("Battery level"), "batteryPercent", 100, &D::batteryPercent,
                              "stop_schedule_backup", false);
    // Each tooltip tells what the value now set means.
    const auto tips = [this] {
        // The texts are built from the values at the time of the call. In "%2%" the marker is
        // replaced and the last percent sign stays: with mFailure at 5 the tip reads "more than
        // 5% of the total files backed up."
        const QString app = HVLocalizedString(QStringLiteral("ApplicationName"));
        mFailure->setToolTip(QStringLiteral("%1 will notify your backup as \u2018Failure\u2019 if the number of files failed "
                                            "for backup is more than  %2% of the total files backed up.")
                                 .arg(app)
                                 .arg(mFailure->value()));
        mMissing->setToolTip(QStringLiteral("On selecting this option, %1 will notify your backup as \u2018Failure\u2019 if the "
                                            "number of files missing for backup is more than  %2% of the total files "
                                            "backed up.")
                                 .arg(app)
                                 .arg(mMissing->value()));
        const QString battery = QStringLiteral("The scheduled backup will automatically stop when battery is %1% percent")
                                    .arg(mBatteryPercent->value());
        mBattery->setToolTip(battery);
        mBatteryPercent->setToolTip(battery);
    };
    // These connections have no mRefreshing test on purpose: a value loaded by a refresh must
    // renew the tips as well, and a tooltip stores nothing. Each connection keeps its own copy of
    // tips, which holds just the page pointer, so it stays valid after this function ends.
    for (QSpinBox *spin : {mFailure, mMissing, mBatteryPercent})
        connect(spin, &QSpinBox::valueChanged, this, tips);
    // The first texts are set by hand, because no signal has reached tips yet.
    tips();
    // A computer without a battery hides the tick box, the spin box and the label. The question is
    // asked once, while the section is built.
    const bool battery = hasBattery();
    mBattery->setVisible(battery);
    mBatteryPercent->setVisible(battery);
    // lastLabel still points to the "Battery level" label from the last stepper() call.
    lastLabel->setVisible(battery);

    mOptimize = new QCheckBox(QStringLiteral("Optimize CPU usage (turns deduplication off)"));
    mOptimize->setObjectName(QStringLiteral("optimizeCpu"));
    form->addWidget(mOptimize);
    // The early return also guards against a loop. The handler calls refresh(), and setting a box
    // from code emits toggled again; with mRefreshing set, that second signal ends here.
    connect(mOptimize, &QCheckBox::toggled, this, [this](bool on) {
        if (mRefreshing)
            return;
        mController->optimizeCpu(on);
        refresh(); // the deduplication box shows the same choice
    });
    mDedup = new QCheckBox(QStringLiteral("Enable deduplication"));
    mDedup->setObjectName(QStringLiteral("deduplication"));
    form->addWidget(mDedup);
    connect(mDedup, &QCheckBox::toggled, this, [this](bool on) {
        if (mRefreshing)
            return;
        // The choice goes to the controller before refresh(), so the page is redrawn from the new
        // state. In the other order it would show the old one.
        mController->enableNotification(on);
        refresh();
    });

}

// Builds the row with the tick box, frequency, help button and minutes, then the help panel below
// it. Only mCdp is handed to bindLock(); the frequency and the minutes get their enabled state in
// the toggled handler, which asks for the same "chk_cdp" lock itself.
void SettingsPage::addProtectionRows(QVBoxLayout *protectionColumn)
{
    auto *cdpRow = new QHBoxLayout;
    mCdp = new QCheckBox(QStringLiteral("Continuous Data Protection"));
    mCdp->setObjectName(QStringLiteral("cdp"));
    mFrequency = new QComboBox;
    mFrequency->setObjectName(QStringLiteral("cdpFrequency"));
    // The titles are added before currentTextChanged is connected further down. The first item
    // added to an empty combo box becomes the current one and emits that signal, which could
    // otherwise be stored as the user's choice.
    mFrequency->addItems(SettingsViewController::frequencyTitles());
    cdpRow->addWidget(mCdp);
    cdpRow->addWidget(mFrequency);
    const QString cdpHelpText =
        QStringLiteral("The Continuous Data Protection feature backs up files and folders in frequent intervals, on "
                       "detecting changes in the files. It is not a replacement for the schedule backup operation - "
                       "which backs up all the files in your Backup set and takes place even if you have enabled "
                       "Continuous Data Protection.\n\nContinuous Data Protection will be skipped if immediate or "
                       "scheduled backup is running and resume once the ongoing backup job is complete.");
    auto *cdpHelp = new QToolButton;
    cdpHelp->setObjectName(QStringLiteral("cdpHelp"));
    cdpHelp->setText(QStringLiteral("?"));
    cdpHelp->setToolTip(QLatin1Char('\n') + cdpHelpText);
    cdpHelp->setAccessibleName(QStringLiteral("Continuous Data Protection help"));
    cdpRow->addWidget(cdpHelp);
    // Deduplicating accounts: the minutes before protection starts a backup.
    mStartMinutesLabel = new QLabel(QStringLiteral("Start backup after (minutes):"));
    mStartMinutes = new QSpinBox;
    mStartMinutes->setObjectName(QStringLiteral("startBackupMinutes"));
    // The arrows move by 5, from 15 to 20 and on to 60, but a typed 17 is accepted, since the step
    // does not limit typing. The range comes before the connect because it moves the initial 0 to
    // 15 and emits valueChanged.
    mStartMinutes->setRange(15, 60);
    mStartMinutes->setSingleStep(5);
    cdpRow->addWidget(mStartMinutesLabel);
    cdpRow->addWidget(mStartMinutes);
    bindLock("chk_cdp", {mCdp}, {}, cdpRow, QStringLiteral("cdpLock"));
    cdpRow->addStretch();
    protectionColumn->addLayout(cdpRow);
    connect(mStartMinutes, &QSpinBox::valueChanged, this, [this](int v) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.minutesForStartBackup = v; });
    });
    // The help panel comes up when the user turns protection on, beside the
    // box, and goes at a save or when the tab is left.
    mCdpHelpPanel = new QLabel(cdpHelpText);
    mCdpHelpPanel->setObjectName(QStringLiteral("cdpHelpPanel"));
    mCdpHelpPanel->setWordWrap(true);
    mCdpHelpPanel->setFrameShape(QFrame::StyledPanel);
    mCdpHelpPanel->setMargin(8);
    // An explicit hide() is needed: a child that was never hidden would appear together with its
    // parent page.
    mCdpHelpPanel->hide();
    protectionColumn->addWidget(mCdpHelpPanel);
    // The button opens the panel and does not toggle it, so a second press leaves it open.
    connect(cdpHelp, &QToolButton::clicked, mCdpHelpPanel, &QWidget::show);
    connect(mController, &SettingsViewController::saved, this, &SettingsPage::removeCdpHelpPanel);
    // Storing the choice and moving the help panel belong to a user's click, so they sit inside
    // the mRefreshing test. The two enable lines stay outside it, because a refresh that flips the
    // box must update them too. With the box on and "chk_cdp" locked, both fields remain disabled.
    connect(mCdp, &QCheckBox::toggled, this, [this](bool on) {
        if (!mRefreshing) {
            mController->edit([&](SettingsControls &c) { c.cdpOn = on; });
            mCdpHelpPanel->setVisible(on);
        }
        mFrequency->setEnabled(on && !mController->controls().locked("chk_cdp"));
        mStartMinutes->setEnabled(on && !mController->controls().locked("chk_cdp"));
    });
    // The signal carries the title shown, and frequencyForTitle() turns it back into the stored
    // value. The titles from frequencyTitles() and that lookup must therefore agree.
    connect(mFrequency, &QComboBox::currentTextChanged, this, [this](const QString &t) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.cdpFrequency = SettingsViewController::frequencyForTitle(t); });
    });
}

// Puts the interval, the time and the button into one box, so that they can be locked as a unit.
// The interval is filtered while it is typed; the button goes straight to the controller.
void SettingsPage::addVerificationRow(QVBoxLayout *protectionColumn)
{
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
    // The lock image stays outside the box it locks, so its tooltip shows.
    auto *verifyLine = new QHBoxLayout;
    verifyLine->addWidget(mVerifyBox, 1);
    // Handing over the container is enough for its contents, because Qt disables the children of a
    // disabled widget.
    bindLock("verify_bkset", {mVerifyBox}, {}, verifyLine, QStringLiteral("verifyLock"));
    protectionColumn->addLayout(verifyLine);
    // textEdited comes from typing and not from setText(). So this handler needs no mRefreshing
    // test, and the setText() inside it does not call it again.
    connect(mVerifyInterval, &QLineEdit::textEdited, this, [this](const QString &t) {
        const QString filtered = VerifySelection::filterInterval(t);
        // The text is written back only when the filter changed it, since setText() moves the
        // cursor to the end and would disturb an edit in the middle of a valid number.
        if (filtered != t)
            mVerifyInterval->setText(filtered);
        mController->edit([&](SettingsControls &c) { c.verifyInterval = filtered; });
    });
    // Unlike textEdited, timeChanged also fires when code sets the time, so the mRefreshing test
    // is needed here.
    connect(mVerifyTime, &QTimeEdit::timeChanged, this, [this](const QTime &t) {
        if (!mRefreshing)
            mController->edit([&](SettingsControls &c) { c.verifyTime = t; });
    });
    connect(mVerifyNow, &QPushButton::clicked, mController, &SettingsViewController::verifyNow);
}

// The controller owns the lists and the widgets mirror them. A tick, rename, add or remove goes to
// mController->exclude(), whose changed and reloaded signals lead to refreshExclusions(), which
// rewrites the rows. Handlers find their entry again through the list and index stored in a path
// item's data, or through the row number for a name.
QWidget *SettingsPage::buildExclusionsSection()
{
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
    // One list at a time: the full paths or the name parts.
    auto *viewRow = new QHBoxLayout;
    mExcludeRadios = new QButtonGroup(this);
    const QStringList views{QStringLiteral("Full paths"), QStringLiteral("Names in paths")};
    for (int i = 0; i < views.size(); ++i) {
        auto *radio = new QRadioButton(views[i]);
        radio->setObjectName(QStringLiteral("excludeRadio%1").arg(i));
        // The button's id is its index here and is cast to PathView on a click, so the order of
        // the two titles must match the values of that enum.
        mExcludeRadios->addButton(radio, i);
        viewRow->addWidget(radio);
    }
    viewRow->addStretch();
    el->addLayout(viewRow);
    mFullPathView = new QWidget;
    mFullPathView->setObjectName(QStringLiteral("fullPathFilesView"));
    auto *fl = new QVBoxLayout(mFullPathView);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->addWidget(new QLabel(QStringLiteral("Folders and files left out of backups")));
    // The local pointer keeps the KeyDownInListWidget type, which the deleteRequested connection
    // near the end needs.
    auto *paths = new KeyDownInListWidget;
    mPaths = paths;
    mPaths->setObjectName(QStringLiteral("excludePaths"));
    // A system path's box that cannot change looks disabled.
    mPaths->setProperty("fixedChecks", QStringLiteral("greyed"));
    mPaths->setIconSize(QSize(16, 16));
    fl->addWidget(mPaths, 1);
    auto *pathButtons = new QHBoxLayout;
    auto *addPaths = new QPushButton(QStringLiteral("Add..."));
    addPaths->setObjectName(QStringLiteral("addExcludePath"));
    auto *removePath = new QPushButton(QStringLiteral("Remove"));
    removePath->setObjectName(QStringLiteral("removeExcludePath"));
    pathButtons->addWidget(addPaths);
    pathButtons->addWidget(removePath);
    pathButtons->addStretch();
    fl->addLayout(pathButtons);
    el->addWidget(mFullPathView, 1);
    mPartialView = new QWidget;
    mPartialView->setObjectName(QStringLiteral("partialPathFilesview"));
    auto *pl = new QVBoxLayout(mPartialView);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(new QLabel(QStringLiteral("Names: every item whose path contains one is left out")));
    auto *partial = new KeyDownInListWidget;
    mPartial = partial;
    mPartial->setObjectName(QStringLiteral("excludePartial"));
    mPartial->setIconSize(QSize(16, 16));
    // A view does not take ownership of its delegate; the parent passed here is what deletes it
    // along with the list.
    mPartial->setItemDelegate(new PartialNameDelegate(mPartial));
    // The triggers alone do not make a row editable. The item also needs Qt::ItemIsEditable, which
    // refreshExclusions() gives to names that are not defaults, and only while the names are
    // unlocked.
    mPartial->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    pl->addWidget(mPartial, 1);
    // "New Item" adds a name the user types in place (double-click renames
    // one the user added); the seven default names stay as they are.
    auto *partialRow = new QHBoxLayout;
    mAddPartial = new QPushButton(QStringLiteral("New Item"));
    mAddPartial->setObjectName(QStringLiteral("addPartial"));
    mRemovePartial = new QPushButton(QStringLiteral("Remove"));
    mRemovePartial->setObjectName(QStringLiteral("removePartial"));
    partialRow->addWidget(mAddPartial);
    partialRow->addWidget(mRemovePartial);
    mExcludeLock = new LockImage(QStringLiteral("excludeLock"));
    partialRow->addWidget(mExcludeLock);
    partialRow->addStretch();
    pl->addLayout(partialRow);
    el->addWidget(mPartialView, 1);
    // The click only asks the controller to change the view. The page switches when
    // pathViewChanged comes back, so a change made elsewhere in the program is followed in the
    // same way.
    connect(mExcludeRadios, &QButtonGroup::idClicked, this, [this](int id) {
        mController->exclude()->changePathView(ExcludeViewController::PathView(id));
    });
    connect(mController->exclude(), &ExcludeViewController::pathViewChanged, this, [this] { applyPathView(true); });
    mRemovePath = removePath;
    // itemChanged fires for a new text, icon, flag or data role as well as for a tick. While
    // refreshExclusions() fills a row it would come several times, with the stored list and index
    // not yet set; the mRefreshing test drops those.
    connect(mPaths, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (mRefreshing)
            return;
        mController->exclude()->setState(ExcludeViewController::List(item->data(Qt::UserRole).toInt()),
                                         item->data(Qt::UserRole + 1).toInt(), item->checkState() == Qt::Checked);
    });
    connect(mPartial, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (mRefreshing)
            return;
        ExcludeViewController *x = mController->exclude();
        // This list shows the Partial names alone, so the row is the controller's index and no
        // item data is needed.
        const int row = mPartial->row(item);
        // The row is checked against the controller's list, which may differ in length from the
        // widget; row() gives -1 for an item that is not in the list.
        if (row < 0 || row >= x->rows(ExcludeViewController::List::Partial).size())
            return;
        // The signal does not say what changed, so the text decides. A text that differs from the
        // stored name is a rename; an equal text means the tick was changed.
        if (item->text() != x->rows(ExcludeViewController::List::Partial).at(row).name) {
            // A blank name or one already listed is refused: the old name shows again.
            if (!x->renamePartial(row, item->text()))
                refreshExclusions();
            return;
        }
        x->setState(ExcludeViewController::List::Partial, row, item->checkState() == Qt::Checked);
    });
    // Rows added or dropped during refreshExclusions() can move the current row, so this may run
    // while the lists are half filled. The range test in refreshExclusionButtons() covers that,
    // and the call at the end of the refresh sets the final state.
    connect(mPaths, &QListWidget::currentRowChanged, this, &SettingsPage::refreshExclusionButtons);
    connect(mPartial, &QListWidget::currentRowChanged, this, &SettingsPage::refreshExclusionButtons);
    connect(addPaths, &QPushButton::clicked, this, [this] {
        // Window-modal, answered later: no nested loop.
        auto *dialog = new QFileDialog(this, QStringLiteral("Exclude from backups"), QDir::homePath());
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        // Each click makes a new dialog, so it must delete itself on closing or they would pile up
        // under the page.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        // filesSelected is sent when the dialog is accepted, so cancelling adds nothing.
        connect(dialog, &QFileDialog::filesSelected, this,
                [this](const QStringList &files) { mController->exclude()->addPaths(files); });
        dialog->open();
    });
    // The stored index counts within the item's own list, not down the screen. With 3 system and 2
    // profile paths, the first user path is on row 5 but has index 0, and 0 is what
    // removeUserPath() must get. The list is tested first because system and profile paths have an
    // index 0 too.
    auto removeSelectedPath = [this] {
        QListWidgetItem *item = mPaths->currentItem();
        if (item && ExcludeViewController::List(item->data(Qt::UserRole).toInt()) == ExcludeViewController::List::User)
            mController->exclude()->removeUserPath(item->data(Qt::UserRole + 1).toInt());
    };
    // There is no test of the row here. The button's enabled state stands for it:
    // refreshExclusionButtons() wants a selected row in range, an unlocked list and a name that is
    // not a default.
    auto removeSelectedName = [this] { mController->exclude()->removePartialName(mPartial->currentRow()); };
    connect(removePath, &QPushButton::clicked, this, removeSelectedPath);
    connect(mRemovePartial, &QPushButton::clicked, this, removeSelectedName);
    // Delete and Backspace in a list act as its Remove button: only when
    // the button is enabled, so the same selection and lock rules hold.
    const auto removeWith = [](QPushButton *button) {
        return [button] {
            if (button->isEnabled())
                button->click();
        };
    };
    connect(paths, &KeyDownInListWidget::deleteRequested, this, removeWith(removePath));
    connect(partial, &KeyDownInListWidget::deleteRequested, this, removeWith(mRemovePartial));
    connect(mAddPartial, &QPushButton::clicked, this, [this] {
        const int row = mController->exclude()->addNewItem();
        // A negative row means that no name was added, so there is nothing to edit.
        if (row < 0)
            return;
        // The refresh must come before editItem(): it makes sure the new row exists and sets the
        // flag that allows editing. Existing rows are reused, so a further refresh does not remove
        // the row under the open editor.
        refreshExclusions();
        if (QListWidgetItem *item = mPartial->item(row)) {
            mPartial->clearSelection();
            mPartial->scrollToItem(item);
            mPartial->editItem(item);
        }
    });
    // A tick reaches this slot from inside its own itemChanged handler. The refresh then sets
    // items again, and mRefreshing stops those signals from going back to the controller.
    connect(mController->exclude(), &ExcludeViewController::changed, this, &SettingsPage::refreshExclusions);
    connect(mController->exclude(), &ExcludeViewController::reloaded, this, &SettingsPage::refreshExclusions);
    return exclusions;
}

// Fills one form with the throttle values and then the proxy settings. Throttle values are stored
// through edit(), while proxy values live in mController->proxy() and are followed by an edit()
// that changes nothing in SettingsControls.
QWidget *SettingsPage::buildBandwidthSection()
{
    // Bandwidth: one throttle, or with auto-pause one value while the
    // computer is in use and one while it is idle.
    auto *bandwidth = new QWidget;
    bandwidth->setObjectName(QStringLiteral("bandwidthSection"));
    auto *bl = new QFormLayout(bandwidth);
    mAutoPause = new QCheckBox(QStringLiteral("Auto-pause: throttle while the computer is in use"));
    mAutoPause->setObjectName(QStringLiteral("autoPause"));
    auto *pauseRow = new QHBoxLayout;
    pauseRow->addWidget(mAutoPause);
    mNetworkLock = new LockImage(QStringLiteral("networkLock"));
    pauseRow->addWidget(mNetworkLock);
    pauseRow->addStretch();
    bl->addRow(pauseRow);
    mThrottle = new QSpinBox;
    mThrottle->setObjectName(QStringLiteral("throttle"));
    // A throttle of 0 cannot be entered. The range is set before the connect below, because it
    // lifts the initial 0 to 1 and emits valueChanged.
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
        // Switching auto-pause changes which stored value mThrottle stands for, so the page has to
        // be refreshed after the edit.
        refresh();
    });
    // One spin box edits two settings, and autoPause is read at the moment of the edit. Entering
    // 40 with auto-pause on sets inUse to 40 and leaves throttle alone; with it off, throttle
    // becomes 40 and inUse is kept.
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
    const QStringList choices{QStringLiteral("No proxy"), QStringLiteral("Manual proxy"),
                              QStringLiteral("Use system proxy settings")};
    // The index is the value given to EnableProxy(): 0 for no proxy, 1 for manual, 2 for the
    // system's. Reordering the titles would change what a choice stores. The buttons need no
    // group, since radio buttons with the same parent exclude one another.
    for (int i = 0; i < choices.size(); ++i) {
        auto *r = new QRadioButton(choices[i]);
        r->setObjectName(QStringLiteral("proxyChoice%1").arg(i));
        bl->addRow(r);
        mProxyChoices << r;
        // `toggled`, not `clicked`: a screen reader's Toggle action and the
        // keyboard's arrows check a radio without a click, and the choice
        // shown must be the one stored.
        connect(r, &QRadioButton::toggled, this, [this, i](bool on) {
            // One change sends two signals, off from the old button and on from the new one. Only
            // the second carries the choice.
            if (!on || mRefreshing)
                return;
            mController->proxy().EnableProxy(i);
            // No field of SettingsControls changes here, but the empty edit still passes the
            // change through the same call as the other settings. It follows EnableProxy(), so the
            // new choice is already in place.
            mController->edit([](SettingsControls &) {});
            refresh();
        });
    }
    auto *proxyHelp = new QToolButton;
    proxyHelp->setObjectName(QStringLiteral("proxyHelp"));
    proxyHelp->setText(QStringLiteral("?"));
    proxyHelp->setToolTip(QStringLiteral("This option helps you to set %1 to work if your computer connect through a proxy.")
                              .arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))));
    proxyHelp->setAccessibleName(QStringLiteral("Proxy help"));
    // No help page ships with the program: a press shows the same words.
    connect(proxyHelp, &QToolButton::clicked, proxyHelp,
            [proxyHelp] { QToolTip::showText(proxyHelp->mapToGlobal(QPoint(0, proxyHelp->height())), proxyHelp->toolTip(), proxyHelp); });
    proxyTitle->setBuddy(proxyHelp);
    auto *proxyTitleRow = new QHBoxLayout;
    proxyTitleRow->addWidget(proxyTitle);
    proxyTitleRow->addWidget(proxyHelp);
    proxyTitleRow->addStretch();
    bl->addRow(proxyTitleRow);
    // Makes a text row bound to one member of the proxy fields. The text is stored at each
    // keystroke just as typed, the port included, which is kept as text and not as a number.
    // textEdited ignores setText(), so a refresh can fill the row without a guard.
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
    // toggled fires for changes from code as well, and the handler ends in refresh(), so the early
    // return keeps a refresh from starting another one.
    connect(mProxyAuth, &QCheckBox::toggled, this, [this](bool on) {
        if (mRefreshing)
            return;
        mController->proxy().EnableProxyAuth(on);
        mController->edit([](SettingsControls &) {});
        refresh();
    });
    mProxyUser = field(QStringLiteral("User name"), "proxyUser", &F::userName);
    mProxyPassword = field(QStringLiteral("Password"), "proxyPassword", &F::password);
    // The echo mode changes only what is drawn. textEdited still delivers the real characters, so
    // field() stores the password and not the dots.
    mProxyPassword->setEchoMode(QLineEdit::Password);
    return bandwidth;
}
