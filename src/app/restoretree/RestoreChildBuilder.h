#pragma once
// Turns one finished listing of a server folder into the folder's child
// rows: hidden names and the account's own log folder left out (hidden
// ones unless shown), each row's path and tick from
// the saved restore set, and the restore-set paths below the folder that
// the listing no longer holds dropped from the tree's pending set.
//
// A child's tick: ticked under a ticked parent; otherwise ticked when the
// restore set holds its path, mixed when the set holds a path below it
// (by folder boundary: "A/BC" says nothing about "A/B"), else clear. A
// pending path is accounted for when a child is that path or holds it.
// Names come from the server and become paths: ".", ".." and names with
// such a component, a NUL or a line break are never rows.
#include "TreeViewController.h"
#include "vorn/VornListingController.h"

#include <QList>
#include <QStringList>

struct RestoreListingOptions {
    bool showHidden = false;   // the account's "ShowHiddenFilesKey "
    bool isVornUser = true;    // storage-service account (else classic)
    bool isLocal = false;      // the local or Wi-Fi drive's catalogue
    // A deduplicating account's drive: the device folder (its server root)
    // the catalogue names every row under. The tree leaves it out: its
    // contents are the top rows, and row paths are relative to it.
    QString localDevice;
    int sortKey = 0;           // 0 name, 1 size, 2 version, 3 date
    bool ascending = true;
};

struct RestoreChildrenResult {
    TreeViewNode *parent = nullptr;
    QList<TreeNodePtr> children;
    // Restore-set paths the listing showed gone: the set must be saved.
    QStringList vanished;
    // The top of a drive's device catalogue holds the device folder: it is
    // to be listed in its place (nothing was built).
    bool listDeviceFolder = false;
};

class RestoreChildBuilder {
public:
    // Builds the children of the folder listed under key ("": the top),
    // sorted, for the caller to attach to the parent (the tree's node for
    // key, the root for ""); the nodes are in the tree's map already.
    // restoreSetPaths: the saved set's paths in the map's order.
    static RestoreChildrenResult build(TreeViewController &tree, const QString &key, const QList<ListingEntry> &entries,
                                       const QStringList &restoreSetPaths, const RestoreListingOptions &options);

    // A row path of a device on a deduplicating drive as the catalogue
    // stores it ("<device>/<path>"), and back (a path outside the device
    // folder comes back unchanged).
    static QString storedDevicePath(const QString &device, const QString &rowPath);
    static QString rowOfDevicePath(const QString &device, const QString &storedPath);

    // The check state of a row at path under a parent in parentState.
    static int stateFor(const QString &path, int parentState, const QStringList &restoreSetPaths);
    // "yyyy/MM/dd HH:mm:ss" as "MM/dd/yyyy HH:mm:ss" (other texts unchanged).
    static QString displayDate(const QString &serverDate);
};
