#pragma once
// The network between the utility and the service. The stand-in's service
// is a folder, so by default nothing lies between them and a run reaches it
// directly. A store that holds "network.json" describes a network instead:
//
//   {"endpoint": "127.0.0.1:4433", "proxy_required": true}
//
// "endpoint" is where the service answers (every server name leads there);
// with "proxy_required" there is no route to it but through a proxy, as on
// a network whose firewall lets only its proxy out. Every run that talks to
// the service (all but the portable-destination commands) then first opens
// its connection, as the real utility does with its "--proxy=" argument:
//
// - "--proxy=[user:[password]@]host:port" names a proxy: the run connects
//   to it and asks "CONNECT <endpoint>", with Basic credentials when a user
//   is named (the password from "--proxy-password-file=", else the one in
//   the argument). Only a "200" answer lets the run go on; the tunnel is
//   closed again (the files themselves stay local).
// - no proxy ("--proxy=" or none): a direct connection to the endpoint,
//   unless a proxy is required: then "Network is unreachable".
//
// A failure is one line on the error stream and exit 10 (kExitConnection):
//   svvorn: connect: Network is unreachable
//   svvorn: connect to proxy <host:port>: <reason>
//   svvorn: proxy <host:port> refused the tunnel: <status line>
// Each attempt appends {"route": "proxy"|"direct", "proxy": "host:port",
// "user": <proxy user>, "result": "ok"|<reason>} to <store>/network.jsonl
// (never a password).
#include "Arguments.h"
#include "Output.h"

#include <QString>

#include <optional>

namespace Svvorn {

// Empty when the run may go on (no network described, or the connection
// was made); otherwise the exit status, its line written to streams.err.
std::optional<int> reachService(const Invocation &invocation, Streams &streams, const QString &store);

} // namespace Svvorn
