// The account's menu actions: sign-out with its two questions, and the
// web pages opened through one token request to the account-service
// stand-in, the browser a recorder.
#include "MonitorTestSupport.h"

#include "ChannelTestSupport.h"
#include "ScriptedAlertAsker.h"
#include "monitor/account/AccountActions.h"
#include "monitor/tray/MenuModel.h"
#include "utility/HavrelExtension.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

using namespace monitor;

namespace {
const QString kUser = QStringLiteral("alice@example.com");
// In form-encoded data "&" separates fields and "+" reads as a space, so a password with both, and
// a blank, would change if it travelled unescaped.
const QString kPassword = QStringLiteral("p&+w rd");
} // namespace

// Gives each test an AccountActions whose effects are recorded instead of carried out: addresses
// land in opened, launch requests are counted, and questions are answered from asker's script. The
// account's state lives in files under the test user's home, so a test arranges a case by writing
// them and checks the result by looking at what is left.
class AccountActionsTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // The recorder reports success, so the code under test behaves as if the browser had taken
        // the address.
        actions.openUrl = [this](const QUrl &u) {
            opened << u;
            return true;
        };
        // Reads the member at each call, so a test can change appRunning after SetUp and have it
        // take effect.
        actions.applicationRunning = [this] { return appRunning; };
        QObject::connect(&actions, &AccountActions::applicationLaunchRequested, [this] { ++launches; });
    }
    QString loginFile() const { return userFile(".local/share/Solvane/LastUserLoginDetails.plist"); }
    QString disconnectFile() const { return userFile(".local/share/Solvane/Accounts/" + kUser + "/Disconnect.txt"); }
    // Writes the record of the last sign-in, with the password in encrypted form. With remember 1
    // the web pages open through a token; with 0, while the application is not running, they fall
    // back to the plain site. A failed ASSERT here leaves only this helper, and the calling test
    // runs on.
    void writeLogin(int remember) const
    {
        ASSERT_TRUE(PropertyList::writeFile(loginFile(), QVariantMap{{"Username", kUser},
                                                                      {"SolvaneUsername", kUser},
                                                                      {"isVorn", true},
                                                                      {"RememberDetails", remember},
                                                                      {"Password", HavrelExtension::encryptedString(kPassword)}}));
    }
    // Points the CurrentJobs setting at a file under the test root by loading a changed copy of
    // the built-in table, then writes one job there. The job carries the running user's profile
    // name and the given start type: 2 leads to the switch question, 0 to the stop question.
    void writeJobs(int startType) const
    {
        QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Monitor))).toMap();
        table.insert("CurrentJobs", root.file("/CurrentJobs.plist"));
        ASSERT_TRUE(PropertyList::writeFile(root.file("/settings-table.plist"), table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(root.file("/settings-table.plist")));
        ASSERT_TRUE(PropertyList::writeFile(
            root.file("/CurrentJobs.plist"),
            QVariantMap{{kUser, QVariantList{QVariantMap{{"profileName", runningUser()}, {"operationStartType", startType}}}}}));
    }

    // Must stay declared before actions, which takes its address: members are built in declaration
    // order and destroyed in reverse, so the asker outlives its user.
    ScriptedAlertAsker asker;
    AccountActions actions{&asker};
    QList<QUrl> opened;
    bool appRunning = false;
    int launches = 0;
};

TEST_F(AccountActionsTest, SignOutYesNoAndAClosedPanel)
{
    const QString switchQuestion = QStringLiteral(
        "If you switch to another Solvane account on this computer, you will lose all your scheduled backup jobs. "
        "\n\nAre you sure you want to switch your account?");
    const QString stopQuestion = QStringLiteral(
        "This action will stop the backup / restore operation which is currently in progress. Would you like to proceed?");
    writeLogin(1);
    // Answer 0 and a closed panel must both leave the account signed in. The answer that signs out
    // further down is 1, so these numbers are not positions in the button list, where "Yes" comes
    // first.
    for (int answer : {0, AlertAsker::NoAnswer}) {
        asker.answers = {answer};
        actions.onLogout(true);
        EXPECT_TRUE(QFileInfo::exists(loginFile())) << answer;
        EXPECT_FALSE(QFileInfo::exists(disconnectFile()));
    }
    EXPECT_EQ(asker.asked.last().message, switchQuestion);
    // Compares the first two buttons only, so a further one would not fail the test.
    EXPECT_EQ(asker.asked.last().buttons.mid(0, 2), (QStringList{"Yes", "No"}));
    EXPECT_EQ(launches, 0);

    // A continuous-protection job asks the switch question, an interactive one the stop question.
    writeJobs(2);
    // Declining keeps the login file, which the next sign-out still needs.
    asker.answers = {0};
    actions.onLogout(true);
    EXPECT_EQ(asker.asked.last().message, switchQuestion);
    writeJobs(0);
    // The confirmed sign-out comes last because it removes the login file. It also leaves "1" in
    // Disconnect.txt and asks once for the application to be launched.
    asker.answers = {1};
    actions.onLogout(true);
    EXPECT_EQ(asker.asked.last().message, stopQuestion);
    EXPECT_FALSE(QFileInfo::exists(loginFile()));
    EXPECT_EQ(readText(disconnectFile()), "1");
    EXPECT_EQ(launches, 1);
}

// Help opens the pages installed with the program in the browser, the
// online help when they are not installed; a link in their place is not
// followed.
TEST_F(AccountActionsTest, HelpOpensTheInstalledPagesElseTheOnlineOnes)
{
    actions.help();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl("https://www.solvane.invalid/help/Mac/default.htm"));

    const QString page = HVLocalizedString("ApplicationInstallFolderPath") + "/SolvaneHelp/index.html";
    // Stops the test before it creates or removes anything if the install folder does not lie
    // under the test root.
    ASSERT_TRUE(page.startsWith(root.path())) << page.toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(page).path()));
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html>help</html>");
    f.close();
    actions.help();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(page));

    ASSERT_TRUE(QFile::remove(page));
    ASSERT_TRUE(QFile::link(root.file("/elsewhere.html"), page));
    // The link's target has to exist before help is called: a dangling link counts as absent, and
    // the online page would then open without the link itself having been refused.
    root.writeFile("/elsewhere.html", "<html>not ours</html>");
    actions.help();
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[2].scheme(), "https");
}

class AccountWebPagesTest : public AccountActionsTest {
protected:
    void SetUp() override
    {
        AccountActionsTest::SetUp();
        store = root.makeDir("/store");
        QDir().mkpath(store + "/store1.example/" + kUser);
        ASSERT_TRUE(PropertyList::writeFile(store + "/store1.example/" + kUser + "/account.plist",
                                            QVariantMap{{"password", kPassword}}));
        // The service has to be running before its host can be read and put into the settings
        // table below; pages asked for earlier would go to the built-in host.
        ASSERT_TRUE(standin.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/accountsvc.port")));
        QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Monitor))).toMap();
        table.insert("ApplicationHost", standin.host());
        ASSERT_TRUE(PropertyList::writeFile(root.file("/settings-table.plist"), table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(root.file("/settings-table.plist")));
    }
    // Lists the operation of each token request in the order the service logged them, one JSON
    // object a line. A log that was never created gives an empty list, which is how a test sees
    // that nothing was asked.
    QStringList operations() const
    {
        QStringList out;
        QFile f(store + "/token-requests.jsonl");
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object().value("op_type").toString();
        return out;
    }
    AccountServiceUnderTest standin;
    QString store;
};

TEST_F(AccountWebPagesTest, EachPageOneTokenRequestThenTheAutoPage)
{
    writeLogin(1);
    const struct {
        AccountActions::WebPage page;
        const char *operation;
    } cases[] = {{AccountActions::WebPage::Upgrade, "upgrade"},
                 {AccountActions::WebPage::Refer, "referral"},
                 {AccountActions::WebPage::ChangePassword, "pwd_chng"},
                 {AccountActions::WebPage::WebAccess, "home"}};
    QStringList expected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.operation);
        // The page opens only after the token reply, so the count is taken first and the test
        // waits for it to grow.
        const qsizetype before = opened.size();
        actions.openWebPage(c.page);
        ASSERT_TRUE(waitFor([&] { return opened.size() > before; }, 60000));
        const QUrl page = opened.last();
        EXPECT_EQ(page.scheme(), "https");
        EXPECT_EQ(page.path(), "/solvane/desktop/Auto");
        // The stand-in's token ends in "+/=": encoded, it comes back whole, with no line end.
        const QString token = QUrlQuery(page).queryItemValue("token", QUrl::FullyDecoded);
        EXPECT_TRUE(token.endsWith("+/=")) << page.toString().toStdString();
        // "%0A" would be the reply's line end carried into the address; tokenOfReply has to cut it
        // off.
        EXPECT_FALSE(page.toString(QUrl::FullyEncoded).contains("%0A"));
        expected << QLatin1String(c.operation);
    }
    // Compares order as well as content, so a repeated or missing request fails too.
    EXPECT_EQ(operations(), expected) << "one request each";

    // Not remembered and the application not running: the plain site, no request.
    writeLogin(0);
    actions.openWebPage(AccountActions::WebPage::Upgrade);
    // Checked without waiting, since no reply is needed before the plain site opens.
    EXPECT_EQ(opened.last(), QUrl("https://www.solvane.invalid/index.html"));
    EXPECT_EQ(operations().size(), expected.size());
}

// A window that names its account upgrades that account: here a classic
// one beside the last sign-in's storage-service account, so its own page
// opens with its own figures and no token is asked for.
TEST_F(AccountWebPagesTest, TheUpgradeOfANamedAccountUsesThatAccountsDetails)
{
    writeLogin(1);
    const QString other = QStringLiteral("carol");
    const QString details = userFile(".local/share/Solvane/Accounts/" + other + "/LoginDetails.plist");
    QDir().mkpath(QFileInfo(details).path());
    // The used quota of 2.5 appears in the address multiplied by 1024 twice: 2.5 × 1,048,576 =
    // 2,621,440.
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{"SolvaneUsername", other}, {"isVorn", false},
                                                             {"SolvaneQuotaUsed", 2.5}}));
    actions.openWebPage(AccountActions::WebPage::Upgrade, other);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(opened.last().path(), "/solvanee/jsp/SVEUpgradeApp.jsp");
    EXPECT_EQ(opened.last().query(), "username=carol&quota=2621440");
    EXPECT_TRUE(operations().isEmpty());
    // A name that is not a plain account name reads no file and opens nothing.
    const qsizetype before = opened.size();
    // Used as a folder name, "../carol" would lead out of the Accounts folder.
    actions.openWebPage(AccountActions::WebPage::Upgrade, QStringLiteral("../carol"));
    EXPECT_EQ(opened.size(), before);
}

TEST(AccountSiteAddress, OnlyHttpsAndTheTokenReply)
{
    EXPECT_EQ(AccountActions::tokenOfReply("SUCCESS:abc\n"), "abc");
    // The token ends at the first line end, "\r" included, so the text after it is dropped.
    EXPECT_EQ(AccountActions::tokenOfReply("SUCCESS:abc\r\n:later"), "abc");
    EXPECT_EQ(AccountActions::tokenOfReply("ERROR"), "");
    // Only the word SUCCESS before the colon yields a token; another word gives an empty one, as
    // does a reply with no colon.
    EXPECT_EQ(AccountActions::tokenOfReply("OTHER:abc"), "");
    EXPECT_EQ(AccountActions::siteAddress("help/Mac/default.htm"), QUrl("https://www.solvane.invalid/help/Mac/default.htm"));
}

TEST(AccountMenuItems, NeedASignedInAccountExceptHelpAndPreferences)
{
    MenuModel menu;
    // One menu is adjusted twice, so the second pass also shows that items switched off for a
    // signed-out user come back on.
    for (bool loggedIn : {false, true}) {
        MenuModel::Facts f;
        f.loggedIn = loggedIn;
        menu.adjust(f);
        for (MenuTag tag : {MenuTag::Upgrade, MenuTag::Refer, MenuTag::ChangePassword, MenuTag::WebAccount,
                        MenuTag::SignOut, MenuTag::SendErrorReport})
            EXPECT_EQ(menu.item(tag)->enabled, loggedIn) << int(tag);
        EXPECT_TRUE(menu.item(MenuTag::Help)->enabled);
        EXPECT_TRUE(menu.item(MenuTag::Preferences)->enabled);
    }
    // The item that starts the application is off while it runs, signed
    // in or not.
    for (bool loggedIn : {false, true})
        for (bool running : {true, false}) {
            MenuModel::Facts f;
            f.loggedIn = loggedIn;
            f.applicationRunning = running;
            menu.adjust(f);
            EXPECT_EQ(menu.item(MenuTag::StartApplication)->enabled, !running) << loggedIn << running;
        }
}
