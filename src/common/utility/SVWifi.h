#pragma once
// SVWifi: the Wi-Fi network and the Wi-Fi storage device reached through it
// (the device is the gateway of its own network): the network name, the
// Wi-Fi interface, its default gateway, and the mount of the device's SMB
// share.
//
// Linux sources: the interface is the first one with a "wireless" entry in
// "NetworkInterfaceFolder" (/sys/class/net); the gateway comes from the
// kernel's route table ("KernelRouteTable", /proc/net/route); the network
// name from NetworkManager ("NetworkManagerCommand", nmcli) where present,
// none without it. The share is mounted with gio ("GioCommand"): the
// address carries the user name only, and the password goes to gio's
// prompt on its standard input, never into an address or a command line.
// Desktop scripts cannot run here: executeScript answers NO.
#include <QString>
#include <QStringList>

#include <mutex>

class SVWifi {
public:
    SVWifi() = default;

    // The Wi-Fi interface's name ("" without one).
    QString getWiFiInterfaceName() const;
    // The IPv4 gateway of the Wi-Fi interface's default route, dotted; ""
    // when there is none (the last matching route wins).
    QString getdefaultgateway() const;
    // Stores the gateway in gateWay; YES when there is one.
    bool isWifiDeviceExists();
    // Asks the system for the current network name and remembers it; null
    // when not on a Wi-Fi network (or NetworkManager is absent).
    QString getWifiName1();
    // The name read last, without asking.
    QString getOldWifiName1() const;
    // Mounts the storage device's share; YES when gio reported success.
    bool mountDevice();
    // Desktop scripts have no counterpart here: always NO.
    bool executeScript(const QString &script) { (void)script; return false; }

    QString selectedWifiDevice() const;
    void setSelectedWifiDevice(const QString &address);
    QString wif() const { return mWif; }
    void setWif(const QString &interfaceName) { mWif = interfaceName; }
    QString gateWay() const { return mGateWay; }

    // The share address for a host: "smb://<user>@<host>/" with the user
    // name percent-encoded; null for a host that is not a plain host name
    // or address.
    static QString shareAddress(const QString &userName, const QString &host);
    // One line of nmcli's terse output in fields: ":" separates them,
    // "\:" and "\\" are escapes.
    static QStringList terseFields(const QString &line);

private:
    QString mWifiName;
    QString mWif;
    QString mGateWay;
    mutable std::mutex mMutex;   // selectedWifiDevice is set from any thread
    QString mSelectedWifiDevice;
};
