// The daemon's utility methods: output-line names, numbers and dates,
// digests (MD4 through the legacy provider), JSON and gzip texts, system
// facts from a fake /proc and DMI, and the per-user index list.
#include "TestRoot.h"

#include "foundation/HVDaemonUtility.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each helper is pinned by one ordinary input and by the input at which it gives up. The way it
// gives up differs from helper to helper: an empty text, a null text or false.
TEST(HVDaemonUtility, TextsAndNumbers)
{
    // The cut runs from the first "[" to the last "]", so the " c " between the two groups stays;
    // without brackets the result is empty.
    EXPECT_EQ(HVDaemonUtility::getVornOutFileName1("a [b] c [d] e"), "[b] c [d]");
    EXPECT_EQ(HVDaemonUtility::getVornOutFileName1("none"), "");
    // Here the cut starts at the bracket too but runs on to the end of the text, so " tail" is
    // kept.
    EXPECT_EQ(HVDaemonUtility::getVornOutSpecialFileName("x [a] tail"), "[a] tail");
    EXPECT_EQ(HVDaemonUtility::getFileName("no quote"), "");
    // The zeroes go in front, up to a width of 20: 17 of them before the three digits of "123". A
    // text that already has 20 characters gives a null string, not the text itself.
    EXPECT_EQ(HVDaemonUtility::appendZeroesToString("123"), QString(17, '0') + "123");
    EXPECT_TRUE(HVDaemonUtility::appendZeroesToString(QString(20, '1')).isNull());
    // All zeroes shrink to a single "0" instead of vanishing, so the result still reads as a
    // number.
    EXPECT_EQ(HVDaemonUtility::removePrefixedZeroesFromString("000"), "0");
    EXPECT_EQ(HVDaemonUtility::removePrefixedZeroesFromString("0100"), "100");
    EXPECT_TRUE(HVDaemonUtility::compareDates("1500000000000000000", "1500000000000000000"));
    EXPECT_FALSE(HVDaemonUtility::compareDates(QString(), "1"));
    // Past 2038 the seconds keep counting.
    const QString seconds = HVDaemonUtility::convertDateFormatToUnixWithIntegerType("01-01-2040 00:00:00");
    // 2147483647 is the largest signed 32-bit number; seconds held in such a type would have
    // wrapped before 2040.
    EXPECT_GT(seconds.toLongLong(), 2147483647LL);
    EXPECT_EQ(HVDaemonUtility::convertDateFormatToGMT(seconds), "01-01-2040 00:00:00");
    const QString random = HVDaemonUtility::randomStringOfLength(40);
    EXPECT_EQ(random.size(), 40);
    EXPECT_TRUE(QRegularExpression("^[A-Z0-9]+$").match(random).hasMatch());
    // One draw could land inside the range by luck, so it is repeated. Both ends, 3 and 5, are
    // allowed results.
    for (int i = 0; i < 50; ++i) {
        const qint64 n = HVDaemonUtility::randomNumberBetween(3, 5);
        EXPECT_TRUE(n >= 3 && n <= 5);
    }
}

TEST(HVDaemonUtility, ScheduleTimesOnEitherClock)
{
    // The flag picks the clock: true gives 17:00, false gives 05:00 PM. Five past midnight reads
    // 12:05 AM on the twelve-hour clock, not 00:05.
    const QDateTime time(QDate(2025, 3, 3), QTime(17, 0));
    EXPECT_EQ(HVDaemonUtility::scheduleTimeString(time, true), "03/03/2025 17:00");
    EXPECT_EQ(HVDaemonUtility::scheduleTimeString(time, false), "03/03/2025 05:00 PM");
    EXPECT_EQ(HVDaemonUtility::scheduleTimeString(QDateTime(QDate(2025, 3, 3), QTime(0, 5)), false), "03/03/2025 12:05 AM");
}

TEST(HVDaemonUtility, DigestsJsonAndGzip)
{
    // This is the widely known MD4 digest of "abc", so a result from another algorithm or an
    // unavailable provider shows at once.
    EXPECT_EQ(HVDaemonUtility::MD4HashOfString("abc"), "a448017aaf21d8525fc10ae87aa6729d");
    // The last argument selects the algorithm. 6 selects none and gives a null string, 1 gives 32
    // hex digits (16 bytes), and 0 gives the 40 digits of HMAC-SHA1.
    EXPECT_TRUE(HVDaemonUtility::HMACHashOfString("a", "k", 6).isNull());
    EXPECT_EQ(HVDaemonUtility::HMACHashOfString("a", "k", 1).size(), 32);
    EXPECT_EQ(HVDaemonUtility::HMACHashOfString("The quick brown fox jumps over the lazy dog", "key", 0),
              "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
    // The two file digests report a missing file differently, one with a fixed text and the other
    // with an empty one, so a caller has to test for the right one.
    EXPECT_EQ(HVDaemonUtility::MD5HashValueForFilepath("/nonexistent/x"), "ERROR GETTING FILE MD5");
    EXPECT_EQ(HVDaemonUtility::get_File_checksum("/nonexistent/x"), "");
    EXPECT_EQ(HVDaemonUtility::getJSONstringFromObject(QVariantMap{{"a", 1}}), "{\"a\":1}");
    EXPECT_FALSE(HVDaemonUtility::getObjectFromJSONString("not json").has_value());
    // Text that is not base64 comes back unchanged, while base64 that holds JSON comes back
    // parsed.
    EXPECT_EQ(HVDaemonUtility::getBase64DecodedObjectFromString("not base64!"), QVariant("not base64!"));
    EXPECT_EQ(HVDaemonUtility::getBase64DecodedObjectFromString(QByteArray("{\"k\":\"v\"}").toBase64()).toMap().value("k"), "v");
    // The two-byte letter shows that the round trip goes through UTF-8, and the repetition gives
    // gzip something to shrink.
    const QString text = QString::fromUtf8("gzip \xc3\xa9 text ") .repeated(100);
    const QString packed = HVDaemonUtility::getCompressedStringFromString(text);
    // The packed form is base64 around a gzip stream, and 1f 8b are the two bytes that open such a
    // stream.
    EXPECT_TRUE(QByteArray::fromBase64(packed.toLatin1()).startsWith("\x1f\x8b"));
    EXPECT_EQ(HVDaemonUtility::decompressedStringFromString(packed), text);
    EXPECT_TRUE(HVDaemonUtility::decompressedStringFromString("AAAA").isNull());
}

TEST(HVDaemonUtility, SystemFactsAndUserFiles)
{
    TestRoot root;
    root.writeFile("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 3000\n");
    root.writeFile("/proc/meminfo", "MemTotal:       16384000 kB\n");
    root.writeFile("/sys/class/dmi/id/product_name", "Test Box\n");
    const QString details = HVDaemonUtility::machineDetails();
    // 16384000 kB divided by 1024 twice is 15.625, so cutting off the fraction there would print
    // 15 GB.
    EXPECT_EQ(details, "Model Name: Test Box\nProcessor Name: Test CPU 3000\nMemory: 16 GB");
    EXPECT_TRUE(QFileInfo::exists(root.file("/var/lib/solvane/MachineDetails.txt")));

    // The index file is looked up in the console user's home, so this has to be set before the
    // first lookup.
    qputenv("SOLVANE_CONSOLE_USER", "tester");
    root.makeDir("/home/tester");
    // A lookup without an index file answers "0" and leaves the file behind, as the next checks
    // show.
    EXPECT_EQ(HVDaemonUtility::getFileIndexForDedupUser("alice"), "0");
    const QString index = root.file("/home/tester/.local/share/Solvane/Accounts/alice/FileIndex.plist");
    EXPECT_TRUE(QFileInfo::exists(index));
    EXPECT_EQ(QFileInfo(index).permissions() & (QFile::WriteOther | QFile::ReadOther), 0);
    HVDaemonUtility::setFileIndexForDedupUser("alice", "42");
    EXPECT_EQ(HVDaemonUtility::getFileIndexForDedupUser("alice"), "42");
    qunsetenv("SOLVANE_CONSOLE_USER");
}

// nobody at the console, with a home of its own below a private root
// (root hands the files to nobody).
class NobodyAtTheConsole : public ::testing::Test {
protected:
    static constexpr uid_t kNobody = 65534;
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs; unsetting a
        // variable that was not set does no harm.
        if (::geteuid() != 0)
            GTEST_SKIP() << "handing a file to another user needs root";
        qputenv("SOLVANE_CONSOLE_USER", "nobody");
        home = root.makeDir("/home/nobody");
        // Root made the folder and so owns it; without this step it would not count as the
        // profile's own home.
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kNobody, kNobody), 0);
    }
    void TearDown() override { qunsetenv("SOLVANE_CONSOLE_USER"); }

    TestRoot root;
    QString home;
};

// The index list lies in the profile's home: root writes it as the
// profile's own file, 0600 (its new folders 0700 and the profile's), and a
// link the user left in its place is replaced, never followed.
TEST_F(NobodyAtTheConsole, TheIndexListIsTheProfilesOwnFile)
{
    const QString secret = root.writeFile("/root-only/secret.plist", PropertyList::toData(QVariantMap{{"k", "v"}}));
    const QByteArray secretBefore = PropertyList::toData(QVariantMap{{"k", "v"}});
    const QString accounts = home + "/.local/share/Solvane/Accounts";
    const QString index = accounts + "/alice/FileIndex.plist";
    // lstat looks at the entry itself, so a link left in place would show as a link and not as the
    // file it points to.
    const auto stat = [](const QString &path) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st;
    };

    // First written by the lookup, then by the setter over a planted link.
    EXPECT_EQ(HVDaemonUtility::getFileIndexForDedupUser("alice"), "0");
    for (const QString &folder : {home + "/.local", accounts, accounts + "/alice"})
        EXPECT_EQ(stat(folder).st_uid, kNobody) << folder.toStdString();
    EXPECT_EQ(stat(accounts + "/alice").st_mode & 07777, 0700u);
    // The planted link needs this name free, since symlink fails on an existing entry.
    ASSERT_TRUE(QFile::remove(index));
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(index).constData()), 0);
    HVDaemonUtility::setFileIndexForDedupUser("alice", "42");

    const struct stat written = stat(index);
    // A regular file here means that the link was replaced; the checks on the secret below show
    // that neither its bytes nor its owner changed through it.
    EXPECT_TRUE(S_ISREG(written.st_mode));
    EXPECT_EQ(written.st_uid, kNobody);
    EXPECT_EQ(written.st_mode & 07777, 0600u);
    EXPECT_EQ(HVDaemonUtility::getFileIndexForDedupUser("alice"), "42");
    QFile target(secret);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), secretBefore);
    EXPECT_EQ(stat(secret).st_uid, 0u);
}

// A report's language is the console user's own message locale, else the
// system's; one the daemon offers ("en", "fr", "de", "es"), else English.
// The user's file counts only as that user's own.
TEST_F(NobodyAtTheConsole, ReportsTakeTheConsoleUsersLanguage)
{
    root.makeDir("/home/nobody/.config");
    ASSERT_EQ(::chown(QFile::encodeName(home + "/.config").constData(), kNobody, kNobody), 0);
    const QString own = home + "/.config/locale.conf";
    const QString system = root.file("/etc/locale.conf");
    struct Case {
        const char *name;
        const char *own;
        uid_t ownOwner;
        const char *system;
        const char *language;
    };
    // The part before "_" decides, so de_AT gives "de". Japanese is named by LC_MESSAGES but not
    // offered, which gives "en" directly: neither LANG in the same file nor the system's file is
    // asked then.
    const Case cases[] = {
        {"the user's own", "LANG=fr_FR.UTF-8\n", kNobody, "LANG=de_DE.UTF-8\n", "fr"},
        {"the system's", nullptr, kNobody, "LANG=\"es_ES.UTF-8\"\n", "es"},
        {"messages before LANG", "LANG=de_DE.UTF-8\nLC_MESSAGES=ja_JP.UTF-8\n", kNobody, "LANG=fr_FR.UTF-8\n", "en"},
        {"the user's names none", "# LANG=fr_FR.UTF-8\n", kNobody, "LANG=de_AT.UTF-8\n", "de"},
        {"not the user's own", "LANG=fr_FR.UTF-8\n", 0, "LANG=es_ES.UTF-8\n", "es"},
        {"none named", nullptr, kNobody, nullptr, "en"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go first, so a case with a null text really runs without that file and not
        // with the previous case's.
        QFile::remove(own);
        QFile::remove(system);
        if (c.own) {
            // writeFile takes paths as seen inside the test root, so the root's own prefix is cut
            // off the full path.
            root.writeFile(own.mid(root.path().size()), c.own);
            ASSERT_EQ(::chown(QFile::encodeName(own).constData(), c.ownOwner, c.ownOwner), 0);
        }
        if (c.system)
            root.writeFile("/etc/locale.conf", c.system);
        EXPECT_EQ(HVDaemonUtility::consoleUserReportLanguage(), c.language);
    }
    // No table but English ships: a report reads as written.
    EXPECT_FALSE(HVDaemonUtility::reportTextIn("fr", "Regards, \n").has_value());
}

} // namespace
