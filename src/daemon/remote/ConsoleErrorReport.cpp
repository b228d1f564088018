#include "remote/ConsoleErrorReport.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "remote/RemoteContext.h"
#include "registries/FileRegistry.h"
#include "utility/HavrelExtension.h"
#include "net/DomainResponseHandler.h"
#include "net/ProxySupportURLConnection.h"
#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "remote/ConsoleUserFiles.h"
#include "remote/LongPollProtocol.h"
#include "remote/RemoteOperations.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/urlEncode.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

namespace ConsoleErrorReport {

namespace {

constexpr int kMaxSessionLogDepth = 8;
// What a report carries of one trace log: its last characters.
constexpr qsizetype kLogTail = 13312;
// The most a report reads of one session log: the newest part of a larger one.
constexpr qint64 kSessionLogTailBytes = 4 << 20;

// The end of a file in the profile's home, read as that user's file: at
// most maxBytes of its tail, cut after a broken UTF-8 sequence at the cut.
QString tailText(const QString &profile, const QString &path, qint64 maxBytes)
{
    if (path.isEmpty() || Paths::homeHolding(profile, path).isEmpty())
        return QString();
    OwnFileReader::Options options;
    options.maxBytes = maxBytes;
    options.rootOwnedToo = true;
    options.tail = true;
    QByteArray bytes = OwnFileReader::readOfUser(profile, path, nullptr, options).value_or(QByteArray());
    qsizetype lead = 0;
    while (lead < bytes.size() && lead < 3 && (uchar(bytes.at(lead)) & 0xC0) == 0x80)
        ++lead;
    return QString::fromUtf8(bytes.mid(lead));
}

QString field(const QVariantMap &form, const char *key)
{
    return form.value(QLatin1String(key)).toString();
}

// A property list in the profile's home, read without following links.
QVariantMap userDictionary(const QString &profile, const QString &path)
{
    if (path.isEmpty())
        return {};
    const QString text = ConsoleUserFiles::readText(profile, path);
    return text.isEmpty() ? QVariantMap() : PropertyList::fromData(text.toUtf8()).toMap();
}

// A settings template with its "%@" placeholders filled in order (a name
// holding "%@" itself is not filled again).
QString userTemplate(const char *key, const QStringList &values)
{
    return FileRegistry::fillPlaceholders(HVLocalizedString(QLatin1String(key)), values);
}

double megabytes(const QVariant &scrambled)
{
    return HavrelExtension::decryptedString(scrambled.toString()).toDouble();
}

// The session logs below `folder` whose path relative to `logs` starts
// with "SVSync", in the walk's order.
void collectSessionLogs(const QString &profile, const QString &home, const QString &logs, const QString &relative,
                        int depth, QStringList *out)
{
    if (depth > kMaxSessionLogDepth)
        return;
    const SafeFs::Fd folder = SafeFs::openFolder(home, relative.isEmpty() ? logs : logs + u'/' + relative);
    QByteArrayList names;
    if (!folder || !SafeFs::entryNames(folder.get(), &names))
        return;
    for (const QByteArray &raw : names) {
        const QString name = QFile::decodeName(raw);
        const QString path = relative.isEmpty() ? name : relative + u'/' + name;
        if (!path.startsWith(QLatin1String("SVSync")))
            continue;
        struct stat st {};
        if (::fstatat(folder.get(), raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            collectSessionLogs(profile, home, logs, path, depth + 1, out);
        else if (S_ISREG(st.st_mode))
            *out << tailText(profile, logs + u'/' + path, kSessionLogTailBytes);
    }
}

// The lines of a machine-wide trace that belong to this account: the
// daemon's traces serve every user of the computer, and one user's report
// never carries another's paths or account names. A line counts when it
// names the account or lies in the profile's home; the tail is then cut as
// for a whole log.
QString accountLines(const QString &path, const QString &account, const QString &home)
{
    if (account.isEmpty() || path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The newest part of a large log is the part a report needs.
    constexpr qint64 kReadAtMost = 8 << 20;
    if (file.size() > kReadAtMost)
        file.seek(file.size() - kReadAtMost);
    const QString text = QString::fromUtf8(file.readAll());
    QString kept;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (line.contains(account, Qt::CaseInsensitive) || (!home.isEmpty() && line.contains(home + u'/'))) {
            kept += line;
            kept += u'\n';
        }
    }
    return kept.size() <= kLogTail ? kept : kept.right(kLogTail);
}

} // namespace

QByteArray requestBody(const QVariantMap &form, const QString &report, const QString &mailbox,
                       const QString &appFullName)
{
    const QString ticket = field(form, "tno");
    const QString subject = ticket.isEmpty() ? QStringLiteral("%1 Mac error report").arg(appFullName)
                                             : QStringLiteral("%1 Mac error report [#%2]").arg(appFullName, ticket);
    return ErrorReport::formBody({{"EMAIL", mailbox},
                                  {"SUBJECT", subject},
                                  {"CONTENT", report},
                                  {"user_email", field(form, "email")}});
}

Facts gather(const RemoteContext &context, const QVariantMap &form, const QString &gatewayIp)
{
    const QString user = field(form, "userName");
    const QString profile = field(form, "profile");
    Facts f = ErrorReport::systemFacts();
    if (const QString arch = HVUtility::systemArchitecture(); !arch.isEmpty())
        f.architecture = arch;
    if (!gatewayIp.isEmpty())
        f.gatewayIp = gatewayIp;
    const QVariantMap proxy = PropertyList::readDictionary(Paths::expandTilde(HVLocalizedString(QStringLiteral("ProxySetting"))));
    f.viaProxy = !proxy.isEmpty() && proxy.value(QStringLiteral("ProxyEnable")).toInt() != 0;

    const QString home = Paths::homeFolder(profile);
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const bool dedup = !user.isEmpty() && context.users->isDedupServerForUserName(user, profile);
    const bool thin = HVUtility::isThinClient();
    const QString dedupSettingsPath =
        home.isEmpty() ? QString()
                       : Paths::expandTilde(userTemplate("DeduplicationSettingFilePath", {user}), profile);
    const QVariantMap dedupSettings = userDictionary(profile, dedupSettingsPath);
    f.userPart = userPart(user, dedup, thin, dedupSettings.value(QStringLiteral("deduplicationEnabled")).toBool());
    if (dedup && !thin && !home.isEmpty()) {
        const QVariantMap login =
            userDictionary(profile, userTemplate("LoginDetailsFilePath", {home, user}));
        if (login.value(QStringLiteral("dedup_enabled")).toBool())
            f.optimizeCpu = dedupSettings.value(QStringLiteral("OptimizeCpu")).toBool();
    }
    const QVariantMap details = userDictionary(profile, files.pathForApplicationFile(DaemonFileCode::UserDetailsPath));
    if (details.contains(QStringLiteral("TOTALQUOTASIZE")) && details.contains(QStringLiteral("USEDQUOTASIZE"))) {
        f.quotaMB = megabytes(details.value(QStringLiteral("TOTALQUOTASIZE")));
        f.usedMB = megabytes(details.value(QStringLiteral("USEDQUOTASIZE")));
    }
    if (!home.isEmpty() && !user.isEmpty()) {
        // A sync user (the sync state's entry for the account) adds the sync
        // space and, when it can be read, the sync index information.
        auto userFile = [&](const char *key) { return Paths::expandTilde(userTemplate(key, {user}), profile); };
        const QVariantMap state =
            userDictionary(profile, Paths::expandTilde(HVLocalizedString(QStringLiteral("SyncEnableStateFilePath")), profile));
        if (state.value(user.toLower()).toBool()) {
            f.syncUsedMB = userDictionary(profile, userFile("SyncDetailsFilePath")).value(QStringLiteral("USEDQUOTASIZE")).toDouble();
            const QString index = ConsoleUserFiles::readText(profile, userFile("IndexFileInfoPath"));
            if (!index.isEmpty())
                f.syncIndex = index;
        }
    }

    // The trace logs are the daemon's own files, shared by every user:
    // only the account's own lines go.
    const QList<QPair<DaemonFileCode, const char *>> traces{
        {DaemonFileCode::DeduplicationTraceFilePath, "Enumeration Trace Log"},
        {DaemonFileCode::ScheduledBackupLog, "Daemon Session Log"},
        {DaemonFileCode::InteractiveTraceFilePath, "Interactive Trace Log"},
        {DaemonFileCode::OperationTraceFilePath, "Backup Log"},
        {DaemonFileCode::AppInterfaceTraceFilePath, "AppInterface Trace Log"},
        {DaemonFileCode::DaemonTraceFilePath, "Daemon Trace Log"},
        {DaemonFileCode::ScheduleTraceFilePath, "Schedule Trace Log"},
        {DaemonFileCode::MonitorTraceFilePath, "Monitor Trace Log"},
        {DaemonFileCode::RemoteTraceFile, "Remote Trace Log"},
        {DaemonFileCode::InteractiveSessionLog, "Interactive Session Log"},
        {DaemonFileCode::SyncDaemonTraceLogFilePath, "Sync Daemon Trace Log"},
    };
    for (const auto &[code, section] : traces) {
        const QString path = files.pathForApplicationFile(code);
        // A log that lies in a user's home is read like that user's files.
        const QString holder = Paths::homeHolding(profile, path);
        const QString text = holder.isEmpty() ? accountLines(path, user, home)
                                              : tailText(profile, path, kLogTail * 4).right(kLogTail);
        f.logs.append({QLatin1String(section), text});
    }

    if (!home.isEmpty()) {
        // The application's default settings of the profile, one entry per
        // account.
        const QVariantMap all = userDictionary(profile, userTemplate("ApplicationUserDefault", {home}));
        if (all.contains(user))
            f.appSettings = all.value(user).toMap();
        const QString logs = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
        if (!logs.isEmpty() && !Paths::homeHolding(profile, logs).isEmpty())
            collectSessionLogs(profile, home, logs, QString(), 0, &f.sessionLogs);
    }
    f.machineDetails = HVDaemonUtility::machineDetails();
    f.releaseDate = HVLocalizedString(QStringLiteral("ApplicationReleaseDate"));
    return f;
}

QString publicAddress()
{
    if (!DomainResponseHandler::isValidResponse())
        return QString();
    const QString host = HVLocalizedString(QStringLiteral("ApplicationHost"));
    QUrl url(QStringLiteral("https://") + host);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty())
        return QString();
    url.setPath(QStringLiteral("/solvane/app/getRemoteIP"));
    HttpRequest request(url, "GET");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.timeoutMs = 60000;
    ProxySupportURLConnection connection;
    HttpError error;
    const std::optional<QByteArray> reply = connection.sendSynchronousRequest(request, nullptr, &error);
    if (!reply) {
        RemoteTrace::line(QStringLiteral("Error in gettting pulic IP with  error  :%1").arg(error.description));
        return QString();
    }
    return QJsonDocument::fromJson(*reply).object().value(QStringLiteral("remoteIp")).toString();
}

bool send(const RemoteContext &context, const QVariantMap &form, QString *error)
{
    const QString gateway = publicAddress();
    if (!HVUtility::isEmailID(field(form, "email"))) {
        RemoteTrace::line(QStringLiteral("Proxy Failure:EmailID not found"));
        if (error)
            *error = QStringLiteral("not an e-mail address");
        return false;
    }
    // A proxy that does not reach the service as itself gets no report.
    if (!DomainResponseHandler::isValidResponse()) {
        RemoteTrace::line(QStringLiteral("Proxy Failure:Error in sending error report"));
        if (error)
            *error = QStringLiteral("the proxy did not pass the domain check");
        return false;
    }
    const QString report = reportText(form, gather(context, form, gateway));
    const QString appFullName = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    const QByteArray body =
        requestBody(form, report, HVLocalizedString(QStringLiteral("ErrorReportMailbox")), appFullName);
    RemoteOperations *operations = RemoteOperations::installed();
    QString failure;
    std::optional<QByteArray> reply;
    // One more attempt after a failed one.
    for (int attempt = 0; attempt < 2 && !reply && operations; ++attempt)
        reply = operations->postAccountScript(HVLocalizedString(QStringLiteral("ErrorReportScriptPath")), body, &failure);
    if (!reply) {
        RemoteTrace::line(QStringLiteral("Error in sending error report :%1").arg(failure));
        if (error)
            *error = failure;
        return false;
    }
    // The reply in the encoding the channels use, so that a reply of
    // several lines stays one trace line.
    RemoteTrace::line(
        QStringLiteral("Sending error report response : %1").arg(urlEncode::encodePerRequirement(QString::fromUtf8(reply->left(200)))));
    return true;
}

} // namespace ConsoleErrorReport
