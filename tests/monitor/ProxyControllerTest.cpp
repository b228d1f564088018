// The monitor's proxy form: what saving writes (byte for byte), the
// validation texts, and the system choice with and without a proxy in
// the environment.
#include "MonitorTestSupport.h"

#include "ScriptedAlertAsker.h"
#include "monitor/account/ProxyController.h"
#include "monitor/account/ProxyWindow.h"
#include "utility/HavrelExtension.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace monitor;

// Drives one proxy form per test against settings files under the test's own user folder, with a
// scripted asker in place of real alerts. The form is used directly for the rules on saving and
// through ProxyWindow for the widgets; both ways end in the same ProxySettings.plist, which the
// tests read back. The proxy variables of the machine running the tests would decide the system
// choice, so they are taken out of the environment before a test and put back after it.
class ProxyControllerTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // Both spellings are cleared, since environment variable names are case sensitive on Unix
        // and a leftover in either one could give the system choice a proxy.
        for (const char *name : {"https_proxy", "http_proxy", "all_proxy", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY"}) {
            saved.insert(name, qgetenv(name));
            qunsetenv(name);
        }
    }
    void TearDown() override
    {
        for (auto it = saved.begin(); it != saved.end(); ++it) {
            // qgetenv gives an empty array for a variable that is not set, so an empty saved value
            // means unset here. This also removes the https_proxy that a test has set itself.
            if (it.value().isEmpty())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
        MonitorTest::TearDown();
    }
    QString settings() const { return userFile(".local/share/Solvane/ProxySettings.plist"); }
    QByteArray bytes(const QString &path) const
    {
        QFile f(path);
        // A file that cannot be opened reads as empty, so a missing settings file shows up as a
        // failed comparison of bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QMap<QByteArray, QByteArray> saved;
    ScriptedAlertAsker asker;
    // Built from the address of asker, so it has to stay declared after it; it is then also
    // destroyed first.
    ProxyController form{&asker};
};

TEST_F(ProxyControllerTest, SaveSettingTable)
{
    struct Case {
        const char *name;
        int choice;
        bool auth;
        QString address, port, user, password;
        ProxyController::SaveResult result;
        QString validation;
        QVariantMap written;   // empty: the file is left as it was
    } cases[] = {
        {"no proxy", 0, false, "", "", "", "", ProxyController::SaveResult::Saved, "",
         {{"ProxyEnable", 0}, {"ProxyAuthEnable", 0}}},
        {"own proxy", 1, false, "proxy.example", "3128", "", "", ProxyController::SaveResult::Saved, "",
         {{"ProxyEnable", 1}, {"ProxyAuthEnable", 0}, {"ProxyAddress", "proxy.example"}, {"ProxyPort", "3128"}}},
        {"with credentials", 1, true, "proxy.example", "3128", "bob", "s3cret", ProxyController::SaveResult::Saved, "",
         {{"ProxyEnable", 1},
          {"ProxyAuthEnable", 1},
          {"ProxyAddress", "proxy.example"},
          {"ProxyPort", "3128"},
          {"ProxyUserName", "bob"},
          {"ProxyPassword", HavrelExtension::encryptedString("s3cret")}}},
        {"no address", 1, false, "", "3128", "", "", ProxyController::SaveResult::Invalid, "Server field cannot be blank", {}},
        {"no port", 1, false, "proxy.example", "", "", "", ProxyController::SaveResult::Invalid, "Port field cannot be blank", {}},
        {"no user name", 1, true, "proxy.example", "3128", "", "pw", ProxyController::SaveResult::Invalid,
         "User name field cannot be blank", {}},
        {"no password", 1, true, "proxy.example", "3128", "bob", "", ProxyController::SaveResult::Invalid,
         "Password field cannot be blank", {}},
    };
    // The old address and port differ from those in the rows, so an untouched file and a rewritten
    // one cannot be confused. The "no proxy" row also shows that old.example and 8080 do not
    // survive a save.
    const QByteArray before = PropertyList::toData(QVariantMap{{"ProxyEnable", 1}, {"ProxyAuthEnable", 0},
                                                              {"ProxyAddress", "old.example"}, {"ProxyPort", "8080"}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(settings());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
        // Closing flushes the buffered bytes to disk before the form and bytes() look at the file.
        f.close();
        // The choice comes before the texts because enableProxy can fill in the address and port
        // itself, as the system choice does; set afterwards, the fields hold the row's values.
        form.enableProxy(c.choice);
        form.enableProxyAuth(c.auth);
        form.address = c.address;
        form.port = c.port;
        form.userName = c.user;
        form.password = c.password;
        int closes = 0;
        QObject::connect(&form, &ProxyController::closeRequested, [&] { ++closes; });
        EXPECT_EQ(form.saveSetting(), c.result);
        EXPECT_EQ(form.validationText, c.validation);
        EXPECT_EQ(closes, c.result == ProxyController::SaveResult::Saved ? 1 : 0);
        // Whole files are compared, so an extra or missing key fails too. QVariantMap keeps its
        // keys sorted, which makes the order of the entries in the table irrelevant. The password
        // row needs encryptedString to give the same text for the same input.
        EXPECT_EQ(bytes(settings()), c.written.isEmpty() ? before : PropertyList::toData(c.written));
        // The form outlives the loop's body while the lambda refers to this row's closes. Left
        // connected, it would run on the next row's save and write to a variable that is gone.
        form.disconnect();
    }
}

TEST_F(ProxyControllerTest, NoProxySavedDropsTheWhiteListAndNothingPendingSavesNothing)
{
    // Has to come first: a new form has no choice pending, and the enableProxy call below makes
    // one.
    EXPECT_EQ(form.saveSetting(), ProxyController::SaveResult::NothingPending);
    const QString whitelist = userFile(".local/share/Solvane/WhitelistedProxySettings.plist");
    ASSERT_TRUE(PropertyList::writeFile(whitelist, QVariantMap{{"proxy", "x"}}));
    form.enableProxy(0);
    // The choice reaches this check file as soon as it is made, before saveSetting runs.
    EXPECT_EQ(PropertyList::readDictionary(userFile(".local/share/Solvane/ProxyEnableCheck.plist")).value("ProxyEnable"),
              "0");
    EXPECT_EQ(form.saveSetting(), ProxyController::SaveResult::Saved);
    EXPECT_FALSE(QFileInfo::exists(whitelist));
}

TEST_F(ProxyControllerTest, TheSystemChoiceTakesTheEnvironmentsProxyOrFallsBackToNone)
{
    ASSERT_TRUE(PropertyList::writeFile(settings(), QVariantMap{{"ProxyEnable", 2}, {"ProxyAuthEnable", 0},
                                                                {"ProxyAddress", "gone.example"}, {"ProxyPort", "1"}}));
    // Loading shows the stored system choice as it is; the environment is consulted when the
    // choice is made again with enableProxy(2).
    form.loadProxySettings();
    EXPECT_EQ(form.choice, 2);
    form.enableProxy(2);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, "Internet proxy settings are currently disabled.");
    EXPECT_EQ(form.choice, 0);
    // No saveSetting call is made here: the fallback to no proxy rewrites the file by itself and
    // drops gone.example and its port.
    EXPECT_EQ(bytes(settings()), PropertyList::toData(QVariantMap{{"ProxyEnable", 0}, {"ProxyAuthEnable", 0}}));

    // The URL is split for the form: proxy.example becomes the address and 3128 the port.
    qputenv("https_proxy", "http://proxy.example:3128");
    asker.asked.clear();
    form.enableProxy(2);
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_EQ(form.choice, 2);
    EXPECT_EQ(form.address, "proxy.example");
    EXPECT_EQ(form.port, "3128");
    EXPECT_TRUE(form.addressEnabled());
}

TEST_F(ProxyControllerTest, TheWindowKeepsItsReasonOpenAndClosesOnceSaved)
{
    ProxyWindow window(&form);
    window.showProxyWindow();
    window.choices()->button(1)->click();
    QTest::keyClicks(window.addressField(), "proxy.example");
    QTest::keyClicks(window.portField(), "3128");
    window.authenticationBox()->setChecked(true);
    QTest::keyClicks(window.userField(), "bob");
    // Authentication is on and the password still empty, so this save is refused and the window
    // stays up.
    window.save();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.validationLabel()->text(), "Password field cannot be blank");
    const QString folder = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(window.grab().save(folder + "/monitor-proxy-window.png"));
    // Just the missing password is typed; the texts entered before the refused save must still be
    // in their fields for the next one to succeed.
    QTest::keyClicks(window.passwordField(), "s3cret");
    window.save();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(PropertyList::readDictionary(settings()).value("ProxyUserName"), "bob");
}

// Closing the window (its title bar) saves the pending choice as OK does,
// and tells its owner, which applies the launch-at-login choice again; the
// help button opens the proxy help page.
TEST_F(ProxyControllerTest, ClosingTheWindowSavesTheChoiceAndTheHelpOpensItsPage)
{
    ProxyWindow window(&form);
    QList<QUrl> opened;
    // Stands in for the real opener, so the test records the address without starting a browser;
    // true reports it as opened.
    window.openUrl = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    int closed = 0;
    QObject::connect(&window, &ProxyWindow::closed, [&] { ++closed; });
    window.showProxyWindow();
    EXPECT_EQ(window.helpButton()->toolTip(), "Online Help");
    window.helpButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().path().endsWith("/help/mac-thin/proxy_settings")) << opened.first().toString().toStdString();

    window.choices()->button(1)->click();
    QTest::keyClicks(window.addressField(), "proxy.example");
    QTest::keyClicks(window.portField(), "3128");
    window.close();
    EXPECT_EQ(closed, 1);
    // This local hides the fixture's saved map of environment values, which TearDown still uses.
    const QVariantMap saved = PropertyList::readDictionary(settings());
    EXPECT_EQ(saved.value("ProxyAddress"), "proxy.example");
    EXPECT_EQ(saved.value("ProxyEnable").toInt(), 1);
}
