#pragma once
// A deduplicating account keeps its network-drive paths in a set of their
// own. An older installation left them in the online set: at each sign-in
// they move to the network-drive set, and the online schedules that cover
// them follow (the scheduler's own move).
#include "FileSystemController.h"

#include <QStringList>

#include <functional>

namespace NetworkDriveSeparation {

// Answers whether any path moved. The sets, their size tables and the
// expand state are written again in any case (the network-drive pane reads
// them fresh at each sign-in); the schedules move only with moved paths.
inline bool separate(FileSystemController &online, FileSystemController &network, const QString &user,
                             const std::function<void()> &moveSchedules)
{
    network.setUserName(user);
    if (!online.seprateNetworkDriveBackupSet())
        return false;
    if (moveSchedules)
        moveSchedules();
    return true;
}

} // namespace NetworkDriveSeparation
