#pragma once

#include "protocol/OperationProgressMessage.h"

#include <QVariantMap>

// What a version restore brings back: a folder's version (the Restore
// tab's row) or one file's. Requests and progress messages carry it as
// the number "versionRestoreType" (0 or absent: a folder, 1: a file); the
// window reads that number once, here, and keeps the kind.
enum class VersionRestoreKind : int { Folder = 0, File = 1, Unknown = -1 };

inline VersionRestoreKind versionRestoreKindFromNumber(int number)
{
    switch (number) {
    case 0:
        return VersionRestoreKind::Folder;
    case 1:
        return VersionRestoreKind::File;
    default:
        return VersionRestoreKind::Unknown;
    }
}

// A progress message without the field is not a file's version restore.
inline VersionRestoreKind versionRestoreKind(const OperationProgressMessage &message)
{
    return versionRestoreKindFromNumber(message.versionRestoreType.value_or(0));
}

// A request's "operationData".
inline VersionRestoreKind versionRestoreKind(const QVariantMap &operationData)
{
    return versionRestoreKindFromNumber(operationData.value(QStringLiteral("versionRestoreType")).toInt());
}
