#pragma once
// The account state after a sign-in (`setUserData:withAccountDetails:`): the
// process-wide account record `User` filled from the two sign-in records,
// and the user's small account files (plan, account type), 0600 in the
// user's own 0700 folders. The encoded password is the one the sign-in
// already had the utility make ("EPassword"); the utility is not run again
// here.
#include <QVariantMap>

namespace AccountState {

// Answers whether the account is one of the storage service. *superAccount
// (when given) receives the super-account decision.
bool setUserData(const QVariantMap &userDetails, const QVariantMap &accountDetails, bool *superAccount = nullptr);

} // namespace AccountState
