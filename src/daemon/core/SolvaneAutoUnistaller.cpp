/*
 * Watches the folder that holds the install folder and the users' trash folders, and starts the
 * uninstaller helper when the install folder is moved into one of them. launchWather() builds the
 * watch at once or after the first login; a thread then reads the events and posts what follows, a
 * rebuild or the uninstall, to the object's thread. stopWatcher() has to join that thread before
 * the reader and the home list change. moveSolvaneAppUninstaller() has to have made the helper
 * copy before a move is seen, since the copy is what gets started.
 */
#include "core/SolvaneAutoUnistaller.h"
#include "platform/ProcessStarts.h"

#include "core/DaemonHousekeeping.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystemEvents.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

namespace {


QString setting(const char *key) { return HVLocalizedString(QString::fromLatin1(key)); }
QString settingPath(const char *key) { return Paths::standardize(setting(key)); }

// The setting holds "%@" where the home goes. cleanPath() drops trailing and doubled slashes,
// because the result is later compared as text with event paths.
QString trashFolderOf(const QString &home)
{
    return QDir::cleanPath(setting("UserTrashFilesFolder").replace(QStringLiteral("%@"), home));
}

// A real folder, not a link to one: the watch never follows a user's link.
bool isRealFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString helperCopyPath() { return settingPath("UninstallerSupportFolderPath") + u'/' + setting("UninstallerHelperName"); }

} // namespace

SolvaneAutoUnistaller::SolvaneAutoUnistaller(HVBackupProgressLogger *logger, HomesSource homes, ConsoleSource console,
                                             QObject *parent)
    : QObject(parent)
    , mLogger(logger)
    , mHomesSource(std::move(homes))
    , mConsoleSource(std::move(console))
{
}

void SolvaneAutoUnistaller::trace(const QString &text) const { mLogger->logDaemonTrace(text, false); }

// The thread uses this object, and destroying a std::thread that is still joinable ends the
// process, so it is joined first.
SolvaneAutoUnistaller::~SolvaneAutoUnistaller() { stopWatcher(); }

QString SolvaneAutoUnistaller::installFolder() { return QDir::cleanPath(settingPath("ApplicationInstallFolderPath")); }

QStringList SolvaneAutoUnistaller::trashFolders(const QStringList &homes)
{
    QStringList folders;
    for (const QString &home : homes) {
        const QString trash = trashFolderOf(home);
        if (QFileInfo(trash).isDir())
            folders << trash;
    }
    return folders;
}

QStringList SolvaneAutoUnistaller::trashWaysInto(const QStringList &homes)
{
    QStringList folders;
    for (const QString &home : homes) {
        const QString cleanHome = QDir::cleanPath(home);
        const QString trash = trashFolderOf(cleanHome);
        // Homes that have their trash are left to trashFolders(). The slash in the prefix keeps
        // /home/ann from matching a path under /home/anna.
        if (QFileInfo(trash).isDir() || !trash.startsWith(cleanHome + u'/') || !isRealFolder(cleanHome))
            continue;
        // Every folder of the way that is there: one removed again (and
        // made anew) is still seen from the one above it.
        QString way = cleanHome;
        folders << way;
        // With .local/share/Trash/files below /home/ann and only .local made so far, the result is
        // /home/ann and /home/ann/.local; the walk ends at the first part that is missing or a
        // link.
        for (const QString &part : trash.mid(cleanHome.size() + 1).split(u'/', Qt::SkipEmptyParts)) {
            const QString next = way + u'/' + part;
            if (!isRealFolder(next))
                break;
            way = next;
            folders << way;
        }
    }
    return folders;
}

bool SolvaneAutoUnistaller::isInstallFolderTrashed(const Move &move, const QString &installFolder,
                                                   const QStringList &trashFolders)
{
    if (!move.isFolder || move.from != installFolder)
        return false;
    const QString newParent = QFileInfo(move.to).path();
    if (newParent == QFileInfo(move.from).path())
        return false; // renamed in place
    // Only the parent counts, so a new name in the trash still matches: /opt/app moved to
    // /home/ann/.local/share/Trash/files/app.2 is a hit, one level deeper is not.
    for (const QString &trash : trashFolders)
        if (newParent == trash)
            return true;
    return false;
}

bool SolvaneAutoUnistaller::moveSolvaneAppUninstaller(HVBackupProgressLogger *logger)
{
    const QString helper = DaemonHousekeeping::installedHelper(logger, "UninstallerHelperName");
    const QString support = settingPath("UninstallerSupportFolderPath");
    const QString copy = helperCopyPath();
    if (helper.isEmpty()) {
        // The install folder has gone (or was never there): the copy of the
        // last start is what remains.
        return QFileInfo::exists(copy);
    }
    // mkpath() leaves the mode of an existing folder alone, and a new one's depends on the umask;
    // chmod() makes it 0755 in both cases.
    if (!QDir().mkpath(support) || ::chmod(QFile::encodeName(support).constData(), 0755) != 0)
        return false;
    QFile source(helper);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    AtomicFile::Options options;
    // The copy is started as a program, so it needs its execute bits.
    options.mode = 0755;
    options.folderOwner = 0;
    QString error;
    if (!AtomicFile::write(copy, source.readAll(), options, &error)) {
        logger->logDaemonTrace(QStringLiteral("Could not copy the uninstaller helper to %1: %2").arg(copy, error), false);
        return false;
    }
    return true;
}

namespace {

bool isNobodyAtTheConsole(const QString &console)
{
    return console.isEmpty() || console == QLatin1String("loginwindow");
}

} // namespace

void SolvaneAutoUnistaller::launchWather()
{
    if (isNobodyAtTheConsole(mConsoleSource())) {
        waitAndLaunch();
        return;
    }
    // Set on this path only; CheckLogedInUserChanged() takes an empty name as a watch that is not
    // to be rebuilt.
    mConsoleUser = mConsoleSource();
    setWatchListAndStart(mHomesSource());
}

void SolvaneAutoUnistaller::waitAndLaunch()
{
    if (mWaitTimer)
        return;
    // The user who logs in first gets the watch; it is not built for a
    // console user (mConsoleUser stays empty), so later logins leave it.
    mWaitTimer = new Timing::Timer(this);
    mWaitTimer->setInterval(1000);
    connect(mWaitTimer, &Timing::Timer::timeout, this, [this] {
        if (isNobodyAtTheConsole(mConsoleSource()))
            return;
        mWaitTimer->stop();
        // The timer is the sender of the signal being handled, so it is deleted later rather than
        // here.
        mWaitTimer->deleteLater();
        mWaitTimer = nullptr;
        setWatchListAndStart(mHomesSource());
    });
    mWaitTimer->start();
}

void SolvaneAutoUnistaller::CheckLogedInUserChanged()
{
    const QString console = mConsoleSource();
    if (mConsoleUser.isEmpty() || isNobodyAtTheConsole(console) || console == mConsoleUser || mIsUninstalCalled)
        return;
    stopWatcher();
    launchWather();
}

void SolvaneAutoUnistaller::setWatchListAndStart(const QStringList &homes)
{
    // The running thread reads mReader and mHomes without a lock, and assigning over a joinable
    // std::thread would end the process, so the old watch ends before anything is replaced.
    stopWatcher();
    mHomes = homes;
    const QString install = installFolder();
    const QStringList trash = trashFolders(homes);
    const QStringList waysIn = trashWaysInto(homes);
    mWatchedTrash = trash;
    QStringList folders = trash + waysIn;
    folders.removeDuplicates();
    const QString parent = QFileInfo(install).path();
    if (QFileInfo(parent).isDir())
        folders.prepend(parent);
    // The install folder itself may be away for a moment (moved out and
    // back): the watch of the folders stays all the same.
    if (trash.isEmpty() && waysIn.isEmpty())
        return;
    QString error;
    // Only these folders themselves: what happens below them is no move
    // of the install folder.
    mReader = FileSystemEvents::openReader({}, true, &error, folders);
    if (!mReader) {
        trace(QStringLiteral("The uninstall watch could not start: %1").arg(error));
        return;
    }
    // stopWatcher() left this true; the new thread would return at once if it started before the
    // reset.
    mStop = false;
    mWatcher = std::thread([this, install, trash, waysIn] { startWatching(install, trash, waysIn); });
    // A folder on the way made between the look above and the watch's start
    // raised no event: look once more now that the watch runs.
    if (trashWaysInto(homes) != waysIn)
        QMetaObject::invokeMethod(this, [this] { setWatchListAndStart(mHomes); }, Qt::QueuedConnection);
}

void SolvaneAutoUnistaller::stopWatcher()
{
    if (mWatcher.joinable())
        trace(QStringLiteral("***** stopWatcher called so Stoping startWatcherThread  ********"));
    // The order matters: the flag is set, wake() then gets the thread out of its read, join()
    // waits for it, and only then may the reader go. Not to be called on the watch thread, which
    // cannot join itself.
    mStop = true;
    if (mReader)
        mReader->wake();
    if (mWatcher.joinable())
        mWatcher.join();
    mReader.reset();
}

void SolvaneAutoUnistaller::startWatching(QString install, QStringList trash, QStringList waysIn)
{
    std::vector<FileSystemEvents::Event> events;
    bool rebuildAsked = false;
    while (!mStop) {
        events.clear();
        if (!mReader->read(events, 1000))
            break;
        for (const FileSystemEvents::Event &e : events) {
            // A folder made (or moved in) on the way to a trash that was not
            // there: the watch is rebuilt on the object's thread, which ends
            // this one first.
            const bool madeHere = e.type == FileSystemEvents::ChangeKind::FolderCreated
                                  || e.type == FileSystemEvents::ChangeKind::Created
                                  || e.type == FileSystemEvents::ChangeKind::MovedIn
                                  || e.type == FileSystemEvents::ChangeKind::Moved;
            if (madeHere && !rebuildAsked && !mIsUninstalCalled) {
                // A paired move carries its new place in path2; the other kinds have the folder in
                // path1.
                const QString made = QString::fromUtf8(e.type == FileSystemEvents::ChangeKind::Moved ? e.path2 : e.path1);
                bool onTheWay = false;
                for (const QString &home : mHomes) {
                    const QString target = trashFolderOf(QDir::cleanPath(home));
                    // On the way means the trash itself or a folder above it:
                    // /home/ann/.local/share is, /home/ann/Documents is not.
                    onTheWay = onTheWay || target == made || target.startsWith(made + u'/');
                }
                if (onTheWay && waysIn.contains(QFileInfo(made).path()) && isRealFolder(made)) {
                    // One request per thread is enough, as the rebuild replaces this thread with
                    // one that starts afresh.
                    rebuildAsked = true;
                    trace(QStringLiteral("A folder on the way to a trash appeared (%1): the uninstall watch takes it in")
                              .arg(made));
                    QMetaObject::invokeMethod(this, [this] { setWatchListAndStart(mHomes); }, Qt::QueuedConnection);
                }
            }
            if (e.type != FileSystemEvents::ChangeKind::Moved || mIsUninstalCalled)
                continue;
            const Move move{QString::fromUtf8(e.path1), QString::fromUtf8(e.path2), e.isFolder};
            if (!isInstallFolderTrashed(move, install, trash))
                continue;
            trace(QStringLiteral("***** Started uninstaller %1 process ********").arg(setting("ApplicationName")));
            // Set before the call is posted, so a further move in the same batch of events cannot
            // start a second helper.
            mIsUninstalCalled = true;
            // This runs on another thread than the object's, so the call is queued there and the
            // loop goes on.
            QMetaObject::invokeMethod(this, [this] { prepareForExecuteUninstallerScript(); });
        }
    }
    // The watch's loop has returned (stopped, or its events could no
    // longer be read).
    trace(QStringLiteral("***** Started watching to %1 uninstall ********").arg(setting("ApplicationName")));
}

void SolvaneAutoUnistaller::prepareForExecuteUninstallerScript()
{
    AtomicFile::Options marker;
    marker.mode = 0644;
    AtomicFile::write(settingPath("UninstallMarkerFilePath"), QByteArrayLiteral("1"), marker);
    const QString copy = helperCopyPath();
    struct stat st {};
    // Started only when it is a regular file of uid 0 that group and others cannot write: 0755
    // passes, 0775 fails on the group bit. lstat() makes a link fail too.
    if (::lstat(QFile::encodeName(copy).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0
        || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        trace(QStringLiteral("The uninstaller helper %1 is missing: not started").arg(copy));
        return;
    }
    const QString root = Paths::standardize(setting("ApplicationRootFolderPath"));
    QProcess helper;
    helper.setProgram(copy);
    helper.setArguments({root, setting("ApplicationFullName")});
    QString why;
    if (!ProcessStarts::startDetached(QStringLiteral("uninstaller helper"), helper, false, nullptr, &why))
        trace(QStringLiteral("Could not start the uninstaller helper %1: %2").arg(copy, why));
}
