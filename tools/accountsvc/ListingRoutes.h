#pragma once
// The classic accounts' listing scripts of the account-service stand-in.
//
//   POST /cgi-bin/localdb_list_files_server[_long].cgi  user=&passwd=
//        "Listing started" (the list counts as ready <store>/listing-delay-ms
//        milliseconds later, 0 when the file is missing), or "Invalid user"
//        for an unknown account or a wrong password
//        The listing file goes into the rsync module <store>/listing-module
//        names (ClassicListingFile.h).
//   GET  /cgi-bin/ldb_file_present.cgi?user=&num=1|2
//        "a:yes" once the account's last listing request is ready, "a:no"
//        before (or without a request)
//   POST /cgi-bin/delete_mac[_long]_1206.cgi  user=&password=&path1=...
//        forgets the account's listing request and removes the listing
//        files from the module; "OK", or "Invalid user".
//        Paths other than the listing files are deletes of files: each is
//        appended to <store>/autosync-deletes.txt ("plus_encode_mac" and
//        "and_encode_mac" read back as "+" and "&") and answered
//        "unlink <path>", except those listed in <store>/delete-refused,
//        answered "Invalid path."
// Every request is appended to <store>/listing-requests.jsonl (method,
// path, query and form field names; never a value), so tests see what
// was asked.
#include "HttpService.h"
#include "Options.h"

namespace ListingRoutes {

void addRoutes(RouteTable &table, const ServiceOptions &options);

} // namespace ListingRoutes
