#pragma once
// WifiNetworkWatcher: follows the Wi-Fi network this computer is on, so
// that the local pane's destination menu offers the current network's
// drive. NetworkManager's network name (SVWifi::getWifiName1) is read every
// kPollMs on the timing layer, off the interface thread; the first read is
// the starting point, and each later read that differs is a network change.
//
// A change (serializeNotification) removes the previous network's entry and
// adds the new one's, unless both names are empty. A read without a
// network leaves the remembered name as it was, so a later network removes
// the entry of the last named one. Each change is one line of the
// interactive trace.
#include <QObject>
#include <QString>

#include <functional>

namespace Timing { class Timer; }

class WifiNetworkWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPollMs = 5000;
    // The current network's name: null when not on a Wi-Fi network
    // (blocking; called off the interface thread).
    using Reader = std::function<QString()>;
    struct Hooks {
        std::function<void(const QString &previous)> removeWifiDeviceFromList;
        std::function<void(const QString &current)> addWifiDeviceToList;
    };

    explicit WifiNetworkWatcher(QObject *parent = nullptr);
    ~WifiNetworkWatcher() override;

    void setReader(Reader reader) { mReader = std::move(reader); }
    void setHooks(Hooks hooks) { mHooks = std::move(hooks); }
    void start();
    void stop();
    bool isRunning() const;

    // One read's answer: the first is the starting point, a different one
    // is a change.
    void nameRead(const QString &name);
    // A network change to current.
    void serializeNotification(const QString &current);
    QString currentSSID() const { return mCurrentSSID; }

signals:
    // The read in the background finished (tests follow the polls).
    void readDone();

private:
    void poll();

    Reader mReader;
    Hooks mHooks;
    Timing::Timer *mTimer;
    bool mReading = false;
    bool mHaveRead = false;
    QString mLastRead;
    QString mCurrentSSID;
};
