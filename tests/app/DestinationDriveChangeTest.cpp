// The shell's side of a new local-backup destination: the registry, the
// local restore set of the drive left behind, the path label, and a local
// backup stopped when its drive goes away.
#include "TestRoot.h"

#include "DestinationDriveChange.h"
#include "platform/Volumes.h"
#include "registries/FileCodes.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Drives DestinationDriveChange through its hooks, against a mount table and account files kept
// under a TestRoot. The fixture's members play the shell: a test sets `chosen` and `running`,
// calls the object, then reads the label, the two counters, the registry's paths and the files on
// disk. The registry, the volume sources and the program kind are shared by the whole process, so
// SetUp puts them in a known state and TearDown undoes it. Steps within a test build on each
// other, because a selection is judged against the drive that was current before it.
class DestinationDriveChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        files()->setSolvaneUserName(QStringLiteral("alice"));
        files()->setDestinationDrive(QStringLiteral(""));
        for (const char *m : {"/media/alice/Stick", "/media/alice/Backup"})
            root.makeDir(QString::fromLatin1(m));
        mount({"/media/alice/Stick", "/media/alice/Backup"});
        // The lambdas read the fixture's members when they are called, so a test can alter
        // `chosen` or `running` after the DestinationDriveChange has been built.
        hooks.chosenMountPoint = [this] { return chosen; };
        hooks.localBackupRunning = [this] { return running; };
        hooks.stopLocalBackup = [this] { ++stops; };
        hooks.removeLastSelectedFromMenu = [this] { ++menuDrops; };
        hooks.setPathLabel = [this](const QString &text) { label = text; };
    }
    void TearDown() override
    {
        // Lets go of the fixture's mount table while its file still exists: `root` is a member and
        // is destroyed only after TearDown.
        Volumes::setSources({});
        files()->setDestinationDrive(QStringLiteral(""));
        files()->setSolvaneUserName(QString());
        Program::setKind(ProgramKind::Daemon);
    }
    static SVSupportFileManager *files() { return SVSupportFileManager::svFileManager(); }
    // Replaces the whole table instead of adding to it, so a drive left out of `points` is
    // unmounted while its folder stays on disk. Paths go in unescaped and mountinfo separates its
    // fields with spaces, so a mount point must not contain one.
    void mount(const QStringList &points)
    {
        QByteArray text = "22 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw\n";
        int id = 90;
        for (const QString &p : points) {
            // The first drive gets mount id 90, parent 22 (the root file system's line above) and
            // device 0:91; the second gets 91 and 0:92, so no two share a device number.
            text += QByteArray::number(id) + " 22 0:" + QByteArray::number(id + 1) + " / " + QFile::encodeName(root.file(p))
                    + " rw - tmpfs tmpfs rw\n";
            ++id;
        }
        Volumes::setSources({root.writeFile(QStringLiteral("/fixture/mountinfo"), text), QString()});
    }
    // The local restore set and its sizes, as a restore from the drive left them.
    void writeRestoreSet()
    {
        for (AppFileCode code : {AppFileCode::LocalRestoresetPath, AppFileCode::LocalRestoreSetSizePath}) {
            const QString path = files()->pathForApplicationFile(code);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<plist/>");
        }
    }
    static bool restoreSetKept()
    {
        // A false result means at least one of the two files is gone, not necessarily both.
        return QFileInfo::exists(files()->pathForApplicationFile(AppFileCode::LocalRestoresetPath))
            && QFileInfo::exists(files()->pathForApplicationFile(AppFileCode::LocalRestoreSetSizePath));
    }

    TestRoot root;
    DestinationDriveChange::Hooks hooks;
    QString chosen, label;
    bool running = false;
    int stops = 0, menuDrops = 0;
};

TEST_F(DestinationDriveChangeTest, ARealChangeDropsTheLocalRestoreSetAndMovesTheCatalogue)
{
    DestinationDriveChange change(hooks);
    QSignalSpy changed(&change, &DestinationDriveChange::destinationChanged);
    const QString stick = root.file(QStringLiteral("/media/alice/Stick"));
    const QString backup = root.file(QStringLiteral("/media/alice/Backup"));

    struct Case {
        const char *what;
        QString drive;
        QVariantMap info;
        bool isChange;
        // A running total over the cases, never reset between them: 1, 2, 3, 3, 4. Only the case
        // that carries an unmounted path adds nothing.
        int menuDrops;   // the ejected reminder leaves the menu
    };
    // The order matters: the second case is "the same drive" only because the first selected it,
    // and a case added in between shifts the totals after it.
    const QList<Case> cases{
        {"a first drive", stick, {}, true, 1},
        {"the same drive again", stick, {}, false, 2},
        {"the same drive mounted again over the network", stick, {{"WifiVolumeMounted", true}}, true, 3},
        {"another drive ejected", stick, {{"UnmountedVolumnPath", backup}}, false, 3},
        {"another drive", backup, {}, true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each case, since a case that counts as a change has removed the
        // files.
        writeRestoreSet();
        changed.clear();
        chosen = c.drive;
        change.destinationSelected(c.info);
        EXPECT_EQ(changed.size(), c.isChange ? 1 : 0);
        EXPECT_EQ(restoreSetKept(), !c.isChange);
        EXPECT_EQ(menuDrops, c.menuDrops);
        EXPECT_EQ(label, c.drive + QStringLiteral("/SolvaneLocal"));
        // The drive's catalogue folder is formed on the destination.
        EXPECT_TRUE(files()->pathForApplicationFile(AppFileCode::LDBLocalFolder).startsWith(c.drive + QLatin1Char('/')));
    }
    EXPECT_EQ(stops, 0);

    change.signedOut();
    EXPECT_TRUE(label.isEmpty());
}

TEST_F(DestinationDriveChangeTest, TheRecordedDriveAtSignInIsNoChange)
{
    DestinationDriveChange change(hooks);
    QSignalSpy changed(&change, &DestinationDriveChange::destinationChanged);
    const QString backup = root.file(QStringLiteral("/media/alice/Backup"));
    // The file ends in a newline that must not become part of the drive's path, or the selection
    // below would differ from it and count as a change.
    change.adoptRecorded(root.writeFile(QStringLiteral("/acct/DestinationDrive.txt"), backup.toUtf8() + "\n"));
    writeRestoreSet();
    chosen = backup;
    change.destinationSelected({});
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_TRUE(restoreSetKept());
    EXPECT_EQ(label, backup + QStringLiteral("/SolvaneLocal"));
    // No file, or an empty one: nothing is adopted.
    change.adoptRecorded(root.file(QStringLiteral("/acct/none.txt")));
    change.adoptRecorded(root.writeFile(QStringLiteral("/acct/empty.txt"), "\n"));
    // Keeps the part of the path before "/.SolvaneCatalogue", which is the drive. It must still be
    // Backup after the two calls that adopted nothing.
    EXPECT_EQ(files()->pathForApplicationFile(AppFileCode::LDBLocalFolder).section(QStringLiteral("/.SolvaneCatalogue"), 0, 0),
              backup);
}

TEST_F(DestinationDriveChangeTest, TheDriveGoingAwayStopsOnlyARunningLocalBackup)
{
    DestinationDriveChange change(hooks);
    QSignalSpy changed(&change, &DestinationDriveChange::destinationChanged);
    const QString stick = root.file(QStringLiteral("/media/alice/Stick"));
    chosen = stick;
    change.destinationSelected({});
    // Pulled while idle: the pane keeps it listed as ejected, nothing stops.
    mount({"/media/alice/Backup"});
    // Emptied here so that the last check shows that neither the ejections nor the refused
    // selection wrote a label again.
    label.clear();
    change.chosenEjected(stick);
    EXPECT_EQ(stops, 0);
    // Pulled during a run: the backup stops. The mount point's folder
    // stays, and a choice that names an unmounted drive counts as pulled.
    running = true;
    change.chosenEjected(stick);
    EXPECT_EQ(stops, 1);
    changed.clear();
    // `chosen` still names Stick, which is no longer in the mount table. The selection therefore
    // ends as a second stop, 1 to 2, with no change signalled.
    change.destinationSelected({});
    EXPECT_EQ(stops, 2);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_TRUE(label.isEmpty());
}

} // namespace
