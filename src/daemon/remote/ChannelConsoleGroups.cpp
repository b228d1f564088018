// The console groups of the account, from the account web server. The user
// name and password travel sealed under the field key ("LoginRequestKey",
// shared with the sign-in requests) inside TLS; no field is traced.
#include "remote/ChannelReadWriteOperation.h"

#include "utility/HavrelExtension.h"
#include "net/DomainResponseHandler.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QJsonObject>
#include <QUrl>

bool ChannelReadWriteOperation::getGroupNameForUser(const QString &user, const QString &scrambledPassword)
{
    if (!DomainResponseHandler::isValidResponse()) {
        trace(QStringLiteral("Proxy Failure:get group name failed"));
        return false;
    }
    trace(QStringLiteral("Get group name for User: %1 Profile: %2").arg(user, mProfileName));
    const QString key = HVLocalizedString(QStringLiteral("LoginRequestKey"));
    const std::optional<QByteArray> passwordBlock = HVUtility::randomDataOfLength(16);
    const std::optional<QByteArray> userBlock = HVUtility::randomDataOfLength(16);
    const QString host = HVLocalizedString(QStringLiteral("AccountWebHost"));
    QUrl url(QStringLiteral("https://") + host);
    if (!passwordBlock || !userBlock || key.isEmpty() || host.isEmpty() || !url.isValid() || url.host().isEmpty())
        return false;
    url.setPath(QStringLiteral("/solvane/remote/websock/user_groups"));
    const QString pwd =
        HVUtility::encryptURLComponent(*passwordBlock, HavrelExtension::decryptedString(scrambledPassword), key);
    const QString auth = HVUtility::encryptURLComponent(*userBlock, user, key);
    if (pwd.isEmpty() || auth.isEmpty())
        return false;
    const QByteArray body = "uname=" + QUrl::toPercentEncoding(user) + "&pwd=" + QUrl::toPercentEncoding(pwd)
                            + "&auth=" + QUrl::toPercentEncoding(auth);
    HttpError error;
    // The group request waits a minute for its answer and names the client
    // as the account host's other requests do.
    const std::optional<QJsonValue> reply =
        LongPoll::httpsCall(url, body, &error, false, 60000, HVUtility::getUserAgent().toUtf8());
    if (error.domain == QLatin1String("JSON"))
        trace(QStringLiteral("Error code : %1  while clearing inactive browsers User: %2 Profile: %3 ")
                  .arg(error.code)
                  .arg(user, mProfileName));
    // Only an answer that names the groups changes them: a refusal is no
    // statement that the account left every group.
    // A "grps" that is not text (a number, a list) names no groups either.
    if (!reply || !reply->isObject() || !reply->toObject().value(QStringLiteral("grps")).isString()) {
        trace(QStringLiteral("Get group name failed for User: %1 Profile: %2").arg(user, mProfileName));
        return false;
    }
    QStringList groups;
    for (const QString &g : reply->toObject().value(QStringLiteral("grps")).toString().split(u','))
        if (!g.trimmed().isEmpty())
            groups << g.trimmed();
    groups.removeDuplicates();
    QMutexLocker lock(&mGroupLock);
    mGroupNames = groups;
    return true;
}

QStringList ChannelReadWriteOperation::groupNames() const
{
    QMutexLocker lock(&mGroupLock);
    return mGroupNames;
}

void ChannelReadWriteOperation::setGroupNames(const QStringList &groups)
{
    QMutexLocker lock(&mGroupLock);
    mGroupNames = groups;
}
