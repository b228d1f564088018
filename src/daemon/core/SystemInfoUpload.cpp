/*
 * Turns what the last backup job left in the computer's session folder into a small XML file and
 * sends it to the account through a Backup run. update() settles the computer's name and a
 * fallback size, reads the inputs, writes the XML and a list file naming it, then runs the utility
 * over that list. A stage that fails ends the call early, and the Result tells how far it came:
 * file is set once both files are written, uploaded only after a successful run. The files must
 * exist before the run, and the error file is removed after it.
 */
#include "core/SystemInfoUpload.h"

#include "accountkeys/DaemonAccountKeys.h"
#include "foundation/ProfileFileReads.h"
#include "catalogue/SVDatabaseWrapper.h"
#include "mirror/ListingMirror.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "utility/ProxySettings.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "records/MirrorPathForms.h"
#include "foundation/SchedulerFiles.h"
#include "processes/Backup.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QFileInfo>

namespace SystemInfoUpload {

namespace {

constexpr qint64 kMaxInputBytes = 1 << 20;

// A file of the upload folder, read without following a link (the folder
// lies in the user's home; root must not read through the user's links).
std::optional<QByteArray> readInput(const QString &home, const QString &folder, const QString &name)
{
    return SizeListFiles::readText(home, folder + u'/' + name, std::nullopt, nullptr, kMaxInputBytes);
}

// The upload runner's report: whether the utility's run went through.
class UploadState : public BackupStateUpdater {
public:
    // State 1 alone counts as success, and each report replaces the one before: 1 followed by
    // another state leaves ok false.
    void OperationState(int state) override { ok = state == 1; }
    // The run's state alone decides; the error file's text is not shown.
    void errorOccuredDuringOperation(const QString &) override {}
    // Starts false, so a run that never reports a state counts as failed.
    bool ok = false;
};

bool isDedup(UserAccountType type) { return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings; }

} // namespace

QString systemInfoXml(const QString &quotaSize, const QString &lastBackup, const QVariantMap &counts)
{
    // Both texts go into one arg() call. With chained calls, a "%2" inside quotaSize would be
    // taken for the place of lastBackup.
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?> <machinedetails> <QuotaSize>%1</QuotaSize> "
                                 "<LastBackup>%2</LastBackup> ")
                      .arg(quotaSize.toHtmlEscaped(), lastBackup.toHtmlEscaped());
    // This array fixes the order of the elements, whatever the map holds. A count missing from the
    // map gives no element, while a present value that is not a number is written as 0, because
    // toLongLong() returns 0 when it cannot convert.
    for (const char *key : {"FileCount", "SuccessCount", "FailureCount", "AlreadyPresent"}) {
        const QString name = QString::fromLatin1(key);
        if (counts.contains(name))
            out += QStringLiteral("<%1>%2</%1>").arg(name).arg(counts.value(name).toLongLong());
    }
    return out + QStringLiteral("</machinedetails>");
}

Result update(const CoreOperationsContext &context, const QString &profile, const QString &user)
{
    Result result;
    // Both names become parts of paths, so one that is not a safe name leaves home empty and the
    // call ends before anything is read or written.
    const QString home = Paths::isSafeName(profile) && Paths::isSafeName(user) ? Paths::homeFolder(profile) : QString();
    if (home.isEmpty())
        return result;
    const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(profile, user);
    const bool storage = ListingMirror::detail(profile, user, QStringLiteral("Account Type")).value_or(false).toBool();
    QString computer = account ? account->mpcName() : QString();

    // The size of this computer's backup as the mirror has it.
    const QString mirrorFolder = SizeListFiles::userFilePath("LDBFolder", home, user) + u'/';
    SVDatabaseWrapper mirror;
    QString why;
    // A deduplicating account keeps no mirror: nothing is measured, and
    // none is made by the measuring.
    const double bytes = !QFileInfo::exists(mirrorFolder + user + QStringLiteral(".hv")) ? 0.0
                         : computer.isEmpty()
                             ? mirror.usedQuotaForUser(mirrorFolder, user, &why)
                             : mirror.getFolderSize(mirrorFolder, MirrorPathForms::mirrorForm(u'/' + computer, storage), nullptr,
                                                    user, &why);
    // This has to follow the measuring: an empty name is what selects the whole mirror's size
    // above, and the fallback would hide it.
    if (computer.isEmpty())
        computer = HVUtility::getRemoteFolderName(HVUtility::currentMachineName());
    // "studio_MAC" becomes "studio". The measuring above still used the full name.
    if (computer.endsWith(QLatin1String("_MAC")))
        computer.chop(4);
    // Checked in its final form, after the suffix is cut, because from here on it names a folder
    // and a file.
    if (!Paths::isSafeName(computer))
        return result;

    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString root = files.pathForApplicationFile(DaemonFileCode::RootUserFolder);
    if (root.isEmpty())
        return result;
    const QString folder = root + QStringLiteral("/SessionUpload/") + computer;
    const std::optional<QByteArray> backupTime = readInput(home, folder, QStringLiteral("BackupTime.txt"));
    if (!backupTime)
        return result;   // no backup has reported yet
    // Unlike the backup time, the counts may be missing: the map is then empty, the XML has no
    // count elements and the size is the measured one.
    const std::optional<QByteArray> countsFile = readInput(home, folder, QStringLiteral("FileCountInfo.plist"));
    const QVariantMap counts = countsFile ? PropertyList::fromData(*countsFile).toMap() : QVariantMap();
    // A reported "totalSize" wins over the measured size and is taken as it stands. Otherwise
    // bytes is formatted, which is 0 when there is no mirror.
    const QString quota = counts.contains(QStringLiteral("totalSize"))
                              ? counts.value(QStringLiteral("totalSize")).toString()
                              : HVUtility::formatedFileSizeAsString(QVariant(bytes));
    const std::optional<uid_t> owner = SchedulerFiles::ownerForProfile(profile);
    const QString xmlFile = folder + u'/' + computer + QStringLiteral(".xml");
    const QString listFile = folder + QStringLiteral("/SystemInfoUpdate.txt");
    // The list is written only after the XML succeeded. It holds one path relative to folder, such
    // as "/studio.xml". If only the list fails, the XML is already on disk but result.file stays
    // empty.
    if (!SchedulerFiles::writeUserFile(xmlFile, systemInfoXml(quota, QString::fromUtf8(backupTime->trimmed()), counts).toUtf8(), owner)
        || !SchedulerFiles::writeUserFile(listFile, (u'/' + computer + QStringLiteral(".xml")).toUtf8(), owner)) {
        context.logger->logDaemonTrace(QStringLiteral("The system information of %1 was not written").arg(user), false);
        return result;
    }
    result.file = xmlFile;
    // Without an account record there is no port, server or password to sign in with, so the
    // written file is the whole result.
    if (!account)
        return result;
    // While support looks at this computer nothing of it goes to the
    // account's log folder.
    if (HVDaemonUtility::isMagicFileExists()) {
        context.logger->logDaemonTrace(
            QStringLiteral("The system information of %1 was not uploaded: the support marker is present").arg(user), false);
        return result;
    }

    const UserAccountType type = context.users->typeOfUser(user, profile);
    const QString errorFile = folder + QStringLiteral("/SystemInfoError.txt");
    // Made empty, with the profile's owner, before the runner gets its path. Both ways out below
    // remove it again.
    SchedulerFiles::writeUserFile(errorFile, QByteArray(), owner);
    // The record may hold the port bare or as an option: "443" becomes "--port=443", and
    // "--port=443" stays as it is. The trace cuts the 7 characters of the prefix.
    const QString port = account->port().startsWith(QLatin1String("--port=")) ? account->port() : QStringLiteral("--port=") + account->port();
    context.logger->logDaemonTrace(QStringLiteral("SystemInfoUpdate:%1").arg(port.mid(7)), false);
    // A classic account's file goes to its rsync module, signed in with
    // its rsync login.
    const bool classic = account->serverType() == AccountServerType::Rsync;
    // classic decides the login name, the form of the password and one flag together, so these
    // must change together. A classic account without a login name of its own falls back to user.
    Backup runner(Paths::standardize(HVLocalizedString(isDedup(type) ? QStringLiteral("ExecuterPathDedupVorn")
                                                                     : QStringLiteral("ExecuterPathVorn"))),
                  classic && !account->loggedUserName().isEmpty() ? account->loggedUserName() : user,
                  classic ? account->password() : account->encodedPwd(), port, account->vornServerIP(), errorFile, folder,
                  QStringLiteral("/backup_restore_logs_do_not_delete/") + computer + u'/', false, !classic,
                  account->isDefaultKeyAccount(), account->encodedPrivKey(), 0);
    // The folder is the user's: the utility reads it as that user, never
    // as root (what the user links or plants there is theirs to send).
    if (owner && *owner != 0) {
        const std::optional<Processes::Identity> runAs = Processes::identityOfUser(profile);
        if (!runAs) {
            context.logger->logDaemonTrace(
                QStringLiteral("The system information of %1 was not uploaded: %2 is no user of this computer").arg(user, profile),
                false);
            SafeFs::removeFile(home, errorFile);
            return result;
        }
        runner.setChildIdentity(runAs);
    }
    UploadState state;
    runner.SetDelegate(&state);
    runner.setEncodedKeyFile(DaemonAccountKeys::encodedKeyMarkerPath(user, profile));
    runner.setNewServerIP(account->serverIP());
    runner.setProxyArgument(ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ProxySetting))));
    // BackupData() is evaluated first, so state.ok is read after the run has reported. Both must
    // agree: a return of 0 alone is not taken as an upload.
    result.uploaded = runner.BackupData(listFile, QString()) == 0 && state.ok;
    if (!result.uploaded)
        context.logger->logDaemonTrace(QStringLiteral("The system information of %1 did not reach the account").arg(user),
                                       false);
    SafeFs::removeFile(home, errorFile);
    return result;
}

} // namespace SystemInfoUpload
