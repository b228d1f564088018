// The archive cleanup end to end in the program Solvane, run as "nobody"
// with the real daemon and both stand-ins: after a backup of five files,
// two of them are deleted here; "Archive Cleanup", "Cleanup Now" lists
// exactly those two (the daemon's lists merged in the program), and
// closing the list deletes nothing and leaves no list behind.
#include "ProgramTestSupport.h"

#include <QDirIterator>

class ArchiveCleanupEndToEnd : public SolvaneProgramFixture {
protected:
    QString seen() const { return driverLines().join(u'\n'); }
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

    ASSERT_TRUE(QFile::remove(docs + "/a b.txt"));
    ASSERT_TRUE(QFile::remove(docs + "/c%.txt"));
    command("press Archive Cleanup");
    ASSERT_FALSE(waitForLine("pressed Archive Cleanup", 30000).isEmpty()) << qPrintable(seen());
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
    command("wshot otlSyncDeleteListWindow archive-list.png");
    ASSERT_FALSE(waitForLine("saved archive-list.png", 20000).isEmpty()) << qPrintable(seen());
    keepScreenshot("archive-list.png", "archive-cleanup-program-list.png");
    if (!waitForLine("saved archive-panel.png", 1000).isEmpty())
        keepScreenshot("archive-panel.png", "archive-cleanup-program-panel.png");

    // Closing the list window leaves no list behind: a new cleanup starts
    // with a new check.
    command("press Cancel");
    ASSERT_FALSE(waitForLine("pressed Cancel", 30000).isEmpty()) << qPrintable(seen());
    const QString list = mHome + "/.local/share/Solvane/Accounts/alice/ArchiveCleanup/CleanupList.txt";
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(list); }, 20000));
    EXPECT_EQ(serverFiles(), names) << "nothing is deleted without Delete";
}
