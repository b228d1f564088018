#pragma once
// The Restore tab's device menu of a deduplicating account: one entry per
// device the last device check listed, this computer's marked
// "(This Computer)". Hidden while there is none. Rebuilt whenever the
// check changes; picking an entry browses that device.
#include <QComboBox>
#include <QPair>
#include <QStringList>

class DeviceCheck;

class DeviceMenu : public QComboBox {
    Q_OBJECT
public:
    explicit DeviceMenu(DeviceCheck *devices, QWidget *parent = nullptr);

signals:
    // The user picked a device; otherDevice: another one than was shown
    // (its restore set starts empty).
    void deviceChosen(bool otherDevice);

private:
    void rebuild();
    DeviceCheck *mDevices;
};
