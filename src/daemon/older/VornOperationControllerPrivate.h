// File-local helpers shared by the files of VornOperationController: its
// trace and the account kinds that deduplicate, which its start, its
// progress and its release all ask.
#pragma once

#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"

#include <QString>

namespace VornOperationControllerPrivate {

inline void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

inline bool isDedup(UserAccountType type) { return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings; }

} // namespace VornOperationControllerPrivate
