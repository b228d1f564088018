// The classic account's search: a dry-run listing of a folder of the rsync
// daemon's module, through the rsync shim, with one more try when the
// server cannot be reached.
#include "ClassicServerStage.h"
#include "EventLoopWait.h"
#include "TestRoot.h"
#include "browse/RSyncSearchController.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

#ifdef RSYNC_SHIM

// Runs RSyncSearchController against an rsync daemon started for the test and checks what its
// delegate receives. SetUp starts the daemon and fills its module, pointAt writes the port into
// the settings, and search runs one controller until the Recorder has seen an end. pointAt has to
// come before search, because the port reaches the controller through the settings and not through
// a setter. DroppingRelay can be put between the two to break connections and count them.
const QString kLogin = QStringLiteral("classic7");
const QString kPassword = QStringLiteral("pw-of-classic7-2209");

class Recorder : public RSyncSearchControllerDelegate {
public:
    void searchDidReceiveData(const QList<ListingEntry> &entries, RSyncSearchController *) override
    {
        found << entries;
        // Empty deliveries are not counted, so batches tells how many pieces really brought files.
        if (!entries.isEmpty())
            ++batches;
    }
    void searchDidFinishSuccessfully(RSyncSearchController *) override { ++finished; }
    void searchDidFailWithError(const QString &text, RSyncSearchController *) override
    {
        ++failed;
        error = text;
    }
    void searchDidCancel(RSyncSearchController *) override { ++cancelled; }
    // A cancel does not count as an end, so a search that was cancelled would let the wait in
    // search time out.
    bool ended() const { return finished + failed > 0; }
    // Keyed by file name, so a file listed twice shrinks to one entry. Comparing the size of this
    // map with that of found therefore reveals duplicates.
    QMap<QString, QString> sizes() const
    {
        QMap<QString, QString> m;
        for (const ListingEntry &e : found)
            m.insert(e.value("FileName").toString(), e.value("FileSize").toString());
        return m;
    }

    QList<ListingEntry> found;
    int finished = 0, failed = 0, cancelled = 0, batches = 0;
    QString error;
};

// A port in front of the rsync daemon that drops the first dropCount
// connections and passes the others through.
class DroppingRelay : public QObject {
public:
    // The relay works through signals on the thread that made it, so it forwards or drops only
    // while the test's wait runs the event loop, and it must outlive the search.
    DroppingRelay(quint16 target, int dropCount) : mTarget(target), mDrop(dropCount)
    {
        mServer.listen(QHostAddress::LocalHost);
        connect(&mServer, &QTcpServer::newConnection, this, [this] {
            // Takes every waiting connection, as several may have queued up by the time the signal
            // is handled.
            while (QTcpSocket *in = mServer.nextPendingConnection()) {
                // Counts first and compares afterwards: with a drop count of 1, the first
                // connection gives 1 <= 1 and is dropped, and the second gives 2 <= 1 and passes.
                if (++connections <= mDrop) {
                    in->abort();
                    in->deleteLater();
                    continue;
                }
                // The outgoing socket is a child of the incoming one, so deleting the incoming
                // socket on its disconnect removes both.
                auto *out = new QTcpSocket(in);
                connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                // disconnectFromHost first sends what is still waiting to be written, so the end
                // of the daemon's reply is not cut off.
                connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
                connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
                connect(out, &QTcpSocket::connected, in, [in, out] { out->write(in->readAll()); });
                // Connecting comes last, when all the handlers are in place.
                out->connectToHost(QHostAddress::LocalHost, mTarget);
            }
        });
    }
    quint16 port() const { return mServer.serverPort(); }
    // Includes the dropped connections, so it gives the number of attempts made.
    int connections = 0;

private:
    QTcpServer mServer;
    quint16 mTarget;
    int mDrop;
};

class RSyncSearchControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Where the stage cannot run, the skip leaves SetUp and the test body is not run.
        if (const QString skip = ClassicServerStage::skipReason(); !skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        Program::setKind(ProgramKind::Daemon);
        const QString started = stage.start(root.makeDir("/server"), kLogin, kPassword);
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        const QString folder = stage.module + "/Mac/docs";
        // Each name tests a different hazard: spaces, a quote with a backslash, letters outside
        // ASCII, a percent sign. The sizes all differ, so a mixed-up row would show. The last two
        // entries, the .ldb file and the log folder, must not turn up in the results.
        for (const auto &[name, size] : std::initializer_list<std::pair<QString, int>>{
                 {"a b.txt", 5},
                 {"it's\\back.TXT", 12},
                 {"sub dir/ünï.bin", 70000},
                 {"sub dir/deeper/50%_off.txt", 1},
                 {"filelist_final.ldb", 3},
                 {"backup_restore_logs_do_not_delete/log.txt", 4}})
            ASSERT_TRUE(writeFileWithMode(folder + u'/' + name, QByteArray(size, 'x'), 0644));
        QDir().mkpath(folder + "/empty folder");
    }
    // The settings table outlives a single test, so it is reset here to keep this test's port from
    // reaching the next one.
    void TearDown() override { SettingsKeyTable::reset(); }

    void pointAt(quint16 port)
    {
        const QString path = root.file("/etc/solvane/settings.plist");
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"RsyncDirectPort", QString::number(port)}}));
        ::chmod(QFile::encodeName(path).constData(), 0644);
        // Comes after the file is written, so that values read earlier do not hide the new port.
        SettingsKeyTable::reset();
    }

    // Runs one search of root with key; the recorder holds what came back.
    void search(Recorder &recorder, const QString &root, const QString &key = QString(),
                const QString &password = kPassword)
    {
        // Inside this method root is the folder to search and hides the fixture's TestRoot of the
        // same name.
        SolvaneUserData user;
        user.setUserName(kLogin);
        user.setPassword(password);
        user.setVornServerIP("127.0.0.1");
        RSyncSearchController controller(user);
        controller.setDelegate(&recorder);
        controller.setExecutorPath(QStringLiteral(RSYNC_SHIM));
        controller.setPathRoot(root);
        controller.setSearchKey(key);
        controller.startSearch();
        // The controller is local, so the method must not return before the end has been reported.
        ASSERT_TRUE(waitFor([&] { return recorder.ended(); }, 30000));
        EXPECT_FALSE(controller.isRunning());
        EXPECT_FALSE(controller.arguments().join(u' ').contains(password));
    }

    TestRoot root;
    ClassicServerStage stage;
};

TEST_F(RSyncSearchControllerTest, AFolderListsEveryFileBelowItWithNamesAsListed)
{
    pointAt(stage.rsyncPort);
    Recorder all;
    search(all, "/Mac/docs/");
    EXPECT_EQ(all.finished, 1) << all.error.toStdString();
    // Names are relative to the searched folder and come back unescaped. The empty folder gives no
    // row.
    EXPECT_EQ(all.sizes(), (QMap<QString, QString>{{"a b.txt", "5"},
                                                   {"it's\\back.TXT", "12"},
                                                   {"sub dir/ünï.bin", "70000"},
                                                   {"sub dir/deeper/50%_off.txt", "1"}}));
    for (const ListingEntry &e : all.found)
        EXPECT_FALSE(e.value("FileModificationDate").toString().isEmpty());

    // A key goes to the server with the folder and is matched again here.
    Recorder texts;
    search(texts, "/Mac/docs/", "*.TXT");
    // The match respects case: "a b.txt" and "50%_off.txt" end in .txt and are left out.
    EXPECT_EQ(QStringList(texts.sizes().keys()), (QStringList{"it's\\back.TXT"}));
}

// A long listing reaches the delegate in pieces as it is spooled, each
// file once.
TEST_F(RSyncSearchControllerTest, ALongListingArrivesInPiecesWithEveryFileOnce)
{
    const QString folder = stage.module + "/Mac/many";
    // The names run from ...-00000.txt to ...-01499.txt at 53 characters each, so the names alone
    // come to 79,500 characters.
    constexpr int kFiles = 1500;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(writeFileWithMode(folder + QStringLiteral("/a-rather-long-file-name-to-fill-the-listing-%1.txt").arg(i, 5, 10,
                                                                                                                     QChar(u'0')),
                                      "x", 0644));
    pointAt(stage.rsyncPort);
    Recorder all;
    search(all, "/Mac/many/");
    EXPECT_EQ(all.finished, 1) << all.error.toStdString();
    EXPECT_EQ(all.found.size(), kFiles);
    EXPECT_EQ(all.sizes().size(), kFiles);
    // Only a lower bound, since the number of pieces depends on how the output happens to be
    // spooled.
    EXPECT_GE(all.batches, 2);
}

TEST_F(RSyncSearchControllerTest, AMissingFolderOrARefusedLoginFailsWithoutAnotherTry)
{
    pointAt(stage.rsyncPort);
    struct Case {
        const char *name;
        QString root;
        QString password;
        const char *phrase;
    };
    // Both servers' answers are definite refusals, and each phrase has to reach the delegate
    // within the error text.
    for (const Case &c : {Case{"missing folder", "/Mac/none/", kPassword, "No such file or directory"},
                          Case{"wrong password", "/Mac/docs/", "not it", "auth failed"}}) {
        SCOPED_TRACE(c.name);
        Recorder r;
        search(r, c.root, QString(), c.password);
        EXPECT_EQ(r.failed, 1);
        EXPECT_EQ(r.finished, 0);
        EXPECT_TRUE(r.found.isEmpty()) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(c.phrase)) << r.error.toStdString();
    }
}

TEST_F(RSyncSearchControllerTest, ADroppedConnectionFailsTheListingOnceWithoutAnotherTry)
{
    // The first connection is dropped: the search fails with the utility's
    // error text, and no second listing is run.
    DroppingRelay once(stage.rsyncPort, 1);
    pointAt(once.port());
    Recorder r;
    search(r, "/Mac/docs/sub dir/");
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.finished, 0);
    EXPECT_TRUE(r.found.isEmpty());
    EXPECT_TRUE(r.error.contains("error", Qt::CaseInsensitive)) << r.error.toStdString();
    EXPECT_EQ(once.connections, 1);
}

#endif

} // namespace
