#pragma once
// The count rules a backup's completion applies to its statistics, kept
// apart from the manager so that each rule can be checked on its own.
//
// At the end every file the list creators considered must be backed up,
// in sync or failed: considered = success + sync + failure. Items that
// vanished between the walk and the transfer, names the utility cannot
// carry (line breaks) and engine counts that drifted are folded in here.
// All differences are worked in signed arithmetic and a count never goes
// below 0.
#include "protocol/CoreOperationRequest.h"
#include "records/SolvaneCoreOperationProgressModel.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace CompletionAccounting {

// What the missing-item step needs from the list creator and the operation.
struct MissingItems {
    QStringList missingFiles;
    QStringList missingFolders;
    // File-state records of missing files ("BACKUP_STATUS", "FILE_PATH").
    QVariantList missingSyncRecords;
    bool notifySpecialFailureState = false;
    AccountServerType serverType = AccountServerType::Storage;
};

// Folds the missing backup-set items into the counts and answers the paths
// that get a "does not exist" record, in order (files, then folders).
QStringList applyMissingItems(SolvaneCoreOperationStatsModel &stats, const MissingItems &items, QStringList *traces);

// What the mismatch check did besides the counts.
struct MismatchOutcome {
    // Paths that get an "unsupported characters" record.
    QStringList newlineRecords;
};

// Makes failure = considered − success − sync where considered is above
// the engines' total, first charging the names with line breaks; a total
// above considered only sets the mismatch flag.
MismatchOutcome checkForFailureCountMismatch(SolvaneCoreOperationStatsModel &stats, const QStringList &newlineFiles,
                                             QStringList *traces);

// A restore whose engines counted more files than it considered: when the
// files restored and in place already fit within the considered count, the
// failures beyond it are files that failed once and came back on a retry
// (an engine relaunched without the tunnel sends its whole slice again), so
// failure becomes considered − success − sync. Returns true when it changed
// the count. Counts whose successes alone pass the considered count stay.
bool settleFailuresUndoneByRetries(SolvaneCoreOperationStatsModel &stats);

// The list of the newline-files file that belongs to a backup of this
// kind; empty for kinds that keep none.
QString newlineListKey(CoreOperationType operationType, CoreOperationDetailedType detailedType,
                       CoreOperationStartType startType);

// The lists the completion empties; the online one belongs to the
// enumeration, which keeps it.
QStringList clearedNewlineListKeys();

} // namespace CompletionAccounting
