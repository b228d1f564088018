// The classic accounts' web-script tools against the account-service
// stand-in over HTTPS on 127.0.0.1: the module folder's listing, deletes in
// batches with every value encoded, the snapshot switch's replies and the
// folder size.
#include "HttpStandInTest.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "rsync/RSyncClassicTools.h"
#include "rsync/RSyncDeleteController.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "user/User.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Shaped to break a form body that is not encoded: sent raw, the value would end at "&" and the
// rest would arrive as a separate path1 parameter, while the "+" would be decoded as a blank.
const QString kPassword = QStringLiteral("p+w&path1=/etc;x");

// Replies reach the callbacks through this thread's event loop, so the wait has to run it; a plain
// sleep would let nothing arrive. The condition is called many times and must have no side
// effects.
bool waitUntil(const std::function<bool()> &done, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met in the last pass counts even if the deadline ran out
    // meanwhile.
    return done();
}

class ClassicToolsTest : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        // The program kind is process-wide, so the earlier one is kept here and put back in
        // TearDown for the tests that follow.
        mKind = Program::kind();
        Program::setKind(ProgramKind::Application);
        mModule = mRoot->makeDir("/srv/modules/carol");
        ASSERT_TRUE(QDir().mkpath(account()));
        // Written before the service starts. The password must equal the one given to the user
        // below, and the module path must be the folder that put() fills.
        ASSERT_TRUE(PropertyList::writeFile(account() + "/account.plist",
                                            QVariantMap{{"password", kPassword}, {"rsync_module_path", mModule}}));
        mService = startService(false, {QStringLiteral("--store"), store()});
        ASSERT_TRUE(mService);
        User *user = User::sharedUser();
        // The user is a shared object, so what an earlier test left is cleared first; resetting
        // after the setters would wipe them.
        user->resetToDefaults();
        user->setUserName("carol");
        user->setLoggedUserName("carol");
        user->setLoggedPassword(kPassword);
        user->setPassword(kPassword);
        // The port is known only once the service is running, so the address cannot be set any
        // earlier.
        user->setWebServerIP(QStringLiteral("127.0.0.1:%1").arg(mService->port()));
    }
    // Also runs when an ASSERT in SetUp failed, so the service pointer may still be null here,
    // which reset() accepts. The service ends before the base fixture is taken down.
    void TearDown() override
    {
        Program::setKind(mKind);
        User::sharedUser()->resetToDefaults();
        mService.reset();
        HttpFixture::TearDown();
    }
    QString store() const { return mRoot->file("/var/lib/solvane-standin/store"); }
    QString account() const { return store() + "/classic1/carol"; }
    // The path is relative to the module and must begin with "/", as it is simply appended to the
    // module's folder.
    void put(const QString &path, const QByteArray &bytes = "x") { mRoot->writeFile(Paths::unrooted(mModule) + path, bytes); }
    // The requests the scripts saw, their raw bodies without passwords.
    QList<QJsonObject> requests() const
    {
        // One JSON object per line. A log that does not exist gives an empty list, so a test can
        // delete the file and then count only the requests that follow. The piece after the last
        // newline is empty and skipped.
        QList<QJsonObject> out;
        QFile log(store() + "/classic-tool-requests.jsonl");
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }

    ProgramKind mKind = ProgramKind::Daemon;
    QString mModule;
    std::unique_ptr<StandIn> mService;
};

TEST_F(ClassicToolsTest, ListsDeletesSwitchesAndSizesTheModule)
{
    put("/docs/a+b&c*.txt");
    put("/docs/sub/deep.txt", "12345");
    // Thirty files, more than one delete request carries.
    for (int i = 0; i < 30; ++i)
        put(QStringLiteral("/many/f%1.txt").arg(i));

    // The listing replaces nothing but its own rows: folders are "D".
    RSyncListingController listing;
    bool listed = false;
    QString listingError;
    listing.setDelegate({{}, [&] { listed = true; }, [&](const QString &e) { listingError = e; }, {}});
    listing.setPathRoot("/");
    listing.startListing();
    // Waits for either result, so an error ends the wait at once and not after the full timeout.
    ASSERT_TRUE(waitUntil([&] { return listed || !listingError.isEmpty(); })) ;
    ASSERT_TRUE(listed) << listingError.toStdString();
    QStringList folders;
    for (const QVariant &row : listing.fileList())
        if (row.toMap().value("FileType") == "D")
            folders << row.toMap().value("FileName").toString();
    // Sorted so that the check does not depend on the order in which the listing returns its rows.
    folders.sort();
    EXPECT_EQ(folders, (QStringList{"docs", "many"}));

    // 30 deletes go as 24 and 6, the module loses them all.
    RSyncDeleteController deleter;
    RSyncDeleteCallbacks callbacks;
    bool finished = false;
    QString failure;
    QList<QVariantMap> deleted;
    // Appends, because the entries may arrive in more than one call: the batches have to add up to
    // 30.
    callbacks.received = [&](const QList<QVariantMap> &e) { deleted << e; };
    callbacks.finished = [&] { finished = true; };
    callbacks.failed = [&](const QString &e) { failure = e; };
    // Registered by address and used for all three deletes below, so the struct and the variables
    // it captures must outlive the last of them.
    deleter.setDelegate(&callbacks);
    QStringList paths;
    for (int i = 0; i < 30; ++i)
        paths << QStringLiteral("/many/f%1.txt").arg(i);
    // Cleared just before the start, so the count of 2 covers this delete alone.
    QFile::remove(store() + "/classic-tool-requests.jsonl");
    deleter.startDelete(paths);
    ASSERT_TRUE(waitUntil([&] { return finished || !failure.isEmpty(); }));
    EXPECT_TRUE(finished) << failure.toStdString();
    EXPECT_EQ(requests().size(), 2);
    EXPECT_EQ(deleted.size(), 30);
    // Looks at the disk as well as the callbacks, so entries reported as deleted must really be
    // gone.
    EXPECT_TRUE(QDir(mModule + "/many").entryList(QDir::Files).isEmpty());

    // "+", "&" and "*" go encoded and the password stays one value.
    QFile::remove(store() + "/classic-tool-requests.jsonl");
    // Both flags are reset before each new delete; a leftover true would end the next wait before
    // any reply had come.
    finished = false;
    failure.clear();
    deleter.startDelete({"/docs/a+b&c*.txt"});
    ASSERT_TRUE(waitUntil([&] { return finished || !failure.isEmpty(); }));
    EXPECT_TRUE(finished) << failure.toStdString();
    EXPECT_FALSE(QFile::exists(mModule + "/docs/a+b&c*.txt"));
    ASSERT_EQ(requests().size(), 1);
    const QString raw = requests().first().value("raw").toString();
    // One path was asked for, so a second path parameter would mean that the name had been split
    // or the batch numbered wrongly.
    EXPECT_FALSE(raw.contains("path2")) << raw.toStdString();
    EXPECT_EQ(QDir(mModule).exists("docs/sub"), true);

    // A ";" path is never sent: the delete fails and ends.
    QFile::remove(store() + "/classic-tool-requests.jsonl");
    finished = false;
    failure.clear();
    // The failure has to come through the callback, or a caller waiting for an end would hang. The
    // empty log shows that the path was refused before anything was sent.
    deleter.startDelete({"/docs;rm -rf"});
    ASSERT_TRUE(waitUntil([&] { return finished || !failure.isEmpty(); }));
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_TRUE(requests().isEmpty());

    // Folder size: the stand-in's sum, then a reply without a blank.
    RsyncFolderSizeController size;
    QString got, sizeError;
    size.setDelegate({[&](const QVariantMap &m) { got = m.value("fileSize").toString(); },
                      [&](const QString &e) { sizeError = e; }, {}});
    size.setFilePath("/docs/sub");
    size.startFolderSizeCalculation();
    ASSERT_TRUE(waitUntil([&] { return !got.isEmpty() || !sizeError.isEmpty(); }));
    // deep.txt holds the five bytes "12345", the only file under /docs/sub.
    EXPECT_EQ(got, "5") << sizeError.toStdString();
    mRoot->writeFile(Paths::unrooted(store()) + "/size-reply", "12345");
    // The old "5" would otherwise end the wait at once. sizeError needs no clearing, as the first
    // request left it empty.
    got.clear();
    size.startFolderSizeCalculation();
    ASSERT_TRUE(waitUntil([&] { return !got.isEmpty() || !sizeError.isEmpty(); }));
    EXPECT_EQ(sizeError, "Error");
}

// A size request goes to the web server only, for the legacy web server to
// its second web server: never to the application server.
TEST_F(ClassicToolsTest, TheFolderSizeIsAskedOfTheWebServerAlone)
{
    put("/docs/a.txt", "12345");
    const QString live = QStringLiteral("127.0.0.1:%1").arg(mService->port());
    // Stands for a server that does not answer.
    const QString dead = QStringLiteral("127.0.0.1:1");
    // The same name is set as the user's web server, which is what makes this a legacy account.
    // Names under .invalid never resolve, so the first web server cannot answer and the second has
    // to be tried.
    setSetting(QStringLiteral("ClassicLegacyWebServer"), QStringLiteral("legacy-web.invalid"));
    User::sharedUser()->setWebServerIP(QStringLiteral("legacy-web.invalid"));
    struct Case {
        const char *what;
        QString appServer, secondWebServer;
        bool answered;
    };
    const Case cases[] = {
        {"the second web server answers", dead, live, true},
        {"only the application server would answer", live, dead, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setSetting(QStringLiteral("ClassicLegacyAppServer"), c.appServer);
        setSetting(QStringLiteral("ClassicLegacySecondWebServer"), c.secondWebServer);
        QFile::remove(store() + "/classic-tool-requests.jsonl");
        RsyncFolderSizeController size;
        QString got, sizeError;
        size.setDelegate({[&](const QVariantMap &m) { got = m.value("fileSize").toString(); },
                          [&](const QString &e) { sizeError = e; }, {}});
        size.setFilePath("/docs");
        size.startFolderSizeCalculation();
        // Allows longer than the default, as the unreachable servers have to fail before the
        // result is known.
        ASSERT_TRUE(waitUntil([&] { return !got.isEmpty() || !sizeError.isEmpty(); }, 180000));
        EXPECT_EQ(got, c.answered ? QStringLiteral("5") : QString()) << sizeError.toStdString();
        // Zero requests is the stronger check: an error alone would not show that the application
        // server was left out.
        EXPECT_EQ(requests().size(), c.answered ? 1 : 0);
    }
}

TEST_F(ClassicToolsTest, SnapshotRepliesDecideTheStatusAndItsMessage)
{
    struct Case {
        const char *what;
        const char *reply; // null: the stand-in's own answer
        bool enable;
        bool success;
        bool status;
        const char *message;
    };
    // The letter N anywhere in the reply means failure: alone it gives the support message, inside
    // "FAILED: Not now" the general one. "OK" has no N, so the status follows the script called,
    // here the disabling one, and becomes false.
    const Case cases[] = {
        {"the stand-in switches on", nullptr, true, true, true, ""},
        {"a disable that succeeds turns it off", nullptr, false, true, false, ""},
        {"a reply without N follows the script called", "OK", false, true, false, ""},
        {"N alone: not configured", "N", true, false, false,
         "Snapshots are not configured for this account. Please contact support at help@classic.test."},
        {"a longer reply with N", "FAILED: Not now", true, false, false,
         "Failed to enable/disable 'Snapshots'. Try again later."},
    };
    // This address must appear in the message for the reply "N".
    setSetting("SupportMailAddress", "help@classic.test");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(store() + "/snapshot-reply");
        if (c.reply)
            mRoot->writeFile(Paths::unrooted(store()) + "/snapshot-reply", c.reply);
        RSyncSnapshotsController switcher;
        // Starts from the opposite of what is asked. A successful enable must move false to true,
        // and a refused one must leave it at false.
        switcher.setSnapShotsStatus(!c.enable);
        bool ok = false;
        QString message;
        const auto done = [&] { ok = true; };
        // Both success slots share one callback, so the test sees that the switch succeeded but
        // not which of the two was called.
        switcher.setDelegate({{}, done, done, [&](const QString &m) { message = m; }});
        c.enable ? switcher.enableSnapshots() : switcher.disableSnapshots();
        ASSERT_TRUE(waitUntil([&] { return ok || !message.isEmpty(); }));
        EXPECT_EQ(ok, c.success);
        EXPECT_EQ(switcher.snapShotsStatus(), c.status);
        EXPECT_EQ(message, QString::fromUtf8(c.message)) << message.toStdString();
    }
    // The second case's disable left this value. The canned replies after it, two of them to
    // enable requests, must not have changed the account.
    EXPECT_EQ(PropertyList::readDictionary(account() + "/account.plist").value("snapshots").toString(), "N");
    // The password reached the script as one value: the stand-in signed in.
    EXPECT_FALSE(trace().contains(kPassword)) << "the request carrying the password is never traced";
}

} // namespace
