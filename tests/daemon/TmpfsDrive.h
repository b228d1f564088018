#pragma once
// Test drives: a tmpfs mounted for one test (as root) under a volume root,
// an account's backups to a drive, and the files found below a folder.
#include "platform/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

#include <pwd.h>

// The account's backups to drive, in its folder of account files:
// the set (folders), the drive the backups go to (and, restoresToo, the
// one its restores read) and the drive's permission check passed.
inline bool writeLocalDriveDestination(const QString &accounts, const QStringList &set, const QString &drive,
                                       bool restoresToo = false)
{
    QVariantList folders;
    for (const QString &folder : set)
        folders << folder;
    if (!PropertyList::writeFile(accounts + QStringLiteral("/LocalBackupset.plist"), folders))
        return false;
    QStringList names{QStringLiteral("/DestinationDrive.txt")};
    if (restoresToo)
        names << QStringLiteral("/LocalRestoreDrive.txt");
    for (const QString &name : names) {
        QFile f(accounts + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(drive.toUtf8()) != drive.toUtf8().size())
            return false;
    }
    return PropertyList::writeFile(accounts + QStringLiteral("/DrivePermissionCheck.plist"),
                                   QVariantMap{{QStringLiteral("checked"), true}});
}

// A tmpfs mounted for one test, lazily unmounted when it goes (also after
// a failed assertion).
struct TmpfsDrive {
    explicit TmpfsDrive(const QString &mountPoint, const QString &size = QStringLiteral("256m"))
        : TmpfsDrive(mountPoint, size, QString())
    {
    }
    // A drive its user owns from the moment it appears, as a user's own
    // drive does: a program that sees the mount before a later chown would
    // find it read-only.
    TmpfsDrive(const QString &mountPoint, unsigned owner, unsigned group)
        : TmpfsDrive(mountPoint, QStringLiteral("256m"), QStringLiteral(",uid=%1,gid=%2").arg(owner).arg(group))
    {
    }
    QString path;
    bool mounted = false;

private:
    TmpfsDrive(const QString &mountPoint, const QString &size, const QString &ownerOptions)
        : path(mountPoint)
    {
        QDir().mkpath(path);
        mounted = QProcess::execute(QStringLiteral("mount"),
                                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                     QStringLiteral("size=%1,mode=0755%2").arg(size, ownerOptions),
                                     QStringLiteral("tmpfs"), path})
                  == 0;
    }

public:
    ~TmpfsDrive() { pull(); }
    void pull()
    {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path});
        mounted = false;
    }
};

// A drive the user of uid owns, with the user's own group, as the drive a
// user plugs in is: the user may write it, as a backup to it needs.
inline std::unique_ptr<TmpfsDrive> userDrive(const QString &mountPoint, unsigned uid)
{
    const struct passwd *entry = ::getpwuid(uid);
    return std::make_unique<TmpfsDrive>(mountPoint, uid, entry ? unsigned(entry->pw_gid) : uid);
}

inline QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}
