#pragma once
// DeletedPathsHandOver: the items a server delete removed, collected as the
// utility reports them and handed to the daemon, whose record of backed-up
// files then forgets them ("DeleteFilesFromDB").
//
// Other storage-service accounts: the utility names an item with the
// computer folder first ("/<computer>/home/a/f.txt"); the shown path keeps
// it and the property list groups the paths under it ({"<computer>":
// ["/home/a/f.txt"]}).
// Deduplicating accounts: the text file lists one path a line, as the
// daemon's records name the files ("/home/a/f.txt"). The restore browser
// and the search name an item as the server keeps it, from the account's
// top (the device goes to the utility in an argument of its own): that path
// is shown and listed whole, as an archive cleanup's are. Items named below
// a folder of their own have it dropped from the shown and listed path.
#include "protocol/EnumerationMessages.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class DeletedPathsHandOver {
public:
    // How a deduplicating account's reported items are named.
    enum class DedupNaming { BelowFolder, FromAccountTop };

    explicit DeletedPathsHandOver(bool dedup = false, DedupNaming naming = DedupNaming::BelowFolder)
        : mDedup(dedup), mNaming(naming)
    {
    }

    // The path as the session log and the browser show it.
    QString shownPath(const QString &reported) const;
    // One reported item; returns its shown path.
    QString add(const QString &reported);
    bool isEmpty() const { return mDedup ? mList.isEmpty() : mByComputer.isEmpty(); }
    bool isDedup() const { return mDedup; }
    // Forgets the items, keeping how they are named.
    void clear()
    {
        mList.clear();
        mByComputer.clear();
    }
    const QStringList &dedupList() const { return mList; }
    const QMap<QString, QStringList> &byComputer() const { return mByComputer; }

    // The file the daemon reads for this account ("~" and the user filled in).
    QString filePath(const QString &userName) const;
    // Writes the file atomically, 0600; false (and why) when it could not be.
    bool write(const QString &userName, QString *error = nullptr) const;
    // The daemon's message for the signed-in profile and account.
    static DeleteFilesFromDBMessage message(const QString &profile, const QString &userName);

private:
    bool mDedup = false;
    DedupNaming mNaming = DedupNaming::BelowFolder;
    QStringList mList;
    QMap<QString, QStringList> mByComputer;
};
