#pragma once
// The pending-file form of the upload lists paged from the file index, for
// a deduplicating account whose checksum pass marks the files it has
// considered, those the server already holds with BACKUP_STATUS 0. Its
// pages carry the considered files (nonSync: only those still to send),
// the rows in sync apart; the paging ends once the walk is over and the
// checksum pass done; once the walk has ended the set's counts come from
// the index, with the bytes still to send when nonSync (the run's progress
// measures what it moves).
#include "operations/DatabaseUploadLists.h"

#include <functional>
#include <memory>

class DataBaseController;

namespace PendingUploadPages {

DatabaseUploadLists::Source source(std::shared_ptr<DataBaseController> db, const QString &profile, const QString &backupType,
                                   bool nonSync, std::function<bool()> walkRunning, std::function<bool()> checksumsDone);

// Nothing when either count cannot be read.
std::function<std::optional<DatabaseUploadLists::Counts>()> counts(std::shared_ptr<DataBaseController> db, const QString &profile,
                                                                   const QString &backupType, bool nonSync);

} // namespace PendingUploadPages
