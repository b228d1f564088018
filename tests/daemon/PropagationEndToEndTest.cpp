// Account-wide and administrator changes through the real daemon and the
// console of the account-service stand-in: the full pull at start adopts
// the current ids, a change on the account's propagation channel reaches
// the profile's settings once, with one message to its application; an
// administrator's messages change a sub-account's schedule, lock its
// settings and hand an install to the profile's monitor once.
#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "user/urlEncode.h"

#include "DaemonEndToEnd.h"
#include "LogindStandin.h"
#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("prop@example.com");
const uid_t kOwner = 65534;

class PropagationEndToEnd : public DaemonEndToEndFixture {
protected:
    PropagationEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        root.writeFile("/home/nobody/Documents/a.txt", "a");
        ASSERT_TRUE(writeLastLogin(kUser));
        if (!parentAccount().isEmpty()) {
            const QString last = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
            QVariantMap details = PropertyList::readDictionary(last);
            // A business plan alone makes an account that administers
            // itself.
            if (parentNamedInSignIn())
                details.insert("ParentAccount", parentAccount());
            else
                details.insert("Plan", "Business");
            ASSERT_TRUE(PropertyList::writeFile(last, details));
        }
        ASSERT_TRUE(PropertyList::writeFile(settingsFile(), QVariantMap{{kUser, QVariantMap{{"AutoUpdate", false}}}}));
        if (!parentAccount().isEmpty())
            ASSERT_TRUE(PropertyList::writeFile(accounts + "/NotificationDetails.plist", notifications()));
        chownTree(home, kOwner);
        if (!parentAccount().isEmpty())
            ASSERT_TRUE(writeScheduleArchive(archive(), {dailySchedule(kProfile)}, kOwner));
        ASSERT_TRUE(startConsole(consoleSettings()));
        // The account's current propagation text, pulled once at start.
        console.sendFile(kUser + "_prop_serv", "<item type=\"set\" key=\"fail_val\" value=\"3\" id=\"3\"/>");
        beforeDaemonStart();
        ASSERT_TRUE(startDaemon(daemonEnvironment()));
        ASSERT_TRUE(connectClient(kUser));
        mid = registeredMachine();
        ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
        // A console browser starts the account's propagation channel.
        if (parentAccount().isEmpty())
            console.browser(kUser + "_browser", "b1", mid + kProfile);
    }

    virtual QString parentAccount() const { return QString(); }
    virtual bool parentNamedInSignIn() const { return true; }
    virtual QVariantMap consoleSettings() const { return {}; }
    virtual QMap<QString, QString> daemonEnvironment() const { return {}; }
    virtual void beforeDaemonStart() {}
    // A daily online backup of the account at the profile, two days ahead
    // (what an administrator's schedule change replaces).
    static SolvaneScheduleItem dailySchedule(const QString &at)
    {
        SolvaneScheduleItem item;
        item.setUsername(kUser + ": " + at);
        item.setSolvaneUserName(kUser);
        item.setProfileName(at);
        item.setBackupType(ScheduleBackupType::Online);
        item.setFrequency(ScheduleFrequency::Daily);
        item.setScheduleTime(QDateTime::currentDateTime().addDays(2));
        return item;
    }
    // A sub-account's notification settings.
    virtual QVariantMap notifications() const { return {{"desktopNotfnState", true}, {"startMissedJobState", true}}; }
    QString archive() const { return home + "/.local/share/Solvane/Schedules.archive"; }
    QString settingsFile() const { return home + "/.local/share/Solvane/AppDefaultSettings.plist"; }
    QVariant setting(const QString &key) const
    {
        return PropertyList::readDictionary(settingsFile()).value(kUser).toMap().value(key);
    }
    QVariantMap ledger() const
    {
        return PropertyList::readDictionary(home + "/.local/share/Solvane/PropagationDetails.plist").value(kUser).toMap();
    }
    int settingsMessages() const
    {
        int n = 0;
        for (const QVariantMap &f : app->frames)
            if (f.value("type").toString() == "RemoteManage"
                && f.value("data").toMap().value("ChannelType").toString() == "Settings")
                ++n;
        return n;
    }

    QByteArray remoteTrace() const
    {
        QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }
    std::unique_ptr<ChannelTestClient> &app = client;
    QString mid;
};

TEST_F(PropagationEndToEnd, AnAccountChangeReachesTheProfileOnce)
{
    // The first pull only adopted the current ids.
    ASSERT_TRUE(waitFor([&] { return ledger().value("fail_val").toString() == "3"; }, 30000));
    EXPECT_NE(setting("NotifyFaiulreValue").toInt(), 3);

    console.send(kUser + "_prop", "<item type=\"set\" key=\"chk_update\" value=\"1\" id=\"7\"/>");
    ASSERT_TRUE(waitFor([&] { return setting("AutoUpdate") == true; }, 15000)) << "the change did not arrive";
    EXPECT_TRUE(waitFor([&] { return settingsMessages() == 1; }, 5000));
    EXPECT_EQ(ledger().value("chk_update").toString(), "7");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(home + "/.local/share/Solvane/PropagationDetails.plist").constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The same id again and an older one change nothing; a newer change
    // after them shows that they were read.
    console.send(kUser + "_prop", "<item type=\"set\" key=\"chk_update\" value=\"0\" id=\"7\"/>");
    console.send(kUser + "_prop", "<item type=\"set\" key=\"chk_update\" value=\"0\" id=\"6\"/>");
    console.send(kUser + "_prop", "<item type=\"set\" key=\"fail_val\" value=\"9\" id=\"8\"/>");
    ASSERT_TRUE(waitFor([&] { return setting("NotifyFaiulreValue").toInt() == 9; }, 30000));
    EXPECT_EQ(setting("AutoUpdate"), true);
    EXPECT_EQ(ledger().value("chk_update").toString(), "7");
    EXPECT_TRUE(waitFor([&] { return settingsMessages() == 2; }, 5000)) << settingsMessages();
}

// A propagated periodic-cleanup value reaches the settings file (a -1
// keeps the stored days) and the application hears "archivecleanup",
// the only message that makes its cleanup pane read the file again.
TEST_F(PropagationEndToEnd, APropagatedCleanupValueTellsTheApplicationToRereadIt)
{
    ASSERT_TRUE(waitFor([&] { return ledger().value("fail_val").toString() == "3"; }, 30000));
    auto cleanupMessages = [&] {
        int n = 0;
        for (const QVariantMap &f : app->frames)
            if (f.value("type").toString() == "RemoteManage"
                && f.value("data").toMap().value("ChannelType").toString() == "archivecleanup"
                && f.value("data").toMap().value("UserName").toString() == kUser
                && f.value("data").toMap().value("profile").toString() == kProfile)
                ++n;
        return n;
    };
    ASSERT_TRUE(PropertyList::writeFile(settingsFile(), QVariantMap{{kUser, QVariantMap{{"mNumberOfDays", 12}}}}));
    chownTree(home, kOwner);

    console.send(kUser + "_prop", "<item type=\"arch_cleanup\" key=\"freq_days\" value=\"-1\" id=\"9\"/>");
    console.send(kUser + "_prop", "<item type=\"arch_cleanup\" key=\"freq_percent\" value=\"30\" id=\"10\"/>");
    ASSERT_TRUE(waitFor([&] { return setting("mPercentageOfFiles").toInt() == 30; }, 30000)) << "the change did not arrive";
    EXPECT_EQ(setting("mNumberOfDays").toInt(), 12);
    EXPECT_TRUE(waitFor([&] { return cleanupMessages() >= 1; }, 15000)) << "no archivecleanup message";
}

// Switched off and on again while a console browser watches: the browser
// the switch-off dropped comes back with its channels, and the whole
// configuration is pushed again (by the switch-on and for the browser).
TEST_F(PropagationEndToEnd, SwitchingRemoteManagementOnAgainBringsTheBrowserBackWithTheConfiguration)
{
    const QByteArray channels = "Start operation channels for browser: b1";
    ASSERT_TRUE(waitFor([&] { return remoteTrace().count(channels) == 1; }, 60000)) << remoteTrace().right(3000).constData();
    EXPECT_GE(remoteTrace().count("Initialize persistence."), 1) << remoteTrace().right(3000).constData();
    const QString keepAlive = home + "/.local/share/Solvane/RemoteManage.keepalive";
    QFile::remove(keepAlive);
    app->send("RemoteManage", QVariantMap{{"ChannelType", "EnableDisable"}, {"Profile", kProfile}, {"remoteStatus", false}});
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains("Remote management switched off User: " + kUser.toUtf8()); }, 60000))
        << "the switch-off did not take effect";
    const qsizetype off = remoteTrace().size();
    QFile file(keepAlive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    chownTree(keepAlive, kOwner);
    app->send("RemoteManage", QVariantMap{{"ChannelType", "EnableDisable"}, {"Profile", kProfile}, {"remoteStatus", true}});
    ASSERT_TRUE(waitFor([&] { return remoteTrace().mid(off).count(channels) == 1; }, 60000))
        << "the browser did not come back: " << remoteTrace().mid(off).constData();
    EXPECT_GE(remoteTrace().mid(off).count("Initialize persistence."), 1) << remoteTrace().mid(off).constData();
}

class AdminPropagationEndToEnd : public PropagationEndToEnd {
protected:
    QString parentAccount() const override { return QStringLiteral("Boss@example.com"); }
    QString adminChannel() const { return parentAccount() + "_master_prop_grp"; }
    ScheduleFrequency frequency() const
    {
        const QList<SolvaneScheduleItem> items = readScheduleArchive(archive(), kOwner, kProfile).items;
        return items.isEmpty() ? ScheduleFrequency::Daily : items.first().frequency();
    }
    QByteArray daemonTrace() const
    {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }
    // The administrator's channel runs once it registered the profile.
    bool adminChannelRegistered() const
    {
        for (const QJsonValue &v : QJsonDocument::fromJson(console.registrations()).array())
            if (v.toObject().value("aname").toString() == "boss@example.com")
                return true;
        return false;
    }
    int installs() const
    {
        int n = 0;
        for (const QVariantMap &f : monitor->frames)
            if (f.value("type").toString() == "RemoteManage"
                && f.value("data").toMap().value("ChannelType").toString() == "remoteInstall")
                ++n;
        return n;
    }
    // "StopAllChannel" as the application sends it (from the profile's own
    // user); whether the profile's session was stopped.
    bool stopAllChannelsAtProfile() const
    {
        return sendAsNobody(daemon.port, *ClientChannelMessage::encode(QVariantMap{
                                             {"type", "StopAllChannel"},
                                             {"data", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}}}}))
               && waitFor([&] {
                      return remoteTrace().contains(
                          QStringLiteral("stopping and removing connected channel for User:%1 in Profile:%2")
                              .arg(kUser, kProfile)
                              .toUtf8());
                  }, 30000);
    }
    std::unique_ptr<ChannelTestClient> monitor;
};

TEST_F(AdminPropagationEndToEnd, AnAdministratorChangesASubAccountAndInstallsOnce)
{
    // The sub-account's profile is on the administrator's dashboard, with
    // its own state (not blocked, not kept alive).
    QJsonObject registration;
    ASSERT_TRUE(waitFor([&] {
        for (const QJsonValue &v : QJsonDocument::fromJson(console.registrations()).array())
            if (v.toObject().value("aname").toString() == "boss@example.com")
                registration = v.toObject();
        return !registration.isEmpty();
    }, 30000)) << console.registrations().constData();
    EXPECT_EQ(registration.value("pname").toString(), kProfile);
    EXPECT_EQ(registration.value("cname").toString(), kUser);
    EXPECT_TRUE(registration.value("at").toString().endsWith("_1")) << registration.value("at").toString().toStdString();

    // An alert the application registers reaches the dashboard with the
    // profile's next registration, at once.
    app->send("RegisterAlerts", QVariantMap{{"ProfileName", kProfile}, {"UserName", kUser},
                                            {"Data", QVariantList{QVariantMap{{"AlertString", "There are no scheduled jobs"},
                                                                              {"AlertOperation", true}}}}});
    EXPECT_TRUE(waitFor([&] {
        for (const QJsonValue &v : QJsonDocument::fromJson(console.registrations()).array())
            if (v.toObject().value("aname").toString() == "boss@example.com"
                && urlEncode::decodePerRequirement(v.toObject().value("as").toString()) == R"(<item type="2" errcode="203"/>)")
                return true;
        return false;
    }, 15000)) << console.registrations().constData();

    monitor = std::make_unique<ChannelTestClient>(daemon.port);
    ASSERT_TRUE(monitor->connected);
    monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});

    const QString channel = adminChannel();
    console.send(channel, ConsoleStandin::adminText({"<item pusers=\"all\"/>",
                                                     "<item type=\"sch\" key=\"freq\" value=\"135\" id=\"5\"/>",
                                                     "<item type=\"install\" id=\"4\"/>"}));
    ASSERT_TRUE(waitFor([&] { return frequency() == ScheduleFrequency::SelectedDays; }, 60000)) << "the schedule did not change";
    EXPECT_TRUE(waitFor([&] { return installs() == 1; }, 5000));
    // Handed to the connected monitor: no marker is left for a later start.
    EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/Solvane/remoteInstall"));

    // The same install id again does nothing; a lock line locks the
    // sub-account's settings in a store the user cannot change.
    console.send(channel, ConsoleStandin::adminText({"<item pusers=\"all\"/>", "<item type=\"install\" id=\"4\"/>"}));
    console.send(channel, ConsoleStandin::adminText({"<item lousers=\"all\" key=\"5,11\"/>"}));
    const QString locks = home + "/.local/share/Solvane/Accounts/" + kUser + "/LockDetails.plist";
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(locks).value("freqDB").toBool(); }, 90000));
    EXPECT_TRUE(PropertyList::readDictionary(locks).value("chk_update").toBool());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(locks).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(installs(), 1);

    // The console's software update goes to the same monitor: a start/stop
    // record with an install key installs at once; a software update names
    // this machine in its list, and one without a value of 1 is none.
    console.browser(kUser + "_browser", "b1", mid + kProfile);
    const QString request = kUser + mid + kProfile + "b1_req";
    ASSERT_TRUE(waitFor([&] { return !console.received(kUser + mid + kProfile + "b1_progress").isEmpty(); }, 60000));
    console.send(request, "<item channel=\"startstop\" typeofinstall=\"SoftwareUpdate\" install=\"1\"/>");
    console.send(request, "<item channel=\"startstop\" install=\"1\"/>");
    EXPECT_TRUE(waitFor([&] { return installs() == 2; }, 30000)) << installs();
}

// Remote management switched off and on again from the monitor: the
// administrator's channel is no part of the switch and its next change
// still reaches the profile.
TEST_F(AdminPropagationEndToEnd, SwitchingRemoteManagementOffAndOnKeepsTheAdministratorsChannel)
{
    ASSERT_TRUE(waitFor([&] { return adminChannelRegistered(); }, 30000)) << console.registrations().constData();
    const QString keepAlive = home + "/.local/share/Solvane/RemoteManage.keepalive";
    QFile::remove(keepAlive);
    app->send("RemoteManage", QVariantMap{{"ChannelType", "EnableDisable"}, {"Profile", kProfile}, {"remoteStatus", false}});
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains("Remote management switched off User: " + kUser.toUtf8()); },
                        60000))
        << "the switch-off did not take effect";

    QFile file(keepAlive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    chownTree(keepAlive, kOwner);
    app->send("RemoteManage", QVariantMap{{"ChannelType", "EnableDisable"}, {"Profile", kProfile}, {"remoteStatus", true}});

    console.send(adminChannel(), ConsoleStandin::adminText({"<item pusers=\"all\"/>",
                                                            "<item type=\"sch\" key=\"freq\" value=\"135\" id=\"5\"/>"}));
    EXPECT_TRUE(waitFor([&] { return frequency() == ScheduleFrequency::SelectedDays; }, 60000))
        << "the administrator's change did not arrive after the switch back on";
}

// The console's clock moves on: the administrator's channel is refused
// once, takes a new token from the business sign-in (the console's time)
// and goes on: the administrator's next change arrives without a second
// refusal.
TEST_F(AdminPropagationEndToEnd, ARefusedAdministratorChannelTakesTheConsolesNewTimeAndGoesOn)
{
    ASSERT_TRUE(waitFor([&] { return adminChannelRegistered(); }, 30000)) << console.registrations().constData();
    const int tokens = console.businessTokens();
    console.clock(1000);
    const QByteArray refused = "Admin channel User authentication failed error occurred for parent account : " +
                               parentAccount().toUtf8();
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains(refused + ", retry count 1"); }, 90000));
    EXPECT_TRUE(waitFor([&] { return console.businessTokens() > tokens; }, 30000)) << "no business token asked for";
    EXPECT_TRUE(remoteTrace().contains("Reset server time for admin channel : getNSToken User: " + kUser.toUtf8()));
    console.send(adminChannel(), ConsoleStandin::adminText({"<item pusers=\"all\"/>",
                                                            "<item type=\"sch\" key=\"freq\" value=\"135\" id=\"7\"/>"}));
    ASSERT_TRUE(waitFor([&] { return frequency() == ScheduleFrequency::SelectedDays; }, 60000))
        << "the change did not arrive after the new time";
    EXPECT_FALSE(remoteTrace().contains(refused + ", retry count 2")) << "the new time was refused too";
}

// The administrator's server alone changes in the sub-account's sign-in:
// at the next sign-in the administrator's channel moves there and still
// carries the administrator's changes.
TEST_F(AdminPropagationEndToEnd, AChangeOfOnlyTheAdministratorsServerMovesItsChannel)
{
    ASSERT_TRUE(waitFor([&] { return adminChannelRegistered(); }, 30000)) << console.registrations().constData();

    const QString last = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    QVariantMap details = PropertyList::readDictionary(last);
    details.insert("parent_remote_manage_server_https", "localhost");
    ASSERT_TRUE(PropertyList::writeFile(last, details));
    chownTree(home, kOwner);
    app->send("AutoLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});

    EXPECT_TRUE(waitFor([&] { return remoteTrace().contains("resetAdminChannelForAdmin Boss@example.com"); }, 30000))
        << remoteTrace().right(3000).constData();
    ASSERT_TRUE(waitFor([&] {
        return remoteTrace().contains("with https ip localhost for admin account Boss@example.com");
    }, 60000)) << remoteTrace().right(3000).constData();
    console.send(adminChannel(), ConsoleStandin::adminText({"<item pusers=\"all\"/>",
                                                            "<item type=\"sch\" key=\"freq\" value=\"135\" id=\"5\"/>"}));
    EXPECT_TRUE(waitFor([&] { return frequency() == ScheduleFrequency::SelectedDays; }, 60000)) << "the moved channel is deaf";
}

// A sub-account that signs in without a lock file yet reads its
// administrator's current locks through the administrator's running channel.
TEST_F(AdminPropagationEndToEnd, ASignInWithoutLocksReadsTheAdministratorsLocks)
{
    ASSERT_TRUE(waitFor([&] { return adminChannelRegistered(); }, 30000)) << console.registrations().constData();
    const QString locks = home + "/.local/share/Solvane/Accounts/" + kUser + "/LockDetails.plist";
    ASSERT_FALSE(QFileInfo::exists(locks));
    console.sendFile(parentAccount() + "_master_prop_serv_grp",
                     ConsoleStandin::adminText({"<Admin><User id=\"" + kUser + "\"><lock value=\"0000010\"/></User></Admin>"}));
    app->send("AutoLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(locks); }, 30000)) << remoteTrace().right(3000).constData();
    EXPECT_EQ(PropertyList::readDictionary(locks).value("chk_update").toInt(), 1);
}

// "StopAllChannel" from the profile's application ends its session and,
// with its last sub-account, the administrator's channel: an
// administrator's change no longer reaches the profile.
TEST_F(AdminPropagationEndToEnd, StopAllChannelEndsTheSessionAndTheAdministratorsChannel)
{
    ASSERT_TRUE(waitFor([&] { return adminChannelRegistered(); }, 30000)) << console.registrations().constData();
    ASSERT_TRUE(stopAllChannelsAtProfile()) << remoteTrace().right(3000).constData() << daemonTrace().right(3000).constData();

    console.send(adminChannel(), ConsoleStandin::adminText({"<item pusers=\"all\"/>",
                                                            "<item type=\"sch\" key=\"freq\" value=\"135\" id=\"5\"/>"}));
    // Longer than one poll of the administrator's channel.
    waitFor([] { return false; }, 30000);
    EXPECT_EQ(frequency(), ScheduleFrequency::Daily) << "a stopped channel applied the administrator's change";
}

// The sub-account is signed in at a second profile (the local user
// daemon) too: both profiles are registered under the administrator's one
// channel.
class TwoProfileAdminEndToEnd : public AdminPropagationEndToEnd {
protected:
    static constexpr const char *kOther = "daemon";

    void SetUp() override
    {
        AdminPropagationEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::optional<uid_t> uid = Processes::uidForUserName(kOther);
        if (!uid || *uid == 0 || *uid == kOwner)
            GTEST_SKIP() << "needs the local user daemon";
        otherOwner = *uid;
        otherHome = root.file(QStringLiteral("/home/") + kOther);
        otherAccounts = writeStandinAccount(root.path(), kOther, "store1.example", kUser, "secret-pw");
        ASSERT_FALSE(otherAccounts.isEmpty());
        ASSERT_TRUE(ConsoleStandin::writeLastLogin(otherHome, kUser, "secret-pw"));
        QVariantMap details = PropertyList::readDictionary(otherLastLogin());
        details.insert("SolvaneUsername", kUser);
        details.insert("ParentAccount", parentAccount());
        details.insert("parent_remote_manage_server_https", "127.0.0.1");
        ASSERT_TRUE(PropertyList::writeFile(otherLastLogin(), details));
        ASSERT_TRUE(PropertyList::writeFile(otherHome + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"AutoUpdate", false}}}}));
        ASSERT_TRUE(PropertyList::writeFile(otherAccounts + "/NotificationDetails.plist", notifications()));
        chownTree(otherHome, otherOwner);
        ASSERT_TRUE(writeScheduleArchive(otherArchive(), {dailySchedule(kOther)}, otherOwner));
        ASSERT_TRUE(waitFor([&] { return adminChannelRegistered(); }, 30000)) << console.registrations().constData();
        app->send("AutoLogin", QVariantMap{{"profileName", kOther}, {"solvaneUserName", kUser}});
        // Registered under the channel (not only reported on the
        // dashboard, which a status notice of the account does too).
        ASSERT_TRUE(waitFor([&] {
            return remoteTrace().contains(
                QStringLiteral("Register to AdminConsole \t\t User: %1 Profile: %2 ").arg(kUser, kOther).toUtf8());
        }, 90000)) << remoteTrace().right(3000).constData();
    }

    QString otherLastLogin() const { return otherHome + "/.local/share/Solvane/LastUserLoginDetails.plist"; }
    QString otherArchive() const { return otherHome + "/.local/share/Solvane/Schedules.archive"; }
    ScheduleFrequency otherFrequency() const
    {
        const QList<SolvaneScheduleItem> items = readScheduleArchive(otherArchive(), otherOwner, kOther).items;
        return items.isEmpty() ? ScheduleFrequency::Daily : items.first().frequency();
    }

    uid_t otherOwner = 0;
    QString otherHome, otherAccounts;
};

// The account leaves the administrator's channel at one profile (its
// application stops its channels there): the other profile still holds
// it and still gets the administrator's changes.
TEST_F(TwoProfileAdminEndToEnd, LeavingOneProfileKeepsTheAdministratorsChangesAtTheOther)
{
    ASSERT_TRUE(stopAllChannelsAtProfile()) << remoteTrace().right(3000).constData();
    EXPECT_FALSE(remoteTrace().contains("Stopping Admin channel of Boss@example.com")) << remoteTrace().right(3000).constData();
    console.send(adminChannel(), ConsoleStandin::adminText({"<item pusers=\"all\"/>",
                                                            "<item type=\"sch\" key=\"freq\" value=\"135\" id=\"5\"/>"}));
    EXPECT_TRUE(waitFor([&] { return otherFrequency() == ScheduleFrequency::SelectedDays; }, 60000))
        << "the profile that still holds the account lost the administrator's changes";
}

// The administrator's server moves at one profile's sign-in: the other
// profile's login files take the new server, so its next sign-in keeps
// the channel where it is.
TEST_F(TwoProfileAdminEndToEnd, AMovedAdministratorServerReachesTheOtherProfilesLoginFiles)
{
    QVariantMap details = PropertyList::readDictionary(home + "/.local/share/Solvane/LastUserLoginDetails.plist");
    details.insert("parent_remote_manage_server_https", "localhost");
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist", details));
    chownTree(home, kOwner);
    app->send("AutoLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] {
        return remoteTrace().contains("with https ip localhost for admin account Boss@example.com");
    }, 60000)) << remoteTrace().right(3000).constData();

    // Each profile's files are written before its start under the new
    // channel, the other profile's after the asking one's; the account's
    // login file after the last sign-in's.
    EXPECT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(otherAccounts + "/LoginDetails.plist")
                   .value("parent_remote_manage_server_https")
                   .toString()
               == "localhost";
    }, 30000)) << remoteTrace().right(3000).constData();
    EXPECT_EQ(PropertyList::readDictionary(otherLastLogin()).value("parent_remote_manage_server_https").toString(), "localhost");
    // Still the profile's own files.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(otherLastLogin()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, otherOwner);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    const qsizetype resets = remoteTrace().count("resetAdminChannelForAdmin Boss@example.com");
    app->send("AutoLogin", QVariantMap{{"profileName", kOther}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("AutoLogin Received User : %1 Profile : %2").arg(kUser, kOther).toUtf8());
    }, 30000));
    // Longer than the sign-in's read of its login details.
    waitFor([] { return false; }, 5000);
    EXPECT_EQ(remoteTrace().count("resetAdminChannelForAdmin Boss@example.com"), resets)
        << "the other profile's sign-in moved the channel back" << remoteTrace().right(3000).constData();
    console.send(adminChannel(), ConsoleStandin::adminText({"<item pusers=\"all\"/>",
                                                            "<item type=\"sch\" key=\"freq\" value=\"135\" id=\"5\"/>"}));
    EXPECT_TRUE(waitFor([&] { return otherFrequency() == ScheduleFrequency::SelectedDays; }, 60000));
    EXPECT_TRUE(waitFor([&] { return frequency() == ScheduleFrequency::SelectedDays; }, 60000));
}

// An administrator signed in on its own computer ("ParentAccount" its own
// account): its channel starts with the token of its remote login, not a
// sub-account's business token, registers the profile on its own dashboard
// and carries its own changes.
// A sub-account's computer that has no dashboard status yet shows what
// its settings lack: here missed backups are not started at power-on.
class FirstSubAccountSessionEndToEnd : public AdminPropagationEndToEnd {
protected:
    QVariantMap notifications() const override { return {{"desktopNotfnState", true}}; }
};

TEST_F(FirstSubAccountSessionEndToEnd, TheSessionRegistersTheAlertsOfTheMissingSettings)
{
    EXPECT_TRUE(waitFor([&] {
        for (const QJsonValue &v : QJsonDocument::fromJson(console.registrations()).array())
            if (v.toObject().value("aname").toString() == "boss@example.com"
                && urlEncode::decodePerRequirement(v.toObject().value("as").toString()) == R"(<item type="2" errcode="202"/>)")
                return true;
        return false;
    }, 60000)) << console.registrations().constData();
    EXPECT_EQ(PropertyList::readDictionary(home + "/.local/share/Solvane/LastOperationStatus.plist").value("AlertsArray"),
              QVariantList{202});
}

class OwnAdminChannelEndToEnd : public AdminPropagationEndToEnd {
protected:
    QString parentAccount() const override { return kUser; }
    void expectOwnChannel();
};

TEST_F(OwnAdminChannelEndToEnd, AnAdministratorsOwnComputerStartsItsChannelWithItsRemoteLogin)
{
    expectOwnChannel();
}

// The sign-in of a business account that names no parent.
class UnnamedAdminChannelEndToEnd : public OwnAdminChannelEndToEnd {
protected:
    bool parentNamedInSignIn() const override { return false; }
};

TEST_F(UnnamedAdminChannelEndToEnd, ABusinessAccountWithoutAParentAdministersItself)
{
    expectOwnChannel();
}

void OwnAdminChannelEndToEnd::expectOwnChannel()
{
    ASSERT_TRUE(waitFor([&] {
        return remoteTrace().contains(
            QStringLiteral("AdminConsoleChannel started with new HTTPS flow with https ip 127.0.0.1 for admin account %1")
                .arg(kUser)
                .toUtf8());
    }, 60000)) << remoteTrace().right(3000).constData();
    QJsonObject registration;
    ASSERT_TRUE(waitFor([&] {
        for (const QJsonValue &v : QJsonDocument::fromJson(console.registrations()).array())
            if (v.toObject().value("aname").toString() == kUser)
                registration = v.toObject();
        return !registration.isEmpty();
    }, 30000)) << console.registrations().constData();
    EXPECT_EQ(registration.value("cname").toString(), kUser);
    EXPECT_EQ(registration.value("pname").toString(), kProfile);
    EXPECT_EQ(console.businessTokens(), 0) << "the administrator asked for a sub-account's token";

    console.send(kUser + "_master_prop_grp", ConsoleStandin::adminText({"<item pusers=\"all\"/>",
                                                                        "<item type=\"sch\" key=\"freq\" value=\"135\" id=\"5\"/>"}));
    EXPECT_TRUE(waitFor([&] { return frequency() == ScheduleFrequency::SelectedDays; }, 60000))
        << "the administrator's own change did not arrive";
}

// The machine sleeps and wakes (logind, a stand-in on a private bus): the
// refresh after the wake reads the account once, though it is signed in
// at two profiles, and hands the text to both.
class TwoProfileWakeEndToEnd : public TwoProfileAdminEndToEnd {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(logind.start(root.file("/logind-bus"))) << "no private bus";
        TwoProfileAdminEndToEnd::SetUp();
    }
    void TearDown() override
    {
        TwoProfileAdminEndToEnd::TearDown();
        logind.stop();
    }
    QMap<QString, QString> daemonEnvironment() const override { return {{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}}; }
    LogindStandin logind;
};

TEST_F(TwoProfileWakeEndToEnd, TheRefreshAfterAWakeReadsTheAccountOnceForBothProfiles)
{
    const QByteArray read = QStringLiteral("Pulling account propagated data after network connectivity for user %1")
                                .arg(kUser)
                                .toUtf8();
    ASSERT_EQ(remoteTrace().count(read), 0);
    ASSERT_TRUE(logind.prepareForSleep(true));
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains("Recieved sleep notification:willSleep "); }, 30000));
    ASSERT_TRUE(logind.prepareForSleep(false));
    // The administrators' reads come after the accounts'.
    ASSERT_TRUE(waitFor([&] {
        return remoteTrace().contains("Attempting to pull admin data after network connectivity for parent account Boss@example.com");
    }, 60000)) << remoteTrace().right(3000).constData();
    EXPECT_EQ(remoteTrace().count(read), 1) << remoteTrace().right(3000).constData();
    // The one read reaches both profiles.
    for (const QString &at : {kProfile, QString::fromLatin1(kOther)})
        EXPECT_TRUE(remoteTrace().contains(
            QStringLiteral("Propagation Data pulled for user:  %1 in profile: %2").arg(kUser, at).toUtf8()))
            << at.toStdString();
}

// The session's first remote login at the daemon's start is refused, so
// the session waits for its next attempt: the administrator's channel,
// which starts with its own business token, does not wait for it.
class AdminChannelBeforeSessionEndToEnd : public AdminPropagationEndToEnd {
protected:
    void beforeDaemonStart() override { console.refuseLogins(1); }
    // The pause before the next remote login passes six times as fast.
    QMap<QString, QString> daemonEnvironment() const override
    {
        return {{"SOLVANE_TIME_SCALE", "6"},
                {"SOLVANE_CLOCK_START", QDateTime::currentDateTime().toString(Qt::ISODate)}};
    }
};

TEST_F(AdminChannelBeforeSessionEndToEnd, TheAdministratorsChannelStartsWithoutWaitingForTheSessionsRemoteLogin)
{
    const QByteArray started = QStringLiteral("Connected Channel started with new HTTPS flow with https  127.0.0.1 for user %1 "
                                              "profile %2")
                                   .arg(kUser, kProfile)
                                   .toUtf8();
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains(started); }, 120000)) << remoteTrace().right(3000).constData();
    const QByteArray trace = remoteTrace();
    const qsizetype retried =
        trace.indexOf(QStringLiteral("Fetch ST with retry time for remote access Username:%1 profile:%2 retryCount:1")
                          .arg(kUser, kProfile)
                          .toUtf8());
    const qsizetype session = trace.indexOf(started);
    const qsizetype admin = trace.indexOf("AdminConsoleChannel started with new HTTPS flow with https ip 127.0.0.1 for "
                                          "admin account Boss@example.com");
    ASSERT_GE(retried, 0) << "the first remote login was not refused";
    ASSERT_GE(session, 0);
    ASSERT_GE(admin, 0) << trace.right(3000).constData();
    EXPECT_LT(admin, session) << "the administrator's channel waited for the session";
    EXPECT_TRUE(trace.contains("Fetching ST data for admin access on daemon start:"));
}

// The network is away when the daemon starts: the reachability probe's
// host (a listener of the test's) takes no connection. The administrator's
// channel, which no session owns, then reads nothing from the server, as
// long as the network stays away; once it is back the channel polls.
class AdminChannelWithoutNetworkEndToEnd : public AdminPropagationEndToEnd {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(probeHost.reserve());
        AdminPropagationEndToEnd::SetUp();
    }
    QVariantMap consoleSettings() const override { return probeHost.settings(); }
    // The probe's 30 seconds and the channel's 20 pass six times as fast.
    QMap<QString, QString> daemonEnvironment() const override
    {
        return {{"SOLVANE_TIME_SCALE", "6"},
                {"SOLVANE_CLOCK_START", QDateTime::currentDateTime().toString(Qt::ISODate)}};
    }
    int adminReads() const
    {
        QUrlQuery q;
        q.addQueryItem("cname", QString::fromLatin1(QUrl::toPercentEncoding(adminChannel())));
        return console.call("GET", "/test/console/reads", q).toInt();
    }
    int losses() const { return int(remoteTrace().count("networkReachability:0 ")); }

    ReachabilityProbeHost probeHost;
};

TEST_F(AdminChannelWithoutNetworkEndToEnd, TheAdministratorsChannelPollsOnlyWhileTheNetworkIsThere)
{
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains("AdminConsole channel Start."); }, 60000))
        << remoteTrace().right(3000).constData();
    // Made, its observers set up, then started.
    const QByteArray trace = remoteTrace();
    const qsizetype observers = trace.indexOf("\n\n\n AdminConsole channel initializeObervers <AdminConsoleChannel: 0x");
    EXPECT_GE(observers, 0);
    EXPECT_LT(observers, trace.indexOf("AdminConsole channel Start."));
    // Two more probes that found the network away: longer than two of the
    // channel's passes.
    const int before = losses();
    ASSERT_TRUE(waitFor([&] { return losses() >= before + 2; }, 60000)) << remoteTrace().right(3000).constData();
    EXPECT_EQ(adminReads(), 0) << "the administrator's channel polled without a network";
    EXPECT_FALSE(adminChannelRegistered()) << "the administrator's channel registered without a network";

    ASSERT_TRUE(probeHost.open());
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains("networkReachability:1 "); }, 60000))
        << remoteTrace().right(3000).constData();
    EXPECT_TRUE(waitFor([&] { return adminReads() > 0; }, 60000)) << "the channel did not poll after the network's return";
}

#endif

} // namespace
