// The download of a classic account's listing file with the rsync shim
// (Debian's rsync) from a real rsync daemon: through the download's own
// stunnel4 tunnel and a real stunnel4 server, or directly, the password
// only in the child's environment; a refused login is tried four times
// and gives no file.
#include "ClassicServerStage.h"
#include "TestRoot.h"
#include "older/ClassicListingDownload.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

#ifdef RSYNC_SHIM

const QString kLogin = QStringLiteral("lister4");
// The tests search the command lines of running processes for this text, so it has to be one that
// no unrelated process would carry.
const QString kPassword = QStringLiteral("pw-of-lister4-7731");

bool anyCommandLineHolds(const QByteArray &text)
{
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        // A process may end between the folder listing and this open, and some folders of /proc
        // belong to no process; where the open fails the entry is skipped.
        QFile f("/proc/" + pid + "/cmdline");
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            return true;
    }
    return false;
}

class ClassicListingDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and gtest then does not run the test body, so the tests
        // can rely on a started stage.
        if (const QString skip = ClassicServerStage::skipReason(); !skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        Program::setKind(ProgramKind::Daemon);
        const QString started = stage.start(root.makeDir("/server"), kLogin, kPassword);
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        root.makeDir(QStringLiteral("/usr/bin"));
        // The tunnel program is looked up below the test's root, so the real one is linked there.
        // Removing this link is how a later test gets a machine without the program.
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/stunnel4"), root.file("/usr/bin/stunnel4")));
        const QString path = root.file("/etc/solvane/settings.plist");
        QDir().mkpath(QFileInfo(path).path());
        QVariantMap settings = stage.settings();
        // Paths in the settings lie below the test's root.
        ASSERT_TRUE(QFile::copy(sourceDir() + "/resources/testca/ca.pem", root.file("/ca.pem")));
        settings.insert("STunnelCAFile", "/ca.pem");
        ASSERT_TRUE(PropertyList::writeFile(path, settings));
        ::chmod(QFile::encodeName(path).constData(), 0644);
        // Reset once the file is in place, so that values read earlier are not used in its stead.
        // A test that rewrites the settings has to do the same.
        SettingsKeyTable::reset();
        listing = QByteArray("/srv/havrel/accounts/lister4:\ntotal 1\n-rw-r--r-- 1 h h 4 2026-12-27 10:00 +0000 a b\n");
        ASSERT_TRUE(writeFileWithMode(stage.module + "/filelist_final.ldb", listing, 0644));
    }
    void TearDown() override { SettingsKeyTable::reset(); }

    RsyncOperationManager::Setup setup(bool ssl, const QString &password = kPassword) const
    {
        RsyncOperationManager::Setup s;
        s.kind = RsyncOperationManager::Kind::Restore;
        s.executable = QStringLiteral(RSYNC_SHIM);
        s.user = kLogin;
        s.password = password;
        s.server = QStringLiteral("127.0.0.1");
        s.ssl = ssl;
        // The rsync daemon's plain port, used when ssl is false and also when a download gives up
        // on its tunnel.
        s.directPort = QString::number(stage.rsyncPort);
        s.tunnelBase = root.file("/run/solvane/tunnel/listing");
        return s;
    }
    // Runs the download while watching every process's command line.
    ClassicListingDownload::Outcome download(const RsyncOperationManager::Setup &s, const QString &folder, bool *passwordSeen)
    {
        ClassicListingDownload::Outcome outcome;
        // outcome is a plain object written by the other thread. It is read only after join(),
        // while the loop below looks at nothing but this atomic flag.
        std::atomic<bool> done{false};
        std::thread run([&] {
            outcome = ClassicListingDownload::download(s, folder, 20);
            done = true;
        });
        *passwordSeen = false;
        // Once seen, the password stays seen: the flag is carried from one poll to the next until
        // the download is done.
        while (!done) {
            *passwordSeen = *passwordSeen || anyCommandLineHolds(s.password.toUtf8());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.join();
        return outcome;
    }

    TestRoot root;
    ClassicServerStage stage;
    QByteArray listing;
};

TEST_F(ClassicListingDownloadTest, TheListingFileComesThroughTheTunnelOrDirectly)
{
    for (const bool ssl : {true, false}) {
        SCOPED_TRACE(ssl ? "tunnel" : "direct");
        const QString folder = root.makeDir(ssl ? "/dl-tunnel" : "/dl-direct");
        const int tlsBefore = stage.tlsConnections();
        // Starts as true, so the check below passes only if download() has really cleared it.
        bool passwordSeen = true;
        const ClassicListingDownload::Outcome got = download(setup(ssl), folder, &passwordSeen);
        ASSERT_TRUE(got.downloaded) << got.why.toStdString();
        EXPECT_EQ(got.attempts, 1);
        EXPECT_EQ(got.tunnel, ssl);
        EXPECT_FALSE(passwordSeen) << "the password was on a command line";
        QFile f(got.file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), listing);
        // The count has to rise with ssl and stay the same without it, which proves the route by
        // what the server saw and not just by what the outcome reports.
        EXPECT_EQ(stage.tlsConnections() > tlsBefore, ssl);
        // The tunnel ended with the download.
        EXPECT_TRUE(QDir(root.file("/run/solvane/tunnel/listing")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST_F(ClassicListingDownloadTest, AFailingTunnelLeavesTheRemainingAttemptsToADirectConnection)
{
    // First a tunnel that starts but reaches no TLS server (the first two
    // attempts fail through it), then one that cannot start at all (no
    // tunnel program): both download directly in the end.
    struct Case {
        const char *name;
        // Does two jobs: it is the number of attempts the outcome should report, and the value 1
        // selects the case without a tunnel program.
        int attempts;
    };
    // The order matters: the first case needs the stunnel4 link that the second one removes, and
    // nothing puts it back.
    for (const Case c : {Case{"tunnel to nowhere", RsyncOperationManager::kLoginAttemptsBeforeDirect},
                         Case{"no tunnel program", 1}}) {
        SCOPED_TRACE(c.name);
        if (c.attempts == 1) {
            ASSERT_TRUE(QFile::remove(root.file("/usr/bin/stunnel4")));
        } else {
            QVariantMap settings = stage.settings();
            // A port that was just found free has no listener, so the tunnel can start but finds
            // no server behind it. The CA path is set again because stage.settings() is taken
            // afresh.
            settings.insert("STunnelServerPort", QString::number(freeLocalPort()));
            settings.insert("STunnelCAFile", "/ca.pem");
            ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"), settings));
            SettingsKeyTable::reset();
        }
        const QString folder = root.makeDir(QStringLiteral("/dl-fallback-%1").arg(c.attempts));
        const int tlsBefore = stage.tlsConnections();
        bool passwordSeen = true;
        const ClassicListingDownload::Outcome got = download(setup(true), folder, &passwordSeen);
        ASSERT_TRUE(got.downloaded) << got.why.toStdString();
        EXPECT_EQ(got.attempts, c.attempts);
        // ssl was asked for, yet the outcome names the connection that brought the file, which
        // here is the direct one. The unchanged TLS count below confirms it.
        EXPECT_FALSE(got.tunnel);
        EXPECT_FALSE(passwordSeen) << "the password was on a command line";
        QFile f(got.file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), listing);
        EXPECT_EQ(stage.tlsConnections(), tlsBefore);
        EXPECT_TRUE(QDir(root.file("/run/solvane/tunnel/listing")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST_F(ClassicListingDownloadTest, ARefusedLoginIsTriedFourTimesAndGivesNoFile)
{
    const QString folder = root.makeDir("/dl-refused");
    bool passwordSeen = true;
    // Only the password differs from the direct download that succeeds above, so the failure can
    // be put down to the login. Without ssl no attempt is spent on a tunnel.
    const ClassicListingDownload::Outcome got = download(setup(false, "not the password"), folder, &passwordSeen);
    EXPECT_FALSE(got.downloaded);
    EXPECT_EQ(got.attempts, ClassicListingDownload::kAttempts);
    // The reason has to carry rsync's own words, so that a refused login can be told from a server
    // that was not reached.
    EXPECT_TRUE(got.why.contains("auth failed")) << got.why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + "/listing/filelist_final.ldb"));
}

#endif

} // namespace
