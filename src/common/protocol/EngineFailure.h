#pragma once
// EngineFailure: what a failure text from the transfer engine or the
// account service means to a window. The engine and the service answer a
// refused request with a line of English ("encryption verification
// failed", "Invalid device id", ...), which reaches the application as it
// was written: in an engine controller's failure callback, in a reply of
// the service, or as a run's reason in a progress frame. The window reads
// it once, where it arrives, with read(), and its handlers switch on the
// kind; the text stays for what the window shows.
//
// The kind is read by the engine reading of the one phrase table
// (FailureKinds::ofText, Reading::Engine).
#include "protocol/FailureKind.h"

#include <QString>

struct EngineFailure {
    QString text;
    FailureKind kind = FailureKind::None;

    static EngineFailure read(const QString &text);
    static FailureKind kindOf(const QString &text) { return read(text).kind; }

    // The private key was refused, whichever way the engine said so.
    bool keyRefused() const
    {
        return kind == FailureKind::EncryptionVerification || kind == FailureKind::KeyTooShort;
    }
    bool is(FailureKind k) const { return kind == k; }
    // Whether the text holds a phrase of kind k, whichever phrase decided
    // its kind: for a handler that answers every phrase a text holds.
    bool mentions(FailureKind k) const;
    bool operator==(const EngineFailure &) const = default;
};
