#pragma once
// The stored versions of one file of the Restore tab's tree, as the
// version pane lists them: newest first, each named by its place ("Most
// Recent", "2nd Most Recent", ...), with the listing's state while it runs
// or when it failed. A folder's earlier versions are named the same way
// and confirmed with the question of questionFor().
#include "RestoreRequest.h"

#include <QList>
#include <QString>

struct VersionEntry;

class RestoreVersionList {
public:
    enum class State { Idle, Loading, Loaded, Failed };

    // The row whose versions are being listed ("/" put in front).
    void begin(const QString &path);
    // The listing's entries for the path given to begin(); entries without
    // a usable version number are left out.
    void finish(const QList<VersionEntry> &entries);
    void fail();
    void clear();

    QString path() const { return mPath; }
    State state() const { return mState; }
    const QList<RestoreFileVersion> &choices() const { return mChoices; }
    // The entry with that version number, if listed.
    const RestoreFileVersion *find(qint64 version) const;
    int indexOf(qint64 version) const;

    // The text of the submenu entry at index, and the disabled line shown
    // instead of entries (empty when there are entries).
    QString itemText(int index) const;
    QString placeholder() const;
    // The version pane's line above the list: the file, or the failure.
    QString label() const;

    // "Most Recent", "2nd Most Recent", "3rd Most Recent", then "%1th".
    static QString placeName(int index);
    static QString questionFor(const QString &placeName);
    // The path as the listing and the restore name it: "/" first.
    static QString accountPath(const QString &treePath);

    // A folder's earlier versions, by how many versions back (the tag):
    // 0 is the most recent. The row menu offers tags up to
    // kFolderMenuTags - 1 itself and the rest in its "More ..." submenu,
    // down to kOldestFolderTag: the daemon takes a file back at most 29
    // versions and restores the latest of a file with fewer versions.
    static constexpr int kFolderMenuTags = 3;
    static constexpr int kOldestFolderTag = 29;
    static QList<int> folderMenuTags();
    static QList<int> moreFolderTags();

private:
    QString mPath;
    State mState = State::Idle;
    QList<RestoreFileVersion> mChoices;
};
