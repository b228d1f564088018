// The Wi-Fi network's entry in the local destination menu: the rules of
// the entry when the menu is built (gateway, name, a title already in the
// menu), the menu read from the system through the route table, the
// interface folder and the NetworkManager stand-in, a network change
// applied from another thread, the entry chosen in the menu and in the
// destination window (the gateway's share is mounted), and the application's watcher of the network name with its
// trace.
#include "TestRoot.h"

#include "EventLoopWait.h"
#include "WifiDeviceStandin.h"
#include "LocalBackupPage.h"
#include "LocalPaneRecorder.h"
#include "WifiNetworkWatcher.h"
#include "platform/Timing.h"
#include "platform/Volumes.h"
#include "logging/LogFile.h"
#include "settingskeys/HVLocalizedString.h"

#include <QComboBox>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>

namespace {

class WifiNetworkEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString drive = root.makeDir(QStringLiteral("/media/alice/Stick"));
        home = root.makeDir(QStringLiteral("/home/alice"));
        acct = root.makeDir(QStringLiteral("/acct"));
        LogFile::prepareFolderForKey("InteractiveTraceFilePath");
        Volumes::setSources({root.writeFile(QStringLiteral("/fixture/mountinfo"),
                                            "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                            "90 22 0:50 / " + QFile::encodeName(drive) + " rw - tmpfs tmpfs rw\n"),
                             QString()});
    }
    void TearDown() override { Volumes::setSources({}); }
    std::unique_ptr<LocalBackupTab> makeTab()
    {
        return std::make_unique<LocalBackupTab>(
            &hooks,
            DestinationVolumes::Files{acct + "/DrivePermissions.plist", acct + "/DrivePermissionCheck.plist",
                                      acct + "/DestinationDrive.txt"},
            LocalSetFiles{acct + "/LocalBackupset.plist", acct + "/TempLocalBackupset.plist",
                          acct + "/LocalBackupsetSize.plist", acct + "/NewLocalBackupsetSize.plist",
                          acct + "/LocalBackupsetSizeFlag.txt"},
            home);
    }
    // This computer on Wi-Fi through 127.0.0.1, NetworkManager on "network".
    void onWifi(const QByteArray &network)
    {
        wifiThroughLoopback(root);
        root.makeDir(QStringLiteral("/usr/bin"));
        QFile::link(QStringLiteral(NMCLI_STANDIN), root.file(QStringLiteral("/usr/bin/nmcli")));
        root.writeFile(QStringLiteral("/wifi/active"), network + '\n');
    }
    static QStringList titles(const QComboBox *menu)
    {
        QStringList out;
        for (int i = 0; i < menu->count(); ++i)
            out << menu->itemText(i);
        return out;
    }
    QString trace() const
    {
        QFile f(LogFile::pathForKey("InteractiveTraceFilePath"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TestRoot root;
    QString home, acct;
    LocalPaneRecorder hooks;
};

TEST_F(WifiNetworkEntryTest, TheEntryNeedsAGatewayAndANameAndIsNotListedTwice)
{
    using Network = WifiNetworkEntries::Network;
    struct Case {
        const char *what;
        QList<Network> answers;
        QStringList menu;
    } cases[] = {
        {"no gateway", {{false, "Home"}}, {"Stick"}},
        {"an empty name", {{true, ""}}, {"Stick"}},
        {"a gateway and a name", {{true, "Home"}}, {"Stick", "Home"}},
        {"the name of a drive in the menu", {{true, "Stick"}}, {"Stick"}},
        {"the same network twice", {{true, "Home"}, {true, "Home"}}, {"Stick", "Home"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto tab = makeTab();
        for (const Network &n : c.answers)
            tab->wifiNetworks()->addCurrentNetwork(n);
        EXPECT_EQ(titles(tab->page()->destinationMenu()), c.menu);
    }
}

#ifdef NMCLI_STANDIN
TEST_F(WifiNetworkEntryTest, TheMenuOffersTheNetworkAndFollowsAChange)
{
    onWifi("Home: 2nd floor");
    auto tab = makeTab();
    QComboBox *menu = tab->page()->destinationMenu();
    // Asked of the system in the background as the menu is built.
    ASSERT_TRUE(waitFor([&] { return titles(menu) == QStringList({"Stick", "Home: 2nd floor"}); }))
        << qPrintable(titles(menu).join('|'));

    // A change told from another thread lands on this one; empty names
    // change nothing.
    root.writeFile(QStringLiteral("/wifi/active"), "Cafe\n");
    QThread *other = QThread::create([&] {
        tab->pane()->removeWifiDeviceFromList(QStringLiteral("Home: 2nd floor"));
        tab->pane()->addWifiDeviceToList(QStringLiteral("Cafe"));
        tab->pane()->removeWifiDeviceFromList(QString());
        tab->pane()->addWifiDeviceToList(QString());
    });
    other->start();
    other->wait();
    delete other;
    ASSERT_TRUE(waitFor([&] { return titles(menu) == QStringList({"Stick", "Cafe"}); }))
        << qPrintable(titles(menu).join('|'));
    EXPECT_EQ(tab->wifiNetworks()->entries(), QStringList{"Cafe"});

    // The entry is the network the interface is on when asked, not the
    // name a notice carried; without a gateway the notice's name stands.
    root.writeFile(QStringLiteral("/wifi/active"), "Attic\n");
    tab->pane()->addWifiDeviceToList(QStringLiteral("Cellar"));
    ASSERT_TRUE(waitFor([&] { return titles(menu) == QStringList({"Stick", "Cafe", "Attic"}); }))
        << qPrintable(titles(menu).join('|'));
    tab->pane()->removeWifiDeviceFromList(QStringLiteral("Attic"));
    root.writeFile(QStringLiteral("/wifi/active"), "Cafe\n");
    {
        WifiNetworkEntries offline(nullptr);
        offline.setProbe([] { return WifiNetworkEntries::Network{false, QString()}; });
        offline.addWifiDeviceToList(QStringLiteral("Cellar"));
        ASSERT_TRUE(waitFor([&] { return offline.entries() == QStringList{"Cellar"}; }));
    }
    ASSERT_TRUE(waitFor([&] { return titles(menu) == QStringList({"Stick", "Cafe"}); }))
        << qPrintable(titles(menu).join('|'));

    // The entry chosen: the share of the Wi-Fi gateway is mounted (no
    // device of its own is chosen).
    QString mountedHost = QStringLiteral("none yet");
    tab->wifiDestinations()->setMounter([&](const QString &host) {
        mountedHost = host;
        return true;
    });
    bool ended = false;
    QObject::connect(tab->wifiDestinations(), &WifiDestinations::mountEnded, [&](const QString &name, bool mounted) {
        ended = name == "Cafe" && mounted;
    });
    const int index = menu->findText(QStringLiteral("Cafe"));
    ASSERT_GE(index, 0);
    emit menu->activated(index);
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(mountedHost, QString());
    EXPECT_TRUE(tab->volumes()->chosenMountPoint().isEmpty());

    // The destination window lists it after the drives; OK on it mounts
    // the same share.
    DestinationWindowModel *window = tab->destinationWindow();
    window->open(QString());
    const QList<DestinationWindowModel::Row> rows = window->rows();
    ASSERT_GE(rows.size(), 2);
    EXPECT_EQ(rows.at(0).name, "Stick");
    EXPECT_EQ(rows.at(1).name, "Cafe");
    EXPECT_EQ(rows.at(1).deviceAddress, "127.0.0.1");
    mountedHost = QStringLiteral("none yet");
    ended = false;
    window->selectRow(1);
    window->ok();
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(mountedHost, QString());
    EXPECT_TRUE(trace().contains("Wi-Fi network entry removed: Home: 2nd floor")) << qPrintable(trace());
}

// What gio is given for the network's entry, in the menu and in the
// destination window: the gateway's share and, at its prompt, the drive's
// built-in password (a setting), never an empty one.
TEST_F(WifiNetworkEntryTest, TheNetworksEntryMountsTheGatewayWithTheDrivesPassword)
{
    onWifi("Cafe");
    const QString gio = root.writeFile(QStringLiteral("/usr/bin/gio"),
                                       "#!/bin/sh\n"
                                       "printf '%s\\n' \"$@\" >> \"$SOLVANE_ROOT/gio-args\"\n"
                                       "printf 'Password: '; read p\n"
                                       "printf '[%s]' \"$p\" >> \"$SOLVANE_ROOT/gio-password\"\n");
    ::chmod(QFile::encodeName(gio).constData(), 0755);
    const auto read = [&](const char *name) {
        QFile f(root.file(QStringLiteral("/") + QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    auto tab = makeTab();
    QComboBox *menu = tab->page()->destinationMenu();
    ASSERT_TRUE(waitFor([&] { return titles(menu).contains("Cafe"); })) << qPrintable(titles(menu).join('|'));
    int ended = 0;
    QObject::connect(tab->wifiDestinations(), &WifiDestinations::mountEnded, [&](const QString &name, bool mounted) {
        ended += name == "Cafe" && mounted;
    });
    emit menu->activated(menu->findText(QStringLiteral("Cafe")));
    ASSERT_TRUE(waitFor([&] { return ended == 1; }, 60000)) << qPrintable(trace());

    DestinationWindowModel *window = tab->destinationWindow();
    window->open(QString());
    const QList<DestinationWindowModel::Row> rows = window->rows();
    ASSERT_EQ(rows.size(), 2);
    ASSERT_EQ(rows.at(1).name, "Cafe");
    window->selectRow(1);
    window->ok();
    ASSERT_TRUE(waitFor([&] { return ended == 2; }, 60000)) << qPrintable(trace());

    EXPECT_EQ(read("gio-args"), QStringLiteral("mount\nsmb://admin@127.0.0.1/\nmount\nsmb://admin@127.0.0.1/\n"));
    EXPECT_EQ(HVLocalizedString(QStringLiteral("WifiDeviceSMBPassword")), QStringLiteral("qelto"));
    EXPECT_EQ(read("gio-password"), QStringLiteral("[qelto][qelto]"));
}
#endif

// The watcher: the first read is where it starts; each differing read
// is a change, a read without a network keeps the name it knew.
TEST(WifiNetworkWatcher, ReadsThatDifferAreChangesAndEachIsTraced)
{
    TestRoot root;
    LogFile::prepareFolderForKey("InteractiveTraceFilePath");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    std::mutex mutex;
    QStringList reads{"Home", "Home", QString(), "Cafe", "", QString()};
    WifiNetworkWatcher watcher;
    int readsDone = 0;
    QObject::connect(&watcher, &WifiNetworkWatcher::readDone, [&] { ++readsDone; });
    watcher.setReader([&] {
        std::lock_guard lock(mutex);
        return reads.takeFirst();
    });
    QStringList calls;
    watcher.setHooks({[&](const QString &previous) { calls << "-" + previous; },
                      [&](const QString &current) { calls << "+" + current; }});
    watcher.start();
    ASSERT_TRUE(waitFor([&] { return readsDone == 1; }));
    EXPECT_EQ(watcher.currentSSID(), "Home");
    for (int i = 2; i <= 6; ++i) {
        clock.advance(WifiNetworkWatcher::kPollMs);
        ASSERT_TRUE(waitFor([&] { return readsDone == i; })) << i;
    }
    Timing::setClock(nullptr);
    EXPECT_EQ(calls, QStringList({"-Home", "+", "-Home", "+Cafe", "-Cafe", "+"}));
    EXPECT_EQ(watcher.currentSSID(), "");
    QFile f(LogFile::pathForKey("InteractiveTraceFilePath"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The application's trace entries are not line-separated.
    QStringList changes;
    static const QRegularExpression change(QStringLiteral("Wi-Fi network changed from \"[^\"]*\" to \"[^\"]*\""));
    for (auto it = change.globalMatch(QString::fromUtf8(f.readAll())); it.hasNext();)
        changes << it.next().captured();
    EXPECT_EQ(changes, QStringList({"Wi-Fi network changed from \"Home\" to \"\"",
                                    "Wi-Fi network changed from \"Home\" to \"Cafe\"",
                                    "Wi-Fi network changed from \"Cafe\" to \"\""}));
}

} // namespace
