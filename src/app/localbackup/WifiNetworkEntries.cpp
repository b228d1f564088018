#include "WifiNetworkEntries.h"

#include "DestinationVolumes.h"
#include "logging/HVLogger.h"
#include "utility/SVWifi.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

WifiNetworkEntries::WifiNetworkEntries(DestinationVolumes *volumes, QObject *parent)
    : QObject(parent)
    , mVolumes(volumes)
    , mProbe(&WifiNetworkEntries::probeSystem)
{
}

WifiNetworkEntries::Network WifiNetworkEntries::probeSystem()
{
    SVWifi wifi;
    Network network;
    network.hasGateway = wifi.isWifiDeviceExists();
    if (network.hasGateway)
        network.name = wifi.getWifiName1();
    return network;
}

void WifiNetworkEntries::askNetwork(std::function<void(const Network &)> answer)
{
    QPointer<WifiNetworkEntries> self(this);
    Probe probe = mProbe;
    QThread *thread = QThread::create([self, probe, answer = std::move(answer)] {
        const Network network = probe();
        // Delivered on the interface thread, and not at all once this is gone.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, network, answer] {
            if (self)
                answer(network);
        }, Qt::QueuedConnection);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void WifiNetworkEntries::addWifiNameToList()
{
    askNetwork([this](const Network &network) { addCurrentNetwork(network); });
}

void WifiNetworkEntries::addCurrentNetwork(const Network &network)
{
    if (!network.hasGateway || network.name.isEmpty())
        return;
    addNewWifiDeviceItem(network.name);
}

void WifiNetworkEntries::addWifiDeviceToList(const QString &name)
{
    if (name.isEmpty())
        return;
    // The entry is the network the interface is on by the time it answers
    // (a notice may be overtaken by the next change); without a gateway it
    // names no network, and the notice's name stands.
    QMetaObject::invokeMethod(this, [this, name] {
        askNetwork([this, name](const Network &network) {
            addNewWifiDeviceItem(network.name.isEmpty() ? name : network.name);
        });
    }, Qt::AutoConnection);
}

void WifiNetworkEntries::removeWifiDeviceFromList(const QString &name)
{
    if (name.isEmpty())
        return;
    QMetaObject::invokeMethod(this, [this, name] { removeWifiItem(name); }, Qt::AutoConnection);
}

void WifiNetworkEntries::addNewWifiDeviceItem(const QString &name)
{
    if (mEntries.contains(name))
        return;
    mEntries << name;
    HVLogger::logInteractiveTrace(QStringLiteral("Wi-Fi network entry added: %1").arg(name));
    emit changed();
}

void WifiNetworkEntries::removeWifiItem(const QString &name)
{
    if (mEntries.removeAll(name) == 0)
        return;
    HVLogger::logInteractiveTrace(QStringLiteral("Wi-Fi network entry removed: %1").arg(name));
    emit changed();
}

QStringList WifiNetworkEntries::menuEntries() const
{
    const QStringList drives = mVolumes ? mVolumes->names() : QStringList();
    QStringList out;
    for (const QString &name : mEntries)
        if (!drives.contains(name))
            out << name;
    return out;
}
