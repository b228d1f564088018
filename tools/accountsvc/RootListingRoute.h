#pragma once
// The classic accounts' folder-listing script of the account-service
// stand-in.
//
//   POST /cgi-bin/list_files_mac_new.cgi  user=&passwd=&path=
//        For a signed-in account, the folder's entries in the classic reply
//        form: records "//<name>|<size>|<time>|<mode>//" joined with "||"
//        ("40755" for a folder). The entries are the lines of
//        <store>/root-listing (one folder name a line; none when the file is
//        missing, answered "Invalid path."). <store>/root-listing-reply,
//        when present, is the reply instead (an error page, a malformed
//        text). A refused sign-in gives "Invalid account.".
// Each request is appended to <store>/root-listing-requests.jsonl (method,
// query names, form field names, the decoded path; never a password), so
// tests see how it was asked.
#include "HttpService.h"

#include <QString>

namespace RootListingRoute {

void addRoute(RouteTable &table, const QString &store);

} // namespace RootListingRoute
