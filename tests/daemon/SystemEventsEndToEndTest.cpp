// The real daemon hears of volumes mounted and unmounted: its mount table
// (a fixture under test) changes while it runs.
#include "DaemonEndToEnd.h"
#include "EventLoopWait.h"
#include "TestRoot.h"

#include <QFile>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// Builds a mount table with or without a removable drive, swaps it under the running daemon and
// waits for the matching trace lines. The root entry is present in both versions, so the drive's
// line is the only difference the daemon can report. The daemon is pointed at the table through
// its environment, and the drive first goes, then returns.
QByteArray table(const QString &stick)
{
    QByteArray t = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    if (!stick.isEmpty())
        t += "90 22 8:17 / " + QFile::encodeName(stick) + " rw,nosuid,nodev shared:5 - ext4 /dev/sdb1 rw\n";
    return t;
}

// Writing beside the table and renaming over it means a reader finds either the whole old table or
// the whole new one, not a half-written file.
void replace(const QString &path, const QByteArray &content)
{
    QFile f(path + ".new");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
}

class SystemEventsEndToEnd : public DaemonEndToEndFixture {
protected:
    SystemEventsEndToEnd() : DaemonEndToEndFixture(QStringLiteral("nobody")) {}
};

TEST_F(SystemEventsEndToEnd, TheDaemonHearsADriveGoAndComeBack)
{
    const QString stick = root.makeDir("/media/nobody/Stick");
    const QString mountInfo = root.writeFile("/fixture/mountinfo", table(stick));
    ASSERT_TRUE(startDaemon({{QStringLiteral("SOLVANE_MOUNTINFO"), mountInfo}}));
    const auto trace = [&] {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // The table may change only after start-up has ended, so that the drive is still listed while
    // the daemon starts.
    ASSERT_TRUE(waitFor([&] { return trace().contains("End of awakeFromNib"); }, 30000)) << "start-up did not end";

    replace(mountInfo, table(QString()));
    EXPECT_TRUE(waitFor([&] { return trace().contains("Volume unmounted: " + stick); }, 20000)) << trace().toStdString();
    replace(mountInfo, table(stick));
    EXPECT_TRUE(waitFor([&] { return trace().contains("Volume mounted: " + stick); }, 20000));
    // The drive's return must not log a second unmount.
    EXPECT_EQ(trace().count("Volume unmounted: " + stick), 1);
}

#endif

} // namespace
