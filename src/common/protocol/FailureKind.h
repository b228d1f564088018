#pragma once
// FailureKind: what a failed run or a refused request means to a window
// (the device window, the encryption-key prompt, the quota offer...), as
// one enum for the daemon, which decides it, and the windows, which act on
// it.
//
// The daemon decides the kind where the failure is known (an error code, a
// run's flags) and sends it in the run's final frame as "failureKind", one
// of the words below, beside the texts the peers have always read. Where
// the only source is a line of English (the transfer utility's or the
// account service's own words, or a frame from a daemon that sends no
// word), FailureKinds::ofText reads it by the one phrase table in
// FailureKind.cpp.
#include <QString>

#include <optional>

enum class FailureKind {
    None,                   // no failure (or, for a text, no text at all)
    Other,                  // a reason the windows show as it is
    AccountCancelled,       // the account has been cancelled
    DeviceMissing,          // the device is unknown to the account (a run: or deleted)
    DeviceDeleted,          // the device was deleted from the account
    EncryptionVerification, // the private key did not verify
    KeyTooShort,            // the private key is shorter than 4 characters
    QuotaExceeded,          // the account is over its quota
    DestinationEjected,     // a local backup's drive was pulled
    AccountMaintenance,     // the account is under maintenance
    UnauthorizedUser,       // the service did not know the user: an unexpected error
    ProtocolMismatch,       // the server speaks a newer protocol: this program is too old
};

namespace FailureKinds {

// The word a kind travels as on the wire ("device-missing"...); empty for
// None, which is never sent.
QString word(FailureKind kind);
// The kind a word names; none for an empty or unknown word (a newer
// daemon's), which leaves the reader to its own reading of the text.
std::optional<FailureKind> fromWord(const QString &word);

// How a text has always been read, which differ in the phrases they know
// and their case rules:
enum class Reading {
    // A reply of the engine or the service: any case; an empty text is None.
    Engine,
    // A core completion's "errorString".
    Completion,
    // The same but a cancelled account, which its reader has marked already.
    CompletionBesidesCancel,
    // An older job's "ErrorString": a text shorter than six characters
    // names no reason.
    Older,
};

FailureKind ofText(const QString &text, Reading reading);
// Whether the text holds any phrase the reading knows for kind.
bool mentions(const QString &text, FailureKind kind, Reading reading);

} // namespace FailureKinds
