#include "remote/BackupSetRecord.h"
#include "remote/LongPollProtocol.h"

#include "enumeration/HVSizeCalculationDelegate.h"
#include "enumeration/SizeCalculationScheduler.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileScope.h"
#include "foundation/UserDS.h"
#include "remote/RemoteContext.h"
#include "utility/HavrelExtension.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Processes.h"
#include "protocol/BackupSetMessages.h"
#include "protocol/EnumerationMessages.h"
#include "remote/ConsoleTreeView.h"
#include "remote/ConsoleUserFiles.h"
#include "remote/ProfileSettingsFiles.h"
#include "foundation/ProfileUserRights.h"
#include "remote/RemoteOperations.h"
#include "utility/BackupSetSizeFiles.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BackupSetRecord {

namespace {

bool isBelow(const QString &path, const QString &folder)
{
    return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/') && path != folder;
}

QStringList read(const QString &profile, const QString &file)
{
    return BackupSetEntries::fromList(PropertyList::fromData(ConsoleUserFiles::read(profile, file, 16 << 20))).paths;
}

} // namespace

QString setFile(const QString &kind, const QString &profile, const QString &user)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    return files.pathForApplicationFile(kind == QLatin1String("OnlineBackupSet") ? DaemonFileCode::BackupsetPath
                                                                                 : DaemonFileCode::LocalBackupsetPath);
}

QStringList paths(const QString &kind, const QString &profile, const QString &user)
{
    const QString file = setFile(kind, profile, user);
    return file.isEmpty() ? QStringList() : read(profile, file);
}

QString text(const QString &kind, const QString &profile, const QString &user)
{
    QString out;
    for (const QString &item : paths(kind, profile, user)) {
        const bool folder = ProfileSettingsFiles::isFolder(item);
        out += item + (folder && !item.endsWith(u'/') ? QStringLiteral("/") : QString()) + QStringLiteral("\r\n");
    }
    return out;
}

QStringList filterBackupset(const QStringList &existing, const QStringList &added, const QStringList &volumeRoots)
{
    const QStringList joined = existing + added;
    const bool whole = joined.contains(QStringLiteral("/"));
    auto onVolume = [&](const QString &path) {
        for (const QString &root : volumeRoots)
            if (isBelow(path, root))
                return true;
        return false;
    };
    QStringList out;
    if (whole)
        out << QStringLiteral("/");
    for (const QString &path : joined) {
        if (whole && (path == QLatin1String("/") || !onVolume(path)))
            continue;
        QString kept = path;
        for (const QString &other : joined)
            if (other != QLatin1String("/") && isBelow(path, other)) {
                kept = other;
                break;
            }
        if (!out.contains(kept))
            out << kept;
    }
    return out;
}

QStringList pathsFromText(const QString &textIn)
{
    QString text = textIn;
    text.remove(QStringLiteral("\\\\"));
    QStringList out;
    for (QString line : text.split(QStringLiteral("\r\n"))) {
        // The console puts the machine's name before an absolute path.
        const qsizetype slash = line.indexOf(u'/');
        if (slash < 0)
            continue;
        line = line.mid(slash);
        line.remove(u'\\');
        // Checked as written: ".." must not be folded away before the test.
        if (!ConsoleTreeView::isPlainAbsolute(line))
            continue;
        line = QDir::cleanPath(line);
        if (!out.contains(line))
            out << line;
    }
    return out;
}

QStringList admittedPaths(const QString &profile, const QStringList &paths)
{
    // Root backs these up later: only what the user may read in the
    // profile's own part of the machine stays.
    const ProfileScope scope(profile);
    QStringList admitted;
    for (const QString &path : paths)
        if (scope.admitsPath(path))
            admitted << path;
    if (::geteuid() != 0 || admitted.isEmpty())
        return admitted;
    const std::optional<Processes::Identity> user = Processes::identityOfUser(profile);
    if (!user)
        return {};
    QStringList readable;
    const bool ran = ProfileUserRights::run(*user, [&] {
        // Opened, not access(): that would judge root's real ids.
        for (const QString &path : admitted) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                readable << path;
            }
        }
    });
    return ran ? readable : QStringList();
}

bool writeSizeFiles(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
                    const QStringList &set, bool resetAll)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty())
        return false;
    BackupSetSizeFiles files;
    // All of these lie in the user's home: read and written as the user's
    // own files, never through a link there.
    files.storage.readDictionary = [profile](const QString &path) { return ProfileSettingsFiles::read(profile, path); };
    files.storage.writePlist = [profile](const QString &path, const QVariant &value) {
        return ConsoleUserFiles::write(profile, path, PropertyList::toData(value));
    };
    files.storage.writeBytes = [profile](const QString &path, const QByteArray &bytes) {
        return ConsoleUserFiles::write(profile, path, bytes);
    };
    files.storage.exists = [profile](const QString &path) { return ProfileSettingsFiles::exists(profile, path); };
    files.storage.remove = [](const QString &) {};
    const auto at = [&](const char *key) { return SizeListFiles::userFilePath(key, home, user); };
    const bool online = kind == QLatin1String("OnlineBackupSet");
    if (resetAll && !(online && context.users->isDedupServerForUserName(user, profile))) {
        QVariantMap unknown;
        for (const QString &path : set)
            unknown.insert(path, QStringLiteral("--"));
        bool written = true;
        if (online) {
            // The order and size-entry files follow the set as always.
            written = writeSizeFiles(context, kind, profile, user, set, false);
        }
        const char *sizeKey = online ? "BackupsetSizePath" : "LocalBackupsetSizePath";
        const char *mirrorKey = online ? "NewOnlineBackupsetSizePath" : "NewLocalBackupsetSizePath";
        written = files.storage.writePlist(at(sizeKey), unknown) && written;
        written = files.storage.writePlist(at(mirrorKey), unknown) && written;
        written = files.storage.writeBytes(at(online ? "BackupsetSizeFlagPath" : "LocalBackupsetSizeFlagPath"), user.toUtf8())
                  && written;
        return written;
    }
    if (!online)
        return files.writeSizeTable(
            set, {at("LocalBackupsetSizePath"), at("NewLocalBackupsetSizePath"), at("LocalBackupsetSizeFlagPath")}, user);
    // The online set: its order, size-entry and size files. The size file
    // keeps the whole number of each old size ("0" where there is none) and
    // nothing is measured here; the size calculator fills in real sizes
    // when it next measures the set.
    const QString sizeFile = at("BackupsetSizePath"), mirrorFile = at("NewOnlineBackupsetSizePath");
    // The order and size-entry files are a deduplicating account's only: the
    // application keeps them in step with the set for such an account
    // alone, and the cleanup and the job lists take the size entries for
    // the set wherever they exist, so for another account they would go
    // stale at the user's next change of the set.
    bool ordered = true;
    if (context.users->isDedupServerForUserName(user, profile)) {
        BackupSetSizeFiles::OrderFiles order{at("DedupBackupsetSize"), at("DedupBackupsetOrder"), {}, {}};
        order.goneAsEmpty = true;
        ordered = files.writeOrder(set, order);
    }
    bool sized = files.writeOnlineSizeFile(set, sizeFile);
    // The application's second size list of the set follows it too, so
    // that it shows no path the set dropped: a path new to it takes the
    // size file's text, the others keep their entry.
    const QVariantMap sizes = files.storage.readDictionary(sizeFile);
    QVariantMap mirror = files.storage.readDictionary(mirrorFile);
    const QVariantMap before = mirror;
    for (auto it = mirror.begin(); it != mirror.end();)
        it = set.contains(it.key()) ? std::next(it) : mirror.erase(it);
    for (const QString &path : set)
        if (!mirror.contains(path))
            mirror.insert(path, sizes.value(path, QStringLiteral("0")));
    if (mirror != before || !files.storage.exists(mirrorFile))
        sized = files.storage.writePlist(mirrorFile, mirror) && sized;
    return ordered && sized;
}

bool merge(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
           const QStringList &added, QString *error)
{
    return store(context, kind, profile, user,
                 [&](const QStringList &existing) {
                     // The profile's own drives: a root still holding "%@"
                     // would match no path, and those drives would be lost.
                     return filterBackupset(existing, added, HavrelExtension::volumeRootsOfUser(profile));
                 },
                 error);
}

bool install(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
             const QStringList &paths, QString *error)
{
    RemoteTrace::line(QStringLiteral("Backupset channel Update BackupSet. \t\t\t User: %1 Profile: %2").arg(user, profile));
    return store(context, kind, profile, user, [&](const QStringList &) { return paths; }, error);
}

Replaced replace(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
                 const QStringList &sent, QString *error)
{
    const QStringList admitted = admittedPaths(profile, sent);
    if (admitted.isEmpty() && !sent.isEmpty())
        return Replaced::NothingAdmitted;
    return install(context, kind, profile, user, admitted, error) ? Replaced::Stored : Replaced::Failed;
}

bool store(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
           const std::function<QStringList(const QStringList &existing)> &change, QString *error, bool resetSizes)
{
    const QString file = setFile(kind, profile, user);
    if (file.isEmpty())
        return false;
    QStringList merged;
    {
        const FileLock lock(file);
        if (!lock.isLocked()) {
            if (error)
                *error = lock.error();
            return false;
        }
        merged = change(read(profile, file));
        QVariantList list;
        for (const QString &path : merged)
            list << path;
        if (!ConsoleUserFiles::write(profile, file, PropertyList::toData(list), error))
            return false;
        // The local pane edits a copy of the list and puts it back over the
        // list when told of a change: the copy gets the merged list too, or
        // the pane would undo the console's change.
        if (kind != QLatin1String("OnlineBackupSet")) {
            Daemon::DaemonSupportFileManager files;
            files.setProfileName(profile);
            files.setSolvaneUserName(user);
            const QString copy = files.pathForApplicationFile(DaemonFileCode::TempLocalBackupsetPath);
            if (!copy.isEmpty() && !ConsoleUserFiles::write(profile, copy, PropertyList::toData(list), error))
                return false;
        }
    }
    const bool local = kind != QLatin1String("OnlineBackupSet");
    // A size walk of the old set would report a size the set no longer has.
    if (SizeCalculationScheduler *sizes = SizeCalculationScheduler::shared())
        sizes->requestStopBackgroundSizeCalculator(local);
    writeSizeFiles(context, kind, profile, user, merged, resetSizes);
    RemoteOperations *operations = RemoteOperations::installed();
    if (operations)
        operations->clientMessage(BackupSetChangedMessage::messageType(),
                                  BackupSetChangedMessage{profile, user, std::nullopt, {}}.toData().toMap());
    ProfileSettingsFiles::announceChange(context, profile, user, kind);
    // A deduplicating account's online set is walked for the backup: the
    // running backup stops for the changed set and the walk starts again,
    // as when the application changes the set (the same request, which
    // also brings the cache copy's use and the watch up to date).
    if (operations && !local && context.users->isDedupServerForUserName(user, profile)) {
        EnumerationMessage restart;
        restart.Username = user;
        restart.Profile = profile;
        restart.BackupsetType = QStringLiteral("Online");
        restart.type = QStringLiteral("EnumerationNow");
        restart.changeBackupSet = QStringLiteral("yes");
        operations->clientMessage(EnumerationMessage::messageType(), restart.toMap());
    }
    return true;
}

} // namespace BackupSetRecord
