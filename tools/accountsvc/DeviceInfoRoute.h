#pragma once
// The machine-details report of the account-service stand-in.
//
//   POST /cgi-bin/update_user_device_info.cgi
//        username=&password=&device_name=&device_id=&enabled=&os=&version=
//        "OK", and the form without the password appended as one JSON line
//        to <store>/device-info.jsonl (with the time it came in);
//        401 "Invalid user" for an unknown account or a wrong password.
#include "HttpService.h"
#include "Options.h"

namespace DeviceInfoRoute {

void addRoute(RouteTable &table, const ServiceOptions &options);

} // namespace DeviceInfoRoute
