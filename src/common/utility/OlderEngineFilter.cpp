#include "utility/OlderEngineFilter.h"

#include "platform/BeneathWalk.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HavrelExtension.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

QVariantMap selected(const QVariantMap &map)
{
    QVariantMap out;
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().toBool())
            out.insert(it.key(), it.value());
    return out;
}

bool isOnVolume(const QString &path, const QStringList &roots)
{
    return !HavrelExtension::volumeMountPoint(path, roots).isNull();
}

// Whether the attribute names (n bytes of names, as listxattr gives them)
// mark a placeholder.
bool hasPlaceholderName(const char *names, ssize_t n)
{
    for (ssize_t i = 0; i < n;) {
        const QByteArray name(names + i);
        if (name == "com.dropbox.placeholder" || name == "user.com.dropbox.placeholder")
            return true;
        i += name.size() + 1;
    }
    return false;
}

// Whether the item at a path is a link (with linksOnly) or else a link, a
// socket or the placeholder of a synced cloud folder.
// The daemon asks as root about a user's path: it is looked at from its
// anchored top without following a link on the way, and a path with a
// link on the way counts as a link, so root never looks through one at
// what the user cannot see.
bool isLinkOrPlaceholder(const QString &path, bool linksOnly)
{
    QByteArray name;
    const SafeFs::Fd parent = BeneathWalk::openParent(path, &name);
    if (!parent)
        return errno == ELOOP;
    struct statx stx {};
    if (!BeneathWalk::statAt(parent.get(), name.constData(), &stx, STATX_TYPE))
        return false;
    if (S_ISLNK(stx.stx_mode))
        return true;
    if (linksOnly)
        return false;
    if (S_ISSOCK(stx.stx_mode))
        return true;
    // The attributes of the very entry just seen, through its descriptor
    // (listxattr follows the descriptor's own link to it).
    const SafeFs::Fd entry = BeneathWalk::openBeneath(parent.get(), name, O_PATH);
    if (!entry)
        return false;
    char names[4096];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(entry.get());
    return hasPlaceholderName(names, ::listxattr(self.constData(), names, sizeof names));
}

bool within(const QString &path, const QString &key)
{
    return key == QLatin1String("/") ? path.startsWith(u'/') : (path == key || path.startsWith(key + u'/'));
}

} // namespace

OlderEngineFilter::OlderEngineFilter(const QString &userName, const QString &profileName, bool restore)
    : mUser(userName), mProfile(profileName), mRestore(restore)
{
}

OlderEngineFilter::Rules OlderEngineFilter::rulesFrom(const QVariantMap &entry)
{
    Rules r;
    r.defaults = entry.value(QStringLiteral("Default Exclusion")).toMap();
    r.user = selected(entry.value(QStringLiteral("User specified Exclusion")).toMap());
    r.partial = selected(entry.value(QStringLiteral("Partial File Exclusion")).toMap());
    for (const QString &key : r.partial.keys())
        if (const QString pattern = HavrelExtension::escapedPattern(key); !pattern.isEmpty())
            r.patterns << pattern;
    r.hidden = entry.value(QStringLiteral("enableExcludeHiddenFilesKey")).toBool();
    r.volumeRoots = HavrelExtension::volumeRoots();
    return r;
}

bool OlderEngineFilter::userExcludes(const Rules &rules, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    for (const QString &pattern : rules.patterns)
        if (::fnmatch(pattern.toUtf8().constData(), name.constData(), FNM_CASEFOLD) == 0)
            return true;
    for (auto it = rules.user.begin(); it != rules.user.end(); ++it)
        if (within(path, it.key()))
            return true;
    return false;
}

bool OlderEngineFilter::defaultExcludes(const Rules &rules, const QString &path)
{
    if (isOnVolume(path, rules.volumeRoots))
        return false;
    for (auto it = rules.defaults.begin(); it != rules.defaults.end(); ++it) {
        if (rules.pacedDefaults && it != rules.defaults.begin())
            std::this_thread::sleep_for(std::chrono::nanoseconds(qint64(10000.0 / Timing::timeScale())));
        if (it.value().toBool() && HavrelExtension::isSubFolderOfFolder(path, it.key()))
            return true;
    }
    return false;
}

bool OlderEngineFilter::linkExcludes(const QString &path) const
{
    if (mClassicForm)
        return false;
    if (!mStoreLinks)
        return isLinkOrPlaceholder(path, false);
    // A Time Machine store is made of links; they go as they are.
    return !path.contains(QLatin1String("Backups.backupdb")) && isLinkOrPlaceholder(path, true);
}

bool OlderEngineFilter::isPlaceholderMarked(const QByteArray &nativePath)
{
    char names[4096];
    return hasPlaceholderName(names, ::llistxattr(nativePath.constData(), names, sizeof names));
}

QVariantMap OlderEngineFilter::settingsEntry(const QString &userName, const QString &profileName)
{
    const QString home = Paths::homeFolder(profileName);
    if (home.isEmpty())
        return {};
    // The settings window's own file, by the key every program's table
    // holds (the daemon's older key is unknown to the application, whose
    // drivers then read no exclusions at all).
    QString templ = HVLocalizedString(QStringLiteral("AppDefaultSettings"));
    if (templ.startsWith(QLatin1String("~")))
        templ = home + templ.mid(1);
    else
        templ.replace(QStringLiteral("%@"), home);
    return PropertyList::readDictionary(Paths::standardize(templ)).value(userName).toMap();
}

std::optional<QString> OlderEngineFilter::lineBreakRefusal(const QString &path)
{
    if (!path.contains(u'\n') && !path.contains(u'\r'))
        return std::nullopt;
    return QStringLiteral("[Skipped] File: %1 Description: The file name holds a line break.")
        .arg(QString(path).replace(u'\n', QLatin1String("\\n")).replace(u'\r', QLatin1String("\\r")));
}

bool OlderEngineFilter::monitorHiddenSwitch(const QString &userName, const QString &profileName)
{
    const QString home = Paths::homeFolder(profileName);
    if (home.isEmpty())
        return false;
    QString templ = HVLocalizedString(QStringLiteral("MonitorPreferenceFile"));
    if (templ.startsWith(QLatin1String("~")))
        templ = home + templ.mid(1);
    else
        templ.replace(QStringLiteral("%@"), home);
    return PropertyList::readDictionary(Paths::standardize(templ))
        .value(userName)
        .toMap()
        .value(QStringLiteral("enableExcludeHiddenFilesKey"))
        .toBool();
}

QStringList OlderEngineFilter::nameExclusions(const Rules &rules)
{
    QSet<QString> keys;
    for (auto it = rules.defaults.begin(); it != rules.defaults.end(); ++it)
        if (it.value().toBool())
            keys.insert(it.key());
    for (const QString &key : rules.user.keys())
        keys.insert(key);
    for (const QString &key : rules.partial.keys())
        keys.insert(key);
    return QStringList(keys.begin(), keys.end());
}

QStringList OlderEngineFilter::nameExclusions(const QString &userName, const QString &profileName)
{
    return nameExclusions(rulesFrom(settingsEntry(userName, profileName)));
}

QStringList OlderEngineFilter::filter(const QStringList &paths)
{
    Rules rules = rulesFrom(settingsEntry(mUser, mProfile));
    rules.pacedDefaults = mPacedDefaultTest;
    if (mHiddenFromMonitor)
        rules.hidden = monitorHiddenSwitch(mUser, mProfile);
    return filterWith(rules, paths);
}

QStringList OlderEngineFilter::filterWith(const Rules &rules, const QStringList &batch)
{
    mSkipped.clear();
    mRefusals.clear();

    // A path with a line break cannot go into a list of lines, whatever the
    // rules say: it is skipped here, before the rules (and before any
    // shortcut when there are none), and named for the session log.
    QStringList paths;
    for (const QString &p : batch) {
        if (const std::optional<QString> line = lineBreakRefusal(p)) {
            mSkipped << p;
            mRefusals << *line;
        } else {
            paths << p;
        }
    }

    const QStringList names = nameExclusions(rules);
    const QSet<QString> keys(names.begin(), names.end());
    if (!rules.partial.isEmpty()) {
        QStringList lines{QStringLiteral("Files/Folders exclusion based on full/partial name:")};
        lines << names;
        if (mApplicationForm) {
            lines << QStringLiteral(" ");
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(lines.join(u'\n'), true);
        } else if (mClassicForm || mLoggingCount % 10 == 0) {
            lines << QString();
            HVBackupProgressLogger::progressLogger()->logInteractiveTrace(lines.join(u'\n'), true);
        }
        ++mLoggingCount;
    }

    QStringList passing;
    if (rules.defaults.isEmpty() && rules.user.isEmpty() && rules.partial.isEmpty()) {
        for (const QString &p : std::as_const(paths)) {
            // The user's hidden-files switch holds with no other rule as
            // well: the switch alone must leave the hidden files out.
            if (rules.hidden && p.contains(QLatin1String("/."))) {
                mSkipped << p;
                continue;
            }
            // No rule excludes anything else, but a file listed twice would
            // be sent twice (by both engines at once, and counted twice): a
            // repeat is dropped, as no exclusion.
            if (mRepeatsAcrossBatches) {
                if (mPassedInRun.contains(p))
                    continue;
                mPassedInRun.insert(p);
            }
            passing << p;
        }
    } else if (rules.partial.contains(QStringLiteral("/")) || rules.partial.contains(QStringLiteral("*"))
               || rules.partial.contains(QStringLiteral("*.*")) || rules.user.contains(QStringLiteral("/"))
               || rules.user.contains(QStringLiteral("*"))) {
        if (mApplicationForm || mClassicForm)
            mSkipped << paths;
        else if (!paths.isEmpty())
            mSkipped << paths.join(u'\n');
    } else {
        const bool rootKey = keys.contains(QStringLiteral("/")) || keys.contains(QStringLiteral("*"));
        QSet<QString> batchSeen;
        QSet<QString> &seen = mRepeatsAcrossBatches ? mPassedInRun : batchSeen;
        for (const QString &p : paths) {
            if ((rootKey && !isOnVolume(p, rules.volumeRoots)) || keys.contains(p)
                || seen.contains(p)) {
                mSkipped << p;
                continue;
            }
            if (userExcludes(rules, p) || (rules.hidden && p.contains(QLatin1String("/."))) || defaultExcludes(rules, p)
                || linkExcludes(p)) {
                mSkipped << p;
                continue;
            }
            seen.insert(p);
            passing << p;
        }
    }
    if (!mSkipped.isEmpty()) {
        if (!mRestore)
            mExcludedCount += quint64(mSkipped.size());
        mExcluded = true;
    }
    return passing;
}
