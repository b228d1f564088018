// The exclusions: a fresh account's Linux defaults, one "ExcludeChanged"
// per changed save, the add panel's case- and accent-blind match, and the
// administrator's lock of the name parts, and the saved name parts
// reaching the Backup tab's tree.
#include "SettingsTestSupport.h"

#include "backup/ExclusionSettings.h"
#include "backup/FileSystemController.h"
#include "utility/DefaultExclusions.h"
#include "usersettings/SettingsFiles.h"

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
    // Stored as the daemon's walk applies them: under the test's root (in
    // /tmp), so that the root's "/tmp" leaves the root's own home alone.
    const QString home = Paths::homeFolder(HVUtility::ownUserName());
    QStringList system = DefaultExclusions::systemPaths();
    for (QString &p : system)
        p = root.file(p);
    system.sort();
    EXPECT_EQ(names(L::System), system);
    QStringList profile = DefaultExclusions::profilePathsFor(home);
    for (QString &p : profile)
        p = Paths::rooted(p);
    profile.sort();
    EXPECT_EQ(names(L::Profile), profile);
    ASSERT_TRUE(home.startsWith(root.file("/home/")));
    for (const QString &p : names(L::System) + names(L::Profile))
        EXPECT_FALSE(home == p || home.startsWith(p + u'/')) << p.toStdString() << " holds the home " << home.toStdString();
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
    controller.exclude()->setState(L::Profile, 0, false);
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
    controller.exclude()->setState(ExcludeViewController::List::Profile, 0, false);
    const QString first = controller.exclude()->rows(ExcludeViewController::List::Profile).at(0).name;
    controller.exclude()->addPaths({first.toUpper()});
    EXPECT_TRUE(controller.exclude()->rows(ExcludeViewController::List::Profile).at(0).state) << "ticked again";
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
    x->setState(ExcludeViewController::List::Profile, 0, false);
    EXPECT_FALSE(x->rows(ExcludeViewController::List::Profile).at(0).state);
}

// System paths stay excluded unless the user's marker file for system files
// exists: a stored 0 shows ticked and cannot be changed, and the sign-in's
// save writes it back as 1; with the marker the box is the user's.
TEST_F(ExcludePane, SystemPathsStayExcludedUnlessSystemFilesAreAskedFor)
{
    using L = ExcludeViewController::List;
    const QString marker = Paths::standardize(HVLocalizedString(QStringLiteral("ExcludeSystemFilePath")));
    controller.reloadPreferences();
    ExcludeViewController *x = controller.exclude();
    const QString first = x->rows(L::System).at(0).name;
    ASSERT_TRUE(SettingsFiles::updateAccountEntry(SettingsViewController::appDefaultsPath(), QString::fromLatin1(kAccount),
                                                  [&](QVariantMap &e, QVariantMap &) {
                                                      QVariantMap system = e.value("Default Exclusion").toMap();
                                                      system.insert(first, 0);
                                                      e.insert("Default Exclusion", system);
                                                      return true;
                                                  }));
    ASSERT_FALSE(QFile::exists(marker));
    sent.clear();
    controller.reloadPreferences();
    EXPECT_TRUE(x->rows(L::System).at(0).state) << "shown ticked";
    EXPECT_EQ(entry().value("Default Exclusion").toMap().value(first), 1) << "the sign-in's save put it right";
    EXPECT_EQ(count("ExcludeChanged"), 1);
    x->setState(L::System, 0, false);
    EXPECT_TRUE(x->rows(L::System).at(0).state) << "the box cannot change";

    QDir().mkpath(QFileInfo(marker).absolutePath());
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    x->setState(L::System, 0, false);
    EXPECT_FALSE(x->rows(L::System).at(0).state) << "with the marker the user decides";
    controller.saveSettings(true);
    controller.reloadPreferences();
    EXPECT_FALSE(x->rows(L::System).at(0).state);
    EXPECT_EQ(entry().value("Default Exclusion").toMap().value(first), 0);
}

// An account whose system list the monitor's file holds (from before the
// application kept one) starts with that list, not with every path ticked.
TEST_F(ExcludePane, TheMonitorsSystemListIsTakenWhenTheEntryHasNone)
{
    using L = ExcludeViewController::List;
    const QString marker = Paths::standardize(HVLocalizedString(QStringLiteral("ExcludeSystemFilePath")));
    QDir().mkpath(QFileInfo(marker).absolutePath());
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString monitor = Paths::standardize(HVLocalizedString(QStringLiteral("MonitorPreferenceFile")));
    QDir().mkpath(QFileInfo(monitor).absolutePath());
    const QVariantMap system{{"/proc", qint64(0)}, {"/sys", qint64(1)}};
    ASSERT_TRUE(PropertyList::writeFile(
        monitor, QVariantMap{{QString::fromLatin1(kAccount), QVariantMap{{"Default Exclusion", system}}}}));
    controller.reloadPreferences();
    EXPECT_EQ(entry().value("Default Exclusion").toMap(), system);
    ExcludeViewController *x = controller.exclude();
    for (const auto &row : x->rows(L::System))
        if (row.name == "/proc")
            EXPECT_FALSE(row.state) << "the monitor's choice is shown";
}

// A classic account whose older settings wait to be fetched shows the lists
// the older file holds for it, and the sign-in's save makes them its own;
// once fetched, the older file's lists are no longer read.
TEST_F(ExcludePane, APendingClassicAccountShowsTheOlderFilesLists)
{
    using L = ExcludeViewController::List;
    User::sharedUser()->setVornUser(false);
    const QString older = Paths::standardize(HVLocalizedString(QStringLiteral("ApplicationPreferenceFile")));
    QDir().mkpath(QFileInfo(older).absolutePath());
    const auto names = [&] {
        QStringList n;
        for (const auto &row : controller.exclude()->rows(L::Partial))
            n << row.name;
        return n;
    };
    const auto olderWith = [&](const char *name, bool fetched) {
        QVariantMap e{{"Partial File Exclusion", QVariantMap{{QString::fromLatin1(name), qint64(1)}}}};
        if (fetched)
            e.insert("RsyncSettingsRetrieved", true);
        return PropertyList::writeFile(older, QVariantMap{{QString::fromLatin1(kAccount), e}});
    };
    ASSERT_TRUE(olderWith("drafts", false));
    controller.reloadPreferences();
    EXPECT_TRUE(names().contains("drafts"));
    EXPECT_TRUE(entry().value("Partial File Exclusion").toMap().contains("drafts")) << "the save made it the entry's";

    ASSERT_TRUE(olderWith("notes", true));
    controller.reloadPreferences();
    EXPECT_FALSE(names().contains("notes"));
    EXPECT_TRUE(names().contains("drafts"));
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

// The pane wired to the Backup tab's real tree as the program wires it: each
// edit of the name parts marks the loaded rows whose path holds a ticked one
// and clears those of an unticked one, before any save; other edits tell the
// tree nothing about names, and a reload puts back the names as stored.
TEST_F(ExcludePane, EachNamePartEditMarksTheBackupTreesRows)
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
    QObject::connect(x, &ExcludeViewController::partialNamesChanged, &fs, &FileSystemController::setPartialExclusions);
    QSignalSpy told(x, &ExcludeViewController::partialNamesChanged);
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
    ASSERT_FALSE(told.isEmpty()) << "the unticked name goes at once";
    EXPECT_FALSE(told.last().first().toStringList().contains("Cirrane"));
    EXPECT_FALSE(excluded("Cirrane Files"));
    ASSERT_TRUE(x->renamePartial(x->addNewItem(), "tax"));
    EXPECT_TRUE(told.last().first().toStringList().contains("tax"));
    EXPECT_TRUE(excluded("Tax 2025")) << "a typed name part marks the rows before any save";

    const qsizetype sent = told.size();
    x->setState(L::Profile, 0, !x->rows(L::Profile).at(0).state);
    EXPECT_EQ(told.size(), sent) << "the name parts did not change";
    controller.saveSettings(true);
    EXPECT_TRUE(excluded("Tax 2025"));

    // Edits the user does not keep: the reload puts the trees back.
    ASSERT_TRUE(x->renamePartial(x->addNewItem(), "2025"));
    EXPECT_TRUE(excluded("Tax 2025"));
    for (int i = 0; i < x->rows(L::Partial).size(); ++i)
        if (x->rows(L::Partial).at(i).name == "tax")
            x->removePartialName(i);
    EXPECT_TRUE(excluded("Tax 2025")) << "still held by \"2025\"";
    controller.reloadPreferences();
    EXPECT_TRUE(excluded("Tax 2025")) << "the saved \"tax\" is back";
    EXPECT_FALSE(told.last().first().toStringList().contains("2025"));
}

// A folder excluded from the Backup tab's tree menu is stored by the tree;
// the pane reads its full-path lists again, so that a later save of the
// pane (here a name part typed since) keeps the tree's exclusion, and a
// name part not yet saved survives the reread.
TEST_F(ExcludePane, AnExclusionMadeInTheTreeSurvivesTheNextSave)
{
    controller.reloadPreferences();
    ExcludeViewController *x = controller.exclude();
    const QString home = Paths::homeFolder(Paths::currentUserName());
    const QString skip = home + "/skip";
    using L = ExcludeViewController::List;
    ASSERT_TRUE(x->renamePartial(x->addNewItem(), "drafts"));
    // What the tree's "Exclude this folder from backup" stores.
    ASSERT_TRUE(ExclusionSettings::write(SettingsViewController::appDefaultsPath(), QString::fromLatin1(kAccount), skip, 1, false));
    x->reloadFullPathLists();
    ASSERT_EQ(x->rows(L::User).size(), 1);
    EXPECT_EQ(x->rows(L::User).first(), (ExcludeViewController::Row{skip, true}));
    EXPECT_EQ(x->rows(L::Partial).last().name, "drafts") << "an unsaved name part stays";
    sent.clear();
    controller.saveSettings(true);
    const QVariantMap entry = PropertyList::readDictionary(SettingsViewController::appDefaultsPath())
                                  .value(QString::fromLatin1(kAccount)).toMap();
    EXPECT_EQ(entry.value("User specified Exclusion").toMap(), (QVariantMap{{skip, 1}}));
    EXPECT_EQ(entry.value("Partial File Exclusion").toMap().value("drafts"), 1);
    EXPECT_EQ(sentTypes().count("ExcludeChanged"), 1) << "for the name part";
}

// A stored list of name parts from an older version: the names it lacks
// join it (the store folder's name unticked while the online set holds such
// a folder), a list without the names that mark the defaults gets the
// defaults beside its own, and the sign-in's save stores the result.
TEST_F(ExcludePane, AnOlderListOfNamePartsIsCompleted)
{
    using L = ExcludeViewController::List;
    const QStringList defaults = ExcludeViewController::defaultPartialNames();
    const QString set = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::BackupsetPath);
    QDir().mkpath(QFileInfo(set).absolutePath());
    const struct {
        const char *what;
        QVariantMap stored;
        QStringList backupSet;
        QVariantMap expected;
    } cases[] = {
        {"a list of its own, the store in the set", QVariantMap{{"drafts", 1}}, {"/media/disk/Backups.backupdb"},
         QVariantMap{{"drafts", 1}, {"Backups.backupdb", 0}, {"Cirrane", 1}, {".previous", 1}, {defaults[0], 1},
                     {defaults[1], 1}, {defaults[2], 1}, {defaults[3], 1}}},
        {"the defaults' mark present, no store in the set", QVariantMap{{defaults[1], 0}}, {"/home/alice/Documents"},
         QVariantMap{{defaults[1], 0}, {"Backups.backupdb", 1}, {"Cirrane", 1}, {".previous", 1}}},
        {"an empty list", QVariantMap{}, {},
         QVariantMap{{"Backups.backupdb", 1}, {"Cirrane", 1}, {".previous", 1}, {defaults[0], 1}, {defaults[1], 1},
                     {defaults[2], 1}, {defaults[3], 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PropertyList::writeFile(set, QVariant(c.backupSet)));
        ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::appDefaultsPath(),
                                            QVariantMap{{kAccount, QVariantMap{{"Partial File Exclusion", c.stored}}}}));
        controller.reloadPreferences();
        QVariantMap shown;
        for (const auto &r : controller.exclude()->rows(L::Partial))
            shown.insert(r.name, qint64(r.state ? 1 : 0));
        EXPECT_EQ(shown, c.expected);
        EXPECT_EQ(entry().value("Partial File Exclusion").toMap(), c.expected) << "stored by the sign-in's save";
    }
}

// A stored profile list gets the default paths it lacks, ticked; the
// paths it holds keep their ticks.
TEST_F(ExcludePane, AStoredProfileListGetsTheDefaultPathsItLacks)
{
    const QString home = Paths::homeFolder(HVUtility::ownUserName());
    const QStringList defaults = DefaultExclusions::rootedProfilePathsFor(home);
    ASSERT_GE(defaults.size(), 2);
    // The first unticked, the last one missing.
    QVariantMap stored;
    for (const QString &p : defaults.mid(0, defaults.size() - 1))
        stored.insert(p, qint64(p == defaults.first() ? 0 : 1));
    ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::appDefaultsPath(),
                                        QVariantMap{{kAccount, QVariantMap{{"User Profile Default Exclusion", stored}}}}));
    controller.reloadPreferences();
    const QVariantMap profile = entry().value("User Profile Default Exclusion").toMap();
    EXPECT_EQ(profile.size(), defaults.size());
    EXPECT_EQ(profile.value(defaults.last()), 1);
    EXPECT_EQ(profile.value(defaults.first()), 0);
    EXPECT_EQ(count("ExcludeChanged"), 0);
}

// A deduplicating account's changed exclusions saved during a backup: the
// user is asked whether to restart it; "No" puts the pane back as stored
// and tells nobody, "Yes" saves and tells the daemon. Unchanged exclusions
// ask nothing.
TEST_F(ExcludePane, DuringABackupADeduplicatingAccountIsAskedBeforeTheExclusionsAreSaved)
{
    using L = ExcludeViewController::List;
    HVUtility::setUserTypeWithDedupState(true);
    controller.reloadPreferences();
    ExcludeViewController *x = controller.exclude();
    backupRunning = true;
    const QString question = "Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup and save "
                             "exclude settings. Click 'No' otherwise.";
    const auto asks = [&] {
        int n = 0;
        for (const auto &q : asker.asked)
            n += q.message == question;
        return n;
    };
    controller.saveSettings(true);
    EXPECT_EQ(asks(), 0) << "nothing changed";

    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer ? "Yes" : "No");
        sent.clear();
        ASSERT_TRUE(x->renamePartial(x->addNewItem(), "drafts"));
        asker.answers = {answer};
        controller.saveSettings(true);
        EXPECT_EQ(asks(), answer + 1);
        EXPECT_EQ(entry().value("Partial File Exclusion").toMap().contains("drafts"), answer == 1);
        EXPECT_EQ(count("ExcludeChanged"), answer);
        EXPECT_EQ(x->rows(L::Partial).last().name == "drafts", answer == 1) << "the pane shows what is stored";
    }
}
