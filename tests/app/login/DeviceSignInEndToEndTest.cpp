// The sign-in of a deduplicating account end to end: the program as
// "nobody" with the real daemon and both stand-ins. Without devices the
// account gets one for this computer at the interactive sign-in; an
// automatic sign-in whose device another computer has taken over signs
// out and marks the account; an account whose only device is another
// computer's asks at the interactive sign-in, and "Replace Existing" links
// that device to this computer.
#include "AppProgramEndToEnd.h"
#include "utility/HavrelExtension.h"

#include <QJsonDocument>

namespace {

class DeviceSignInEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"), {{"dedup", "on"}});
        // A deduplicating account's utility.
        const QString utility = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn"));
        const QString dedup = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn-dedup"));
        ASSERT_TRUE(QFile::copy(utility, dedup));
        ASSERT_TRUE(QFile(dedup).setPermissions(QFile(utility).permissions()));
        // The program lists and creates devices as nobody.
        chownAll(accountFolder(), kNobody, mGid);
    }
    QString accountFolder() const { return store() + QStringLiteral("/server1/alice"); }
    QVariantList devices() const
    {
        return PropertyList::readDictionary(accountFolder() + QStringLiteral("/account.plist")).value("devices").toList();
    }
    // The next start signs in automatically with the last sign-in's details.
    void rememberSignIn()
    {
        const QString last = mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
        QVariantMap remembered = PropertyList::readDictionary(last);
        ASSERT_FALSE(remembered.isEmpty());
        remembered.insert(QStringLiteral("RememberDetails"), 1);
        ASSERT_TRUE(PropertyList::writeFile(last, remembered));
        ASSERT_TRUE(chownTree(last, kNobody, mGid));
    }
    // Clicks the named button once the program shows it (it may come late):
    // the driver's "clicked" line, empty when it never came.
    QString clickOnceShown(const QString &name)
    {
        const QString clicked = QStringLiteral("clicked ") + name;
        QString line;
        for (int n = 1; n < 120 && line.isEmpty(); ++n) {
            command(QStringLiteral("click ") + name);
            waitFor([&] { return driverLines().filter(name).size() >= n; }, 10000);
            line = waitForLine(clicked, 500);
        }
        return line;
    }
    // The driver's "text" line of the named widget once it holds needle.
    QString textOnceHolding(const QString &name, const QString &needle)
    {
        const QString asked = QStringLiteral("text ") + name;
        QString line;
        for (int n = 1; n < 120 && !line.contains(needle); ++n) {
            command(asked);
            line = waitForLine(asked, 10000, n);
            if (!line.contains(needle))
                waitFor([] { return false; }, 500);
        }
        return line;
    }
    // Another computer's device whose replacement the utility refuses with
    // error: the failure page shows reason, its "OK" is clicked and the
    // account signs out (or, for a key failure, the window only closes).
    void refusedReplacementSignsOut(const QByteArray &error, const QString &reason, bool signsOut = true)
    {
        QVariantMap record = PropertyList::readDictionary(accountFolder() + QStringLiteral("/account.plist"));
        record.insert("devices", QVariantList{QVariantMap{{"device_id", "0123456789abcdef"}, {"nick_name", "old"},
                                                          {"bucket_type", "D"}, {"server_root", "dev_old"},
                                                          {"uid", "another-machine"}, {"loc", "NA"}, {"os", "Mac OS X 11"}}});
        ASSERT_TRUE(PropertyList::writeFile(accountFolder() + QStringLiteral("/account.plist"), record));
        QFile faults(store() + QStringLiteral("/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"([{"text": ")" + error + R"(", "fail": true, "match": "--link-bucket"}])");
        faults.close();
        chownAll(store(), kNobody, mGid);
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        const QString replace = clickOnceShown(QStringLiteral("adoptLinkButton"));
        ASSERT_FALSE(replace.isEmpty()) << driverLines().join(u'\n').toStdString() << programTrace().right(3000).toStdString();
        command(QStringLiteral("click adoptContinueButton"));
        ASSERT_FALSE(waitForLine(QStringLiteral("clicked adoptContinueButton"), 10000).isEmpty());
        // The failure page names the reason, once the link has failed.
        const QString shown = textOnceHolding(QStringLiteral("adoptResultText"), QStringLiteral("could not be replaced"));
        EXPECT_TRUE(shown.endsWith(QStringLiteral("' could not be replaced as ") + reason + QStringLiteral(". Try again.")))
            << shown.toStdString() << programTrace().right(3000).toStdString();
        // Its "OK".
        const QString clicked = clickOnceShown(QStringLiteral("adoptResultButton"));
        ASSERT_FALSE(clicked.isEmpty()) << driverLines().join(u'\n').toStdString() << programTrace().right(3000).toStdString();
        if (signsOut) {
            EXPECT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Signing out of the account")); }, 20000))
                << programTrace().right(3000).toStdString();
        } else {
            EXPECT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Adopt failure acknowledged")); }, 20000))
                << programTrace().right(3000).toStdString();
            EXPECT_FALSE(programTrace().contains(QStringLiteral("Signing out of the account")))
                << programTrace().right(3000).toStdString();
        }
        EXPECT_FALSE(driverLines().contains(QStringLiteral("signed-in")))
            << driverLines().join(u'\n').toStdString() << programTrace().right(4000).toStdString();
        EXPECT_EQ(devices().value(0).toMap().value("uid"), "another-machine");
    }
    QString accountFile(const QString &name) const
    {
        return mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/") + name;
    }
};

TEST_F(DeviceSignInEndToEnd, FirstSignInCreatesTheDeviceAndATakenDeviceSignsOut)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(12000).toStdString();
    ASSERT_TRUE(waitFor([&] { return devices().size() == 1; }, 30000)) << programTrace().right(3000).toStdString();
    const QVariantMap device = devices().first().toMap();
    EXPECT_EQ(device.value("bucket_type"), "D");
    EXPECT_EQ(device.value("loc"), "nobody");
    const QString machine =
        PropertyList::readDictionary(mRoot->file(QStringLiteral("/var/lib/solvane/MachineInfo.plist"))).value("machineId").toString();
    EXPECT_FALSE(device.value("uid").toString().isEmpty());
    if (!machine.isEmpty())
        EXPECT_EQ(device.value("uid").toString(), machine);
    EXPECT_TRUE(device.value("os").toString().startsWith("Mac OS X "));
    EXPECT_FALSE(device.value("nick_name").toString().isEmpty());

    const QString wrapped = "q7sd" + device.value("device_id").toString() + "x2lv";
    const QString info = accountFile(QStringLiteral("DeviceInfo.plist"));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(info); }, 10000));
    EXPECT_EQ(modeOf(info), mode_t(0600));
    EXPECT_EQ(ownerOf(info), kNobody);
    EXPECT_EQ(PropertyList::readDictionary(info),
              (QVariantMap{{"device_id", wrapped}, {"server_root", device.value("server_root")}}));
    // The daemon's root copy holds the account's entry.
    const QString root = mRoot->file(QStringLiteral("/var/lib/solvane/DeviceInfo.plist"));
    EXPECT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(root).value("nobody/alice").toMap().value("device_id") == wrapped;
    }, 10000)) << daemonTrace().right(3000).toStdString();
    // The new-computer notice reached the account service.
    const QString notices = store() + QStringLiteral("/new-computers.jsonl");
    EXPECT_TRUE(waitFor([&] {
        QFile f(notices);
        return f.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(f.readLine()).object().value("user") == "alice";
    }, 15000)) << programTrace().right(3000).toStdString();
    keepScreenshot(QStringLiteral("signed-in.png"), QStringLiteral("device-created-signed-in.png"));
    // The Restore tab's device menu names this computer's device.
    command(QStringLiteral("select 1"));
    EXPECT_FALSE(waitForLine(QStringLiteral("selected 1"), 10000).isEmpty());
    command(QStringLiteral("shot restore-device-menu.png"));
    EXPECT_FALSE(waitForLine(QStringLiteral("saved restore-device-menu.png"), 10000).isEmpty());
    keepScreenshot(QStringLiteral("restore-device-menu.png"), QStringLiteral("restore-device-menu.png"));
    stopProgram();

    // Another computer takes the device over; the remembered sign-in at the
    // next start signs out, deletes the device file and marks the account.
    QVariantMap record = PropertyList::readDictionary(accountFolder() + QStringLiteral("/account.plist"));
    QVariantMap taken = device;
    taken.insert("uid", "another-machine");
    record.insert("devices", QVariantList{taken});
    ASSERT_TRUE(PropertyList::writeFile(accountFolder() + QStringLiteral("/account.plist"), record));
    chownAll(accountFolder(), kNobody, mGid);
    rememberSignIn();
    if (HasFatalFailure())
        return;
    startProgram();
    const QString status = accountFile(QStringLiteral("MachineAdoptStatus.plist"));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(status); }, 30000)) << programTrace().right(3000).toStdString();
    EXPECT_EQ(PropertyList::readDictionary(status), (QVariantMap{{"IsMachineAdopted", "NO"}}));
    EXPECT_EQ(modeOf(status), mode_t(0600));
    EXPECT_FALSE(QFileInfo::exists(info));
}

// The Restore tab lists the device picked in its device menu: the web
// listing asks for that device's tree, and picking this computer again
// lists its own tree.
TEST_F(DeviceSignInEndToEnd, TheDevicePickedInTheMenuIsListed)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(12000).toStdString();
    ASSERT_TRUE(waitFor([&] { return devices().size() == 1; }, 30000)) << programTrace().right(3000).toStdString();
    const QString info = accountFile(QStringLiteral("DeviceInfo.plist"));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(info); }, 10000));
    stopProgram();

    // The account gets a second computer's device with a tree of its own.
    const QString office = QStringLiteral("0fF1ce0fF1ce0fF1");
    QVariantMap record = PropertyList::readDictionary(accountFolder() + QStringLiteral("/account.plist"));
    QVariantList list = record.value("devices").toList();
    list.append(QVariantMap{{"device_id", office}, {"nick_name", "Office PC"}, {"bucket_type", "D"},
                            {"server_root", "dev_" + office}, {"uid", "another-machine"}, {"loc", "bob"},
                            {"os", "Mac OS X 14.1"}, {"ip", "10.0.0.9"}, {"bucket_ctime", "1700000000"}});
    record.insert("devices", list);
    ASSERT_TRUE(PropertyList::writeFile(accountFolder() + QStringLiteral("/account.plist"), record));
    auto put = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    ASSERT_TRUE(put(accountFolder() + QStringLiteral("/files/HomeOnly.txt")));
    ASSERT_TRUE(put(accountFolder() + QStringLiteral("/devices/") + office + QStringLiteral("/files/OfficeOnly.txt")));
    chownAll(accountFolder(), kNobody, mGid);

    rememberSignIn();
    if (HasFatalFailure())
        return;
    startProgram();
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(12000).toStdString();
    // The tree may be listed more than once while the sign-in settles: the
    // rows are counted, not the reports.
    const auto seen = [&](const QString &rows) { return int(driverLines().count(QStringLiteral("restore rows ") + rows)); };
    command(QStringLiteral("select 1"));
    ASSERT_FALSE(waitForLine(QStringLiteral("selected 1"), 10000).isEmpty());
    ASSERT_TRUE(waitFor([&] { return seen(QStringLiteral("HomeOnly.txt")) > 0; }, 30000))
        << driverLines().join(u'\n').toStdString() << programTrace().right(6000).toStdString();

    command(QStringLiteral("pick mNickNamePopUp 1"));
    EXPECT_EQ(waitForLine(QStringLiteral("picked "), 30000).toStdString(), "picked mNickNamePopUp Office PC")
        << driverLines().join(u'\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return seen(QStringLiteral("OfficeOnly.txt")) > 0; }, 30000))
        << driverLines().join(u'\n').toStdString() << programTrace().right(6000).toStdString();
    command(QStringLiteral("shot restore-other-device.png"));
    EXPECT_FALSE(waitForLine(QStringLiteral("saved restore-other-device.png"), 10000).isEmpty());
    keepScreenshot(QStringLiteral("restore-other-device.png"), QStringLiteral("restore-other-device.png"));

    const int home = seen(QStringLiteral("HomeOnly.txt"));
    command(QStringLiteral("pick mNickNamePopUp 0"));
    EXPECT_FALSE(waitForLine(QStringLiteral("picked "), 30000, 2).isEmpty());
    EXPECT_TRUE(waitFor([&] { return seen(QStringLiteral("HomeOnly.txt")) > home; }, 30000))
        << driverLines().join(u'\n').toStdString();
    stopProgram();
}

TEST_F(DeviceSignInEndToEnd, AnotherComputersDeviceIsReplacedThroughTheAdoptWindow)
{
    // The account's one device belongs to another computer.
    QVariantMap record = PropertyList::readDictionary(accountFolder() + QStringLiteral("/account.plist"));
    const QVariantMap other{{"device_id", "0123456789abcdef"}, {"nick_name", "old-laptop"}, {"bucket_type", "D"},
                            {"server_root", "dev_0123456789abcdef"}, {"uid", "another-machine"},
                            {"loc", "carol"}, {"os", "Mac OS X 10.15"}, {"ip", "10.0.0.7"},
                            {"bucket_ctime", "2024-01-02 03:04:05"}};
    record.insert("devices", QVariantList{other});
    ASSERT_TRUE(PropertyList::writeFile(accountFolder() + QStringLiteral("/account.plist"), record));
    chownAll(accountFolder(), kNobody, mGid);

    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    // The sign-in waits for the choice; "Replace Existing" is offered.
    command(QStringLiteral("text adoptLinkButton"));
    const QString replace = waitForLine(QStringLiteral("text adoptLinkButton"), 90000);
    ASSERT_EQ(replace, QStringLiteral("text adoptLinkButton Replace Existing")) << programTrace().right(3000).toStdString();
    EXPECT_FALSE(driverLines().contains(QStringLiteral("signed-in")));
    command(QStringLiteral("wshot adoptAnotherComputerWindow adopt-choice.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved adopt-choice.png"), 10000).isEmpty());
    keepScreenshot(QStringLiteral("adopt-choice.png"), QStringLiteral("adopt-window-in-program.png"));

    command(QStringLiteral("click adoptLinkButton"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked adoptLinkButton"), 10000).isEmpty());
    command(QStringLiteral("wshot adoptAnotherComputerWindow adopt-devices.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved adopt-devices.png"), 10000).isEmpty());
    keepScreenshot(QStringLiteral("adopt-devices.png"), QStringLiteral("adopt-devices-in-program.png"));
    command(QStringLiteral("click adoptContinueButton"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked adoptContinueButton"), 10000).isEmpty())
        << driverLines().join(u'\n').toStdString();
    // That computer's settings would come over: the window asks first.
    command(QStringLiteral("text adoptConfirmationText"));
    const QString confirmation = waitForLine(QStringLiteral("text adoptConfirmationText"), 10000);
    EXPECT_TRUE(confirmation.endsWith(QStringLiteral("on replacing the existing computer 'old-laptop'.")))
        << confirmation.toStdString();
    command(QStringLiteral("wshot adoptAnotherComputerWindow adopt-confirm.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved adopt-confirm.png"), 10000).isEmpty());
    keepScreenshot(QStringLiteral("adopt-confirm.png"), QStringLiteral("adopt-confirm-in-program.png"));
    command(QStringLiteral("click adoptConfirmContinueButton"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked adoptConfirmContinueButton"), 10000).isEmpty());

    // The device is this computer's now, and the sign-in ends.
    ASSERT_TRUE(waitFor([&] { return devices().value(0).toMap().value("uid") != "another-machine"; }, 30000))
        << programTrace().right(3000).toStdString();
    const QVariantMap linked = devices().value(0).toMap();
    EXPECT_EQ(devices().size(), 1);
    EXPECT_EQ(linked.value("device_id"), other.value("device_id"));
    EXPECT_EQ(linked.value("loc"), "nobody");
    EXPECT_NE(linked.value("nick_name"), "old-laptop");
    EXPECT_FALSE(linked.value("nick_name").toString().isEmpty());
    const QString machine =
        PropertyList::readDictionary(mRoot->file(QStringLiteral("/var/lib/solvane/MachineInfo.plist"))).value("machineId").toString();
    if (!machine.isEmpty())
        EXPECT_EQ(linked.value("uid").toString(), machine);
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(6000).toStdString();

    const QString info = accountFile(QStringLiteral("DeviceInfo.plist"));
    EXPECT_EQ(PropertyList::readDictionary(info),
              (QVariantMap{{"device_id", "q7sd0123456789abcdefx2lv"}, {"server_root", "dev_0123456789abcdef"}}));
    // The adoption details for the remote-management side: the adopted
    // machine's id, profile and device.
    const QString details = accountFile(QStringLiteral("RemoteManageAdoptDetails.plist"));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(details); }, 10000));
    EXPECT_EQ(modeOf(details), mode_t(0600));
    const QVariantMap adoption = PropertyList::readDictionary(details);
    EXPECT_EQ(adoption.value("uid"), "another-machine");
    EXPECT_EQ(adoption.value("device_id"), "0123456789abcdef");
    EXPECT_EQ(adoption.value("Profile"), "carol");
    // "Continue" there: the settings come over.
    EXPECT_EQ(adoption.value("isPropogationSkip").toInt(), 0);
    EXPECT_FALSE(adoption.value("dtime").toString().isEmpty());

    // The success page: adopted, this computer's name ready, the old one stops.
    const QString nickname = linked.value("nick_name").toString();
    for (const auto &[label, text] :
         {std::pair{"adoptResultText", QStringLiteral("Successfully adopted the computer")},
          std::pair{"adoptReadyText", "Your computer '" + nickname + "' is ready for backup."},
          std::pair{"adoptNoteText", QStringLiteral("Backups for 'old-laptop' will stop henceforth.")}}) {
        const QString asked = QStringLiteral("text ") + QLatin1String(label);
        command(asked);
        EXPECT_EQ(waitForLine(asked, 10000), asked + u' ' + text);
    }
    command(QStringLiteral("wshot adoptAnotherComputerWindow adopt-linked.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved adopt-linked.png"), 10000).isEmpty());
    keepScreenshot(QStringLiteral("adopt-linked.png"), QStringLiteral("adopt-linked-in-program.png"));
    command(QStringLiteral("text adoptResultButton"));
    EXPECT_EQ(waitForLine(QStringLiteral("text adoptResultButton"), 10000), QStringLiteral("text adoptResultButton Finish"));
    command(QStringLiteral("click adoptResultButton"));
    EXPECT_FALSE(waitForLine(QStringLiteral("clicked adoptResultButton"), 10000).isEmpty());
    stopProgram();

    // The daemon's remote-management session of the account reads the
    // details once and removes them. The session runs for a remotely
    // managed account: its sign-in record says so, and the deployment
    // points the daemon at the stand-in's console.
    mDaemon.kill();
    mDaemon.waitForFinished(10000);
    const QString last = mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
    QVariantMap remembered = PropertyList::readDictionary(last);
    ASSERT_FALSE(remembered.isEmpty());
    remembered.insert("isZOZ", true);
    remembered.insert("remote_manage_server_https", "127.0.0.1");
    ASSERT_TRUE(PropertyList::writeFile(last, remembered));
    ASSERT_TRUE(chownTree(last, kNobody, mGid));
    const QString host = QStringLiteral("127.0.0.1:%1").arg(mService->port());
    ASSERT_TRUE(PropertyList::writeFile(mRoot->file(QStringLiteral("/etc/solvane/settings.plist")),
                                        QVariantMap{{"AccountScriptHost", host},
                                                    {"ApplicationHost", host},
                                                    {"AccountWebHost", host},
                                                    {"DashboardServerHost", host},
                                                    {"RemoteManagePort", QString::number(mService->port())},
                                                    {"PublicWebSiteAddress", QStringLiteral("https://%1/").arg(host)},
                                                    {"PingEndpointHost", "127.0.0.1:1"},
                                                    {"BuiltInCACertificateFile", "/etc/solvane/ServiceCA.pem"}},
                                        PropertyList::Format::Xml, 0644));
    // Not a quick restart, which would put the session off for minutes.
    QFile::remove(mRoot->file(QStringLiteral("/var/lib/solvane/RemoteLoginCount.plist")));
    ASSERT_TRUE(startDaemonProgram());
    const QString remoteTrace = mRoot->file(QStringLiteral("/var/log/solvane/RemoteTrace.log"));
    auto remoteLines = [&] {
        QFile f(remoteTrace);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(details); }, 90000))
        << remoteLines().right(4000).toStdString() << daemonTrace().right(2000).toStdString();
    EXPECT_TRUE(waitFor([&] { return remoteLines().contains(QStringLiteral("RemoteManageAdoptDetails file removed for")); },
                        30000))
        << remoteLines().right(4000).toStdString();
    // The session told the channel server which device this computer took.
    EXPECT_TRUE(remoteLines().contains(QStringLiteral("Pushing Device info:0123456789abcdef")));
}

} // namespace

namespace {

// A deduplicating account with a private key: a key that passes the rules
// but is wrong is found by the device list, and the key view asks again
// before the sign-in ends; the right key then gets the computer its device.
TEST_F(DeviceSignInEndToEnd, AWrongKeyFoundByTheDeviceListIsAskedForAgain)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"),
               {{"dedup", "on"}, {"cnfgstat", "SET"}, {"pvtkey", "r1ght-key"}});
    chownAll(accountFolder(), kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login:set encryption view")); }, 90000))
        << driverLines().join(u'\n').toStdString() << programTrace().right(3000).toStdString();
    command(QStringLiteral("type privateKeyField wr0ng-key"));
    ASSERT_FALSE(waitForLine(QStringLiteral("typed privateKeyField"), 20000).isEmpty());
    QString error;
    for (int n = 1; n < 60 && error != QStringLiteral("text privateKeyError Enter a valid encryption key"); ++n) {
        command(QStringLiteral("text privateKeyError"));
        error = waitForLine(QStringLiteral("text privateKeyError"), 20000, n);
        if (error != QStringLiteral("text privateKeyError Enter a valid encryption key"))
            waitFor([] { return false; }, 500);
    }
    ASSERT_EQ(error, QStringLiteral("text privateKeyError Enter a valid encryption key"))
        << programTrace().right(3000).toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("List device error: encryption verification failed")));
    // The wrong key is gone from the field.
    command(QStringLiteral("text privateKeyField"));
    EXPECT_EQ(waitForLine(QStringLiteral("text privateKeyField"), 20000), QStringLiteral("text privateKeyField "));
    EXPECT_FALSE(driverLines().contains(QStringLiteral("signed-in")));
    EXPECT_TRUE(devices().isEmpty());
    command(QStringLiteral("shot device-key-again.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved device-key-again.png"), 20000).isEmpty());
    keepScreenshot(QStringLiteral("device-key-again.png"), QStringLiteral("device-key-asked-again.png"));

    command(QStringLiteral("type privateKeyField r1ght-key"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return devices().size() == 1; }, 30000)) << programTrace().right(3000).toStdString();
    EXPECT_EQ(devices().first().toMap().value("loc"), "nobody");
}

// The key kept on this computer went stale (the account's key changed
// since): the device list refuses it, the key view asks, and the key typed
// there replaces the kept one once the sign-in completes.
TEST_F(DeviceSignInEndToEnd, AStaleKeptKeyIsAskedForAndReplacedByTheTypedOne)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"),
               {{"dedup", "on"}, {"cnfgstat", "SET"}, {"pvtkey", "r1ght-key"}});
    chownAll(accountFolder(), kNobody, mGid);
    const QString keys = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/Keys");
    ASSERT_TRUE(QDir().mkpath(keys));
    QFile stale(keys + QStringLiteral("/EncKey"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(HavrelExtension::encryptedString(QStringLiteral("0ld-key")).toUtf8());
    stale.close();
    ASSERT_TRUE(QFile(keys).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(stale.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    chownAll(mHome + QStringLiteral("/.local"), kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login:set encryption view")); }, 90000))
        << driverLines().join(u'\n').toStdString() << programTrace().right(3000).toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("List device error: encryption verification failed")));
    command(QStringLiteral("type privateKeyField r1ght-key"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return devices().size() == 1; }, 30000)) << programTrace().right(3000).toStdString();
    auto kept = [&] {
        QFile f(keys + QStringLiteral("/EncKey"));
        return f.open(QIODevice::ReadOnly) ? HavrelExtension::decryptedString(QString::fromUtf8(f.readAll())) : QString();
    };
    EXPECT_TRUE(waitFor([&] { return kept() == QStringLiteral("r1ght-key"); }, 30000)) << kept().toStdString();
    EXPECT_EQ(ownerOf(keys + QStringLiteral("/EncKey")), kNobody);
}

} // namespace

namespace {

// A replacement that fails: "OK" closes the window and the sign-in ends
// signed out, instead of leaving the computer in a window it cannot close.
TEST_F(DeviceSignInEndToEnd, AFailedReplacementSignsOutOnceAcknowledged)
{
    refusedReplacementSignsOut("This account has been blocked", QStringLiteral("account has been blocked"));
}

// A default-key account's replacement refused for the key: no key view
// (there is no key to type), and "OK" only closes the window.
TEST_F(DeviceSignInEndToEnd, ADefaultKeyReplacementRefusedForTheKeyOnlyClosesTheWindow)
{
    refusedReplacementSignsOut("encryption verification failed", QStringLiteral("encryption verification has failed"), false);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(programTrace().contains(QStringLiteral("Login:reset the user name and password fields")));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("Login:set encryption view")));
}

// A replacement refused for the key: the key view asks again, and "OK"
// on the failure page leaves that question standing (no sign-out).
TEST_F(DeviceSignInEndToEnd, AReplacementRefusedForTheKeyAsksForItAgain)
{
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"),
               {{"dedup", "on"}, {"cnfgstat", "SET"}, {"pvtkey", "r1ght-key"},
                {"devices", QVariantList{QVariantMap{{"device_id", "0123456789abcdef"}, {"nick_name", "old"},
                                                     {"bucket_type", "D"}, {"server_root", "dev_old"},
                                                     {"uid", "another-machine"}, {"loc", "NA"}, {"os", "Mac OS X 11"}}}}});
    QFile faults(store() + QStringLiteral("/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"text": "encryption verification failed", "fail": true, "match": "--link-bucket"}])");
    faults.close();
    chownAll(store(), kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login:set encryption view")); }, 90000))
        << driverLines().join(u'\n').toStdString() << programTrace().right(3000).toStdString();
    command(QStringLiteral("type privateKeyField r1ght-key"));
    ASSERT_FALSE(waitForLine(QStringLiteral("typed privateKeyField"), 20000).isEmpty());
    // The adopt window opens once the key has listed the devices.
    const QString clicked = clickOnceShown(QStringLiteral("adoptLinkButton"));
    ASSERT_FALSE(clicked.isEmpty()) << driverLines().join(u'\n').toStdString() << programTrace().right(3000).toStdString();
    command(QStringLiteral("click adoptContinueButton"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked adoptContinueButton"), 10000).isEmpty());
    const QString shown = textOnceHolding(QStringLiteral("adoptResultText"), QStringLiteral("could not be replaced"));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("could not be replaced as encryption verification has failed. Try again.")))
        << shown.toStdString() << programTrace().right(3000).toStdString();
    command(QStringLiteral("click adoptResultButton"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked adoptResultButton"), 10000).isEmpty())
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("text privateKeyError"));
    EXPECT_EQ(waitForLine(QStringLiteral("text privateKeyError"), 20000),
              QStringLiteral("text privateKeyError Enter a valid encryption key"))
        << programTrace().right(3000).toStdString();
    EXPECT_FALSE(programTrace().contains(QStringLiteral("Signing out of the account")))
        << programTrace().right(3000).toStdString();
    EXPECT_FALSE(driverLines().contains(QStringLiteral("signed-in")));
    EXPECT_EQ(devices().value(0).toMap().value("uid"), "another-machine");
}

} // namespace
