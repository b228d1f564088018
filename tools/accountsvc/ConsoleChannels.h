#pragma once
// The remote-management console of the stand-in, on the service's HTTPS
// port: the remote login that hands out the server-time token, and the
// channel server of the long-poll flow with one mailbox per channel name.
// A test drives it through /test/console/... (see README.md).
#include "HttpService.h"

namespace ConsoleChannels {
void addRoutes(RouteTable &table, const ServiceOptions &options);
// Whether a server-time token is the stand-in's time, within its tolerance.
bool serverTimeIsCurrent(const QString &token);
// The console's clock (seconds since 1970): the real one moved by the
// offset a test set. The tokens it hands out carry this time.
qint64 now();
}
