#pragma once
// The ways a run of the in-daemon job runner ends, each its own path,
// chosen once when the last engine has ended (first match):
//
//   encryption failure  the utility refused the account's key;
//   cut-off             the run was stopped at the account's cut-off time;
//   cancel              the user cancelled it, or the account is under
//                       maintenance;
//   retries spent       both engines used up their retries;
//   engines stopped     one engine used up its retries while a retry was
//                       still due, and files are left unsent;
//   connection lost     the run was cleaned up at an engine's end because
//                       an engine had used up its retries, and files are
//                       left unsent;
//   completion          everything else: success, failed files, the quota,
//                       an account-level stop, as the older path decides
//                       them, except that a backup that listed files and
//                       sent or found none of them has failed.
//
// A spent retry never changes how later runs connect: the choice of the
// tunnel is not stored.
// It sits with the older engine driver, which is its one reader and whose
// outcome record it reads, rather than in runner/, which stands above older/.
#include "older/OlderRunOutcome.h"

#include <QString>

#include <array>

namespace RunnerEndPaths {

enum class Path { EncryptionFailure, CutOff, Cancel, RetriesSpent, EnginesStopped, ConnectionLost, Completion };

// The path's name, for the traces.
QString name(Path path);

struct Facts {
    bool restore = false;
    bool encryptionFailed = false;
    // The cut-off time as the user reads it, when the run was stopped at it.
    QString cutOffAt;
    bool cancelled = false;
    bool underMaintenance = false;
    std::array<int, 2> retries{};
    // A count at or above this has spent the engine's retries.
    int retryLimit = 20;
    // An engine still wanted a retry when the run ended.
    bool retryPending = false;
    // The run was cleaned up at an engine's end for an engine's spent
    // retries.
    bool cleanedUpForSpentRetries = false;
    // A list the engines were to take was gone: its files were not sent.
    bool listMissing = false;
    // What the older path decides the completion from.
    OlderRunOutcome::Run completion;
};

struct End {
    Path path = Path::Completion;
    OlderRunOutcome outcome;
};

Path choose(const Facts &facts);
End decide(const Facts &facts);

// Each path's own end.
End encryptionFailure(const Facts &facts);
End cutOff(const Facts &facts);
End cancel(const Facts &facts);
End retriesSpent(const Facts &facts);
End enginesStopped(const Facts &facts);
End connectionLost(const Facts &facts);
End completion(const Facts &facts);

// "Unable to continue backup operation. Reason: Connection to the server
// failed. Try later." (restore: "... restore operation ...").
QString connectionFailedText(bool restore);
// "Unable to continue backup operation. Verify the log information above
// for more details." (restore: "... restore operation ...").
QString listMissingText(bool restore);

} // namespace RunnerEndPaths
