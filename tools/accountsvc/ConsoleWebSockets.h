#pragma once
// The console's WebSockets on the service's HTTPS port. A connection whose
// first request is "GET /ws/..." is handed, with its upgrade request still
// unread, to a QWebSocketServer:
//   /ws/vornnotify/<account part>/<machine part>/   the notification socket,
//       one per machine id (its "mid" header); a test sends it console
//       messages and reads what the client wrote;
//   /ws/vornnotifydb/<Base64 account>/ and .../prop/   the store socket: one
//       Base64 store request, answered from the REST store's record sets,
//       then closed (4009 when the "st" header is out of date).
// A test drives them through /test/console/ws/... (see README.md).
#include "HttpService.h"

class QSslSocket;

namespace ConsoleWebSockets {
// Whether a connection that begins with these bytes is (or, while fewer
// than enough have arrived, may be) a WebSocket upgrade for the console.
enum class Start { Http, Upgrade, Undecided };
Start classify(const QByteArray &firstBytes);
// Takes over a connection whose upgrade request has not been read.
void takeOver(QSslSocket *socket);
void addRoutes(RouteTable &table);
} // namespace ConsoleWebSockets
