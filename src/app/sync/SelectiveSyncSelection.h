#pragma once
// The selective sync selection: for every folder of the sync account ever
// listed, "1" selected, "0" unselected (removed from this computer's
// Cirrane folder, kept on the web), "-1" partly selected. Kept in list
// order in memory and as {path: state} in the selection file (file 107).
// "Below" is by folder boundary: "/Photos Old" is not below "/Photos".
#include "SyncTreeViewController.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class SelectiveSyncSelection {
public:
    struct Entry {
        QString path;
        QString state;
    };

    // Loads the file into a new list (making an empty file when missing).
    void load();
    // Writes the list whole; true when the write was committed, else why
    // (when given) says what failed.
    bool save(QString *why = nullptr) const;

    const QList<Entry> &entries() const { return mEntries; }
    QString stateOf(const QString &path) const;   // empty when unknown
    QVariantMap asMap() const;

    // A folder arrived in a listing of parent: its state ("1", or the
    // parent's when that is "0"/"1" and not the top). A folder with an
    // entry already keeps the entry unchanged and shows "0" or "-1" when the
    // entry says so, else the state above.
    QString listed(const QString &path, const QString &parentState);
    // A click: the folder's new state "0" or "1", written through to the
    // folders below it and to those above it.
    void toggle(const QString &path, const QString &state);
    // Back to the file's states. A folder listed since the last save takes
    // its nearest saved ancestor's "0" or "1" (the top's state when no
    // ancestor was saved, partly selected for a top-level folder), and
    // otherwise goes from "0" back to "1".
    void resetChanges();

    // A click on a row of the tree: the tree's rules, then the new state
    // ("1", or "0" for anything else) written through to the list, whose
    // states the tree's folders then show.
    void toggleCheckBoxStateOfNode(SyncTreeViewController &tree, const SyncTreeViewNode::Ptr &node);
    // Back to the file's states, in the list and in the tree.
    void resetChanges(SyncTreeViewController &tree);
    // The list's states shown by the tree's folders (an entry whose text is
    // no state leaves its folder as it is); the root follows the top-level
    // folders. With a clicked folder, only what its click changed: the
    // folder, the folders below it and those above it; every other row
    // keeps what it shows (an entry of "1" under a folder shown unselected
    // is shown unselected, and stays so).
    void showIn(SyncTreeViewController &tree, const QString &clicked = QString()) const;

    // The save decisions against the file.
    bool shouldPromptSaveAlert() const;
    bool didStatusChanged() const;

    static bool isBelow(const QString &path, const QString &folder);
    static QString parentOf(const QString &path);
    // "0", "1" or "-1".
    static bool isState(const QString &text);

private:
    // With a tree: only folders it shows change, the top's state counts,
    // and the changed folders show their new states. True when something
    // changed.
    bool restoreSaved(SyncTreeViewController *tree);
    void set(const QString &path, const QString &state);
    bool allBelowSame(const QString &folder) const;
    void updateParents(const QString &path, const QString &state);
    static QVariantMap file();

    QList<Entry> mEntries;
};
