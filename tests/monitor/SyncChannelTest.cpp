// The monitor's sync-helper channel over real Unix sockets: the helper's
// end is a second module under the helper's name.
#include "MonitorTestSupport.h"
#include "ScriptedAlertAsker.h"

#include "monitor/notices/DesktopNotifier.h"
#include "monitor/sync/MessageSendingModule.h"
#include "monitor/tray/MenuIconAnimation.h"
#include "monitor/notices/PushNoteWindow.h"
#include "interface/MonitorDrawing.h"
#include "monitor/sync/MonitorSyncController.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/tray/MonitorTray.h"
#include "monitor/SolvaneMonitorController.h"

#include "platform/NotificationBus.h"
#include "platform/SocketFolder.h"
#include "platform/Timing.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tuple>

using monitor::MessageSendingModule;
using monitor::MonitorSyncController;

namespace {

// Plays both ends of the channel in one process for the account "Alice": a MonitorSyncController
// is the monitor, and a second MessageSendingModule under the helper's name sends it numbered
// messages and records what comes back. Messages cross a real socket and arrive through the event
// loop, so a test sends, waits with waitFor() and then checks. Most tests call sync->reload()
// first, which brings up the monitor's module, then startHelper(), and fromHelper() after that,
// since it needs the helper to exist. What the controller posts, notes or asks is gathered in the
// members below.
class SyncChannel : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // Must be set before either end asks for the channel folder, so that the sockets land in
        // this fixture's temporary folder and not in the user's own runtime folder.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        // The login name is spelled with a capital while the state files below use "alice". Both
        // spellings matter: the property lists are keyed and stored in lower case, but the status
        // text file goes under "Alice".
        writeLoginDetails(QStringLiteral("Alice"));
        const QString base = home + QStringLiteral("/.local/share/Solvane/");
        ASSERT_TRUE(PropertyList::writeFile(base + QStringLiteral("SyncEnableState.plist"),
                                            QVariantMap{{QStringLiteral("alice"), true}}));
        QDir().mkpath(base + QStringLiteral("Accounts/alice"));
        // "Pause" is stored as the text "0" or "1", not as a boolean;
        // HelperRequestsActWithoutAsking reads the "1" back after a pause.
        ASSERT_TRUE(PropertyList::writeFile(base + QStringLiteral("Accounts/alice/SyncDetails.plist"),
                                            QVariantMap{{QStringLiteral("Sync container path"), home + QStringLiteral("/Cirrane")},
                                                        {QStringLiteral("Pause"), QStringLiteral("0")}}));
        // With no notifier the notes can be seen only through the pushNoteShown signal, and
        // replacing `post` turns the outgoing notices into a list that the tests compare.
        sync = std::make_unique<MonitorSyncController>(&asker, nullptr);
        sync->post = [this](const QString &key) { posted.append(key); };
        QObject::connect(sync.get(), &MonitorSyncController::pushNoteShown,
                         [this](const QString &text, const QString &, int seconds) { notes.append({text, seconds}); });
    }
    void TearDown() override
    {
        // Both ends go before the fixture's members do. Their callbacks append to `received`,
        // `posted` and `notes`, which are declared after them and would therefore be destroyed
        // first if the unique pointers were left to the destructor.
        sync.reset();
        helper.reset();
        qunsetenv("XDG_RUNTIME_DIR");
        MonitorTest::TearDown();
    }
    void startHelper()
    {
        // The helper's end is the same class as the monitor's with the two names swapped: its own
        // name comes first, the peer it sends to second.
        helper = std::make_unique<MessageSendingModule>();
        ASSERT_TRUE(helper->setupConnection(MessageSendingModule::helperName(), MessageSendingModule::monitorName()));
        QObject::connect(helper.get(), &MessageSendingModule::didReceiveIPCMessage,
                         [this](const QJsonArray &m) { received.append(m); });
    }
    QStringList types() const
    {
        // Element 1 of a frame is the message type written as decimal text, so callers compare
        // with "515" and not with the number.
        QStringList list;
        for (const QJsonArray &m : received)
            list.append(m.at(1).toString());
        return list;
    }
    void fromHelper(int type, const QString &text = QString())
    {
        // The text goes first and the type second. Returning from here does not mean the monitor
        // has the message, so a test has to wait for an effect of it.
        helper->sendIPCMessage(text, type);
    }
    QVariantMap file(const QString &relative) const
    {
        // Read from disk again on each call, so a check sees what the controller has written by
        // then and not a remembered copy.
        return PropertyList::readDictionary(home + QStringLiteral("/.local/share/Solvane/") + relative);
    }

    QTemporaryDir runtime;
    ScriptedAlertAsker asker;
    std::unique_ptr<MonitorSyncController> sync;
    std::unique_ptr<MessageSendingModule> helper;
    // Whole frames in order of arrival at the helper's end. A restarted helper keeps adding to the
    // same list, so it can hold frames that an earlier helper received.
    QList<QJsonArray> received;
    QStringList posted;
    // The text of each note with the number of seconds it is to stay.
    QList<QPair<QString, int>> notes;
};

} // namespace

// Covers the start of the channel with nobody at the other end: the failed first message must not
// keep a helper that starts later from being heard and answered.
TEST_F(SyncChannel, FirstMessageIsDroppedWithoutHelperThenTheChannelWorks)
{
    QList<QPair<int, bool>> sent;
    sync->reload();
    ASSERT_TRUE(sync->isSyncEnabled());
    ASSERT_TRUE(sync->module());
    QObject::connect(sync->module(), &MessageSendingModule::sent, [&](int type, bool ok) { sent.append({type, ok}); });
    ASSERT_TRUE(waitFor([&] { return !sent.isEmpty(); }));
    // 510 is the message the monitor sends when sync starts. No helper listens yet, so it is
    // reported as sent with `ok` false.
    EXPECT_EQ(sent.first(), qMakePair(510, false));
    // The folder is private to the user.
    EXPECT_EQ(QFileInfo(MessageSendingModule::channelFolder()).permissions() & 0x0077, 0);

    startHelper();
    fromHelper(515);
    ASSERT_TRUE(waitFor([&] { return received.size() == 1; }));
    // A frame is [text, type, sender, receiver]. The answer to a 515 is a 515 with empty text,
    // here from the monitor to the helper.
    EXPECT_EQ(received.first(), (QJsonArray{QString(), QStringLiteral("515"), MessageSendingModule::monitorName(),
                                            MessageSendingModule::helperName()}));
    // Answered once, nothing else.
    QCoreApplication::processEvents();
    EXPECT_EQ(types(), QStringList{QStringLiteral("515")});
}

TEST_F(SyncChannel, PushNotesShowOnceAndQuotaNotesStayLonger)
{
    sync->reload();
    startHelper();
    // The part after "::" is the folder the note belongs to and is not shown. The second,
    // identical message must add nothing, so three messages give two notes; sending the quota note
    // last means the repeat was already due when the count reaches 2.
    fromHelper(501, QStringLiteral("3 files synced::") + home + QStringLiteral("/Cirrane"));
    fromHelper(501, QStringLiteral("3 files synced::") + home + QStringLiteral("/Cirrane"));
    fromHelper(501, QStringLiteral("You have exceeded the allocated quota"));
    ASSERT_TRUE(waitFor([&] { return notes.size() == 2; }));
    // An ordinary note stays 10 seconds and one about the quota 600, chosen from the text, since
    // both arrive as type 501.
    EXPECT_EQ(notes.at(0), qMakePair(QStringLiteral("3 files synced"), 10));
    EXPECT_EQ(notes.at(1), qMakePair(QStringLiteral("You have exceeded the allocated quota"), 600));
    EXPECT_EQ(MonitorSyncController::splitNote(QStringLiteral("a::/b")), qMakePair(QStringLiteral("a"), QStringLiteral("/b")));

    // "Notify" 0 in the in-process state: no note.
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/Accounts/alice/InProcessState.plist"),
                                        QVariantMap{{QStringLiteral("Notify"), QStringLiteral("0")}}));
    fromHelper(501, QStringLiteral("2 files synced"));
    // The status works as a fence. It is sent after the note that must be suppressed, so once it
    // shows, the note has had its turn and the unchanged count of 2 means something.
    fromHelper(500, QStringLiteral("All files are up to date"));
    ASSERT_TRUE(waitFor([&] { return sync->syncStatus() == QLatin1String("All files are up to date"); }));
    EXPECT_EQ(notes.size(), 2);
    // A full quota is said below the status in a notification's sync line.
    fromHelper(505);
    ASSERT_TRUE(waitFor([&] { return sync->isQuotaFull(); }));
    EXPECT_EQ(sync->notificationLine(), QStringLiteral("All files are up to date\n Quota exceeded"));
}

// The helper saying the account is cancelled marks the account, which the
// other notices of the tray read, when the tool tip says so; a full sync
// quota tells the quota instead and leaves the account unmarked. The status
// file carries the account's name as the login details spell it.
TEST_F(SyncChannel, ACancelledAccountsStatusMarksTheAccount)
{
    const QString marker = monitor::files::path(QStringLiteral("CancelledAccountInfoPath"), {QStringLiteral("Alice")});
    // An empty path would make the later check that the marker does not exist pass without testing
    // anything.
    ASSERT_FALSE(marker.isEmpty());
    sync->reload();
    startHelper();
    // The quota is filled before the cancelled status arrives, so that the tool tip has both to
    // choose from and must prefer the quota.
    fromHelper(505);
    ASSERT_TRUE(waitFor([&] { return sync->isQuotaFull(); }));
    fromHelper(500, QStringLiteral("The account has been cancelled"));
    ASSERT_TRUE(waitFor([&] { return !sync->syncStatus().isEmpty(); }));
    // Asking for the tool tip is the act under test and not just a reading: it is this call that
    // may write the marker, so the marker is checked after it.
    EXPECT_TRUE(sync->toolTip(QStringLiteral("Idle")).contains(QStringLiteral("You have exceeded the allocated quota limit")));
    EXPECT_FALSE(QFileInfo::exists(marker)) << marker.toStdString();
    const QString accounts = home + QStringLiteral("/.local/share/Solvane/Accounts/");
    EXPECT_EQ(readText(accounts + QStringLiteral("Alice/SyncStatus.txt")), QStringLiteral("The account has been cancelled"));
    // SetUp() made the lower-case folder already, so a status file written under the wrong
    // spelling would have a place to land and would be found here.
    EXPECT_FALSE(QFileInfo::exists(accounts + QStringLiteral("alice/SyncStatus.txt")));

    // 504 takes back the 505. No new status is sent: the remembered cancelled text now comes
    // through, and the same tool tip call that left no marker before must write one.
    fromHelper(504);
    ASSERT_TRUE(waitFor([&] { return !sync->isQuotaFull(); }));
    EXPECT_TRUE(sync->toolTip(QStringLiteral("Idle")).endsWith(QStringLiteral(" \nYour account has been cancelled")));
    EXPECT_TRUE(QFileInfo::exists(marker)) << marker.toStdString();
}

TEST_F(SyncChannel, StopSendsTheNameAloneAndRecordsIt)
{
    sync->reload();
    startHelper();
    // Answers are button indexes, 1 for "No" and 0 for "Yes". Passing true to disableSync() makes
    // it ask; the refusal must leave sync enabled before the second call stops it.
    asker.answers = {1};   // "No"
    sync->disableSync(true);
    EXPECT_TRUE(sync->isSyncEnabled());
    asker.answers = {0};   // "Yes"
    sync->disableSync(true);
    EXPECT_FALSE(sync->isSyncEnabled());
    ASSERT_TRUE(waitFor([&] { return types().contains(QStringLiteral("506")); }));
    // The 506 body is an object holding just the name in its login spelling. It is compared as a
    // whole, so an added key would fail the check.
    EXPECT_EQ(received.last().at(0).toObject(), (QJsonObject{{QStringLiteral("SolvaneUsername"), QStringLiteral("Alice")}}));
    // The stop keeps the account's key and sets it to false instead of removing it, and a later
    // reload() reads that back.
    EXPECT_EQ(file(QStringLiteral("SyncEnableState.plist")).value(QStringLiteral("alice")), QVariant(false));
    EXPECT_EQ(posted, QStringList{QStringLiteral("disablingSyncFromMonitor")});
}

// Walks one controller through a chain of helper messages, so each step starts from the state the
// one before it left. 5000 is a toggle: the first pauses (502 goes back), the second resumes
// (503), the third pauses again, and the menu then resumes.
TEST_F(SyncChannel, HelperRequestsActWithoutAsking)
{
    sync->reload();
    startHelper();
    // 5000 pauses as the menu would, the details say so, the helper hears 502.
    fromHelper(5000);
    // The checks that follow read the flag, the property list and the status file without waiting,
    // so the pause has to be recorded before the 502 goes out.
    ASSERT_TRUE(waitFor([&] { return types().contains(QStringLiteral("502")); }));
    EXPECT_TRUE(sync->isPaused());
    EXPECT_EQ(file(QStringLiteral("Accounts/alice/SyncDetails.plist")).value(QStringLiteral("Pause")).toString(),
              QStringLiteral("1"));
    // The status file holds the sync line as the tooltip shows it.
    const QString statusFile = home + QStringLiteral("/.local/share/Solvane/Accounts/Alice/SyncStatus.txt");
    // Opens the file anew on each call and gives an empty string when it cannot be opened, so a
    // missing file fails the comparisons instead of stopping the test.
    auto status = [&] {
        QFile f(statusFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    EXPECT_EQ(status(), QStringLiteral("Paused"));
    // A status while paused is only remembered.
    fromHelper(500, QStringLiteral("Syncing 4 files"));
    // Sent right behind the status, so the resume must bring out "Syncing 4 files", which arrived
    // while "Paused" was being shown.
    fromHelper(5000);
    ASSERT_TRUE(waitFor([&] { return types().contains(QStringLiteral("503")); }));
    EXPECT_EQ(sync->syncStatus(), QStringLiteral("Syncing 4 files"));
    EXPECT_EQ(status(), QStringLiteral("Syncing 4 files"));
    // Only the menu's Pause tells the daemon (its "6000" frame).
    int toldDaemon = 0;
    // Connected after the first two toggles, so the count covers just the third one, which must
    // leave it at 0, and the menu's action, which must raise it to 1.
    QObject::connect(sync.get(), &monitor::MonitorSyncController::pauseResumeChosen, [&] { ++toldDaemon; });
    fromHelper(5000);
    ASSERT_TRUE(waitFor([&] { return sync->isPaused(); }));
    EXPECT_EQ(toldDaemon, 0);
    sync->triggerSyncMenu(monitor::SyncMenuEntry::Action::PauseResume);
    EXPECT_FALSE(sync->isPaused());
    EXPECT_EQ(toldDaemon, 1);

    // 512: the folder went; stopped without a question or the tab's notice.
    fromHelper(512);
    ASSERT_TRUE(waitFor([&] { return !sync->isSyncEnabled(); }));
    // No question in the whole test so far. The one posted notice is "syncFolderDeleted" and not
    // the "disablingSyncFromMonitor" of a stop chosen by the user, and the status file is removed
    // with the stop.
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_EQ(posted, QStringList{QStringLiteral("syncFolderDeleted")});
    EXPECT_FALSE(QFile::exists(statusFile));

    // 507 after re-enabling: the unlink is recorded.
    sync->reload();
    EXPECT_FALSE(sync->isSyncEnabled());   // the stop wrote NO
    sync->enableSolvaneSync();
    // A fresh helper end for the re-enabled channel. `received` still holds the frames of the
    // first one, so checks on types() from here on would see those too.
    helper.reset();
    startHelper();
    fromHelper(507);
    ASSERT_TRUE(waitFor([&] { return !sync->isSyncEnabled(); }));
    // Keyed by the lower-case name, like the other state files. It is read straight after sync
    // turns off, so the unlink must be on disk by then.
    EXPECT_EQ(file(QStringLiteral("SyncUnlink.plist")).value(QStringLiteral("alice")), QVariant(true));
}

// Here the helper's module is the receiver under test and the controller is never reloaded. A
// plain socket sends the bytes, since a module would not produce a bad header itself.
TEST_F(SyncChannel, OversizedOrForeignFramesAreNotHeard)
{
    startHelper();
    const QString path = MessageSendingModule::channelFolder() + u'/' + MessageSendingModule::helperName();
    // Through the folder held open: the temporary folder may be deep.
    const SocketFolder held(MessageSendingModule::channelFolder());
    QLocalSocket socket;
    // A Unix socket address holds only about a hundred bytes of path, 108 on Linux. pathFor()
    // gives a way in through the folder that `held` keeps open, so `held` must outlive the
    // connect.
    socket.connectToServer(held.pathFor(MessageSendingModule::helperName()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // A frame starts with its length as 8 little-endian bytes. One above the maximum is the
    // smallest length to refuse, and no body follows, so the receiver has to hang up on the
    // announced length alone instead of waiting for the data.
    QByteArray head(8, '\0');
    qToLittleEndian<quint64>(quint64(MessageSendingModule::kMaxMessageBytes) + 1, head.data());
    socket.write(head);
    socket.flush();
    ASSERT_TRUE(waitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    // A frame that is not the four-element array is dropped.
    EXPECT_TRUE(monitor::deliverFrame(path, MessageSendingModule::frame(QJsonArray{1, 2}), 3000));
    // deliverFrame() returned true, so the bytes did get across. Running the loop gives the module
    // its chance to report the frame, which it must not do.
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.isEmpty());
}

// The folder's round trip through the helper's stand-in: a file put in the
// folder reaches the sync store, one added there appears, a quota
// recalculation writes the figures, and a stop reaches the helper.
TEST_F(SyncChannel, FolderRoundTripThroughTheHelperStandIn)
{
    const QString store = root.path() + QStringLiteral("/store");
    const QString remote = store + QStringLiteral("/sync.store1.example/alice-sync/files");
    const QString folder = home + QStringLiteral("/Cirrane");
    const QString details = home + QStringLiteral("/.local/share/Solvane/Accounts/alice/SyncDetails.plist");
    QDir().mkpath(folder);
    QDir().mkpath(remote);
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{QStringLiteral("Sync container path"), folder},
                                                             {QStringLiteral("vornserver"), QStringLiteral("sync.store1.example")},
                                                             {QStringLiteral("SolvaneSync username"), QStringLiteral("alice-sync")}}));
    const QString log = root.path() + QStringLiteral("/helper.jsonl");
    QProcess helperProcess;
    // This process listens under the helper's name, which is why startHelper() is not called in
    // this test. It gets the same channel folder and names as the monitor, and a 100 ms interval
    // keeps the waits short.
    helperProcess.start(QStringLiteral(SYNCHELPER_STANDIN),
                        {QStringLiteral("serve"), QStringLiteral("--details"), details, QStringLiteral("--store"), store,
                         QStringLiteral("--monitor"), MessageSendingModule::monitorName(), QStringLiteral("--helper"),
                         MessageSendingModule::helperName(), QStringLiteral("--channel-folder"),
                         MessageSendingModule::channelFolder(), QStringLiteral("--log"), log,
                         QStringLiteral("--interval-ms"), QStringLiteral("100"), QStringLiteral("--recent"),
                         home + QStringLiteral("/.local/share/Solvane/Accounts/alice/SyncRecentlyModified.plist")});
    ASSERT_TRUE(helperProcess.waitForReadyRead(20000));
    // True only when every byte was written. The file is closed as the lambda returns, so the
    // content is complete before the test goes on.
    auto writeFile = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    // Put in place before sync starts, and b.txt is added only after the first note, so that note
    // must count exactly one file.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/notes/a.txt"), "from this computer"));
    sync->reload();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(remote + QStringLiteral("/notes/a.txt")); }));
    ASSERT_TRUE(waitFor([&] { return !notes.isEmpty(); }));
    EXPECT_EQ(notes.first().first, QStringLiteral("1 files synced"));
    ASSERT_TRUE(writeFile(remote + QStringLiteral("/b.txt"), "from another computer"));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(folder + QStringLiteral("/b.txt")); }));
    // The helper's recently-modified list reaches the menu, newest first.
    auto recentTitles = [&] {
        // Collects the recent items of all menu entries from a fresh syncMenu() call, so waitFor()
        // can poll it until the helper's list has been picked up.
        QStringList titles;
        for (const auto &e : sync->syncMenu())
            for (const auto &r : e.recent)
                titles.append(r.title);
        return titles;
    };
    ASSERT_TRUE(waitFor([&] { return recentTitles().size() == 2; })) << recentTitles().join(u'|').toStdString();
    // Titles carry the file's own name without its folder, so notes/a.txt appears as "a.txt
    // Added". b.txt came second and stands first.
    EXPECT_EQ(recentTitles(), (QStringList{"b.txt Added", "a.txt Added"}));

    // The recalculation is started as a notice from the bus would start it, by its localized name.
    // Its end is seen by the "Done" notice, so the figure must be in the details file before that
    // is posted.
    NotificationBus::Notice recalc;
    recalc.name = HVLocalizedString(QStringLiteral("RecalQuotaForSync"));
    sync->noticeReceived(recalc);
    ASSERT_TRUE(waitFor([&] { return posted.contains(QStringLiteral("RecalQuotaForSyncDone")); }));
    // The sizes of the two files: "from this computer" has 18 bytes and "from another computer"
    // 21, so the stored text must be "39".
    EXPECT_EQ(PropertyList::readDictionary(details).value(QStringLiteral("USEDQUOTASIZE")).toString(),
              QString::number(18 + 21));

    // False means no question is asked. The stop is confirmed from the helper's own log, which
    // shows that the 506 reached the other process and not merely that it was sent.
    sync->disableSync(false);
    ASSERT_TRUE(waitFor([&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("\"type\":506");
    }));
    // Ended only after the log has the 506, and waited for, because a QProcess destroyed while its
    // program still runs kills it.
    helperProcess.terminate();
    helperProcess.waitForFinished(10000);
}

TEST_F(SyncChannel, MenuToolTipAndShowInFolder)
{
    // Before reload() the controller has no sync to speak of, so the menu and the notification
    // line must both be empty.
    EXPECT_TRUE(sync->syncMenu().isEmpty());
    EXPECT_EQ(sync->notificationLine(), QString());
    sync->reload();
    startHelper();
    QStringList titles;
    for (const auto &e : sync->syncMenu())
        titles.append(e.title);
    EXPECT_EQ(titles, (QStringList{"My Cirrane folder", "Pause", "Re-initialize", "Stop sync"}));
    fromHelper(500, QStringLiteral("Syncing 1234567890 1234567890 1234567890 files"));
    ASSERT_TRUE(waitFor([&] { return !sync->syncStatus().isEmpty(); }));
    // A status line adds an entry at index 2, after "Pause". Its title is cut to the first 35
    // characters plus "...", while the tool tip and the notification line keep the full text.
    EXPECT_EQ(sync->syncMenu().at(2).title, QStringLiteral("Syncing 1234567890 1234567890 12345..."));
    EXPECT_EQ(sync->toolTip(QStringLiteral("Idle")),
              QStringLiteral("Backup: Idle\nSync: Syncing 1234567890 1234567890 1234567890 files"));
    EXPECT_EQ(sync->notificationLine(), QStringLiteral("Syncing 1234567890 1234567890 1234567890 files"));

    // Re-initialize: 517 out, the item off until 516.
    sync->triggerSyncMenu(monitor::SyncMenuEntry::Action::ReInitialize);
    ASSERT_TRUE(waitFor([&] { return types().contains(QStringLiteral("517")); }));
    ASSERT_TRUE(waitFor([&] { return types().contains(QStringLiteral("517")); }));
    fromHelper(516);
    // The entry is looked up by its tag, because the status line shifts positions. If it is
    // missing the lambda gives false, so the wait runs out and fails instead of passing.
    ASSERT_TRUE(waitFor([&] {
        for (const auto &e : sync->syncMenu())
            if (e.tag == 91655)
                return e.enabled;
        return false;
    }));

    // "Show in Folder" opens a folder of the sync folder only.
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/SyncFolderReference.plist"),
                                        QVariantMap{{QStringLiteral("alice"), home + QStringLiteral("/Cirrane")}}));
    QDir().mkpath(home + QStringLiteral("/Cirrane/docs"));
    QList<QUrl> opened;
    // Replaces the real opening of a URL, so no file manager starts and the test can compare
    // exactly what would have been opened.
    sync->openUrl = [&](const QUrl &u) { opened.append(u); return true; };
    fromHelper(501, QStringLiteral("1 files synced (Click to view)::") + home + QStringLiteral("/Cirrane/docs"));
    ASSERT_TRUE(waitFor([&] { return !notes.isEmpty(); }));
    EXPECT_TRUE(sync->revealNoteFolder());
    // The folder named here is the parent of the sync folder. The note itself is still shown, but
    // revealNoteFolder(), which goes by the latest note, must refuse it and open nothing.
    fromHelper(501, QStringLiteral("2 files synced (Click to view)::") + home);
    ASSERT_TRUE(waitFor([&] { return notes.size() == 2; }));
    EXPECT_FALSE(sync->revealNoteFolder());
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(home + QStringLiteral("/Cirrane/docs"))});
}

// The notes' buttons: "Upgrade Now" of the quota note asks for the
// account's upgrade page, "Show in Folder" does not.
TEST_F(SyncChannel, UpgradeNowOfTheQuotaNoteAsksForTheUpgradePage)
{
    // No bus connection exists under this name, so the notifier works without a session bus. It is
    // declared before the controller that holds a pointer to it, and so is destroyed after it.
    monitor::DesktopNotifier notifier(QDBusConnection(QStringLiteral("no bus")));
    MonitorSyncController withNotes(&asker, &notifier);
    int asked = 0;
    QObject::connect(&withNotes, &MonitorSyncController::upgradeRequested, [&] { ++asked; });
    withNotes.openUrl = [](const QUrl &) { return true; };
    // The signal is emitted by hand in place of a click. No note was shown under ids 1 and 2, so
    // the action's key has to decide what happens.
    emit notifier.actionInvoked(1, QStringLiteral("reveal"));
    EXPECT_EQ(asked, 0);
    emit notifier.actionInvoked(2, QStringLiteral("upgrade"));
    EXPECT_EQ(asked, 1);
}

// "Recently modified items" from the helper's list: the name with its
// operation, the full path as tool tip, deletions open nothing, and
// nothing outside the sync folder is opened.
TEST_F(SyncChannel, RecentlyModifiedItemsOpenOnlyFilesOfTheSyncFolder)
{
    const QString folder = home + QStringLiteral("/Cirrane");
    QDir().mkpath(folder + QStringLiteral("/docs"));
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/SyncFolderReference.plist"),
                                        QVariantMap{{QStringLiteral("alice"), folder}}));
    sync->reload();
    startHelper();
    // Without a list file the menu must not have the entry at all, not even an empty one.
    QStringList before;
    for (const auto &e : sync->syncMenu())
        before.append(e.title);
    EXPECT_FALSE(before.contains(QStringLiteral("Recently modified items")));

    // The file name is relative to the sync folder and starts with a slash. The operation starts
    // with a space, so name and operation can be joined as they are: "report.txt" and " Modified"
    // give "report.txt Modified".
    auto item = [](const char *name, const char *operation) {
        return QVariantMap{{QStringLiteral("filename"), QString::fromUtf8(name)},
                           {QStringLiteral("operation"), QString::fromUtf8(operation)}};
    };
    ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/Accounts/alice/SyncRecentlyModified.plist"),
                                        QVariantList{item("/docs/report.txt", " Modified"), item("/old.txt", " Deleted"),
                                                     item("/../../.ssh/id_rsa", " Added")}));
    // No message announces the new list; the next syncMenu() call has to find the file by itself.
    const QList<monitor::SyncMenuEntry> menu = sync->syncMenu();
    ASSERT_GE(menu.size(), 3);
    EXPECT_EQ(menu.at(2).title, QStringLiteral("Recently modified items"));
    EXPECT_EQ(menu.at(2).toolTip, QStringLiteral("View files that have been recently modified"));
    const QList<monitor::RecentSyncItem> recent = menu.at(2).recent;
    // The entry that climbs out of the folder is still listed. "/../../.ssh/id_rsa" under the sync
    // folder leads above the home folder, and it is refused only when it is to be opened.
    ASSERT_EQ(recent.size(), 3);
    EXPECT_EQ(recent.at(0).title, QStringLiteral("report.txt Modified"));
    EXPECT_EQ(recent.at(0).path, folder + QStringLiteral("/docs/report.txt"));
    EXPECT_TRUE(recent.at(0).opens);
    EXPECT_EQ(recent.at(1).title, QStringLiteral("old.txt Deleted"));
    EXPECT_FALSE(recent.at(1).opens);

    QList<QUrl> opened;
    sync->openUrl = [&](const QUrl &u) { opened.append(u); return true; };
    // Opening an item shows the folder that holds it: docs is opened, not report.txt, which the
    // test never creates. The deleted item and the one outside return false and add nothing to
    // `opened`.
    EXPECT_TRUE(sync->openRecentModifiedFile(recent.at(0)));
    EXPECT_FALSE(sync->openRecentModifiedFile(recent.at(1)));
    EXPECT_FALSE(sync->openRecentModifiedFile(recent.at(2)));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder + QStringLiteral("/docs"))});
}

// The status icon cycles its five sync frames every 0.17 s while the
// helper reports work, and stops on every idle line.
TEST_F(SyncChannel, TheIconAnimatesOnlyWhileTheHelperReportsWork)
{
    // Each status text with whether it counts as work. An empty status, as before the first
    // message, counts as idle.
    const struct {
        const char *status;
        bool active;
    } cases[] = {{"Syncing 3 file(s)", true},       {"All files are up to date", false},
                 {"Paused", false},                  {"The account has been cancelled", false},
                 {"No network connectivity", false}, {"You have exceeded the allocated quota", false},
                 {"", false}};
    for (const auto &c : cases)
        EXPECT_EQ(MonitorSyncController::reportsActivity(QString::fromUtf8(c.status)), c.active) << c.status;

    // The frames run from 5 down to 1, and the two flags choose the set of names.
    EXPECT_EQ(monitor::MenuIconAnimation::syncFrames(false, false),
              (QStringList{"sync_menucol5", "sync_menucol4", "sync_menucol3", "sync_menucol2", "sync_menucol1"}));
    EXPECT_EQ(monitor::MenuIconAnimation::syncFrames(true, true).first(), QStringLiteral("sync_menubw5_alt"));
    // Both sets must resolve to real pictures, since a key without one would leave a blank frame
    // in the tray.
    for (const QString &frame : monitor::MenuIconAnimation::syncFrames(true, true) + monitor::MenuIconAnimation::syncFrames(false, false))
        EXPECT_FALSE(monitor::iconForKey(frame).pixmap(32, 32).isNull()) << frame.toStdString();

    {
        Timing::FakeClock clock;
        Timing::setClock(&clock);
        monitor::MenuIconAnimation animation;
        QStringList shown;
        QObject::connect(&animation, &monitor::MenuIconAnimation::frameShown, [&](const QString &f) { shown.append(f); });
        animation.setAnimatingIcons(monitor::MenuIconAnimation::syncFrames(false, false));
        animation.startAnimation();
        // Six intervals of 170 ms give six frames from a list of five, so the last one shows that
        // the cycle wraps round to its start.
        clock.advance(170 * 6);
        EXPECT_EQ(shown, (QStringList{"sync_menucol5", "sync_menucol4", "sync_menucol3", "sync_menucol2", "sync_menucol1",
                                      "sync_menucol5"}));
        animation.stopAnimation();
        // A running animation would add five more frames in this second, as 5 × 170 is 850 ms; a
        // stopped one must leave the count at 6.
        clock.advance(1000);
        EXPECT_EQ(shown.size(), 6);
    }

    // The tray follows the helper's lines.
    FakeDaemonChannel channel;
    monitor::SolvaneMonitorController controller(&channel, nullptr, nullptr);
    monitor::MonitorTray tray(&controller);
    controller.awakeFromNib();
    // The tray is given the controller before reload(), so it is already following when the first
    // line comes. It starts still, moves on "Syncing", and stops on the idle line.
    tray.setSyncController(sync.get());
    sync->reload();
    startHelper();
    EXPECT_FALSE(tray.syncAnimation()->isAnimating());
    fromHelper(500, QStringLiteral("Syncing 3 file(s)"));
    ASSERT_TRUE(waitFor([&] { return tray.syncAnimation()->isAnimating(); }));
    fromHelper(500, QStringLiteral("All files are up to date"));
    ASSERT_TRUE(waitFor([&] { return !tray.syncAnimation()->isAnimating(); }));
}

// Without a notification service the helper's notes show in their own
// window: the folder note reveals its folder when clicked, the quota note
// keeps to its buttons and stays 600 s, a plain note goes after 10 s.
TEST_F(SyncChannel, WithoutANotificationServiceNotesShowInTheirWindow)
{
    // With the fake clock the notes' time moves only at advance(), so a stay of 600 s is tested at
    // once and cannot run out during a waitFor().
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    {
        monitor::DesktopNotifier notifier(QDBusConnection(QStringLiteral("no bus")));
        MonitorSyncController withNotes(&asker, &notifier);
        monitor::PushNoteWindow window;
        QStringList others;
        // Wires notifier and window together: a notice the notifier cannot show comes back with
        // its cookie, and the push-note cookie sends it to the window. Anything else lands in
        // `others`, which must stay empty to the end.
        QObject::connect(&notifier, &monitor::DesktopNotifier::notShown, &window,
                         [&](quint64 cookie, const QString &, const QString &body) {
                             if (cookie == MonitorSyncController::kPushNoteCookie)
                                 window.showNote(body);
                             else
                                 others.append(body);
                         });
        int upgrades = 0;
        // The window's signal is passed on as the controller's own, so an upgrade asked for in the
        // window comes out at the same place as one from a notification.
        QObject::connect(&window, &monitor::PushNoteWindow::upgradeRequested, &withNotes,
                         &MonitorSyncController::upgradeRequested);
        QObject::connect(&withNotes, &MonitorSyncController::upgradeRequested, [&] { ++upgrades; });
        QObject::connect(&window, &monitor::PushNoteWindow::revealRequested, [&] { withNotes.revealNoteFolder(); });
        ASSERT_TRUE(PropertyList::writeFile(home + QStringLiteral("/.local/share/Solvane/SyncFolderReference.plist"),
                                            QVariantMap{{QStringLiteral("alice"), home + QStringLiteral("/Cirrane")}}));
        QDir().mkpath(home + QStringLiteral("/Cirrane/docs"));
        QList<QUrl> opened;
        withNotes.openUrl = [&](const QUrl &u) { opened.append(u); return true; };
        // This controller takes the monitor's end here. The fixture's `sync` is never reloaded in
        // this test, so it does not bring up a second module under the same name.
        withNotes.reload();
        startHelper();

        fromHelper(501, QStringLiteral("3 files synced (Click to view)::") + home + QStringLiteral("/Cirrane/docs"));
        ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
        EXPECT_EQ(window.message(), QStringLiteral("3 files synced (Click to view)"));
        EXPECT_FALSE(window.upgradeButton()->isVisibleTo(&window));
        // The note is drawn on the kit's dark rounded box, which fills it.
        EXPECT_EQ(window.box()->geometry(), window.rect());
        EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The window sits 8 pixels in from the right edge and 28 below the top. QRect::right() is
        // the last pixel inside, so a 1920-pixel screen at the origin gives x = 1919 - 8 = 1911.
        EXPECT_EQ(window.frameGeometry().topRight(), QPoint(screen.right() - 8, screen.top() + 28));
        QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
        EXPECT_TRUE(window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/monitor-push-note.png")));
        // A click on the folder note does two things: it opens the folder named after "::" and
        // closes the window.
        window.clicked();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(home + QStringLiteral("/Cirrane/docs"))});

        const QString quota = QStringLiteral("You have exceeded your Cirrane storage quota.");
        fromHelper(501, quota);
        ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
        EXPECT_TRUE(window.upgradeButton()->isVisibleTo(&window));
        EXPECT_TRUE(window.closeButton()->isVisibleTo(&window));
        EXPECT_TRUE(window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/monitor-push-note-quota.png")));
        window.clicked();   // only its buttons act
        EXPECT_TRUE(window.isVisible());
        clock.advance(599 * 1000);
        EXPECT_TRUE(window.isVisible());
        // Showing the same text again must not restart the time. 599 s have passed, so one more
        // second closes the window at 600; a restart would have kept it until 1199.
        window.showNote(quota);   // the same text: left as it is
        clock.advance(1000);
        EXPECT_FALSE(window.isVisible());
        // Once the window is closed the same text shows again. The button then runs the whole
        // chain, from the window through the controller to the counter, and closes the note.
        window.showNote(quota);
        window.upgradeButton()->click();
        EXPECT_EQ(upgrades, 1);
        EXPECT_FALSE(window.isVisible());

        window.showNote(QStringLiteral("Sync is up to date"));
        clock.advance(9 * 1000);
        EXPECT_TRUE(window.isVisible());
        clock.advance(1000);
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(others.isEmpty());
    }
    // The fake clock is withdrawn only after the block above has destroyed the notifier, the
    // controller and the window that were made under it.
    Timing::setClock(nullptr);
}

// ---- Liveness (515) -------------------------------------------------------------------

namespace {

int countOf(const QString &logPath, const QByteArray &direction, int type)
{
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        n += o.value(QStringLiteral("dir")).toString().toUtf8() == direction && o.value(QStringLiteral("type")).toInt() == type;
    }
    return n;
}

// Turns the event loop for a while, so that what would come, comes.
void settle(int ms)
{
    // The condition never holds, so the wait uses its whole time; the false it returns is expected
    // and ignored.
    waitFor([] { return false; }, ms);
}

} // namespace

// The helper's stand-in asks once (its send mode, in the helper's name);
// the monitor answers once, and the stand-in's serving end takes the answer
// without answering it.
TEST_F(SyncChannel, OneLivenessQuestionOfTheHelperStandInGetsOneAnswer)
{
    int answers = 0;
    sync->reload();
    // The monitor must be listening before the question is sent, as the asking process sends once
    // and exits.
    ASSERT_TRUE(sync->module() && sync->module()->isListening());
    QObject::connect(sync->module(), &MessageSendingModule::sent, [&](int type, bool) { answers += type == 515; });
    const QString folder = MessageSendingModule::channelFolder();
    const QString log = root.path() + QStringLiteral("/helper.jsonl");
    const QStringList names{QStringLiteral("--monitor"), MessageSendingModule::monitorName(), QStringLiteral("--helper"),
                            MessageSendingModule::helperName(), QStringLiteral("--channel-folder"), folder};
    QProcess serving;
    serving.start(QStringLiteral(SYNCHELPER_STANDIN),
                  QStringList{QStringLiteral("serve"), QStringLiteral("--details"), home + QStringLiteral("/none.plist"),
                              QStringLiteral("--store"), root.path() + QStringLiteral("/store"), QStringLiteral("--log"), log}
                      + names);
    ASSERT_TRUE(serving.waitForReadyRead(20000)) << serving.readAllStandardError().toStdString();

    QProcess asking;
    asking.start(QStringLiteral(SYNCHELPER_STANDIN),
                 QStringList{QStringLiteral("send"), QStringLiteral("--type"), QStringLiteral("515")} + names);
    ASSERT_TRUE(asking.waitForFinished(20000));
    EXPECT_EQ(asking.exitCode(), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(log, "in", 515) >= 1; })) << "the monitor did not answer";
    // One answer has come by now; this gives a second one time to turn up before the exact counts
    // are checked.
    settle(1500);
    EXPECT_EQ(countOf(log, "in", 515), 1);
    // The serving end must take the 515 without sending one back, or the two programs would go on
    // answering each other.
    EXPECT_EQ(countOf(log, "out", 515), 0);
    EXPECT_EQ(answers, 1);
    serving.terminate();
    serving.waitForFinished(10000);
}

// A helper that answers every 515, the monitor's answers included: the
// answer that comes straight back is not answered, so the pair stops;
// a question after the quiet time is answered again.
TEST_F(SyncChannel, AnAnswerSentStraightBackIsNotAnsweredAgain)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    // The monitor's start sends the helper a 510 on its sender thread; under
    // load it could reach the helper started below and be counted here.
    bool started = false;
    sync->reload();
    ASSERT_TRUE(sync->module());
    QObject::connect(sync->module(), &MessageSendingModule::sent, [&](int type, bool) { started |= type == 510; });
    ASSERT_TRUE(waitFor([&] { return started; })) << "the monitor's start message was never sent";
    startHelper();
    // A second listener beside the one that fills `received`. It sends every 515 straight back,
    // which would keep the two ends going for ever if the monitor answered each one.
    QObject::connect(helper.get(), &MessageSendingModule::didReceiveIPCMessage, [this](const QJsonArray &m) {
        if (m.at(1).toString() == QLatin1String("515"))
            helper->sendIPCMessage(QString(), 515);
    });
    int echoes = 0;
    QObject::connect(helper.get(), &MessageSendingModule::sent, [&](int type, bool ok) { echoes += type == 515 && ok; });
    fromHelper(515);
    // One round: the helper's question is its first 515, the monitor's answer is received, and the
    // echo of that answer is the helper's second 515. The monitor must stop there.
    ASSERT_TRUE(waitFor([&] { return received.size() == 1 && echoes == 2; }));
    settle(1500);
    EXPECT_EQ(types(), QStringList{QStringLiteral("515")});

    // Just past the quiet time, so the next 515 counts as a new question. It gets one answer, the
    // echo of that is ignored again, and the list ends at two.
    clock.advance(MonitorSyncController::kLivenessQuietMs + 1);
    fromHelper(515);
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    settle(1500);
    EXPECT_EQ(types(), (QStringList{QStringLiteral("515"), QStringLiteral("515")}));
}

// ---- The channel folder without a runtime folder ----------------------------------------

namespace {

// What lstat() tells of a path. The defaults stand for a path that is not there or cannot be
// looked at.
struct Entry {
    mode_t mode = 0;
    uid_t uid = 0;
    bool exists = false;
    bool link = false;
};

Entry entryOf(const QString &path)
{
    struct stat st {};
    // lstat() and not stat(), so a link is described as itself and not as the folder it points to.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {mode_t(st.st_mode & 07777), st.st_uid, true, S_ISLNK(st.st_mode)};
}

} // namespace

// With no XDG_RUNTIME_DIR both ends use <tmp>/solvane-<uid>/solvane-sync.
// Another local user who made a level of it first (as any user can in the
// temporary folder) does not get the channel: the monitor and the helper's
// stand-in refuse it and make nothing inside; a level of our own that
// others could enter is made private.
TEST_F(SyncChannel, WithoutARuntimeFolderEveryLevelOfTheChannelFolderIsOurOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's folders need root";
    // Used both as user and as group id when the folders are handed over.
    const uid_t nobody = 65534;
    qunsetenv("XDG_RUNTIME_DIR");
    struct Case {
        const char *name;
        // Made before the programs look: the top level (solvane-<uid>) and
        // the channel level, each with its owner and mode; 0 makes none.
        mode_t topMode;
        uid_t topOwner;
        mode_t channelMode;
        uid_t channelOwner;
        // When set, the top level is a link to an empty folder of our own, so it is the link
        // itself that has to be refused.
        bool topIsLink;
        bool used;
    };
    // The test runs as root, so owner 0 is "our own" here. In the third row the top level is ours
    // and private and only the channel level belongs to someone else, so checking the top level
    // alone would not be enough.
    const Case cases[] = {
        {"nothing there", 0, 0, 0, 0, false, true},
        {"another user's top level", 0777, nobody, 0, 0, false, false},
        {"another user's channel level in ours", 0700, 0, 0777, nobody, false, false},
        {"our own open top level", 0777, 0, 0, 0, false, true},
        {"a link as the top level", 0, 0, 0, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        ::chmod(QFile::encodeName(tmp.path()).constData(), 01777);
        // Points the temporary folder of this process to the one made for this case, which is
        // where channelFolder() must look without a runtime folder.
        qputenv("TMPDIR", tmp.path().toUtf8());
        const QString top = tmp.path() + QStringLiteral("/solvane-%1").arg(::getuid());
        const QString channel = top + QStringLiteral("/solvane-sync");
        const QString elsewhere = tmp.path() + QStringLiteral("/elsewhere");
        if (c.topIsLink) {
            ASSERT_TRUE(QDir().mkpath(elsewhere));
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(top).constData()), 0);
        }
        // The top level comes first, so that mkpath() for the channel level finds it in place with
        // its own owner and mode. The mode is set with chmod() because the one mkpath() gives
        // depends on the umask.
        for (const auto &[path, mode, owner] : {std::tuple{top, c.topMode, c.topOwner}, std::tuple{channel, c.channelMode, c.channelOwner}}) {
            if (mode == 0)
                continue;
            ASSERT_TRUE(QDir().mkpath(path));
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        }

        // The monitor.
        const QString got = MessageSendingModule::channelFolder();
        // A refused folder is reported as an empty path.
        EXPECT_EQ(got, c.used ? channel : QString());

        // The stand-in, with the same environment and no folder given.
        QProcess serving;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        serving.setProcessEnvironment(env);
        serving.start(QStringLiteral(SYNCHELPER_STANDIN),
                      {QStringLiteral("serve"), QStringLiteral("--details"), home + QStringLiteral("/none.plist"),
                       QStringLiteral("--store"), root.path() + QStringLiteral("/store"), QStringLiteral("--monitor"),
                       MessageSendingModule::monitorName(), QStringLiteral("--helper"), MessageSendingModule::helperName()});
        if (c.used) {
            ASSERT_TRUE(serving.waitForReadyRead(20000)) << serving.readAllStandardError().toStdString();
            EXPECT_TRUE(entryOf(channel + u'/' + MessageSendingModule::helperName()).exists);
            for (const QString &level : {top, channel}) {
                // Compared exactly and on both levels. For the row with our own open top level
                // this shows that 0777 was tightened to 0700.
                EXPECT_EQ(entryOf(level).mode, mode_t(0700)) << level.toStdString();
                EXPECT_EQ(entryOf(level).uid, ::geteuid()) << level.toStdString();
            }
            serving.terminate();
        } else {
            ASSERT_TRUE(serving.waitForFinished(20000));
            EXPECT_EQ(serving.exitCode(), 1) << serving.readAllStandardError().toStdString();
            // For the link the target is searched, since that is where files would have ended up.
            // QDir::System makes the listing include sockets, and a folder that was never made
            // lists as empty.
            EXPECT_TRUE(QDir(c.topIsLink ? elsewhere : channel).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
            // What another user made stays as it was.
            if (c.channelMode)
                EXPECT_EQ(entryOf(channel).mode, c.channelMode);
            else if (c.topMode)
                EXPECT_EQ(entryOf(top).mode, c.topMode);
        }
        serving.waitForFinished(10000);
        // Cleared before the next round, whose QTemporaryDir would otherwise be placed in a folder
        // that is removed at the end of this one.
        qunsetenv("TMPDIR");
    }
}

// The stand-in's folder given on its command line follows the same rule,
// and it speaks only to a peer of its own uid: a listener of another user
// under the monitor's name gets nothing from its send mode.
TEST_F(SyncChannel, TheHelperStandInRefusesAnotherUsersFolderAndPeer)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's folders need root";
    const uid_t nobody = 65534;
    QTemporaryDir tmp;
    const QString shared = tmp.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
    const QStringList names{QStringLiteral("--monitor"), MessageSendingModule::monitorName(), QStringLiteral("--helper"),
                            MessageSendingModule::helperName(), QStringLiteral("--channel-folder"), shared};

    QProcess serving;
    serving.start(QStringLiteral(SYNCHELPER_STANDIN),
                  QStringList{QStringLiteral("serve"), QStringLiteral("--details"), home + QStringLiteral("/none.plist"),
                              QStringLiteral("--store"), root.path() + QStringLiteral("/store")}
                      + names);
    ASSERT_TRUE(serving.waitForFinished(20000));
    EXPECT_EQ(serving.exitCode(), 1);
    // The serving end must give up before it binds, so no socket under its name may be left in the
    // other user's folder.
    EXPECT_FALSE(entryOf(shared + u'/' + MessageSendingModule::helperName()).exists);

    // Another user listens under the monitor's name: a child as nobody
    // binds there and reports whether a connection brought any byte (0),
    // none (1) or never came (2, after its 30-s wait).
    const QByteArray socketPath = QFile::encodeName(shared + u'/' + MessageSendingModule::monitorName());
    // The byte strings are made before the fork. The test process has threads, and the child of
    // such a process should keep to plain system calls and not allocate.
    const QByteArray sharedPath = QFile::encodeName(shared);
    const QByteArray name = QFile::encodeName(MessageSendingModule::monitorName());
    const pid_t child = ::fork();
    // The child leaves by _exit() on every path, so it never runs the test framework's or the
    // fixture's clean-up a second time. Codes 3 and 4 mean that it could not change user or could
    // not set up its socket.
    if (child == 0) {
        // The groups are dropped before the user id, because once root is given up the process may
        // no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        // Bound by its name in the folder: the temporary folder may be deep.
        if (::chdir(sharedPath.constData()) != 0)
            ::_exit(4);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed, so the copied name is already terminated, and being relative it
        // is resolved in the folder entered above.
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
            ::_exit(4);
        ::chmod(name.constData(), 0777);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            ::_exit(2);
        const int peer = ::accept(fd, nullptr, nullptr);
        char byte = 0;
        pollfd q{peer, POLLIN, 0};
        ::_exit(::poll(&q, 1, 5000) > 0 && ::read(peer, &byte, 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    // Sending starts only once the child's socket is in the folder, so a refusal is not just a
    // listener that was not there yet.
    ASSERT_TRUE(waitFor([&] { return entryOf(QFile::decodeName(socketPath)).exists; }));
    QProcess sending;
    sending.start(QStringLiteral(SYNCHELPER_STANDIN),
                  QStringList{QStringLiteral("send"), QStringLiteral("--type"), QStringLiteral("500"), QStringLiteral("--text"),
                              QStringLiteral("for the monitor only")}
                      + names);
    ASSERT_TRUE(sending.waitForFinished(20000));
    EXPECT_EQ(sending.exitCode(), 1);
    int status = -1;
    // Polled without blocking. The 40 s cover the child's longest run, 30 s waiting for a
    // connection and 5 s for a byte.
    ASSERT_TRUE(waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 40000));
    EXPECT_TRUE(WIFEXITED(status));
    // The folder is not ours: the stand-in does not even connect (2); a
    // connection that brought nothing (1) would do too.
    EXPECT_NE(WEXITSTATUS(status), 0) << "the other user's listener got the message";
    // Rules out 3 and 4: a child that never got to listen would also have received nothing, and
    // would prove nothing.
    EXPECT_LE(WEXITSTATUS(status), 2);
}
