#include "platform/MountWatcher.h"

#include "platform/Paths.h"
#include "platform/Volumes.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

MountWatcher::MountWatcher(QObject *parent) : QObject(parent) {}

MountWatcher::~MountWatcher()
{
    delete mNotifier;
    if (mFd >= 0)
        ::close(mFd);
}

QStringList MountWatcher::mountPointsOf(const QList<Mounts::Mount> &mounts)
{
    QStringList points;
    QSet<QString> seen;
    for (const Mounts::Mount &m : mounts)
        if (!seen.contains(m.mountPoint)) {
            seen.insert(m.mountPoint);
            points << m.mountPoint;
        }
    return points;
}

MountWatcher::Changes MountWatcher::compare(const QStringList &before, const QStringList &after)
{
    const QSet<QString> was(before.begin(), before.end());
    const QSet<QString> now(after.begin(), after.end());
    Changes changes;
    for (const QString &p : after)
        if (!was.contains(p) && !changes.mounted.contains(p))
            changes.mounted << p;
    for (const QString &p : before)
        if (!now.contains(p) && !changes.unmounted.contains(p))
            changes.unmounted << p;
    return changes;
}

QStringList MountWatcher::ownMountPoints(const QList<Mounts::Mount> &mounts) const
{
    const QStringList points = mountPointsOf(mounts);
    // A program under a private root shares the machine's mount table
    // with every other root: only the mounts at or below its own root are
    // its drives (another root's drive coming or going is none of its
    // business). A fixture table is the root's own already.
    const QString root = Paths::root();
    if (root.isEmpty() || mFixture)
        return points;
    QStringList own;
    for (const QString &p : points)
        if (p == root || p.startsWith(root + QLatin1Char('/')))
            own << p;
    return own;
}

bool MountWatcher::start(QString *reason)
{
    const QString fixture = Volumes::sources().mountInfoPath;
    mPath = fixture.isEmpty() ? Mounts::defaultMountInfoPath() : fixture;
    mFixture = !fixture.isEmpty();
    bool ok = false;
    const QList<Mounts::Mount> table = Mounts::mounted(mPath, &ok);
    if (!ok) {
        if (reason)
            *reason = QStringLiteral("the mount table %1 cannot be read").arg(mPath);
        return false;
    }
    mMountPoints = ownMountPoints(table);

    if (!fixture.isEmpty()) {
        watchFixture();
        return true;
    }
    if (mNotifier)
        return true;
    mFd = ::open(QFile::encodeName(mPath).constData(), O_RDONLY | O_CLOEXEC);
    if (mFd < 0) {
        if (reason)
            *reason = QStringLiteral("%1: %2").arg(mPath, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The kernel's table signals a change as an exceptional condition.
    mNotifier = new QSocketNotifier(mFd, QSocketNotifier::Exception, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &MountWatcher::recheck);
    return true;
}

void MountWatcher::watchFixture()
{
    if (!mFileWatcher) {
        mFileWatcher = new QFileSystemWatcher(this);
        // A rename over the file replaces it: its folder tells of that.
        connect(mFileWatcher, &QFileSystemWatcher::fileChanged, this, &MountWatcher::recheck);
        connect(mFileWatcher, &QFileSystemWatcher::directoryChanged, this, &MountWatcher::recheck);
        mFileWatcher->addPath(QFileInfo(mPath).absolutePath());
    }
    if (QFileInfo::exists(mPath) && !mFileWatcher->files().contains(mPath))
        mFileWatcher->addPath(mPath);
}

void MountWatcher::recheck()
{
    bool ok = false;
    const QList<Mounts::Mount> table = Mounts::mounted(mPath, &ok);
    if (mFileWatcher)
        watchFixture();
    if (!ok)
        return;   // a table being replaced; the next notice reads it
    const QStringList now = ownMountPoints(table);
    const Changes changes = compare(mMountPoints, now);
    mMountPoints = now;
    for (const QString &p : changes.mounted)
        emit volumeMounted(p);
    for (const QString &p : changes.unmounted)
        emit volumeUnmounted(p);
}
