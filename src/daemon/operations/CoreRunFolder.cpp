#include "operations/CoreRunFolder.h"

#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CoreRunFolder {

namespace {

QString withSlash(const QString &path) { return path.endsWith(u'/') ? path : path + u'/'; }

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// One root folder below base: made when missing, then given mode (and
// root as its owner) through its descriptor; a link in its place fails.
bool rootFolder(const QString &base, const QString &path, mode_t mode, QString *error)
{
    SafeFs::FolderOptions options;
    options.mode = mode;
    options.owner = ::geteuid();
    options.group = ::getegid();
    return SafeFs::makeFolders(base, QDir::cleanPath(path), options, error).valid();
}

bool userFolder(const QString &base, const QString &path, const std::optional<Processes::Identity> &identity,
                QString *error)
{
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.owner = identity ? identity->uid : ::geteuid();
    options.group = identity ? identity->gid : ::getegid();
    return SafeFs::makeFolders(base, QDir::cleanPath(path), options, error).valid();
}

} // namespace

QString engineFolderName() { return QStringLiteral("engine"); }

namespace {

// The profile's folder of runs, "" when the setting gives none.
QString profileRunsFolder(const QString &profile)
{
    const QString folder =
        QDir::cleanPath(FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("CoreOperationRunsFolder")), {profile}));
    return folder.startsWith(u'/') ? folder : QString();
}

} // namespace

bool prepare(const QString &profile, const QString &account, const std::optional<Processes::Identity> &identity,
             Layout *layout, QString *error, Run kind)
{
    if (!Paths::isSafeName(profile) || !Paths::isSafeName(account)) {
        *error = QStringLiteral("the profile or account name cannot name a folder");
        return false;
    }
    const QString profileFolder = profileRunsFolder(profile);
    if (profileFolder.isEmpty()) {
        *error = QStringLiteral("the folder of the runs is not set");
        return false;
    }
    const QString runs = QFileInfo(profileFolder).path();
    // The daemon's state folder is root's; everything below it is made here.
    const QString state = QFileInfo(runs).path();
    if (!QDir().mkpath(state)) {
        *error = QStringLiteral("the folder %1 cannot be made").arg(state);
        return false;
    }
    const QString accountFolder = profileFolder + u'/' + account;
    const QString run = accountFolder + (kind == Run::Restore ? QStringLiteral("/Restore") : QStringLiteral("/Backup"));
    // Others pass through to their own run, none lists the runs; root's own
    // run lets nobody in.
    const mode_t passable = identity ? 0711 : 0700;
    if (!rootFolder(state, runs, 0711, error) || !rootFolder(state, profileFolder, 0711, error)
        || !rootFolder(state, accountFolder, passable, error))
        return false;
    // A killed run's lists and output would be counted again: the run
    // starts on an empty folder.
    if (!SafeFs::removeTree(accountFolder, run, error) || !rootFolder(state, run, passable, error))
        return false;
    Layout made;
    made.base = accountFolder;
    made.folder = withSlash(run);
    made.engine = withSlash(made.folder + engineFolderName());
    if (!userFolder(run, made.engine, identity, error))
        return false;
    *layout = made;
    return true;
}

QString makeSubRun(const Layout &layout, const QString &name, const std::optional<Processes::Identity> &identity,
                   QString *error)
{
    const QString folder = layout.folder + name;
    if (!rootFolder(layout.base, folder, identity ? 0711 : 0700, error)
        || !userFolder(folder, folder + u'/' + engineFolderName(), identity, error))
        return QString();
    return withSlash(folder);
}

QString makePrivate(const Layout &layout, const QString &name, QString *error)
{
    const QString folder = layout.folder + name;
    return rootFolder(layout.base, folder, 0700, error) ? folder : QString();
}

namespace {

// "<runs>/<profile>/<account>/<group>/<name>", made afresh, group and name
// root's with the modes given; the folders above keep the mode a backup's
// run gave them (its engines, the user's, pass through them meanwhile).
QString makeAccountRun(const QString &profile, const QString &account, const QString &group, mode_t groupMode,
                       const QString &name, mode_t mode, QString *error)
{
    if (!Paths::isSafeName(profile) || !Paths::isSafeName(account) || !Paths::isSafeName(name)) {
        *error = QStringLiteral("the profile or account name cannot name a folder");
        return QString();
    }
    const QString profileFolder = profileRunsFolder(profile);
    if (profileFolder.isEmpty()) {
        *error = QStringLiteral("the folder of the runs is not set");
        return QString();
    }
    const QString runs = QFileInfo(profileFolder).path();
    const QString state = QFileInfo(runs).path();
    if (!QDir().mkpath(state)) {
        *error = QStringLiteral("the folder %1 cannot be made").arg(state);
        return QString();
    }
    const QString accountFolder = profileFolder + u'/' + account;
    const QString operations = accountFolder + u'/' + group;
    const QString folder = operations + u'/' + name;
    SafeFs::FolderOptions passable;
    passable.mode = 0711;
    passable.owner = ::geteuid();
    passable.group = ::getegid();
    passable.onlyNew = true;
    if (!rootFolder(state, runs, 0711, error) || !SafeFs::makeFolders(state, profileFolder, passable, error).valid()
        || !SafeFs::makeFolders(state, accountFolder, passable, error).valid()
        || !rootFolder(accountFolder, operations, groupMode, error) || !SafeFs::removeTree(operations, folder, error)
        || !rootFolder(operations, folder, mode, error))
        return QString();
    return folder;
}

} // namespace

QString makeRootRun(const QString &profile, const QString &account, const QString &name, QString *error)
{
    // The utility keeps its temporary files in the folder above the run's.
    return makeAccountRun(profile, account, QStringLiteral("Operation"), 0700, name, 0700, error);
}

Layout makeUserReadRun(const QString &profile, const QString &account, const QString &name,
                       const Processes::Identity &identity, QString *error)
{
    Layout layout;
    const QString folder = makeAccountRun(profile, account, QStringLiteral("Shared"), 0711, name, 0711, error);
    if (folder.isEmpty() || !userFolder(folder, folder + u'/' + engineFolderName(), identity, error))
        return layout;
    layout.base = QFileInfo(folder).path();
    layout.folder = withSlash(folder);
    layout.engine = layout.folder + engineFolderName() + u'/';
    return layout;
}

bool removeRootRun(const QString &folder, QString *error)
{
    if (folder.isEmpty())
        return true;
    const QString clean = QDir::cleanPath(folder);
    return SafeFs::removeTree(QFileInfo(clean).path(), clean, error);
}

bool remove(const Layout &layout, QString *error)
{
    if (layout.folder.isEmpty())
        return true;
    // No step follows a link, so the user's engine folders go with the rest.
    return SafeFs::removeTree(layout.base, QDir::cleanPath(layout.folder), error);
}

bool handToUser(const QString &path, const Processes::Identity &identity, QString *error)
{
    const QFileInfo info(QDir::cleanPath(path));
    const int folder = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        *error = QStringLiteral("the list's folder %1 cannot be opened: %2").arg(info.path(), systemError());
        return false;
    }
    struct stat st {};
    if (::fstat(folder, &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        ::close(folder);
        *error = QStringLiteral("the list's folder %1 is not root's alone").arg(info.path());
        return false;
    }
    const int fd = ::openat(folder, QFile::encodeName(info.fileName()).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(folder);
    if (fd < 0) {
        *error = QStringLiteral("the list %1 cannot be opened: %2").arg(path, systemError());
        return false;
    }
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    if (ok && st.st_uid != identity.uid)
        ok = st.st_uid == 0 && ::fchown(fd, identity.uid, identity.gid) == 0 && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!ok)
        *error = QStringLiteral("the list %1 could not be handed to %2").arg(path, identity.name);
    return ok;
}

} // namespace CoreRunFolder
