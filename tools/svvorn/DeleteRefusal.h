#pragma once
// Items the store will not delete, for tests of callers that must believe
// only the deletions the utility confirms: <store>/delete-refused holds one
// path a line, as the delete list names it. A delete run answers such an
// item with "IOERROR: [<path>], :Reason: Permission denied" and keeps it.
#include <QString>

namespace Svvorn {

bool isDeletionRefused(const QString &store, const QString &listLine);

} // namespace Svvorn
