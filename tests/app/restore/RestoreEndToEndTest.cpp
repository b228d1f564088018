// The Restore tab end to end in the program Solvane, run as "nobody" with
// the real daemon and both stand-ins, after a backup of a folder tree: the
// test driver in the program (tests/app/driver) opens the tab, expands the
// account's tree, ticks rows, picks folders in the folder chooser and
// presses the buttons. Checked: the restored files' hashes, the RestorePath
// and restore-set files, the summary against the completion frame, the
// code window of an untrusted computer, "Restore to…", a refused read-only
// folder, and a restore started by another client taking the tab over.
#include "AppProgramEndToEnd.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

using program_test::sha256Of;

// Every file below folder by its path below it, with its SHA-256.
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path.mid(folder.size() + 1), sha256Of(path));
    }
    return out;
}

} // namespace

class RestoreTabEndToEnd : public SolvaneProgramFixture {
protected:
    // The one restore session log (0600) holds every part.
    void expectOneRestoreLog(const QStringList &parts)
    {
        const QStringList logs = program_test::sessionLogs(mHome, "Restore");
        ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(u','));
        QFile logFile(logs.first());
        ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(logFile.readAll());
        for (const QString &part : parts)
            EXPECT_TRUE(log.contains(part)) << qPrintable(part) << "\n" << qPrintable(log);
        EXPECT_EQ(modeOf(logs.first()), mode_t(0600));
    }

    void writeFile(const QString &path, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Backs the folders up through the daemon (as another client would),
    // then signs the program in with the utility listing the account.
    void backUpAndSignIn(const QStringList &folders)
    {
        const QString solvane = mHome + "/.local/share/Solvane";
        QDir().mkpath(solvane + "/Accounts/alice");
        chownAll(mHome, kNobody, mGid);
        ::chmod(QFile::encodeName(mHome).constData(), 0700);
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        ASSERT_TRUE(waitForSignIn()) << seen().toStdString() << "\n" << programTrace().right(3000).toStdString();
        ASSERT_TRUE(waitForDefaultSet()) << programTrace().right(3000).toStdString();
        // The storage web interface (the account tree's listing) is the
        // stand-in: the sign-in learnt its address and port from the
        // account's details, as a private server's.
        const QString backupSet = solvane + "/Accounts/alice/Backupset.plist";
        QVariantList set;
        for (const QString &f : folders)
            set << f;
        ASSERT_TRUE(PropertyList::writeFile(backupSet, set));
        ASSERT_TRUE(chownTree(backupSet, kNobody, mGid));
        backUp(1);
    }

    // docs backed up four times: a.txt changed at each, sub/b.txt at the
    // second only; *aFirst the first a.txt's hash.
    void backUpFourVersionsOf(const QString &docs, QByteArray *aFirst)
    {
        writeFile(docs + "/a.txt", "a, first\n");
        writeFile(docs + "/sub/b.txt", "b, first\n");
        *aFirst = sha256Of(docs + "/a.txt");
        backUpAndSignIn({docs});
        for (int n = 2; n <= 4; ++n) {
            writeFile(docs + "/a.txt", "a, backup " + QByteArray::number(n) + " of four\n");
            if (n == 2)
                writeFile(docs + "/sub/b.txt", "b, second and last\n");
            chownAll(docs, kNobody, mGid);
            backUp(n);
        }
    }

    // The n-th backup of the set, through the daemon as another client
    // would start it, to its summary; the store is then the user's.
    void backUp(int n)
    {
        Channel channel(daemonPort());
        ASSERT_TRUE(channel.connected());
        channel.send(QStringLiteral("clientCoreOperation"),
                     {{"userName", "alice"}, {"profileName", "nobody"}, {"operationType", 0}, {"operationDetailedType", 0},
                      {"operationStartType", 0}, {"actionType", 0}, {"serverType", 0}});
        // Each backup is one of the test's, and it stored the set: a later
        // step counts the versions they made.
        QList<QJsonObject> done;
        ASSERT_TRUE(waitFor([&] {
            done = tracedObjects(QStringLiteral("received online backup completion with data"));
            return done.size() >= n;
        }, 120000)) << programTrace().right(3000).toStdString();
        ASSERT_EQ(done.size(), n) << programTrace().right(3000).toStdString();
        ASSERT_EQ(done.last().value("operationData").toObject().value("completionStatus").toInt(), 0)
            << interactiveTrace().right(3000).toStdString();
        command("close summary");
        ASSERT_FALSE(waitForLine("closed summary", 20000, n).isEmpty()) << qPrintable(seen());
        // The store as a service would keep it for the account: the
        // listing and the restore's utility run as the user and read it so.
        chownAll(store(), kNobody, mGid);
        for (QString folder = QFileInfo(store()).path(); folder.startsWith(mRoot->path()) && folder != mRoot->path();
             folder = QFileInfo(folder).path())
            ::chmod(QFile::encodeName(folder).constData(), 0755);
    }

    void setTrusted(const QVariant &trusted)
    {
        const QString record = store() + "/server1/alice/account.plist";
        QVariantMap m = PropertyList::readDictionary(record);
        m.insert("trusted", trusted);
        ASSERT_TRUE(PropertyList::writeFile(record, m));
        // The store belongs to the user the restore's utility runs as.
        ASSERT_TRUE(chownTree(record, kNobody, mGid));
    }

    QStringList mailedCodes() const
    {
        QFile f(store() + QStringLiteral("/mail-outbox.jsonl"));
        QStringList codes;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    codes << QJsonDocument::fromJson(line).object().value(QStringLiteral("code")).toString();
        return codes;
    }

    QList<QJsonObject> restoreCompletions() const
    {
        QList<QJsonObject> out;
        static const QRegularExpression line(QStringLiteral("received restore completion with data (\\{.*\\})"));
        auto it = line.globalMatch(programTrace());
        while (it.hasNext())
            out << QJsonDocument::fromJson(it.next().captured(1).toUtf8()).object();
        return out;
    }

    // The core-operation requests the daemon heard: (operation, detailed, action).
    QList<QList<int>> requestsHeard() const
    {
        QList<QList<int>> out;
        for (const auto &heard : coreOperationRequestsHeard())
            out << heard.first;
        return out;
    }

    void openTab()
    {
        command("tab Restore");
        ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    }

    void rtick(const QString &path)
    {
        command("rtick " + path);
        EXPECT_EQ(waitForLine("rticked " + path, 60000), "rticked " + path + " checked")
            << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    }

    // The row's "View Previous Versions": the version pane lists its
    // versions, the one of that place is chosen there and Restore pressed.
    void restoreFromVersionPane(const QString &row, const QString &place, int listed)
    {
        command("rmenu " + row + "|View Previous Versions");
        ASSERT_EQ(waitForLine("versions listed ", 90000), QStringLiteral("versions listed %1").arg(listed))
            << qPrintable(seen()) << qPrintable(programTrace().right(3000));
        command("vselect " + place);
        ASSERT_EQ(waitForLine("vselected ", 20000), "vselected " + place) << qPrintable(seen());
        command("press Restore Now");
        ASSERT_FALSE(waitForLine("pressed Restore Now", 30000).isEmpty()) << qPrintable(seen());
    }

    // The summary's counts against the completion frame of the run.
    void expectSummaryOf(const QJsonObject &completion, const QString &summaryLine, int considered)
    {
        const QJsonObject data = completion.value("operationData").toObject();
        EXPECT_EQ(data.value("completionStatus").toInt(), 0) << qPrintable(QJsonDocument(completion).toJson());
        const QJsonObject stats = data.value("statsData").toObject();
        const auto count = [&](const char *key) { return QString::number(stats.value(QLatin1String(key)).toVariant().toLongLong()); };
        const QString text = summaryLine.mid(QStringLiteral("restore summary ").size()).replace("\\n", "\n");
        EXPECT_EQ(count("fileCountConsideredForEngine"), QString::number(considered));
        EXPECT_TRUE(text.contains("Files considered for restore: " + count("fileCountConsideredForEngine") + " \n")) << qPrintable(text);
        EXPECT_TRUE(text.contains("Files already present in the restore location: " + count("fileCountSyncForEngine") + " \n"))
            << qPrintable(text);
        EXPECT_TRUE(text.contains("Files restored now: " + count("fileCountSuccessForEngine") + ", Size: ")) << qPrintable(text);
    }

    // Restores the ticked rows into target (chosen with "Change..."), to the
    // summary; the summary line, or "" (with the failure) when none came.
    QString restoreInto(const QString &target)
    {
        command("press Change...");
        command("choose " + target);
        if (waitForLine("chose ", 20000).isEmpty()) {
            ADD_FAILURE() << qPrintable(seen());
            return QString();
        }
        command("press Restore Now");
        const QString summary = waitForLine("restore summary ", 170000);
        if (summary.isEmpty()) {
            ADD_FAILURE() << qPrintable(seen()) << qPrintable(programTrace().right(4000));
            return QString();
        }
        command("shot restore-idle.png");
        EXPECT_FALSE(waitForLine("saved restore-idle.png", 10000).isEmpty());
        return summary;
    }

    QString seen() const { return driverLines().join(u'\n'); }
};

TEST_F(RestoreTabEndToEnd, TickedRowsAreRestoredIntoTheChosenFolder)
{
    const QString docs = mHome + "/docs", photos = mHome + "/photos";
    writeFile(docs + "/a.txt", "the first file\n");
    writeFile(docs + "/keep.txt", "not restored\n");
    writeFile(photos + "/p1.bin", QByteArray(200000, 'p'));
    writeFile(photos + "/inner/p2.bin", QByteArray(3000, 'q'));
    const QMap<QString, QByteArray> photoHashes = tree(photos);
    const QByteArray aHash = sha256Of(docs + "/a.txt");
    backUpAndSignIn({docs, photos});
    const QString target = mHome + "/restored here";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);

    openTab();
    rtick(serverPath(docs) + "/a.txt");
    rtick(serverPath(photos));
    command("shot restore-ticked.png");
    ASSERT_FALSE(waitForLine("saved restore-ticked.png", 10000).isEmpty()) << qPrintable(seen());
    EXPECT_FALSE(waitForLine("set panel shown", 5000).isEmpty()) << qPrintable(seen());

    const QString summary = restoreInto(target);
    ASSERT_FALSE(summary.isEmpty());
    for (const char *shot : {"restore-ticked.png", "restore-progress.png", "restore-summary.png", "restore-summary-window.png",
                             "restore-idle.png"})
        keepScreenshot(QString::fromLatin1(shot), QString::fromLatin1(shot));
    EXPECT_TRUE(driverLines().contains("chose " + target + " in Where to Restore?")) << qPrintable(seen());

    // The restored files are the originals, the folder below its name.
    QMap<QString, QByteArray> expected{{"a.txt", aHash}};
    for (auto it = photoHashes.begin(); it != photoHashes.end(); ++it)
        expected.insert("photos/" + it.key(), it.value());
    EXPECT_EQ(tree(target), expected);

    // The destination and the two files of the set.
    const QString folder = mHome + "/.local/share/Solvane/Accounts/alice";
    QFile restorePath(folder + "/RestorePath");
    ASSERT_TRUE(restorePath.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(restorePath.readAll()), target);
    EXPECT_EQ(modeOf(folder + "/RestorePath"), mode_t(0600));
    EXPECT_EQ(ownerOf(folder + "/RestorePath"), kNobody);
    EXPECT_EQ(PropertyList::readFile(folder + "/RestoreSet.plist").toMap(),
              (QVariantMap{{serverPath(docs) + "/a.txt", true}, {serverPath(photos), false}}));
    const QVariantList sizes = PropertyList::readFile(folder + "/RestoreSetSize.plist").toList();
    ASSERT_EQ(sizes.size(), 2);
    QMap<QString, QVariantMap> byName;
    for (const QVariant &v : sizes)
        byName.insert(v.toMap().value("FileName").toString(), v.toMap());
    EXPECT_EQ(byName.value(serverPath(docs) + "/a.txt").value("FileType").toString(), "File");
    EXPECT_EQ(byName.value(serverPath(docs) + "/a.txt").value("fileSize").toString(), "15");
    EXPECT_EQ(byName.value(serverPath(photos)).value("FileType").toString(), "Folder");
    EXPECT_EQ(modeOf(folder + "/RestoreSetSize.plist"), mode_t(0600));

    const QList<QJsonObject> done = restoreCompletions();
    ASSERT_EQ(done.size(), 1) << qPrintable(programTrace().right(3000));
    expectSummaryOf(done.first(), summary, 3);
    ASSERT_FALSE(requestsHeard().isEmpty());
    EXPECT_EQ(requestsHeard().last(), (QList<int>{2, 2, 0}));
    command("close restore summary");
    ASSERT_FALSE(waitForLine("closed restore summary", 10000).isEmpty());

    // "Restore to…" on a folder row restores it into the folder picked.
    const QString elsewhere = mHome + "/elsewhere";
    QDir().mkpath(elsewhere);
    chownAll(elsewhere, kNobody, mGid);
    command("rmenu " + serverPath(photos) + "/inner|Restore to…");
    ASSERT_FALSE(waitForLine("picked Restore to…", 30000).isEmpty()) << qPrintable(seen());
    command("choose " + elsewhere);
    ASSERT_FALSE(waitForLine("restore summary ", 170000, 2).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(tree(elsewhere), (QMap<QString, QByteArray>{{"inner/p2.bin", photoHashes.value("inner/p2.bin")}}));
    EXPECT_EQ(requestsHeard().last(), (QList<int>{2, 2, 0}));
    command("close restore summary");

    // A folder the user cannot write is refused, and nothing is sent.
    const QString readOnly = mHome + "/read-only";
    QDir().mkpath(readOnly);
    chownAll(readOnly, kNobody, mGid);
    ::chmod(QFile::encodeName(readOnly).constData(), 0555);
    const int heard = int(requestsHeard().size());
    command("rmenu " + serverPath(photos) + "|Restore to…");
    ASSERT_FALSE(waitForLine("picked Restore to…", 30000, 2).isEmpty()) << qPrintable(seen());
    command("choose " + readOnly);
    EXPECT_EQ(waitForLine("alert ", 20000), "alert The destination folder selected does not have write permission")
        << qPrintable(seen());
    // Open in the program's own loop, which goes on drawing the window.
    EXPECT_EQ(waitForLine("question loop level ", 10000), "question loop level 1") << qPrintable(seen());
    ASSERT_FALSE(waitForLine("saved alert.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("alert.png", "restore-read-only-refused.png");
    EXPECT_EQ(int(requestsHeard().size()), heard);
    EXPECT_TRUE(QDir(readOnly).isEmpty());
}

// Rows found by a search of the account and restored from the results
// page go in that restore's request: the Restore tab's own set, ticked in
// its tree, stays what the tree shows, in its list, its files and its next
// restore. The destination chosen on the results page is the tab's at once.
TEST_F(RestoreTabEndToEnd, ASearchRestoreLeavesTheTabsOwnSetAsTheTreeShowsIt)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "the tab's own choice\n");
    writeFile(docs + "/needle one.txt", "the first needle\n");
    writeFile(docs + "/needle two.txt", "the second needle\n");
    const QByteArray aHash = sha256Of(docs + "/a.txt");
    backUpAndSignIn({docs});
    const QString a = serverPath(docs) + "/a.txt";
    const QString one = "/" + serverPath(docs) + "/needle one.txt", two = "/" + serverPath(docs) + "/needle two.txt";
    const QString setFile = mHome + "/.local/share/Solvane/Accounts/alice/RestoreSet.plist";

    openTab();
    rtick(a);
    EXPECT_FALSE(waitForLine("set panel shown", 10000).isEmpty()) << qPrintable(seen());
    command("text mRestoresetTableView");
    EXPECT_EQ(waitForLine("text mRestoresetTableView", 10000), "text mRestoresetTableView a.txt") << qPrintable(seen());

    // The search's own restore of two found files.
    const QString found = mHome + "/found";
    QDir().mkpath(found);
    chownAll(found, kNobody, mGid);
    command("search needle");
    ASSERT_EQ(waitForLine("trash listed ", 60000), "trash listed Showing 1 - 2 items")
        << qPrintable(seen()) << qPrintable(programTrace().right(2000));
    command("trtick " + one);
    EXPECT_EQ(waitForLine("trticked ", 10000), "trticked " + one + " checked") << qPrintable(seen());
    command("trtick " + two);
    EXPECT_EQ(waitForLine("trticked ", 10000, 2), "trticked " + two + " checked") << qPrintable(seen());
    command("press Change...");
    command("choose " + found);
    ASSERT_FALSE(waitForLine("chose ", 20000).isEmpty()) << qPrintable(seen());
    command("press Restore Now");
    ASSERT_FALSE(waitForLine("restore summary ", 170000).isEmpty()) << qPrintable(seen())
                                                                    << qPrintable(programTrace().right(4000));
    EXPECT_EQ(tree(found).keys(), (QStringList{"needle one.txt", "needle two.txt"}));
    EXPECT_EQ(requestsHeard().last(), (QList<int>{2, 4, 0}));
    command("close restore summary");
    ASSERT_FALSE(waitForLine("closed restore summary", 10000).isEmpty()) << qPrintable(seen());

    // Back on the tab: its set is the row its tree has ticked.
    openTab();
    command("shot restore-set-after-search.png");
    ASSERT_FALSE(waitForLine("saved restore-set-after-search.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("restore-set-after-search.png", "restore-set-after-search.png");
    command("text mRestoresetTableView");
    EXPECT_EQ(waitForLine("text mRestoresetTableView", 10000, 2), "text mRestoresetTableView a.txt") << qPrintable(seen());
    EXPECT_EQ(PropertyList::readFile(setFile).toMap(), (QVariantMap{{a, true}}));
    command("text mRestoreDestinationLabel");
    EXPECT_EQ(waitForLine("text mRestoreDestinationLabel", 10000), "text mRestoreDestinationLabel " + found)
        << qPrintable(seen());

    // And the tab's Restore restores that row alone.
    const QString target = mHome + "/the tab's";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    command("press Change...");
    command("choose " + target);
    ASSERT_FALSE(waitForLine("chose ", 20000, 2).isEmpty()) << qPrintable(seen());
    command("press Restore Now");
    ASSERT_FALSE(waitForLine("restore summary ", 170000, 2).isEmpty()) << qPrintable(seen())
                                                                       << qPrintable(programTrace().right(4000));
    EXPECT_EQ(tree(target), (QMap<QString, QByteArray>{{"a.txt", aHash}}));
    EXPECT_EQ(requestsHeard().last(), (QList<int>{2, 2, 0}));
}

// Two files of one name from two folders in the restore set: each row
// shows the folder that tells it from the other, the whole path in its tip.
TEST_F(RestoreTabEndToEnd, RowsOfOneNameShowTheFolderThatTellsThemApart)
{
    const QString documents = mHome + "/Documents", projects = mHome + "/Projects";
    writeFile(documents + "/plan.txt", "the documents' plan\n");
    writeFile(projects + "/plan.txt", "the projects' plan\n");
    writeFile(projects + "/notes.md", "notes\n");
    // Left unticked: a folder wholly ticked would stand in the set for its
    // files.
    writeFile(documents + "/other.txt", "not restored\n");
    writeFile(projects + "/other.txt", "not restored\n");
    backUpAndSignIn({documents, projects});
    openTab();
    rtick(serverPath(documents) + "/plan.txt");
    rtick(serverPath(projects) + "/plan.txt");
    rtick(serverPath(projects) + "/notes.md");
    EXPECT_FALSE(waitForLine("set panel shown", 10000).isEmpty()) << qPrintable(seen());
    // The rows as the list holds them once all three are in.
    QStringList rows;
    for (int asked = 1; asked <= 20 && rows.size() < 3; ++asked) {
        command("text mRestoresetTableView");
        const QString line = waitForLine("text mRestoresetTableView", 10000, asked);
        rows = line.mid(QStringLiteral("text mRestoresetTableView ").size()).split(QStringLiteral(" | "), Qt::SkipEmptyParts);
    }
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"Documents/plan.txt", "Projects/plan.txt", "notes.md"})) << qPrintable(seen());
    command("shot restore-set-same-names.png");
    ASSERT_FALSE(waitForLine("saved restore-set-same-names.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("restore-set-same-names.png", "restore-set-same-names.png");
}

TEST_F(RestoreTabEndToEnd, AnUntrustedComputerRestoresWithTheMailedCode)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "trusted later\n");
    const QByteArray aHash = sha256Of(docs + "/a.txt");
    backUpAndSignIn({docs});
    openTab();

    // A failing check: the alert, and no request.
    setTrusted(QStringLiteral("broken"));
    rtick(serverPath(docs) + "/a.txt");
    command("press Restore Now");
    EXPECT_EQ(waitForLine("alert ", 30000), "alert Failed to continue with restore. Try again.") << qPrintable(seen());
    EXPECT_TRUE(requestsHeard().size() == 1) << "only the backup";

    setTrusted(false);
    {
        // The address the service mails the code to, which the window names.
        const QString record = store() + "/server1/alice/account.plist";
        QVariantMap m = PropertyList::readDictionary(record);
        m.insert("email", "alice@example.com");
        ASSERT_TRUE(PropertyList::writeFile(record, m));
        ASSERT_TRUE(chownTree(record, kNobody, mGid));
    }
    command("press Restore Now");
    ASSERT_FALSE(waitForLine("code window shown", 30000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return !mailedCodes().isEmpty(); }, 10000));
    // The service's answer to the mailing, as read, is in the trace.
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("Send Trusted OTP Check Response : "); }, 10000))
        << qPrintable(programTrace().right(3000));
    command("text twoFAMessage");
    const QString prompt = waitForLine("text twoFAMessage ", 10000);
    EXPECT_TRUE(prompt.contains("verification code sent to your registered email address")) << qPrintable(prompt);
    EXPECT_TRUE(prompt.contains("alice@example.com")) << qPrintable(prompt);
    const QString code = mailedCodes().last();
    command(QStringLiteral("code ") + (code == "000000" ? "111111" : "000000"));
    command("press Trust Device");
    EXPECT_EQ(waitForLine("code error ", 30000), "code error Entered verification code is invalid") << qPrintable(seen());
    command("shot code-invalid.png");
    // Letters and a seventh digit never reach the field.
    command("code 12ab34567");
    EXPECT_EQ(waitForLine("typed code ", 10000, 2), "typed code 123456") << qPrintable(seen());
    command("code " + code);
    command("press Trust Device");
    const QString summary = waitForLine("restore summary ", 120000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(6000));
    keepScreenshot("code-window.png", "restore-code-window.png");
    keepScreenshot("code-invalid.png", "restore-code-invalid.png");
    const QString destination = mHome + "/Restored Files";
    // The file is the only one of every folder above it: its tick ticked
    // them all, so the topmost folder ("vm", the computer's) was restored,
    // below its own name.
    EXPECT_EQ(tree(destination), (QMap<QString, QByteArray>{{serverPath(docs) + "/a.txt", aHash}}))
        << qPrintable(tree(destination).keys().join(", "));
    EXPECT_EQ(requestsHeard().size(), 2);
    ASSERT_EQ(restoreCompletions().size(), 1);
    expectSummaryOf(restoreCompletions().first(), summary, 1);
}

TEST_F(RestoreTabEndToEnd, ARestoreStartedElsewhereTakesTheTabOver)
{
    const QString big = mHome + "/big";
    for (int i = 0; i < 400; ++i)
        writeFile(big + QStringLiteral("/f%1.bin").arg(i), QByteArray(100000, char('a' + i % 26)));
    backUpAndSignIn({big});
    openTab();
    rtick(serverPath(big) + "/f1.bin");
    EXPECT_FALSE(waitForLine("set panel shown", 10000).isEmpty()) << qPrintable(seen());

    const QString target = mHome + "/other-client";
    Channel channel(daemonPort());
    ASSERT_TRUE(channel.connected());
    channel.send(QStringLiteral("clientCoreOperation"),
                 {{"userName", "alice"}, {"profileName", "nobody"}, {"operationType", 2}, {"operationDetailedType", 2},
                  {"operationStartType", 0}, {"actionType", 0}, {"serverType", 0},
                  {"operationData", QJsonObject{{"restoreLocation", target},
                                                {"restoreSetDictionary", QJsonObject{}},
                                                {"restoreSetSize", QJsonArray{QJsonObject{{"FileName", "/" + serverPath(big)},
                                                                                          {"FileType", "Folder"},
                                                                                          {"fileSize", "0"}}}}}}});
    ASSERT_FALSE(waitForLine("restore busy", 60000).isEmpty()) << qPrintable(seen());
    EXPECT_FALSE(waitForLine("set panel hidden", 10000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(mShots + "/restore-progress.png"); }, 10000));
    keepScreenshot("restore-progress.png", "restore-other-client.png");
    command("press Pause");
    ASSERT_FALSE(waitForLine("pressed Pause", 20000).isEmpty()) << qPrintable(seen());
    // On another tab the sidebar's restore box follows the run; a click on
    // it brings the Restore tab's progress back, where it hides.
    command("tab Backup");
    ASSERT_FALSE(waitForLine("tab Backup", 20000).isEmpty()) << qPrintable(seen());
    command("text restoreMiniBox");
    const QString box = waitForLine("text restoreMiniBox ", 20000);
    EXPECT_TRUE(box.startsWith("text restoreMiniBox Restore in progress")) << qPrintable(box);
    command("shot restore-mini-box.png");
    ASSERT_FALSE(waitForLine("saved restore-mini-box.png", 20000).isEmpty()) << qPrintable(seen());
    keepScreenshot("restore-mini-box.png", "program-restore-mini-box.png");
    command("click restoreMiniBox");
    ASSERT_FALSE(waitForLine("clicked restoreMiniBox", 20000).isEmpty()) << qPrintable(seen());
    command("click restoreMiniBox");
    EXPECT_FALSE(waitForLine("no button restoreMiniBox", 20000).isEmpty()) << qPrintable(seen());
    command("press Resume");
    command("press Stop");
    ASSERT_FALSE(waitForLine("pressed Stop", 20000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return requestsHeard().size() >= 3 && requestsHeard().last() == QList<int>{2, 2, 3}; }, 20000))
        << qPrintable(interactiveTrace().right(3000));
    EXPECT_FALSE(waitForLine("restore idle", 60000).isEmpty()) << qPrintable(seen());
    EXPECT_EQ(programTrace().count("Adding Job at Client at first message received for operation OnlineRestoreOp"), 1);
    for (const char *line : {"pressed Pause", "pressed Resume", "pressed Stop"})
        EXPECT_TRUE(driverLines().contains(QLatin1String(line))) << qPrintable(seen());
    // Pause and Resume went out as the older job message of the restore,
    // and the daemon took them from this peer.
    EXPECT_TRUE(programTrace().contains("Pause restore process alice")) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(programTrace().contains("Resume restore process alice"));
    EXPECT_FALSE(daemonTrace().contains("Refused channel message BackupRestore")) << qPrintable(daemonTrace().right(3000));
}

// A file backed up twice: its row's "View Previous Versions" lists both
// stored versions in the version pane below the tree (the restore set
// hidden meanwhile), the older one is chosen there and Restore pressed: it
// comes back into the destination with the first content, unasked.
TEST_F(RestoreTabEndToEnd, AnOlderVersionChosenInTheVersionPaneIsRestored)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "the first version\n");
    const QByteArray first = sha256Of(docs + "/a.txt");
    backUpAndSignIn({docs});
    writeFile(docs + "/a.txt", "the second, longer version of the file\n");
    ASSERT_NE(sha256Of(docs + "/a.txt"), first);
    chownAll(docs, kNobody, mGid);
    backUp(2);
    chownAll(store(), kNobody, mGid);
    const QString destination = mHome + "/Restored Files";

    openTab();
    const QString row = serverPath(docs) + "/a.txt";
    command("rmenu " + row + "|View Previous Versions");
    ASSERT_EQ(waitForLine("versions listed ", 90000), "versions listed 2")
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("shot version-pane.png");
    ASSERT_FALSE(waitForLine("saved version-pane.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("version-pane.png", "restore-version-pane.png");
    command("vselect 2nd Most Recent");
    ASSERT_EQ(waitForLine("vselected ", 20000), "vselected 2nd Most Recent") << qPrintable(seen());
    command("press Restore Now");
    // The completion question; its first button shows the folder.
    EXPECT_EQ(waitForLine("alert ", 170000),
              "alert Restore operation has been completed successfully. Click the 'View' button to view the restored "
              "item(s).")
        << qPrintable(seen()) << qPrintable(programTrace().right(4000));
    EXPECT_EQ(tree(destination), (QMap<QString, QByteArray>{{"a.txt", first}})) << qPrintable(tree(destination).keys().join(", "));
    // One version restore, after the backups.
    ASSERT_FALSE(requestsHeard().isEmpty());
    EXPECT_EQ(requestsHeard().last(), (QList<int>{2, 6, 0}));
}

// A folder backed up four times, one of its files changed each time and
// another only once: "More ..." on the folder's row offers its older
// versions, the fourth most recent is chosen (no question: only the three
// most recent are confirmed), and the folder
// comes back with the changed file as it was at the first backup and the
// other file, which has fewer versions, at its latest.
TEST_F(RestoreTabEndToEnd, AFolderVersionChosenFromMoreIsRestored)
{
    const QString docs = mHome + "/docs";
    QByteArray aFirst;
    backUpFourVersionsOf(docs, &aFirst);
    const QByteArray bLatest = sha256Of(docs + "/sub/b.txt");
    ASSERT_NE(sha256Of(docs + "/a.txt"), aFirst);
    const QString destination = mHome + "/Restored Files";

    openTab();
    command("rmenu " + serverPath(docs) + "|More ...>4th Most Recent");
    const QString entries = waitForLine("submenu ", 90000);
    ASSERT_FALSE(entries.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(entries.startsWith("submenu 4th Most Recent | 5th Most Recent | ")) << qPrintable(entries);
    EXPECT_TRUE(entries.endsWith(" | 30th Most Recent")) << qPrintable(entries);
    EXPECT_FALSE(waitForLine("saved submenu.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("submenu.png", "restore-folder-versions-submenu.png");
    const QString summary = waitForLine("restore summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(4000));
    ASSERT_FALSE(waitForLine("saved restore-summary-window.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("restore-summary.png", "restore-folder-version-summary.png");
    // A version older than the third is taken as chosen: no question.
    EXPECT_FALSE(driverLines().join(u'\n').contains("alert You have chosen")) << qPrintable(seen());

    EXPECT_EQ(tree(destination), (QMap<QString, QByteArray>{{"docs/a.txt", aFirst}, {"docs/sub/b.txt", bLatest}}))
        << qPrintable(tree(destination).keys().join(", "));
    const QList<QJsonObject> done = restoreCompletions();
    ASSERT_EQ(done.size(), 1) << qPrintable(programTrace().right(3000));
    expectSummaryOf(done.first(), summary, 2);
    // One folder version restore after the backups; the first content of
    // a.txt shows that it went three versions back.
    ASSERT_FALSE(requestsHeard().isEmpty());
    EXPECT_EQ(requestsHeard().last(), (QList<int>{2, 6, 0}));
    // Nothing was ticked: the set files are gone again after the run.
    const QString folder = mHome + "/.local/share/Solvane/Accounts/alice";
    EXPECT_FALSE(QFile::exists(folder + "/RestoreSet.plist"));
    EXPECT_FALSE(QFile::exists(folder + "/RestoreSetSize.plist"));
}

// Signed in through the window with only the stand-ins, the tab lists the
// account: the sign-in learnt from the account's details where the
// storage web interface answers. A listing that fails says why above the
// tree it leaves empty.
TEST_F(RestoreTabEndToEnd, TheTabListsTheAccountAndShowsWhyAListingFailed)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "listed\n");
    backUpAndSignIn({docs});
    const QVariantMap login = PropertyList::readDictionary(mHome + "/.local/share/Solvane/Accounts/alice/LoginDetails.plist");
    EXPECT_EQ(login.value("vornwebsrvrport").toString(), QString::number(mService->port()));
    openTab();
    const QString top = serverPath(docs).section(u'/', 0, 0);
    ASSERT_FALSE(top.isEmpty());
    const QString rows = waitForLine("restore rows ", 60000);
    EXPECT_TRUE(rows.mid(QStringLiteral("restore rows ").size()).split(u'|').contains(top))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_FALSE(driverLines().join(u'\n').contains("listing error ")) << qPrintable(seen());

    // The web interface no longer answers: Refresh shows why the tree is
    // empty.
    mService->stop();
    command("press Refresh");
    const QString failure = waitForLine("listing error ", 60000);
    EXPECT_TRUE(failure.startsWith("listing error Unable to list the files of your account.\\nReason: ")) << qPrintable(seen());
    EXPECT_TRUE(failure.endsWith("\\nClick Refresh to try again.")) << qPrintable(failure);
    EXPECT_TRUE(failure.contains("refused", Qt::CaseInsensitive)) << qPrintable(failure);
    ASSERT_FALSE(waitForLine("saved listing-error.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("listing-error.png", "restore-listing-failed.png");
}

// The schedule button in the program: refused while nothing is chosen;
// with a row ticked and no restore schedule yet, a Yes opens the Scheduler
// tab in restore mode, which another tab ends without a question (nothing
// was edited).
TEST_F(RestoreTabEndToEnd, TheScheduleButtonOpensTheSchedulerForARestore)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "scheduled\n");
    backUpAndSignIn({docs});
    openTab();
    // The run-now box's title as the driver reads it, asked again until it
    // reads as expected (the tab switch follows the answered question).
    int asked = 0;
    const auto runNowReads = [&](const QString &title) {
        const QString expected = "text startImmediateJobButton " + title;
        return waitFor([&] {
            command("text startImmediateJobButton");
            return waitForLine("text startImmediateJobButton ", 10000, ++asked) == expected;
        }, 20000);
    };
    command("press Schedule");
    EXPECT_EQ(waitForLine("alert ", 30000), "alert There are no files / folders selected for restore.") << qPrintable(seen());
    rtick(serverPath(docs));
    command("press Schedule");
    EXPECT_EQ(waitForLine("alert ", 30000, 2), "alert Would you like to schedule the restore for future date and time?")
        << qPrintable(seen());
    EXPECT_TRUE(runNowReads("Start the Restore immediately")) << qPrintable(seen());
    command("shot restore-schedule.png");
    ASSERT_FALSE(waitForLine("saved restore-schedule.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("restore-schedule.png", "restore-schedule.png");
    // Another tab ends the restore mode.
    command("select 1");
    ASSERT_FALSE(waitForLine("selected 1", 10000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(runNowReads("Start the backup immediately")) << qPrintable(seen());
    // Nothing was edited: leaving asked nothing.
    EXPECT_EQ(waitForLine("alert ", 0, 3), QString()) << qPrintable(seen());
}

TEST_F(RestoreTabEndToEnd, ARowRenamedFromItsMenuIsRenamedOnTheServer)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/old name.txt", "renamed in place\n");
    writeFile(docs + "/stays.txt", "keeps its name\n");
    backUpAndSignIn({docs});
    // The program's utility runs read the store as the user.
    chownAll(store(), kNobody, mGid);
    const QString row = serverPath(docs) + "/old name.txt";
    const QString files = store() + "/server1/alice/files/";
    ASSERT_TRUE(QFileInfo::exists(files + row));

    openTab();
    // The row is in the restore set: its entry follows the rename.
    rtick(row);
    // The name opens for editing in the row, all of it selected; a name
    // with a slash is refused and renames nothing.
    command("rmenu " + row + "|Rename");
    ASSERT_FALSE(waitForLine("picked Rename", 60000).isEmpty()) << qPrintable(seen());
    command("rename bad/name.txt");
    EXPECT_EQ(waitForLine("editing ", 20000), "editing old name.txt selected") << qPrintable(seen());
    EXPECT_EQ(waitForLine("alert ", 20000), "alert A name cannot contain \"/\".") << qPrintable(seen());
    EXPECT_TRUE(QFileInfo::exists(files + row));
    command("rmenu " + row + "|Rename");
    ASSERT_FALSE(waitForLine("picked Rename", 60000, 2).isEmpty()) << qPrintable(seen());
    const qsizetype listings = programTrace().count("Refresh file list sender");
    command("rename new name.txt");
    ASSERT_FALSE(waitForLine("renaming to new", 20000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(files + serverPath(docs) + "/new name.txt"); }, 60000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_FALSE(QFileInfo::exists(files + row));
    const QString renamed = "Renamed from [/" + row + "] to [/" + serverPath(docs) + "/new name.txt]";
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(renamed); }, 30000)) << qPrintable(seen());
    EXPECT_FALSE(seen().contains("Unable to rename")) << qPrintable(seen());
    // The row took its new name where it stands: every folder above it is
    // still open, it is still ticked, its sibling is still listed and the
    // old name is gone, with no new top listing.
    const QString newRow = serverPath(docs) + "/new name.txt";
    QHash<QString, int> asked;
    const auto shown = [&](const QString &path) {
        command("rshown " + path);
        return waitForLine("rshown " + path + " ", 10000, ++asked[path]).mid(8 + path.size());
    };
    EXPECT_TRUE(waitFor([&] { return shown(newRow) == "shown checked"; }, 30000)) << qPrintable(shown(newRow)) << qPrintable(seen());
    EXPECT_EQ(shown(row), "missing old name.txt") << qPrintable(seen());
    EXPECT_EQ(shown(serverPath(docs) + "/stays.txt"), "shown unchecked") << qPrintable(seen());
    EXPECT_GT(listings, 0);
    EXPECT_EQ(programTrace().count("Refresh file list sender"), listings) << qPrintable(programTrace().right(3000));
    const QString setFile = mHome + "/.local/share/Solvane/Accounts/alice/RestoreSet.plist";
    EXPECT_TRUE(waitFor([&] { return PropertyList::readFile(setFile).toMap() == QVariantMap{{serverPath(docs) + "/new name.txt", true}}; },
                        30000))
        << qPrintable(PropertyList::readFile(setFile).toMap().keys().join(u','));
    // The rename's session log, and its record in the day log.
    const QString renames = mHome + "/.local/share/Solvane/SessionLogsNew/Rename";
    const auto log = [&] {
        const QStringList names = QDir(renames).entryList(QDir::Files);
        QFile f(renames + "/" + names.value(0));
        return names.size() == 1 && f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(waitFor([&] { return log().contains("End time: "); }, 30000)) << qPrintable(renames);
    EXPECT_TRUE(log().contains("Rename Operation \nUsername: alice \n")) << qPrintable(log());
    EXPECT_TRUE(log().contains(renamed)) << qPrintable(log());
    const QString dayLogs = mHome + "/.local/share/Solvane/SessionLogsNew/LOGXML";
    const auto dayText = [&] {
        QByteArray all;
        for (const QString &name : QDir(dayLogs).entryList({"*.xml"}, QDir::Files)) {
            QFile f(dayLogs + "/" + name);
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    };
    EXPECT_TRUE(waitFor([&] { return dayText().contains("<optype>6</optype>"); }, 30000)) << dayText().constData();
}

// The Delete button with two items in the restore set, the question
// answered Yes: both go to the account's trash, the Delete session log
// has the header, the list and a line for each, and the daemon takes the
// hand-over of the deleted items.
TEST_F(RestoreTabEndToEnd, TheRestoreSetIsDeletedToTheAccountsTrash)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/gone.txt", "deleted from the server\n");
    writeFile(docs + "/sub/also gone.bin", QByteArray(3000, 'g'));
    writeFile(docs + "/kept.txt", "stays\n");
    backUpAndSignIn({docs});
    chownAll(store(), kNobody, mGid);
    const QString gone = serverPath(docs) + "/gone.txt", sub = serverPath(docs) + "/sub";
    const QString files = store() + "/server1/alice/files/";
    ASSERT_TRUE(QFileInfo::exists(files + gone));

    openTab();
    rtick(gone);
    rtick(sub);
    // What the daemon uploaded meanwhile (its session logs) is the user's
    // as well: the program's utility writes beside it.
    chownAll(store(), kNobody, mGid);
    command("press Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000).isEmpty()) << qPrintable(seen());
    const QString deletes = mHome + "/.local/share/Solvane/SessionLogsNew/Delete";
    const auto log = [&] {
        const QStringList names = QDir(deletes).entryList(QDir::Files);
        QFile f(deletes + "/" + names.value(0));
        return names.size() == 1 && f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // The end lines come one after another: wait for the last.
    ASSERT_TRUE(waitFor([&] { return log().contains(QString(50, '-')) || log().contains("failed with error"); }, 120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    const QString text = log();
    EXPECT_TRUE(text.contains("Delete Operation \nUsername: alice \nStart Time: ")) << qPrintable(text);
    EXPECT_TRUE(text.contains("\nDelete Content:\n/" + gone + "\n/" + sub + "\n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("] File: " + gone)) << qPrintable(text);
    EXPECT_TRUE(text.contains("Deleted successfully")) << qPrintable(text);
    EXPECT_FALSE(QFileInfo::exists(files + gone));
    EXPECT_FALSE(QFileInfo::exists(files + sub));
    EXPECT_TRUE(QFileInfo::exists(files + serverPath(docs) + "/kept.txt"));
    EXPECT_TRUE(QFileInfo::exists(store() + "/server1/alice/trash/files/" + gone));
    const QString handOver = mHome + "/.local/share/Solvane/Accounts/alice/RestoreDeletedFiles.plist";
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(handOver); }, 60000)) << qPrintable(handOver);
    // Both left the restore set.
    const QString setFile = mHome + "/.local/share/Solvane/Accounts/alice/RestoreSet.plist";
    EXPECT_TRUE(waitFor([&] { return !PropertyList::readFile(setFile).toMap().contains(gone); }, 30000));
    // The online session log and the operation's record reach the
    // account's log folder, through the utility run as the user.
    QString uploadedLog, records;
    ASSERT_TRUE(waitFor([&] {
        const UploadedLogs up = uploadedSessionLogs("alice");
        for (const QString &log : up.logs)
            if (log.contains("Deleted successfully"))
                uploadedLog = log;
        records = up.records.join('\n');
        return !uploadedLog.isEmpty() && !records.isEmpty();
    }, 120000)) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(uploadedLog.contains("] File: " + gone + "\r\n")) << qPrintable(uploadedLog);
    EXPECT_TRUE(records.contains("<uname>alice</uname><status>Success</status>")) << qPrintable(records);
    EXPECT_TRUE(records.contains("<optype>Delete</optype>")) << qPrintable(records);
    EXPECT_FALSE(programTrace().contains("pa55 w&rd"));
    EXPECT_FALSE(interactiveTrace().contains("pa55 w&rd"));
    // The tree is listed again: the file left can be ticked.
    rtick(serverPath(docs) + "/kept.txt");
    command("shot restore-deleted.png");
    ASSERT_FALSE(waitForLine("saved restore-deleted.png", 10000).isEmpty());
    keepScreenshot("restore-deleted.png", "restore-deleted.png");
}

// With "ApplicationTransferDrivers" at "1" the ticked rows are restored by
// the application itself: its driver gathers the folder's files by a
// search and runs the utility as the user; the files land as the daemon's
// restore lands them, the panel and the summary show the driver's counts,
// the run's session log is written, and the daemon hears no restore request.
TEST_F(RestoreTabEndToEnd, TickedRowsAreRestoredByTheApplicationsOwnDriver)
{
    useApplicationDrivers();
    const QString docs = mHome + "/docs", photos = mHome + "/photos";
    writeFile(docs + "/a.txt", "the first file\n");
    writeFile(docs + "/keep.txt", "not restored\n");
    writeFile(photos + "/p1.bin", QByteArray(200000, 'p'));
    writeFile(photos + "/inner/p2.bin", QByteArray(3000, 'q'));
    writeFile(mHome + "/photos2/sibling.bin", QByteArray(10, 's'));
    const QMap<QString, QByteArray> photoHashes = tree(photos);
    const QByteArray aHash = sha256Of(docs + "/a.txt");
    backUpAndSignIn({docs, photos, mHome + "/photos2"});
    const QString target = mHome + "/restored by the app";
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    const int heard = int(requestsHeard().size());

    openTab();
    rtick(serverPath(docs) + "/a.txt");
    rtick(serverPath(photos));
    const QString summary = restoreInto(target);
    ASSERT_FALSE(summary.isEmpty());
    for (const char *shot : {"restore-progress.png", "restore-summary.png"})
        keepScreenshot(QString::fromLatin1(shot), QStringLiteral("app-driver-") + QString::fromLatin1(shot));

    QMap<QString, QByteArray> expected{{"a.txt", aHash}};
    for (auto it = photoHashes.begin(); it != photoHashes.end(); ++it)
        expected.insert("photos/" + it.key(), it.value());
    EXPECT_EQ(tree(target), expected);

    const QList<QJsonObject> done = restoreCompletions();
    ASSERT_EQ(done.size(), 1) << qPrintable(programTrace().right(3000));
    expectSummaryOf(done.first(), summary, 3);
    EXPECT_EQ(int(requestsHeard().size()), heard) << "the daemon ran no restore for it";
    // The run's session log names the rows and where they went, and ends
    // with the figures.
    expectOneRestoreLog({"Restore location: '" + target + "'\n", "/" + serverPath(docs) + "/a.txt\n",
                         "/" + serverPath(photos) + "\n",
                         QStringLiteral("\nRestore completed\nFiles considered for restore: 3\nFiles restored now: 3\n"
                                        "Files failed to restore: 0\n")});
    // The driver's operation folder is the user's alone.
    const QString operation = mHome + "/.local/share/Solvane/Accounts/alice/Operation/Restore";
    EXPECT_EQ(modeOf(operation), mode_t(0700));
    EXPECT_EQ(ownerOf(operation), kNobody);
}

// With "ApplicationTransferDrivers" at "1" the older version chosen in
// the version pane is restored by the application's own driver: the file comes
// back with its first content, the completion asks to view it as the
// daemon's does, the run's session log is written, and the daemon hears
// no restore request.
TEST_F(RestoreTabEndToEnd, AnOlderVersionIsRestoredByTheApplicationsOwnDriver)
{
    useApplicationDrivers();
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "the first version\n");
    const QByteArray first = sha256Of(docs + "/a.txt");
    backUpAndSignIn({docs});
    writeFile(docs + "/a.txt", "the second, longer version of the file\n");
    chownAll(docs, kNobody, mGid);
    backUp(2);
    chownAll(store(), kNobody, mGid);
    const QString destination = mHome + "/Restored Files";
    const int heard = int(requestsHeard().size());

    openTab();
    const QString row = serverPath(docs) + "/a.txt";
    restoreFromVersionPane(row, "2nd Most Recent", 2);
    EXPECT_EQ(waitForLine("alert ", 170000),
              "alert Restore operation has been completed successfully. Click the 'View' button to view the restored "
              "item(s).")
        << qPrintable(seen()) << qPrintable(programTrace().right(4000));
    ASSERT_FALSE(waitForLine("saved alert.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("alert.png", "app-driver-version-restored.png");
    EXPECT_EQ(tree(destination), (QMap<QString, QByteArray>{{"a.txt", first}})) << qPrintable(tree(destination).keys().join(", "));
    EXPECT_EQ(ownerOf(destination + "/a.txt"), kNobody);
    EXPECT_EQ(int(requestsHeard().size()), heard) << "the daemon ran no restore for it";
    expectOneRestoreLog({"Restore location: '" + destination + "'\n", "/" + row + "\n",
                         QStringLiteral("\nRestore completed\nFiles considered for restore: 1\nFiles restored now: 1\n"
                                        "Files failed to restore: 0\n")});
}

// A folder as it was some versions ago, restored by the application's own
// driver: the files changed since then land as they were, the others as
// they are, below the folder's name; the daemon hears no request.
TEST_F(RestoreTabEndToEnd, AFolderVersionIsRestoredByTheApplicationsOwnDriver)
{
    useApplicationDrivers();
    const QString docs = mHome + "/docs";
    QByteArray aFirst;
    backUpFourVersionsOf(docs, &aFirst);
    chownAll(store(), kNobody, mGid);
    const QByteArray bLatest = sha256Of(docs + "/sub/b.txt");
    const QString destination = mHome + "/Restored Files";
    const int heard = int(requestsHeard().size());

    openTab();
    command("rmenu " + serverPath(docs) + "|More ...>4th Most Recent");
    ASSERT_FALSE(waitForLine("submenu ", 90000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    ASSERT_FALSE(waitForLine("restore summary ", 170000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(4000));
    EXPECT_EQ(tree(destination), (QMap<QString, QByteArray>{{"docs/a.txt", aFirst}, {"docs/sub/b.txt", bLatest}}))
        << qPrintable(tree(destination).keys().join(", "));
    EXPECT_EQ(ownerOf(destination + "/docs/sub/b.txt"), kNobody);
    EXPECT_EQ(int(requestsHeard().size()), heard) << "the daemon ran no restore for it";
    expectOneRestoreLog({"Restore location: '" + destination + "'\n", "/" + serverPath(docs) + "\n",
                         QStringLiteral("\nRestore completed\nFiles considered for restore: 2\nFiles restored now: 2\n")});
    // Nothing was ticked: the set files are gone again after the run.
    const QString folder = mHome + "/.local/share/Solvane/Accounts/alice";
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(folder + "/RestoreSet.plist"); }, 20000));
}

// A file's version restore the application runs itself, stopped by the
// user: the tab is idle again without a failure, and the operation's
// online log says the user cancelled it.
TEST_F(RestoreTabEndToEnd, AVersionRestoreStoppedByTheUserSaysSoInTheOnlineLog)
{
    useApplicationDrivers();
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.bin", QByteArray(3 * 1024 * 1024, 'a'));
    // The program's utility runs at 20 kB/s: the restore is still under
    // way when stopped.
    qputenv("SVVORN_LINK_RATE", "20000");
    backUpAndSignIn({docs});
    qunsetenv("SVVORN_LINK_RATE");
    writeFile(docs + "/a.bin", QByteArray(3 * 1024 * 1024, 'b'));
    chownAll(docs, kNobody, mGid);
    backUp(2);
    chownAll(store(), kNobody, mGid);

    openTab();
    restoreFromVersionPane(serverPath(docs) + "/a.bin", "2nd Most Recent", 2);
    command("press Stop");
    ASSERT_FALSE(waitForLine("pressed Stop", 30000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    // The run's online log reaches the account's log folder. (Its record
    // shares one file with the daemon's uploads, which may still replace
    // it: not checked here.)
    QString uploadedLog;
    EXPECT_TRUE(waitFor([&] {
        for (const QString &log : uploadedSessionLogs("alice").logs)
            if (log.contains("Version restore cancelled by the user\r\n"))
                uploadedLog = log;
        return !uploadedLog.isEmpty();
    }, 120000)) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(uploadedLog.contains("Restore stopped by the user\r\nFiles considered for restore: 1\r\n")) << qPrintable(uploadedLog);
    EXPECT_FALSE(seen().contains("alert Restore operation failed")) << qPrintable(seen());
    EXPECT_FALSE(QFileInfo::exists(mHome + "/Restored Files/a.bin")) << "the restore was stopped before its end";
}

// The Delete button where the service refuses an item (the utility says
// why for that item and leaves it): the window, the session log and the
// log record say the delete failed and how many items stayed; what did
// go is handed to the daemon and leaves the restore set, what stayed
// does neither. A delete of only refused items fails the same way.
// A folder's Search from its row menu while the utility warns on its
// error stream: the results are listed and no failure is shown. Get Info
// of the restore set's rows: a folder's creation time and modification
// time each under its own name.
TEST_F(RestoreTabEndToEnd, TheRowMenusSearchAndTheSetsGetInfoShowWhatTheServiceAnswered)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/a.txt", "a, twelve b\n");
    writeFile(docs + "/sub/b.txt", "bb\n");
    writeFile(docs + "/sub/c.txt", "ccc\n");
    backUpAndSignIn({docs});
    const QString sp = serverPath(docs);
    writeFile(store() + "/faults.json", R"([{"text": "warning: the server is slow today", "match": "--search", "count": 5}])");
    chownAll(store(), kNobody, mGid);
    openTab();
    ASSERT_FALSE(waitForLine("restore rows ", 60000).isEmpty()) << qPrintable(seen());

    command("rmenu " + sp + "|Search");
    const QString listed = waitForLine("trash listed ", 60000);
    EXPECT_TRUE(listed.contains(" 3 items")) << qPrintable(seen());
    command("text noItemSelectedLbl");
    const QString status = waitForLine("text noItemSelectedLbl", 10000);
    ASSERT_FALSE(status.isEmpty()) << qPrintable(seen());
    EXPECT_FALSE(status.contains("Unable to search")) << qPrintable(status);

    command("tab Restore");
    ASSERT_FALSE(waitForLine("tab Restore", 10000, 2).isEmpty()) << qPrintable(seen());
    rtick(sp + "/sub");
    rtick(sp + "/a.txt");
    // The set shows the ticked rows under their computer's folder.
    command("setmenu 0|Get Info");
    ASSERT_FALSE(waitForLine("alert Size of ", 60000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    const QStringList lines = driverLines();
    QStringList alert;
    for (qsizetype n = lines.indexOf(waitForLine("alert Size of ", 1000)); n >= 0 && n < lines.size(); ++n) {
        if (lines.at(n).startsWith("question loop level"))
            break;
        alert << lines.at(n);
    }
    EXPECT_TRUE(alert.contains("Contains: 3 files")) << qPrintable(alert.join(u'\n'));
    EXPECT_EQ(alert.filter(QRegularExpression("^Date Created: \\d\\d/\\d\\d/\\d{4} ")).size(), 1) << qPrintable(alert.join(u'\n'));
    EXPECT_EQ(alert.filter(QRegularExpression("^Date Modified: \\d\\d/\\d\\d/\\d{4} ")).size(), 1) << qPrintable(alert.join(u'\n'));

    // The service stops taking connections: the folder's Search says it
    // could not search, never that nothing is there.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    QFile::remove(store() + "/faults.json");
    writeFile(store() + "/network.json", QStringLiteral(R"({"endpoint": "127.0.0.1:%1"})").arg(closedPort).toUtf8());
    chownAll(store(), kNobody, mGid);
    command("rmenu " + sp + "|Search");
    QString reason;
    EXPECT_TRUE(waitFor([&] {
        const int asked = int(driverLines().filter(QRegularExpression("^text noItemSelectedLbl")).size());
        command("text noItemSelectedLbl");
        reason = waitForLine("text noItemSelectedLbl", 10000, asked + 1);
        return reason.contains("Unable to search");
    }, 60000)) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(reason.endsWith("Unable to search. Reason: svvorn: connect: Connection refused")) << qPrintable(reason);
    command("shown itemsPlaceHolder");
    EXPECT_EQ(waitForLine("shown itemsPlaceHolder", 10000), "shown itemsPlaceHolder no") << qPrintable(seen());
    command("shot search-refused.png");
    ASSERT_FALSE(waitForLine("saved search-refused.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("search-refused.png", "search-refused.png");
}

TEST_F(RestoreTabEndToEnd, ItemsTheServiceRefusedToDeleteAreReportedAsFailed)
{
    const QString docs = mHome + "/docs";
    writeFile(docs + "/gone.txt", "deleted from the server\n");
    writeFile(docs + "/held.txt", "the service keeps this one\n");
    writeFile(docs + "/kept.txt", "not ticked\n");
    backUpAndSignIn({docs});
    const QString gone = serverPath(docs) + "/gone.txt", held = serverPath(docs) + "/held.txt";
    const QString files = store() + "/server1/alice/files/";
    ASSERT_TRUE(QFileInfo::exists(files + held));
    writeFile(store() + "/delete-refused", (held + "\n/" + held + "\n").toUtf8());
    chownAll(store(), kNobody, mGid);
    const QString deletes = mHome + "/.local/share/Solvane/SessionLogsNew/Delete";
    const auto logs = [&] {
        QStringList out;
        for (const QString &name : QDir(deletes).entryList(QDir::Files, QDir::Name)) {
            QFile f(deletes + "/" + name);
            if (f.open(QIODevice::ReadOnly))
                out << QString::fromUtf8(f.readAll());
        }
        return out;
    };
    const auto ended = [](const QString &log) {
        return log.contains(QString(50, '-')) || (log.contains("failed with error") && log.contains("End Time:"));
    };

    openTab();
    rtick(gone);
    rtick(held);
    command("press Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return logs().size() == 1 && ended(logs().first()); }, 120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("text mOutputLabel");
    const QString shown = waitForLine("text mOutputLabel", 10000);
    EXPECT_TRUE(shown.contains("1 of 2 items could not be deleted")) << qPrintable(shown);
    EXPECT_TRUE(shown.contains("Permission denied")) << qPrintable(shown);
    command("shot restore-delete-refused.png");
    ASSERT_FALSE(waitForLine("saved restore-delete-refused.png", 10000).isEmpty());
    keepScreenshot("restore-delete-refused.png", "restore-delete-refused.png");
    QString text = logs().first();
    EXPECT_FALSE(text.contains("Deleted successfully")) << qPrintable(text);
    EXPECT_TRUE(text.contains("] File: " + gone)) << qPrintable(text);
    EXPECT_FALSE(text.contains("] File: " + held)) << qPrintable(text);
    EXPECT_TRUE(text.contains("Delete operation failed with error: 1 of 2 items could not be deleted")) << qPrintable(text);
    EXPECT_FALSE(QFileInfo::exists(files + gone));
    EXPECT_TRUE(QFileInfo::exists(files + held));
    // The deleted item is handed to the daemon, which takes the hand-over.
    EXPECT_TRUE(programTrace().contains(QRegularExpression("Deleted items handed to the daemon: 1 ?\n")))
        << qPrintable(programTrace().right(3000));
    const QString handOver = mHome + "/.local/share/Solvane/Accounts/alice/RestoreDeletedFiles.plist";
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(handOver); }, 60000)) << qPrintable(handOver);
    // What stayed stays in the restore set.
    const QString setFile = mHome + "/.local/share/Solvane/Accounts/alice/RestoreSet.plist";
    EXPECT_TRUE(waitFor([&] {
        const QVariantMap set = PropertyList::readFile(setFile).toMap();
        return !set.contains(gone) && set.contains(held);
    }, 30000)) << qPrintable(PropertyList::readFile(setFile).toMap().keys().join(u','));
    // The operation's record says it failed.
    QString records;
    EXPECT_TRUE(waitFor([&] {
        records = uploadedSessionLogs("alice").records.join('\n');
        return records.contains("<optype>Delete</optype>");
    }, 120000)) << qPrintable(records);
    for (const QString &record : records.split("<record>"))
        if (record.contains("<optype>Delete</optype>"))
            EXPECT_TRUE(record.contains("<status>Failure</status>")) << qPrintable(record);

    // Only the refused item: nothing went, and the window says so.
    command("press Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000, 2).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return logs().size() == 2 && ended(logs().last()); }, 120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("text mOutputLabel");
    const QString second = waitForLine("text mOutputLabel", 10000, 2);
    EXPECT_TRUE(second.contains("1 of 1 item could not be deleted")) << qPrintable(second);
    text = logs().last();
    EXPECT_FALSE(text.contains("Deleted successfully")) << qPrintable(text);
    EXPECT_TRUE(QFileInfo::exists(files + held));
}

// An account with a private key of its own, signed in through the window
// (its key typed in the key view) with the store held as a service keeps
// it: the tab opened a moment after the sign-in lists the account's top
// rows (the web listing of an account that does not deduplicate carries
// no key, and the service lists it). A listing the service refuses says
// why above the tree instead of showing an empty account.
TEST_F(RestoreTabEndToEnd, APrivateKeyAccountsTabListsTheAccountRightAfterTheSignIn)
{
    addAccount(QStringLiteral("kate"), QStringLiteral("pw"),
               {{QStringLiteral("cnfgstat"), QStringLiteral("SET")}, {QStringLiteral("pvtkey"), QStringLiteral("k3y&x")}});
    writeFile(store() + "/server1/kate/files/Mac/early/a.txt", "stored before the sign-in\n");
    chownAll(store(), kNobody, mGid);
    for (QString folder = QFileInfo(store()).path(); folder.startsWith(mRoot->path()) && folder != mRoot->path();
         folder = QFileInfo(folder).path())
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    chownAll(mHome, kNobody, mGid);
    startProgram(QStringLiteral("kate"), QStringLiteral("pw"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login:set encryption view")); }, 90000))
        << qPrintable(programTrace().right(3000));
    command(QStringLiteral("type privateKeyField k3y&x"));
    ASSERT_TRUE(waitForSignIn()) << seen().toStdString() << "\n" << programTrace().right(3000).toStdString();
    // As a user would: the tab a moment after the window shows the account.
    waitFor([] { return false; }, 2000);
    openTab();
    EXPECT_EQ(waitForLine("restore rows ", 60000), "restore rows Mac") << qPrintable(seen()) << qPrintable(programTrace().right(4000));
    EXPECT_FALSE(seen().contains("listing error ")) << qPrintable(seen());

    // The password changed on the web meanwhile: the service refuses the
    // listing, and the tab says so.
    const QString record = store() + "/server1/kate/account.plist";
    QVariantMap account = PropertyList::readDictionary(record);
    account.insert("password", "changed on the web");
    ASSERT_TRUE(PropertyList::writeFile(record, account));
    chownAll(store(), kNobody, mGid);
    command("press Refresh");
    const QString failure = waitForLine("listing error ", 60000);
    EXPECT_TRUE(failure.contains("INVALID USERNAME OR PASSWORD")) << qPrintable(seen());
}
