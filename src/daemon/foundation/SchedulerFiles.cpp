/*
 * Builds per-user paths from settings keys and writes files there with the owner and modes the
 * daemon's users need. A write first makes the parent folder, then replaces the file through
 * AtomicFile. Both steps ask whether the path lies in the owner's home, and if so work relative to
 * that home. Callers get the owner from the profile's name; without one, ownership is left alone.
 */
#include "foundation/SchedulerFiles.h"

#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/DeviceTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace SchedulerFiles {

QString pathForKey(const QString &key, const QString &home, const QStringList &values)
{
    // One unsafe value rejects the whole path, before any of them is filled into the template.
    for (const QString &v : values)
        if (!Paths::isSafeName(v))
            return QString();
    QString templ = HVLocalizedString(key);
    if (templ.startsWith(u'~')) {
        if (home.isEmpty())
            return QString();
        // Only the "~" is dropped and the slash after it stays: "~/a/%@" with home /home/ann
        // becomes "/home/ann/a/%@".
        templ = home + templ.mid(1);
    }
    return Paths::standardize(FileRegistry::fillPlaceholders(templ, values));
}

QString logoutStatePath()
{
    const std::optional<QString> path = HVSettingsPath(QStringLiteral("LogoutStatePath"));
    return path ? Paths::standardize(*path) : QString();
}

bool logoutStateKept()
{
    const QString path = logoutStatePath();
    return !path.isEmpty() && QFileInfo::exists(path);
}

std::optional<uid_t> ownerForProfile(const QString &profile)
{
    // Only root can give files away; any other user already owns what it creates.
    if (geteuid() != 0 || profile.isEmpty())
        return std::nullopt;
    return Processes::uidForUserName(profile);
}

AtomicFile::Options userFileOptions(const std::optional<uid_t> &owner)
{
    AtomicFile::Options options;
    options.mode = 0600;
    options.owner = owner;
    return options;
}

namespace {

// The owner's home when path lies in it. Its user can change everything
// there, so folders and files below it are reached without following links.
QString ownersHomeHolding(const QString &path, const std::optional<uid_t> &owner)
{
    if (!owner)
        return QString();
    const QString home = Paths::homeFolder(Processes::userNameForUid(*owner));
    const QString clean = QDir::cleanPath(path);
    // The added slash keeps /home/anna from passing as part of /home/ann. The path is cleaned
    // first so that ".." parts cannot make an outside path look like an inside one.
    return !home.isEmpty() && (clean == home || clean.startsWith(home + u'/')) ? home : QString();
}

AtomicFile::Options userFileOptionsFor(const QString &path, const std::optional<uid_t> &owner)
{
    AtomicFile::Options options = userFileOptions(owner);
    // Empty when there is no owner or the path is outside the owner's home.
    options.trustedBase = ownersHomeHolding(path, owner);
    return options;
}

} // namespace

bool makeUserFolder(const QString &path, const std::optional<uid_t> &owner)
{
    if (path.isEmpty())
        return false;
    if (const QString home = ownersHomeHolding(path, owner); !home.isEmpty()) {
        SafeFs::FolderOptions options;
        options.mode = 0700;
        options.owner = owner;
        return SafeFs::makeFolders(home, QDir::cleanPath(path), options).valid();
    }
    // Create each missing level so that every new folder gets the mode and
    // the owner, not only the last one.
    QStringList missing;
    QString level = QDir::cleanPath(path);
    // Climbs to the deepest level that exists, collecting parents before children: with only /a
    // present, /a/b/c yields /a/b, then /a/b/c.
    while (!level.isEmpty() && level != QLatin1String("/") && !QFileInfo::exists(level)) {
        missing.prepend(level);
        level = QFileInfo(level).path();
    }
    for (const QString &folder : missing) {
        const QByteArray name = QFile::encodeName(folder);
        // EEXIST is accepted because the folder may have appeared since the check above.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        // A gid of -1 leaves the group as it is.
        if (owner && ::lchown(name.constData(), *owner, gid_t(-1)) != 0)
            return false;
    }
    // When nothing was missing, the path may still be an existing file, which is not a success.
    return QFileInfo(path).isDir();
}

bool ownFoldersAbove(const QString &path, int levels, const std::optional<uid_t> &owner)
{
    const QString home = ownersHomeHolding(path, owner);
    if (home.isEmpty())
        return false;
    bool done = true;
    QString folder = QDir::cleanPath(path);
    for (int i = 0; i < levels; ++i) {
        folder = QFileInfo(folder).path();
        // The folder is always an ancestor of a path in the home, so comparing lengths is enough
        // to tell that the climb has reached it. For a/b/c below the home and levels 5, b and a
        // are changed, then the loop stops; the home itself keeps its mode.
        if (folder.size() <= home.size())
            break;
        // The call stands before "&& done" so that a failure on one folder does not skip those
        // above it.
        done = SafeFs::setAttributes(home, folder, 0700, owner) && done;
    }
    return done;
}

bool writeUserFile(const QString &path, const QByteArray &bytes, const std::optional<uid_t> &owner)
{
    return !path.isEmpty() && makeUserFolder(QFileInfo(path).path(), owner)
           && AtomicFile::write(path, bytes, userFileOptionsFor(path, owner));
}

bool updateUserPropertyList(const QString &path, const std::optional<uid_t> &owner,
                            const std::function<bool(QVariantMap &)> &change)
{
    if (path.isEmpty() || !makeUserFolder(QFileInfo(path).path(), owner))
        return false;
    return updatePropertyList(
        path,
        [&](QVariant &v) {
            // A value that is not a map converts to an empty one, so change then starts from
            // nothing. If change declines, its edits stay in this copy and v is untouched.
            QVariantMap map = v.toMap();
            if (!change(map))
                return false;
            v = map;
            return true;
        },
        PropertyList::Format::Xml, userFileOptionsFor(path, owner));
}

bool resetDeviceTrust(const QString &user, const QString &profile, const QString &home)
{
    const QString base = home.isEmpty() ? Paths::homeFolder(profile) : home;
    // The template's placeholders take the account name and then that name with "_sec"; the file's
    // owner below comes from the profile, not from the account.
    const QString path = pathForKey(QStringLiteral("macInfoPath"), base, {user, user + QStringLiteral("_sec")});
    if (path.isEmpty())
        return false;
    const std::optional<QByteArray> record = DeviceTrust::olderFormArchive(user, 0);
    return record && writeUserFile(path, *record, ownerForProfile(profile));
}

} // namespace SchedulerFiles
