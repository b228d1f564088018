/*
 * Builds and drives three window-modal dialogs for archive cleanup: the periodic settings panel,
 * the panel for chosen items and the list of files to delete. The widgets hold little state of
 * their own; a click goes to the flow object, whose signals come back to show the spinner, an
 * alert or the list. Settings are read from the account's entry when the panel opens and written
 * back on each edit, with mLoading keeping the fill itself from being taken for an edit. The flow
 * holds one percentage limit for both panels, so each "Cleanup Now" sets it just before starting
 * the check.
 */
#include "backup/ArchiveCleanupWindows.h"
#include "backup/BackupLook.h"

#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SVSupportFileManager.h"
#include "usersettings/SettingsFiles.h"
#include "user/User.h"
#include "utility/HVUtility.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace SettingsFiles;

// ---- Stored settings ------------------------------------------------------------------------------------------

ArchiveCleanupPreferences ArchiveCleanupPreferences::load(const QString &path, const QString &user)
{
    // AppDefaults turns the raw entry into the first three settings; the total limit is read
    // separately here. A missing, zero or negative total becomes 100, so a stored 0 loads as 100
    // while a stored 40 stays 40.
    const QVariantMap entry = accountEntry(path, user);
    const AppDefaults defaults = AppDefaults::fromEntry(entry);
    ArchiveCleanupPreferences p;
    p.automaticSync = defaults.automaticSync;
    p.numberOfDays = defaults.numberOfDays;
    p.percentageOfFiles = defaults.percentageOfFiles;
    const qint64 total = intValue(entry.value(QLatin1String(Key::TotalPercentageOfFiles)), 0);
    p.totalPercentageOfFiles = total > 0 ? total : 100;
    return p;
}

// Returns false without writing when the path is empty or the file is absent, so saving never
// creates the defaults file. Otherwise the four keys are inserted into the account's existing
// entry and its other keys stay as they were.
bool ArchiveCleanupPreferences::save(const QString &path, const QString &user) const
{
    if (path.isEmpty() || !QFile::exists(path))
        return false;
    return updateAccountEntry(path, user, [this](QVariantMap &entry, QVariantMap &) {
        entry.insert(QLatin1String(Key::AutomaticSync), automaticSync);
        entry.insert(QLatin1String(Key::NumberOfDays), numberOfDays);
        entry.insert(QLatin1String(Key::PercentageOfFiles), percentageOfFiles);
        // The constant goes in whatever totalPercentageOfFiles holds: a total loaded as 40 is back
        // at 100 in the file after the next save.
        entry.insert(QLatin1String(Key::TotalPercentageOfFiles), 100);
        return true;
    });
}

bool ArchiveCleanupPreferences::isLocked(const QString &lockDetailsPath)
{
    // The lock is a top-level key of the lock file, not part of an account's entry, so it holds
    // for every user. Without the key the settings count as unlocked.
    return boolValue(readFile(lockDetailsPath).value(QStringLiteral("arch_cleanup")), false);
}

// Loading and saving both take their path from here, so they work on the same file.
QString ArchiveCleanupWindows::appDefaultsPath()
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::AppDefaultSettings);
}

QString ArchiveCleanupWindows::lockDetailsPath()
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::lockDetailsPath);
}

namespace {

// A window-modal dialog of these windows, titled "Archive Cleanup".
QDialog *cleanupDialog(QWidget *parent, const char *objectName)
{
    // The parent owns the dialog, and window modality blocks that parent's window while the dialog
    // is open. The object name is what style sheets and findChild can address.
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QLatin1String(objectName));
    dialog->setWindowTitle(QStringLiteral("Archive Cleanup"));
    dialog->setAccessibleName(QStringLiteral("Archive Cleanup"));
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

// "Close" and the default "Cleanup Now" at the bottom right of a panel.
QPushButton *closeAndCleanupRow(QDialog *panel, QVBoxLayout *layout, const char *objectName)
{
    // Only "Close" is wired here, to reject(). The cleanup button is returned unconnected because
    // the two panels start different checks with it. As the default button it also answers the
    // Enter key.
    auto *row = new QHBoxLayout;
    auto *close = new QPushButton(HVUtility::buttonTitle(QStringLiteral("Close"), 30), panel);
    auto *now = new QPushButton(HVUtility::buttonTitle(QString::fromLatin1(BackupLook::kCleanupNow.text), 30), panel);
    now->setObjectName(QLatin1String(objectName));
    now->setFont(BackupLook::titleFont(BackupLook::kCleanupNow, now->font()));
    now->setAccessibleName(QStringLiteral("Cleanup Now"));
    now->setDefault(true);
    row->addStretch();
    row->addWidget(close);
    row->addWidget(now);
    layout->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, panel, &QDialog::reject);
    return now;
}

} // namespace

// ---- The windows ----------------------------------------------------------------------------------------------

ArchiveCleanupWindows::ArchiveCleanupWindows(ArchiveCleanupFlow *flow, QWidget *parentWindow)
    : QObject(parentWindow)
    , mFlow(flow)
    , mParent(parentWindow)
{
    // The order matters. The cleanup panel comes first and calls setPreparing() while mSelective
    // is still null; followFlow() comes last, so no signal of the flow can reach a widget that has
    // not been built. The flow must be non-null, since the list window already asks it for its
    // deletion object.
    buildCleanupPanel(parentWindow);
    buildSelectivePanel(parentWindow);
    buildListWindow(parentWindow);
    followFlow();
}

// The cleanup panel: the periodic settings and Cleanup Now.
void ArchiveCleanupWindows::buildCleanupPanel(QWidget *parentWindow)
{
    const QString title = QStringLiteral("Archive Cleanup");
    mPanel = cleanupDialog(parentWindow, "otlSyncMsgWindow");
    mPanel->setMinimumWidth(520);
    auto *pl = new QVBoxLayout(mPanel);
    auto *heading = new QLabel(title, mPanel);
    QFont big = heading->font();
    big.setPointSize(15);
    big.setBold(true);
    heading->setFont(big);
    pl->addWidget(heading);
    auto *about = new QLabel(QStringLiteral("Archive cleanup deletes from your account the backed-up copies of files "
                                            "that no longer exist on this computer."),
                             mPanel);
    about->setWordWrap(true);
    pl->addWidget(about);
    auto *form = new QFormLayout;
    mAutomatic = new QCheckBox(QStringLiteral("Periodic cleanup"), mPanel);
    mAutomatic->setObjectName(QStringLiteral("automaticSyncButtonForVorn"));
    mDays = new QSpinBox(mPanel);
    mDays->setObjectName(QStringLiteral("numberOfDayStepper"));
    // A new spin box holds 0, so this range moves it to 1 and emits valueChanged. The handlers are
    // connected further down, after the ranges are set, so building the panel saves nothing.
    mDays->setRange(kDaysMin, kDaysMax);
    mDays->setSuffix(QStringLiteral(" days"));
    mPercentage = new QSpinBox(mPanel);
    mPercentage->setObjectName(QStringLiteral("percentageOfFilesStepper"));
    mPercentage->setRange(kPercentageMin, kPercentageMax);
    mPercentage->setSuffix(QStringLiteral("%"));
    mLock = new QLabel(QStringLiteral("Locked by your administrator"), mPanel);
    mLock->setObjectName(QStringLiteral("periodicCleanupLock"));
    form->addRow(mAutomatic, mLock);
    form->addRow(QStringLiteral("Run every:"), mDays);
    form->addRow(QStringLiteral("Stop when more than this share of files would go:"), mPercentage);
    pl->addLayout(form);
    auto *prep = new QHBoxLayout;
    mPreparing = new QLabel(QStringLiteral("Preparing the list of files to delete..."), mPanel);
    mPreparing->setObjectName(QStringLiteral("otlPrepareSyncList"));
    mPreparingBar = new QProgressBar(mPanel);
    mPreparingBar->setObjectName(QStringLiteral("preparingFileListIndicator"));
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage; the other two
    // bars use the same setting.
    mPreparingBar->setRange(0, 0);
    mPreparingBar->setMaximumWidth(120);
    prep->addWidget(mPreparing, 1);
    prep->addWidget(mPreparingBar);
    pl->addLayout(prep);
    mCleanupNow = closeAndCleanupRow(mPanel, pl, "mCleanupNowButton");
    // Puts the label, the bar and the button into their idle state. It needs mCleanupNow, hence
    // its place after the button row.
    setPreparing(false);

    // The panels are windows of their own: they take the Backup tab's look
    // ("Cleanup Now" in the primary colour).
    mPanel->setStyleSheet(BackupLook::styleSheet());
    // finished is emitted for accept() as well as reject(), so cancelCheck() also runs when
    // setPreparing(false) closes the panel at the end of a check, not just when the user closes
    // it.
    connect(mPanel, &QDialog::finished, this, [this] { mFlow->cancelCheck(); });
    // The settings are saved before the check starts. The limit is set to 100 on every click
    // because the selective panel may have left a lower one in the flow. Calling continueSync()
    // without paths, unlike the selective panel, names no chosen items.
    connect(mCleanupNow, &QPushButton::clicked, this, [this] {
        savePreferences();
        mFlow->setMTotalPercentageOfFiles(100);
        mFlow->continueSync();
    });
    // toggled also fires for setChecked() in code, so this runs while stored values are being
    // loaded; settingsEdited() then returns early through mLoading, but the two boxes are still
    // enabled or disabled.
    connect(mAutomatic, &QCheckBox::toggled, this, [this](bool on) {
        mDays->setEnabled(on);
        mPercentage->setEnabled(on);
        settingsEdited();
    });
    connect(mDays, &QSpinBox::valueChanged, this, [this] { settingsEdited(); });
    connect(mPercentage, &QSpinBox::valueChanged, this, [this] { settingsEdited(); });
}

// The selective panel: the chosen entries, with their own limit.
void ArchiveCleanupWindows::buildSelectivePanel(QWidget *parentWindow)
{
    mSelective = cleanupDialog(parentWindow, "mselectiveARC");
    mSelective->setMinimumWidth(480);
    auto *sl = new QVBoxLayout(mSelective);
    auto *sAbout = new QLabel(QStringLiteral("Delete from your account the backed-up copies of files in the chosen items "
                                             "that no longer exist on this computer."),
                              mSelective);
    sAbout->setWordWrap(true);
    sl->addWidget(sAbout);
    auto *sForm = new QFormLayout;
    mSelectiveLimit = new QSpinBox(mSelective);
    mSelectiveLimit->setObjectName(QStringLiteral("selectiveArchiveCleanupTextField"));
    // Unlike the boxes of the cleanup panel, this range is fixed: a stored total above 100 is
    // shown as 100.
    mSelectiveLimit->setRange(1, 100);
    mSelectiveLimit->setSuffix(QStringLiteral("%"));
    mSelectiveLimit->setValue(100);
    sForm->addRow(QStringLiteral("Stop when more than this share of files would go:"), mSelectiveLimit);
    sl->addLayout(sForm);
    mSelectivePreparing = new QLabel(QStringLiteral("Preparing the list of files to delete..."), mSelective);
    mSelectivePreparing->setObjectName(QStringLiteral("otlPrepareSelSyncList"));
    mSelectivePreparing->hide();
    mSelectivePreparingBar = new QProgressBar(mSelective);
    mSelectivePreparingBar->setObjectName(QStringLiteral("selectiveArchiveCleanupProgressInd"));
    mSelectivePreparingBar->setRange(0, 0);
    mSelectivePreparingBar->setMaximumWidth(120);
    mSelectivePreparingBar->hide();
    auto *selectivePrep = new QHBoxLayout;
    selectivePrep->addWidget(mSelectivePreparing, 1);
    selectivePrep->addWidget(mSelectivePreparingBar);
    sl->addLayout(selectivePrep);
    mSelectiveNow = closeAndCleanupRow(mSelective, sl, "selectivecleanup");
    mSelective->setStyleSheet(BackupLook::styleSheet());
    connect(mSelective, &QDialog::finished, this, [this] { mFlow->cancelCheck(); });
    // The limit typed here applies to this run and is not written to the account's settings.
    // mSelectedPaths was filled by selectiveCleanup() before the panel opened.
    connect(mSelectiveNow, &QPushButton::clicked, this, [this] {
        mFlow->setMTotalPercentageOfFiles(mSelectiveLimit->value());
        mFlow->continueSync(mSelectedPaths);
    });
}

// The list window: what would go, and Delete.
void ArchiveCleanupWindows::buildListWindow(QWidget *parentWindow)
{
    mList = cleanupDialog(parentWindow, "otlSyncDeleteListWindow");
    mList->resize(640, 420);
    auto *ll = new QVBoxLayout(mList);
    auto *listHeading = new QLabel(QStringLiteral("These files are no longer on this computer. Delete their copies from "
                                                  "your account?"),
                                   mList);
    listHeading->setWordWrap(true);
    ll->addWidget(listHeading);
    mText = new QPlainTextEdit(mList);
    mText->setObjectName(QStringLiteral("otlSyncListforDelete"));
    mText->setReadOnly(true);
    mText->setLineWrapMode(QPlainTextEdit::NoWrap);
    ll->addWidget(mText, 1);
    // A clipped list offers the whole file (in the user's default viewer).
    mWholeList = new QLabel(mList);
    mWholeList->setObjectName(QStringLiteral("viewEntireFileList"));
    mWholeList->setTextFormat(Qt::RichText);
    mWholeList->setOpenExternalLinks(true);
    mWholeList->hide();
    ll->addWidget(mWholeList);
    auto *status = new QHBoxLayout;
    mPreparingText = new QLabel(QStringLiteral("Preparing to delete..."), mList);
    mPreparingText->setObjectName(QStringLiteral("preparingText"));
    mDeletingText = new QLabel(QStringLiteral("Deleting files from your account..."), mList);
    mDeletingText->setObjectName(QStringLiteral("otlSyncDeleting"));
    mDeletingBar = new QProgressBar(mList);
    mDeletingBar->setObjectName(QStringLiteral("mArchieveCleanUpIndicator"));
    mDeletingBar->setRange(0, 0);
    mDeletingBar->setMaximumWidth(120);
    auto *cancelList = new QPushButton(QStringLiteral("Cancel"), mList);
    mDelete = new QPushButton(QStringLiteral("Delete"), mList);
    mDelete->setObjectName(QStringLiteral("archiveCleanupDeleteButton"));
    mDelete->setAccessibleName(QStringLiteral("Delete"));
    status->addWidget(mPreparingText);
    status->addWidget(mDeletingText);
    status->addStretch();
    status->addWidget(mDeletingBar);
    status->addWidget(cancelList);
    status->addWidget(mDelete);
    ll->addLayout(status);
    // Gives the status texts, the bar and "Delete" their first state from the deletion object,
    // before any changed signal arrives.
    refreshList();

    // "Cancel" has two meanings. During a deletion it only asks the deletion to stop and leaves
    // the window open; at any other time it closes the window.
    connect(cancelList, &QPushButton::clicked, this, [this] {
        if (mFlow->deletion()->isRunning())
            mFlow->deletion()->cancel();
        else
            mList->reject();
    });
    // Runs for every way the window closes, including the deletion's own closeWindow signal, which
    // is connected to accept().
    connect(mList, &QDialog::finished, this, [this] { mFlow->listWindowClosed(); });
    // The whole list, also when the window shows it clipped.
    connect(mDelete, &QPushButton::clicked, this, [this] { mFlow->deletion()->sync(mFlow->listText()); });
    connect(mFlow->deletion(), &ArchiveCleanupDeletion::changed, this, &ArchiveCleanupWindows::refreshList);
    connect(mFlow->deletion(), &ArchiveCleanupDeletion::closeWindow, mList, &QDialog::accept);
}

void ArchiveCleanupWindows::followFlow()
{
    connect(mFlow, &ArchiveCleanupFlow::preparingChanged, this, &ArchiveCleanupWindows::setPreparing);
    connect(mFlow, &ArchiveCleanupFlow::alert, this, &ArchiveCleanupWindows::showAlert);
    connect(mFlow, &ArchiveCleanupFlow::showList, this, [this](const QString &text) {
        mText->setPlainText(text);
        const QString whole = mFlow->clippedListPath();
        mWholeList->setVisible(!whole.isEmpty());
        mWholeList->setText(whole.isEmpty() ? QString()
                                            : QStringLiteral("<a href=\"%1\" style=\"color:#0071bc; text-decoration:underline;\">View entire File List</a>")
                                                  .arg(QUrl::fromLocalFile(whole).toString().toHtmlEscaped()));
        // The window is reused between runs, so its buttons and texts are brought up to date with
        // the deletion before it is shown again.
        refreshList();
        mList->open();
    });
}

ArchiveCleanupWindows::~ArchiveCleanupWindows() = default;

void ArchiveCleanupWindows::showAlert(const QString &text)
{
    // An asker set with setAsker() goes before the installed one. With neither, the alert is
    // dropped silently.
    if (AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed())
        asker->ask(text, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

// The daemon is notified on every call, even when a window is merely raised or an alert ends the
// call. An open list goes before an open panel. An empty backup set is tested before a running
// backup, so if both hold, the user sees the alert about the empty set.
void ArchiveCleanupWindows::onSync()
{
    mFlow->notifyDaemonBackup();
    if (mList->isVisible()) {
        mList->raise();
        return;
    }
    if (mPanel->isVisible()) {
        mPanel->raise();
        return;
    }
    mPreparing->hide();
    mPreparingBar->hide();
    if (mFlow->isBackupSetEmpty()) {
        showAlert(ArchiveCleanupFlow::kEmptySetAlert);
        return;
    }
    if (mFlow->isBackupUnderway()) {
        showAlert(ArchiveCleanupFlow::kBackupUnderwayAlert);
        return;
    }
    // Loading enables the day and percentage boxes according to the stored checkbox, so the lock
    // has to be applied afterwards; the other way round, a locked panel could open with editable
    // boxes.
    loadPrefrences();
    updatePeriodicCleanupLock();
    mPanel->open();
}

void ArchiveCleanupWindows::selectiveCleanup(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    mFlow->notifyDaemonBackup(paths);
    // Any of the three dialogs still open is rejected first. Their finished handlers then cancel a
    // pending check or tell the flow that the list closed, before the new selection is stored.
    for (QDialog *open : {mList, mPanel, mSelective})
        if (open->isVisible())
            open->reject();
    if (mFlow->isSelectiveCleanupRefused()) {
        showAlert(ArchiveCleanupFlow::kBackupUnderwayAlert);
        return;
    }
    // Replaces the previous selection, and only once the refusal test has passed. The limit starts
    // from the account's stored total on each opening, not from what was typed last time.
    mSelectedPaths = paths;
    mSelectiveLimit->setValue(int(ArchiveCleanupPreferences::load(appDefaultsPath(), User::sharedUser()->UserName())
                                      .totalPercentageOfFiles));
    mSelective->open();
}

void ArchiveCleanupWindows::loadPrefrences()
{
    const ArchiveCleanupPreferences p =
        ArchiveCleanupPreferences::load(appDefaultsPath(), User::sharedUser()->UserName());
    // While this is set, the change signals from filling the boxes save nothing. Otherwise the
    // first setChecked() would write the new checkbox state together with the old day and
    // percentage values.
    mLoading = true;
    mAutomatic->setChecked(p.automaticSync);
    // A stored value beyond the boxes' usual ranges (a console may set it)
    // is shown as it is: opening the panel must not change what the daily
    // cleanup reads.
    const auto showStored = [](QSpinBox *box, int usualMin, int usualMax, qint64 stored) {
        // Bounded to 1..1000000 so that the value fits an int, then the range is stretched just
        // far enough. A stored 400 days gives the range 1..400, and a stored 2 percent gives
        // 2..25. The range is computed afresh on each load, so an earlier wide value does not
        // linger.
        const int value = int(qBound(qint64(1), stored, qint64(1000000)));
        box->setRange(qMin(usualMin, value), qMax(usualMax, value));
        box->setValue(value);
    };
    showStored(mDays, kDaysMin, kDaysMax, p.numberOfDays);
    showStored(mPercentage, kPercentageMin, kPercentageMax, p.percentageOfFiles);
    mDays->setEnabled(p.automaticSync);
    mPercentage->setEnabled(p.automaticSync);
    mFlow->setMTotalPercentageOfFiles(p.totalPercentageOfFiles);
    // Must be cleared before the save below, because savePreferences() returns at once while it is
    // set.
    mLoading = false;
    // Loading ends with a save: the file holds all four keys.
    savePreferences();
    mFlow->hooks()->applyBackupSetLocks();
}

void ArchiveCleanupWindows::settingsEdited()
{
    // Spin box and checkbox signals do not tell the user's edits from values set in code; this
    // flag does. The save comes before the hook, so whoever reads the settings in response finds
    // the new ones.
    if (mLoading)
        return;
    savePreferences();
    mFlow->hooks()->settingsChanged();
}

void ArchiveCleanupWindows::savePreferences()
{
    if (mLoading)
        return;
    // Collects all three inputs, even when only one changed. The result of save() is not used:
    // without a defaults file the panel still works, but the edits are not stored.
    ArchiveCleanupPreferences p;
    p.automaticSync = mAutomatic->isChecked();
    p.numberOfDays = mDays->value();
    p.percentageOfFiles = mPercentage->value();
    p.save(appDefaultsPath(), User::sharedUser()->UserName());
}

void ArchiveCleanupWindows::updatePeriodicCleanupLock()
{
    // The days and percentage need both conditions: no lock and periodic cleanup switched on. With
    // a lock and the box checked, all three inputs are disabled and the lock label shows; the
    // values stay readable.
    const bool locked = ArchiveCleanupPreferences::isLocked(lockDetailsPath());
    mAutomatic->setEnabled(!locked);
    mDays->setEnabled(!locked && mAutomatic->isChecked());
    mPercentage->setEnabled(!locked && mAutomatic->isChecked());
    mLock->setVisible(locked);
}

void ArchiveCleanupWindows::setPreparing(bool on)
{
    // Both panels follow the same preparing state, whichever of them started the check. Their
    // buttons are disabled meanwhile, so a second check cannot be started from them.
    mPreparing->setVisible(on);
    mPreparingBar->setVisible(on);
    mCleanupNow->setEnabled(!on);
    // mSelective is null during the first call, which comes from buildCleanupPanel().
    if (mSelective) {
        mSelectivePreparing->setVisible(on);
        mSelectivePreparingBar->setVisible(on);
        mSelectiveNow->setEnabled(!on);
    }
    // The check is over: the panels make way for the list or the alert.
    if (!on && mPanel->isVisible())
        mPanel->accept();
    if (!on && mSelective && mSelective->isVisible())
        mSelective->accept();
}

void ArchiveCleanupWindows::refreshList()
{
    // Copies the deletion's flags to the widgets and decides nothing itself. It runs on each
    // changed signal, so a new state only has to be set in the deletion object.
    const ArchiveCleanupDeletion *d = mFlow->deletion();
    mPreparingText->setVisible(d->preparingTextVisible);
    mDeletingText->setVisible(d->deletingTextVisible);
    mDeletingBar->setVisible(d->indicatorRunning);
    mDelete->setEnabled(d->deleteButtonEnabled);
}
