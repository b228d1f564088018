// The shared transfer driver's pure pieces, as both application drivers deal
// and read with them, and the classic module addresses both classic drivers
// build (the application's with the module's root as "/", the daemon's bare).
#include "rsync/ClassicRsyncRules.h"
#include "vorn/SVRBackupManager.h"
#include "vorn/VornBackupManager.h"
#include "vorn/VornTransferDriver.h"

#include <gtest/gtest.h>

namespace {

QString dealt(const QList<QPair<int, QStringList>> &lists)
{
    QStringList out;
    for (const auto &[engine, list] : lists)
        out << QStringLiteral("%1:%2").arg(engine).arg(list.join(u','));
    return out.join(u' ');
}

TEST(VornTransferDriverTest, DealsAlternatelyFromEitherEngine)
{
    struct Case {
        QStringList paths;
        int size;
        QString fromOne, fromTwo;
    };
    const QList<Case> cases = {
        {{}, 3, "", ""},
        {{"a"}, 3, "1:a", "2:a"},
        {{"a", "b", "c"}, 3, "1:a,c 2:b", "1:b 2:a,c"},
        // A list is cut as it reaches the size; the rest follow, engine
        // one's first.
        {{"a", "b", "c", "d", "e"}, 2, "1:a,c 2:b,d 1:e", "2:a,c 1:b,d 2:e"},
        {{"a", "b", "c", "d", "e", "f"}, 2, "1:a,c 2:b,d 1:e 2:f", "2:a,c 1:b,d 1:f 2:e"},
    };
    for (const Case &c : cases) {
        const QString name = c.paths.join(u',') + QStringLiteral(" / %1").arg(c.size);
        EXPECT_EQ(dealt(VornTransferDriver::dealAlternately(c.paths, c.size, 1)), c.fromOne) << name.toStdString();
        EXPECT_EQ(dealt(VornTransferDriver::dealAlternately(c.paths, c.size, 2)), c.fromTwo) << name.toStdString();
        // The storage-service driver's restores start on engine one, the
        // classic driver's on engine two.
        EXPECT_EQ(VornBackupManager::dealAlternately(c.paths, c.size), VornTransferDriver::dealAlternately(c.paths, c.size, 1));
        EXPECT_EQ(SVRBackupManager::deal(c.paths, c.size), VornTransferDriver::dealAlternately(c.paths, c.size, 2));
    }
}

TEST(VornTransferDriverTest, ReadsTheTransferKindOfAProgressLine)
{
    struct Case {
        const char *type;
        bool restore;
        bool full, incremental;
        const char *text;
    };
    const QList<Case> cases = {
        {"FULL", false, true, false, "[Full Backup]"},
        {"Full Backup", true, true, false, "[Full Restore]"},
        {"INCREMENTAL", false, false, true, "[Incremental Backup]"},
        {"Incremental Backup", true, false, true, "[Incremental Restore]"},
        {"SYNC", false, false, false, "[Sync File]"},
        {"", true, false, false, "[Sync File]"},
    };
    for (const Case &c : cases) {
        const VornTransferDriver::TransferMode m = VornTransferDriver::transferMode(c.type, c.restore);
        EXPECT_EQ(m.full, c.full) << c.type;
        EXPECT_EQ(m.incremental, c.incremental) << c.type;
        EXPECT_EQ(m.text, c.text) << c.type;
    }
    // Short lines and lines the parser does not take are no progress.
    EXPECT_FALSE(VornTransferDriver::progressLine(QStringLiteral("short"), false));
    EXPECT_FALSE(VornTransferDriver::progressLine(QString(80, u'x'), false));
}

// The time left: 5 while nothing can be told, the plain figure up to 12
// hours, and 12 hours past that, never the years a first slow second
// would give.
TEST(VornTransferDriverTest, TheTimeLeftIsHeldWithinTwelveHours)
{
    struct Case {
        qint64 elapsed;
        quint64 remaining, done;
        qint64 expected;
    };
    const QList<Case> cases = {
        {10, 100, 0, 5},
        {10, 0, 100, 5},
        {3, 1, 1000, 5},
        {10, 300, 100, 30},
        {1, 43200, 1, 43200},
        {1, 43201, 1, 43200},
        {60, quint64(4) << 50, 1, 43200},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VornTransferDriver::calculateEstimatedTime(c.elapsed, c.remaining, c.done), c.expected)
            << c.elapsed << " " << c.remaining << " " << c.done;
    }
}

// Texts the utility ends a file or a run with that a retry cannot mend,
// its own error line beside them or not; a lost connection is not one.
TEST(VornTransferDriverTest, TellsFinalErrorsFromConnectionFailures)
{
    struct Case {
        const char *text;
        bool final, diskFull;
    };
    const QList<Case> cases = {
        {"svvorn: write failed on \"/PC/a.txt\": No space left on device (28)\n"
         "svvorn error: error in file IO (code 11) at receiver.c(389)",
         true, true},
        {"svvorn error: not enough free space on device", true, true},
        {"svvorn error: error in file IO (code 11)", true, false},
        {"svvorn: send_files failed to open \"/a\": Permission denied (13)", true, false},
        {"ERROR: out of memory in receive_file_entry", true, false},
        {"svvorn error: failed to connect to server", false, false},
        {"svvorn: getaddrinfo: store1: Name or service not known", false, false},
        {"Operation timed out", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VornBackupManager::isFinalError(c.text), c.final) << c.text;
        EXPECT_EQ(VornBackupManager::isDiskFull(c.text), c.diskFull) << c.text;
    }
}

TEST(VornTransferDriverTest, ClassicModuleAddressesNeverNameTheModulesRootTwice)
{
    struct Case {
        const char *folder;
        bool trailingSlash, bareRoot;
        const char *expected;
    };
    const QList<Case> cases = {
        {"/Mac", false, false, "u@h::havrel/Mac"},
        {"/Mac", false, true, "u@h::havrel/Mac"},
        {"Mac//sub/", true, false, "u@h::havrel/Mac/sub/"},
        {"/", true, false, "u@h::havrel/"},
        {"/", true, true, "u@h::havrel/"},
        {"/", false, false, "u@h::havrel/"},
        {"", false, true, "u@h::havrel"},
        {"/a/../b", false, false, "u@h::havrel/b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClassicRsync::moduleTarget("u", "h", c.folder, c.trailingSlash, c.bareRoot), c.expected)
            << c.folder << " " << c.trailingSlash << c.bareRoot;
}

} // namespace
