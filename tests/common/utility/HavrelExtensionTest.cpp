#include "utility/HavrelExtension.h"

#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

using namespace HavrelExtension;

namespace {

QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s.append(QChar(u));
    return s;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace

// ---- Scramble ----------------------------------------------------------------

TEST(StringScramble, KeepsTheStoredFormForEveryUnitBelow0x8000)
{
    EXPECT_EQ(encryptedString("abc"), units({0x00C2, 0x00C4, 0x00C6}));
    EXPECT_EQ(decryptedString(units({0x00C2, 0x00C4, 0x00C6})), "abc");
    // Files written before keep reading: the old form was a plain shift,
    // and it stays for every unit whose shift is not a surrogate.
    for (char16_t u = 0; u < 0x8000; ++u) {
        if (u >= 0x6C00 && u <= 0x6FFF)
            continue;
        const QString one{QChar(u)};
        ASSERT_EQ(encryptedString(one), QString(QChar(char16_t((u << 1) & 0xFFFF)))) << int(u);
    }
    // A few stored forms pinned as literals: ASCII, a CJK unit, a unit with
    // the top bit set and a surrogate pair keep one rotated unit each.
    EXPECT_EQ(encryptedString("Pa55 w0rd!"),
              units({0x00A0, 0x00C2, 0x006A, 0x006A, 0x0040, 0x00EE, 0x0060, 0x00E4, 0x00C8, 0x0042}));
    EXPECT_EQ(encryptedString(QString::fromUtf8("密")), units({0xB78C}));
    EXPECT_EQ(encryptedString(units({0xE000})), units({0xC001}));
    EXPECT_EQ(encryptedString(QString::fromUtf8("😀")), units({0xB07B, 0xBC01}));
    EXPECT_EQ(decryptedString(units({0xB07B, 0xBC01})), QString::fromUtf8("😀"));
}

// Units whose rotation would be a lone surrogate (U+6C00-6FFF, U+EC00-EFFF)
// used to be stored as one and came back from every property list as "?".
TEST(StringScramble, EverySecretReadsBackFromEachPropertyListForm)
{
    TestRoot root;
    const QString secrets[] = {
        QString::fromUtf8("水"), QString::fromUtf8("海"), QString::fromUtf8("漢"), units({0xEC00}),
        QString::fromUtf8("😀"), QString("plain ASCII p@ss"),
        QString::fromUtf8("pw水海😀漢") + units({0xEFFF, 0x6FFF, 0x6C00}),
        units({0xD800, 0xDC00}) + units({0xD800}) + QString::fromUtf8("水"),   // a pair, a lone half
    };
    for (const QString &secret : secrets) {
        const QString stored = encryptedString(secret);
        // Not even the halves of a pair: rotated, they are not surrogates.
        EXPECT_FALSE(std::any_of(stored.begin(), stored.end(), [](QChar c) { return c.isSurrogate(); }))
            << "stored form of " << secret.toStdString() << " holds a surrogate";
        const QVariantMap value{{"Password", stored}};
        const QString xml = root.file("/secret.plist"), binary = root.file("/secret.bplist"),
                      archive = root.file("/secret.archive");
        ASSERT_TRUE(PropertyList::writeFile(xml, value, PropertyList::Format::Xml));
        ASSERT_TRUE(PropertyList::writeFile(binary, value, PropertyList::Format::Binary));
        ASSERT_TRUE(KeyedArchive::writeFile(archive, "root", value));
        const QString fromXml = PropertyList::readDictionary(xml).value("Password").toString();
        const QString fromBinary = PropertyList::readDictionary(binary).value("Password").toString();
        const QString fromArchive = KeyedArchive::readFile(archive, "root").toMap().value("Password").toString();
        EXPECT_EQ(decryptedString(fromXml), secret) << secret.toStdString();
        EXPECT_EQ(decryptedString(fromBinary), secret) << secret.toStdString();
        EXPECT_EQ(decryptedString(fromArchive), secret) << secret.toStdString();
    }
    // The escaped form, pinned: an introducer, then the rotation with its
    // top bit flipped.
    EXPECT_EQ(encryptedString(QString::fromUtf8("水")), units({0xB001, 0x5868}));
    EXPECT_EQ(encryptedString(units({0xEC00})), units({0xB001, 0x5801}));
}

// Every unit, alone and before each kind of neighbour, reads back exactly,
// and a stored form written before (a text without lone surrogates, only
// units with writable rotations) reads back as it always did.
TEST(StringScramble, EveryUnitRoundTripsAndOldFormsReadAsBefore)
{
    const QString neighbours[] = {QString(), QString("a"), units({0xDC00}), units({0x2C00}), units({0xD800})};
    for (uint u = 0; u <= 0xFFFF; ++u) {
        for (const QString &after : neighbours) {
            const QString text = QString(QChar(char16_t(u))) + after;
            ASSERT_EQ(decryptedString(encryptedString(text)), text) << std::hex << u;
        }
    }
    // An old stored form of a surrogate pair begins with the introducer.
    const QString linearB = units({0xD800, 0xDC00});   // U+10000
    const QString oldForm = units({0xB001, 0xB801});
    EXPECT_EQ(decryptedString(oldForm), linearB);
    EXPECT_EQ(decryptedString(oldForm + units({0x00C2})), linearB + "a");
}

TEST(StringScramble, RoundTripsUnitsWithTheTopBitSet)
{
    const QString secret = QString::fromUtf8("密码パスワード") + units({0x8000, 0xFFFF, 0x0000})
                           + QString::fromUtf8("😀");
    const QString stored = encryptedString(secret);
    EXPECT_EQ(stored.size(), secret.size());
    EXPECT_NE(stored, secret);
    EXPECT_EQ(decryptedString(stored), secret);
    EXPECT_EQ(encryptedString(units({0x8000})), units({0x0001}));   // rotated, not lost
    EXPECT_EQ(encryptedString(units({0xFFFF})), units({0xFFFF}));
}

TEST(StringScramble, EmptyStaysEmptyAndNullStaysNull)
{
    EXPECT_TRUE(encryptedString(QString("")).isEmpty());
    EXPECT_FALSE(encryptedString(QString("")).isNull());
    EXPECT_TRUE(decryptedString(QString()).isNull());
}

// ---- Versions ----------------------------------------------------------------

TEST(StringVersions, GeneralOrder)
{
    struct Case { const char *a, *b; int expected; };
    const Case cases[] = {
        {"1.2", "1.2", 0},      {"1.2", "1.2.0", -1},  {"1.2.0", "1.2", 0},
        {"1.10", "1.9", 1},     {"1.9", "1.10", -1},   {"2", "10", -1},
        {"1.2.5", "1.2", 1},    {"1.3", "1.2.9", 1},   {"1.x", "1.0", 0},
        {"1.x", "1.1", -1},     {"", "0", 0},          {"3.5.10", "3.5.9.9", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compareToVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;

    EXPECT_TRUE(isOlderThanVersion("1.2", "1.3"));
    EXPECT_TRUE(isNewerThanVersion("1.10", "1.9"));
    EXPECT_TRUE(isEqualToVersion("1.2.0", "1.2"));
    EXPECT_TRUE(isEqualOrOlderThanVersion("1.2", "1.2"));
    EXPECT_FALSE(isEqualOrOlderThanVersion("1.3", "1.2"));
    EXPECT_TRUE(isEqualOrNewerThanVersion("1.3", "1.2"));
    EXPECT_FALSE(isEqualOrNewerThanVersion("1.2", "1.3"));
}

TEST(StringVersions, ProductOrderIgnoresTheBuildNumber)
{
    struct Case { const char *a, *b; int expected; };
    const Case cases[] = {
        {"3.5.10.59", "3.5.10.60", 0}, {"3.5.9.1", "3.5.10.0", -1}, {"3.6.0", "3.6", 1},
        {"4", "5", 0},                 {"3.6", "3.6.0", -1},        {"3.6.1.0", "3.6.0.9", 1},
        {"3.6.0.1", "3.6.0.1", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compareToSolvaneVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_TRUE(isOlderThanSolvaneVersion("3.5.9.1", "3.5.10.0"));
    EXPECT_FALSE(isOlderThanSolvaneVersion("3.5.10.59", "3.5.10.60"));
}

// ---- Patterns ----------------------------------------------------------------

TEST(StringPatterns, EscapedPatternOfATypedName)
{
    struct Case { const char *name, *pattern; };
    const Case cases[] = {
        {"a?b", "*a*b*"},       {"x_y", "*x\\_y*"},   {"  report  ", "*report*"},
        {"*a*", "*a*"},         {"a|b", "*a\\|b*"},   {"a\\b", "*a\\\\b*"},
        {"", "*"},              {"***", "***"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(escapedPattern(QString::fromUtf8(c.name)), QString::fromUtf8(c.pattern)) << c.name;
}

TEST(StringPatterns, WildcardMatchIsCaseInsensitiveAndLiteralOtherwise)
{
    struct Case { const char *text, *pattern; bool match; };
    const Case cases[] = {
        {"My Report.txt", "report", true},   {"My Report.txt", "summary", false},
        {"a", "?", true},                    {"ab", "?", false},
        {"", "?", false},                    {"NOTES.TXT", "*.txt", true},
        {"notes.txt.bak", "*.txt", false},   {"xxabc", "a?c", true},
        {"xxabcx", "a?c", false},            {"dir\\file", "r\\f", true},
        {"dirXfile", "r\\f", false},         {"a.b", "a.b", true},
        {"axb", "a.b", false},               {"[x]", "[x]", true},
        {"x", "[x]", false},                 {"ÉCOLE", "école", true},
        {"a😀b", "a?b", true},               {"anything", "*", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isStringMatchesExpression(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern)), c.match)
            << c.text << " ~ " << c.pattern;
    EXPECT_FALSE(isStringMatchesExpression("abc", QString()));
    EXPECT_FALSE(isStringMatchesExpression("abc", ""));
}

TEST(StringPatterns, LongInputsDoNotBacktrackWithoutBound)
{
    const QString text(20000, QLatin1Char('a'));
    EXPECT_FALSE(isStringMatchesExpression(text, "*a*a*a*a*a*a*a*b"));
}

// ---- Path relations ------------------------------------------------------------

TEST(StringPaths, ContainmentRespectsFolderBoundaries)
{
    EXPECT_FALSE(isChildOfFolder("/a/b", "/a/bc"));
    EXPECT_TRUE(isChildOfFolder("/a/b", "/a/b/c"));
    EXPECT_FALSE(isChildOfFolder("/a/b", "/a/b"));
    EXPECT_FALSE(isChildOfFolder("/a/b", "/A/b/c"));
    EXPECT_TRUE(isChildOfFolder("/", "/etc"));
    EXPECT_FALSE(isChildOfFolder("", "/etc"));

    EXPECT_TRUE(isSubFolderOfFolder("/a/b", "/a/b"));
    EXPECT_TRUE(isSubFolderOfFolder("/a/b/c", "/a/b"));
    EXPECT_FALSE(isSubFolderOfFolder("/a/bc", "/a/b"));
    EXPECT_FALSE(isSubFolderOfFolder("/a", "/a/b"));
    EXPECT_TRUE(isSubFolderOfFolder("/a", "/"));
    EXPECT_FALSE(isSubFolderOfFolder("/a", ""));

    EXPECT_TRUE(isSuperStringOf("/a/b/c", "/a/b/c"));
    EXPECT_TRUE(isSuperStringOf("/a/b/c", "/a"));
    EXPECT_TRUE(isSuperStringOf("/a/b/c/", "/a/b/"));
    EXPECT_TRUE(isSuperStringOf("/a/b/c", "/"));
    EXPECT_FALSE(isSuperStringOf("/a/bc/d", "/a/b"));
    EXPECT_FALSE(isSuperStringOf("/a/b", "/a/b/c"));
    EXPECT_FALSE(isSuperStringOf("/x/y", "/a"));

    EXPECT_TRUE(isChildOfHiddenFolder("/home/u/.cache/x"));
    EXPECT_FALSE(isChildOfHiddenFolder("/home/u/a.b"));

    EXPECT_FALSE(fileVisible("/a/."));
    EXPECT_FALSE(fileVisible("/a/../"));
    EXPECT_FALSE(fileVisible(".."));
    EXPECT_TRUE(fileVisible("/a/.hidden"));
    EXPECT_TRUE(fileVisible("/a/b"));
}

TEST(StringPaths, HighestMissingLevelBelowTheStopFolder)
{
    TestRoot root;
    const QString top = root.makeDir("/data");
    root.makeDir("/data/a");

    QString missing = "untouched";
    EXPECT_TRUE(isAnyNonExistentDirectoryInPath(top + "/a/b/c/d", top, &missing));
    EXPECT_EQ(missing, top + "/a/b");

    missing = "untouched";
    EXPECT_FALSE(isAnyNonExistentDirectoryInPath(top + "/a", top, &missing));
    EXPECT_EQ(missing, "untouched");

    // The stop folder itself is never examined.
    const QString gone = root.file("/gone");
    EXPECT_TRUE(isAnyNonExistentDirectoryInPath(gone + "/x/y", gone, &missing));
    EXPECT_EQ(missing, gone + "/x");

    // A dangling symbolic link is something that is there.
    ASSERT_TRUE(QFile::link(root.file("/nowhere"), top + "/a/link"));
    EXPECT_FALSE(isAnyNonExistentDirectoryInPath(top + "/a/link", top));
}

TEST(StringPaths, SystemItemsOfTheSystemAndOfVolumes)
{
    TestRoot root;
    SettingsKeyTable::reset();   // the built-in table's volume roots
    struct Case { const char *path; bool system; };
    const Case cases[] = {
        {"/tmp", true},                          {"/etc", true},
        {"/Temporary Items", true},              {"/tmp/x", false},
        {"/home/alice/Trash", false},            {"/media/alice/Data/Trash/x", true},
        {"/media/alice/Data/Trash", true},       {"/media/alice/Data", false},
        {"/media/alice/Trash", false},           {"/media/alice/Data/Documents", false},
        {"/run/media/bob/Stick/System", true},   {"/mnt/usb/tmp", true},
        {"/mnt/tmp", false},                     {"/mnt/usb/Desktop DB", true},
        {"/mnt/usb/trash", false},               {"/media/Trash", false},
        {"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isOSFile(c.path), c.system) << c.path;
        if (*c.path) {
            EXPECT_EQ(isOSFile(root.file(c.path)), c.system) << "rooted " << c.path;
        }
    }
}

TEST(StringPaths, IsDirFollowsLinksToFolders)
{
    TestRoot root;
    const QString dir = root.makeDir("/d");
    const QString file = root.writeFile("/f", "x");
    ASSERT_TRUE(QFile::link(dir, root.file("/link")));
    EXPECT_TRUE(isDir(dir));
    EXPECT_TRUE(isDir(root.file("/link")));
    EXPECT_FALSE(isDir(file));
    EXPECT_FALSE(isDir(root.file("/missing")));
    EXPECT_FALSE(isDir(""));
}

// ---- Escaping ------------------------------------------------------------------

TEST(StringEscaping, QuotesAndStoredPathForm)
{
    EXPECT_EQ(escapeDoubleQuotes("say \"hi\""), "say \"\"hi\"\"");
    EXPECT_EQ(posixPathForString("`~!#&*()[]?';<>"), "\\`\\~\\!\\#\\&\\*\\(\\)\\[\\]\\?\\'\\;\\<\\>");
    EXPECT_EQ(posixPathForString("/a b/$x|\"\\"), "/a b/$x|\"\\");
}

TEST(StringEscaping, PercentEscapesForFormValuesPathsAndShares)
{
    const QString listed = QString::fromUtf8("~,!'\"();:@&=+$/?%#[]{}<>^ ");
    const QString key = stringByAddingRFC3875PercentEscapesUsingEncodingForKey(listed);
    EXPECT_EQ(key, "%7E%2C%21%27%22%28%29%3B%3A%40%26%3D%2B%24%2F%3F%25%23%5B%5D%7B%7D%3C%3E%5E%20");
    EXPECT_EQ(stringByAddingRFC3875PercentEscapesUsingEncodingForKey(QString::fromUtf8("a-b.c_d é*")),
              "a-b.c_d%20%C3%A9%2A");

    EXPECT_EQ(stringByAddingRFC3875PercentEscapesUsingEncoding(";?:@&=$+{}<>,"),
              "%3B%3F%3A%40%26%3D%24%2B%7B%7D%3C%3E%2C");
    EXPECT_EQ(stringByAddingRFC3875PercentEscapesUsingEncoding(QString::fromUtf8("/a b/x_y~(1)!*'#")),
              "/a%20b/x_y~(1)!*'%23");
    EXPECT_EQ(stringByAddingRFC3875PercentEscapesUsingEncodingForShare("/x_y ;"), "/x%5Fy%20%3B");
}

// ---- Text surgery --------------------------------------------------------------

TEST(StringSurgery, TextBetweenMarkers)
{
    struct Case { const char *text, *start, *end; bool backward; const char *result; };
    const Case cases[] = {
        {"[abc]", "[", "]", false, "abc"},        {"[abc", "[", "]", false, ""},
        {"abc]", "[", "]", false, ""},            {"x]y[z]", "[", "]", false, ""},
        {"[]", "[", "]", false, ""},              {"<<a>><<b>>", "<<", ">>", false, "a"},
        {"<<a>><<b>>", "<<", ">>", true, "b"},    {"[a][b]", "[", "]", true, "b"},
        {"abc", "", "c", false, ""},
    };
    for (const Case &c : cases) {
        const QString r = subStringFromString(c.text, c.start, c.end, c.backward);
        EXPECT_EQ(r, c.result) << c.text << " " << c.start << c.end << c.backward;
        EXPECT_FALSE(r.isNull());
    }
}

TEST(StringSurgery, NumberFormatGroupsLastThreeThenTwos)
{
    struct Case { const char *text, *result; };
    const Case cases[] = {
        {"9876543", "98,76,543"}, {"-5", "0"},       {"0", "0"},           {"123", "123"},
        {"1234", "1,234"},        {"12345", "12,345"}, {"123456", "1,23,456"}, {"12abc", "12"},
        {" 42", "42"},            {"abc", "0"},      {"2.5", "2"},          {"3.5", "4"},
        {"1e3", "1,000"},         {"", "0"},         {"123456789012", "1,23,45,67,89,012"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(numberFormat(c.text), c.result) << c.text;
}

TEST(StringSurgery, CuttingCharactersAndPathComponents)
{
    EXPECT_EQ(removeTrailingCharacter("/a/"), "/a");
    EXPECT_EQ(removeTrailingCharacter("/"), "");
    EXPECT_EQ(removeTrailingCharacter(""), "");
    EXPECT_EQ(removeLeadingCharacter("/a"), "a");
    EXPECT_EQ(removeLeadingCharacter(""), "");
    EXPECT_EQ(trimFirstLastCharacters("'name'"), "name");
    EXPECT_EQ(trimFirstLastCharacters("''"), "");
    EXPECT_EQ(trimFirstLastCharacters("x"), "");   // too short: nothing, not a crash
    EXPECT_EQ(trimCharactersAtFirstandLast(" \t a b \r\n", "ignored"), "a b");

    struct Case { const char *path, *result; };
    const Case cases[] = {
        {"/a/b/c", "/b/c"}, {"a/b", "b"}, {"/a", ""}, {"", ""}, {"a", ""}, {"/a/", "/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(removeFirstPathComponent(c.path), c.result) << c.path;
}

TEST(StringSurgery, ReversingAndDescendingComparison)
{
    EXPECT_EQ(reverseString("abc"), "cba");
    const QString emoji = QString::fromUtf8("a😀");
    EXPECT_EQ(reverseString(emoji), units({0xDE00, 0xD83D, u'a'}));   // units, as documented
    EXPECT_EQ(ReverseString(QString::fromUtf8("a😀b")), QString::fromUtf8("b😀a"));
    EXPECT_EQ(ReverseString(QString::fromUtf8("xe\u0301y")), QString::fromUtf8("ye\u0301x"));
    EXPECT_EQ(ReverseString(""), "");

    EXPECT_EQ(compareSort("a", "b"), 1);
    EXPECT_EQ(compareSort("b", "a"), -1);
    EXPECT_EQ(compareSort("a", "a"), 0);
    QStringList names{"b", "c", "a"};
    std::sort(names.begin(), names.end(), [](const QString &x, const QString &y) { return compareSort(x, y) < 0; });
    EXPECT_EQ(names, QStringList({"c", "b", "a"}));
}

// ---- Text files ----------------------------------------------------------------

TEST(StringFiles, SaveIsAtomicOwnerOnlyAndReadsBack)
{
    TestRoot root;
    const QString path = root.file("/HVKey.txt");
    const QString text = encryptedString(QString::fromUtf8("clé 密钥"));
    QString error;
    ASSERT_TRUE(saveToFile(text, path, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(loadStringFromFile(path), text);

    ASSERT_TRUE(saveToFile("second", path, &error, 0644));
    EXPECT_EQ(modeOf(path), mode_t(0644));
    EXPECT_EQ(loadStringFromFile(path), "second");
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files), QStringList({"HVKey.txt"}));   // no temp left

    // A lone surrogate cannot be UTF-8: it is replaced, the rest is kept.
    ASSERT_TRUE(saveToFile(QString("a") + QChar(0xD800) + "b", path));
    EXPECT_EQ(loadStringFromFile(path), QString::fromUtf8("a\uFFFDb"));
}

TEST(StringFiles, FailuresAreReportedNotHidden)
{
    TestRoot root;
    QString error;
    EXPECT_FALSE(saveToFile("x", root.file("/no/such/folder/f.txt"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(saveToFile("x", "", &error));

    error.clear();
    EXPECT_TRUE(loadStringFromFile(root.file("/missing.txt"), &error).isNull());
    EXPECT_FALSE(error.isEmpty());

    const QString bad = root.writeFile("/bad.txt", QByteArray("ok\xff\xfe", 4));
    EXPECT_TRUE(loadStringFromFile(bad).isNull());

    const QString empty = root.writeFile("/empty.txt", QByteArray());
    const QString content = loadStringFromFile(empty);
    EXPECT_FALSE(content.isNull());
    EXPECT_TRUE(content.isEmpty());
}
