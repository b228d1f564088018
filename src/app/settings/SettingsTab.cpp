/*
 * Wires the settings controller to its page and to the notification bus, and queues frames for the
 * daemon while its channel is down. Bus notices end in controller calls: one rereads the
 * preferences, the other only the backup set of the advance part. A frame goes straight out when
 * nothing holds it back; otherwise it waits in a list that the channel's connected signal works
 * off in order.
 */
#include "settings/SettingsTab.h"

#include "channel/DaemonChannel.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SVSupportFileManager.h"

SettingsTab::SettingsTab()
    : mPage(new SettingsPage(&mController))
{
    SettingsViewController::Hooks hooks;
    hooks.runNickUpdate = &SettingsTab::runNickUpdate;
    mController.setHooks(hooks);
    mListener = std::make_unique<NotificationBus::Listener>(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    QObject::connect(mListener.get(), &NotificationBus::Listener::notificationReceived, &mController,
                     [this](const QString &name, uint) {
                         if (name == HVLocalizedString(QStringLiteral("LoadPreferences")))
                             mController.loadPrefrences();
                         // The backup tree picked or dropped a backup store.
                         else if (name == HVLocalizedString(QStringLiteral("MonitorTimeMachineFileBackup")))
                             mController.advance()->loadTimeMachineBackupSet();
                     });
}

SettingsTab::~SettingsTab()
{
    // A page that was given a parent is deleted by that parent, so only a page without one is
    // deleted here.
    if (!mPage->parent())
        delete mPage;
}

void SettingsTab::send(DaemonChannel *channel, const QJsonObject &frame)
{
    if (!channel)
        return;
    if (channel != mChannel) {
        mChannel = channel;
        QObject::connect(channel, &DaemonChannel::connected, &mController, [this] {
            mHold = false;
            // The list is emptied before the loop, so a frame that fails again can be appended to
            // mPending without disturbing the iteration.
            const QList<QJsonObject> frames = std::exchange(mPending, {});
            for (const QJsonObject &f : frames)
                if (!mChannel || !mChannel->send(f))
                    mPending.append(f);
        });
    }
    // A queue that is not empty makes even a sendable frame wait, because sending it now would let
    // it overtake older ones.
    if (!mHold && channel->isConnected() && mPending.isEmpty() && channel->send(frame))
        return;
    // A bounded wait: a daemon that never comes back must not grow it.
    constexpr int kMaxPending = 64;
    // With 64 frames waiting, the oldest is dropped and the new one takes the last place.
    if (mPending.size() >= kMaxPending)
        mPending.removeFirst();
    mPending.append(frame);
}

QPair<QString, QString> SettingsTab::runNickUpdate(const QString &nickname, const QString &deviceId)
{
    UtilityArgumentRequest request;
    request.deviceid = deviceId;
    request.nickname = nickname;
    request.proxyargument = UtilityArgumentRequest::proxyArgumentFromSettings();
    // The server keeps the operating-system text in its own form.
    request.version = QStringLiteral("Mac OS X ") + HVUtility::MacOSVersionWithAllDigits();
    // The secrets' files live as long as the list does: through the run.
    const UtilityArgumentList arguments =
        SVSupportFileManager::svFileManager()->getArgumentsForOperationType(1, false, request, true);
    SVCommandExcecuter runner;
    runner.setCommandString(HVLocalizedString(QStringLiteral("ExecuterPathVorn")));
    runner.setCommandArguments(arguments.arguments);
    QString error;
    qint32 pid = 0;
    const QString output = runner.excecute(&error, &pid);
    return {output, error};
}
