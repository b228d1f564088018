// The Restore tab's delete of a deduplicating account's items end to end:
// the program as "nobody" with the real daemon and both stand-ins. A file
// and a folder of a backed-up set go to the account's trash; the session
// log and the hand-over to the daemon name exactly the paths the server
// keeps, the daemon's account database forgets them, and the next backup
// sends them up again, since the account no longer holds them.
#include "AppProgramEndToEnd.h"

#include "db/Database.h"

#include <QJsonObject>

namespace {

class DedupServerDeleteEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        useDedupAccount();
    }
    QString seen() const { return driverLines().join(u'\n'); }
    QString accountFolder() const { return store() + QStringLiteral("/server1/alice"); }
    QString accountFile(const QString &name) const
    {
        return mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/") + name;
    }
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The n-th backup of the set through the daemon, as another client
    // would start it: its completion.
    QJsonObject backUp(int n)
    {
        Channel channel(daemonPort());
        EXPECT_TRUE(channel.connected());
        channel.send(QStringLiteral("clientCoreOperation"),
                     {{"userName", "alice"}, {"profileName", "nobody"}, {"operationType", 0}, {"operationDetailedType", 0},
                      {"operationStartType", 0}, {"actionType", 0}, {"serverType", 1}});
        QList<QJsonObject> done;
        EXPECT_TRUE(waitFor([&] {
            done = tracedObjects(QStringLiteral("received online backup completion with data"));
            return done.size() >= n;
        }, 180000)) << programTrace().right(3000).toStdString();
        command("close summary");
        EXPECT_FALSE(waitForLine("closed summary", 20000, n).isEmpty()) << qPrintable(seen());
        // The store as a service would keep it: the program's utility runs
        // as the user.
        chownAll(store(), kNobody, mGid);
        return done.value(n - 1).value("operationData").toObject();
    }
    // The account database's files (folder + name), as the daemon keeps it.
    QStringList accountDatabaseFiles() const
    {
        QStringList out;
        Database db(accountFile("LDBDedup/alice_account.hv"));
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return out;
        ResultSet rows = db.executeQuery("SELECT hvfolder.NAME, hvfile.NAME FROM hvfile JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID");
        while (rows.next())
            out << rows.stringForColumnIndex(0).mid(1).chopped(1) + rows.stringForColumnIndex(1).mid(1).chopped(1);
        return out;
    }
};

} // namespace

TEST_F(DedupServerDeleteEndToEnd, DeletedItemsAreHandedOverByTheirServerPathsAndTheNextBackupSendsThemAgain)
{
    const QString docs = mHome + "/Documents";
    writeFile(docs + "/deep/er/big.bin", QByteArray(40000, 'b'));
    writeFile(docs + "/deep/er/beside.txt", "stays beside the file that goes\n");
    writeFile(docs + "/sub/x.txt", "x in the folder that goes\n");
    writeFile(docs + "/sub/y.txt", "y in the folder that goes\n");
    writeFile(docs + "/kept.txt", "stays on the server\n");
    // Deduplication on for the account: the daemon keeps the account
    // database its lookups use.
    addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"), {{"dedup", "on"}, {"dedup_enabled", "1"}});
    chownAll(accountFolder(), kNobody, mGid);
    ASSERT_TRUE(QDir().mkpath(accountFile("")));
    ASSERT_TRUE(PropertyList::writeFile(accountFile("DeduplicationSettings.plist"),
                                        QVariantMap{{"OptimizeCpu", false}, {"deduplicationEnabled", true}}));
    chownAll(mHome, kNobody, mGid);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(6000).toStdString();
    ASSERT_TRUE(waitForDefaultSet()) << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(accountFolder() + "/account.plist").value("devices").toList().size() == 1;
    }, 30000)) << programTrace().right(3000).toStdString();
    ASSERT_EQ(PropertyList::readFile(accountFile("Backupset.plist")).toStringList(), QStringList{docs});
    // The daemon's walk of the set has counted its files.
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(accountFile("DedupBackupsetSize.plist")).value(docs).toMap().value("fileCount").toString() == "5";
    }, 90000)) << daemonTrace().right(4000).toStdString();

    const QJsonObject first = backUp(1);
    ASSERT_EQ(first.value("completionStatus").toInt(), 0) << interactiveTrace().right(3000).toStdString();
    const QString big = serverPath(docs + "/deep/er/big.bin");
    const QString sub = serverPath(docs + "/sub");
    ASSERT_FALSE(big.isEmpty());
    ASSERT_FALSE(sub.isEmpty());
    ASSERT_TRUE(waitFor([&] { return accountDatabaseFiles().contains("/" + big); }, 60000))
        << qPrintable(accountDatabaseFiles().join(", "));

    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    for (const QString &row : {big, sub}) {
        command("rtick " + row);
        ASSERT_EQ(waitForLine("rticked " + row, 90000), "rticked " + row + " checked")
            << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    }
    command("press Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000).isEmpty()) << qPrintable(seen());
    const auto log = [&] {
        const QStringList logs = program_test::sessionLogs(mHome, "Delete");
        QFile f(logs.value(0));
        return logs.size() == 1 && f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(waitFor([&] { return log().contains(QString(50, '-')) || log().contains("failed with error"); }, 120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    // Each deleted item is named as the server keeps it.
    const QString text = log();
    EXPECT_TRUE(text.contains("] File: " + big + " \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("] File: " + sub + " \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Deleted successfully")) << qPrintable(text);
    EXPECT_FALSE(QFileInfo::exists(accountFolder() + "/files/" + big));
    EXPECT_TRUE(QFileInfo::exists(accountFolder() + "/trash/files/" + big));

    // The daemon took the hand-over: its account database no longer holds
    // the deleted items and still holds the rest.
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(accountFile("RestoreDeletedFiles.txt")); }, 60000));
    for (const QString &item : {big, sub})
        EXPECT_TRUE(daemonTrace().contains("Deleted on the server, forgotten: /" + item + " \n"))
            << daemonTrace().right(4000).toStdString();
    EXPECT_TRUE(waitFor([&] {
        const QStringList held = accountDatabaseFiles();
        return !held.contains("/" + big) && !held.contains("/" + sub + "/x.txt") && !held.contains("/" + sub + "/y.txt");
    }, 60000)) << qPrintable(accountDatabaseFiles().join(", "));
    for (const char *kept : {"/kept.txt", "/deep/er/beside.txt"})
        EXPECT_TRUE(accountDatabaseFiles().contains("/" + serverPath(docs + kept))) << kept;

    // Nothing changed here; the next backup sends the deleted ones up again.
    const QJsonObject second = backUp(2);
    EXPECT_EQ(second.value("completionStatus").toInt(), 0) << interactiveTrace().right(3000).toStdString();
    EXPECT_EQ(second.value("statsData").toObject().value("fileCountSuccessForEngine").toVariant().toString(), "3")
        << qPrintable(QJsonDocument(second).toJson());
    EXPECT_TRUE(QFileInfo::exists(accountFolder() + "/files/" + big));
    EXPECT_TRUE(QFileInfo::exists(accountFolder() + "/files/" + sub + "/x.txt"));
    EXPECT_TRUE(QFileInfo::exists(accountFolder() + "/files/" + sub + "/y.txt"));
}
