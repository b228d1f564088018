#pragma once
// Whether a continuous-protection run of a deduplicating account may start
// now, asked by the continuous-protection timer of the account (fromTimer)
// and by the enumerator when it has finished a continuous pass. The run
// itself is a backup of start type 2 that takes the changes the index
// marks; the account's continuous-protection controller starts it.
//
// The rules: the account's continuous-protection settings must be on and
// name the account. Real time (Frequency 1) starts from the enumerator's
// pass only; every other frequency from the timer only, and then only when
// changes wait in the index. A running online backup of the account holds
// the run back, except the operations of detailed types 1, 8 and 9, which
// do not take the set.
#include "protocol/CoreOperationRequest.h"

#include <QString>
#include <QVariantMap>

#include <optional>

struct DaemonCoreContext;

namespace ContinuousProtectionBridge {

struct Situation {
    QVariantMap settings;           // the account's continuous-protection settings
    QString user;                   // the account asking
    bool fromTimer = false;
    bool changesWaiting = false;    // the index holds changes not yet backed up
    // The detailed type of the account's running online backup.
    std::optional<CoreOperationDetailedType> runningType;
    bool controllerExists = false;
};

// Whether the run starts.
bool shouldStart(const Situation &s);

// Reads the situation of the account and profile and, when the rules let
// it, starts the run through the context's continuous-protection
// controller; the context's logger takes the trace.
void initiateCDPBackup(const DaemonCoreContext &context, const QString &user, const QString &profile, bool fromTimer);

// Installs the bridge as the deduplicating accounts' timer tick; the
// daemon's composition calls it before the first start-up step.
void installTimerTick(const DaemonCoreContext &context);

} // namespace ContinuousProtectionBridge
