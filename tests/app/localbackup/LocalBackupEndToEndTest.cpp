// The local pane against the real daemon and the utility stand-in, with a
// tmpfs drive mounted under the profile's volume root: the drive picked in
// the menu, two folders saved in the selection window, Backup Now, the
// progress to the summary; and the drive pulled mid-run.
#include "ProgressRecord.h"
#include "ChannelTestSupport.h"
#include "TestRoot.h"
#include "TmpfsDrive.h"

#include "LocalBackupPage.h"
#include "LocalPaneRecorder.h"
#include "ScriptedAlertAsker.h"
#include "platform/Processes.h"
#include "platform/Volumes.h"

#include <QComboBox>
#include <QDirIterator>
#include <QJsonObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// The profile name picks both the home folder and the media folder below the test root, and SetUp
// gives that home to kOwner, so the three constants must stay in step with the account written
// there.
const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("local@example.com");
constexpr uid_t kOwner = 65534;

// Answers with the same profile and user that startPane puts in every request, so the pane and the
// daemon speak of one account.
struct ChannelHooks : LocalPaneRecorder {
    QString profile() const override { return kProfile; }
    QString userName() const override { return kUser; }
};

void shot(QWidget *w, const char *name)
{
    // QPixmap::save makes no folders, so the screenshot folder has to exist first.
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    w->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name)));
}

class LocalBackupEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A machine that can't run the daemon this way skips the test instead of failing it. A
        // skip here leaves drive null, and TearDown still runs.
        if (const QString skip = nobodyEndToEndSkipReason(SOLVANE_DAEMON_BINARY, SVVORN_STANDIN, kProfile, kOwner);
            !skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        // Lets other users read and enter the root, which a process running under another uid
        // needs to reach anything below it.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        drive = std::make_unique<TmpfsDrive>(root.file(QStringLiteral("/media/nobody/drive")));
        if (!drive->mounted)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        accounts = writeStandinAccount(root.path(), kProfile, QStringLiteral("store1.example"), kUser, "secret-pw");
        ASSERT_FALSE(accounts.isEmpty());
        home = root.file(QStringLiteral("/home/") + kProfile);
        // Changes the owner of the home folder itself and not of its content; files the tests
        // write later belong to the test process.
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kOwner, kOwner), 0);
        setFiles = {accounts + "/LocalBackupset.plist", accounts + "/TempLocalBackupset.plist",
                    accounts + "/LocalBackupsetSize.plist", accounts + "/NewLocalBackupsetSize.plist",
                    accounts + "/LocalBackupsetSizeFlag.txt"};
        driveFiles = {accounts + "/DrivePermissions.plist", accounts + "/DrivePermissionCheck.plist",
                      accounts + "/DestinationDrive.txt", {}};
    }
    void TearDown() override
    {
        // The order matters: the tab's sender writes through the client, so the tab goes first,
        // and the daemon is stopped before its drive is unmounted.
        tab.reset();
        daemon.stop();
        if (drive)
            drive->pull();
    }
    void writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // The pane, wired to the daemon over the channel as the shell does it.
    void startPane(const QMap<QString, QString> &env = {})
    {
        // The daemon comes first because its port is known only once it runs; env reaches it at
        // start, so a test can't change it later.
        ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile, env));
        client = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(client->connected);
        // Names the profile and user to the daemon before any operation is sent.
        client->write(*ClientChannelMessage::encode(QVariantMap{
            {"type", "PingMessage"}, {"data", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}}}}));
        tab = std::make_unique<LocalBackupTab>(&hooks, driveFiles, setFiles, home);
        tab->pane()->setAsker(&asker);
        // Adds the account and start fields to the pane's request before it goes out; insert
        // replaces a key the request already has. Returning true tells the pane that the request
        // was sent.
        tab->pane()->setSender([this](const CoreOperationRequest &request) {
            QVariantMap r = request.toMap();
            r.insert("userName", kUser);
            r.insert("profileName", kProfile);
            r.insert("operationStartType", 0);
            r.insert("serverType", 0);
            client->write(*ClientChannelMessage::encode(QVariantMap{{"type", "clientCoreOperation"}, {"data", r}}));
            return true;
        });
        tab->page()->resize(760, 560);
        tab->page()->show();
    }
    // Hands the daemon's progress to the pane until a run completes.
    bool followRun(const std::function<void(const QJsonObject &)> &each = {})
    {
        bool done = false;
        const bool ok = waitFor([&] {
            // The member seen keeps its place between polls and calls, so each frame is handled
            // once. If the third of five frames completes the run, seen stops at 3 and the last
            // two wait for the next call.
            for (; seen < client->frames.size() && !done; ++seen) {
                const QVariantMap frame = client->frames.at(seen);
                if (frame.value("type").toString() != QLatin1String("operationProgress")
                    || frame.value("operationDetailedType").toInt() != 8)
                    continue;
                const QJsonObject message = QJsonObject::fromVariantMap(frame);
                // The pane handles the record before each is called, so a callback sees the
                // widgets as this message left them.
                tab->pane()->didReceiveOperationProgress(progressRecord(message));
                if (each)
                    each(message);
                // Type 6 ends the run whatever its result, so a run cut short by a pulled drive
                // also returns true.
                done = message.value("progressType").toInt() == 6;
            }
            return done;
        }, 120000);
        return ok;
    }

    // Declared first and so destroyed last: the mount, the daemon and the pane are gone before the
    // folder they live in.
    TestRoot root;
    std::unique_ptr<TmpfsDrive> drive;
    DaemonUnderTest daemon;
    std::unique_ptr<ChannelTestClient> client;
    QString accounts, home;
    LocalSetFiles setFiles;
    DestinationVolumes::Files driveFiles;
    ChannelHooks hooks;
    ScriptedAlertAsker asker;
    std::unique_ptr<LocalBackupTab> tab;
    qsizetype seen = 0;
};

TEST_F(LocalBackupEndToEnd, ChoosesTheDriveSavesTwoFoldersAndBacksThemUp)
{
    const QString docs = home + "/docs", photos = home + "/photos";
    // All 40 contents differ, \"note 0\" to \"note 19\" and 4096 to 4115 bytes of 'p'; the
    // comparison by content at the end relies on it.
    for (int i = 0; i < 20; ++i) {
        writeFile(docs + QStringLiteral("/note %1.txt").arg(i), QByteArray("note ") + QByteArray::number(i));
        writeFile(photos + QStringLiteral("/img%1.raw").arg(i), QByteArray(4096 + i, 'p'));
    }
    writeFile(home + "/other/skip.txt", "not chosen");
    startPane();

    QComboBox *menu = tab->page()->destinationMenu();
    const int index = menu->findData(drive->path);
    ASSERT_GE(index, 0) << "the drive is not in the menu";
    menu->setCurrentIndex(index);
    // setCurrentIndex doesn't emit activated, which Qt keeps for a user's choice, so the test
    // emits it to make the pane act.
    emit menu->activated(index);
    EXPECT_TRUE(QFile::exists(driveFiles.permissionCheck));

    tab->page()->changeButton()->click();
    tab->selectionDialog()->setChecked(docs, true);
    tab->selectionDialog()->setChecked(photos, true);
    tab->selectionDialog()->saveButton()->click();
    EXPECT_EQ(setFiles.readList(), (QStringList{docs, photos}));

    tab->page()->backupNowButton()->click();
    // An alert here would mean that the run was refused. The message is read only when the check
    // fails, so first() is never called on an empty list.
    ASSERT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();
    bool shotMidRun = false;
    ASSERT_TRUE(followRun([&](const QJsonObject &m) {
        if (!shotMidRun && m.value("progressType").toInt() == 1 && tab->page()->progressBox()->isVisible()) {
            shot(tab->page(), "local-e2e-mid-run");
            shotMidRun = true;
        }
    }));
    EXPECT_TRUE(shotMidRun);
    ASSERT_TRUE(tab->page()->summaryPanel()->isVisible());
    const QString summary = tab->page()->summaryText()->toPlainText();
    // Twice 20 files on an empty drive: all 40 are considered, none is already there and all 40
    // are copied.
    EXPECT_TRUE(summary.contains("Files considered for backup: 40")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Files already present in your device: 0")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Files backed up now: 40")) << summary.toStdString();
    shot(tab->page()->summaryPanel(), "local-e2e-summary");

    // The drive holds the content of the two folders and nothing else of
    // the home.
    QSet<QByteArray> stored;
    // Files are compared by content, so the folder layout on the drive doesn't matter. Those
    // ending in \"_.chk\" are left out, and one that can't be opened shows up as missing content.
    for (const QString &f : filesBelow(drive->path + "/SolvaneLocal")) {
        QFile file(f);
        if (!f.endsWith("_.chk") && file.open(QIODevice::ReadOnly))
            stored.insert(file.readAll());
    }
    QSet<QByteArray> chosen;
    for (const QString &f : filesBelow(docs) + filesBelow(photos)) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        chosen.insert(file.readAll());
    }
    // Equal contents would collapse in the set, so a size of 40 proves that the next check covers
    // every chosen file. That check fails on a missing file as well as on an extra one such as
    // skip.txt.
    EXPECT_EQ(chosen.size(), 40);
    EXPECT_EQ(stored, chosen);
}

TEST_F(LocalBackupEndToEnd, PullingTheDriveEndsTheRunWithTheEjectionSentence)
{
    const QString big = home + "/big";
    // 40 files of 262144 bytes make 10485760 bytes, ten times the link rate passed below, so the
    // run lasts long enough to be interrupted. Letters repeat after 26 files, which is harmless as
    // no contents are compared here.
    for (int i = 0; i < 40; ++i)
        writeFile(big + QStringLiteral("/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26)));
    // Saved before the pane starts, so the set is in place from the beginning and the selection
    // window isn't needed.
    ASSERT_TRUE(setFiles.saveSelection({big}, kUser));
    startPane({{"SVVORN_LINK_RATE", "1048576"}});
    ASSERT_TRUE(tab->volumes()->choose(drive->path));
    ASSERT_TRUE(tab->pane()->backupNow());
    // Waits for a first file on the drive, so that the pull falls inside the copying and not
    // before it.
    ASSERT_TRUE(waitFor([&] { return !filesBelow(drive->path + "/SolvaneLocal").isEmpty(); }, 30000)) << "nothing reached the drive";
    drive->pull();
    // No frame has reached the pane yet, so it now gets the whole run from its first message, with
    // the drive already gone.
    ASSERT_TRUE(followRun());
    ASSERT_TRUE(tab->page()->summaryPanel()->isVisible());
    const QString summary = tab->page()->summaryText()->toPlainText();
    // The sentence must be the last line, and the count below makes sure it isn't also added
    // earlier in the text.
    EXPECT_TRUE(summary.endsWith("\n" + LocalBackupViewController::ejectedSentence())) << summary.toStdString();
    EXPECT_EQ(summary.count(LocalBackupViewController::ejectedSentence()), 1);
    // Marked in the menu while away, plain again when mounted back.
    EXPECT_TRUE(waitFor([&] { return tab->volumes()->isChosenEjected(); }, 5000));
    EXPECT_EQ(tab->page()->destinationMenu()->currentText(), QStringLiteral("drive (ejected)"));
    // Mounted at the same path, by which the pane knows the chosen drive; the menu text comes from
    // that path's last folder.
    drive = std::make_unique<TmpfsDrive>(drive->path);
    ASSERT_TRUE(drive->mounted);
    EXPECT_TRUE(waitFor([&] { return !tab->volumes()->isChosenEjected(); }, 5000));
    EXPECT_EQ(tab->page()->destinationMenu()->currentText(), QStringLiteral("drive"));
}

#endif

} // namespace
