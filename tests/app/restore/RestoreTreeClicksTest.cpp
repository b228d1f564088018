// The Restore tab's tree under the mouse: a folder being renamed (or one
// below it) stays closed until the rename ends, a click beside the rows
// deselects them, and the name column's header shows the source's icon
// without growing taller than its text.
#include "RemoteViewController.h"
#include "RestorePage.h"
#include "SelectionTreeModel.h"
#include "TestRoot.h"
#include "TreeViewController.h"
#include "user/User.h"

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

struct Hooks : RestoreTabHooks {
    QString userName() const override { return QStringLiteral("ann@example.com"); }
    bool isVornUser() const override { return true; }
    bool isDedupServer() const override { return false; }
    bool shouldRunRUZCommand() const override { return false; }
    void logOutOnAccountCancel() override {}
    void showEncryptionVerificationFailed() override {}
};

// Top folders docs (with docs/sub below it) and docsX, all listed already:
// opening them lists nothing.
class RestoreTreeClicks : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller.setHooks(&hooks);
        // The rows laid in as a listing's answer would leave them.
        emit controller.treeAboutToBeReplaced();
        TreeViewController *t = controller.mController();
        TreeViewNode *top = t->mRootItem();
        docs = t->createNode("docs", top, 0, true, "-", "-", QString());
        sub = t->createNode("docs/sub", docs.get(), 0, true, "-", "-", QString());
        sub->children() = {t->createNode("docs/sub/a.txt", sub.get(), 0, false, "1 KB", "1", QString())};
        docs->children() = {sub};
        other = t->createNode("docsX", top, 0, true, "-", "-", QString());
        other->children() = {t->createNode("docsX/b.txt", other.get(), 0, false, "1 KB", "1", QString())};
        top->children() = {docs, other};
        emit controller.treeReplaced();
        page.resize(900, 600);
        page.show();
        QApplication::processEvents();
    }
    QModelIndex indexOf(const TreeNodePtr &node) const { return page.model()->indexOf(node.get()); }

    TestRoot root;
    Hooks hooks;
    RemoteViewController controller;
    RestorePage page{&controller};
    TreeNodePtr docs, sub, other;
};

} // namespace

TEST(RestoreRenameRule, TheRenamedItemAndWhatIsBelowItAreHeld)
{
    const struct {
        const char *renaming, *folder;
        bool held;
    } cases[] = {
        {"/docs", "docs", true},         {"docs/", "docs", true},       {"/docs", "docs/sub", true},
        {"/docs", "docs/sub/deep", true}, {"/docs", "docsX", false},    {"/docs/sub", "docs", false},
        {"/docs", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RemoteViewController::renameBlocks(c.renaming, c.folder), c.held) << c.renaming << " " << c.folder;
}

// A folder renamed in place: its loaded rows, and the ticked paths not
// loaded yet, move with it by whole components ("A/BC" stays); a name a
// sibling already has renames nothing.
TEST(RestoreRenameRule, AFolderRenamedInPlaceTakesWhatIsBelowIt)
{
    TreeViewController tree;
    tree.setRootNodeWithPath(QString());
    TreeViewNode *root = tree.mRootItem();
    const auto add = [&](TreeViewNode *parent, const QString &name, bool dir) {
        TreeNodePtr n = tree.createNode(name, parent, 0, dir, QString(), QString(), QVariant());
        parent->children().append(n);
        return n.get();
    };
    TreeViewNode *a = add(root, "A", true);
    TreeViewNode *b = add(a, "B", true);
    add(b, "f.txt", false);
    add(a, "BC", true);
    add(a, "D", true);
    tree.setBackupSet({"A/B/deep/g.txt", "A/BC/h.txt"});

    EXPECT_EQ(tree.renameNodeWithPath("A/B", "C"), b);
    EXPECT_EQ(b->fullPath(), "A/C");
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(a->indexOfChild(b), 0);
    EXPECT_EQ(tree.nodeForPath("A/C"), b);
    EXPECT_NE(tree.nodeForPath("A/C/f.txt"), nullptr);
    EXPECT_EQ(tree.nodeForPath("A/B"), nullptr);
    EXPECT_EQ(tree.nodeForPath("A/B/f.txt"), nullptr);
    EXPECT_NE(tree.nodeForPath("A/BC"), nullptr);
    EXPECT_EQ(tree.mBackupSet(), (QSet<QString>{"A/C/deep/g.txt", "A/BC/h.txt"}));

    EXPECT_EQ(tree.renameNodeWithPath("A/C", "D"), nullptr);
    EXPECT_EQ(b->fullPath(), "A/C");
    EXPECT_EQ(tree.renameNodeWithPath("A/missing", "E"), nullptr);
}

TEST_F(RestoreTreeClicks, AFolderBeingRenamedAndItsSubfoldersStayClosed)
{
    QTreeView *tree = page.treeView();
    tree->expand(indexOf(docs));
    ASSERT_TRUE(tree->isExpanded(indexOf(docs)));
    controller.renameStarted("docs");
    tree->expand(indexOf(sub));
    EXPECT_FALSE(tree->isExpanded(indexOf(sub))) << "below the renamed folder";
    tree->collapse(indexOf(docs));
    tree->expand(indexOf(docs));
    EXPECT_FALSE(tree->isExpanded(indexOf(docs)));
    tree->expand(indexOf(other));
    EXPECT_TRUE(tree->isExpanded(indexOf(other))) << "a sibling sharing the name's start";
    // A folder not listed yet is not listed either: it stays to be asked for.
    EXPECT_EQ(controller.listersRunning(), 0);

    // The rename over (its answer has the "/" in front).
    controller.renameEnded("/docs");
    tree->expand(indexOf(docs));
    tree->expand(indexOf(sub));
    EXPECT_TRUE(tree->isExpanded(indexOf(docs)));
    EXPECT_TRUE(tree->isExpanded(indexOf(sub)));
}

TEST_F(RestoreTreeClicks, AClickBesideTheRowsDeselectsThem)
{
    QTreeView *tree = page.treeView();
    const QModelIndex row = indexOf(other);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(row).center());
    ASSERT_TRUE(tree->selectionModel()->isSelected(row));
    const QPoint below(tree->viewport()->width() / 2, tree->viewport()->height() - 5);
    ASSERT_FALSE(tree->indexAt(below).isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, below);
    EXPECT_FALSE(tree->selectionModel()->hasSelection());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(indexOf(docs)).center());
    EXPECT_TRUE(tree->selectionModel()->isSelected(indexOf(docs)));
}

TEST_F(RestoreTreeClicks, TheNameHeaderShowsTheSourcesIconAtTheTextsHeight)
{
    QHeaderView *header = page.treeView()->header();
    const auto icon = [&] { return page.model()->headerData(0, Qt::Horizontal, Qt::DecorationRole).value<QIcon>(); };
    EXPECT_EQ(controller.nameHeaderIcon(), "network-workgroup");
    EXPECT_FALSE(icon().isNull());
    // The same header text without an icon, in the same font: as tall.
    QStandardItemModel plain(0, 1);
    plain.setHeaderData(0, Qt::Horizontal, page.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole));
    QTreeView bare;
    bare.setModel(&plain);
    bare.header()->setFont(header->font());
    EXPECT_EQ(header->sizeHint().height(), bare.header()->sizeHint().height());
    page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/restore-name-header-account.png"));

    // A drive, whatever the account's kind: the computer.
    controller.setLocalSource(true, QStringLiteral("/media/ann/Drive"));
    QApplication::processEvents();
    EXPECT_EQ(controller.nameHeaderIcon(), "computer");
    EXPECT_FALSE(icon().isNull());
    EXPECT_EQ(header->sizeHint().height(), bare.header()->sizeHint().height());
    page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/restore-name-header-drive.png"));
}
