// A session's part in backup adoption: the adoption details the
// application left, and the device lists of the browser polls.
#include "remote/ConnectedChannels.h"

#include "remote/BackupAdoption.h"

void ConnectedChannels::pushDeviceInfoAndPullAllSettingsOnBucketAdoption()
{
    // The pulls are requests to the channel server and the session's start
    // may be on any thread; the session's end joins this one, so the
    // session outlives the work.
    runThread([this] { BackupAdoption::handleAdoptionDetails(*this); });
}

void ConnectedChannels::checkForDeviceInfo(const QJsonArray &devices)
{
    BackupAdoption::checkForDeviceInfo(*this, devices, mDevicesHandled);
}
