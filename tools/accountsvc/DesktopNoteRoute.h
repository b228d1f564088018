#pragma once
// The desktop-note script of the stand-in.
//
//   POST /cgi-bin/get_desktop_notification.cgi  username=&password=
//        <store>/desktop-note.xml for an account that signs in (an empty
//        "<tree/>" without that file), "<tree/>" for any other
// Each request is appended to <store>/desktop-note-requests.jsonl (the
// user name and whether it signed in; never the password).
#include "HttpService.h"

namespace DesktopNoteRoute {

void addRoute(RouteTable &table, const QString &store);

} // namespace DesktopNoteRoute
