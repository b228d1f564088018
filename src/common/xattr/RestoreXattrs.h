#pragma once
// The re-apply of saved extended attributes to restored Time Machine
// folders, after a restore, by whoever restored them: the application for
// its own restores, and the daemon's helper run as the profile's user for
// the daemon's.
#include <QString>
#include <QStringList>

#include <functional>

// Finds the restored Time Machine folders below the destination and has
// their saved attributes re-applied. Names come from restored data: only
// safe single components are joined into paths, links are never followed,
// and the search goes down as deep as the restored folders go.
class RestoreXattrs {
public:
    enum class Kind { OnlineVorn, LocalVorn, Classic };

    explicit RestoreXattrs(const QString &destination);

    // The folders searched for restore-set paths (see the Kind rules).
    QStringList foldersFor(const QStringList &paths, Kind kind) const;
    void searchXattributesIn(const QStringList &paths, Kind kind);
    void restoreXattributes(const QString &folder);

    // Re-applies one folder's saved attributes; defaults to the shared
    // attribute manager.
    std::function<void(const QString &)> reapply;

private:
    QString mDestination;
};
