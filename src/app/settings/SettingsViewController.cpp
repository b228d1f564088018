/*
 * Loads an account's settings from several property lists into one set of controls, takes edits to
 * them, and on save writes them back and tells the daemon and other programs. loadPrefrences fills
 * mControls, edit changes it and marks the window dirty, and saveSettings runs savePreferences,
 * which settles deduplication and then hands the rest to saveAfterDeduplication. That last step
 * may run from the answer to a question, so flags such as mSaveFailed, mRestartAgreed and
 * mShouldReloadSettingsUI carry outcomes between calls. Hooks supply sending, posting, the backup
 * state and the rename utility.
 */
#include "settings/SettingsViewController.h"

#include "settings/VerifySelection.h"
#include "signin/LoginFiles.h"

#include "channel/BandwidthChangeRequest.h"
#include "protocol/SettingsChangeMessages.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "protocol/RemoteManageMessage.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QThread>

using namespace SettingsFiles;

namespace {

// Gives an empty string for a name that isSafeName refuses. The save methods take empty to mean
// that there is no account and skip the writes to account entries.
QString account()
{
    const QString name = User::sharedUser()->UserName();
    return Paths::isSafeName(name) ? name : QString();
}

QString appFile(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

QString fullName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

const QString kP1 = QStringLiteral(
    "Your online backup set will be scanned and the files in the backup set will be updated for the backup.");
const QString kP2 = QStringLiteral(
    "Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup. Click 'No' otherwise.");
const QString kP3 = QStringLiteral("Deduplication settings is changed during ongoing backup operation. Do you like to "
                                   "restart backup with existing change?");

// This computer's device identifier for the account (the user's device
// file first, then this profile's entry in the daemon's copy); empty when
// neither has one.
QString deviceId()
{
    return LoginFiles::deviceRecord(HVUtility::ownUserName(), account()).value(QStringLiteral("device_id")).toString();
}

} // namespace

SettingsViewController::SettingsViewController(QObject *parent)
    : QObject(parent)
{
    connect(&mExclude, &ExcludeViewController::changed, this, [this] { setDirty(true); });
    mAdvance.setOnDirty([this] { setDirty(true); });
    // Records go through the controller's own send, which looks at mHooks at the time of the call,
    // so hooks set after construction still take effect.
    mExclude.setSender([this](const ChannelRecord &record) { return send(record); });
}

QString SettingsViewController::appDefaultsPath() { return appFile(AppFileCode::AppDefaultSettings); }
QString SettingsViewController::cdpPath() { return appFile(AppFileCode::CDPFilePath); }
QString SettingsViewController::multipleMacPath() { return appFile(AppFileCode::MultiplePCStateFilePath); }
QString SettingsViewController::lockDetailsPath() { return appFile(AppFileCode::lockDetailsPath); }
QString SettingsViewController::daemonPreferencePath() { return appFile(AppFileCode::DeamonPreferencePath); }
QString SettingsViewController::verifySelectionPath()
{
    return appFile(AppFileCode::EnumerationVerifySelectionSettings);
}

QString SettingsViewController::deduplicationPath(const QString &user)
{
    if (!Paths::isSafeName(user))
        return {};
    // The account name becomes part of the path wherever the localized string has %@, which is why
    // it has to pass isSafeName first.
    return Paths::standardize(
        HVLocalizedString(QStringLiteral("DeduplicationSettingFilePath")).replace(QStringLiteral("%@"), user));
}

QStringList SettingsViewController::frequencyTitles()
{
    return {QStringLiteral("Real time"), QStringLiteral("10 Minutes"), QStringLiteral("30 Minutes"),
            QStringLiteral("60 Minutes")};
}

// The result is the number of minutes as text. "Real time" and a title that is not listed both
// give "1", so an unknown title never leads to an empty frequency.
QString SettingsViewController::frequencyForTitle(const QString &title)
{
    if (title == QLatin1String("10 Minutes"))
        return QStringLiteral("10");
    if (title == QLatin1String("30 Minutes"))
        return QStringLiteral("30");
    if (title == QLatin1String("60 Minutes"))
        return QStringLiteral("60");
    return QStringLiteral("1");
}

// Inverts frequencyForTitle by trying each title: "30" gives "30 Minutes", while a value such as
// "15" or an empty string matches none and falls back to "Real time".
QString SettingsViewController::titleForFrequency(const QString &frequency)
{
    for (const QString &title : frequencyTitles())
        if (frequencyForTitle(title) == frequency)
            return title;
    return frequencyTitles().first();
}

void SettingsViewController::setDirty(bool on)
{
    // An unchanged state emits nothing, so a row of edits gives one dirtyChanged until the flag is
    // cleared.
    if (mIsDirtyWindow == on)
        return;
    mIsDirtyWindow = on;
    emit dirtyChanged(on);
}

// Applies the caller's change first and repairs the ranges afterwards, so a change cannot leave a
// threshold outside what clampThreshold allows. A day count of 0 or -3 becomes 2. The window turns
// dirty even if the change left the values as they were.
void SettingsViewController::edit(const std::function<void(SettingsControls &)> &change)
{
    change(mControls);
    mControls.general.notifyFailureValue = clampThreshold(mControls.general.notifyFailureValue);
    mControls.general.notifySpecialFailureValue = clampThreshold(mControls.general.notifySpecialFailureValue);
    if (mControls.general.backupFailDays <= 0)
        mControls.general.backupFailDays = 2;
    setDirty(true);
}

void SettingsViewController::setComputerNameEnabled(bool on)
{
    // saveSettings reads this flag too: while it is off, a changed name is replaced by the stored
    // one.
    mComputerNameEnabled = on;
    emit controlsReloaded();
}

bool SettingsViewController::send(const ChannelRecord &record)
{
    // False means either that no send hook is set or that the hook reported a failure.
    return mHooks.send && mHooks.send(record);
}

void SettingsViewController::remoteManage(const QString &channelType)
{
    sendRecord(RemoteManageMessage::changeNotice(HVUtility::ownUserName(), channelType, account()));
}

// Builds a fresh SettingsControls and assigns it to mControls near the end, so unsaved edits to
// those controls are lost. Loading also writes: it can move old thresholds, set up verification
// defaults and clear the start-backup switch.
void SettingsViewController::loadPrefrences()
{
    const QString user = account();
    const QString path = appDefaultsPath();
    QVariantMap entry = accountEntry(path, user);
    // Thresholds of an older layout move into the account's entry once.
    if (!user.isEmpty()) {
        const QVariantMap whole = readFile(path);
        if (whole.contains(QLatin1String(Key::NotifyFailureValue))
            || whole.contains(QLatin1String(Key::NotifySpecialFailureValue))) {
            QStringList moved;
            const bool written = updateAccountEntry(path, user, [&moved](QVariantMap &e, QVariantMap &rest) {
                // Serves the log lines only: a threshold counts as moved when the entry lacks it
                // and the top level has it. This has to be noted before moveTopLevelThresholds
                // runs, because that call is handed both maps to change.
                const auto moves = [&](const char *key) {
                    return !e.contains(QLatin1String(key)) && rest.contains(QLatin1String(key));
                };
                if (moves(Key::NotifyFailureValue))
                    moved << QStringLiteral("1");
                if (moves(Key::NotifySpecialFailureValue))
                    moved << QStringLiteral("2");
                return moveTopLevelThresholds(e, rest);
            });
            if (written)
                for (const QString &n : std::as_const(moved))
                    HVLogger::logDaemonTrace(
                        QStringLiteral("------ %1... Writing deduplication value indefault --------").arg(n));
            // The first copy of the entry predates the move, so it is read again.
            entry = accountEntry(path, user);
        }
    }
    SettingsControls c;
    c.general = AppDefaults::fromEntry(entry);
    c.general.notifyFailureValue = clampThreshold(c.general.notifyFailureValue);
    c.general.notifySpecialFailureValue = clampThreshold(c.general.notifySpecialFailureValue);
    // A classic account whose older settings were not fetched yet keeps its
    // show-hidden and power-off choices at the top level of the older
    // preference file; the save then makes them the entry's own.
    if (!User::sharedUser()->isVornUser() && !user.isEmpty()) {
        bool pending = false;
        const QVariantMap older = HVUtility::GetUserDefaultsForRsyncUser(user, &pending);
        if (pending) {
            c.general.showHiddenFiles = boolValue(older.value(QLatin1String(Key::ShowHiddenFiles)), false);
            c.general.powerAfterScheduledJob =
                boolValue(older.value(QLatin1String(Key::PowerAfterScheduledJob)), false);
        }
    }

    // Continuous protection: on only when the file is this account's.
    const QVariantMap cdp = readFile(cdpPath());
    if (cdp.value(QStringLiteral("Enabled")).toString() == QLatin1String("1")
        && cdp.value(QStringLiteral("Username")).toString() == user && !user.isEmpty()) {
        c.cdpOn = true;
        // The round trip through the title replaces a stored value that matches no choice: "45"
        // has no title, becomes "Real time" and ends as "1".
        c.cdpFrequency = frequencyForTitle(titleForFrequency(cdp.value(QStringLiteral("Frequency")).toString()));
    }
    // The older start-backup switch turns protection on once.
    if (c.general.startBackupTimer && !c.cdpOn && HVUtility::isDedupUser())
        c.cdpOn = true;

    // Deduplication boxes.
    c.optimizeVisible = boolValue(PropertyList::readDictionary(appFile(AppFileCode::LastUserLoginDetailsFilePath))
                                      .value(QStringLiteral("dedup_enabled")),
                                  false);
    const QVariant dedupFile = PropertyList::readFile(deduplicationPath(user));
    // Remembers whether a dictionary was really read, since toMap turns anything else into an
    // empty map. savePreferences leaves the deduplication file alone when this is false.
    mDedupFileReadable = dedupFile.typeId() == QMetaType::QVariantMap;
    const QVariantMap dedup = dedupFile.toMap();
    c.optimizeCpu = boolValue(dedup.value(QStringLiteral("OptimizeCpu")), false);
    const QVariant enabled = dedup.value(QStringLiteral("deduplicationEnabled"));
    // A missing value shows the box as on, while mShouldCallForInitialDedup records that no stored
    // choice was found.
    c.deduplicationEnabled = !enabled.isValid() || boolValue(enabled, false);
    mShouldCallForInitialDedup = !enabled.isValid();

    // Verification (deduplicating storage-service accounts).
    if (User::sharedUser()->isVornUser() && HVUtility::isDedupUser() && !user.isEmpty()) {
        const QDateTime now = Timing::now();
        // The defaults are checked only in a load that finds mFreshLogin set. The flag is cleared
        // after this block for every kind of account, so later loads just read the entry.
        if (mFreshLogin)
            VerifySelection::checkDefaults(verifySelectionPath(), user, now);
        const QVariantMap v = accountEntry(verifySelectionPath(), user);
        if (v.contains(QStringLiteral("VerifySelection")))
            c.verifyInterval = VerifySelection::filterInterval(v.value(QStringLiteral("VerifySelection")).toString());
        const QDateTime at = v.value(QStringLiteral("EnumerationTime")).toDateTime();
        // Only the time of day is kept, in local time; without a valid stored moment the current
        // time stands in.
        c.verifyTime = at.isValid() ? at.toLocalTime().time() : now.time();
    }
    mFreshLogin = false;

    // The bandwidth throttle: the daemon's file, read only.
    c.bandwidth = storedBandwidth(user);
    // Keeps what the file held, so that reloadBandwidth can tell an unsaved edit from an untouched
    // value.
    mLoadedBandwidth = c.bandwidth;

    mProxy.loadProxySettings();
    mExclude.loadExcludeSet();
    mAdvance.loadPrefrences();

    // The fresh copy has no locks yet; the present ones are carried over until lockDetails rereads
    // them.
    c.locks = mControls.locks;
    mControls = c;
    // Both of these calls write into mControls, so they must follow the assignment, which would
    // otherwise overwrite their results.
    mpcNamefromFile();
    lockDetails();
    // Left set in the file, the switch would turn protection on again at the next load, even after
    // the user had turned it off.
    if (c.general.startBackupTimer && !user.isEmpty())
        updateAccountEntry(path, user, [](QVariantMap &e, QVariantMap &) {
            e.insert(QLatin1String(Key::StartBackupTimer), false);
            return true;
        });
    emit controlsReloaded();
}

void SettingsViewController::mpcNamefromFile()
{
    // A rename in progress owns the field until the server answered.
    if (mIsMPCNameUpdateInProgress)
        return;
    const QVariantMap entry = accountEntry(multipleMacPath(), account());
    const QString name = entry.value(QStringLiteral("MultipleMacFolderName")).toString();
    // The test is for the key and not for an empty value: a name stored as empty stays empty, and
    // only a missing key brings in the machine's name, for isVornUser accounts.
    if (entry.contains(QStringLiteral("MultipleMacFolderName")))
        mControls.computerName = name;
    else
        mControls.computerName = User::sharedUser()->isVornUser() ? HVUtility::machineName() : QString();
    // This is the reference for two later checks: refuseUnholdableName lets an unchanged name
    // pass, and saveSettings returns to it while the name field is disabled.
    mLoadedComputerName = mControls.computerName;
}

bool SettingsViewController::refuseUnholdableName()
{
    // A true result stops the save. Only a changed name is refused, so an account whose stored
    // name already holds such characters can still save its other settings.
    const QString list = HVUtility::unholdableFolderNameCharacters(mControls.computerName);
    if (list.isEmpty() || mControls.computerName == mLoadedComputerName)
        return false;
    mSaveFailed = true;
    setDirty(true);
    // The wording follows the list: one that contains " and " gets "them", any other gets "it".
    if (mAsker)
        mAsker->ask(QStringLiteral("The computer name \"%1\" cannot be used: its folder on the server cannot hold %2. "
                                   "Remove %3 and save again.")
                        .arg(mControls.computerName, list,
                             list.contains(QLatin1String(" and ")) ? QStringLiteral("them") : QStringLiteral("it")),
                    fullName(), QStringLiteral("OK"));
    emit controlsReloaded();
    return true;
}

BandwidthSettings::Values SettingsViewController::storedBandwidth(const QString &user) const
{
    return BandwidthSettings::Values::fromEntry(
        BandwidthSettings::entryOf(readFile(daemonPreferencePath()), user, User::sharedUser()->isVornUser()));
}

void SettingsViewController::reloadBandwidth()
{
    const BandwidthSettings::Values stored = storedBandwidth(account());
    // A control that still equals the last loaded value was not edited and follows the file; one
    // that differs is kept. With 50 loaded and 80 now stored, a control at 50 becomes 80, but one
    // the user set to 70 stays at 70. The comparison must come before mLoadedBandwidth is
    // replaced.
    if (mControls.bandwidth == mLoadedBandwidth)
        mControls.bandwidth = stored;
    mLoadedBandwidth = stored;
    lockDetails();
    emit controlsReloaded();
}

void SettingsViewController::lockDetails()
{
    // Starts from an empty set so that a lifted lock disappears. Only keys with a true value are
    // inserted; a false value has the same effect as a missing key.
    mControls.locks.clear();
    const QVariantMap locks = readFile(lockDetailsPath());
    for (auto it = locks.cbegin(); it != locks.cend(); ++it)
        if (boolValue(it.value(), false))
            mControls.locks.insert(it.key());
}

void SettingsViewController::updateMPCNameInTextField(const QString &nickname)
{
    // saveMPCName takes the name from mControls, so the field is set first; the signal comes last
    // because the save can replace the name with what it reads back.
    mControls.computerName = HVUtility::getRemoteFolderName(nickname);
    saveMPCName();
    emit controlsReloaded();
}

void SettingsViewController::saveMPCName()
{
    const QString user = account();
    if (user.isEmpty())
        return;
    QString name = HVUtility::getRemoteFolderName(mControls.computerName);
    QString enabled = QStringLiteral("1");
    // An empty name is handled in two ways: an isVornUser account gets the machine's name with the
    // flag "1", any other account stores the empty name with the flag "0".
    if (name.isEmpty()) {
        if (User::sharedUser()->isVornUser())
            name = HVUtility::getRemoteFolderName(HVUtility::machineName());
        else
            enabled = QStringLiteral("0");
    }
    updateAccountEntry(multipleMacPath(), user, [&](QVariantMap &e, QVariantMap &) {
        e.insert(QStringLiteral("MultipleMacFolderName"), name);
        e.insert(QStringLiteral("EnableMultipleMacBackupKey"), enabled);
        return true;
    });
    // Reading back brings mControls and mLoadedComputerName in line with the file, so after a
    // failed write the old name shows and not the typed one. During a rename this call changes
    // nothing.
    mpcNamefromFile();
}

void SettingsViewController::sendDedupStateChnagesMessage(bool deduplication)
{
    const QString device = deviceId();
    if (device.isEmpty()) {
        // Without this computer's device the daemon cannot act on it: the
        // choice is stored and the next sign-in's save tells the daemon.
        qInfo("deduplication change saved without a device; the daemon was not told");
        return;
    }
    DeduplicationStateMessage state;
    state.profile = HVUtility::ownUserName();
    state.userName = account();
    state.deduplication = deduplication;
    state.deviceId = device;
    if (mShouldStopBackupForCPUOptimize)
        state.cpuOptimizeBackupCancel = true;
    // The cancel request is dropped only when the message went out; after a failed send the flag
    // stays set.
    if (sendRecord(state))
        mShouldStopBackupForCPUOptimize = false;
}

void SettingsViewController::optimizeCpu(bool on)
{
    // The two boxes show one choice: optimizing the CPU turns deduplication off.
    edit([&](SettingsControls &c) {
        c.optimizeCpu = on;
        c.deduplicationEnabled = !on;
    });
}

void SettingsViewController::enableNotification(bool deduplication)
{
    edit([&](SettingsControls &c) {
        c.deduplicationEnabled = deduplication;
        c.optimizeCpu = !deduplication;
    });
    // Without a running backup, or without anyone to ask, the choice simply stays an unsaved edit
    // until the next save.
    if (!(mHooks.anyBackupRunning && mHooks.anyBackupRunning()) || !mAsker)
        return;
    mAsker->ask(kP3, fullName(), QStringLiteral("Yes"), QStringLiteral("No"), QString(), [this](int answer) {
        if (answer == 1) {
            // The restart is agreed: the save does not ask again.
            mRestartAgreed = true;
            saveSettings(false);
            // The consent covers this one save; a later save during a backup has to ask again.
            mRestartAgreed = false;
        } else {
            // Declining rereads the files to undo the choice, and other unsaved control edits go
            // with it.
            loadPrefrences();
            setDirty(false);
        }
    });
}

// Settles the deduplication choice before the other settings. An unchanged choice goes straight
// on, a changed one is stored at once if no backup stands in the way, and otherwise the user's
// answer decides. The paths that go on end in saveAfterDeduplication; a refusal stops short of it,
// so nothing that method writes is stored either.
void SettingsViewController::savePreferences()
{
    const QString user = account();
    mAdvance.saveTimeMachineBackupSet();
    const QString path = deduplicationPath(user);
    // A box the user cannot see must not change the file, and a file that was no dictionary at the
    // last load is left as it is.
    if (!user.isEmpty() && mControls.optimizeVisible && mDedupFileReadable) {
        const QVariantMap dedup = readFile(path);
        // The stored pair is derived from optimizeCpu alone, which keeps the two values opposite:
        // optimizeCpu true gives deduplicationEnabled false.
        const bool newDedup = !mControls.optimizeCpu;
        const QVariant old = dedup.value(QStringLiteral("deduplicationEnabled"));
        // A missing value counts as a change, so the first save stores the choice and goes on to
        // tell the daemon, even if the box still shows its default.
        const bool changed = !old.isValid() || boolValue(old, false) != newDedup;
        // The path and the new value are captured by copy because this may run from the answer to
        // a question, after the method has returned.
        auto writeBoth = [this, path, newDedup] {
            updateFlatFile(path, [&](QVariantMap &m) {
                m.insert(QStringLiteral("OptimizeCpu"), mControls.optimizeCpu);
                m.insert(QStringLiteral("deduplicationEnabled"), newDedup);
                return true;
            });
        };
        if (!changed) {
            // A file that lacks OptimizeCpu gains the key although the choice is the same; the
            // daemon is not told, since nothing changed for it.
            if (!dedup.contains(QStringLiteral("OptimizeCpu")))
                writeBoth();
        } else {
            const bool running = mHooks.anyBackupRunning && mHooks.anyBackupRunning();
            const bool cdpOfDedup = mHooks.isCDPOfDedup && mHooks.isCDPOfDedup();
            // When isCDPOfDedup holds, a running backup needs no consent: the user is only
            // informed, and the change is stored at once.
            if (!running || cdpOfDedup) {
                if (mAsker)
                    mAsker->ask(kP1, fullName(), QStringLiteral("OK"));
                // Has to be set before the message is sent, because sendDedupStateChnagesMessage
                // copies it into the record as the cancel request. Either of the two hooks
                // answering true is enough.
                mShouldStopBackupForCPUOptimize =
                    cdpOfDedup || (mHooks.isCDPOfNonDedup && mHooks.isCDPOfNonDedup());
                writeBoth();
                sendDedupStateChnagesMessage(newDedup);
            } else {
                // Another backup runs: nothing is stored until the user
                // agrees to restart it.
                if (mRestartAgreed) {
                    writeBoth();
                    mShouldStopBackupForCPUOptimize = true;
                    sendDedupStateChnagesMessage(newDedup);
                    saveAfterDeduplication();
                    return;
                }
                // With nobody to ask, the change is treated like a "No": nothing more is stored,
                // and the next save begins by loading the stored values.
                if (!mAsker) {
                    mShouldReloadSettingsUI = true;
                    return;
                }
                mAsker->ask(kP2, fullName(), QStringLiteral("Yes"), QStringLiteral("No"), QString(),
                            [this, writeBoth, newDedup](int answer) {
                                if (answer != 1) {
                                    mShouldReloadSettingsUI = true;
                                    return;
                                }
                                writeBoth();
                                mShouldStopBackupForCPUOptimize = true;
                                sendDedupStateChnagesMessage(newDedup);
                                saveAfterDeduplication();
                            });
                // The rest of the save belongs to the answer. Going on from here would store the
                // other settings before the user had agreed.
                return;
            }
        }
    }
    saveAfterDeduplication();
}

void SettingsViewController::saveContinuousProtection(const QString &user)
{
    bool sendTimer = false;
    updateFlatFile(cdpPath(), [&](QVariantMap &m) {
        // The old values are taken before the inserts, because m is changed in place and the
        // comparison further down needs both sides.
        const bool oldEnabled = intValue(m.value(QStringLiteral("Enabled")), 0) != 0;
        const QString oldFrequency = m.value(QStringLiteral("Frequency")).toString();
        if (mControls.cdpOn) {
            m.insert(QStringLiteral("Enabled"), QStringLiteral("1"));
            m.insert(QStringLiteral("Frequency"), mControls.cdpFrequency);
        } else {
            // Turning protection off leaves the stored frequency in the file untouched.
            m.insert(QStringLiteral("Enabled"), QStringLiteral("0"));
        }
        m.insert(QStringLiteral("Username"), user);
        const QString newFrequency = m.value(QStringLiteral("Frequency")).toString();
        // A message is due when protection was switched on or off, or when one stored frequency
        // replaces another. Going from "10" to "30" sends it; a first frequency written while
        // protection was already on does not.
        sendTimer = oldEnabled != mControls.cdpOn || (!oldFrequency.isEmpty() && oldFrequency != newFrequency);
        return true;
    });
    // Sent after updateFlatFile has returned, so that the message does not run ahead of the write.
    if (sendTimer)
        sendRecord(CDPTimerMessage{HVUtility::ownUserName(), user, {}});
    if (HVUtility::isDedupUser())
        VerifySelection::save(verifySelectionPath(), user, mControls.verifyInterval, mControls.verifyTime,
                              Timing::now());
}

// Can ask twice: first for consent to restart a running backup, then to confirm the scan itself,
// and only a "Yes" and an "OK" lead to the request. Without mAsker both questions fall away and
// the request is sent directly. The account is captured by copy, so the request keeps the one that
// was current at the start.
void SettingsViewController::verifyNow()
{
    const QString user = account();
    if (user.isEmpty())
        return;
    auto start = [this, user] {
        auto sendIt = [this, user](int answer) {
            if (answer != 1)
                return;
            sendRecord(VerifySelection::enumerationNowRequest(HVUtility::ownUserName(), user));
        };
        if (mAsker)
            mAsker->ask(QStringLiteral("Your online backup set will be scanned and the files in the backup set will be "
                                       "updated for backup."),
                        fullName(), QStringLiteral("OK"), QString(), QString(), sendIt);
        else
            sendIt(1);
    };
    const bool running = mHooks.anyBackupRunning && mHooks.anyBackupRunning();
    const bool cdpOfDedup = mHooks.isCDPOfDedup && mHooks.isCDPOfDedup();
    if (running && !cdpOfDedup && mAsker) {
        mAsker->ask(QStringLiteral("Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup, "
                                   "click 'No' otherwise."),
                    fullName(), QStringLiteral("Yes"), QStringLiteral("No"), QString(), [start](int answer) {
                        if (answer == 1)
                            start();
                    });
        return;
    }
    start();
}

// Writes the account's files first and posts ReloadPreferences afterwards, so a program that
// rereads the general settings on that notice finds the new ones. Without an account the writes
// are skipped, but the notices still go out.
void SettingsViewController::saveAfterDeduplication()
{
    const QString user = account();
    if (!user.isEmpty()) {
        if (User::sharedUser()->isVornUser())
            saveContinuousProtection(user);
        // The computer-name file exists for every account once saved.
        if (!QFile::exists(multipleMacPath()))
            updateFlatFile(multipleMacPath(), [](QVariantMap &) { return true; });
        const bool stored = updateAccountEntry(appDefaultsPath(), user, [this](QVariantMap &e, QVariantMap &) {
            // Works on a copy, so clamping for the file does not alter the values on display.
            AppDefaults values = mControls.general;
            values.notifyFailureValue = clampThreshold(values.notifyFailureValue);
            values.notifySpecialFailureValue = clampThreshold(values.notifySpecialFailureValue);
            values.writeInto(e, User::sharedUser()->isVornUser());
            return true;
        });
        if (!stored) {
            // Nothing was stored: the tab keeps its changes, the user is
            // told, and no program is asked to reread the file.
            mSaveFailed = true;
            setDirty(true);
            if (mAsker)
                mAsker->ask(QStringLiteral("The settings could not be saved to %1. Check that this folder and its "
                                           "files belong to you and can be written, then save again.")
                                .arg(appDefaultsPath()),
                            fullName(), QStringLiteral("OK"));
            emit controlsReloaded();
            return;
        }
    }
    remoteManage(QStringLiteral("archivecleanup"));
    HVLogger::logDaemonTrace(QStringLiteral("------ SavePreferences  Writing deduplication value indefault --------"));
    // A deduplicating account's name is not stored here. It goes through updateMPCNameRUZCommand,
    // and finishRename stores it once the server's answer names this device.
    if (!HVUtility::isDedupUser())
        saveMPCName();
    if (mHooks.post)
        mHooks.post(HVLocalizedString(QStringLiteral("ReloadPreferences")));
    if (!user.isEmpty()) {
        saveBandwidth(user);
        saveExclusions();
        // A text returned here is shown to the user but does not fail the save: mSaveFailed stays
        // as it is, and the general settings are already stored.
        const QString refused = mProxy.SaveSetting();
        if (!refused.isEmpty() && mAsker)
            mAsker->ask(refused, fullName(), QStringLiteral("OK"));
    }
    emit controlsReloaded();
}

void SettingsViewController::saveExclusions()
{
    // A deduplicating account's changed exclusions restart a running
    // backup (the set is walked again): the user decides first, and "No"
    // puts the pane back as stored. Continuous protection restarts
    // without a question.
    const bool running = mHooks.anyBackupRunning && mHooks.anyBackupRunning();
    const bool cdpOfDedup = mHooks.isCDPOfDedup && mHooks.isCDPOfDedup();
    // The question needs all of these at once: changed exclusions, a dedup server, a running
    // backup that isCDPOfDedup does not claim, and someone to ask. If one is missing, the
    // exclusions are saved directly.
    if (!mExclude.isExcludeSettingChanged() || !HVUtility::isDedupServer() || !running || cdpOfDedup || !mAsker) {
        mExclude.saveExcludeSettings();
        return;
    }
    // The answer may arrive after the controller is gone; the guarded pointer then turns it into a
    // no-op.
    QPointer<SettingsViewController> self(this);
    mAsker->ask(QStringLiteral("Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup and "
                               "save exclude settings. Click 'No' otherwise."),
                fullName(), QStringLiteral("Yes"), QStringLiteral("No"), QString(), [self](int answer) {
                    if (!self)
                        return;
                    if (answer == 1)
                        self->mExclude.saveExcludeSettings();
                    else
                        self->mExclude.loadExcludeSet();
                });
}

void SettingsViewController::saveBandwidth(const QString &user)
{
    // The daemon owns its preference file: it stores what the message
    // carries as this account's entry.
    const QVariantMap stored =
        BandwidthSettings::entryOf(readFile(daemonPreferencePath()), user, User::sharedUser()->isVornUser());
    bool changed = false;
    const BandwidthThrottleChangedMessage message =
        BandwidthChangeRequest::message(HVUtility::ownUserName(), user, stored, mControls.bandwidth, &changed);
    // With chk_autopause locked, a change is not sent. mLoadedBandwidth then stays as it was, so
    // the difference still counts as an unsaved edit.
    if (changed && !mControls.locked("chk_autopause")) {
        sendRecord(message);
        // Saved: no longer an edit to keep over a reread.
        mLoadedBandwidth = mControls.bandwidth;
    }
}

// The name is settled before anything is written: stored values come back after a refusal, a
// disabled field returns to its stored name, a blank one is filled, and then the result is
// checked. fromButton marks the user's own save; only that one starts the device rename and emits
// saved.
void SettingsViewController::saveSettings(bool fromButton)
{
    if (mShouldReloadSettingsUI) {
        // The save before this one was refused at the restart question:
        // the controls go back to the stored values before anything is saved.
        mShouldReloadSettingsUI = false;
        loadPrefrences();
    }
    if (!mComputerNameEnabled && mControls.computerName != mLoadedComputerName) {
        // A backup is writing into the folder of the stored name: the new
        // name is refused until it ends; the other settings are saved.
        HVLogger::logInteractiveTrace(
            QStringLiteral("Computer name change refused while a backup is in progress; the stored name is kept"));
        mControls.computerName = mLoadedComputerName;
    }
    // A name made only of blanks counts as empty. It is filled in before the check, so the check
    // sees the machine's name too.
    if (mControls.computerName.trimmed().isEmpty())
        mControls.computerName = HVUtility::machineName();
    // Cleared ahead of the two steps that can set it, the name check and savePreferences, so the
    // tests below speak of this save and not of an earlier one.
    mSaveFailed = false;
    if (refuseUnholdableName())
        return;
    // Must come before savePreferences: a failed write in there marks the window dirty again, and
    // clearing the flag afterwards would hide that.
    setDirty(false);
    mIsArchiveCleanupNowDone = true;
    savePreferences();
    // After a failed store neither the rename nor the "Settings" notice may follow, since the file
    // still holds the old values.
    if (mSaveFailed)
        return;
    if (fromButton && HVUtility::isDedupUser())
        updateMPCNameRUZCommand(true);
    remoteManage(QStringLiteral("Settings"));
    if (fromButton)
        emit saved();
}

QString SettingsViewController::deviceIdentifier()
{
    return deviceId();
}

void SettingsViewController::updateMPCName()
{
    // Another account's name was stored by the save itself.
    if (HVUtility::isDedupUser())
        updateMPCNameRUZCommand(false);
}

// Runs the rename hook on a worker thread, because the utility is run to its end and would block
// the window. Name and device are copied into the worker, so edits made meanwhile do not alter
// what finishRename stores.
void SettingsViewController::updateMPCNameRUZCommand(bool fromSave)
{
    QString name = HVUtility::getRemoteFolderName(mControls.computerName);
    if (name.isEmpty())
        name = HVUtility::getRemoteFolderName(HVUtility::machineName());
    const QString device = deviceId();
    // Without this computer's device there is nothing to rename: running the
    // utility with an empty id would be taken for a success.
    if (device.isEmpty() || !mHooks.runNickUpdate || mIsMPCNameUpdateInProgress)
        return;
    // Set before the thread starts. Until finishRename clears it, a second rename is turned away
    // and mpcNamefromFile leaves the name field alone.
    mIsMPCNameUpdateInProgress = true;
    QPointer<SettingsViewController> self(this);
    auto run = mHooks.runNickUpdate;
    QThread *worker = QThread::create([self, run, name, device, fromSave] {
        const QPair<QString, QString> result = run(name, device);
        // The result is queued to the thread of qApp, so self is tested and finishRename is run
        // there and not on the worker.
        QMetaObject::invokeMethod(
            qApp,
            [self, name, device, result, fromSave] {
                if (self)
                    self->finishRename(name, device, result.first, result.second, fromSave);
            },
            Qt::QueuedConnection);
    });
    // The thread object has no parent, so it is deleted through its own finished signal.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void SettingsViewController::finishRename(const QString &name, const QString &device, const QString &output,
                                          const QString &error, bool fromSave)
{
    // Cleared first, because mpcNamefromFile does nothing while it is set, and both the error path
    // and saveMPCName rely on it below.
    mIsMPCNameUpdateInProgress = false;
    if (!error.trimmed().isEmpty()) {
        HVLogger::logInteractiveTrace(QStringLiteral("update mpc name error :===%1").arg(error.trimmed()));
        // On one of these three network errors the field returns to the stored name; another error
        // leaves the typed name in place.
        for (const char *network : {"Network is unreachable", "The request timed out", "Could not connect to the server"})
            if (error.contains(QLatin1String(network))) {
                mpcNamefromFile();
                emit controlsReloaded();
                break;
            }
        emit renameFinished(false);
        return;
    }
    // Only the device's own line in the answer means the server renamed it.
    const QString raw = device.size() > 8 ? device.mid(4, device.size() - 8) : device;
    // Either form of the identifier is accepted. raw is the identifier without its first four and
    // last four characters, so "abcd12345678wxyz" gives "12345678"; one of eight characters or
    // fewer is used whole.
    const bool ours = output.contains(QStringLiteral("device_id=\"%1\"").arg(raw))
                      || output.contains(QStringLiteral("device_id=\"%1\"").arg(device));
    if (!ours) {
        emit renameFinished(false);
        return;
    }
    // Read before saveMPCName overwrites it, for the comparison at the end.
    const QString old = accountEntry(multipleMacPath(), account()).value(QStringLiteral("MultipleMacFolderName")).toString();
    mControls.computerName = name;
    saveMPCName();
    emit controlsReloaded();
    // saveSettings sends its own "Settings" notice, so a rename started by a save adds another
    // only if the stored name changed: "Office" renamed to "Office" sends none. A rename started
    // elsewhere always sends it.
    if (!fromSave || old != mControls.computerName)
        remoteManage(QStringLiteral("Settings"));
    emit renameFinished(true);
}

void SettingsViewController::settleChanges()
{
    loadPrefrences();
    // Cleared after the load, so that a change reported while the panes are being filled does not
    // leave the window dirty.
    setDirty(false);
}

void SettingsViewController::reloadPreferences()
{
    // loadPrefrences carries the present locks over until it rereads them, so those of the
    // previous sign-in are dropped first.
    mControls.locks.clear();
    // Must be set before the load, which uses it for the verification defaults and then clears it.
    // The save that follows passes false, so it starts no rename and emits no saved signal.
    mFreshLogin = true;
    loadPrefrences();
    saveSettings(false);
}

void SettingsViewController::cleanupNowAction()
{
    mIsArchiveCleanupNowDone = true;
    mCleanupIndicatorRunning = true;
    emit cleanupIndicatorChanged(true);
    // Without the hook nobody would report the end of the cleanup, so the indicator is stopped
    // again at once.
    if (mHooks.cleanupCalled)
        mHooks.cleanupCalled();
    else
        stopCleanupProgressInd();
}

void SettingsViewController::stopCleanupProgressInd()
{
    // A call while no indicator is running is ignored, so a stop is signalled only once for each
    // start.
    if (!mCleanupIndicatorRunning)
        return;
    mCleanupIndicatorRunning = false;
    emit cleanupIndicatorChanged(false);
}
