#pragma once
// The folder every restore of the Restore tab writes into, kept in the
// RestorePath file of the user's folder (the bare UTF-8 path, no line end,
// written atomically and 0600). The daemon reads the same file and checks
// the destination against the user's rights itself; the trash browser and
// the search view share this class.
//
// load(): a file with a path gives that path (its folder is made again
// when it is gone and its volume is mounted); no file or an empty one gives
// the default folder (setting "DefaultRestoreLocation"), which is created,
// and only a missing file is then written with it. choose(): a folder the
// user can read and write becomes the destination and is written; any
// other is refused and nothing changes. keep(): a chooser closed without
// a choice writes the folder shown back into the file, so that the file
// the daemon reads names the folder the label shows.
#include <QString>

#include <functional>

class RestoreDestination {
public:
    // The RestorePath file in the signed-in account's folder.
    static QString defaultFilePath();
    static QString defaultFolder();

    // Empty paths stand for the signed-in account's file and the setting's
    // folder, looked up at each use (the account changes with a sign-in).
    explicit RestoreDestination(const QString &filePath = QString(), const QString &defaultFolder = QString());

    QString load();
    bool choose(const QString &folder);
    bool keep();
    QString current() const { return mCurrent; }
    void setCurrent(const QString &path) { mCurrent = path; }
    QString filePath() const { return mFilePath.isEmpty() ? defaultFilePath() : mFilePath; }
    QString defaultFolderPath() const { return mDefault.isEmpty() ? defaultFolder() : mDefault; }

    static bool isWritableFolder(const QString &folder);
    // Whether the volume a path lies on is mounted (true outside the
    // volume roots).
    std::function<bool(const QString &)> volumeMounted;

private:
    bool write(const QString &path) const;

    QString mFilePath;
    QString mDefault;
    QString mCurrent;
};
