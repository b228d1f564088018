// Mount and unmount notices from changes of the mount table: a fixture
// table rewritten under the watcher, and the comparison of two tables.
#include "platform/MountWatcher.h"
#include "platform/Volumes.h"

#include "EventLoopWait.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QByteArray line(int id, const QString &point)
{
    // The table writes a blank in a path as "\040".
    return QByteArray::number(id) + " 1 8:" + QByteArray::number(id) + " / "
           + QFile::encodeName(point).replace(" ", "\\040")
           + " rw,relatime shared:1 - ext4 /dev/sd" + QByteArray::number(id) + " rw\n";
}

// Replaces the table as a whole (a new file renamed over the old one).
void writeTable(const QString &path, const QByteArray &content)
{
    QFile f(path + ".new");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    ASSERT_TRUE(QFile::remove(path) || !QFile::exists(path));
    ASSERT_TRUE(QFile::rename(path + ".new", path));
}

// A watcher and the notices it gave.
struct Heard {
    Heard()
    {
        QObject::connect(&watcher, &MountWatcher::volumeMounted, [this](const QString &p) { mounted << p; });
        QObject::connect(&watcher, &MountWatcher::volumeUnmounted, [this](const QString &p) { unmounted << p; });
    }
    MountWatcher watcher;
    QStringList mounted, unmounted;
};

TEST(MountWatcher, ComparesMountPointsOnce)
{
    const auto changes = MountWatcher::compare({"/", "/media/a/Stick", "/mnt/old"},
                                               {"/", "/media/a/Stick", "/media/a/Stick", "/media/a/Card"});
    EXPECT_EQ(changes.mounted, QStringList{"/media/a/Card"});
    EXPECT_EQ(changes.unmounted, QStringList{"/mnt/old"});
    EXPECT_TRUE(MountWatcher::compare({"/", "/x"}, {"/x", "/"}).mounted.isEmpty());
}

TEST(MountWatcher, ReportsDrivesMountedAndUnmountedInTheTable)
{
    TestRoot root;
    const QString table = root.file("/fixture/mountinfo");
    QDir().mkpath(root.file("/fixture"));
    const QString stick = root.file("/media/alice/My Stick");
    writeTable(table, line(1, "/"));
    Volumes::setSources({table, QString()});

    Heard heard;
    MountWatcher &watcher = heard.watcher;
    QStringList &mounted = heard.mounted, &unmounted = heard.unmounted;
    QString reason;
    ASSERT_TRUE(watcher.start(&reason)) << reason.toStdString();
    EXPECT_EQ(watcher.mountPoints(), QStringList{"/"});

    writeTable(table, line(1, "/") + line(2, stick));
    ASSERT_TRUE(waitFor([&] { return !mounted.isEmpty(); })) << "no mount notice";
    EXPECT_EQ(mounted, QStringList{stick});
    EXPECT_TRUE(unmounted.isEmpty());

    writeTable(table, line(1, "/"));
    ASSERT_TRUE(waitFor([&] { return !unmounted.isEmpty(); })) << "no unmount notice";
    EXPECT_EQ(unmounted, QStringList{stick});
    EXPECT_EQ(mounted, QStringList{stick});

    Volumes::setSources({});
}

TEST(MountWatcher, AnUnreadableTableIsNotWatched)
{
    TestRoot root;
    Volumes::setSources({root.file("/fixture/none"), QString()});
    MountWatcher watcher;
    QString reason;
    EXPECT_FALSE(watcher.start(&reason));
    EXPECT_FALSE(reason.isEmpty());
    Volumes::setSources({});
}

// Under a private root the kernel's table is shared with every other
// root on the machine: a drive mounted or pulled below another root is
// not this program's notice; its own are.
TEST(MountWatcher, UnderAPrivateRootOnlyItsOwnMountsAreNoticed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    QTemporaryDir elsewhere;
    TestRoot root;
    const QString own = root.makeDir("/media/alice/Stick");
    const QString other = elsewhere.path() + "/media/bob/Stick";
    ASSERT_TRUE(QDir().mkpath(other));
    Volumes::setSources({});

    Heard heard;
    MountWatcher &watcher = heard.watcher;
    QStringList &mounted = heard.mounted, &unmounted = heard.unmounted;
    QString reason;
    ASSERT_TRUE(watcher.start(&reason)) << reason.toStdString();
    for (const QString &p : watcher.mountPoints())
        EXPECT_TRUE(p.startsWith(root.path() + "/")) << p.toStdString();

    if (::mount("tmpfs", QFile::encodeName(other).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs mounts here";
    const bool ownMounted = ::mount("tmpfs", QFile::encodeName(own).constData(), "tmpfs", 0, "size=64k") == 0;
    watcher.recheck();
    ::umount2(QFile::encodeName(other).constData(), MNT_DETACH);
    if (ownMounted)
        ::umount2(QFile::encodeName(own).constData(), MNT_DETACH);
    watcher.recheck();
    ASSERT_TRUE(ownMounted);
    EXPECT_EQ(mounted, QStringList{own});
    EXPECT_EQ(unmounted, QStringList{own});
}

} // namespace
