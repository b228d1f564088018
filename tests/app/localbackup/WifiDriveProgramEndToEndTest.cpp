// The Wi-Fi drive found on the network, end to end in the program Solvane
// run as "nobody" with the real daemon: the device stand-in answers the
// media-server search that a storage-service sign-in sends, the
// destination window lists the drive by its friendly name (screenshot),
// and choosing it asks gio for the drive's share, the password going to
// gio's prompt and never onto its command line. And the Wi-Fi network's
// entry in the destination menu, which follows a network change that the
// NetworkManager stand-in plays.
#include "AppProgramEndToEnd.h"
#include "WifiDeviceStandin.h"

#include <QJsonArray>

#include <sys/stat.h>

#ifdef WIFIDAV_STANDIN

class WifiDriveProgramEndToEnd : public SolvaneProgramFixture {
protected:
    void TearDown() override
    {
        stopProgram();
        mDevice.reset();
        SolvaneProgramFixture::TearDown();
    }
    std::unique_ptr<WifiDeviceStandin> mDevice;
};

TEST_F(WifiDriveProgramEndToEnd, TheDriveFoundAtSignInIsChosenInTheDestinationWindow)
{
    mDevice = std::make_unique<WifiDeviceStandin>(mRoot->file(QStringLiteral("/device")),
                                                  QStringList{"--friendly-name", "Den Drive", "--ssdp-port", "0"});
    ASSERT_TRUE(mDevice->searchPort());
    // The search goes to the stand-in; the computer's Wi-Fi gateway is the
    // device; gio records its arguments and what its prompt was given.
    const QString deployment = mRoot->file(QStringLiteral("/etc/solvane/settings.plist"));
    QVariantMap settings = PropertyList::readDictionary(deployment);
    settings.insert("WifiDiscoveryAddress", QStringLiteral("127.0.0.1:%1").arg(mDevice->searchPort()));
    ASSERT_TRUE(PropertyList::writeFile(deployment, settings, PropertyList::Format::Xml, 0644));
    wifiThroughLoopback(*mRoot);
    const QString gio = mRoot->writeFile(QStringLiteral("/usr/bin/gio"),
                                         "#!/bin/sh\n"
                                         "printf '%s\\n' \"$@\" > \"$SOLVANE_ROOT/shots/gio-args\"\n"
                                         "printf 'Password: '; read p\n"
                                         "printf '[%s]' \"$p\" > \"$SOLVANE_ROOT/shots/gio-prompt\"\n");
    ::chmod(QFile::encodeName(gio).constData(), 0755);

    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(driverLines().join('\n'));
    // The sign-in's search, its five lines as they went out, and the one
    // fetch of the description it led to.
    ASSERT_TRUE(waitFor([&] { return mDevice->count("GET") == 1; }, 30000)) << qPrintable(programTrace().right(2000));
    const QList<QJsonObject> requests = mDevice->requests();
    EXPECT_EQ(requests.first().value("method").toString(), QStringLiteral("M-SEARCH"));
    EXPECT_EQ(requests.first().value("lines").toArray(),
              (QJsonArray{"M-SEARCH * HTTP/1.1", "HOST:239.255.255.250:1900", "MAN:\"ssdp:discover\"",
                          "ST:urn:schemas-upnp-org:device:MediaServer:1", "MX:5", "", ""}));

    command("click backupTypeLocal");
    ASSERT_FALSE(waitForLine("clicked backupTypeLocal", 30000).isEmpty());
    command("ldest Den Drive (Wi-Fi drive)");
    ASSERT_FALSE(waitForLine("chose drive Den Drive (Wi-Fi drive)", 30000).isEmpty()) << qPrintable(driverLines().join('\n'));
    keepScreenshot("local-destination.png", "program-local-destination-wifi-drive.png");
    // The window's own search found the same address: no second fetch.
    EXPECT_GE(mDevice->count("M-SEARCH"), 2);
    EXPECT_EQ(mDevice->count("GET"), 1);

    // The stand-in's shell makes the file before it writes into it: wait
    // for the answer it closes with.
    ASSERT_TRUE(waitFor([&] {
        QFile written(mShots + "/gio-prompt");
        return written.open(QIODevice::ReadOnly) && written.readAll().endsWith(']');
    }, 60000));
    QFile args(mShots + "/gio-args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), QByteArray("mount\nsmb://admin@127.0.0.1/\n"));
    // A device found on the network is mounted with an empty password.
    QFile prompt(mShots + "/gio-prompt");
    ASSERT_TRUE(prompt.open(QIODevice::ReadOnly));
    EXPECT_EQ(prompt.readAll(), QByteArray("[]"));
}

#ifdef NMCLI_STANDIN
TEST_F(WifiDriveProgramEndToEnd, TheMenuSwapsTheNetworkEntryWhenTheNetworkChanges)
{
    wifiThroughLoopback(*mRoot);
    mRoot->makeDir(QStringLiteral("/usr/bin"));
    ASSERT_TRUE(QFile::link(QStringLiteral(NMCLI_STANDIN), mRoot->file(QStringLiteral("/usr/bin/nmcli"))));
    mRoot->makeDir(QStringLiteral("/wifi"));
    const QString active = mRoot->writeFile(QStringLiteral("/wifi/active"), "Home Network\n");
    ::chmod(QFile::encodeName(active).constData(), 0644);

    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(driverLines().join('\n'));
    command("click backupTypeLocal");
    ASSERT_FALSE(waitForLine("clicked backupTypeLocal", 30000).isEmpty());
    const auto menuNamed = [&](const QString &entry) {
        return waitFor([&] {
            const QStringList menus = driverLines().filter(QRegularExpression("^local drives "));
            return !menus.isEmpty() && menus.last().mid(13).split(u'|').contains(entry);
        }, 60000);
    };
    ASSERT_TRUE(menuNamed("Home Network")) << qPrintable(driverLines().join('\n'));

    // The computer moves to another network.
    ASSERT_TRUE(QFile::remove(active));
    mRoot->writeFile(QStringLiteral("/wifi/active"), "Cafe\n");
    ::chmod(QFile::encodeName(active).constData(), 0644);
    const auto trace = [&] {
        QFile f(mHome + QStringLiteral("/.local/share/Solvane/Logs/InteractiveTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(menuNamed("Cafe")) << qPrintable(driverLines().join('\n')) << qPrintable(trace().right(2000));
    const QStringList menus = driverLines().filter(QRegularExpression("^local drives "));
    EXPECT_FALSE(menus.last().mid(13).split(u'|').contains("Home Network")) << qPrintable(menus.last());
    EXPECT_EQ(menus.last().mid(13).split(u'|').count("Cafe"), 1);
    EXPECT_TRUE(trace().contains("Wi-Fi network changed from \"Home Network\" to \"Cafe\"")) << qPrintable(trace().right(2000));
    command("lmenushot local-menu-wifi.png");
    ASSERT_FALSE(waitForLine("menu shot local-menu-wifi.png", 30000).isEmpty());
    keepScreenshot("local-menu-wifi.png", "program-local-menu-wifi-network.png");
}
#endif

#endif
