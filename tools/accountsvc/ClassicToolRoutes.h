#pragma once
// The classic accounts' web scripts on their module folder (record key
// "rsync_module_path", a folder of the machine standing for the account's
// rsync module):
//
//   POST /cgi-bin/list_files_mac_new_long.cgi  user=&passwd=&path=
//        the folder's entries as "//<relative path>|<size>|<time>|<mode>//"
//        records joined with "||" ("Invalid path." for a path with "..")
//   POST delete_mac_1206.cgi / delete_mac_long_1206.cgi  user=&password=&path1=...
//        (through moduleDeletes) deletes in the module folder and answers
//        "unlink /<user>/<path>" or "rmdir /<user>/<path>" a line, and
//        "Invalid path." for "..", ";" or a missing path
//   GET  /cgi-bin/enable_snapshots, /cgi-bin/disable_snapshots  ?USER=&PASSWORD=
//        switch the record's "snapshots" ("Y"/"N"); "N" when the record's
//        "snapshots_configured" is false, "OK" otherwise
//   POST /cgi-bin/compute_size_long.cgi  user=&pass=&path=
//        "<bytes> <path>" of the folder's files
// Every request's form names (never the password) go as one JSON line to
// <store>/classic-tool-requests.jsonl with the raw body's keys, so tests see
// what was sent and how it was encoded.
#include "HttpService.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace ClassicToolRoutes {

void addRoutes(RouteTable &table, const QString &store);
// The reply of a delete request of an account with a module folder; none
// for other accounts.
std::optional<QByteArray> moduleDeletes(const QString &store, const QByteArray &body);
// The listing of the module folder for list_files_mac_new.cgi; none for an
// account without one.
std::optional<QByteArray> moduleListing(const QString &store, const QByteArray &body);

} // namespace ClassicToolRoutes
