// The exclusions: a fresh account's Linux defaults, one "ExcludeChanged"
// per changed save, the add panel's case- and accent-blind match, and the
// administrator's lock of the name parts.
#include "SettingsTestSupport.h"

#include "utility/DefaultExclusions.h"

class ExcludePane : public SettingsFixture {
protected:
    QStringList names(ExcludeViewController::List list)
    {
        QStringList out;
        for (const auto &r : controller.exclude()->rows(list)) {
            EXPECT_TRUE(r.state) << r.name.toStdString();
            out << r.name;
        }
        out.sort();
        return out;
    }
};

TEST_F(ExcludePane, AFreshAccountGetsTheLinuxListsAndOneMessagePerChangedSave)
{
    ASSERT_FALSE(QFile::exists(SettingsViewController::appDefaultsPath()));
    controller.reloadPreferences();
    ASSERT_TRUE(QFile::exists(SettingsViewController::appDefaultsPath())) << "created with the account's entry";
    using L = ExcludeViewController::List;
    QStringList system = DefaultExclusions::systemPaths();
    system.sort();
    EXPECT_EQ(names(L::System), system);
    QStringList profile = DefaultExclusions::profilePathsFor(Paths::homeFolder(HVUtility::currentConsoleUserName()));
    profile.sort();
    EXPECT_EQ(names(L::Profile), profile);
    QStringList partial = ExcludeViewController::defaultPartialNames();
    partial.sort();
    EXPECT_EQ(names(L::Partial), partial);
    EXPECT_EQ(partial.size(), 7);
    EXPECT_TRUE(controller.exclude()->excludeHidden());
    const QVariantMap stored = entry();
    EXPECT_EQ(stored.value("Default Exclusion").toMap().size(), system.size());
    EXPECT_EQ(stored.value("Partial File Exclusion").toMap().size(), 7);
    EXPECT_EQ(stored.value("enableExcludeHiddenFilesKey"), true);
    EXPECT_EQ(count("ExcludeChanged"), 0) << "the sign-in's save changed nothing";
    controller.exclude()->setState(L::System, 0, false);
    EXPECT_TRUE(controller.isDirtyWindow());
    controller.exclude()->addPaths({QDir::homePath() + "/Big Folder"});
    controller.saveSettings(true);
    EXPECT_EQ(count("ExcludeChanged"), 1);
    EXPECT_EQ(entry().value("User specified Exclusion").toMap().value(QDir::homePath() + "/Big Folder"), 1);
    EXPECT_EQ(lastOf("ExcludeChanged").value("UserName"), kAccount);
}

TEST_F(ExcludePane, TheAddPanelMatchesWithoutRegardToCaseOrAccents)
{
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {{"/home/a/Résumé", "/home/a/resume", true}, {"/tmp", "/TMP", true}, {"/tmp", "/tmpx", false},
                 {"Cirrane", "cirrane", true}};
    for (const auto &c : cases)
        EXPECT_EQ(ExcludeViewController::sameName(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same) << c.a;

    controller.loadPrefrences();
    const int before = controller.exclude()->rows(ExcludeViewController::List::User).size();
    controller.exclude()->setState(ExcludeViewController::List::System, 0, false);
    const QString first = controller.exclude()->rows(ExcludeViewController::List::System).at(0).name;
    controller.exclude()->addPaths({first.toUpper()});
    EXPECT_TRUE(controller.exclude()->rows(ExcludeViewController::List::System).at(0).state) << "ticked again";
    EXPECT_EQ(controller.exclude()->rows(ExcludeViewController::List::User).size(), before) << "no second row";
}

TEST_F(ExcludePane, TheExcludeLockHoldsTheNameParts)
{
    QDir().mkpath(QFileInfo(SettingsViewController::lockDetailsPath()).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::lockDetailsPath(), QVariantMap{{"exclude", true}}));
    controller.loadPrefrences();
    ExcludeViewController *x = controller.exclude();
    ASSERT_TRUE(x->partialLocked());
    EXPECT_FALSE(x->addPartialName("Secret"));
    x->setState(ExcludeViewController::List::Partial, 0, false);
    EXPECT_TRUE(x->rows(ExcludeViewController::List::Partial).at(0).state);
    x->removePartialName(0);
    EXPECT_EQ(x->rows(ExcludeViewController::List::Partial).size(), 7);
    // Full paths stay the user's to change.
    x->setState(ExcludeViewController::List::System, 0, false);
    EXPECT_FALSE(x->rows(ExcludeViewController::List::System).at(0).state);
}
