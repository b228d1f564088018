#include "SyncTab.h"

#include "SelectiveSyncWindow.h"

#include "platform/NotificationBus.h"
#include "settingskeys/HVLocalizedString.h"

SyncTab::SyncTab(QObject *parent)
    : QObject(parent), mSetup(this), mController(&mSetup, this), mPage(new SyncViewController(&mController))
{
    mController.setPoster(&SyncTab::post);
    connect(&mSetup, &SyncAccountSetup::notice, this, [](const QString &key, const QVariantMap &info) { post(key, info); });
    mListener = std::make_unique<NotificationBus::Listener>(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    connect(mListener.get(), &NotificationBus::Listener::notificationReceived, this, [this](const QString &name, uint) {
        if (name == HVLocalizedString(QStringLiteral("disablingSyncFromMonitor")))
            mController.updateSyncViewWithState(QStringLiteral("Disable"));
        else if (name == HVLocalizedString(QStringLiteral("syncFolderDeleted")))
            mController.updateSyncViewWithState(QStringLiteral("Enable"));
        else if (name == HVLocalizedString(QStringLiteral("RecalQuotaForSyncDone")))
            mController.recalQuotaForSyncDone();
        else if (name == HVLocalizedString(QStringLiteral("EnableModifyButtonToChooseThePath")))
            mController.enableModifyButton();
        else if (name == HVLocalizedString(QStringLiteral("updateSelectiveSyncUI")) && mPage->selectiveSyncWindow())
            mPage->selectiveSyncWindow()->updateSelectiveSyncUI();
    });
}

SyncTab::~SyncTab()
{
    delete mPage;
}

void SyncTab::post(const QString &settingsKey, const QVariantMap &info)
{
    NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), HVLocalizedString(settingsKey), info);
}
