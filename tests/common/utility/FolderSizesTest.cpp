// Sizes of folders and the exclusion rules.
#include "TestRoot.h"

#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

namespace {

QVariantMap exclusions(const QVariantMap &user, bool hidden = false)
{
    return {{QStringLiteral("alice"), QVariantMap{{QStringLiteral("User specified Exclusion"), user}}},
            {QStringLiteral("enableExcludeHiddenFilesKey"), hidden}};
}

TEST(FolderSizesTest, TreeSizesCountEveryFileOnce)
{
    TestRoot root;
    for (int i = 0; i < 600; ++i)
        root.writeFile(QStringLiteral("/data/d%1/f%2.bin").arg(i % 7).arg(i), QByteArray(i % 50 + 1, 'x'));
    QFile::link(root.file(QStringLiteral("/data/d0/f0.bin")), root.file(QStringLiteral("/data/link")));
    quint64 expected = 0;
    for (int i = 0; i < 600; ++i)
        expected += quint64(i % 50 + 1);
    const QString data = root.file(QStringLiteral("/data"));
    EXPECT_EQ(HVUtility::fastFolderSizeAtFSRef(data), expected);   // the link adds nothing
    EXPECT_EQ(HVUtility::getFolderSize(data), std::optional<quint64>(expected));
    EXPECT_EQ(HVUtility::fastFolderSizeAtFSRef(root.file(QStringLiteral("/missing"))), 0u);
    EXPECT_EQ(HVUtility::getFolderSize(root.file(QStringLiteral("/missing"))), std::nullopt);
    EXPECT_EQ(HVUtility::calculateTotalSizeInArray({}), 0u);
    EXPECT_EQ(HVUtility::calculateTotalSizeInArray({data, root.file(QStringLiteral("/data/d1/f1.bin")),
                                                    root.file(QStringLiteral("/nothing"))}),
              expected + 2);

    // "/" is the used space of the volume, not a walk.
    struct statvfs sv;
    ASSERT_EQ(::statvfs(QFile::encodeName(Paths::rooted(QStringLiteral("/"))).constData(), &sv), 0);
    const quint64 used = quint64(sv.f_blocks - sv.f_bfree) * sv.f_frsize;
    const quint64 measured = HVUtility::getFolderSize(QStringLiteral("/")).value_or(0);
    EXPECT_NEAR(double(measured), double(used), double(used) * 0.01 + 1e7);
}

TEST(FolderSizesTest, ExclusionsGoByFolderBoundary)
{
    TestRoot root;
    Timing::FakeClock clock;   // the per-entry pause of the full walk
    Timing::setClock(&clock);
    root.writeFile(QStringLiteral("/t/b/one.txt"), QByteArray(100, 'a'));
    root.writeFile(QStringLiteral("/t/bc/two.txt"), QByteArray(10, 'a'));
    root.writeFile(QStringLiteral("/t/.hidden/three.txt"), QByteArray(1, 'a'));
    const QString b = root.file(QStringLiteral("/t/b"));
    const QVariantMap user{{QStringLiteral("User specified Exclusion"), QVariantMap{{b, true}}}};
    EXPECT_TRUE(HVUtility::shouldExcludeUserFile(b, user));
    EXPECT_TRUE(HVUtility::shouldExcludeUserFile(b + QStringLiteral("/one.txt"), user));
    EXPECT_FALSE(HVUtility::shouldExcludeUserFile(root.file(QStringLiteral("/t/bc/two.txt")), user));
    EXPECT_FALSE(HVUtility::shouldExcludeUserFile(
        b, {{QStringLiteral("User specified Exclusion"), QVariantMap{{b, false}}}}));   // switched off

    const QString t = root.file(QStringLiteral("/t"));
    const quint64 all = HVUtility::calculateSizeOfFile(t);
    const auto sizeText = [&](const QVariantMap &ex) { return HVUtility::calculateSizeOfFile(t, QStringLiteral("alice"), ex); };
    EXPECT_EQ(sizeText(exclusions({})), HVUtility::formatedFileSizeAsString(QVariant::fromValue(all)));
    EXPECT_NE(sizeText(exclusions({{b, true}})), sizeText(exclusions({})));
    EXPECT_EQ(HVUtility::totalSizeOfUserExclusionForUser(QStringLiteral("alice"), exclusions({{b, true}})),
              HVUtility::calculateSizeOfFile(b));
    EXPECT_EQ(HVUtility::totalSizeOfUserExclusionForUser(QString(), exclusions({{b, true}})), 0u);
    EXPECT_TRUE(HVUtility::shouldExcludeHiddenFile(root.file(QStringLiteral("/t/.hidden/three.txt")), exclusions({}, true)));
    EXPECT_FALSE(HVUtility::shouldExcludeHiddenFile(root.file(QStringLiteral("/t/.hidden/three.txt")), exclusions({})));
    Timing::setClock(nullptr);
}

// The size attributes of every entry below the folder, as the file system
// gives them (a folder's own size differs between file systems).
quint64 entriesBelow(const QString &folder)
{
    quint64 total = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st;
        if (::lstat(QFile::encodeName(it.next()).constData(), &st) == 0)
            total += quint64(st.st_size);
    }
    return total;
}

// A folder's size is that of its contents: the folder's own entry is never
// added, neither for the whole tree nor for an excluded folder.
TEST(FolderSizesTest, AFolderWeighsItsContentsOnly)
{
    TestRoot root;
    Timing::FakeClock clock;   // the per-entry pause of the full walk
    Timing::setClock(&clock);
    for (const char *sub : {"/t/s1", "/t/s2", "/t/s3", "/t/s4"})
        root.writeFile(QLatin1String(sub) + QStringLiteral("/f.txt"), QByteArray(150, 'x'));
    root.writeFile(QStringLiteral("/home/alice/.h/f.txt"), QByteArray(40, 'x'));
    root.writeFile(QStringLiteral("/home/alice/a/b/f.txt"), QByteArray(10, 'x'));
    const QString t = root.file(QStringLiteral("/t"));
    const QString hidden = root.file(QStringLiteral("/home/alice/.h"));
    const QString ab = root.file(QStringLiteral("/home/alice/a/b"));
    const QString lone = root.writeFile(QStringLiteral("/home/alice/lone.bin"), QByteArray(7, 'x'));
    const QVariantMap both{{QStringLiteral("alice"),
                            QVariantMap{{QStringLiteral("Default Exclusion"), QVariantMap{{hidden, true}, {lone, true}}},
                                        {QStringLiteral("User specified Exclusion"), QVariantMap{{ab, true}}}}}};
    struct Case {
        const char *what;
        quint64 measured, expected;
    };
    const Case cases[] = {
        {"a tree: its four folders and four files", HVUtility::calculateSizeOfFile(t), entriesBelow(t)},
        {"an excluded folder and an excluded file", HVUtility::totalSizeOfDefaultExclusionForUser(QStringLiteral("alice"), both), 47},
        {"an excluded folder two levels down", HVUtility::totalSizeOfUserExclusionForUser(QStringLiteral("alice"), both), 10},
        {"an empty folder", HVUtility::calculateSizeOfFile(root.makeDir(QStringLiteral("/empty"))), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.measured, c.expected);
    }
    // The walk with exclusions counts the same entries.
    EXPECT_EQ(HVUtility::calculateSizeOfFile(t, QStringLiteral("alice"), both),
              HVUtility::formatedFileSizeAsString(QVariant::fromValue(entriesBelow(t))));
    Timing::setClock(nullptr);
}

TEST(FolderSizesTest, SwitchesFromSettingsFiles)
{
    TestRoot root;
    EXPECT_TRUE(HVUtility::shouldExcludeSystemFiles());
    root.writeFile(Paths::unrooted(Paths::standardize(QStringLiteral("~/.local/share/Solvane/IncludeSystemFiles"))), "");
    EXPECT_FALSE(HVUtility::shouldExcludeSystemFiles());
    EXPECT_FALSE(HVUtility::EnableExcludeHiddenFiles());
    const QStringList defaults = HVUtility::getUserProfileSpecificDefaultExclude();
    ASSERT_FALSE(defaults.isEmpty());
    for (const QString &d : defaults)
        EXPECT_TRUE(d.startsWith(QLatin1Char('/'))) << d.toStdString();
}

} // namespace
