/*
 * Keeps a tree of file rows with three-state ticks and turns those ticks back into a set of chosen
 * paths. A loaded node is held both by its parent's child list and by a map from full path to
 * node, so the two have to change together. The selection lives in two places as well: ticks on
 * loaded nodes, and pending paths for items that have no row yet; resolving a listing moves a path
 * from the second to the first, and the set getters join both. A toggle picks a move from the
 * states of the node and its parent, sets the node, pushes its state down to loaded rows and then
 * recomputes the ancestors upward. The delegate does the drawing and saving, so the pending set
 * and the ticks should agree before it is called to save.
 */
#include "TreeViewController.h"

#include "FileSystemNode.h"
#include "utility/HVUtility.h"

#include <QCollator>
#include <QDir>
#include <QLocale>

#include <algorithm>

#include "TreeViewControllerPrivate.h"

using namespace TreeViewControllerPrivate;

const QString TreeViewController::kVolumesRoot = QStringLiteral("/:volumes");
// The placeholder row sits in the map under its message, so the set getters take this text out of
// their result; a placeholder with another text would not be filtered there.
const QString TreeViewController::kLoadingText = QStringLiteral("Loading...");

int TreeViewController::compareNames(const QString &a, const QString &b)
{
    // Whole paths, case aside, character by character: "clip 10" sorts
    // before "clip 2", as in the set's list beside the tree.
    const int c = a.compare(b, Qt::CaseInsensitive);
    // QString::compare promises just the sign of its result, so it is folded to -1, 0 or 1.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

// The path without its last component ("" for "/a" gives "", as the walk
// up ends there).
QString parentOf(const QString &path)
{
    // "/a/b" gives "/a", "/a" gives "/", and "/" or a text without a slash gives an empty string,
    // so a loop of calls always comes to an end.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return path.size() > 1 ? QStringLiteral("/") : QString();
    return path.left(slash);
}

QString dropTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? PathText::removeTrailingCharacter(path) : path;
}

// Tick states are 1 for on, 0 for off and -1 for mixed, meaning that something below is chosen but
// not all of it.
bool onOrMixed(int s)
{
    return s == 1 || s == -1;
}

// An ancestor without loaded children counts as having them all on.
bool anyChildOnOrMixed(const TreeViewNode *n)
{
    if (n->childList().isEmpty())
        return true;
    return std::any_of(n->childList().begin(), n->childList().end(),
                       [](const TreeNodePtr &c) { return onOrMixed(c->mCheckState); });
}

// An empty child list gives false here, so a folder whose rows are not loaded does not keep itself
// from being ticked.
bool anyChildOffOrMixed(const TreeViewNode *n)
{
    return std::any_of(n->childList().begin(), n->childList().end(),
                       [](const TreeNodePtr &c) { return c->mCheckState != 1; });
}

} // namespace

// ---- TreeViewController ---------------------------------------------------

TreeViewController::TreeViewController() = default;

void TreeViewController::setRootNodeWithPath(const QString &path)
{
    // The root starts mixed, the state toggling also puts it back to, so that moveFor sees the top
    // rows under a mixed parent.
    mRoot = createNode(path, nullptr, -1, true, QStringLiteral("root"), QString(), QStringLiteral("root"));
}

void TreeViewController::setDummyNodeWithMessage(const QString &message)
{
    mDummy = createNode(message, nullptr, -1, false, QString(), QString(), QString());
}

// Registers the node but does not put it into the parent's child list; the caller appends it. A
// node with a parent is keyed by the parent's full path and its own relativePath, one without by
// the path as given. An entry already under that key is replaced.
TreeNodePtr TreeViewController::createNode(const QString &path, TreeViewNode *parent, int state, bool isDir,
                                           const QString &size, const QString &version, const QVariant &date)
{
    auto node = std::make_shared<TreeViewNode>(path, parent, state, isDir, size, version, date);
    mMap.insert(parent ? joined(parent->fullPath(), node->relativePath) : path, node);
    return node;
}

// The pointer does not own the node: it lasts as long as the map, a child list or another shared
// pointer holds it.
TreeViewNode *TreeViewController::nodeForPath(const QString &key) const
{
    const auto it = mMap.constFind(key);
    return it == mMap.constEnd() ? nullptr : it->get();
}

void TreeViewController::redraw()
{
    if (mDelegate)
        mDelegate->reloadData();
}

void TreeViewController::saveWithReload(bool reload)
{
    if (mDelegate) {
        mDelegate->saveHistoryDataToDisk();
        mDelegate->saveDataToDisk();
    }
    if (reload)
        redraw();
}

bool TreeViewController::hasPendingUnder(const QString &path) const
{
    return std::any_of(mPending.begin(), mPending.end(), [&](const QString &p) { return isUnder(p, path); });
}

void TreeViewController::loadSavedSet(const QSet<QString> &paths)
{
    // The old pending paths are replaced, not merged. Without a root they simply wait until rows
    // are listed.
    mPending = paths;
    if (mRoot)
        resolvePendingBelow(mRoot.get(), true);
}

void TreeViewController::resolvePendingBelow(TreeViewNode *node, bool deep)
{
    const QList<TreeNodePtr> &children = node->childList();
    if (children.isEmpty())
        return;
    // Parents before children, as the listings come: a folder's rows take
    // its tick as it stands once its own row is settled.
    const int inherited = node->mCheckState == -1 ? 0 : node->mCheckState;
    // With /r/a/x and /r/b pending and the folder /r mixed, row /r/a becomes mixed, /r/b becomes
    // on and leaves the pending set, and a third row /r/c becomes off. Under a ticked folder /r/c
    // would be on instead.
    for (const TreeNodePtr &c : children) {
        // The placeholder stands for no item, and rows marked isHistorySet keep the state they
        // have.
        if (c == mDummy || c->isHistorySet)
            continue;
        const QString path = c->fullPath();
        if (mPending.remove(path))
            c->mCheckState = 1;
        else if (hasPendingUnder(path))
            c->mCheckState = -1;
        else
            c->mCheckState = inherited;
    }
    // A folder whose only row is ticked is ticked itself, and so upward
    // while each parent has that one row.
    if (node != mRoot.get() && children.size() == 1 && children.first()->mCheckState == 1) {
        // The climb ends below the root, at a folder the delegate does not let fold, or at a
        // parent with more than one row, since the other rows there may be off.
        for (TreeViewNode *n = node; n && n != mRoot.get() && foldsOnListing(n); n = n->parent) {
            n->mCheckState = 1;
            if (!n->parent || n->parent->childList().size() != 1)
                break;
        }
    }
    if (!deep)
        return;
    // Goes down after the whole level is settled, because each folder's state is what its own rows
    // inherit.
    for (const TreeNodePtr &c : children)
        if (c != mDummy)
            resolvePendingBelow(c.get(), true);
}

void TreeViewController::addPendingPath(const QString &path)
{
    // Keeps the set free of paths that the new one covers: adding /r/a drops a pending /r/a/x.
    for (auto it = mPending.begin(); it != mPending.end();) {
        if (isUnder(*it, path))
            it = mPending.erase(it);
        else
            ++it;
    }
    mPending.insert(path);
}

bool TreeViewController::isHomeFolder(const TreeViewNode *node) const
{
    return mDelegate && mDelegate->homeFolderRules() && !mEnv.homeFolder.isEmpty() &&
           node->fullPath() == mEnv.homeFolder;
}

void TreeViewController::markAncestorsMixed(TreeViewNode *node)
{
    // Starts with the node passed in, not its parent, and goes on through the root.
    for (TreeViewNode *n = node; n; n = n->parent)
        n->mCheckState = -1;
}

// Chooses the rule by the node's state before the click and its parent's state. A mixed node under
// a mixed parent turns on, not off. Pairs without a rule, such as a ticked node with no parent or
// a mixed node under a ticked one, give None and change nothing.
TreeViewController::Move TreeViewController::moveFor(int s, const TreeViewNode *parent)
{
    const int p = parent ? parent->mCheckState : 0;
    if (s == 1 && parent && p == 1)
        return Move::OffUnderOn;
    if (s == 1 && parent && p == -1)
        return Move::OffUnderMixed;
    if (s == 0 && (!parent || p == 0))
        return Move::OnUnderOff;
    if (s == 0 && (p == 1 || p == -1))
        return Move::OnUnderNotOff;
    if (s == -1 && parent && p == -1)
        return Move::OnUnderNotOff;
    return Move::None;
}

void TreeViewController::applyMove(TreeViewNode *node, Move move, bool homeRuleOnUnderNotOff)
{
    if (move == Move::None)
        return;
    const bool toOn = move == Move::OnUnderOff || move == Move::OnUnderNotOff;
    node->mCheckState = toOn ? 1 : 0;
    // The rows below take the new state before the ancestors are looked at; rows that are not
    // loaded get theirs when they are listed.
    if (node->isExpanded)
        updateChildNode(node);
    // With all set, every default item must have a node that is on or mixed, and an empty list
    // does not pass. Without it, one such item is enough.
    const auto defaultItemsState = [&](bool all) {
        int found = 0;
        for (const QString &item : mEnv.homeDefaultItems) {
            const TreeViewNode *d = nodeForPath(item);
            if (d && onOrMixed(d->mCheckState))
                ++found;
            else if (all)
                return false;
        }
        return all ? !mEnv.homeDefaultItems.isEmpty() : found > 0;
    };
    bool mixedAbove = false;
    for (TreeViewNode *a = node->parent; a; a = a->parent) {
        switch (move) {
        case Move::OffUnderOn:
            // Once one ancestor is mixed, those above it hold a mixed child, so they become mixed
            // without looking at their rows.
            if (mixedAbove) {
                a->mCheckState = -1;
            } else {
                // With rows x and y both on, unticking x leaves y on and the folder mixed. If x
                // was the sole row, the folder goes off and its own parent is judged the same way.
                a->mCheckState = anyChildOnOrMixed(a) ? -1 : 0;
                mixedAbove = a->mCheckState == -1;
            }
            break;
        case Move::OffUnderMixed:
            // This ancestor is mixed already and still holds something chosen, so it and those
            // above it stay as they are.
            if (anyChildOnOrMixed(a))
                return;
            // The default items are looked up by path through the map, so they count even when
            // they are not in the home folder's child list.
            if (isHomeFolder(a) && defaultItemsState(false))
                return;
            a->mCheckState = 0;
            break;
        case Move::OnUnderOff:
            // An ancestor turns on when all its loaded rows are on and the delegate lets them fold
            // into it. The first that fails is mixed, and so is everything above it.
            if (mixedAbove || anyChildOffOrMixed(a) || !foldsInto(a)) {
                a->mCheckState = -1;
                mixedAbove = true;
            } else {
                a->mCheckState = 1;
            }
            break;
        case Move::OnUnderNotOff:
            // An ancestor that cannot turn on keeps its state, which leaves nothing to change
            // further up.
            if (anyChildOffOrMixed(a) || !foldsInto(a))
                return;
            if (homeRuleOnUnderNotOff && isHomeFolder(a)) {
                if (defaultItemsState(true))
                    a->mCheckState = 1;
                break;
            }
            a->mCheckState = 1;
            break;
        case Move::None:
            return;
        }
    }
}

void TreeViewController::toggleCheckboxStateforNode(TreeViewNode *node)
{
    if (!node)
        return;
    applyMove(node, moveFor(node->mCheckState, node->parent), true);
    // The walk in applyMove may have turned the root on or off. Setting it back to mixed keeps the
    // root itself out of the selection, so the rows below it are reported.
    if (mRoot)
        mRoot->mCheckState = -1;
    redraw();
    const QString path = node->fullPath();
    // The node's own tick now speaks for itself and all below it. A pending /r/a/x left behind
    // after /r/a was unticked would still be reported as chosen, so this comes before the save.
    for (auto it = mPending.begin(); it != mPending.end();) {
        if (*it == path || isUnder(*it, path))
            it = mPending.erase(it);
        else
            ++it;
    }
    if (mDelegate && mDelegate->saveAfterEveryToggle())
        mDelegate->saveDataToDisk();
}

void TreeViewController::updateDummyNodeChild(TreeViewNode *node)
{
    if (!node || node->isAFile)
        return;
    const int s = node->mCheckState;
    for (const TreeNodePtr &c : node->childList()) {
        // A mixed state says nothing about a single row, so it is not handed down; the walk still
        // goes into expanded rows, which then pass on their own state.
        if (s == 0 || s == 1)
            c->mCheckState = s;
        if (c->isExpanded)
            updateDummyNodeChild(c.get());
    }
}

void TreeViewController::updateChildNode(TreeViewNode *node)
{
    if (!node || node->isAFile)
        return;
    const int s = node->mCheckState;
    if (isHomeFolder(node)) {
        for (const QString &item : mEnv.homeDefaultItems) {
            TreeViewNode *d = nodeForPath(item);
            if (!d)
                continue;
            if (s == 0 || s == 1)
                d->mCheckState = s;
            // Default items go through the walk without the home-folder rule, so this step cannot
            // lead back to itself.
            if (d->isExpanded)
                updateDummyNodeChild(d);
        }
    }
    for (const TreeNodePtr &c : node->childList()) {
        if (s == 0 || s == 1)
            c->mCheckState = s;
        if (c->isExpanded)
            updateChildNode(c.get());
    }
}

// Entries are used up: what is found leaves mHistory, so adding the path again later does not
// bring it back a second time. With /r/a/x in the history, adding /r/a moves /r/a/x to the pending
// set and returns -1.
int TreeViewController::takeFromHistory(const QString &path, int state)
{
    if (mHistory.isEmpty())
        return state;
    // The path itself was chosen before: it comes back on.
    if (mHistory.remove(path))
        return 1;
    // Paths chosen below it wait for their folders to be listed, and the
    // new node shows that part of it is chosen.
    bool below = false;
    for (auto it = mHistory.begin(); it != mHistory.end();) {
        if (isUnder(*it, path)) {
            mPending.insert(*it);
            it = mHistory.erase(it);
            below = true;
        } else {
            ++it;
        }
    }
    return below ? -1 : state;
}

void TreeViewController::addNodeWithPath(const QString &given, int state, bool isDir, const QString &fileSize,
                                         const QString &version, const QVariant &date)
{
    if (!mRoot)
        return;
    const QString path = dropTrailingSlash(given);
    if (TreeViewNode *node = nodeForPath(path)) {
        // A loaded path gets no second node; a row that is not on goes through the same rules as a
        // click.
        if (node->mCheckState != 1)
            toggleCheckboxStateforNode(node);
        return;
    }
    const QString parentPath = parentOf(path);
    // A pending parent already stands for everything in it, so there is nothing to add.
    if (mPending.contains(parentPath))
        return;
    if (TreeViewNode *n = nodeForPath(parentPath)) {
        state = takeFromHistory(path, state);
        if (n->isExpanded) {
            int s = state;
            // A new row in a ticked folder is ticked too. A ticked row in an unticked folder makes
            // the folder and all above it mixed; in a mixed folder the ancestors are right
            // already.
            if (n->mCheckState == 1) {
                s = 1;
            } else if (state == 1 && n->mCheckState == 0) {
                markAncestorsMixed(n);
                s = 1;
            }
            n->children().append(createNode(path, n, s, isDir, fileSize, version, date));
        } else if (state == 1) {
            // The folder has not been listed, so no row is made, as a lone row would look like the
            // whole listing. The path waits as pending, unless the folder's own tick covers it.
            if (n->mCheckState == 0)
                markAncestorsMixed(n);
            if (n->mCheckState != 1)
                addPendingPath(path);
        }
        redraw();
        saveWithReload(false);
        return;
    }
    // The parent is not loaded either, so the walk climbs to the nearest loaded ancestor. For
    // /r/a/b/c it tries /r/a and then /r, and gives up if one of them is pending.
    QString a = parentPath;
    for (;;) {
        a = parentOf(a);
        if (mPending.contains(a))
            return;
        if (a.isEmpty() || a == QLatin1String("/")) {
            saveWithReload(false);
            return;
        }
        TreeViewNode *d = nodeForPath(a);
        if (!d)
            continue;
        if (d == mRoot.get()) {
            // With the root /:volumes and the path /:volumes/Disk/a/b, rest is Disk/a/b and the
            // new row is /:volumes/Disk. That row cannot exist yet, or the walk would have stopped
            // at it.
            const QString rest = path.mid(a.size() + 1);
            const QString two = joined(a, rest.section(QLatin1Char('/'), 0, 0));
            // The volume's node stays mixed whatever its history says.
            takeFromHistory(two, -1);
            d->children().append(createNode(two, d, -1, isDir, fileSize, version, date));
            if (d->mCheckState == 0)
                d->mCheckState = -1;
            redraw();
        } else if (d->mCheckState == 0) {
            markAncestorsMixed(d);
            redraw();
        }
        // The item stays chosen through its pending path until the folders between are listed and
        // resolvePendingBelow finds it.
        addPendingPath(path);
        saveWithReload(false);
        return;
    }
}

QString TreeViewController::nearestAncestorWithNode(const QString &path) const
{
    for (QString a = parentOf(path); !a.isEmpty() && a != QLatin1String("/"); a = parentOf(a))
        if (nodeForPath(a))
            return a;
    return QString();
}

void TreeViewController::pendingRemovalWalk(const QString &path)
{
    // A path that was not pending had no part in making its ancestors mixed, so nothing is
    // changed.
    if (!mPending.remove(path))
        return;
    const QString a = nearestAncestorWithNode(path);
    if (a.isEmpty())
        return;
    TreeViewNode *n = nodeForPath(a);
    // Only a mixed ancestor can owe its state to the removed path; one that is on or off is left
    // alone.
    if (n->mCheckState != -1)
        return;
    for (; n && n != mRoot.get(); n = n->parent) {
        // With /r/a/x and /r/a/y pending, removing x leaves /r/a mixed because of y; removing y as
        // well turns it off, and the walk goes on to its parent, stopping below the root.
        if (hasPendingUnder(n->fullPath()))
            return;
        n->mCheckState = 0;
    }
}

void TreeViewController::removeNodeWithPath(const QString &given)
{
    const QString path = dropTrailingSlash(given);
    if (TreeViewNode *node = nodeForPath(path)) {
        toggleCheckboxStateforNode(node);
        return;
    }
    pendingRemovalWalk(path);
    saveWithReload(false);
}

void TreeViewController::removeNodesWithPathArray(const QStringList &paths)
{
    // The copy keeps the loop's list unchanged even if the caller's list is altered meanwhile.
    const QStringList copy = paths;
    for (const QString &given : copy) {
        QString path = dropTrailingSlash(given);
        // Paths may come in stored form. With the startup path /:volumes/Mac and no converter,
        // /Users/x becomes /:volumes/Mac/Users/x. An empty path is the system volume whose slash
        // was just dropped, so the converter gets "/" back.
        if (mRoot && mRoot->relativePath == kVolumesRoot && !path.startsWith(kVolumesRoot))
            path = mEnv.toDisplay ? mEnv.toDisplay(path.isEmpty() ? QStringLiteral("/") : path) : mEnv.startupPath + path;
        if (TreeViewNode *node = nodeForPath(path)) {
            // Uses applyMove directly, so that a long list ends in one save and one redraw instead
            // of a redraw for each path.
            applyMove(node, moveFor(node->mCheckState, node->parent), false);
            if (mRoot)
                mRoot->mCheckState = -1;
            const QString full = node->fullPath();
            for (auto it = mPending.begin(); it != mPending.end();) {
                if (isUnder(*it, full))
                    it = mPending.erase(it);
                else
                    ++it;
            }
            if (mEnv.exists && !mEnv.exists(full))
                mPending.remove(full);
        } else {
            pendingRemovalWalk(path);
        }
    }
    saveWithReload(true);
}

void TreeViewController::releaseChildrenForRelisting(TreeViewNode *folder)
{
    if (!folder)
        return;
    // The slash at the end matters: without it, /r/ab would count as lying in /r/a.
    const QString prefix = folder->fullPath() + u'/';
    for (auto it = mMap.begin(); it != mMap.end();) {
        if (!it.key().startsWith(prefix)) {
            ++it;
            continue;
        }
        if (it.value()->mCheckState == 1)
            mPending.insert(it.value()->fullPath());
        // A parent may leave the map before its children are visited. The child lists still own
        // the nodes, so they are cleared after this loop and not before.
        it = mMap.erase(it);
    }
    folder->children().clear();
}

TreeViewNode *TreeViewController::renameNodeWithPath(const QString &given, const QString &name)
{
    const QString from = dropTrailingSlash(given);
    TreeViewNode *node = nodeForPath(from);
    if (!node || node == mRoot.get() || name.isEmpty() || name.contains(QLatin1Char('/')))
        return nullptr;
    const QString to = node->parent ? joined(node->parent->fullPath(), name) : name;
    if (to == from)
        return node;
    // Two rows of one path would share one map entry.
    if (mMap.contains(to))
        return nullptr;
    // From /r/a to /r/b, the path /r/a/x becomes /r/b plus /x. An empty result means the path is
    // not touched by the renaming and keeps its key.
    const auto moved = [&](const QString &path) {
        return path == from ? to : isUnder(path, from) ? to + path.mid(from.size()) : QString();
    };
    // The keys go into a new table, since inserting into the hash while walking it could
    // invalidate the iterators. The nodes are shared, so pointers to them stay valid.
    QHash<QString, TreeNodePtr> map;
    map.reserve(mMap.size());
    for (auto it = mMap.cbegin(); it != mMap.cend(); ++it) {
        const QString key = moved(it.key());
        map.insert(key.isEmpty() ? it.key() : key, it.value());
    }
    mMap = std::move(map);
    for (QSet<QString> *paths : {&mPending, &mHistory}) {
        QSet<QString> kept;
        for (const QString &p : std::as_const(*paths)) {
            const QString key = moved(p);
            kept.insert(key.isEmpty() ? p : key);
        }
        *paths = std::move(kept);
    }
    // Changing this one name is enough for the nodes: those below hold their own names and reach
    // this one through parent.
    node->relativePath = name;
    return node;
}

void TreeViewController::deleteNodeFromTreeWithPath(const QString &given)
{
    const QString path = dropTrailingSlash(given);
    TreeViewNode *node = nodeForPath(path);
    if (!node)
        return;
    if (TreeViewNode *p = node->parent) {
        if (p != mRoot.get() && p->mCheckState == -1) {
            // A mixed node is made ticked first, so that the toggle takes it off and the parent is
            // judged by the rows that remain. An unticked node is ticked by the toggle instead,
            // which lets the parent turn on when that was its last row not on.
            if (node->mCheckState == -1)
                node->mCheckState = 1;
            toggleCheckboxStateforNode(node);
        }
        // Holds the node while it leaves the map and the child list, as indexOfChild still needs
        // it in between.
        const TreeNodePtr keep = mMap.value(path);
        for (auto it = mMap.begin(); it != mMap.end();) {
            if (isUnder(it.key(), path))
                it = mMap.erase(it);
            else
                ++it;
        }
        mMap.remove(path);
        const int i = p->indexOfChild(node);
        if (i >= 0)
            p->children().removeAt(i);
        if (p->childList().isEmpty()) {
            // An emptied folder is deleted in turn (and saves). An emptied
            // root saves nothing itself: a browser's selection that lost its
            // last item is saved here. The local drives' tree drops its
            // root instead (its drives are listed again next time), and
            // saving the emptied selection there would wipe the stored
            // backup set.
            const bool emptiedRoot = p == mRoot.get();
            // The parent may be destroyed by this call, so whether it was the root is worked out
            // beforehand and p is not used afterwards.
            deleteNodeFromTreeWithPath(p->fullPath());
            if (!emptiedRoot || !mRoot)
                return;
        }
        redraw();
        if (mDelegate) {
            mDelegate->saveHistoryDataToDisk();
            mDelegate->saveDataToDisk();
        }
        return;
    }
    // A node without a parent is the top of the tree, so the map and both path sets are emptied
    // with it.
    node->children().clear();
    if (node->relativePath == kVolumesRoot) {
        if (mDelegate)
            mDelegate->setmCancelOperation(true);
        // The map still holds the node at this point; after the map is cleared the local pointer
        // must not be used.
        mRoot.reset();
    }
    mMap.clear();
    mHistory.clear();
    mPending.clear();
    redraw();
}

void TreeViewController::removeAllNode()
{
    // The rows stay loaded and just lose their ticks, the root included. The delegate is then told
    // to save an empty selection instead of the usual data.
    for (const TreeNodePtr &n : std::as_const(mMap))
        n->mCheckState = 0;
    mPending.clear();
    if (mDelegate) {
        mDelegate->saveHistoryDataToDisk();
        mDelegate->saveEmptyDataToDisk();
    }
    redraw();
}

void TreeViewController::clearAllNodes()
{
    if (mRoot)
        mRoot->children().clear();
    // The pending and earlier paths are kept, so a tree built again can still resolve them.
    mMap.clear();
    mRoot.reset();
}

QList<TreeViewNode *> TreeViewController::getAllSelectedNode() const
{
    QList<TreeViewNode *> out;
    const auto map = mMap;
    for (auto it = map.begin(); it != map.end(); ++it) {
        TreeViewNode *n = it->get();
        // A ticked node under a ticked parent is covered by it, so the topmost ones remain. They
        // come in the hash's order, which is not a sorted one.
        if (n == mDummy.get() || n->mCheckState != 1 || (n->parent && n->parent->mCheckState == 1))
            continue;
        out << n;
    }
    return out;
}

QSet<QString> TreeViewController::getBackupSet() const
{
    QSet<QString> out;
    const auto map = mMap;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const TreeViewNode *n = it->get();
        // With /r/a and its row /r/a/x on, and /r/b mixed with /r/b/y on, the set gets /r/a and
        // /r/b/y.
        if (n->mCheckState == 1 && !(n->parent && n->parent->mCheckState == 1))
            out.insert(it.key());
    }
    out.remove(kLoadingText);
    out.unite(mPending);
    if (mPending.size() >= 2)
        out.remove(kVolumesRoot);
    return out;
}

QString TreeViewController::maskedPath(const QString &key) const
{
    // The synthetic root is not handed to the converter; getMaskedBackupSet compares its result
    // with that very path.
    if (mEnv.toStored && key != kVolumesRoot)
        return mEnv.toStored(key);
    const QString &s = mEnv.startupPath;
    if (s.isEmpty())
        return key;
    if (key == s)
        return QStringLiteral("/");
    QString out = key;
    return out.replace(s + QLatin1Char('/'), QStringLiteral("/"));
}

QSet<QString> TreeViewController::getMaskedBackupSet() const
{
    QSet<QString> out;
    const auto map = mMap;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const TreeViewNode *n = it->get();
        // Rows marked isHistorySet are left out here, while getBackupSet includes them.
        if (n->mCheckState != 1 || (n->parent && n->parent->mCheckState == 1) || n->isHistorySet)
            continue;
        out.insert(maskedPath(it.key()));
    }
    out.remove(kLoadingText);
    for (const QString &p : mPending)
        out.insert(maskedPath(p));
    // The synthetic root is no real folder, so when it is the whole selection the mounted volumes
    // take its place.
    if (out == QSet<QString>{kVolumesRoot} && mEnv.mountedVolumes) {
        const QStringList volumes = mEnv.mountedVolumes();
        out = QSet<QString>(volumes.begin(), volumes.end());
    }
    if (mPending.size() >= 2)
        out.remove(kVolumesRoot);
    return out;
}

QList<TreeNodePtr> TreeViewController::sortArray(const QList<TreeNodePtr> &nodes, bool ascending, int key)
{
    // The key must be 0 to 3. Any other gives an empty list, not the input, and the sorting
    // methods store the result as the child list.
    if (key < 0 || key > 3)
        return {};
    QList<TreeNodePtr> out = nodes;
    std::stable_sort(out.begin(), out.end(), [&](const TreeNodePtr &a, const TreeNodePtr &b) {
        int c = 0;
        switch (key) {
        case 0:
            return (ascending ? a->compareNameAscending(*b) : a->compareNameDescending(*b)) < 0;
        case 1:
            c = a->compareSize(*b);
            break;
        case 2:
            c = a->compareVersion(*b);
            break;
        default:
            c = a->compareDate(*b);
            break;
        }
        // Descending swaps the test instead of negating it, so equal rows compare as neither
        // before the other, as stable_sort requires, and keep their order.
        return ascending ? c < 0 : c > 0;
    });
    return out;
}

int TreeViewController::sortKeyFor(const QString &key)
{
    // A key's position in this list is its number, so the order must match the switches in
    // sortArray and comesBefore.
    static const QStringList keys{QStringLiteral("fileName"), QStringLiteral("fileSize"), QStringLiteral("fileVersion"),
                                  QStringLiteral("modificationDate")};
    return int(keys.indexOf(key));
}

void TreeViewController::sortNodeRecursively(TreeViewNode *node, const QList<SortDescriptor> &descriptors)
{
    if (!node || descriptors.isEmpty())
        return;
    mSortDescriptors = descriptors;
    const int key = sortKeyFor(descriptors.first().key);
    if (key < 0)
        return;
    // Set before the recursive call, which returns at once when its key differs from mSortKey.
    mSortKey = key;
    sortNodeRecursively(node, descriptors.first().ascending, key);
}

bool TreeViewController::comesBefore(const TreeViewNode &a, const TreeViewNode &b) const
{
    int key = mSortKey;
    bool ascending = true;
    if (!mSortDescriptors.isEmpty()) {
        ascending = mSortDescriptors.first().ascending;
        // A descriptor with an unknown key still gives the direction, while the column falls back
        // to mSortKey.
        if (const int k = sortKeyFor(mSortDescriptors.first().key); k >= 0)
            key = k;
    }
    int c = 0;
    switch (key) {
    case 0:
        return (ascending ? a.compareNameAscending(b) : a.compareNameDescending(b)) < 0;
    case 1:
        c = a.compareSize(b);
        break;
    case 2:
        c = a.compareVersion(b);
        break;
    default:
        c = a.compareDate(b);
        break;
    }
    if (c != 0)
        return ascending ? c < 0 : c > 0;
    // Equal by the column: by name, as the listing was first ordered.
    return a.compareNameAscending(b) < 0;
}

QList<TreeNodePtr> TreeViewController::inCurrentOrder(const QList<TreeNodePtr> &nodes) const
{
    QList<TreeNodePtr> out = nodes;
    std::stable_sort(out.begin(), out.end(), [this](const TreeNodePtr &a, const TreeNodePtr &b) { return comesBefore(*a, *b); });
    return out;
}

void TreeViewController::sortAllLevels(TreeViewNode *node, bool ascending, int key)
{
    // Checks hasChildList first, because children() would create a list and mark an unlisted
    // folder as expanded.
    if (!node || !node->hasChildList())
        return;
    node->children() = sortArray(node->children(), ascending, key);
    for (const TreeNodePtr &child : node->children())
        sortAllLevels(child.get(), ascending, key);
}

void TreeViewController::sortNodeRecursively(TreeViewNode *node, bool ascending, int key)
{
    // Tested again at every level, so a sort still going down stops once another key is set.
    // Folders without rows return before children() could mark them expanded.
    if (!node || key != mSortKey || node->childList().isEmpty())
        return;
    node->children() = sortArray(node->childList(), ascending, key);
    for (const TreeNodePtr &c : node->childList())
        if (!c->childList().isEmpty())
            sortNodeRecursively(c.get(), ascending, key);
}
