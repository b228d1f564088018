// The shell's answers to the Restore tab's hooks, as the program's
// composition installs them: a listing that says this computer was deleted
// signs the account out as the trash pages do (the daemon hears "StopSync"
// and "MachineDelete"), where the tab's default did nothing. (Here: this
// binary links every tab the shell's hook classes reach.)
#include "LoginTestSupport.h"
#include "RemoteViewController.h"
#include "SVMainController.h"
#include "TestRoot.h"
#include "channel/DaemonChannel.h"
#include "settingskeys/Program.h"
#include "user/User.h"
#include "wiring/ShellTabHooks.h"

#include <gtest/gtest.h>

TEST(ShellRestoreHooks, AListingOfADeletedComputerSignsTheAccountOut)
{
    TestRoot root;
    Program::setKind(ProgramKind::Application);
    User::sharedUser()->setUserName(QStringLiteral("ann@example.com"));
    RecordingChannel channel;
    {
        channel.start();
        SVMainController controller;
        controller.setChannel(&channel);
        ShellRestoreTabHooks hooks(&controller);
        RemoteViewController view;
        view.setHooks(&hooks);

        view.fileListingDidFailWithError(QStringLiteral("this device is deleted/removed."), nullptr);
        EXPECT_EQ(channel.types(), (QStringList{"StopSync", "MachineDelete"}));

        // Another failure signs nobody out.
        channel.frames.clear();
        view.fileListingDidFailWithError(QStringLiteral("Connection refused"), nullptr);
        EXPECT_TRUE(channel.frames.isEmpty()) << channel.types().join(u',').toStdString();
        view.setHooks(nullptr);
    }
    User::sharedUser()->resetToDefaults();
}

// A restore marks a backup or restore active in the shell, where the
// tab's default kept nothing: the Restore tab's re-index waits for the end
// of a restore that another view (here a second tab controller, as the
// trash pages' restores are) runs.
TEST(ShellRestoreHooks, ARestoreMarksAnOperationActiveInTheShellUntilItEnds)
{
    TestRoot root;
    Program::setKind(ProgramKind::Application);
    {
        SVMainController controller;
        ShellRestoreTabHooks hooks(&controller);
        RemoteViewController view, other;
        view.setHooks(&hooks);
        other.setHooks(&hooks);
        EXPECT_FALSE(controller.backupOrRestoreOperationIsActive());

        other.takeOverRunningOperation(QStringLiteral("Restore"));
        EXPECT_TRUE(controller.backupOrRestoreOperationIsActive());
        EXPECT_TRUE(view.hooks()->backupOrRestoreOperationIsActive());
        EXPECT_FALSE(view.restoreRunning()) << "only the other view runs a restore";

        other.resetView();
        EXPECT_FALSE(controller.backupOrRestoreOperationIsActive());
        EXPECT_FALSE(view.hooks()->backupOrRestoreOperationIsActive());
        view.setHooks(nullptr);
        other.setHooks(nullptr);
    }
}
