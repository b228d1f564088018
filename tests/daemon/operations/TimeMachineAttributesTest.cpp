// The attribute lists of Time Machine stores in a local backup set, on a
// synthetic tree: which set entries name a store, what a list holds, that
// a set without a store leaves everything untouched, and that the store is
// read as its user and the lists written nowhere but below the home.
#include "operations/TimeMachineAttributes.h"

#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "xattr/SVXattrBackupManager.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(TimeMachineAttributes, FindsTheStoresASetNamesAndCopiesTheirAttributeLists)
{
    TestRoot root;
    const QString disk = root.makeDir("/media/ann/disk");
    const QString store = disk + "/Backups.backupdb";
    touch(store + "/Mac/2020-01-01-000000/docs/a.txt");
    touch(store + "/Mac/Latest");
    const QString plain = root.makeDir("/home/ann/docs");
    touch(plain + "/Backups.backupdb.txt");

    // A disk holding a store is that store; a path inside one is cut back to
    // it; a look-alike name is none.
    EXPECT_EQ(TimeMachineAttributes::storesOfSet({plain, disk, store + "/Mac/2020-01-01-000000/docs", plain + "/Backups.backupdb.txt"}),
              QStringList{store});
    EXPECT_TRUE(TimeMachineAttributes::storesOfSet({plain, root.path() + "/nowhere/Backups.backupdb"}).isEmpty());

    const QByteArray mac = QFile::encodeName(store + "/Mac");
    if (::lsetxattr(mac.constData(), "user.colour", "red", 3, 0) != 0)
        GTEST_SKIP() << "the test folder's file system takes no user attributes";
    const QByteArray latest = QFile::encodeName(store + "/Mac/Latest");
    ASSERT_EQ(::lsetxattr(latest.constData(), "user.tag", "\x01\x02", 2, 0), 0);

    const QString drive = root.makeDir("/media/ann/drive");
    TimeMachineAttributes::Setup setup;
    setup.set = {plain, disk};
    setup.workBase = root.makeDir("/var/lib/solvane/ann");
    setup.workArea = setup.workBase + "/TimeMachine";
    setup.drive = drive;
    setup.destination = drive + "/SolvaneLocal/ann/Mac";
    QString error;
    ASSERT_EQ(TimeMachineAttributes::backUp(setup, &error), 1) << error.toStdString();

    const QString copied = setup.destination + store + "/.__Mac.idxlist";
    const QVariantMap list = PropertyList::readFile(copied).toMap();
    EXPECT_EQ(list.keys(), QStringList({"2020-01-01-000000", "Latest", "Mac"}));
    // Under the list names the reapply reads: "user.colour" is "colour".
    EXPECT_EQ(list.value("Mac").toMap(), QVariantMap({{"colour", QByteArray("red")}}));
    EXPECT_EQ(list.value("Latest").toMap(), QVariantMap({{"tag", QByteArray("\x01\x02", 2)}}));
    EXPECT_TRUE(list.value("2020-01-01-000000").toMap().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(setup.workArea + "/1/.__Mac.idxlist"));

    // Without a store nothing is made, not even the working area.
    TimeMachineAttributes::Setup none = setup;
    none.set = {plain};
    none.workArea = setup.workBase + "/TimeMachineNone";
    EXPECT_EQ(TimeMachineAttributes::backUp(none, &error), 0);
    EXPECT_FALSE(QFileInfo::exists(none.workArea));
}

// A list saved on the older path and reapplied after a restore (the
// restore window's reapply) gives every attribute back under its own name:
// "user.colour" comes back as "user.colour", never as "user.user.colour".
TEST(TimeMachineAttributes, ASavedAttributeComesBackUnderItsOwnName)
{
    TestRoot root;
    const QString store = root.makeDir("/media/ann/disk/Backups.backupdb");
    touch(store + "/Mac/Latest");
    const QByteArray mac = QFile::encodeName(store + "/Mac");
    if (::lsetxattr(mac.constData(), "user.colour", "red", 3, 0) != 0)
        GTEST_SKIP() << "the test folder's file system takes no user attributes";
    ASSERT_EQ(::lsetxattr(QFile::encodeName(store + "/Mac/Latest").constData(), "user.tag", "\x01\x02", 2, 0), 0);

    const QMap<QString, QByteArray> lists = TimeMachineAttributes::attributeLists(store, std::nullopt);
    ASSERT_TRUE(lists.contains(".__Mac.idxlist"));

    // The restored folder: the items without their attributes, the list
    // beside them as it came back from the drive.
    const QString restored = root.makeDir("/home/ann/Restored/Backups.backupdb");
    touch(restored + "/Mac/Latest");
    QFile list(restored + "/.__Mac.idxlist");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(lists.value(".__Mac.idxlist"));
    list.close();

    SVXattrBackupManager::SharedSVXattrBackupManager()->resetXattributesForTimeMachine(restored);

    auto value = [](const QString &path, const char *name) {
        char buf[16] = {};
        const ssize_t n = ::lgetxattr(QFile::encodeName(path).constData(), name, buf, sizeof buf);
        return n < 0 ? QByteArray("<none>") : QByteArray(buf, int(n));
    };
    EXPECT_EQ(value(restored + "/Mac", "user.colour"), "red");
    EXPECT_EQ(value(restored + "/Mac", "user.user.colour"), "<none>");
    EXPECT_EQ(value(restored + "/Mac/Latest", "user.tag"), QByteArray("\x01\x02", 2));
    EXPECT_EQ(value(restored + "/Mac/Latest", "user.user.tag"), "<none>");
    EXPECT_FALSE(QFileInfo::exists(list.fileName()));
}

// The store is read as its user: an entry only root may open is left out
// of the lists (never read with root's access), a link carries no
// attributes of its target, and a link in place of the work area leads
// the lists nowhere.
TEST(TimeMachineAttributes, TheStoreIsReadAsItsUserAndTheListsGoNowhereElse)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take on another user";
    const std::optional<Processes::Identity> nobody = Processes::identityOfUser(QStringLiteral("nobody"));
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    TestRoot root;
    const QString home = root.makeDir("/home/nobody");
    const QString store = home + "/disk/Backups.backupdb";
    touch(store + "/Mac/open.txt");
    touch(store + "/Mac/closed.txt");
    touch(store + "/Shut/inner.txt");
    touch(root.file("/etc/secret"));
    ASSERT_TRUE(QFile::link(root.file("/etc/secret"), store + "/Mac/link"));
    const QByteArray open = QFile::encodeName(store + "/Mac/open.txt");
    if (::setxattr(open.constData(), "user.colour", "blue", 4, 0) != 0)
        GTEST_SKIP() << "the test folder's file system takes no user attributes";
    ASSERT_EQ(::setxattr(QFile::encodeName(store + "/Mac/closed.txt").constData(), "user.colour", "root", 4, 0), 0);
    ASSERT_EQ(::setxattr(QFile::encodeName(root.file("/etc/secret")).constData(), "user.colour", "root", 4, 0), 0);
    // The user's own tree, but for one file and one folder only root may open.
    for (QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();)
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), nobody->uid, nobody->gid), 0);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), nobody->uid, nobody->gid), 0);
    for (const QString &closed : {store + "/Mac/closed.txt", store + "/Shut"}) {
        ASSERT_EQ(::chown(QFile::encodeName(closed).constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
    }
    for (const QString &folder : {root.path(), root.file("/home")})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    const QString drive = root.makeDir("/media/nobody/drive");
    TimeMachineAttributes::Setup setup;
    setup.set = {home + "/disk"};
    setup.workBase = home;
    setup.workArea = home + "/.local/share/Solvane/ann/TimeMachine";
    setup.drive = drive;
    setup.destination = drive + "/SolvaneLocal/ann/Mac";
    setup.reader = nobody;
    QString error;
    ASSERT_EQ(TimeMachineAttributes::backUp(setup, &error), 1) << error.toStdString();
    const QString copied = setup.destination + store;
    const QVariantMap list = PropertyList::readFile(copied + "/.__Mac.idxlist").toMap();
    EXPECT_EQ(list.keys(), QStringList({"Mac", "link", "open.txt"}));
    EXPECT_EQ(list.value("open.txt").toMap().value("colour").toByteArray(), "blue");
    EXPECT_TRUE(list.value("link").toMap().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(copied + "/.__Shut.idxlist"));

    // The folders above the work area swapped for a link to root's own:
    // nothing is written through it.
    const QString elsewhere = root.makeDir("/var/lib/elsewhere");
    ASSERT_TRUE(QDir(home + "/.local/share/Solvane/ann").removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, home + "/.local/share/Solvane/ann"));
    EXPECT_EQ(TimeMachineAttributes::backUp(setup, &error), 0);
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}
