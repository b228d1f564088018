/*
 * Words the computer-folder line, judges whether a name can be one folder on the server, and
 * stores an accepted name inside the account's entry, with saveBackupLocation running the name
 * check itself before it touches the file.
 */
#include "ComputerFolderLine.h"

#include "platform/FileLock.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

QString ComputerFolderLine::lineText(const QString &folderName)
{
    return QStringLiteral("Application is configured to backup to '%1' folder").arg(folderName);
}

// Length counts in UTF-8 bytes: 128 two-byte letters make 256 bytes and are refused, though they
// are 128 characters.
bool ComputerFolderLine::isSafeFolderName(const QString &name)
{
    // "/" and control characters are among those the server's folder
    // cannot hold.
    return !name.trimmed().isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && name.toUtf8().size() <= 255 && HVUtility::unholdableFolderNameCharacters(name).isEmpty();
}

bool ComputerFolderLine::saveBackupLocation(const QString &file, const QString &userName, const QString &name)
{
    if (!isSafeFolderName(name) || file.isEmpty() || userName.isEmpty())
        return false;
    if (!QDir().mkpath(QFileInfo(file).path()))
        return false;
    return updatePropertyList(file, [&](QVariant &value) {
        if (value.isValid() && value.typeId() != QMetaType::QVariantMap)
            return false;
        // toMap gives copies, so the entry must go back into all, and all into value, or the edit
        // is lost.
        QVariantMap all = value.toMap();
        QVariantMap entry = all.value(userName).toMap();
        entry.insert(QStringLiteral("EnableMultipleMacBackupKey"), QStringLiteral("1"));
        entry.insert(QStringLiteral("MultipleMacFolderName"), name);
        all.insert(userName, entry);
        value = all;
        return true;
    });
}
