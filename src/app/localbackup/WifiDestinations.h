#pragma once
// WifiDestinations: the Wi-Fi storage devices of the destination window.
// It runs the device search (WifiDeviceDiscovery) when the window opens,
// on "search again" and after a storage-service account signs in, lists
// the devices found in the window, and mounts the share of the device the
// user chooses there (SVWifi: gio, the password on its standard input).
// The mount runs off the interface thread; a failed one is told to the
// user.
#include "WifiDeviceDiscovery.h"

#include <QObject>

#include <functional>
#include <utility>

class AlertAsker;
class DestinationWindowModel;
class WifiNetworkEntries;

class WifiDestinations : public QObject {
    Q_OBJECT
public:
    // Mounts the share of the device at host, or with an empty host the
    // share of the Wi-Fi gateway (no device chosen: the drive's built-in
    // password) (blocking; run off the interface thread). The default
    // mounts with SVWifi.
    using Mounter = std::function<bool(const QString &host)>;

    explicit WifiDestinations(DestinationWindowModel *window, QObject *parent = nullptr);
    ~WifiDestinations() override;

    WifiDeviceDiscovery *discovery() { return &mDiscovery; }
    void setMounter(Mounter mounter) { mMounter = std::move(mounter); }
    // The Wi-Fi network's entries are listed in the window before the
    // devices found, and choosing one mounts the gateway's share.
    void setNetworks(WifiNetworkEntries *networks);
    // Where a failed mount is told (none: only traced).
    void setAsker(std::function<AlertAsker *()> asker) { mAsker = std::move(asker); }

    // After a sign-in: storage-service accounts search for devices.
    void accountSignedIn(bool storageServiceAccount);
    // A chosen device's share: the mount starts; false when one is running.
    // The network's own entry mounts as chooseNetwork does.
    bool choose(const QString &name, const QString &address);
    // The network's entry: the share of the drive that is the Wi-Fi
    // gateway, no device chosen; false without a gateway or when a mount
    // is running.
    bool chooseNetwork(const QString &name);
    bool isMounting() const { return mMounting; }
    // A Wi-Fi drive was chosen and no volume has mounted since: the next
    // volume to mount is its share. Asking clears it.
    bool takeVolumeClicked() { return std::exchange(mVolumeClicked, false); }

    static QString mountFailedSentence(const QString &name);

signals:
    // The chosen device's mount ended.
    void mountEnded(const QString &name, bool mounted);

private:
    bool mount(const QString &name, const QString &host);

    DestinationWindowModel *mWindow;
    WifiDeviceDiscovery mDiscovery;
    Mounter mMounter;
    std::function<AlertAsker *()> mAsker;
    WifiNetworkEntries *mNetworks = nullptr;
    bool mMounting = false;
    bool mVolumeClicked = false;
};
