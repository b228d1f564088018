// readRunFile(): a file a utility wrote in one of root's run folders is
// read whole however large its run made it, up to a bound past which the
// read fails, never reads as empty; and it is only ever root's own file
// outside the homes.
#include "foundation/ProfileFileReads.h"
#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(ProfileFileRunReads, ARunFileIsReadWholeOrFailsWithWhy)
{
    TestRoot root;
    const QString folder = QStringLiteral("/var/lib/solvane/Runs/p/a/Operation/AccountServerDBDownload");
    root.makeDir(folder);
    const QString run = root.file(folder);
    // Larger than the reader of a user's small files takes.
    const QByteArray large(5 * 1024 * 1024, 'x');
    root.writeFile(folder + "/OutData.txt", large);
    root.writeFile(folder + "/Small.txt", "0123456789");
    ASSERT_EQ(::symlink(QFile::encodeName(run + "/Small.txt").constData(), QFile::encodeName(run + "/Link.txt").constData()), 0);
    root.writeFile(folder + "/Other.txt", "abc");
    ASSERT_EQ(::chown(QFile::encodeName(run + "/Other.txt").constData(), 65534, 65534), 0);
    root.makeDir("/home/nobody/.local/share/Solvane");
    root.writeFile("/home/nobody/.local/share/Solvane/OutData.txt", "abc");

    struct Case {
        const char *name;
        QString path;
        qint64 bound;
        std::optional<QByteArray> bytes;
        const char *why;
    };
    const Case cases[] = {
        {"a page over 4 MiB", run + "/OutData.txt", ProfileFileReads::kRunFileMaxBytes, large, ""},
        {"at its bound", run + "/Small.txt", 10, QByteArray("0123456789"), ""},
        {"past its bound", run + "/Small.txt", 9, std::nullopt, "is larger than 9 bytes"},
        {"a link", run + "/Link.txt", 1024, std::nullopt, "cannot open"},
        {"another user's file", run + "/Other.txt", 1024, std::nullopt, "not a regular file of the daemon's"},
        {"below a home", root.file("/home/nobody/.local/share/Solvane/OutData.txt"), 1024, std::nullopt,
         "not a run file"},
        {"missing", run + "/Missing.txt", 1024, std::nullopt, "cannot open"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        const std::optional<QByteArray> bytes = ProfileFileReads::readRunFile(c.path, &why, c.bound);
        EXPECT_EQ(bytes.has_value(), c.bytes.has_value());
        if (bytes && c.bytes)
            EXPECT_TRUE(*bytes == *c.bytes);
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
        EXPECT_EQ(why.isEmpty(), c.bytes.has_value()) << why.toStdString();
    }
}

} // namespace
