#pragma once
// HVUtility: the class-level helpers every program shares. The methods are
// grouped by concern; each group is implemented in its own HVUtility*.cpp.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

class HVUtility {
public:
    HVUtility() = delete;

    // ---- Account kind (HVUtilityAccount.cpp) ------------------------------
    // The process-wide account kind: 0 not deduplicating, 2 deduplicating.
    static void setUserTypeWithDedupState(bool dedup);
    static bool isDedupServer();
    static int isDedupUser();
    // YES when the file at settings key "RetainDetailsFile" holds
    // "ShouldRetainLogs" = "1": then no log is ever emptied.
    static bool shouldRetainLogs();

    // ---- Files and folders (HVUtilityFiles.cpp) ---------------------------

    // ---- String and file-type predicates (HVUtilityStrings.cpp) -----------

    // ---- Size texts (HVUtilitySizes.cpp) ----------------------------------

    // ---- Dates and time stamps (HVUtilityDates.cpp) -----------------------

    // ---- Machine identity, console user, system facts (HVUtilityMachine.cpp)

    // ---- Digests, key-file checksums, AES (HVUtilityCrypto.cpp) -----------
};
