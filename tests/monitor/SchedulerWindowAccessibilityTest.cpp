// The scheduler window driven the way an assistive tool drives it: the
// monitor's window runs as "nobody" on a virtual X display with the real
// daemon, its accessibility tree exported on an accessibility bus of the
// test's own; the test, as the assistive tool, unticks Sunday and Saturday
// with their "Toggle" action (which emits toggled, never clicked) and
// presses "Save Changes", and the archive holds the week days.
#include "MonitorEndToEndSupport.h"

#include "ScriptedAlertAsker.h"
#include "monitor/schedules/SchedulerWindow.h"
#include "monitor/SolvaneMonitorController.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QStandardPaths>

using namespace monitor;

namespace {

// Changes a schedule through the window's accessibility tree and follows the change into the
// archive file. The test binary plays both sides: the end-to-end test sets up account, display,
// bus and daemon, then starts the same program again as nobody, with a variable that makes the
// Child test run instead of skip. The child opens the window and waits, touching no box itself,
// while the parent finds the boxes over D-Bus and runs their actions. Each side then checks the
// saved days, the child through its controller and the parent from the file. Display, bus and
// launcher must be up before the child starts.
const QString kAccount = QStringLiteral("at@example.com");
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kNobody = 65534;

// Gives the first online record, or nothing when there is none. It asks the scheduler afresh on
// each call, so it can be polled for a save.
std::optional<SolvaneScheduleItem> onlineSchedule(SolvaneSchedulerController &scheduler)
{
    for (const SolvaneScheduleItem &i : scheduler.solvaneSchedulerDetailsForAllUsers())
        if (i.backupType() == ScheduleBackupType::Online)
            return i;
    return std::nullopt;
}

// A minimal assistive-technology client over the accessibility bus.
class AtSpiClient {
public:
    // Qt keeps connections by name. This one is separate from the launcher's connection to the
    // same bus, and the destructor closes it by the same name.
    explicit AtSpiClient(const QString &address)
        : mBus(QDBusConnection::connectToBus(address, QStringLiteral("atspi-test-client")))
    {
    }
    ~AtSpiClient() { QDBusConnection::disconnectFromBus(QStringLiteral("atspi-test-client")); }
    bool connected() const { return mBus.isConnected(); }

    // An object path is unique only within one application, so a node needs the bus name as well.
    struct Node {
        QString service;
        QString path;
    };

    // The object named name with the given role in any application's tree.
    std::optional<Node> find(const QString &name, const QString &role)
    {
        // Without a bus interface the list is empty and the search simply finds nothing.
        const QStringList names = mBus.interface() ? mBus.interface()->registeredServiceNames().value() : QStringList();
        for (const QString &service : names) {
            // Names starting with a colon are the connections themselves; the others are aliases
            // that would lead to the same trees again. The client's own connection is left out.
            if (!service.startsWith(u':') || service == mBus.baseService())
                continue;
            // The search goes level by level: nodes are taken from the front and their children
            // added at the back.
            QList<Node> queue{{service, QStringLiteral("/org/a11y/atspi/accessible/root")}};
            // Visited nodes are not remembered, so the limit of 2000 per application is what ends
            // the search if a tree refers back to itself.
            for (int visited = 0; !queue.isEmpty() && visited < 2000; ++visited) {
                const Node node = queue.takeFirst();
                // The role is asked for only when the name matches, which saves a blocking call
                // for the other nodes.
                if (property(node, QStringLiteral("Name")) == name && roleName(node) == role)
                    return node;
                queue << children(node);
            }
        }
        // A failed call looks like an empty name or a node without children, so nothing found can
        // also mean not ready yet. Callers poll when the window may still be opening.
        return std::nullopt;
    }

    // Runs the object's action of that name; false when it has none.
    bool doAction(const Node &node, const QString &action)
    {
        // DoAction takes a position, not a name, so the list of actions is fetched first to find
        // the position.
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Action"),
                                                           QStringLiteral("GetActions"));
        const QDBusMessage reply = mBus.call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        int index = -1;
        // The reply is read as a stream: each structure has to be opened, read field by field and
        // closed, even for actions that do not match.
        list.beginArray();
        for (int i = 0; !list.atEnd(); ++i) {
            QString actionName, description, keys;
            list.beginStructure();
            list >> actionName >> description >> keys;
            list.endStructure();
            // The first action of that name wins if there are several.
            if (actionName == action && index < 0)
                index = i;
        }
        list.endArray();
        if (index < 0)
            return false;
        QDBusMessage run = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Action"),
                                                          QStringLiteral("DoAction"));
        run << index;
        const QDBusMessage done = mBus.call(run, QDBus::Block, 10000);
        // Three things must hold: a reply came within ten seconds, it has an argument, and that
        // argument is true.
        return done.type() == QDBusMessage::ReplyMessage && !done.arguments().isEmpty() && done.arguments().at(0).toBool();
    }

private:
    QString property(const Node &node, const QString &name)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        // Get expects the interface that owns the property first, then the property's name.
        call << QStringLiteral("org.a11y.atspi.Accessible") << name;
        const QDBusMessage reply = mBus.call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QString();
        // The value arrives wrapped in a D-Bus variant, so it is unwrapped twice before it becomes
        // a string.
        return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
    }
    QString roleName(const Node &node)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Accessible"),
                                                           QStringLiteral("GetRoleName"));
        const QDBusMessage reply = mBus.call(call, QDBus::Block, 10000);
        // An error gives an empty role, which matches none of the roles searched for.
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().at(0).toString()
                   : QString();
    }
    QList<Node> children(const Node &node)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Accessible"),
                                                           QStringLiteral("GetChildren"));
        const QDBusMessage reply = mBus.call(call, QDBus::Block, 10000);
        // An empty list on failure makes the node a leaf, and the search goes on with the rest of
        // the queue.
        QList<Node> out;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            // The null path stands for "no object" in AT-SPI and is skipped. A child without a
            // service name is taken to live in its parent's application.
            if (!path.path().isEmpty() && path.path() != QLatin1String("/org/a11y/atspi/null"))
                out << Node{service.isEmpty() ? node.service : service, path.path()};
        }
        list.endArray();
        return out;
    }

    QDBusConnection mBus;
};

// What a desktop's accessibility launcher answers on the session bus: the
// accessibility bus's address ("org.a11y.Bus" GetAddress) and that
// accessibility is on ("org.a11y.Status").
class AccessibilityLauncher : public QDBusVirtualObject {
public:
    explicit AccessibilityLauncher(QString address) : mAddress(std::move(address)) {}
    QString introspect(const QString &) const override { return QString(); }
    // The result tells Qt whether the message was handled; with false, Qt answers the caller with
    // an error itself.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() == QLatin1String("org.a11y.Bus") && message.member() == QLatin1String("GetAddress"))
            return connection.send(message.createReply(mAddress));
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            // The requested property is not looked at: each Get is answered with true, which fits
            // the two boolean properties listed under GetAll.
            if (message.member() == QLatin1String("Get"))
                return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(true))));
            if (message.member() == QLatin1String("GetAll"))
                return connection.send(message.createReply(
                    QVariantMap{{QStringLiteral("IsEnabled"), true}, {QStringLiteral("ScreenReaderEnabled"), true}}));
        }
        return false;
    }

private:
    QString mAddress;
};

// A process of the test's own, ended with it.
struct Helper {
    // Locals are destroyed in reverse order, so in the test below the child ends before the bus
    // and the display it uses. Waiting after the kill makes sure each one is gone before the next
    // is ended.
    QProcess process;
    ~Helper()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

} // namespace

TEST(SchedulerWindowAccessibleAsNobody, Child)
{
    // In a normal run of all tests the variable is not set and this test skips; the parent sets it
    // for the process it starts.
    if (qEnvironmentVariable("SOLVANE_MONITOR_CHILD") != QLatin1String("scheduler-window-accessible"))
        GTEST_SKIP() << "run by SchedulerWindowEndToEnd.AnAssistiveToolUntickingTheWeekendIsSaved";
    SchedulerWindowChild child;
    child.controller.awakeFromNib();
    // The registration arrives over the channel some time after waking, so it is waited for. The
    // schedule window is opened only once the account is known.
    ASSERT_TRUE(waitFor([&] { return child.controller.profileUser().value(kProfile).toString() == kAccount; }, 20000))
        << "not registered; connected " << child.channel.isConnected();
    child.controller.menuWillOpen();
    child.controller.triggerMenuItem(MenuTag::ManageSchedules);
    ASSERT_TRUE(child.window.isVisible());
    // One schedule was staged for the account, so row 0 is the online backup.
    child.window.selectDisplayRow(0);
    SolvaneSchedulerController &scheduler = child.controller.scheduler();
    ASSERT_TRUE(onlineSchedule(scheduler).has_value());
    // The start value has to be Daily; were it SelectedDays already, the wait below would succeed
    // without any save.
    ASSERT_EQ(onlineSchedule(scheduler)->frequency(), ScheduleFrequency::Daily);

    // The test unticks the weekend and saves through the accessibility bus.
    EXPECT_TRUE(waitFor([&] {
        // The record is read again on each poll, because the save happens while this test is
        // waiting.
        const auto stored = onlineSchedule(scheduler);
        return stored && stored->frequency() == ScheduleFrequency::SelectedDays;
    }, 120000)) << "nothing was saved";
    const auto stored = onlineSchedule(scheduler);
    ASSERT_TRUE(stored.has_value());
    // With Sunday and Saturday unticked, 1 to 5 remain, Monday to Friday.
    EXPECT_EQ(stored->selectedDaysForSchedule(), (QList<int>{1, 2, 3, 4, 5}));
    // The save must not have raised a question. The message after the check is evaluated only on
    // failure, when the list has a first entry.
    EXPECT_TRUE(child.asker.asked.isEmpty()) << child.asker.asked.first().message.toStdString();
    child.window.close();
}

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
TEST_F(SchedulerWindowEndToEnd, AnAssistiveToolUntickingTheWeekendIsSaved)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "needs Xvfb and dbus-daemon (scripts/setup installs both)";
    const QString docs = home + QStringLiteral("/docs");
    ASSERT_TRUE(writeSampleFiles(docs, 3, 100));
    const QDateTime nine = QDateTime::fromString(QStringLiteral("2027-01-05 09:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The job is due at 22:00 and the clock starts at 09:00. At 60 times speed those 13 hours take
    // 13 real minutes, longer than the waits for the window and the child together, so the job
    // does not start during the test.
    const QString staged = stageWindowAccount(
        kAccount, {docs}, {waitingOnlineBackup(kProfile, kAccount, ScheduleFrequency::Daily, QDateTime(nine.date(), QTime(22, 0)))});
    // The staging helpers return an error text, and an empty one means success.
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    const QString shots = home + QStringLiteral("/shots");
    ASSERT_TRUE(QDir().mkpath(shots));
    const QString handed = handHomeToUser();
    ASSERT_TRUE(handed.isEmpty()) << handed.toStdString();

    // A virtual display anyone may draw on, and an accessibility bus that
    // both the window (as nobody) and this test may join.
    Helper display;
    // With -displayfd 1 the server picks a free display number and prints it on standard output,
    // so no fixed number can clash. The -ac option turns off access control, which lets the other
    // user connect.
    display.process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                                   QStringLiteral("tcp"), QStringLiteral("-ac"), QStringLiteral("-screen"),
                                                   QStringLiteral("0"), QStringLiteral("1280x800x24")});
    // The wait also ends when the process has died. The line read next is then empty and the check
    // after it reports the failed start.
    ASSERT_TRUE(waitFor([&] { return display.process.canReadLine() || display.process.state() == QProcess::NotRunning; }, 30000));
    const QString displayNumber = QString::fromUtf8(display.process.readLine()).trimmed();
    ASSERT_FALSE(displayNumber.isEmpty()) << "Xvfb did not start";
    const QString busConfig = root.path() + QStringLiteral("/a11y-bus.conf");
    {
        // The block closes the file, so its contents are on disk before dbus-daemon reads them.
        QFile f(busConfig);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The policy has to admit other users by name or wildcard, since the window connects with
        // a different uid than the process that starts the bus.
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    }
    Helper a11yBus;
    // With --nofork the bus remains this very process, so the helper can end it. The socket name
    // is chosen at start, so the address is read from the output.
    a11yBus.process.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + busConfig, QStringLiteral("--nofork"),
                                                          QStringLiteral("--print-address")});
    ASSERT_TRUE(waitFor([&] { return a11yBus.process.canReadLine() || a11yBus.process.state() == QProcess::NotRunning; }, 30000));
    const QString busAddress = QString::fromUtf8(a11yBus.process.readLine()).trimmed();
    ASSERT_FALSE(busAddress.isEmpty()) << "the accessibility bus did not start";

    // The same bus serves as the window's session bus, where this test
    // answers as the desktop's accessibility launcher.
    QDBusConnection session = QDBusConnection::connectToBus(busAddress, QStringLiteral("atspi-test-launcher"));
    ASSERT_TRUE(session.isConnected());
    AccessibilityLauncher launcher(busAddress);
    // The object is registered before the service name is claimed, so whoever sees the name also
    // gets an answer.
    ASSERT_TRUE(session.registerVirtualObject(QStringLiteral("/org/a11y/bus"), &launcher));
    ASSERT_TRUE(session.registerService(QStringLiteral("org.a11y.Bus")));

    const QDateTime clockStart = nine;
    // Measures the time spent starting the daemon, so the child's clock can be set to match. After
    // 5 real seconds the child starts at 09:05:00, since 5 times 60 is 300 seconds.
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(handStoreToOwner());
    ASSERT_TRUE(startDaemonOnFastClock(daemon, root.path(), kProfile, clockStart, QStringLiteral("20000")));
    Helper child;
    prepareAsNobody(child.process, root.path(), home,
                    {{"SOLVANE_MONITOR_CHILD", "scheduler-window-accessible"},
                     {"SOLVANE_TEST_OUT", shots},
                     {"SOLVANE_TIME_SCALE", "60"},
                     {"SOLVANE_CLOCK_START", clockStart.addMSecs(sinceStart.elapsed() * 60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                     {"SOLVANE_TEST_PLATFORM", "xcb"},
                     {"DISPLAY", QStringLiteral(":") + displayNumber},
                     {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                     {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    // The program starts itself again, with a filter that leaves just the child's test.
    child.process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=SchedulerWindowAccessibleAsNobody.Child")});
    ASSERT_TRUE(child.process.waitForStarted(10000));

    // As the assistive tool: untick Sunday and Saturday, then save.
    AtSpiClient client(busAddress);
    ASSERT_TRUE(client.connected());
    std::optional<AtSpiClient::Node> sunday;
    // Polls until the window has appeared on the bus, but gives up at once if the child has ended;
    // the next check then prints the child's output.
    ASSERT_TRUE(waitFor([&] {
        sunday = client.find(QStringLiteral("Sunday"), QStringLiteral("check box"));
        return sunday.has_value() || child.process.state() == QProcess::NotRunning;
    }, 60000));
    ASSERT_TRUE(sunday.has_value()) << QString::fromUtf8(child.process.readAll()).toStdString();
    // One search is enough here: Sunday was found, so the window with the week days is already
    // there.
    const auto saturday = client.find(QStringLiteral("Saturday"), QStringLiteral("check box"));
    ASSERT_TRUE(saturday.has_value());
    // Both boxes are unticked before the save is pressed, because the save stores the days as they
    // are then. The calls block, so they happen in this order.
    EXPECT_TRUE(client.doAction(*sunday, QStringLiteral("Toggle")));
    EXPECT_TRUE(client.doAction(*saturday, QStringLiteral("Toggle")));
    const auto save = client.find(QStringLiteral("Save Changes"), QStringLiteral("push button"));
    ASSERT_TRUE(save.has_value());
    EXPECT_TRUE(client.doAction(*save, QStringLiteral("Press")));

    // The limit is longer than the child's own wait of 120 seconds, so a save that never comes is
    // reported by the child itself.
    ASSERT_TRUE(waitFor([&] { return child.process.state() == QProcess::NotRunning; }, 150000)) << "the child did not end";
    NobodyRun run;
    run.exitCode = child.process.exitCode();
    run.output = QString::fromUtf8(child.process.readAll());
    // This exit code means the user could not be changed. It is looked at first, so that it leads
    // to a skip and not to a failure.
    if (run.exitCode == 126)
        GTEST_SKIP() << "could not change to uid 65534 in the child";
    expectChildPassed(run, root.path());
    // The archive itself holds the week days.
    const ScheduleArchiveReadResult read =
        readScheduleArchive(home + QStringLiteral("/.local/share/Solvane/Schedules.archive"), kNobody, kProfile);
    // A single record shows that the save replaced the staged schedule and did not add a second
    // one.
    ASSERT_EQ(read.items.size(), 1) << read.reason.toStdString();
    EXPECT_EQ(read.items.at(0).frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(read.items.at(0).selectedDaysForSchedule(), (QList<int>{1, 2, 3, 4, 5}));
    // The name and the object are withdrawn while the launcher still exists, since the connection
    // refers to it; the connection is closed last.
    session.unregisterService(QStringLiteral("org.a11y.Bus"));
    session.unregisterObject(QStringLiteral("/org/a11y/bus"));
    QDBusConnection::disconnectFromBus(QStringLiteral("atspi-test-launcher"));
}
#endif
