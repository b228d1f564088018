#pragma once
// ClientOnlineLogController: the daemon's session-log keeper: the shared
// uploader, uploading on the port the profile's last sign-in recorded.
#include "foundation/UserDS.h"
#include "vorn/OnlineLogUploader.h"

class ClientOnlineLogController : public OnlineLogUploader {
protected:
    QString uploadPort() const override { return UserDS::userDsObject()->getVornSrvPort(getProfileName()); }
};
