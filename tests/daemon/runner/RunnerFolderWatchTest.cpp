// What the job runner's folder watch takes from a change event, and the
// set a run of it backs up: each item once, none inside a folder that is
// listed too, none that is gone.
#include "runner/RunnerFolderWatch.h"

#include "TestRoot.h"

#include "logging/HVBackupProgressLogger.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace {

using Kind = FileSystemEvents::ChangeKind;

// Each row fills an FSData by hand and calls changedPath directly; the /h paths are never created.
// An empty expected path means the event gives nothing to back up. For a move the destination
// counts: notes.txt to plan.txt gives plan.txt.
TEST(RunnerFolderWatchEvents, EachKindOfChangeGivesItsPathOrNone)
{
    struct Row {
        Kind type;
        QString path1, path2;
        // Decides on dot names: /h/docs/.hidden is dropped with true and kept with false. The rows
        // from .~lock.a.odt# down pass false, so their empty result comes from the exclusion of
        // those names and not from this flag.
        bool excludeHidden;
        QString expected;
    };
    // In the .sb-123 row the source is a hidden temporary name and hidden items are excluded, yet
    // report.docx is expected: a move is judged by its destination alone. Deleted and MovedOut
    // leave nothing at path1, so they give no path.
    const QList<Row> rows = {
        {Kind::Created, "/h/docs/a.txt", {}, true, "/h/docs/a.txt"},
        {Kind::ContentModified, "/h/docs/a.txt", {}, true, "/h/docs/a.txt"},
        {Kind::AttributesChanged, "/h/docs/a.txt", {}, true, "/h/docs/a.txt"},
        {Kind::FolderCreated, "/h/docs/new", {}, true, "/h/docs/new"},
        {Kind::Moved, "/h/docs/notes.txt", "/h/docs/plan.txt", true, "/h/docs/plan.txt"},
        {Kind::MovedIn, "/elsewhere/x", "/h/docs/x", true, "/h/docs/x"},
        // A save that renames its temporary file over the saved one.
        {Kind::Moved, "/h/docs/.report.docx.sb-123", "/h/docs/report.docx", true, "/h/docs/report.docx"},
        {Kind::Deleted, "/h/docs/a.txt", {}, true, {}},
        {Kind::MovedOut, "/h/docs/a.txt", {}, true, {}},
        {Kind::Created, "/h/docs/.hidden", {}, true, {}},
        {Kind::Created, "/h/docs/.hidden", {}, false, "/h/docs/.hidden"},
        {Kind::Created, "/h/docs/.~lock.a.odt#", {}, false, {}},
        {Kind::Created, "/h/docs/.DS_Store", {}, false, {}},
        {Kind::Created, "/h/docs/a.txt.sb-77", {}, false, {}},
        {Kind::Created, "/h/docs/Icon\r", {}, false, {}},
        {Kind::Created, "/h/docs/Spotlight", {}, false, {}},
        {Kind::Created, "/h/Backups.backupdb/a", {}, false, {}},
    };
    for (const Row &r : rows) {
        // A new FSData for each row keeps values of the row before from leaking into this one.
        FSData d;
        d.type = r.type;
        d.path1 = r.path1;
        d.path2 = r.path2;
        // EXPECT lets the remaining rows run after a mismatch, and the streamed type and paths
        // tell which row it was.
        EXPECT_EQ(RunnerFolderWatch::changedPath(d, r.excludeHidden), r.expected)
            << int(r.type) << " " << r.path1.toStdString() << " -> " << r.path2.toStdString();
    }
}

// A set holding "/" watches the whole system volume, but of another
// volume only what the set names there.
TEST(RunnerFolderWatchEvents, ASetHoldingTheRootTakesOfOtherVolumesOnlyItsOwnItems)
{
    // Where other volumes are mounted. The rows show that %@ takes the place of one folder name:
    // /media/ann/Drive counts as a volume, while /media/ann itself is still part of the system
    // volume.
    const QStringList roots = {"/media/%@", "/mnt"};
    RunnerFolderWatch::Account withRoot;
    withRoot.rootInSet = true;
    // A set folder covers what lies below it, so Photos/p.jpg passes and its neighbour Other/o.jpg
    // does not.
    withRoot.setFolders = {"/media/ann/Drive/Photos"};
    // A set file covers just itself: notes.txt passes, other.txt in the same folder does not.
    withRoot.setFiles = {"/mnt/disk/notes.txt"};
    // The copy keeps the same folders and files, so the flag is the sole difference between the
    // two accounts. Other/o.jpg is refused with it and taken without it, which ties the
    // restriction on other volumes to rootInSet.
    RunnerFolderWatch::Account withoutRoot = withRoot;
    withoutRoot.rootInSet = false;
    struct Row {
        const RunnerFolderWatch::Account *account;
        Kind type;
        QString path1, path2, expected;
    };
    // Moves are again judged by destination: from Photos to Other gives nothing although the
    // source is in the set, and from Other to Photos gives the new path.
    const QList<Row> rows = {
        {&withRoot, Kind::Created, "/home/ann/a.txt", {}, "/home/ann/a.txt"},
        {&withRoot, Kind::Created, "/media/ann/Drive/Photos/p.jpg", {}, "/media/ann/Drive/Photos/p.jpg"},
        {&withRoot, Kind::Created, "/media/ann/Drive/Other/o.jpg", {}, {}},
        {&withRoot, Kind::ContentModified, "/mnt/disk/notes.txt", {}, "/mnt/disk/notes.txt"},
        {&withRoot, Kind::ContentModified, "/mnt/disk/other.txt", {}, {}},
        // A folder named like a volume's but not one.
        {&withRoot, Kind::Created, "/media/ann", {}, "/media/ann"},
        // Into a set folder on another volume, and out of the set's reach.
        {&withRoot, Kind::Moved, "/media/ann/Drive/Photos/a", "/media/ann/Drive/Photos/b", "/media/ann/Drive/Photos/b"},
        {&withRoot, Kind::Moved, "/media/ann/Drive/Photos/a", "/media/ann/Drive/Other/a", {}},
        {&withRoot, Kind::Moved, "/media/ann/Drive/Other/a", "/media/ann/Drive/Photos/a", "/media/ann/Drive/Photos/a"},
        {&withoutRoot, Kind::Created, "/media/ann/Drive/Other/o.jpg", {}, "/media/ann/Drive/Other/o.jpg"},
    };
    for (const Row &r : rows) {
        FSData d;
        d.type = r.type;
        d.path1 = r.path1;
        d.path2 = r.path2;
        // This overload takes the whole account and the volume roots in place of the hidden-files
        // flag.
        EXPECT_EQ(RunnerFolderWatch::changedPath(d, *r.account, roots), r.expected)
            << int(r.type) << " " << r.path1.toStdString() << " -> " << r.path2.toStdString();
    }
}

TEST(RunnerFolderWatchEvents, TheRunTakesFoldersWithoutWhatTheyHoldAndNothingGone)
{
    TestRoot root;
    const QString docs = root.makeDir("/home/u/docs");
    // QFile::open creates a file but not its folders, so sub and deeper have to exist before the
    // loop.
    ASSERT_TRUE(QDir().mkpath(docs + "/sub/deeper"));
    for (const QString &name : {QStringLiteral("/a.txt"), QStringLiteral("/sub/b.txt"), QStringLiteral("/sub/deeper/c.txt")}) {
        QFile f(docs + name);
        // Opening for writing is enough to create an empty file; the filter needs the items to
        // exist, not to have content.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // One item of sub stands before it (sub/deeper/c.txt) and one after it (sub/b.txt), so the
    // filter cannot count on meeting a folder ahead of what it holds.
    const QStringList changed = {docs + "/sub/deeper/c.txt", docs + "/a.txt", docs + "/sub", docs + "/sub/b.txt",
                                 docs + "/gone.txt"};
    // sub stands for both files below it, gone.txt was never created, and a.txt has no listed
    // folder above it. The comparison is by order too: a.txt comes before sub.
    EXPECT_EQ(RunnerFolderWatch::filterBackupSetForCDP(changed), (QStringList{docs + "/a.txt", docs + "/sub"}));
    EXPECT_TRUE(RunnerFolderWatch::filterBackupSetForCDP({}).isEmpty());
}

// A folder-watch start's server check: the installation's "/ipAddress.txt"
// names a private server (port 873) unless it holds exactly "havrel" or
// "vorn"; only root's own regular file is believed.
TEST(RunnerFolderWatchServer, ThePrivateServerFileAndTheServerNames)
{
    // One case gives the file to another user and the others need it to be root's, and both take
    // root rights. GTEST_SKIP returns from the test here.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (the file is believed only as root's)";
    TestRoot root;
    // The trace read at the end lies in this folder, so it is made before the first check.
    ASSERT_TRUE(QDir().mkpath(root.file("/var/log/solvane")));
    const QString file = root.file("/ipAddress.txt");
    struct Case {
        const char *name;
        std::optional<QByteArray> contents; // none: no file
        bool link = false;
        bool nobodys = false;
        bool local;
    } cases[] = {
        {"no file", std::nullopt, false, false, false},
        {"the storage service's own name", QByteArray("havrel"), false, false, false},
        {"the other service's own name", QByteArray("vorn"), false, false, false},
        {"a name with its line break is not the name", QByteArray("vorn\n"), false, false, true},
        {"an address", QByteArray("192.168.1.20"), false, false, true},
        {"a link to root's file", QByteArray("192.168.1.20"), true, false, false},
        {"a file of another user", QByteArray("192.168.1.20"), false, true, false},
    };
    for (const Case &c : cases) {
        // Both names are cleared so that no case sees the file of the one before. Removing a link
        // leaves its target in place, hence the second removal.
        QFile::remove(file);
        QFile::remove(file + ".real");
        if (c.contents) {
            // For the link case the address goes into a ".real" file owned by root, and
            // ipAddress.txt becomes a link to it. Owner and contents would pass, so the refusal
            // rests on the link alone.
            const QString target = c.link ? file + ".real" : file;
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.contents);
            f.close();
            // Sets the mode outright, so the umask of the test run has no say in the result.
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
            if (c.nobodys)
                ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
            if (c.link)
                ASSERT_TRUE(QFile::link(target, file));
        }
        // The port passed in, 54321, comes back unless the file is believed; then 873 replaces it.
        // The server name and the user are the same in each case, so userAtServer must not change
        // even for a private server.
        const RunnerFolderWatch::ServerCheck check = RunnerFolderWatch::checkServer("s9.example", "c1", "54321");
        EXPECT_EQ(check.localServer, c.local) << c.name;
        EXPECT_EQ(check.portArgument, c.local ? "--port=873" : "--port=54321") << c.name;
        EXPECT_EQ(check.userAtServer, "c1@s9.example::havrel") << c.name;
    }
    // The quota server is derived from the storage name, store2 to web2. A name outside that
    // pattern, such as s9.example, gives an empty one.
    EXPECT_EQ(RunnerFolderWatch::checkServer("store2.solvane.invalid", "c1", "1").quotaServerName, "web2.solvane.invalid");
    EXPECT_TRUE(RunnerFolderWatch::checkServer("s9.example", "c1", "1").quotaServerName.isEmpty());
    // No server: no target, and the start is refused.
    EXPECT_TRUE(RunnerFolderWatch::checkServer("", "c1", "1").userAtServer.isEmpty());
    // Read after the cases, so it holds the lines of all of them; a failure prints the last 2000
    // bytes.
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    EXPECT_TRUE(text.contains("gServerName in Validation:s9.example")) << text.right(2000).toStdString();
    EXPECT_TRUE(text.contains("ipAddress.txt ignored: not owned by root")) << text.right(2000).toStdString();
}

} // namespace
