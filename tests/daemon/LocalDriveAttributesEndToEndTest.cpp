// A store whose items carry extended attributes: a local backup sends their
// lists to the drive beside the store (as the user, into the user's folder
// there), and a list that does not get there is a failure the session log
// names.
#include "LocalDriveFixture.h"

#include <sys/xattr.h>

namespace LocalDriveTests {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

namespace {

bool setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    return ::lsetxattr(QFile::encodeName(path).constData(), name, value.constData(), value.size(), 0) == 0;
}

} // namespace

class LocalDriveAttributes : public LocalDriveEndToEnd {
protected:
    // docs/Backups.backupdb/mac/one.txt, the folder and the file with an
    // attribute each, the store alone in the set; false when the file
    // system keeps no user attributes.
    bool plantStore()
    {
        writeFile("Backups.backupdb/mac/one.txt", "one");
        store = docs + QStringLiteral("/Backups.backupdb");
        if (!setAttribute(store + "/mac", "user.kind", "store") || !setAttribute(store + "/mac/one.txt", "user.color", "blue"))
            return false;
        EXPECT_TRUE(writeLocalDriveDestination(accounts, {store}, drive->path, true));
        return true;
    }
    // The stored folders, in the drive's index, of the files whose name
    // holds part.
    QStringList indexedFolders(const QString &part) const
    {
        QStringList folders;
        Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
        if (!db.open())
            return {QStringLiteral("no index")};
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT d.NAME FROM hvfile f JOIN hvfolder d ON f.DIRID = d.DIRID "
                                                        "WHERE f.NAME LIKE ?"),
                                         {QStringLiteral("%") + part + QStringLiteral("%")});
        while (rows.next())
            folders << rows.stringForColumnIndex(0);
        rows.close();
        db.close();
        return folders;
    }
    QString store;
};

TEST_F(LocalDriveAttributes, TheStoresAttributeListsReachTheDriveAndAFailedOneIsInTheSessionLog)
{
    if (!plantStore())
        GTEST_SKIP() << "no user attributes on this file system";
    const QString failure = QStringLiteral("the extended attributes could not be backed up");

    startDaemon();
    const QVariantMap done = completionData(runToCompletion(localBackup()));
    EXPECT_EQ(done.value("completionStatus").toInt(), 0)
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    // The list went up as the user: stored and entered in the index, in
    // the folder of the stored store, the one a restore of it reads.
    const QStringList listFolders = indexedFolders(QStringLiteral("idxlist"));
    const QStringList dataFolders = indexedFolders(QStringLiteral("one.txt"));
    ASSERT_EQ(listFolders.size(), 1) << listFolders.join(u' ').toStdString();
    ASSERT_EQ(dataFolders.size(), 1) << dataFolders.join(u' ').toStdString();
    EXPECT_TRUE(listFolders.first().endsWith(QLatin1String("/Backups.backupdb/'"))) << listFolders.first().toStdString();
    EXPECT_EQ(dataFolders.first(), listFolders.first().chopped(1) + QStringLiteral("mac/'"));
    int stored = 0;
    for (const QString &path : filesBelow(drive->path + QStringLiteral("/SolvaneLocal")))
        stored += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
    EXPECT_EQ(stored, 2); // one.txt and the list
    EXPECT_TRUE(waitFor([&] { return sessionLogs().contains(QLatin1String("completed successfully")); }, 30000));
    EXPECT_FALSE(sessionLogs().contains(failure)) << sessionLogs().right(3000).toStdString();
    daemon.stop();

    // Every attempt of the upload fails: the session log says so.
    writeFile("Backups.backupdb/mac/two.txt", "two");
    startDaemon({{"SVVORN_LOCAL_FAIL", ".__mac.idxlist"}});
    // The list that never arrived is a failed item of the run, not a
    // plain success: of two.txt and the list, one failed.
    const QVariantMap failed = completionData(runToCompletion(localBackup()));
    const QVariantMap stats = failed.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toInt(), 1) << QVariantMap(stats).keys().join(u' ').toStdString();
    EXPECT_NE(failed.value("completionStatus").toInt(), 0) << stats.value("errorString").toString().toStdString();
    EXPECT_TRUE(waitFor([&] { return sessionLogs().contains(failure); }, 30000)) << sessionLogs().right(3000).toStdString();
    EXPECT_TRUE(sessionLogs().contains(store)) << sessionLogs().right(3000).toStdString();
    // And the trace, read once the daemon has stopped as its unit stops it.
    daemon.stop();
    QString traces;
    for (QDirIterator it(root.file(QStringLiteral("/var/log/solvane")), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            traces += QString::fromUtf8(f.readAll());
    }
    EXPECT_TRUE(traces.contains(QStringLiteral("The extended attributes of %1 could not be backed up").arg(store)))
        << traces.right(3000).toStdString();
}

#endif

} // namespace LocalDriveTests
