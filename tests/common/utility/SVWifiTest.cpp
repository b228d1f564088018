// The Wi-Fi helper against a fake /sys/class/net, /proc/net/route and
// stand-in nmcli and gio programs in the test root.
#include "TestRoot.h"

#include "settingskeys/Program.h"
#include "utility/SVWifi.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Default routes through Ethernet and (twice) through Wi-Fi; a Wi-Fi route
// that is not a default route.
const char *kRoutes =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
    "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "wlan0\t00000000\t01010A0A\t0003\t0\t0\t700\t00000000\t0\t0\t0\n";

class SVWifiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        mRoot.makeDir(QStringLiteral("/sys/class/net/eth0"));
        mRoot.makeDir(QStringLiteral("/sys/class/net/lo"));
    }
    void TearDown() override { Program::setKind(ProgramKind::Daemon); }

    void wifiOn()
    {
        mRoot.makeDir(QStringLiteral("/sys/class/net/wlan0/wireless"));
        mRoot.writeFile(QStringLiteral("/proc/net/route"), kRoutes);
    }
    void script(const QString &absolute, const QByteArray &body)
    {
        const QString path = mRoot.writeFile(absolute, "#!/bin/sh\n" + body);
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }
    // A gio that asks for a domain and a password, and records what it got.
    void fakeGio()
    {
        script(QStringLiteral("/usr/bin/gio"),
               "printf '%s\\n' \"$@\" > \"$SOLVANE_ROOT/gio-args\"\n"
               "printf 'Domain [WORKGROUP]: '; read d\n"
               "printf 'Password: '; read p\n"
               "printf '%s' \"$p\" > \"$SOLVANE_ROOT/gio-password\"\n");
    }
    QString read(const QString &absolute) const
    {
        QFile f(mRoot.file(absolute));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    TestRoot mRoot;
};

TEST_F(SVWifiTest, GatewayOfTheWifiDefaultRouteOnly)
{
    SVWifi wifi;
    fakeGio();
    // Wi-Fi off: no interface, no gateway, no mount attempted.
    mRoot.writeFile(QStringLiteral("/proc/net/route"), kRoutes);
    EXPECT_EQ(wifi.getWiFiInterfaceName(), QString());
    EXPECT_EQ(wifi.getdefaultgateway(), QString());
    EXPECT_FALSE(wifi.mountDevice());
    EXPECT_FALSE(QFile::exists(mRoot.file(QStringLiteral("/gio-args"))));

    wifiOn();
    EXPECT_EQ(wifi.getWiFiInterfaceName(), QStringLiteral("wlan0"));
    EXPECT_EQ(wifi.getdefaultgateway(), QStringLiteral("10.10.1.1"));   // the last Wi-Fi default route; eth0's ignored
    EXPECT_TRUE(wifi.isWifiDeviceExists());
    EXPECT_EQ(wifi.gateWay(), QStringLiteral("10.10.1.1"));
}

TEST_F(SVWifiTest, MountKeepsThePasswordOutOfAddressAndCommandLine)
{
    wifiOn();
    fakeGio();
    SVWifi wifi;
    ASSERT_TRUE(wifi.mountDevice());
    EXPECT_EQ(read(QStringLiteral("/gio-args")), QStringLiteral("mount\nsmb://admin@10.10.1.1/\n"));
    EXPECT_EQ(read(QStringLiteral("/gio-password")), QStringLiteral("qelto"));

    // A chosen device: its address, not the gateway's, and an empty password.
    wifi.setSelectedWifiDevice(QStringLiteral("192.168.8.20"));
    ASSERT_TRUE(wifi.mountDevice());
    EXPECT_EQ(read(QStringLiteral("/gio-args")), QStringLiteral("mount\nsmb://admin@192.168.8.20/\n"));
    EXPECT_EQ(read(QStringLiteral("/gio-password")), QString());

    // A chosen address that would change the share address is refused.
    wifi.setSelectedWifiDevice(QStringLiteral("evil@host/share"));
    EXPECT_FALSE(wifi.mountDevice());
    EXPECT_EQ(SVWifi::shareAddress(QStringLiteral("ad min@x"), QStringLiteral("nas.local")),
              QStringLiteral("smb://ad%20min%40x@nas.local/"));

    // gio failing is reported.
    script(QStringLiteral("/usr/bin/gio"), "echo 'gio: mount failed' >&2; exit 2\n");
    EXPECT_FALSE(wifi.mountDevice());
}

TEST_F(SVWifiTest, NetworkNameFromNetworkManager)
{
    SVWifi wifi;
    EXPECT_TRUE(wifi.getWifiName1().isNull());   // no NetworkManager
    wifiOn();
    script(QStringLiteral("/usr/bin/nmcli"), "printf 'no:Neighbour\\nyes:Home\\\\:Net\\n'\n");
    EXPECT_EQ(wifi.getWifiName1(), QStringLiteral("Home:Net"));
    script(QStringLiteral("/usr/bin/nmcli"), "printf 'yes:Office\\n'\n");
    EXPECT_EQ(wifi.getOldWifiName1(), QStringLiteral("Home:Net"));   // not asked again
    EXPECT_EQ(wifi.getWifiName1(), QStringLiteral("Office"));
    EXPECT_FALSE(wifi.executeScript(QStringLiteral("tell application \"System Events\"")));
}

} // namespace
