#pragma once
// The settings tab as the program assembles it: the controller, its page and
// the listener of the monitor's "LoadPreferences" notice.
#include "settings/SettingsPage.h"
#include "settings/SettingsViewController.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>

#include <memory>

class DaemonChannel;

namespace NotificationBus {
class Listener;
}

class SettingsTab {
public:
    SettingsTab();
    ~SettingsTab();

    SettingsViewController *controller() { return &mController; }
    SettingsPage *page() { return mPage; }

    // Sends a frame through the channel. The sign-in's save runs before the
    // channel to the daemon is up: its frames wait and go out, in order, as
    // soon as it connects, instead of being lost.
    void send(DaemonChannel *channel, const QJsonObject &frame);
    int pendingFrames() const { return mPending.size(); }
    // The utility's device rename, run to its end (on a worker thread).
    static QPair<QString, QString> runNickUpdate(const QString &nickname, const QString &deviceId);
    // A sign-in opens a fresh connection: frames wait for it.
    void holdUntilConnected() { mHold = true; }

private:
    SettingsViewController mController;
    SettingsPage *mPage;
    std::unique_ptr<NotificationBus::Listener> mListener;
    QPointer<DaemonChannel> mChannel;
    QList<QJsonObject> mPending;
    bool mHold = false;
};
