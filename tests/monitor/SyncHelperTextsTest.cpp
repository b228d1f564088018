// What the sync helper's texts become on the monitor's side: identifiers
// from the monitor's message catalogue, "::" references below the sync
// folder, and the trace of the push-note decision.
#include "FakeNotificationService.h"
#include "MonitorTestSupport.h"
#include "ScriptedAlertAsker.h"

#include "logging/LogFile.h"
#include "monitor/sync/MessageSendingModule.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/notices/PushNoteWindow.h"
#include "monitor/sync/MonitorSyncController.h"

#include <QDBusMessage>

#include <QTemporaryDir>

using monitor::MessageSendingModule;
using monitor::MonitorSyncController;

namespace {

// Plays both ends of the sync channel in one process: `helper` sends a text with a numeric type,
// and `sync` turns it into a status line (500), a note (501) or a switched-off sync (512). SetUp
// writes the account's files first, then builds and reloads the controller, then connects the
// helper. Effects arrive asynchronously, so the tests send, wait for a visible result and only
// then assert. Shown notes gather in `notes` and revealed folders in `opened`; the last two tests
// check that a repeated text is held back only while its note is showing.
class SyncHelperTexts : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // Set before either end is created, so that a runtime directory they look up is this
        // test's temporary folder.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        // The login is written as "Alice" but the plists below are keyed "alice", so the folder is
        // found only if the name is lowered on the way.
        writeLoginDetails(QStringLiteral("Alice"));
        const QString base = home + QStringLiteral("/.local/share/Solvane/");
        ASSERT_TRUE(PropertyList::writeFile(base + QStringLiteral("SyncEnableState.plist"),
                                            QVariantMap{{QStringLiteral("alice"), true}}));
        ASSERT_TRUE(PropertyList::writeFile(base + QStringLiteral("SyncFolderReference.plist"),
                                            QVariantMap{{QStringLiteral("alice"), home + QStringLiteral("/Cirrane")}}));
        QDir().mkpath(home + QStringLiteral("/Cirrane/docs"));
        sync = std::make_unique<MonitorSyncController>(&asker, nullptr);
        // Stands in for the desktop's file manager: the path is recorded and true reports a
        // successful opening.
        sync->openUrl = [this](const QUrl &url) {
            opened.append(url.toLocalFile());
            return true;
        };
        QObject::connect(sync.get(), &MonitorSyncController::pushNoteShown,
                         [this](const QString &text, const QString &folder, int) { notes.append({text, folder}); });
        sync->reload();
        helper = std::make_unique<MessageSendingModule>();
        ASSERT_TRUE(helper->setupConnection(MessageSendingModule::helperName(), MessageSendingModule::monitorName()));
    }
    void TearDown() override
    {
        // The controller goes first because its callbacks write to `notes` and `opened`, which are
        // declared after it and would otherwise be destroyed before it.
        sync.reset();
        helper.reset();
        qunsetenv("XDG_RUNTIME_DIR");
        MonitorTest::TearDown();
    }

    QTemporaryDir runtime;
    ScriptedAlertAsker asker;
    std::unique_ptr<MonitorSyncController> sync;
    std::unique_ptr<MessageSendingModule> helper;
    QList<QPair<QString, QString>> notes;
    QStringList opened;
};

} // namespace

TEST_F(SyncHelperTexts, IdentifiersAreShownAsTheCataloguesTexts)
{
    struct Row {
        int type;
        QString sent;
        QString shown;     // the note's text, or the status line for 500
        QString folder;    // the folder a note reveals
    };
    const QString folder = home + QStringLiteral("/Cirrane/docs");
    // "||" separates an identifier from its arguments and "::" introduces the folder.
    // "N1025||3||9" fills the catalogue text to "3 of 9 files are up to date."; "::docs" becomes
    // the sync folder plus "/docs", while an absolute folder is kept as it is. Text without an
    // identifier passes through unchanged.
    const QList<Row> rows = {
        {500, QStringLiteral("N1025||3||9"), QStringLiteral("3 of 9 files are up to date."), {}},
        {500, QStringLiteral("N1030"), QStringLiteral("Sync is paused."), {}},
        {500, QStringLiteral("Plain words from the helper"), QStringLiteral("Plain words from the helper"), {}},
        {501, QStringLiteral("N1031||a.txt (Click to view)::docs"), QStringLiteral("Syncing a.txt (Click to view)"), folder},
        {501, QStringLiteral("2 files synced::") + folder, QStringLiteral("2 files synced"), folder},
    };
    for (const Row &r : rows) {
        // Emptied before sending, so that `notes.first()` below can only come from this row.
        notes.clear();
        helper->sendIPCMessage(r.sent, r.type);
        if (r.type == 500) {
            // The status line persists between rows, so the wait is for the exact text;
            // neighbouring rows differ, and an old value cannot satisfy it.
            ASSERT_TRUE(waitFor([&] { return sync->syncStatus() == r.shown; })) << r.sent.toStdString() << " gave "
                                                                                << sync->syncStatus().toStdString();
            EXPECT_EQ(sync->toolTip(QStringLiteral("Idle")), QStringLiteral("Backup: Idle\nSync: ") + r.shown);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !notes.isEmpty(); })) << r.sent.toStdString();
        EXPECT_EQ(notes.first().first, r.shown) << r.sent.toStdString();
        EXPECT_EQ(QDir::cleanPath(notes.first().second), r.folder) << r.sent.toStdString();
    }
    // The reference of a catalogue note lies below the sync folder, so the
    // note's "Show in Folder" opens it.
    EXPECT_TRUE(sync->revealNoteFolder());
    // Exactly one entry: receiving the notes opened nothing, only the explicit reveal did.
    EXPECT_EQ(opened, QStringList{folder});
}

TEST_F(SyncHelperTexts, ThePushNoteDecisionIsTraced)
{
    // The monitor makes its log folder at start; the trace lands there.
    const QString trace = LogFile::pathForKey("MonitorTraceFilePath");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(trace).path()));
    const QString state = home + QStringLiteral("/.local/share/Solvane/Accounts/alice/InProcessState.plist");
    QDir().mkpath(QFileInfo(state).path());
    ASSERT_TRUE(PropertyList::writeFile(state, QVariantMap{{QStringLiteral("Notify"), QStringLiteral("1")}}));
    helper->sendIPCMessage(QStringLiteral("shown"), 501);
    // The note and its trace line are awaited separately, so the test does not depend on which
    // appears first.
    ASSERT_TRUE(waitFor([&] { return notes.size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return readText(trace).contains(QStringLiteral("Notification message received")); }));
    const QString shown = readText(trace);
    EXPECT_TRUE(shown.contains(QStringLiteral("Notify path:") + state)) << shown.toStdString();
    const qsizetype one = shown.indexOf(QStringLiteral("Notify value == 1"));
    // A missing line gives -1, which any found position would exceed, so the order check below
    // needs this one first.
    ASSERT_GE(one, 0) << shown.toStdString();
    EXPECT_GT(shown.indexOf(QStringLiteral("Notification message received")), one);

    // Changed while the controller runs: the new value counts only because the file is read again
    // for the next message.
    ASSERT_TRUE(PropertyList::writeFile(state, QVariantMap{{QStringLiteral("Notify"), QStringLiteral("0")}}));
    helper->sendIPCMessage(QStringLiteral("not shown"), 501);
    // A suppressed note leaves nothing on screen to wait for, so the trace shows that the message
    // was handled before the count is checked.
    ASSERT_TRUE(waitFor([&] { return readText(trace).contains(QStringLiteral("Notify value == 0")); }));
    EXPECT_EQ(notes.size(), 1);

    // A deleted sync folder is said in the trace as well.
    helper->sendIPCMessage(QString(), 512);
    // The message text is empty; type 512 alone switches sync off.
    ASSERT_TRUE(waitFor([&] { return !sync->isSyncEnabled(); }));
    EXPECT_TRUE(readText(trace).contains(QStringLiteral("SyncFolderDeleted Received in SolvaneMonitor")));
}

// A note on screen holds back the same text; once the user has dismissed
// it (or clicked it), the same text shows again at once.
TEST_F(SyncHelperTexts, ADismissedNoteNoLongerHoldsBackTheSameText)
{
    if (!PrivateSessionBus::available())
        GTEST_SKIP() << "no dbus-daemon";
    PrivateSessionBus bus;
    const QString address = bus.start();
    ASSERT_FALSE(address.isEmpty());
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("service"));
    FakeNotificationService fake;
    ASSERT_TRUE(fake.serveOn(service));
    monitor::DesktopNotifier notifier(QDBusConnection::connectToBus(address, QStringLiteral("monitor")));
    // Replaces the fixture's controller, and with it the connection that fills `notes`; this test
    // therefore counts the calls reaching the fake service.
    sync = std::make_unique<MonitorSyncController>(&asker, &notifier);
    sync->reload();
    uint shownId = 0;
    QObject::connect(&notifier, &monitor::DesktopNotifier::notified, [&](quint64, uint id) { shownId = id; });
    // Both signals carry the note's id first, then a close reason (unsigned, 2 for dismissed by
    // the user) or the key of the invoked action.
    auto signal = [&](const QString &name, const QVariant &second) {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"), name);
        m << shownId << second;
        service.send(m);
    };
    auto sendUntil = [&](qsizetype calls) {
        helper->sendIPCMessage(QStringLiteral("3 files synced"), 501);
        // The service sees the call before the monitor learns the id from the reply. Waiting for
        // both keeps `signal` from being sent with id 0.
        return waitFor([&] { return fake.calls.size() == calls && shownId != 0; }, 10000);
    };
    struct Row {
        const char *how;
        QString signal;
        QVariant second;
    };
    const QList<Row> rows = {
        {"dismissed", QStringLiteral("NotificationClosed"), QVariant::fromValue(uint(2))},
        {"clicked", QStringLiteral("ActionInvoked"), QStringLiteral("default")},
    };
    ASSERT_TRUE(sendUntil(1));
    for (const Row &r : rows) {
        const qsizetype before = fake.calls.size();
        // Still on screen: the same text again shows nothing new.
        helper->sendIPCMessage(QStringLiteral("3 files synced"), 501);
        // Absence cannot be awaited, so a condition that is never true keeps waiting for the full
        // 500 ms, giving a wrong second note time to arrive.
        waitFor([] { return false; }, 500);
        ASSERT_EQ(fake.calls.size(), before) << r.how;
        signal(r.signal, r.second);
        // Gives the signal time to cross the bus before the same text is sent again.
        waitFor([] { return false; }, 300);
        // Cleared only after the signal has used it; otherwise the old id would satisfy the next
        // wait. The calls then go from 1 to 2 for the dismissed row and from 2 to 3 for the
        // clicked one.
        shownId = 0;
        ASSERT_TRUE(sendUntil(before + 1)) << "after the note was " << r.how;
        EXPECT_EQ(fake.calls.last().body, QStringLiteral("3 files synced"));
    }
}

// The program's own note window, without a notification service: hidden
// by a click, it lets the same text show again.
TEST_F(SyncHelperTexts, TheOwnNoteWindowHiddenByAClickLetsTheSameTextShowAgain)
{
    monitor::PushNoteWindow window;
    QObject::connect(sync.get(), &MonitorSyncController::pushNoteShown, &window,
                     [&](const QString &text, const QString &, int) { window.showNote(text); });
    // Closes the loop: the controller's signal fills the window, and the window's hiding tells the
    // controller to release the text.
    QObject::connect(&window, &monitor::PushNoteWindow::hidden, sync.get(), &MonitorSyncController::noteHidden);
    helper->sendIPCMessage(QStringLiteral("2 files synced"), 501);
    ASSERT_TRUE(waitFor([&] { return notes.size() == 1; }));
    window.clicked();
    ASSERT_FALSE(window.isVisible());
    helper->sendIPCMessage(QStringLiteral("2 files synced"), 501);
    // The count reaches 2 only if the repeated text was announced again, since the first note is
    // still in the list.
    ASSERT_TRUE(waitFor([&] { return notes.size() == 2; })) << "the hidden note still held the text back";
    EXPECT_EQ(window.message(), QStringLiteral("2 files synced"));
}
