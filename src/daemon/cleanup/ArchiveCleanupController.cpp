/*
 * Finds the online files that a cleanup may remove and forgets them once they are reported
 * deleted. handleArchiveCleanupMessage gets the controller of a profile and account: "start" has
 * the database write the candidates for the backup set or a chosen part of it, and "deleted" names
 * a file listing what went, whose paths then leave the database and the older catalogue. The two
 * steps share mLastSelection, set by fetch and read when the deletions come back. Lists left by a
 * restore's deletions take a separate route on a pool thread. Lists of deleted files are read and
 * removed only inside the profile's home.
 */
#include "cleanup/ArchiveCleanupController.h"

#include "foundation/ProfileFileReads.h"
#include "notices/ChannelMessages.h"
#include "cleanup/PeriodicCleanup.h"
#include "foundation/BackupSetEntries.h"
#include "filestate/DataBaseController.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QThreadPool>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kOnline = QStringLiteral("Online");

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

// A per-user file of the profile: a settings-key template filled with the
// home folder and the account.
QString userFile(const char *key, const QString &profile, const QString &user)
{
    const QString home = Paths::homeFolder(profile);
    // readInHome and removeInHome both turn an empty path away, so their callers need no check of
    // their own.
    if (home.isEmpty())
        return {};
    const FileRegistry::Entry entry{key, {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User}, 2, true};
    return FileRegistry::formPath(entry, user, home, QString(), QString(), QString(), home);
}

// The bytes of a file in the profile's home, read without following a link
// anywhere below the home; nothing for a path outside it.
std::optional<QByteArray> readInHome(const QString &profile, const QString &path)
{
    const QString home = Paths::homeFolder(profile);
    const QString clean = QFileInfo(path).absoluteFilePath();
    // The slash after the home matters: for "/home/a" it lets "/home/a/x" through but not
    // "/home/ab/x".
    if (home.isEmpty() || path.isEmpty() || !clean.startsWith(home + u'/') || QFileInfo(clean).fileName().isEmpty())
        return std::nullopt;
    SafeFs::Fd folder = SafeFs::openFolder(home, QFileInfo(clean).path());
    if (!folder)
        return std::nullopt;
    SafeFs::Fd file = SafeFs::openFileAt(folder.get(), QFileInfo(clean).fileName(), O_RDONLY | O_CLOEXEC, 0);
    if (!file)
        return std::nullopt;
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        // An interrupted read is repeated; another error gives up what was read so far, so a
        // caller gets the whole file or nothing and does not act on half a list.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    return data;
}

QStringList linesOf(const QByteArray &data)
{
    QStringList lines = QString::fromUtf8(data).split(u'\n');
    lines.removeAll(QString());
    return lines;
}

// Whether a path lies inside one entry of the set (a folder entry ends in
// "/"), by folder boundary.
bool insideSet(const QString &path, const QStringList &set)
{
    for (const QString &entry : set) {
        // With the entry "/docs/", "/docs/a" is inside and "/docs2/a" is not; an entry without the
        // slash stands for one file and must match exactly. An empty set holds nothing.
        if (entry.endsWith(u'/') ? path.startsWith(entry) : path == entry)
            return true;
        if (entry == QLatin1String("/"))
            return true;
    }
    return false;
}

void removeInHome(const QString &profile, const QString &path)
{
    const QString home = Paths::homeFolder(profile);
    if (!home.isEmpty() && path.startsWith(home + u'/'))
        SafeFs::removeFile(home, path);
}

} // namespace

ArchiveCleanupController::ArchiveCleanupController(const QString &userName, const QString &profileName)
    : mUserName(userName), mProfileName(profileName)
{
}

std::shared_ptr<DataBaseController> ArchiveCleanupController::database() const
{
    return DataBaseController::controllerForUser(mUserName, mProfileName);
}

QStringList ArchiveCleanupController::backupSetForCleanup() const { return filterBackupSet({}); }

QStringList ArchiveCleanupController::filterBackupSet(const QStringList &chosen) const
{
    return backupSetOf(mProfileName, mUserName, chosen);
}

// Builds the set in the form insideSet expects, with folders ending in "/". The size list is read
// first, and the stored backup set only when that list is empty. An empty chosen selects the whole
// set; purpose changes just the trace text.
QStringList ArchiveCleanupController::backupSetOf(const QString &profile, const QString &user, const QStringList &chosen,
                                                  SetFor purpose)
{
    const QVariantMap sizes = ProfileFileReads::readDictionaryAt(userFile("DedupBackupsetSize", profile, user));
    logger()->logDedupTrace((purpose == SetFor::PeriodicCleanup
                                 ? QStringLiteral("Modifying backupset for periodic cleanup. Backupset before modification %1")
                                 : QStringLiteral("Modifying backupset for archive cleanup & cdp.Backupset before modification %1"))
                                .arg(sizes.keys().join(QStringLiteral(", "))),
                            false);
    QMap<QString, bool> entries;   // entry -> is a folder
    // Only the text "0" in IsFile marks a folder; a missing value counts as a file.
    for (auto it = sizes.begin(); it != sizes.end(); ++it)
        entries.insert(it.key(), it.value().toMap().value(QStringLiteral("IsFile")).toString() == QLatin1String("0"));
    // Accounts whose walk keeps no size list: the backup set itself.
    if (entries.isEmpty())
        for (const QString &entry : BackupSetEntries::readFile(userFile("BackupsetPath", profile, user)).paths)
            entries.insert(entry, QFileInfo(entry).isDir());
    QStringList set;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // chosen is compared with the entry as stored, before the slash is added: a folder stored
        // as "/docs" has to be chosen as "/docs".
        if (it.key().isEmpty() || (!chosen.isEmpty() && !chosen.contains(it.key())))
            continue;
        // "/docs" marked as a folder becomes "/docs/", while "/docs/" and the file "/a.txt" stay
        // as they are.
        set << (it.value() && !it.key().endsWith(u'/') ? it.key() + u'/' : it.key());
    }
    if (chosen.isEmpty())
        logger()->logDedupTrace(QStringLiteral("Backupset after Modification : %1").arg(set.join(QStringLiteral(", "))), true);
    return set;
}

bool ArchiveCleanupController::performCleanupForArchiveCleanup(bool notify)
{
    const QStringList set = backupSetForCleanup();
    // The last run's list goes first, also when the database cannot be
    // opened: the application never reads a list of an earlier fetch as
    // this one's.
    removeInHome(mProfileName, userFile("ArchiveCleanupFileList", mProfileName, mUserName));
    return fetch(set, notify);
}

bool ArchiveCleanupController::performSelectiveCleanupForArchiveCleanup(const QStringList &chosen)
{
    return fetch(filterBackupSet(chosen), true);
}

bool ArchiveCleanupController::fetch(const QStringList &selection, bool notify)
{
    // A fetch starts over: a report the application never sent for the
    // last one does not keep the cleanup marked as running.
    mIsCleanupInProgress = true;
    // Kept for the report of deleted files, where only paths inside this selection are accepted.
    mLastSelection = selection;
    const std::shared_ptr<DataBaseController> db = database();
    const bool ok = db && db->fetchAndWriteFilesForCleanupForProfile(mProfileName, kOnline, selection);
    if (notify) {
        logger()->logDedupTrace(ok ? QStringLiteral("ArchiveCleanup FetchComplete ") : QStringLiteral("ArchiveCleanup FetchError"),
                                true);
        sendState(ok ? QStringLiteral("FetchComplete") : QStringLiteral("Error"));
    }
    return ok;
}

void ArchiveCleanupController::sendState(const QString &state) const
{
    UserDS::userDsObject()->sendData(ChannelMessages::archiveCleanupState(mProfileName, mUserName, state), 100,
                                     mProfileName, mUserName);
}

void ArchiveCleanupController::completeCleanupOperationForFilePath(const QString &path)
{
    // Cleared before the list is read, so a missing or unreadable list does not leave the cleanup
    // marked as running.
    mIsCleanupInProgress = false;
    removeEntriesFromHvfile_cleanupAfterCleanupSuccess(path);
}

void ArchiveCleanupController::removeEntriesFromHvfile_cleanupAfterCleanupSuccess(const QString &path)
{
    logger()->logAppInterfaceTrace(QStringLiteral("removeEntriesFromHvfile_cleanupfor file path: %1").arg(path), true);
    const std::optional<QByteArray> data = readInHome(mProfileName, path);
    if (!data) {
        logger()->logAppInterfaceTrace(QStringLiteral("File path doesn't exist to delete: %1 ").arg(path), true);
        return;
    }
    // Empty when this controller has not fetched anything, for instance when the "deleted" message
    // itself created it; the whole backup set is the limit then.
    const QStringList set = mLastSelection.isEmpty() ? backupSetForCleanup() : mLastSelection;
    QStringList paths;
    // With the selection "/docs/", the line "/docs/a.txt" is taken and "/pics/b.jpg" is skipped,
    // so its row stays. Relative lines are skipped as well.
    for (const QString &line : linesOf(*data))
        if (line.startsWith(u'/') && insideSet(line, set))
            paths << line;
    logger()->logAppInterfaceTrace(QStringLiteral("removeEntriesFromHvfile_cleanupAfterCleanupSuccess "), true);
    if (const std::shared_ptr<DataBaseController> db = database(); db && !paths.isEmpty())
        db->removeDeletedFilesFromHvfile_cleanup(paths, mProfileName, kOnline);
    // The older catalogue is listed by the next check too: what the server
    // deleted leaves it now, not at its next refresh.
    PeriodicCleanup::removeFromOlderCatalogue(mProfileName, mUserName, paths);
    // Done last, since the paths came from this file. Once it is gone, a second report naming it
    // finds nothing to read and ends at the early return above.
    removeInHome(mProfileName, path);
}

void ArchiveCleanupController::handleArchiveCleanupMessage(const ArchiveCleanupMessage &message)
{
    const QString &profile = message.profile;
    const QString &user = message.userName;
    const QString &state = message.state;
    if (profile.isEmpty() || user.isEmpty())
        return;
    UserDS *ds = UserDS::userDsObject();
    // The selection and the running flag live in the controller, so "start" and "deleted" of one
    // account must reach the same object; UserDS is therefore asked for it, and the lambda only
    // says how to make one.
    auto worker = ds->getArchiveControllerForProfile(
        profile, user, [&] { return std::make_shared<ArchiveCleanupController>(user, profile); });
    auto controller = std::dynamic_pointer_cast<ArchiveCleanupController>(worker);
    if (!controller)
        return;
    if (state == QLatin1String("start")) {
        // Sent before the fetch, which runs within this call, so the start is announced ahead of
        // "FetchComplete" or "Error".
        ds->sendData(ChannelMessages::archiveCleanupFetchStart(profile, user), 100, profile, user);
        // An empty choice counts as none and leads to the cleanup of the whole set.
        if (message.selectiveCleanup && !message.selectiveCleanup->isEmpty())
            controller->performSelectiveCleanupForArchiveCleanup(*message.selectiveCleanup);
        else
            controller->performCleanupForArchiveCleanup(true);
    } else if (state == QLatin1String("deleted") && ds->typeOfUser(user, profile) != UserAccountType::Rsync) {
        // Without a path the running flag is still cleared; readInHome refuses the empty path, so
        // no rows go.
        controller->completeCleanupOperationForFilePath(message.filePath.value_or(QString()));
    }
}

void ArchiveCleanupController::removeEntriesFromHvfile_cleanupAfterRestoreDeleteForUser(const QString &user,
                                                                                        const QString &profile)
{
    // user and profile are copied, as the caller's strings may be gone by the time the pool thread
    // runs.
    QThreadPool::globalInstance()->start([user, profile] {
        const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile);
        if (UserDS::userDsObject()->typeOfUser(user, profile) == UserAccountType::Storage) {
            const QString list = userFile("RestoreDeletedFilesProductionList", profile, user);
            const std::optional<QByteArray> data = readInHome(profile, list);
            const QVariantMap byComputer = data ? PropertyList::fromData(*data).toMap() : QVariantMap();
            for (auto it = byComputer.begin(); it != byComputer.end(); ++it)
                if (db && !it.key().isEmpty())
                    db->removeDeletedFilesFromHvfile_cleanup(it.value().toStringList(), profile, kOnline, it.key());
            removeInHome(profile, list);
            return;
        }
        const QString list = userFile("RestoreDeletedFilesList", profile, user);
        if (const std::optional<QByteArray> data = readInHome(profile, list); data && db) {
            // A line names a file or a folder alike: the rows of the item
            // and of whatever lay below it go, and the files are pending
            // again, so that the next backup sends them (the account no
            // longer holds them).
            QStringList items;
            for (const QString &line : linesOf(*data)) {
                if (!line.startsWith(u'/'))
                    continue;
                logger()->logDaemonTrace(QStringLiteral("Deleted on the server, forgotten: %1").arg(line), true);
                items << line;
                // The line "/docs" adds "/docs" and "/docs/", so it fits the item as a file and as
                // a folder; "/docs/" adds just itself.
                if (!line.endsWith(u'/'))
                    items << line + u'/';
            }
            db->removeDeletedFilesFromHvfile_cleanup(items, profile, kOnline);
            db->markDeletedOnServerPending(items, profile, kOnline);
        }
        removeInHome(profile, list);
    });
}
