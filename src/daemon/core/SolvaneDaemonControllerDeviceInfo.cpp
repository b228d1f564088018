// The daemon controller's own channel actions: the root device-information
// file ("SaveRootDeviceInfo"), the backup-status reset of a profile's online
// set ("ResetBackupStatus"), the read access of the console user to the
// daemon's state ("SetPermisson") and the delayed backup start
// ("FireBackupTimer", SolvaneDaemonControllerTimer.cpp).
#include "core/SolvaneDaemonController.h"

#include "core/ChannelDispatcher.h"
#include "notices/ChannelMessages.h"
#include "core/ChannelServer.h"
#include "filestate/DataBaseController.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "runner/RunnerRun.h"
#include "runner/RunnerProgressModel.h"
#include "foundation/ProfileFileReads.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/RootDeviceInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <cerrno>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The root device-information file in the controller's file table.
constexpr int kRootDeviceInfoPathCode = 117;
// The wait before opening the state up when no job's account is known yet.
constexpr qint64 kSetPermissionDelayMs = 5000;
// Deeper trees are not walked: the walk holds one descriptor per level.
constexpr int kMaxStateDepth = 64;

QString reasonOf(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// What a walk over the daemon's state did.
struct StateWalk {
    int changed = 0;
    QStringList failures;
    QStringList links;
    QStringList narrowedOnly;
};

// The owner and mode an entry of the daemon's state must have. Everything
// is root's. An entry that grants neither its group nor others anything is
// one the daemon keeps to itself and stays so (files 0600, folders 0700 at
// most); every other entry is readable by everybody and writable by root
// alone (files 0644, folders 0755). No set-id or sticky bit stays.
mode_t wantedMode(const struct stat &st, bool isTop)
{
    const bool isDir = S_ISDIR(st.st_mode);
    const bool keptPrivate = !isTop && (st.st_mode & 077) == 0;
    if (keptPrivate)
        return st.st_mode & (isDir ? 0700 : 0600);
    return isDir ? 0755 : 0644;
}

// Gives the opened entry fd (at shown) the owner and mode of wantedMode.
// A file with several hard links may be another file's name as well: it is
// only narrowed (bits taken away), never opened wider or handed to root.
void capEntry(int fd, const QString &shown, bool isTop, StateWalk &walk)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        walk.failures << QStringLiteral("%1: %2").arg(shown, reasonOf(errno));
        return;
    }
    mode_t mode = wantedMode(st, isTop);
    bool mayChown = true;
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
        mode &= st.st_mode;
        mayChown = false;
        walk.narrowedOnly << shown;
    }
    bool changed = false;
    if (mayChown && st.st_uid != 0) {
        if (::fchown(fd, 0, gid_t(-1)) != 0) {
            walk.failures << QStringLiteral("cannot hand %1 to root: %2").arg(shown, reasonOf(errno));
            return;
        }
        changed = true;
    }
    // After the owner change, which may have cleared set-id bits.
    if (changed || (st.st_mode & 07777) != mode) {
        if (::fchmod(fd, mode) != 0) {
            walk.failures << QStringLiteral("cannot set the mode of %1: %2").arg(shown, reasonOf(errno));
            return;
        }
        changed = true;
    }
    if (changed)
        ++walk.changed;
}

// Caps every entry below the opened folder dirFd, never through a link.
void capBelow(int dirFd, const QString &shown, int depth, StateWalk &walk)
{
    if (depth > kMaxStateDepth) {
        walk.failures << QStringLiteral("%1: the tree is too deep").arg(shown);
        return;
    }
    QByteArrayList names;
    if (!SafeFs::entryNames(dirFd, &names)) {
        walk.failures << QStringLiteral("cannot list %1: %2").arg(shown, reasonOf(errno));
        return;
    }

    for (const QByteArray &native : std::as_const(names)) {
        const QString name = QFile::decodeName(native);
        const QString path = shown + u'/' + name;
        if (QFile::encodeName(name) != native) {
            walk.failures << QStringLiteral("%1: the name cannot be handled").arg(path);
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) // replaced or removed since the listing
                walk.failures << QStringLiteral("%1: %2").arg(path, reasonOf(errno));
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            walk.links << path;
            continue;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            continue; // sockets and FIFOs keep what their maker gave them
        QString error;
        const int flags = S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
        SafeFs::Fd fd = SafeFs::openFileAt(dirFd, name, flags, 0, &error);
        if (!fd) {
            if (errno == ELOOP)
                walk.links << path;
            else if (errno != ENOENT)
                walk.failures << QStringLiteral("%1: %2").arg(path, error);
            continue;
        }
        // The entry may have changed kind since the look.
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || (!S_ISDIR(opened.st_mode) && !S_ISREG(opened.st_mode)))
            continue;
        capEntry(fd.get(), path, false, walk);
        if (S_ISDIR(opened.st_mode))
            capBelow(fd.get(), path, depth + 1, walk);
    }
}

} // namespace

bool SolvaneDaemonController::saveDeviceInfoWithDict(const QVariant &deviceInfo, const QString &profile)
{
    if (deviceInfo.typeId() != QMetaType::QVariantMap) {
        trace(QStringLiteral("SaveRootDeviceInfo ignored: DeviceInfo is not a dictionary"));
        return false;
    }
    QVariantMap entries;
    const QVariantMap given = deviceInfo.toMap();
    for (auto it = given.constBegin(); it != given.constEnd(); ++it)
        entries.insert(profile.isEmpty() ? it.key() : RootDeviceInfo::key(profile, it.key()), it.value());
    const QString path = pathForApplicationFile(kRootDeviceInfoPathCode);
    if (path.isEmpty())
        return false;
    // Root's file in root's folder, readable by the applications; the
    // applications' own writers take the same lock.
    AtomicFile::Options options;
    options.mode = 0644;
    options.owner = 0;
    options.group = 0;
    options.folderOwner = 0;
    const bool saved = updatePropertyList(
        path,
        [&](QVariant &value) {
            QVariantMap merged;
            if (value.typeId() == QMetaType::QVariantMap)
                merged = value.toMap();
            else if (value.isValid() || QFileInfo::exists(path))
                trace(QStringLiteral("SaveRootDeviceInfo: %1 held no dictionary; it is written anew").arg(path));
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
                merged.insert(it.key(), it.value());
            value = merged;
            return true;
        },
        PropertyList::Format::Xml, options);
    if (!saved)
        trace(QStringLiteral("SaveRootDeviceInfo: %1 could not be written").arg(path));
    return saved;
}

bool SolvaneDaemonController::resetBackupStatusForAllFilesForUserProfile(const QString &user, const QString &profile)
{
    if (!Paths::isSafeName(user) || !Paths::isSafeName(profile)) {
        trace(QStringLiteral("ResetBackupStatus ignored: no usable user and profile"));
        return false;
    }
    const auto db = DataBaseController::controllerForUser(user, profile);
    const bool reset = db && db->resetBackupStatusForAllFilesInHvfileForProfile(profile, QStringLiteral("Online"));
    trace(QStringLiteral("ResetBackupStatus of user %1 profile %2: %3")
              .arg(user, profile, reset ? QStringLiteral("every file is to be backed up again")
                                        : QStringLiteral("the index could not be changed")));
    return reset;
}

bool SolvaneDaemonController::setPermission()
{
    const QString root = Paths::standardize(applicationFilePathRoot());
    if (root.isEmpty() || root == QLatin1String("/")) {
        trace(QStringLiteral("SetPermisson: no application root folder"));
        return false;
    }
    // Opened from the folder above, so that the root folder itself is no link.
    QString error;
    SafeFs::Fd top = SafeFs::openFolder(QFileInfo(root).path(), root, &error);
    if (!top) {
        trace(QStringLiteral("SetPermisson: %1").arg(error));
        return false;
    }
    StateWalk walk;
    capEntry(top.get(), root, true, walk);
    capBelow(top.get(), root, 0, walk);

    for (const QString &link : std::as_const(walk.links))
        trace(QStringLiteral("SetPermisson: %1 is a symbolic link; left as it is, not followed").arg(link));
    for (const QString &file : std::as_const(walk.narrowedOnly))
        trace(QStringLiteral("SetPermisson: %1 has more than one name; its access was only narrowed").arg(file));
    for (const QString &failure : std::as_const(walk.failures))
        trace(QStringLiteral("SetPermisson: %1").arg(failure));
    trace(QStringLiteral("SetPermisson: the daemon's state under %1 is readable by the console user %2 (%3 entries changed)%4")
              .arg(root, mConsoleUserName())
              .arg(walk.changed)
              .arg(walk.failures.isEmpty() ? QString() : QStringLiteral("; not all of it could be set")));
    return walk.failures.isEmpty();
}

namespace {
// The console user's application folder in the daemon's file table.
constexpr int ApplicationUserFolderPathCode = 3;
} // namespace

void SolvaneDaemonController::setSyncPauseButtonTitle(std::function<void(bool)> done)
{
    // "Sync.plist" lies in the console user's folder: read as that user's
    // file, on a worker, never on this thread.
    const QString folder = pathForApplicationFile(ApplicationUserFolderPathCode);
    const QString path = folder.isEmpty() ? QString() : folder + QStringLiteral("/Sync.plist");
    auto apply = [this, done](std::optional<QVariantMap> details) {
        if (!details) {
            logger()->logDaemonTrace(QStringLiteral("The sync pause button is left: Sync.plist did not answer"), true);
            if (done)
                done(false);
            return;
        }
        const bool paused = details->value(QStringLiteral("Pause")).toBool();
        RunnerProgressModel::forTheRun().setSyncPauseButtonTitle(paused);
        logger()->logDaemonTrace(QStringLiteral("The sync pause button shows %1")
                                     .arg(paused ? QStringLiteral("Resume") : QStringLiteral("Pause")),
                                 true);
        if (done)
            done(true);
    };
    const std::optional<OwnFileReader::Home> home = path.isEmpty() ? std::nullopt : OwnFileReader::homeHolding(path);
    if (path.isEmpty()) {
        // No console user: nothing says sync is paused.
        apply(QVariantMap());
        return;
    }
    if (!home) {
        // Not below a user's home: nothing a user can hold.
        apply(ProfileFileReads::readDictionaryAt(path));
        return;
    }
    ProfileFileReads::later(home->uid, this, [path] { return ProfileFileReads::readDictionaryAt(path); },
                            std::function<void(std::optional<QVariantMap>)>(apply));
}

void SolvaneDaemonController::registerControllerChannelActions(ChannelDispatcher &dispatcher)
{
    // The monitor's sync Pause or Resume: its data says nothing, the
    // console user's sync file says which.
    dispatcher.setAction(ChannelMessageType::SyncPauseChanged, [this](const ChannelFrame &) { setSyncPauseButtonTitle(); });
    // Root alone may send it (no application does): a new throttle value
    // for the job runner's engines, stored at the top level of the daemon's
    // preferences under the key in force, which the running engines reread.
    dispatcher.setAction(ChannelMessageType::ScThrottlechanged, [this](const ChannelFrame &frame) {
        // A whole number, or a text that is one; nothing for anything
        // else, so that a malformed frame never stops the transfers with a
        // throttle of 0.
        const std::optional<qint64> value = frame.as<ScThrottlechangedMessage>().percentage();
        if (!value) {
            logger()->logDaemonTrace(QStringLiteral("ScThrottlechanged ignored: its data is not a whole number"), true);
            return;
        }
        // The key in force is the one the runner's engines read: while a
        // run is active, its account's (the switch and the idle state
        // choose it), kept for later values; else the last one in force.
        QString account;
        if (const std::optional<RunnerRun::Job> job = mContext.runnerRun->job()) {
            account = job->account;
            olderRunner.mCurrentBandWidthKey = SolvaneCoreOperationManager::bandwidthThrottleKeyFor(account);
        }
        const QString key = olderRunner.mCurrentBandWidthKey.isEmpty() ? QStringLiteral("BandwidthThrottleKey")
                                                                       : olderRunner.mCurrentBandWidthKey;
        const bool written = updatePropertyList(
            applicationFilePathDaemonPreference(),
            [&](QVariant &stored) {
                QVariantMap prefs = stored.toMap();
                // The running account's own entry, when the preferences
                // have one, is what its engines read.
                if (!account.isEmpty() && prefs.value(account).typeId() == QMetaType::QVariantMap) {
                    QVariantMap entry = prefs.value(account).toMap();
                    entry.insert(key, *value);
                    prefs.insert(account, entry);
                } else {
                    prefs.insert(key, *value);
                }
                stored = prefs;
                return true;
            },
            PropertyList::Format::Xml, 0644);
        logger()->logDaemonTrace(written ? QStringLiteral("Bandwidth throttle %1 %% stored under %2").arg(*value).arg(key)
                                         : QStringLiteral("Bandwidth throttle %1 %% could not be stored").arg(*value),
                                 true);
    });
    registerRemoteManageChannelAction(dispatcher);
    registerMachineDeleteChannelAction(dispatcher);
    // A user's entries are its own profile's, whatever profile or account
    // key the frame names; root's go where it says.
    dispatcher.setAction(ChannelMessageType::SaveRootDeviceInfo, [this](const ChannelFrame &frame) {
        const QString profile = frame.ownProfile();
        if (!frame.peer.isRoot() && profile.isEmpty()) {
            trace(QStringLiteral("SaveRootDeviceInfo ignored: the sender has no profile"));
            return;
        }
        saveDeviceInfoWithDict(frame.as<SaveRootDeviceInfoMessage>().DeviceInfo.value_or(QVariant()), profile);
    });
    // The index update waits for the index's queue, which a running backup
    // may hold: it runs off the channel's thread.
    dispatcher.setAction(ChannelMessageType::ResetBackupStatus, [this](const ChannelFrame &frame) {
        const ResetBackupStatusMessage &reset = frame.as<ResetBackupStatusMessage>();
        QThreadPool::globalInstance()->start(
            [this, user = reset.userName, profile = reset.profile] { resetBackupStatusForAllFilesForUserProfile(user, profile); });
    });
    // Root alone may send it: the dispatcher refuses it from anyone else.
    dispatcher.setAction(ChannelMessageType::FireBackupTimer,
                         [this](const ChannelFrame &frame) { fireBackupTimer(frame.as<FireBackupTimerMessage>()); });
    dispatcher.setAction(ChannelMessageType::SetPermisson, [this](const ChannelFrame &) {
        auto grant = [this] {
            if (setPermission())
                mContext.users->sendData(ChannelMessages::setPermisson(), 0, QString());
        };
        if (gSolvaneUserName().isEmpty())
            Timing::singleShot(kSetPermissionDelayMs, this, grant);
        else
            grant();
    });
}
