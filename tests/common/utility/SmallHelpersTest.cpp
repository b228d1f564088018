// The video-file collector, the string-encode form and the pattern helpers.
#include "utility/HVRegExpMatcher.h"
#include "utility/PathNesting.h"
#include "utility/VideoCGICallController.h"
#include "user/urlEncode.h"

#include <gtest/gtest.h>

#include <regex.h>

TEST(SmallHelpersTest, VideoFilesByExtension)
{
    VideoCGICallController controller;
    for (const char *path : {"/m/a.MOV", "/m/b.mkv", "/m/c.mp4", "/m/noext", "/m/.mov", "/m/d.3gpp"})
        controller.addFiles(QString::fromLatin1(path));
    EXPECT_EQ(controller.fileList(), (QStringList{QStringLiteral("/m/a.MOV"), QStringLiteral("/m/c.mp4"),
                                                  QStringLiteral("/m/d.3gpp")}));
}

TEST(SmallHelpersTest, StringEncodeForm)
{
    EXPECT_EQ(urlEncode::encodePerRequirementForRUZEncoding(QString()), QString());
    const struct {
        const char *text;
        const char *framed;
    } cases[] = {{"abc", "10000000003abc#"}, {"abcd", "40000000004abcd####"}, {"ab", "20000000002ab##"}};
    for (const auto &c : cases) {
        const QByteArray once = QByteArray(c.framed).toBase64();
        EXPECT_EQ(urlEncode::encodePerRequirementForRUZEncoding(QString::fromLatin1(c.text)),
                  QString::fromLatin1(once.toBase64()))
            << c.text;
    }
}

TEST(SmallHelpersTest, PatternHelpers)
{
    using namespace HVRegExpMatcher;
    EXPECT_TRUE(matchedByPattern(QStringLiteral("Holiday Photos"), QStringLiteral("^holiday")));
    EXPECT_FALSE(matchedByPattern(QStringLiteral("Holiday"), QStringLiteral("^day")));
    EXPECT_FALSE(matchedByPattern(QStringLiteral("x"), QStringLiteral("(")));   // does not compile
    EXPECT_EQ(substringMatchedByPattern(QString::fromUtf8("Café 2024.jpg"), QStringLiteral("[0-9]+")), QStringLiteral("2024"));
    EXPECT_FALSE(substringMatchedByPattern(QStringLiteral("abc"), QStringLiteral("[0-9]")));
    const std::optional<QStringList> parts =
        substringsCapturedByPattern(QString::fromUtf8("naïve-12"), QStringLiteral("(.*)-([0-9]+)(x)?"));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 4);
    EXPECT_EQ(parts->at(0), QString::fromUtf8("naïve-12"));
    EXPECT_EQ(parts->at(1), QString::fromUtf8("naïve"));
    EXPECT_EQ(parts->at(2), QStringLiteral("12"));
    EXPECT_TRUE(parts->at(3).isNull());
    EXPECT_TRUE(matchedByPattern(QStringLiteral("a\nb"), QStringLiteral("^b"), REG_NEWLINE));

    EXPECT_EQ(escapedPattern(QStringLiteral("*report")), QStringLiteral("*report*"));
    EXPECT_EQ(escapedPattern(QStringLiteral(" a?b|c_d\\ ")), QStringLiteral("* a*b\\|c\\_d\\\\ *"));
}

TEST(SmallHelpersTest, PathNestingGoesByComponents)
{
    struct Case {
        const char *path, *folder;
        bool inside, below;
    } cases[] = {
        {"/a/b", "/a/b", true, false},
        {"/a/b/c", "/a/b", true, true},
        {"/a/bc", "/a/b", false, false},  // a sibling named alike
        {"/a/b/c", "/a/b/", true, true},  // a trailing slash names the folder
        {"/a/b", "/a/b/", true, false},
        {"/x", "/", true, true},
        {"/", "/", true, false},
        {"x", "/", false, false},  // a relative path is in no folder
        {"/a", "", false, false},  // an empty folder holds nothing
        {"/a", "/a/b", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
        EXPECT_EQ(PathNesting::inside(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.inside);
        EXPECT_EQ(PathNesting::below(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.below);
    }
}
