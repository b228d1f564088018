// A node of the selection tree (declared in TreeViewController.h): its
// children, the rows it shows (shortcuts on top), its full path and its sort
// orders.
#include "TreeViewController.h"

#include "FileSystemNode.h"
#include "utility/HVUtility.h"

#include <QCollator>
#include <QDir>
#include <QLocale>

#include <algorithm>

#include "TreeViewControllerPrivate.h"

using namespace TreeViewControllerPrivate;

// ---- TreeViewNode ---------------------------------------------------------

TreeViewNode::TreeViewNode(const QString &path, TreeViewNode *p, int state, bool isDir, const QString &size,
                           const QString &version, const QVariant &date)
    : relativePath(p ? lastComponent(path) : path)
    , parent(p)
    , mCheckState(state)
    , isAFile(!isDir)
    , fileSize(size)
    , modificationDate(date)
    , fileVersion(version)
{
}

// Asking for the list through here also marks the node as listed and expanded. The const methods
// below read mChildren directly, so counting or finding rows changes neither flag.
QList<TreeNodePtr> &TreeViewNode::children()
{
    mHasList = true;
    isExpanded = true;
    return mChildren;
}

int TreeViewNode::indexOfChild(const TreeViewNode *child) const
{
    for (int i = 0; i < mChildren.size(); ++i)
        if (mChildren.at(i).get() == child)
            return i;
    return -1;
}

// Shortcuts are held weakly and are not removed when their node goes away or moves. An entry
// counts only while its node is alive and still names this node as its displayParent.
QList<TreeViewNode *> TreeViewNode::liveShortcuts() const
{
    QList<TreeViewNode *> out;
    for (const std::weak_ptr<TreeViewNode> &w : mShownOnTop)
        if (const TreeNodePtr n = w.lock(); n && n->displayParent == this)
            out << n.get();
    return out;
}

// A child shown on top of another node gives up its row here. With 2 live shortcuts and 5
// children, 1 of them lent, the count is 2 + 4 = 6.
int TreeViewNode::displayRowCount() const
{
    int rows = int(liveShortcuts().size());
    if (!mLendsRows)
        return rows + int(mChildren.size());
    for (const TreeNodePtr &c : mChildren)
        if (!c->displayParent)
            ++rows;
    return rows;
}

TreeViewNode *TreeViewNode::displayChildAt(int row) const
{
    if (row < 0)
        return nullptr;
    const QList<TreeViewNode *> top = liveShortcuts();
    if (row < top.size())
        return top.at(row);
    row -= int(top.size());
    if (!mLendsRows)
        return childAtIndex(row);
    // The test on displayParent comes first, so a lent child does not use up a step of row.
    // displayRowCount and displayRowForChildIndex must skip the same children, or rows and nodes
    // drift apart.
    for (const TreeNodePtr &c : mChildren)
        if (!c->displayParent && row-- == 0)
            return c.get();
    return nullptr;
}

int TreeViewNode::displayRowOf(const TreeViewNode *node) const
{
    if (!node || node->shownUnder() != this)
        return -1;
    if (node->displayParent)
        return int(liveShortcuts().indexOf(const_cast<TreeViewNode *>(node)));
    const int i = indexOfChild(node);
    return i < 0 ? -1 : displayRowForChildIndex(i);
}

// With 1 shortcut and children A, B (lent) and C, index 2 gives 1 + 1 = 2: A is counted, B is not.
int TreeViewNode::displayRowForChildIndex(int index) const
{
    int row = int(liveShortcuts().size());
    if (!mLendsRows)
        return row + index;
    for (int i = 0; i < index && i < mChildren.size(); ++i)
        if (!mChildren.at(i)->displayParent)
            ++row;
    return row;
}

void TreeViewNode::showOnTop(const TreeNodePtr &node)
{
    // A node without a parent is refused, as there is no list of children that could lend its row.
    if (!node || node.get() == this || node->displayParent == this || !node->parent)
        return;
    node->parent->mLendsRows = true;
    node->displayParent = this;
    mShownOnTop.erase(std::remove_if(mShownOnTop.begin(), mShownOnTop.end(),
                                     [](const std::weak_ptr<TreeViewNode> &w) { return w.expired(); }),
                      mShownOnTop.end());
    mShownOnTop << node;
}

// The root holds its whole path and the nodes below only their last component, so the path is
// built by climbing. A root "/" and a child "a" give "/a", since joined adds no second slash.
QString TreeViewNode::fullPath() const
{
    return parent ? joined(parent->fullPath(), relativePath) : relativePath;
}

// Nightly sets come first, then folders, then files; only within one kind does the name decide.
int TreeViewNode::compareNameAscending(const TreeViewNode &o) const
{
    const bool a = relativePath.startsWith(kNightly), b = o.relativePath.startsWith(kNightly);
    if (a && b)
        return relativePath.compare(o.relativePath);
    if (a != b)
        return a ? -1 : 1;
    if (isAFile != o.isAFile)
        return isAFile ? 1 : -1;
    return TreeViewController::compareNames(fullPath(), o.fullPath());
}

int TreeViewNode::compareNameDescending(const TreeViewNode &o) const
{
    const bool a = relativePath.startsWith(kNightly), b = o.relativePath.startsWith(kNightly);
    // Nightly sets and folders stay ahead in descending order too; only names of the same kind are
    // reversed.
    if (a || b || isAFile != o.isAFile)
        return compareNameAscending(o);
    return -TreeViewController::compareNames(fullPath(), o.fullPath());
}

int TreeViewNode::compareSize(const TreeViewNode &o) const
{
    if (!isAFile || !o.isAFile)
        return 0;
    return mSize < o.mSize ? -1 : mSize > o.mSize ? 1 : 0;
}

int TreeViewNode::compareVersion(const TreeViewNode &o) const
{
    if (!isAFile || !o.isAFile)
        return 0;
    // Versions compare as numbers, so "10" follows "9". A text that is no number counts as 0.
    return fileVersion.toInt() - o.fileVersion.toInt();
}

int TreeViewNode::compareDate(const TreeViewNode &o) const
{
    if (isAFile != o.isAFile)
        return 0;
    return PathText::compareDateTexts(modificationDate, o.modificationDate);
}
