// The Restore tab of a classic account end to end in the program Solvane,
// run as "nobody" with the real daemon and the account-service stand-in:
// the tree is the account's module listed through its listing script; the
// ticked rows (a file and a folder, in two different folders) are deleted
// together with the bottom bar's Delete through the account's delete
// script, once the question is answered. Checked: exactly the ticked items
// leave the module, the rows that are gone leave the restore set, and the
// tree is listed again; a row's menu Delete takes that row, or every ticked
// row when the row is ticked; each delete writes its session log and its
// day-log record; a nightly snapshot is refused before the question; the
// bottom bar shows no "View Trash".
#include "AppProgramEndToEnd.h"

class ClassicRestoreTabEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        mModule = mRoot->makeDir(QStringLiteral("/classic-modules/alice"));
        // A classic account whose web server (the scripts' host) is the
        // stand-in.
        const QString host = QStringLiteral("127.0.0.1:%1").arg(mService->port());
        addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"),
                   {{"acctype", "SOLVANE"},
                    {"mappedusername", "alice"},
                    {"mappedpassword", "pa55 w&rd"},
                    {"server2", "127.0.0.1"},
                    {"server5", host},
                    {"rsync_module_path", mModule}});
    }

    void writeFile(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    void rtick(const QString &path)
    {
        command("rtick " + path);
        EXPECT_EQ(waitForLine("rticked " + path, 60000), "rticked " + path + " checked")
            << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    }

    QString seen() const { return driverLines().join(u'\n'); }

    QString mModule;
};

TEST_F(ClassicRestoreTabEndToEnd, TheTickedRowsAreDeletedTogetherFromTheAccount)
{
    writeFile(mModule + "/docs/gone.txt", "deleted from the server\n");
    writeFile(mModule + "/docs/kept.txt", "stays\n");
    writeFile(mModule + "/photos/p1.bin", QByteArray(4000, 'p'));
    writeFile(mModule + "/photos/inner/p2.bin", QByteArray(300, 'q'));
    writeFile(mModule + "/music/m.txt", "stays too\n");
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));

    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    rtick("docs/gone.txt");
    rtick("photos");
    // Only the storage service renames: a classic account's item is off.
    command("rmenu docs/kept.txt|?Rename");
    EXPECT_EQ(qPrintable(waitForLine("menu item Rename ", 60000)), std::string("menu item Rename disabled")) << qPrintable(seen());
    // A classic account has no trash: its bottom bar offers no "View Trash".
    command("click mTrashButton");
    ASSERT_EQ(waitForLine("no button mTrashButton", 10000), "no button mTrashButton") << qPrintable(seen());
    const int before = requests(QStringLiteral("/cgi-bin/delete_mac_long_1206.cgi"))
                       + requests(QStringLiteral("/cgi-bin/delete_mac_1206.cgi"));
    command("press Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000).isEmpty())
        << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(mModule + "/photos") && !QFileInfo::exists(mModule + "/docs/gone.txt"); },
                        120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(QFileInfo::exists(mModule + "/docs/kept.txt"));
    EXPECT_TRUE(QFileInfo::exists(mModule + "/music/m.txt"));
    // Both rows went in one request of the script.
    EXPECT_EQ(requests(QStringLiteral("/cgi-bin/delete_mac_long_1206.cgi"))
                  + requests(QStringLiteral("/cgi-bin/delete_mac_1206.cgi")) - before,
              1);

    // The rows that are gone leave the restore set.
    const QString setFile = mHome + "/.local/share/Solvane/Accounts/alice/RestoreSet.plist";
    EXPECT_TRUE(waitFor(
        [&] {
            const QVariantMap set = PropertyList::readFile(setFile).toMap();
            return !set.contains("photos") && !set.contains("docs/gone.txt");
        },
        30000))
        << qPrintable(PropertyList::readFile(setFile).toMap().keys().join(u',')) << qPrintable(seen())
        << qPrintable(programTrace().right(3000));
    // The delete's session log: what was asked, what the server removed, the
    // end; the user's alone.
    const QStringList logs = program_test::sessionLogs(mHome, "Delete");
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(u','));
    QFile logFile(logs.first());
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    for (const QString &part :
         {QStringLiteral("\nDelete Operation \nUsername: alice \nStart Time: "), QStringLiteral("\nDelete Content:\n/"),
          QStringLiteral("] File: docs/gone.txt \n"), QStringLiteral("] File: photos \n"), QStringLiteral("\nEnd Time: "),
          QStringLiteral("\nDeleted successfully \n") + QString(50, u'-') + QStringLiteral(" \n")})
        EXPECT_TRUE(log.contains(part)) << qPrintable(part) << "\n" << qPrintable(log);
    // The delete is in the day's log, as every other operation.
    const QString dayLogs = mHome + "/.local/share/Solvane/SessionLogsNew/LOGXML";
    const auto dayText = [&] {
        QByteArray all;
        for (const QString &name : QDir(dayLogs).entryList({"*.xml"}, QDir::Files)) {
            QFile f(dayLogs + "/" + name);
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return QString::fromUtf8(all);
    };
    EXPECT_TRUE(waitFor([&] { return dayText().contains(logs.first()); }, 30000)) << qPrintable(dayText());
    EXPECT_EQ(modeOf(logs.first()), mode_t(0600));
    EXPECT_EQ(ownerOf(logs.first()), kNobody);
    // The tree is listed again: the file left can be ticked.
    rtick("docs/kept.txt");
    command("shot classic-restore-deleted.png");
    ASSERT_FALSE(waitForLine("saved classic-restore-deleted.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("classic-restore-deleted.png", "classic-restore-deleted.png");
    keepScreenshot("alert.png", "classic-restore-delete-question.png");

    // A row's menu: on an unticked row its Delete takes that row alone...
    writeFile(mModule + "/loose.txt", "one row\n");
    command("press Refresh");
    command("rmenu loose.txt|Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 60000).isEmpty())
        << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(mModule + "/loose.txt"); }, 120000)) << qPrintable(seen());
    EXPECT_TRUE(QFileInfo::exists(mModule + "/docs/kept.txt")) << "the ticked row stays";
    // ...on a ticked row it takes every ticked row.
    rtick("music");
    command("rmenu music|Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 60000, 2).isEmpty())
        << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return QDir(mModule).isEmpty(); }, 120000))
        << qPrintable(QDir(mModule).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u','));

    // A nightly snapshot is the server's own copy: refused before the question.
    writeFile(mModule + "/BackUp_nightly.1/old.txt", "a snapshot\n");
    command("press Refresh");
    rtick("BackUp_nightly.1");
    command("press Delete");
    ASSERT_FALSE(waitForLine("alert The snapshot files selected cannot be deleted.", 60000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(QFileInfo::exists(mModule + "/BackUp_nightly.1/old.txt"));
    EXPECT_EQ(program_test::sessionLogs(mHome, "Delete").size(), 3) << "no delete was started";
}
