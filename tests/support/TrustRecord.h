#pragma once
// Reading a device-trust archive wherever it lies, as the profile's own
// application would find it in its home: this machine's older-form entry,
// decoded.
#include "platform/Paths.h"
#include "platform/ZipArchive.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/urlEncode.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// The record of the account in the home ("macInfoPath" below it).
inline QString trustArchiveIn(const QString &home, const QString &user)
{
    QString path = HVLocalizedString(QStringLiteral("macInfoPath"));
    path.replace(path.indexOf(QStringLiteral("%@")), 2, user);
    path.replace(path.indexOf(QStringLiteral("%@")), 2, user + QStringLiteral("_sec"));
    return QDir::cleanPath(home + u'/' + path.mid(path.startsWith(u'~') ? 1 : 0));
}

// The decoded ".txt" entry of this machine; null when the archive does not
// open with the user's password or holds no such entry.
inline QString olderTrustEntry(const QString &archive, const QString &user)
{
    QTemporaryDir out;
    const QByteArray password =
        (urlEncode::encodePerRequirement(user) + HVLocalizedString(QStringLiteral("DeviceTrustPasswordSuffix"))).toUtf8();
    if (!out.isValid() || !ZipArchive::extract(archive, out.path(), password))
        return QString();
    const QString stem = urlEncode::encodePerRequirement(HVUtility::machineID()).replace(u'/', u'_');
    QFile entry(out.filePath(stem + QStringLiteral(".txt")));
    if (!entry.open(QIODevice::ReadOnly))
        return QString();
    return urlEncode::decodePerRequirement(QString::fromUtf8(entry.readAll()));
}
