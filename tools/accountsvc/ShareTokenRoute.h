#pragma once
// The share-link token of the application host.
//
//   POST /solvane/desktop/getToken  uid=&pwd=[&device_id=&op_type=&filePaths=&folderPaths=]
//        "SUCCESS:<token>" when the account signs in, "ERROR" when it does
//        not. Every request's form, each value decoded on its own and the
//        password left out, is appended as one JSON line to
//        <store>/share-requests.jsonl, so tests see what was shared.
#include "HttpService.h"
#include "Options.h"

namespace ShareTokenRoute {

void addRoutes(RouteTable &table, const ServiceOptions &options);

} // namespace ShareTokenRoute
