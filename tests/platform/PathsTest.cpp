/*
 * Checks how absolute paths, home folders and tildes are mapped beneath a root folder, and which
 * names may stand as a single path component. Tests that declare a TestRoot build their expected
 * values from its path(). The one that wants no mapping clears SOLVANE_ROOT itself and puts it
 * back, because the environment is shared by the whole process.
 */
#include "platform/Paths.h"

#include "TestRoot.h"

#include <gtest/gtest.h>

TEST(Paths, RerootingIsIdempotentAndLeavesRelativePathsAlone)
{
    TestRoot root;
    const QString r = root.path();
    EXPECT_EQ(Paths::root(), r);
    EXPECT_EQ(Paths::rooted("/var/lib/solvane/x"), r + "/var/lib/solvane/x");
    // The second call gets r + "/var/x", sees that it already lies under the root and returns it
    // as it is, not r + r + "/var/x".
    EXPECT_EQ(Paths::rooted(Paths::rooted("/var/x")), r + "/var/x");
    EXPECT_EQ(Paths::rooted("relative/x"), "relative/x");
    EXPECT_EQ(Paths::rooted(""), "");
    EXPECT_EQ(Paths::unrooted(r + "/etc/x"), "/etc/x");
    EXPECT_EQ(Paths::unrooted(r), "/");
    EXPECT_EQ(Paths::unrooted("/elsewhere"), "/elsewhere");
}

TEST(Paths, WithoutRootNothingMoves)
{
    // qgetenv gives an empty array for an unset variable, so the restore at the end skips that
    // case and the variable stays unset.
    const QByteArray saved = qgetenv("SOLVANE_ROOT");
    qunsetenv("SOLVANE_ROOT");
    EXPECT_EQ(Paths::rooted("/var/x"), "/var/x");
    EXPECT_FALSE(Paths::homeFolder("root").isEmpty());   // from the user database
    EXPECT_TRUE(Paths::homeFolder("no-such-user-solvane-test").isNull());
    if (!saved.isEmpty())
        qputenv("SOLVANE_ROOT", saved);
}

TEST(Paths, HomeFoldersAndTildeUnderRoot)
{
    TestRoot root;
    const QString r = root.path();
    EXPECT_EQ(Paths::homeFolder("alice"), r + "/home/alice");
    EXPECT_EQ(Paths::expandTilde("~/.local/share/Solvane", "alice"), r + "/home/alice/.local/share/Solvane");
    EXPECT_EQ(Paths::expandTilde("~bob/x", "alice"), r + "/home/bob/x");
    EXPECT_EQ(Paths::expandTilde("~", "alice"), r + "/home/alice");
    EXPECT_EQ(Paths::expandTilde("/abs/~x", "alice"), "/abs/~x");
    // A name that would climb out of the home folders is refused.
    EXPECT_TRUE(Paths::homeFolder("..").isNull());
    EXPECT_TRUE(Paths::homeFolder("a/b").isNull());
    // The refused name ".." leaves the text unexpanded here, where homeFolder answers with a null
    // string.
    EXPECT_EQ(Paths::expandTilde("~../x"), "~../x");
    EXPECT_EQ(Paths::standardize("~/a/./b//c/", "alice"), r + "/home/alice/a/b/c");
}

TEST(Paths, SafeNames)
{
    // The limit counts UTF-8 bytes, not QChars: 251 + 2 for é + 1 + 1 makes 255 bytes in 254
    // QChars and passes. With one more x the name has 255 QChars but 256 bytes and fails.
    const QString longest = QString(251, QChar('x')) + QString::fromUtf8("é@a");   // 255 bytes
    const QString tooLong = QString(252, QChar('x')) + QString::fromUtf8("é@a");    // 256 bytes
    struct Case { QString name; bool safe; } cases[] = {
        {"alice", true}, {"a.b@c d-e_f", true}, {"...", true},
        // Account names are e-mail addresses, with all their characters.
        {"a+b@example.com", true}, {"o'neil@example.com", true}, {"x%y!#$&*=?^`{|}~@example.com", true},
        {QString::fromUtf8("名前@例え.jp"), true}, {QString::fromUtf8("😀@example.com"), true},
        {"a\\b\"c;<>[]", true}, {longest, true},
        {".", false}, {"..", false}, {"", false}, {QString(), false},
        {"a/b", false}, {"/", false}, {"a\nb", false}, {"a\rb", false}, {"a\tb", false},
        {QString("a") + QChar(0) + "b", false}, {QString("a") + QChar(0x1B) + "b", false},
        {QString("a") + QChar(0x7F) + "b", false}, {QString("a") + QChar(0x85) + "b", false},
        {QString("a") + QChar(0x9F) + "b", false}, {QString("a") + QChar(0x2028) + "b", false},
        {QString("a") + QChar(0x2029) + "b", false}, {QString("a") + QChar(0xD800) + "b", false},
        {QString("a") + QChar(0xDC00), false}, {tooLong, false},
    };
    ASSERT_EQ(longest.toUtf8().size(), 255);
    for (const auto &c : cases)
        EXPECT_EQ(Paths::isSafeName(c.name), c.safe) << c.name.toStdString();
    // A home folder follows the same rule.
    TestRoot root;
    EXPECT_EQ(Paths::homeFolder("a+b"), root.path() + "/home/a+b");
    EXPECT_TRUE(Paths::homeFolder("a\nb").isNull());
}
