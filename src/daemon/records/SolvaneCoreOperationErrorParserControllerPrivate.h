// File-local helpers of the operation error parser, shared by
// SolvaneCoreOperationErrorParserController.cpp and its per-file reading
// (SolvaneCoreOperationErrorParserControllerPerFile.cpp).
#pragma once

#include "records/SolvaneCoreOperationErrorParserController.h"

#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QString>

#include <initializer_list>

namespace SolvaneCoreOperationErrorParserControllerPrivate {

// Hands the text to the shared progress logger's interactive trace, so both parser sources write
// their trace lines through one call.
inline void traceLine(const QString &text)
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, true);
}

// Tries the keys in the given order and stops at the first one found. An empty list answers false.
inline bool hasAnyOfAnyCase(const QString &text, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (ErrorTextRules::hasAnyCase(text, QString::fromUtf8(key)))
            return true;
    }
    return false;
}

// An inline variable is one object shared by the sources that include this header.
inline const QString kInvalidEntry = QStringLiteral("invalid entry found in --files-from file");
inline const QString kVerificationFailed = QStringLiteral("failed verification -- update");

// Asks for the time anew on each call; nothing is cached.
inline QString sessionTime() { return HVUtility::getSessionLogTime().toUpper(); }

} // namespace SolvaneCoreOperationErrorParserControllerPrivate
