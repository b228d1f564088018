// The language switch: the table, the switch's file and notice and its
// restart after 2 s (fake clock), and the classic account's notice.
#include "SettingsTestSupport.h"

#include "platform/Timing.h"
#include "settings/LanguageSwitch.h"

namespace {

// Runs the switch with its outward effects replaced: the hooks record each posted notice and count
// relaunches, and a fake clock decides when delayed work is due. The language order itself goes
// through a real preferences file, which the tests write beforehand and read back afterwards. Each
// fixture test starts with that file removed, so a case that needs a stored order has to write one
// first. The table of titles and codes needs none of this and is checked through static calls.
class LanguageSwitchTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        AlertAsker::install(&asker);
        Timing::setClock(&clock);
        QDir().mkpath(QFileInfo(LanguageSwitch::preferencesPath()).path());
        QFile::remove(LanguageSwitch::preferencesPath());
        languages.setHooks(LanguageSwitch::Hooks{
            .userName = [] { return QStringLiteral("ann@example.com"); },
            .profileName = [] { return QStringLiteral("ann"); },
            .post = [this](const QString &name, const QVariantMap &info) { notices.append({name, info}); },
            .relaunch = [this] { ++relaunches; },
        });
    }
    void TearDown() override
    {
        // The installed pointer refers to the fixture's own asker, so it is withdrawn before the
        // fixture goes away.
        AlertAsker::install(nullptr);
        SettingsFixture::TearDown();
    }
    void writeOrder(const QStringList &order)
    {
        // A failed ASSERT here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(PropertyList::writeFile(LanguageSwitch::preferencesPath(), QVariantMap{{"AppleLanguages", order}}));
    }
    QVariantMap stored() const { return PropertyList::readDictionary(LanguageSwitch::preferencesPath()); }

    Timing::FakeClock clock;
    LanguageSwitch languages;
    QList<QPair<QString, QVariantMap>> notices;
    int relaunches = 0;
};

} // namespace

TEST(LanguageTable, TitlesCodesAndOrders)
{
    // The chosen language moves to the front and the rest keep the order en, fr, de, es: German
    // gives de, en, fr, es. The index is the place in that English-first order, so German is 2.
    const struct {
        const char *title, *code;
        int index;
        QStringList order;
    } rows[] = {
        {"English", "en", 0, {"en", "fr", "de", "es"}},
        {"French", "fr", 1, {"fr", "en", "de", "es"}},
        {"German", "de", 2, {"de", "en", "fr", "es"}},
        {"Spanish", "es", 3, {"es", "en", "fr", "de"}},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(LanguageSwitch::titleForCode(r.code), QLatin1String(r.title));
        EXPECT_EQ(LanguageSwitch::indexForCode(r.code), r.index);
        EXPECT_EQ(LanguageSwitch::listForTitle(r.title), r.order) << r.title;
    }
    // An unknown code shares index 0 with English; only the empty title tells them apart.
    EXPECT_EQ(LanguageSwitch::indexForCode("it"), 0);
    EXPECT_TRUE(LanguageSwitch::titleForCode("it").isEmpty());
    EXPECT_TRUE(LanguageSwitch::listForTitle("Italian").isEmpty());
}

TEST_F(LanguageSwitchTest, SwitchingWritesTheOrderTellsEveryoneAndRestartsAfterTwoSeconds)
{
    writeOrder({"en", "fr", "de", "es"});
    languages.changeLocalizedLanguageTo("German");
    EXPECT_EQ(stored().value("AppleLanguages").toStringList(), (QStringList{"de", "en", "fr", "es"}));
    EXPECT_EQ(stored().value("defaultLanguage").toInt(), 2);
    EXPECT_EQ(languages.preferenceLanguage(), "German");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).first, "changeLanguage");
    EXPECT_EQ(notices.at(0).second, (QVariantMap{{"userName", "ann@example.com"}, {"profileName", "ann"}, {"language", "de"}}));
    // Stopping at 1999 ms and then adding 1 pins the delay from both sides: no restart early,
    // exactly one at 2000.
    clock.advance(1999);
    EXPECT_EQ(relaunches, 0);
    clock.advance(1);
    EXPECT_EQ(relaunches, 1);

    // An unknown title removes the order and names no language.
    languages.changeLocalizedLanguageTo("Klingon");
    EXPECT_FALSE(stored().contains("AppleLanguages"));
    // The first notice did carry a language, so this also shows that the unknown title posted a
    // notice of its own.
    EXPECT_FALSE(notices.last().second.contains("language"));
    EXPECT_TRUE(languages.preferenceLanguage().isEmpty());
}

TEST_F(LanguageSwitchTest, AClassicAccountUnderAnotherLanguageIsSwitchedToEnglishOnOK)
{
    // English, or no order at all: nothing is asked.
    writeOrder({"en", "fr", "de", "es"});
    languages.checkLocalizedLanguageForRSyncAccount();
    QFile::remove(LanguageSwitch::preferencesPath());
    languages.checkLocalizedLanguageForRSyncAccount();
    EXPECT_TRUE(asker.asked.isEmpty());

    // A panel closed without "OK" changes nothing.
    writeOrder({"fr", "en", "de", "es"});
    asker.answers = {AlertAsker::NoAnswer};
    languages.checkLocalizedLanguageForRSyncAccount();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.at(0).message,
              "Relaunching the application as localization is not supported for this account.");
    EXPECT_EQ(asker.asked.at(0).buttons.value(0), "OK");
    EXPECT_TRUE(notices.isEmpty());

    // The file still puts French first, since the closed panel left it alone, so the same check
    // asks again.
    asker.answers = {1};
    languages.checkLocalizedLanguageForRSyncAccount();
    EXPECT_EQ(stored().value("AppleLanguages").toStringList(), (QStringList{"en", "fr", "de", "es"}));
    EXPECT_EQ(stored().value("defaultLanguage").toInt(), 0);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).second.value("language"), "en");
    clock.advance(2000);
    EXPECT_EQ(relaunches, 1);
}
