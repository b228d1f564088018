/*
 * Joins the destination window, the device search and the mounting of a chosen drive. The
 * constructor gives the window hooks through which it starts and stops the search, lists the
 * devices and chooses one. A choice becomes a host name, or an empty one for the gateway, and is
 * mounted on a thread of its own; the result is posted back to the application's thread. One mount
 * runs at a time.
 */
#include "WifiDestinations.h"

#include "DestinationWindow.h"
#include "WifiNetworkEntries.h"
#include "utility/AlertAsker.h"
#include "logging/HVLogger.h"
#include "utility/SVWifi.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

WifiDestinations::WifiDestinations(DestinationWindowModel *window, QObject *parent)
    : QObject(parent)
    , mWindow(window)
{
    // Each call makes its own SVWifi, so the worker thread that runs this shares no state with the
    // object.
    mMounter = [](const QString &host) {
        SVWifi wifi;
        if (!host.isEmpty())
            wifi.setSelectedWifiDevice(host);
        return wifi.mountDevice();
    };
    DestinationWindowModel::Hooks hooks{.startDeviceSearch = [this] { mDiscovery.search(); },
                                        .stopDeviceSearch = [this] { mDiscovery.stop(); }};
    hooks.deviceSearchRunning = [this] { return mDiscovery.isSearching(); };
    hooks.foundDevices = [this] {
        QList<QPair<QString, QString>> out;
        // Each network entry is paired with the gateway's address. Without a gateway the entries
        // are left out, as there would be nothing to mount.
        const QStringList networks = mNetworks ? mNetworks->menuEntries() : QStringList();
        const QString gateway = networks.isEmpty() ? QString() : SVWifi().getdefaultgateway();
        if (!gateway.isEmpty())
            for (const QString &name : networks)
                out << qMakePair(name, gateway);
        for (const WifiDeviceDiscovery::Device &d : mDiscovery.devices())
            out << qMakePair(d.name, d.address);
        return out;
    };
    hooks.chooseDevice = [this](const QString &name, const QString &address) { return choose(name, address); };
    mWindow->setHooks(std::move(hooks));
    // A device is not listed under a name the window shows already.
    mDiscovery.setShownNames([this] {
        QStringList names;
        for (const DestinationWindowModel::Row &row : mWindow->rows())
            names << row.name;
        return names;
    });
    // Both signals make the window ask for the devices again through the hook above.
    connect(&mDiscovery, &WifiDeviceDiscovery::deviceFound, mWindow, &DestinationWindowModel::devicesChanged);
    connect(&mDiscovery, &WifiDeviceDiscovery::searchingChanged, mWindow, &DestinationWindowModel::devicesChanged);
}

WifiDestinations::~WifiDestinations()
{
    // The window outlives nothing of ours: its hooks go first.
    mWindow->setHooks(std::nullopt);
}

void WifiDestinations::setNetworks(WifiNetworkEntries *networks)
{
    mNetworks = networks;
    connect(networks, &WifiNetworkEntries::changed, mWindow, &DestinationWindowModel::devicesChanged);
}

void WifiDestinations::accountSignedIn(bool storageServiceAccount)
{
    if (storageServiceAccount)
        mDiscovery.search();
}

QString WifiDestinations::mountFailedSentence(const QString &name)
{
    return QStringLiteral("The Wi-Fi drive \"%1\" could not be connected. Check that the computer is on its network "
                          "and try again.").arg(name);
}

bool WifiDestinations::choose(const QString &name, const QString &address)
{
    // The network's own entry (listed with its gateway's address) is no
    // device of its own: the drive that is its gateway is mounted with
    // its built-in password.
    if (mNetworks && mNetworks->menuEntries().contains(name))
        return chooseNetwork(name);
    // The port is cut off, as the mount takes a host alone: "host:8200" becomes "host".
    const QString host = address.section(QLatin1Char(':'), 0, 0);
    return !host.isEmpty() && mount(name, host);
}

bool WifiDestinations::chooseNetwork(const QString &name)
{
    return !SVWifi().getdefaultgateway().isEmpty() && mount(name, QString());
}

bool WifiDestinations::mount(const QString &name, const QString &host)
{
    // The flag needs no lock: the worker never touches it, and it is cleared in the function
    // posted back.
    if (mMounting)
        return false;
    mMounting = true;
    // Set before the thread starts, because the volume can appear before the mounter has returned.
    mVolumeClicked = true;
    // This object may be destroyed while the mount blocks. The worker therefore uses its own copy
    // of the mounter, posts to the application object instead of this one, and the guarded pointer
    // is tested only once back there.
    QPointer<WifiDestinations> self(this);
    Mounter mounter = mMounter;
    QThread *thread = QThread::create([self, mounter, host, name] {
        const bool mounted = mounter(host);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, name, mounted] {
            if (!self)
                return;
            self->mMounting = false;
            if (!mounted) {
                // No share comes of it: a drive plugged in later is no
                // Wi-Fi drive.
                self->mVolumeClicked = false;
                HVLogger::logInteractiveTrace(QStringLiteral("Wi-Fi drive %1 not mounted").arg(name));
                if (AlertAsker *asker = self->mAsker ? self->mAsker() : nullptr)
                    asker->ask(mountFailedSentence(name), QString(), QStringLiteral("OK"));
            }
            // Sent for success and failure alike. After a success mVolumeClicked stays set until
            // takeVolumeClicked() is called.
            emit self->mountEnded(name, mounted);
        }, Qt::QueuedConnection);
    });
    // The thread has no parent, so it is deleted through its own finished signal.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}
