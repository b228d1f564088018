#include "remote/SettingsRecord.h"

#include "remote/LoginItemNotice.h"
#include "remote/NicknameUpdate.h"
#include "enumeration/SolvaneOperationFileExcludeController.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "remote/RemoteContext.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "platform/UserSessionLaunch.h"
#include "protocol/MonitorRequestMessages.h"
#include "protocol/EnumerationMessages.h"
#include "protocol/SettingsChangeMessages.h"
#include "remote/ConsoleTreeView.h"
#include "remote/ConsoleUserFiles.h"
#include "remote/DeviceInformation.h"
#include "remote/LongPollProtocol.h"
#include "remote/PeriodicCleanupRecord.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/RemoteManageNotices.h"
#include "remote/RemoteOperations.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/MonitorAutostart.h"

#include <QRegularExpression>

namespace Files = ProfileSettingsFiles;

namespace SettingsRecord {

namespace {

const QString kUserExclusions = QStringLiteral("User specified Exclusion");
const QString kDefaultExclusions = QStringLiteral("User Profile Default Exclusion");
const QString kPartialExclusions = QStringLiteral("Partial File Exclusion");

QString registryPath(DaemonFileCode code, const QString &profile, const QString &user)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    return files.pathForApplicationFile(code);
}

QString cdpPath(const QString &profile, const QString &user)
{
    return registryPath(DaemonFileCode::CDPFilePath, profile, user);
}

QString preferencesPath()
{
    return Daemon::DaemonSupportFileManager().pathForApplicationFile(DaemonFileCode::DeamonPreferencePath);
}

QString multiplePCStatePath(const QString &profile, const QString &user)
{
    return registryPath(DaemonFileCode::MultiplePCStateFilePath, profile, user);
}

QString intText(const QVariantMap &settings, const char *key, const char *fallback)
{
    const QString name = QString::fromLatin1(key);
    if (!settings.contains(name))
        return QString::fromLatin1(fallback);
    return QString::number(Files::integer(settings.value(name)));
}

QString flag(const QVariant &value)
{
    return Files::integer(value) != 0 ? QStringLiteral("1") : QStringLiteral("0");
}

QString nickname(const QString &profile, const QString &user)
{
    const QVariant name =
        Files::read(profile, multiplePCStatePath(profile, user)).value(user).toMap().value(QStringLiteral("MultipleMacFolderName"));
    return name.isValid() && !name.toString().isEmpty() ? name.toString() : HVUtility::machineName();
}

// The bandwidth keys of the daemon's preferences: the account's own
// dictionary when there is one, else the top level.
QVariantMap bandwidthPreferences(const QString &profile, const QString &user)
{
    const QVariantMap prefs = Files::read(profile, preferencesPath());
    return prefs.contains(user) ? prefs.value(user).toMap() : prefs;
}

struct Attribute {
    QString name;
    QString value;
};

QList<Attribute> attributes(const RemoteContext &context, const QString &profile, const QString &user)
{
    QString cdp = QStringLiteral("0"), cdpFrequency = QStringLiteral("Real-time");
    const QVariantMap cdpFile = Files::read(profile, cdpPath(profile, user));
    if (cdpFile.value(QStringLiteral("Enabled")).toString() == QLatin1String("1")
        && cdpFile.value(QStringLiteral("Username")).toString() == user) {
        cdp = QStringLiteral("1");
        const QString frequency = cdpFile.value(QStringLiteral("Frequency")).toString();
        if (frequency == QLatin1String("10") || frequency == QLatin1String("30") || frequency == QLatin1String("60"))
            cdpFrequency = frequency + QStringLiteral(" Minutes");
    }
    const QVariantMap s = Files::read(profile, appDefaultsPath(profile)).value(user).toMap();
    const QVariantMap prefs = bandwidthPreferences(profile, user);
    auto pref = [&](const char *key, const char *fallback) {
        const QVariant v = prefs.value(QString::fromLatin1(key));
        return v.isValid() ? v.toString() : QString::fromLatin1(fallback);
    };
    const QString full = exclusionText(s.value(kUserExclusions).toMap(), false)
                         + exclusionText(s.value(kDefaultExclusions).toMap(), false);

    QList<Attribute> out{
        {QStringLiteral("chk_cdp"), cdp},
        {QStringLiteral("cmb_cdp"), cdpFrequency},
        {QStringLiteral("cmb_7dayalert"), s.value(QStringLiteral("BackupFailTextFieldValue")).toString()},
        {QStringLiteral("chk_7dayalert"), intText(s, "ScheduleBackupFailAlert", "0")},
        {QStringLiteral("chk_pwroff"), intText(s, "PowerAfterScheduledJob ", "0")},
        {QStringLiteral("chk_wake"), intText(s, "SleepWakeupModeKey", "0")},
        {QStringLiteral("chk_asksave"), QStringLiteral("0")},
        {QStringLiteral("chk_blockprf"), QString()},
        {QStringLiteral("lst_fullexclude"), full},
        {QStringLiteral("lst_partexclude"), exclusionText(s.value(kPartialExclusions).toMap(), true)},
        {QStringLiteral("chk_update"), intText(s, "AutoUpdate", "0")},
        {QStringLiteral("chk_autopause"), flag(prefs.value(QStringLiteral("EnableBandwidthThrottleKey")))},
        {QStringLiteral("slide_pcuse"), pref("BandwidthThrottleAutoPauseKey", "25")},
        {QStringLiteral("slide_pcnotuse"), pref("BandwidthThrottleForIdleKey", "100")},
        {QStringLiteral("slide_throttle"), pref("BandwidthThrottleKey", "100")},
        {QStringLiteral("txt_mpc"), nickname(profile, user)},
        {QStringLiteral("fail_val"), intText(s, "NotifyFaiulreValue", "5")},
    };
    if (context.users->typeOfUser(user, profile) != UserAccountType::Storage)
        out << Attribute{QStringLiteral("verify_bkset"), PeriodicCleanupRecord::verifyText(profile, user)};
    out << QList<Attribute>{
        {QStringLiteral("stop_schedule_backup"), intText(s, "batteryButtonStatus", "0")},
        {QStringLiteral("stop_schedule_backup_val"), intText(s, "batteryPercent", "20")},
        {QStringLiteral("notify_missing"), intText(s, "NotifySpecialFailureState", "1")},
        {QStringLiteral("missing_val"), intText(s, "NotifySpecialFailureValue", "5")},
        {QStringLiteral("chk_multiupld"), intText(s, "UploadMultipleFileChunksKey", "1")},
        {QStringLiteral("show_hidden"), intText(s, "ShowHiddenFilesKey ", "0")},
        {QStringLiteral("start_monitor"), intText(s, "launchOnStartup", "1")},
        {QStringLiteral("exclude_hidden"), intText(s, "enableExcludeHiddenFilesKey", "1")},
        {QStringLiteral("use_menuicons"), intText(s, "MonochromeMenuIcon", "0")},
    };
    return out;
}

// ---- Applier ---------------------------------------------------------------------

bool has(const QVariantMap &r, const char *key)
{
    return r.contains(QString::fromLatin1(key));
}

QString value(const QVariantMap &r, const char *key)
{
    return r.value(QString::fromLatin1(key)).toString();
}

// The value of a key or of its newer alias, the alias first.
std::optional<QString> aliased(const QVariantMap &r, const char *key, const char *alias)
{
    if (has(r, alias))
        return value(r, alias);
    if (has(r, key))
        return value(r, key);
    return std::nullopt;
}

// Every record makes the file the account's: it is loaded (created when
// missing), given the account user and written, whatever keys it holds.
bool applyContinuousProtection(const QString &profile, const QString &user, const QVariantMap &r)
{
    bool changed = false;
    Files::edit(profile, cdpPath(profile, user), Files::Missing::Create, [&](QVariantMap &cdp) {
        const QVariantMap before = cdp;
        if (has(r, "cmb_cdp")) {
            static const QHash<QString, QString> frequencies{{QStringLiteral("10 Minutes"), QStringLiteral("10")},
                                                             {QStringLiteral("30 Minutes"), QStringLiteral("30")},
                                                             {QStringLiteral("60 Minutes"), QStringLiteral("60")},
                                                             {QStringLiteral("Real-time"), QStringLiteral("1")}};
            if (const auto it = frequencies.constFind(value(r, "cmb_cdp")); it != frequencies.constEnd())
                cdp.insert(QStringLiteral("Frequency"), *it);
        }
        if (has(r, "chk_cdp"))
            cdp.insert(QStringLiteral("Enabled"), value(r, "chk_cdp"));
        if (!has(r, "cmb_cdp") && value(r, "chk_cdp") == QLatin1String("1"))
            cdp.insert(QStringLiteral("Frequency"), QStringLiteral("1"));
        cdp.insert(QStringLiteral("Username"), user);
        changed = before.value(QStringLiteral("Frequency")) != cdp.value(QStringLiteral("Frequency"))
                  || before.value(QStringLiteral("Enabled")) != cdp.value(QStringLiteral("Enabled"));
        return true;
    });
    return changed;
}

QVariantMap fullExclusionLines(const QString &text, const QStringList &defaults, QVariantMap *defaultMap)
{
    QVariantMap user;
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        if (line.size() < 2)
            continue;
        const int flag = line.back() == u'1' ? 1 : 0;
        QString entry = line.chopped(1);
        if (entry.endsWith(u'/'))
            entry.chop(1);
        if (entry.isEmpty())
            continue;
        (defaults.contains(entry) ? *defaultMap : user).insert(entry, flag);
    }
    return user;
}

QVariantMap partialExclusionLines(const QString &text)
{
    QVariantMap out;
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        if (line.isEmpty() || (line.back() != u'1' && line.back() != u'0'))
            continue;
        const QString name = line.chopped(1);
        if (!name.isEmpty())
            out.insert(name, line.back() == u'1' ? 1 : 0);
    }
    return out;
}

bool usableList(const QVariantMap &r, const char *key)
{
    const QString v = value(r, key);
    return has(r, key) && !v.isEmpty() && v != QLatin1String("0");
}

// Applies the settings-file attributes; true when the exclusions changed.
// delayTimer: set when the console changed the delayed start (its switch
// or its minutes), with what the timer start is given.
bool applyAppDefaults(const QString &profile, const QString &user, const QVariantMap &r, std::optional<bool> *monitorStart,
                      std::optional<QVariantMap> *delayTimer)
{
    bool exclusionsChanged = false;
    Files::edit(profile, appDefaultsPath(profile), Files::Missing::Create, [&](QVariantMap &all) {
        const bool known = all.contains(user);
        QVariantMap s = all.value(user).toMap();
        auto integerKey = [&](const char *attr, const char *key) {
            if (has(r, attr))
                s.insert(QString::fromLatin1(key), value(r, attr).toLongLong());
        };
        auto booleanKey = [&](const char *attr, const char *key) {
            if (has(r, attr))
                s.insert(QString::fromLatin1(key), value(r, attr).toLongLong() == 1);
        };
        auto zeroOrOne = [&](const char *attr, const char *key) {
            const QString v = value(r, attr);
            if (v == QLatin1String("0") || v == QLatin1String("1"))
                s.insert(QString::fromLatin1(key), v == QLatin1String("1"));
        };
        if (known) {
            integerKey("cmb_7dayalert", "BackupFailTextFieldValue");
            booleanKey("chk_7dayalert", "ScheduleBackupFailAlert");
            zeroOrOne("chk_pwroff", "PowerAfterScheduledJob ");
            zeroOrOne("chk_wake", "SleepWakeupModeKey");
            if (has(r, "chk_blockprf"))
                s.insert(QStringLiteral("blockProfile"), value(r, "chk_blockprf"));
            booleanKey("chk_update", "AutoUpdate");
            integerKey("fail_val", "NotifyFaiulreValue");
            booleanKey("stop_schedule_backup", "batteryButtonStatus");
            integerKey("stop_schedule_backup_val", "batteryPercent");
            booleanKey("notify_missing", "NotifySpecialFailureState");
            integerKey("missing_val", "NotifySpecialFailureValue");
            integerKey("chk_multiupld", "UploadMultipleFileChunksKey");
            // The switch first, then the minutes; the timer is given the
            // received value of what came and the stored one of the other.
            QVariantMap timer;
            bool timerChanged = false;
            if (has(r, "chk_cdpDelay")) {
                const qint64 stored = Files::integer(s.value(QStringLiteral("StartBackupTimer")));
                const qint64 received = value(r, "chk_cdpDelay").toLongLong();
                timerChanged = stored != received;
                timer.insert(QStringLiteral("StartBackupTimer"), received);
                timer.insert(QStringLiteral("StartBackupTimerTextFieldValue"),
                             Files::integer(s.value(QStringLiteral("StartBackupTimerTextFieldValue"))));
                s.insert(QStringLiteral("StartBackupTimer"), received == 1);
            }
            if (has(r, "cmb_cdpDelay")) {
                const qint64 stored = Files::integer(s.value(QStringLiteral("StartBackupTimerTextFieldValue")));
                const qint64 received = value(r, "cmb_cdpDelay").toLongLong();
                timerChanged = timerChanged || stored != received;
                timer.insert(QStringLiteral("StartBackupTimerTextFieldValue"), received);
                if (!timer.contains(QStringLiteral("StartBackupTimer")))
                    timer.insert(QStringLiteral("StartBackupTimer"), Files::integer(s.value(QStringLiteral("StartBackupTimer"))));
                s.insert(QStringLiteral("StartBackupTimerTextFieldValue"), received);
            }
            if (timerChanged)
                *delayTimer = timer;
            if (const auto v = aliased(r, "show_hidden", "chk_hiddenFiles"))
                s.insert(QStringLiteral("ShowHiddenFilesKey "), v->toLongLong());
            if (const auto v = aliased(r, "start_monitor", "chk_startMonitor")) {
                const QVariant before = s.value(QStringLiteral("launchOnStartup"));
                if (before.isValid() && Files::integer(before) != v->toLongLong())
                    *monitorStart = v->toLongLong() != 0;
                s.insert(QStringLiteral("launchOnStartup"), v->toLongLong());
            }
            if (const auto v = aliased(r, "use_menuicons", "chk_menuBarIcon"))
                s.insert(QStringLiteral("MonochromeMenuIcon"), v->toLongLong());
            if (has(r, "exclude_hidden")) {
                const qint64 wanted = value(r, "exclude_hidden").toLongLong();
                if (wanted != Files::integer(s.value(QStringLiteral("enableExcludeHiddenFilesKey")))) {
                    s.insert(QStringLiteral("enableExcludeHiddenFilesKey"), wanted == 1);
                    exclusionsChanged = true;
                }
            }
        }
        const QStringList defaults =
            known ? s.value(kDefaultExclusions).toMap().keys() : defaultExclusions(profile);
        bool touched = false;
        if (usableList(r, "lst_fullexclude")) {
            QVariantMap defaultMap;
            const QVariantMap userMap = fullExclusionLines(value(r, "lst_fullexclude"), defaults, &defaultMap);
            exclusionsChanged = exclusionsChanged || userMap != s.value(kUserExclusions).toMap()
                                || defaultMap != s.value(kDefaultExclusions).toMap();
            s.insert(kUserExclusions, userMap);
            s.insert(kDefaultExclusions, defaultMap);
            touched = true;
        }
        if (usableList(r, "lst_partexclude")) {
            const QVariantMap partial = partialExclusionLines(value(r, "lst_partexclude"));
            exclusionsChanged = exclusionsChanged || partial != s.value(kPartialExclusions).toMap();
            s.insert(kPartialExclusions, partial);
            touched = true;
        }
        if (!known && !touched)
            return false;
        all.insert(user, s);
        return true;
    });
    return exclusionsChanged;
}

QString deduplicationSettingsPath(const QString &profile, const QString &user)
{
    return Paths::expandTilde(
        FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("DeduplicationSettingFilePath")), {user}), profile);
}

// The console's CPU switch of a deduplicating account: "1" optimizes the
// CPU, which turns deduplication off, "0" the other way round. The new
// value when it differs from the stored one (and was stored).
std::optional<bool> applyOptimizeCpu(const QString &profile, const QString &user, const QString &text)
{
    std::optional<bool> changed;
    Files::edit(profile, deduplicationSettingsPath(profile, user), Files::Missing::Create, [&](QVariantMap &d) {
        const bool stored = Files::integer(d.value(QStringLiteral("OptimizeCpu"))) != 0;
        const bool wanted = text == QLatin1String("1") ? true : text == QLatin1String("0") ? false : stored;
        if (wanted == stored)
            return false;
        d.insert(QStringLiteral("OptimizeCpu"), wanted);
        d.insert(QStringLiteral("deduplicationEnabled"), !wanted);
        changed = wanted;
        return true;
    });
    return changed;
}

// The console changed whether the monitor starts with the user's session.
// The profile's login item follows at once, written as the user's own
// file; a monitor at the console sets its own again, and without one the
// monitor is started there.
void monitorStartChanged(const RemoteContext &context, const QString &profile, const QString &user, bool on)
{
    const QString entry = Files::pathForKey(QStringLiteral("MonitorAutostartEntryPath"), profile);
    const QString program = HVLocalizedString(QStringLiteral("MonitorExecPath"));
    const QByteArray text = MonitorAutostart::entryText(HVLocalizedString(QStringLiteral("ApplicationFullName")),
                                                        Paths::unrooted(program), HVLocalizedString(QStringLiteral("ApplicationIcon")),
                                                        !on)
                                .toUtf8();
    QString error;
    if (entry.isEmpty() || !ConsoleUserFiles::write(profile, entry, text, &error))
        RemoteTrace::line(QStringLiteral("Settings: the monitor's login item of profile %1 was not written: %2")
                              .arg(profile, error.isEmpty() ? QStringLiteral("no path for it") : error));
    const QString console = HVDaemonUtility::getConsoleUserName();
    if (!console.isEmpty() && context.users->MonitorSocketOnProfile(console)) {
        LoginItemNotice::sendToEveryMonitor(context);
        return;
    }
    QString why;
    if (console.isEmpty() || !UserSessionLaunch::launch(console, program, &why))
        RemoteTrace::line(QStringLiteral("Settings: the monitor was not started for user: %1 profile: %2: %3")
                              .arg(user, profile, console.isEmpty() ? QStringLiteral("nobody is at the console") : why));
}

bool applyBandwidth(const QString &profile, const QString &user, const QVariantMap &r)
{
    static const QList<std::pair<const char *, const char *>> keys{
        {"slide_pcnotuse", "BandwidthThrottleForIdleKey"},
        {"slide_pcuse", "BandwidthThrottleAutoPauseKey"},
        {"slide_throttle", "BandwidthThrottleKey"},
        {"chk_autopause", "EnableBandwidthThrottleKey"},
    };
    bool any = false;
    for (const auto &[attr, key] : keys)
        any = any || has(r, attr);
    if (!any)
        return false;
    Files::edit(profile, preferencesPath(), Files::Missing::Create, [&](QVariantMap &all) {
        QVariantMap mine = all.value(user).toMap();
        for (const auto &[attr, key] : keys) {
            if (!has(r, attr))
                continue;
            all.insert(QString::fromLatin1(key), value(r, attr));
            mine.insert(QString::fromLatin1(key), value(r, attr));
        }
        all.insert(user, mine);
        return true;
    });
    return true;
}

// The nickname names the computer's folder on the server: a name that
// folder cannot hold, or that is no single path component, is refused as
// the window's computer-name field refuses it.
bool holdableNickname(const QString &name, QString *why)
{
    const QString unholdable = HVUtility::unholdableFolderNameCharacters(name);
    if (!unholdable.isEmpty())
        *why = QStringLiteral("its folder on the server cannot hold %1").arg(unholdable);
    else if (name.trimmed().isEmpty() || !Paths::isSafeName(name))
        *why = QStringLiteral("it is no folder name of at most %1 bytes").arg(Paths::kMaxNameBytes);
    else
        return true;
    return false;
}

// A console text on one trace line: control characters as U+XXXX.
QString shownInTrace(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
            ? QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper()
            : QString(c);
    return out;
}

bool applyNickname(const QString &profile, const QString &user, const QString &name)
{
    bool changed = false;
    Files::edit(profile, multiplePCStatePath(profile, user), Files::Missing::Create, [&](QVariantMap &all) {
        QVariantMap mine = all.value(user).toMap();
        if (mine.value(QStringLiteral("MultipleMacFolderName")).toString() == name)
            return false;
        mine.insert(QStringLiteral("EnableMultipleMacBackupKey"), QStringLiteral("1"));
        mine.insert(QStringLiteral("MultipleMacFolderName"), name);
        all.insert(user, mine);
        changed = true;
        return true;
    });
    return changed;
}

} // namespace

QString exclusionText(const QVariantMap &entries, bool partial)
{
    const QString app = HVLocalizedString(QStringLiteral("ApplicationName"));
    const QStringList plainNames{app + QStringLiteral("Local"), app + QStringLiteral("forMac"), app + QStringLiteral("-Sync"),
                                 app + QStringLiteral(" Downloads"), QStringLiteral("Cirrane"), QStringLiteral(".previous")};
    QString out;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key().isEmpty())
            continue;
        const bool folder = (!partial || !plainNames.contains(it.key())) && Files::isFolder(it.key());
        out += it.key() + (folder ? QStringLiteral("/") : QString())
               + (Files::integer(it.value()) != 0 ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("\r\n");
    }
    return out;
}

QString appDefaultsPath(const QString &profile)
{
    return Paths::expandTilde(HVLocalizedString(QStringLiteral("AppDefaultSettings")), profile);
}

QStringList defaultExclusions(const QString &profile)
{
    // The list the enumeration excludes for such a profile.
    const QString home = Paths::homeFolder(profile);
    QStringList out;
    for (QString entry : SolvaneOperationFileExcludeController::linuxProfileDefaultExclusionPaths()) {
        if (entry.startsWith(QLatin1String("%@"))) {
            if (home.isEmpty())
                continue;
            entry.replace(0, 2, home);
        }
        out << Paths::rooted(entry);
    }
    return out;
}

QString text(const RemoteContext &context, const QString &profile, const QString &user)
{
    QString out = QStringLiteral("<item");
    for (const Attribute &a : attributes(context, profile, user))
        out += QStringLiteral(" %1=\"%2\"").arg(a.name, ConsoleTreeView::xmlEscape(a.value));
    return out + QStringLiteral("/>");
}

QVariantMap dictionary(const RemoteContext &context, const QString &profile, const QString &user)
{
    QVariantMap out;
    for (const Attribute &a : attributes(context, profile, user))
        out.insert(a.name, a.value);
    // The store's record carries these two as they are stored: a number
    // stays a number.
    const QVariantMap prefs = bandwidthPreferences(profile, user);
    for (const auto &[attribute, key] : {std::pair{"slide_pcnotuse", "BandwidthThrottleForIdleKey"},
                                         std::pair{"slide_throttle", "BandwidthThrottleKey"}})
        if (const QVariant stored = prefs.value(QString::fromLatin1(key)); stored.isValid())
            out.insert(QString::fromLatin1(attribute), stored);
    // The store's record of a deduplicating account that really runs
    // deduplication also carries its CPU switch and the record's version.
    if (context.users->typeOfUser(user, profile) != UserAccountType::Storage
        && HVDaemonUtility::isRealDedupUser(user, profile)) {
        const QVariant optimize =
            Files::read(profile, deduplicationSettingsPath(profile, user)).value(QStringLiteral("OptimizeCpu"));
        out.insert(QStringLiteral("chk_optcpu"),
                   optimize.isValid() ? QString::number(Files::integer(optimize))
                                      : (HVUtility::optimizeCpuDefaultValue() ? QStringLiteral("1") : QStringLiteral("0")));
        out.insert(QStringLiteral("dbversion"), QStringLiteral("1.0.1"));
    }
    return out;
}

Changes apply(const RemoteContext &context, const QString &profile, const QString &user, const QVariantMap &r)
{
    Changes changes;
    if (has(r, "chk_noti"))
        PeriodicCleanupRecord::setNotificationsBlocked(user, value(r, "chk_noti"));
    changes.continuousProtection = applyContinuousProtection(profile, user, r);
    std::optional<bool> monitorStart;
    std::optional<QVariantMap> delayTimer;
    changes.exclusions = applyAppDefaults(profile, user, r, &monitorStart, &delayTimer);
    std::optional<bool> optimizeCpu;
    if (has(r, "chk_optcpu") && HVDaemonUtility::isRealDedupUser(user, profile))
        optimizeCpu = applyOptimizeCpu(profile, user, value(r, "chk_optcpu"));
    if (monitorStart)
        monitorStartChanged(context, profile, user, *monitorStart);
    // A short pause between the file writes above and the daemon's parts
    // being told of them below.
    Timing::sleepUs(30);
    if (has(r, "verify_bkset"))
        PeriodicCleanupRecord::applyVerifyText(profile, user, value(r, "verify_bkset"));
    changes.bandwidth = applyBandwidth(profile, user, r);
    const QString nick = value(r, "txt_mpc");
    QString unusable;
    if (!nick.isEmpty() && !holdableNickname(nick, &unusable)) {
        // Not stored, not sent to the server: the record written back
        // keeps the stored name.
        RemoteTrace::line(QStringLiteral("Console nickname \"%1\" not applied for user: %2 profile: %3: %4")
                              .arg(shownInTrace(nick), user, profile, unusable));
    } else if (!nick.isEmpty()) {
        changes.nickname = applyNickname(profile, user, nick);
        // The storage service keeps the nickname of a deduplicating
        // account's device too; it is told even when the name is the one
        // stored here, so a device renamed elsewhere follows this machine.
        NicknameUpdate::runLaterForDedupAccount(context, profile, user, nick);
    }
    changes.enumerateNow = value(r, "verify_now").toLongLong() != 0;

    // The daemon acts on these as on the same changes made in the
    // application.
    if (RemoteOperations *operations = RemoteOperations::installed()) {
        if (changes.continuousProtection)
            operations->clientMessage(CDPTimerMessage::messageType(), CDPTimerMessage{profile, user, {}}.toData().toMap());
        if (changes.exclusions)
            exclusionsChangedFromConsole(context, profile, user, QStringLiteral("remote"));
        if (changes.bandwidth) {
            BandwidthThrottleChangedMessage throttle;
            throttle.profileName = profile;
            throttle.userName = user;
            operations->clientMessage(throttle.messageType(), throttle.toData().toMap());
        }
        if (optimizeCpu) {
            // As the application's switch: deduplication on or off for the
            // account's device.
            DeduplicationStateMessage state;
            state.profile = profile;
            state.userName = user;
            state.deduplication = !*optimizeCpu;
            state.deviceId = DeviceInformation::deviceIdForUser(user, profile);
            operations->clientMessage(state.messageType(), state.toData().toMap());
        }
        if (changes.enumerateNow) {
            EnumerationMessage walk;
            walk.Profile = profile;
            walk.UserName = user;
            // As the settings view's "Verify Now": a message without a
            // type asks for nothing.
            walk.type = QStringLiteral("EnumerationNow");
            operations->clientMessage(EnumerationMessage::messageType(), walk.toData().toMap());
        }
        if (delayTimer) {
            QVariantMap details = *delayTimer;
            details.insert(QStringLiteral("profileName"), profile);
            details.insert(QStringLiteral("userName"), user);
            operations->initiateBackupTimer(details);
        }
    }
    // With the delayed start off the application shows the continuous
    // protection's own settings again.
    if (delayTimer && Files::integer(delayTimer->value(QStringLiteral("StartBackupTimer"))) == 0) {
        RemoteManageMessage notice = RemoteManageNotices::changed(profile, user, QStringLiteral("Settings"));
        notice.extra.insert(QStringLiteral("settingType"), QStringLiteral("newCDP"));
        context.users->sendData(RemoteManageNotices::frameOf(notice), 100, profile, user);
    }
    return changes;
}

void exclusionsChangedFromConsole(const RemoteContext &context, const QString &profile, const QString &user,
                                  const QString &origin)
{
    RemoteOperations *operations = RemoteOperations::installed();
    if (!operations)
        return;
    operations->clientMessage(ExcludeChangedMessage::messageType(), ExcludeChangedMessage{profile, user, {}}.toData().toMap());
    const UserAccountType type = context.users->typeOfUser(user, profile);
    if (type != UserAccountType::DedupBySettings && type != UserAccountType::Dedup)
        return;
    context.logger->logRemoteTrace(
        QStringLiteral("Exclude change observed from %1, Restarting enumeration/backup for user:  %2 in profile: %3")
            .arg(origin, user, profile),
        true);
    EnumerationMessage walk;
    walk.Profile = profile;
    walk.UserName = user;
    walk.type = QStringLiteral("EnumerationNow");
    walk.ExcludeSettings = QStringLiteral("1");
    operations->clientMessage(EnumerationMessage::messageType(), walk.toData().toMap());
}

QString rawAttribute(const QString &request, const QString &name)
{
    const QRegularExpression pattern(QRegularExpression::escape(name) + QStringLiteral("\\s?=\"([^\"]+)\""),
                                     QRegularExpression::CaseInsensitiveOption);
    QString raw = pattern.match(request).captured(1);
    // The console escapes its values as our records do; only the line
    // breaks must not go through an XML reader, which would fold them.
    static const QList<std::pair<QString, QString>> entities{
        {QStringLiteral("&#13;"), QStringLiteral("\r")}, {QStringLiteral("&#10;"), QStringLiteral("\n")},
        {QStringLiteral("&#xD;"), QStringLiteral("\r")}, {QStringLiteral("&#xA;"), QStringLiteral("\n")},
        {QStringLiteral("&quot;"), QStringLiteral("\"")}, {QStringLiteral("&apos;"), QStringLiteral("'")}, {QStringLiteral("&#39;"), QStringLiteral("'")},
        {QStringLiteral("&lt;"), QStringLiteral("<")},     {QStringLiteral("&gt;"), QStringLiteral(">")},
        {QStringLiteral("&amp;"), QStringLiteral("&")}};
    for (const auto &[entity, character] : entities)
        raw.replace(entity, character, Qt::CaseInsensitive);
    return raw;
}

} // namespace SettingsRecord
