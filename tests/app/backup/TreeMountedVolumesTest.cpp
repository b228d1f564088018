// A volume mounted after a selection tree was built gets its top row,
// ticked as the saved set asks, while the rows already shown keep their
// ticks and a volume that went keeps its row (its ticks stay saved).
#include "FileSystemController.h"
#include "TestRoot.h"

#include "user/User.h"

#include "QtPrinters.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(TreeVolumeNamesAdded, KeepTheNamesGivenAndNumberANewTwin)
{
    const TreeVolumeNames before(QStringLiteral("host"), {QStringLiteral("/media/a/usb")});
    const TreeVolumeNames after =
        before.withMountsAdded({QStringLiteral("/media/a/usb"), QStringLiteral("/media/b/usb/"), QStringLiteral("/")});
    const QString root = TreeViewController::kVolumesRoot;
    EXPECT_EQ(after.mountPoints(), (QStringList{"/media/a/usb", "/media/b/usb"}));
    EXPECT_EQ(after.toDisplay("/media/a/usb/x"), root + "/usb/x");
    EXPECT_EQ(after.toDisplay("/media/b/usb/x"), root + "/usb 2/x");
    EXPECT_EQ(after.toStored(root + "/usb 2/x"), QStringLiteral("/media/b/usb/x"));
    EXPECT_EQ(after.startupPath(), before.startupPath());
    // A volume named like the computer does not take the system volume's row.
    EXPECT_EQ(TreeVolumeNames("host", {}).withMountsAdded({"/media/host"}).toDisplay("/media/host"), root + "/host 2");
}

TEST(TreeMountedVolumes, ANewVolumeGetsItsRowTickedAsSaved)
{
    TestRoot root;
    User::sharedUser()->setUserName(QStringLiteral("alice"));
    const QString first = root.file("/media/first"), second = root.file("/media/second");
    QDir().mkpath(first);
    QDir().mkpath(second + "/photos");

    FileSystemController fs;
    fs.setSelectionOnly(true);
    fs.loaderPauseMs = 0;
    fs.setVolumeNames(TreeVolumeNames(QStringLiteral("host"), {first}), QString());
    fs.loadSelection({first, second + "/photos"});
    TreeViewController *tree = fs.mController();
    fs.fetchchildrenForItem(tree->mRootItem());
    const QString firstRow = TreeViewController::kVolumesRoot + "/first";
    const QString secondRow = TreeViewController::kVolumesRoot + "/second";
    ASSERT_TRUE(tree->nodeForPath(firstRow));
    ASSERT_FALSE(tree->nodeForPath(secondRow));
    // The user unticks the first volume before the second one comes.
    tree->toggleCheckboxStateforNode(tree->nodeForPath(firstRow));
    ASSERT_EQ(tree->nodeForPath(firstRow)->mCheckState, 0);

    QSignalSpy inserted(&fs, &FileSystemController::childInserted);
    fs.addMountedVolumes({first, second});
    EXPECT_EQ(inserted.size(), 1);
    ASSERT_TRUE(tree->nodeForPath(secondRow));
    EXPECT_EQ(tree->nodeForPath(secondRow)->mCheckState, -1) << "the saved path below it";
    EXPECT_EQ(tree->nodeForPath(firstRow)->mCheckState, 0) << "the row shown keeps the user's tick";
    EXPECT_EQ(fs.selection(), QStringList{second + "/photos"});

    // Again, and after the first volume went: nothing changes.
    fs.addMountedVolumes({first, second});
    fs.addMountedVolumes({second});
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_TRUE(tree->nodeForPath(firstRow));
    EXPECT_EQ(tree->mRootItem()->childList().size(), 3);
}

} // namespace
