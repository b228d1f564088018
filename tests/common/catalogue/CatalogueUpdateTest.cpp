// The daemon's folder merge of finished temporary databases and the
// "updateRestoreView" notification it sends over the system-wide bus.
#include "TestRoot.h"

#include "catalogue/DataBaseWrapper.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "logging/HVBackupProgressLogger.h"
#include "logging/LogFile.h"
#include "platform/NotificationBus.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Collects what one listener receives. Both lists grow together in the callback that listenTo
// connects, so the sender at an index belongs to the name at the same index. A test reads them
// after settle() has let the event loop deliver the notifications.
struct Heard {
    QStringList names;
    QList<uint> senders;
};

// The callback holds heard by reference and stays connected for the listener's lifetime, so the
// event loop must not deliver to this listener once heard is gone.
void listenTo(NotificationBus::Listener &listener, Heard &heard)
{
    QObject::connect(&listener, &NotificationBus::Listener::notificationReceived, [&heard](const QString &n, uint uid) {
        heard.names << n;
        heard.senders << uid;
    });
}

// Runs for the full time instead of stopping at the first notification, so it can also show that
// nothing arrived. The timer measures real time, so a fake clock set through Timing doesn't
// shorten it.
void settle(int ms = 100)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(NotificationBusTest, PostReachesEveryListenerAndDropsDeadOnes)
{
    TestRoot root;
    const QString folder = root.file(QStringLiteral("/run/solvane/notify"));
    NotificationBus::Listener a(folder);
    Heard heardA;
    listenTo(a, heardA);
    // Declared outside the inner block so that b's socket path can still be checked after b is
    // destroyed.
    QString deadPath;
    {
        NotificationBus::Listener b(folder);
        ASSERT_TRUE(a.isListening() && b.isListening());
        Heard heardB;
        listenTo(b, heardB);
        // The result counts the listeners reached: a and b here, then only a once b is gone.
        EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("updateRestoreView")), 2);
        settle();
        EXPECT_EQ(heardB.names, QStringList{QStringLiteral("updateRestoreView")});
        deadPath = b.socketPath();
    }
    EXPECT_FALSE(QFileInfo::exists(deadPath));
    EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("updateSchedularUI")), 1);
    settle();
    EXPECT_EQ(heardA.names, (QStringList{QStringLiteral("updateRestoreView"), QStringLiteral("updateSchedularUI")}));
    EXPECT_EQ(heardA.senders.value(0), uint(::geteuid()));
    // Qt keeps permissions in hexadecimal digits, with group in 0x0070 and others in 0x0007. An
    // owner-only folder reads 0x7700 and leaves 0 under this mask, while group read access would
    // leave 0x0040.
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/") + QString::number(::geteuid())).permissions() & 0x0077, 0);
    EXPECT_EQ(NotificationBus::post(folder, QString(300, QLatin1Char('x'))), 0);   // too long for the bus
}

// Merges run against a real catalogue folder for alice, while listener records whether the views
// were told. SetUp creates the catalogue, currentTemp and olderTemp put temporary databases beside
// it, and each test then checks the merge's return value, the notifications and the files left
// behind.
class FolderMergeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Timing::setClock(&clock);
        HVUtility::setUserTypeWithDedupState(false);
        // The daemon tells the merges each account's kind; alice's is a
        // storage account.
        DataBaseWrapper::setDedupResolver([](const QString &) { return false; });
        // The trailing slash matters, because the tests and helpers append file names such as
        // "alice.hvenc" directly.
        folder = root.file(QStringLiteral("/media/alice/Drive/.SolvaneCatalogue/alice")) + QLatin1Char('/');
        LocalSVDatabaseWrapper init;
        ASSERT_TRUE(init.initializeDatabaseAtPath(folder, QStringLiteral("alice"), true));
        listenTo(listener, heard);
    }
    void TearDown() override
    {
        // The resolver and the clock are set process-wide, so both are taken back here. The clock
        // is also a member of this fixture and must not stay registered after the fixture is
        // destroyed.
        DataBaseWrapper::setDedupResolver({});
        Timing::setClock(nullptr);
    }
    // Writes one committed row to a new temporary database and returns the path where it ends up.
    // With finish false the file is only closed and keeps its ".progress" name, which a merge
    // passes over.
    QString currentTemp(bool finish)
    {
        LocalSVDatabaseWrapper w;
        EXPECT_TRUE(w.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
        // Twelve values, three more than the columns of the table olderTemp creates.
        w.insertRecord({QStringLiteral("/Mac/a.txt"), QStringLiteral("2026/01/01 00:00:00"), 3, QStringLiteral("NA"),
                        QStringLiteral("NA"), false, QStringLiteral("NA"), QStringLiteral("NA"), 1, QStringLiteral("F"),
                        QStringLiteral("Mac"), QStringLiteral("e")});
        w.commitTransaction();
        const QString progress = w.tempFilePath();
        if (!finish) {
            w.closeDatabase();
            return progress;
        }
        w.unInitializeDatabase();
        // Cuts the nine characters of ".progress", so "x.hvt.progress" becomes "x.hvt", the name
        // of the finished file.
        return progress.chopped(9);
    }
    // Creates a database under a finished ".hvt" name, but with the nine-column table and no rows.
    QString olderTemp()
    {
        const QString path = folder + QStringLiteral("2025-01-01 00:00:00 +0000.hvt");
        Database db(path);
        EXPECT_TRUE(db.open());
        EXPECT_TRUE(db.executeUpdate(QStringLiteral(
            "CREATE TABLE FILE_TABLE_TEMP(FILEPATH char(1024) primary key, FILE_LMD char(256), FILE_SIZE __int64, ENC_METHOD "
            "char(3), ENC_PSWD char(300), FILE_OR_FOLDER bool, OPERATION_TYPE char(32), BKSET_LMD char(50), SYNC_DATE char(50))")));
        db.close();
        return path;
    }

    Timing::FakeClock clock;
    TestRoot root;
    QString folder;
    NotificationBus::Listener listener{DataBaseWrapper::notificationFolder()};
    Heard heard;
    DataBaseWrapper wrapper;
};

TEST_F(FolderMergeTest, OutcomesByFolderContent)
{
    ASSERT_TRUE(listener.isListening());
    // Nothing to merge: NO, and nobody is told.
    EXPECT_FALSE(wrapper.updateMasterDataBase(folder, QStringLiteral("alice")));
    const QString progress = currentTemp(false);   // still being written
    EXPECT_FALSE(wrapper.updateMasterDataBase(folder, QStringLiteral("alice")));
    settle();
    EXPECT_TRUE(heard.names.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(progress));

    // An older nine-column database stays, but views are told.
    const QString older = olderTemp();
    // The return value and the notification are independent: this call answers false and still
    // sends one notification.
    EXPECT_FALSE(wrapper.updateMasterDataBase(folder, QStringLiteral("alice")));
    settle();
    EXPECT_EQ(heard.names, QStringList{QStringLiteral("updateRestoreView")});
    EXPECT_TRUE(QFileInfo::exists(older));

    const QString current = currentTemp(true);
    // The older database is still in the folder and doesn't stop the current one from being
    // merged.
    EXPECT_TRUE(wrapper.updateMasterDataBase(folder, QStringLiteral("alice")));
    settle();
    EXPECT_EQ(heard.names.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(current));
    LocalSVDatabaseWrapper reader;
    ASSERT_TRUE(reader.initializeDatabaseAtPath(folder, QStringLiteral("alice"), true));
    EXPECT_TRUE(reader.doesFileExistOnPortable(QStringLiteral("/Mac/a.txt")));
}

TEST_F(FolderMergeTest, ABusyCatalogueIsTracedWithItsOwnCode)
{
    root.makeDir(QStringLiteral("/var/log/solvane"));
    const QString current = currentTemp(true);
    // Flushes the logger before reading, so lines it still holds reach the file first. A trace
    // file that can't be opened reads as empty text and counts as no matches.
    const auto traced = [] {
        HVBackupProgressLogger::progressLogger()->flushAll();
        QFile f(LogFile::pathForKey("DeduplicationTraceFilePath"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // SQLite's result code 5 means busy, which is what the open transaction below provokes.
    const QString line = QStringLiteral("Local DB path %1 merge error 0 DB Error : 5").arg(folder);
    // Counted beforehand so that only a line added by this merge satisfies the check below.
    const qsizetype before = traced().count(line);
    {
        Database holder(folder + QStringLiteral("alice.hvenc"));
        ASSERT_TRUE(holder.open());
        ASSERT_TRUE(holder.beginTransaction());
        // True here doesn't mean that the rows went in: the catalogue is held by another
        // connection, and the temporary file stays for a later run.
        EXPECT_TRUE(wrapper.updateMasterDataBase(folder, QStringLiteral("alice")));
        holder.rollback();
    }
    EXPECT_TRUE(QFileInfo::exists(current));   // kept for the next run
    EXPECT_EQ(traced().count(line), before + 1) << traced().right(400).toStdString();
}

} // namespace

namespace {

TEST(LocalRestoreTempTest, OpensATemporaryDatabaseInANewCatalogueFolder)
{
    TestRoot root;
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    files->setSolvaneUserName(QStringLiteral("alice"));
    files->setLocalRestoreDestinationDrive(root.makeDir(QStringLiteral("/media/alice/Source")), nullptr);
    const QString folder = files->pathForApplicationFile(AppFileCode::LDBLocalFolderOfRestoreSource);
    // The folder must not exist yet, otherwise the test wouldn't show that opening the database
    // creates it.
    EXPECT_FALSE(QFileInfo::exists(folder));
    const std::unique_ptr<LocalSVDatabaseWrapper> temp = openTempDBForLocalRestore();
    ASSERT_TRUE(temp);
    EXPECT_TRUE(temp->tempFilePath().startsWith(folder + QLatin1Char('/')));
    EXPECT_TRUE(temp->tempFilePath().endsWith(QLatin1String(".hvt.progress")));
    EXPECT_TRUE(temp->dataBaseHandle() && temp->dataBaseHandle()->isOpen());

    // Without a drive there is no folder to open it in: nothing, not an
    // empty wrapper.
    files->resetForTesting();
    EXPECT_FALSE(openTempDBForLocalRestore());
    Timing::setClock(nullptr);
}

} // namespace
