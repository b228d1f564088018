#include "settings/SettingsTab.h"

#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/HVLocalizedString.h"

SettingsTab::SettingsTab()
    : mPage(new SettingsPage(&mController))
{
    mListener = std::make_unique<NotificationBus::Listener>(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    QObject::connect(mListener.get(), &NotificationBus::Listener::notificationReceived, &mController,
                     [this](const QString &name, uint) {
                         if (name == HVLocalizedString(QStringLiteral("LoadPreferences")))
                             mController.loadPrefrences();
                     });
}

SettingsTab::~SettingsTab()
{
    if (!mPage->parent())
        delete mPage;
}

bool SettingsTab::continuousProtectionRunning(const QString &account, const QString &profile)
{
    const QVariantMap jobs =
        PropertyList::readDictionary(Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs"))));
    for (const QVariant &j : jobs.value(account).toList()) {
        const QVariantMap job = j.toMap();
        if (job.value(QStringLiteral("operationType")).toInt() == 0
            && job.value(QStringLiteral("operationStartType")).toInt() == 2
            && job.value(QStringLiteral("profileName")).toString() == profile)
            return true;
    }
    return false;
}
