/*
 * Creates, edits and deletes the small files that hold an account's keys, status flags and
 * requests to the daemon. Paths come either from the file registry, by code, or from settings
 * strings, and an empty path means the step is skipped. Nothing is cached between calls. Edits of
 * shared lists run as a callback on the loaded map, which answers true after changing it and false
 * when there is nothing to do.
 */
#include "HandOverFiles.h"

#include "LoginFiles.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace HandOverFiles {

namespace {

QString fileFor(AppFileCode code) { return SVSupportFileManager::svFileManager()->pathForApplicationFile(code); }

// A per-user settings template ("%@" = the account), standardised; empty
// when the name cannot be a path component or the setting is absent.
QString userTemplate(const QString &key, const QString &userName)
{
    QString value = HVLocalizedString(key);
    if (value.isEmpty() || value == key || !Paths::isSafeName(userName))
        return QString();
    return Paths::standardize(value.replace(QLatin1String("%@"), userName));
}

// The counterpart of userTemplate for paths that do not depend on an account, with the same rule
// that an echoed key means no setting.
QString setting(const QString &key)
{
    const QString value = HVLocalizedString(key);
    return value.isEmpty() || value == key ? QString() : Paths::standardize(value);
}

// The suffix joins the key file's own name without a separator: "/a/key" gives "/a/keyENCL". The
// empty case is kept apart, since the suffix alone would name a file in the working directory.
QString enclPath()
{
    const QString key = fileFor(AppFileCode::EncKeyPath);
    return key.isEmpty() ? QString() : key + QStringLiteral("ENCL");
}

} // namespace

// Written once: a file already there is left as it is, whatever it contains, and counts as
// success.
bool writeVornStatusToFile()
{
    const QString path = fileFor(AppFileCode::VornUserDetails);
    if (path.isEmpty())
        return false;
    if (QFileInfo::exists(path))
        return true;
    return LoginFiles::writePrivatePlist(path, QVariantMap{{QStringLiteral("isVornUser"), QStringLiteral("1")}});
}

// Follows the same create-once rule, so a later sign-in does not reset a status already recorded.
bool writeDedupStatusInPlist()
{
    const QString path = fileFor(AppFileCode::UserStatusForDedup);
    if (path.isEmpty())
        return false;
    if (QFileInfo::exists(path))
        return true;
    return LoginFiles::writePrivatePlist(path, QVariantMap{{QStringLiteral("EnumerationStatus"), QStringLiteral("1")}});
}

QString storePrivateKey(const QVariantMap &userDetails)
{
    const QString key = userDetails.value(QStringLiteral("pvtkey")).toString();
    if (key.isEmpty())
        return QStringLiteral("pvtkey");
    const QString keyFile = fileFor(AppFileCode::EncKeyPath);
    const QString listFile = fileFor(AppFileCode::EncPrefKeyPath);
    if (!keyFile.isEmpty())
        LoginFiles::writePrivateText(keyFile, key);
    const QString account = userDetails.value(QStringLiteral("SolvaneUsername")).toString();
    // The list is edited in place because it also holds other accounts' keys, which must survive.
    if (!listFile.isEmpty() && !account.isEmpty())
        LoginFiles::updatePrivatePlist(listFile, [&](QVariantMap &keys) {
            keys.insert(account, key);
            return true;
        });
    return HavrelExtension::decryptedString(key);
}

// The already encoded key is encrypted once more for the disk. An empty one is refused, so it
// cannot replace a stored key.
bool writeEncodedKey(const QString &encoded)
{
    const QString path = enclPath();
    if (path.isEmpty() || encoded.isEmpty())
        return false;
    return LoginFiles::writePrivateText(path, HavrelExtension::encryptedString(encoded));
}

// Makes two ".chk" files: one beside the "ENCL" file, one in the root user folder holding the hash
// of the account name, such as "/r/ann.chk" for "ann". With no "ENCL" path the first part counts
// as done, but a missing root folder or an unsuitable name fails the call.
bool createCheckSums(const QString &userName)
{
    bool written = true;
    const QString encl = enclPath();
    if (!encl.isEmpty())
        written = LoginFiles::writePrivateText(encl + QStringLiteral(".chk"), HVUtility::md5HashOfFilePath(encl));
    const QString root = fileFor(AppFileCode::RootUserFolder);
    if (root.isEmpty() || !Paths::isSafeName(userName))
        return false;
    // The write stands left of &&, so it takes place even when the first checksum failed; the
    // answer is true only if both worked.
    return LoginFiles::writePrivateText(root + u'/' + userName + QStringLiteral(".chk"),
                                        HVUtility::md5HashOfString(userName))
           && written;
}

// Queues one request per account. For "bckp" and user "ann" the file gains "ann" in "Users" and an
// "ann" entry with the code and the backup set.
bool notifyDaemonWithOpCode(const QString &opCode, const QString &userName, const QStringList &backupSet)
{
    const QString path = fileFor(AppFileCode::BGFilePath);
    if (path.isEmpty() || userName.isEmpty())
        return false;
    return LoginFiles::updatePrivatePlist(path, [&](QVariantMap &requests) {
        QStringList users = requests.value(QStringLiteral("Users")).toStringList();
        // An account already queued keeps its first request; the new code and backup set are
        // dropped.
        if (users.contains(userName))
            return false;
        users << userName;
        requests.insert(QStringLiteral("Users"), users);
        // Other codes queue the name alone, without an entry of details.
        if (opCode == QLatin1String("bckp") || opCode == QLatin1String("dscn"))
            requests.insert(userName, QVariantMap{{QStringLiteral("OpCode"), opCode},
                                                  {QStringLiteral("backupset"), backupSet}});
        return true;
    });
}

bool isMagicFileExists()
{
    const QString path = setting(QStringLiteral("MagicFile"));
    return !path.isEmpty() && QFileInfo::exists(path);
}

// A stored state "2" moves on to "3" and the work ends there. In any other case the account's
// entry is taken out of the second, temporary file.
void initialiseWebManagement(const QString &userName)
{
    if (userName.isEmpty())
        return;
    const QString states = setting(QStringLiteral("WebmanagementFilePath"));
    if (!states.isEmpty()
        && PropertyList::readDictionary(states).value(userName).toString() == QLatin1String("2")) {
        LoginFiles::updatePrivatePlist(
            states,
            [&](QVariantMap &map) {
                // Tested again on the map being edited, because the file may have changed since
                // the read above.
                if (map.value(userName).toString() != QLatin1String("2"))
                    return false;
                map.insert(userName, QStringLiteral("3"));
                return true;
            },
            true);
        return;
    }
    const QString helper = setting(QStringLiteral("WebmanagementFilePathTemp"));
    if (!helper.isEmpty())
        LoginFiles::updatePrivatePlist(
            helper, [&](QVariantMap &map) { return map.remove(userName) > 0; }, true);
}

// Enabled is stored as "1", disabled as no entry at all. Switching off an account that has no
// entry therefore changes nothing and still answers true.
bool writeWebManagementState(bool enabled, const QString &userName)
{
    const QString states = setting(QStringLiteral("WebmanagementFilePath"));
    if (states.isEmpty() || userName.isEmpty())
        return false;
    // Set inside the callback, it lets the last line tell "nothing to change" from a failed write.
    bool already = false;
    const bool written = LoginFiles::updatePrivatePlist(
        states,
        [&](QVariantMap &map) {
            already = enabled ? map.value(userName).toString() == QLatin1String("1") : !map.contains(userName);
            if (already)
                return false;
            if (enabled)
                map.insert(userName, QStringLiteral("1"));
            else
                map.remove(userName);
            return true;
        },
        false);
    return written || already;
}

bool shouldEnableSSL()
{
    const QVariantMap preferences = PropertyList::readDictionary(fileFor(AppFileCode::DeamonPreferencePath));
    const QVariant value = preferences.value(QStringLiteral("SKeyL"));
    // A missing preference means on; only a stored value that reads as false turns it off.
    return !value.isValid() || value.toBool();
}

// With the application name "App", the drive "/Volumes/Disk//" and user "ann" give
// "/Volumes/Disk/AppLocal/ann".
QString currentBackupPath(const QString &destinationDrive, const QString &userName)
{
    if (destinationDrive.isEmpty() || !Paths::isSafeName(userName))
        return QString();
    QString drive = destinationDrive;
    // Stops at one character so that "/" itself survives; the return line then drops it, giving
    // "/AppLocal/ann" without a double slash.
    while (drive.size() > 1 && drive.endsWith(u'/'))
        drive.chop(1);
    const QString folder = HVLocalizedString(QStringLiteral("ApplicationName")) + QStringLiteral("Local");
    return (drive == QLatin1String("/") ? QString() : drive) + u'/' + folder + u'/' + userName;
}

void writeBackupFailRecord(const QString &userName)
{
    const QString path = userTemplate(QStringLiteral("BackupFailCountFilePath"), userName);
    // Any readable content is kept, so a running failure count is not set back to zero by a new
    // sign-in.
    if (path.isEmpty() || PropertyList::readFile(path).isValid())
        return;
    // The first record takes the present moment as its success time. The key names are part of the
    // stored format, so renaming one would lose the value in files already on disk.
    LoginFiles::writePrivatePlist(path, QVariantMap{{QStringLiteral("BackupFailUser"), userName},
                                                    {QStringLiteral("BackupSuccessTime"), QDateTime::currentDateTime()},
                                                    {QStringLiteral("IsPopShown"), false},
                                                    {QStringLiteral("BackuoFailCount"), 0}});
}

void removeCancelledAccountMarkers(const QString &userName, bool offlineLogin)
{
    // An offline sign-in leaves the cancellation marker in place; the one for the mail notice goes
    // either way.
    if (!offlineLogin) {
        const QString cancelled = userTemplate(QStringLiteral("AccountCanceledFilePath"), userName);
        if (!cancelled.isEmpty())
            QFile::remove(cancelled);
    }
    const QString mails = userTemplate(QStringLiteral("EmailNotificationAccountCanceledFilePath"), userName);
    if (!mails.isEmpty())
        QFile::remove(mails);
}

void removeReIndexingStatus()
{
    const QString path = fileFor(AppFileCode::DatabaseReIndexingStatusPath);
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}

void removeMachineAdoptStatus()
{
    const QString path = fileFor(AppFileCode::MachineAdoptStatus);
    // The chain ends with the removal itself, so the trace appears only when a file was really
    // deleted.
    if (!path.isEmpty() && QFileInfo::exists(path) && QFile::remove(path))
        LoginFiles::trace(QStringLiteral("Removed machineAdoptStatus plist"));
}

void writeArchiveCleanupRecreateDetails()
{
    const QString path = fileFor(AppFileCode::ArchiveCleanupRecreateDBDetails);
    if (!path.isEmpty() && !QFileInfo::exists(path))
        LoginFiles::writePrivatePlist(path, QVariantMap{{QStringLiteral("ShouldRecreateDB"), false}});
}

void writeRsyncSwitchMarker(bool wasDisconnected, bool isVornAccount, bool wasVornUser)
{
    // Only a disconnected computer that moves from a non-Vorn user to a Vorn account gets the
    // marker.
    if (!wasDisconnected || !isVornAccount || wasVornUser)
        return;
    const QString path = setting(QStringLiteral("RsyncSwitchFile"));
    // The file is empty: its existence is all it can tell.
    if (!path.isEmpty())
        LoginFiles::writePrivateText(path, QString());
}

} // namespace HandOverFiles

#include "model/SolvaneScheduleItem.h"

#include <unistd.h>

namespace HandOverFiles {

// Blanks the stored passwords of one account's schedules and answers how many were changed. Zero
// covers both nothing to do and a failed rewrite.
int clearScheduledPasswords(const QString &archivePath, const QString &account, const QString &console)
{
    if (archivePath.isEmpty() || account.isEmpty() || !QFileInfo::exists(archivePath))
        return 0;
    // Schedules name their owner as account, colon, blank and console, so the text must match this
    // form exactly.
    const QString owner = account + QStringLiteral(": ") + console;
    int changed = 0;
    QString error;
    // A reading pass comes first, so that an archive without a matching password is not rewritten.
    const ScheduleArchiveEntriesResult read = readScheduleArchiveEntries(archivePath, ::getuid());
    bool any = false;
    for (const ScheduleArchiveEntry &entry : read.entries)
        any = any || (entry.record && entry.record->username() == owner && !entry.record->password().isEmpty());
    if (!any)
        return 0;
    const bool ok = updateScheduleArchiveEntries(
        archivePath, ::getuid(),
        [&](QList<ScheduleArchiveEntry> &entries) {
            // The full test is repeated because the update works on its own list of entries. An
            // entry may carry no record, which is why that is checked before anything is read from
            // it.
            for (ScheduleArchiveEntry &entry : entries)
                if (entry.record && entry.record->username() == owner && !entry.record->password().isEmpty()) {
                    entry.record->setPassword(QString());
                    ++changed;
                }
        },
        &error);
    // The counter may already have risen when the rewrite fails, so zero is answered instead of
    // it.
    if (!ok) {
        LoginFiles::trace(QStringLiteral("Schedules archive not rewritten: %1").arg(error));
        return 0;
    }
    if (changed)
        LoginFiles::trace(QStringLiteral("Stored passwords removed from %1 schedule(s)").arg(changed));
    return changed;
}

} // namespace HandOverFiles
