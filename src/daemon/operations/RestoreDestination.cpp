#include "operations/RestoreDestination.h"

#include "foundation/ProfileScope.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "operations/RestoreAsUser.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RestoreDestination {

namespace {

QString refusal(const QString &requested)
{
    return QStringLiteral("Unable to continue the restore operation. \nReason: The restore location \"%1\" is outside "
                          "your home folder and your mounted volumes.")
        .arg(requested);
}

} // namespace

std::optional<Owner> ownerOfProfile(const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    struct stat st {};
    if (home.isEmpty() || ::stat(QFile::encodeName(home).constData(), &st) != 0)
        return std::nullopt;
    return Owner{st.st_uid, st.st_gid};
}

bool isPresentFolder(const QString &path)
{
    // Without a trailing "/", which would follow a link.
    const QString clean = QDir::cleanPath(path);
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString missingLocationText()
{
    return QStringLiteral("Unable to perform the Restore operation. Reason: Restore location does not exist.");
}

QString unwritableLocationText()
{
    return QStringLiteral("Unable to perform the Restore operation. Reason :  Restore location does not have write permissions.");
}

QString unwritableLocationLogLine()
{
    return QStringLiteral("Unable to perform the Restore operation, Reason : Restore location does not have write permissions.");
}

std::optional<QString> confine(const QString &requested, const QString &profile,
                               const std::optional<Processes::Identity> &writer, QString *error,
                               HVBackupProgressLogger &logger)
{
    const QStringList parts = requested.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!requested.startsWith(QLatin1Char('/')) || requested.contains(QLatin1Char('\n'))
        || parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral(".."))) {
        *error = refusal(requested);
        return std::nullopt;
    }
    const std::optional<Owner> owner = ownerOfProfile(profile);
    const QString home = QFileInfo(Paths::homeFolder(profile)).canonicalFilePath();
    if (!owner || home.isEmpty()) {
        *error = refusal(requested);
        return std::nullopt;
    }

    // The deepest folder that exists, resolved; the rest is made below it.
    qsizetype existingParts = parts.size();
    QString existing;
    for (; existingParts >= 0; --existingParts) {
        const QString prefix = QLatin1Char('/') + parts.mid(0, existingParts).join(QLatin1Char('/'));
        if (QFileInfo::exists(prefix)) {
            existing = QFileInfo(prefix).canonicalFilePath();
            break;
        }
    }
    if (existing.isEmpty() || !QFileInfo(existing).isDir()) {
        *error = refusal(requested);
        return std::nullopt;
    }
    const QStringList missing = parts.mid(existingParts);
    const QString candidate =
        missing.isEmpty() ? existing : QDir::cleanPath(existing + QLatin1Char('/') + missing.join(QLatin1Char('/')));
    if (!ProfileScope(profile).admits(candidate)) {
        *error = refusal(requested);
        return std::nullopt;
    }

    // A folder the user cannot write (a folder of root's in the home, say)
    // is no destination: making folders in it as root, or handing it over,
    // would give the user what was not theirs.
    if (!RestoreAsUser::mayWriteInto(writer, existing)) {
        logger.logInteractiveTrace(
            QStringLiteral("Restore location not writable by its user: %1").arg(existing), true);
        *error = SolvaneCoreOperationManager::restoreTargetNotWritableText();
        return std::nullopt;
    }

    // The path was judged with its links resolved: each missing folder is
    // made walking that canonical path from "/" without following a link,
    // so a folder on the way swapped for a link since the check stops it.
    // Each folder made is handed to the profile's user.
    QString folder = existing;
    for (const QString &name : missing) {
        folder += QLatin1Char('/') + name;
        QString why;
        if (!makeFolder(folder, *owner, &why)) {
            const bool link = errno == ELOOP || errno == ENOTDIR;
            logger.logInteractiveTrace(
                QStringLiteral("Restore location not made: %1").arg(why), true);
            *error = link ? refusal(requested)
                          : QStringLiteral("Unable to continue the restore operation. \nReason: The restore location "
                                           "\"%1\" cannot be created.")
                                .arg(requested);
            return std::nullopt;
        }
    }
    return candidate;
}

bool makeFolder(const QString &path, const Owner &owner, QString *error)
{
    SafeFs::FolderOptions options;
    options.mode = 0755;
    options.onlyNew = true;
    if (owner.uid != 0) {
        options.owner = owner.uid;
        options.group = owner.gid;
    }
    return SafeFs::makeFolders(QStringLiteral("/"), path, options, error).valid();
}

} // namespace RestoreDestination
