#pragma once
// CurrentJobRecord: one run of the daemon's current-jobs list, the file the
// coordinator keeps of what runs for each account (an XML property list:
// account name -> list of dictionaries with "profileName",
// "operationDetailedType", "operationStartType" and "operationType").
// The monitor decodes the list once, where it reads the file, and its
// readers take the records. A key an entry lacks reads as 0, as the
// numbers always have; an account whose value is no list (the older job
// path's entry) has no runs here, and an entry that is no dictionary is
// passed over.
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

    // Nothing for an entry that is no dictionary.
    static std::optional<CurrentJobRecord> fromEntry(const QVariant &entry);
    bool operator==(const CurrentJobRecord &) const = default;
};

// The runs of each account, in the file's (sorted) order of accounts.
using CurrentJobs = QMap<QString, QList<CurrentJobRecord>>;

CurrentJobs decodeCurrentJobs(const QVariantMap &file);
