#include "vorn/QuotaControllers.h"

#include "model/HVXMLParserController.h"
#include "utility/HavrelExtension.h"
#include "user/User.h"
#include "net/DomainResponseHandler.h"
#include "utility/ProxySettings.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/VornCommandSupport.h"

#include <QUrl>

namespace {

using VornCommand::giveProxyCredentials;
using VornCommand::secureAddress;

const char kValidationFailure[] = "EmailValidationFailure";
// The argument sets of the two quota commands.
const int kLiveQuotaSet = 4;
const int kQuotaFromFileSet = 5;
// The column option of quota lines.
const int kQuotaColumns = 5;

void trace(const QString &message)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(message, true);
}

QByteArray formBody(const QString &userKey, const QString &user, const QString &passwordKey, const QString &password)
{
    using HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey;
    return QStringLiteral("%1=%2&%3=%4")
        .arg(userKey, stringByAddingRFC3875PercentEscapesUsingEncodingForKey(user), passwordKey,
             stringByAddingRFC3875PercentEscapesUsingEncodingForKey(password))
        .toUtf8();
}

// The attribute maps of the reply's elements that have attributes, in
// document order.
QList<QVariantMap> attributeItems(const QByteArray &data)
{
    HVXMLParserController parser(data);
    parser.parseXML();
    return parser.iTemArray();
}

// Hands a finished connection to the event loop for release: the delegate
// may then drop the controller from its callback.
void releaseLater(std::unique_ptr<ScriptURLConnection> &connection)
{
    if (connection)
        connection.release()->deleteLater();
}

} // namespace

// ============================================================================
// VornQuotaController

VornQuotaController::VornQuotaController(QObject *parent)
    : QObject(parent), mCommandExe(new SVCommandExcecuter(this))
{
}

VornQuotaController::~VornQuotaController() = default;

void VornQuotaController::setProxyObjectWithSettingsFile(const QString &path)
{
    mProxyObject = ProxySettings::utilityProxy(PropertyList::readDictionary(path));
}

QString VornQuotaController::proxyArgument() const
{
    return ProxySettings::utilityArgument(mProxyObject);
}

void VornQuotaController::runCalQuota()
{
    trace(QStringLiteral("RunCalQuota called"));
    setProxyObjectWithSettingsFile(SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::ProxySetting));
    if (mCommandType == QLatin1String("FromFile"))
        calculateQuotaFromFile();
    else
        calculateQuotaWithError();
}

bool VornQuotaController::calculateQuotaFromFile()
{
    startRun(kQuotaFromFileSet);
    return true;
}

bool VornQuotaController::calculateQuotaWithError()
{
    startRun(kLiveQuotaSet);
    return true;
}

void VornQuotaController::startRun(int argumentSet)
{
    mRunIsFromFile = argumentSet == kQuotaFromFileSet;
    UtilityArgumentRequest request;
    request.proxyargument = proxyArgument();
    UtilityArgumentList list =
        SVSupportFileManager::svFileManager()->getArgumentsForOperationType(argumentSet, false, request, true);
    mSecrets = std::move(list.secrets);

    mCommandExe->setCommandString(mSVSExecutorPath);
    mCommandExe->setCommandArguments(list.arguments);
    mCommandExe->setDelegate(this);
    mCommandExe->performAsynchronousExecutionFor(0, QString());
}

void VornQuotaController::vornTaskFinished(SVCommandExcecuter *executer)
{
    mSecrets.reset();
    const QString output = executer->outStr();
    const QString error = executer->errorStr();

    const bool failed = output.contains(QLatin1String("ERROR")) || output.contains(QLatin1String("error"))
                        || error.contains(QLatin1String("ERROR")) || error.contains(QLatin1String("error"))
                        || output == QLatin1String("connection established\n");
    if (failed) {
        trace(QStringLiteral("Quota failed with error:%1 Output:%2 retry count:%3")
                  .arg(error, output, QString::number(mQuotaRetryCount)));
        const int before = mQuotaRetryCount++;
        if (before >= kMaxRetries) {
            trace(QStringLiteral("Quota failed ...Quota retry count limit exceeded:%1").arg(mQuotaRetryCount));
            if (mDelegateObj)
                mDelegateObj->VornQuotaCalculationDidFailWithError(output, this);
            return;
        }
        // A retry is always the live command. It starts from the event loop,
        // not from inside the executor's own completion.
        Timing::singleShot(mShouldWaitForRetry ? kRetryWaitMs : 0, this, [this] { calculateQuotaWithError(); });
        return;
    }

    trace(QStringLiteral("Quota Success with Output:%1 ").arg(output));
    if (!output.isEmpty()) {
        handleSuccess(output);
        return;
    }

    // Nothing came back: the two refusals worth showing, else no text.
    QString shown;
    for (const QString &phrase : {QStringLiteral("account is under maintenance"),
                                 QStringLiteral("encryption verification failed")}) {
        if (error.contains(phrase)) {
            shown = HVLocalizedString(phrase);
            break;
        }
    }
    if (mDelegateObj)
        mDelegateObj->VornQuotaCalculationDidFailWithError(shown, this);
}

void VornQuotaController::handleSuccess(const QString &output)
{
    mQuotaRetryCount = 0;

    // An element the utility broke over two lines is put together again.
    const QStringList pieces = output.split(u'\n');
    QStringList lines;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString line = pieces.at(i);
        while (line.startsWith(u'<') && !line.endsWith(u'>') && i + 1 < pieces.size())
            line += u' ' + pieces.at(++i);
        lines.append(line);
    }

    QString used;
    QString total;
    QString files;
    QuotaHandlerData record;
    for (const QString &line : std::as_const(lines)) {
        if (HVSYNCParser::ParseLineStr(line, record, kQuotaColumns) != 0)
            continue;
        if (!record.usedQuota().isNull())
            used = record.usedQuota();
        if (!record.totalQuota().isNull())
            total = record.totalQuota();
        if (!record.totalFilesCount().isNull())
            files = record.totalFilesCount();
    }
    // The quota file's used figure carries the time it was taken after a
    // blank.
    if (mRunIsFromFile && !used.isNull())
        used = used.section(u' ', 0, 0);

    auto orEmpty = [](const QString &v) { return v.isNull() ? QStringLiteral("") : v; };
    const QVariantMap result{{QStringLiteral("usedquota"), orEmpty(used)},
                             {QStringLiteral("totalquota"), orEmpty(total)},
                             {QStringLiteral("filecount"), orEmpty(files)}};
    if (mDelegateObj)
        mDelegateObj->VornQuotaCalculationDidFinishSuccessfully(this, result);
}

// ============================================================================
// VornQuotaCalculation

VornQuotaCalculation::VornQuotaCalculation(QObject *parent) : QObject(parent) {}

VornQuotaCalculation::~VornQuotaCalculation()
{
    if (mConnection)
        mConnection->stopLoading();
}

void VornQuotaCalculation::setMValidatorConnectionObj(ScriptURLConnection *connection)
{
    if (mConnection.get() == connection)
        return;
    if (mConnection)
        mConnection->stopLoading();
    mConnection.reset(connection);
}

QUrl VornQuotaCalculation::quotaAddress()
{
    User *user = User::sharedUser();
    QString server = user->WebServerIP();
    if (HVUtility::isPrivateCloud())
        server = HVUtility::getWebSvrIP(server);
    const QString port = HVUtility::getVornWebSrvPort();
    const QString host = port.isNull() ? user->WebServerAddress() : server + u':' + port;
    return secureAddress(host, QStringLiteral("/vorn/getAccountQuota"));
}

void VornQuotaCalculation::calculateQuota()
{
    mIsRunning = true;
    const QUrl url = quotaAddress();
    if (!url.isValid()) {
        trace(QStringLiteral("\nVorncalculateQuota: no valid web server address \n"));
        fail();
        return;
    }
    HttpRequest request(url, "POST");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    User *user = User::sharedUser();
    request.body = formBody(QStringLiteral("uid"), user->UserName().toLower(), QStringLiteral("pwd"), user->Password());

    setMValidatorConnectionObj(new ScriptURLConnection(request));
    giveProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
    trace(QStringLiteral("\nVorncalculateQuota \n"));
}

void VornQuotaCalculation::fail()
{
    releaseLater(mConnection);
    mIsRunning = false;
    if (mDelegate)
        mDelegate->VornRestQuotaCalculationDidFailWithError(QString::fromLatin1(kValidationFailure), this);
}

void VornQuotaCalculation::connectionFailedWithError(const HttpError &, ScriptURLConnection *connection)
{
    if (connection != mConnection.get()) {
        mIsRunning = false;
        return;
    }
    fail();
}

void VornQuotaCalculation::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection != mConnection.get()) {
        mIsRunning = false;
        return;
    }
    releaseLater(mConnection);
    parseValidationOutput(data);
}

void VornQuotaCalculation::parseValidationOutput(const QByteArray &data)
{
    const QList<QVariantMap> items = attributeItems(data);
    const QVariantMap first = items.value(0);
    const QStringList keys = {QStringLiteral("totalquota"), QStringLiteral("usedquota")};
    QVariantMap result;
    for (const QString &key : keys) {
        if (first.contains(key))
            result.insert(key, first.value(key).toString());
    }
    // No item, or a first item without any figure (what a refusal answers):
    // there is no quota to show.
    if (result.isEmpty()) {
        fail();
        return;
    }
    mIsRunning = false;
    if (mDelegate)
        mDelegate->VornRestQuotaCalculationDidFinishSuccessfully(result);
}

// ============================================================================
// CGIQuotaController

CGIQuotaController::CGIQuotaController(QObject *parent) : QObject(parent) {}

CGIQuotaController::~CGIQuotaController()
{
    if (mConnection)
        mConnection->stopLoading();
}

QUrl CGIQuotaController::scriptAddress()
{
    return secureAddress(HVLocalizedString(QStringLiteral("AccountScriptHost")),
                         QStringLiteral("/cgi-bin/v1/user-details.cgi"));
}

void CGIQuotaController::handleConnecionFailure()
{
    trace(QStringLiteral("Proxy Failure:quota calculation failed"));
    releaseLater(mConnection);
    mIsRunning = false;
    if (mDelegate)
        mDelegate->CGIQuotaCalculationDidFailWithError(QString::fromLatin1(kValidationFailure), this);
}

void CGIQuotaController::runCalQuota()
{
    if (!DomainResponseHandler::isValidResponse()) {
        handleConnecionFailure();
        return;
    }
    mIsRunning = true;
    const QUrl url = scriptAddress();
    if (!url.isValid()) {
        trace(QStringLiteral("Quota script: no valid account-script host"));
        releaseLater(mConnection);
        mIsRunning = false;
        if (mDelegate)
            mDelegate->CGIQuotaCalculationDidFailWithError(QString::fromLatin1(kValidationFailure), this);
        return;
    }
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    User *user = User::sharedUser();
    request.body = formBody(QStringLiteral("username"), user->UserName(), QStringLiteral("password"), user->Password());
    const HttpRequest retryRequest = request;

    if (mConnection)
        mConnection->stopLoading();
    mConnection = std::make_unique<ScriptURLConnection>(request, retryRequest);
    giveProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
}

void CGIQuotaController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection != mConnection.get()) {
        mIsRunning = false;
        return;
    }
    releaseLater(mConnection);
    mIsRunning = false;
    parseValidationOutput(data);
}

void CGIQuotaController::connectionFailedWithError(const HttpError &, ScriptURLConnection *connection)
{
    const bool own = connection == mConnection.get();
    mIsRunning = false;
    if (!own)
        return;
    releaseLater(mConnection);
    if (mDelegate)
        mDelegate->CGIQuotaCalculationDidFailWithError(QString::fromLatin1(kValidationFailure), this);
}

void CGIQuotaController::parseValidationOutput(const QByteArray &data)
{
    const QList<QVariantMap> items = attributeItems(data);
    const QVariantMap first = items.value(0);
    // A refused sign-in answers with an element that carries no quota: that
    // is a failure, not a quota of "(null)".
    if (items.isEmpty() || (!first.contains(QStringLiteral("quota")) && !first.contains(QStringLiteral("quota_used")))) {
        if (mDelegate)
            mDelegate->CGIQuotaCalculationDidFailWithError(QString::fromLatin1(kValidationFailure), this);
        return;
    }
    auto figure = [&](const QString &key) {
        return first.contains(key) ? first.value(key).toString() : QStringLiteral("(null)");
    };
    const QVariantMap result{{QStringLiteral("totalquota"), figure(QStringLiteral("quota"))},
                             {QStringLiteral("usedquota"), figure(QStringLiteral("quota_used"))}};
    if (mDelegate)
        mDelegate->CGIQuotaCalculationDidFinishSuccessfully(result);
}
