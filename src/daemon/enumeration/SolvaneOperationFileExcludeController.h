#pragma once
// SolvaneOperationFileExcludeController: whether a path of a backup set is
// left out of the backup, by the rules of one account user and profile.
//
// The rules come from the profile's settings file (settings key
// "ApplicationUserDefault", an entry per account user): the default list,
// the user's list, the profile-default list, partial-name fragments and the
// hidden-files flag; and from fixed tests for system files, links, sockets
// and cloud placeholders.
//
// Linux lists. When the entry has no "Default Exclusion" the Linux default
// list below stands in (the system's virtual file systems, caches,
// temporary and system folders; never /home). The profile-default list,
// when the entry has none, is built from the Linux paths of the same
// intent (caches, trash, thumbnails, logs).
//
// Volumes are the mount points under the volume roots (settings key
// "VolumeRoots"): a default-list entry never excludes a path on a volume,
// and a "/" or "*" key excludes everything not on a volume.
//
// All comparisons are case-sensitive except the partial-name patterns,
// which fnmatch matches with case folding ("*" also crosses "/").
// Containment by a list key, the default list's included, is by folder
// boundary: "/dev" covers "/dev" and "/dev/x", never "/development".
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>

struct WalkedFile;

class SolvaneOperationFileExcludeController {
public:
    // The enumerator keeps its own copy of the rules that differs in two
    // places: the volume folders themselves are excluded whenever any
    // default entry is selected, and profile-default entries are matched
    // by their own keys (at a folder boundary) without the partial patterns.
    enum class Variant { Standard, Enumerator };

    explicit SolvaneOperationFileExcludeController(Variant variant = Variant::Standard);

    QString userName;
    QString profileName;

    // The Linux lists (the "%@" of the profile list is the home folder),
    // shared with the application through utility/DefaultExclusions.h.
    static QStringList linuxDefaultExclusionPaths();
    static QStringList linuxProfileDefaultExclusionPaths();

    void initializeExcludeDictionary();
    QStringList getBackupSetAfterFiltration(const QStringList &paths);
    // The list filter's verdict for one path (what a walk asks of every
    // folder and file), without the list's bookkeeping.
    bool isSetAside(const QString &path) const;
    // isSetAside by the path alone: the lists, patterns, hidden-file and
    // carriage-return rules, without the test of what the item is (link,
    // socket, placeholder), for a walk whose own filter judged that.
    bool isSetAsideByPath(const QString &path) const;
    // isSetAside for a file a walk found, with what the walk read of it:
    // the link, socket and placeholder tests take the walk's statx, and
    // the volume tests are worked out once per folder.
    bool isWalkedFileSetAside(const QString &path, const WalkedFile &file);
    // isSetAside for a folder a walk found, with what the walk read of it.
    bool isWalkedFolderSetAside(const QString &path, const WalkedFile &folder) const;
    bool isPathExcluded(const QString &path);
    bool shouldConsiderForBackup(const QString &path) const;
    bool shouldExcludeFile(const QString &path) const;
    bool shouldExcludeUserFile(const QString &path) const;
    bool shouldExcludeProfileUserDefaultFile(const QString &path) const;
    bool shouldExcludeDefaultFile(const QString &path) const;
    bool shouldExcludeHiddenFile(const QString &path) const;
    static bool shouldExcludeSymbolicLink(const QString &path);
    // No Finder flags or alias files on Linux: always false.
    static bool fileIsInvisible(const QString &path);
    static bool isAlias(const QString &path);
    bool EnableExcludeHiddenFiles() const;
    bool hasRootStarInExcludeList() const;
    QVariantMap getExcludeUserInfo() const;
    QVariantMap getExcludeInfo() const;
    // Whether the path lies on a volume (below a mount point under a
    // volume root), and whether it is a volume-roots folder itself.
    static bool isOnVolume(const QString &path);
    static bool isOnVolume(const QString &path, const QStringList &volumeRoots);
    // The account's interactive-backup folder below the profile's home,
    // made when missing (with the user's own rights).
    static void createInteractiveBackupFolder(const QString &profile, const QString &user);

    // State after loading (read by the enumerator and tests).
    QVariantMap mUserPartialFilenameDict;
    QStringList mUserPartialFilenameDictEscaped;
    QVariantMap mUserDict;
    QVariantMap mDefaultDict;
    QVariantMap mprofileUserDefaultDict;
    bool mShouldExcludeHiddenFile = true;
    bool isRootStarInExcludeList = false;
    QVariantMap allDictExcludeRecords;
    bool allExcludeCount = true;
    // A stop request from another thread ends getBackupSetAfterFiltration.
    std::atomic<bool> *stopFlag = nullptr;
    quint64 mExcludedFilesCount = 0;
    quint64 totalFilesExcluded = 0;

private:
    // A list key prepared once per load: the key, and the folder it
    // stands for in the folder-boundary test (its parent when the key is
    // not an existing folder).
    struct Key {
        QString key;
        QString folder;
        // key and folder with a "/" after them (the boundary tests).
        QString keySlash;
        QString folderSlash;
    };
    static QList<Key> prepare(const QVariantMap &list);
    // The folder-boundary test of one key for a path below it.
    static bool keyCovers(const Key &k, const QVariantMap &list, const QString &path);
    bool matchesPartial(const QString &path) const;
    bool excludedByList(const QString &path, const QVariantMap &list, const QList<Key> &keys) const;
    bool keyTestsExclude(const QString &path) const;
    QString settingsPath() const;
    // What the volume tests say of every file directly in one folder (they
    // look at the folder part of a path only, except where a file could be
    // a volume-roots folder itself).
    // The list tests by folder boundary hold for a file exactly when they
    // hold for its folder with a "/" after it, or the key is the file's
    // own path; the first part is worked out here once per folder.
    struct WalkFolder {
        QString folder;
        bool valid = false;
        bool filesOnVolume = false;
        bool fileMayBeVolumeRootFolder = false;
        bool userKeyCovers = false;
        bool defaultKeyCovers = false;
        bool profileKeyCovers = false;
        bool hidden = false;
        bool namesExactPaths = false;   // an exact-path rule names a file of it
        bool hasCR = false;
    };
    const WalkFolder &walkFolderOf(const QString &path);
    WalkFolder mWalkFolder;

    Variant mVariant;
    // The volume roots, read once per load, and their names.
    QStringList mVolumeRoots;
    QList<QStringList> mVolumePatterns;
    bool onVolume(const QString &path) const;
    QList<Key> mUserKeys;
    QList<Key> mProfileKeys;
    QList<QPair<QString, bool>> mDefaultEntries;
    // mUserPartialFilenameDictEscaped compiled once per load: a pattern
    // that only looks for a text anywhere in the path ("*text*") is a
    // search in the path folded once; the others go through fnmatch.
    struct Partial {
        QByteArray pattern;
        QByteArray folded;   // the text, folded; empty for a true pattern
    };
    QList<Partial> mPartials;
    bool mAnyPlainPartial = false;
    // The C library folds A-Z as ASCII does (not so in a Turkish locale).
    bool mAsciiFolding = false;
    // The exact paths the file tests look up.
    QSet<QString> mRecordPaths;
    QSet<QString> mDefaultPaths;
    QSet<QString> mProfileKeyPaths;
    // The folders of the paths those sets and the user list name.
    QSet<QString> mExactPathFolders;
    bool mAnyDefaultSelected = false;
};
