/*
 * Gathers the lines of one run in memory, mirrors them to the daemon's shared logger and closes
 * the run with a day-log record and an upload. The constructor makes the run's uploader and takes
 * the owner, home and log root from it. open() has to come before the logging, since the path and
 * start time it sets feed the file writes and both closing records. finish() fixes the outcome in
 * one Facts value, so setFailed() counts only when called before it.
 */
#include "autosync/AutoSyncLog.h"

#include "foundation/SchedulerFiles.h"
#include "logging/HVBackupProgressLogger.h"
#include "older/OlderOnlineSessionLog.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QLocale>

namespace {

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, false); }

// The C locale keeps month names and AM/PM in English whatever the system's language.
QString shown(const QDateTime &time, const char *format) { return QLocale::c().toString(time, QLatin1String(format)); }

bool isLegacy(AutoSyncLog::Kind kind) { return kind == AutoSyncLog::Kind::LegacyCleanup; }

QString operationType(AutoSyncLog::Kind kind)
{
    return isLegacy(kind) ? QStringLiteral("Delete") : QStringLiteral("Automatic Sync");
}

} // namespace

// The parameter is moved into mSetup first, so the body reads mSetup and never the emptied
// parameter.
AutoSyncLog::AutoSyncLog(Setup setup) : mSetup(std::move(setup))
{
    OlderOnlineSessionLog::Setup upload;
    upload.operation = operationType(mSetup.kind);
    upload.user = mSetup.user;
    upload.profile = mSetup.profile;
    upload.computer = mSetup.computer;
    upload.account = mSetup.account;
    upload.type = mSetup.type;
    upload.uploadType = operationType(mSetup.kind);
    // The utility's delete messages of a run are kept with the scheduled
    // runs' sessions.
    upload.uploadMessagesFolder = QStringLiteral("Sch");
    mUpload = std::make_unique<OlderOnlineSessionLog>(std::move(upload));
    mOwner = mUpload->fileOwner();
    mHome = mUpload->homeFolder();
    mRoot = mUpload->sessionLogsFolder();
    // Later paths are joined with a leading "/", so one trailing slash is dropped here to avoid a
    // doubled one.
    if (mRoot.endsWith(u'/'))
        mRoot.chop(1);
}

AutoSyncLog::~AutoSyncLog() = default;

// On failure mPath stays empty, and the writes to the run's files are then skipped while their
// text is still gathered.
bool AutoSyncLog::open()
{
    if (mRoot.isEmpty())
        return false;
    const QString folder = mRoot + QStringLiteral("/Archive Cleanup");
    if (!SchedulerFiles::makeUserFolder(mRoot, mOwner) || !SchedulerFiles::makeUserFolder(folder, mOwner))
        return false;
    // Local time, with a leading blank: 7 March 2025 at 14:05:09 gives " 03-07-2025-14-05-09".
    mPath = folder + u'/' + shown(Timing::now().toLocalTime(), " MM-dd-yyyy-HH-mm-ss");
    mStartTime = OlderOnlineSessionLog::now();
    mUpload->setStartTime(mStartTime);
    mUpload->setSessionPath(mPath);
    return true;
}

void AutoSyncLog::toSession(const QString &text, bool flush)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    if (isLegacy(mSetup.kind))
        logger->logDaemonSessionforHVCleanup(text, flush, mSetup.user);
    else
        logger->logDaemonSession(text, flush);
}

// Unflushed lines exist only in mText. A flush hands over the whole text so far, not just the new
// lines, so nothing may clear mText during a run.
void AutoSyncLog::toFile(const QString &text, bool flush)
{
    // One line a message, as the session logger writes a named log.
    mText += text + u'\n';
    if (flush)
        writeFile();
}

void AutoSyncLog::flushBoth()
{
    // The file side calls writeFile() directly, because toFile() with an empty text would add a
    // blank line to the log.
    toSession(QString(), true);
    writeFile();
}

// A failed write is traced and does not stop the run; the text stays in mText, so the next flush
// tries again with everything.
void AutoSyncLog::writeFile() const
{
    if (!mPath.isEmpty() && !SchedulerFiles::writeUserFile(mPath, mText.toUtf8(), mOwner))
        trace(QStringLiteral("The automatic sync's session log %1 was not written").arg(mPath));
}

void AutoSyncLog::addUploadMessage(const QString &text) { mUpload->addUploadMessage(text); }

void AutoSyncLog::toDeleteLogs(const QString &text)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    if (isLegacy(mSetup.kind)) {
        logger->logHavrelSessionforHVCleanup(text, true, mSetup.user);
    } else {
        logger->logHavrelSession(text, true);
        mDeleteText += text + u'\n';
        // The path is empty until open() succeeds. Lines that arrive earlier stay in mDeleteText
        // and go out with the first call after it.
        if (const QString path = deleteSessionPath(); !path.isEmpty() && !SchedulerFiles::writeUserFile(path, mDeleteText.toUtf8(), mOwner))
            trace(QStringLiteral("The automatic sync's delete session %1 was not written").arg(path));
    }
    // An empty text still adds a blank line to the delete session file, but is kept out of the
    // upload.
    if (!text.isEmpty())
        addUploadMessage(text);
}

QString AutoSyncLog::status() const { return mFailed ? QStringLiteral("Failure") : QStringLiteral("Success"); }

// Fields are separated by "!!!". All values go into a single arg() call, so a "%1" inside a user
// name is not substituted again, and %5 puts the operation type before both the start and the end
// time.
QString AutoSyncLog::content(const Facts &f)
{
    const QString type = operationType(f.kind);
    const QString version = QStringLiteral("%1 Version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")),
                                                                  HVUtility::bundleVersion());
    const QString end = shown(f.now, "MM/dd/yyyy hh:mm:ss AP");
    if (isLegacy(f.kind))
        return QStringLiteral("Ref : Username - %1!!!%2!!!Computer Name : %3!!!%4!!!Automatic Delete Operation - for file(s) / "
                              "folder(s) that no longer exist on your computer!!!%5 Start Time : %6!!!%5 End Time : %7!!!")
            .arg(f.user, version, HVUtility::currentMachineName(), f.status, type, f.startTime, end);
    return QStringLiteral("Ref : Username - %1!!!%2!!!Computer Name : %3!!!%4!!!%5 Start Time : %6!!!%5 End Time : %7!!!")
        .arg(f.user, version, HVUtility::currentMachineName(), f.status, type, f.startTime, end);
}

QString AutoSyncLog::uploadRecord(const Facts &f)
{
    const QString lpath = f.uploadSessionFile.isEmpty() ? QStringLiteral("No File") : QFileInfo(f.uploadSessionFile).fileName();
    return OlderOnlineSessionLog::uploadRecord(f.now, f.user, f.status, content(f), operationType(f.kind), lpath);
}

// The end time inside the content comes from f.now, while the duration is worked out from the
// startTime and endTime texts.
LogNode AutoSyncLog::dayRecord(const Facts &f)
{
    LogNode node;
    node.setAutoSyncForm(true);
    node.setDatetime(shown(f.now, "MMM dd, yyyy hh:mm:ss AP"));
    node.setUname(f.user);
    node.setStatus(f.status);
    node.setContent(content(f));
    node.setOptype(isLegacy(f.kind) ? QStringLiteral("18") : QStringLiteral("10"));
    node.setLpath(f.uploadSessionFile.isEmpty() ? QStringLiteral("No File") : QFileInfo(f.uploadSessionFile).fileName());
    node.setFiles(QString::number(f.files));
    node.setFilesinsync(QString::number(f.inSync));
    node.setLogfile(f.sessionLog);
    node.setLogname(f.dayFileName);
    node.setDuration(HVUtility::getSessionDurationWithStartDate(f.startTime, f.endTime));
    return node;
}

void AutoSyncLog::finish(qint64 files)
{
    // The leading newline, with the one toFile() appends, sets the closing line off by a blank
    // line. It goes to the run's own file only, not to the daemon's session log.
    toFile(mFailed ? QStringLiteral("\nOperation failed") : QStringLiteral("\nOperation completed successfully"), true);
    // Taken once, so the printed end time and the recorded duration agree.
    const QString end = OlderOnlineSessionLog::now();
    toFile(QStringLiteral("\nEnd Time: %1").arg(end), true);

    Facts facts;
    facts.kind = mSetup.kind;
    facts.user = mSetup.user;
    facts.status = status();
    facts.startTime = mStartTime;
    facts.sessionLog = mPath;
    facts.files = files;
    facts.now = Timing::now().toLocalTime();
    facts.endTime = end;
    facts.uploadSessionFile = mUpload->pendingSessionFile();
    // The run considers no file already in sync.
    facts.inSync = 0;

    // Without a log root the day record is skipped, yet the upload below still takes place.
    if (!mRoot.isEmpty()) {
        const QString logXml = mRoot + QStringLiteral("/LOGXML");
        const QString dayFile =
            logXml + u'/' + OperationLogDayFile::fileNameForDate(facts.now.date(), OperationLogDayFile::Kind::Ordinary);
        // The day's name is the file name without its last extension.
        facts.dayFileName = QFileInfo(dayFile).completeBaseName();
        OperationLogDayFile::WriteOptions options;
        options.owner = mOwner;
        options.trustedBase = mHome;
        QString error;
        // The folder must exist before the append. Either failure is only traced, so it cannot
        // hold back the upload.
        if (!SchedulerFiles::makeUserFolder(logXml, mOwner))
            trace(QStringLiteral("The day-log folder %1 could not be made").arg(logXml));
        else if (!OperationLogDayFile::append(dayFile, dayRecord(facts), options, &error))
            trace(QStringLiteral("Could not write the day log %1: %2").arg(dayFile, error));
    }
    mUpload->uploadOwnRecord(uploadRecord(facts), facts.status);
    mUpload->waitForUpload();
}
