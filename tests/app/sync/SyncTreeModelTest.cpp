// The selective sync tree's click rules, push-down, names and sibling
// order, on trees built in memory.
#include "sync/SyncTreeViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using States = std::vector<std::pair<const char *, int>>;

// A tree from {path, state} rows, parents before children; every folder
// with rows below it is opened (its children listed).
struct Tree {
    SyncTreeViewController model;
    int reloads = 0;

    // Each row looks its parent up among the nodes made so far, so a child listed before its
    // parent would get a null parent here and be dereferenced. The given states are stored as they
    // are, which lets a case start from combinations that clicking would not produce, such as a
    // checked folder under an unchecked one.
    Tree(int rootState, const States &rows)
    {
        model.setRootNodeWithPath(QStringLiteral("/"));
        model.mRootItem()->setCheckBoxState(rootState);
        // The callback holds this Tree's own address, so a Tree has to stay where it was
        // constructed; a copy or move would leave the count going to the old object.
        model.setDelegate([this] { ++reloads; });
        for (const auto &[path, state] : rows) {
            const QString p = QLatin1String(path);
            // "/A/B/c" has its last slash at 4, giving "/A/B". For "/A" the slash is at 0 and
            // left(0) would be empty, so the root is named outright.
            const QString parentPath = p.lastIndexOf(u'/') == 0 ? QStringLiteral("/") : p.left(p.lastIndexOf(u'/'));
            const SyncTreeViewNode::Ptr parent = model.getNodeForPath(parentPath);
            const auto node = SyncTreeViewNode::create(p, parent, state, true, QString(), QString(), QString(), model.map());
            // Asking for the children has to come before setChildren(), which does nothing on a
            // node whose list was never requested. A row with nothing below it is never asked and
            // stays unopened.
            QList<SyncTreeViewNode::Ptr> list = parent->children();
            list.append(node);
            parent->setChildren(list);
        }
    }
    // 1 is checked, 0 unchecked and -1 mixed. The path must be one of the tree's rows or "/",
    // since an unknown one yields a null node.
    int state(const char *path) const { return int(model.getNodeForPath(QLatin1String(path))->checkState()); }
};

} // namespace

// In the labels U is a checked item being unchecked and C an unchecked one being checked; 1 means
// the parent was not mixed before the click, 2 that it was. A mixed sibling counts as neither
// checked nor unchecked: under U1 it does not keep the parent mixed, so /A drops to 0, while under
// C2 it keeps /A from becoming 1.
TEST(SyncTreeModel, ClickRules)
{
    struct Case {
        const char *what;
        int root;
        States tree;
        const char *click;
        // Only the paths listed here are compared; a row left out of it may change unnoticed.
        States expected;
    } cases[] = {
        {"U1: the only checked child unchecked; an ancestor with another checked child is mixed, and all above",
         1,
         {{"/A", 1}, {"/A/B", 1}, {"/A/B/c", 1}, {"/A/D", 1}},
         "/A/B/c",
         {{"/A/B/c", 0}, {"/A/B", 0}, {"/A", -1}, {"/", -1}, {"/A/D", 1}}},
        {"U1: no other checked child anywhere: all above unchecked",
         1,
         {{"/A", 1}, {"/A/c", 1}},
         "/A/c",
         {{"/A/c", 0}, {"/A", 0}, {"/", 0}}},
        {"U1: a mixed sibling does not make the parent mixed",
         1,
         {{"/A", 1}, {"/A/c", 1}, {"/A/d", -1}},
         "/A/c",
         {{"/A/c", 0}, {"/A", 0}}},
        {"C1: checking one of two unchecked children makes the parent and all above mixed",
         0,
         {{"/A", 0}, {"/A/B", 0}, {"/A/B/c", 0}, {"/A/B/d", 0}},
         "/A/B/c",
         {{"/A/B/c", 1}, {"/A/B", -1}, {"/A", -1}, {"/", -1}}},
        {"C1: the only unchecked child checked: all above checked",
         0,
         {{"/A", 0}, {"/A/c", 0}},
         "/A/c",
         {{"/A/c", 1}, {"/A", 1}, {"/", 1}}},
        {"C2: the last unchecked child of a mixed folder checks it, up to an ancestor with an unchecked child",
         -1,
         {{"/A", -1}, {"/A/x", 0}, {"/A/y", 1}, {"/B", 0}},
         "/A/x",
         {{"/A/x", 1}, {"/A", 1}, {"/", -1}, {"/B", 0}}},
        {"C2: a mixed sibling stops the walk at once",
         -1,
         {{"/A", -1}, {"/A/x", 0}, {"/A/y", -1}},
         "/A/x",
         {{"/A/x", 1}, {"/A", -1}}},
        {"U2: the last checked child of a mixed folder unchecks it, up to an ancestor with a checked child",
         -1,
         {{"/A", -1}, {"/A/x", 1}, {"/A/y", 0}, {"/B", 1}},
         "/A/x",
         {{"/A/x", 0}, {"/A", 0}, {"/", -1}}},
        {"checked under unchecked: no change, but its own state is pushed down",
         0,
         {{"/A", 0}, {"/A/x", 1}, {"/A/x/k", 0}},
         "/A/x",
         {{"/A", 0}, {"/A/x", 1}, {"/A/x/k", 1}}},
        {"a mixed opened folder checked: every loaded folder below checked",
         -1,
         {{"/A", -1}, {"/A/x", 0}, {"/A/x/k", 0}, {"/A/y", 1}},
         "/A",
         {{"/A", 1}, {"/A/x", 1}, {"/A/x/k", 1}, {"/A/y", 1}, {"/", 1}}},
        {"a mixed folder under a checked one stays mixed and leaves its folders alone",
         1,
         {{"/P", 1}, {"/P/A", -1}, {"/P/A/x", 0}, {"/P/A/y", 1}},
         "/P/A",
         {{"/P", 1}, {"/P/A", -1}, {"/P/A/x", 0}, {"/P/A/y", 1}}},
    };
    for (const Case &c : cases) {
        // Built anew for each case, because a click changes the nodes and the reload count.
        Tree tree(c.root, c.tree);
        tree.model.toggleCheckboxStateforNode(tree.model.getNodeForPath(QLatin1String(c.click)));
        for (const auto &[path, state] : c.expected)
            EXPECT_EQ(tree.state(path), state) << c.what << ": " << path;
        // One reload is expected even from a click that leaves all states as they were.
        EXPECT_EQ(tree.reloads, 1) << c.what;
    }
}

TEST(SyncTreeModel, PlaceholderClickChangesNothingRootClickFlipsIt)
{
    // A mixed root over an unchecked folder shows up either mistake: a flipped root would read 1,
    // and a push-down would turn /A to 1.
    Tree tree(-1, {{"/A", 0}});
    tree.model.setDummyNodeWithMessage(QStringLiteral("Loading..."));
    const auto loose = SyncTreeViewNode::create(QStringLiteral("Loading..."), nullptr, 0, false);
    for (const auto &placeholder : {tree.model.mDummyNode(), loose}) {
        tree.model.toggleCheckboxStateforNode(placeholder);
        EXPECT_EQ(tree.state("/"), -1);
        EXPECT_EQ(tree.state("/A"), 0);
    }
    EXPECT_EQ(tree.model.mDummyNode(), tree.model.getNodeForPath(QStringLiteral("Loading...")));
    // Passing null must not count as a root click: had it turned the root to 1, the click below
    // would bring it to 0 instead of 1.
    tree.model.toggleCheckboxStateforNode(nullptr);
    // The root itself: mixed or unchecked becomes checked, checked unchecked.
    tree.model.toggleCheckboxStateforNode(tree.model.mRootItem());
    EXPECT_EQ(tree.state("/"), 1);
    EXPECT_EQ(tree.state("/A"), 1);   // opened: pushed down
    tree.model.toggleCheckboxStateforNode(tree.model.mRootItem());
    EXPECT_EQ(tree.state("/"), 0);
    EXPECT_EQ(tree.state("/A"), 0);
}

TEST(SyncTreeModel, NamesChildrenAndClearing)
{
    SyncTreeViewController model;
    model.setRootNodeWithPath(QStringLiteral("/"));
    const auto a = SyncTreeViewNode::create(QStringLiteral("/a"), model.mRootItem(), 1, true, QString(), QString(), QString(), model.map());
    const auto b = SyncTreeViewNode::create(QStringLiteral("/a/b"), a, 1, true, QString(), QString(), QString(), model.map());
    EXPECT_EQ(b->relativePath(), QStringLiteral("b"));
    EXPECT_EQ(b->fullPath(), QStringLiteral("/a/b"));
    EXPECT_EQ(model.getNodeForPath(QStringLiteral("/a/b")), b);
    // With no parent to be relative to, the name stays the whole path.
    EXPECT_EQ(SyncTreeViewNode::create(QStringLiteral("/a/b"), nullptr, 1, true)->relativePath(), QStringLiteral("/a/b"));
    EXPECT_EQ(model.mRootItem()->getFileSize(), QStringLiteral("root"));

    // Children are made on first request; asking opens the node.
    EXPECT_FALSE(a->ifNodeHaveChildren());
    a->setChildren({b});   // no list yet: nothing
    EXPECT_FALSE(a->isExpanded());
    // 0 rather than 1 also shows that the list offered too early was dropped, not kept for later.
    EXPECT_EQ(a->numberOfChildren(), 0);
    EXPECT_TRUE(a->isExpanded());
    a->setChildren({b});
    EXPECT_EQ(a->childAtIndex(0), b);
    EXPECT_EQ(a->childAtIndex(1), nullptr);
    const auto file = SyncTreeViewNode::create(QStringLiteral("f"), nullptr, -1, false);
    // -1 tells a node that cannot hold children from an opened folder that is empty, which gives
    // 0.
    EXPECT_EQ(file->numberOfChildren(), -1);
    EXPECT_EQ(file->childAtIndex(0), nullptr);

    // A node without its parent alive has no parent, not a dangling one.
    const auto orphan = SyncTreeViewNode::create(QStringLiteral("/gone/x"),
                                                 SyncTreeViewNode::create(QStringLiteral("/gone"), nullptr, 1, true), 1, true);
    // The parent's only outside owner was a temporary that died with the statement above, so a
    // child owning its parent would still return it here.
    EXPECT_EQ(orphan->parentNode(), nullptr);

    // A new listing of /a forgets the rows below it, not /a itself.
    model.forgetBelow(QStringLiteral("/a"));
    // The local b still keeps the node alive, so null means its path was taken out of the map, not
    // that the node was destroyed.
    EXPECT_EQ(model.getNodeForPath(QStringLiteral("/a/b")), nullptr);
    EXPECT_EQ(model.getNodeForPath(QStringLiteral("/a")), a);
    model.clearAllNodes();
    EXPECT_EQ(model.mRootItem(), nullptr);
    EXPECT_TRUE(model.mMapTable().isEmpty());
}

TEST(SyncTreeModel, SiblingOrder)
{
    // Digits compare by value, so 9 comes before 10, and case matters only between names otherwise
    // equal, where the capital goes first.
    const QStringList expected{QStringLiteral("/File 9"), QStringLiteral("/file 9"), QStringLiteral("/File 10"),
                               QStringLiteral("/Photos"), QStringLiteral("/photos 2"), QStringLiteral("/Photos Old")};
    QStringList names = expected;
    // next_permutation() stops at the last ordering, so only a sorted start runs through all 720
    // arrangements of the six names. Each must give the same result, which rules out ties settled
    // by input order.
    std::sort(names.begin(), names.end());
    do {
        // A copy is sorted because names carries the position in the sequence; sorting it in place
        // would disturb the walk through the permutations.
        QStringList sorted = names;
        SyncTreeViewController::sortSiblings(sorted);
        ASSERT_EQ(sorted, expected) << names.join(u',').toStdString();
    } while (std::next_permutation(names.begin(), names.end()));
}
