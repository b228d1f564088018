#pragma once
// Test drives: a tmpfs mounted for one test (as root) under a volume root,
// and the files found below a folder.
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QString>
#include <QStringList>

// A tmpfs mounted for one test, lazily unmounted when it goes (also after
// a failed assertion).
struct TmpfsDrive {
    explicit TmpfsDrive(const QString &mountPoint, const QString &size = QStringLiteral("256m"))
        : path(mountPoint)
    {
        QDir().mkpath(path);
        mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                              QStringLiteral("-o"), QStringLiteral("size=%1,mode=0755").arg(size),
                                                              QStringLiteral("tmpfs"), path})
                  == 0;
    }
    ~TmpfsDrive() { pull(); }
    void pull()
    {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path});
        mounted = false;
    }
    QString path;
    bool mounted = false;
};

inline QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}
