// The advanced settings: the backup stores of the mounted volumes (a fixture
// mount table under the test's root), the account's picked stores through
// the settings tab's load and save, and the message of an empty list.
#include "SettingsTestSupport.h"

#include "settings/AdvanceViewController.h"
#include "settings/SettingsPage.h"

#include <QPushButton>

class AdvancePane : public SettingsFixture {
protected:
    // A mount table with the root and the given volumes of the test root.
    void mount(const QStringList &volumes)
    {
        QByteArray t = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        int n = 90;
        for (const QString &v : volumes)
            t += QByteArray::number(n++) + " 22 8:17 / " + QFile::encodeName(v).replace(" ", "\\040")
                 + " rw,nosuid shared:5 - ext4 /dev/sdb1 rw\n";
        QFile f(mMountInfo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(t);
    }
    void SetUp() override
    {
        SettingsFixture::SetUp();
        mMountInfo = root.file(QStringLiteral("/fixture-mountinfo"));
        qputenv("SOLVANE_MOUNTINFO", mMountInfo.toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("SOLVANE_MOUNTINFO");
        SettingsFixture::TearDown();
    }
    QString store(const QString &volume) const { return volume + QStringLiteral("/Backups.backupdb"); }
    QString mMountInfo;
};

TEST_F(AdvancePane, MountedStoresShowThePickedOnesAndASaveKeepsOnlyThoseMounted)
{
    const QString first = root.file(QStringLiteral("/mnt/Archive One"));
    const QString second = root.file(QStringLiteral("/mnt/Archive Two"));
    const QString gone = root.file(QStringLiteral("/mnt/Unplugged"));
    for (const QString &v : {first, second})
        ASSERT_TRUE(QDir().mkpath(store(v)));
    mount({first, second});
    AdvanceViewController *advance = controller.advance();
    const QString saved = AdvanceViewController::backupSetPath();
    ASSERT_FALSE(saved.isEmpty());

    // No list yet: both stores, none picked.
    controller.reloadPreferences();
    ASSERT_EQ(advance->rows().size(), 2);
    EXPECT_FALSE(advance->rows().at(0).checkState);
    EXPECT_FALSE(advance->rows().at(1).checkState);

    QDir().mkpath(QFileInfo(saved).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(saved, QVariant(QStringList{store(second), store(gone)})));
    controller.reloadPreferences();
    const QList<AdvanceViewController::Row> expected{{store(first), false}, {store(second), true}};
    EXPECT_EQ(advance->rows(), expected);
    EXPECT_EQ(advance->rowTitle(0), "Time Machine backup");
    EXPECT_EQ(advance->rowTitle(1), "Time Machine backup - Archive Two");
    EXPECT_EQ(advance->timeMachineBackupSet(), QStringList{store(second)});
    EXPECT_TRUE(advance->emptyMessage().isEmpty());

    // Ticking the first marks the tab unsaved; the save keeps the mounted
    // picks in row order and drops the unplugged volume's.
    advance->toggleCheckBoxSate(0);
    EXPECT_TRUE(controller.isDirtyWindow());
    controller.saveSettings(true);
    EXPECT_EQ(PropertyList::readFile(saved).toStringList(), (QStringList{store(first), store(second)}));
    EXPECT_EQ(modeOf(saved), 0600u);
}

TEST_F(AdvancePane, AnEmptyListSaysWhyByThePlan)
{
    mount({});
    const struct {
        const char *plan;
        const char *message;
    } cases[] = {{"Unlimited", "Time Machine Backup is not allowed"}, {"Personal", "There are no Time Machine drives"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plan);
        User::sharedUser()->setMAccountPlanType(QString::fromLatin1(c.plan));
        controller.reloadPreferences();
        EXPECT_TRUE(controller.advance()->rows().isEmpty());
        EXPECT_EQ(controller.advance()->emptyMessage(), QString::fromLatin1(c.message));
    }
}

// Without a store on any mounted volume the settings tab has no Advanced
// tab to show a sentence about a drive the user never had; a volume that
// holds one brings the tab with its row, and unmounting it folds it away
// again, leaving the page on the first section.
TEST_F(AdvancePane, TheAdvancedTabShowsOnlyWhileAVolumeHoldsAStore)
{
    mount({});
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.resize(760, 640);
    page.show();
    auto *tab = page.findChild<QPushButton *>(QStringLiteral("settingsTab4"));
    ASSERT_TRUE(tab);
    EXPECT_FALSE(tab->isVisible());
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-no-advanced.png")));

    const QString volume = root.file(QStringLiteral("/mnt/Archive One"));
    ASSERT_TRUE(QDir().mkpath(store(volume)));
    mount({volume});
    controller.advance()->loadTimeMachineBackupSet();
    EXPECT_TRUE(tab->isVisible());
    tab->click();
    EXPECT_EQ(page.section(), 4);
    ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-advanced-store.png")));

    mount({});
    controller.advance()->loadTimeMachineBackupSet();
    EXPECT_FALSE(tab->isVisible());
    EXPECT_EQ(page.section(), 0);
}
