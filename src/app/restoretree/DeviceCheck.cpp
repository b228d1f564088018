/*
 * Settles which device of the account this computer is, and creates or links one where needed.
 * check() asks the storage utility for the device list; start() launches a command and
 * vornTaskFinished() passes its answer to the handler for mRun, one command at a time. The list
 * leads to a finished sign-in, a creation, the adopt window or a sign-out. Creating and linking
 * both write the device file, set the browsed device, finish a waiting sign-in, send the root copy
 * and start an enumeration, in that order. mAtLogin carries across these runs whether a sign-in
 * still waits.
 */
#include "DeviceCheck.h"

#include "LoginValidator.h"
#include "catalogue/DbPathsFile.h"
#include "protocol/AccountRequestMessages.h"
#include "protocol/EnumerationMessages.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "protocol/SessionStopMessages.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/ProxySettings.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "user/urlEncode.h"
#include "vorn/VornCommandSupport.h"
#include "utility/RootDeviceInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <sys/stat.h>

namespace {

// These numbers choose the argument list that start() requests from
// getArgumentsForOperationType(), so they must agree with the sets defined there.
const int kListSet = 0;
const int kCreateSet = 11;
const int kLinkSet = 12;

const QString kDeletedOrReplaced =
    QStringLiteral("You have been logged out as this computer has been deleted or replaced by another computer.");
const QString kReplaced = QStringLiteral("You have been logged out as this computer has been replaced by another computer.");
const QString kConnectFailure = QStringLiteral(
    "Unable to connect to server as the username/email address or password is incorrect.\n\nLogin may also fail if "
    "the application has not been granted the necessary firewall privileges.\nIf you are behind a proxy server, "
    "click here to set the relevant proxy server setting parameters.");
const QString kNoDeviceLine = QStringLiteral("New device could not be added as an error has occurred. Try again.");
const QString kNoLinkLine = QStringLiteral("Your computer could not be replaced as an error has occurred. Try again.");

QString accountFile(const QString &key, const QString &user)
{
    // The user name becomes part of a path. A name refused here gives an empty path, which
    // writePrivate() and logoutOnMachineAdopt() take as nothing to write.
    if (!Paths::isSafeName(user))
        return QString();
    return Paths::standardize(HVLocalizedString(key).replace(QStringLiteral("%@"), user));
}

// The account's folder is the user's alone; the file in it too.
bool writePrivate(const QString &path, const QVariantMap &content)
{
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath() also succeeds for a folder that already exists, so the mode below is applied on
    // every write and not just when the folder is new.
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return PropertyList::writeFile(path, content, PropertyList::Format::Xml, 0600);
}

} // namespace

DeviceCheck::DeviceCheck(QObject *parent)
    : QObject(parent)
{
}

DeviceCheck::~DeviceCheck()
{
    // Both helpers were given this object as their delegate; detaching them first keeps a late
    // answer from reaching a destroyed object.
    if (mExecuter)
        mExecuter->setDelegate(nullptr);
    if (mNotice)
        mNotice->setDelegate(nullptr);
}

void DeviceCheck::trace(const QString &text) const
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(text, true);
}

QString DeviceCheck::user() const
{
    // One lower-case spelling is used for the account's file paths, the key of the root copy and
    // the messages to the daemon, so that they match each other.
    return User::sharedUser()->UserName().toLower();
}

QString DeviceCheck::deviceInfoPath(const QString &user)
{
    return accountFile(QStringLiteral("DeviceInfoPath"), user);
}

QString DeviceCheck::adoptStatusPath(const QString &user)
{
    return accountFile(QStringLiteral("MachineAdoptStatus"), user);
}

QString DeviceCheck::adoptDetailsPath(const QString &user)
{
    return accountFile(QStringLiteral("RemoteManageAdoptDetails"), user);
}

QString DeviceCheck::storedNickname()
{
    const QString mpc = HVUtility::mpcName();
    // The first character of the stored name is dropped: "Xstudio" gives "studio". A name of one
    // character would leave nothing, so the machine name is used instead.
    if (mpc.size() > 1)
        return mpc.mid(1);
    return HVUtility::getMachineName();
}

// ---- The device list ---------------------------------------------------------

void DeviceCheck::check(bool atLogin)
{
    mAtLogin = atLogin;
    // mStartedByRefresh holds for one check. It is consumed here, before the early returns, so
    // that a check that stops early does not pass it on to the next one.
    mRefreshCheck = mStartedByRefresh && !atLogin;
    mStartedByRefresh = false;
    // Devices exist on a dedup server alone. On another server there is nothing to list, and a
    // waiting sign-in is completed straight away.
    if (!HVUtility::isDedupServer()) {
        if (atLogin && mHooks.finishSignIn)
            mHooks.finishSignIn();
        return;
    }
    if (busy()) {
        trace(QStringLiteral("List Device query not started: a device run is under way"));
        return;
    }
    trace(QStringLiteral("************List Device query started:%1**************").arg(atLogin ? 1 : 0));
    UtilityArgumentRequest request;
    start(Run::List, kListSet, request);
}

void DeviceCheck::start(Run run, int argumentSet, const UtilityArgumentRequest &given)
{
    UtilityArgumentRequest request = given;
    // The proxy argument is added here, from the settings file as it is now, so the callers fill
    // in just the fields of their own command.
    request.proxyargument = ProxySettings::utilityArgument(ProxySettings::utilityProxy(PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::ProxySetting))));
    UtilityArgumentList list =
        SVSupportFileManager::svFileManager()->getArgumentsForOperationType(argumentSet, false, request, true);
    // Held while the command runs and dropped in vornTaskFinished(); the argument list belongs
    // together with it until then.
    mSecrets = list.secrets;
    mExecuter = std::make_unique<SVCommandExcecuter>();
    // A set mExecutorPath takes the place of the configured utility path.
    mExecuter->setCommandString(mExecutorPath.isEmpty()
                                    ? Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn")))
                                    : mExecutorPath);
    mExecuter->setCommandArguments(list.arguments);
    mExecuter->setDelegate(this);
    // mRun is set before the command starts, since vornTaskFinished() chooses the handler by it.
    mRun = run;
    emit changed();
    mExecuter->performAsynchronousExecutionFor(0, QString());
}

void DeviceCheck::vornTaskFinished(SVCommandExcecuter *executer)
{
    // An answer from an executer that is no longer the current one is ignored.
    if (executer != mExecuter.get())
        return;
    // The results are copied out, and mRun and mExecuter cleared, before a handler is called.
    // listEnded() may go straight on to createDevice(), which refuses while a run is under way.
    const QString output = executer->outStr();
    const QString error = executer->errorStr().trimmed();
    const QString utility = executer->commandString();
    const Run run = mRun;
    mRun = Run::None;
    mSecrets.reset();
    // The executer is released once its call has returned.
    mExecuter.release()->deleteLater();
    // A utility that is not there did not answer anything about the
    // account: the user is told what is missing, not that the password is
    // wrong.
    if (!error.isEmpty() && !QFileInfo(utility).isExecutable()) {
        utilityMissing(run, utility, error);
        emit changed();
        return;
    }
    switch (run) {
    case Run::List: listEnded(output, error); break;
    case Run::Create: createEnded(output, error); break;
    case Run::Link: linkEnded(output, error); break;
    case Run::None: break;
    }
    emit changed();
}

void DeviceCheck::utilityMissing(Run run, const QString &utility, const QString &error)
{
    trace(QStringLiteral("The storage utility %1 could not run: %2").arg(utility, error));
    const QString text = DeviceRules::utilityMissingText(utility);
    // A waiting sign-in is told through loginFailed, unless the last creation came from a window.
    // Creation and linking also send their own failure signal below, while a failed list has none.
    if (mAtLogin && !mFromWindow && mHooks.loginFailed)
        mHooks.loginFailed(text);
    if (run == Run::Create)
        emit createFailed(text);
    else if (run == Run::Link)
        emit linkFailed(text);
}

// Callers test mHooks.askForKey first; it is called here without a check.
void DeviceCheck::askForKeyAgain(const QString &text)
{
    // The sign-in records then hold a key the server refused: a device made
    // afterwards writes them anew.
    mKeyCheckFailed = true;
    mHooks.askForKey(text);
}

void DeviceCheck::keyFailure(const QString &error)
{
    Q_UNUSED(error);
    ++mKeyAttempts;
    // With a limit of 3, the first two failures ask for a valid key and the third says there were
    // too many attempts. Further failures repeat that message until the timer sets the count back
    // to 0.
    if (mKeyAttempts < kKeyAttempts) {
        if (mHooks.askForKey)
            askForKeyAgain(QStringLiteral("Enter a valid encryption key"));
        return;
    }
    if (mHooks.askForKey)
        askForKeyAgain(QStringLiteral("Too many attempts. Please try later"));
    QPointer<DeviceCheck> self(this);
    Timing::singleShot(kKeyResetMs, this, [self] {
        if (self)
            self->mKeyAttempts = 0;
    });
}

void DeviceCheck::listEnded(const QString &output, const QString &error)
{
    // An error text decides the outcome by itself; the output is parsed only when there is none.
    if (!error.isEmpty()) {
        trace(QStringLiteral("List device error: %1").arg(error));
        switch (DeviceRules::classifyListError(error)) {
        case DeviceRules::ListError::Key:
            keyFailure(error);
            break;
        case DeviceRules::ListError::NotConfigured:
            if (mHooks.signOut)
                mHooks.signOut(QString());
            break;
        case DeviceRules::ListError::NoDevices:
            trace(QStringLiteral("No devices found (in error string) so calling create bucket\n"));
            // This case returns without reaching the clearing below the switch. The creation takes
            // over the browsed device: createEnded() sets it on success and clears it on failure.
            mOnlineDevices.clear();
            createAutomatically();
            return;
        case DeviceRules::ListError::Network:
        case DeviceRules::ListError::Other:
            // The Refresh button's own check only shows the empty listing;
            // any other check shows why the account could not be reached.
            if (mRefreshCheck) {
                if (DeviceRules::classifyListError(error) == DeviceRules::ListError::Other)
                    trace(QStringLiteral("Login:listing process might  be failed"));
            } else if (mHooks.connectFailed) {
                mHooks.connectFailed(kConnectFailure);
            }
            break;
        }
        // The remaining errors leave nothing listed and nothing browsed, so the tree does not keep
        // showing a device that could not be confirmed.
        mOnlineDevices.clear();
        mRestoreDeviceId.clear();
        mRestoreNickName.clear();
        return;
    }
    const DeviceRules::DeviceList list = DeviceRules::parseDeviceList(output);
    if (list.noDevices) {
        trace(QStringLiteral("No devices found (in Output string) so calling create bucket\n"));
        // Going on with a new device is left to a sign-in the user made by hand. An automatic
        // sign-in, or a check during use, signs out instead, because the device it relied on is
        // gone. Without the isAutoLogin hook a sign-in counts as made by hand.
        const bool automatic = mHooks.isAutoLogin && mHooks.isAutoLogin();
        if (!mAtLogin || automatic)
            logoutOnMachineAdopt(false);
        else
            createAutomatically();
        return;
    }
    if (!list.anyLine) {
        // Neither devices nor the word that there are none: the list did
        // not come through.
        trace(QStringLiteral("Login:listing process might  be failed"));
        // Outside the sign-in the earlier list and the browsed device stay as they were, since
        // this answer says nothing about them.
        if (mAtLogin && mHooks.connectFailed)
            mHooks.connectFailed(kConnectFailure);
        return;
    }
    // createEnded() reads this flag: a network failure of an automatic creation is treated as a
    // lost connection when the list had been empty.
    mListDeviceEmpty = false;
    mOnlineDevices = list.menuEntries;
    mRecords = list.adoptionRecords;
    if (!mRecords.isEmpty()) {
        // This may copy the device id from the root file or remove the device file, so the file is
        // read again further down and not before.
        if (isAdoptToComputerPromptNeeded()) {
            const bool automatic = mHooks.isAutoLogin && mHooks.isAutoLogin();
            if (!mAtLogin || automatic)
                logoutOnMachineAdopt(false);
            else
                emit adoptWindowRequested(mAtLogin, QString());
            return;
        }
        // The device shown: this computer's at sign-in, else the one being
        // browsed while it is still listed.
        const bool noneBrowsed = mRestoreDeviceId.isEmpty();
        bool browsedListed = false;
        for (const auto &entry : mOnlineDevices)
            browsedListed = browsedListed || (!mRestoreDeviceId.isEmpty() && entry.first == mRestoreDeviceId);
        // With A and B listed and B browsed, a later check keeps B. If B has left the list, or at
        // sign-in, the id comes from this computer's device file.
        if (mAtLogin || !browsedListed) {
            const QVariantMap current = PropertyList::readDictionary(deviceInfoPath(user()));
            mRestoreDeviceId = current.value(QStringLiteral("device_id")).toString();
        }
        for (const auto &entry : mOnlineDevices)
            if (entry.first == mRestoreDeviceId)
                mRestoreNickName = entry.second;
        // The daemon's root copy is not sent again for a device kept: a
        // device made or taken over sends it, and the program's first
        // sign-in sends the device file's content on its own.
        if (mAtLogin && mHooks.finishSignIn)
            mHooks.finishSignIn();
        // A later check that finds a device where none was browsed (a
        // failed creation left the tree empty, and the listing started
        // with the check had nothing to list) lists that device's files.
        if (!mAtLogin && noneBrowsed && !mRestoreDeviceId.isEmpty())
            emit browsedDeviceFound();
        return;
    }
    // Reached when the list had lines but no adoption records. The call does not go through
    // createAutomatically(), so it does not mark the creation as automatic.
    if (list.otherKindSeen)
        createDevice(QString(), false);
}

bool DeviceCheck::hasPrivateKey()
{
    return !User::sharedUser()->isDefaultKey();
}

void DeviceCheck::postActionOnAdoptOrLinkCreateFailure(const EngineFailure &failure)
{
    trace(QStringLiteral("Adopt window failure acknowledged: %1").arg(failure.text));
    const bool keyFailed = failure.is(FailureKind::EncryptionVerification);
    // The failure ends the waiting sign-in. Cleared first, so that a later creation or link does
    // not complete it.
    mAtLogin = false;
    // A private key can be typed again, so the user is asked for it and stays signed in. Every
    // other case goes on to the sign-out below.
    if (keyFailed && hasPrivateKey()) {
        if (mHooks.askForKey)
            askForKeyAgain(QStringLiteral("Enter a valid encryption key"));
        return;
    }
    if (mHooks.signOut)
        mHooks.signOut(QString());
    if (!keyFailed)
        return;
    // A default key cannot be typed again: the sign-in starts over, from
    // blank fields when this computer remembers no earlier sign-in.
    const QString lastLogin =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath);
    if (!QFileInfo::exists(lastLogin) && mHooks.resetLoginFields)
        mHooks.resetLoginFields();
}

DeviceRules::DeviceMenuChoice DeviceCheck::rebuildMenu()
{
    const QString own = PropertyList::readDictionary(deviceInfoPath(user())).value(QStringLiteral("device_id")).toString();
    DeviceRules::DeviceMenuChoice choice = DeviceRules::deviceMenu(mOnlineDevices, own, mRestoreDeviceId, mAtLogin);
    // chosen is an index into mOnlineDevices, negative when no entry fits. The selected index then
    // becomes 0 while the browsed device is cleared, so an index of 0 does not by itself mean that
    // a device is browsed.
    mOnlineSelectedIndex = qMax(choice.chosen, 0);
    if (choice.chosen >= 0) {
        mRestoreDeviceId = mOnlineDevices.at(choice.chosen).first;
        mRestoreNickName = mOnlineDevices.at(choice.chosen).second;
    } else {
        mRestoreDeviceId.clear();
        mRestoreNickName.clear();
    }
    if (!choice.thisComputerNickname.isEmpty())
        emit thisComputerListedAs(choice.thisComputerNickname);
    return choice;
}

bool DeviceCheck::chooseDevice(int index)
{
    // An index out of range changes nothing and reports no change.
    if (index < 0 || index >= mOnlineDevices.size())
        return false;
    mRestoreDeviceId = mOnlineDevices.at(index).first;
    mRestoreNickName = mOnlineDevices.at(index).second;
    // Compared before mOnlineSelectedIndex is overwritten, so the result tells the caller whether
    // another device was picked: choosing row 2 twice returns true, then false.
    const bool other = index != mOnlineSelectedIndex;
    mOnlineSelectedIndex = index;
    trace(QStringLiteral("Device chosen for restore: %1").arg(mRestoreNickName));
    return other;
}

bool DeviceCheck::isAdoptToComputerPromptNeeded()
{
    const QString path = deviceInfoPath(user());
    if (!QFileInfo::exists(path)) {
        // Without a device file the root copy is tried first. The prompt is needed when that gives
        // no usable entry or its copy cannot be written.
        if (!checkForDeviceInfoInRootAndWriteToFile())
            return true;
        // The root check can answer true without having written a file. There is then no id to
        // compare, and no prompt.
        if (!QFileInfo::exists(path))
            return false;
    }
    const QString id = PropertyList::readDictionary(path).value(QStringLiteral("device_id")).toString();
    bool deleteFile = false;
    const QString machine = HVUtility::machineID();
    const bool needed = DeviceRules::promptNeeded(id, mRecords, machine, &deleteFile);
    // The file is removed when promptNeeded() asks for it, so the next check no longer finds the
    // refused id there and turns to the root copy.
    if (deleteFile) {
        trace(QStringLiteral("Adopt window shown: machine id mismatch (this computer %1, device %2)").arg(machine, id));
        QFile::remove(path);
    }
    return needed;
}

bool DeviceCheck::checkForDeviceInfoInRootAndWriteToFile()
{
    const QVariantMap root =
        PropertyList::readDictionary(Paths::standardize(HVLocalizedString(QStringLiteral("RootDeviceInfoPath"))));
    const QVariantMap entry = RootDeviceInfo::entry(root, mHooks.profileName, user());
    if (entry.isEmpty())
        return false;
    // Filled in by rootEntryUsable() and used as the answer when the entry is not to be copied.
    // When it is copied, the success of the write is the answer.
    bool yes = false;
    const QString id = entry.value(QStringLiteral("device_id")).toString();
    if (DeviceRules::rootEntryUsable(id, mRecords, HVUtility::machineID(), &yes)) {
        const bool written = writeDeviceInfo({{QStringLiteral("device_id"), id},
                                              {QStringLiteral("server_root"), entry.value(QStringLiteral("server_root"))}});
        if (written)
            trace(QStringLiteral("************Copied device id: %1 from root************").arg(id));
        return written;
    }
    return yes;
}

void DeviceCheck::logoutOnMachineAdopt(bool adopted)
{
    const QString path = adoptStatusPath(user());
    // The status file also marks that this sign-out has been done: while it exists the method does
    // nothing. createEnded() and linkEnded() remove it once this computer has a device again.
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    if (writePrivate(path, {{QStringLiteral("IsMachineAdopted"), adopted ? QStringLiteral("YES") : QStringLiteral("NO")}}))
        trace(QStringLiteral("MachineAdoptStatus file created for user : %1").arg(user()));
    // Sent before the sign-out, while user() still names the account whose channels are to stop. A
    // failed write of the status file does not hold either step back.
    if (mHooks.send)
        mHooks.send(StopAllChannelMessage{mHooks.profileName, user(), {}});
    if (mHooks.signOut)
        mHooks.signOut(adopted ? kReplaced : kDeletedOrReplaced);
    trace(QStringLiteral("Shown login window beacuse this machine adopted my other machine)"));
}

// ---- Creation ----------------------------------------------------------------

void DeviceCheck::traceFailureRow(bool creation, const QString &error, const QString &shown, bool keyFailure)
{
    // The trace row is chosen by comparing the shown text with this sentence, so it has to stay
    // word for word the same as the text the error rules give.
    const QString generic = creation ? QStringLiteral("New device could not be added as an error has occurred. Try again.")
                                     : QStringLiteral("Your computer could not be replaced as an error has occurred. Try again.");
    // A key failure comes first, then the general sentence, then any text that differs from the
    // raw error. A raw error shown unchanged gets no row here; the callers trace the error
    // themselves.
    if (keyFailure)
        trace(creation ? QStringLiteral("Bucket creation Failed (Authentication failed)")
                       : QStringLiteral("Link creation Failed (Authentication failed)"));
    else if (shown == generic)
        trace((creation ? QStringLiteral("adopt failed due to %1") : QStringLiteral("replacing failed due to %1")).arg(error));
    else if (shown != error.trimmed())
        trace(creation ? QStringLiteral("Password mismatch (Create Bucket Error)\n")
                       : QStringLiteral("Password mismatch (Link Bucket Error)\n"));
}

void DeviceCheck::createAutomatically()
{
    // Both flags are read by createEnded() to decide how a failure is told, so they are set before
    // the run starts.
    mAutomatic = true;
    mListDeviceEmpty = true;
    createDevice(QString(), false);
}

void DeviceCheck::createDevice(const QString &nickname, bool fromWindow)
{
    // Refused before any member is changed, because mFromWindow and mNickname still belong to the
    // run under way.
    if (busy()) {
        emit createFailed(kNoDeviceLine);
        return;
    }
    trace(QStringLiteral("Start Create Bucket"));
    mFromWindow = fromWindow;
    // A creation asked for in a window is not automatic, even if the flag was left set by an
    // earlier run.
    if (fromWindow)
        mAutomatic = false;
    // A typed name is first turned into one usable as a remote folder name. If none was given, or
    // nothing is left of it, the stored nickname is used.
    const QString valid = nickname.isEmpty() ? QString() : HVUtility::getRemoteFolderName(nickname);
    mNickname = valid.isEmpty() ? storedNickname() : valid;
    UtilityArgumentRequest request;
    request.nickname = mNickname;
    request.version = DeviceRules::osText();
    request.location = HVUtility::ownUserName();
    trace(QStringLiteral("Invoked Create Bucket"));
    start(Run::Create, kCreateSet, request);
}

void DeviceCheck::createEnded(const QString &output, const QString &error)
{
    trace(QStringLiteral(" Got Result for Create Bucket"));
    // Copied and cleared at once, so the flag does not carry over to the next creation, whichever
    // way this one ends.
    const bool automatic = mAutomatic;
    mAutomatic = false;
    // An empty map stands for failure in both cases: an error was reported, or the reply had no
    // error but no device either.
    const QVariantMap device = error.isEmpty() ? DeviceRules::firstDevice(output) : QVariantMap();
    if (device.isEmpty()) {
        bool key = false;
        bool network = false;
        const QString text = error.isEmpty() ? kNoDeviceLine : DeviceRules::createErrorText(error, mNickname, &key, &network);
        if (!error.isEmpty())
            traceFailureRow(true, error, text, key);
        trace(QStringLiteral("Nick Name: %1").arg(mNickname));
        trace(QStringLiteral("Create bucket error :===%1").arg(error.isEmpty() ? QStringLiteral("no device in the reply") : error));
        // Becomes false when none of the branches below takes the failure; it then decides whether
        // createFailureToShow() is needed.
        bool told = true;
        // All three must hold: a network error, an empty list before it and an automatic creation.
        // At sign-in the connection failure is shown, and otherwise the user is signed out.
        if (network && mListDeviceEmpty && automatic) {
            trace(QStringLiteral("Could not connect to the server"));
            if (mAtLogin && mHooks.connectFailed)
                mHooks.connectFailed(kConnectFailure);
            else if (mHooks.signOut)
                mHooks.signOut(QString());
        } else if (key && hasPrivateKey() && mHooks.askForKey) {
            askForKeyAgain(QStringLiteral("Enter a valid encryption key"));
        } else if (!mFromWindow && mAtLogin && mHooks.loginFailed) {
            // Nothing else would tell the user why the sign-in stopped.
            mHooks.loginFailed(text);
        } else {
            told = false;
        }
        // An automatic creation follows an empty list, so after its failure there is no device
        // left to browse.
        if (automatic) {
            mRestoreDeviceId.clear();
            mRestoreNickName.clear();
            emit changed();
        }
        emit createFailed(text);
        // A creation no window asked for, that nothing above told the
        // user of: the adopt window shows its failure.
        if (!told && !mFromWindow)
            emit createFailureToShow(text);
        if (automatic)
            emit automaticCreationFailed(mAtLogin);
        return;
    }
    // The device file, the entries of mOnlineDevices and mRestoreDeviceId hold the wrapped id. A
    // raw id in one of them would fail the comparisons in listEnded().
    const QString wrapped = DeviceRules::wrap(device.value(QStringLiteral("device_id")).toString());
    const QString serverRoot = device.value(QStringLiteral("server_root")).toString();
    const QVariantMap info{{QStringLiteral("device_id"), wrapped}, {QStringLiteral("server_root"), serverRoot}};
    writeDeviceInfo(info);
    // A device of its own again: the next automatic sign-in may go on.
    QFile::remove(adoptStatusPath(user()));
    // The daemon takes the root copy only for an account whose sign-in
    // records exist: the sign-in completes first.
    // The new device is the one browsed before the sign-in completes: the
    // completed sign-in lists the Restore tab's tree at once.
    mOnlineDevices.append({wrapped, mNickname});
    mRestoreDeviceId = wrapped;
    mRestoreNickName = mNickname;
    // The flag is cleared before the hook runs, so the sign-in is completed once; the copy still
    // tells deviceCreated() that one was waiting.
    const bool finish = mAtLogin;
    mAtLogin = false;
    // A device made on its own outside the sign-in (or after a refused
    // key) leaves the sign-in's records behind: they are written again,
    // as the sign-in writes them.
    if (automatic && (!finish || mKeyCheckFailed) && mHooks.rewriteSignInRecords) {
        mHooks.rewriteSignInRecords();
        mKeyCheckFailed = false;
    }
    if (finish && mHooks.finishSignIn)
        mHooks.finishSignIn();
    sendRootCopy(info);
    trace(QStringLiteral("************Created new bucket with device id: %1 :: IS No Device Found Recieved: %2************")
              .arg(wrapped, mFromWindow ? QStringLiteral("NO") : QStringLiteral("YES")));
    // The adoption records offered devices to take over, which no longer applies now that this
    // computer has its own.
    mRecords.clear();
    recordOnDrive(wrapped, serverRoot);
    sendNewDeviceNotice();
    // A window's creation happens in a running session and can enumerate at once. The other kind
    // may be part of a sign-in and waits for kEnumerationDelayMs.
    if (mFromWindow) {
        trace(QStringLiteral("showSuccessFailureAlertForSuccess isSuccess : 1"));
        trace(QStringLiteral("Create/Adopt device validation is Success: 1 with error: %1")
                  .arg(QStringLiteral("Successfully created the computer / location name '%1'.").arg(mNickname)));
        startEnumeration();
    } else {
        trace(QStringLiteral("Resetting the DB"));
        QPointer<DeviceCheck> self(this);
        Timing::singleShot(kEnumerationDelayMs, this, [self, info] {
            if (!self)
                return;
            // The sign-in's registration with the daemon has settled by
            // now: the root copy again, in case the first came too early.
            self->sendRootCopy(info);
            self->startEnumeration();
        });
    }
    // After a creation without a window this signal goes out before the delayed enumeration has
    // started, so receivers must not count on its results.
    emit deviceCreated(mNickname, finish);
}

// ---- Linking -------------------------------------------------------------------

void DeviceCheck::linkDevice(const QVariantMap &record)
{
    if (!HVUtility::isDedupServer()) {
        mRecords.clear();
        return;
    }
    if (busy()) {
        emit linkFailed(kNoLinkLine);
        return;
    }
    // Kept for linkEnded(): just the new id is taken from the reply, while the server root,
    // nickname and other details come from this record.
    mLinkRecord = record;
    UtilityArgumentRequest request;
    request.nickname = record.value(QStringLiteral("nick_name")).toString();
    request.deviceid = record.value(QStringLiteral("device_id")).toString();
    request.version = DeviceRules::osText();
    request.location = HVUtility::ownUserName();
    start(Run::Link, kLinkSet, request);
}

void DeviceCheck::linkEnded(const QString &output, const QString &error)
{
    const QVariantMap record = mLinkRecord;
    // Holds for one link and is cleared on failure too, so a second try does not inherit it.
    const bool skip = mPropogationSkip;
    mPropogationSkip = false;
    const QVariantMap device = error.isEmpty() ? DeviceRules::firstDevice(output) : QVariantMap();
    if (device.isEmpty()) {
        trace(QStringLiteral("link bucket error :===%1").arg(error.isEmpty() ? QStringLiteral("no device in the reply") : error));
        bool key = false;
        const QString text = error.isEmpty() ? kNoLinkLine : DeviceRules::linkErrorText(error, mRestoreNickName, &key);
        if (!error.isEmpty())
            traceFailureRow(false, error, text, key);
        // The key prompt does not replace the signal: linkFailed() follows in either case, so the
        // asking side learns that the run is over.
        if (key && hasPrivateKey() && mHooks.askForKey)
            askForKeyAgain(QStringLiteral("Enter a valid encryption key"));
        emit linkFailed(text);
        return;
    }
    // raw is the id the record had before the link and wrapped is built from the id in the reply.
    // Both are needed, since the list still holds the device under the former.
    const QString raw = record.value(QStringLiteral("device_id")).toString();
    const QString wrapped = DeviceRules::wrap(device.value(QStringLiteral("device_id")).toString());
    const QString serverRoot = record.value(QStringLiteral("server_root")).toString();
    const QVariantMap info{{QStringLiteral("device_id"), wrapped}, {QStringLiteral("server_root"), serverRoot}};
    writeDeviceInfo(info);
    QFile::remove(adoptStatusPath(user()));
    // The linked device is browsed from the first listing on (see above).
    mRestoreDeviceId = wrapped;
    mRestoreNickName = record.value(QStringLiteral("nick_name")).toString();
    // The old entry gives way to one with the new id at the end of the list. With A, B, C and B
    // linked, the order becomes A, C, B. The loop stops there because removeAt() has shifted the
    // indexes. A device that is not listed is not added.
    for (qsizetype i = 0; i < mOnlineDevices.size(); ++i) {
        if (mOnlineDevices.at(i).first == DeviceRules::wrap(raw)) {
            mOnlineDevices.removeAt(i);
            mOnlineDevices.append({mRestoreDeviceId, mRestoreNickName});
            break;
        }
    }
    const bool finish = mAtLogin;
    mAtLogin = false;
    if (finish && mHooks.finishSignIn)
        mHooks.finishSignIn();
    sendRootCopy(info);
    trace(QStringLiteral("************Adopted device id: %1************").arg(wrapped));
    recordOnDrive(wrapped, serverRoot);
    startEnumeration();

    // These details keep the device's former, unwrapped id beside the time of the link in seconds
    // since 1970. The device file written above has the new id.
    QVariantMap details{{QStringLiteral("uid"), record.value(QStringLiteral("uid"))},
                        {QStringLiteral("device_id"), raw},
                        {QStringLiteral("isPropogationSkip"),
                         DeviceRules::isPropogationSkip(record.value(QStringLiteral("os")).toString(),
                                                        record.value(QStringLiteral("loc")).toString(), skip)},
                        {QStringLiteral("dtime"), QString::number(QDateTime::currentSecsSinceEpoch())}};
    if (record.contains(QStringLiteral("loc")))
        details.insert(QStringLiteral("Profile"), record.value(QStringLiteral("loc")));
    if (writePrivate(adoptDetailsPath(user()), details))
        trace(QStringLiteral("RemoteManageAdoptDetails   :=== %1 ")
                  .arg(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(details)).toJson(QJsonDocument::Compact))));
    mRecords.clear();
    emit deviceLinked(finish);
}

// ---- The records -------------------------------------------------------------------

bool DeviceCheck::writeDeviceInfo(const QVariantMap &info)
{
    return writePrivate(deviceInfoPath(user()), info);
}

void DeviceCheck::sendRootCopy(const QVariantMap &info)
{
    // The root copy is keyed by the user name, so without a name there is no entry to send.
    if (mHooks.send && !user().isEmpty()) {
        SaveRootDeviceInfoMessage devices;
        devices.DeviceInfo = QVariantMap{{user(), info}};
        mHooks.send(devices);
    }
}

void DeviceCheck::recordOnDrive(const QString &wrappedId, const QString &serverRoot)
{
    // A path beginning with "/." is turned away along with empty and relative ones:
    // "/.SolvaneCatalogue/x" would leave an empty drive part below.
    const QString catalogue = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LDBLocalFolder);
    // Without a local destination drive there is no list to keep.
    if (catalogue.isEmpty() || catalogue.startsWith(QLatin1Char('/')) == false || catalogue.startsWith(QStringLiteral("/.")))
        return;
    // "/media/disk/.SolvaneCatalogue/x" gives "/media/disk". The drive must be present as a
    // folder, so nothing is written for one that is not mounted there.
    const QString drive = catalogue.section(QStringLiteral("/.SolvaneCatalogue"), 0, 0);
    if (drive.isEmpty() || !QFileInfo(drive).isDir())
        return;
    // The other accounts' entries the rewrite keeps, as they will be written.
    const QString list = DbPathsFile::pathForCatalogueFolder(catalogue);
    // This filtered copy serves the trace alone; recordAccount() is given the path of the list and
    // not these entries.
    QList<DbPathsFile::Entry> kept = DbPathsFile::read(list);
    kept.removeIf([&](const DbPathsFile::Entry &e) { return e.serverRoot == serverRoot; });
    trace(QStringLiteral("======databasePathInfo 2 %1").arg(DbPathsFile::keptEntriesText(kept)));
    QString problem;
    // A failed write is traced and goes no further: the device is already created or linked by
    // now, and the caller carries on.
    if (!DbPathsFile::recordAccount(list, serverRoot, wrappedId, user(),
                                    HVUtility::mpcName(), &problem))
        trace(QStringLiteral("dbpaths.xml not written: %1").arg(problem));
}

void DeviceCheck::startEnumeration()
{
    // Without the send hook no enumeration is requested, and no error is reported either.
    if (mHooks.send) {
        EnumerationMessage walk;
        walk.Username = user();
        walk.Profile = mHooks.profileName;
        walk.BackupsetType = QStringLiteral("Online");
        walk.NewBucketOrAdoption = true;
        mHooks.send(walk);
    }
}

// ---- The new-computer notice ----------------------------------------------------

void DeviceCheck::sendNewDeviceNotice()
{
    const std::optional<QByteArray> block = HVUtility::randomDataOfLength(16);
    const QUrl url =
        VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")), QStringLiteral("/solvane/o/addNewComp"));
    // The notice is a side step of the creation. Without random bytes or a valid address it ends
    // with noticeEnded(false), and createEnded() goes on as usual.
    if (!block || !url.isValid()) {
        trace(QStringLiteral("Error from add computer url :no address"));
        emit noticeEnded(false);
        return;
    }
    const QString key = HVLocalizedString(QStringLiteral("LoginRequestKey"));
    QString name = HVUtility::remoteManageComputereName();
    // "Lab PC-2" becomes "LabPC2". Letters outside ASCII survive this step, so the name is then
    // sent as Base64 of its UTF-8 form, which is plain ASCII.
    name.removeIf([](QChar c) { return !c.isLetterOrNumber(); });
    const QJsonObject body{{QStringLiteral("username"), LoginValidator::envelope(*block, User::sharedUser()->UserName(), key)},
                           {QStringLiteral("password"), LoginValidator::envelope(*block, User::sharedUser()->Password(), key)},
                           {QStringLiteral("devicename"), QString::fromLatin1(name.toUtf8().toBase64())}};
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeoutMs = 30000;
    mNotice = std::make_unique<ScriptURLConnection>(request, std::optional<HttpRequest>());
    // Credentials and delegate are set before startLoading(), so the connection has them from its
    // first request on.
    VornCommand::giveProxyCredentials(*mNotice);
    mNotice->setDelegate(this);
    mNotice->startLoading();
}

void DeviceCheck::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // Data from a connection that is not the current notice is ignored.
    if (connection != mNotice.get())
        return;
    // Received data ends the notice as a success whatever it says. The reply is logged in encoded
    // form and not interpreted.
    trace(QStringLiteral("Response from add computer url: %1").arg(urlEncode::encodePerRequirement(QString::fromUtf8(data))));
    mNotice.release()->deleteLater();
    emit noticeEnded(true);
}

void DeviceCheck::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mNotice.get())
        return;
    trace(QStringLiteral("Error from add computer url :%1").arg(error.description));
    // The connection is the caller of this method, so it is released to the event loop instead of
    // being destroyed inside its own call.
    mNotice.release()->deleteLater();
    emit noticeEnded(false);
}
