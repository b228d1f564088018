#pragma once
// The identity provider and the application host of the browser sign-ins,
// as the host speaks them: the token URL is the browser's sign-in page
// (GET) and the address the application polls (POST) until the browser
// side has completed. The page stands for the user signing in at the
// provider: fetching it completes the sign-in at once (no one types
// anything in a test), so a test that never fetches it has a sign-in
// that never completes. Until the page was fetched every poll answers
// "not ready"; success is answered only for a completed sign-in.
//
//   GET  /sso/token?username=&from=desktop&auth=
//        "auth": Base64 of the name under the single sign-on key and IV.
//        A record with "sso" true: {"code":200,"result":{"token_url":
//        "https://<host>/sso/authorize?ticket=T"}}; else {"code":401,
//        "message":...}.
//   GET  /sso/authorize?ticket=   the browser's page: the sign-in completes
//        (a record with "sso_refuse" true: it is refused).
//   POST /sso/authorize?ticket=   (empty body) the poll:
//        not completed: {"message":"Waiting for the sign-in in the web
//        browser","code":401,"error_code":401};
//        completed: {"message":"SUCCESS","code":200,"result":{"secret":
//        the record's "sso_secret"}}, handed once (the ticket goes);
//        refused, unknown or ended: {"message":...,"code":400,"error_code":400}.
//   POST /solvane/login/social/client_token   {"machineId","auth"}
//        "auth": the envelope of machineId under the login request key.
//        {"error":false,"result":{"token":"https://<host>/social/authorize?ticket=T"}}
//        for the account named in <store>/social-account.
//   GET  /social/authorize?ticket=   the browser's page, as for single
//        sign-on (a record with "social_refuse" true: refused).
//   POST /social/authorize?ticket=  {"machineId","auth"} the poll (machineId
//        and auth must be the token request's):
//        not completed: {"error":false,"result":null};
//        completed: {"error":false,"result":{"username":...,"password":
//        envelope of the record's password}};
//        refused, unknown or ended: {"error":true,"result":{"message":...}};
//        with "delete":"YES" the ticket goes and a line {"machineId",
//        "ticket"} is appended to <store>/social-deletes.jsonl.
//
// Nothing is logged with a secret: the request log has paths only.
#include "HttpService.h"
#include "Options.h"

namespace WebSignInRoutes {

void addRoutes(RouteTable &table, const ServiceOptions &options);

} // namespace WebSignInRoutes
