/*
 * Turns restore data into text: version suffixes, path lines relative to a chosen folder's parent,
 * and replies worded from a search's error text. The functions keep no state between calls, so
 * each result depends on the arguments alone. For a folder restore, the root line and the lines
 * below it are two halves of one path and must be changed together. Files chosen singly are
 * instead grouped by folder, in the order they were given.
 */
#include "older/OlderRestoreFeed.h"

#include "utility/HVUtility.h"

#include <QDir>

namespace OlderRestoreFeed {

// Pads to three digits: 7 gives "_HVVER007" and 12 gives "_HVVER012". Outside 1 to 29 the result
// is a null string, so a caller can append it unchecked.
QString versionSuffix(int v)
{
    if (v < 1 || v > 29)
        return QString();
    return (v < 10 ? QStringLiteral("_HVVER00") : QStringLiteral("_HVVER0")) + QString::number(v);
}

QString folderVersionSuffix(qint64 currentVersion, int folderVersion)
{
    if (folderVersion <= 0)
        return QString();
    // The suffix counts back from the file's current version: current 5 with folder version 2
    // gives "_HVVER003". The range is checked on the 64-bit difference, before the narrowing to
    // int.
    const qint64 v = currentVersion - folderVersion;
    return v >= 1 && v <= 29 ? versionSuffix(int(v)) : QString();
}

QString parentOf(const QString &folder)
{
    // The added slash and the cleaning let "a/b/" and "/a/b" both give "/a". A top-level folder
    // and the root itself both give "/".
    const QString clean = QDir::cleanPath(QLatin1Char('/') + folder);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

QString serverFolderRootLine(const QString &folder)
{
    // The closing slash lets a line from lineBelowParent follow directly: "/a/" and "b/c.txt" for
    // the folder "/a/b".
    return parentOf(folder) + QLatin1Char('/');
}

std::optional<QString> lineBelowParent(const QString &folder, const QVariantMap &entry, int folderVersion, bool snapshot,
                                       bool storage)
{
    const QString name = entry.value(QStringLiteral("FileName")).toString();
    // A trailing slash marks an entry that is no file. It has to be tested here, because cleanPath
    // below removes it.
    if (name.isEmpty() || name.endsWith(QLatin1Char('/')))
        return std::nullopt;
    const QString clean = QDir::cleanPath(QLatin1Char('/') + name);
    const QString top = QDir::cleanPath(QLatin1Char('/') + folder);
    // Comparing with the slash appended keeps a sibling such as "/a/bc" out of "/a/b". The root is
    // turned away because it has no name of its own to begin the line.
    if (top == QLatin1String("/") || !clean.startsWith(top + QLatin1Char('/')))
        return std::nullopt;
    // The folder's own name, a slash, then the path below the folder; a
    // storage account's keeps that path's leading slash (the utility reads
    // the two slashes as one).
    const QString line = top.section(QLatin1Char('/'), -1) + (storage ? QStringLiteral("/") : QString()) + clean.mid(top.size());
    const qint64 version = entry.value(QStringLiteral("VersionInfo")).toLongLong();
    // A snapshot names the version it holds as the daemon's own snapshot
    // restores do, "_HVVER00" and the number, whatever the version (the
    // service reads the digits as the number): one name for one version on
    // both restore paths.
    if (snapshot)
        return version >= 1 ? line + QStringLiteral("_HVVER00") + QString::number(version) : line;
    return line + folderVersionSuffix(version, folderVersion);
}

QString searchFailureText(const QString &error)
{
    // An error that is not recognised is passed on in its own words, only trimmed.
    return restoreEndingSearchFailure(error).value_or(error.trimmed());
}

std::optional<QString> restoreEndingSearchFailure(const QString &error)
{
    // The first match wins, so the order of the tests decides an error holding several phrases.
    // Phrases compared with this copy must be written in lower case; those compared with error
    // itself must match its case exactly.
    const QString lower = error.toLower();
    if (error.contains(QLatin1String("account has been blocked")))
        return QStringLiteral("Account has been blocked");
    if (lower.contains(QLatin1String("invalid device id")) || lower.contains(QLatin1String("failed to get the device information")))
        return QStringLiteral("Invalid device id");
    if (error.contains(QLatin1String("device is deleted/removed.")))
        return QStringLiteral("device is deleted/removed");
    if (lower.contains(QLatin1String("encryption verification failed")))
        return QStringLiteral("encryption verification failed");
    if (lower.contains(QLatin1String("password mismatch")))
        return QStringLiteral("password mismatch");
    if (lower.contains(QLatin1String("unauthorized user")))
        return QStringLiteral("Unable to continue the restore operation. Reason : Unexpected error. ");
    if (lower.contains(QLatin1String("connection timed out")))
        return QStringLiteral("Unable to continue the restore operation. Reason : Unable to connect to server.");
    return std::nullopt;
}

std::optional<SearchRefusal> runnerSearchRefusal(const QString &error, const QString &user)
{
    // The marker must appear in exactly this case, while the phrases after it match in any case.
    if (!error.contains(QLatin1String("ERROR:")))
        return std::nullopt;
    const auto has = [&](const char *phrase) { return error.contains(QLatin1String(phrase), Qt::CaseInsensitive); };
    if (has("password mismatch"))
        return SearchRefusal{QStringLiteral("Unable to perform restore: Password mismatch."),
                             QStringLiteral("Unable to perform restore operation:  Password mismatch."),
                             QStringLiteral("Unable to perform the restore operation. Reason: Password mismatch.")};
    if (has("account has been cancelled"))
        return SearchRefusal{QStringLiteral("Unable to perform restore: account has been cancelled."),
                             QStringLiteral("Unable to perform restore :  Account has been cancelled."),
                             QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been canceled.").arg(user)};
    if (has("account is under maintenance"))
        return SearchRefusal{QStringLiteral("Unable to perform restore: account is under maintenance"),
                             QStringLiteral("Unable to perform restore :  account is under maintenance"),
                             QStringLiteral("Unable to perform the restore operation. Reason: account is under maintenance.")};
    return std::nullopt;
}

bool folderNotOnServer(const QString &error)
{
    return error.contains(QLatin1String("Path not Found"), Qt::CaseInsensitive)
           || error.contains(QLatin1String("No such file or directory"), Qt::CaseInsensitive);
}

QString noFilesText()
{
    return QStringLiteral("[Failed to continue the Restore operation. Reason: There are no files to restore]");
}

QString versionLine(const QString &path, qint64 version)
{
    // Unlike versionSuffix this has no upper limit and always appends: 7 gives "_HVVER007", 42
    // gives "_HVVER042" and 120 gives "_HVVER120".
    const QString prefix = version < 10 ? QStringLiteral("_HVVER00") : version < 100 ? QStringLiteral("_HVVER0") : QStringLiteral("_HVVER");
    return path + prefix + QString::number(version);
}

QList<ChosenGroup> chosenFilesByFolder(const QStringList &files)
{
    QList<ChosenGroup> groups;
    bool lastInSnapshot = false;
    for (const QString &file : files) {
        const QString path = QDir::cleanPath(u'/' + file);
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString name = path.mid(slash + 1);
        // An empty entry or "/" cleans to the root and leaves no name, so it joins no group.
        if (name.isEmpty())
            continue;
        const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
        // A snapshot's copies are fetched one to a list, below the
        // snapshot's own copy of their folder.
        const bool inSnapshot = !HVUtility::snapshotVersion(path).isEmpty();
        // Only neighbours are joined: /a/1, /a/2, /b/3, /a/4 make three groups. Testing
        // lastInSnapshot as well keeps an ordinary file from joining the group of a snapshot's
        // copy before it.
        if (groups.isEmpty() || inSnapshot || lastInSnapshot || groups.last().root != folder)
            groups.append({folder, {}});
        groups.last().names << name;
        lastInSnapshot = inSnapshot;
    }
    return groups;
}

} // namespace OlderRestoreFeed
