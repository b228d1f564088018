#include "SyncTreeViewController.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace {

enum Walk { UncheckUnderChecked, CheckUnderUnchecked, CheckUnderMixed, UncheckUnderMixed };

// Any child of node in one of the two states (reading the children marks
// the node expanded, as a display would).
bool anyChildIn(const SyncTreeViewController::Ptr &node, qint64 a, qint64 b)
{
    const qsizetype count = node->numberOfChildren();
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 state = node->childAtIndex(i)->checkState();
        if (state == a || state == b)
            return true;
    }
    return false;
}

} // namespace

SyncTreeViewNode::Ptr SyncTreeViewNode::create(const QString &path, const Ptr &parent, qint64 state, bool isDir,
                                               const QString &fileSize, const QString &fileVersion,
                                               const QString &modificationDate, Map *map)
{
    Ptr node(new SyncTreeViewNode);
    node->mName = parent ? path.section(u'/', -1) : path;
    node->mParent = parent;
    node->mState = state;
    node->mIsFile = !isDir;
    node->mSize = fileSize;
    node->mVersion = fileVersion;
    node->mDate = modificationDate;
    if (map)
        map->insert(node->fullPath(), node);
    return node;
}

QString SyncTreeViewNode::fullPath() const
{
    const Ptr parent = mParent.lock();
    if (!parent)
        return mName;
    const QString base = parent->fullPath();
    return base.endsWith(u'/') ? base + mName : base + u'/' + mName;
}

const QList<SyncTreeViewNode::Ptr> &SyncTreeViewNode::children()
{
    // A file keeps an empty list as its "no children" marker.
    mHasList = true;
    mExpanded = true;
    return mChildren;
}

void SyncTreeViewNode::setChildren(const QList<Ptr> &nodes)
{
    if (mHasList && !mIsFile)
        mChildren = nodes;
}

SyncTreeViewNode::Ptr SyncTreeViewNode::childAtIndex(qsizetype index)
{
    const QList<Ptr> &list = children();
    return index >= 0 && index < list.size() ? list.at(index) : Ptr();
}

qsizetype SyncTreeViewNode::numberOfChildren()
{
    const QList<Ptr> &list = children();
    return mIsFile ? -1 : list.size();
}

int SyncTreeViewNode::compareNames(const QString &a, const QString &b)
{
    // The C locale's collation knows no numbers: English rules are used.
    static const QCollator collator = [] {
        QCollator c(QLocale(QLocale::English, QLocale::UnitedStates));
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const int order = collator.compare(a, b);
    if (order != 0)
        return order < 0 ? -1 : 1;
    return a < b ? -1 : (b < a ? 1 : 0);
}

void SyncTreeViewController::sortSiblings(QStringList &paths)
{
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) {
        return SyncTreeViewNode::compareNames(a.section(u'/', -1), b.section(u'/', -1)) < 0;
    });
}

void SyncTreeViewController::setRootNodeWithPath(const QString &path)
{
    const QString root = QStringLiteral("root");
    mRoot = SyncTreeViewNode::create(path, nullptr, -1, true, root, root, root, &mMap);
}

void SyncTreeViewController::setDummyNodeWithMessage(const QString &message)
{
    mDummy = SyncTreeViewNode::create(message, nullptr, -1, false, QString(), QString(), QString(), &mMap);
}

void SyncTreeViewController::walk(const Ptr &from, int kind)
{
    bool unmixed = true;
    for (Ptr a = from; a; a = a->parentNode()) {
        switch (kind) {
        case UncheckUnderChecked:
        case CheckUnderUnchecked: {
            // Up to the first ancestor with a child the other way, the
            // ancestors take the new state; from it on they are mixed.
            const qint64 target = kind == UncheckUnderChecked ? 0 : 1;
            if (unmixed && a->numberOfChildren() > 0) {
                const bool other = kind == UncheckUnderChecked ? anyChildIn(a, 1, 1) : anyChildIn(a, 0, -1);
                if (other)
                    unmixed = false;
            }
            a->setCheckBoxState(unmixed ? target : -1);
            break;
        }
        case CheckUnderMixed:
            if (anyChildIn(a, 0, -1))
                return;
            a->setCheckBoxState(1);
            break;
        case UncheckUnderMixed:
            if (anyChildIn(a, 1, -1))
                return;
            a->setCheckBoxState(0);
            break;
        }
    }
}

void SyncTreeViewController::toggleCheckboxStateforNode(const Ptr &node)
{
    if (!node)
        return;
    const Ptr parent = node->parentNode();
    // A placeholder row stands for a listing still on its way: its click
    // must not select or unselect anything.
    if (!parent && node != mRoot)
        return;
    const qint64 s = node->checkState();
    const qint64 p = parent ? parent->checkState() : 0;
    if (s == 1 && p == 1) {
        node->setCheckBoxState(0);
        walk(parent, UncheckUnderChecked);
    } else if (s == 0 && p == 0) {
        node->setCheckBoxState(1);
        walk(parent, CheckUnderUnchecked);
    } else if ((s == 0 || s == -1) && p == -1) {
        node->setCheckBoxState(1);
        walk(parent, CheckUnderMixed);
    } else if (s == 1 && p == -1) {
        node->setCheckBoxState(0);
        walk(parent, UncheckUnderMixed);
    } else if (!parent) {
        mRoot->setCheckBoxState(mRoot->checkState() == 1 ? 0 : 1);
    }
    if (node->isExpanded())
        updateChildNode(node);
    if (mReload)
        mReload();
}

void SyncTreeViewController::updateChildNode(const Ptr &node)
{
    if (!node)
        return;
    const QList<Ptr> list = node->children();
    if (node->relativePath() == QLatin1String("Loading...") || list.isEmpty())
        return;
    const qint64 state = node->checkState();
    for (const Ptr &child : list) {
        if (state == 0 || state == 1)
            child->setCheckBoxState(state);
        if (child->isExpanded())
            updateChildNode(child);
    }
}

void SyncTreeViewController::setRootNodeState()
{
    if (!mRoot)
        return;
    const QList<Ptr> top = mRoot->getChildren();
    qint64 state = -1;
    if (!top.isEmpty()) {
        const qint64 first = top.first()->checkState();
        if ((first == 0 || first == 1)
            && std::all_of(top.begin(), top.end(), [first](const Ptr &n) { return n->checkState() == first; }))
            state = first;
    }
    mRoot->setCheckBoxState(state);
}

void SyncTreeViewController::clearAllNodes()
{
    if (!mRoot)
        return;
    mRoot->children();
    mRoot->setChildren({});
    mMap.clear();
    mRoot.reset();
}

void SyncTreeViewController::forgetBelow(const QString &path)
{
    const QString prefix = path.endsWith(u'/') ? path : path + u'/';
    for (auto it = mMap.begin(); it != mMap.end();) {
        if (it.key() != path && it.key().startsWith(prefix))
            it = mMap.erase(it);
        else
            ++it;
    }
}
