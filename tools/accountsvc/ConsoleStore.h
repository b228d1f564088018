#pragma once
// The server store of the console stand-in, reached by the REST form of
// the channel server's "push" (writes) and "sub" (reads): a body with
// "endpoint" (Base64 account name) and "data" (Base64 JSON request) in
// place of "cname". One record set per account, table, user, profile and
// machine; a write replaces its set. Replies are Base64 JSON. A test reads
// the store through /test/console/store (see README.md).
#include "HttpService.h"

#include <QString>

namespace ConsoleStore {
// The REST store's request, for the channel server's dispatch.
ServiceReply operation(const QString &operation, const QString &endpoint, const QString &data, bool tokenIsCurrent);
void addRoutes(RouteTable &table);
} // namespace ConsoleStore
