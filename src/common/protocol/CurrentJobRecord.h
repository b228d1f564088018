#pragma once
// CurrentJobRecord: one run of the daemon's current-jobs list, the file the
// coordinator keeps of what runs for each account (an XML property list:
// account name -> list of dictionaries with "profileName",
// "operationDetailedType", "operationStartType" and "operationType").
// The monitor and the application decode the list here, where they read
// the file, and their readers take the records. A key an entry lacks reads
// as 0, as the numbers always have (unless the reader skips untyped
// entries, below); an account whose value is no list (the older job path's
// entry) has no runs here, and an entry that is no dictionary is passed
// over.
#include "protocol/CoreOperationRequest.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

struct CurrentJobRecord {
    QString profileName;
    CoreOperationDetailedType detailedType = CoreOperationDetailedType::OnlineBackupOp;
    CoreOperationStartType startType = CoreOperationStartType::InteractiveStartType;
    CoreOperationType operationType = CoreOperationType::OnlineBackup;

    // What an entry without a number for its operation type or its start
    // type is: a run of type 0 (the monitor's reading), or no run at all
    // (the application's: a run of unknown kind is neither stopped at
    // sign-out nor asked about at close).
    enum class UntypedEntry { ReadAsZero, Skip };

    // Nothing for an entry that is no dictionary, nor for an untyped one
    // when the rule skips it.
    static std::optional<CurrentJobRecord> fromEntry(const QVariant &entry,
                                                     UntypedEntry rule = UntypedEntry::ReadAsZero);
    bool operator==(const CurrentJobRecord &) const = default;
};

// The runs of each account, in the file's (sorted) order of accounts.
using CurrentJobs = QMap<QString, QList<CurrentJobRecord>>;

CurrentJobs decodeCurrentJobs(const QVariantMap &file,
                              CurrentJobRecord::UntypedEntry rule = CurrentJobRecord::UntypedEntry::ReadAsZero);
