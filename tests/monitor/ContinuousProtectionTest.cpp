// Continuous protection's menu item (files, questions, the daemon's
// messages) and the cut-off watch by the local clock.
#include "MonitorTestSupport.h"

#include "ScriptedAlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "monitor/tray/ContinuousProtection.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/Timing.h"

#include <QJsonObject>

#include <sys/stat.h>
#include <time.h>

using namespace monitor;

namespace {

// Stands in for the connection to the daemon: it reports itself as connected, accepts each frame
// and keeps the frames in the order sent.
class RecordingChannel : public DaemonChannel {
public:
    bool send(const QJsonObject &frame) override
    {
        sent << frame;
        return true;
    }
    void start() override {}
    void stop() override {}
    bool isConnected() const override { return true; }
    QStringList types() const
    {
        QStringList out;
        for (const QJsonObject &f : sent)
            out << f.value("type").toString();
        return out;
    }
    QList<QJsonObject> sent;
};

} // namespace

// The cut-off is stored with a date, but only its local hour and minute count. It has to match on
// other days and on both sides of the change to summer time.
TEST(CutOffMinute, TheLocalMinuteAcrossADaylightSavingChange)
{
    // A null value means that TZ was not set at all, which differs from being set but empty. The
    // end of the test needs this to put back the right state.
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    // Chosen in winter (UTC+1) at 02:30 local; checked on days around the
    // change to summer time (UTC+2) on 29 March 2026.
    const QDateTime cutOff(QDate(2026, 3, 20), QTime(2, 30), Qt::LocalTime);
    // On its winter day the cut-off of 02:30 is 01:30 UTC. On 30 March, 02:30 local is 00:30 UTC
    // and still counts, while 01:30 UTC has moved to 03:30 local and does not. A comparison of UTC
    // times would get both wrong.
    struct Case {
        QDate day;
        QTime time;
        bool reached;
    } cases[] = {
        {QDate(2026, 3, 28), QTime(2, 30), true},     // winter, the same minute
        {QDate(2026, 3, 28), QTime(2, 30, 59), true}, // to the minute's end
        {QDate(2026, 3, 28), QTime(2, 31), false},
        {QDate(2026, 3, 30), QTime(2, 30), true},     // summer: still 02:30 local
        {QDate(2026, 3, 30), QTime(1, 30), false},    // the same UTC minute as in winter
        {QDate(2026, 3, 30), QTime(3, 30), false},
    };
    for (const Case &c : cases) {
        const QDateTime now(c.day, c.time, Qt::LocalTime);
        EXPECT_EQ(cutOffMinuteReached(cutOff, now), c.reached) << now.toString(Qt::ISODate).toStdString();
        // The same instants given in UTC have to be turned into local time before the minutes are
        // compared.
        EXPECT_EQ(cutOffMinuteReached(cutOff.toUTC(), now.toUTC()), c.reached) << "stored in UTC";
    }
    // A cut-off that was never set is an invalid date and must never count as reached.
    EXPECT_FALSE(cutOffMinuteReached(QDateTime(), QDateTime::currentDateTime()));
    if (before.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", before);
    ::tzset();
}

// Signs an account in on disk and gives the menu item's object the real controller with a
// recording channel. Tests script the answers to the questions, then compare the files, the frames
// to the daemon and the posted notifications.
class ContinuousProtectionTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/LastUserLoginDetails.plist"),
                                            QVariantMap{{"Username", kUser}, {"SolvaneUsername", kUser}, {"isVorn", true}}));
        // Collects the names of notifications in posted, in place of whatever the hook does by
        // default.
        cdp.postNotification = [this](const QString &name) { posted << name; };
    }
    QString cdpFile() const { return userFile(".local/share/Solvane/Accounts/" + kUser + "/CDP.plist"); }
    void writeAccountFile(const QString &name, const QVariant &value) const
    {
        const QString path = userFile(".local/share/Solvane/Accounts/" + kUser + "/" + name);
        QDir().mkpath(QFileInfo(path).path());
        // A map is written as a property list and anything else as plain UTF-8 text, since the
        // plan is kept in a text file.
        if (value.typeId() == QMetaType::QVariantMap) {
            ASSERT_TRUE(PropertyList::writeFile(path, value));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(value.toString().toUtf8());
        }
    }
    const MenuItem *item() { return controller.menu().item(MenuTag::ContinuousProtection); }

    const QString kUser = QStringLiteral("alice@example.com");
    RecordingChannel channel;
    ScriptedAlertAsker asker;
    // The order of these members matters: the controller takes the addresses of the channel and
    // the asker, and cdp those of the controller and the asker, so each comes after what it points
    // to.
    SolvaneMonitorController controller{&channel, &asker, nullptr};
    ContinuousProtection cdp{&controller, &asker};
    QStringList posted;
};

TEST_F(ContinuousProtectionTest, SwitchingOnWritesTheFileAndTellsTheDaemonOnce)
{
    cdp.refreshItem();
    ASSERT_TRUE(item()->visible);
    EXPECT_FALSE(cdp.isOn());
    // The scripted answer 1 agrees to the question, and 0 is "No".
    asker.answers = {1};
    cdp.selected();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.startsWith("On enabling this option"));
    EXPECT_TRUE(cdp.isOn());
    EXPECT_EQ(item()->checked, std::optional<bool>(true));
    const QVariantMap file = PropertyList::readDictionary(cdpFile());
    EXPECT_EQ(file.value("Enabled"), "1");
    EXPECT_EQ(file.value("Username"), kUser);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(cdpFile()).constData(), &st), 0);
    // Other users may read the file, but only its owner may write it.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The order is part of the check: the timer message goes first, the settings message after it.
    EXPECT_EQ(channel.types(), (QStringList{"CDPTimer", "RemoteManage"}));
    EXPECT_EQ(channel.sent.last().value("data").toObject().value("ChannelType").toString(), "Settings");
    EXPECT_EQ(posted, QStringList{"LoadPreferences"});

    // "No", or a panel closed without an answer, changes nothing.
    channel.sent.clear();
    for (int answer : {0, AlertAsker::NoAnswer}) {
        asker.answers = {answer};
        cdp.selected();
    }
    EXPECT_TRUE(cdp.isOn());
    EXPECT_TRUE(channel.sent.isEmpty());

    // The item shows off while the file already says on: confirming
    // changes no state, so only the settings message goes.
    ContinuousProtection fresh(&controller, &asker);
    fresh.postNotification = [](const QString &) {};
    // A new object starts as off and has not looked at the file yet, because refreshItem was not
    // called on it. That makes the mismatch this step needs.
    ASSERT_FALSE(fresh.isOn());
    fresh.confirm();
    EXPECT_TRUE(fresh.isOn());
    EXPECT_EQ(channel.types(), QStringList{"RemoteManage"});
}

TEST_F(ContinuousProtectionTest, AMobileOnlyPlanGetsThePlanAlertAndTheLockDisablesTheItem)
{
    writeAccountFile("Plan.txt", "MobileOnly");
    int upgrades = 0;
    QObject::connect(&cdp, &ContinuousProtection::upgradeRequested, [&upgrades] { ++upgrades; });
    asker.answers = {1};
    cdp.selected();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.startsWith("Your current plan allows data backup only from mobiles"));
    EXPECT_EQ(upgrades, 1) << "\"Upgrade\" asks for the upgrade page";
    EXPECT_FALSE(cdp.isOn());
    EXPECT_FALSE(QFileInfo::exists(cdpFile()));
    EXPECT_TRUE(channel.sent.isEmpty());
    asker.answers = {0};
    cdp.selected();
    EXPECT_EQ(upgrades, 1) << "\"Close\" asks for nothing";

    writeAccountFile("CDP.plist", QVariantMap{{"Enabled", "1"}});
    writeAccountFile("LockDetails.plist", QVariantMap{{"chk_cdp", true}});
    // Enabled beforehand, so that the disabled item below can only come from the lock read by
    // refreshItem.
    controller.menu().setEnabled(MenuTag::ContinuousProtection, true);
    cdp.refreshItem();
    // The lock only keeps the user from changing the setting: protection stays on and the item
    // stays visible.
    EXPECT_TRUE(cdp.isOn());
    EXPECT_TRUE(item()->visible);
    EXPECT_FALSE(item()->enabled);
}

// On a machine set up for internal support the support question comes
// first, before the sign-in is looked at: only its "OK" goes on, to the
// switch question or, with no account signed in, to the sign-in text.
TEST_F(ContinuousProtectionTest, TheInternalSupportQuestionComesBeforeTheSignInCheck)
{
    const QString marker = HVLocalizedString(QStringLiteral("MagicFile"));
    QDir().mkpath(QFileInfo(marker).path());
    // Creates an empty file, which the temporary object closes again at once. Its presence is
    // enough to bring up the support question.
    ASSERT_TRUE(QFile(marker).open(QIODevice::WriteOnly));
    const QString support = QStringLiteral("THIS APPLICATION HAS BEEN CONFIGURED FOR INTERNAL SUPPORT USE.");
    struct Case {
        const char *name;
        bool signedIn;
        int answer;
        QString then;   // the second question's start; "" for none
    };
    const QList<Case> cases = {
        {"signed in, OK", true, 1, "On enabling this option"},
        {"signed in, Cancel", true, 0, ""},
        {"signed out, OK", false, 1, "Login to the "},
        {"signed out, Cancel", false, 0, ""},
    };
    for (const Case &c : cases) {
        const QString login = userFile(".local/share/Solvane/LastUserLoginDetails.plist");
        // Both branches are needed in each round, as the sign-in file is left over from SetUp or
        // from the row before.
        if (c.signedIn)
            ASSERT_TRUE(PropertyList::writeFile(login, QVariantMap{{"Username", kUser}, {"SolvaneUsername", kUser}, {"isVorn", true}}));
        else
            QFile::remove(login);
        asker.asked.clear();
        // The second answer, 0, turns down the switch question if it comes up. Protection thus
        // stays off and each row starts from the same state.
        asker.answers = {c.answer, 0};
        cdp.selected();
        ASSERT_GE(asker.asked.size(), 1) << c.name;
        EXPECT_TRUE(asker.asked.at(0).message.startsWith(support)) << c.name;
        if (c.then.isEmpty()) {
            EXPECT_EQ(asker.asked.size(), 1) << c.name;
        } else {
            ASSERT_EQ(asker.asked.size(), 2) << c.name;
            EXPECT_TRUE(asker.asked.at(1).message.startsWith(c.then)) << c.name << ": " << asker.asked.at(1).message.toStdString();
        }
        EXPECT_FALSE(cdp.isOn()) << c.name;
    }
    // Covers all four rows together, since the recorded frames are not cleared between them.
    EXPECT_TRUE(channel.sent.isEmpty());
}

// Three things have to come together: the cut-off is switched on, a scheduled backup is running,
// and the local minute is the chosen one. The test adds the last two one after the other and
// checks that nothing is written before then.
TEST_F(ContinuousProtectionTest, TheCutOffMinuteWritesFiveWhileAScheduledBackupRuns)
{
    // Starts 30 s before the cut-off, so the advance below lands on 22:00:00 exactly.
    Timing::FakeClock clock(QDateTime(QDate(2026, 6, 1), QTime(21, 59, 30)));
    Timing::setClock(&clock);
    writeAccountFile("NotificationDetails.plist",
                     QVariantMap{{"EnableCutoffTimeKey", true}, {"CutoffTimeKey", QDateTime(QDate(2026, 1, 5), QTime(22, 0))}});
    const QString state = userFile(".local/share/Solvane/SchedulerState.plist");
    EXPECT_FALSE(cdp.triggerCutOffBackup()) << "no scheduled backup runs";
    SolvaneScheduleItem running = record(kUser, ScheduleStatus::InProgress, 0);
    running.setUsername(kUser);
    writeArchive({running});
    EXPECT_FALSE(cdp.triggerCutOffBackup()) << "21:59";
    EXPECT_FALSE(QFileInfo::exists(state));
    clock.advance(30 * 1000);
    EXPECT_TRUE(cdp.triggerCutOffBackup()) << "22:00";
    // The state is read as plain text and has to be the single character 5, in spite of the file's
    // extension.
    EXPECT_EQ(readText(state), "5");
    // The clock is a local variable, so the global pointer to it has to be cleared before the test
    // returns.
    Timing::setClock(nullptr);
}
