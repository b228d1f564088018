/*
 * Keeps the monitor's view of file synchronization for the logged-in account and steers the sync
 * helper. Orders arrive as helper messages, as notices on the bus and as menu choices, and all end
 * in the same enable, disable, pause and re-initialize methods. Lasting state sits in property
 * lists whose paths are derived from the account name, while the status text and flags live in
 * memory. Changes to what is shown emit stateChanged, which also rewrites the status file. The
 * message module exists only between enabling and disabling, and a message sent outside that span
 * is dropped.
 */
#include "monitor/sync/MonitorSyncController.h"
#include "utility/HVUtility.h"

#include "monitor/notices/DesktopNotifier.h"
#include "monitor/MonitorFileRegistry.h"

#include "platform/AtomicFile.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

namespace monitor {

namespace {

void trace(const QString &line)
{
    HVLogger::logMonitorTrace(line);
}

// An empty path, which pathFor() gives for an unusable account name, is refused here, so callers
// can pass its result on untested. Mode 0600 keeps the contents, login details among them,
// readable by the user alone.
bool writeDictionary(const QString &path, const QVariantMap &map)
{
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).path());
    AtomicFile::Options options;
    options.mode = 0600;
    return PropertyList::writeFile(path, map, PropertyList::Format::Xml, options);
}

} // namespace

// The catalogue is given a callback instead of a folder, so the sync folder can be asked for when
// it is needed and follows a change of account.
MonitorSyncController::MonitorSyncController(AlertAsker *asker, DesktopNotifier *notifier, QObject *parent)
    : QObject(parent), mAsker(asker), mNotifier(notifier),
      mCatalogue(MessageCatalogue::builtIn([this] { return syncFolder(); }))
{
    // Programs outside the monitor read the sync line from a file of its own.
    connect(this, &MonitorSyncController::stateChanged, this, &MonitorSyncController::writeStatusFile);
    // This and the post callable below can be replaced from outside or emptied, which is why the
    // other methods test them before calling.
    accountName = [] {
        return PropertyList::readDictionary(
                   MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
            .value(QStringLiteral("SolvaneUsername"))
            .toString();
    };
    post = [](const QString &key) {
        NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), HVLocalizedString(key));
    };
    mListener = std::make_unique<NotificationBus::Listener>(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    connect(mListener.get(), &NotificationBus::Listener::noticeReceived, this,
            &MonitorSyncController::noticeReceived);
    if (mNotifier) {
        // The notifier reports actions by id. Zero stands for no note on screen, so it must not
        // match the cleared mNoteId.
        connect(mNotifier, &DesktopNotifier::actionInvoked, this, [this](uint id, const QString &key) {
            if (key == QLatin1String("reveal"))
                revealNoteFolder();
            else if (key == QLatin1String("upgrade"))
                emit upgradeRequested();
            // A click on the note hides it.
            if (id != 0 && id == mNoteId)
                noteHidden();
        });
        // The id becomes known only after the note was handed over; the cookie tells the push note
        // from others sent through the same notifier.
        connect(mNotifier, &DesktopNotifier::notified, this, [this](quint64 cookie, uint id) {
            if (cookie == kPushNoteCookie)
                mNoteId = id;
        });
        connect(mNotifier, &DesktopNotifier::closed, this, [this](uint id, uint) {
            if (id != 0 && id == mNoteId)
                noteHidden();
        });
    }
}

void MonitorSyncController::noteHidden()
{
    // Only a note on screen holds back the same text.
    mNoteShown.clear();
    // With the time and the id cleared as well, a closed signal that follows a click no longer
    // matches and does nothing.
    mNoteUntil = 0;
    mNoteId = 0;
}

// What the helper names is opened only when it lies inside the sync folder.
bool MonitorSyncController::openInsideSyncFolder(const QString &path)
{
    // Cleaning resolves ".." before the comparison. With /home/ann/Sync as root,
    // /home/ann/Sync/../x becomes /home/ann/x and is refused; /home/ann/Sync2 is refused too,
    // because the prefix tested ends in a slash.
    const QString root = QDir::cleanPath(syncFolder());
    const QString folder = QDir::cleanPath(path);
    if (root.isEmpty() || root == QLatin1String(".") || !(folder == root || folder.startsWith(root + u'/'))
        || !QFileInfo(folder).isDir())
        return false;
    return openUrl ? openUrl(QUrl::fromLocalFile(folder)) : QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool MonitorSyncController::revealNoteFolder()
{
    return openInsideSyncFolder(mNoteFolder);
}

// Turns the list file into menu items and skips entries without a file name. A missing file gives
// an empty list.
QList<RecentSyncItem> MonitorSyncController::recentlyModifiedItems() const
{
    const QString file = path(QStringLiteral("SyncRecentlyModifiedFileInfoPath"));
    if (file.isEmpty() || !QFileInfo::exists(file))
        return {};
    const QString folder = syncFolder();
    QList<RecentSyncItem> items;
    for (const QVariant &value : PropertyList::readFile(file).toList()) {
        const QVariantMap entry = value.toMap();
        const QString name = entry.value(QStringLiteral("filename")).toString();
        if (name.isEmpty())
            continue;
        const QString operation = entry.value(QStringLiteral("operation")).toString();
        // The label is the last non-empty part of the name followed by the operation, so
        // "docs/a.txt" is shown as "a.txt" plus that text. Folder and name are joined as they
        // stand, so the slash between them has to come from one of the two. An item whose
        // operation contains "Delete" cannot be opened.
        items.append({name.section(u'/', -1, -1, QString::SectionSkipEmpty) + operation, folder + name,
                      !operation.contains(QLatin1String("Delete"))});
    }
    return items;
}

bool MonitorSyncController::openRecentModifiedFile(const RecentSyncItem &item)
{
    if (!item.opens)
        return false;
    // The file is shown in its folder (a file manager opens folders, not
    // a selection inside them).
    const QFileInfo info(item.path);
    // A file that has since disappeared is not a directory, so the folder that held it is tried.
    return openInsideSyncFolder(info.isDir() ? info.filePath() : info.path());
}

// True for a status that is neither empty, nor one of the four idle texts, nor the quota notice.
// The idle texts are compared whole and localized, the quota notice by its untranslated beginning
// only.
bool MonitorSyncController::reportsActivity(const QString &status)
{
    if (status.isEmpty())
        return false;
    for (const char *idle : {"All files are up to date", "Paused", "The account has been cancelled", "No network connectivity"})
        if (status == HVLocalizedString(QLatin1String(idle)))
            return false;
    return !status.startsWith(QLatin1String("You have exceeded the allocated"));
}

MonitorSyncController::~MonitorSyncController() = default;

// Lower-cased because the state files use this form as their key; statusFilePath() and the stop
// message take the name as spelled.
QString MonitorSyncController::user() const
{
    return accountName ? accountName().toLower() : QString();
}

QString MonitorSyncController::path(const QString &key) const
{
    return pathFor(key, user());
}

// The name becomes part of a path, so an unsuitable one, as with nobody logged in, gives an empty
// path. Otherwise each "%@" is replaced: "a/%@/b" with "ann" becomes "a/ann/b" before it is
// standardized.
QString MonitorSyncController::pathFor(const QString &key, const QString &u) const
{
    if (!Paths::isSafeName(u))
        return QString();
    QString value = HVLocalizedString(key);
    return Paths::standardize(value.replace(QLatin1String("%@"), u));
}

QVariantMap MonitorSyncController::details() const
{
    return PropertyList::readDictionary(path(QStringLiteral("LastSyncUserLoginDetailsFilePath")));
}

bool MonitorSyncController::writeDetails(const QVariantMap &map)
{
    // Both copies: the one kept while enabled and the account's own.
    const bool a = writeDictionary(path(QStringLiteral("LastSyncUserLoginDetailsFilePath")), map);
    // Written even if the first copy failed, since both results are taken before they are
    // combined.
    const bool b = writeDictionary(path(QStringLiteral("SyncDetailsFilePath")), map);
    return a && b;
}

// Read from the file on each call, so a pause outlasts a restart of the monitor. pauseResumeSync()
// writes "1"; a boolean in the file reads as "true". A missing entry means not paused.
bool MonitorSyncController::isPaused() const
{
    const QVariant pause = details().value(QStringLiteral("Pause"));
    return pause.toString() == QLatin1String("1") || pause.toString() == QLatin1String("true");
}

void MonitorSyncController::setEnableState(bool on)
{
    const QString file = path(QStringLiteral("SyncEnableStateFilePath"));
    QVariantMap map = PropertyList::readDictionary(file);
    // Entries are the application's to create.
    if (!map.contains(user()))
        return;
    map.insert(user(), on);
    writeDictionary(file, map);
}

// Brings the running state in line with the stored flag. A set flag enables again even when sync
// is already on, which replaces the message module; a cleared one acts only if sync was on, so the
// stop steps are not run for nothing.
void MonitorSyncController::reload()
{
    const bool on = PropertyList::readDictionary(path(QStringLiteral("SyncEnableStateFilePath"))).value(user()).toBool();
    if (on)
        enableSolvaneSync();
    else if (mEnabled)
        disableSync(false);
}

void MonitorSyncController::send(const QJsonValue &message, int type)
{
    if (mModule)
        mModule->sendIPCMessage(message, type);
}

void MonitorSyncController::enableSolvaneSync()
{
    if (user().isEmpty())
        return;
    mEnabled = true;
    setEnableState(true);
    const QString logged = path(QStringLiteral("LastSyncUserLoginDetailsFilePath"));
    // disableSync() removes this file, so it is refilled from the account's own copy. An existing
    // one is left alone and keeps its pause mark.
    if (!QFileInfo::exists(logged))
        writeDictionary(logged, PropertyList::readDictionary(path(QStringLiteral("SyncDetailsFilePath"))));
    // A module stopped a moment ago goes first: its socket file must not
    // vanish under the new one's.
    if (mModule)
        mRetiring.append(QPointer<MessageSendingModule>(mModule.release()));
    // Deleted now rather than when the event loop gets to it, which frees the socket name before
    // the new module binds it. An entry already deleted has become null, and deleting null does
    // nothing.
    for (const QPointer<MessageSendingModule> &old : std::as_const(mRetiring))
        delete old.data();
    mRetiring.clear();
    mModule = std::make_unique<MessageSendingModule>();
    connect(mModule.get(), &MessageSendingModule::didReceiveIPCMessage, this, &MonitorSyncController::didReceiveIPCMessage);
    mModule->setupConnection(MessageSendingModule::monitorName(), MessageSendingModule::helperName());
    // Must follow setupConnection(), which stores the names the message is addressed with.
    send(QString(), 510);
    const QString keepAlive = Paths::standardize(HVLocalizedString(QStringLiteral("KeepSDAlive")));
    // Only the file's existence matters here: an empty one is created when missing, and an
    // existing one is not touched.
    if (!keepAlive.isEmpty() && !QFileInfo::exists(keepAlive)) {
        QDir().mkpath(QFileInfo(keepAlive).path());
        QFile f(keepAlive);
        f.open(QIODevice::WriteOnly);
    }
    emit stateChanged();
}

// A stop chosen from the menu with an account logged in only asks and returns; the answer 0
// announces the stop and calls this method again with false, which does the work. Without an
// account there is no question, and the announcement is made on the way through. A stop from
// elsewhere with an account goes straight ahead unannounced.
void MonitorSyncController::disableSync(bool fromMenu)
{
    const bool named = !user().isEmpty();
    if (named && fromMenu) {
        AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
        if (!asker)
            return;
        // The answer may come after the controller is gone, so it is guarded by a weak pointer.
        QPointer<MonitorSyncController> self(this);
        asker->askReverse(HVLocalizedString(QStringLiteral("If you stop sync, your files will no longer be in sync with "
                                                           "the linked computers. Do you wish to proceed?")),
                          HVLocalizedString(QStringLiteral("ApplicationFullName")), HVLocalizedString(QStringLiteral("Yes")),
                          HVLocalizedString(QStringLiteral("No")), [self](int answer) {
                              if (self && answer == 0) {
                                  if (self->post)
                                      self->post(QStringLiteral("disablingSyncFromMonitor"));
                                  self->disableSync(false);
                              }
                          });
        return;
    }
    if (!named && post)
        post(QStringLiteral("disablingSyncFromMonitor"));
    trace(QStringLiteral("Disabling sync for the user %1").arg(user()));
    QFile::remove(path(QStringLiteral("LastSyncUserLoginDetailsFilePath")));
    // The stateChanged at the end does not bring this file back, since writeStatusFile() returns
    // early once sync is off.
    QFile::remove(statusFilePath());
    // The helper learns who stops: the name alone, never the login details.
    send(QJsonObject{{QStringLiteral("SolvaneUsername"), accountName ? accountName() : QString()}}, 506);
    setEnableState(false);
    mEnabled = false;
    mStatus.clear();
    mPreviousStatus.clear();
    // The module goes once its queued sends are out (its sender thread
    // finishes them before it stops), and not under the message that may
    // have brought this stop.
    if (mModule) {
        MessageSendingModule *module = mModule.release();
        // Listed as well as scheduled for deletion, so that enabling again before the event loop
        // runs can find it and delete it first.
        mRetiring.append(QPointer<MessageSendingModule>(module));
        module->deleteLater();
    }
    emit stateChanged();
}

// Toggles according to the stored pause mark. Pausing sets the current status aside in
// mPreviousStatus, and resuming puts it back. Status messages that arrive in between go to
// mPreviousStatus, so if "All files are up to date" comes in during a pause, that text is what
// appears on resuming.
void MonitorSyncController::pauseResumeSync(bool fromMenu)
{
    QVariantMap d = details();
    if (!isPaused()) {
        mPreviousStatus = mStatus;
        mStatus = HVLocalizedString(QStringLiteral("Paused"));
        send(QStringLiteral("Pause Sync"), 502);
        d.insert(QStringLiteral("Pause"), QStringLiteral("1"));
        writeDetails(d);
    } else {
        d.insert(QStringLiteral("Pause"), QStringLiteral("0"));
        writeDetails(d);
        mStatus = mPreviousStatus;
        send(QStringLiteral("Resume Sync"), 503);
    }
    // Asks the file again, so the line tells the state after the change.
    trace(QStringLiteral("Sync %1 on system version %2")
              .arg(isPaused() ? QStringLiteral("paused") : QStringLiteral("resumed"), HVUtility::getOSVersion()));
    if (fromMenu)
        emit pauseResumeChosen();
    emit stateChanged();
}

void MonitorSyncController::reInitializeSync()
{
    trace(QStringLiteral("Re-initializing sync for the user %1").arg(user()));
    // From here until message 516 arrives, incoming status texts go to mPreviousStatus, so
    // "Re-initializing" stays on show.
    mReinitializing = true;
    send(QStringLiteral("Reinitialization Start"), 517);
    mPreviousStatus = mStatus;
    mStatus = HVLocalizedString(QStringLiteral("Re-initializing"));
    QVariantMap d = details();
    d.insert(QStringLiteral("Re-initialize"), true);
    // Only the copy kept while sync is enabled gets this mark; the account's own copy, which
    // writeDetails() would also write, stays as it is.
    writeDictionary(path(QStringLiteral("LastSyncUserLoginDetailsFilePath")), d);
    emit stateChanged();
}

// "Saved::/home/ann/Sync::x" gives "Saved" and "/home/ann/Sync", and the third part is dropped.
// Text without "::" is all message, with an empty folder.
QPair<QString, QString> MonitorSyncController::splitNote(const QString &text)
{
    const QStringList parts = text.split(QStringLiteral("::"));
    return {parts.value(0), parts.size() > 1 ? parts.value(1) : QString()};
}

// Shows a note unless the user's state file has Notify at "0"; a missing file or entry lets it
// through. The same text is held back while its note is still up, but a different text is shown at
// once.
void MonitorSyncController::showPushNote(const QString &text)
{
    const QString notify = path(QStringLiteral("InProcessState"));
    trace(QStringLiteral("Notify path:%1").arg(notify));
    if (PropertyList::readDictionary(notify).value(QStringLiteral("Notify")).toString() == QLatin1String("0")) {
        trace(QStringLiteral("Notify value == 0"));
        return;
    }
    trace(QStringLiteral("Notify value == 1"));
    trace(QStringLiteral("Notification message received"));
    auto [message, folder] = splitNote(text);
    // The caller removes a line break only at the very end of the text; one that stands before
    // "::" is still there after the split.
    if (message.endsWith(u'\n'))
        message.chop(1);
    if (message.isEmpty())
        return;
    if (!folder.isEmpty())
        mNoteFolder = folder;
    // A monotonic clock keeps a change of the system time from stretching or cutting the span. A
    // quota note shown at 5000 ms holds back its repeat until 605000 ms, any other note until
    // 15000 ms.
    const qint64 now = Timing::monotonicMs();
    if (message == mNoteShown && now < mNoteUntil)
        return;
    const bool exceeded = message.startsWith(QLatin1String("You have exceeded"));
    const int seconds = exceeded ? 600 : 10;
    mNoteShown = message;
    mNoteUntil = now + seconds * 1000LL;
    // Pairs of key and label; the keys are the ones the constructor's handler compares with.
    QStringList actions;
    if (exceeded)
        actions = {QStringLiteral("upgrade"), HVLocalizedString(QStringLiteral("Upgrade Now"))};
    else if (message.contains(QLatin1String("(Click to view)")) && !mNoteFolder.isEmpty())
        actions = {QStringLiteral("reveal"), HVLocalizedString(QStringLiteral("Show in Folder"))};
    if (mNotifier)
        mNotifier->notify(QStringLiteral("%1 Sync").arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))), message,
                          actions, kPushNoteCookie, {}, seconds * 1000);
    emit pushNoteShown(message, mNoteFolder, seconds);
}

// Messages still arriving after a stop are ignored. The module passes on only arrays of four, so
// both positions read here exist; a type that is not a number becomes 0 and falls to the default
// case.
void MonitorSyncController::didReceiveIPCMessage(const QJsonArray &message)
{
    if (!mEnabled)
        return;
    const int type = message.at(1).toString().toInt();
    // What the user sees: the catalogue's text for an identifier, without
    // the line break that ends each catalogue line.
    QString text = mCatalogue.GetMessageforID(message.at(0).toString());
    if (text.endsWith(u'\n'))
        text.chop(1);
    switch (type) {
    case 500:
        // A text of fewer than two characters is not taken as a status, so the last one stays.
        if (text.size() < 2)
            break;
        // The shown text belongs to the pause or the re-initialization for now; the new one waits
        // until that ends.
        if (isPaused() || mReinitializing) {
            mPreviousStatus = text;
        } else {
            mStatus = text;
        }
        emit stateChanged();
        break;
    case 501:
        showPushNote(text);
        break;
    case 503:
        emit stateChanged();
        break;
    case 504:
    case 505:
        // 505 raises the flag and 504 clears it. The status text is left alone; notificationLine()
        // and toolTip() add the quota part.
        mQuotaFull = type == 505;
        emit stateChanged();
        break;
    case 507: {
        trace(QStringLiteral("Unlinking sync for the user %1").arg(user()));
        const QString file = path(QStringLiteral("SyncUnlinkFilePath"));
        QVariantMap map = PropertyList::readDictionary(file);
        // The account's entry is added to what the file already holds, so other accounts keep
        // theirs.
        map.insert(user(), true);
        writeDictionary(file, map);
        disableSync(false);
        break;
    }
    case 508:
        trace(QStringLiteral("ReCalQuotaForSync message received"));
        if (post)
            post(QStringLiteral("RecalQuotaForSyncDone"));
        break;
    case 509: {
        trace(QStringLiteral("Disabling sync for the user %1 due to password change in %2")
                  .arg(user(), HVLocalizedString(QStringLiteral("ApplicationFullName"))));
        // One file serves all accounts here: its path takes no account name, and the entries
        // inside are keyed by it.
        const QString file = Paths::standardize(HVLocalizedString(QStringLiteral("SVSyncPassowordChangeFilePath")));
        QVariantMap map = PropertyList::readDictionary(file);
        map.insert(user(), true);
        writeDictionary(file, map);
        disableSync(false);
        break;
    }
    case 511:
        if (post)
            post(QStringLiteral("EnableModifyButtonToChooseThePath"));
        break;
    case 512:
        trace(QStringLiteral("SyncFolderDeleted Received in SolvaneMonitor"));
        // Sync is stopped before the notice goes out, so whoever reacts to it finds the state
        // already cleared.
        disableSync(false);
        if (post)
            post(QStringLiteral("syncFolderDeleted"));
        break;
    case 514:
        if (post)
            post(QStringLiteral("updateSelectiveSyncUI"));
        break;
    case 515: {
        // The helper asks whether we are here. The answer is a 515 as well,
        // so a helper that took our answer for a question of ours would send
        // it straight back: one answer per quiet interval keeps the two from
        // answering each other without end.
        const qint64 now = Timing::monotonicMs();
        // A negative time stands for no answer given yet, so the first question is always
        // answered.
        if (mLivenessAnsweredAt >= 0 && now - mLivenessAnsweredAt < kLivenessQuietMs)
            break;
        mLivenessAnsweredAt = now;
        send(QString(), 515);
        break;
    }
    case 516:
        trace(QStringLiteral("Re-initialization completed"));
        mReinitializing = false;
        // Brings back the status from before the re-initialization, or the latest one reported
        // while it ran.
        mStatus = mPreviousStatus;
        emit stateChanged();
        break;
    case 5000:
        // With false, the toggle is the same as from the menu but pauseResumeChosen is not
        // emitted.
        pauseResumeSync(false);
        break;
    default:
        break;
    }
}

void MonitorSyncController::noticeReceived(const NotificationBus::Notice &notice)
{
    if (notice.name == HVLocalizedString(QStringLiteral("EnableDisableSync"))) {
        // Only "EnableSync" enables; any other operation, a missing one included, counts as a stop
        // and acts only while sync is on.
        if (notice.info.value(QStringLiteral("Operation")).toString() == QLatin1String("EnableSync"))
            enableSolvaneSync();
        else if (mEnabled)
            disableSync(false);
    } else if (notice.name == HVLocalizedString(QStringLiteral("RecalQuotaForSync"))) {
        send(QStringLiteral("SyncRecalculateQuota"), 508);
    } else if (notice.name == HVLocalizedString(QStringLiteral("selectiveSyncPlistDidChange"))) {
        send(QString(), 513);
    }
}

} // namespace monitor

namespace monitor {

// Runs on each stateChanged. Without an enabled sync, a status or an account there is nothing to
// write, and a file that already holds the same bytes is left untouched.
void MonitorSyncController::writeStatusFile()
{
    const QString file = statusFilePath();
    if (!mEnabled || mStatus.isEmpty() || file.isEmpty())
        return;
    QFile current(file);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == mStatus.toUtf8())
        return;
    QDir().mkpath(QFileInfo(file).path());
    // Whole or not at all: a reader never sees half a line.
    AtomicFile::Options options;
    options.mode = 0600;
    if (!AtomicFile::write(file, mStatus.toUtf8(), options))
        trace(QStringLiteral("Could not write the sync status to %1").arg(file));
}

// Empty when no account is logged in or the account has no entry, so callers test the result
// before using it as a folder.
QString MonitorSyncController::syncFolder() const
{
    return PropertyList::readDictionary(path(QStringLiteral("SyncFolderReference"))).value(user()).toString();
}

// Builds the menu afresh from the current state and gives an empty list while sync is off. The
// recent items and the status line appear only when they have something to show.
QList<SyncMenuEntry> MonitorSyncController::syncMenu() const
{
    if (!mEnabled)
        return {};
    using A = SyncMenuEntry::Action;
    QList<SyncMenuEntry> menu;
    menu.append({HVLocalizedString(QStringLiteral("My Cirrane folder")), 0, A::OpenFolder, true, true,
                 HVLocalizedString(QStringLiteral("View your Cirrane folder"))});
    const bool paused = isPaused();
    menu.append({HVLocalizedString(paused ? QStringLiteral("Resume") : QStringLiteral("Pause")), 91653, A::PauseResume, true,
                 paused,
                 HVLocalizedString(paused ? QStringLiteral("Sync files with linked devices")
                                          : QStringLiteral("Halt the Sync operations"))});
    const QList<RecentSyncItem> recent = recentlyModifiedItems();
    if (!recent.isEmpty()) {
        SyncMenuEntry entry{HVLocalizedString(QStringLiteral("Recently modified items")), 0, A::None, true, false,
                            HVLocalizedString(QStringLiteral("View files that have been recently modified"))};
        entry.recent = recent;
        menu.append(entry);
    }
    // Only the first line of the status is considered, and the two idle texts add no entry. Longer
    // ones are cut: 40 characters become the first 35 and "...", while exactly 35 stay whole.
    const QString first = mStatus.section(u'\n', 0, 0);
    if (!first.isEmpty() && first != HVLocalizedString(QStringLiteral("All files are up to date"))
        && first != HVLocalizedString(QStringLiteral("Paused")))
        menu.append({first.size() > 35 ? first.left(35) + QStringLiteral("...") : first, 91654, A::None, false, false, {}});
    menu.append({HVLocalizedString(QStringLiteral("Re-initialize")), 91655, A::ReInitialize, !mReinitializing, false, {}});
    menu.append({HVLocalizedString(QStringLiteral("Stop sync")), 0, A::Stop, true, false,
                 HVLocalizedString(QStringLiteral("Stop sync to terminate file synchronization"))});
    return menu;
}

// Passing true marks a choice made by the user: pausing then emits pauseResumeChosen, and stopping
// asks for confirmation first.
void MonitorSyncController::triggerSyncMenu(SyncMenuEntry::Action action)
{
    switch (action) {
    case SyncMenuEntry::Action::OpenFolder: {
        const QString folder = syncFolder();
        // An account without a sync folder, or one whose folder is missing on disk, makes this
        // choice do nothing.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        break;
    }
    case SyncMenuEntry::Action::PauseResume:
        pauseResumeSync(true);
        break;
    case SyncMenuEntry::Action::ReInitialize:
        reInitializeSync();
        break;
    case SyncMenuEntry::Action::Stop:
        disableSync(true);
        break;
    case SyncMenuEntry::Action::None:
        break;
    }
}

QString MonitorSyncController::notificationLine() const
{
    if (!mEnabled || mStatus.isEmpty())
        return QString();
    return mQuotaFull ? mStatus + QStringLiteral("\n Quota exceeded") : mStatus;
}

// The cases are tried in order: without sync the backup line stands alone, a full quota comes
// next, then a cancelled account, and last the plain two lines. So a full quota hides the
// cancelled text and also keeps the marker from being written.
QString MonitorSyncController::toolTip(const QString &backupLine) const
{
    if (!mEnabled || mStatus.isEmpty())
        return backupLine;
    const QString app = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    if (mQuotaFull)
        return HVLocalizedString(QStringLiteral(
                   "Backup: %1\nSync: %2\nYou have exceeded the allocated quota limit. For further syncing you have to "
                   "upgrade your account. Click the 'Upgrade Storage' menu item to upgrade your %3 account"))
            .arg(backupLine, mStatus, app);
    // A backup line equal to the application's name carries no report, and then the plain two
    // lines are used even for a cancelled account.
    if (backupLine != app && mStatus == QLatin1String("The account has been cancelled")) {
        markCancelled();
        return QStringLiteral("%1 \nYour account has been cancelled").arg(app);
    }
    return QStringLiteral("Backup: %1\nSync: %2").arg(backupLine, mStatus);
}

} // namespace monitor

namespace monitor {

QString MonitorSyncController::statusFilePath() const
{
    // The status file is named after the account as the login details
    // spell it (the state files key on the lower-cased name).
    return accountName ? pathFor(QStringLiteral("SyncStatusMessagePath"), accountName()) : QString();
}

void MonitorSyncController::markCancelled() const
{
    // The other notices of the account (the failed-days alert, the job
    // results) say it is cancelled from the marker. Only the cancelled tool
    // tip writes it: a full sync quota or a tray with nothing to report
    // shows its own line and leaves the account unmarked.
    if (!accountName)
        return;
    const QString marker = files::path(QStringLiteral("CancelledAccountInfoPath"), {accountName()});
    // The marker's existence is the whole message and its content is empty, so it is written once
    // and later tool tips leave it alone.
    if (marker.isEmpty() || QFileInfo::exists(marker))
        return;
    if (!files::writeText(marker, QString()))
        trace(QStringLiteral("The cancelled-account marker could not be written"));
}

} // namespace monitor
