#pragma once
// WifiDriveList: what this computer remembers of the Wi-Fi storage drive.
//
// - The Wi-Fi drive file ("WifrAruzoPath"): {"WifrAruzo": the names of the
//   volumes mounted from the drive, "WifiName": the network they were
//   mounted on}. A volume that mounts after the user chose a Wi-Fi drive
//   joins the list; on another network the list starts again with it. The
//   daemon reads it to tell a Wi-Fi drive from a plain one.
// - The device address file ("WifiDeviceAddress"): the Wi-Fi gateway, in
//   dotted form, once a Wi-Fi drive's share was mounted. The daemon
//   compares it with the storage device's own address.
#include <QString>
#include <QStringList>

#include <functional>

class WifiDriveList {
public:
    struct Files {
        QString list;            // the Wi-Fi drive file
        QString deviceAddress;   // the device address file
        static Files forSignedInUser();
    };

    explicit WifiDriveList(std::function<Files()> files = &Files::forSignedInUser) : mFiles(std::move(files)) {}

    // The volume names the file lists (an older single name as one).
    QStringList volumes() const;
    QString network() const;
    // A volume mounted from the Wi-Fi drive on that network: it joins the
    // list (listed once), or starts a new one on another network.
    bool recordMounted(const QString &volume, const QString &network) const;
    // The gateway the drive's share was mounted through; false when there
    // is none or the file could not be written.
    bool writeDeviceAddress(const QString &gateway) const;

private:
    std::function<Files()> mFiles;
};
