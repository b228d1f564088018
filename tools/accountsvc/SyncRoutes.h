#pragma once
// The account-service stand-in's part in cloud sync.
//
//   POST /solvanee/appjsp/SVELiteSyncAccountConfigure.jsp
//        "username=&password=&enctype=" of a storage account: the first call
//        gives the account a sync account (its record gains "sync_user"
//        <user>-sync and a random "sync_password"; the sync account is
//        <store>/sync.store1.example/<user>-sync) and answers
//        <login res="SUCCESS" desc="CONFIGURED SUCCESSFULLY"/>; later calls
//        answer res="FAILURE" message="ERROR" desc="ALREADY CONFIGURED";
//        a refused sign-in desc="INVALID PASSWORD".
//   POST /sc/cgi-bin/get_svsync_vorn_details_xml_ip.cgi
//        "username=&password=" of a sync account: its servers as JSON
//        {"message": "SUCCESS", "vornsrvr", "vornsrvrip", "vornwebsrvr",
//        "vornwebsrvrip"}; {"message": "FAILURE", "desc"} otherwise.
//   POST /solvane/desktop/getToken  "SUCCESS:<token>".
//
// The user-details reply of a configured account carries "username_sync",
// "password_sync", "plan" and "pns_sync" (syncAttributes).
#include "HttpService.h"
#include "Options.h"

#include <QList>
#include <QPair>
#include <QVariantMap>

namespace SyncRoutes {

// The server folder of every sync account.
inline QString syncServer() { return QStringLiteral("sync.store1.example"); }

void addRoutes(RouteTable &table, const ServiceOptions &options);

QList<QPair<QString, QString>> syncAttributes(const QVariantMap &record);

} // namespace SyncRoutes
