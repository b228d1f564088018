#pragma once
// The console's propagation services: replies of the "file" class that a
// test queues for a channel (the full pull of an account's or a parent
// account's propagation text), and the business token of a sub-account.
#include "HttpService.h"

#include <optional>

namespace ConsolePropagation {
void addRoutes(RouteTable &table, const ServiceOptions &options);
// Queues a "file" reply for the channel (POST /test/console/send?kind=file).
ServiceReply queueFile(const QString &cname, const QString &text);
// The next "file" reply queued for the channel, if any.
std::optional<ServiceReply> fileReply(const QString &cname);
} // namespace ConsolePropagation
