#pragma once
#include <optional>
// The account-service stand-in's part in the devices of deduplicating
// accounts.
//
//   POST /solvane/o/addNewComp  JSON {"username", "password", "devicename"}:
//        the first two sealed as the trusted-device calls' fields, the
//        device name Base64 of its UTF-8 text. A matching password appends
//        {"user", "devicename"} (the name decoded) to
//        <store>/new-computers.jsonl and answers 200
//        {"message": "SUCCESS"}; anything else 401 {"message": "ERROR"}.
//
// The web listing of a deduplicating account browses the requested
// device's own tree where the store holds one (browsedFiles).
//
// The user-details reply carries dedup="on" for a record whose "dedup" is
// "on" (dedupAttributes).
#include "HttpService.h"
#include "Options.h"

#include <QList>
#include <QPair>
#include <QVariantMap>

namespace DeviceRoutes {

void addRoutes(RouteTable &table, const ServiceOptions &options);

// The user-details attributes a record adds for its deduplication.
QList<QPair<QString, QString>> dedupAttributes(const QVariantMap &record);

// The folder whose tree the web listing browses for the request's
// "device_id" (raw, or wrapped in a four-character prefix and suffix): a
// device with a tree of its own keeps it in
// "<account>/devices/<raw id>/files"; any other request browses the
// account's "files". The stored (wrapped) form of a known device's id
// names no device: nullopt, the host refuses it.
std::optional<QString> browsedFiles(const QString &accountFolder, const QString &deviceId);

} // namespace DeviceRoutes
