/*
 * Decides whether a continuous-protection run may start and hands it to the context's controller.
 * initiateCDPBackup collects the settings, the waiting changes, the running operation and the
 * controller's match into a Situation, leaving early once a rule fails so that later lookups are
 * spared. shouldStart then applies the whole set of rules to those values alone, without reading
 * files or the index. The timer enters through installTimerTick with fromTimer set; a call without
 * it is taken as the enumerator's.
 */
#include "core/ContinuousProtectionBridge.h"

#include "core/DaemonCoreContext.h"
#include "foundation/ProfileFileReads.h"
#include "enumeration/DedupFileEnumerationOperationsLookup.h"
#include "filestate/DataBaseController.h"
#include "foundation/DaemonSupportFileManager.h"
#include "operations/SolvaneVornCDPBackupController.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "runner/RunnerRun.h"

namespace ContinuousProtectionBridge {

namespace {


// Operations of these detailed types do not take the set.
bool holdsTheRunBack(const std::optional<CoreOperationDetailedType> &type)
{
    using D = CoreOperationDetailedType;
    // No type means no running operation was found, and that holds nothing back.
    return type && *type != D::OnlineBackupNetworkDriveOp && *type != D::LocalBackupOp && *type != D::LocalBackupWifiOp;
}

} // namespace

bool shouldStart(const Situation &s)
{
    // Both values are compared as text, and the user name with its case. A missing entry reads as
    // an empty string, so settings without "Enabled" refuse the run.
    if (s.settings.value(QStringLiteral("Enabled")).toString() != QLatin1String("1")
        || s.settings.value(QStringLiteral("Username")).toString() != s.user)
        return false;
    // A missing or non-numeric Frequency reads as 0 and so counts as timer-driven. With 15, for
    // example, a timer call goes on if changes wait, while an enumerator call is refused.
    const int frequency = s.settings.value(QStringLiteral("Frequency")).toInt();
    if (s.fromTimer) {
        // Real time starts from the enumerator's pass, not from the timer.
        if (frequency == 1 || !s.changesWaiting)
            return false;
    } else if (frequency != 1) {
        return false;
    }
    return !holdsTheRunBack(s.runningType) && s.controllerExists;
}

void initiateCDPBackup(const DaemonCoreContext &context, const QString &user, const QString &profile, bool fromTimer)
{
    HVBackupProgressLogger *logger = context.logger;
    auto trace = [logger](const QString &line) { logger->logDedupTrace(line, true); };
    Situation s;
    s.user = user;
    s.fromTimer = fromTimer;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString settingsPath = files.pathForApplicationFile(DaemonFileCode::CDPFilePath);
    // With no path or no readable entries the check below fails, and the call ends without a
    // trace.
    s.settings = settingsPath.isEmpty() ? QVariantMap() : ProfileFileReads::readDictionaryAt(settingsPath);
    if (s.settings.value(QStringLiteral("Enabled")).toString() != QLatin1String("1")
        || s.settings.value(QStringLiteral("Username")).toString() != user)
        return;
    // The numbers in these traces mark branches, not a sequence: a real-time enumerator call
    // writes 1 and 4, a timer call at Frequency 15 writes 1 and 3.
    trace(QStringLiteral("CDP_> 1. CDP_ENABLED_IN_SETTINGS = [1]"));
    const int frequency = s.settings.value(QStringLiteral("Frequency")).toInt();
    if (fromTimer) {
        if (frequency == 1) {
            trace(QStringLiteral("CDP_> 2. isCalledFromTimer = [1] CDP_REAL_TIME = [1]"));
            return;
        }
        // The marks of files a backup brought in sync were cleared at that
        // backup's end. The changes are those of the kind of backup the
        // runner makes now.
        // (The tick comes on the timer's own thread.)
        const QString type = RunnerRun::localBackupActive() ? QStringLiteral("Local") : QStringLiteral("Online");
        // Without a database controller changesWaiting stays false, and the tick ends below.
        if (auto db = DataBaseController::controllerForUser(user, profile))
            s.changesWaiting = db->checkCDPChangesAvailablity(profile, type);
        trace(QStringLiteral("CDP_> 3. isCalledFromTimer = [1] CDP_REAL_TIME = [0] DURATION = [%1] isCDPAvailable = [%2]")
                  .arg(frequency)
                  .arg(int(s.changesWaiting)));
        if (!s.changesWaiting)
            return;
    } else if (frequency != 1) {
        trace(QStringLiteral("CDP_> 5. isCalledFromTimer = [0] CDP_REAL_TIME = [0]"));
        return;
    } else {
        trace(QStringLiteral("CDP_> 4. isCalledFromTimer = [0] CDP_REAL_TIME = [1]"));
    }
    // With no lookup installed, or nothing running, runningType stays empty. A running operation
    // that carries no type reads as 0, which is not among the excepted types and holds the run
    // back.
    if (const auto *lookup = DedupFileEnumerationOperationsLookup::installed())
        if (const auto running = lookup->currentOperationDetailsForUser(user, 0, profile))
            s.runningType = CoreOperationDetailedType(running->value(QStringLiteral("operationDetailedType")).toInt());
    trace(QStringLiteral("CDP_> In [SolvaneDaemonController initiateCDPBackup:] isBackupRunning = [%1]")
              .arg(int(holdsTheRunBack(s.runningType))));
    SolvaneVornCDPBackupController *controller = context.protection;
    // The context has one controller, which may be serving another account. It counts as existing
    // only when both user and profile match, so a run is not started under the wrong account.
    s.controllerExists = controller->userName() == user && controller->profileName() == profile;
    if (!shouldStart(s))
        return;
    trace(QStringLiteral("CDP_> Initiating CDP backup from [SolvaneDaemonController initiateCDPBackup:]"));
    controller->startCDPBackup(QStringList());
}

void installTimerTick(const DaemonCoreContext &context)
{
    // The context is captured by value because the tick outlives this call; the logger and
    // controller it points to must live as long as the tick can fire.
    context.protection->setDedupTimerTick(
        [context](const QString &user, const QString &profile) { initiateCDPBackup(context, user, profile, true); });
}

} // namespace ContinuousProtectionBridge
