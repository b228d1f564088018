// Machine identity, console user and system facts.
//
// Where the facts come from on Linux (every file through a settings key, so
// that a test root can fake them):
//  * machine identifier: "machineId" of the plist at "RootMachineInfoPath",
//    else the hardware serial number ("HardwareSerialNumberFile", the DMI
//    product serial, readable by root only), else the systemd machine id
//    ("MachineIdFile");
//  * computer name: PRETTY_HOSTNAME of "MachineInfoFile" when set, else the
//    kernel host name, which is also the local host name;
//  * console user: the active session of seat0 in logind's state files
//    ("ConsoleSeatStateFile", "LoginSessionsFolder"); the environment
//    variable SOLVANE_CONSOLE_USER overrides it (empty: nobody);
//  * operating-system version: VERSION_ID of "OSReleaseFile", else the
//    kernel release; the processor kind from uname().
// Nothing is cached: every call reads again.
#include "utility/LoginSessions.h"
#include "utility/HVUtility.h"

#include "user/User.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QFileInfo>

#include <climits>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

#ifndef SOLVANE_VERSION
#define SOLVANE_VERSION "0"
#endif

namespace {

QString emptyText() { return QString(QLatin1String("")); }

// "%@" of a text: an absent one reads "(null)".
QString described(const QString &s) { return s.isNull() ? QStringLiteral("(null)") : s; }

// The file a settings key names, re-rooted; the empty text when the table
// has no such key (the lookup then answers the key itself, a relative name
// that must not be read from the working folder).
QString settingPath(const char *key)
{
    const QString path = Paths::rooted(Paths::standardize(HVLocalizedString(QString::fromLatin1(key))));
    return path.startsWith(QLatin1Char('/')) ? path : QString();
}

// The first line of a small file, trimmed; a null text when it cannot be
// read.
QString readFirstLine(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray data = f.read(64 * 1024);
    const qsizetype nl = data.indexOf('\n');
    return QString::fromUtf8(nl < 0 ? data : data.left(nl)).trimmed();
}

// KEY=VALUE lines as systemd writes them (machine-info, os-release, logind
// state): comments and blank lines skipped, one level of quotes removed.
QHash<QString, QString> readAssignments(const QString &path)
{
    QHash<QString, QString> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return values;
    const QList<QByteArray> lines = f.read(1024 * 1024).split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1);
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front()) {
            const bool dq = value.front() == QLatin1Char('"');
            value = value.mid(1, value.size() - 2);
            if (dq) {
                QString unescaped;
                for (qsizetype i = 0; i < value.size(); ++i) {
                    if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size())
                        ++i;
                    unescaped.append(value.at(i));
                }
                value = unescaped;
            }
        }
        values.insert(line.left(eq), value);
    }
    return values;
}


std::optional<uid_t> parseUid(const QString &text)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    if (!ok || v > qulonglong(UINT_MAX - 1))
        return std::nullopt;
    return uid_t(v);
}

// A logind session id names a file in the sessions folder.
bool isSessionId(const QString &id)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return re.match(id).hasMatch();
}

QHash<QString, QString> sessionState(const QString &id)
{
    if (!isSessionId(id))
        return {};
    const QString folder = settingPath("LoginSessionsFolder");
    if (folder.isEmpty())
        return {};
    return readAssignments(folder + QLatin1Char('/') + id);
}

// The user a session belongs to: its uid in the user database, else the
// name logind recorded.
QString sessionUser(const QHash<QString, QString> &session)
{
    if (const auto uid = parseUid(session.value(QStringLiteral("UID")))) {
        const QString name = Processes::userNameForUid(*uid);
        if (!name.isEmpty())
            return name;
    }
    const QString user = session.value(QStringLiteral("USER"));
    return user.isEmpty() ? QString() : user;
}

// DMI fields that firmware fills with the same text on every machine.
bool isPlaceholderSerial(const QString &s)
{
    static const QStringList placeholders = {
        QStringLiteral("0"), QStringLiteral("None"), QStringLiteral("Not Specified"),
        QStringLiteral("Not Applicable"), QStringLiteral("To Be Filled By O.E.M."),
        QStringLiteral("Default string"), QStringLiteral("System Serial Number"),
        QStringLiteral("0123456789")};
    return placeholders.contains(s, Qt::CaseInsensitive);
}

// Unicode classes as the name rules use them: alphanumeric is letters,
// marks and numbers of any script.
bool isAlphanumeric(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

bool isSymbol(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Symbol_Math: case QChar::Symbol_Currency: case QChar::Symbol_Modifier: case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

bool isNonBase(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

std::vector<char32_t> codePoints(const QString &s)
{
    std::vector<char32_t> out;
    out.reserve(size_t(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, s.at(i + 1)));
            ++i;
        } else {
            out.push_back(c.unicode());
        }
    }
    return out;
}

QString fromCodePoints(const std::vector<char32_t> &cps, size_t from, size_t to)
{
    QString out;
    for (size_t i = from; i < to; ++i)
        out.append(QString::fromUcs4(&cps[i], 1));
    return out;
}

template <typename Pred>
QString keepOnly(const QString &s, Pred keep)
{
    const auto cps = codePoints(s);
    std::vector<char32_t> kept;
    for (char32_t c : cps)
        if (keep(c))
            kept.push_back(c);
    return fromCodePoints(kept, 0, kept.size());
}

template <typename Pred>
QString trimWhere(const QString &s, Pred drop)
{
    const auto cps = codePoints(s);
    size_t from = 0;
    size_t to = cps.size();
    while (from < to && drop(cps[from]))
        ++from;
    while (to > from && drop(cps[to - 1]))
        --to;
    return fromCodePoints(cps, from, to);
}

QString alphanumericOnly(const QString &s)
{
    return keepOnly(s, isAlphanumeric);
}

// Major, minor and patch numbers of a version text ("22.04", "6.1.0-18-amd64").
std::array<int, 3> versionNumbers(const QString &text)
{
    std::array<int, 3> v{0, 0, 0};
    const QStringList parts = text.split(QLatin1Char('.'));
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        int n = 0;
        for (const QChar c : parts.at(i)) {
            if (!c.isDigit() || n > 100000)
                break;
            n = n * 10 + c.digitValue();
        }
        v[size_t(i)] = n;
    }
    return v;
}

QString osVersionText()
{
    const QString id = readAssignments(settingPath("OSReleaseFile")).value(QStringLiteral("VERSION_ID"));
    if (!id.isEmpty())
        return id;
    struct utsname u;
    if (uname(&u) != 0)
        return emptyText();
    return QString::fromLocal8Bit(u.release);
}

} // namespace

// ---- Identity and names -----------------------------------------------------

QString HVUtility::hardwareSerialNumber()
{
    const QString serial = readFirstLine(settingPath("HardwareSerialNumberFile"));
    if (!serial.isEmpty() && !isPlaceholderSerial(serial))
        return serial;
    const QString machineId = readFirstLine(settingPath("MachineIdFile"));
    if (!machineId.isEmpty())
        return machineId;
    return QString();
}

QString HVUtility::machineID()
{
    const QVariantMap info = PropertyList::readDictionary(HVLocalizedString(QStringLiteral("RootMachineInfoPath")));
    const QString stored = info.value(QStringLiteral("machineId")).toString();
    if (!stored.isEmpty())
        return stored;
    const QString serial = hardwareSerialNumber();
    if (Program::isApplication())
        return serial.isNull() ? QStringLiteral("null") : serial;
    return serial;
}

QString HVUtility::localHostName()
{
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return emptyText();
    return QString::fromLocal8Bit(buf);
}

QString HVUtility::computerName()
{
    const QString pretty = readAssignments(settingPath("MachineInfoFile")).value(QStringLiteral("PRETTY_HOSTNAME"));
    if (!pretty.isEmpty())
        return pretty;
    return localHostName();
}

QString HVUtility::machineName()
{
    if (Program::isApplication())
        return User::sharedUser()->isVornUser() ? getMachineName() : emptyText();
    const QString name = alphanumericOnly(computerName());
    if (!name.isEmpty())
        return name;
    const QString host = localHostName();
    const QString fromHost = alphanumericOnly(host);
    HVBackupProgressLogger::progressLogger()->logRemoteTrace(
        QStringLiteral("Computer name is empty hence using local Hostname:%1 nName:%2")
            .arg(described(host), described(fromHost)),
        true);
    return fromHost;
}

QString HVUtility::mpcName(const QString &profile)
{
    QString path;
    if (Program::isApplication()) {
        path = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::MultiplePCStateFilePath);
    } else {
        path = HVLocalizedString(QStringLiteral("MultiplePCStateFilePath"));
        path = Paths::standardize(path, profile);
    }
    const QVariantMap states = PropertyList::readDictionary(path);
    const QVariant folder = states.value(User::sharedUser()->UserName()).toMap().value(QStringLiteral("MultipleMacFolderName"));
    if (folder.isValid())
        return QStringLiteral("/") + folder.toString();
    return QStringLiteral("/") + machineName();
}

QString HVUtility::getMachineName()
{
    const QString raw = computerName();
    const QString converted = getRemoteFolderName(raw);
    if (!raw.isEmpty() && !converted.isEmpty())
        return converted;
    const QString host = localHostName();
    const QString fromHost = getRemoteFolderName(host);
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("Computer name is empty computername:%1 lHostname:%2 nName:%3")
            .arg(described(raw), described(host), described(fromHost)),
        true);
    return fromHost;
}

QString HVUtility::getValidMachineName()
{
    return getValidRemoteFolderName(computerName());
}

QString HVUtility::currentMachineName()
{
    const QString name = computerName();
    if (Program::isApplication() || !alphanumericOnly(name).isEmpty())
        return name;
    const QString host = localHostName();
    HVBackupProgressLogger::progressLogger()->logRemoteTrace(
        QStringLiteral("Computer name is empty hence using local host name: %1").arg(described(host)), true);
    return host;
}

QString HVUtility::remoteManageComputereName()
{
    const QString name = alphanumericOnly(computerName());
    if (!name.isEmpty())
        return name;
    return alphanumericOnly(localHostName());
}

QString HVUtility::getRemoteFolderName(const QString &name)
{
    if (isDedupServer())
        return validateText(name);

    QString text = name;
    // A trailing " (n)" that the system adds to tell equal names apart is
    // not part of the name.
    QStringList pieces = text.split(QLatin1Char(' '));
    if (!pieces.isEmpty() && pieces.last().startsWith(QLatin1Char('(')) && pieces.last().endsWith(QLatin1Char(')'))) {
        pieces.removeLast();
        text = pieces.join(QLatin1Char(' '));
    }

    static const QString removed = QStringLiteral("$%^`~!#&*()[]?;<>\u2019 '");
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : text)
        if (!removed.contains(c))
            cleaned.append(c);

    if (!cleaned.isEmpty()) {
        cleaned = trimWhere(cleaned, [](char32_t c) { return !isAlphanumeric(c); });
        cleaned = trimWhere(cleaned, isSymbol);
        cleaned = trimWhere(cleaned, isNonBase);
    }
    return cleaned.isNull() ? emptyText() : cleaned;
}

QString HVUtility::getValidRemoteFolderName(const QString &name)
{
    return validateText(name);
}

QString HVUtility::unholdableFolderNameCharacters(const QString &name)
{
    static const QString unholdable = QStringLiteral("/\\:*?\"<>|");
    QStringList found;
    for (const QChar c : name) {
        QString shown;
        if (unholdable.contains(c))
            shown = c;
        else if (c.category() == QChar::Other_Control)
            shown = QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        shown = shown.isEmpty() ? shown : QLatin1Char('"') + shown + QLatin1Char('"');
        if (!shown.isEmpty() && !found.contains(shown))
            found << shown;
    }
    if (found.size() < 2)
        return found.join(QString());
    const QString last = found.takeLast();
    return found.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString HVUtility::validateText(const QString &text)
{
    const QString kept = keepOnly(text, [](char32_t c) {
        return isAlphanumeric(c) || c == U'_' || c == U'-' || c == U'\u2013';
    });
    return kept.isNull() ? emptyText() : kept;
}

// ---- Console user -----------------------------------------------------------

QString HVUtility::currentConsoleUserName()
{
    if (qEnvironmentVariableIsSet("SOLVANE_CONSOLE_USER")) {
        const QString name = qEnvironmentVariable("SOLVANE_CONSOLE_USER");
        return name.isEmpty() ? QString() : name;
    }
    const auto seat = readAssignments(settingPath("ConsoleSeatStateFile"));
    const QString active = seat.value(QStringLiteral("ACTIVE"));
    const auto session = active.isEmpty() ? QHash<QString, QString>() : sessionState(active);
    // The login screen's own session belongs to the display manager's
    // account, not to a person at the console.
    if (session.value(QStringLiteral("CLASS")).startsWith(QLatin1String("greeter")))
        return QString();
    if (const auto uid = parseUid(seat.value(QStringLiteral("ACTIVE_UID")))) {
        const QString name = Processes::userNameForUid(*uid);
        if (!name.isEmpty())
            return name;
    }
    if (!session.isEmpty())
        return sessionUser(session);
    return QString();
}

QString HVUtility::ownUserName()
{
    const QString name = Processes::userNameForUid(::getuid());
    return name.isEmpty() ? QString() : name;
}

QString HVUtility::consoleUserNameOrLoginWindow()
{
    const QString name = currentConsoleUserName();
    return name.isEmpty() ? QStringLiteral("loginwindow") : name;
}

bool LoginSessions::userHasSession(const QString &user, bool graphicalOnly)
{
    if (user.isEmpty())
        return false;
    const QString folder = settingPath("LoginSessionsFolder");
    const QStringList ids = folder.isEmpty() ? QStringList() : QDir(folder).entryList(QDir::Files);
    static const QStringList graphical{QStringLiteral("x11"), QStringLiteral("wayland"), QStringLiteral("mir")};
    for (const QString &id : ids) {
        if (!isSessionId(id))
            continue;
        const auto session = sessionState(id);
        if (session.value(QStringLiteral("STATE")) == QLatin1String("closing") || sessionUser(session) != user)
            continue;
        if (!graphicalOnly || graphical.contains(session.value(QStringLiteral("TYPE"))))
            return true;
    }
    return false;
}

QString HVUtility::lastConsoleUserName()
{
    const QString saved = settingPath("LastConsoleUserNameFilePath");

    // The newest user session on seat0 among those logind still knows.
    QString newest;
    qint64 newestTime = -1;
    const QString sessionsFolder = settingPath("LoginSessionsFolder");
    const QStringList ids = sessionsFolder.isEmpty() ? QStringList() : QDir(sessionsFolder).entryList(QDir::Files);
    for (const QString &id : ids) {
        if (!isSessionId(id))
            continue;   // e.g. the sessions' ".ref" pipes
        const auto session = sessionState(id);
        if (session.value(QStringLiteral("SEAT")) != QLatin1String("seat0")
            || session.value(QStringLiteral("CLASS")) != QLatin1String("user"))
            continue;
        const QString user = sessionUser(session);
        if (user.isEmpty())
            continue;
        const qint64 when = session.value(QStringLiteral("REALTIME")).toLongLong();
        if (when > newestTime) {
            newestTime = when;
            newest = user;
        }
    }

    if (!newest.isEmpty()) {
        // Remembered for when nobody is logged in any more. Best effort.
        if (!saved.isEmpty() && readFirstLine(saved) != newest && QDir(QFileInfo(saved).absolutePath()).exists()) {
            AtomicFile::Options options;
            options.mode = Program::isDaemon() ? 0644 : 0600;
            AtomicFile::write(saved, newest.toUtf8() + '\n', options);
        }
        return newest;
    }
    const QString remembered = readFirstLine(saved);
    return remembered.isNull() ? emptyText() : remembered;
}

// ---- System facts -----------------------------------------------------------

QString HVUtility::getHardwareType()
{
    struct utsname u;
    if (uname(&u) != 0)
        return emptyText();
    return QString::fromLocal8Bit(u.machine);
}

QString HVUtility::systemArchitecture()
{
    return getHardwareType();
}

bool HVUtility::optimizeCpuDefaultValue()
{
    return systemArchitecture() == QLatin1String("x86_64");
}

QString HVUtility::MacOSVersion()
{
    const auto v = versionNumbers(osVersionText());
    return QStringLiteral("%1.%2").arg(v[0]).arg(v[1]);
}

QString HVUtility::MacOSVersionWithAllDigits()
{
    const auto v = versionNumbers(osVersionText());
    return QStringLiteral("%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]);
}

QString HVUtility::getOSVersion()
{
    return osVersionText();
}

QString HVUtility::operatingSystemVersionString()
{
    struct utsname u;
    const QString build = uname(&u) == 0 ? QString::fromLocal8Bit(u.release) : emptyText();
    return QStringLiteral("Version %1 (Build %2)").arg(osVersionText(), build);
}

bool HVUtility::isMojaveOrLaterOS() { return false; }

bool HVUtility::isVenturaOrLaterOS() { return false; }

// ---- Application identity ---------------------------------------------------

QString HVUtility::applicationName()
{
    return HVLocalizedString(QStringLiteral("ApplicationName"));
}

bool HVUtility::isSolvaneApplication()
{
    return applicationName() == QLatin1String("Solvane");
}

QString HVUtility::getUserAgent()
{
    return QStringLiteral("Solvane Mac") + QLatin1Char(':') + bundleVersion();
}

QString HVUtility::bundleVersion()
{
    return QStringLiteral(SOLVANE_VERSION);
}
