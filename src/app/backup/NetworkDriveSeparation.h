#pragma once
// A deduplicating account keeps its network-drive paths in a set of their
// own. An older installation left them in the online set: at each sign-in
// they move to the network-drive set, and the online schedules that cover
// them follow (the scheduler's own move).
#include "FileSystemController.h"
#include "utility/HVUtility.h"

#include <QStringList>

#include <algorithm>
#include <functional>

namespace NetworkDriveSeparation {

// Answers whether any path moved. Nothing is written when the online set
// holds no network-drive path (the usual sign-in).
inline bool separate(FileSystemController &online, FileSystemController &network, const QString &user,
                             const std::function<void()> &moveSchedules)
{
    network.setUserName(user);
    HVUtility::updateListOfNetworkDevices();
    const QStringList set = FileSystemController::readList(online.pathForDataFile());
    const bool any = online.isNetworkDrive
                     && std::any_of(set.begin(), set.end(), [&online](const QString &p) { return online.isNetworkDrive(p); });
    if (!any || !online.seprateNetworkDriveBackupSet())
        return false;
    if (moveSchedules)
        moveSchedules();
    return true;
}

} // namespace NetworkDriveSeparation
