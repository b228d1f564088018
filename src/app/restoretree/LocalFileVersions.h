#pragma once
// The stored versions of a file of a local backup drive. The drive's
// catalogue names the stored file by its machine folder, folder id and
// encoded name; the utility lists its versions from the machine folder
// "<drive>/<ApplicationName>Local/<account>/<machine folder>" by the path
// "/<folder id>/<encoded name>". The search view and the Restore tab ask
// the same way.
#include <QString>
#include <QVariantMap>

#include <optional>

class VornVersionHistoryController;

struct LocalStoredFile {
    QString mpcName;
    QString folderID;
    QString encFilename;

    // From a catalogue row ("mpcName", "folderID", "encFilename"); none
    // when a part is missing or is no plain name.
    static std::optional<LocalStoredFile> fromRow(const QVariantMap &row);
    static std::optional<LocalStoredFile> of(const QString &mpcName, const QString &folderID, const QString &encFilename);
    QString versionPath() const;
    // The machine folder of the account on the drive mounted at drive.
    QString machineFolderOn(const QString &drive) const;
    // Sets the controller up to list this file's versions on the drive
    // (executor: the utility; empty for the setting's).
    void setUp(VornVersionHistoryController &controller, const QString &drive, const QString &executor = QString()) const;
};
