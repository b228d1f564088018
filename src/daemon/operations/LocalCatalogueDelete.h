#pragma once
// Removing entries from a local destination's catalogue at the
// application's request ("DeleteFilesFromDB" with the location "Local"),
// after it deleted them from the drive.
//
// The drive is the one named in the profile's restore-drive file, or, when
// the profile has none, in the console user's (each read without following
// a link in that user's home); its catalogue is the
// one local backups write for the account (LocalDBQueueWrapper.h). The
// catalogue's pending temporary databases are merged first, so that a
// backup's rows waiting there do not bring a deleted entry back. Paths are
// stored paths ("/<computer folder>/<source path>"); one ending in "/" takes
// the folder and everything below it, by folder boundary. Nothing is
// touched while the drive is not mounted.
#include "operations/CoreOperationsContext.h"
#include "protocol/EnumerationMessages.h"

#include <QString>
#include <QVariantMap>

namespace LocalCatalogueDelete {

// data: {"deleteArray": [stored paths], "UserName", "Profile"}. False, with
// why (also in the context's daemon trace), when nothing was deleted; the
// context's registry says whether the account deduplicates.
bool deleteRecordInLocalDB(const CoreOperationsContext &context, const DeleteFilesFromDBMessage &data,
                           QString *why = nullptr);

} // namespace LocalCatalogueDelete
