#pragma once
// What the files of ChannelServer share: a connection's state and the trace.
#include "core/ChannelServer.h"

#include "channel/ClientChannelMessage.h"
#include "logging/HVBackupProgressLogger.h"

#include <optional>
#include <sys/types.h>

struct ChannelServer::Connection {
    ClientChannelMessage::Decoder decoder{ChannelServer::kUnregisteredFrameLimit};
    std::optional<uid_t> uid;
    bool dispatching = false;
    bool closing = false;
    // A broken frame came: the connection closes once the frames before it
    // (held behind a check) are answered, and reads nothing more.
    bool closeAfterHeld = false;
    bool turnQueued = false; // the rest of its frames wait for their next turn
    // When the frame now arriving began (monotonic ms); 0: none pending.
    qint64 frameSince = 0;
    // When it was accepted or last brought a whole frame (monotonic ms).
    qint64 lastFrameAt = 0;
    // Its program registered (as the registry said after its last frame).
    bool registered = false;
    // It registered once: a sign-out leaves the program's link as it is.
    bool everRegistered = false;
    // No frame is taken while its answers wait to go out; since when.
    bool paused = false;
    qint64 pausedSince = 0;

    bool isRoot() const { return uid && *uid == 0; }
    // Neither root's nor registered: its held bytes count in the total.
    bool countsInTotal() const { return !isRoot() && !registered; }
};

namespace ChannelServerPrivate {

inline QString uidText(std::optional<uid_t> uid)
{
    return uid ? QString::number(*uid) : QStringLiteral("unknown");
}

} // namespace ChannelServerPrivate
