#pragma once
// DataBaseWrapper: how the daemon brings a destination's catalogue up to
// date. A folder merge applies every finished temporary operations database
// (".hvt") of a catalogue folder to its catalogue, one at a time; only one
// folder merge runs in the process at a time (an overlapping call answers
// NO at once). When the folder held a temporary database, the programs are
// told over the system-wide notification bus ("updateRestoreView") that
// restore views must be refreshed.
#include "catalogue/LocalSVDatabaseWrapper.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DataBaseWrapper {
public:
    DataBaseWrapper();
    ~DataBaseWrapper();

    // Decides the account kind of a user for the merges (the daemon's
    // session registry). The daemon serves accounts of several kinds and
    // must install it: there a merge without it is refused and traced.
    // The application, which serves one account, uses its own kind.
    static void setDedupResolver(std::function<bool(const QString &user)> resolver);
    static bool hasDedupResolver();
    // The kind the resolver gives the user; in the daemon none without a
    // resolver, in the application its own.
    static std::optional<bool> accountKindOf(const QString &user);

    // folder ends with "/". YES when a current-form temporary database was
    // handed to the merge.
    bool updateMasterDataBase(const QString &folder, const QString &user);

    // A temporary operations database in folder through the own wrapper.
    bool initializewithDatabase(const QString &folder, const QString &name);
    void unInitializeDatabase();
    void beginTransaction();
    void commitTransaction();
    bool deleteRecord(const QString &path);
    LocalSVDatabaseWrapper *wrapper() const { return FlEnumDatabaseInterface.get(); }

    // The stored backslash form ("\" + the path with "/" as "\") and back
    // (no leading "/"; 2 characters or fewer give "").
    static QString ldbWindowsPathWithString(const QString &path, bool forBackup);
    static QString ldbMacPathForString(const QString &stored);

    // The value of the notification's settings key, and where the bus is.
    static QString restoreViewNotificationName();
    static QString notificationFolder();

private:
    std::unique_ptr<LocalSVDatabaseWrapper> FlEnumDatabaseInterface;
    QString masterDBPath;
    int mBackupsetFileCount = 0;
    QMutex mLock;
};

// A temporary operations database opened in the restore source drive's
// catalogue folder (created when missing), or nullptr when it cannot be
// made: never a wrapper without a database.
std::unique_ptr<LocalSVDatabaseWrapper> openTempDBForLocalRestore();
