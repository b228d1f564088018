#include "remote/ProfileSettingsFiles.h"

#include "foundation/HVDaemonUtility.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/UserDS.h"
#include "remote/RemoteContext.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QFile>
#include "remote/ConsoleUserFiles.h"
#include "remote/RemoteManageNotices.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace ProfileSettingsFiles {

namespace {

constexpr qint64 kMaxBytes = 16 << 20;

bool inHome(const QString &profile, const QString &path)
{
    return !Paths::homeHolding(profile, path).isEmpty();
}

} // namespace

QString pathForKey(const QString &key, const QString &profile, const QString &user)
{
    QString path = HVLocalizedString(key);
    if (path.isEmpty() || path == QLatin1String("-"))
        return QString();
    path.replace(QStringLiteral("%@"), user);
    return Paths::expandTilde(path, profile);
}

QVariantMap read(const QString &profile, const QString &path)
{
    if (path.isEmpty())
        return {};
    if (inHome(profile, path))
        return PropertyList::fromData(ConsoleUserFiles::read(profile, path, kMaxBytes)).toMap();
    return ProfileFileReads::readDictionaryAt(path);
}

std::optional<QVariantMap> readDictionary(const QString &profile, const QString &path, bool *present)
{
    *present = false;
    if (path.isEmpty())
        return std::nullopt;
    QByteArray bytes;
    if (inHome(profile, path)) {
        bytes = ConsoleUserFiles::read(profile, path, kMaxBytes);
    } else {
        // Outside a home the path is one of root's own settings, in the
        // daemon's root-only state: read as the daemon reads its own files
        // (a regular file, never a FIFO or device, capped).
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return std::nullopt;
        *present = true;
        bytes = ProfileFileReads::readBytesAt(path, nullptr, kMaxBytes).value_or(QByteArray());
    }
    if (bytes.isEmpty())
        return std::nullopt;
    *present = true;
    const QVariant value = PropertyList::fromData(bytes);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

bool exists(const QString &profile, const QString &path)
{
    if (path.isEmpty())
        return false;
    if (inHome(profile, path))
        return !ConsoleUserFiles::read(profile, path, kMaxBytes).isEmpty();
    return QFileInfo::exists(path);
}

bool edit(const QString &profile, const QString &path, Missing missing, const std::function<bool(QVariantMap &)> &change)
{
    if (path.isEmpty())
        return false;
    const bool home = inHome(profile, path);
    const FileLock lock(path);
    if (!lock.isLocked())
        return false;
    if (missing == Missing::Skip && !exists(profile, path))
        return false;
    QVariantMap content = read(profile, path);
    if (!change(content))
        return false;
    const QByteArray bytes = PropertyList::toData(content);
    if (home)
        return ConsoleUserFiles::write(profile, path, bytes);
    AtomicFile::Options options;
    struct stat st {};
    options.mode = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    return AtomicFile::write(path, bytes, options);
}

qint64 integer(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return 1;
        return text.toLongLong();
    }
    return value.toLongLong();
}

bool isFolder(const QString &path)
{
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void announceChange(const RemoteContext &context, const QString &profile, const QString &user, const QString &channelType)
{
    context.users->sendData(RemoteManageNotices::frameOf(RemoteManageNotices::changed(profile, user, channelType)), 100,
                            profile, user);
}

void announceCleanupChange(const RemoteContext &context, const QString &profile, const QString &user)
{
    // The notice names the console's user, as the console's own notices
    // do, but goes only to the windows of the profile whose settings
    // changed: another user's windows are not told one profile's settings.
    const QVariantMap frame = RemoteManageNotices::frameOf(
        RemoteManageNotices::changed(RemoteManageNotices::shownProfile(profile), user, QStringLiteral("archivecleanup")));
    context.users->sendData(frame, 100, profile, user);
}

} // namespace ProfileSettingsFiles
