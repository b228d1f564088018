#include "ScriptController.h"

#include "model/HavrelEventsXMLParser.h"
#include "net/DomainResponseHandler.h"
#include "signin/LoginFiles.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "vorn/VornCommandSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString field(const QString &value)
{
    return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
}

QByteArray keyBody(const QString &user, const QString &password, const QString &key)
{
    if (key == QLatin1String("default"))
        return QStringLiteral("username=%1&password=%2&enctype=default").arg(field(user), field(password)).toUtf8();
    return QStringLiteral("username=%1&password=%2&enctype=private&pvtkey=%3")
        .arg(field(user), field(password), field(key))
        .toUtf8();
}

} // namespace

ScriptController::ScriptController(QObject *parent) : QObject(parent) {}

ScriptController::~ScriptController()
{
    for (ScriptURLConnection *connection : findChildren<ScriptURLConnection *>(Qt::FindDirectChildrenOnly))
        connection->stopLoading();
}

QString ScriptController::connectionFailureText()
{
    return QStringLiteral("Failed to login. Ensure that you do not have an intermittent internet connection.");
}


void ScriptController::CreateSolvaneSyncAccount(const QString &user, const QString &password, const QString &key)
{
    start(HVLocalizedString(QStringLiteral("ApplicationHost")), QStringLiteral("/solvanee/appjsp/SVELiteSyncAccountConfigure.jsp"), false,
          keyBody(user, password, key), false, true,
          QStringLiteral("Proxy Failure:Create Solvane sync account details failed"));
}

void ScriptController::GetSolvanesyncAccountUsernameAndPassword(const QString &user, const QString &password,
                                                                const QString &key)
{
    start(HVLocalizedString(QStringLiteral("AccountScriptHost")), QStringLiteral("/cgi-bin/v1/user-details.cgi"), true,
          keyBody(user, password, key), false, true,
          QStringLiteral("Proxy Failure:Get Solvane sync account details failed"));
}

void ScriptController::getAccountDetails(const QString &syncUser, const QString &syncPassword)
{
    LoginFiles::trace(QStringLiteral("login/appLogin called for user : %1").arg(syncUser));
    start(HVLocalizedString(QStringLiteral("SyncHost")), QStringLiteral("/sc/cgi-bin/get_svsync_vorn_details_xml_ip.cgi"), true,
          QStringLiteral("username=%1&password=%2").arg(field(syncUser), field(syncPassword)).toUtf8(), true, false,
          QString());
}

void ScriptController::start(const QString &host, const QString &path, bool emptyQuery, const QByteArray &body,
                             bool json, bool domainCheck, const QString &proxyFailureTrace)
{
    if (domainCheck && !DomainResponseHandler::isValidResponse()) {
        LoginFiles::trace(proxyFailureTrace);
        if (mDelegate)
            mDelegate->connectionError(connectionFailureText(), this);
        return;
    }
    QUrl url = VornCommand::secureAddress(host, path);
    if (!url.isValid()) {
        LoginFiles::trace(QStringLiteral("Sync request has no valid host for %1").arg(path));
        if (mDelegate)
            mDelegate->connectionError(connectionFailureText(), this);
        return;
    }
    if (emptyQuery)
        url.setQuery(QStringLiteral(""));
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = body;
    request.timeoutMs = 120000;
    // An earlier call keeps running: its answer still reaches the delegate.
    auto *connection = new ScriptURLConnection(request, request, this);
    VornCommand::giveProxyCredentials(*connection);
    connection->setDelegate(this);
    connection->setOutPutFormat(json ? QStringLiteral("JSONFORMAT") : QStringLiteral("XMLFORMAT"));
    connection->startLoading();
}

QVariant ScriptController::readReply(const QByteArray &data, bool json, QString *error)
{
    if (json) {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        if (document.isObject())
            return document.object().toVariantMap();
        if (document.isArray())
            return document.array().toVariantList();
        if (error)
            *error = parseError.error == QJsonParseError::NoError ? QStringLiteral("The reply is not a JSON object")
                                                                    : parseError.errorString();
        return QVariant();
    }
    // The reply reader says whether the reply is well-formed; the top
    // element's attributes are the answer, else those of the first element
    // inside that has any (a "<root>" reply's "login").
    const HavrelEventsXMLReply reply = HavrelEventsXMLParser::readReply(data);
    if (!reply.error.isEmpty()) {
        if (error)
            *error = reply.error;
        return QVariant();
    }
    if (!reply.data.isEmpty())
        return reply.data;
    return reply.firstAttributes();
}

void ScriptController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    const bool json = connection->isOutPutInJSONFormat();
    connection->deleteLater();
    QString error;
    const QVariant result = readReply(data, json, &error);
    if (!result.isValid()) {
        // The sync account's password may stand in the reply: only its size
        // is traced.
        LoginFiles::trace(QStringLiteral("Parsing failed. For Data : %1 bytes , Reason : %2").arg(data.size()).arg(error));
        if (mDelegate)
            mDelegate->parsingFailedWithError(error, this);
        return;
    }
    if (mDelegate)
        mDelegate->didScriptControllerFinishedSuccessfully(result, this);
}

void ScriptController::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    connection->deleteLater();
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        QStringLiteral("Connection : %1 , error %2 ").arg(QStringLiteral("sync script"), error.description), true);
    // The cause ("Host ... not found", "Connection refused") is in the
    // daemon trace line above.
    if (mDelegate)
        mDelegate->connectionError(connectionFailureText(), this);
}
