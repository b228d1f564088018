#pragma once
// The identity provider and the application host of the browser sign-ins.
// The browser pages sign in at once (no one types anything in a test) and
// send the browser back to the loopback "redirect_uri" the client gave,
// which must be http on 127.0.0.1; the code they hand out works once and
// only with the verifier of the S256 "code_challenge".
//
//   GET  /sso/token?username=&from=desktop&auth=
//        "auth": Base64 of the name under the single sign-on key and IV.
//        A record with "sso" true: {"code":200,"result":{"token_url":
//        "https://<host>/sso/authorize?ticket=T"}}; else {"code":401,
//        "message":...}.
//   GET  /sso/authorize?ticket=&redirect_uri=&state=&code_challenge=&code_challenge_method=S256
//        302 to redirect_uri with "code" and "state"; a record with
//        "sso_refuse" true gets "error=access_denied" and an
//        "error_description".
//   POST /sso/authorize?ticket=   code=&code_verifier=&redirect_uri=
//        {"message":"SUCCESS","code":200,"result":{"secret": the record's
//        "sso_secret"}}, which the sign-in then accepts as the password;
//        else {"message":...,"code":400,"error_code":400}.
//   POST /solvane/login/social/client_token   {"machineId","auth"}
//        "auth": the envelope of machineId under the login request key.
//        {"error":false,"result":{"token":"https://<host>/social/authorize?ticket=T"}}
//        for the account named in <store>/social-account.
//   GET  /social/authorize?...   as /sso/authorize (a record with
//        "social_refuse" true is refused at the exchange instead).
//   POST /social/authorize?ticket=  {"machineId","auth","code","code_verifier",...}
//        {"error":false,"result":{"username":...,"password": envelope of
//        the record's password}}; with "delete":"YES" the ticket goes and a
//        line {"machineId","ticket"} is appended to <store>/social-deletes.jsonl.
//
// Nothing is logged with a secret: the request log has paths only.
#include "HttpService.h"
#include "Options.h"

namespace WebSignInRoutes {

void addRoutes(RouteTable &table, const ServiceOptions &options);

} // namespace WebSignInRoutes
