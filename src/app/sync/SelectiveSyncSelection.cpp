/*
 * Holds folder paths and their states as an ordered list of texts, and measures that list against
 * the map read from disk. The map is read again for each comparison or reset, so no saved copy
 * lives in memory. A click goes down to the entries below first and then up through the listed
 * parents. In the tree overloads, the click passes through the tree's nodes before the list, and
 * the list's states are then shown by the nodes again.
 */
#include "SelectiveSyncSelection.h"

#include "SyncFiles.h"
#include "utility/PathNesting.h"

#include <QSet>


QVariantMap SelectiveSyncSelection::file()
{
    return SyncFiles::read(AppFileCode::SelectiveSyncFilePath);
}

bool SelectiveSyncSelection::isBelow(const QString &path, const QString &folder)
{
    return PathNesting::below(path, folder);
}

bool SelectiveSyncSelection::isState(const QString &text)
{
    return text == QLatin1String("0") || text == QLatin1String("1") || text == QLatin1String("-1");
}

QString SelectiveSyncSelection::parentOf(const QString &path)
{
    const qsizetype at = path.lastIndexOf(u'/');
    // "/Photos/2020" gives "/Photos"; "/Photos" (slash at 0) and a text without a slash (-1) both
    // give "/". Walks upward rely on this to end.
    return at <= 0 ? QStringLiteral("/") : path.left(at);
}

void SelectiveSyncSelection::load()
{
    if (!SyncFiles::exists(AppFileCode::SelectiveSyncFilePath))
        SyncFiles::write(AppFileCode::SelectiveSyncFilePath, {});
    mEntries.clear();
    const QVariantMap map = file();
    for (auto it = map.begin(); it != map.end(); ++it)
        mEntries.append({it.key(), it.value().toString()});
}

QVariantMap SelectiveSyncSelection::asMap() const
{
    QVariantMap map;
    for (const Entry &e : mEntries)
        map.insert(e.path, e.state);
    return map;
}

bool SelectiveSyncSelection::save(QString *why) const
{
    return SyncFiles::write(AppFileCode::SelectiveSyncFilePath, asMap(), why);
}

QString SelectiveSyncSelection::stateOf(const QString &path) const
{
    for (const Entry &e : mEntries)
        if (e.path == path)
            return e.state;
    // A null string means no entry; listed() and updateParents() test for it with isNull().
    return QString();
}

void SelectiveSyncSelection::set(const QString &path, const QString &state)
{
    // A path without an entry is ignored: only load() and listed() add entries.
    for (Entry &e : mEntries)
        if (e.path == path)
            e.state = state;
}

QString SelectiveSyncSelection::listed(const QString &path, const QString &parentState)
{
    QString state = QStringLiteral("1");
    // Under a "0" parent "/A/B" starts as "0", under a "-1" parent as "1"; a top-level folder
    // starts as "1" whatever the top shows.
    if (parentOf(path) != QLatin1String("/") && (parentState == QLatin1String("0") || parentState == QLatin1String("1")))
        state = parentState;
    const QString existing = stateOf(path);
    if (existing.isNull()) {
        mEntries.append({path, state});
        return state;
    }
    // A folder listed before keeps its entry as it stands; only an
    // unselected or partly selected one overrides what the folder above
    // gives it.
    if (existing == QLatin1String("0") || existing == QLatin1String("-1"))
        return existing;
    // An entry of "1" under a "0" parent returns "0" here while the list, and so the next save,
    // still holds "1".
    return state;
}

bool SelectiveSyncSelection::allBelowSame(const QString &folder) const
{
    QSet<QString> states;
    for (const Entry &e : mEntries)
        if (isBelow(e.path, folder))
            states.insert(e.state);
    // No entries below also counts as the same.
    return states.size() < 2;
}

// Each parent's result is passed on as the state for the next one up, so one "-1" makes every
// listed folder above it "-1". The climb stops at the top or at the first folder without an entry.
void SelectiveSyncSelection::updateParents(const QString &path, const QString &state)
{
    const QString parent = parentOf(path);
    if (parent == QLatin1String("/") || stateOf(parent).isNull())
        return;
    // A folder keeps its own files: with a subfolder unselected, or the
    // folders below it mixed, it is partly selected.
    const QString next = state == QLatin1String("1") && allBelowSame(parent) ? QStringLiteral("1") : QStringLiteral("-1");
    set(parent, next);
    updateParents(parent, next);
}

void SelectiveSyncSelection::toggle(const QString &path, const QString &state)
{
    set(path, state);
    // The folders below must be written before updateParents() runs, because allBelowSame() reads
    // them all.
    for (Entry &e : mEntries)
        if (isBelow(e.path, path))
            e.state = state;
    updateParents(path, state);
}

void SelectiveSyncSelection::resetChanges()
{
    restoreSaved(nullptr);
}

bool SelectiveSyncSelection::restoreSaved(SyncTreeViewController *tree)
{
    const QVariantMap saved = file();
    // Without a tree every folder counts as shown, under a partly selected top.
    const QString rootState = tree && tree->mRootItem() ? QString::number(tree->mRootItem()->checkState()) : QStringLiteral("-1");
    const auto shown = [tree](const QString &path) { return !tree || tree->getNodeForPath(path); };
    bool changed = false;
    const auto apply = [&](const QString &path, const QString &state) {
        if (tree)
            if (const SyncTreeViewNode::Ptr node = tree->getNodeForPath(path))
                node->setCheckBoxState(state.toLongLong());
        set(path, state);
        // Set even when the entry already had this state, as a newly listed folder may.
        changed = true;
    };
    // set() writes to mEntries during the loop; the copy keeps the states from before the reset.
    const QList<Entry> snapshot = mEntries;
    for (const Entry &e : snapshot) {
        // A saved folder is restored even when the tree has no node for it; shown() limits only
        // those listed since the save.
        if (saved.contains(e.path)) {
            const QString state = saved.value(e.path).toString();
            if (state != e.state)
                apply(e.path, state);
            continue;
        }
        // Listed since the last save: the nearest saved folder above
        // decides, and the top's own state when none of them was saved.
        QString value = QStringLiteral("-1");
        if (parentOf(e.path) != QLatin1String("/")) {
            value = rootState;
            // With "/A" saved as "0" and "/A/B" not saved, "/A/B/C" gets "0". A nearest "-1" also
            // ends the search, and then only an entry of "0" changes, to "1".
            for (QString p = parentOf(e.path); p != QLatin1String("/"); p = parentOf(p))
                if (saved.contains(p)) {
                    value = saved.value(p).toString();
                    break;
                }
        }
        if (value == QLatin1String("0") || value == QLatin1String("1")) {
            if (shown(e.path))
                apply(e.path, value);
        } else if (e.state == QLatin1String("0") && shown(e.path)) {
            apply(e.path, QStringLiteral("1"));
        }
    }
    return changed;
}

bool SelectiveSyncSelection::shouldPromptSaveAlert() const
{
    const QVariantMap saved = file();
    const QVariantMap current = asMap();
    // Any folder listed since the last save is enough to ask, even a selected one.
    if (current.size() > saved.size())
        return true;
    for (auto it = saved.begin(); it != saved.end(); ++it)
        if (it.value().toString() == QLatin1String("1") && current.value(it.key()).toString() == QLatin1String("0"))
            return true;
    return false;
}

bool SelectiveSyncSelection::didStatusChanged() const
{
    return asMap() != file();
}

void SelectiveSyncSelection::toggleCheckBoxStateOfNode(SyncTreeViewController &tree, const SyncTreeViewNode::Ptr &node)
{
    if (!node || !node->parentNode())
        return;
    tree.toggleCheckboxStateforNode(node);
    // Read after the tree has applied the click, since the node's resulting state is what the list
    // records.
    toggle(node->fullPath(), node->checkState() == 1 ? QStringLiteral("1") : QStringLiteral("0"));
    showIn(tree, node->fullPath());
}

void SelectiveSyncSelection::resetChanges(SyncTreeViewController &tree)
{
    if (restoreSaved(&tree))
        tree.setRootNodeState();
}

void SelectiveSyncSelection::showIn(SyncTreeViewController &tree, const QString &clicked) const
{
    // A click on "/A/B" touches "/A", "/A/B" and "/A/B/C", but not "/A/D".
    const auto touched = [&clicked](const QString &path) {
        return clicked.isEmpty() || PathNesting::inside(path, clicked) || PathNesting::below(clicked, path);
    };
    for (const Entry &e : mEntries)
        if (isState(e.state) && touched(e.path))
            if (const SyncTreeViewNode::Ptr node = tree.getNodeForPath(e.path))
                node->setCheckBoxState(e.state.toLongLong());
    tree.setRootNodeState();
}
