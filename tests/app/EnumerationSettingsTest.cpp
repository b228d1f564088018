// The per-user enumeration settings: mended after an over-installation,
// written once for a user without an entry, the user's own 0600 file.
#include "AppTestSupport.h"

#include "EnumerationSettings.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using EnumerationSettingsTest = ApplicationFixture;

TEST_F(EnumerationSettingsTest, OverInstallationMendsTheCheckCountAndFrequency)
{
    const QString path = root.file("/home/alice/EnumerationVerifySelection.plist");
    EXPECT_FALSE(EnumerationSettings::checkOverInstallationForVerifySelection(path, "alice")); // no file: nothing
    EXPECT_FALSE(QFileInfo::exists(path));
    QDir().mkpath(QFileInfo(path).path());

    struct Case {
        const char *count;
        const char *frequency;
        const char *expected;
    };
    const QList<Case> cases{{"2", "Hours", "2"}, {"5", "Hours", "1"}, {"3", "Hours", "1"}, {"5", "Days", "5"},
                            {"0", "Days", "1"}, {"-1", "Hours", "1"}};
    const QDateTime when(QDate(2026, 3, 1), QTime(8, 30));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.count) + " " + c.frequency);
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"alice", QVariantMap{{"VerifySelection", c.count},
                                                                                     {"EnumerationFrequency", c.frequency},
                                                                                     {"EnumerationTime", when}}},
                                                               {"bob", QVariantMap{{"VerifySelection", "7"}}}}));
        EXPECT_TRUE(EnumerationSettings::checkOverInstallationForVerifySelection(path, "alice"));
        const QVariantMap all = PropertyList::readDictionary(path);
        const QVariantMap entry = all.value("alice").toMap();
        EXPECT_EQ(entry.value("VerifySelection").toString(), QString::fromLatin1(c.expected));
        EXPECT_EQ(entry.value("EnumerationFrequency").toString(), QStringLiteral("Days"));
        EXPECT_EQ(entry.value("EnumerationTime").toDateTime(), when);
        EXPECT_EQ(all.value("bob").toMap().value("VerifySelection").toString(), QStringLiteral("7"));
    }
}

TEST_F(EnumerationSettingsTest, FirstSettingsOnceAndPrivate)
{
    const QString path = root.file("/home/alice/EnumerationVerifySelection.plist");
    QDir().mkpath(QFileInfo(path).path());
    const QDateTime now(QDate(2026, 3, 1), QTime(8, 30, 15, 640));
    ASSERT_TRUE(EnumerationSettings::writeFirstSettings(path, "alice", now));
    const QVariantMap entry = PropertyList::readDictionary(path).value("alice").toMap();
    EXPECT_EQ(entry.value("VerifySelection").toString(), QStringLiteral("1"));
    EXPECT_EQ(entry.value("EnumerationFrequency").toString(), QStringLiteral("Days"));
    EXPECT_EQ(entry.value("EnumerationTime").toDateTime(), QDateTime(QDate(2026, 3, 1), QTime(8, 30, 15)));
    EXPECT_EQ(entry.value("LastEnumeratedTime").toDateTime(), QDateTime(QDate(2026, 3, 1), QTime(8, 30, 15)));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
    // An entry already there stays as it is.
    EXPECT_FALSE(EnumerationSettings::writeFirstSettings(path, "alice", now.addDays(3)));
    EXPECT_EQ(PropertyList::readDictionary(path).value("alice").toMap().value("EnumerationTime").toDateTime(),
              QDateTime(QDate(2026, 3, 1), QTime(8, 30, 15)));
}
