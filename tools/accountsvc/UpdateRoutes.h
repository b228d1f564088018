#pragma once
// The application host's software-update endpoints of the stand-in.
//
//   GET /solvane/app/getAppVersionAndSetup?appname=
//       <store>/app-version.json as it stands, "{}" when missing
//   GET /downloads/<name>
//       <store>/downloads/<name>, 404 when missing (or not a plain name)
// Both are appended to <store>/update-requests.jsonl (method and path,
// the query's names), so tests see what was fetched.
#include "HttpService.h"

namespace UpdateRoutes {

void addRoutes(RouteTable &table, const QString &store);

} // namespace UpdateRoutes
