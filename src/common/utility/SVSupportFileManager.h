#pragma once
// The application's file registry: a file code names a file kind, and the
// registry forms its path from that kind's settings key, the signed-in
// account's user name and the local-backup drives. One shared instance per
// process. The daemon has a registry of its own with another numbering
// (DaemonSupportFileManager.h).
#include "utility/FileCodes.h"

#include <QReadWriteLock>
#include <QString>

class SVSupportFileManager {
public:
    static SVSupportFileManager *svFileManager();

    void setSolvaneUserName(const QString &name);
    QString solvaneUserName() const;
    void setUserName(const QString &name);

    QString destinationDrive() const;
    QString restoreDestinationDrive() const;
    void setDestinationDrive(const QString &drive, bool *isChanged);
    void setLocalRestoreDestinationDrive(const QString &drive, bool *isChanged);

    QString applicationName() const;
    bool isSolvaneApplication() const { return true; }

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

    mutable QReadWriteLock mLock;
    QString gSolvaneUserName;
    QString guserName;
    QString gDestinationDrive;
    QString gLocalRestoreDestinationDrive;
};
