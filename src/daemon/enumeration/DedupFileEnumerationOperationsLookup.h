#pragma once
// What the enumeration code asks of the core operations: whether a user's
// operation runs, and its details (a walk reports its progress to the
// application only while no backup runs, and a finished walk arms the
// delayed backup start only when no backup of the set runs). The operations
// sit above the enumeration, so the enumeration never reaches their
// coordinator itself: the daemon's composition installs the coordinator
// here before the first start-up step. Before that no operation can run,
// and none is reported.
#include "foundation/InstalledInterface.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class DedupFileEnumerationOperationsLookup : public InstalledInterface<DedupFileEnumerationOperationsLookup> {
public:
    // A coordinator that goes away uninstalls itself.
    virtual ~DedupFileEnumerationOperationsLookup() { uninstall(this); }

    // By account user; the type selects the slot (0, 1 backups; 2, 3
    // restores), the profile the one the operation runs for.
    virtual bool doesOperationExistForUser(const QString &user, int operationType) const = 0;
    virtual bool doesOperationExistForUser(const QString &user, int operationType, const QString &profile) const = 0;
    virtual std::optional<QVariantMap> currentOperationDetailsForUser(const QString &user, int operationType,
                                                                      const QString &profile) const = 0;
};
