// The trash browser end to end in the program Solvane, run as "nobody"
// with the real daemon and both stand-ins: after backups of a folder and
// the deletion of three of its files into the account's trash, the test
// driver opens the trash from the Restore tab, ticks two rows and restores
// them into a folder it chose, then restores the earlier version of the
// third from its version list. Checked: the rows' sizes, versions and
// dates, the restored files' hashes, the restore-set files, the requests
// the daemon heard, and the pictures.
#include "AppProgramEndToEnd.h"
#include "platform/PropertyList.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

using program_test::sha256Of;

// Every file below folder by its name, with its SHA-256.
QMap<QString, QByteArray> filesByName(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QFileInfo(path).fileName(), sha256Of(path));
    }
    return out;
}

} // namespace

class TrashEndToEnd : public SolvaneProgramFixture {
protected:
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        chownAll(path, kNobody, mGid);
    }

    QString accountFolder() const { return mHome + "/.local/share/Solvane/Accounts/alice"; }

    // The lines the driver reported so far that begin with the lead.
    QStringList linesFrom(const QString &lead) const
    {
        QStringList out;
        for (const QString &line : driverLines())
            if (line.startsWith(lead))
                out << line;
        return out;
    }
    // Waits until the label shows the text. The program sets it when the
    // service's answer arrives, which may come before or after the page's
    // new count, so each look is a fresh "text" answer, asked again until
    // it matches.
    bool labelBecomes(const QString &name, const QString &text)
    {
        const QString lead = "text " + name;
        return waitFor([&] {
            const int before = int(linesFrom(lead).size());
            command(lead);
            return waitForLine(lead, 60000, before + 1) == lead + ' ' + text;
        }, 180000);
    }
    // Waits until the page's latest count is the given one.
    bool listedBecomes(const QString &count, int timeoutMs = 180000)
    {
        return waitFor([&] {
            const QStringList counts = linesFrom("trash listed ");
            return !counts.isEmpty() && counts.last() == "trash listed " + count;
        }, timeoutMs);
    }

    void signIn()
    {
        QDir().mkpath(accountFolder());
        chownAll(mHome, kNobody, mGid);
        ::chmod(QFile::encodeName(mHome).constData(), 0700);
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        ASSERT_TRUE(waitForSignIn()) << seen().toStdString() << "\n" << programTrace().right(3000).toStdString();
        ASSERT_TRUE(waitForDefaultSet()) << programTrace().right(3000).toStdString();
    }

    // The nth backup of the folders through the daemon, as another client
    // would start it.
    void backUp(const QStringList &folders, int nth)
    {
        const QString backupSet = accountFolder() + "/Backupset.plist";
        QVariantList set;
        for (const QString &f : folders)
            set << f;
        ASSERT_TRUE(PropertyList::writeFile(backupSet, set));
        ASSERT_TRUE(chownTree(backupSet, kNobody, mGid));
        Channel channel(daemonPort());
        ASSERT_TRUE(channel.connected());
        channel.send(QStringLiteral("clientCoreOperation"),
                     {{"userName", "alice"}, {"profileName", "nobody"}, {"operationType", 0}, {"operationDetailedType", 0},
                      {"operationStartType", 0}, {"actionType", 0}, {"serverType", 0}});
        QList<QJsonObject> done;
        ASSERT_TRUE(waitFor([&] {
            done = tracedObjects(QStringLiteral("received online backup completion with data"));
            return done.size() >= nth;
        }, 120000)) << programTrace().right(3000).toStdString();
        ASSERT_EQ(done.size(), nth) << programTrace().right(3000).toStdString();
        ASSERT_EQ(done.last().value("operationData").toObject().value("completionStatus").toInt(), 0)
            << interactiveTrace().right(3000).toStdString();
        command("close summary");
        ASSERT_FALSE(waitForLine("closed summary", 20000, nth).isEmpty()) << qPrintable(seen());
    }

    // The account's path of a backed-up local path, as the trash names it.
    QString serverPath(const QString &local) const
    {
        const QString files = store() + "/server1/alice/files";
        QDirIterator it(files, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString stored = it.next();
            if (stored.endsWith(local))
                return stored.mid(files.size());
        }
        return QString();
    }

    // Moves the items into the account's trash with the storage utility,
    // then hands the store back to the user the programs run as.
    void trash(const QStringList &accountPaths)
    {
        const QString work = mRoot->makeDir("/trash-work");
        ::chmod(QFile::encodeName(work).constData(), 0700);
        const QString password = work + "/pw";
        QFile pw(password);
        ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
        pw.write(PropertyList::readDictionary(store() + "/server1/alice/account.plist").value("password").toString().toUtf8());
        pw.close();
        ::chmod(QFile::encodeName(password).constData(), 0600);
        QStringList lines;
        for (const QString &p : accountPaths)
            lines << p.mid(1);
        const QString list = mRoot->writeFile("/trash-work/Delete.txt", lines.join('\n').toUtf8());
        QProcess utility;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", mRoot->path());
        utility.setProcessEnvironment(env);
        utility.start(QStringLiteral(SVVORN_STANDIN),
                      {"--delete-items", "--no-relative", "--timeout=900", "--encode", "--xml-output",
                       "--password-file=" + password, "--files-from=" + list, "--port=4433", "alice@server1::home/"});
        ASSERT_TRUE(utility.waitForFinished(30000));
        ASSERT_EQ(utility.exitCode(), 0) << utility.readAllStandardError().constData();
        chownAll(store(), kNobody, mGid);
    }

    // The Restore tab's trash button, and the listing's line.
    void openTrash(const QString &listed)
    {
        command("tab Restore");
        ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
        command("press View Trash");
        EXPECT_EQ(waitForLine("trash listed ", 60000), listed) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    }

    void shot(const QString &name)
    {
        command("shot " + name);
        ASSERT_FALSE(waitForLine("saved " + name, 10000).isEmpty()) << qPrintable(seen());
        keepScreenshot(name, name);
    }

    QString seen() const { return driverLines().join(u'\n'); }

    // The text of the one session log of an operation's folder ("PutBack",
    // "Delete"); empty unless there is exactly one.
    QString onlySessionLog(const QString &operation) const
    {
        const QString folder = mHome + "/.local/share/Solvane/SessionLogsNew/" + operation;
        const QStringList names = QDir(folder).entryList(QDir::Files);
        QFile f(folder + "/" + names.value(0));
        if (names.size() != 1 || !f.open(QIODevice::ReadOnly))
            return QString();
        EXPECT_EQ(f.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        return QString::fromUtf8(f.readAll());
    }
};

TEST_F(TrashEndToEnd, TrashedFilesAndAnEarlierVersionAreRestoredIntoTheChosenFolder)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "the first version of a\n");
    writeFile(docs + "/b.bin", QByteArray(150000, 'b'));
    writeFile(docs + "/c.txt", "c stays as it is\n");
    writeFile(docs + "/keep.txt", "never trashed\n");
    const QByteArray firstA = "the first version of a\n";
    const QByteArray bHash = sha256Of(docs + "/b.bin"), cHash = sha256Of(docs + "/c.txt");
    signIn();
    backUp({docs}, 1);
    writeFile(docs + "/a.txt", "the second, longer version of a\n");
    backUp({docs}, 2);
    const QString a = serverPath(docs + "/a.txt"), b = serverPath(docs + "/b.bin"), c = serverPath(docs + "/c.txt");
    ASSERT_FALSE(a.isEmpty());
    trash({a, b, c});

    // The Restore tab's trash button lists the whole trash.
    openTrash("trash listed 1 - 3 items");
    command("text mOutputLabel");
    shot("trash-listed.png");

    const QString target = mHome + "/from the trash";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    command("trtick " + b);
    EXPECT_EQ(waitForLine("trticked ", 10000), "trticked " + b + " checked") << qPrintable(seen());
    command("trtick " + c);
    command("press Change...");
    command("choose " + target);
    ASSERT_FALSE(waitForLine("chose ", 20000).isEmpty()) << qPrintable(seen());
    shot("trash-ticked.png");
    command("press Restore Now");
    ASSERT_FALSE(waitForLine("restore summary ", 170000).isEmpty()) << qPrintable(seen())
                                                                    << qPrintable(programTrace().right(4000));
    EXPECT_EQ(filesByName(target), (QMap<QString, QByteArray>{{"b.bin", bHash}, {"c.txt", cHash}}));
    // The request carried the ticked rows (the files above came back from
    // it): the Restore tab's own set is not the trash's.
    EXPECT_FALSE(QFileInfo::exists(accountFolder() + "/RestoreSet.plist"));
    EXPECT_FALSE(QFileInfo::exists(accountFolder() + "/RestoreSetSize.plist"));
    ASSERT_FALSE(coreOperationRequestsHeard().isEmpty());
    EXPECT_EQ(coreOperationRequestsHeard().last().first, (QList<int>{2, 3, 0}));
    command("close restore summary");
    ASSERT_FALSE(waitForLine("closed restore summary", 10000).isEmpty());

    // The earlier version of a, from its version list.
    command("trmenu " + a + "|Version History");
    ASSERT_FALSE(waitForLine("picked Version History", 20000).isEmpty()) << qPrintable(seen());
    ASSERT_EQ(waitForLine("versions listed ", 60000), "versions listed 2") << qPrintable(seen())
                                                                           << qPrintable(programTrace().right(3000));
    shot("trash-versions.png");
    command("vselect 1");
    ASSERT_FALSE(waitForLine("vselected 1", 10000).isEmpty()) << qPrintable(seen());
    command("press Restore Now");
    ASSERT_TRUE(waitFor([&] { return filesByName(target).contains("a.txt"); }, 120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(2000));
    ASSERT_TRUE(waitFor([&] { return filesByName(target).value("a.txt") == QCryptographicHash::hash(firstA, QCryptographicHash::Sha256).toHex(); },
                        30000));
    EXPECT_EQ(coreOperationRequestsHeard().last().first, (QList<int>{2, 7, 0}));
    // The request as the view handed it over.
    static const QRegularExpression sent(QStringLiteral("Trash version restore request (\\{.*\\})"));
    const QJsonObject request =
        QJsonDocument::fromJson(sent.match(programTrace()).captured(1).toUtf8()).object();
    const QJsonObject data = request.value("operationData").toObject();
    EXPECT_EQ(request.value("operationDetailedType").toInt(), 7) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(data.value("versionRestoreType").toInt(), 1);
    EXPECT_EQ(data.value("versionForRestore").toInt(), 1);
    EXPECT_EQ(data.value("versionRestoreFileName").toString(), a);
    EXPECT_EQ(data.value("OVersionRestoreFileDispalyName").toString(), "Versions of file: " + a);

    // The search field searches the trash now.
    command("search c.txt");
    EXPECT_EQ(waitForLine("searched ", 10000), "searched c.txt in Search in Trash") << qPrintable(seen());
    EXPECT_EQ(waitForLine("trash listed ", 60000, 2), "trash listed 1 - 1 item") << qPrintable(seen());
    shot("trash-search-field.png");

    // The whole trash emptied behind the version list's back: the daemon's
    // run fails, and the program says so with the run's reason.
    command("search *");
    EXPECT_EQ(waitForLine("trash listed ", 60000, 3), "trash listed 1 - 3 items") << qPrintable(seen());
    ASSERT_FALSE(waitForLine("alert Restore operation has been completed successfully", 60000).isEmpty()) << qPrintable(seen());
    QFile::remove(target + "/a.txt");
    command("trmenu " + a + "|Version History");
    ASSERT_EQ(waitForLine("versions listed ", 60000, 2), "versions listed 2") << qPrintable(seen());
    ASSERT_TRUE(QDir(store() + "/server1/alice/trash").removeRecursively());
    command("vselect 1");
    ASSERT_FALSE(waitForLine("vselected 1", 10000, 2).isEmpty()) << qPrintable(seen());
    const qsizetype heard = coreOperationRequestsHeard().size();
    command("press Restore Now");
    EXPECT_TRUE(waitFor([&] { return seen().contains("alert Restore operation failed"); }, 120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(coreOperationRequestsHeard().size(), heard + 1) << "the daemon ran it";
    EXPECT_FALSE(filesByName(target).contains("a.txt"));
}

// The trash's ticked rows restored by the application's own driver from
// the account's trash: the daemon hears no request, each file lands under
// its own name, and the run writes its session log.
TEST_F(TrashEndToEnd, TrashedRowsAreRestoredByTheApplicationsOwnDriver)
{
    useApplicationDrivers();
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "a goes to the trash\n");
    writeFile(docs + "/sub/deeper/c.bin", QByteArray(70000, 'c'));
    writeFile(docs + "/sub/b.txt", "b is trashed, not restored\n");
    writeFile(docs + "/keep.txt", "never trashed\n");
    const QByteArray aHash = sha256Of(docs + "/a.txt"), cHash = sha256Of(docs + "/sub/deeper/c.bin");
    signIn();
    backUp({docs}, 1);
    const QString a = serverPath(docs + "/a.txt"), b = serverPath(docs + "/sub/b.txt"),
                  c = serverPath(docs + "/sub/deeper/c.bin");
    ASSERT_FALSE(a.isEmpty());
    trash({a, b, c});

    openTrash("trash listed 1 - 3 items");
    const QString target = mHome + "/from the trash by the app";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    command("trtick " + a);
    EXPECT_EQ(waitForLine("trticked ", 10000), "trticked " + a + " checked") << qPrintable(seen());
    command("trtick " + c);
    EXPECT_EQ(waitForLine("trticked ", 10000, 2), "trticked " + c + " checked") << qPrintable(seen());
    command("press Change...");
    command("choose " + target);
    ASSERT_FALSE(waitForLine("chose ", 20000).isEmpty()) << qPrintable(seen());
    const qsizetype heard = coreOperationRequestsHeard().size();
    command("press Restore Now");
    ASSERT_FALSE(waitForLine("restore summary ", 170000).isEmpty()) << qPrintable(seen())
                                                                    << qPrintable(programTrace().right(4000));
    EXPECT_EQ(filesByName(target), (QMap<QString, QByteArray>{{"a.txt", aHash}, {"c.bin", cHash}}));
    EXPECT_EQ(ownerOf(target + "/c.bin"), kNobody);
    EXPECT_EQ(coreOperationRequestsHeard().size(), heard) << "the daemon ran no restore for it";
    EXPECT_TRUE(waitFor([&] { return onlySessionLog("Restore").contains("\nRestore completed\nFiles considered for restore: 2\n"); },
                        30000))
        << qPrintable(onlySessionLog("Restore"));
    // Still in the trash: a restore copies out of it.
    EXPECT_TRUE(QFileInfo::exists(store() + "/server1/alice/trash/files" + c));
}

// A ticked file gone from the trash before the application's own driver
// restores it: the run's log describes the error as it comes, and names
// the file, as an error and as information, before the outcome.
TEST_F(TrashEndToEnd, AFileGoneFromTheTrashIsDescribedThenNamedInTheRestoresLog)
{
    useApplicationDrivers();
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "a goes to the trash\n");
    writeFile(docs + "/gone.txt", "gone before the restore\n");
    signIn();
    backUp({docs}, 1);
    const QString a = serverPath(docs + "/a.txt"), gone = serverPath(docs + "/gone.txt");
    ASSERT_FALSE(gone.isEmpty());
    trash({a, gone});
    openTrash("trash listed 1 - 2 items");
    const QString target = mHome + "/from the trash, one missing";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    for (const QString &path : {a, gone}) {
        command("trtick " + path);
        EXPECT_EQ(waitForLine("trticked " + path, 10000), "trticked " + path + " checked") << qPrintable(seen());
    }
    command("press Change...");
    command("choose " + target);
    ASSERT_FALSE(waitForLine("chose ", 20000).isEmpty()) << qPrintable(seen());
    // The service loses it meanwhile.
    QDirIterator it(store() + "/server1/alice/trash", QDir::Files, QDirIterator::Subdirectories);
    int removed = 0;
    while (it.hasNext())
        if (const QString stored = it.next(); stored.contains("gone.txt"))
            removed += QFile::remove(stored) ? 1 : 0;
    ASSERT_GE(removed, 1);
    command("press Restore Now");
    const QString summary = waitForLine("restore summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(4000));
    EXPECT_EQ(filesByName(target).keys(), QStringList{"a.txt"}) << qPrintable(summary);
    // The run's log (beside it, "<log>_info" holds the failed files).
    const QStringList logs = program_test::sessionLogs(mHome, "Restore");
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(u','));
    QString log;
    EXPECT_TRUE(waitFor([&] {
        QFile f(logs.first());
        return f.open(QIODevice::ReadOnly) && (log = QString::fromUtf8(f.readAll())).contains("\nFiles failed to restore: 1\n");
    }, 30000)) << qPrintable(log);
    const qsizetype described = log.indexOf("\nReason : No such file or directory\n");
    const QRegularExpression named("\nError: (\\S*gone\\.txt) Reason: No such file or directory\n"
                                   "Info: \\1 Reason: No such file or directory\n");
    const QRegularExpressionMatch match = named.match(log);
    const qsizetype outcome = log.indexOf("\nRestore completed with errors\n");
    EXPECT_GE(described, 0) << qPrintable(log);
    EXPECT_TRUE(match.hasMatch()) << qPrintable(log);
    EXPECT_TRUE(described < match.capturedStart() && match.capturedStart() < outcome) << qPrintable(log);
    EXPECT_FALSE(log.contains("[Failed] File:")) << qPrintable(log);
}

TEST_F(TrashEndToEnd, TheSearchFieldFindsAccountFilesThatAreRestoredAndShared)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/needle one.txt", "the first needle\n");
    writeFile(docs + "/needle two.txt", QByteArray(70000, 'n'));
    writeFile(docs + "/haystack.txt", "no match here\n");
    const QByteArray oneHash = sha256Of(docs + "/needle one.txt"), twoHash = sha256Of(docs + "/needle two.txt");
    signIn();
    backUp({docs}, 1);
    const QString one = serverPath(docs + "/needle one.txt"), two = serverPath(docs + "/needle two.txt");
    ASSERT_FALSE(one.isEmpty());
    // The program's own utility runs read the store as the user.
    chownAll(store(), kNobody, mGid);

    // The account's computer-folder entry holds an empty name (an empty
    // value, not a missing one: the account's top folder), and the machine
    // has a name of its own.
    const QString pcState = mHome + "/.local/share/Solvane/MultiplePCState.plist";
    QVariantMap states = PropertyList::readDictionary(pcState);
    QVariantMap entry = states.value("alice").toMap();
    ASSERT_TRUE(entry.contains("MultipleMacFolderName")) << qPrintable(pcState);
    entry.insert("MultipleMacFolderName", QString());
    states.insert("alice", entry);
    ASSERT_TRUE(PropertyList::writeFile(pcState, states));
    chownAll(pcState, kNobody, mGid);
    mRoot->writeFile(QStringLiteral("/etc/machine-info"), "PRETTY_HOSTNAME=FieldDesk\n");

    // The search field of the Restore tab searches the account.
    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    command("search needle");
    EXPECT_EQ(waitForLine("searched ", 10000), "searched needle in Search your account") << qPrintable(seen());
    const QString listed = waitForLine("trash listed ", 60000);
    shot("search-listed.png");
    ASSERT_EQ(listed, "trash listed Showing 1 - 2 items") << qPrintable(seen()) << qPrintable(programTrace().right(2000));
    // The results say where they were found, beside this computer's name.
    command("text mBackupPathLabel");
    EXPECT_EQ(waitForLine("text mBackupPathLabel", 10000), "text mBackupPathLabel [Location: Online Account]");
    command("text mMachineNameLbl");
    // The stored name is shown as it stands, the empty one too: the
    // machine's name stands in only for a name never stored.
    EXPECT_EQ(waitForLine("text mMachineNameLbl", 10000), "text mMachineNameLbl [My Solvane:  ]");
    // The account's own results carry versions and can be shared.
    command("headers mTrashTableView");
    EXPECT_EQ(waitForLine("headers mTrashTableView", 10000), "headers mTrashTableView Name | Size | File Version | Modified date");
    command("shown mShareButton");
    EXPECT_EQ(waitForLine("shown mShareButton", 10000), "shown mShareButton yes");

    const QString target = mHome + "/found";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    command("trtick " + one);
    EXPECT_EQ(waitForLine("trticked ", 10000), "trticked " + one + " checked") << qPrintable(seen());
    command("trtick " + two);
    command("press Change...");
    command("choose " + target);
    ASSERT_FALSE(waitForLine("chose ", 20000).isEmpty()) << qPrintable(seen());
    command("press Restore Now");
    ASSERT_FALSE(waitForLine("restore summary ", 170000).isEmpty()) << qPrintable(seen())
                                                                    << qPrintable(programTrace().right(4000));
    EXPECT_EQ(filesByName(target), (QMap<QString, QByteArray>{{"needle one.txt", oneHash}, {"needle two.txt", twoHash}}));
    ASSERT_FALSE(coreOperationRequestsHeard().isEmpty());
    // A search restore: online, detailed type 4, carrying the found rows
    // (the Restore tab's own set is not the search's).
    EXPECT_EQ(coreOperationRequestsHeard().last().first, (QList<int>{2, 4, 0}));
    EXPECT_FALSE(QFileInfo::exists(accountFolder() + "/RestoreSet.plist"));
    command("close restore summary");
    ASSERT_FALSE(waitForLine("closed restore summary", 10000).isEmpty());

    // Share from a row's menu: one token request, then the web site's page
    // with the stand-in's token, the token percent-encoded.
    command("trmenu " + one + "|Share");
    const QString opened = waitForLine("opened ", 60000);
    ASSERT_FALSE(opened.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(opened.startsWith("opened https://www.solvane.invalid/solvane/desktop/Auto?token=")) << qPrintable(opened);
    EXPECT_TRUE(opened.endsWith("%2B%2F%3D")) << qPrintable(opened);
    QFile requests(store() + "/share-requests.jsonl");
    ASSERT_TRUE(requests.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = requests.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject form = QJsonDocument::fromJson(lines.first()).object();
    EXPECT_EQ(form.value("uid").toString(), "alice");
    EXPECT_EQ(form.value("filePaths").toString(), one);
    EXPECT_EQ(form.value("op_type").toString(), "share");
    EXPECT_FALSE(form.contains("pwd"));

    // Delete of one found file from its row's menu, the question answered
    // Yes: the server copy goes to the account's trash, the Delete session
    // log tells it, the daemon is handed the deleted item, and the page
    // fetched again lists only the other.
    command("trmenu " + two + "|Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000).isEmpty()) << qPrintable(seen());
    ASSERT_EQ(waitForLine("trash listed ", 120000, 2), "trash listed Showing 1 - 1 item")
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    shot("search-deleted.png");
    EXPECT_TRUE(serverPath(docs + "/needle two.txt").isEmpty());
    EXPECT_FALSE(serverPath(docs + "/needle one.txt").isEmpty());
    EXPECT_EQ(sha256Of(store() + "/server1/alice/trash/files" + two), twoHash);
    const QString text = onlySessionLog("Delete");
    EXPECT_TRUE(text.contains("] File: " + two.mid(1))) << qPrintable(text);
    EXPECT_TRUE(text.contains("Deleted [")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Deleted successfully")) << qPrintable(text);
    // The daemon reads the hand-over and removes it.
    const QString handOver = accountFolder() + "/RestoreDeletedFiles.plist";
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(handOver); }, 60000)) << qPrintable(handOver);
}

// With "ApplicationTransferDrivers" at "1" the rows found by a search of
// the account are restored by the application's own driver: the files
// land by their names, the summary shows, and the daemon hears no restore.
TEST_F(TrashEndToEnd, TheSearchsRowsAreRestoredByTheApplicationsOwnDriver)
{
    useApplicationDrivers();
    const QString docs = mHome + "/docs";
    writeFile(docs + "/needle one.txt", "the first needle\n");
    writeFile(docs + "/needle two.txt", QByteArray(70000, 'n'));
    writeFile(docs + "/haystack.txt", "no match here\n");
    const QByteArray oneHash = sha256Of(docs + "/needle one.txt"), twoHash = sha256Of(docs + "/needle two.txt");
    signIn();
    backUp({docs}, 1);
    const QString one = serverPath(docs + "/needle one.txt"), two = serverPath(docs + "/needle two.txt");
    ASSERT_FALSE(one.isEmpty());
    chownAll(store(), kNobody, mGid);
    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    command("search needle");
    ASSERT_EQ(waitForLine("trash listed ", 60000), "trash listed Showing 1 - 2 items") << qPrintable(seen());
    const QString target = mHome + "/found by the app";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    command("trtick " + one);
    EXPECT_EQ(waitForLine("trticked ", 10000), "trticked " + one + " checked") << qPrintable(seen());
    command("trtick " + two);
    command("press Change...");
    command("choose " + target);
    ASSERT_FALSE(waitForLine("chose ", 20000).isEmpty()) << qPrintable(seen());
    const qsizetype heard = coreOperationRequestsHeard().size();
    command("press Restore Now");
    const QString summary = waitForLine("restore summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(4000));
    EXPECT_TRUE(summary.contains("Files restored now: 2, Size: ")) << qPrintable(summary);
    EXPECT_EQ(filesByName(target), (QMap<QString, QByteArray>{{"needle one.txt", oneHash}, {"needle two.txt", twoHash}}));
    EXPECT_EQ(coreOperationRequestsHeard().size(), heard) << "the daemon ran no restore for it";
    const QString log = onlySessionLog("Restore");
    EXPECT_TRUE(log.contains(one + "\n") && log.contains(two + "\n")) << qPrintable(log);
    EXPECT_TRUE(log.contains("\nRestore completed\nFiles considered for restore: 2\nFiles restored now: 2\n")) << qPrintable(log);
}

// Put back of two of four trashed files, then delete forever of the other
// two, one of which the service refuses: the files back in the account
// with their contents, the put back's session file, and a delete that
// ends as a failure.
TEST_F(TrashEndToEnd, PutBackReturnsTheTickedFilesAndARefusedDeleteFails)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "a goes back\n");
    writeFile(docs + "/b.bin", QByteArray(90000, 'b'));
    writeFile(docs + "/c.txt", "c is deleted forever\n");
    writeFile(docs + "/d.txt", "d is refused by the service\n");
    signIn();
    backUp({docs}, 1);
    const QString a = serverPath(docs + "/a.txt"), b = serverPath(docs + "/b.bin"), c = serverPath(docs + "/c.txt");
    const QString d = serverPath(docs + "/d.txt");
    ASSERT_FALSE(d.isEmpty());
    const QByteArray aHash = sha256Of(store() + "/server1/alice/files" + a);
    const QByteArray bHash = sha256Of(store() + "/server1/alice/files" + b);
    trash({a, b, c, d});
    ASSERT_TRUE(serverPath(docs + "/a.txt").isEmpty());

    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 60000), "tab Restore") << qPrintable(seen());
    command("press View Trash");
    ASSERT_TRUE(listedBecomes("1 - 4 items")) << qPrintable(seen());
    // Nothing ticked: nothing is sent.
    command("press Put Back");
    EXPECT_TRUE(labelBecomes("noItemSelectedLbl", "No items selected")) << qPrintable(seen());

    command("trtick " + a);
    command("trtick " + b);
    ASSERT_FALSE(waitForLine("trticked ", 60000, 2).isEmpty()) << qPrintable(seen());
    // What the daemon uploaded meanwhile (its session logs) is the user's
    // as well: the program's utility writes beside it.
    chownAll(store(), kNobody, mGid);
    command("press Put Back");
    // The page is fetched again without the two.
    ASSERT_TRUE(listedBecomes("1 - 2 items")) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(labelBecomes("noItemSelectedLbl", "2 items moved successfully")) << qPrintable(seen());
    shot("trash-put-back.png");
    EXPECT_EQ(sha256Of(store() + "/server1/alice/files" + a), aHash);
    EXPECT_EQ(sha256Of(store() + "/server1/alice/files" + b), bHash);
    // The session file is written as the items go back; read it once it
    // names them.
    EXPECT_TRUE(waitFor([&] { return onlySessionLog("PutBack").contains("Moved successfully"); }, 120000))
        << qPrintable(onlySessionLog("PutBack"));
    const QStringList lines = onlySessionLog("PutBack").split('\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines.at(0).endsWith(" "));
    EXPECT_EQ(lines.at(1), "PutBack Operation ");
    EXPECT_EQ(lines.at(2), "Username: alice ");
    EXPECT_TRUE(lines.at(3).startsWith("Start Time: "));
    EXPECT_TRUE(lines.join('\n').contains("Moved successfully"));

    // Delete forever of the other two, the question answered Yes; the
    // service refuses one of them.
    writeFile(store() + "/delete-refused", (d.mid(1) + "\n" + d + "\n").toUtf8());
    command("trtick " + c);
    command("trtick " + d);
    command("press Delete Forever");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 60000).isEmpty())
        << qPrintable(seen());
    const auto deleteLog = [&] { return onlySessionLog("Delete"); };
    ASSERT_TRUE(waitFor([&] { return deleteLog().contains("End Time:"); }, 120000))
        << qPrintable(deleteLog()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(deleteLog().contains("Deleted [")) << qPrintable(deleteLog());
    EXPECT_TRUE(deleteLog().contains("Unable to perform delete operation.\nReason: ")) << qPrintable(deleteLog());
    EXPECT_FALSE(deleteLog().contains("Deleted successfully")) << qPrintable(deleteLog());
    // The window says how many stayed and why; the one that went has left
    // the page.
    EXPECT_TRUE(labelBecomes("noItemSelectedLbl", "1 of 2 items could not be deleted. Reason: Permission denied"))
        << qPrintable(seen());
    EXPECT_TRUE(listedBecomes("1 - 1 item")) << qPrintable(seen());
    // Both operations' online logs and records reach the account: the put
    // back as "Move to Original", the refused delete as a failed "Delete".
    // A record and its log are uploaded one after the other: wait for both
    // logs' texts as well as the records.
    UploadedLogs up;
    EXPECT_TRUE(waitFor([&] {
        up = uploadedSessionLogs("alice");
        const QString records = up.records.join('\n');
        const QString logs = up.logs.join('\n');
        return records.contains("<status>Success</status>") && records.contains("<optype>Move to Original</optype>")
               && records.contains("<status>Failure</status>") && records.contains("<optype>Delete</optype>")
               && logs.contains("2 items Moved to original location successfully") && logs.contains("Deleted items list:");
    }, 180000)) << qPrintable(up.records.join('\n')) << qPrintable(programTrace().right(3000));
    // The online logs hold the operations' summaries and item lines, not
    // the session files' lines.
    const QString online = up.logs.join('\n');
    EXPECT_TRUE(online.contains("2 items Moved to original location successfully")) << qPrintable(online);
    EXPECT_TRUE(online.contains(QRegularExpression("Deleted \\[[^]]+\\] File: " + QRegularExpression::escape(c.mid(1)))))
        << qPrintable(online);
    EXPECT_TRUE(online.contains("Deleted items list:")) << qPrintable(online);
    EXPECT_TRUE(online.contains("Reason: Permission denied")) << qPrintable(online);
    for (const char *fileLine : {"PutBack Operation", "Delete Operation", "Moved Content:", "Moved successfully\r\n", "Username: "})
        EXPECT_FALSE(online.contains(QLatin1String(fileLine))) << fileLine << qPrintable(online);
    // Each item that went back or went for good is in the sync-session log.
    QFile sync(mHome + "/.local/share/Solvane/Logs/SyncSession.log");
    ASSERT_TRUE(sync.open(QIODevice::ReadOnly));
    const QString syncLog = QString::fromUtf8(sync.readAll());
    EXPECT_TRUE(syncLog.contains("Moved file " + a.mid(1))) << qPrintable(syncLog);
    EXPECT_TRUE(syncLog.contains("Moved file " + b.mid(1))) << qPrintable(syncLog);
    EXPECT_TRUE(syncLog.contains(QRegularExpression("Deleted \\[[^]]+\\] File: " + QRegularExpression::escape(c.mid(1)))))
        << qPrintable(syncLog);
    shot("trash-deleted.png");
}

// With "ApplicationTransferDrivers" at "1" the earlier version of a
// trashed file, chosen from its version list, is restored by the
// application's own driver from the account's trash: the first content
// lands in the chosen folder and the daemon hears no restore.
TEST_F(TrashEndToEnd, ATrashedFilesVersionIsRestoredByTheApplicationsOwnDriver)
{
    useApplicationDrivers();
    const QString docs = mHome + "/docs";
    const QByteArray firstA = "the first version of a\n";
    writeFile(docs + "/a.txt", firstA);
    signIn();
    backUp({docs}, 1);
    writeFile(docs + "/a.txt", "the second, longer version of a\n");
    backUp({docs}, 2);
    const QString a = serverPath(docs + "/a.txt");
    ASSERT_FALSE(a.isEmpty());
    trash({a});
    chownAll(store(), kNobody, mGid);

    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    command("press View Trash");
    EXPECT_EQ(waitForLine("trash listed ", 60000), "trash listed 1 - 1 item") << qPrintable(seen());
    const QString target = mHome + "/versions by the app";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    command("press Change...");
    command("choose " + target);
    ASSERT_FALSE(waitForLine("chose ", 20000).isEmpty()) << qPrintable(seen());
    const qsizetype heard = coreOperationRequestsHeard().size();
    command("trmenu " + a + "|Version History");
    ASSERT_FALSE(waitForLine("picked Version History", 20000).isEmpty()) << qPrintable(seen());
    ASSERT_EQ(waitForLine("versions listed ", 60000), "versions listed 2") << qPrintable(seen());
    command("vselect 1");
    ASSERT_FALSE(waitForLine("vselected 1", 10000).isEmpty()) << qPrintable(seen());
    command("press Restore Now");
    const QByteArray firstHash = QCryptographicHash::hash(firstA, QCryptographicHash::Sha256).toHex();
    ASSERT_TRUE(waitFor([&] { return filesByName(target).value("a.txt") == firstHash; }, 120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(filesByName(target).size(), 1);
    EXPECT_EQ(coreOperationRequestsHeard().size(), heard) << "the daemon ran no restore for it";
    EXPECT_TRUE(waitFor([&] { return onlySessionLog("Restore").contains("\nRestore completed\nFiles considered for restore: 1\n"); },
                        30000))
        << qPrintable(onlySessionLog("Restore"));

    // The trash emptied behind the list's back: the same choice now fails,
    // and the program says so.
    QFile::remove(target + "/a.txt");
    command("trmenu " + a + "|Version History");
    ASSERT_EQ(waitForLine("versions listed ", 60000, 2), "versions listed 2") << qPrintable(seen());
    ASSERT_TRUE(QDir(store() + "/server1/alice/trash").removeRecursively());
    command("vselect 1");
    const qsizetype alerts = seen().count("saved alert.png");
    command("press Restore Now");
    EXPECT_TRUE(waitFor([&] { return seen().contains("alert Restore operation failed"); }, 120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(waitFor([&] { return seen().count("saved alert.png") > alerts; }, 10000)) << qPrintable(seen());
    keepScreenshot("alert.png", "app-driver-trash-version-failed.png");
    EXPECT_TRUE(filesByName(target).isEmpty());
    EXPECT_EQ(coreOperationRequestsHeard().size(), heard);
}

// A found file's Version History lists the account's versions of it (not
// the trash's), and the earlier one, chosen there, is restored from the
// account into the chosen folder.
TEST_F(TrashEndToEnd, AFoundFilesVersionsAreTheAccountsAndOneIsRestored)
{
    const QString docs = mHome + "/docs";
    const QByteArray first = "the first needle\n";
    writeFile(docs + "/needle.txt", first);
    writeFile(docs + "/haystack.txt", "no match here\n");
    signIn();
    backUp({docs}, 1);
    writeFile(docs + "/needle.txt", "the second, longer needle\n");
    backUp({docs}, 2);
    const QString needle = serverPath(docs + "/needle.txt");
    ASSERT_FALSE(needle.isEmpty());
    chownAll(store(), kNobody, mGid);

    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    command("search needle");
    ASSERT_EQ(waitForLine("trash listed ", 60000), "trash listed Showing 1 - 1 item") << qPrintable(seen());
    command("trmenu " + needle + "|Version History");
    ASSERT_FALSE(waitForLine("picked Version History", 20000).isEmpty()) << qPrintable(seen());
    ASSERT_EQ(waitForLine("versions listed ", 60000), "versions listed 2") << qPrintable(seen())
                                                                           << qPrintable(programTrace().right(3000));
    EXPECT_FALSE(programTrace().contains("Trash versions failed")) << qPrintable(programTrace().right(3000));
    shot("search-versions.png");

    const QString target = mHome + "/versions found";
    ASSERT_TRUE(startVersionRestoreInto(target, 1)) << qPrintable(seen());
    const QByteArray firstHash = QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex();
    ASSERT_TRUE(waitFor([&] { return filesByName(target).value("needle.txt") == firstHash; }, 120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    // An account version restore: online, detailed type 6.
    EXPECT_EQ(coreOperationRequestsHeard().last().first, (QList<int>{2, 6, 0}));
    static const QRegularExpression sent(QStringLiteral("Search version restore request (\\{.*\\})"));
    const QJsonObject request = QJsonDocument::fromJson(sent.match(programTrace()).captured(1).toUtf8()).object();
    EXPECT_EQ(request.value("operationDetailedType").toInt(), 6) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(request.value("operationData").toObject().value("versionRestoreFileName").toString(), needle);
}

// The trash's notices clear themselves after 15 s (the program runs on a
// fast clock here, ten times real time); the same notice given again once
// it cleared shows again.
class TrashNoticeEndToEnd : public TrashEndToEnd {
protected:
    void SetUp() override
    {
        TrashEndToEnd::SetUp();
        qputenv("SOLVANE_TIME_SCALE", "10");
    }
    void TearDown() override
    {
        qunsetenv("SOLVANE_TIME_SCALE");
        TrashEndToEnd::TearDown();
    }
    int mTexts = 0;
    QString noItemLine()
    {
        command("text noItemSelectedLbl");
        return waitForLine("text noItemSelectedLbl", 10000, ++mTexts).trimmed();
    }
};

TEST_F(TrashNoticeEndToEnd, ANoticeClearsItselfAndShowsAgainWhenGivenAgain)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "a\n");
    signIn();
    backUp({docs}, 1);
    const QString a = serverPath(docs + "/a.txt");
    ASSERT_FALSE(a.isEmpty());
    trash({a});
    openTrash("trash listed 1 - 1 item");
    for (int round = 1; round <= 2; ++round) {
        command("press Put Back");
        ASSERT_EQ(waitForLine("pressed Put Back", 10000, round), "pressed Put Back") << qPrintable(seen());
        EXPECT_EQ(noItemLine(), "text noItemSelectedLbl No items selected") << "round " << round << qPrintable(seen());
        if (round == 1)
            shot("trash-notice.png");
        EXPECT_TRUE(waitFor([&] { return noItemLine() == "text noItemSelectedLbl"; }, 30000))
            << "round " << round << qPrintable(seen());
    }
}

// The storage utility's link slowed, so that a trash restore runs long
// enough to be looked at.
class TrashSlowRestoreEndToEnd : public TrashEndToEnd {
protected:
    TrashSlowRestoreEndToEnd() { mDaemonLinkRate = 256 * 1024; }
};

// While a restore started from the trash runs, the tab bar's restore box
// stays on the trash page with its percentage; the page keeps its list and
// destination. A click on the box places the restore's panel above the
// list, in place of the destination and the count, and the box goes. The
// restore's end takes the panel away and gives the destination back.
TEST_F(TrashSlowRestoreEndToEnd, TheRestoreBoxOnTheTrashPlacesTheRestoresPanel)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/big.bin", QByteArray(8 * 1024 * 1024, 'z'));
    signIn();
    backUp({docs}, 1);
    const QString big = serverPath(docs + "/big.bin");
    ASSERT_FALSE(big.isEmpty());
    trash({big});
    openTrash("trash listed 1 - 1 item");
    const QString target = mHome + "/restored slowly";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    command("trtick " + big);
    EXPECT_EQ(waitForLine("trticked ", 10000), "trticked " + big + " checked") << qPrintable(seen());
    command("press Change...");
    command("choose " + target);
    ASSERT_FALSE(waitForLine("chose ", 20000).isEmpty()) << qPrintable(seen());
    command("press Restore Now");
    ASSERT_FALSE(waitForLine("restore busy", 60000).isEmpty()) << qPrintable(seen());
    expectShown({{"restoreMiniBox", "yes"}, {"trashProgressBox", "no"}, {"mRestoreDestinationTitle", "yes"}});
    shot("trash-restore-box.png");

    command("click restoreMiniBox");
    ASSERT_FALSE(waitForLine("clicked restoreMiniBox", 20000).isEmpty()) << qPrintable(seen());
    expectShown({{"trashProgressBox", "yes"},
                 {"restoreMiniBox", "no"},
                 {"mRestoreDestinationTitle", "no"},
                 {"mRestoreDestinationLabel", "no"},
                 {"mOutputLabel", "no"},
                 {"visualHelpButton", "no"}});
    shot("trash-restore-panel.png");

    // The panel's Hide gives the page back and the box again, whose
    // percentage moves; the box places the panel again.
    command("press Hide");
    ASSERT_FALSE(waitForLine("pressed Hide", 20000).isEmpty()) << qPrintable(seen());
    expectShown({{"trashProgressBox", "no"}, {"restoreMiniBox", "yes"}, {"mRestoreDestinationTitle", "yes"}, {"mOutputLabel", "yes"}});
    QString box;
    EXPECT_TRUE(waitFor([&] {
        const int before = int(linesFrom("text restoreMiniBox").size());
        command("text restoreMiniBox");
        box = waitForLine("text restoreMiniBox", 20000, before + 1);
        static const QRegularExpression moved(QStringLiteral("Restore in progress +([1-9][0-9]*) %"));
        return moved.match(box).hasMatch();
    }, 60000)) << qPrintable(box) << qPrintable(seen());
    command("click restoreMiniBox");
    ASSERT_FALSE(waitForLine("clicked restoreMiniBox", 20000, 2).isEmpty()) << qPrintable(seen());
    expectShown({{"trashProgressBox", "yes"}, {"restoreMiniBox", "no"}});
    // (The Restore tab's own progress is put aside by Hide: "restore idle".)
    EXPECT_TRUE(linesFrom("restore summary ").isEmpty()) << "the restore ended before the clicks: " << qPrintable(seen());

    ASSERT_FALSE(waitForLine("restore summary ", 170000).isEmpty()) << qPrintable(seen())
                                                                    << qPrintable(programTrace().right(4000));
    EXPECT_EQ(filesByName(target).keys(), QStringList{"big.bin"});
    EXPECT_TRUE(waitFor([&] { return shownNow("trashProgressBox") == "no"; }, 20000));
    expectShown({{"mRestoreDestinationTitle", "yes"}, {"restoreMiniBox", "no"}});
}

// A trashed file's earlier version restored from its version list: the
// restore runs from the press on, so the trash page follows it as it
// follows ticked items (the box, the panel at its click, the end taking it
// away). A version restore the daemon refuses ends at once, Restore Now
// back on.
TEST_F(TrashSlowRestoreEndToEnd, AVersionRestoreIsFollowedOnTheTrashPage)
{
    const QString docs = mHome + "/docs";
    const QByteArray first(6 * 1024 * 1024, 'v');
    writeFile(docs + "/big.bin", first);
    signIn();
    backUp({docs}, 1);
    writeFile(docs + "/big.bin", "the second, short version\n");
    backUp({docs}, 2);
    const QString big = serverPath(docs + "/big.bin");
    ASSERT_FALSE(big.isEmpty());
    trash({big});
    openTrash("trash listed 1 - 1 item");
    const QString target = mHome + "/version restored slowly";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    command("press Change...");
    command("choose " + target);
    ASSERT_FALSE(waitForLine("chose ", 20000).isEmpty()) << qPrintable(seen());
    const auto chooseFirstVersion = [&](int nth) {
        command("trmenu " + big + "|Version History");
        ASSERT_EQ(waitForLine("versions listed ", 60000, nth), "versions listed 2") << qPrintable(seen());
        command("vselect 1");
        ASSERT_FALSE(waitForLine("vselected 1", 10000, nth).isEmpty()) << qPrintable(seen());
    };
    chooseFirstVersion(1);
    if (HasFatalFailure())
        return;
    const qsizetype before = coreOperationRequestsHeard().size();
    command("press Restore Now");
    ASSERT_FALSE(waitForLine("restore busy", 60000).isEmpty()) << qPrintable(seen());
    // The request has gone and the daemon runs it: the box stays.
    ASSERT_TRUE(waitFor([&] { return coreOperationRequestsHeard().size() > before; }, 60000)) << qPrintable(seen());
    EXPECT_EQ(coreOperationRequestsHeard().last().first, (QList<int>{2, 7, 0}));
    expectShown({{"restoreMiniBox", "yes"}, {"trashProgressBox", "no"}, {"mRestoreDestinationTitle", "yes"}});
    shot("trash-version-restore-box.png");

    command("click restoreMiniBox");
    ASSERT_FALSE(waitForLine("clicked restoreMiniBox", 20000).isEmpty()) << qPrintable(seen());
    expectShown({{"trashProgressBox", "yes"}, {"restoreMiniBox", "no"}, {"mRestoreDestinationTitle", "no"}, {"mOutputLabel", "no"}});
    EXPECT_FALSE(QFileInfo::exists(target + "/big.bin") && sha256Of(target + "/big.bin") == QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex())
        << "the restore ended before the click";
    shot("trash-version-restore-panel.png");

    const QByteArray firstHash = QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex();
    ASSERT_TRUE(waitFor([&] { return filesByName(target).value("big.bin") == firstHash; }, 170000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(waitFor([&] { return shownNow("trashProgressBox") == "no"; }, 60000)) << qPrintable(seen());
    expectShown({{"mRestoreDestinationTitle", "yes"}, {"restoreMiniBox", "no"}});
    EXPECT_TRUE(waitFor([&] { return seen().contains("alert Restore operation has been completed successfully"); }, 30000))
        << qPrintable(seen());

    // Not sent (the program's sign-in record is gone, so the request does
    // not leave): the page's watch ends, Restore Now is back.
    QFile::remove(target + "/big.bin");
    const QString details = accountFolder() + "/LoginDetails.plist";
    QFile original(details);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray detailsBytes = original.readAll();
    original.close();
    ASSERT_TRUE(QFile::rename(details, details + ".aside"));
    chooseFirstVersion(2);
    if (HasFatalFailure())
        return;
    const qsizetype heard = coreOperationRequestsHeard().size();
    const QString missing = QStringLiteral("failed as log in plist is missing");
    const qsizetype unsent = programTrace().count(missing);
    command("press Restore Now");
    ASSERT_TRUE(waitFor([&] { return programTrace().count(missing) > unsent; }, 60000)) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(waitFor([&] { return shownNow("restoreMiniBox") == "no"; }, 30000)) << qPrintable(seen());
    expectShown({{"trashProgressBox", "no"}, {"mRestoreDestinationTitle", "yes"}});
    EXPECT_EQ(coreOperationRequestsHeard().size(), heard);

    // Refused by the daemon: the record is there but names no account of
    // the program's profile, so the daemon refuses the frame unread and no
    // progress follows; the refusal ends the watch the same way.
    ASSERT_TRUE(QFile::rename(details + ".aside", details));
    {
        QFile broken(details);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a property list");
    }
    chownAll(details, kNobody, mGid);
    chooseFirstVersion(3);
    if (HasFatalFailure())
        return;
    command("press Restore Now");
    EXPECT_TRUE(waitFor([&] { return seen().contains("alert The Solvane service did not take a request of this window (clientCoreOperation)"); }, 60000))
        << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return shownNow("restoreMiniBox") == "no"; }, 30000)) << qPrintable(seen());
    expectShown({{"trashProgressBox", "no"}, {"mRestoreDestinationTitle", "yes"}});
    shot("trash-version-restore-refused.png");
    {
        QFile fixed(details);
        ASSERT_TRUE(fixed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        fixed.write(detailsBytes);
    }
    chownAll(details, kNobody, mGid);
    // Restore Now is on again: the same choice now runs.
    chooseFirstVersion(4);
    if (HasFatalFailure())
        return;
    command("press Restore Now");
    EXPECT_TRUE(waitFor([&] { return filesByName(target).value("big.bin") == firstHash; }, 170000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
}
