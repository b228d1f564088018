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

void ConnectedChannels::queueDeviceList(const QJsonArray &devices)
{
    {
        QMutexLocker lock(&mDeviceLock);
        const bool waiting = mPendingDevices.has_value();
        mPendingDevices = devices;
        if (waiting)
            return;
    }
    mDeviceWorker.post([this] {
        QJsonArray list;
        {
            QMutexLocker lock(&mDeviceLock);
            if (!mPendingDevices)
                return;
            list = *mPendingDevices;
            mPendingDevices.reset();
        }
        checkForDeviceInfo(list);
    });
}
