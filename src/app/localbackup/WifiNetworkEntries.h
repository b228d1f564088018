#pragma once
// WifiNetworkEntries: the destination menu's entry for the Wi-Fi network
// this computer is on. The Wi-Fi storage drive is the gateway of its own
// network, so while the Wi-Fi interface has a default gateway the network's
// name stands for the drive: choosing it mounts the gateway's share.
//
// The entry is added when the menu is built (the network asked off the
// interface thread, since NetworkManager may take a while to answer) and
// follows network changes: the previous network's entry goes, the new
// one's comes. Every change of the list happens on the thread that owns
// this object; calls from other threads are queued there. A name a drive
// of the menu already has is not listed twice.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class DestinationVolumes;

class WifiNetworkEntries : public QObject {
    Q_OBJECT
public:
    // What the Wi-Fi interface reports: whether it has a default gateway,
    // and the network's name ("" when none).
    struct Network {
        bool hasGateway = false;
        QString name;
    };
    // Asks the system (blocking; run off the interface thread).
    using Probe = std::function<Network()>;

    explicit WifiNetworkEntries(DestinationVolumes *volumes, QObject *parent = nullptr);

    void setProbe(Probe probe) { mProbe = std::move(probe); }
    static Network probeSystem();

    // The menu is built: the current network's entry is added when the
    // interface has a gateway and a non-empty name (asked in the
    // background; the entry comes when the answer does).
    void addWifiNameToList();
    // The answer of that question, applied.
    void addCurrentNetwork(const Network &network);
    // A network change: the entry of the network the interface is on now,
    // asked again in the background (the notice's name when it names
    // none); "" does nothing.
    void addWifiDeviceToList(const QString &name);
    // A network change: the previous network's entry goes ("" does nothing).
    void removeWifiDeviceFromList(const QString &name);

    // The Wi-Fi entries, in the order they came.
    QStringList entries() const { return mEntries; }
    // The entries the menu shows: those whose title no drive has.
    QStringList menuEntries() const;
    bool isEntry(const QString &name) const { return mEntries.contains(name); }

signals:
    void changed();

private:
    // Asks the probe off this thread; the answer comes on this one.
    void askNetwork(std::function<void(const Network &)> answer);
    void addNewWifiDeviceItem(const QString &name);
    void removeWifiItem(const QString &name);

    DestinationVolumes *mVolumes;
    Probe mProbe;
    QStringList mEntries;
};
