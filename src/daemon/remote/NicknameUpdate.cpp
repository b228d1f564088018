#include "remote/NicknameUpdate.h"

#include "foundation/ProfileFileReads.h"
#include "enumeration/EnumerationRequests.h"
#include "foundation/UserDS.h"
#include "remote/RemoteContext.h"
#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"
#include "platform/PropertyList.h"
#include "remote/LongPollProtocol.h"
#include "remote/ProfileSettingsFiles.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"

#include <QThreadPool>

namespace NicknameUpdate {

QStringList arguments(const Request &r)
{
    QStringList out{QStringLiteral("--nick-update"), QStringLiteral("--xml-output"), QStringLiteral("--encode"),
                    QStringLiteral("--password-file=") + r.passwordFile, QStringLiteral("--pvt-key=") + r.keyFile,
                    QStringLiteral("--nick-name=") + r.nickname, QStringLiteral("--os=") + r.osVersion,
                    QStringLiteral("--location=") + r.location};
    if (!r.deviceId.isEmpty())
        out << QStringLiteral("--device-id=") + r.deviceId;
    out += r.proxyArguments;
    out << QStringLiteral("--port=") + r.port << QStringLiteral("%1@%2::home").arg(r.userName.toLower(), r.serverName);
    return out;
}

bool run(const RemoteContext &context, const QString &profile, const QString &user, const QString &nickname)
{
    const QVariantMap login = ProfileSettingsFiles::read(
        profile, EnumerationRequests::userFilePath(user, profile, QStringLiteral("LoginDetailsFilePath")));
    const QString password = HavrelExtension::decryptedString(login.value(QStringLiteral("EPassword")).toString());
    if (login.isEmpty() || password.isEmpty())
        return false;
    SecretFiles secrets;
    auto secretFile = [&](const QString &name, const QString &clear) {
        QByteArray bytes = clear.toUtf8();
        const QString path = clear.isEmpty() ? QString() : secrets.write(name, bytes);
        bytes.fill('\0');
        return path;
    };
    Request request;
    request.passwordFile = secretFile(QStringLiteral("password"), password);
    request.keyFile =
        secretFile(QStringLiteral("key"), HavrelExtension::decryptedString(login.value(QStringLiteral("encpvtkey")).toString()));
    if (request.passwordFile.isEmpty())
        return false;
    request.nickname = nickname;
    // The service's device records name the system as its other clients
    // do: the fixed family name and the version word of the system's text.
    request.osVersion = QStringLiteral("Mac OS X ")
                        + HVUtility::operatingSystemVersionString().split(u' ', Qt::SkipEmptyParts).value(1);
    request.location = HVLocalizedString(QStringLiteral("DeviceNickUpdateLocation"));
    request.deviceId = ProfileSettingsFiles::read(profile, EnumerationRequests::userFilePath(user, profile, QStringLiteral("DeviceInfoPath")))
                           .value(QStringLiteral("device_id"))
                           .toString();
    request.proxyArguments = ProxySettings::utilityArguments(
        ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(EnumerationRequests::userFilePath(user, profile, QStringLiteral("ProxySetting")))),
        [&](const QByteArray &proxyPassword) { return secrets.write(QStringLiteral("proxy"), proxyPassword); });
    request.port = context.users->getVornSrvPort(profile);
    request.userName = login.value(QStringLiteral("Username")).toString();
    request.serverName = login.value(QStringLiteral("serverName")).toString();

    SVCommandExcecuter runner;
    runner.setCommandString(HVLocalizedString(QStringLiteral("ExecuterPathDedupVorn")));
    runner.setCommandArguments(arguments(request));
    runner.setVornServerIP(request.serverName);
    runner.setServerIP(login.value(QStringLiteral("serverIP")).toString());
    QString error;
    qint32 pid = 0;
    const QString output = runner.excecute(&error, &pid);
    if (!error.trimmed().isEmpty()) {
        RemoteTrace::line(QStringLiteral("Update mpc name error :===%1").arg(error.trimmed()));
        return false;
    }
    if (!output.isEmpty())
        RemoteTrace::line(QStringLiteral("MPC name updated successfully"));
    return true;
}

void runLaterForDedupAccount(const RemoteContext &context, const QString &profile, const QString &user,
                             const QString &nickname)
{
    const UserAccountType type = context.users->typeOfUser(user, profile);
    if (type != UserAccountType::Dedup && type != UserAccountType::DedupBySettings)
        return;
    QThreadPool::globalInstance()->start([context, profile, user, nickname] { run(context, profile, user, nickname); });
}

} // namespace NicknameUpdate
