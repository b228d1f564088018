#pragma once
// The account identity in the listing details ("LDBDetailsFilePath"), the
// file the daemon's listing mirror signs in with. The application writes
// it at sign-in and the daemon's catalogue manager when it is set up for a
// backup; both fill the same keys:
//   "User Name"     storage-service accounts the account name, classic
//                   accounts the logged-in name
//   "Password"      the stored scramble of the encoded password (storage
//                   service) or of the logged-in password (classic); an
//                   empty one never replaces a stored one
//   "Server Address", "Server IP"  the storage server; "WebDAVServer" the
//                   web server, when there is one
//   "Account Type"  true for a storage-service account
//   "Encryption Key" storage service: "NA" for the default key, else "pvtkey"
//                   ("key" in a local drive's details)
//   "Should perform listing for recalculate" YES and "Is listing done for
//                   recalculate" NO for classic accounts (not in a local
//                   drive's details: a drive is never listed)
// Every other key of the file (the daemon's marks and dates) stays.
#include <QString>
#include <QVariantMap>

namespace ListingDetailsRecord {

struct Account {
    bool storage = false;
    QString userName;   // the name the account signs in with, as above
    QString password;   // plain: the record scrambles it
    QString server;
    QString webServer;
    bool defaultKey = true;
    // The local drive's details ("LDBDetailsLocalFilePath") rather than the
    // listing mirror's.
    bool localDrive = false;
};

QVariantMap filled(const QVariantMap &existing, const Account &account);

} // namespace ListingDetailsRecord
