#pragma once
// The pending-file form of the upload lists paged from the file index, for
// a deduplicating account whose checksum pass marks the files it has
// considered, those the server already holds with BACKUP_STATUS 0. Its
// pages carry the considered files (nonSync: only those still to send),
// the rows in sync apart; the paging ends once the walk is over and the
// checksum pass done; once the walk has ended the set's counts come from
// the index, with the bytes still to send when nonSync (the run's progress
// measures what it moves).
//
// An online backup of a deduplicating account of the second kind lists its
// uploads this way: its sort is the checksum pass, which writes each file
// it leaves to send into the index (markPending: its checksum, CONSIDERED 1,
// BACKUP_STATUS 1); the files it holds back (already stored, or copies to
// link) stay unconsidered. list() then pages the index's pending rows, in
// row order, and hands them on as the run's uploads.
#include "older/OlderOperationsLink.h"
#include "older/OlderDedupLinks.h"

#include <functional>
#include <memory>

class DataBaseController;

namespace PendingUploadPages {

// Marks the files (walked into the index already) as considered and still
// to send, with their checksums ("NA" for a file that was not hashed).
// False when the index did not take them.
bool markPending(DataBaseController &db, const QString &profile, const QString &backupType,
                 const QList<OlderDedupLinks::File> &files);
// The same with the status and considered mark given (BACKUP_STATUS 0: the
// server holds the file at its path).
bool markStatus(DataBaseController &db, const QString &profile, const QString &backupType,
                const QList<OlderDedupLinks::File> &files, int backupStatus, int considered);

// Pages the pending rows of the index once the walk and the checksum pass
// are over; each slice handed over goes to take, in row order (so the
// pending rows are never held whole). stop ends the paging (stopState, when
// set, says why in the trace); while paused answers true no page is read;
// sleep (unset: the timing layer's) makes the waits. A job runner run's
// paging traces as the runner's (OlderUploadPaging::runnerRun).
OlderUploadPaging::Outcome list(std::shared_ptr<DataBaseController> db, const QString &profile, const QString &backupType,
                                  std::function<bool()> stop,
                                  std::function<void(QList<OlderDedupLinks::File> slice)> take,
                                  std::function<void(qint64 ms)> sleep = {},
                                  std::function<OlderUploadPaging::StopState()> stopState = {},
                                  std::function<bool()> paused = {}, bool runnerRun = false);

} // namespace PendingUploadPages
