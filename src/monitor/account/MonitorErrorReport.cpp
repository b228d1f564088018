#include "monitor/account/MonitorErrorReport.h"

#include "monitor/MonitorFileRegistry.h"
#include "monitor/account/SharedAccount.h"
#include "net/DomainResponseHandler.h"
#include "net/ScriptURLConnection.h"
#include "utility/AlertAsker.h"
#include "logs/ErrorReportText.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "user/User.h"
#include "vorn/VornCommandSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace monitor {

namespace {

QString appName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

QVariantMap loginDetails()
{
    return files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath));
}

bool flagOf(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QLatin1String(key));
    return v.toBool() || v.toString() == QLatin1String("1");
}

} // namespace

// ---- Builder -------------------------------------------------------------------------

const QList<QPair<QString, QString>> &ErrorReportBuilder::logSections()
{
    static const QList<QPair<QString, QString>> sections{
        {QStringLiteral("Daemon Session Log"), QStringLiteral("ScheduledBackupLog")},
        {QStringLiteral("Enumeration Trace Log"), QStringLiteral("DeduplicationTraceFilePath")},
        {QStringLiteral("Interactive Trace Log"), QStringLiteral("InteractiveTraceFilePath")},
        {QStringLiteral("Backup Log"), QStringLiteral("OperationTraceFilePath")},
        {QStringLiteral("AppInterface Trace Log"), QStringLiteral("AppInterfaceTraceFilePath")},
        {QStringLiteral("Daemon Trace Log"), QStringLiteral("DaemonTraceFilePath")},
        {QStringLiteral("Schedule Trace Log"), QStringLiteral("ScheduleTraceFilePath")},
        {QStringLiteral("Monitor Trace Log"), QStringLiteral("MonitorTraceFilePath")},
        {QStringLiteral("Remote Trace Log"), QStringLiteral("RemoteTraceFile")},
        {QStringLiteral("Interactive Session Log"), QStringLiteral("InteractiveSessionLog")},
        {QStringLiteral("Sync Daemon Trace Log"), QStringLiteral("SyncDaemonTraceLogFilePath")},
    };
    return sections;
}

QString ErrorReportBuilder::userTag(const QString &user, bool dedup, bool thinClient, bool dedupEnabled, bool vornUser)
{
    if (dedup)
        return user + QStringLiteral("[D]") + (thinClient ? QString() : dedupEnabled ? QStringLiteral("[1]") : QStringLiteral("[0]"));
    return vornUser ? user : user + QStringLiteral("[L]");
}

QString ErrorReportBuilder::subject(const QString &ticket)
{
    const QString base = QStringLiteral("%1 Mac error report").arg(appName());
    return ticket.isEmpty() ? base : base + QStringLiteral(" [#%1]").arg(ticket);
}

ErrorReport::Facts ErrorReportBuilder::facts(const QString &user, const QString &gatewayIp)
{
    ErrorReport::Facts f = ErrorReport::systemFacts();
    f.architecture = HVUtility::systemArchitecture();
    f.gatewayIp = gatewayIp;
    const QVariantMap proxy = files::readDictionary(files::path(QStringLiteral("ProxySetting")));
    f.viaProxy = !proxy.isEmpty() && proxy.value(QStringLiteral("ProxyEnable")).toInt() != 0;

    const bool dedup = HVUtility::isDedupServer();
    const bool thin = HVUtility::isThinClient();
    const QVariantMap dedupSettings = files::readDictionary(files::path(QStringLiteral("DeduplicationSettingFilePath"), {user}));
    // The shared account record is the signed-in account's: a storage-service
    // account is never tagged as a classic one.
    loadSharedAccount(loginDetails());
    f.userPart = userTag(user, dedup, thin, flagOf(dedupSettings, "deduplicationEnabled"), User::sharedUser()->isVornUser());
    if (dedup && !thin && flagOf(loginDetails(), "dedup_enabled"))
        f.optimizeCpu = flagOf(dedupSettings, "OptimizeCpu");

    const QVariantMap details = files::readDictionary(files::path(QStringLiteral("UserDetailsPath"), {user}));
    if (details.contains(QStringLiteral("TOTALQUOTASIZE")) && details.contains(QStringLiteral("USEDQUOTASIZE"))) {
        f.quotaMB = HavrelExtension::decryptedString(details.value(QStringLiteral("TOTALQUOTASIZE")).toString()).toDouble();
        f.usedMB = HavrelExtension::decryptedString(details.value(QStringLiteral("USEDQUOTASIZE")).toString()).toDouble();
    }
    f.sizesAsText = true;
    addSyncFacts(&f, user);
    for (const auto &[section, key] : logSections())
        f.logs.append({section, ErrorReport::logTail(files::path(key), ErrorReport::kMonitorLogTail)});
    const QVariantMap defaults = files::readDictionary(files::path(QStringLiteral("AppDefaultSettings")));
    if (!user.isEmpty() && defaults.contains(user))
        f.appSettings = defaults.value(user).toMap();
    f.machineDetails = machineDetails();
    f.sessionLogs = SendErrorReportController::syncSessionLogs(files::path(QStringLiteral("SessionLogsNewFolderPath")));
    f.releaseDate = HVLocalizedString(QStringLiteral("ApplicationReleaseDate"));
    return f;
}

void ErrorReportBuilder::addSyncFacts(ErrorReport::Facts *f, const QString &user)
{
    // Only a sync user of this computer has sync lines, and only when the
    // account's sync details say how much it uses.
    const QVariantMap state = files::readDictionary(files::path(QStringLiteral("SyncEnableStateFilePath")));
    if (user.isEmpty() || !state.value(user.toLower()).toBool())
        return;
    const QVariantMap details = files::readDictionary(files::path(QStringLiteral("SyncDetailsFilePath"), {user}));
    if (!details.contains(QStringLiteral("USEDQUOTASIZE")))
        return;
    f->syncUsedMB = details.value(QStringLiteral("USEDQUOTASIZE")).toDouble();
    QFile index(files::path(QStringLiteral("IndexFileInfoPath"), {user}));
    if (index.open(QIODevice::ReadOnly))
        f->syncIndex = QString::fromUtf8(index.readAll());
}

QString ErrorReportBuilder::machineDetails()
{
    // The daemon keeps the computer's details in a file every user may
    // read; before its first report the monitor reads them itself.
    QFile cache(files::path(QStringLiteral("MachineDetails")));
    if (cache.open(QIODevice::ReadOnly)) {
        const QString cached = QString::fromUtf8(cache.readAll()).trimmed();
        if (!cached.isEmpty())
            return cached;
    }
    auto firstValue = [](const QString &path, const QString &key) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line.section(QLatin1Char(':'), 0, 0).trimmed() == key)
                return line.section(QLatin1Char(':'), 1).trimmed();
        }
        return QString();
    };
    QStringList lines;
    QFile model(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (model.open(QIODevice::ReadOnly))
        if (const QString name = QString::fromUtf8(model.readAll()).trimmed(); !name.isEmpty())
            lines << QStringLiteral("Model Name: ") + name;
    if (const QString cpu = firstValue(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name")); !cpu.isEmpty())
        lines << QStringLiteral("Processor Name: ") + cpu;
    if (const QString memory = firstValue(QStringLiteral("/proc/meminfo"), QStringLiteral("MemTotal")); !memory.isEmpty())
        lines << QStringLiteral("Memory: %1 GB")
                     .arg(qRound64(double(memory.section(QLatin1Char(' '), 0, 0).toLongLong()) / (1024.0 * 1024.0)));
    return lines.join(QLatin1Char('\n'));
}

QString ErrorReportBuilder::reportText(const QVariantMap &form, const QString &gatewayIp)
{
    return ErrorReport::reportText(form, facts(form.value(QStringLiteral("userName")).toString(), gatewayIp));
}

QByteArray ErrorReportBuilder::requestBody(const QVariantMap &form, const QString &gatewayIp)
{
    // Every field is encoded in full, so the message arrives as typed.
    return ErrorReport::formBody({{"EMAIL", HVLocalizedString(QStringLiteral("ErrorReportMailbox"))},
                                  {"SUBJECT", subject(form.value(QStringLiteral("tno")).toString())},
                                  {"CONTENT", reportText(form, gatewayIp)},
                                  {"user_email", form.value(QStringLiteral("email")).toString()}});
}

// ---- The address the account host sees ------------------------------------------------

class MonitorErrorReportForm::AddressLookup : public ScriptURLConnectionDelegate {
public:
    explicit AddressLookup(MonitorErrorReportForm *form) : mForm(form) {}

    void start()
    {
        if (loginDetails().isEmpty() || !DomainResponseHandler::isValidResponse()) {
            mForm->addressKnown(QString());
            return;
        }
        HttpRequest request(VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")),
                                                       QStringLiteral("/solvane/app/getRemoteIP")),
                            "GET");
        request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        request.timeoutMs = 60000;
        mConnection = std::make_unique<ScriptURLConnection>(request, std::nullopt);
        VornCommand::giveProxyCredentials(*mConnection);
        mConnection->setDelegate(this);
        mConnection->startLoading();
    }

    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override
    {
        if (connection != mConnection.get())
            return;
        const QString address = QJsonDocument::fromJson(data).object().value(QStringLiteral("remoteIp")).toString();
        done();
        mForm->addressKnown(address);
    }

    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override
    {
        if (connection != mConnection.get())
            return;
        HVBackupProgressLogger::progressLogger()->logRemoteTrace(
            QStringLiteral("Error in gettting pulic IP with  error  :%1").arg(error.description), true);
        done();
        mForm->addressKnown(QString());
    }

    ~AddressLookup() override
    {
        if (mConnection)
            mConnection->stopLoading();
    }

private:
    // The callback runs inside the connection: it is deleted later.
    void done()
    {
        if (mConnection)
            mConnection.release()->deleteLater();
    }

    MonitorErrorReportForm *mForm;
    std::unique_ptr<ScriptURLConnection> mConnection;
};

// ---- Form --------------------------------------------------------------------------------

MonitorErrorReportForm::MonitorErrorReportForm(QWidget *parent)
    : SendErrorReportController(parent), mLookup(std::make_unique<AddressLookup>(this))
{
    // The subject is shown only (the request names its own), so Tab goes
    // e-mail, phone, ticket, message, Send.
    subjectField()->setReadOnly(true);
    subjectField()->setFocusPolicy(Qt::NoFocus);
    setTabOrder(ticketField(), messageTextArea());
}

MonitorErrorReportForm::~MonitorErrorReportForm() = default;

void MonitorErrorReportForm::sendErrorReport()
{
    HVLogger::logMonitorTrace(QStringLiteral("Start of sendErrorReport: In SchedulerController"));
    if (isSending() || !sendButton()->isEnabled())
        return;
    const QString email = emailField()->text();
    if (!HVUtility::isEmailID(email)) {
        if (AlertAsker *asker = AlertAsker::installed())
            asker->ask(email.isEmpty() ? QStringLiteral("Enter an email address ")
                                       : QStringLiteral("Provide a valid email address"),
                       appName(), QStringLiteral("OK"));
        return;
    }
    setBusy(true);
    mLookup->start();
    HVLogger::logMonitorTrace(QStringLiteral("Exit of sendErrorReport: In SchedulerController"));
}

void MonitorErrorReportForm::addressKnown(const QString &address)
{
    mGatewayIp = address;
    if (messageTextArea()->toPlainText().trimmed().isEmpty()) {
        setBusy(false);
        if (AlertAsker *asker = AlertAsker::installed())
            asker->ask(QStringLiteral("Enter your feedback/query."), appName(), QStringLiteral("OK"));
        return;
    }
    PostForm form;
    form.proxyFailureTrace = QStringLiteral("Proxy failure:Send error report failed in schedular controller");
    // A report lost to one dropped connection is tried again.
    form.retried = true;
    postReport(form);
}

QString MonitorErrorReportForm::reportText() const
{
    return ErrorReportBuilder::reportText(form(), mGatewayIp);
}

QByteArray MonitorErrorReportForm::requestBody() const
{
    return ErrorReportBuilder::requestBody(form(), mGatewayIp);
}

} // namespace monitor
