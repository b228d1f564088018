#pragma once
// DeletedPathsHandOver: the items a server delete removed, collected as the
// utility reports them and handed to the daemon, whose record of backed-up
// files then forgets them ("DeleteFilesFromDB").
//
// The utility names an item with the computer folder first:
// "/<computer>/home/a/f.txt". A deduplicating account's computer folder is
// its device id, which the user never sees: the shown path and the listed
// path drop it ("home/a/f.txt", "/home/a/f.txt" a line of the text file).
// Other storage-service accounts keep it in the shown path and group the
// paths under it in the property list ({"<computer>": ["/home/a/f.txt"]}).
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class DeletedPathsHandOver {
public:
    explicit DeletedPathsHandOver(bool dedup = false) : mDedup(dedup) {}

    // The path as the session log and the browser show it.
    static QString shownPath(const QString &reported, bool dedup);
    // One reported item; returns its shown path.
    QString add(const QString &reported);
    bool isEmpty() const { return mDedup ? mList.isEmpty() : mByComputer.isEmpty(); }
    bool isDedup() const { return mDedup; }
    const QStringList &dedupList() const { return mList; }
    const QMap<QString, QStringList> &byComputer() const { return mByComputer; }

    // The file the daemon reads for this account ("~" and the user filled in).
    QString filePath(const QString &userName) const;
    // Writes the file atomically, 0600; false (and why) when it could not be.
    bool write(const QString &userName, QString *error = nullptr) const;
    // The daemon's message for the signed-in profile and account.
    static QVariantMap message(const QString &profile, const QString &userName);

private:
    bool mDedup = false;
    QStringList mList;
    QMap<QString, QStringList> mByComputer;
};
