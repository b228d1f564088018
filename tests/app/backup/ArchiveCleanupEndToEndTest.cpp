// The archive cleanup end to end in the program Solvane, run as "nobody"
// with the real daemon and both stand-ins: after a backup of five files,
// two of them are deleted here; "Archive Cleanup", "Cleanup Now" lists
// exactly those two (the daemon's lists merged in the program), and
// closing the list deletes nothing and leaves no list behind.
#include "AppProgramEndToEnd.h"

#include <QDirIterator>

class ArchiveCleanupEndToEnd : public SolvaneProgramFixture {
protected:
    QString seen() const { return driverLines().join(u'\n'); }
    QString allServerFiles() const
    {
        QStringList out;
        QDirIterator it(store() + "/server1/alice", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(store().size());
        return out.join("\n");
    }
    QStringList serverFiles() const
    {
        QStringList out;
        QDirIterator it(store() + "/server1/alice/files", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            if (p.contains("/home/nobody/docs/"))
                out << p.mid(p.indexOf("/docs/") + 6);
        }
        out.sort();
        return out;
    }
};

TEST_F(ArchiveCleanupEndToEnd, CleanupNowListsExactlyTheFilesDeletedHere)
{
    const QString docs = mHome + "/docs";
    QDir().mkpath(docs);
    const QStringList names{"a b.txt", "b_1.txt", "c%.txt", "d.txt", "e.txt"};
    for (const QString &name : names) {
        QFile f(docs + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name.toUtf8().repeated(100));
    }
    // A sibling left unticked, so that the set stays the folder itself.
    QDir().mkpath(mHome + "/other");
    QFile(mHome + "/other/keep.txt").open(QIODevice::WriteOnly);
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("tick " + docs);
    ASSERT_EQ(waitForLine("ticked " + docs, 60000), "ticked " + docs + " checked") << qPrintable(seen());
    command("press Backup Now");
    const QString summary = waitForLine("summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("close summary");
    ASSERT_EQ(serverFiles(), names) << qPrintable(summary);
    // The store as a service would keep it for the account: the program's
    // own utility runs as the user and reads it so.
    chownAll(store(), kNobody, mGid);
    for (QString folder = QFileInfo(store()).path(); folder.startsWith(mRoot->path()) && folder != mRoot->path();
         folder = QFileInfo(folder).path())
        ::chmod(QFile::encodeName(folder).constData(), 0755);

    ASSERT_TRUE(QFile::remove(docs + "/a b.txt"));
    ASSERT_TRUE(QFile::remove(docs + "/c%.txt"));
    // The daemon's own listing request of the finished backup first, so
    // that the request found after opening the panel is the program's.
    const QString requests = mHome + "/.local/share/Solvane/BG.plist";
    const auto requested = [&] { return PropertyList::readDictionary(requests).value("alice").toMap(); };
    EXPECT_TRUE(waitFor([&] { return !requested().isEmpty(); }, 60000)) << "no request after the backup";
    QFile::remove(requests);
    command("press Archive Cleanup");
    ASSERT_FALSE(waitForLine("pressed Archive Cleanup", 30000).isEmpty()) << qPrintable(seen());
    // Opening the panel asks the daemon to bring the listing of the whole
    // set up to date.
    EXPECT_TRUE(waitFor([&] { return !requested().isEmpty(); }, 30000));
    EXPECT_EQ(requested().value("OpCode").toString(), "bckp");
    EXPECT_EQ(requested().value("backupset").toStringList(), QStringList{docs});
    EXPECT_EQ(modeOf(requests), mode_t(0600));
    command("wshot otlSyncMsgWindow archive-panel.png");
    command("press Cleanup Now");
    ASSERT_FALSE(waitForLine("pressed Cleanup Now", 30000).isEmpty()) << qPrintable(seen());
    // The list window opens with the two paths.
    QString listed;
    ASSERT_TRUE(waitFor(
        [&] {
            command("text otlSyncListforDelete");
            listed = waitForLine("text otlSyncListforDelete", 2000, driverLines().filter("text otlSyncListforDelete").size() + 1);
            return listed.contains(".txt");
        },
        120000))
        << qPrintable(seen()) << qPrintable(programTrace().right(4000));
    EXPECT_TRUE(listed.contains("/docs/a b.txt")) << qPrintable(listed);
    EXPECT_TRUE(listed.contains("/docs/c%.txt")) << qPrintable(listed);
    EXPECT_EQ(listed.count(".txt"), 2) << qPrintable(listed);
    // Two of the five files the set holds: the share the guard let pass.
    EXPECT_TRUE(programTrace().contains("Delete percentage is 40")) << qPrintable(programTrace().right(3000));
    command("wshot otlSyncDeleteListWindow archive-list.png");
    ASSERT_FALSE(waitForLine("saved archive-list.png", 20000).isEmpty()) << qPrintable(seen());
    keepScreenshot("archive-list.png", "archive-cleanup-program-list.png");
    if (!waitForLine("saved archive-panel.png", 1000).isEmpty())
        keepScreenshot("archive-panel.png", "archive-cleanup-program-panel.png");

    // Delete removes exactly the two server copies; the session log ends
    // as a success, the daemon hears one "deleted" for the one batch, and
    // its next fetch lists nothing.
    QFile::remove(requests);
    // What the daemon uploaded meanwhile (its session logs, as root) the
    // stand-in handed to the account's user: the program's utility writes
    // beside it without help.
    command("press Delete");
    ASSERT_FALSE(waitForLine("pressed Delete", 30000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return programTrace().contains("Deleted successfully") || programTrace().contains("deleteDidFailWithError"); },
                        120000))
        << qPrintable(programTrace().right(4000));
    EXPECT_FALSE(programTrace().contains("deleteDidFailWithError")) << qPrintable(programTrace().right(3000));
    QFile runs(store() + "/runs.jsonl");
    runs.open(QIODevice::ReadOnly);
    EXPECT_EQ(serverFiles(), (QStringList{"b_1.txt", "d.txt", "e.txt"})) << qPrintable(QString::fromUtf8(runs.readAll()).right(2500)) << qPrintable(allServerFiles());
    const QString logs = mHome + "/.local/share/Solvane/SessionLogsNew/Archive Cleanup";
    const QStringList sessions = QDir(logs).entryList(QDir::Files);
    ASSERT_EQ(sessions.size(), 1) << qPrintable(logs);
    QFile session(logs + u'/' + sessions.first());
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(session.readAll());
    EXPECT_TRUE(text.contains("/docs/a b.txt")) << qPrintable(text);
    EXPECT_TRUE(QRegularExpression("\nDeleted successfully\\s*\n-{50}\\s*$").match(text).hasMatch()) << qPrintable(text);
    EXPECT_EQ(modeOf(logs + u'/' + sessions.first()), mode_t(0600));
    EXPECT_EQ(programTrace().count("Sending delete msg for file: "), 1) << qPrintable(programTrace().right(3000));
    // The online session log with its "Delete" record reaches the
    // account's log folder.
    UploadedLogs up;
    EXPECT_TRUE(waitFor([&] {
        up = uploadedSessionLogs("alice");
        return up.logs.join('\n').contains("Deleted successfully\r\n") && up.records.join('\n').contains("<optype>Delete</optype>");
    }, 120000)) << qPrintable(up.logs.join('\n')) << qPrintable(up.records.join('\n'));
    EXPECT_TRUE(up.logs.join('\n').contains("a b.txt\r\n")) << qPrintable(up.logs.join('\n'));
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(mHome + "/.local/share/Solvane/Accounts/alice/ArchiveCleanup/CleanupList.txt"); },
                        20000));
    // The deleted items are handed to the daemon's record of backed-up
    // files, which takes the hand-over file.
    const QString handOver = mHome + "/.local/share/Solvane/Accounts/alice/RestoreDeletedFiles";
    EXPECT_TRUE(programTrace().contains("Archive cleanup: deleted items handed over in " + handOver))
        << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(handOver + ".plist") && !QFile::exists(handOver + ".txt"); }, 30000));
    // The end of the deletion asks again for the whole set.
    EXPECT_TRUE(waitFor([&] { return requested().value("OpCode").toString() == "bckp"; }, 30000));
    EXPECT_EQ(requested().value("backupset").toStringList(), QStringList{docs});

    // The next check finds nothing: the daemon took the reported paths off.
    command("press Archive Cleanup");
    ASSERT_FALSE(waitForLine("pressed Archive Cleanup", 30000, 2).isEmpty()) << qPrintable(seen());
    command("press Cleanup Now");
    ASSERT_FALSE(waitForLine("pressed Cleanup Now", 30000, 2).isEmpty()) << qPrintable(seen());
    EXPECT_FALSE(waitForLine("alert There are no items to delete.", 120000).isEmpty())
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
}
