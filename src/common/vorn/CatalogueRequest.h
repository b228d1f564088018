#pragma once
// One request of a storage-command controller to a backup destination's
// catalogue, run on a thread of its own: the catalogue is opened there (the
// open waits, and no event loop may wait), the query runs, and its one
// answer is handed back on the owner's thread, where the owner's delegate
// is called. An owner destroyed meanwhile hears nothing.
//
// A request never creates a catalogue: a folder without the catalogue file
// (no drive set, a drive that is not mounted, a destination never backed up
// to) answers as a catalogue that cannot be opened, without touching the
// drive.
#include "catalogue/LocalSVDatabaseWrapper.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace VornCommand {

struct CatalogueAnswer {
    // Set when the catalogue could not be opened or the query failed
    // (queryFailedWithError); output is then invalid.
    bool failed = false;
    QString error;
    QVariant output;
};

struct CatalogueRequest {
    QString folder;                  // the catalogue folder, ending with "/"
    QString name;                    // the database name (<name>.hvenc)
    std::optional<bool> dedup;       // the account kind, when the caller knows it
    std::function<void(LocalSVDatabaseWrapper &)> query;
};

// The catalogue file of a request; null when the folder is not set.
QString catalogueFile(const QString &folder, const QString &name);

// Runs the request; done is called once on owner's thread.
void runCatalogueRequest(QObject *owner, CatalogueRequest request,
                         std::function<void(const CatalogueAnswer &)> done);

} // namespace VornCommand

namespace VornCommand {

// Hands a properties answer (a FolderSizeResult) to the owner: "Status"
// "Success" to success, anything else to failure with its "ErrorMssg"; a
// catalogue that could not be opened fails with "LDB cannot be accessed".
void deliverProperties(const CatalogueAnswer &answer, const std::function<void(const QVariantMap &)> &success,
                       const std::function<void(const QString &)> &failure);

} // namespace VornCommand
