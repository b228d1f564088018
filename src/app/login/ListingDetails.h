#pragma once
// The sign-in's listing details (model/ListingDetailsRecord.h), from the
// signed-in account's shared record. While the daemon rebuilds this same
// account's mirror ("isLDBOperationInProgress") the file is left as it is.
// The file is the user's: 0600 in a 0700 folder, rewritten under its lock
// file.
#include "model/ListingDetailsRecord.h"

class User;

namespace ListingDetails {

ListingDetailsRecord::Account accountOf(const User &user);
// Writes the file for the signed-in account (the shared User); false when
// it could not be written, or was left alone for a running rebuild.
bool writeForSignedInUser();

} // namespace ListingDetails
