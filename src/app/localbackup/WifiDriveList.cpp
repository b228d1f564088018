#include "WifiDriveList.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

WifiDriveList::Files WifiDriveList::Files::forSignedInUser()
{
    Files files;
    files.list = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::WifrAruzoPath);
    const QString address = HVLocalizedString(QStringLiteral("WifiDeviceAddress"));
    if (!address.trimmed().isEmpty())
        files.deviceAddress = Paths::standardize(address);
    return files;
}

QStringList WifiDriveList::volumes() const
{
    const QString path = mFiles().list;
    if (path.isEmpty())
        return {};
    const QVariant entry = PropertyList::readDictionary(path).value(QStringLiteral("WifrAruzo"));
    if (entry.typeId() == QMetaType::QString)
        return entry.toString().isEmpty() ? QStringList() : QStringList{entry.toString()};
    return entry.toStringList();
}

QString WifiDriveList::network() const
{
    const QString path = mFiles().list;
    return path.isEmpty() ? QString() : PropertyList::readDictionary(path).value(QStringLiteral("WifiName")).toString();
}

bool WifiDriveList::recordMounted(const QString &volume, const QString &network) const
{
    const QString path = mFiles().list;
    if (path.isEmpty() || volume.isEmpty())
        return false;
    QVariantMap file = PropertyList::readDictionary(path);
    QStringList names;
    if (QFileInfo::exists(path) && file.value(QStringLiteral("WifiName")).toString() == network)
        names = volumes();
    if (!names.contains(volume))
        names << volume;
    file.insert(QStringLiteral("WifrAruzo"), names);
    file.insert(QStringLiteral("WifiName"), network);
    QDir().mkpath(QFileInfo(path).path());
    return PropertyList::writeFile(path, file);
}

bool WifiDriveList::writeDeviceAddress(const QString &gateway) const
{
    const QString path = mFiles().deviceAddress;
    if (path.isEmpty() || gateway.trimmed().isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).path());
    return AtomicFile::write(path, gateway.trimmed().toUtf8(), AtomicFile::Options{});
}
