// The application's argument sets of the storage-service utility: device
// lists and registration, server database type, portable-drive re-indexing,
// quota, listings, snapshots, searches, folder sizes, deletes, trash,
// renames, versions and put-back, numbered 0 to 28.
//
// The fixed texts a deployment chooses are settings: the location word of
// the nickname update (set 1, "DeviceNickUpdateLocation") and the
// four-character prefix and suffix that wrap a device identifier when this
// computer links to an existing device (set 12, "DeviceIdPrefix" and
// "DeviceIdSuffix"; the device-information file stores identifiers in the
// same wrapper).
#include "registries/SVSupportFileManager.h"

#include "user/User.h"
#include "utility/ProxySettings.h"
#include "registries/SecretFiles.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <climits>

namespace {

const QString kPasswordFileName = QStringLiteral("password");
const QString kPrivateKeyFileName = QStringLiteral("pvtkey");
const QString kProxyPasswordFileName = QStringLiteral("proxypassword");

QString text(const QString &value)
{
    return value.isNull() ? QString(QLatin1String("")) : value;
}

// The number a text starts with, read the way the callers' texts are
// meant: leading blanks, an optional sign, then digits; 0 without digits.
qint64 leadingInteger(const QString &value, qint64 low, qint64 high)
{
    qsizetype i = 0;
    while (i < value.size() && value.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < value.size() && (value.at(i) == QLatin1Char('+') || value.at(i) == QLatin1Char('-'))) {
        negative = value.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 result = 0;
    for (; i < value.size() && value.at(i) >= QLatin1Char('0') && value.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = value.at(i).unicode() - '0';
        if (negative) {
            if (result < (low + digit) / 10)
                return low;
            result = result * 10 - digit;
        } else {
            if (result > (high - digit) / 10)
                return high;
            result = result * 10 + digit;
        }
    }
    return result;
}

QString intText(const QString &value)
{
    return QString::number(leadingInteger(value, INT_MIN, INT_MAX));
}

QString integerText(const QString &value)
{
    return QString::number(leadingInteger(value, LLONG_MIN, LLONG_MAX));
}

// "<user>@<server>::home/" with the lower-cased account user name.
QString homeTarget()
{
    const User *user = User::sharedUser();
    return text(user->UserName()).toLower() + QLatin1Char('@') + text(user->VornServerIP()) + QStringLiteral("::home/");
}

QString trimmedHomeTarget()
{
    return homeTarget().chopped(1);
}

QString renameTarget()
{
    const User *user = User::sharedUser();
    return text(user->UserName()).toLower() + QLatin1Char('@') + text(user->VornServerIP()) + QStringLiteral("::havrel");
}

QString port()
{
    return text(User::sharedUser()->Port());
}

// "--password-file=" / "--pvt-key=" with the path of a file holding the
// secret.
QString secretOption(const QString &option, const QString &secret, const QString &fileName, SecretFiles &files)
{
    if (secret.isEmpty())
        return option;
    QByteArray bytes = secret.toUtf8();
    const QString path = files.write(fileName, bytes);
    bytes.fill('\0');
    return option + text(path);
}

// The proxy argument as the utility gets it, its password moved to a file
// of its own.
QStringList proxyArguments(const QString &argument, SecretFiles &files)
{
    return ProxySettings::utilityArguments(
        argument, [&files](const QByteArray &password) { return files.write(kProxyPasswordFileName, password); });
}

bool hasValue(const QString &value)
{
    return !value.isEmpty();
}

// The set's own arguments (set 3 excepted: it is built by the caller).
QStringList ownArguments(int set, const UtilityArgumentRequest &r)
{
    const bool dedup = HVUtility::isDedupServer();
    const QString timeout = QStringLiteral("--timeout=900");
    const QString deviceId = QStringLiteral("--device-id=") + text(r.deviceid);
    const QString filesFrom = QStringLiteral("--files-from=") + text(r.filesfrom);
    const QString home = homeTarget();
    const QString trimmed = trimmedHomeTarget();
    const QString filePath = text(r.filepath);
    const QString searchTail = text(r.root) + text(r.serachkey);
    const QString limit = QStringLiteral("--limit=%1").arg(1000);

    switch (set) {
    case 0:
        return {QStringLiteral("--list-device"), port(), home};
    case 1:
        return {QStringLiteral("--nick-update"), QStringLiteral("--nick-name=") + text(r.nickname), deviceId,
                QStringLiteral("--os=") + text(r.version),
                QStringLiteral("--location=") + HVLocalizedString(QStringLiteral("DeviceNickUpdateLocation")),
                port(), home};
    case 2:
        return {QStringLiteral("--db-type"), port(), home};
    case 4:
        return {QStringLiteral("--get-quota"), timeout, port(), home};
    case 5:
        return {QStringLiteral("--quota-fromfile"), timeout, port(), home};
    case 6: {
        QStringList args{QStringLiteral("--moveto-original"), QStringLiteral("--no-relative"), timeout};
        if (dedup)
            args << deviceId;
        return args << filesFrom << port() << home;
    }
    case 7:
        return {QStringLiteral("--auth-list"), deviceId, port(), home + filePath};
    case 8: {
        QStringList args{QStringLiteral("--auth-list"), QStringLiteral("--trash")};
        if (hasValue(r.deviceid))
            args << deviceId;
        return args << port() << home + filePath;
    }
    case 9:
        return {timeout, QStringLiteral("--snap-shot2"), QStringLiteral("--snapshot-sdate=0"),
                QStringLiteral("--snapshot-edate=") + text(r.enddate), deviceId, port(), home + filePath};
    case 10:
        return {timeout, QStringLiteral("--auth-list2"), port(), home + filePath};
    case 11:
        return {QStringLiteral("--create-bucket"), timeout, QStringLiteral("--nick-name=") + text(r.nickname),
                QStringLiteral("--uid=") + text(HVUtility::machineID()), QStringLiteral("--os=") + text(r.version),
                QStringLiteral("--location=") + text(r.location), QStringLiteral("--bucket-type=D"), port(), home};
    case 12:
        return {QStringLiteral("--link-bucket"), QStringLiteral("--nick-name=") + text(r.nickname),
                QStringLiteral("--uid=") + text(HVUtility::machineID()),
                QStringLiteral("--device-id=") + HVLocalizedString(QStringLiteral("DeviceIdPrefix")) + text(r.deviceid)
                    + HVLocalizedString(QStringLiteral("DeviceIdSuffix")),
                QStringLiteral("--os=") + text(r.version), QStringLiteral("--location=") + text(r.location),
                QStringLiteral("--bucket-type=D"), port(), home};
    case 13:
        return {QStringLiteral("--trf-uprate"), port(), home};
    case 14:
        return {timeout, QStringLiteral("--search"), port(), home + searchTail};
    case 15:
        return {timeout, QStringLiteral("--search"), QStringLiteral("--file"),
                QStringLiteral("--prv-versions=") + integerText(r.folderVersion), port(), home + searchTail};
    case 16:
        return {timeout, QStringLiteral("--search"), QStringLiteral("--trash"), port(), home + searchTail};
    case 17:
        if (dedup)
            return {timeout, QStringLiteral("--file"), QStringLiteral("--search"),
                    QStringLiteral("--fld-rowid=") + intText(r.flrowid), QStringLiteral("--rowid=") + intText(r.rowid),
                    limit, deviceId, port(), trimmed + searchTail};
        return {timeout, QStringLiteral("--file"), QStringLiteral("--search"),
                QStringLiteral("--rowid=") + intText(r.rowid), limit, port(), trimmed + searchTail};
    case 18:
        if (hasValue(r.root) && hasValue(r.serachkey))
            return {timeout, QStringLiteral("--file"), QStringLiteral("--search"), QStringLiteral("--trash"),
                    QStringLiteral("--fld-rowid=") + intText(r.flrowid), QStringLiteral("--rowid=") + intText(r.rowid),
                    limit, deviceId, port(), trimmed + searchTail};
        return {timeout, QStringLiteral("--file"), QStringLiteral("--search"), QStringLiteral("--trash"),
                QStringLiteral("--rowid=") + intText(r.rowid), limit, port(), trimmed};
    case 19: {
        QStringList args{QStringLiteral("-v"), QStringLiteral("--get-size"), timeout};
        if (HVUtility::isDedupUser())
            args << deviceId;
        return args << port() << trimmed + filePath;
    }
    case 20:
        return {timeout, QStringLiteral("--snap-shot2"), QStringLiteral("--snapshot-sdate=0"),
                QStringLiteral("--snapshot-edate=") + text(r.enddate), QStringLiteral("--folder-size"), deviceId,
                port(), trimmed + filePath};
    case 21:
        if (dedup)
            return {QStringLiteral("--delete-items"), deviceId, filesFrom, port(), home + text(r.poratbleDest)};
        return {QStringLiteral("--delete-items"), QStringLiteral("--no-relative"), timeout, filesFrom, port(),
                home + text(r.poratbleDest)};
    case 22:
        if (dedup)
            return {QStringLiteral("--empty-trash"), timeout, deviceId, filesFrom, port(), home};
        if (User::sharedUser()->isNewDBVornUser())
            return {QStringLiteral("--empty-trash"), timeout, filesFrom, port(), home};
        return {QStringLiteral("--deletefrom-trash"), timeout, filesFrom, port(), home + text(r.poratbleDest)};
    case 23: {
        QStringList args{QStringLiteral("-v"), QStringLiteral("--rename2"), QStringLiteral("--timeout=90")};
        if (dedup)
            args << deviceId;
        return args << filesFrom << port() << renameTarget();
    }
    case 24:
        return {QStringLiteral("--version-info"), QStringLiteral("--no-relative"), timeout, deviceId, port(),
                trimmed + filePath};
    case 25:
        return {QStringLiteral("--version-info"), QStringLiteral("--no-relative"), timeout, QStringLiteral("--trash"),
                deviceId, port(), trimmed + filePath};
    case 26:
        return {QStringLiteral("--version-info"), QStringLiteral("--no-relative"), timeout, port(), home + filePath};
    case 27:
        return {QStringLiteral("--version-info"), QStringLiteral("--no-relative"), timeout, QStringLiteral("--trash"),
                port(), trimmed + filePath};
    case 28: {
        QStringList args{QStringLiteral("--version-info"), QStringLiteral("--no-relative"),
                         QStringLiteral("--enc-opt"), QStringLiteral("--mask-name"), QStringLiteral("--portable")};
        // The local key flag goes only with key-file checksums that still
        // match the account's.
        if (HVUtility::validateCheckSums(text(User::sharedUser()->UserName())))
            args << QStringLiteral("--def-local=%1").arg(User::sharedUser()->isDefaultKey() ? 1 : 0);
        return args << QStringLiteral("--portable-dest=") + text(r.poratbleDest) << timeout << port()
                    << trimmed + text(r.poratbleDest) + filePath;
    }
    default:
        return {};
    }
}

} // namespace

UtilityArgumentList SVSupportFileManager::getArgumentsForOperationType(int operationType, bool isRetry,
                                                                       const UtilityArgumentRequest &request,
                                                                       bool shouldAddPrivateKeyArg) const
{
    Q_UNUSED(isRetry);
    UtilityArgumentList result;
    result.secrets = std::make_shared<SecretFiles>();
    const User *user = User::sharedUser();

    QStringList prefix{QStringLiteral("--encode"),
                       secretOption(QStringLiteral("--password-file="), user->EncodedPwd(), kPasswordFileName,
                                    *result.secrets),
                       QStringLiteral("--xml-output")};
    if (shouldAddPrivateKeyArg)
        prefix << secretOption(QStringLiteral("--pvt-key="), user->EncodedPrivKey(), kPrivateKeyFileName,
                               *result.secrets);
    if (!request.proxyargument.isNull())
        prefix << proxyArguments(request.proxyargument, *result.secrets);

    if (operationType == 3) {
        result.arguments << text(request.ruzPath) << QStringLiteral("--tarvexdb-recreate")
                         << QStringLiteral("--user=") + text(user->UserName()).toLower()
                         << QStringLiteral("--portable-dest=") + text(request.poratbleDest)
                         << QStringLiteral("--o=") + text(request.output) << QStringLiteral("--e=") + text(request.error);
        if (HVUtility::isDedupServer())
            result.arguments << QStringLiteral("--server-root=") + text(request.serverRoot);
        result.arguments << prefix;
        return result;
    }
    result.arguments = prefix + ownArguments(operationType, request);
    return result;
}

// ---- The request record ------------------------------------------------------------------------

namespace {

struct Field {
    const char *key;
    QString UtilityArgumentRequest::*member;
};

const Field kFields[] = {
    {"proxyargument", &UtilityArgumentRequest::proxyargument},
    {"deviceid", &UtilityArgumentRequest::deviceid},
    {"filepath", &UtilityArgumentRequest::filepath},
    {"filesfrom", &UtilityArgumentRequest::filesfrom},
    {"enddate", &UtilityArgumentRequest::enddate},
    {"nickname", &UtilityArgumentRequest::nickname},
    {"version", &UtilityArgumentRequest::version},
    {"location", &UtilityArgumentRequest::location},
    {"ruzPath", &UtilityArgumentRequest::ruzPath},
    {"poratbleDest", &UtilityArgumentRequest::poratbleDest},
    {"output", &UtilityArgumentRequest::output},
    {"error", &UtilityArgumentRequest::error},
    {"server-root", &UtilityArgumentRequest::serverRoot},
    {"root", &UtilityArgumentRequest::root},
    {"serachkey", &UtilityArgumentRequest::serachkey},
    {"folderVersion", &UtilityArgumentRequest::folderVersion},
    {"rowid", &UtilityArgumentRequest::rowid},
    {"flrowid", &UtilityArgumentRequest::flrowid},
};

} // namespace

UtilityArgumentRequest UtilityArgumentRequest::fromMap(const QVariantMap &map)
{
    UtilityArgumentRequest request;
    for (const Field &field : kFields) {
        const QVariant value = map.value(QLatin1String(field.key));
        if (!value.isValid() || value.isNull())
            continue;
        QString textValue = value.toString();
        if (textValue.isNull())
            textValue = QLatin1String("");
        request.*field.member = textValue;
    }
    return request;
}

QVariantMap UtilityArgumentRequest::toMap() const
{
    QVariantMap map;
    for (const Field &field : kFields)
        if (!(this->*field.member).isNull())
            map.insert(QLatin1String(field.key), this->*field.member);
    return map;
}

QString UtilityArgumentRequest::proxyArgumentFromSettings()
{
    return ProxySettings::utilityArgumentFromFile(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::ProxySetting));
}
