// The per-user settings codec: both number forms, the defaults of missing
// or out-of-range values, and writers that keep the other accounts' entries
// even when they save at the same time.
#include "SettingsTestSupport.h"

#include "usersettings/SettingsFiles.h"

#include <thread>

using namespace SettingsFiles;

// Puts literal values through the number readers and the defaults builder, then puts the account
// writer through real property lists on disk. The in-memory cases pin what a reader returns when a
// value is absent, unreadable or out of range. The writer cases seed a file, change one account's
// entry through a callback and read the whole file back, so damage to neighbouring entries would
// show. The last case runs two threads on one path, which comes out right only if reading,
// changing and writing act as one step.
TEST(SettingsFilesCodec, NumbersReadInEitherForm)
{
    struct Case {
        QVariant value;
        bool asBool;
        qint64 asInt;
    } cases[] = {
        {true, true, 1},
        {false, false, 0},
        {qint64(0), false, 0},
        {qint64(7), true, 7},
        {QStringLiteral("1"), true, 1},
        {QStringLiteral("0"), false, 0},
        {QStringLiteral("abc"), true, 99},   // not a number: the fallbacks
        {QVariant(), true, 99},
    };
    // The fallbacks are true and 99. No readable row holds 99, so seeing it proves that the text
    // could not be read as a number.
    for (const Case &c : cases) {
        EXPECT_EQ(boolValue(c.value, true), c.asBool) << c.value.toString().toStdString();
        EXPECT_EQ(intValue(c.value, 99), c.asInt) << c.value.toString().toStdString();
    }
}

TEST(SettingsFilesCodec, MissingAndOutOfRangeValuesTakeTheirDefaults)
{
    const AppDefaults empty = AppDefaults::fromEntry({});
    EXPECT_FALSE(empty.showHiddenFiles);
    EXPECT_TRUE(empty.uploadMultipleFileChunks);
    EXPECT_TRUE(empty.sleepWakeupMode);
    EXPECT_TRUE(empty.launchOnStartup);
    EXPECT_TRUE(empty.autoUpdate);
    EXPECT_EQ(empty.backupFailDays, 2);
    EXPECT_EQ(empty.notifyFailureValue, 5);
    EXPECT_EQ(empty.batteryPercent, 20);
    EXPECT_EQ(empty.numberOfDays, 30);
    EXPECT_EQ(empty.percentageOfFiles, 5);

    // Zero days and a negative count are both out of range here, while 0 for launchOnStartup is a
    // valid "off" and must survive.
    const AppDefaults odd = AppDefaults::fromEntry({{"BackupFailTextFieldValue", -3},
                                                    {"mNumberOfDays", 0},
                                                    {"ShowHiddenFilesKey", true},   // without its blank
                                                    {"launchOnStartup", 0}});
    EXPECT_EQ(odd.backupFailDays, 2);
    EXPECT_EQ(odd.numberOfDays, 30);
    EXPECT_FALSE(odd.showHiddenFiles) << "the key with its trailing blank is another key";
    EXPECT_FALSE(odd.launchOnStartup);
    // Zero is refused for this field just as -3 was: both give 2.
    EXPECT_EQ(AppDefaults::fromEntry({{"BackupFailTextFieldValue", 0}}).backupFailDays, 2);
    EXPECT_TRUE(AppDefaults::fromEntry({{"ShowHiddenFilesKey ", 1}}).showHiddenFiles);
}

class SettingsFilesWriters : public SettingsFixture {};

TEST_F(SettingsFilesWriters, AWriterReplacesOnlyItsOwnEntry)
{
    const QString path = SettingsViewController::appDefaultsPath();
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"other@example.com", QVariantMap{{"AutoUpdate", 0}}},
                                                          {"NotifyFaiulreValue", 8}}));
    // The account has no entry yet, so the writer has to create one. The second map holds the rest
    // of the file, which this callback leaves alone.
    ASSERT_TRUE(updateAccountEntry(path, QString::fromLatin1(kAccount), [](QVariantMap &e, QVariantMap &rest) {
        e.insert("AutoUpdate", 1);
        return true;
    }));
    QVariantMap file = PropertyList::readDictionary(path);
    EXPECT_EQ(file.value("other@example.com").toMap(), (QVariantMap{{"AutoUpdate", qint64(0)}}));
    EXPECT_EQ(file.value("NotifyFaiulreValue"), 8) << "only the tab's load moves top-level keys";
    EXPECT_EQ(file.value(QString::fromLatin1(kAccount)).toMap().value("AutoUpdate"), 1);
    EXPECT_EQ(modeOf(path), 0600u);

    // A name that could not be a path component names no entry: nothing is written.
    for (const char *bad : {"", "..", "a/b"})
        EXPECT_FALSE(updateAccountEntry(path, QString::fromLatin1(bad), [](QVariantMap &, QVariantMap &) { return true; }))
            << bad;
}

TEST_F(SettingsFilesWriters, WritersSavingAtOnceLoseNoUpdate)
{
    const QString path = SettingsViewController::appDefaultsPath();
    constexpr int kRounds = 40;
    auto writer = [&](const QString &account) {
        for (int i = 0; i < kRounds; ++i)
            updateAccountEntry(path, account, [](QVariantMap &e, QVariantMap &) {
                // A missing count reads as 0, so the first round stores 1 and round 40 stores 40.
                // If one thread wrote back a stale copy of the file, the other account's count
                // would fall behind and end below 40.
                e.insert("count", intValue(e.value("count"), 0) + 1);
                return true;
            });
    };
    std::thread a(writer, QStringLiteral("a@example.com"));
    std::thread b(writer, QStringLiteral("b@example.com"));
    // Both threads must end before the file is read, or the counts could still be moving.
    a.join();
    b.join();
    const QVariantMap file = PropertyList::readDictionary(path);
    EXPECT_EQ(file.value("a@example.com").toMap().value("count"), kRounds);
    EXPECT_EQ(file.value("b@example.com").toMap().value("count"), kRounds);
}
