// The verification settings: the interval filter, the defaults and repair
// of the account's entry (others kept), and a save that writes only changes.
#include "SettingsTestSupport.h"

#include "settings/VerifySelection.h"

// Each row pairs typed text with the interval expected back. "4a5" loses its letter and the
// resulting 45 is capped at 30, while "045" starts with a zero and falls to 2 instead. Text
// without digits also gives 2, and 99999999999, too large for a 32-bit integer, must still end at
// 30.
TEST(VerifySelectionFilter, IntervalText)
{
    const struct {
        const char *typed;
        const char *shown;
    } cases[] = {{"045", "2"}, {"4a5", "30"}, {"7b", "7"}, {"", "2"}, {"x", "2"}, {"29", "29"}, {"30", "30"},
                 {"99999999999", "30"}};
    for (const auto &c : cases)
        EXPECT_EQ(VerifySelection::filterInterval(QString::fromLatin1(c.typed)), QString::fromLatin1(c.shown)) << c.typed;
    EXPECT_EQ(VerifySelection::filterInterval(QStringLiteral("45"), false), "45") << "only days stop at 30";
}

class VerifySelectionFile : public SettingsFixture {
protected:
    static QString tracePath() { return Paths::standardize(HVLocalizedString(QStringLiteral("AppInterfaceTraceFilePath"))); }
    // A trace that cannot be opened reads as empty text, so a check that a line is absent also
    // passes before anything has been logged.
    static QString interfaceTrace()
    {
        QFile f(tracePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString path() const
    {
        return SVSupportFileManager::svFileManager()->pathForApplicationFile(
            AppFileCode::EnumerationVerifySelectionSettings);
    }
    // Reads the file again on each call, so the checks see what was saved and not a cached entry.
    QVariantMap mine() const { return PropertyList::readDictionary(path()).value(kAccount).toMap(); }
};

TEST_F(VerifySelectionFile, DefaultsAndRepairKeepOtherAccounts)
{
    // The fixture makes directories for the tab's own files only, so this test makes the ones it
    // needs.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QDir().mkpath(QFileInfo(tracePath()).absolutePath()); // made at the program's start
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000);
    const QVariantMap other{{"VerifySelection", "4"}};
    // The file starts with another account alone, so the first check has to add an entry and not
    // mend one.
    ASSERT_TRUE(PropertyList::writeFile(path(), QVariantMap{{"other@example.com", other}}));
    ASSERT_TRUE(VerifySelection::checkDefaults(path(), kAccount, now));
    EXPECT_EQ(mine().value("VerifySelection"), "1");
    EXPECT_EQ(mine().value("EnumerationFrequency"), "Days");
    EXPECT_EQ(mine().value("EnumerationTime").toDateTime(), now);
    EXPECT_EQ(mine().value("LastEnumeratedTime").toDateTime(), now);
    EXPECT_EQ(PropertyList::readDictionary(path()).value("other@example.com").toMap(), other);
    EXPECT_FALSE(VerifySelection::checkDefaults(path(), kAccount, now.addDays(1))) << "a whole entry is left alone";
    const QString repaired = QStringLiteral("------ Corrupted enumeration settings changed to default values --------");
    EXPECT_FALSE(interfaceTrace().contains(repaired)) << "a first entry is no repair";

    // A damaged entry: its interval kept, the missing unit and dates back.
    ASSERT_TRUE(PropertyList::writeFile(path(), QVariantMap{{kAccount, QVariantMap{{"VerifySelection", "5"},
                                                                                  {"EnumerationTime", now}}}}));
    // The clock is moved on 60 seconds so a date filled in now differs from the EnumerationTime
    // already stored.
    ASSERT_TRUE(VerifySelection::checkDefaults(path(), kAccount, now.addSecs(60)));
    EXPECT_EQ(mine().value("VerifySelection"), "5");
    EXPECT_EQ(mine().value("EnumerationFrequency"), "Days");
    EXPECT_EQ(mine().value("LastEnumeratedTime").toDateTime(), now.addSecs(60));
    // Two fields were missing, the unit and the last run, yet the repair is logged once for the
    // entry.
    EXPECT_EQ(interfaceTrace().count(repaired), 1);
}

TEST_F(VerifySelectionFile, SaveWritesOnlyAChange)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // A fixed instant in whole seconds keeps the date comparisons independent of the clock.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000);
    // No file exists yet, so this first save also has to create the account's entry.
    ASSERT_TRUE(VerifySelection::save(path(), kAccount, "3", QTime(21, 30), now));
    EXPECT_EQ(mine().value("VerifySelection"), "3");
    EXPECT_EQ(mine().value("EnumerationTime").toDateTime().time(), QTime(21, 30));
    EXPECT_EQ(mine().value("LastEnumeratedTime").toDateTime(), now);
    // The same interval and time, five seconds later: the result is false, and a rewrite would
    // show as a last run of now plus 5.
    EXPECT_FALSE(VerifySelection::save(path(), kAccount, "3", QTime(21, 30), now.addSecs(5)));
    EXPECT_EQ(mine().value("LastEnumeratedTime").toDateTime(), now) << "an unchanged save keeps the last run";
}
