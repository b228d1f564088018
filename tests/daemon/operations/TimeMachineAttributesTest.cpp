// The attribute lists of Time Machine stores in a local backup set, on a
// synthetic tree: which set entries name a store, what a list holds, and
// that a set without a store leaves everything untouched.
#include "operations/TimeMachineAttributes.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/xattr.h>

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
    EXPECT_EQ(list.value("Mac").toMap().value("user.colour").toByteArray(), "red");
    EXPECT_EQ(list.value("Latest").toMap().value("user.tag").toByteArray(), QByteArray("\x01\x02", 2));
    EXPECT_TRUE(list.value("2020-01-01-000000").toMap().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(setup.workArea + "/1/.__Mac.idxlist"));

    // Without a store nothing is made, not even the working area.
    TimeMachineAttributes::Setup none = setup;
    none.set = {plain};
    none.workArea = setup.workBase + "/TimeMachineNone";
    EXPECT_EQ(TimeMachineAttributes::backUp(none, &error), 0);
    EXPECT_FALSE(QFileInfo::exists(none.workArea));
}
