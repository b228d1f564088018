#pragma once
// The files of the local backup set, shared with the daemon: the list
// (22), the copy kept while the selection window is open (23), the size
// table (86: path -> size text, "--" until sized), the status table (128:
// path -> {"fileCount", "fileSize", "fileStatus"}) and the size flag (89:
// the user name while a size calculation is asked for).
#include <QString>
#include <QStringList>
#include <QVariantMap>

class BackupSetSizeFiles;

struct LocalSetFiles {
    QString list;
    QString tempList;
    QString sizes;
    QString statuses;
    QString sizeFlag;

    // The files of whoever is signed in when they are used (the pane
    // exists before the sign-in and across account changes).
    static LocalSetFiles forSignedInUser();
    bool followsSignedInUser = false;
    // The paths in force now.
    LocalSetFiles now() const { return followsSignedInUser ? forSignedInUser() : *this; }

    QStringList readList() const;
    QVariantMap readSizes() const;
    // Writes the list whole, and the size tables with the sizes kept for
    // items still listed, a volume root's used space and "--" for new ones
    // (three attempts a second apart); then asks the daemon's size
    // calculation for the account. False when the list cannot be written.
    bool saveSelection(const QStringList &paths, const QString &userName) const;
    bool saveSelection(const QStringList &paths, const QString &userName, const BackupSetSizeFiles &writer) const;

    // Keeps the list as it is now (opening the selection window). With no
    // list there is no copy, so that putting it back leaves no list.
    bool keepCopy() const;
    // Puts the kept copy back in one step: the list is the copy or, when
    // the step fails, stays as it is with the copy kept. No copy: no list.
    bool restoreCopy() const;
    void dropCopy() const;
};
