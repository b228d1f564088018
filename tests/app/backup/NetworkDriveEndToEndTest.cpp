// A deduplicating account's network drive end to end: the program as
// "nobody" with the real daemon and both stand-ins, a share in the fixture
// mount table (cifs). The sign-in moves a share folder of an older online
// set to the network-drive set (a permission change keeps the sets), and
// ticking another one in the network-drive window puts it there too; the tab's network-drive pane shows
// it, collapses and expands again (the expand-state file follows), and its
// Backup Now has the daemon back up that set: the share's files reach the
// store and the pane gets the run's completion.
#include "AppProgramEndToEnd.h"
#include "FileSystemController.h"
#include "platform/NotificationBus.h"

#include <QTemporaryDir>

namespace {

class NetworkDriveEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        // The mount table lies outside the test root: the daemon takes its
        // path when it starts, before the root exists.
        ASSERT_TRUE(mTableDir.isValid());
        ::chmod(QFile::encodeName(mTableDir.path()).constData(), 0755);
        mMountInfo = mTableDir.path() + QStringLiteral("/mountinfo");
        ASSERT_TRUE(writeTable(QString()));
        qputenv("SOLVANE_MOUNTINFO", mMountInfo.toUtf8());
        SolvaneProgramFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        useDedupAccount();
        if (HasFatalFailure())
            return;
        mShare = mRoot->makeDir(QStringLiteral("/mnt/share"));
        ASSERT_TRUE(writeNumberedFiles(mShare + QStringLiteral("/reports"), 4, 3000));
        ASSERT_TRUE(writeNumberedFiles(mShare + QStringLiteral("/other"), 1, 500));
        QDir().mkpath(mShare + QStringLiteral("/untouched"));
        QFile(mShare + QStringLiteral("/untouched/skip.txt")).open(QIODevice::WriteOnly);
        chownAll(mShare, kNobody, mGid);
        ASSERT_TRUE(writeTable(mShare));
    }
    void TearDown() override
    {
        SolvaneProgramFixture::TearDown();
        qunsetenv("SOLVANE_MOUNTINFO");
    }

    bool writeTable(const QString &share)
    {
        QByteArray t = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        if (!share.isEmpty())
            t += "95 22 0:50 / " + QFile::encodeName(share) + " rw,relatime shared:7 - cifs //files/share rw,vers=3.0\n";
        QFile f(mMountInfo + QStringLiteral(".new"));
        if (!f.open(QIODevice::WriteOnly) || f.write(t) != t.size())
            return false;
        f.close();
        ::chmod(QFile::encodeName(f.fileName()).constData(), 0644);
        return ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(mMountInfo).constData()) == 0;
    }
    QString accountFile(const QString &name) const
    {
        return mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/") + name;
    }
    QString seen() const { return driverLines().join(u'\n'); }
    bool shot(const QString &name)
    {
        command(QStringLiteral("shot ") + name);
        if (waitForLine(QStringLiteral("saved ") + name, 20000).isEmpty())
            return false;
        keepScreenshot(name, name);
        return true;
    }

    // Whether the widget is on screen, asked until it is or until
    // timeoutMs (0: asked once); the pane lays itself out again after a
    // click, which a loaded machine can delay.
    bool isShown(const QString &name, int timeoutMs = 30000)
    {
        const QString lead = QStringLiteral("shown ") + name + u' ';
        bool yes = false;
        waitFor([&] {
            const int before = int(driverLines().filter(lead).size());
            command(QStringLiteral("shown ") + name);
            yes = waitForLine(lead, 20000, before + 1) == lead + QStringLiteral("yes");
            return yes;
        }, timeoutMs);
        return yes;
    }

    QTemporaryDir mTableDir;
    QString mMountInfo;
    QString mShare;
};

TEST_F(NetworkDriveEndToEnd, AShareFolderIsListedInItsPaneAndBackedUpByItsBackupNow)
{
    // An online set from before holds a folder of the share: the sign-in
    // moves it to the network-drive set.
    const QString other = mShare + QStringLiteral("/other");
    ASSERT_TRUE(writeNumberedFiles(mHome + QStringLiteral("/Documents"), 2, 100));
    QDir().mkpath(QFileInfo(accountFile(QStringLiteral("Backupset.plist"))).path());
    ASSERT_TRUE(PropertyList::writeFile(accountFile(QStringLiteral("Backupset.plist")),
                                        QVariantList{mHome + QStringLiteral("/Documents"), other}));
    chownAll(mHome, kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(6000).toStdString();
    // A storage-service account keeps the online/local switch.
    command("shown backupTypeLocal");
    EXPECT_EQ(waitForLine("shown backupTypeLocal", 20000), "shown backupTypeLocal yes") << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] {
        return FileSystemController::readList(accountFile(QStringLiteral("NetworkDriveBackupset.plist"))) == QStringList{other};
    }, 30000)) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(FileSystemController::readList(accountFile(QStringLiteral("Backupset.plist"))),
              QStringList{mHome + QStringLiteral("/Documents")});

    // The daemon's permission change, as the monitor passes it on: the
    // program takes the saved set up again and keeps it.
    ASSERT_GT(NotificationBus::post(mRoot->file(QStringLiteral("/run/solvane/notify")), QStringLiteral("gotPermissionInfo")), 0);
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("Backup set taken up again after the permission change"); }, 20000))
        << qPrintable(programTrace().right(3000));
    EXPECT_EQ(FileSystemController::readList(accountFile(QStringLiteral("Backupset.plist"))),
              QStringList{mHome + QStringLiteral("/Documents")});

    // Ticked in the network-drive window ("Network Drives...", the shares
    // at its top) and saved: the folder joins the network-drive set.
    const QString reports = mShare + QStringLiteral("/reports");
    command(QStringLiteral("ntick share/reports"));
    ASSERT_EQ(waitForLine(QStringLiteral("nticked share/reports"), 90000), QStringLiteral("nticked share/reports checked"))
        << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] {
        return FileSystemController::readList(accountFile(QStringLiteral("NetworkDriveBackupset.plist")))
               == (QStringList{other, reports});
    }, 30000)) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(FileSystemController::readList(accountFile(QStringLiteral("Backupset.plist"))),
              QStringList{mHome + QStringLiteral("/Documents")});
    const QString state = accountFile(QStringLiteral("ExpandCollapse.plist"));
    EXPECT_EQ(PropertyList::readDictionary(state).value("IsMappedDriveSelectedForBackup"), "YES");

    // The pane lists it expanded; "Hide" collapses it and the arrow
    // expands it again, each kept in the expand state.
    // Both folders listed once the daemon sized them: 4 × 3000 + 501 bytes.
    EXPECT_TRUE(waitFor([&] {
        command(QStringLiteral("text totalBackupSizeMappedDrive"));
        return !waitForLine(QStringLiteral("text totalBackupSizeMappedDrive Total Size: 12.51 KB"), 1000).isEmpty();
    }, 60000)) << qPrintable(seen());
    // The first sign-in ticks the default set a few seconds in: a save of
    // the online set with the drives in it writes their pane open.
    ASSERT_TRUE(waitForDefaultSet()) << qPrintable(programTrace().right(3000));
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(state).value("IsExpanded") == "NO"; }, 30000))
        << qPrintable(PropertyList::toData(PropertyList::readDictionary(state)));
    command(QStringLiteral("click expandCollapseBtn"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked expandCollapseBtn"), 20000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(state).value("IsExpanded") == "YES"; }, 30000))
        << qPrintable(PropertyList::toData(PropertyList::readDictionary(state)));
    ASSERT_TRUE(isShown(QStringLiteral("dropUpButton"))) << qPrintable(seen());
    EXPECT_FALSE(isShown(QStringLiteral("expandCollapseBtn"), 0)) << qPrintable(seen());
    EXPECT_TRUE(shot(QStringLiteral("network-drive-collapsed.png"))) << qPrintable(seen());
    command(QStringLiteral("click dropUpButton"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked dropUpButton"), 20000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(state).value("IsExpanded") == "NO"; }, 30000))
        << qPrintable(PropertyList::toData(PropertyList::readDictionary(state)));
    ASSERT_TRUE(isShown(QStringLiteral("startMappedDriveBackupNow"))) << qPrintable(seen());
    EXPECT_FALSE(isShown(QStringLiteral("dropUpButton"), 0)) << qPrintable(seen());
    EXPECT_TRUE(shot(QStringLiteral("network-drive-expanded.png"))) << qPrintable(seen());

    // Its Backup Now: the daemon backs up the network-drive set.
    command(QStringLiteral("click startMappedDriveBackupNow"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked startMappedDriveBackupNow"), 20000).isEmpty()) << qPrintable(seen());
    QJsonObject done;
    ASSERT_TRUE(waitFor([&] {
        for (const QJsonObject &o : tracedObjects(QStringLiteral("received online backup completion with data")))
            if (o.value("operationDetailedType").toInt() == 1)
                done = o;
        return !done.isEmpty();
    }, 180000)) << qPrintable(programTrace().right(6000)) << qPrintable(daemonTrace().right(4000));
    EXPECT_EQ(done.value("operationData").toObject().value("completionStatus").toInt(), 0);
    EXPECT_TRUE(interactiveTrace().contains("operationDetailedType = 1")) << qPrintable(interactiveTrace().right(3000));
    QStringList stored;
    QDirIterator it(store(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("/mnt/share/")))
            stored << path.mid(path.indexOf(QStringLiteral("/mnt/share/")));
    }
    EXPECT_EQ(stored.filter(QStringLiteral("/mnt/share/reports/")).size(), 4) << qPrintable(stored.join(u'\n'));
    EXPECT_EQ(stored.filter(QStringLiteral("/mnt/share/other/")).size(), 1) << qPrintable(stored.join(u'\n'));
    EXPECT_TRUE(stored.filter(QStringLiteral("/mnt/share/untouched")).isEmpty());
    EXPECT_TRUE(stored.filter(QStringLiteral("/Documents/")).isEmpty()) << "the online set is not this backup's";
    shot(QStringLiteral("network-drive-backed-up.png"));
}

// A name part saved in the Settings tab reaches the network-drive tree
// that is already loaded: its matching folder and what lies below show in
// the exclusion colour, the share's other folders stay plain.
TEST_F(NetworkDriveEndToEnd, ASavedNamePartMarksTheNetworkTreesRows)
{
    chownAll(mHome, kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(6000).toStdString();
    command(QStringLiteral("ntick share/other"));
    ASSERT_EQ(waitForLine(QStringLiteral("nticked share/other"), 90000), QStringLiteral("nticked share/other checked"))
        << qPrintable(seen());
    const auto run = [&](const QString &line, const QString &answer) {
        const int before = int(driverLines().count(answer));
        command(line);
        EXPECT_EQ(waitForLine(answer, 20000, before + 1), answer) << qPrintable(seen());
    };
    const auto marks = [&](const QString &path) {
        const int before = int(driverLines().filter(QStringLiteral("marks ") + path + u' ').size());
        command(QStringLiteral("nmarks ") + path);
        return waitForLine(QStringLiteral("marks ") + path + u' ', 60000, before + 1);
    };
    EXPECT_EQ(marks(QStringLiteral("share/reports/inner")), QStringLiteral("marks share/reports/inner plain plain plain"));

    run(QStringLiteral("select 4"), QStringLiteral("selected 4"));
    run(QStringLiteral("click settingsTab1"), QStringLiteral("clicked settingsTab1"));
    run(QStringLiteral("click excludeRadio1"), QStringLiteral("clicked excludeRadio1"));
    run(QStringLiteral("click addPartial"), QStringLiteral("clicked addPartial"));
    run(QStringLiteral("type partialNameEditor Reports"), QStringLiteral("typed partialNameEditor"));
    run(QStringLiteral("click saveSettings"), QStringLiteral("clicked saveSettings"));
    const QString settings = mHome + QStringLiteral("/.local/share/Solvane/AppDefaultSettings.plist");
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(settings).value("alice").toMap().value("Partial File Exclusion").toMap()
                   .value("Reports") == 1;
    }, 20000)) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(marks(QStringLiteral("share/reports/inner")),
              QStringLiteral("marks share/reports/inner plain #ef5658 #ef5658"));
    EXPECT_EQ(marks(QStringLiteral("share/other")), QStringLiteral("marks share/other plain plain"));
}

} // namespace
