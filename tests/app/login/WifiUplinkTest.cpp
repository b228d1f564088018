// The Wi-Fi drive's way out of a failed sign-in: this computer's Wi-Fi
// gateway is the device (route-table and interface fixtures), the public
// web site refuses, and the device and NetworkManager stand-ins play the
// drive and the Wi-Fi. Checked: the device requests in order (their
// parameter names only, as the stand-in logs them), the views' texts, the
// network password on nmcli's standard input and never among its
// arguments, and the sign-in that runs again once the network is joined.
#include "LoginTestSupport.h"
#include "WifiDeviceStandin.h"

#include "LoginViewController.h"
#include "WifiUplinkController.h"
#include "WifiUplinkWindow.h"
#include "platform/Timing.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#if defined(WIFIDAV_STANDIN) && defined(NMCLI_STANDIN)

namespace {

using View = WifiUplinkController::View;

class WifiUplinkTest : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        // Wi-Fi through the device at 127.0.0.1.
        wifiThroughLoopback(*mRoot);
        // The directory has to exist first, as QFile::link does not create missing parents.
        mRoot->makeDir(QStringLiteral("/usr/bin"));
        ASSERT_TRUE(QFile::link(QStringLiteral(NMCLI_STANDIN), mRoot->file(QStringLiteral("/usr/bin/nmcli"))));
        // One network per line as name:BSSID, with the colons inside the BSSID escaped by a
        // backslash. The order matters: the tests pick Home as row 0 and Cafe as row 1.
        mRoot->writeFile(QStringLiteral("/wifi/networks"), "Home:AA\\:BB\\:CC\\:DD\\:EE\\:01\n"
                                                           "Cafe:AA\\:BB\\:CC\\:DD\\:EE\\:02\n");
        // Two separate joins need the password: this file serves the computer's own through nmcli,
        // the next one the device's uplink. Cafe has no entry in either.
        mRoot->writeFile(QStringLiteral("/wifi/passwords"), "Home\thome pass&1\n");
        mRoot->writeFile(QStringLiteral("/uplink-password"), "home pass&1\n");
        // Nothing is expected to listen on port 1 of the loopback, so the check of the public web
        // site is refused at once instead of running into a timeout.
        setSetting(QStringLiteral("PublicWebSiteAddress"), QStringLiteral("http://127.0.0.1:1/"));
    }
    void TearDown() override
    {
        // WifiUplinkFlow hands out its controller through a static call, so a flow left running
        // would reach into the next test. It is cancelled while the device still exists and before
        // the fixture's root goes.
        WifiUplinkFlow::controller()->cancel();
        mDevice.reset();
        LoginFixture::TearDown();
    }
    void startDevice(const QStringList &extra = {})
    {
        mDevice = std::make_unique<WifiDeviceStandin>(mRoot->file(QStringLiteral("/device")),
                                                      QStringList{"--uplink-ssid", "Home", "--uplink-password-file",
                                                                  mRoot->file(QStringLiteral("/uplink-password"))}
                                                          + extra);
        ASSERT_TRUE(mDevice->httpPort());
        setSetting(QStringLiteral("WifiDeviceDefaultAddress"), QStringLiteral("127.0.0.1:%1").arg(mDevice->httpPort()));
    }
    QList<QJsonObject> nmcliCalls() const
    {
        QList<QJsonObject> out;
        QFile f(mRoot->file(QStringLiteral("/wifi/nmcli.jsonl")));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
    // Runs the device's set-up through its two pauses on a fake clock.
    static void throughPauses(WifiUplinkController *controller, Timing::FakeClock &clock)
    {
        // The pauses are listed in the order the controller takes them. Waiting for pausing()
        // before each step makes sure the clock moves only once that pause has begun.
        for (qint64 pause : {WifiUplinkController::kSetToActiveMs, WifiUplinkController::kActiveToStateMs}) {
            ASSERT_TRUE(waitFor([&] { return controller->pausing(); }));
            clock.advance(pause);
        }
    }

    std::unique_ptr<WifiDeviceStandin> mDevice;
};

// The whole way through, using the shared controller and its window. The first sign-in fails
// because no account service runs yet; the test starts one later and never calls signIn again, so
// the signedIn signal can come only from the flow's own retry.
TEST_F(WifiUplinkTest, OpenDeviceGoesToTheNetworksAndConnectSignsInAgain)
{
    startDevice();
    LoginViewController login;
    QString failure;
    EXPECT_FALSE(signIn(login, QStringLiteral("alice"), QStringLiteral("secret"), &failure));
    WifiUplinkController *uplink = WifiUplinkFlow::controller();
    // Being in the Networks view is not enough: the list is compared below, so the work behind it
    // must be over too.
    ASSERT_TRUE(waitFor([&] { return uplink->view() == View::Networks && !uplink->busy(); }));

    // The empty administrator password was taken: pwdchk, then userlock.
    EXPECT_EQ(mDevice->webCalls(), (QStringList{"pwdchk get", "userlock get"}));
    // pwd1 is sent even though the password is empty. The web site check does not show up here, as
    // it went to another port.
    EXPECT_EQ(mDevice->requests().first().value("params").toArray(),
              (QJsonArray{"fname", "opt", "name", "pwd1", "function"}));
    EXPECT_EQ(uplink->networks(), (QList<WifiUplinkController::Network>{{"Home", "AA:BB:CC:DD:EE:01"},
                                                                         {"Cafe", "AA:BB:CC:DD:EE:02"}}));
    WifiUplinkWindow *window = WifiUplinkFlow::window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->networkTable()->rowCount(), 2);
    EXPECT_TRUE(window->connectButton()->isEnabled());
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/wifi-uplink-networks.png"));

    // The account service is there once the network is joined.
    addAccount(QStringLiteral("alice"), QStringLiteral("secret"));
    startService();
    bool signedIn = false;
    QObject::connect(&login, &LoginViewController::signedIn, [&] { signedIn = true; });
    // The window that hides itself at the flow's end disconnects nothing.
    int disconnects = 0;
    // The action is kept by WifiUplinkFlow beyond this scope while the lambda refers to a local
    // counter, so it must be set back to nullptr before the test ends.
    WifiUplinkFlow::setClosedAction([&] { ++disconnects; });
    Timing::FakeClock clock;
    // Installed before the click so that both pauses are measured on the fake clock from their
    // start. It is a local, so it is taken out again right after them, and the sign-in that
    // follows runs on real time.
    Timing::setClock(&clock);
    window->networkTable()->selectRow(0);
    window->networkPasswordField()->setText(QStringLiteral("home pass&1"));
    window->connectButton()->click();
    // Checked with no wait in between: the click itself has to set the text.
    EXPECT_EQ(uplink->indicatorText(), WifiUplinkController::connectingText());
    throughPauses(uplink, clock);
    Timing::setClock(nullptr);
    ASSERT_TRUE(waitFor([&] { return signedIn; }));
    EXPECT_EQ(uplink->view(), View::None);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(disconnects, 0);
    WifiUplinkFlow::setClosedAction(nullptr);

    // Set, activate, state, in that order, after the sign-in check.
    EXPECT_EQ(mDevice->webCalls().mid(2), (QStringList{"wifi_client set", "wifi_active set", "wifi_client get"}));
    // The scan is logged here as well, so the join is looked for in the last call. With --ask
    // nmcli prompts for the password, which is why the arguments hold none.
    const QList<QJsonObject> calls = nmcliCalls();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last().value("args").toArray(),
              (QJsonArray{"--ask", "device", "wifi", "connect", "Home", "bssid", "AA:BB:CC:DD:EE:01"}));
    QFile log(mDevice->log());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QFile nmcliLog(mRoot->file(QStringLiteral("/wifi/nmcli.jsonl")));
    ASSERT_TRUE(nmcliLog.open(QIODevice::ReadOnly));
    // Three places are searched: the device's log, nmcli's log and the program's own trace.
    for (const QByteArray &written : {log.readAll(), nmcliLog.readAll(), trace().toUtf8()})
        EXPECT_FALSE(written.contains("home pass")) << "the network password was written down";
}

// A thin client's login window is offered nothing; a single sign-on
// account, once the network is joined, is handed to the single sign-on
// view instead of the password sign-in running again.
TEST_F(WifiUplinkTest, ThinClientsGetNoOfferAndSingleSignOnSignsInItsOwnWay)
{
    startDevice();
    LoginViewController login;
    login.setThinClient(true);
    EXPECT_FALSE(signIn(login, QStringLiteral("alice"), QStringLiteral("secret")));
    WifiUplinkController *uplink = WifiUplinkFlow::controller();
    // The condition never holds, so this simply lets 300 ms pass. That something does not happen
    // can be checked only after it has had time to happen.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(uplink->view(), View::None);
    EXPECT_TRUE(mDevice->webCalls().isEmpty());

    login.setThinClient(false);
    int failures = 0, singleSignOn = 0;
    // Connected after the thin client's attempt, so that its failure is not counted and failures
    // stands for the single sign-on attempt alone.
    QObject::connect(&login, &LoginViewController::failed, [&] { ++failures; });
    QObject::connect(&login, &LoginViewController::singleSignOnAgainRequested, [&] { ++singleSignOn; });
    login.performLogin(QVariantMap{{"username", "alice"}, {"password", "token-secret"}, {"loginType", "sso"}});
    ASSERT_TRUE(waitFor([&] { return uplink->view() == View::Networks && !uplink->busy(); }));
    ASSERT_EQ(failures, 1);
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    uplink->connectNetwork(0, QStringLiteral("home pass&1"));
    throughPauses(uplink, clock);
    Timing::setClock(nullptr);
    ASSERT_TRUE(waitFor([&] { return singleSignOn == 1; }));
    EXPECT_EQ(uplink->view(), View::None);
    EXPECT_EQ(login.currentView(), LoginViewKind::SingleSignOn);
    // No account service runs in this test, so a password sign-in started by mistake would fail
    // within this time and raise failures to 2.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(failures, 1);   // no password sign-in ran again
    EXPECT_FALSE(login.isSigningIn());
}

// The user closes the network window: the flow starts afresh and the
// program disconnects, once.
TEST_F(WifiUplinkTest, ClosingTheNetworkWindowDisconnects)
{
    startDevice();
    LoginViewController login;
    EXPECT_FALSE(signIn(login, QStringLiteral("alice"), QStringLiteral("secret")));
    WifiUplinkController *uplink = WifiUplinkFlow::controller();
    ASSERT_TRUE(waitFor([&] { return uplink->view() == View::Networks && !uplink->busy(); }));
    WifiUplinkWindow *window = WifiUplinkFlow::window();
    ASSERT_TRUE(window && window->isVisible());
    int disconnects = 0;
    WifiUplinkFlow::setClosedAction([&] { ++disconnects; });
    // The counterpart of the first test, where the window hid itself and the count stayed 0. The
    // view, the window and the count are checked without waiting, so close() must do all of it
    // before it returns.
    window->close();
    EXPECT_EQ(uplink->view(), View::None);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(disconnects, 1);
    WifiUplinkFlow::setClosedAction(nullptr);
}

// Uses a controller of its own and enters the flow through signInFailed, without a login view. As
// the device has an administrator password, the empty one is not accepted and the flow stops at
// DeviceSignIn.
TEST_F(WifiUplinkTest, DeviceSignInTextsAndTheNetworkItDoesNotJoin)
{
    mRoot->writeFile(QStringLiteral("/admin-password"), "dev1ce\n");
    startDevice({"--admin-password-file", mRoot->file(QStringLiteral("/admin-password"))});
    WifiUplinkController uplink;
    uplink.signInFailed({});
    ASSERT_TRUE(waitFor([&] { return uplink.view() == View::DeviceSignIn; }));

    struct Case {
        QString user, password, shown;
    };
    // With both fields empty the user name is reported first. A wrong password and an unknown user
    // get the same text, and the view stays put after each attempt.
    for (const Case &c : QList<Case>{{"", "", WifiUplinkController::emptyUserText()},
                                     {"admin", "", WifiUplinkController::emptyPasswordText()},
                                     {"admin", "wrong", WifiUplinkController::invalidText()},
                                     {"someone", "dev1ce", WifiUplinkController::invalidText()}}) {
        uplink.connectToDevice(c.user, c.password);
        ASSERT_TRUE(waitFor([&] { return !uplink.busy(); }));
        EXPECT_EQ(uplink.deviceError(), c.shown) << c.user.toStdString() << "/" << c.password.toStdString();
        EXPECT_EQ(uplink.view(), View::DeviceSignIn);
    }
    WifiUplinkWindow window(&uplink);
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/wifi-uplink-device-sign-in.png"));

    uplink.connectToDevice(QStringLiteral("admin"), QStringLiteral("dev1ce"));
    ASSERT_TRUE(waitFor([&] { return uplink.view() == View::Networks && !uplink.busy(); }));

    // The café's network: the device gets no address there.
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    // Row 1 is Cafe, while the device can join only Home. Both pauses are still gone through, so
    // the failure comes out only when the state is asked for at the end.
    uplink.connectNetwork(1, QStringLiteral("whatever"));
    throughPauses(&uplink, clock);
    Timing::setClock(nullptr);
    ASSERT_TRUE(waitFor([&] { return !uplink.busy(); }));
    EXPECT_EQ(uplink.indicatorText(), WifiUplinkController::authenticationFailedText());
    EXPECT_TRUE(uplink.indicatorIsError());

    // A scan that finds nothing.
    mRoot->writeFile(QStringLiteral("/wifi/networks"), "");
    uplink.refreshNetworks();
    ASSERT_TRUE(waitFor([&] { return !uplink.busy(); }));
    EXPECT_EQ(uplink.indicatorText(), WifiUplinkController::noNetworksText());
    EXPECT_FALSE(uplink.connectEnabled());
    window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/wifi-uplink-no-networks.png"));
    EXPECT_FALSE(window.connectButton()->isEnabled());
}

// An offer needs two things: the gateway is the device, and the public web site does not answer.
// Each half breaks one of them and leaves the other in place, so neither condition can hide behind
// the other.
TEST_F(WifiUplinkTest, InternetThereOrAnotherGatewayOffersNothing)
{
    startDevice();
    // The gateway is not the device.
    setSetting(QStringLiteral("WifiDeviceDefaultAddress"), QStringLiteral("192.168.1.1"));
    WifiUplinkController uplink;
    uplink.signInFailed({});
    waitFor([] { return false; }, 300);
    EXPECT_EQ(uplink.view(), View::None);
    EXPECT_TRUE(mDevice->webCalls().isEmpty());

    // The web site answers: the failure stands.
    setSetting(QStringLiteral("WifiDeviceDefaultAddress"), QStringLiteral("127.0.0.1:%1").arg(mDevice->httpPort()));
    mRoot->writeFile(QStringLiteral("/device/share/index.html"), "site");
    setSetting(QStringLiteral("PublicWebSiteAddress"), QStringLiteral("http://127.0.0.1:%1/index.html").arg(mDevice->httpPort()));
    // The same controller is used again, so it has to pick up the changed settings at this failure
    // and not keep those from its construction.
    uplink.signInFailed({});
    ASSERT_TRUE(waitFor([&] { return mDevice->count("HEAD") == 1; }));
    waitFor([] { return false; }, 300);
    EXPECT_EQ(uplink.view(), View::None);
    EXPECT_TRUE(mDevice->webCalls().isEmpty());
}

TEST(WifiUplinkHelpers, ScanQueryAndReplies)
{
    const QList<WifiUplinkController::Network> scan = WifiUplinkController::parseScan(
        "Home:aa\\:bb\\:cc\\:dd\\:ee\\:01\n"
        "Back\\:slash\\\\:AA\\:BB\\:CC\\:DD\\:EE\\:02\n"
        ":AA\\:BB\\:CC\\:DD\\:EE\\:03\n"             // hidden network
        "Evil:AA\\:BB\\:CC\\:DD\\:EE\\:04 x\n"       // not hex pairs
        "Short:AA\\:BB\n"
        "Extra:AA\\:BB\\:CC\\:DD\\:EE\\:05:more\n");
    EXPECT_EQ(scan, (QList<WifiUplinkController::Network>{{"Home", "AA:BB:CC:DD:EE:01"}, {"Back:slash\\", "AA:BB:CC:DD:EE:02"}}));

    // Parameters keep their order and values are percent-encoded: a bare & or = would start a new
    // parameter, and a bare % would be read as an escape. A space becomes %20, not a plus sign.
    EXPECT_EQ(WifiUplinkController::requestPath({{"name", "a&b=c d"}, {"pwd1", "p%w/?#"}}),
              QStringLiteral("/protocol.csp?name=a%26b%3Dc%20d&pwd1=p%25w%2F%3F%23"));
    // The set-up sends the BSSID as scanned, and only a BSSID.
    EXPECT_EQ(WifiUplinkController::uplinkSetupPath({"My Home", "AA:BB:CC:DD:EE:01"}, "p&1"),
              QStringLiteral("/protocol.csp?fname=net&opt=wifi_client&encode=1&function=set&SSID=My%20Home"
                             "&mac=AA:BB:CC:DD:EE:01&passwd=p%261&dhcp=1"));
    // The colons of the BSSID go out unencoded, so the value is checked instead. The first of
    // these would otherwise add a second dhcp parameter; the others have five pairs, a non-hex
    // pair or nothing. Each yields an empty path, which means no request.
    for (const char *bad : {"AA:BB:CC:DD:EE:01&dhcp=0", "AA:BB:CC:DD:EE", "GG:BB:CC:DD:EE:01", ""})
        EXPECT_EQ(WifiUplinkController::uplinkSetupPath({"Home", QLatin1String(bad)}, "p"), QString()) << bad;

    // The errno counts only at the end of the given element path. Another command's reply, an
    // errno directly under the root and text that is not XML all give an empty string, which stays
    // distinct from the "0" of success.
    EXPECT_EQ(WifiUplinkController::errnoOf("<root><security><pwdchk><errno>0</errno></pwdchk></security></root>",
                                            {"security", "pwdchk"}),
              QStringLiteral("0"));
    EXPECT_EQ(WifiUplinkController::errnoOf("<root><security><userlock><errno>0</errno></userlock></security></root>",
                                            {"security", "pwdchk"}),
              QString());
    EXPECT_EQ(WifiUplinkController::errnoOf("<root><errno>0</errno></root>", {"security", "pwdchk"}), QString());
    EXPECT_EQ(WifiUplinkController::errnoOf("not xml", {"security", "pwdchk"}), QString());

    // Maps each network name, percent-decoded, to the device's address there. An entry with an
    // empty ip is left out, so a missing key means that the device has not joined that network.
    const QMap<QString, QString> state = WifiUplinkController::uplinkState(
        "<root><net><wifi_client><ap><SSID>My%20Home</SSID><ip>192.168.8.2</ip></ap>"
        "<ap><SSID>NoAddress</SSID><ip></ip></ap></wifi_client></net></root>");
    EXPECT_EQ(state, (QMap<QString, QString>{{"My Home", "192.168.8.2"}}));
}

} // namespace

#endif
