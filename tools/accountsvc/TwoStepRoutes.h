#pragma once
// The two-step verification of the application host and the encryption
// set-up of the storage web server.
//
//   POST /solvane/twofa/v1/sendOTP    username=&password=&first=true[&twofatype=email]
//        "username" and "password" are sealed envelopes (login request key).
//        A record without "twofa": {"enabled":false,"error":0}. With it, a
//        new six-digit code (the account's only valid one; an
//        authenticator account's code is its record's "otp") and the
//        status from the record's "twofatype": 1 e-mail (default), 3 phone
//        ("phono" in the reply), 2 authenticator, 0 administrator. E-mail
//        and phone codes are appended as {"EMAIL","SUBJECT","CONTENT",
//        "user","code"} lines to <store>/mail-outbox.jsonl ("twofatype=email"
//        sends a phone account's code by e-mail).
//   POST /solvane/twofa/v1/verifyOTP  username=&password=&otp=&twofatype=
//        {"error":0} for the valid code (once), else {"error":1,"message":
//        "Entered verification code is invalid"}.
//   POST /sc/vorn/configureAccount    uid=&pwd=&enctype=default|private[&pvtkey=]
//        "YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY" and "cnfgstat" "SET" (and
//        "pvtkey") stored in the record; "YOUR ACCOUNT IS ALREADY CONFIGURED"
//        when it was; "ERROR" for a refused sign-in. Each request's form,
//        without "pwd" and "pvtkey", is one JSON line of
//        <store>/configure-requests.jsonl.
#include "HttpService.h"
#include "Options.h"

namespace TwoStepRoutes {

void addRoutes(RouteTable &table, const ServiceOptions &options);

} // namespace TwoStepRoutes
