// The device-trust record.
#include "utility/HVUtility.h"
#include "utility/DeviceTrust.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/ZipArchive.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "user/urlEncode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// The record folder's file of that name: "macInfoPath" with the user and
// the name; null for a user name that cannot be part of a path.
QString recordFile(const QString &user, const QString &name)
{
    if (!Paths::isSafeName(user))
        return QString();
    const QString templ = HVLocalizedString(QStringLiteral("macInfoPath"));
    if (templ.count(QStringLiteral("%@")) < 2)
        return QString();
    // Filled in one pass: an account name may hold "%@" itself.
    return Paths::standardize(FileRegistry::fillPlaceholders(templ, {user, name}));
}

QByteArray archivePassword(const QString &user)
{
    return (urlEncode::encodePerRequirement(user) + HVLocalizedString(QStringLiteral("DeviceTrustPasswordSuffix"))).toUtf8();
}

// The machine's entry stem: its encoded identifier, made a file name.
QString machineStem()
{
    const QString id = HVUtility::machineID();
    if (id.isEmpty())
        return QString();
    return urlEncode::encodePerRequirement(id).replace(QLatin1Char('/'), QLatin1Char('_'));
}

void store(const QString &user, const QString &entryName, const QString &content)
{
    const QString archive = recordFile(user, user + QStringLiteral("_sec"));
    if (archive.isNull())
        return;
    const QString folder = QFileInfo(archive).absolutePath();
    QDir().mkpath(folder);
    const QString plain = folder + QLatin1Char('/') + entryName;
    if (!AtomicFile::write(plain, content.toUtf8(), AtomicFile::Options{}))
        return;
    QByteArray password = archivePassword(user);
    if (ZipArchive::compress(plain, archive, password))
        ::chmod(QFile::encodeName(archive).constData(), 0600);
    password.fill('\0');
    QFile::remove(plain);
}

QString readAndRemove(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(f.readAll());
    f.close();
    QFile::remove(path);
    return text;
}

} // namespace

void HVUtility::updateTrustInfoForUser(const QString &user, const QVariantMap &value)
{
    const QString stem = machineStem();
    if (user.isEmpty() || stem.isEmpty())
        return;
    const QString json = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(value)).toJson(QJsonDocument::Indented));
    store(user, stem + QStringLiteral(".plist"), urlEncode::encodePerRequirement(json));
}

void HVUtility::updateTrustInfoForUser(const QString &user, int value)
{
    const QString stem = machineStem();
    if (user.isEmpty() || stem.isEmpty())
        return;
    store(user, stem + QStringLiteral(".txt"), urlEncode::encodePerRequirement(QString::number(value)));
}

int HVUtility::readTrustInfoForUser(const QString &user)
{
    if (user.isEmpty())
        return 0;
    const QString archive = recordFile(user, user + QStringLiteral("_sec"));
    if (archive.isNull() || !QFileInfo::exists(archive))
        return 0;
    const QString stem = machineStem();
    if (stem.isEmpty())
        return 0;
    const QString temp = recordFile(user, user + QStringLiteral("_secTemp"));
    QDir(temp).removeRecursively();
    if (!QDir().mkpath(temp))
        return 0;
    ::chmod(QFile::encodeName(temp).constData(), 0700);
    int result = 0;
    QByteArray password = archivePassword(user);
    const bool unpacked = ZipArchive::extract(archive, temp, password);
    password.fill('\0');
    if (unpacked) {
        const QString older = temp + QLatin1Char('/') + stem + QStringLiteral(".txt");
        if (QFileInfo::exists(older))
            result = urlEncode::decodePerRequirement(readAndRemove(older)) == QLatin1String("1") ? 1 : 0;
        const QString current = temp + QLatin1Char('/') + stem + QStringLiteral(".plist");
        if (Program::isApplication() && QFileInfo::exists(current)) {
            const QJsonDocument doc =
                QJsonDocument::fromJson(urlEncode::decodePerRequirement(readAndRemove(current)).toUtf8());
            result = doc.object().value(QStringLiteral("twofaType")).toVariant().toInt();
        }
    }
    QDir(temp).removeRecursively();
    return result;
}

std::optional<QByteArray> DeviceTrust::olderFormArchive(const QString &user, int value)
{
    const QString stem = machineStem();
    if (user.isEmpty() || stem.isEmpty())
        return std::nullopt;
    QTemporaryDir work;   // the caller's own, 0700
    if (!work.isValid())
        return std::nullopt;
    const QString plain = work.filePath(stem + QStringLiteral(".txt"));
    const QString archive = work.filePath(QStringLiteral("record.zip"));
    if (!AtomicFile::write(plain, urlEncode::encodePerRequirement(QString::number(value)).toUtf8(), AtomicFile::Options{}))
        return std::nullopt;
    QByteArray password = archivePassword(user);
    const bool packed = ZipArchive::compress(plain, archive, password);
    password.fill('\0');
    if (!packed)
        return std::nullopt;
    QFile f(archive);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}
