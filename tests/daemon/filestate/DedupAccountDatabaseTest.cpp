// The account database of a deduplicating account and the checksum runs of
// an account whose deduplication is enabled: content checksums, and the
// sync check that marks in sync what the account database already holds.
#include "enumeration/DedupFileEnumeration.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"

#include "db/Database.h"
#include "TestRoot.h"
#include "UtilityRunLog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QVariantList column(const QString &db, const QString &sql, const QVariantList &values = {})
{
    Database read(db);
    EXPECT_TRUE(read.openWithFlags(Database::kOpenReadOnly));
    QVariantList out;
    ResultSet rows = read.executeQuery(sql, values);
    while (rows.next())
        out << rows.objectForColumnIndex(0);
    return out;
}

QVariantMap accountRecord(const QString &path, const QString &checksum, const QString &seek, int version = 1,
                          const QString &softLink = QString())
{
    QVariantMap r{{"FILE_PATH", path}, {"CHECKSUM", checksum}, {"VERSION", version}, {"FULLPATH_SEEKID", seek}};
    if (!softLink.isNull())
        r.insert("SOFT_LINK", softLink);
    return r;
}

// The account database's file paths, sorted.
QStringList sortedPaths(SVServerDatabaseController &account)
{
    QStringList out;
    for (const QVariant &v : account.allFiles())
        out << v.toMap().value("FILE_PATH").toString();
    out.sort();
    return out;
}

TEST(AccountDatabase, StoresLooksUpAndRemovesFilesWithExactNames)
{
    TestRoot root;
    root.makeDir("/home/nobody");
    auto account = SVServerDatabaseController::controllerForUser("adb1@example.com", "nobody");
    ASSERT_TRUE(account);
    const QString path = account->accountDBPath();
    EXPECT_TRUE(path.startsWith(root.file("/home/nobody/.local/share/Solvane/Accounts/adb1@example.com/"))) << path.toStdString();

    // The folder and the file are the profile's user's, and nobody else's.
    struct stat folder {}, file {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &folder), 0);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    if (::geteuid() == 0) {
        EXPECT_EQ(folder.st_uid, 65534u);
        EXPECT_EQ(file.st_uid, 65534u);
    }

    ASSERT_TRUE(account->addFilesToServerDBWithFilePathDetails(
        {accountRecord("/d/a.txt", "c1", "s1"), accountRecord("/d/A.txt", "c2", "s2"),
         accountRecord("/d/sub/b.txt", "c1", "s3"), accountRecord("/d/l.txt", "c3", "s4", 1, "1"),
         accountRecord("/top.txt", "c4", "s5")},
        "nobody", "Online", SVServerDatabaseController::AccountDatabase));
    EXPECT_FALSE(account->addFilesToServerDBWithFilePathDetails({}, "nobody", "Online", 0));
    EXPECT_FALSE(account->addFilesToServerDBWithFilePathDetails({accountRecord("/x", "c", "s")}, "nobody", "Online",
                                                                SVServerDatabaseController::RepositoryDatabase));
    // Names differing in case are two files; folders are stored once each.
    EXPECT_EQ(account->allFiles().size(), 5);
    EXPECT_EQ(column(path, "SELECT NAME FROM hvfolder ORDER BY DIRID"),
              (QVariantList{"'/'", "'/d/'", "'/d/sub/'"}));
    // The same path again takes the new content.
    ASSERT_TRUE(account->updateDataIntoAccountDB({accountRecord("/d/a.txt", "c9", "s1", 2)}));
    EXPECT_EQ(column(path, "SELECT HASH_VALUE || ':' || VERSION FROM hvfile WHERE NAME = ?", {"'a.txt'"}),
              QVariantList{"c9:2"});

    // Lookups: a later row wins, links are no source, the root folder joins
    // without a doubled slash.
    const QVariantMap found = account->fetchRecordsFromAccountDBForChecksums({"c1", "c3", "c4", "c9"}, "nobody", "Online");
    EXPECT_EQ(found.value("c1").toMap().value("FILE_PATH").toString(), "/d/sub/b.txt");
    EXPECT_FALSE(found.contains("c3"));
    EXPECT_EQ(found.value("c4").toMap().value("FILE_PATH").toString(), "/top.txt");
    EXPECT_EQ(found.value("c9").toMap().value("VERSION").toLongLong(), 2);

    // Membership by checksum and seek id together; "NA" never matches.
    QVariantMap batch{{"c9_s1", QVariantMap{{"CHECKSUM_VALUE", "c9"}, {"CHECKSUM_FILENAME", "/d/a.txt"}, {"BACKUP_STATUS", 1}}},
                      {"c1_s9", QVariantMap{{"CHECKSUM_VALUE", "c1"}, {"CHECKSUM_FILENAME", "/elsewhere"}, {"BACKUP_STATUS", 1}}}};
    EXPECT_EQ(account->fetchMatchedFilesFromDBWith("nobody", batch, "Online"), QStringList{"/d/a.txt"});
    EXPECT_EQ(batch.value("c9_s1").toMap().value("BACKUP_STATUS").toInt(), 0);
    EXPECT_EQ(batch.value("c9_s1").toMap().value("CONSIDERED").toInt(), 1);
    EXPECT_EQ(batch.value("c1_s9").toMap().value("BACKUP_STATUS").toInt(), 1);

    // Lists longer than one statement may bind.
    QVariantList many;
    QStringList checksums;
    QVariantMap bigBatch;
    for (int i = 0; i < 1500; ++i) {
        many << accountRecord(QStringLiteral("/many/f%1").arg(i), QStringLiteral("m%1").arg(i), QStringLiteral("ms%1").arg(i));
        checksums << QStringLiteral("m%1").arg(i);
        bigBatch.insert(QStringLiteral("m%1_ms%1").arg(i),
                        QVariantMap{{"CHECKSUM_VALUE", QStringLiteral("m%1").arg(i)}, {"CHECKSUM_FILENAME", QStringLiteral("/many/f%1").arg(i)}});
    }
    ASSERT_TRUE(account->updateDataIntoAccountDB(many));
    EXPECT_EQ(account->fetchRecordsFromAccountDBForChecksums(checksums, "nobody", "Online").size(), 1500);
    EXPECT_EQ(account->fetchMatchedFilesFromDBWith("nobody", bigBatch, "Online").size(), 1500);
    EXPECT_TRUE(account->updateRecordsInHvfolderAndHvfileForFolderPaths({"/many/"}, "nobody", "Online"));

    // Removals the server reports.
    EXPECT_TRUE(account->updateRecordsAccountDBForIndexingWithFiles({}, "nobody", "Online"));
    EXPECT_TRUE(account->updateRecordsAccountDBForIndexingWithFiles({QVariantMap{{"fileName", "/top.txt"}, {"fullPathSeekID", "s5"}}},
                                                                    "nobody", "Online"));
    EXPECT_TRUE(account->updateRecordsInHvfolderAndHvfileForFolderPaths({"/d/sub/"}, "nobody", "Online"));
    EXPECT_FALSE(account->updateRecordsInHvfolderAndHvfileForFolderPaths({"/nowhere/"}, "nobody", "Online"));
    QStringList left;
    for (const QVariant &v : account->allFiles())
        left << v.toMap().value("FILE_PATH").toString();
    EXPECT_EQ(left, (QStringList{"/d/a.txt", "/d/A.txt", "/d/l.txt"}));
}

#if defined(SVVORN_STANDIN)

// A folder row takes the folder's own time and size; a link the user put
// where a folder of the set was is not followed to what it names (root's
// folder here), and the row is made as for a folder that is gone.
TEST(AccountDatabase, AFolderRowNeverTakesTheTimeOfWhatAUsersLinkNames)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the home must be the user's own";
    TestRoot root;
    root.makeDir("/home/nobody/real");
    root.makeDir("/secret");
    const QString home = root.file("/home/nobody");
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chown(QFile::encodeName(home + "/real").constData(), 65534, 65534), 0);
    const auto setTime = [](const QString &path, time_t when) {
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    };
    ASSERT_TRUE(setTime(home + "/real", 1000000000));
    ASSERT_TRUE(setTime(root.file("/secret"), 1200000000));
    ASSERT_TRUE(QFile::link(root.file("/secret"), home + "/planted"));

    auto account = SVServerDatabaseController::controllerForUser("adb4@example.com", "nobody");
    ASSERT_TRUE(account);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(account->addFilesToServerDBWithFilePathDetails(
        {accountRecord(home + "/real/a.txt", "c1", "s1"), accountRecord(home + "/planted/b.txt", "c2", "s2")}, "nobody",
        "Online", SVServerDatabaseController::AccountDatabase));
    const auto row = [&](const QString &folder) {
        const QVariantList when =
            column(account->accountDBPath(), "SELECT FILE_LMD FROM hvFolder WHERE NAME = ?", {"'" + folder + "/'"});
        const QVariantList size =
            column(account->accountDBPath(), "SELECT FILE_SIZE FROM hvFolder WHERE NAME = ?", {"'" + folder + "/'"});
        return std::make_pair(when.isEmpty() ? QDateTime() : QDateTime::fromString(when.first().toString(), Qt::ISODate),
                              size.isEmpty() ? qint64(-1) : size.first().toLongLong());
    };
    const auto [realWhen, realSize] = row(home + "/real");
    EXPECT_EQ(realWhen.toSecsSinceEpoch(), 1000000000);
    EXPECT_GT(realSize, 0);
    const auto [plantedWhen, plantedSize] = row(home + "/planted");
    ASSERT_TRUE(plantedWhen.isValid());
    EXPECT_NE(plantedWhen.toSecsSinceEpoch(), 1200000000) << "the link was followed to root's folder";
    EXPECT_GE(plantedWhen.toSecsSinceEpoch(), before);
    EXPECT_EQ(plantedSize, 1024);
}

TEST(AccountDatabase, DeletedFoldersGoWithTheFoldersBelowThemAndNamesMatchLiterally)
{
    TestRoot root;
    root.makeDir("/home/nobody");
    auto account = SVServerDatabaseController::controllerForUser("adb-del@example.com", "nobody");
    ASSERT_TRUE(account);
    ASSERT_TRUE(account->updateDataIntoAccountDB(
        {accountRecord("/u/docs/a.txt", "c1", "s1"), accountRecord("/u/docs/sub/b.txt", "c2", "s2"),
         accountRecord("/u/docs2/c.txt", "c3", "s3"), accountRecord("/u/Docs/d.txt", "c4", "s4"),
         accountRecord("/u/a_b/e.txt", "c5", "s5"), accountRecord("/u/aXb/f.txt", "c6", "s6"),
         accountRecord("/u/100%/g.txt", "c7", "s7"), accountRecord("/u/100x/h.txt", "c8", "s8"),
         accountRecord("/top.txt", "c9", "s9"), accountRecord("/u/keep.txt", "c10", "s10"),
         accountRecord("/u/Keep.txt", "c11", "s11")}));
    auto paths = [&] { return sortedPaths(*account); };
    // A folder takes the folders below it, never a sibling that shares the
    // start of its name, one differing in case, or one that "_" or "%"
    // would match as a wildcard; a file directly under the root is found in
    // the root folder; names differing in case stay.
    EXPECT_TRUE(account->removeDeletedFilesFromAccountDBHvfile_cleanup(
        {"/u/docs/", "/u/a_b/", "/u/100%/", "/top.txt", "/u/keep.txt", ""}, "nobody", "Online"));
    EXPECT_EQ(paths(), (QStringList{"/u/100x/h.txt", "/u/Docs/d.txt", "/u/Keep.txt", "/u/aXb/f.txt", "/u/docs2/c.txt"}));
    // The folder rows stay.
    EXPECT_TRUE(column(account->accountDBPath(), "SELECT NAME FROM hvfolder WHERE NAME = ?", {"'/u/docs/sub/'"}).size() == 1);
    EXPECT_TRUE(account->removeDeletedFilesFromAccountDBHvfile_cleanup({}, "nobody", "Online"));
}

// One computer's removal in a multiple-computer account touches only the
// folders that computer owns.
TEST(AccountDatabase, AComputersRemovalLeavesTheOtherComputersFolders)
{
    TestRoot root;
    root.makeDir("/home/nobody");
    auto account = SVServerDatabaseController::controllerForUser("adb-mpc@example.com", "nobody");
    ASSERT_TRUE(account);
    ASSERT_TRUE(account->updateDataIntoAccountDB({accountRecord("/a/docs/x.txt", "c1", "s1"), accountRecord("/a/docs/y.txt", "c2", "s2"),
                                                  accountRecord("/b/docs/x.txt", "c3", "s3"), accountRecord("/b/docs/y.txt", "c4", "s4")}));
    {
        Database db(account->accountDBPath());
        ASSERT_TRUE(db.openWithFlags(Database::kOpenReadWrite));
        ASSERT_TRUE(db.executeUpdate("UPDATE hvfolder SET MPC_NAME = ? WHERE NAME LIKE ?", {"MacA", "'/a/%"}));
        ASSERT_TRUE(db.executeUpdate("UPDATE hvfolder SET MPC_NAME = ? WHERE NAME LIKE ?", {"MacB", "'/b/%"}));
    }
    auto paths = [&] { return sortedPaths(*account); };
    // A folder of the other computer's and a file of its folder stay.
    EXPECT_TRUE(account->removeDeletedFilesFromProductionAccountDBHvfile_cleanup({"/a/docs/x.txt", "/b/docs/"}, "nobody", "Online", "MacA"));
    EXPECT_EQ(paths(), (QStringList{"/a/docs/y.txt", "/b/docs/x.txt", "/b/docs/y.txt"}));
    EXPECT_TRUE(account->removeDeletedFilesFromProductionAccountDBHvfile_cleanup({"/b/docs/"}, "nobody", "Online", "MacB"));
    EXPECT_EQ(paths(), QStringList{"/a/docs/y.txt"});
    EXPECT_FALSE(account->removeDeletedFilesFromProductionAccountDBHvfile_cleanup({"/a/docs/"}, "nobody", "Online", ""));
    EXPECT_EQ(paths(), QStringList{"/a/docs/y.txt"});
}

class DedupChecksumRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Accounts that do not deduplicate run the plain build.
        for (const char *name : {"/usr/lib/solvane/svvorn-dedup", "/usr/lib/solvane/svvorn"}) {
            const QString utility = root.file(name);
            QDir().mkpath(QFileInfo(utility).path());
            ASSERT_TRUE(QFile::copy(QStringLiteral(SVVORN_STANDIN), utility));
            QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::ExeOther
                                          | QFileDevice::ReadOther);
        }
        // The checksum utility runs as the profile's user (nobody): it
        // reaches the files and the store below the root.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        store = root.makeDir("/store");
        ASSERT_EQ(::chown(QFile::encodeName(store).constData(), 65534, 65534), 0);
        // The small files here stand for files inside the size limits.
        QFile limits(store + "/checksum-limits.json");
        ASSERT_TRUE(limits.open(QIODevice::WriteOnly));
        limits.write(R"({"lower_limit": 0})");
        limits.close();
        ASSERT_TRUE(limits.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        qputenv("SOLVANE_VORN_STORE", store.toLocal8Bit());
        root.makeDir("/home/nobody");
    }
    void TearDown() override { qunsetenv("SOLVANE_VORN_STORE"); }

    std::shared_ptr<DataBaseController> index(const QString &user, UserAccountType type, const QStringList &paths)
    {
        UserDS::userDsObject()->setUserType(type, user, "nobody");
        auto db = std::make_shared<DataBaseController>(user, "nobody", type);
        EXPECT_TRUE(db->initializeMainDataBase(true));
        QList<EnumeratedFileRecord> records;
        for (const QString &p : paths)
            records << EnumeratedFileRecord{p, QStringLiteral("01-01-2020 00:00:00"), 1, false};
        EXPECT_TRUE(db->addFilestoDBWithFilePathDetails(records, "nobody", "Online"));
        return db;
    }
    QString write(const QString &name, const QByteArray &content)
    {
        return root.writeFile("/home/nobody/data/" + name, content);
    }
    // The arguments of the checksum runs.
    QList<QStringList> runs() const { return utilityRunsWith(store + "/runs.jsonl", "--create-chk"); }
    QVariant value(const std::shared_ptr<DataBaseController> &db, const char *col, const QString &path)
    {
        return column(db->dbPath(), QStringLiteral("SELECT %1 FROM hvfile WHERE NAME = ?").arg(QLatin1String(col)),
                      {"'" + QFileInfo(path).fileName() + "'"})
            .value(0);
    }

    TestRoot root;
    QString store;
};

TEST_F(DedupChecksumRuns, EnabledAccountsGetContentChecksumsWithinTheSizeLimitsAndStayUnconsidered)
{
    struct Case {
        UserAccountType type;
        QString user;
        QStringList expected;
        QString unexpected;
        int considered;
    };
    const Case cases[] = {
        {UserAccountType::DedupBySettings, "t1@example.com", {"--lower-limit=1048576", "--size-limit=4294967295"}, "--no-checksum", 0},
        {UserAccountType::Dedup, "t2@example.com", {"--no-checksum"}, "--lower-limit=1048576", 1},
        {UserAccountType::Storage, "t0@example.com", {"--lower-limit=1048576", "--size-limit=4294967295"}, "--no-checksum", 0},
    };
    for (const Case &c : cases) {
        QFile::remove(store + "/runs.jsonl");
        const QString file = write(c.user + "/f.txt", "content");
        auto db = index(c.user, c.type, {file});
        DedupFileEnumeration pass(c.user, "nobody", "Online");
        pass.setDatabaseController(db);
        pass.setSender([](const QVariantMap &) {});
        pass.startCheckSumCalculation();
        EXPECT_EQ(pass.checksumCreationStatus(), 2) << c.user.toStdString();
        const QList<QStringList> r = runs();
        ASSERT_EQ(r.size(), 1) << c.user.toStdString();
        for (const QString &a : c.expected)
            EXPECT_TRUE(r.first().contains(a)) << a.toStdString();
        EXPECT_FALSE(r.first().contains(c.unexpected));
        EXPECT_EQ(r.first().value(0), "--create-chk");
        EXPECT_EQ(r.first().last(), "--xml-output");
        EXPECT_EQ(value(db, "HASH_VALUE", file).toString(),
                  QString(QCryptographicHash::hash("content", QCryptographicHash::Md5).toHex()));
        EXPECT_EQ(value(db, "CONSIDERED", file).toInt(), c.considered) << c.user.toStdString();
        EXPECT_EQ(value(db, "BACKUP_STATUS", file).toInt(), 1);
    }
}

TEST_F(DedupChecksumRuns, FilesTheAccountDatabaseHoldsUnderTheirSeekIdAreMarkedInSync)
{
    const QString user = "sync1@example.com";
    const QString held = write("held.txt", "same");
    const QString moved = write("moved.txt", "same");
    const QString fresh = write("fresh.txt", "new");
    auto db = index(user, UserAccountType::DedupBySettings, {held, moved, fresh});
    // The stand-in's full-path seek id: SHA-1 over "full:<path>", 16 digits.
    auto seek = [](const QString &p) {
        return QString(QCryptographicHash::hash("full:" + p.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    };
    const QString md5 = QCryptographicHash::hash("same", QCryptographicHash::Md5).toHex();
    auto account = SVServerDatabaseController::controllerForUser(user, "nobody");
    ASSERT_TRUE(account);
    // The account holds "held" under its seek id, and the same content
    // under another path.
    ASSERT_TRUE(account->updateDataIntoAccountDB({accountRecord(held, md5, seek(held)), accountRecord("/other", md5, "zz")}));

    DedupFileEnumeration pass(user, "nobody", "Online");
    pass.setDatabaseController(db);
    pass.setSender([](const QVariantMap &) {});
    pass.startCheckSumCalculation();
    ASSERT_EQ(pass.checksumCreationStatus(), 2);

    EXPECT_EQ(value(db, "BACKUP_STATUS", held).toInt(), 0);
    EXPECT_EQ(value(db, "CONSIDERED", held).toInt(), 1);
    for (const QString &p : {moved, fresh}) {
        EXPECT_EQ(value(db, "BACKUP_STATUS", p).toInt(), 1) << p.toStdString();
        EXPECT_EQ(value(db, "CONSIDERED", p).toInt(), 0) << p.toStdString();
    }
    EXPECT_EQ(column(db->cleanupDBPath(), "SELECT NAME FROM hvfile_cleanup"), QVariantList{"'held.txt'"});
}

TEST_F(DedupChecksumRuns, FilesTheAccountHoldsAfterALaterDownloadAreMarkedInSyncPageByPage)
{
    const QString user = "sync2@example.com";
    const QString held = write("held2.txt", "same2");
    const QString moved = write("moved2.txt", "same2");
    auto db = index(user, UserAccountType::DedupBySettings, {held, moved});
    // No account database: no page at all.
    EXPECT_TRUE(db->fetchConsideredFilesFromDBwithOffSetForDedup(0, "nobody", "Online").isEmpty());
    DedupFileEnumeration pass(user, "nobody", "Online");
    pass.setDatabaseController(db);
    pass.setSender([](const QVariantMap &) {});
    pass.startCheckSumCalculation();
    ASSERT_EQ(pass.checksumCreationStatus(), 2);
    EXPECT_EQ(value(db, "BACKUP_STATUS", held).toInt(), 1);

    // The account database arrives later, holding "held" under its seek id.
    auto seek = [](const QString &p) {
        return QString(QCryptographicHash::hash("full:" + p.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    };
    const QString md5 = QCryptographicHash::hash("same2", QCryptographicHash::Md5).toHex();
    auto account = SVServerDatabaseController::controllerForUser(user, "nobody");
    ASSERT_TRUE(account);
    ASSERT_TRUE(account->updateDataIntoAccountDB({accountRecord(held, md5, seek(held))}));
    const QVariantMap page = db->fetchConsideredFilesFromDBwithOffSetForDedup(0, "nobody", "Online");
    ASSERT_EQ(page.value("Dedup_Sync_Row_Ids").toList().size(), 1);
    EXPECT_EQ(db->markFilesTheAccountHoldsInSync("nobody", "Online"), 1u);
    EXPECT_EQ(value(db, "BACKUP_STATUS", held).toInt(), 0);
    EXPECT_EQ(value(db, "CONSIDERED", held).toInt(), 1);
    EXPECT_EQ(value(db, "BACKUP_STATUS", moved).toInt(), 1);
    // Marked rows do not come back; the page still says where it stood.
    const QVariantMap after = db->fetchConsideredFilesFromDBwithOffSetForDedup(0, "nobody", "Online");
    EXPECT_FALSE(after.contains("Dedup_Sync_Row_Ids"));
    EXPECT_EQ(after.value("ROW_ID").toLongLong(), 0);

    // A link where the account database should be is never attached.
    const QString path = account->accountDBPath();
    ASSERT_TRUE(QFile::rename(path, path + ".real"));
    ASSERT_TRUE(QFile::link(path + ".real", path));
    EXPECT_TRUE(db->fetchConsideredFilesFromDBwithOffSetForDedup(0, "nobody", "Online").isEmpty());
}

TEST_F(DedupChecksumRuns, TheChecksumTableNamesTheFirstStoredCopyAndTheIndexKeepsLinkMarks)
{
    const QString user = "links1@example.com";
    const QStringList files{write("l/a.txt", "a"), write("l/b.txt", "b"), write("l/c.txt", "c")};
    auto db = index(user, UserAccountType::DedupBySettings, files);
    {
        // Checksums and seek ids as a checksum pass leaves them.
        Database w(db->dbPath());
        ASSERT_TRUE(w.openWithOutKey());
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(w.executeUpdate("UPDATE hvfile SET HASH_VALUE = ?, FULLPATHSEEK_ID = ?, BACKUP_STATUS = 1 WHERE NAME = ?",
                                        {QStringLiteral("h%1").arg(i), QStringLiteral("s%1").arg(i),
                                         "'" + QFileInfo(files.at(i)).fileName() + "'"}));
        // A row without a stored copy's name, as a pass may make for a file in sync.
        ASSERT_TRUE(w.executeUpdate("INSERT INTO hvchecksum (HASH_VALUE, BACKUP_STATUS) VALUES ('h9', 0)"));
    }
    ASSERT_TRUE(db->insertBackupHashValuesIntoCheckSumTable({"h0", "h1"}));
    EXPECT_EQ(db->fetchMatchedCheckSums({"h0", "h1", "h2", "h9"}), (QStringList{"h0", "h1", "h9"}));

    // h0 is stored (directly under the root: no doubled slash); a later copy
    // of it does not replace the first.
    EXPECT_FALSE(db->updateBackupDetailsIntoChekcksumTable({}));
    ASSERT_TRUE(db->updateBackupDetailsIntoChekcksumTable({QVariantMap{{"FILE_PATH", "/top.txt"}, {"VERSION", 3}, {"CHECKSUM", "h0"}}}));
    db->updateBackupDetailsIntoChekcksumTable({QVariantMap{{"FILE_PATH", "/later/copy.txt"}, {"VERSION", 1}, {"CHECKSUM", "h0"}}});
    const QVariantMap both = db->fetchMatchingFilesInChecksumTableForChecksums({"h0", "h1", "h2", "h9"});
    EXPECT_EQ(both.value("checksumTableNonBackedUpFiles").toStringList(), QStringList{"h1"});
    const QVariantMap stored = both.value("checksumTableBackedUpFiles").toMap();
    ASSERT_EQ(stored.keys(), QStringList{"h0"});
    EXPECT_EQ(stored.value("h0").toMap().value("FILE_PATH").toString(), "/top.txt");
    EXPECT_EQ(stored.value("h0").toMap().value("VERSION").toLongLong(), 3);
    EXPECT_EQ(db->fetchMatchingFilesInChecksumTableForChecksums({"h1"}, true), QVariantMap());

    // Link marks: in every set, by seek id; none given changes nothing; the
    // reset frees pending files only.
    auto marks = [&] { return column(db->dbPath(), "SELECT LINK_CONSIDERED FROM hvfile ORDER BY NAME"); };
    EXPECT_TRUE(db->updateLinkConsideredForSeekIds({}, 1));
    EXPECT_EQ(marks(), (QVariantList{0, 0, 0}));
    EXPECT_TRUE(db->updateLinkConsideredForSeekIds({"s0"}, -1));
    EXPECT_TRUE(db->updateLinkConsideredForSeekIds({"s1", "s2"}, 1));
    EXPECT_EQ(marks(), (QVariantList{-1, 1, 1}));
    {
        Database w(db->dbPath());
        ASSERT_TRUE(w.openWithOutKey());
        ASSERT_TRUE(w.executeUpdate("UPDATE hvfile SET BACKUP_STATUS = 0 WHERE FULLPATHSEEK_ID = 's2'"));
    }
    EXPECT_TRUE(db->resetLinkConsideredForNonBackedUpFiles());
    EXPECT_EQ(marks(), (QVariantList{0, 0, 1}));
    EXPECT_TRUE(db->deleteAllHashValuesFromHvChecksumTable());
    EXPECT_TRUE(db->fetchMatchedCheckSums({"h0", "h1", "h9"}).isEmpty());
}

TEST_F(DedupChecksumRuns, OtherCopiesOfFailedContentsAndChangedContentsInTheChecksumTable)
{
    const QString user = "links2@example.com";
    // Five files of content h0 (a..e), one of h1 (f); c is already a link,
    // d excluded, e in sync.
    const QStringList names{"a", "b", "c", "d", "e", "f"};
    QStringList files;
    for (const QString &n : names)
        files << write("m/" + n + ".txt", n.toUtf8());
    auto db = index(user, UserAccountType::DedupBySettings, files);
    {
        Database w(db->dbPath());
        ASSERT_TRUE(w.openWithOutKey());
        for (int i = 0; i < names.size(); ++i)
            ASSERT_TRUE(w.executeUpdate("UPDATE hvfile SET HASH_VALUE = ?, FULLPATHSEEK_ID = ?, BACKUP_STATUS = 1 WHERE NAME = ?",
                                        {i < 5 ? "h0" : "h1", "s" + names.at(i), "'" + names.at(i) + ".txt'"}));
        ASSERT_TRUE(w.executeUpdate("UPDATE hvfile SET LINK_CONSIDERED = 1 WHERE NAME = ?", {"'c.txt'"}));
        ASSERT_TRUE(w.executeUpdate("UPDATE hvfile SET EXCLUDED = 1 WHERE NAME = ?", {"'d.txt'"}));
        ASSERT_TRUE(w.executeUpdate("UPDATE hvfile SET BACKUP_STATUS = 0 WHERE NAME = ?", {"'e.txt'"}));
    }
    auto pathOf = [](const QVariant &r) { return QFileInfo(r.toMap().value("FILE_PATH").toString()).fileName(); };

    // a failed: b is the next copy of h0, never a itself; f the only one of
    // h1 (its own failure leaves none); a checksum no file has gives nothing.
    using Start = CoreOperationStartType;
    QVariantMap second =
        db->fetchSecondMatchinFileFromMainDBWithChecksums({"h0", "h1", "hx"}, {"sa"}, "nobody", "Online", Start::InteractiveStartType);
    EXPECT_EQ(second.keys(), (QStringList{"h0", "h1"}));
    EXPECT_EQ(pathOf(second.value("h0")), "b.txt");
    EXPECT_EQ(second.value("h0").toMap().value("BACKUP_STATUS").toInt(), 1);
    EXPECT_EQ(second.value("h0").toMap().value("CHECKSUM_FULLPATHSEEKID").toString(), "sb");
    second = db->fetchSecondMatchinFileFromMainDBWithChecksums({"h0", "h1"}, {"sa", "sb", "sf"}, "nobody", "Online",
                                                               Start::InteractiveStartType);
    EXPECT_TRUE(second.isEmpty());
    // A continuous-protection start takes only files marked for it.
    EXPECT_TRUE(
        db->fetchSecondMatchinFileFromMainDBWithChecksums({"h0"}, {}, "nobody", "Online", Start::VornCDPStartType).isEmpty());

    // Every pending copy, marked as a link afterwards; the paged form reads
    // only unmarked ones within its row range, and marks nothing when it
    // reads nothing.
    auto marks = [&] { return column(db->dbPath(), "SELECT LINK_CONSIDERED FROM hvfile ORDER BY NAME"); };
    EXPECT_TRUE(db->fetchAllFilesForChecksums({"h1"}, 1, 5, "nobody", "Online", Start::InteractiveStartType).isEmpty());
    EXPECT_EQ(marks(), (QVariantList{0, 0, 1, 0, 0, 0}));
    const QVariantList paged =
        db->fetchAllFilesForChecksums({"h0", "h1"}, 1, 6, "nobody", "Online", Start::InteractiveStartType);
    QStringList got;
    for (const QVariant &r : paged)
        got << pathOf(r);
    EXPECT_EQ(got, (QStringList{"b.txt", "f.txt"}));
    EXPECT_EQ(marks(), (QVariantList{0, 1, 1, 0, 0, 1}));
    got.clear();
    for (const QVariant &r : db->fetchAllFilesForChecksums({"h0"}, "nobody", "Online"))
        got << pathOf(r);
    EXPECT_EQ(got, (QStringList{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(marks(), (QVariantList{1, 1, 1, 0, 0, 1}));

    // A failed upload's mark: only the pairs given.
    EXPECT_TRUE(db->updateMasterDBBackupStatusForFailedBackup("nobody", "Online", {"h0"}, {"sa", "sf"}));
    EXPECT_EQ(column(db->dbPath(), "SELECT BACKUP_STATUS FROM hvfile ORDER BY NAME"), (QVariantList{-1, 1, 1, 1, 0, 1}));

    // A changed content: stored where the file went, under the root without
    // a doubled slash; a content with a row keeps its row.
    ASSERT_TRUE(db->insertBackupHashValuesIntoCheckSumTable({"h1"}));
    EXPECT_TRUE(db->insertChangedChecksumIntoChekcksumTable(
        {{"FILE_PATH", "/top.txt"}, {"VERSION", 2}, {"CHECKSUM_VALUE", "hn"}, {"FULLPATH_SEEKID", "sn"}}));
    EXPECT_TRUE(db->insertChangedChecksumIntoChekcksumTable(
        {{"FILE_PATH", "/x/y.txt"}, {"VERSION", 5}, {"CHECKSUM_VALUE", "h1"}, {"FULLPATH_SEEKID", "sy"}}));
    const QVariantMap table = db->fetchMatchingFilesInChecksumTableForChecksums({"hn", "h1"});
    EXPECT_EQ(table.value("checksumTableNonBackedUpFiles").toStringList(), QStringList{"h1"});
    const QVariantMap changed = table.value("checksumTableBackedUpFiles").toMap().value("hn").toMap();
    EXPECT_EQ(changed.value("FILE_PATH").toString(), "/top.txt");
    EXPECT_EQ(changed.value("VERSION").toLongLong(), 2);
}

#endif

} // namespace
