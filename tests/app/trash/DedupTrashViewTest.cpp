// The deduplicating accounts' trash tree: listed folder by folder through
// the storage-service utility (the stand-in, run for real) for the device
// the Restore tab browses, with the saved selection merged into the rows
// (ticked, mixed, pruned when its item left the trash), the skip rules,
// "Items not found", and a folder refreshed with its ticks kept.
#include "DedupTrashFixture.h"
#include "DedupTrashPage.h"
#include "SelectionTreeModel.h"

#include <QPushButton>
#include <QTreeView>


TEST_F(DedupTrash, TheChosenDevicesTrashIsListedFolderByFolderWithTheSavedSelection)
{
    lay("docs/a.txt", "alpha");
    lay("docs/.hidden", "h");
    lay("docs/sub/b.txt", "beta-beta");
    lay("other.txt", "another computer's");
    lay("gone.txt", "x");
    trash("dev-A", {"docs"});
    trash("dev-B", {"other.txt"});
    // A saved selection: a file inside docs, and an item no longer in the trash.
    ASSERT_TRUE(PropertyList::writeFile(view.selectionSource().setFile,
                                        QVariantMap{{"docs/sub/b.txt", true}, {"gone.txt", true}}));
    ASSERT_TRUE(PropertyList::writeFile(
        view.selectionSource().sizeFile,
        QVariantList{QVariantMap{{"FileName", "docs/sub/b.txt"}, {"FileType", "File"}, {"fileSize", "9"}},
                     QVariantMap{{"FileName", "gone.txt"}, {"FileType", "File"}, {"fileSize", "1"}}}));

    SelectionTreeModel model(&view);
    view.displayTrashDedupView();
    EXPECT_EQ(hooks.menus, qMakePair(false, false));
    ASSERT_TRUE(listed("")) << hooks.traces.join('\n').toStdString();
    // Only this device's deletions; the folder above a saved path is mixed.
    EXPECT_EQ(rows(""), QStringList{"docs -1"});
    EXPECT_TRUE(hooks.guide);
    EXPECT_FALSE(view.placeholderShown());
    EXPECT_EQ(hooks.menus, qMakePair(true, true));
    // The saved item that left the trash left both files.
    EXPECT_EQ(savedSet().keys(), QStringList{"docs/sub/b.txt"});

    view.fetchchildrenForItem(view.treeViewController()->nodeForPath("docs"));
    ASSERT_TRUE(listed("docs"));
    EXPECT_EQ(rows("docs"), (QStringList{"sub -1", "a.txt 0"}));   // folders first; the dot file hidden
    const TreeViewNode *a = view.treeViewController()->nodeForPath("docs/a.txt");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isAFile);
    EXPECT_EQ(a->mSize, 5);
    EXPECT_EQ(a->fileVersion, "1");
    EXPECT_TRUE(QDateTime::fromString(a->modificationDate.toString(), "MM/dd/yyyy HH:mm:ss").isValid())
        << a->modificationDate.toString().toStdString();
    view.fetchchildrenForItem(view.treeViewController()->nodeForPath("docs/sub"));
    ASSERT_TRUE(listed("docs/sub"));
    EXPECT_EQ(rows("docs/sub"), QStringList{"b.txt 1"});

    // Ticking a.txt saves both files; the refresh of docs keeps both ticks.
    view.treeViewController()->toggleCheckboxStateforNode(view.treeViewController()->nodeForPath("docs/a.txt"));
    EXPECT_EQ(savedSet().keys(), (QStringList{"docs/a.txt", "docs/sub/b.txt"}));
    const QVariantList sizes = PropertyList::readFile(view.selectionSource().sizeFile).toList();
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_EQ(sizes.at(0).toMap().value("fileSize").toString(), "5");
    view.refreshTrashPath("docs");
    ASSERT_TRUE(listed("docs"));
    EXPECT_EQ(rows("docs"), (QStringList{"sub -1", "a.txt 1"}));
    EXPECT_EQ(savedSet().keys(), (QStringList{"docs/a.txt", "docs/sub/b.txt"}));

    // The page over the same controller.
    DedupTrashPage page(&view);
    page.resize(640, 360);
    page.treeView()->expandAll();
    const QString shots = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(page.grab().save(shots + "/dedup-trash-tree.png"));
}

TEST_F(DedupTrash, SkipRulesAnEmptyTrashAndAFailedListing)
{
    auto entry = [](const QString &name, const char *type) {
        return ListingEntry{{"FileName", name}, {"FileSize", "3"}, {"FileType", type},
                            {"FileModificationDate", "2026/03/04 05:06:07"}, {"VersionInfo", "2"}};
    };
    // An empty trash: "Items not found", no guide.
    view.showListing(QString(), {});
    EXPECT_TRUE(view.placeholderShown());
    EXPECT_FALSE(hooks.guide);

    view.showListing(QString(), {entry("/.cfg", "D"), entry("/Backups.backupdb", "D"), entry("/n.txt", "F")});
    EXPECT_EQ(rows(""), (QStringList{"Backups.backupdb 0", "n.txt 0"}));
    EXPECT_FALSE(view.placeholderShown());
    view.showListing(QStringLiteral("Backups.backupdb"),
                     {entry("Backups.backupdb/x.idxlist", "F"), entry("Backups.backupdb/y", "F")});
    EXPECT_EQ(rows("Backups.backupdb"), QStringList{"y 0"});
    EXPECT_EQ(view.treeViewController()->nodeForPath("Backups.backupdb/y")->modificationDate.toString(),
              "03/04/2026 05:06:07");

    // Hidden names with the setting on; the root again under the device id.
    hooks.showHidden = true;
    view.refresh();
    view.showListing(QStringLiteral("dev-A"), {entry("/.cfg", "D")});
    EXPECT_EQ(rows(""), QStringList{".cfg 0"});

    // A listing that fails (the folder is not in the account's trash)
    // leaves its folder empty.
    ASSERT_TRUE(waitFor([&] { return view.listingsInFlight() == 0; }, 60000));
    view.fetchTrashDataFromServerAtPath(QStringLiteral(".cfg"));
    ASSERT_TRUE(waitFor([&] { return view.listingsInFlight() == 0; }, 60000));
    EXPECT_TRUE(view.treeViewController()->nodeForPath(".cfg")->childList().isEmpty());
    EXPECT_TRUE(hooks.traces.contains("file Listing Fail With Error")) << hooks.traces.join('\n').toStdString();
    // The status line says the listing failed until a listing answers.
    EXPECT_TRUE(view.statusText().startsWith("Unable to list the trash. Reason: ")) << view.statusText().toStdString();
    view.showListing(QString(), {entry("/n.txt", "F")});
    EXPECT_TRUE(view.statusText().isEmpty()) << view.statusText().toStdString();
    EXPECT_EQ(view.title(), "[My Solvane: Desk ]");
}

// The search field over the listed tree: which rows stay, for plain text,
// wildcards and a matching folder; the page hides the others and shows
// them all again when the text is emptied.
TEST_F(DedupTrash, TheSearchKeepsTheMatchingRowsOfTheListedTree)
{
    const auto entry = [](const QString &name, const char *type) {
        return ListingEntry{{"FileName", name}, {"FileSize", "3"}, {"FileType", type},
                            {"FileModificationDate", "2026/03/04 05:06:07"}, {"VersionInfo", "1"}};
    };
    view.refresh();
    // The view's own request for the top while its listing runs starts no second one.
    view.fetchchildrenForItem(view.treeViewController()->mRootItem());
    EXPECT_EQ(view.listingsInFlight(), 1);
    view.showListing(QString(), {entry("/Documents", "D"), entry("/Music", "D"), entry("/notes.txt", "F"),
                                 entry("/Empty", "D")});
    view.showListing("Documents", {entry("Documents/report.txt", "F"), entry("Documents/old.doc", "F")});
    view.showListing("Empty", {});
    const QStringList paths{"Documents", "Documents/report.txt", "Documents/old.doc", "Music", "notes.txt", "Empty"};
    const struct {
        const char *text;
        QStringList shown;
    } cases[] = {
        {"", paths},
        {"*", paths},
        {"REPORT", {"Documents", "Documents/report.txt"}},
        {"*.txt", {"Documents", "Documents/report.txt", "notes.txt"}},
        {"rep?rt*", {"Documents", "Documents/report.txt"}},
        {"docu", {"Documents", "Documents/report.txt", "Documents/old.doc"}},
        {"mus", {"Music"}},
        {"zzz", {}},
    };
    for (const auto &c : cases) {
        view.setSearchText(c.text);
        QStringList shown;
        for (const QString &p : paths)
            if (view.shownBySearch(view.treeViewController()->nodeForPath(p)))
                shown << p;
        EXPECT_EQ(shown, c.shown) << c.text;
    }

    DedupTrashPage page(&view);
    page.resize(640, 360);
    page.treeView()->expandAll();
    const auto hidden = [&page](const QString &path) {
        SelectionTreeModel *model = page.model();
        QModelIndex parent;
        QModelIndex found;
        for (const QString &name : path.split('/')) {
            found = QModelIndex();
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex i = model->index(row, 0, parent);
                if (model->nodeAt(i) && model->nodeAt(i)->relativePath == name)
                    found = i;
            }
            if (!found.isValid())
                return true;
            if (page.treeView()->isRowHidden(found.row(), parent))
                return true;
            parent = found;
        }
        return false;
    };
    view.setSearchText("report");
    ASSERT_TRUE(waitFor([&] { return hidden("notes.txt"); }, 10000));
    EXPECT_FALSE(hidden("Documents/report.txt"));
    EXPECT_TRUE(hidden("Documents/old.doc"));
    EXPECT_TRUE(hidden("Music"));
    view.setSearchText("");
    ASSERT_TRUE(waitFor([&] { return !hidden("notes.txt"); }, 10000));
    EXPECT_FALSE(hidden("Documents/old.doc"));
    // A search acts on this tree only while it holds the device's trash.
    EXPECT_TRUE(view.isListedFor(view.mRestoreDeviceId()));
    EXPECT_FALSE(view.isListedFor("another device"));
    view.resetView();
    EXPECT_FALSE(view.isListedFor(view.mRestoreDeviceId()));
}

// The page as it shows a long name: the Name column is as wide as the
// widest name listed (indent, tick and icon with it), and the buttons are
// drawn in the page's own font, none large or bold.
TEST_F(DedupTrash, TheNameColumnShowsWholeNamesAndTheButtonsUseThePagesFont)
{
    const QString longName = QStringLiteral("a report whose name is far longer than the column it starts in.txt");
    lay("docs/" + longName, "alpha");
    trash("dev-A", {"docs"});
    SelectionTreeModel model(&view);
    view.displayTrashDedupView();
    ASSERT_TRUE(listed("")) << hooks.traces.join('\n').toStdString();
    view.fetchchildrenForItem(view.treeViewController()->nodeForPath("docs"));
    ASSERT_TRUE(listed("docs"));

    DedupTrashPage page(&view);
    page.resize(720, 420);
    page.show();
    QTreeView *tree = page.treeView();
    tree->expandAll();
    QModelIndex file;
    ASSERT_TRUE(waitFor([&] {
        const QModelIndex docs = tree->model()->index(0, 0);
        file = tree->model()->index(0, 0, docs);
        return file.isValid() && tree->visualRect(file).width() >= tree->sizeHintForIndex(file).width();
    }, 10000))
        << tree->visualRect(file).width() << " of " << tree->sizeHintForIndex(file).width();
    EXPECT_EQ(file.data().toString(), longName);

    const auto *putBack = page.findChild<QPushButton *>(QStringLiteral("mPutBackButton"));
    ASSERT_TRUE(putBack);
    for (const char *name : {"mEmptyTrashButton", "mRestoreNowBtn"}) {
        const auto *button = page.findChild<QPushButton *>(QLatin1String(name));
        ASSERT_TRUE(button) << name;
        EXPECT_FALSE(button->font().bold()) << name;
        EXPECT_EQ(button->font().pointSizeF(), putBack->font().pointSizeF()) << name;
    }
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/dedup-trash-long-name.png")));
}
