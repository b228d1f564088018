#pragma once
// The application's file registry: a file code names a file kind, and the
// registry forms its path from that kind's settings key, the signed-in
// account's user name and the local-backup drives. One shared instance per
// process. The daemon has a registry of its own with another numbering
// (DaemonSupportFileManager.h).
#include "utility/FileCodes.h"
#include "utility/FileRegistry.h"

#include <QReadWriteLock>
#include <QString>

class SVSupportFileManager : public FileRegistry::Names {
public:
    static SVSupportFileManager *svFileManager();

    QString restoreDestinationDrive() const;
    void setLocalRestoreDestinationDrive(const QString &drive, bool *isChanged);

    // The text under key in the last-login details (code 52); "" when the
    // file or the key is missing.
    QString loginDetailForKey(const QString &key) const;

    // The path of a file kind; "" for codes 96, 97 and codes out of range.
    QString pathForApplicationFile(AppFileCode code) const;
    QString pathForApplicationFile(int code) const;

    // The settings key behind a code (null for codes without a file).
    static QString settingsKeyForCode(int code);

    // Clears every field (tests).
    void resetForTesting();

private:
    SVSupportFileManager() = default;

    QString gLocalRestoreDestinationDrive;
};
