#pragma once
// Mount and unmount notices. The kernel marks its mount table
// (/proc/self/mountinfo) with an exceptional condition whenever a file
// system is mounted or unmounted; the watcher then reads the table again
// and reports every mount point that came or went, in the table's order.
// A fixture table (Volumes::sources(), SOLVANE_MOUNTINFO under test) is a
// plain file: it is watched for being rewritten or replaced instead. Under
// a private root (SOLVANE_ROOT) the kernel's table reports only the mounts
// at or below that root.
#include "platform/Mounts.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QSocketNotifier;

class MountWatcher : public QObject {
    Q_OBJECT
public:
    // Watches the mount table of Volumes::sources() (read when start() runs).
    explicit MountWatcher(QObject *parent = nullptr);
    ~MountWatcher() override;

    // Reads the table as it is now and starts watching it; false (and a
    // reason) when the table cannot be read or watched.
    bool start(QString *reason = nullptr);
    // Reads the table again and reports what changed since the last read.
    void recheck();
    QStringList mountPoints() const { return mMountPoints; }

    struct Changes {
        QStringList mounted;
        QStringList unmounted;
    };
    // The mount points present only in `after` (mounted) and only in
    // `before` (unmounted). A point stacked twice counts once.
    static Changes compare(const QStringList &before, const QStringList &after);
    static QStringList mountPointsOf(const QList<Mounts::Mount> &mounts);

signals:
    void volumeMounted(const QString &mountPoint);
    void volumeUnmounted(const QString &mountPoint);

private:
    void watchFixture();
    // The table's mount points this program acts on.
    QStringList ownMountPoints(const QList<Mounts::Mount> &mounts) const;

    QString mPath;
    bool mFixture = false;
    QStringList mMountPoints;
    int mFd = -1;
    QSocketNotifier *mNotifier = nullptr;
    QFileSystemWatcher *mFileWatcher = nullptr;
};
