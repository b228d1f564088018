#pragma once
// The Restore tab's device menu of a deduplicating account: one entry per
// device the last device check listed, this computer's marked
// "(This Computer)". Hidden while there is none. Rebuilt whenever the
// check changes; picking an entry browses that device. On the local drive
// (setSource) it offers the devices whose catalogues the drive keeps, and
// with none the computer's own name alone.
#include <QComboBox>
#include <QPair>
#include <QStringList>

class DeviceCheck;
class RestoreSource;

class DeviceMenu : public QComboBox {
    Q_OBJECT
public:
    explicit DeviceMenu(DeviceCheck *devices, QWidget *parent = nullptr);
    void setSource(RestoreSource *source);
    // Held: not to be picked now (a snapshot is shown, or a listing or the
    // device list runs, whose answer is the shown device's).
    void setHeld(bool held);

signals:
    // The user picked a device; otherDevice: another one than was shown
    // (its restore set starts empty).
    void deviceChosen(bool otherDevice);

private:
    void rebuild();
    bool local() const;
    DeviceCheck *mDevices;
    RestoreSource *mSource = nullptr;
    bool mHeld = false;
    bool mPickable = false;
};
