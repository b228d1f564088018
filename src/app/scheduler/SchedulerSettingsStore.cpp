/*
 * Keeps each account's notification and cut-off settings in property lists and checks the e-mail
 * field before a save. A path function turns the account name into a file path, and every writer
 * here passes that path to update with a function that edits the dictionary in place. update reads
 * the file through read, runs the edit and writes the result, with the lock held throughout. An
 * empty path stands for an account name that was turned down: read then gives no value and update
 * gives false. The address functions work on text alone and touch no file.
 */
#include "scheduler/SchedulerSettingsStore.h"

#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <sys/stat.h>

namespace SchedulerSettings {

namespace {

// The key names a path template, whose placeholder is filled with the account name. The name is
// checked first because it becomes part of a path; one that fails gives an empty string, which
// callers must take as "no file".
QString accountFile(const QString &key, const QString &account)
{
    if (!Paths::isSafeName(account))
        return QString();
    return Paths::standardize(FileRegistry::fillPlaceholders(HVLocalizedString(key), {account}));
}

// The account's folder is the user's own.
void makeFolder(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // A folder that is already there keeps the permissions it has; the chmod below applies only to
    // one made here.
    if (QFileInfo::exists(folder))
        return;
    // mkpath also makes any missing parents, but only the last folder is then set to 0700.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

} // namespace

QString notificationSettingsPath(const QString &account)
{
    return accountFile(QStringLiteral("NotificationDetailsFilePath"), account);
}

QString cutoffSettingsPath(const QString &account)
{
    return accountFile(QStringLiteral("CutoffSettingsFilePath"), account);
}

// Takes no lock itself; update calls it with the lock already held. An empty dictionary is still a
// value, so a caller can tell it from a missing file.
std::optional<QVariantMap> read(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    const QVariant value = PropertyList::readFile(path);
    // A list, a string or a failed parse has another type and counts as no settings at all.
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

bool update(const QString &path, const std::function<void(QVariantMap &, bool exists)> &edit)
{
    if (path.isEmpty())
        return false;
    makeFolder(path);
    // The lock lives until the function returns, so no other holder of it can write between the
    // read and the write below and have its change lost.
    FileLock lock(path);
    if (!lock.isLocked())
        return false;
    const std::optional<QVariantMap> current = read(path);
    // With no readable dictionary the edit starts from an empty map and is told exists = false.
    QVariantMap map = current.value_or(QVariantMap());
    edit(map, current.has_value());
    return PropertyList::writeFile(path, map, PropertyList::Format::Xml, 0600);
}

// Switches are stored as the numbers 0 and 1, not as booleans, and the writers below keep that
// form with int(). The "emailEnableState" entry also marks the file as set up:
// writeNotificationDetails looks for it to decide whether these defaults are still due.
QVariantMap initialNotificationSettings()
{
    return QVariantMap{{QStringLiteral("emailEnableState"), 0},
                       {QStringLiteral("emailIDs"), QString()},
                       {QStringLiteral("emailEnableStateOfLocal"), 0},
                       {QStringLiteral("emailIDsOfLocal"), QString()},
                       {QStringLiteral("emailEnableStateOfNetworkDrive"), 0},
                       {QStringLiteral("emailIDsOfNetworkDrive"), QString()},
                       {QStringLiteral("desktopNotfnState"), 1},
                       {QStringLiteral("startMissedJobState"), 1}};
}

EmailKeys emailKeys(Kind kind)
{
    switch (kind) {
    case Kind::Local:
        return {QStringLiteral("emailEnableStateOfLocal"), QStringLiteral("emailIDsOfLocal"),
                QStringLiteral("notifyMeOfLocal")};
    case Kind::NetworkDrive:
        return {QStringLiteral("emailEnableStateOfNetworkDrive"), QStringLiteral("emailIDsOfNetworkDrive"),
                QStringLiteral("notifyMeOfNetworkDrive")};
    case Kind::Restore:
        return {QStringLiteral("emailEnableStateOfRestore"), QStringLiteral("emailIDsOfRestore"),
                QStringLiteral("notifyMeOfRestore")};
    // Online has the plain keys without a suffix, returned after the switch.
    case Kind::Online:
        break;
    }
    return {QStringLiteral("emailEnableState"), QStringLiteral("emailIDs"), QStringLiteral("notifyMe")};
}

// Adds no defaults for the other kinds. Since it writes "emailEnableState", a later
// writeNotificationDetails finds the file already set up and goes straight to the values of the
// controls.
bool writeNotificationDetailsForRsyncUser(const QString &account, const Options &o)
{
    return update(notificationSettingsPath(account), [&](QVariantMap &map, bool) {
        map.insert(QStringLiteral("emailEnableState"), int(o.emailOn));
        map.insert(QStringLiteral("emailIDs"), o.emailIds);
        map.insert(QStringLiteral("notifyMe"), o.notifyTag);
        map.insert(QStringLiteral("desktopNotfnState"), int(o.desktopNotification));
        map.insert(QStringLiteral("startMissedJobState"), int(o.startMissed));
    });
}

bool writeNotificationDetails(const QString &account, Kind kind, const Options &o)
{
    return update(notificationSettingsPath(account), [&](QVariantMap &map, bool exists) {
        // The file also holds the cut-off settings: it counts as new for the
        // notifications while it has none of theirs. A new file gets the
        // defaults only where it has no value yet: the monitor's "Don't Show
        // Again" may have written the desktop choice before any save here.
        if (!exists || !map.contains(QStringLiteral("emailEnableState"))) {
            const QVariantMap initial = initialNotificationSettings();
            for (auto it = initial.cbegin(); it != initial.cend(); ++it)
                if (!map.contains(it.key()))
                    map.insert(it.key(), it.value());
            // This first write stores defaults only, not the values in o. With an empty file and
            // emailOn true, "emailEnableState" ends as 0; a second call with the same options
            // finds the key and writes 1.
            return;
        }
        const auto carry = [&](QVariantMap &to, const QString &key) {
            if (map.contains(key))
                to.insert(key, map.value(key));
        };
        // Handled apart from the backup kinds because a restore has its own desktop and missed-job
        // keys, while the backup kinds share one pair.
        if (kind == Kind::Restore) {
            // Keys this write does not name stay: the file also holds the
            // cut-off settings, which the monitor and the daemon share.
            QVariantMap out = map;
            out.insert(QStringLiteral("emailEnableStateOfRestore"), int(o.emailOn));
            out.insert(QStringLiteral("emailIDsOfRestore"), o.emailIds);
            out.insert(QStringLiteral("notifyMeOfRestore"), o.notifyTag);
            out.insert(QStringLiteral("desktopNotfnStateOfRestore"), int(o.desktopNotification));
            out.insert(QStringLiteral("restoreStartMissedJobState"), int(o.startMissed));
            carry(out, QStringLiteral("emailEnableState"));
            carry(out, QStringLiteral("emailIDs"));
            carry(out, QStringLiteral("desktopNotfnState"));
            // An online notify choice already stored wins; the restore's tag fills in only where
            // there is none. The missed-job entry below works the same way, with 1 as the
            // fallback.
            out.insert(QStringLiteral("notifyMe"), map.value(QStringLiteral("notifyMe"), o.notifyTag));
            out.insert(QStringLiteral("startMissedJobState"), map.value(QStringLiteral("startMissedJobState"), 1));
            const QStringList local{QStringLiteral("emailEnableStateOfLocal"), QStringLiteral("desktopNotfnState"),
                                    QStringLiteral("notifyMeOfLocal"), QStringLiteral("emailIDsOfLocal")};
            // The four local entries are treated as one set: one missing key is enough to have all
            // four written from the restore's options. The initial settings, for example, hold no
            // "notifyMeOfLocal", so a restore save on top of just those takes the else branch.
            bool allLocal = true;
            for (const QString &key : local)
                allLocal = allLocal && map.contains(key);
            if (allLocal) {
                for (const QString &key : local)
                    carry(out, key);
            } else {
                out.insert(QStringLiteral("emailEnableStateOfLocal"), int(o.emailOn));
                out.insert(QStringLiteral("emailIDsOfLocal"), o.emailIds);
                out.insert(QStringLiteral("notifyMeOfLocal"), o.notifyTag);
                out.insert(QStringLiteral("desktopNotfnState"), int(o.desktopNotification));
            }
            carry(out, QStringLiteral("emailEnableStateOfNetworkDrive"));
            carry(out, QStringLiteral("emailIDsOfNetworkDrive"));
            carry(out, QStringLiteral("notifyMeOfNetworkDrive"));
            map = out;
            return;
        }
        // Only the three e-mail keys differ by backup kind; the last two entries are common, so
        // saving one kind changes them for the others too.
        const EmailKeys keys = emailKeys(kind);
        map.insert(keys.enable, int(o.emailOn));
        map.insert(keys.ids, o.emailIds);
        map.insert(keys.notify, o.notifyTag);
        map.insert(QStringLiteral("desktopNotfnState"), int(o.desktopNotification));
        map.insert(QStringLiteral("startMissedJobState"), int(o.startMissed));
    });
}

bool saveCutoffDetails(const QString &account, Kind kind, const Options &o)
{
    return update(cutoffSettingsPath(account), [&](QVariantMap &map, bool) {
        // New for the cut-off while it holds no cut-off entry (the file is
        // shared with the notification settings).
        const bool exists = map.contains(QStringLiteral("EnableCutoffTimeKey"))
                            || map.contains(QStringLiteral("LocalEnableCutoffTimeKey"))
                            || map.contains(QStringLiteral("NetworkDriveEnableCutoffTimeKey"));
        // Online and local both start from the values on screen, whichever kind is edited. A first
        // save for NetworkDrive thus leaves six entries: these four and the two from the switch.
        if (!exists) {
            map.insert(QStringLiteral("LocalEnableCutoffTimeKey"), o.cutoffOn);
            map.insert(QStringLiteral("EnableCutoffTimeKey"), o.cutoffOn);
            map.insert(QStringLiteral("LocalCutoffTimeKey"), o.cutoffTime);
            map.insert(QStringLiteral("CutoffTimeKey"), o.cutoffTime);
        }
        switch (kind) {
        case Kind::Local:
            map.insert(QStringLiteral("LocalEnableCutoffTimeKey"), o.cutoffOn);
            map.insert(QStringLiteral("LocalCutoffTimeKey"), o.cutoffTime);
            break;
        case Kind::NetworkDrive:
            map.insert(QStringLiteral("NetworkDriveEnableCutoffTimeKey"), o.cutoffOn);
            map.insert(QStringLiteral("NetworkDriveCutoffTimeKey"), o.cutoffTime);
            break;
        case Kind::Online:
            map.insert(QStringLiteral("EnableCutoffTimeKey"), o.cutoffOn);
            map.insert(QStringLiteral("CutoffTimeKey"), o.cutoffTime);
            break;
        case Kind::Restore:
            break;
        }
    });
}

// ---- Addresses ---------------------------------------------------------------

bool copyOnlineSettingsToNetworkDrive(const QString &account, bool restoreTab)
{
    bool ok = true;
    const QString notifications = notificationSettingsPath(account);
    // Without readable notification settings there is nothing to copy, and that is no failure: ok
    // stays true.
    if (read(notifications)) {
        ok = update(notifications, [](QVariantMap &map, bool) {
            // A missing online entry reads as 0, so the network drive's e-mail starts switched
            // off.
            map.insert(QStringLiteral("emailEnableStateOfNetworkDrive"), map.value(QStringLiteral("emailEnableState")).toInt());
            map.insert(QStringLiteral("emailIDsOfNetworkDrive"), map.value(QStringLiteral("emailIDs")));
            map.insert(QStringLiteral("notifyMeOfNetworkDrive"), map.value(QStringLiteral("notifyMe")).toInt());
            map.insert(QStringLiteral("startMissedJobState"), 1);
        });
    }
    if (!restoreTab) {
        // update stands before "&& ok" so that the cut-off entries are copied even when the
        // notification write failed; the result is still false then.
        ok = update(cutoffSettingsPath(account), [](QVariantMap &map, bool) {
                 map.insert(QStringLiteral("NetworkDriveEnableCutoffTimeKey"),
                            map.value(QStringLiteral("EnableCutoffTimeKey")).toBool());
                 // The time is copied only if there is one, so no empty entry takes the place of a
                 // network drive time.
                 if (map.contains(QStringLiteral("CutoffTimeKey")))
                     map.insert(QStringLiteral("NetworkDriveCutoffTimeKey"), map.value(QStringLiteral("CutoffTimeKey")));
             }) && ok;
    }
    return ok;
}

// For example " x ; y;" splits into " x ", " y" and "", and comes back as "x,y,".
QString normaliseAddressList(const QString &text)
{
    QString replaced = text;
    replaced.replace(u';', u',');
    QStringList parts = replaced.split(u',');
    for (QString &part : parts)
        part = part.trimmed();
    return parts.join(u',');
}

// Text of blanks only gives an empty string. Blanks at the end stay.
QString removeStartSpaceFrom(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return text.mid(i);
}

// The part after the last dot must have 2 to 64 letters or digits: an ending of ".c" fails, ".co"
// passes. The pattern is static, so it is built once.
bool isValidEmail(const QString &address)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z0-9]{2,64}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(address).hasMatch();
}

bool addressListMayBeSaved(const QString &text, bool emailOn)
{
    if (!emailOn)
        return true;
    QString replaced = text;
    replaced.replace(u';', u',');
    // An empty part fails the pattern, so an empty field, a doubled separator or one left at the
    // end all refuse the save. So does a blank after an address, since only leading blanks are
    // dropped here.
    for (const QString &part : replaced.split(u',')) {
        if (!isValidEmail(removeStartSpaceFrom(part)))
            return false;
    }
    return true;
}

} // namespace SchedulerSettings
