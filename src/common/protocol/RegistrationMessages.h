#pragma once
// The registration and sign-in messages: an application registers its
// profile and account ("PingMessage"), a monitor its own
// ("PingFromMonitor"), a sign-in is announced ("AutoLogin", "NormalLogin")
// and a sign-out ("Logout"). The daemon answers a registration with the
// same type naming what still runs ("inProgress"), and tells the monitors
// of an application's registration with a bare "PingMessage" whose data is
// an empty text.
#include "protocol/ChannelRecordKeys.h"

struct PingMessage {
    std::optional<QString> profileName;
    std::optional<QString> solvaneUserName;
    std::optional<QStringList> inProgress; // the daemon's answer
    // The daemon's notice to the monitors carries an empty text, not an
    // object: held here (and then nothing else is).
    std::optional<QString> notice;
    SOLVANE_CHANNEL_RECORD(PingMessage, "PingMessage");
};

struct PingFromMonitorMessage {
    std::optional<QString> profileName;
    std::optional<QString> solvaneUserName;
    // From the monitor: what it showed as running when its link dropped;
    // from the daemon, answering: what runs now.
    std::optional<QStringList> inProgress;
    SOLVANE_CHANNEL_RECORD(PingFromMonitorMessage, "PingFromMonitor");
};

// A window on its sign-in screen, not registered yet, keeps its link
// ("AwaitingSignIn"): "profileName", the window's own user. No answer.
struct AwaitingSignInMessage {
    QString profileName;
    SOLVANE_CHANNEL_RECORD(AwaitingSignInMessage, "AwaitingSignIn");
};

struct LogoutMessage {
    std::optional<QString> profileName;
    std::optional<QString> solvaneUserName;
    SOLVANE_CHANNEL_RECORD(LogoutMessage, "Logout");
};

// The account kind a sign-in names in "userType" (a number on the wire).
enum class SignInAccountKind : qint64 { Storage = 0, Dedup = 1, Classic = 2 };

struct AutoLoginMessage {
    std::optional<QString> profileName;
    std::optional<QString> solvaneUserName;
    std::optional<qint64> userType; // SignInAccountKind
    std::optional<QString> Time;    // "Second": the repeated announcement
    SOLVANE_CHANNEL_RECORD(AutoLoginMessage, "AutoLogin");
};

struct NormalLoginMessage {
    std::optional<QString> profileName;
    std::optional<QString> solvaneUserName;
    std::optional<qint64> userType; // SignInAccountKind
    std::optional<bool> dedup_enabled;
    SOLVANE_CHANNEL_RECORD(NormalLoginMessage, "NormalLogin");
};
