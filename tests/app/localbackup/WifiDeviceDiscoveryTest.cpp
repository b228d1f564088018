// Wi-Fi drives found on the network: the answers a search reads (a table),
// the descriptions it believes, and the search itself against the device
// stand-in over real sockets on 127.0.0.1: the datagram it sends, one
// fetch per address, the drive listed in the destination window
// (screenshot), and the chosen drive's share asked of gio with nothing
// secret on its command line.
#include "DriveTableFixture.h"
#include "EventLoopWait.h"
#include "WifiDeviceStandin.h"

#include "DestinationWindow.h"
#include "WifiDestinations.h"
#include "WifiDeviceDiscovery.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

// Tests WifiDeviceDiscovery from its parsers up to the mounted share. The parsers get literal
// bytes and the search's end is checked on a fake clock; the other tests send a real datagram to
// loopback, where an accepted answer leads to an HTTP fetch and a parsed description becomes a
// device. Answers come from DeviceStandin, or from a small UDP responder written in the test where
// repeated, foreign or changing answers are needed. WifiDestinations carries the devices into the
// window's model. That something does not happen cannot be waited for, so those checks first run
// the event loop for a fixed time on a condition that stays false.
const QHostAddress kLoopback(QHostAddress::LocalHost);

// An answer can name any address, and the search fetches what it accepts. Holding the address to
// http, to rootDesc.xml and to the sender's own IP keeps an answer from directing the fetch to
// another host.
TEST(WifiDeviceDiscoveryAnswers, OnlyUpperCaseLocationsOfTheSenderItself)
{
    struct Case {
        const char *what;
        QByteArray answer;
        QString sender;
        QStringList expected;
    };
    // Ends after its second header without the empty line, so a case can add its own LOCATION
    // lines. Several accepted cases leave the empty line out altogether: the parser must not
    // depend on it.
    const QByteArray head = "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:MediaServer:1\r\n";
    const QList<Case> cases{
        {"the sender's own description", head + "LOCATION: http://192.168.1.1:8200/rootDesc.xml\r\n\r\n",
         "192.168.1.1", {"http://192.168.1.1:8200/rootDesc.xml"}},
        {"without a blank", head + "LOCATION:http://192.168.1.1/rootDesc.xml\r\n", "192.168.1.1",
         {"http://192.168.1.1/rootDesc.xml"}},
        {"sender written as IPv6", head + "LOCATION: http://192.168.1.1/rootDesc.xml\r\n", "::ffff:192.168.1.1",
         {"http://192.168.1.1/rootDesc.xml"}},
        {"header not upper case", head + "Location: http://192.168.1.1/rootDesc.xml\r\n", "192.168.1.1", {}},
        {"another host than the sender", head + "LOCATION: http://10.0.0.9/rootDesc.xml\r\n", "192.168.1.1", {}},
        {"a host name", head + "LOCATION: http://router.local/rootDesc.xml\r\n", "192.168.1.1", {}},
        {"no rootDesc.xml", head + "LOCATION: http://192.168.1.1/desc.xml\r\n", "192.168.1.1", {}},
        {"not http", head + "LOCATION: file://192.168.1.1/rootDesc.xml\r\n", "192.168.1.1", {}},
        {"credentials in the address", head + "LOCATION: http://u:p@192.168.1.1/rootDesc.xml\r\n", "192.168.1.1", {}},
        {"a second LOCATION on the line ends the first",
         head + "LOCATION: http://192.168.1.1/rootDesc.xmlLOCATION: http://10.0.0.9/rootDesc.xml\r\n", "192.168.1.1",
         {"http://192.168.1.1/rootDesc.xml"}},
        {"two lines, one address", head + "LOCATION: http://192.168.1.1/rootDesc.xml\r\nLOCATION: http://192.168.1.1/rootDesc.xml\r\n",
         "192.168.1.1", {"http://192.168.1.1/rootDesc.xml"}},
        {"not an answer", "garbage rootDesc.xml", "192.168.1.1", {}},
    };
    for (const Case &c : cases) {
        QStringList got;
        for (const WifiDeviceDiscovery::Location &location : WifiDeviceDiscovery::locationsOf(c.answer, QHostAddress(c.sender)))
            got << location.url.toString();
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // Remembered as received, blanks included; fetched without them.
    const auto first = [](const QByteArray &line) {
        // value(0) gives an empty Location when nothing was accepted, so the comparisons below
        // fail with a readable message instead of running past the end of the list.
        return WifiDeviceDiscovery::locationsOf("HTTP/1.1 200 OK\r\n" + line + "\r\n\r\n", QHostAddress("192.168.1.1")).value(0);
    };
    EXPECT_EQ(first("LOCATION: http://192.168.1.1/rootDesc.xml").received, QStringLiteral(" http://192.168.1.1/rootDesc.xml"));
    EXPECT_EQ(first("LOCATION:http://192.168.1.1/rootDesc.xml").received, QStringLiteral("http://192.168.1.1/rootDesc.xml"));
    // The two spellings differ as received but share one URL. The search relies on both: the
    // received text decides whether an address is new, the URL what is fetched.
    // ANewAddressFetchesEveryKnownOneAgain shows the effect.
    EXPECT_EQ(first("LOCATION: http://192.168.1.1/rootDesc.xml").url, first("LOCATION:http://192.168.1.1/rootDesc.xml").url);
}

TEST(WifiDeviceDiscoveryAnswers, DescriptionsWithANameAndATypeAreDevices)
{
    const QUrl address(QStringLiteral("http://192.168.1.1:8200/rootDesc.xml"));
    const auto description = [](const QByteArray &device) {
        return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>" + device
               + "</device></root>";
    };
    const auto found = WifiDeviceDiscovery::parseDescription(
        description("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName> Den Drive </friendlyName>"),
        address);
    ASSERT_TRUE(found);
    // The blanks around the name in the XML are cut off.
    EXPECT_EQ(found->name, QStringLiteral("Den Drive"));
    EXPECT_EQ(found->address, QStringLiteral("192.168.1.1:8200"));
    EXPECT_EQ(found->host, QStringLiteral("192.168.1.1"));
    // Any device type; an address naming no port gives the host alone.
    const auto router = WifiDeviceDiscovery::parseDescription(
        description("<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><friendlyName>Router</friendlyName>"),
        QUrl(QStringLiteral("http://192.168.1.1/rootDesc.xml")));
    ASSERT_TRUE(router);
    EXPECT_EQ(router->deviceType, QStringLiteral("urn:schemas-upnp-org:device:InternetGatewayDevice:1"));
    EXPECT_EQ(router->address, QStringLiteral("192.168.1.1"));

    struct Case {
        const char *what;
        QByteArray xml;
    };
    // Type and name must both belong to the outer device: "Inner" sits in the deviceList and does
    // not stand in for the missing name.
    const QList<Case> refused{
        {"no device type", description("<friendlyName>Router</friendlyName>")},
        {"no name", description("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>")},
        {"the name of an embedded device only",
         description("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
                     "<deviceList><device><friendlyName>Inner</friendlyName></device></deviceList>")},
        {"not XML", "<root><device><friendlyName>x</friendlyName>"},
        {"empty", ""},
    };
    for (const Case &c : refused)
        EXPECT_FALSE(WifiDeviceDiscovery::parseDescription(c.xml, address)) << c.what;
}

// In fake time the first search starts at 0 s and the second at 6 s. At 11 s the first one's ten
// seconds are over but the second still runs; at 16 s the second one's are over too.
TEST(WifiDeviceDiscoveryAnswers, EachSearchEndsTenSecondsAfterItsOwnStart)
{
    Timing::FakeClock clock;
    // Set before the search starts so that its ten seconds run on this clock; the test then takes
    // no real waiting.
    Timing::setClock(&clock);
    WifiDeviceDiscovery discovery;
    discovery.setSearchAddress(kLoopback, 9);   // nothing answers there
    discovery.search();
    clock.advance(6000);
    discovery.search();   // "search again" while the first runs
    clock.advance(5000);  // the first search's close is due: it ends nothing
    EXPECT_TRUE(discovery.isSearching());
    clock.advance(5000);
    EXPECT_FALSE(discovery.isSearching());
    // The clock is shared by the whole process and this one is a local variable, so it has to be
    // taken out before the function ends. The checks above are EXPECTs, which go on after a
    // failure, so this line is still reached.
    Timing::setClock(nullptr);
}

// The device stand-in answering searches, under the given friendly name.
class DeviceStandin : public WifiDeviceStandin {
public:
    DeviceStandin(const QString &dir, const QString &name)
        : WifiDeviceStandin(dir, {"--friendly-name", name, "--ssdp-port", "0"})
    {
    }
};

// The program kind is process-wide. It is set after the base SetUp and put back to Daemon before
// the base TearDown, so that tests run later in the same process do not see Application.
class WifiDeviceDiscoveryTest : public DriveTableFixture {
protected:
    void SetUp() override
    {
        DriveTableFixture::SetUp();
        Program::setKind(ProgramKind::Application);
    }
    void TearDown() override
    {
        Program::setKind(ProgramKind::Daemon);
        DriveTableFixture::TearDown();
    }
};

TEST_F(WifiDeviceDiscoveryTest, TheStandinAnswersAndTheDriveIsListedInTheWindow)
{
    DeviceStandin device(root.file("/device"), QStringLiteral("Den Drive"));
    ASSERT_TRUE(device.searchPort());
    DestinationVolumes volumes(files);
    volumes.build();
    DestinationWindowModel model(&volumes);
    WifiDestinations wifi(&model);
    wifi.discovery()->setSearchAddress(kLoopback, device.searchPort());
    DestinationWindow window(&model);

    window.openOn(QStringLiteral("Backup"));
    ASSERT_TRUE(waitFor([&] { return window.table()->rowCount() == 3; }));
    EXPECT_EQ(window.table()->item(2, 0)->text(), QStringLiteral("Den Drive (Wi-Fi drive)"));
    // The row keeps the address with its HTTP port, though the list shows just the friendly name.
    EXPECT_EQ(model.rows().at(2).deviceAddress, QStringLiteral("127.0.0.1:%1").arg(device.httpPort()));

    // The search as it went out: its five lines and the empty line.
    const QList<QJsonObject> requests = device.requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().value("method").toString(), QStringLiteral("M-SEARCH"));
    // HOST still names the multicast group although the datagram went to loopback:
    // setSearchAddress changes where the search is sent, not what it says. The two empty strings
    // come from splitting at the line ends, one for the empty line and one for what follows it.
    EXPECT_EQ(requests.first().value("lines").toArray(),
              (QJsonArray{"M-SEARCH * HTTP/1.1", "HOST:239.255.255.250:1900", "MAN:\"ssdp:discover\"",
                          "ST:urn:schemas-upnp-org:device:MediaServer:1", "MX:5", "", ""}));
    EXPECT_EQ(device.count("GET"), 1);

    // Search again, offered once the search has ended: the address is
    // known, nothing is fetched anew and the drive is listed once.
    auto *again = window.findChild<QPushButton *>("localDestinationSearchAgain");
    EXPECT_FALSE(again->isEnabled());
    // This search runs on the real clock for its full ten seconds, hence the long limit.
    ASSERT_TRUE(waitFor([&] { return !wifi.discovery()->isSearching(); }, 60000));
    ASSERT_TRUE(waitFor([&] { return again->isEnabled(); }));
    again->click();
    EXPECT_FALSE(again->isEnabled());
    ASSERT_TRUE(waitFor([&] { return device.count("M-SEARCH") == 2; }));
    // Gives an unwanted second fetch 300 ms to reach the device before the count is checked.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(device.count("GET"), 1);
    EXPECT_EQ(window.table()->rowCount(), 3);

    // QPixmap::save does not create folders, so the folder has to exist first.
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    window.table()->selectRow(2);
    window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/local-destination-wifi-drive.png"));
    window.cancelButton()->click();
    // The second search is still within its ten seconds here, so it is the cancelled window that
    // ends it.
    EXPECT_FALSE(wifi.discovery()->isSearching());
}

TEST_F(WifiDeviceDiscoveryTest, RepeatedAndForeignAnswersStartNoFetch)
{
    DeviceStandin device(root.file("/device"), QStringLiteral("Den Drive"));
    ASSERT_TRUE(device.httpPort());
    // A responder on the network that answers every search four times:
    // twice with the device's address, once naming another host, once
    // with a lower-case header.
    QUdpSocket responder;
    ASSERT_TRUE(responder.bind(kLoopback, 0));
    const QByteArray location = "http://127.0.0.1:" + QByteArray::number(device.httpPort()) + "/rootDesc.xml";
    QObject::connect(&responder, &QUdpSocket::readyRead, [&] {
        // Reads until nothing is pending: several datagrams can arrive under one readyRead, and
        // the signal does not come again for those left unread.
        while (responder.hasPendingDatagrams()) {
            const QNetworkDatagram search = responder.receiveDatagram();
            for (const QByteArray &line : {"LOCATION: " + location, "LOCATION: " + location,
                                           QByteArray("LOCATION: http://127.0.0.2:1/rootDesc.xml"), "Location: " + location})
                responder.writeDatagram("HTTP/1.1 200 OK\r\n" + line + "\r\n\r\n", search.senderAddress(),
                                        quint16(search.senderPort()));
        }
    });
    WifiDeviceDiscovery discovery;
    discovery.setSearchAddress(kLoopback, responder.localPort());
    discovery.search();
    ASSERT_TRUE(waitFor([&] { return discovery.devices().size() == 1; }));
    waitFor([] { return false; }, 300);
    EXPECT_EQ(discovery.fetchesStarted(), 1);
    EXPECT_EQ(device.count("GET"), 1);
}

// No answer comes (multicast dropped), but the Wi-Fi gateway is the
// configured device: its description is fetched directly, once.
TEST_F(WifiDeviceDiscoveryTest, TheGatewayDeviceIsAskedDirectly)
{
    DeviceStandin device(root.file("/device"), QStringLiteral("Gateway Drive"));
    ASSERT_TRUE(device.httpPort());
    root.makeDir(QStringLiteral("/sys/class/net/wlan0/wireless"));
    // The route table writes addresses as hexadecimal with the bytes reversed on little-endian
    // machines: 0100007F is 127.0.0.1. Destination 00000000 makes it the default route, and the
    // wireless folder above marks wlan0 as a Wi-Fi interface.
    root.writeFile(QStringLiteral("/proc/net/route"),
                   "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                   "wlan0\t00000000\t0100007F\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
    // Starts from the built-in table and replaces one key, so the other settings keep their
    // values. The host written here has to be the gateway of the route above, or the direct fetch
    // would not take place.
    QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Application))).toMap();
    table.insert("WifiDeviceDefaultAddress", QStringLiteral("127.0.0.1:%1").arg(device.httpPort()));
    const QString tablePath = root.file("/settings-table.plist");
    ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));
    WifiDeviceDiscovery discovery;
    discovery.setSearchAddress(kLoopback, 9);   // nothing answers there
    discovery.search();
    // Kept in a variable instead of asserted here: a failing ASSERT leaves the function at once,
    // and the replaced settings table would stay loaded for later tests. It is checked after the
    // reset.
    const bool found = waitFor([&] { return discovery.devices().size() == 1; });
    // A second search with the same gateway: the GET count of 1 below shows that a known address
    // is not fetched again.
    discovery.search();
    waitFor([] { return false; }, 300);
    SettingsKeyTable::reset();
    ASSERT_TRUE(found);
    EXPECT_EQ(discovery.devices().first().name, QStringLiteral("Gateway Drive"));
    EXPECT_EQ(device.count("GET"), 1);
}

TEST_F(WifiDeviceDiscoveryTest, AnOversizedDescriptionIsDropped)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(kLoopback, 0));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            s->readAll();
            // Well-formed, with a type and a name that would be accepted, so size is the one
            // reason left to drop it. The filler alone is 70 * 1024 = 71680 bytes.
            const QByteArray body = "<root><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
                                    "<friendlyName>Big</friendlyName><x>" + QByteArray(70 * 1024, 'a') + "</x></device></root>";
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        });
    });
    QUdpSocket responder;
    ASSERT_TRUE(responder.bind(kLoopback, 0));
    QObject::connect(&responder, &QUdpSocket::readyRead, [&] {
        const QNetworkDatagram search = responder.receiveDatagram();
        responder.writeDatagram("HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:" + QByteArray::number(server.serverPort())
                                    + "/rootDesc.xml\r\n\r\n",
                                search.senderAddress(), quint16(search.senderPort()));
    });
    WifiDeviceDiscovery discovery;
    discovery.setSearchAddress(kLoopback, responder.localPort());
    discovery.search();
    // Waits for the fetch to start and then gives it a second to finish. Without this step an
    // empty device list would prove nothing, as it is empty before the fetch too.
    ASSERT_TRUE(waitFor([&] { return discovery.fetchesStarted() == 1; }));
    waitFor([] { return false; }, 1000);
    EXPECT_TRUE(discovery.devices().isEmpty());
}

// The search socket may broadcast and waits at most 60 s to send.
TEST_F(WifiDeviceDiscoveryTest, TheSearchSocketBroadcastsWithASendTimeOut)
{
    WifiDeviceDiscovery discovery;
    discovery.setSearchAddress(kLoopback, 9);   // nothing answers there
    discovery.search();
    // The socket is a child object of the discovery, which lets the test reach it without an
    // accessor.
    auto *socket = discovery.findChild<QUdpSocket *>();
    ASSERT_TRUE(socket && socket->state() == QAbstractSocket::BoundState);
    int on = 0;
    socklen_t size = sizeof on;
    ASSERT_EQ(::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &on, &size), 0);
    EXPECT_EQ(on, 1);
    timeval timeout{};
    // getsockopt writes the length it used back into size, so it has to be set again for the
    // larger timeval.
    size = sizeof timeout;
    ASSERT_EQ(::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_SNDTIMEO, &timeout, &size), 0);
    EXPECT_EQ(timeout.tv_sec, 60);
    discovery.stop();
}

// Each new address fetches every known one again; the same address with a
// blank before it is a new one; a device named like a row the window
// shows is not listed.
TEST_F(WifiDeviceDiscoveryTest, ANewAddressFetchesEveryKnownOneAgain)
{
    DeviceStandin den(root.file("/den"), QStringLiteral("Den Drive"));
    // Named like a drive of the fixture on purpose: its description is fetched, yet it must not
    // become a second "Backup" row.
    DeviceStandin attic(root.file("/attic"), QStringLiteral("Backup"));
    ASSERT_TRUE(den.httpPort() && attic.httpPort());
    const auto location = [](const DeviceStandin &d) {
        return "http://127.0.0.1:" + QByteArray::number(d.httpPort()) + "/rootDesc.xml";
    };
    // The responder's lambda holds this list by reference, so assigning to it before a search
    // changes what that search is answered.
    QList<QByteArray> lines;   // what the responder answers to the next search
    QUdpSocket responder;
    ASSERT_TRUE(responder.bind(kLoopback, 0));
    QObject::connect(&responder, &QUdpSocket::readyRead, [&] {
        while (responder.hasPendingDatagrams()) {
            const QNetworkDatagram search = responder.receiveDatagram();
            for (const QByteArray &line : std::as_const(lines))
                responder.writeDatagram("HTTP/1.1 200 OK\r\n" + line + "\r\n\r\n", search.senderAddress(),
                                        quint16(search.senderPort()));
        }
    });
    DestinationVolumes volumes(files);
    volumes.build();
    DestinationWindowModel model(&volumes);
    WifiDestinations wifi(&model);
    const auto shown = [&] {
        QStringList names;
        for (const DestinationWindowModel::Row &row : model.rows())
            names << row.name;
        return names;
    };
    // Without a "Backup" row from the start, leaving the attic device out later would have no
    // cause.
    ASSERT_TRUE(shown().contains(QStringLiteral("Backup")));
    WifiDeviceDiscovery *discovery = wifi.discovery();
    discovery->setSearchAddress(kLoopback, responder.localPort());

    lines = {"LOCATION: " + location(den), "LOCATION: " + location(den)};
    discovery->search();
    ASSERT_TRUE(waitFor([&] { return discovery->devices().size() == 1; }));
    EXPECT_EQ(discovery->fetchesStarted(), 1);

    // A second device: both descriptions are fetched.
    lines = {"LOCATION: " + location(attic)};
    discovery->search();
    ASSERT_TRUE(waitFor([&] { return den.count("GET") == 2 && attic.count("GET") == 1; }));
    // One fetch from the first search and two from this one: 1 + 2 = 3.
    EXPECT_EQ(discovery->fetchesStarted(), 3);
    // "Backup" is a drive the window shows already.
    waitFor([] { return false; }, 300);
    ASSERT_EQ(discovery->devices().size(), 1);
    EXPECT_EQ(discovery->devices().first().name, QStringLiteral("Den Drive"));

    // The first address again without its blank: a new one, so all three
    // again (the two that are one address once: one fetch at a time).
    lines = {"LOCATION:" + location(den)};
    // The known addresses are now den with a blank, attic with a blank and den without one.
    discovery->search();
    ASSERT_TRUE(waitFor([&] { return den.count("GET") == 3 && attic.count("GET") == 2; }))
        << den.count("GET") << " " << attic.count("GET");
    // 3 + 2 = 5 and not 6, because the two spellings of den are one URL and share a fetch.
    EXPECT_EQ(discovery->fetchesStarted(), 5);
    waitFor([] { return false; }, 300);
    // Den has been fetched three times by now and is still one device.
    EXPECT_EQ(discovery->devices().size(), 1);
    discovery->stop();
}

TEST_F(WifiDeviceDiscoveryTest, ChoosingTheDriveMountsItsShareWithGio)
{
    // On the device's network: a Wi-Fi interface with a default route, and
    // a gio that asks for the password and records what it got.
    root.makeDir(QStringLiteral("/sys/class/net/wlan0/wireless"));
    root.writeFile(QStringLiteral("/proc/net/route"),
                   "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                   "wlan0\t00000000\t0100007F\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
    // Stands in for gio: it writes its arguments to a file, one per line, then prompts, reads a
    // line and stores that in a second file. Arguments and prompt can so be checked apart.
    const QString gio = root.writeFile(QStringLiteral("/usr/bin/gio"),
                                       "#!/bin/sh\n"
                                       "printf '%s\\n' \"$@\" > \"$SOLVANE_ROOT/gio-args\"\n"
                                       "printf 'Password: '; read p\n"
                                       "printf '%s' \"$p\" > \"$SOLVANE_ROOT/gio-password\"\n");
    ::chmod(QFile::encodeName(gio).constData(), 0755);
    DeviceStandin device(root.file("/device"), QStringLiteral("Den Drive"));
    DestinationVolumes volumes(files);
    volumes.build();
    DestinationWindowModel model(&volumes);
    WifiDestinations wifi(&model);
    wifi.discovery()->setSearchAddress(kLoopback, device.searchPort());
    // Opening the model is enough to start the search; no window is built here.
    model.open(QString());
    ASSERT_TRUE(waitFor([&] { return model.rows().size() == 3; }));
    // Made before ok(), so that an end which comes quickly is not missed.
    QSignalSpy ended(&wifi, &WifiDestinations::mountEnded);
    model.selectRow(2);
    ASSERT_TRUE(model.ok());
    ASSERT_TRUE(waitFor([&] { return ended.size() == 1; }));
    EXPECT_TRUE(ended.first().at(1).toBool());
    QFile args(root.file("/gio-args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The whole file is compared, so an extra argument, such as a password, would fail here. The
    // share is named by the device's host alone, without the HTTP port it was found under.
    EXPECT_EQ(args.readAll(), QByteArray("mount\nsmb://admin@127.0.0.1/\n"));
    EXPECT_TRUE(QFile::exists(root.file("/gio-password")));   // answered on its standard input
}

} // namespace
