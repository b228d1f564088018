#pragma once
// The "Cirrane" tab as the program holds it: the sync account set-up, the
// tab's controller and page, and the notices between the tab and the
// monitor over the notification bus (posted: "EnableDisableSync",
// "RecalQuotaForSync"; heard: "disablingSyncFromMonitor",
// "syncFolderDeleted", "EnableModifyButtonToChooseThePath",
// "updateSelectiveSyncUI").
#include "SyncAccountSetup.h"
#include "SyncStateController.h"
#include "SyncViewController.h"

#include <QObject>

#include <memory>

namespace NotificationBus {
class Listener;
}

class SyncTab : public QObject {
    Q_OBJECT
public:
    explicit SyncTab(QObject *parent = nullptr);
    ~SyncTab() override;

    SyncAccountSetup *setup() { return &mSetup; }
    SyncStateController *controller() { return &mController; }
    SyncViewController *page() { return mPage; }

    // Posts the notice named by the settings key's value.
    static void post(const QString &settingsKey, const QVariantMap &info);

private:
    SyncAccountSetup mSetup;
    SyncStateController mController;
    SyncViewController *mPage;
    std::unique_ptr<NotificationBus::Listener> mListener;
};
