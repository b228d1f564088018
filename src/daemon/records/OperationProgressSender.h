#pragma once
// Sending an operation's progress record to the programs that follow it.
//
// Recipients: nobody for a continuous-protection run of a storage-service
// account (start type 2); otherwise the application of the operation's own
// profile while the account user is signed in there, and for a scheduled job
// (start type 1) that profile's monitor as well. No other profile hears of
// it, even one signed in with the same account.
#include "protocol/OperationProgressMessage.h"

class UserDS;

// The tag stays with the caller.
void sendToClients(const OperationProgressMessage &message, UserDS &ds, long tag = 0);
