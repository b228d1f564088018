// The console's messages that change what this computer is: a backup set
// that replaces the set, pushed settings through the propagation filter,
// the adoption of this computer's device by another, and its deletion from
// the account, with the device information that adoption relies on. Fed
// to the dispatcher as the socket hands frames over, with real files in a
// real profile home (nobody's).
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "remote/RemoteContext.h"
#include "remote/BackupSetRecord.h"
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ConnectedChannels.h"
#include "remote/ConsolePropagationFilter.h"
#include "remote/ConsoleWebSocketDispatcher.h"
#include "remote/DeviceInformation.h"
#include "remote/MachineDeletion.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/RemoteAccess.h"
#include "remote/RemoteOperations.h"
#include "remote/SettingsRecord.h"

#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Has to be an existing local account, as SetUp looks up its uid. Here the home's path is built
// from this constant.
const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("machine@example.com");
// The operation's parameters carry this id and the host name below. A deletion record has to
// repeat both to be taken as meant for this computer.
const QString kMid = QStringLiteral("MID-42");
const QString kHost = QStringLiteral("desk-7");

// Stands in for the daemon and writes down what it is told to stop or adopt, so that a test can
// compare exact lists. Each entry is joined as user/profile or user/device id.
class RecordingOperations : public RemoteOperations {
public:
    bool isNetworkRechable() override { return true; }
    // Not a business account: no parent name, no console groups.
    bool validateUser(const QVariantMap &) override { return false; }
    // Installs itself on construction. The fixture holds it as a member ahead of the session and
    // the operation, so it is in place before either of them exists.
    RecordingOperations() { install(this); }
    QStringList profiles() override { return {kProfile}; }
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &) override {}
    void stopAllOperationsForUser(const QString &user, const QString &profile) override { stopped << user + "/" + profile; }
    void machineAdopted(const QString &user, const QString &deviceId) override { adopted << user + "/" + deviceId; }
    QStringList stopped, adopted;
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
};

// Builds a frame as it comes from the socket: compact JSON in Base64.
QString frame(const QJsonObject &message)
{
    return QString::fromLatin1(QJsonDocument(message).toJson(QJsonDocument::Compact).toBase64());
}

// A pushed setting is itself JSON text inside the JSON message, with its time written as a string.
// For time 10 and value "1" this gives {"time":"10","value":"1"}.
QString entry(qint64 time, const QJsonValue &value)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"time", QString::number(time)}, {"value", value}}).toJson(QJsonDocument::Compact));
}

// Gives nobody a home with a signed-in account, a session joined to a channel operation, and a
// dispatcher that feeds it. Effects are read from three places: the files in the home, the
// recorded operations, and the lists filled by the deletion hooks.
class ConsoleMachineMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The files are handed to another user and then edited in that user's home, which needs
        // root. The skip ends this function only, so a derived SetUp has to ask for it.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act in another user's home";
        const std::optional<Processes::Identity> id = Processes::identityOfUser(kProfile);
        if (!id || id->uid != 65534)
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        owner = id->uid;
        // Others need to pass through the test root, or the profile's user could not reach its own
        // home in it.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        home = root.makeDir("/home/" + kProfile);
        account = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
        root.writeFile("/home/" + kProfile + "/Documents/d.txt", "d");
        root.writeFile("/home/" + kProfile + "/Projects/p.txt", "p");
        // A real file outside the home, so that a path to /srv is refused for its place and not
        // because it is missing.
        root.writeFile("/srv/other.txt", "o");
        ASSERT_TRUE(PropertyList::writeFile(account + "/LoginDetails.plist",
                                            QVariantMap{{"Username", kUser}, {"remote_manage_websock_server", "yes"}}));
        // Has to follow the writes above, which root made. Otherwise the account's files would not
        // belong to the profile's user.
        chownTree(home, owner);
        session.setParams(QVariantMap{{"userName", kUser}, {"profileName", kProfile}}, false);
        // The tests rely on a session that uses the socket and not polling, so a wrong setup stops
        // here and not in a later check that would be hard to read.
        ASSERT_FALSE(session.shouldFollowPollingFlow());
        // The operation keeps a plain pointer to the session. The session is declared before it
        // and so is destroyed after it.
        operation.setConnectedChannelDelegates(&session);

        MachineDeletion::Hooks hooks;
        hooks.endSession = [this](const QString &user, const QString &profile) { ended << user + "/" + profile; };
        // The second argument is not kept. The notice is stored as the finished frame, so the
        // tests check the field names that clients receive.
        hooks.sendToClients = [this](const QString &profile, const QString &, const LogoutOnMachineDeleteMessage &notice) {
            clientFrames << std::pair{profile, notice.toFrame().toVariantMap()};
        };
        // The hooks are shared by the whole process and hold a pointer to this fixture, which is
        // why TearDown has to clear them.
        MachineDeletion::setHooks(hooks);
    }
    // Without this a deletion in a later test would call into a fixture that no longer exists.
    void TearDown() override { MachineDeletion::setHooks({}); }

    void send(const QJsonObject &message)
    {
        dispatcher.handleFrame(frame(message));
        // Handling a frame may leave work on the global thread pool. Waiting for it lets the
        // checks follow directly and keeps that work from running on into the next test.
        QThreadPool::globalInstance()->waitForDone();
    }

    // Static, because it supplies the argument for a member that is constructed before the object
    // is complete.
    static ChannelParams params()
    {
        ChannelParams p;
        p.userName = kUser;
        p.profileName = kProfile;
        p.machineID = kMid;
        p.machineName = kHost;
        return p;
    }

    TestRoot root;
    QString home, account;
    uid_t owner = 0;
    RecordingOperations operations;
    ConnectedChannels session;
    ChannelReadWriteOperation operation{params()};
    // Holds the operation it dispatches to, so it is declared after it. The callback does nothing
    // with the text it receives, as the tests look at effects and not at replies.
    ConsoleWebSocketDispatcher dispatcher{operation, [](const QString &) {}};
    QStringList ended;
    QList<std::pair<QString, QVariantMap>> clientFrames;
};

TEST_F(ConsoleMachineMessages, ABackupSetReplacesTheSetWithThePathsItsUserMayBackUp)
{
    // The type defaults to the online set. The local set goes through the same message with
    // another type.
    auto set = [&](const QJsonValue &content, const char *type = "defaultbackupset") {
        send({{"bid", "b1"}, {"channeltype", type}, {"content", content}});
    };
    auto path = [](const QString &p) { return QJsonObject{{"path", p}}; };
    const QString srv = root.file("/srv");

    // The device's name goes; "/" paths keep their text; only paths of the
    // home are taken.
    set(QJsonArray{path("MyMac" + home + "/Documents"), path(home + "/Projects/"), path(""), path("MyMac" + srv)});
    EXPECT_EQ(BackupSetRecord::paths("OnlineBackupSet", kProfile, kUser),
              (QStringList{home + "/Documents", home + "/Projects"}));

    // Nothing admissible, or no list at all: the set stays.
    set(QJsonArray{path("MyMac" + srv)});
    set(QJsonValue("MyMac" + home + "/Documents"));
    // Two requests came before this, one with a list that has no admissible path and one with a
    // plain string. Had either been taken for an empty set, the size would be 0.
    EXPECT_EQ(BackupSetRecord::paths("OnlineBackupSet", kProfile, kUser).size(), 2);

    // The console's empty set empties it; the local set is its own.
    set(QJsonArray{path("MyMac" + home + "/Projects")}, "localbackupset");
    set(QJsonArray{});
    // An empty list is a valid order to clear the set, unlike a list whose paths were all refused.
    EXPECT_TRUE(BackupSetRecord::paths("OnlineBackupSet", kProfile, kUser).isEmpty());
    // Written before the online set was cleared and still there, so the two sets do not share
    // their storage.
    EXPECT_EQ(BackupSetRecord::paths("LocalBackupSet", kProfile, kUser), QStringList{home + "/Projects"});
}

TEST_F(ConsoleMachineMessages, PushedSettingsForThisGroupApplyOnceAndArePushedBack)
{
    operation.setGroupNames({"sales"});
    // Reads the queue's size anew at each call, so that numbers taken before and after a message
    // can be compared.
    const auto queued = [&] { return session.requestQueue().size(); };
    // Sends one setting and returns the value then found in the record, whether or not the message
    // changed it.
    auto settings = [&](const char *group, qint64 time, const char *value) {
        send({{"bid", "b1"}, {"channeltype", "settings"}, {"grp", group},
              {"content", QJsonArray{QJsonObject{{"chk_cdp", entry(time, value)}}}}});
        return SettingsRecord::dictionary(RemoteContext::process(), kProfile, kUser).value("chk_cdp").toString();
    };
    // The starting value is read and not assumed. The opposite one is then pushed, so that a
    // change can be seen whatever the default is.
    const QString before = SettingsRecord::dictionary(RemoteContext::process(), kProfile, kUser).value("chk_cdp").toString();
    const QString other = before == "1" ? "0" : "1";

    // The refused message must not leave its time behind either: the next one has the same time,
    // 10, and is expected to apply.
    EXPECT_EQ(settings("hr", 10, other.toLatin1()), before) << "another group's settings";
    const qsizetype start = queued();
    EXPECT_EQ(settings("sales", 10, other.toLatin1()), other);
    EXPECT_GT(queued(), start) << "the applied settings go back to the store";
    // Taken after the push, so the last check covers both outdated messages together.
    const qsizetype after = queued();
    EXPECT_EQ(settings("sales", 9, before.toLatin1()), other) << "an older time changes nothing";
    // Only a later time than the stored one applies. With 10 stored, both 9 and 10 are too old, so
    // a message that arrives twice has no second effect.
    EXPECT_EQ(settings("sales", 10, before.toLatin1()), other) << "the same time again changes nothing";
    EXPECT_EQ(queued(), after) << "nothing applied, nothing pushed back";
}

TEST_F(ConsoleMachineMessages, AdoptionOfThisDeviceStopsTheAccountsWorkHere)
{
    // Stores the id by which this computer knows its own device. The edit makes the file when it
    // is missing, and the function returns true after its change.
    ASSERT_TRUE(ProfileSettingsFiles::edit(kProfile, account + "/DeviceInfo.plist", ProfileSettingsFiles::Missing::Create,
                                           [](QVariantMap &info) {
                                               info.insert("device_id", "dev-1");
                                               return true;
                                           }));
    send({{"bid", "b1"}, {"channeltype", "adopt"}, {"content", QJsonObject{{"did", "dev-2"}}}});
    // "dev-2" is not the stored id, so the message concerns another computer.
    EXPECT_TRUE(operations.adopted.isEmpty());
    // Given as a list, its first element counts.
    send({{"bid", "b1"}, {"channeltype", "adoption"},
          {"content", QJsonArray{QJsonObject{{"did", DeviceInformation::decorated("dev-1")}}, QJsonObject{{"did", "dev-2"}}}}});
    // The message carried the id in its decorated form and the report has the plain one, so the
    // decoration is taken off. The second element, dev-2, adds nothing.
    EXPECT_EQ(operations.adopted, QStringList{kUser + "/dev-1"});
}

// Adds the files that a deletion has to remove and a propagation ledger shared by two accounts, so
// a test can see both what goes and what has to stay.
class MachineDeletionTest : public ConsoleMachineMessages {
protected:
    void SetUp() override
    {
        ConsoleMachineMessages::SetUp();
        // A skip in the base returns from the base function alone. Going on from here would write
        // files with the owner and account folder still unset.
        if (IsSkipped())
            return;
        lastLogin = root.writeFile("/home/" + kProfile + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                   PropertyList::toData(QVariantMap{{"Username", kUser}}));
        // writeFile takes a path inside the test root, so the root's own prefix is cut off the
        // full path first. It returns the full path again, which is what is kept.
        locks = root.writeFile(account.mid(root.path().size()) + "/LockDetails.plist", PropertyList::toData(QVariantMap{}));
        ledger = ProfileSettingsFiles::pathForKey("WebsockPropagationDetails", kProfile);
        // The second account's entry is there to show that the ledger is edited and not simply
        // deleted.
        root.writeFile(ledger.mid(root.path().size()),
                       PropertyList::toData(QVariantMap{{kUser, QVariantMap{{"chk_cdp", "5"}}},
                                                        {"other@example.com", QVariantMap{{"chk_cdp", "6"}}}}));
        // Run a second time, since the files made after the base's SetUp belong to root again.
        chownTree(home, owner);
    }
    // Returns those of the three sign-in files that still exist. Three means untouched and an
    // empty list means cleaned, and a failure prints the names left over.
    QStringList accountFiles() const
    {
        QStringList out;
        for (const QString &f : {lastLogin, account + "/LoginDetails.plist", locks})
            if (QFileInfo::exists(f))
                out << f;
        return out;
    }
    // The group defaults to one that this operation was not given, because a deletion is decided
    // by the record and not by the group.
    static QJsonObject deletion(const QJsonObject &record, const char *group = "hr")
    {
        return {{"bid", "b1"}, {"channeltype", "deletecomputer"}, {"grp", group}, {"content", QJsonArray{record}}};
    }
    QString lastLogin, locks, ledger;
};

TEST_F(MachineDeletionTest, OnlyARecordNamingThisAccountProfileAndMachineDeletesIt)
{
    // The record that fits this computer. The variants below are copies that differ from it in one
    // field, so a failure points to the field that was not compared.
    const QJsonObject matching{{"cname", kUser}, {"pname", kProfile}, {"mid", kMid}, {"hname", kHost}, {"aname", "acct"}};
    auto without = [&](const char *key) {
        QJsonObject r = matching;
        r.remove(key);
        return r;
    };
    auto with = [&](const char *key, const char *value) {
        QJsonObject r = matching;
        r.insert(key, value);
        return r;
    };
    // A missing machine name has to be refused just like a wrong one. Otherwise a record with
    // fewer fields would match more computers.
    const struct {
        const char *what;
        QJsonObject record;
    } others[] = {{"another machine id", with("mid", "MID-43")},
                  {"no machine name", without("hname")},
                  {"another machine name", with("hname", "desk-8")},
                  {"another profile", with("pname", "kim")},
                  {"another account", with("cname", "x@example.com")}};
    for (const auto &c : others) {
        send(deletion(c.record));
        // The files, the client frames, the ended sessions and the stored list are checked after
        // each record, so a partial deletion is noticed too.
        EXPECT_EQ(accountFiles().size(), 3) << c.what;
        EXPECT_TRUE(clientFrames.isEmpty()) << c.what;
        EXPECT_TRUE(ended.isEmpty()) << c.what;
        EXPECT_TRUE(MachineDeletion::deletedMachines(kProfile).isEmpty()) << c.what;
    }

    // Meant for another group, it still reaches this machine's check.
    send(deletion(matching));
    EXPECT_TRUE(accountFiles().isEmpty()) << accountFiles().join(", ").toStdString();
    EXPECT_EQ(operations.stopped, QStringList{kUser + "/" + kProfile});
    EXPECT_EQ(ended, QStringList{kUser + "/" + kProfile});
    // Asserted before first() is used on the list. One matching record produces one notice.
    ASSERT_EQ(clientFrames.size(), 1);
    EXPECT_EQ(clientFrames.first().first, kProfile);
    EXPECT_EQ(clientFrames.first().second.value("type"), "logoutOnMachineDelete");
    EXPECT_EQ(clientFrames.first().second.value("data").toMap(), (QVariantMap{{"UserName", kUser}, {"Profile", kProfile}}));
    // The ledger forgets only this account; the list holds the console's
    // record with the login type, once.
    EXPECT_EQ(ProfileSettingsFiles::read(kProfile, ledger).keys(), QStringList{"other@example.com"});
    // The stored record is the console's own, including fields that were not compared such as
    // aname, with loginType added.
    QVariantMap recorded = matching.toVariantMap();
    recorded.insert("loginType", 0);
    EXPECT_EQ(MachineDeletion::deletedMachines(kProfile), QVariantList{recorded});
    // Recording the same deletion again reports success but adds no second entry, so a repeated
    // message does not make the list grow.
    EXPECT_TRUE(MachineDeletion::recordDeletion(recorded));
    EXPECT_EQ(MachineDeletion::deletedMachines(kProfile).size(), 1);
}

// The account's status found the deletion but its record lacks a name:
// the computer is gone all the same, only the running work is left to end.
TEST_F(MachineDeletionTest, AnIncompleteRecordStopsNoWorkButTheProfileIsCleanedAndLoggedOut)
{
    // The folder for the trace has to exist before the deletion, as the test reads the trace file
    // from it afterwards.
    root.makeDir("/var/log/solvane");
    // The machine name is missing. From the console this record would be ignored, but here the
    // function is called directly, for an account already known to have lost the computer.
    const QVariantMap record{{"cname", kUser}, {"pname", kProfile}, {"mid", kMid}};
    // False says that the running work was not stopped. It does not say that nothing happened, as
    // the files, the session and the notice below show.
    EXPECT_FALSE(MachineDeletion::deleteForProfile(RemoteContext::process(), kUser, kProfile, record));
    EXPECT_TRUE(operations.stopped.isEmpty());
    EXPECT_TRUE(accountFiles().isEmpty()) << accountFiles().join(", ").toStdString();
    EXPECT_EQ(ended, QStringList{kUser + "/" + kProfile});
    ASSERT_EQ(clientFrames.size(), 1);
    EXPECT_EQ(clientFrames.first().second.value("type"), "logoutOnMachineDelete");
    QVariantMap recorded = record;
    recorded.insert("loginType", 0);
    EXPECT_EQ(MachineDeletion::deletedMachines(kProfile), QVariantList{recorded});
    QFile trace(root.file("/var/log/solvane/RemoteTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray lines = trace.readAll();
    // The text is compared as the daemon writes it, spelling included, so a change of the trace
    // line has to be made here as well.
    EXPECT_TRUE(lines.contains("Delet computer request is not handled for User:" + kUser.toUtf8() + " Profile : " + kProfile.toUtf8()));
    // The line about stopping belongs to a complete record, so its absence agrees with the empty
    // list of stopped work.
    EXPECT_FALSE(lines.contains("Stopping and removing connected channel for User:"));

    // With no record at all nothing happens.
    ended.clear();
    clientFrames.clear();
    EXPECT_FALSE(MachineDeletion::deleteForProfile(RemoteContext::process(), kUser, kProfile, {}));
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_TRUE(clientFrames.isEmpty());
}

TEST_F(MachineDeletionTest, TheApplicationsDeletionCleansItsProfilesWithoutALogout)
{
    // A sub-account of an administrator, signed in here and at another profile.
    UserDS *ds = UserDS::userDsObject();
    // The same sub-account at two profiles, of which one is deleted. The other has to remain with
    // the administrator.
    ds->addSubaccountName(kUser, kProfile, "admin@example.com");
    ds->addSubaccountName(kUser, "kim", "admin@example.com");
    // With the last argument false the clients are sent no notice. The profile has no session
    // registered in UserDS here, so none is ended.
    MachineDeletion::deleteForProfiles(RemoteContext::process(), kUser, {kProfile}, {kProfile}, false);
    // Only kim is left. An account without profiles would give an empty optional, which value_or
    // turns into an empty set and so into a plain failure.
    EXPECT_EQ(ds->profilesForSubAccount(kUser).value_or(QSet<QString>()), QSet<QString>{"kim"})
        << "the administrator's channel would go on reporting the deleted profile";
    // Removes kim's entry as well, which the deletion rightly left behind.
    ds->removeSubaccountName(kUser, "admin@example.com");
    EXPECT_TRUE(accountFiles().isEmpty());
    EXPECT_TRUE(ended.isEmpty()) << "no session to end";
    EXPECT_TRUE(clientFrames.isEmpty());
    // The files are gone, yet the deletion is still remembered for this account and profile.
    EXPECT_TRUE(MachineDeletion::isMachineDeletedForUser(kUser, kProfile));
}

// An operation's or the dashboard's deletion cleans the profiles whose
// session serves the account, ending the sessions first, and tells their
// programs to log out; a profile signed in without a session is left to
// its own session's check. Only without any session are the signed-in
// profiles cleaned, and no session's stop is traced for them.
TEST_F(MachineDeletionTest, ADeletionFromTheCloudCleansTheProfilesWithASessionOfTheAccount)
{
    root.makeDir("/var/log/solvane");
    const QString kim = root.makeDir("/home/kim/.local/share/Solvane");
    const QString kimLogin = kim + "/LastUserLoginDetails.plist";
    // Makes kim a profile that is signed in to the same account without having a session.
    ASSERT_TRUE(PropertyList::writeFile(kimLogin, QVariantMap{{"Username", kUser}}));
    // Registered in the shared user data, which is where a deletion finds the sessions. The
    // fixture's own session member is not registered there by this test.
    auto served = std::make_shared<ConnectedChannels>();
    served->setParams(QVariantMap{{"userName", kUser}, {"profileName", kProfile}}, false);
    UserDS::userDsObject()->addConnChannel(served, kProfile);
    // Opens the file anew at each call and so sees lines added since the last one. Before the
    // first line is written there may be no file, which counts as an empty trace.
    const auto trace = [&] {
        QFile file(root.file("/var/log/solvane/RemoteTrace.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray stopLine = "Machine deleted from classic view :stopping and removing connected channel for User:" + kUser.toUtf8()
                                + " in Profile:";
    // Sent by another user's application, it may speak for that user's
    // profile only: the session of this profile is left alone.
    MachineDeletion::deleteForProfiles(RemoteContext::process(), kUser, {}, {"mallory"}, false);
    EXPECT_TRUE(ended.isEmpty());
    // The session of nobody serves the account, but the list of permitted profiles holds only
    // mallory, so neither the files nor the trace may change.
    EXPECT_FALSE(accountFiles().isEmpty());
    EXPECT_FALSE(MachineDeletion::isMachineDeletedForUser(kUser, kProfile));
    EXPECT_FALSE(trace().contains(stopLine));
    // All three profiles are permitted now. Nobody has the session and is cleaned, while kim is
    // signed in without one and is passed over, because the signed-in list counts only when no
    // session is found.
    MachineDeletion::deleteForProfiles(RemoteContext::process(), kUser, {"kim"}, {"mallory", kProfile, "kim"}, true);
    // Leaves no session for the second half of the test, and none in the shared data for later
    // tests.
    UserDS::userDsObject()->removeALLConnectedChannels();
    EXPECT_EQ(ended, QStringList{kUser + "/" + kProfile});
    EXPECT_TRUE(accountFiles().isEmpty());
    ASSERT_EQ(clientFrames.size(), 1);
    EXPECT_EQ(clientFrames.first().first, kProfile);
    EXPECT_EQ(clientFrames.first().second.value("type"), "logoutOnMachineDelete");
    EXPECT_TRUE(QFileInfo::exists(kimLogin)) << "a profile without a session was cleaned beside the sessions' ones";
    EXPECT_EQ(trace().count(stopLine), 1);
    // The blank after the name shows that the profile's name is complete and not the start of a
    // longer one.
    EXPECT_TRUE(trace().contains(stopLine + kProfile.toUtf8() + " "));

    // No session left: the signed-in profile is cleaned, with no stop traced.
    ended.clear();
    clientFrames.clear();
    // The same request for kim, now with no session anywhere. The signed-in list takes effect and
    // kim is cleaned.
    MachineDeletion::deleteForProfiles(RemoteContext::process(), kUser, {"kim"}, {"kim"}, true);
    EXPECT_FALSE(QFileInfo::exists(kimLogin));
    EXPECT_TRUE(ended.isEmpty());
    ASSERT_EQ(clientFrames.size(), 1);
    EXPECT_EQ(clientFrames.first().first, "kim");
    // Still the one line from before, since there was no session to stop for kim.
    EXPECT_EQ(trace().count(stopLine), 1);
}

TEST(DeviceInformation, DeviceListsRemoveOwnAndTwoDayOldEntries)
{
    // A fixed time is passed in, so the age limits can be tested to the second without the clock.
    const qint64 now = 1'000'000;
    auto device = [](const char *did, qint64 dtime) {
        return QJsonObject{{"did", did}, {"dtime", QString::number(dtime)}, {"pname", "p"}, {"mid", "m"}};
    };
    // The limit itself counts as old: "old" has exactly kStaleSeconds and goes, while "young" is
    // one second short of it and stays. The first entry is brand new and goes because it is this
    // computer's own.
    const QJsonArray devices{device("sv4ddev-1x7q2", now), device("old", now - DeviceInformation::kStaleSeconds),
                             device("young", now - DeviceInformation::kStaleSeconds + 1), device("busy", 0)};
    DeviceInformation::DeviceList list;
    // Claimed beforehand, as if its removal were already under way. Its time of 0 would make it
    // the oldest entry, yet it must not be removed a second time.
    ASSERT_TRUE(list.claim("busy"));
    QStringList removed, adopted;
    // The two functions receive the results: the first gets each entry to remove, the second the
    // id of this computer when its own device turns up in the list.
    DeviceInformation::checkDevices(devices, "dev-1", now, list,
                                    {[&](const QVariantMap &e) { removed << e.value("did").toString(); },
                                     [&](const QString &id) { adopted << id; }});
    EXPECT_EQ(removed, (QStringList{"sv4ddev-1x7q2", "old"}));
    // The entry had the decorated id, and the plain one is reported.
    EXPECT_EQ(adopted, QStringList{"dev-1"});
    EXPECT_TRUE(list.contains("busy"));
    // A claim made during the check is given up again once the entry has been handled, while the
    // one made by the test is left alone.
    EXPECT_FALSE(list.contains("old"));
}

TEST(DeviceInformation, FieldsArePercentEncodedEachOnItsOwn)
{
    // The profile holds "&ps=9" on purpose. Encoded only after the fields were joined, or not at
    // all, it would pass for a second ps field.
    const QByteArray body = LongPoll::body(DeviceInformation::pushFields(
        "kim_browser", {{"device_id", "d&1"}, {"Profile", "a&ps=9"}, {"uid", "m 1"}, {"dtime", "5"}}, "st=x"));
    // Inside a value "&" becomes %26, "=" becomes %3D and a blank %20, while the separators
    // between the fields stay plain. The id is decorated before it is encoded.
    EXPECT_EQ(body, "?cname=kim_browser&did=sv4dd%261x7q2&pname=a%26ps%3D9&mid=m%201&dtime=5&seq=1&ps=1&st=st%3Dx");
}

TEST_F(ConsoleMachineMessages, TheDeviceIdComesFromTheProfileElseFromTheDaemonsFile)
{
    const QString rootFile = ProfileSettingsFiles::pathForKey("RootDeviceInfoPath", kProfile);
    // The folder of the daemon's file is not part of the fixture's home, so it is made here before
    // the file is written.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(rootFile).path()));
    // The profile's own entry; one of another profile naming the account,
    // or one under the account alone, is not this profile's.
    ASSERT_TRUE(PropertyList::writeFile(rootFile, QVariantMap{{kProfile + "/" + kUser, QVariantMap{{"device_id", "root-dev"}}},
                                                              {"other/other@example.com", QVariantMap{{"device_id", "o"}}},
                                                              {"other@example.com", QVariantMap{{"device_id", "o"}}}}));
    EXPECT_EQ(DeviceInformation::deviceIdForUser(kUser, kProfile), "root-dev");
    // Blank and not "o": the entry of another profile and the one without a profile are both
    // passed over, so a device is not taken from the wrong user.
    EXPECT_EQ(DeviceInformation::deviceIdForUser("other@example.com", kProfile), "");
    ASSERT_TRUE(ProfileSettingsFiles::edit(kProfile, account + "/DeviceInfo.plist", ProfileSettingsFiles::Missing::Create,
                                           [](QVariantMap &info) {
                                               info.insert("device_id", "own-dev");
                                               return true;
                                           }));
    // The profile's own file now wins over the daemon's. The id is looked up afresh, as the same
    // question was answered with "root-dev" before the file was written.
    EXPECT_EQ(DeviceInformation::deviceIdForUser(kUser, kProfile), "own-dev");
}

} // namespace

namespace {

// The propagated settings are pulled again after the machine wakes from a
// sleep, once: a second wake in a row is no return from sleep.
TEST(MachinePowerEvents, AWakeRefreshesOnlyAfterASleep)
{
    // One object for the whole process, which is taken to be awake at the start. The calls below
    // go through its states in order, so they cannot be rearranged.
    RemoteAccess *access = RemoteAccess::shared();
    EXPECT_FALSE(access->machineSleepWake(false)) << "awake already";
    // Falling asleep refreshes nothing itself. It is remembered, and that makes the next wake
    // count.
    EXPECT_FALSE(access->machineSleepWake(true));
    EXPECT_TRUE(access->machineSleepWake(false));
    // The wake before this one used up the remembered sleep, so the same call now gives false.
    EXPECT_FALSE(access->machineSleepWake(false));
    // The pull runs a second later; let it end before other tests add
    // sessions.
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace
