// The sign-in of a deduplicating account end to end: the program as
// "nobody" with the real daemon and both stand-ins. Without devices the
// account gets one for this computer at the interactive sign-in; an
// automatic sign-in whose device another computer has taken over signs
// out and marks the account.
#include "ProgramTestSupport.h"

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
        return PropertyList::readDictionary(root).value("alice").toMap().value("device_id") == wrapped;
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
    const QString last = mHome + QStringLiteral("/.local/share/Solvane/LastUserLoginDetails.plist");
    QVariantMap remembered = PropertyList::readDictionary(last);
    ASSERT_FALSE(remembered.isEmpty());
    remembered.insert(QStringLiteral("RememberDetails"), 1);
    ASSERT_TRUE(PropertyList::writeFile(last, remembered));
    ASSERT_TRUE(chownTree(last, kNobody, mGid));
    startProgram();
    const QString status = accountFile(QStringLiteral("MachineAdoptStatus.plist"));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(status); }, 30000)) << programTrace().right(3000).toStdString();
    EXPECT_EQ(PropertyList::readDictionary(status), (QVariantMap{{"IsMachineAdopted", "NO"}}));
    EXPECT_EQ(modeOf(status), mode_t(0600));
    EXPECT_FALSE(QFileInfo::exists(info));
}

} // namespace
