// Two accounts of different kinds signed in at one computer keep their
// indexes on one drive. The daemon serves both, so a merge of an account's
// pending temporary databases must write that account's layout (checksums
// for a deduplicating account, hash values for a storage account), never
// the kind of whichever account the process last heard of.
#include "CoreOperationsTestContext.h"
#include "foundation/AccountKind.h"
#include "operations/LocalCatalogueDelete.h"

#include "catalogue/DataBaseWrapper.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "db/Database.h"
#include "filestate/LocalDBQueueWrapper.h"
#include "platform/PropertyList.h"
#include "platform/Volumes.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include "ChannelTestSupport.h"
#include "FixtureMountTable.h"
#include "TestRoot.h"
#include "TmpfsDrive.h"
#include "channel/ClientChannelMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kProfile = QStringLiteral("akmprofile");
const QString kDiskId = QStringLiteral("DISK-1");

struct Account {
    QString user;
    bool dedup;
    QString index;       // the index folder on the drive
    QString computer;    // the first component of its stored paths
};

class AccountKindMerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        qputenv("SOLVANE_CONSOLE_USER", kProfile.toUtf8());
        home = root.makeDir("/home/" + kProfile);
        drive = root.makeDir("/media/" + kProfile + "/drive");
    }
    // The two accounts signed in at the profile, both keeping their index
    // on the drive.
    void writeAccounts()
    {
        storage = {QStringLiteral("akm-storage@example.com"), false, QString(), QStringLiteral("Mac")};
        dedup = {QStringLiteral("akm-dedup@example.com"), true, QString(), kDiskId};
        for (Account *a : {&storage, &dedup}) {
            const QString accounts = home + "/.local/share/Solvane/Accounts/" + a->user;
            ASSERT_TRUE(QDir().mkpath(accounts));
            ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist",
                                                QVariantMap{{"dedup", a->dedup ? "on" : "off"}, {"Username", a->user}}));
            QFile f(accounts + "/LocalRestoreDrive.txt");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(drive.toUtf8() + "\n");
            const QString single = drive + "/.SolvaneCatalogue/" + a->user;
            a->index = a->dedup ? drive + "/.SolvaneCatalogue/LDBNEW/" + kDiskId : single;
            ASSERT_TRUE(QDir().mkpath(a->index));
        }
    }
    void TearDown() override
    {
        DataBaseWrapper::setDedupResolver({});
        Volumes::setSources({});
        qunsetenv("SOLVANE_CONSOLE_USER");
        HVUtility::setUserTypeWithDedupState(false);
    }

    static LocalIndexRow row(const Account &a, const QString &name)
    {
        LocalIndexRow r;
        r.storedPath = "/" + a.computer + "/docs/" + name;
        if (a.dedup)
            r.checksum = QStringLiteral("c0ffee");
        r.modificationDate = QStringLiteral("01/02/2026 10:00:00");
        r.size = 5;
        r.folderId = QStringLiteral("fid");
        r.mpcName = a.computer;
        r.encName = QStringLiteral("enc-") + name;
        return r;
    }
    // The index with one stored file and one a backup left pending.
    void prepare(const Account &a)
    {
        LocalDBQueueWrapper writer(a.index, a.user, a.dedup, drive);
        ASSERT_TRUE(writer.updateLocalDatabase({row(a, "kept.txt"), row(a, "gone.txt")}));
        LocalSVDatabaseWrapper pending;
        pending.setIsDedupServer(a.dedup);
        ASSERT_TRUE(pending.initializeDatabaseAtPath(a.index, a.user, false));
        ASSERT_TRUE(pending.insertRecord({"/" + a.computer + "/docs/pending.txt", QStringLiteral("01/02/2026 10:00:00"),
                                          5, QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"),
                                          QStringLiteral("NA"), 1, QStringLiteral("fid"), a.computer,
                                          QStringLiteral("enc-pending")}));
        pending.commitTransaction();
        pending.unInitializeDatabase();
        pending.renameHvtProgressToHvt();
    }
    QStringList files(const Account &a)
    {
        Database db(a.index + "/" + a.user + ".hvenc");
        EXPECT_TRUE(db.open());
        QStringList out;
        ResultSet rows = db.executeQuery(
            QStringLiteral("SELECT d.NAME || f.NAME FROM hvfile f JOIN hvfolder d USING (DIRID) ORDER BY 1"));
        while (rows.next())
            out << rows.stringForColumnIndex(0);
        return out;
    }
    // The application's request to take one file out of the account's index;
    // what was pending is merged first.
    bool removeGone(const Account &a, QString *why)
    {
        return LocalCatalogueDelete::deleteRecordInLocalDB(
            processOperationsContext(),
            *DeleteFilesFromDBMessage::fromData(QVariantMap{
                {"deleteArray", QStringList{"/" + a.computer + "/docs/gone.txt"}}, {"UserName", a.user}, {"Profile", kProfile}}),
            why);
    }

    TestRoot root;
    QString home, drive;
    Account storage, dedup;
};

} // namespace

TEST_F(AccountKindMerge, EachAccountsPendingFilesMergeInItsOwnLayoutWhateverTheProcessKind)
{
    ASSERT_TRUE(useFixtureMountTable(root, drive));
    writeAccounts();
    AccountKind::install();
    ASSERT_TRUE(DataBaseWrapper::hasDedupResolver());
    prepare(storage);
    prepare(dedup);
    // The process-wide kind says one thing; each account is its own.
    for (bool processKind : {false, true}) {
        SCOPED_TRACE(processKind ? "process kind: deduplicating" : "process kind: storage");
        HVUtility::setUserTypeWithDedupState(processKind);
        for (const Account *a : {&storage, &dedup}) {
            SCOPED_TRACE(a->user.toStdString());
            if (processKind) {
                // A second round: a new backup left one more file pending.
                LocalSVDatabaseWrapper again;
                again.setIsDedupServer(a->dedup);
                ASSERT_TRUE(again.initializeDatabaseAtPath(a->index, a->user, false));
                ASSERT_TRUE(again.insertRecord({"/" + a->computer + "/docs/later.txt",
                                                QStringLiteral("01/02/2026 11:00:00"), 5, QStringLiteral("NA"),
                                                QStringLiteral("NA"), false, QStringLiteral("NA"), QStringLiteral("NA"),
                                                1, QStringLiteral("fid"), a->computer, QStringLiteral("enc-later")}));
                again.commitTransaction();
                again.unInitializeDatabase();
                again.renameHvtProgressToHvt();
            }
            QString why;
            removeGone(*a, &why);
            const QString folder = "'/" + a->computer + "/docs/'";
            QStringList want{folder + "'kept.txt'", folder + "'pending.txt'"};
            if (processKind)
                want.insert(1, folder + "'later.txt'");
            EXPECT_EQ(files(*a), want);
            EXPECT_TRUE(QDir(a->index).entryList({"*.hvt"}, QDir::Files).isEmpty()) << "a pending database stayed";
        }
    }
}

TEST_F(AccountKindMerge, WithoutTheAccountKindTheDaemonLeavesPendingDatabasesAlone)
{
    ASSERT_TRUE(useFixtureMountTable(root, drive));
    writeAccounts();
    DataBaseWrapper::setDedupResolver({});
    prepare(dedup);
    EXPECT_FALSE(DataBaseWrapper().updateMasterDataBase(dedup.index + "/", dedup.user));
    EXPECT_EQ(QDir(dedup.index).entryList({"*.hvt"}, QDir::Files).size(), 1);
}

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// The same through the real daemon: the application asks it to take a file
// out of each account's index on a real drive, and each account's pending
// files are merged first, in that account's own layout.
TEST_F(AccountKindMerge, TheDaemonMergesEachAccountInItsOwnLayout)
{
    if (const QString skip = daemonEndToEndSkipReason(SOLVANE_DAEMON_BINARY, SVVORN_STANDIN); !skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    TmpfsDrive mounted(drive);
    if (!mounted.mounted)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    Volumes::setSources({});
    writeAccounts();
    prepare(storage);
    prepare(dedup);

    DaemonUnderTest daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile));
    ChannelTestClient client(daemon.port);
    ASSERT_TRUE(client.connected);
    // One request after the other: a merge that meets another under way
    // leaves its pending databases for the next request.
    for (const Account *a : {&storage, &dedup}) {
        SCOPED_TRACE(a->user.toStdString());
        client.write(*ClientChannelMessage::encode(QVariantMap{
            {"type", "DeleteFilesFromDB"},
            {"data", QVariantMap{{"Location", "Local"},
                                 {"deleteArray", QStringList{"/" + a->computer + "/docs/gone.txt"}},
                                 {"UserName", a->user},
                                 {"Profile", kProfile}}}}));
        const QString folder = "'/" + a->computer + "/docs/'";
        const QStringList want{folder + "'kept.txt'", folder + "'pending.txt'"};
        EXPECT_TRUE(waitFor([&] { return files(*a) == want; }, 60000)) << files(*a).join(", ").toStdString();
        EXPECT_TRUE(QDir(a->index).entryList({"*.hvt"}, QDir::Files).isEmpty()) << "a pending database stayed";
    }
    daemon.stop();
}

#endif
