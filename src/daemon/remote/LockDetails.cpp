#include "remote/LockDetails.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/PropertyList.h"
#include "remote/ProfileSettingsFiles.h"

#include <QFile>
#include <QFileInfo>

#include <array>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LockDetails {

namespace {

// The names by code; the codes of lock and unlock lines and the positions
// of a position string share this numbering.
const std::array<const char *, 34> kNames{
    "chk_cdp",      "chk_7dayalert", "chk_pwroff",      "chk_wake",        "chk_asksave",     "chk_update",
    "chk_autopause", "",             "",                "exclude",         "nxttrftimeDB",    "freqDB",
    "cutoffDB",     "emailDB",       "desknotiDB",      "missschDB",       "nxttrftimeLB",    "freqLB",
    "cutoffLB",     "emailLB",       "desknotiLB",      "missschLB",       "Default BackupSet", "LocalBackupSet",
    "arch_cleanup", "fail_val",      "",                "verify_bkset",    "stop_schedule_backup", "notify_missing",
    "chk_multiupld", "start_monitor", "use_menuicons",  "show_hidden"};

constexpr qint64 kMaxBytes = 1 << 20;

} // namespace

QString nameOfCode(int code)
{
    return code >= 0 && code < int(kNames.size()) ? QString::fromLatin1(kNames[size_t(code)]) : QString();
}

QVariantMap fromCodeList(const QString &codes, bool locked)
{
    QVariantMap out;
    for (const QString &part : codes.split(u','))
        if (const QString name = nameOfCode(part.trimmed().toInt()); !name.isEmpty())
            out.insert(name, locked);
    return out;
}

QVariantMap fromPositions(const QString &positions)
{
    QVariantMap out;
    for (int i = 0; i < positions.size() && i < int(kNames.size()); ++i)
        if (const QString name = nameOfCode(i); !name.isEmpty())
            out.insert(name, QString(positions.at(i)).toInt());
    return out;
}

QString path(const QString &profile, const QString &user)
{
    return ProfileSettingsFiles::pathForKey(QStringLiteral("lockDetailsPath"), profile, user);
}

QVariantMap read(const QString &profile, const QString &user)
{
    const QString file = path(profile, user);
    if (file.isEmpty())
        return {};
    // Below a home the way to the file is the user's: it is walked from
    // the home without following a link, as the write does.
    const QString home = Paths::homeHolding(profile, file);
    SafeFs::Fd opened;
    if (home.isEmpty()) {
        opened = SafeFs::Fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    } else if (const SafeFs::Fd folder = SafeFs::openFolder(home, QFileInfo(file).path())) {
        opened = SafeFs::openFileAt(folder.get(), QFileInfo(file).fileName(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    }
    if (!opened)
        return {};
    const int fd = opened.get();
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_size <= kMaxBytes) {
        bytes.resize(qsizetype(st.st_size));
        const ssize_t got = ::read(fd, bytes.data(), size_t(bytes.size()));
        bytes.resize(got > 0 ? qsizetype(got) : 0);
    }
    return PropertyList::fromData(bytes).toMap();
}

bool write(const QString &profile, const QString &user, const QVariantMap &locks, bool merge)
{
    const QString file = path(profile, user);
    if (file.isEmpty())
        return false;
    const FileLock lock(file);
    if (!lock.isLocked())
        return false;
    QVariantMap content = merge ? read(profile, user) : QVariantMap();
    for (auto it = locks.begin(); it != locks.end(); ++it)
        content.insert(it.key(), it.value());
    AtomicFile::Options options;
    options.mode = 0644;
    options.owner = 0;
    // The folder is the user's: it is opened from the home down without
    // following a link, so a link swapped in after the lock's own walk
    // cannot send root's write elsewhere.
    options.trustedBase = Paths::homeHolding(profile, file);
    return AtomicFile::write(file, PropertyList::toData(content), options);
}

QString lockNameForKey(const QString &key, const QString &backupSet)
{
    if (key == QLatin1String("slide_pcnotuse") || key == QLatin1String("slide_pcuse") || key == QLatin1String("slide_throttle"))
        return QStringLiteral("chk_autopause");
    if (key == QLatin1String("cmb_cdp"))
        return QStringLiteral("chk_cdp");
    if (key == QLatin1String("lst_partexclude"))
        return QStringLiteral("exclude");
    if (key == QLatin1String("cmb_7dayalert"))
        return QStringLiteral("chk_7dayalert");
    if (backupSet.isEmpty())
        return key;
    return key + (backupSet == QLatin1String("LocalBackupSet") ? QStringLiteral("LB") : QStringLiteral("DB"));
}

bool isLocked(const QString &profile, const QString &user, const QString &key, const QString &backupSet)
{
    const QVariant value = read(profile, user).value(lockNameForKey(key, backupSet));
    return ProfileSettingsFiles::integer(value) != 0;
}

} // namespace LockDetails
