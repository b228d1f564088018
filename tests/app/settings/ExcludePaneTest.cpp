// The exclusions: a fresh account's Linux defaults, one "ExcludeChanged"
// per changed save, the add panel's case- and accent-blind match, and the
// administrator's lock of the name parts, and the saved name parts
// reaching the Backup tab's tree.
#include "SettingsTestSupport.h"

#include "backup/FileSystemController.h"
#include "utility/DefaultExclusions.h"

#include <QSignalSpy>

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
    EXPECT_EQ(x->addNewItem(), -1);
    x->setState(ExcludeViewController::List::Partial, 0, false);
    EXPECT_TRUE(x->rows(ExcludeViewController::List::Partial).at(0).state);
    EXPECT_FALSE(x->removePartialName(0));
    EXPECT_EQ(x->rows(ExcludeViewController::List::Partial).size(), 7);
    // Full paths stay the user's to change.
    x->setState(ExcludeViewController::List::System, 0, false);
    EXPECT_FALSE(x->rows(ExcludeViewController::List::System).at(0).state);
}

// "New Item": a name part the user types in place. A blank name, the name
// of another row and the seven default names are refused; the typed name is
// saved with the pane and tells the daemon once.
TEST_F(ExcludePane, NewItemTakesTheTypedNameAndTheSaveKeepsIt)
{
    controller.reloadPreferences();
    ExcludeViewController *x = controller.exclude();
    using L = ExcludeViewController::List;
    const int row = x->addNewItem();
    ASSERT_EQ(row, x->rows(L::Partial).size() - 1);
    EXPECT_EQ(x->rows(L::Partial).at(row), (ExcludeViewController::Row{"New Item", true}));
    EXPECT_EQ(x->addNewItem(), row) << "the untyped row is taken again";
    EXPECT_EQ(x->rows(L::Partial).size(), 8);
    const struct {
        const char *name;
        bool taken;
    } names[] = {{"", false}, {"   ", false}, {"Cirrane", false}, {".previous", false}, {" Tax Papers", true}};
    for (const auto &n : names)
        EXPECT_EQ(x->renamePartial(row, QString::fromLatin1(n.name)), n.taken) << '"' << n.name << '"';
    EXPECT_EQ(x->rows(L::Partial).at(row).name, " Tax Papers") << "kept as typed";
    const int cirrane = int(std::find_if(x->rows(L::Partial).cbegin(), x->rows(L::Partial).cend(),
                                         [](const auto &r) { return r.name == "Cirrane"; })
                            - x->rows(L::Partial).cbegin());
    EXPECT_FALSE(x->renamePartial(cirrane, "Other")) << "a default name cannot be renamed";
    EXPECT_FALSE(x->removePartialName(cirrane)) << "nor removed";
    controller.saveSettings(true);
    EXPECT_EQ(count("ExcludeChanged"), 1);
    const QVariantMap stored = entry().value("Partial File Exclusion").toMap();
    EXPECT_EQ(stored.size(), 8);
    EXPECT_EQ(stored.value(" Tax Papers"), 1);

    controller.loadPrefrences();
    const int typed = int(std::find_if(x->rows(L::Partial).cbegin(), x->rows(L::Partial).cend(),
                                       [](const auto &r) { return r.name == " Tax Papers"; })
                          - x->rows(L::Partial).cbegin());
    ASSERT_LT(typed, x->rows(L::Partial).size());
    EXPECT_TRUE(x->removePartialName(typed));
    controller.saveSettings(true);
    EXPECT_EQ(entry().value("Partial File Exclusion").toMap().size(), 7);
    EXPECT_EQ(count("ExcludeChanged"), 2);
}

// The pane wired to the Backup tab's real tree as the program wires it: a
// save that changes the name parts marks the loaded rows whose path holds a
// ticked one and clears those of an unticked one; a save that leaves the
// name parts alone tells the tree nothing.
TEST_F(ExcludePane, ASavedNamePartChangeMarksTheBackupTreesRows)
{
    controller.reloadPreferences();
    ExcludeViewController *x = controller.exclude();
    const QString home = Paths::homeFolder(Paths::currentUserName());
    ASSERT_TRUE(QDir().mkpath(home + "/Cirrane Files") && QDir().mkpath(home + "/Tax 2025"));
    FileSystemController fs;
    fs.setUserName(QString::fromLatin1(kAccount));
    fs.setVolumeNames(TreeVolumeNames("host", {}), home);
    fs.loaderPauseMs = 0;
    fs.settingsFile = [] { return SettingsViewController::appDefaultsPath(); };
    fs.initializeUserExlusion();
    QObject::connect(x, &ExcludeViewController::partialNamesSaved, &fs, &FileSystemController::setPartialExclusions);
    QSignalSpy told(x, &ExcludeViewController::partialNamesSaved);
    fs.fetchchildrenForItem(fs.mController()->nodeForPath(TreeViewController::kVolumesRoot));
    QString path = fs.volumeNames().startupPath();
    for (const QString &part : home.mid(1).split('/') + QStringList{QString()}) {
        TreeViewNode *node = fs.mController()->nodeForPath(path);
        ASSERT_TRUE(node) << qPrintable(path);
        node->isExpanded = true;
        QSignalSpy done(&fs, &FileSystemController::loadingFinished);
        fs.fetchchildrenForItem(node);
        ASSERT_TRUE(done.wait(10000)) << qPrintable(path);
        path += "/" + part;
    }
    const QString shown = path;   // the home folder, with its slash
    auto excluded = [&](const char *name) { return fs.mController()->nodeForPath(shown + name)->isExcluded; };
    ASSERT_TRUE(fs.mController()->nodeForPath(shown + "Tax 2025")) << qPrintable(shown);
    EXPECT_TRUE(excluded("Cirrane Files")) << "a default name part, read with the lists";
    EXPECT_FALSE(excluded("Tax 2025"));

    using L = ExcludeViewController::List;
    for (int i = 0; i < x->rows(L::Partial).size(); ++i)
        if (x->rows(L::Partial).at(i).name == "Cirrane")
            x->setState(L::Partial, i, false);
    ASSERT_TRUE(x->renamePartial(x->addNewItem(), "tax"));
    EXPECT_TRUE(told.isEmpty()) << "nothing before the save";
    controller.saveSettings(true);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().first().toStringList().contains("tax"));
    EXPECT_FALSE(told.first().first().toStringList().contains("Cirrane"));
    EXPECT_FALSE(excluded("Cirrane Files"));
    EXPECT_TRUE(excluded("Tax 2025"));

    x->setState(L::System, 0, !x->rows(L::System).at(0).state);
    controller.saveSettings(true);
    EXPECT_EQ(told.size(), 1) << "the name parts did not change";
}
