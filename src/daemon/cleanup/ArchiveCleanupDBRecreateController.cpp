/*
 * Rebuilds one account's cleanup table from what the server lists, by running the search utility
 * as a child process and feeding its output to the account's database. Both run and start first
 * take the pair's place in a shared set and then hand over to runHeld, which checks the account,
 * writes the secrets, opens the staging table, streams the listed names into it and closes it with
 * success or failure. The set is shared by the daemon's threads and guarded by a mutex. Once the
 * staging table is open, each way out of runHeld has to close it again.
 */
#include "cleanup/ArchiveCleanupDBRecreateController.h"
#include "platform/ProcessStarts.h"

#include "accountkeys/DaemonAccountKeys.h"
#include "filestate/DataBaseController.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/UserDS.h"
#include "operations/DedupSearchPage.h"
#include "platform/SafeFs.h"
#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SecretFiles.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QThread>

namespace ArchiveCleanupDBRecreate {

namespace {

constexpr qsizetype kBatch = 5000;
const QString kOnline = QStringLiteral("Online");

QMutex gRunningLock;
// Keys from pairKey of the rebuilds under way; read and changed under gRunningLock, since rebuilds
// run on several threads.
QSet<QString> gRunning;

void trace(const QString &line) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true); }

// Holds the pair's place for one rebuild.
class RunningRebuild {
public:
    explicit RunningRebuild(const QString &key) : mKey(key)
    {
        QMutexLocker lock(&gRunningLock);
        // The test and the insert happen under one lock, so two requests arriving together cannot
        // both get the place. The loser keeps mHeld false, and its destructor then leaves the
        // winner's entry alone.
        mHeld = !gRunning.contains(key);
        if (mHeld)
            gRunning.insert(key);
    }
    ~RunningRebuild()
    {
        if (!mHeld)
            return;
        QMutexLocker lock(&gRunningLock);
        gRunning.remove(mKey);
    }
    bool held() const { return mHeld; }

private:
    QString mKey;
    bool mHeld = false;
};

QString pairKey(const Details &d) { return d.profileName + u'_' + d.userName; }

// The caller must hold the pair's RunningRebuild while this runs. It blocks until the utility has
// ended. Returns before beginCleanupTableRebuild leave the database untouched.
bool runHeld(const Details &d)
{
    trace(QStringLiteral("initialising Archive cleanup DB Recreation for user %1 for profile %2").arg(d.userName, d.profileName));
    if (!Paths::isSafeName(d.userName) || !Paths::isSafeName(d.profileName))
        return false;
    const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(d.profileName, d.userName);
    if (!account || account->vornServerIP().isEmpty()) {
        trace(QStringLiteral("Archive cleanup DB Recreation: no sign-in details for %1").arg(d.userName));
        return false;
    }
    const QString deviceId = d.isDedup ? account->deviceID() : QString();
    if (d.isDedup && deviceId.isEmpty()) {
        trace(QStringLiteral("Archive cleanup DB Recreation: no device id for %1").arg(d.userName));
        return false;
    }
    // The computer name sent with the request wins over the one on the account. It becomes a
    // folder of the remote path in searchArguments, hence the name check that follows.
    const QString mpc = d.isDedup ? QString() : (d.mpcName.isEmpty() ? account->mpcName() : d.mpcName);
    if (!d.isDedup && !Paths::isSafeName(mpc))
        return false;
    const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(d.userName, d.profileName);
    if (!db)
        return false;

    SecretFiles secrets;
    const QString password = account->encodedPwd().isEmpty() ? account->password() : account->encodedPwd();
    const QString passwordFile = secrets.write(QStringLiteral("password"), password.toUtf8());
    const QString keyFile = account->encodedPrivKey().isEmpty()
                                ? DaemonAccountKeys::pvtKeySessionFileForUser(secrets, d.userName, d.profileName)
                                : secrets.write(QStringLiteral("key"), account->encodedPrivKey().toUtf8());
    // A password file is required, whereas an empty keyFile is no failure: searchArguments then
    // leaves the key argument out.
    if (passwordFile.isEmpty()) {
        trace(QStringLiteral("Archive cleanup DB Recreation: the password file could not be written"));
        return false;
    }
    // The rebuild's own work folder, made afresh and root's alone (the
    // utility runs as root): it keeps its temporary files beside it and
    // looks there for a cancel request.
    QString why;
    const QString workFolder = DedupSearchPage::pageFolder(d.userName, d.profileName, QStringLiteral("RecreateDB"), &why);
    if (workFolder.isEmpty()) {
        trace(QStringLiteral("Archive cleanup DB Recreation: no work folder: %1").arg(why));
        return false;
    }
    // Removes the work folder on every return below. Locals are destroyed in reverse order, so the
    // QProcess declared later is gone before its folder is.
    struct RemoveWorkFolder {
        QString folder;
        ~RemoveWorkFolder()
        {
            QString ignored;
            DedupSearchPage::removePageFolder(folder, &ignored);
        }
    } removeWorkFolder{workFolder};
    Details effective = d;
    effective.mpcName = mpc;
    const QString port = account->port().mid(QStringLiteral("--port=").size());
    const QStringList arguments = searchArguments(effective, d.userName, account->vornServerIP(), port, deviceId,
                                                  passwordFile, keyFile, workFolder + u'/');

    // From here to the end each return goes through finishCleanupTableRebuild, with false for a
    // failure, so that the staging started here is not left open.
    if (!db->beginCleanupTableRebuild())
        return false;
    QProcess process;
    process.setProgram(HVLocalizedString(d.isDedup ? QStringLiteral("ExecuterPathDedupVorn") : QStringLiteral("ExecuterPathVorn")));
    process.setArguments(arguments);
    QString refused;
    if (!ProcessStarts::start(QStringLiteral("cleanup table rebuild"), process, false, &refused, QIODevice::ReadOnly)) {
        trace(QStringLiteral("Archive cleanup DB Recreation: the utility was not started: %1").arg(refused));
        db->finishCleanupTableRebuild(false, d.profileName, kOnline);
        return false;
    }
    if (!process.waitForStarted(30000)) {
        trace(QStringLiteral("Archive cleanup DB Recreation: the utility did not start: %1").arg(process.errorString()));
        db->finishCleanupTableRebuild(false, d.profileName, kOnline);
        return false;
    }
    QStringList batch;
    QByteArray pending, errors;
    // Output arrives in pieces that may stop inside a line, so the unfinished tail waits in
    // pending. With "abc\nde" the first pass handles "abc" and keeps "de"; the next piece
    // completes it, or last being true takes it as it is. Text is decoded a whole line at a time,
    // so a character of several bytes split between two reads stays intact.
    auto take = [&](bool last) {
        pending += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0 || (last && !pending.isEmpty())) {
            const QString line = QString::fromUtf8(end >= 0 ? pending.left(end) : pending);
            pending = end >= 0 ? pending.mid(end + 1) : QByteArray();
            VornFileListHandler record;
            // Progress and other lines that do not parse are passed over, as are records without a
            // name and folders, whose names end in "/": the table takes files.
            if (line.isEmpty() || HVSYNCParser::ParseLineStr(line, record, 1) != 0 || record.fileName().isEmpty()
                || record.fileName().endsWith(u'/'))
                continue;
            batch << localPathOfListedName(record.fileName(), d.isDedup);
            if (batch.size() >= kBatch) {
                db->addCleanupTableRebuildPaths(batch, d.profileName, kOnline);
                batch.clear();
            }
        }
    };
    // The wait is limited to a second so that the error stream is also drained regularly, even
    // while no listing arrives.
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(1000);
        take(false);
    }
    process.waitForFinished(-1);
    // Output written just before the exit is still buffered here, and a final line may lack its
    // line feed; without this read those files would be missing from the new table.
    take(true);
    // Text on the error stream spoils the result even when the exit code is 0, since a listing cut
    // short would drop files from the table that the server still holds.
    const bool clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && errors.trimmed().isEmpty();
    if (!clean) {
        // The error stream's text when there is one, else how the
        // utility ended.
        const QString text = QString::fromUtf8(errors).trimmed();
        trace(QStringLiteral("Got error for search while recreating Archive cleanup DB = %1")
                  .arg(text.isEmpty() ? QStringLiteral("exit %1").arg(process.exitCode()) : text));
        db->finishCleanupTableRebuild(false, d.profileName, kOnline);
        return false;
    }
    if (!batch.isEmpty())
        db->addCleanupTableRebuildPaths(batch, d.profileName, kOnline);
    return db->finishCleanupTableRebuild(true, d.profileName, kOnline);
}

} // namespace

Details Details::fromMessage(const RecreateArchiveCleanupDBMessage &message)
{
    Details d;
    d.profileName = message.profileName;
    d.userName = message.userName;
    d.isDedup = message.isDedup;
    if (!d.isDedup)
        d.mpcName = message.mpcName.value_or(QString());
    return d;
}

// "/PC1/home/docs/a.txt" splits into "", "PC1", "home", "docs", "a.txt" and becomes
// "/home/docs/a.txt". A name without a leading slash, or with a single component such as "/a.txt",
// has no computer folder to take off and is returned unchanged.
QString localPathOfListedName(const QString &name, bool isDedup)
{
    if (isDedup)
        return name;
    const QStringList parts = name.split(u'/');   // "", computer folder, ...
    if (parts.size() < 3 || !parts.first().isEmpty())
        return name;
    return u'/' + parts.mid(2).join(u'/');
}

QStringList searchArguments(const Details &details, const QString &userName, const QString &server, const QString &port,
                            const QString &deviceId, const QString &passwordFile, const QString &keyFile,
                            const QString &workFolder)
{
    QStringList arguments{QStringLiteral("--xml-output"), QStringLiteral("--encode"), QStringLiteral("--add-progress"),
                          QStringLiteral("--password-file=") + passwordFile};
    if (!keyFile.isEmpty())
        arguments << QStringLiteral("--pvt-key=") + keyFile;
    if (!workFolder.isEmpty()) {
        // Trailing slashes go first, because QFileInfo::path() of "/u/Operation/RecreateDB/" is
        // the folder itself and not its parent. Stripped, it gives "/u/Operation" for the
        // temporary files and "/u/Operation/RecreateDB/Search_Cancel.txt" for the cancel file.
        QString folder = workFolder;
        while (folder.size() > 1 && folder.endsWith(u'/'))
            folder.chop(1);
        arguments << QStringLiteral("--temp=") + QFileInfo(folder).path()
                  << QStringLiteral("--chk-cancel=") + folder + QStringLiteral("/Search_Cancel.txt");
    }
    arguments << QStringLiteral("--search") << QStringLiteral("--file") << QStringLiteral("--case");
    if (details.isDedup)
        arguments << QStringLiteral("--device-id=") + deviceId;
    arguments << QStringLiteral("--port=") + port;
    arguments << (details.isDedup ? QStringLiteral("%1@%2::home///").arg(userName.toLower(), server)
                                  : QStringLiteral("%1@%2::home/%3/").arg(userName.toLower(), server, details.mpcName));
    return arguments;
}

bool run(const Details &details)
{
    RunningRebuild running(pairKey(details));
    if (!running.held())
        return false;
    return runHeld(details);
}

void start(const Details &details, std::function<void(bool)> done)
{
    // The place is taken on the calling thread, before the new thread exists, so a second request
    // is refused straight away. In that case done runs on the caller's thread; otherwise it runs
    // on the rebuild's thread and must cope with that.
    auto running = std::make_shared<RunningRebuild>(pairKey(details));
    if (!running->held()) {
        trace(QStringLiteral("Archive cleanup DB Recreation for %1 is already running").arg(details.userName));
        done(false);
        return;
    }
    QThread *thread = QThread::create([details, done = std::move(done), running]() mutable {
        const bool ok = runHeld(details);
        running.reset();   // a request that follows the report may start again
        trace(QStringLiteral("ArchiveCleanupDBRecreationComplete"));
        done(ok);
    });
    // The thread object belongs to the thread that called start, and its deletion is carried out
    // by that thread's event loop.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace ArchiveCleanupDBRecreate
