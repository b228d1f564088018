// The one reading of backup-set entries: clean text is taken, anything
// else is refused whole with its reason, in both forms the sets are kept in.
#include "foundation/BackupSetEntries.h"

#include "platform/PropertyList.h"

#include <gtest/gtest.h>

namespace {

// The bytes are spliced in raw, so a NUL or a bare 0xFF reaches the parser just as a damaged file
// would hold it.
QVariant fromXml(const QByteArray &values)
{
    return PropertyList::fromData("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + values
                                  + "</plist>\n");
}

TEST(BackupSetEntries, AListTakesCleanTextAndRefusesTheRestWhole)
{
    // Seven members go in: two are taken, four are refused, and the empty string appears in
    // neither list. The NUL is added as a char because a C string literal would end at it.
    const BackupSetEntries::Entries read = BackupSetEntries::fromList(
        fromXml(QByteArray("<array><string>/home/u/a</string><string>/home/u/t") + '\0'
                + "/../etc</string><string>/home/u/caf\xff</string><integer>5</integer><string></string><dict/>"
                  "<string>/home/u/caf\xc3\xa9</string></array>"));
    EXPECT_EQ(read.paths, (QStringList{"/home/u/a", QStringLiteral("/home/u/caf\u00e9")}));
    QStringList reasons;
    for (const BackupSetEntries::Refused &r : read.refused)
        reasons << r.reason;
    EXPECT_EQ(reasons, (QStringList{"the entry holds a NUL byte", "the entry is not valid UTF-8 text",
                                    "the entry is not text", "the entry is not text"}));
    // first() needs a non-empty list, so the test stops here if nothing was refused.
    ASSERT_FALSE(read.refused.isEmpty());
    EXPECT_TRUE(read.refused.first().shown.startsWith(QLatin1String("/home/u/t\\0")));
}

TEST(BackupSetEntries, AnOrderEndsAtItsFirstGapAndRefusesABadEntryWithoutEndingThere)
{
    // Key "1" is refused and reading goes on to "2". Key "3" is absent, so "/after the gap" at "4"
    // is neither taken nor refused.
    const QVariantMap order{{"0", "/a"}, {"1", QVariant(qint64(7))}, {"2", "/b"}, {"4", "/after the gap"}};
    const BackupSetEntries::Entries read = BackupSetEntries::fromOrder(order);
    EXPECT_EQ(read.paths, (QStringList{"/a", "/b"}));
    ASSERT_EQ(read.refused.size(), 1);
    EXPECT_EQ(read.refused.first().reason, "the entry is not text");
}

} // namespace
