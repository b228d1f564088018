// A deduplicating account's computer renamed on the web console, end to
// end in the program Solvane run as "nobody" with the real daemon and the
// stand-ins: once the Restore tab lists the account's devices again, this
// computer's entry carries the new nickname, the Settings tab's computer
// name shows it and the computer-folder file stores it.
#include "AppProgramEndToEnd.h"

#include "platform/PropertyList.h"

namespace {

class DeviceNicknameEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        useDedupAccount();
    }
    QString seen() const { return driverLines().join(u'\n'); }
    QString accountRecord() const { return store() + QStringLiteral("/server1/alice/account.plist"); }
    QString storedComputerName() const
    {
        return PropertyList::readDictionary(mHome + QStringLiteral("/.local/share/Solvane/MultiplePCState.plist"))
            .value(QStringLiteral("alice"))
            .toMap()
            .value(QStringLiteral("MultipleMacFolderName"))
            .toString();
    }
};

} // namespace

TEST_F(DeviceNicknameEndToEnd, ANicknameChangedOnTheWebReachesTheComputerName)
{
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(programTrace().right(6000));
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(accountRecord()).value("devices").toList().size() == 1; },
                        30000))
        << qPrintable(programTrace().right(3000));
    command("tab Settings");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Settings") << qPrintable(seen());
    command("text computerName");
    const QString before = waitForLine("text computerName", 10000);
    ASSERT_FALSE(before.isEmpty()) << qPrintable(seen());
    ASSERT_NE(before, "text computerName Den-Computer") << qPrintable(seen());

    // The web console renames the device.
    QVariantMap record = PropertyList::readDictionary(accountRecord());
    QVariantList devices = record.value("devices").toList();
    QVariantMap device = devices.first().toMap();
    device.insert("nick_name", "Den-Computer");
    devices[0] = device;
    record.insert("devices", devices);
    ASSERT_TRUE(PropertyList::writeFile(accountRecord(), record));
    chownAll(store(), kNobody, mGid);

    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000, 2), "tab Restore") << qPrintable(seen());
    command("press Refresh");
    // The device list asked again answers with the new nickname.
    ASSERT_TRUE(waitFor([&] { return programTrace().contains("Updated MPC name:Den-Computer"); }, 60000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(waitFor([&] { return storedComputerName() == "Den-Computer"; }, 20000)) << qPrintable(storedComputerName());
    command("text mNickNamePopUp");
    EXPECT_TRUE(waitForLine("text mNickNamePopUp", 10000).startsWith("text mNickNamePopUp Den-Computer (This Computer) of "))
        << qPrintable(seen());
    command("tab Settings");
    ASSERT_EQ(waitForLine("tab ", 10000, 3), "tab Settings") << qPrintable(seen());
    command("text computerName");
    EXPECT_EQ(waitForLine("text computerName", 10000, 2), "text computerName Den-Computer") << qPrintable(seen());
}
