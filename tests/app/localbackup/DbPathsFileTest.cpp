// The drive catalogue path list: the account's entry replaced and last,
// old catalogue names normalised, awkward nicknames kept intact, and a
// device id with nothing inside its wrapper refused.
#include "TestRoot.h"

#include "catalogue/DbPathsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(DbPathsFile, ReplacesTheAccountEntryAndKeepsTheOthers)
{
    TestRoot root;
    const QString path = DbPathsFile::pathForCatalogueFolder(root.file("/drive/.SolvaneCatalogue/alice"));
    EXPECT_EQ(path, root.file("/drive/.SolvaneCatalogue/dbpaths.xml"));
    // The form older writers left: one element a line, blanks around.
    root.writeFile("/drive/.SolvaneCatalogue/dbpaths.xml",
                   "<dbpaths> \n \n <dbpathinfo serverroot=\"root-a\" deviceid=\"dev-a\" "
                   "dbpath=\"/LDBNEW/root-a/alice_Dedup.hvenc\" nickname=\"office\"  />\n \n"
                   " <dbpathinfo serverroot=\"root-b\" deviceid=\"dev-b\" dbpath=\"/LDBNEW/root-b/bob_Dedup.hvenc\" "
                   "nickname=\"laptop\"  />\n \n  <dbpathinfo nickname=\"stray\" />\n </dbpaths> ");
    QString error;
    ASSERT_TRUE(DbPathsFile::recordAccount(path, "root-a", "ABCDnew-devWXYZ", "alice",
                                           "/Tom's \"big\" PC & <co>", &error))
        << error.toStdString();

    // One element a line, in the layout every writer of the list uses; the
    // values escaped.
    const QByteArray golden = "<dbpaths> \n \n <dbpathinfo serverroot=\"root-b\" deviceid=\"dev-b\" "
                              "dbpath=\"/LDBNEW/root-b/bob.hvenc\" nickname=\"laptop\"  />\n  \n"
                              "  <dbpathinfo  serverroot=\"root-a\" deviceid=\"new-dev\" dbpath=\"/LDBNEW/root-a/alice.hvenc\" "
                              "nickname=\"Tom&apos;s &quot;big&quot; PC &amp; &lt;co&gt;\"  />\n </dbpaths> ";
    EXPECT_EQ(contentOf(path).toStdString(), golden.toStdString());
    bool ok = false;
    EXPECT_EQ(DbPathsFile::read(path, &ok),
              (QList<DbPathsFile::Entry>{{"root-b", "dev-b", "/LDBNEW/root-b/bob.hvenc", "laptop"},
                                         {"root-a", "new-dev", "/LDBNEW/root-a/alice.hvenc", "Tom's \"big\" PC & <co>"}}));
    EXPECT_TRUE(ok);

    // Once more for another account: the awkward nickname survives the
    // rewrite and stays one entry.
    ASSERT_TRUE(DbPathsFile::recordAccount(path, "root-b", "ABCDdev-b2WXYZ", "bob", "/laptop"));
    const QList<DbPathsFile::Entry> again = DbPathsFile::read(path);
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again.at(0).nickname, QStringLiteral("Tom's \"big\" PC & <co>"));
    EXPECT_EQ(again.at(1).deviceId, QStringLiteral("dev-b2"));
}

// Each line is read on its own: a damaged line costs its own entry only,
// and the rewrite keeps the entries written after it.
TEST(DbPathsFile, ADamagedLineLosesOnlyItsOwnEntry)
{
    TestRoot root;
    const QString path = root.file("/drive/.SolvaneCatalogue/dbpaths.xml");
    root.writeFile("/drive/.SolvaneCatalogue/dbpaths.xml",
                   "<dbpaths> \n \n <dbpathinfo serverroot=\"root-a\" deviceid=\"dev-a\" "
                   "dbpath=\"/LDBNEW/root-a/a.hvenc\" nickname=\"office\"  />\n \n"
                   " <dbpathinfo serverroot=\"root-x\" deviceid=\"dev-x nickname=\"broken\"  />\n \n"
                   " <dbpathinfo serverroot=\"root-c\" deviceid=\"dev-c\" "
                   "dbpath=\"/LDBNEW/root-c/c.hvenc\" nickname=\"den\"  />\n </dbpaths> ");
    bool ok = true;
    const QList<DbPathsFile::Entry> office{{"root-a", "dev-a", "/LDBNEW/root-a/a.hvenc", "office"}};
    const QList<DbPathsFile::Entry> den{{"root-c", "dev-c", "/LDBNEW/root-c/c.hvenc", "den"}};
    EXPECT_EQ(DbPathsFile::read(path, &ok), office + den);
    EXPECT_FALSE(ok);
    EXPECT_EQ(DbPathsFile::devicesOf(DbPathsFile::read(path)),
              (QList<QPair<QString, QString>>{{"root-a", "office"}, {"root-c", "den"}}));

    ASSERT_TRUE(DbPathsFile::recordAccount(path, "root-b", "ABCDdev-bWXYZ", "bob", "/laptop"));
    const QList<DbPathsFile::Entry> bob{{"root-b", "dev-b", "/LDBNEW/root-b/bob.hvenc", "laptop"}};
    EXPECT_EQ(DbPathsFile::read(path, &ok), office + den + bob);
    EXPECT_TRUE(ok);
}

TEST(DbPathsFile, ADeviceIdWithNothingInsideIsRefused)
{
    TestRoot root;
    const QString path = root.file("/drive/.SolvaneCatalogue/dbpaths.xml");
    for (const char *id : {"", "ABCD", "ABCDWXYZ"}) {
        QString error;
        EXPECT_FALSE(DbPathsFile::recordAccount(path, "root-a", id, "alice", "/pc", &error)) << id;
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(DbPathsFile::innerDeviceId("ABCDxWXYZ"), std::optional<QString>("x"));
}

TEST(DbPathsFile, OnADriveTheListIsReadAndWrittenWithoutFollowingLinks)
{
    TestRoot root;
    const QString drive = root.file("/drive");
    const QString outside = root.writeFile("/outside/secret.xml",
                                           "<dbpaths><dbpathinfo serverroot=\"stolen\" deviceid=\"x\" dbpath=\"y\" nickname=\"z\"/></dbpaths>");
    // A link where the list lies: its target is neither read nor changed.
    ASSERT_TRUE(QDir().mkpath(drive + "/SolvaneLocal/alice"));
    ASSERT_TRUE(QFile::link(outside, drive + "/SolvaneLocal/alice/dbpaths.xml"));
    QByteArray written;
    QString error;
    ASSERT_TRUE(DbPathsFile::recordAccountOnDrive(drive, drive + "/SolvaneLocal/alice/dbpaths.xml", "root-a", "dev",
                                                  "alice", "pc", 0700, std::nullopt, &written, &error))
        << error.toStdString();
    EXPECT_EQ(DbPathsFile::read(drive + "/SolvaneLocal/alice/dbpaths.xml"),
              (QList<DbPathsFile::Entry>{{"root-a", "dev", "/LDBNEW/root-a/alice.hvenc", "pc"}}));
    EXPECT_FALSE(QFileInfo(drive + "/SolvaneLocal/alice/dbpaths.xml").isSymLink());
    EXPECT_TRUE(contentOf(outside).contains("stolen"));
    // A link on the way to the list's folder is refused.
    ASSERT_TRUE(QFile::link(root.file("/outside"), drive + "/SolvaneLocal/bob"));
    EXPECT_FALSE(DbPathsFile::recordAccountOnDrive(drive, drive + "/SolvaneLocal/bob/dbpaths.xml", "root-b", "dev", "bob",
                                                   "pc", 0700, std::nullopt, nullptr, &error));
    EXPECT_FALSE(QFile::exists(root.file("/outside/dbpaths.xml")));
}

// The daemon and the application write one list; when the user cannot
// read the list there, rewriting it would drop the other accounts.
TEST(DbPathsFile, AListThatCannotBeReadIsLeftAsItIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (the writer runs as nobody)";
    constexpr uid_t kNobody = 65534;
    TestRoot root;
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString folder = root.makeDir("/drive/.SolvaneCatalogue");
    ASSERT_EQ(::chown(QFile::encodeName(root.file("/drive")).constData(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
    const QString path = folder + "/dbpaths.xml";
    ASSERT_TRUE(DbPathsFile::recordAccount(path, "root-b", "ABCDdev-bWXYZ", "bob", "/laptop"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);   // root's, unreadable for nobody
    const QByteArray before = contentOf(path);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            _exit(100);
        QString error;
        const bool written = DbPathsFile::recordAccount(path, "root-a", "ABCDdev-aWXYZ", "alice", "/pc", &error);
        _exit(written ? 1 : error.contains("cannot be read") ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contentOf(path), before);
}

} // namespace
