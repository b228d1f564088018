// Sizes of folders and the exclusion rules.
#include "TestRoot.h"

#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>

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
