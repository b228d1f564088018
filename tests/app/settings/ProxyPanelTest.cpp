// The proxy section: what a manual proxy stores, credentials that are
// refused when incomplete, and the system proxy taken from the environment.
#include "SettingsTestSupport.h"

#include "settings/SVProxyController.h"
#include "utility/HavrelExtension.h"

// Fills in the proxy fields, saves, and compares the settings file with what was entered; a
// refusal is read from the text that SaveSetting returns. The controller under test shares the
// fixture's asker, so notices it raises can be inspected. A short file check after each step
// separates what is stored from what is only held in the fields.
class ProxyPanel : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        QDir().mkpath(QFileInfo(SVProxyController::settingsPath()).absolutePath());
        // Variables inherited from the shell running the tests would otherwise decide the system
        // proxy case.
        for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
            qunsetenv(name);
        proxy.setAsker(&asker);
    }
    QVariantMap file() const { return PropertyList::readDictionary(SVProxyController::settingsPath()); }
    SVProxyController proxy;
};

TEST_F(ProxyPanel, AManualProxyStoresItsHostAndPortAndIncompleteCredentialsAreRefused)
{
    proxy.EnableProxy(SVProxyController::ManualProxy);
    proxy.fields().address = "proxy.example.org";
    proxy.fields().port = "3128";
    EXPECT_EQ(proxy.SaveSetting(), "");
    EXPECT_EQ(file().value("ProxyEnable"), 1);
    EXPECT_EQ(file().value("ProxyAuthEnable"), 0);
    EXPECT_EQ(file().value("ProxyAddress"), "proxy.example.org");
    EXPECT_FALSE(file().contains("ProxyPassword"));
    EXPECT_EQ(modeOf(SVProxyController::settingsPath()), 0600u);

    proxy.EnableProxyAuth(true); // the box is saved at once; the refusal waits for the save
    proxy.fields().userName = "u";
    // Taken after the box is ticked, because ticking it already writes the file.
    const QVariantMap before = file();
    EXPECT_EQ(proxy.SaveSetting(), "Please enter the proxy user name and password.");
    EXPECT_EQ(file(), before) << "a refused save writes nothing";

    proxy.fields().password = "s3cret";
    EXPECT_EQ(proxy.SaveSetting(), "");
    EXPECT_NE(file().value("ProxyPassword"), "s3cret") << "stored in its scrambled form";
    EXPECT_EQ(HavrelExtension::decryptedString(file().value("ProxyPassword").toString()), "s3cret");
    // A second controller has only the file to go by, so a match proves the password survives
    // storing and loading.
    SVProxyController again;
    again.loadProxySettings();
    EXPECT_EQ(again.fields().password, "s3cret");
    EXPECT_EQ(again.fields().port, "3128");

    // The credentials are complete by now, so it is the missing port that gets refused.
    proxy.fields().port = "";
    EXPECT_FALSE(proxy.SaveSetting().isEmpty());
}

TEST_F(ProxyPanel, TheSystemProxyComesFromTheEnvironment)
{
    proxy.EnableProxy(SVProxyController::SystemProxy);
    // With no variable set, choosing the system proxy raises a notice and falls back to no proxy.
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked[0].message, "Internet proxy settings are currently disabled.");
    EXPECT_EQ(proxy.fields().enable, SVProxyController::NoProxy);

    // Different hosts and ports show which variable wins: the https one, here written without a
    // scheme.
    qputenv("http_proxy", "http://plain.example.org:8080");
    qputenv("https_proxy", "secure.example.org:3129");
    proxy.EnableProxy(SVProxyController::SystemProxy);
    EXPECT_EQ(proxy.fields().address, "secure.example.org");
    EXPECT_EQ(proxy.fields().port, "3129");
    EXPECT_EQ(proxy.SaveSetting(), "");
    EXPECT_EQ(file().value("ProxyEnable"), 2);
    // The environment belongs to the whole process and would outlast this test.
    qunsetenv("http_proxy");
    qunsetenv("https_proxy");
}
