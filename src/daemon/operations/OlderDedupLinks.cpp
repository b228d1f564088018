/*
 * Sorts files by checksum into uploads, links and files already present, then makes the links in
 * one run of an external program. The order is load(), admit() for each file, the uploads by the
 * caller, then run(). admit() fills mUploads, mLinkFiles and mLinkLines; run() records the uploads
 * and starts the process; processEnded() matches its output file against mLinkFiles. Each way out
 * of a run goes through end(), which removes the run's folder and emits finished() once.
 */
#include "operations/OlderDedupLinks.h"

#include "filestate/SVServerDatabaseController.h"
#include "foundation/HVDaemonUtility.h"
#include "joblists/EngineInputList.h"
#include "platform/Timing.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Output lines shorter than this are skipped before parsing: 30 characters are dropped, 31 go to
// the parser.
constexpr qsizetype kMinimumRecordLength = 31;

// Both answers mean that the link is in place. Any other text, an empty one included, counts as
// not made.
bool linkedStatus(const QString &status)
{
    return status == QLatin1String("SUCCESS") || status == QLatin1String("FILE IN SYNC");
}

} // namespace

OlderDedupLinks::OlderDedupLinks(Setup setup, std::shared_ptr<SVServerDatabaseController> account, QObject *parent)
    : QObject(parent)
    , mSetup(std::move(setup))
    , mAccount(std::move(account))
{
}

// The signals are cut before the kill, so that the dying process does not call back into an object
// being destroyed. The folder goes last because the process may still write there; the wait for it
// is bounded at two seconds. finished() is not emitted from here.
OlderDedupLinks::~OlderDedupLinks()
{
    if (mProcess) {
        mProcess->disconnect(this);
        mProcess->kill();
        mProcess->waitForFinished(2000);
    }
    if (!mFolder.isEmpty())
        QDir(mFolder).removeRecursively();
}

bool OlderDedupLinks::load()
{
    if (!mAccount || (!mAccount->isOpen() && !mAccount->initializeAccountServerDatabase(true)))
        return false;
    for (const QVariant &value : mAccount->allFiles()) {
        const QVariantMap row = value.toMap();
        const QString path = row.value(QStringLiteral("FILE_PATH")).toString();
        const QString checksum = row.value(QStringLiteral("CHECKSUM")).toString().toLower();
        // A row without a usable checksum cannot be compared, so its file is treated like one the
        // account does not hold.
        if (path.isEmpty() || checksum.isEmpty() || checksum == QLatin1String("na"))
            continue;
        // Links are entered here too: an unchanged linked file then counts as present in the next
        // run. When several rows share a checksum, the last one read becomes the link target.
        mHeldAt.insert(path, checksum);
        // A link is no copy of its own to link to.
        if (row.value(QStringLiteral("SOFT_LINK")).toString() != QLatin1String("1"))
            mContentAt.insert(checksum, path);
    }
    return true;
}

bool OlderDedupLinks::admit(const QString &path, qint64 size)
{
    // A file without a checksum goes up but is not added to mUploads, so run() writes no account
    // row for it.
    const QString checksum = HVDaemonUtility::get_File_checksum(path).toLower();
    // An unreadable file goes up as it is: the upload reports its error.
    if (checksum.isEmpty())
        return true;
    // An unknown path gives an empty value, which cannot equal the checksum because that is not
    // empty here.
    if (mHeldAt.value(path) == checksum) {
        ++mInSync;
        return false;
    }
    const auto held = mContentAt.constFind(checksum);
    // A file is not linked to itself, hence the second test. With new files A and B of equal
    // content, A goes up and is entered as the holder, and B then finds A and becomes a link. The
    // result therefore depends on the order of the calls.
    if (held == mContentAt.constEnd() || *held == path) {
        mContentAt.insert(checksum, path);
        mUploads.append({path, checksum, size});
        return true;
    }
    const QString modified =
        QFileInfo(path).lastModified().toString(QStringLiteral("MM-dd-yyyy HH:mm:ss"));
    // A negative size is raised to 0 first, since -1 cast to quint64 would be listed as
    // 18446744073709551615.
    mLinkLines << EngineInputList::linkLine(
        EngineInputList::dedupChecksumLine(path, checksum, modified, quint64(std::max<qint64>(0, size)),
                                           QStringLiteral("NA"), QStringLiteral("NA"), QStringLiteral("NA")),
        *held, QString(), QString());
    // Kept in step with mLinkLines, one entry for each line, so that processEnded() can check
    // every requested link for an answer.
    mLinkFiles.append({path, checksum, size});
    return false;
}

QStringList OlderDedupLinks::arguments(const QString &list, const QString &out, const QString &err) const
{
    // The last argument joins account, server and folder: user "USER1", server "host" and
    // destination "/PC" give "user1@host::home/PC". The values are filled in with one arg() call,
    // so a "%" in one of them is not taken for a placeholder.
    return {QStringLiteral("--encode"),
            QStringLiteral("--password-file=") + mSetup.passwordFile,
            QStringLiteral("--pvt-key=") + mSetup.privateKeyFile,
            QStringLiteral("--xml-output"),
            QStringLiteral("--device-id=") + mSetup.deviceId,
            QStringLiteral("--files-from=") + list,
            QStringLiteral("--create-link"),
            QStringLiteral("--o=") + out,
            QStringLiteral("--e=") + err,
            QStringLiteral("--timeout=900"),
            QStringLiteral("--port=") + mSetup.port,
            QStringLiteral("%1@%2::home%3").arg(mSetup.user.toLower(), mSetup.server, mSetup.destination)};
}

// links decides SOFT_LINK, which load() reads in a later run: "0" makes the path a possible link
// target, "1" only marks its content as present.
void OlderDedupLinks::recordInAccount(const QList<Upload> &files, bool links)
{
    if (!mAccount || files.isEmpty())
        return;
    QVariantList records;
    for (const Upload &f : files) {
        records.append(QVariantMap{{QStringLiteral("FILE_PATH"), f.path},
                                   {QStringLiteral("CHECKSUM"), f.checksum},
                                   {QStringLiteral("VERSION"), QStringLiteral("1")},
                                   {QStringLiteral("REPO_NUMBER"), QStringLiteral("NA")},
                                   {QStringLiteral("REF_ID"), QStringLiteral("NA")},
                                   {QStringLiteral("SOFT_LINK"), links ? QStringLiteral("1") : QStringLiteral("0")},
                                   {QStringLiteral("FULLPATH_SEEKID"), QStringLiteral("NA")},
                                   {QStringLiteral("fileSize"), QString::number(f.size)}});
    }
    mAccount->updateDataIntoAccountDB(records);
}

void OlderDedupLinks::run()
{
    // A second call does nothing, whether the first is still running or has ended.
    if (mEnded || mProcess)
        return;
    // The uploads are on the server: later runs link to them.
    recordInAccount(mUploads, false);
    // Checked after the recording above, so a cancelled backup still keeps the rows of the files
    // that went up.
    if (mCancelled) {
        end({false, true, QString()});
        return;
    }
    if (mLinkLines.isEmpty()) {
        end({});
        return;
    }
    const QByteArray base = QFile::encodeName(mSetup.operationBase);
    QByteArray templ = base + "/links-XXXXXX";
    // mkdtemp() replaces the X's in templ in place, so templ holds the real folder name
    // afterwards.
    if (!QDir().mkpath(mSetup.operationBase) || ::chmod(base.constData(), 0700) != 0 || !::mkdtemp(templ.data())) {
        end({false, false, QStringLiteral("The link list cannot be written: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))});
        return;
    }
    // Set only once the folder exists, so the clean-up in end() and the destructor removes this
    // run's folder and not the base.
    mFolder = QFile::decodeName(templ);
    const QString list = EngineInputList::filePath(mFolder + u'/', EngineInputList::backupListName(), 0);
    QString error;
    if (!EngineInputList::write(list, mLinkLines, &error)) {
        end({false, false, QStringLiteral("The link list cannot be written: %1").arg(error)});
        return;
    }
    const QString out = mFolder + QStringLiteral("/OutData_0.txt");
    const QString err = mFolder + QStringLiteral("/ErrorData_0.txt");
    mProcess = new QProcess(this);
    mProcess->setProgram(mSetup.executable);
    mProcess->setArguments(arguments(list, out, err));
    // Both channels are read as one text, which serves only as a fallback reason when the run
    // fails.
    mProcess->setProcessChannelMode(QProcess::MergedChannels);
    connect(mProcess, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { processEnded(code, status != QProcess::NormalExit); });
    // A program that cannot be started emits no finished(), so this case is passed on by hand.
    // Other errors are left out: after a crash finished() still comes.
    connect(mProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            processEnded(-1, true);
    });
    mLimit = new Timing::Timer(this);
    mLimit->setSingleShot(true);
    mLimit->setInterval(mSetup.linkRunLimitMs);
    connect(mLimit, &Timing::Timer::timeout, this, [this] {
        if (!mProcess)
            return;
        // The flag is set before the kill, because processEnded() uses it to tell a timeout from a
        // crash.
        mTimedOut = true;
        mProcess->kill();
    });
    // The limit starts before the process, so that a start that fails at once finds a running
    // timer to stop.
    mLimit->start();
    mProcess->start();
}

// During a run this only kills the process, and the cancelled outcome follows from processEnded().
// Before run() the flag is remembered, and run() then ends as cancelled without starting anything.
void OlderDedupLinks::cancel()
{
    mCancelled = true;
    if (mProcess)
        mProcess->kill();
}

void OlderDedupLinks::processEnded(int exitCode, bool crashed)
{
    // A null mProcess means that this run's end was already handled.
    if (!mProcess)
        return;
    // The output is read before the process is let go. deleteLater() is needed because this is
    // called from one of the process's own signals.
    const QString output = QString::fromUtf8(mProcess->readAll()).trimmed();
    mProcess->disconnect(this);
    mProcess->deleteLater();
    mProcess = nullptr;
    if (mLimit)
        mLimit->stop();
    // Cancelling comes before the timeout, and both before the exit code, since a killed process
    // also looks like a crash. In either case the output file is not read and no links are
    // recorded.
    if (mCancelled) {
        end({false, true, QString()});
        return;
    }
    if (mTimedOut) {
        end({false, false,
             QStringLiteral("The link run did not end within %1 s and was stopped").arg(mSetup.linkRunLimitMs / 1000)});
        return;
    }
    // A file that cannot be opened counts as empty, so every link is then reported as "no answer".
    QFile file(mFolder + QStringLiteral("/OutData_0.txt"));
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    QHash<QString, QString> status;
    for (const QString &line : text.split(u'\n')) {
        if (line.size() < kMinimumRecordLength)
            continue;
        HVSYNCParserDictionaryData handler;
        if (HVSYNCParser::ParseLineStr(line, handler, 0) != 0)
            continue;
        const QVariantMap r = handler.dataDictionary().value_or(QVariantMap());
        // A link not made names its dedup line, read from the right (a path
        // may hold ":" and "$"): five "$" fields, then the checksum.
        QString name = r.value(QStringLiteral("fname")).toString();
        // "/a:b$1:9f$t$5$NA$NA$NA" loses its last five "$" fields and becomes "/a:b$1:9f";
        // dropping the part after the last ":" leaves the path "/a:b$1".
        if (!linkedStatus(r.value(QStringLiteral("status")).toString()) && name.count(u'$') >= 5)
            name = name.section(u'$', 0, -6).section(u':', 0, -2);
        // If a name occurs twice, the later status replaces the earlier one.
        status.insert(name, r.value(QStringLiteral("status")).toString());
    }
    QList<Upload> made;
    QStringList notMade;
    for (const Upload &f : std::as_const(mLinkFiles)) {
        const QString s = status.value(f.path);
        if (linkedStatus(s))
            made.append(f);
        else
            notMade << QStringLiteral("%1 (%2)").arg(f.path, s.isEmpty() ? QStringLiteral("no answer") : s);
    }
    mLinked = made.size();
    // The links that were made are recorded even when others failed, so the next run finds them
    // present and does not ask for them again.
    recordInAccount(made, true);
    // A bad exit fails the run even if every link was answered for; the reason then speaks of 0
    // files and adds the exit code.
    if (crashed || exitCode != 0 || !notMade.isEmpty()) {
        QString reason = QStringLiteral("The links of %1 of %2 files were not made").arg(notMade.size()).arg(mLinkFiles.size());
        if (crashed || exitCode != 0)
            reason += QStringLiteral(" (the link run ended with %1)").arg(crashed ? QStringLiteral("a crash") : QString::number(exitCode));
        // One missing link is named as an example; with none missing, up to 300 characters of the
        // process output are given instead.
        if (!notMade.isEmpty())
            reason += QStringLiteral(": ") + notMade.first();
        else if (!output.isEmpty())
            reason += QStringLiteral(": ") + output.left(300);
        end({false, false, reason});
        return;
    }
    end({});
}

void OlderDedupLinks::end(const Outcome &outcome)
{
    if (mEnded)
        return;
    // Set before the signal, so that a receiver calling run() again from its slot changes nothing.
    // The folder is removed before the signal too, so its output files must have been read by now.
    mEnded = true;
    if (!mFolder.isEmpty()) {
        QDir(mFolder).removeRecursively();
        mFolder.clear();
    }
    emit finished(outcome);
}
