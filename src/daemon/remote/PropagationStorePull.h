#pragma once
// The WebSocket flow's full pull of the account's propagated records at a
// session's start (and after the network returns): the server store's
// record set of the account (table "all", read at the store socket's
// propagation path) is applied as one policy message. A sub-account's
// session applies it; an ordinary account's first pull only records the
// times, taking the server's state as its own.
class ConnectedChannels;

namespace PropagationStorePull {
// Blocking: one store read of up to three attempts; never on the main
// thread (the store socket refuses it there).
void pull(ConnectedChannels &session);
} // namespace PropagationStorePull
