// A classic account's root listing against the account-service stand-in:
// it is asked by POST with every field encoded (the password in no
// address), an empty root or one with a computer folder gives this
// computer its own folder, other entries send backups to "/", and a reply
// that is no listing (an error page, a refused sign-in, text of another
// form) leaves the stored choice as it was.
#include "ChannelTestSupport.h"
#include "SettingsTableSupport.h"

#include "platform/PropertyList.h"
#include "runner/RunnerRootListing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <future>

#include <sys/stat.h>

namespace {

// Pins the exact bytes of the form body. In the path a plus becomes plus_encode_mac and a blank
// becomes %20, so "/a+b c" goes out as %2Faplus_encode_macb%20c, while the plus in the password is
// plainly percent-encoded as %2B.
TEST(RunnerRootListing, TheRequestEncodesEveryFieldAndSpellsPlusTheScriptsWay)
{
    const QByteArray body = RunnerRootListing::requestBody("c@example.com", "p&w=rd+%", "/a+b c");
    EXPECT_EQ(body, "user=c%40example.com&passwd=p%26w%3Drd%2B%25&path=%2Faplus_encode_macb%20c");
}

#if defined(ACCOUNTSVC_STANDIN)

const QString kUser = QStringLiteral("c@example.com");
// Holds &, =, + and %, which carry meaning in a form body: sent raw, the & would end the field
// after "p" and the sign-in would not match the stored password.
const QString kPassword = QStringLiteral("p&w=rd+%");

class RunnerRootListingScript : public ::testing::Test {
protected:
    // The order matters: the account must be in the store before a sign-in can succeed, and
    // service.host() is asked for only once the service has started.
    void SetUp() override
    {
        home = root.makeDir("/home/somebody");
        state = home + "/.local/share/Solvane/MultiplePCState.plist";
        store = root.makeDir("/var/lib/solvane-standin/store");
        ASSERT_TRUE(QDir().mkpath(store + "/srv.example/" + kUser + "/files"));
        ASSERT_TRUE(PropertyList::writeFile(store + "/srv.example/" + kUser + "/account.plist", QVariantMap{{"password", kPassword}}));
        ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/standin.port")));
        ASSERT_TRUE(pointSettingsAt(root, service.host(), {"AccountScriptHost"}));
        computer = HVUtility::getRemoteFolderName(HVUtility::currentMachineName());
        // An empty name would let the later comparisons with computer pass without proving
        // anything.
        ASSERT_FALSE(computer.isEmpty());
    }
    // The settings table outlives the fixture, so the redirected host is dropped here before
    // another test can use it.
    void TearDown() override { SettingsKeyTable::reset(); }

    // Replaces the file's former content; f closes on return, so the text is on disk before the
    // next request.
    void writeStoreFile(const QString &name, const QByteArray &text)
    {
        QFile f(store + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Runs the refresh on a thread of its own and waits for it, so the captured references stay
    // valid. An empty optional means that no choice was made.
    std::optional<QString> refresh(const QString &password = kPassword)
    {
        return std::async(std::launch::async, [&] {
                   return RunnerRootListing::refresh(state, home, kUser, password);
               }).get();
    }
    QByteArray stateBytes() const
    {
        QFile f(state);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QVariantMap entry() const { return PropertyList::readDictionary(state).value(kUser).toMap(); }

    // Declared before service and so destroyed after it: the service's store and port file lie
    // below this root.
    TestRoot root;
    AccountServiceUnderTest service;
    QString home, state, store, computer;
};

// The cases share one state file, and the last one must turn the stored "1" into "2".
TEST_F(RunnerRootListingScript, TheRootsEntriesChooseTheComputersFolder)
{
    // Another account's choice in the same file stays.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(state).path()));
    ASSERT_TRUE(PropertyList::writeFile(state, QVariantMap{{"other@example.com", QVariantMap{{"EnableMultipleMacBackupKey", "2"}}}}));
    struct Case {
        const char *name;
        const char *listing; // nullptr: the root holds nothing
        bool ownFolder;
    };
    const Case cases[] = {
        {"an empty root", nullptr, true},
        {"a root with a computer folder", "Documents\nOffice_MAC\n", true},
        {"a root with other entries only", "Documents\nPhotos\n", false},
    };
    for (const Case &c : cases) {
        // Without this a listing written by one case would still answer for the next; a case with
        // nullptr needs the file absent.
        QFile::remove(store + "/root-listing");
        if (c.listing)
            writeStoreFile("root-listing", c.listing);
        const std::optional<QString> destination = refresh();
        // Stops before the dereference below, which is undefined on an empty optional.
        ASSERT_TRUE(destination.has_value()) << c.name;
        EXPECT_EQ(*destination, c.ownFolder ? computer : QStringLiteral("/")) << c.name;
        EXPECT_EQ(entry().value("EnableMultipleMacBackupKey").toString(), c.ownFolder ? "1" : "2") << c.name;
        if (c.ownFolder)
            EXPECT_EQ(entry().value("MultipleMacFolderName").toString(), computer) << c.name;
    }
    EXPECT_EQ(PropertyList::readDictionary(state).value("other@example.com").toMap().value("EnableMultipleMacBackupKey"), "2");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(state).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Each request came as a form: no query, the three fields, the path
    // read back as sent.
    QFile log(store + "/root-listing-requests.jsonl");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    // One request for each of the three cases; trimmed() drops the last newline, which would
    // otherwise add an empty fourth line.
    ASSERT_EQ(lines.size(), 3);
    for (const QByteArray &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(o.value("method").toString(), "POST");
        EXPECT_TRUE(o.value("query").toArray().isEmpty());
        // The comparison is order-sensitive: the log names the fields alphabetically, whereas the
        // body sends user first.
        EXPECT_EQ(o.value("fields").toArray(), QJsonArray({"passwd", "path", "user"}));
        EXPECT_EQ(o.value("path").toString(), "/");
    }
}

TEST_F(RunnerRootListingScript, AReplyThatIsNoListingChangesNothing)
{
    writeStoreFile("root-listing", "Documents\n");
    // Starts from a stored "2", so a bad reply mistaken for an empty root would show as a change
    // to "1".
    ASSERT_EQ(refresh(), QStringLiteral("/"));
    const QByteArray before = stateBytes();
    // A refused sign-in is no empty root.
    EXPECT_FALSE(refresh("wrong").has_value());
    EXPECT_EQ(stateBytes(), before);
    // The second page has an empty body: having no entries to show does not make it an empty root.
    for (const QByteArray &reply : {QByteArray("<HTML><body>Internal error</body></HTML>"),
                                    QByteArray("<html><head></head><body></body></html>"),
                                    QByteArray("this reply is of no form the script gives")}) {
        writeStoreFile("root-listing-reply", reply);
        EXPECT_FALSE(refresh().has_value()) << reply.constData();
        EXPECT_EQ(stateBytes(), before) << reply.constData();
    }
}

#endif

} // namespace
