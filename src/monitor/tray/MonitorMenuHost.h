#pragma once
// What the status item's rooms (the tray widget, the continuous-protection
// and web-access items) need of the monitor: the menu model, frames to the
// daemon and a few facts of the account and its running job. The central
// controller is the host; the rooms never include it, so it may include
// them.
#include "monitor/tray/MenuModel.h"

#include <QString>

class QJsonObject;

namespace monitor {

class MonitorMenuHost {
public:
    virtual ~MonitorMenuHost() = default;
    virtual MenuModel &menu() = 0;
    virtual bool sendData(const QJsonObject &frame) = 0;
    // The signed-in account.
    virtual QString accountName() const = 0;
    virtual bool isThinClient() const = 0;
    // What the icon's look depends on, and whether the used-up quota's
    // icon is up.
    virtual IconInputs iconInputs() const = 0;
    virtual bool isQuotaExceeded() const = 0;
    // The user chose an item; the user opens the menu.
    virtual void triggerMenuItem(MenuTag tag) = 0;
    virtual void menuWillOpen() = 0;
    // The account of the scheduled backup that runs now; "" when none runs.
    virtual QString runningScheduledBackupUser() = 0;
};

} // namespace monitor
