// The selection tree's tick rules, pending paths and readers.
#include "FileSystemNode.h"
#include "TreeViewController.h"

#include <QRandomGenerator>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {
const QString R = QStringLiteral("/:volumes");   // TreeViewController::kVolumesRoot
// Display paths carry the /:volumes/host prefix and stored paths do not: HOME is shown as
// /:volumes/host/home/ann and stored as /home/ann.
const QString HD = R + "/host";
const QString HOME = HD + "/home/ann";

// Counts the controller's callbacks so a test can tell whether and how often one came. Only calls
// with true raise cancels, since false adds 0.
struct Delegate : TreeViewControllerDelegate {
    int reloads = 0, saves = 0, cancels = 0;
    bool rules = true;
    void reloadData() override { ++reloads; }
    void saveDataToDisk() override { ++saves; }
    void setmCancelOperation(bool on) override { cancels += on; }
    bool homeFolderRules() const override { return rules; }
};

// A loaded tree from a list of folder paths (parents before children);
// every listed folder's child list is loaded.
struct Tree {
    TreeViewController t;
    Delegate d;
    explicit Tree(const QStringList &folders, const QStringList &defaults = {})
    {
        TreePathEnvironment env;
        env.startupPath = HD;
        env.homeFolder = HOME;
        for (const QString &n : defaults.isEmpty() ? QStringList{"Desktop", "Documents", "Music", "Pictures", "Videos"} : defaults)
            env.homeDefaultItems << HOME + "/" + n;
        env.mountedVolumes = [] { return QStringList{"/", "/media/ann/Data"}; };
        env.exists = [](const QString &) { return true; };
        // Both lambdas capture names by value because this local is gone when the constructor
        // returns, while the controller goes on converting paths.
        TreeVolumeNames names("host", {"/media/ann/Data"});
        env.toStored = [names](const QString &p) { return names.toStored(p); };
        env.toDisplay = [names](const QString &p) { return names.toDisplay(p); };
        t.setEnvironment(env);
        t.setDelegate(&d);
        t.setRootNodeWithPath(R);
        t.setDummyNodeWithMessage(TreeViewController::kLoadingText);
        for (const QString &f : folders)
            add(f, true);
    }
    // Puts a row straight into the parent's child list, past the rules of addNodeWithPath. The
    // parent must already be listed, because its state is read for the new row.
    TreeViewNode *add(const QString &path, bool dir = true)
    {
        const int slash = path.lastIndexOf('/');
        TreeViewNode *parent = t.nodeForPath(path.left(slash));
        EXPECT_TRUE(parent) << qPrintable(path);
        // A new row takes its parent's 0 or 1. Mixed (-1) describes a folder's contents and cannot
        // be inherited, so under a mixed parent the row starts at 0.
        TreeNodePtr n = t.createNode(path, parent, parent->mCheckState == -1 ? 0 : parent->mCheckState, dir, "-", {}, {});
        parent->children().append(n);
        // The result is dropped: the call is there to give a folder without rows its child list,
        // so that it counts as loaded.
        if (dir)
            n->children();
        return n.get();
    }
    TreeViewNode *n(const QString &p) const { return t.nodeForPath(p); }
    // 99 is none of the three states (-1, 0, 1), so a path without a node fails the comparison
    // instead of dereferencing null.
    int s(const QString &p) const { return n(p) ? n(p)->mCheckState : 99; }
    void click(const QString &p) { t.toggleCheckboxStateforNode(n(p)); }
};

// Parents come first, as add() needs them. The home folder has the five default items plus src,
// which is not one, and etc stands beside /home so that the volume stays mixed when only the home
// folder is fully ticked.
const QStringList kShape{HD, HD + "/home", HOME, HOME + "/Desktop", HOME + "/Documents", HOME + "/Music", HOME + "/Pictures",
                         HOME + "/Videos", HOME + "/src", HD + "/etc"};

// Every listed node: not in a set of paths with one under another, root
// mixed, each reachable node in the map.
void expectInvariants(const TreeViewController &t)
{
    // The slash added to a keeps siblings apart: src2 begins with src but does not lie under it.
    const QSet<QString> &p = t.mBackupSet();
    for (const QString &a : p)
        for (const QString &b : p)
            ASSERT_FALSE(a != b && b.startsWith(a + "/")) << qPrintable(a) << " holds " << qPrintable(b);
    ASSERT_EQ(t.mRootItem()->mCheckState, -1);
    // A std::function, because the lambda has to call itself by name. An ASSERT in here leaves
    // only the current call of walk, and one outside it only this helper, so a caller that must
    // stop has to ask HasFatalFailure().
    std::function<void(TreeViewNode *)> walk = [&](TreeViewNode *node) {
        ASSERT_EQ(t.nodeForPath(node->fullPath()), node) << qPrintable(node->fullPath());
        for (const TreeNodePtr &c : node->childList())
            walk(c.get());
    };
    walk(t.mRootItem());
}
} // namespace

// (clicks, pending paths, shape) -> the state of every node named.
TEST(TreeTicks, TableOfClicksAndAncestors)
{
    // pending is set before the first click, and states are compared once after the last one.
    // Empty defaults mean the five names built into Tree.
    struct Case {
        const char *name;
        QStringList pending;
        QStringList clicks;
        QList<QPair<QString, int>> states;
        QStringList defaults;
    };
    // Clicks run in order on one tree. In the row with the mixed folder, HD turns everything on,
    // src off makes HOME, /home and HD mixed, and clicking HOME turns it on with src; as etc was
    // never unticked, /home and HD return to 1. The Templates row makes the same six clicks as the
    // one before it, but that default item has no node, so HOME stays at -1.
    const QList<Case> cases{
        {"tick a folder: parents mixed, children follow", {}, {HOME + "/src"},
         {{HOME + "/src", 1}, {HOME, -1}, {HD + "/home", -1}, {HD, -1}, {R, -1}, {HOME + "/Desktop", 0}}, {}},
        {"untick the only ticked child: ancestors off", {}, {HOME + "/src", HOME + "/src"},
         {{HOME + "/src", 0}, {HOME, 0}, {HD + "/home", 0}, {HD, 0}}, {}},
        {"tick every child of the home folder: it turns on", {},
         {HOME + "/Desktop", HOME + "/Documents", HOME + "/Music", HOME + "/Pictures", HOME + "/Videos", HOME + "/src"},
         {{HOME, 1}, {HD + "/home", 1}, {HD, -1}}, {}},
        {"home rule: a default item without a node keeps the home folder mixed", {},
         {HOME + "/Desktop", HOME + "/Documents", HOME + "/Music", HOME + "/Pictures", HOME + "/Videos", HOME + "/src"},
         {{HOME, -1}, {HD + "/home", -1}},
         {"Desktop", "Documents", "Music", "Pictures", "Videos", "Templates"}},
        {"home rule: a ticked default item keeps the home folder mixed when the rest go off", {},
         {HOME + "/src", HOME + "/src"}, {{HOME, 0}}, {}},
        {"tick the volume: everything below on", {}, {HD},
         {{HD, 1}, {HOME, 1}, {HOME + "/Videos", 1}, {HD + "/etc", 1}, {R, -1}}, {}},
        {"untick one child of a ticked volume: ancestors mixed", {}, {HD, HD + "/etc"},
         {{HD + "/etc", 0}, {HD, -1}, {HOME, 1}, {R, -1}}, {}},
        {"a mixed folder under a mixed parent turns on", {}, {HD, HOME + "/src", HOME},
         {{HOME, 1}, {HOME + "/src", 1}, {HD + "/home", 1}, {HD, 1}}, {}},
        {"a click drops the folder's own and deeper pending paths only", {HOME + "/src/a", HOME + "/src2/x"}, {HOME + "/src"},
         {{HOME + "/src", 1}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree(kShape, c.defaults);
        tree.t.setBackupSet(QSet<QString>(c.pending.begin(), c.pending.end()));
        for (const QString &p : c.clicks)
            tree.click(p);
        for (const auto &[path, state] : c.states)
            EXPECT_EQ(tree.s(path), state) << qPrintable(path);
        // The row is chosen by the start of its name, so a new name must keep these words for the
        // two checks to run. src2/x has to survive because it only shares leading letters with
        // src.
        if (QString(c.name).startsWith("a click drops")) {
            EXPECT_FALSE(tree.t.mBackupSet().contains(HOME + "/src/a"));
            EXPECT_TRUE(tree.t.mBackupSet().contains(HOME + "/src2/x"));
        }
        expectInvariants(tree.t);
    }
}

TEST(TreeTicks, MixedNodeUnderOnOrOffAndThePlaceholderChangeNothing)
{
    // The states are set by hand, since ticking something below /home would turn /home mixed, not
    // leave it off. Under a mixed parent the same click would turn HOME on, as the table above
    // shows.
    Tree tree(kShape);
    tree.n(HOME)->mCheckState = -1;
    tree.n(HD + "/home")->mCheckState = 0;
    tree.click(HOME);
    EXPECT_EQ(tree.s(HOME), -1);
    tree.t.toggleCheckboxStateforNode(tree.t.mDummyNode());
    EXPECT_EQ(tree.t.mDummyNode()->mCheckState, -1);
    EXPECT_EQ(tree.s(R), -1);
}

TEST(TreeAdd, PathsAgainstLoadedAndPendingNodes)
{
    Tree tree({HD, HD + "/home", HOME});
    // A trailing slash finds the node; an off node is ticked.
    tree.t.addNodeWithPath(HOME + "/", 1, true, "-", {}, {});
    EXPECT_EQ(tree.s(HOME), 1);
    // A new node under an expanded off parent is on; the parent and above turn mixed.
    tree.click(HOME);
    // The click just made took HOME from 1 back to 0 and its ancestors with it, so /srv inherits 0
    // and is the off parent the next call needs.
    tree.add(HD + "/srv");
    tree.t.addNodeWithPath(HD + "/srv/www", 1, true, "-", {}, {});
    ASSERT_TRUE(tree.n(HD + "/srv/www"));
    EXPECT_EQ(tree.s(HD + "/srv/www"), 1);
    EXPECT_EQ(tree.n(HD + "/srv/www")->relativePath, "www");
    EXPECT_EQ(tree.s(HD + "/srv"), -1);
    EXPECT_EQ(tree.s(HD), -1);
    // Unloaded volume: a mixed node of its two components, the path pending.
    tree.t.addNodeWithPath(R + "/Data/a/b", 1, true, "-", {}, {});
    EXPECT_EQ(tree.s(R + "/Data"), -1);
    // mBackupSet holds paths still waiting for a node, not ticked nodes; getBackupSet has to
    // report the waiting path too.
    EXPECT_TRUE(tree.t.mBackupSet().contains(R + "/Data/a/b"));
    EXPECT_TRUE(tree.t.getBackupSet().contains(R + "/Data/a/b"));
    // Below a pending folder: nothing changes, nothing is saved.
    const int saves = tree.d.saves;
    // a/b already covers a/b/c, and the pending set may not hold a path below another one. The
    // count is taken just before, so saves from the earlier adds do not matter.
    tree.t.addNodeWithPath(R + "/Data/a/b/c", 1, true, "-", {}, {});
    EXPECT_FALSE(tree.t.mBackupSet().contains(R + "/Data/a/b/c"));
    EXPECT_EQ(tree.d.saves, saves);
    // Outside the root: nothing recorded.
    tree.t.addNodeWithPath("/etc/x", 1, true, "-", {}, {});
    EXPECT_FALSE(tree.t.getBackupSet().contains("/etc/x"));
}

// An earlier selection (the history set) has its say on a path being
// added: the path itself comes back on, paths below it become pending and
// the new node mixed, unrelated history stays; a volume's node made for a
// path stays mixed while its history moves to the pending set.
TEST(TreeAdd, AnEarlierSelectionComesBackWithThePath)
{
    // History outweighs the requested state. In the second row www is asked for with 0 but was
    // chosen earlier, so it ends at 1 and leaves the history. In the third it is asked for with 1,
    // but only www/a and www/b/c were chosen, so it ends at -1 and both move to the pending set.
    const QString srv = HD + "/srv", www = HD + "/srv/www", other = HD + "/opt/tool";
    const struct {
        const char *what;
        QSet<QString> history;
        QString path;
        int requested;
        QString node;   // the node looked at afterwards
        int state;
        QSet<QString> pendingAfter, historyAfter;
    } cases[] = {
        {"no history: the requested state", {}, www, 0, www, 0, {}, {}},
        {"the path itself was chosen", {www, other}, www, 0, www, 1, {}, {other}},
        {"paths below were chosen", {www + "/a", www + "/b/c", other}, www, 1, www, -1, {www + "/a", www + "/b/c"}, {other}},
        {"a volume's node for an unloaded path", {R + "/Data/old"}, R + "/Data/a/b", 1, R + "/Data", -1,
         {R + "/Data/old", R + "/Data/a/b"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree({HD, srv});
        tree.t.setHistorySet(c.history);
        tree.t.addNodeWithPath(c.path, c.requested, true, "-", {}, {});
        EXPECT_EQ(tree.s(c.node), c.state);
        // Whole sets are compared, so a path that was moved but also left behind in the history
        // fails, as does an unrelated one that went missing.
        EXPECT_EQ(tree.t.mBackupSet(), c.pendingAfter);
        EXPECT_EQ(tree.t.getHistorySet(), c.historyAfter);
    }
}

TEST(TreeReaders, MaskedSetIsTheStoredForm)
{
    // bob, etc and y are siblings that stay off. Without them a tick on HOME or on x would climb
    // to the parent, and the set would name a higher folder.
    Tree tree({HD, HD + "/home", HOME, HD + "/home/bob", HD + "/etc", R + "/Data", R + "/Data/x", R + "/Data/y"});
    tree.click(HOME);
    tree.click(R + "/Data/x");
    EXPECT_EQ(tree.t.getMaskedBackupSet(), (QSet<QString>{"/home/ann", "/media/ann/Data/x"}));
    tree.click(HOME);
    tree.click(R + "/Data/x");
    tree.click(HD);
    // Only the topmost ticked node is reported: everything under HD is on as well, yet the set
    // holds just "/".
    EXPECT_EQ(tree.t.getMaskedBackupSet(), QSet<QString>{"/"});
    EXPECT_TRUE(tree.t.getAllSelectedNode().size() == 1);
    tree.click(HD);
    EXPECT_TRUE(tree.t.getAllSelectedNode().isEmpty());
    // The root alone stands for every mounted volume.
    tree.t.mRootItem()->mCheckState = 1;
    // Set by hand, because clicking a volume leaves the root mixed. The root has no stored path of
    // its own, so the result names the volumes instead.
    for (const TreeNodePtr &c : tree.t.mRootItem()->childList())
        c->mCheckState = 1;
    EXPECT_EQ(tree.t.getMaskedBackupSet(), (QSet<QString>{"/", "/media/ann/Data"}));
    // Stored paths given to the bulk removal act on their display nodes.
    Tree other({HD, HD + "/home", HOME});
    other.click(HOME);
    // The environment's toDisplay turns /home/ann into /:volumes/host/home/ann, which is the node
    // ticked above.
    other.t.removeNodesWithPathArray({"/home/ann"});
    EXPECT_EQ(other.s(HOME), 0);
    expectInvariants(other.t);
}

TEST(TreeDelete, LastChildTakesItsParentsAlong)
{
    Tree tree({HD, HD + "/home", HOME, HOME + "/src"});
    tree.t.deleteNodeFromTreeWithPath(HOME + "/src");
    // Every folder here has a single child, so removing src empties HOME, then /home, HD and
    // finally the root. expectInvariants cannot follow, as it reads the root item.
    EXPECT_FALSE(tree.n(HOME));
    EXPECT_FALSE(tree.n(HD));
    EXPECT_FALSE(tree.t.mRootItem());
    EXPECT_EQ(tree.d.cancels, 1);
    EXPECT_TRUE(tree.t.mMapTable().isEmpty());
    // The local drives' emptied selection is not written over the set.
    EXPECT_EQ(tree.d.saves, 0);

    // A browser's tree (root "") keeps its root and saves the selection
    // that lost its last item, one level or several.
    for (const QStringList &folders : {QStringList{"a"}, QStringList{"a", "a/b", "a/b/c"}}) {
        TreeViewController browser;
        Delegate d;
        browser.setDelegate(&d);
        browser.setRootNodeWithPath("");
        TreeViewNode *parent = browser.mRootItem();
        for (const QString &f : folders) {
            TreeNodePtr n = browser.createNode(f, parent, 1, true, "-", {}, {});
            // The child list shares ownership, so the raw pointer taken next stays valid after n
            // goes out of scope.
            parent->children().append(n);
            parent = n.get();
        }
        browser.deleteNodeFromTreeWithPath(folders.last());
        ASSERT_TRUE(browser.mRootItem()) << qPrintable(folders.join(','));
        EXPECT_TRUE(browser.getBackupSet().isEmpty());
        // One save for the whole deletion, even when c takes b and a along with it.
        EXPECT_EQ(d.saves, 1) << qPrintable(folders.join(','));
        EXPECT_EQ(d.cancels, 0);
    }
}

TEST(TreeSort, NightlyFirstThenFoldersThenNames)
{
    Tree tree({HD});
    // Added out of order on purpose, so that neither insertion order nor a plain name sort gives
    // the expected result.
    for (const char *n : {"b", "BackUp_nightly2", "A", "BackUp_nightly1"})
        tree.add(HD + "/" + QString::fromLatin1(n));
    tree.add(HD + "/0file", false);
    for (bool ascending : {true, false}) {
        QStringList names;
        for (const TreeNodePtr &c : TreeViewController::sortArray(tree.n(HD)->childList(), ascending, 0))
            names << c->relativePath;
        // The nightly folders keep 1 before 2 in both directions; descending order does not
        // reverse them.
        EXPECT_EQ(names.mid(0, 2), (QStringList{"BackUp_nightly1", "BackUp_nightly2"}));
        // By name alone 0file would lead the ascending list, so its last place shows that folders
        // go before files.
        EXPECT_EQ(names.last(), "0file");
    }
}

// 1,000 random toggles, adds and removes keep the invariants.
TEST(TreeInvariants, HoldAfterRandomOperations)
{
    Tree tree(kShape);
    QStringList paths = kShape;
    for (int i = 0; i < 6; ++i)
        paths << tree.add(HOME + "/src/d" + QString::number(i))->fullPath();
    // The fixed seed repeats the same sequence on each run, so a reported operation number can be
    // reproduced.
    QRandomGenerator rng(24);
    for (int i = 0; i < 1000; ++i) {
        const QString p = paths.at(int(rng.bounded(paths.size())));
        switch (rng.bounded(4)) {
        case 0:
            tree.click(p);
            break;
        case 1:
            tree.t.addNodeWithPath(p + "/deep" + QString::number(rng.bounded(3)) + "/x", 1, true, "-", {}, {});
            // Puts the root back to mixed, which expectInvariants asserts after each operation.
            // Clicks and bulk removals get no such reset and must keep it mixed themselves.
            tree.t.mRootItem()->mCheckState = -1;
            break;
        case 2:
            tree.t.removeNodesWithPathArray({p});
            break;
        default:
            // deep1 is one of the three names the add case can produce, so this sometimes removes
            // a path added earlier and sometimes one that was never there.
            tree.t.removeNodeWithPath(p + "/deep1/x");
            tree.t.mRootItem()->mCheckState = -1;
            break;
        }
        expectInvariants(tree.t);
        // A failed ASSERT returns only from the helper, so without this check the loop would run
        // on with a broken tree.
        if (HasFatalFailure())
            FAIL() << "after operation " << i;
    }
}

TEST(FileSystemNodeTest, SizeTextsAndOrders)
{
    // Units step by 1024: "1.5 GB" is 1.5 * 1024 * 1024 * 1024 = 1610612736, and "12" without a
    // unit counts as bytes. The "--" placeholder reads as 0.
    const QList<QPair<QString, quint64>> sizes{{"1.5 GB", 1610612736}, {"3 MB", 3145728}, {"12 KB", 12288},
                                                {"999 bytes", 999},   {"--", 0},          {"0.5 MB", 0},
                                                {"12", 12}};
    for (const auto &[t, v] : sizes)
        EXPECT_EQ(FileSystemNode::getFileSize(t), v) << qPrintable(t);
    FileSystemNode folder("/a/b", "1 KB", {}, false, "3 MB"), file("/a/c", "1 KB", {}, true, "1 KB");
    EXPECT_EQ(folder.compareSizeAscending(file), 0);
    // The file comes first in both directions although /a/c sorts after /a/b, so the kind is
    // decided before the name.
    EXPECT_LT(file.compareNameAscending(folder), 0);
    EXPECT_LT(file.compareNameDescending(folder), 0);
    FileSystemNode decoded = FileSystemNode::fromArchive(file.toArchive());
    EXPECT_EQ(decoded.fullPath, "/a/c");
    EXPECT_TRUE(decoded.encFileName.isEmpty());
    // Both edge cases give an empty string: one character leaves nothing, and an empty text has
    // nothing to cut.
    EXPECT_EQ(PathText::removeTrailingCharacter("/"), "");
    EXPECT_EQ(PathText::removeTrailingCharacter(""), "");
    SourceListNode f{"x", 0, true}, d{"y", 0, false};
    // Here the order is the other way round: the node with false comes first, even though "y"
    // sorts after "x".
    EXPECT_LT(d.compare(f), 0);
    EXPECT_EQ(f.compare(f), 0);
}
