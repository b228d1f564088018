#include "utility/HVUtility.h"

#include <gtest/gtest.h>

namespace {

const QString kPrecomposed = QString::fromUtf8("caf\u00e9");   // é as one code point
const QString kDecomposed = QString::fromUtf8("cafe\u0301");   // e + combining acute

} // namespace

TEST(HVUtilityStrings, ContainsKeyString)
{
    const QString tm = "/Volumes/Backup/Backups.backupdb/mac/2024";
    struct Case {
        QString text, key;
        bool sensitive, insensitive;
    };
    const Case cases[] = {
        {tm, "Backups.backupdb", true, true},
        {tm, "backups.backupdb", false, true},
        {tm, "BACKUPS", false, true},
        {tm, "/.", false, false},
        {"abc", "", false, false},
        {"", "", false, false},
        {QString(), "a", false, false},
        {"a", QString(), false, false},
        {"", "a", false, false},
        // Canonically equivalent forms match both ways.
        {"/Users/x/" + kDecomposed + "/f", kPrecomposed, true, true},
        {"/Users/x/" + kPrecomposed + "/f", kDecomposed, true, true},
        {"/Users/x/" + kPrecomposed.toUpper() + "/f", kDecomposed, false, true},
        // A base letter alone does not match inside a composed character.
        {kDecomposed, "cafe", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.text + " | " + c.key).toStdString());
        EXPECT_EQ(HVUtility::isString(c.text, c.key), c.sensitive);
        EXPECT_EQ(HVUtility::isStringContainsKeyStringCaseInsesitive(c.text, c.key), c.insensitive);
    }
}

TEST(HVUtilityStrings, WildcardPatternsIgnoreCaseAndCrossSlashes)
{
    struct Case {
        QString text, pattern;
        bool match;
    };
    const Case cases[] = {
        {"/Users/a/Library/Caches/x", "*/library/caches/*", true},
        {"/Users/a/Library/Caches", "*/library/caches/*", false},
        {"/home/u/.cache/thumbs/a.png", "*/.cache/*", true},
        {".hidden", "*hidden", true},        // no special leading "."
        {".hidden", "?hidden", true},
        {"/a/b/c", "/a*c", true},             // "*" crosses "/"
        {"/a/b/c", "/a?b?c", true},
        {"", "*", true},
        {"", "", true},
        {"x", "", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"File.TXT", "*.txt", true},
        {"file.txt", "*.[tT]x[!a-m]", true},
        {"file.txa", "*.[tT]x[!a-m]", false},
        {"file.txA", "*.[tT]x[!a-m]", false},  // ranges ignore case too
        {"B", "[a-c]", true},
        {"b", "[A-C]", true},
        {"]", "[]]", true},
        {"a]", "[!]]]", true},
        {"x7", "x[[:digit:]]", true},
        {"xa", "x[[:digit:]]", false},
        {"Q", "[[:lower:]]", true},
        {"[abc", "[abc", true},               // unterminated "[" is literal
        {"a*b", "a\\*b", true},
        {"axb", "a\\*b", false},
        {QString::fromUtf8("\u00c9t\u00e9.JPG"), QString::fromUtf8("\u00e9t?.jpg"), true},
        {QString::fromUtf8("a\U0001F600b"), "a?b", true}, // one character, two UTF-16 units
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
        {QString(), "*", false},
        {"a", QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.text + " ~ " + c.pattern).toStdString());
        EXPECT_EQ(HVUtility::isStringMatchesPattern(c.text, c.pattern), c.match);
    }
}

TEST(HVUtilityStrings, CompareStringBackwardWithCaseDistance)
{
    struct Case {
        QString a, b;
        bool caseSensitive, equal;
    };
    const Case cases[] = {
        {"Abc", "aBC", false, true},
        {"Abc", "aBC", true, false},
        {"abc", "abc", true, true},
        {"@", "`", false, true},   // 64 and 96 differ by 32
        {"@", "`", true, false},
        {"ab", "abc", false, false},
        {"", "", true, true},
        {QString(), "", true, true},
        {"a", "b", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.a + " | " + c.b).toStdString());
        EXPECT_EQ(HVUtility::CompareString(c.a, c.b, c.caseSensitive), c.equal);
    }
}

TEST(HVUtilityStrings, LocateCharecter)
{
    EXPECT_EQ(HVUtility::LocateCharecter("[abc]", QLatin1Char('[')), 0);
    EXPECT_EQ(HVUtility::LocateCharecter("ab[c[", QLatin1Char('[')), 2);
    EXPECT_EQ(HVUtility::LocateCharecter("abc", QLatin1Char('[')), -1);
    EXPECT_EQ(HVUtility::LocateCharecter("", QLatin1Char('[')), -1);
    EXPECT_EQ(HVUtility::LocateCharecter(QString(), QLatin1Char('[')), -1);
    EXPECT_EQ(HVUtility::LocateCharecter("ABC", QLatin1Char('b')), -1);
}

TEST(HVUtilityStrings, EmailChecks)
{
    struct Case {
        QString text;
        bool emailID, valid;
    };
    const Case cases[] = {
        {"user@example.com", true, true},
        {"first.last-x_1@mail.example.org", true, true},
        {"@example.com", true, true},        // the local part is not examined
        {"user@example.", true, true},       // "example" and "": first label non-empty
        {"user@localhost", false, false},    // no dot after "@"
        {"user@.example.com", false, false}, // first label empty
        {"a@b@example.com", false, false},   // two "@"
        {"user.example.com", false, false},
        {"user+tag@example.com", true, false},
        {"us er@example.com", true, false},
        {QString::fromUtf8("j\u00fcrgen@example.com"), true, false},
        {"", false, false},
        {QString(), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(HVUtility::isEmailID(c.text), c.emailID);
        EXPECT_EQ(HVUtility::isValidEmailID(c.text), c.valid);
    }
}

TEST(HVUtilityStrings, ImageAndVideoExtensions)
{
    struct Case {
        QString path;
        bool image, video, thumbnailSource;
    };
    const Case cases[] = {
        {"photo.JPG", true, false, true},
        {"/a/b/clip.MOV", false, true, false},
        {"/a/scan.TiFf", true, false, true},
        {"/a/art.psd", false, false, true},
        {"/a/pic.jp2", false, false, true},
        {"/a/movie.3gpp", false, true, false},
        {"/a/song.mp3", false, false, false},
        {"/a/photo.jpg.txt", false, false, false},
        {"/a.jpg/readme", false, false, false}, // only the last component counts
        {"/a/noextension", false, false, false},
        {"", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(HVUtility::isSupportedImageFile(c.path, false), c.image);
        EXPECT_EQ(HVUtility::isSupportedImageFile(c.path, true), c.video);
        EXPECT_EQ(HVUtility::isSupportedImage(c.path), c.thumbnailSource);
    }

    const QStringList raw = {"cr2", "nef"};
    EXPECT_TRUE(HVUtility::isSupportedImageFile("/a/IMG_1.CR2", raw));
    EXPECT_FALSE(HVUtility::isSupportedImageFile("/a/IMG_1.jpg", raw));
    // The list is compared exactly: an upper-case entry never matches.
    EXPECT_FALSE(HVUtility::isSupportedImageFile("/a/IMG_1.CR2", QStringList{"CR2"}));
    EXPECT_FALSE(HVUtility::isSupportedImageFile("/a/IMG_1.cr2", QStringList()));
}
