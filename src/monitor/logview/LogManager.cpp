/*
 * Finds the XML day files of the wanted dates, parses them on a pool thread and hands the records
 * to onParsed on this object's thread. The worker gets copies of what it needs and leaves the
 * members alone, so cache and counters need no lock. parseXmlFile() counts each queued job in
 * mOutstanding and parseDone() counts it down; notifyWhenIdle() therefore belongs after the fetch
 * calls of a request. The cache is filled through addToLogCache(), and deleteNode() works only on
 * days held there. The last part turns plain-text session logs into day files in the same folder.
 */
#include "monitor/logview/LogManager.h"

#include "platform/AtomicFile.h"
#include "platform/Timing.h"
#include "registries/FileRegistry.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QRunnable>

namespace monitor {

namespace {

const char *kDayFormat = "MM-dd-yyyy";
const char *kStampFormat = "MM-dd-yyyy-HH-mm-ss";
const char *kRecordFormat = "MM-dd-yyyy HH:mm:ss";

// The C locale keeps file names and keys the same whatever the user's language settings are.
QString dayText(const QDate &d) { return QLocale::c().toString(d, QLatin1String(kDayFormat)); }

// What a writer puts for a duration it could not give.
const char *kNoDuration = "--:--:--";

} // namespace

std::optional<QList<LogNode>> LogParseOperation::parse(const QByteArray &bytes, const QString &home)
{
    OperationLogDayFile::ReadResult read = OperationLogDayFile::parse(bytes);
    if (!read.ok)
        return std::nullopt;
    for (LogNode &node : read.records) {
        // With home "/home/ann", both "~/logs/a" and "logs/a" become "/home/ann/logs/a". Blank and
        // absolute paths are left untouched.
        const QString file = node.logfile().trimmed();
        if (!file.isEmpty() && !QFileInfo(file).isAbsolute())
            node.setLogfile(QDir(home).filePath(file.startsWith(QLatin1String("~/")) ? file.mid(2) : file));
    }
    return read.records;
}

LogManager::LogManager(const QString &folder, const QString &sessionRoot, quint64 generation, QObject *parent)
    : QObject(parent), mLogDumpPath(folder), mSessionRoot(sessionRoot), mHome(FileRegistry::runningUserHome()),
      mGeneration(generation), mCancelled(std::make_shared<std::atomic<bool>>(false))
{
    // With a single thread the jobs run one after another in the order they were queued, so their
    // results also arrive in that order.
    mQueue.setMaxThreadCount(1);
}

LogManager::~LogManager()
{
    // Queued parses are dropped; a running one finishes but its result
    // goes nowhere (the flag, and the queued call dies with this object).
    mCancelled->store(true);
    mQueue.clear();
    mQueue.waitForDone();
}

void LogManager::deliver(const QList<LogNode> &records, bool fresh)
{
    if (onParsed)
        onParsed(mGeneration, records, fresh);
}

void LogManager::fetchLogsFrom(const QDate &from, const QDate &to)
{
    // An invalid first date, or one after the last, requests nothing.
    for (QDate d = from; d.isValid() && d <= to; d = d.addDays(1))
        parseXmlFile(dayText(d));
}

void LogManager::fetchAllLogs()
{
    const QStringList names = QDir(mLogDumpPath).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    QStringList done;
    for (const QString &name : names) {
        const QString base = name.left(name.size() - 4);
        QString date = base;
        if (base.contains(QLatin1String("_cdp")))
            date = base.left(base.indexOf(QLatin1String("_cdp")));
        else if (base.contains(QLatin1String("_sync")))
            date = base.left(base.indexOf(QLatin1String("_sync")));
        else {
            parseXmlFile(base);
            continue;
        }
        // parseXmlFile() tries all three names of a date, so each date must be passed on once. If
        // a date has "_cdp" and "_sync" files but no plain one, the first of them triggers the
        // parse and the second is found in done; if the plain file exists, its own turn covers
        // them.
        if (names.contains(date + QStringLiteral(".xml")) || done.contains(date))
            continue;
        done << date;
        parseXmlFile(date);
    }
}

void LogManager::parseXmlFile(const QString &date)
{
    const QString today = QLocale::c().toString(Timing::now().date(), QLatin1String(kDayFormat));
    for (const char *suffix : {"_cdp", "_sync", ""}) {
        // The cache key is the file name without ".xml", suffix included, so the up to three files
        // of one date are cached and replayed separately.
        const QString key = date + QLatin1String(suffix);
        const QString path = QDir(mLogDumpPath).filePath(key + QStringLiteral(".xml"));
        if (!QFileInfo(path).isFile())
            continue;
        // A replay is delivered inside this call and is not counted in mOutstanding, so it can
        // reach the viewer before lists that are still being parsed.
        if (key != today + QLatin1String(suffix) && mLogData.contains(key)) {
            deliver(mLogData.value(key), false);
            continue;
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        ++mFilesRead;
        const QByteArray bytes = f.readAll();
        // The job holds its own share of the flag and can test it without reaching into the store.
        const auto cancelled = mCancelled;
        const QString home = mHome;
        // The destructor waits for the worker, so this outlives the job;
        // the pointer guards only the queued delivery.
        LogManager *target = this;
        QPointer<LogManager> self(this);
        // Raised here and lowered in the queued call, both on the owner's thread, which is why a
        // plain int is enough.
        ++mOutstanding;
        mQueue.start([bytes, cancelled, home, self, target] {
            if (cancelled->load())
                return;
            const std::optional<QList<LogNode>> records = LogParseOperation::parse(bytes, home);
            if (cancelled->load())
                return;
            // Even an empty or unreadable file reports back: it counts
            // towards the end of the request.
            QMetaObject::invokeMethod(
                target,
                [self, cancelled, list = records.value_or(QList<LogNode>())] {
                    if (!self || cancelled->load())
                        return;
                    if (!list.isEmpty())
                        self->deliver(list, true);
                    // Tested again because the onParsed callback may have destroyed the store in
                    // the meantime.
                    if (self)
                        self->parseDone();
                },
                Qt::QueuedConnection);
        });
    }
}

void LogManager::notifyWhenIdle()
{
    mIdleWanted = true;
    // When every day came from the cache or had no file, no job is left to report back, so the end
    // of the request is signalled directly, before this call returns.
    if (mOutstanding == 0)
        parseDone();
}

void LogManager::parseDone()
{
    // The direct call from notifyWhenIdle() arrives with a count of 0, which must not go negative.
    if (mOutstanding > 0)
        --mOutstanding;
    if (mOutstanding == 0 && mIdleWanted) {
        // Cleared before the callback, so that onIdle may start a new request and ask for its end
        // again.
        mIdleWanted = false;
        if (onIdle)
            onIdle();
    }
}

void LogManager::addToLogCache(const QString &dayKey, const QList<LogNode> &records, bool fresh)
{
    if (fresh && !dayKey.isEmpty())
        mLogData.insert(dayKey, records);
}

bool LogManager::removeSessionFile(const QString &path) const
{
    // exists() and isFile() follow a link to its target, so a link has to be ruled out by a test
    // of its own.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isSymLink() || !info.isFile())
        return false;
    // Empty when the session folder does not exist, and then nothing is removed. The slash added
    // to it below keeps a neighbour such as "logs-old" from passing as part of "logs".
    const QString root = QFileInfo(mSessionRoot).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    // A link anywhere on the way makes the canonical path differ from the
    // path as written; such files, and files outside the folder, are kept.
    if (root.isEmpty() || canonical != QDir::cleanPath(info.absoluteFilePath())
        || !canonical.startsWith(root + QLatin1Char('/')))
        return false;
    return QFile::remove(canonical);
}

bool LogManager::deleteNode(const LogNode &node, const QString &dayKey)
{
    if (!mLogData.contains(dayKey))
        return false;
    // The session files go first, and their results are not looked at: a file that is absent or
    // refused does not keep the record from being deleted.
    const QString log = node.logfile();
    if (!log.isEmpty()) {
        for (const char *suffix : {".sync-up", ".sync-down", ".delete", ".rename"})
            removeSessionFile(log + QLatin1String(suffix));
        removeSessionFile(log);
        removeSessionFile(log + QStringLiteral(".summary"));
        removeSessionFile(log + QStringLiteral("_info"));
    }
    const QString path = QDir(mLogDumpPath).filePath(dayKey + QStringLiteral(".xml"));
    const OperationLogDayFile::RemoveResult result = OperationLogDayFile::removeRecord(path, node);
    if (result.removed) {
        // A day whose last record went loses its cache entry, so hasCached() turns false and a
        // further deleteNode() for it returns false.
        if (result.remaining.isEmpty())
            mLogData.remove(dayKey);
        else
            mLogData.insert(dayKey, result.remaining);
    } else {
        // The file no longer holds it (or cannot be read): the cached list
        // loses the record so that the list shown stays consistent.
        QList<LogNode> &cached = mLogData[dayKey];
        cached.removeOne(node);
    }
    // Reached in both cases above, so the callback and the true result mean that the day was
    // cached, not that its file still held the record.
    if (onRecordDeleted)
        onRecordDeleted();
    return true;
}

// ---- Old plain-text logs ---------------------------------------------------------

QString LogManager::getOptypeForOperationName(const QString &name)
{
    // A name must equal a whole entry, including letter case: "Schedule Backup" does not match
    // "Schedule" here but is found in the second table, and "backup" falls through to "12". "Local
    // Restore" alone is compared without regard to case.
    static const QList<std::pair<QStringList, const char *>> table = {
        {{QStringLiteral("Backup"), QStringLiteral("Network drive backup")}, "1"},
        {{QStringLiteral("Schedule")}, "2"},
        {{QStringLiteral("Restore")}, "3"},
        {{QStringLiteral("Delete")}, "5"},
        {{QStringLiteral("Rename")}, "6"},
        {{QStringLiteral("PutBack")}, "9"},
        {{QStringLiteral("Local Backup")}, "13"},
    };
    for (const auto &row : table)
        if (row.first.contains(name))
            return QLatin1String(row.second);
    if (name.compare(QLatin1String("Local Restore"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("15");
    static const QList<std::pair<QStringList, const char *>> rest = {
        {{QStringLiteral("Schedule Backup"), QStringLiteral("Scheduled Backup")}, "2"},
        {{QStringLiteral("Schedule Restore")}, "11"},
        {{QStringLiteral("Schedule Local Backup"), QStringLiteral("Local Scheduled Backup")}, "14"},
        {{QStringLiteral("Continuous Data Protection")}, "7"},
        {{QStringLiteral("Archive Cleanup")}, "8"},
        {{QStringLiteral("Local Delete")}, "16"},
    };
    for (const auto &row : rest)
        if (row.first.contains(name))
            return QLatin1String(row.second);
    return QStringLiteral("12");
}

QString LogManager::getLogDate(const QString &fileName)
{
    // The whole name has to be a time stamp. With any extension or addition the parse fails and
    // the result is empty, which createNodesForDate() uses to pass over such files.
    const QDateTime t = QLocale::c().toDateTime(fileName, QLatin1String(kStampFormat));
    if (!t.isValid())
        return QString();
    return QLocale::c().toString(t, QLatin1String(kStampFormat));
}

namespace {
// Counts lines, not occurrences: a line holding the phrase twice adds 1.
int countLines(const QString &text, const QString &phrase, Qt::CaseSensitivity cs)
{
    int n = 0;
    for (const QStringView line : QStringView(text).split(u'\n'))
        if (line.contains(phrase, cs))
            ++n;
    return n;
}
} // namespace

QList<LogNode> LogManager::createNodesForDate(const QString &date)
{
    QList<LogNode> nodes;
    // The operation folders are looked up beside the day-log folder. This needs mLogDumpPath
    // without a trailing slash, since absolutePath() would otherwise return the folder itself
    // instead of its parent.
    const QString parent = QFileInfo(mLogDumpPath).absolutePath();
    struct Op {
        const char *name;
        const char *phrase;
        Qt::CaseSensitivity cs;
    };
    for (const Op &op : {Op{"Backup", "file size:", Qt::CaseInsensitive}, Op{"Restore", "file size:", Qt::CaseInsensitive},
                         Op{"Delete", "Deleted file", Qt::CaseSensitive}, Op{"Rename", "Renamed file", Qt::CaseInsensitive},
                         Op{"PutBack", "Moved file", Qt::CaseInsensitive}}) {
        const QDir folder(QDir(parent).filePath(QLatin1String(op.name)));
        for (const QString &name : folder.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
            // Only a coarse choice by date; the strict check of the name is left to getLogDate()
            // below.
            if (!name.contains(date))
                continue;
            const QString path = folder.filePath(name);
            if (QFileInfo::exists(path + QStringLiteral(".summary")))
                continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // Old logs are UTF-8; invalid bytes only spoil their own line.
            const QString text = QString::fromUtf8(f.readAll());
            const int files = countLines(text, QLatin1String(op.phrase), op.cs);
            const QString stamp = getLogDate(name);
            // A log without a single matching line makes no record, nor does a file that merely
            // has the date in its name, such as a ".summary" file.
            if (files == 0 || stamp.isEmpty())
                continue;
            // Scheduled backups lie in the same folder as manual ones and are told apart by their
            // mode line, which changes the optype from "1" to "2".
            QString opName = QLatin1String(op.name);
            if (opName == QLatin1String("Backup")
                && countLines(text, QStringLiteral("Mode : Scheduled Backup"), Qt::CaseInsensitive) != 0)
                opName = QStringLiteral("Schedule");
            LogNode node;
            node.setLogfile(path);
            node.setOptype(getOptypeForOperationName(opName));
            // Written like the daemon's own records, so that it sorts and
            // shows with them.
            node.setDatetime(QLocale::c().toString(QLocale::c().toDateTime(stamp, QLatin1String(kStampFormat)),
                                                   QLatin1String(kRecordFormat)));
            node.setFiles(QString::number(files));
            // One line with the word is enough for "Success", even if other lines report something
            // else.
            node.setStatus(countLines(text, QStringLiteral("successfully"), Qt::CaseInsensitive) != 0
                               ? QStringLiteral("Success")
                               : QStringLiteral("-----"));
            // An old log gives no duration the viewer can trust.
            node.setDuration(QLatin1String(kNoDuration));
            node.setLogname(date);
            nodes << node;
        }
    }
    return nodes;
}

int LogManager::createOldLogs(const QDate &today)
{
    int made = 0;
    // The folder must exist before the first day file can be written into it.
    QDir().mkpath(mLogDumpPath);
    // Goes from today backwards over 31 days, so the newest logs are converted first if the limit
    // below ends the loop.
    for (int back = 0; back <= 30; ++back) {
        const QString date = dayText(today.addDays(-back));
        const QList<LogNode> nodes = createNodesForDate(date);
        if (!nodes.isEmpty()) {
            AtomicFile::Options write;
            // Read and write for the owner only.
            write.mode = 0600;
            if (AtomicFile::write(QDir(mLogDumpPath).filePath(date + QStringLiteral(".xml")),
                                  OperationLogDayFile::documentFor(nodes), write))
                made += int(nodes.size());
        }
        // Tested after a whole day has been written, so a day is never split and the total can
        // pass 50: with 48 records made and 7 more on the next day, the loop ends at 55.
        if (made > 50)
            break;
    }
    return made;
}

} // namespace monitor
