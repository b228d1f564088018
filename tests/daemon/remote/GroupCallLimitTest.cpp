// The console's group list is asked for at most once an hour: the
// notification socket's "timeout" messages come every few minutes, and
// each used to ask the account server again. Against the account-service
// stand-in (real TLS on 127.0.0.1), with the fake clock and a real profile
// home (nobody's).
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ConsoleWebSocketDispatcher.h"
#include "remote/GroupCallLimit.h"
#include "remote/RemoteOperations.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "ChannelTestSupport.h"
#include "ConsoleStandinSupport.h"
#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("groups@example.com");
const QString kPassword = QStringLiteral("secret-pw");

// Accepts the login and ignores starts and stops, so that a "timeout" message can get as far as
// asking for the groups.
class SignedInOperations : public RemoteOperations {
public:
    bool isNetworkRechable() override { return true; }
    SignedInOperations() { install(this); }
    QStringList profiles() override { return {kProfile}; }
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &) override {}
    // A login counts as valid once it has a user name; the password is not looked at here.
    bool validateUser(const QVariantMap &login) override { return !login.value("Username").toString().isEmpty(); }
    void stopAllOperationsForUser(const QString &, const QString &) override {}
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
};

class GroupCallLimitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running, but TearDown() is still called.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to write in another user's home";
        const std::optional<Processes::Identity> id = Processes::identityOfUser(kProfile);
        if (!id || id->uid != 65534)
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        Program::setKind(ProgramKind::Daemon);
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        root.makeDir("/var/log/solvane");
        // The restart in the last test keeps the same order: start the server, write the
        // deployment settings, then reset the key table so that values read earlier are not kept.
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        SettingsKeyTable::reset();
        writeStandinAccount(root.path(), kProfile, "store1.example", kUser, kPassword);
        home = root.makeDir("/home/" + kProfile);
        root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser);
        ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, kPassword));
        // Comes after the last file is written, since what root creates in the home would
        // otherwise stay root's.
        chownTree(home, id->uid);
        Timing::setClock(&clock);
    }
    void TearDown() override
    {
        // The clock is a member of the fixture and is destroyed with it, so the pointer to it must
        // be withdrawn first.
        Timing::setClock(nullptr);
        SettingsKeyTable::reset();
    }
    // Sets what the server will answer for this user from now on. The operation's own groups
    // change only when a later message makes it ask.
    void consoleGroups(const char *groups) const
    {
        QUrlQuery q;
        q.addQueryItem("cname", kUser);
        console.call("POST", "/test/console/groups", q, groups);
    }
    // Sends the one message these tests are about. Whether it leads to a request depends on the
    // clock and on the time recorded in the profile's file.
    void timeout()
    {
        const QJsonObject message{{"bid", "dummy"}, {"channeltype", "timeout"}, {"content", "30"}};
        dispatcher.handleFrame(QString::fromLatin1(QJsonDocument(message).toJson(QJsonDocument::Compact).toBase64()));
    }
    static ChannelParams params()
    {
        return ChannelParams::withPassword(kUser, HavrelExtension::encryptedString(kPassword), kProfile, "127.0.0.1",
                                           "443", "MID-G", "desk-g", QString(), "127.0.0.1");
    }

    TestRoot root;
    ConsoleStandin console;
    QString home;
    Timing::FakeClock clock;
    SignedInOperations operations;
    ChannelReadWriteOperation operation{params()};
    // Answers are thrown away; the tests look at the operation's groups instead.
    ConsoleWebSocketDispatcher dispatcher{operation, [](const QString &) {}};
};

TEST_F(GroupCallLimitTest, TimeoutMessagesAskForTheGroupsOnceAnHour)
{
    consoleGroups("sales");
    timeout();
    ASSERT_EQ(operation.groupNames(), QStringList{"sales"}) << "the first message asks";

    // The file is the profile user's own, 0600.
    const QString file = GroupCallLimit::path(kProfile, kUser);
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link in place of the file would fail the check
    // for a regular file.
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
    // The mask takes in the setuid, setgid and sticky bits too, so none of them may be set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The recorded time is that of the fake clock, compared in whole seconds so that a fraction
    // lost in the file does not matter.
    EXPECT_EQ(PropertyList::readDictionary(file).value("lastTimeApiCalled").toDateTime().toSecsSinceEpoch(),
              clock.now().toSecsSinceEpoch());

    consoleGroups("hr");
    clock.advance(10 * 60 * 1000);
    timeout();
    EXPECT_EQ(operation.groupNames(), QStringList{"sales"}) << "ten minutes later: not asked again";

    // 10 and 51 minutes make 61 since the request, but only 51 since the last message. The hour
    // therefore runs from the last request, and a message in between does not start it anew.
    clock.advance(51 * 60 * 1000);
    timeout();
    EXPECT_EQ(operation.groupNames(), QStringList{"hr"}) << "61 minutes after the first: asked again";
}

// The answer's "grps" is a comma-separated text; each group counts once,
// and an answer whose "grps" is no text keeps the groups known.
TEST_F(GroupCallLimitTest, OnlyATextOfGroupsChangesThem)
{
    // The rows build on each other, since they share one operation: the two "json:" answers are
    // expected to leave the "a", "b" of the first row, and "sales" then replaces them.
    const struct {
        const char *answer;
        QStringList groups;
    } cases[] = {
        {"a,b,a", {"a", "b"}},
        {"json:42", {"a", "b"}},
        {"json:[\"x\"]", {"a", "b"}},
        {"sales", {"sales"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        consoleGroups(c.answer);
        // Each round must lie past the hour. Otherwise no request would be made, and the rows that
        // expect unchanged groups would pass without testing anything.
        clock.advance(61 * 60 * 1000);
        timeout();
        EXPECT_EQ(operation.groupNames(), c.groups);
    }
}

// A request that got no answer records nothing: the next message asks.
TEST_F(GroupCallLimitTest, AFailedRequestIsAskedAgainAtTheNextMessage)
{
    consoleGroups("sales");
    console.stop();
    timeout();
    EXPECT_TRUE(operation.groupNames().isEmpty());
    // The file holds the time of the last request, so its absence shows that the failed one was
    // not recorded.
    EXPECT_FALSE(QFileInfo::exists(GroupCallLimit::path(kProfile, kUser)));
    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
    ASSERT_TRUE(console.writeDeploymentSettings());
    SettingsKeyTable::reset();
    consoleGroups("sales");
    // One minute is well inside the hour: had the failed request counted, this message would not
    // ask and the groups would stay empty.
    clock.advance(60 * 1000);
    timeout();
    EXPECT_EQ(operation.groupNames(), QStringList{"sales"});
}

} // namespace
