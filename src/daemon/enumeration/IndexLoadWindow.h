#pragma once
// The index's fast-load window (DataBaseController::beginBulkLoad: WAL with
// synchronous NORMAL, so that a batch's commit does not wait for the disk)
// shared by the writers of one index that may overlap: a walk and the
// checksum pass that trails it, or a pass of continuous-protection changes.
// The first to enter switches the index over; the last to leave switches it
// back (a checkpoint with full syncs, the rollback journal again). Without
// the sharing, a writer entering while another holds the window would take
// NORMAL for the index's own level and leave it there, and the first to
// leave would end the other's window under it.
//
// Each owner holds at most one share: entering again is nothing. Leaving
// without a share settles the index as finishBulkLoad() always did, unless
// another owner holds the window.
#include <memory>

class DataBaseController;

namespace IndexLoadWindow {

void enter(const std::shared_ptr<DataBaseController> &db, const void *owner);
void leave(const std::shared_ptr<DataBaseController> &db, const void *owner);
// Whether anyone holds the window of db's index (for tests).
bool isOpen(const std::shared_ptr<DataBaseController> &db);

} // namespace IndexLoadWindow
