#pragma once
// The kind of server an account's runs go to. The login details, the
// operation request's "serverType" and the operation's data all number it
// the same way, and those numbers are what the channel and stored files
// carry; code that decides by the kind holds this enum, and the number
// form is met only where a request or a record is read or written.
#include <QtGlobal>

enum class AccountServerType : qint32 {
    Storage = 0,     // storage-service account without deduplication
    Dedup = 1,       // deduplicating account, the number the programs send
    DedupListed = 2, // deduplicating, as the account lists number it
    Rsync = 3,       // classic rsync-protocol account
};

// Both deduplicating numbers mean one kind of account to the engines.
constexpr bool isDedupServer(AccountServerType type)
{
    return type == AccountServerType::Dedup || type == AccountServerType::DedupListed;
}

// A request's number as the enum, whatever its value, so that a refusal or
// a trace can still name it.
constexpr AccountServerType accountServerTypeFromNumber(int number) { return AccountServerType(number); }
