// Backup adoption on a long-poll session against the console of the
// account-service stand-in (real HTTPS on 127.0.0.1): the device push and
// the adopted machine's pulls from the adoption details, and a device list
// naming this computer, for a profile of a real user (nobody).
#include "foundation/UserDS.h"
#include "model/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "remote/BackupAdoption.h"
#include "remote/BackupSetRecord.h"
#include "remote/ConnectedChannels.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/RemoteOperations.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/Program.h"
#include "utility/urlEncode.h"

#include "ConsoleStandinSupport.h"
#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

#ifdef ACCOUNTSVC_STANDIN

// The mixed case is deliberate: the account folder and the recorded calls keep it as written,
// while the console's channels are named with the lower-case form, so a mix-up of the two shows as
// a missing push or pull.
const QString kUser = QStringLiteral("Adopt@Example.com");
const QString kProfile = QStringLiteral("nobody");

// Takes the place of the daemon's own operations and notes what the adoption code asks of it, as
// "user/device id" for an adoption and "user/profile" for a fetch of the databases. Its only
// profile is the one whose home the fixture builds.
class RecordingOperations : public RemoteOperations {
public:
    QStringList profiles() override { return {kProfile}; }
    void receivedCoreOperationMessageWithDetails(const QVariantMap &) override {}
    void machineAdopted(const QString &user, const QString &deviceId) override { adopted << user + "/" + deviceId; }
    void redownloadAccountDatabases(const QString &user, const QString &profile) override
    {
        redownloads << user + "/" + profile;
    }
    QStringList adopted, redownloads;
};

// Each test gets a fresh root folder, console and session. The profile's files belong to a real
// other user, which is why the tests need root and are skipped without it or without uid 65534.
class BackupAdoptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act in another user's home";
        const std::optional<Processes::Identity> id = Processes::identityOfUser(kProfile);
        if (!id || id->uid != 65534)
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        Program::setKind(ProgramKind::Daemon);
        // The console has to be running before its deployment settings are written, and the
        // session is made only after both.
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        SettingsKeyTable::reset();
        RemoteOperations::install(&operations);
        root.makeDir("/var/log/solvane");
        // Work done with nobody's rights must be able to pass through the root folder to reach the
        // home below it.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        home = root.makeDir("/home/" + kProfile);
        account = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
        root.writeFile("/home/" + kProfile + "/Documents/d.txt", "d");
        // Done once the home, the account folder and the document exist, since the change of owner
        // reaches only what is already there.
        chownTree(home, id->uid);
        session = std::make_unique<ConnectedChannels>();
        session->setParams({{"userName", kUser},
                            {"profileName", kProfile},
                            {"remote_manage_server_https", "127.0.0.1"},
                            {"passwd", HavrelExtension::encryptedString("secret-pw")},
                            {"disableState", false},
                            {"parentName", ""},
                            {"RemoteServerTime", urlEncode::encryptServerTime(QString::number(QDateTime::currentSecsSinceEpoch()))}},
                           false);
    }
    // This runs after a skipped SetUp too, when the session is still null; reset() accepts that.
    void TearDown() override
    {
        // Pool work may still be using the session, so it is waited for before the session is
        // released.
        QThreadPool::globalInstance()->waitForDone();
        session.reset();
        UserDS::userDsObject()->removeALLConnectedChannels();
        SettingsKeyTable::reset();
    }
    // Replaces the whole content of a settings file, creating it if absent, through the same
    // editor for the profile's files that the program has, rather than writing it directly as
    // root.
    void writeOwn(const QString &path, const QVariantMap &content)
    {
        ASSERT_TRUE(ProfileSettingsFiles::edit(kProfile, path, ProfileSettingsFiles::Missing::Create, [&](QVariantMap &m) {
            m = content;
            return true;
        }));
    }
    // The console keeps what it received for the whole test, so the counts here are cumulative: a
    // second push makes two, not one.
    QStringList devicePushes() const
    {
        QStringList out;
        for (const QString &r : console.received(kUser.toLower() + "_browser"))
            if (r.startsWith("cbpush "))
                out << r;
        return out;
    }

    TestRoot root;
    ConsoleStandin console;
    RecordingOperations operations;
    QString home, account;
    std::unique_ptr<ConnectedChannels> session;
};

TEST_F(BackupAdoptionTest, TheAdoptionDetailsPushTheDeviceAndPullTheAdoptedMachinesSetOnce)
{
    const QString details = account + "/RemoteManageAdoptDetails.plist";
    writeOwn(details, {{"device_id", "dev-9"}, {"Profile", "oldprof"}, {"uid", "OLDMID"}, {"dtime", "1700000000"}});
    // Queued before the details are handled, so the pull has something to find. The last argument
    // selects the set: 0 is checked below as OnlineBackupSet, 1 as LocalBackupSet.
    console.sendFile(BackupAdoption::pullChannel(kUser.toLower(), "OLDMID", "oldprof", 0),
                     "OldMac" + home + "/Documents/\r\n");

    EXPECT_TRUE(BackupAdoption::handleAdoptionDetails(*session));
    // The push runs on a session thread, beside the pulls.
    ASSERT_TRUE(waitFor([&] { return !devicePushes().isEmpty(); }, 20000));
    const QStringList pushes = devicePushes();
    ASSERT_EQ(pushes.size(), 1);
    // The device id travels decorated: "dev-9" becomes "sv4ddev-9x7q2". Profile, uid and dtime of
    // the details go out unchanged as pname, mid and dtime. The comparison stops at "st=", whose
    // value is not checked.
    EXPECT_TRUE(pushes.first().startsWith("cbpush cname=" + kUser.toLower() + "_browser&did=sv4ddev-9x7q2&pname=oldprof&mid=OLDMID&dtime=1700000000&seq=1&ps=1&st="))
        << pushes.first().toStdString();
    // The pulled line loses the leading computer name, the closing slash and the line break:
    // "OldMac" + home + "/Documents/" is recorded as home + "/Documents".
    EXPECT_EQ(BackupSetRecord::paths("OnlineBackupSet", kProfile, kUser), QStringList{home + "/Documents"});
    EXPECT_EQ(operations.redownloads, QStringList{kUser + "/" + kProfile}) << "the adopted backup's databases";
    EXPECT_FALSE(QFileInfo::exists(details));
    EXPECT_FALSE(BackupAdoption::handleAdoptionDetails(*session)) << "the details are used once";

    // Skipping the settings: the push only.
    writeOwn(details, {{"device_id", "dev-9"}, {"Profile", "p2"}, {"uid", "M2"}, {"dtime", "1"}, {"isPropogationSkip", 1}});
    // A file is offered although none should be pulled: a pull made in spite of the skip mark
    // would leave a LocalBackupSet record.
    console.sendFile(BackupAdoption::pullChannel(kUser.toLower(), "M2", "p2", 1), "OldMac" + home + "/Documents/\r\n");
    EXPECT_TRUE(BackupAdoption::handleAdoptionDetails(*session));
    EXPECT_TRUE(waitFor([&] { return devicePushes().size() == 2; }, 20000));
    EXPECT_TRUE(BackupSetRecord::paths("LocalBackupSet", kProfile, kUser).isEmpty());
    // Still the one fetch from the first adoption.
    EXPECT_EQ(operations.redownloads.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(details));
}

TEST_F(BackupAdoptionTest, TheSessionActsOnTheAdoptionDetailsOnItsOwnThread)
{
    const QString details = account + "/RemoteManageAdoptDetails.plist";
    writeOwn(details, {{"device_id", "dev-3"}, {"Profile", "oldprof"}, {"uid", "OLDMID"}, {"dtime", "1700000000"}});
    console.sendFile(BackupAdoption::pullChannel(kUser.toLower(), "OLDMID", "oldprof", 0),
                     "OldMac" + home + "/Documents/\r\n");
    // The pulls wait on the channel server: the hook returns at once.
    session->pushDeviceInfoAndPullAllSettingsOnBucketAdoption();
    // Both conditions are awaited because the push and the pulls run side by side and either may
    // finish first. The set is read straight afterwards, so it must be recorded before the details
    // file goes.
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(details) && !devicePushes().isEmpty(); }, 20000));
    EXPECT_EQ(BackupSetRecord::paths("OnlineBackupSet", kProfile, kUser), QStringList{home + "/Documents"});
    EXPECT_TRUE(devicePushes().first().contains("did=sv4ddev-3x7q2")) << devicePushes().first().toStdString();

    // A browser poll's device list naming this computer, through the
    // session: the entry is removed from the server.
    writeOwn(account + "/DeviceInfo.plist", {{"device_id", "dev-1"}});
    // The adoption above has already pushed, so the removal is counted from here. It is checked
    // without waiting: the push must have arrived when the call returns.
    const qsizetype before = devicePushes().size();
    session->checkForDeviceInfo(QJsonArray{QJsonObject{{"did", DeviceInformation::decorated("dev-1")},
                                                       {"dtime", QString::number(QDateTime::currentSecsSinceEpoch())},
                                                       {"pname", "p"},
                                                       {"mid", "m"}}});
    EXPECT_EQ(devicePushes().size(), before + 1);
}

// Of two entries with the same current time only the one whose did is this computer's decorated id
// may cause a push; the other must cause none.
TEST_F(BackupAdoptionTest, ADeviceListNamingThisComputerRemovesTheEntryAndStopsTheAccount)
{
    writeOwn(account + "/DeviceInfo.plist", {{"device_id", "dev-1"}});
    DeviceInformation::DeviceList list;
    const QJsonArray devices{QJsonObject{{"did", DeviceInformation::decorated("dev-1")},
                                         {"dtime", QString::number(QDateTime::currentSecsSinceEpoch())},
                                         {"pname", "p"},
                                         {"mid", "m"}},
                             QJsonObject{{"did", "someone-else"},
                                         {"dtime", QString::number(QDateTime::currentSecsSinceEpoch())}}};
    BackupAdoption::checkForDeviceInfo(*session, devices, list);
    const QStringList pushes = devicePushes();
    ASSERT_EQ(pushes.size(), 1);
    // Unlike the adoption push, this one has no dtime between mid and seq, and it ends in "rm=1".
    EXPECT_TRUE(pushes.first().startsWith("cbpush cname=" + kUser.toLower() + "_browser&did=sv4ddev-1x7q2&pname=p&mid=m&seq=1&ps=1&st="));
    EXPECT_TRUE(pushes.first().endsWith("&rm=1"));
    // The operations get the plain id, "dev-1", not the decorated form used on the channel and in
    // the list.
    EXPECT_EQ(operations.adopted, QStringList{kUser + "/dev-1"});
    EXPECT_FALSE(list.contains(DeviceInformation::decorated("dev-1")));
}

#else

TEST(BackupAdoptionTest, NeedsTheConsoleStandin)
{
    GTEST_SKIP() << "needs the account-service stand-in";
}

#endif

} // namespace
