// The Settings tab's wiring and the language switch.
#include "wiring/AppWiring.h"

#include "BackupPage.h"
#include "FileSystemController.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "ShellLocalPaneHooks.h"
#include "interface/SingleInstance.h"
#include "SVTabViewController.h"
#include "interface/AlertPaneWindowController.h"
#include "login/PostLoginStart.h"
#include "settings/LanguageSwitch.h"
#include "settings/SettingsTab.h"
#include "channel/DaemonChannel.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "logging/HVBackupProgressLogger.h"
#include "restoretree/DeviceCheck.h"
#include "user/User.h"
#include "platform/NotificationBus.h"
#include "protocol/ClientRecordFrames.h"

#include <QApplication>
#include <QProcess>

void wireSettings(AppComposition &c)
{
    SingleInstance &instance = c.instance;
    AlertPaneWindowController &alertPanel = c.alertPanel;
    BackupTab &backup = *c.backup;
    SVMainController &controller = *c.controller;
    // The Settings tab: the shell's unsaved-changes prompts reach its
    // controller, its messages go through the shell's channel, and at every
    // sign-in its page takes the settings row and the account's preferences
    // load and are saved back whole.
    SettingsTab &settingsTab = c.settingsTab.emplace();
    // A local run's start and end: the exclude pane's lists read again,
    // unless the user has unsaved edits there.
    c.localHooks->excludeReload = [&settingsTab] {
        ExcludeViewController *exclude = settingsTab.controller()->exclude();
        if (!exclude->isExcludeSettingChanged())
            exclude->reloadFullPathLists();
    };
    {
        ShellViews views = controller.views();
        views.settings = settingsTab.controller();
        controller.setViews(views);
        settingsTab.controller()->setAsker(&alertPanel);
        SettingsViewController::Hooks hooks;
        hooks.runNickUpdate = &SettingsTab::runNickUpdate;
        hooks.send = [&controller, &settingsTab](const ChannelRecord &record) {
            settingsTab.send(controller.channel(), clientRecordFrame(record));
            return controller.channel() != nullptr;
        };
        hooks.anyBackupRunning = [&backup] { return backup.pane()->isAnyBackupRinning(); };
        // Continuous protection of the account, from the current-jobs file.
        hooks.isCDPOfDedup = [&backup] { return backup.pane()->isCDPOfDedup(); };
        hooks.isCDPOfNonDedup = [&backup] { return backup.pane()->isCDPOfNonDedup(); };
        hooks.post = [](const QString &name) {
            NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), name);
        };
        // "Cleanup Now" of the archive section runs the Backup tab's cleanup
        // of the whole set; its refusals and its list stop the spinner.
        hooks.cleanupCalled = [&backup] {
            backup.cleanup()->setMTotalPercentageOfFiles(100);
            backup.cleanup()->continueSync();
        };
        QObject::connect(backup.cleanup(), &ArchiveCleanupFlow::stopIndicator, settingsTab.controller(),
                         &SettingsViewController::stopCleanupProgressInd);
        // "Save Settings" shows the changes-saved note under the list for
        // the second the button rests.
        QObject::connect(settingsTab.controller(), &SettingsViewController::saved, &controller, [&controller] {
            if (SVTabViewController *tabs = controller.tabViewController())
                tabs->showSaveChangesBriefly();
        });
        settingsTab.controller()->setHooks(std::move(hooks));
        // A computer renamed on the web console: the online device menu
        // lists it under its new nickname, which the field then shows and
        // stores, and the remote-management side hears of the settings.
        QObject::connect(c.restore->controller()->devices(), &DeviceCheck::thisComputerListedAs, settingsTab.controller(),
                         [&controller, &settingsTab](const QString &nickname) {
                             const QString current = settingsTab.controller()->controls().computerName;
                             if (current.isEmpty() || current == HVUtility::getRemoteFolderName(nickname))
                                 return;
                             HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                                 QStringLiteral("Current MPC name:%1 Updated MPC name:%2 \n").arg(current, nickname), true);
                             settingsTab.controller()->updateMPCNameInTextField(nickname);
                             controller.updateDetailsServer(QStringLiteral("Settings"));
                         });
        // An exclusion chosen in the Backup tab's tree is stored by the tree:
        // the pane reads its full-path lists again, so that its next save
        // keeps it.
        backup.tree()->sendExcludeChanged = [&controller, &settingsTab](const ExcludeChangedMessage &notice) {
            settingsTab.controller()->exclude()->reloadFullPathLists();
            if (controller.channel())
                controller.channel()->send(notice.toFrame());
        };
        // The exclusion pane's changes mark the rows of both backup-set
        // trees (the online one and the network drives') at once.
        for (FileSystemController *tree : {backup.tree(), backup.networkTree()}) {
            QObject::connect(settingsTab.controller()->exclude(), &ExcludeViewController::pathsExcluded, tree,
                             &FileSystemController::exclusionsAddedElsewhere);
            QObject::connect(settingsTab.controller()->exclude(), &ExcludeViewController::pathIncluded, tree,
                             &FileSystemController::exclusionRemovedElsewhere);
            QObject::connect(settingsTab.controller()->exclude(), &ExcludeViewController::partialNamesChanged, tree,
                             &FileSystemController::setPartialExclusions);
        }
        // Changed exclusions: the daemon walks a deduplicating account's set
        // again at once (the request itself checks the account's kind).
        QObject::connect(settingsTab.controller()->exclude(), &ExcludeViewController::exclusionsSaved, &controller, [&backup] {
            BackupEnumeration *walk = backup.pane()->enumeration();
            walk->enumNow = true;
            walk->isCallFromSetting = true;
            if (!walk->startEnumerationForFiles({QStringLiteral("ExcludeSettings")})) {
                walk->enumNow = false;
                walk->isCallFromSetting = false;
            }
        });
        QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, settingsTab.controller(),
                         [&settingsTab, &controller](const QString &step) {
                             if (step != QLatin1String("setTabViewControllerItems") || !controller.mainWindow())
                                 return;
                             controller.mainWindow()->setPage(controller.tabViewController()->table().settingsRow,
                                                              settingsTab.page());
                             settingsTab.holdUntilConnected();
                             settingsTab.controller()->reloadPreferences();
                         });
    }
    // The language switch: a classic account signed in under another
    // language than English restarts the program in English.
    LanguageSwitch &languageSwitch = c.languageSwitch.emplace();
    languageSwitch.setHooks(LanguageSwitch::Hooks{
        .userName = [] { return User::sharedUser()->UserName(); },
        .profileName = [] { return HVUtility::ownUserName(); },
        .post = [](const QString &name, const QVariantMap &info) {
            NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), name, info);
        },
        .relaunch = [&instance] {
            instance.release();
            QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
            // At once: quit() would first ask the windows, and the main
            // window's close rules may keep it open.
            QCoreApplication::exit(0);
        },
    });
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, &languageSwitch,
                     [&languageSwitch](const QString &step) {
                         if (step == QLatin1String("CheckLocalizedLanguageForRSyncAccount"))
                             languageSwitch.checkLocalizedLanguageForRSyncAccount();
                     });
}
