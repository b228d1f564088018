/*
 * Takes the sync folder to another parent folder. browseSyncHomeLocation, chosen and move hand
 * control on through callbacks: a confirmation, the folder chooser, checks of the choice and a
 * second confirmation. The file work runs in the static moveFolder on a worker thread, and its
 * outcome is posted back to the application object's thread, where the new path is recorded or the
 * error shown. A path is recorded only once moveFolder has succeeded or when there was no folder
 * to move. The sync state read before the second question decides both the stop and the restart.
 */
#include "SyncFolderMover.h"

#include "SyncAccountSetup.h"
#include "SyncFiles.h"
#include "SyncStateController.h"

#include "signin/LoginFiles.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/PathNesting.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"

#include <QDir>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

QString appTitle()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

// A copy of the tree: folders, regular files and links only.
bool copyTree(const QString &source, const QString &destination, QString *error)
{
    // Made before the walk, so an empty source still yields a folder.
    if (!QDir().mkpath(destination)) {
        *error = QStringLiteral("Cannot create %1").arg(destination);
        return false;
    }
    // Hidden and System bring in dot files, broken links and special files such as sockets.
    // Without them such entries would be passed over in silence and then lost when moveFolder
    // removes the source.
    QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = destination + u'/' + QDir(source).relativeFilePath(path);
        struct stat st {};
        // lstat describes the link itself. With stat, a link to a folder would look like a folder
        // and end up as an empty one, since the iterator does not descend into links.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!QFile::link(QFileInfo(path).symLinkTarget(), target)) {
                *error = QStringLiteral("Cannot copy the link %1").arg(path);
                return false;
            }
        } else if (S_ISDIR(st.st_mode)) {
            if (!QDir().mkpath(target)) {
                *error = QStringLiteral("Cannot create %1").arg(target);
                return false;
            }
        } else if (S_ISREG(st.st_mode)) {
            if (!QFile::copy(path, target)) {
                *error = QStringLiteral("Cannot copy %1").arg(path);
                return false;
            }
        } else {
            *error = QStringLiteral("%1 is not a file or folder that can be copied").arg(path);
            // Failing here, not skipping, keeps the entry: after a true result moveFolder deletes
            // the source.
            return false;
        }
    }
    return true;
}

} // namespace

SyncFolderMover::SyncFolderMover(SyncStateController *state, SyncAccountSetup *setup, QObject *parent)
    : QObject(parent), mState(state), mSetup(setup)
{
}

void SyncFolderMover::alert(const QString &message, const QString &title)
{
    // The state's own asker goes first, then the installed one; with neither, the message is
    // dropped.
    if (AlertAsker *asker = mState->asker() ? mState->asker() : AlertAsker::installed())
        asker->ask(message, title.isEmpty() ? appTitle() : title, QStringLiteral("OK"));
}

// Runs yes only on answer 1. Without an asker nothing is asked and yes does not run, so a missing
// answer counts as a refusal.
void SyncFolderMover::ask(const QString &message, std::function<void()> yes)
{
    AlertAsker *asker = mState->asker() ? mState->asker() : AlertAsker::installed();
    if (!asker)
        return;
    // The answer may come after the mover is gone, and the callers' yes uses this, so the guarded
    // pointer is tested first.
    QPointer<SyncFolderMover> self(this);
    asker->ask(message, appTitle(), HVLocalizedString(QStringLiteral("Yes")), HVLocalizedString(QStringLiteral("No")),
               QString(), [self, yes](int answer) {
                   if (self && answer == 1)
                       yes();
               });
}

QString SyncFolderMover::refusal(const QString &chosen, const QString &oldPath, const QVariantMap &references)
{
    // All paths are compared in cleaned form, so "/home/ana/" and "/home/ana" count as the same
    // folder.
    const QString c = QDir::cleanPath(chosen);
    bool taken = false;
    for (const QVariant &v : references)
        taken = taken || QDir::cleanPath(v.toString()) == c;
    // With the folder at "/home/ana/Cirrane", choosing "/home/ana/Cirrane" or "/home/ana" is
    // refused here; the latter is where the folder already lies. taken covers the folders recorded
    // for any user, the current one included.
    if (c == QDir::cleanPath(oldPath) || c == QDir::cleanPath(QFileInfo(oldPath).path()) || taken)
        return HVLocalizedString(
            QStringLiteral("You cannot choose the existing Cirrane folder as the destination. Choose a different location."));
    // A choice such as "/home/ana/Cirrane/Docs" ends here. A folder cannot be renamed into itself,
    // and a copy would walk into its own output.
    if (PathNesting::inside(QDir::cleanPath(c), QDir::cleanPath(oldPath)))
        return HVLocalizedString(QStringLiteral("This folder is inside your current Cirrane!"));
    return QString();
}

SyncFolderMover::PanelPlaces SyncFolderMover::panelPlaces()
{
    return {Paths::homeFolder(Paths::currentUserName()), HavrelExtension::volumeRoots(), HVUtility::getListOfVolume(),
            [](const QString &path) {
                // Looked up at each call, unlike the lists beside it, which are fixed when
                // panelPlaces returns. A path without a known volume counts as not on the network.
                const std::optional<Volumes::Volume> volume = Volumes::volumeForPath(path);
                return volume && volume->isNetwork;
            }};
}

bool SyncFolderMover::panelOffers(const QString &path, const PanelPlaces &places)
{
    const QString p = QDir::cleanPath(path);
    // Matches the folder itself or anything under it, by whole names: "/mnt/usb2" is not below
    // "/mnt/usb". The "/" is added only where missing, so that the root folder "/" still matches.
    const auto below = [&p](const QString &folder) {
        return p == folder || p.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
    };
    if (places.isNetwork && places.isNetwork(p))
        return false;
    const QString home = QDir::cleanPath(places.home);
    if (below(home + QStringLiteral("/.local/share/Trash")) || below(home + QStringLiteral("/.Trash")))
        return false;
    const QStringList names = p.split(u'/', Qt::SkipEmptyParts);
    for (const QString &root : places.volumeRoots) {
        const QStringList pattern = root.split(u'/', Qt::SkipEmptyParts);
        // A path shorter than the pattern cannot lie under that root: "/media" has one name,
        // "/media/%@" two. It goes on to the next root and, if none fits, is offered.
        if (names.size() < pattern.size())
            continue;
        bool under = true;
        for (qsizetype i = 0; i < pattern.size() && under; ++i)
            under = pattern.at(i) == QLatin1String("%@") || pattern.at(i) == names.at(i);
        // The first root that fits decides. "/media/ana/usb" fits "/media/%@" and is offered if
        // "/media/ana/usb" is a local volume; "/media/ana" fits too, but is refused unless a
        // volume is mounted there or above.
        if (under)
            return std::any_of(places.localVolumes.cbegin(), places.localVolumes.cend(),
                               [&](const QString &volume) { return below(QDir::cleanPath(volume)); });
    }
    return true;
}

void SyncFolderMover::browseSyncHomeLocation()
{
    // mMoving is set in move and cleared when the worker's result arrives, so a second move cannot
    // be started from here in between.
    if (mMoving)
        return;
    // Tested before the first question only; the later steps do not read this state again.
    if (SyncFiles::read(AppFileCode::InProcessState).value(QStringLiteral("InProcess")).toString() == QLatin1String("1")) {
        alert(HVLocalizedString(
            QStringLiteral("Cirrane folder location could not be modified as Sync operation is in progress.")));
        return;
    }
    ask(HVLocalizedString(QStringLiteral(
            "Content of the current Cirrane folder will be moved to the new location. Do you wish to proceed?")),
        [this] {
            if (!chooseFolder)
                return;
            QPointer<SyncFolderMover> self(this);
            // The chooser starts in the parent of the current folder, because the user picks a
            // parent and not the sync folder itself. An empty answer means cancelled and ends the
            // sequence.
            chooseFolder(QFileInfo(mState->containerPath()).path(), [self](const QString &folder) {
                if (self && !folder.isEmpty())
                    self->chosen(folder);
            });
        });
}

void SyncFolderMover::chosen(const QString &folder)
{
    // The folder must be writable to take the new entry and readable as well.
    if (!HVUtility::isWritableFileAtPath(folder) || !QFileInfo(folder).isReadable()) {
        alert(HVLocalizedString(QStringLiteral("The selected folder does not have appropriate permissions")),
              HVLocalizedString(QStringLiteral("Permission denied!")));
        return;
    }
    const QString oldPath = mState->containerPath();
    // folder is the chosen parent, newPath the sync folder that mSetup derives from it. refusal
    // judges the parent; moveFolder later checks that newPath does not exist yet.
    const QString newPath = mSetup->syncContainerPath(folder);
    const QString why = refusal(folder, oldPath, SyncFiles::read(AppFileCode::SyncFolderReference));
    if (!why.isEmpty()) {
        alert(why);
        return;
    }
    // Read once and carried along, so the stop, the recording and the restart agree even if the
    // flag file changes meanwhile. A missing flag counts as off.
    const bool syncOn = SyncFiles::flag(AppFileCode::SyncEnableStateFilePath).value_or(false);
    ask(HVLocalizedString(QStringLiteral("Existing files will be transferred to the new location. Do you want to continue?")),
        [this, oldPath, newPath, syncOn] {
            LoginFiles::trace(QStringLiteral(" isSyncEnabled:%1").arg(int(syncOn)));
            // With sync off and no old folder there is nothing to move: an empty private folder is
            // made and recorded at once, without worker or progress dialog.
            if (!syncOn && !QFileInfo(oldPath).isDir()) {
                QDir().mkpath(newPath);
                ::chmod(QFile::encodeName(newPath).constData(), 0700);
                record(newPath, false);
                emit finished(true, newPath);
                return;
            }
            move(oldPath, newPath, syncOn);
        });
}

void SyncFolderMover::move(const QString &oldPath, const QString &newPath, bool syncOn)
{
    const QString user = SyncFiles::userKey();
    if (syncOn) {
        LoginFiles::trace(QStringLiteral("Move sync container path from %1 to %2 operation started for sync enabled user %3 isSyncEnabled:%4")
                              .arg(oldPath, newPath, user)
                              .arg(int(syncOn)));
        // Posted before the worker starts; its counterpart "EnableSync" follows once the result is
        // back.
        mState->postNotice(QStringLiteral("EnableDisableSync"), {{QStringLiteral("Operation"), QStringLiteral("DisableSync")}});
        // The window's tree names folders of the place being left.
        emit mState->selectiveSyncCloseRequested();
    } else {
        LoginFiles::trace(QStringLiteral("Move sync container path from %1 to %2 operation started for sync disabled user %3")
                              .arg(oldPath, newPath, user));
    }
    // Set before the thread starts, so isMoving is already true while the progress dialog is being
    // shown.
    mMoving = true;
    if (showProgress)
        showProgress(true);
    QPointer<SyncFolderMover> self(this);
    // The worker calls only the static moveFolder and reads no member of the mover. Everything it
    // needs is captured by value.
    QThread *worker = QThread::create([self, oldPath, newPath, syncOn, user] {
        QString error;
        int errorNumber = 0;
        const bool ok = moveFolder(oldPath, newPath, &error, &errorNumber);
        // The application object is the context, so this part runs on its thread, where members,
        // dialogs and signals may be used; self tells whether the mover still exists.
        QMetaObject::invokeMethod(qApp, [self, ok, error, errorNumber, newPath, syncOn, user] {
            if (!self)
                return;
            // Cleared, and the dialog hidden, before the alert or the finished signal, so whoever
            // reacts to either finds the mover idle.
            self->mMoving = false;
            if (self->showProgress)
                self->showProgress(false);
            if (ok) {
                // Recorded before "EnableSync" is posted below, so that sync starts again with the
                // new path in the files.
                self->record(newPath, syncOn);
            } else {
                // A non-zero number comes from a refused rename; the other failures, such as an
                // existing destination or a failed copy, bring only their text.
                if (errorNumber != 0)
                    LoginFiles::trace(QStringLiteral("Sync move home path operation failed due to: %1 error Number: %2")
                                          .arg(QString::fromLocal8Bit(std::strerror(errorNumber)))
                                          .arg(errorNumber));
                else
                    LoginFiles::trace(QStringLiteral("Sync move home path operation failed due to %1").arg(error));
                // Nothing was recorded: the folder stays where it was.
                LoginFiles::trace(QStringLiteral("Move sync container path operation failed for user %1 and resetting to sync container path to older value")
                                      .arg(user));
                self->alert(error);
            }
            // Also after a failure, since sync was stopped for the attempt and the old folder is
            // still the recorded one.
            if (syncOn)
                self->mState->postNotice(QStringLiteral("EnableDisableSync"),
                                         {{QStringLiteral("Operation"), QStringLiteral("EnableSync")}});
            emit self->finished(ok, ok ? newPath : QString());
        });
    });
    // The thread object has no parent; it deletes itself once its work has ended.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

bool SyncFolderMover::moveFolder(const QString &source, const QString &destination, QString *error, int *errorNumber)
{
    if (errorNumber)
        *errorNumber = 0;
    // rename could replace an empty folder, and a copy would mix with existing content, so an
    // existing destination ends the move before anything is touched.
    if (QFileInfo::exists(destination)) {
        *error = QStringLiteral("%1 exists already").arg(destination);
        return false;
    }
    // Only the parent is made: rename creates the last name itself.
    QDir().mkpath(QFileInfo(destination).path());
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) == 0)
        return true;
    // Kept at once, because later calls may overwrite errno.
    const int code = errno;
    // EXDEV, a move across file systems, and EINVAL go on to the copy. Any other code, such as
    // EACCES, ends the move with the source in place.
    if (code != EXDEV && code != EINVAL) {
        if (errorNumber)
            *errorNumber = code;
        *error = HVLocalizedString(QStringLiteral("Moving sync folder failed due to %s"))
                     .replace(QLatin1String("%s"), QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    if (!copyTree(source, destination, error)) {
        // Nothing half-copied stays behind; the original is untouched.
        QDir(destination).removeRecursively();
        return false;
    }
    ::chmod(QFile::encodeName(destination).constData(), 0700);
    // Reached only after a complete copy, as this removes the original.
    QDir(source).removeRecursively();
    return true;
}

void SyncFolderMover::record(const QString &newPath, bool syncOn)
{
    // The reference file holds one path per user, so only this user's entry changes.
    const QString user = SyncFiles::userKey();
    LoginFiles::updatePrivatePlist(SyncFiles::path(AppFileCode::SyncFolderReference), [&](QVariantMap &map) {
        map.insert(user, newPath);
        return true;
    });
    LoginFiles::updatePrivatePlist(SyncFiles::path(AppFileCode::SyncDetailsFilePath), [&](QVariantMap &map) {
        map.insert(QStringLiteral("Sync container path"), newPath);
        return true;
    });
    if (syncOn) {
        // Copies the details just updated above, so it must come after that update, or the copy
        // would keep the old path. SyncQuota::read prefers this copy.
        SyncFiles::write(AppFileCode::LastSyncUserLoginDetailsFilePath, SyncFiles::read(AppFileCode::SyncDetailsFilePath));
        mState->displayFolderOnSidebar();
    }
    LoginFiles::trace(QStringLiteral(" isSyncEnabled1:%1 syncPliststate:%2")
                          .arg(int(syncOn))
                          .arg(int(SyncFiles::flag(AppFileCode::SyncEnableStateFilePath).value_or(false))));
    emit mState->layoutChanged();
}
