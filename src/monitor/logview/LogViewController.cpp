#include "monitor/logview/LogViewController.h"

#include "monitor/MonitorFileRegistry.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "platform/ZipArchive.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <unistd.h>

namespace monitor {

namespace {

// The monitor's own settings: the period last chosen and whether the old
// plain-text logs were converted.
std::unique_ptr<QSettings> monitorDefaults()
{
    return std::make_unique<QSettings>(
        QDir(FileRegistry::runningUserHome()).filePath(QStringLiteral(".config/Solvane/SolvaneMonitor.conf")),
        QSettings::IniFormat);
}

struct SlotName {
    const char *code;
    const char *name;
};
const std::array<SlotName, 6> kSlots = {{{"1", "Backup"},
                                         {"3", "Restore"},
                                         {"2", "Schedule Backup"},
                                         {"11", "Schedule Restore"},
                                         {"13", "Local Backup"},
                                         {"15", "Local Restore"}}};

struct PeriodKey {
    int tag;
    const char *key;
};
const std::array<PeriodKey, 4> kPeriods = {{{LogViewController::LastWeek, "ShowLastWeekLogs"},
                                            {LogViewController::LastTwoWeeks, "ShowLastTwoWeeksLogs"},
                                            {LogViewController::LastMonth, "ShowLastOneMonthLogs"},
                                            {LogViewController::All, "ShowLogsFromTheBeginning"}}};

const QString kInProgress = QStringLiteral("In Progress");

QString expand(const QString &key) { return files::path(key); }

// Numbers written as text compare by value; others as text.
int numericCompare(const QString &a, const QString &b)
{
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA), y = b.toDouble(&okB);
    if (okA && okB)
        return x < y ? -1 : (x > y ? 1 : 0);
    return QString::compare(a, b);
}

} // namespace

LogViewController::LogViewController(QObject *parent) : QObject(parent) {}

LogViewController::~LogViewController() = default;

QDateTime LogViewController::parseDate(const QString &text)
{
    // The daemon's 24-hour stamp; the same day and time written by a
    // 12-hour clock ("03-03-2026 02:15:00 PM"); the old logs' form. The
    // 12-hour forms must be read with their marker: as text, "12:05 AM"
    // would sort after "11:00 AM" and every afternoon before the morning.
    for (const char *format : {"MM-dd-yyyy HH:mm:ss", "MM-dd-yyyy hh:mm:ss AP", "MM-dd-yyyy hh:mm:ss ap",
                               "MMM dd, yyyy hh:mm:ss AP", "MMM dd, yyyy hh:mm:ss ap"}) {
        const QDateTime t = QLocale::c().toDateTime(text, QLatin1String(format));
        if (t.isValid())
            return t;
    }
    return QDateTime();
}

QString LogViewController::displayDate(const QString &text)
{
    // The records' own form for every row: a running operation's notice
    // names its start in another one ("Dec 30, 2026 03:04:56 PM").
    const QDateTime t = parseDate(text);
    return t.isValid() ? QLocale::c().toString(t, QStringLiteral("MM-dd-yyyy HH:mm:ss")) : text;
}

int LogViewController::logsFrom() const { return monitorDefaults()->value(QStringLiteral("logsFrom"), 0).toInt(); }

void LogViewController::setLogsFrom(int tag) { monitorDefaults()->setValue(QStringLiteral("logsFrom"), tag); }

void LogViewController::newStore(const QString &folder)
{
    mLogContainer.clear();
    mStore = std::make_unique<LogManager>(folder, expand(QStringLiteral("SessionLogsNewFolderPath")), ++mGeneration);
    mStore->onParsed = [this](quint64 generation, const QList<LogNode> &records, bool fresh) {
        xmlParsed(generation, records, fresh);
    };
    mStore->onRecordDeleted = [this] { mIsDeleteFromWeb = false; };
    mStore->onIdle = [this, generation = mGeneration] { refillComplete(generation); };
    emit listChanged();
}

void LogViewController::initializers()
{
    const QString folder = expand(QStringLiteral("LogsDumpPath"));
    newStore(folder);
    mOperationType.clear();
    mOperationFilename.clear();
    mIsDeleteFromWeb = false;
    const std::unique_ptr<QSettings> defaults = monitorDefaults();
    if (defaults->value(QStringLiteral("onlyonce"), 0).toInt() == 0
        && QDir(folder).entryList({QStringLiteral("*.xml")}, QDir::Files).isEmpty()) {
        // Set before anything is written, so an interrupted conversion is
        // not repeated.
        defaults->setValue(QStringLiteral("onlyonce"), 1);
        defaults->sync();
        const QDate today = Timing::now().date();
        QThread *worker = QThread::create([folder, today] {
            LogManager converter(folder, QString(), 0);
            converter.createOldLogs(today);
        });
        connect(worker, &QThread::finished, this, [this] { DisplayLogsFrom(mCurrentTag); });
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    }
}

void LogViewController::initializeOldSessionLogs()
{
    newStore(expand(QStringLiteral("LogsDumpOldPath")));
    mOperationType.clear();
    mOperationFilename.clear();
    mIsDeleteFromWeb = false;
}

namespace {
const QString kShouldShowOldLogs = QStringLiteral("shouldShowOldLogs");
QString sessionLogsPlist() { return MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SessionLogsPlistPath); }
} // namespace

void LogViewController::createPlistForOldSessionLogs()
{
    const QString path = sessionLogsPlist();
    if (path.isEmpty() || QFileInfo::exists(path) || QFileInfo(path).isSymLink() || !QFileInfo(path).dir().exists())
        return;
    AtomicFile::Options options;
    options.mode = 0644;
    options.noReplace = true;
    AtomicFile::write(path, PropertyList::toData(QVariantMap{{kShouldShowOldLogs, QStringLiteral("1")}}), options);
}

bool LogViewController::isOldSessionLogsFolderExist()
{
    const QString list = sessionLogsPlist();
    if (list.isEmpty() || !QFileInfo(list).isFile()
        || PropertyList::readDictionary(list).value(kShouldShowOldLogs).toString() != QLatin1String("1"))
        return false;
    const QString folder = expand(QStringLiteral("LogsDumpOldPath"));
    return !folder.isEmpty() && QFileInfo(folder).isDir()
           && !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

void LogViewController::showArchiveLogs()
{
    if (!isOldSessionLogsFolderExist())
        return;
    MoveOldLogsAtPath(expand(QStringLiteral("SessionLogsFolderPath")));
    initializeOldSessionLogs();
    mLogContainer.clear();
    mStore->fetchAllLogs();
    mCurrentTag = Archive;
    emit listChanged();
    mStore->notifyWhenIdle();
    Timing::singleShot(kDisplayDelayMs, this, [this, generation = mGeneration] {
        if (generation == mGeneration)
            displayLogsView();
    });
    Timing::singleShot(kSelectDelayMs, this, [this] { emit selectFirstRowRequested(); });
}

QDate LogViewController::periodStart(int tag, const QDate &today)
{
    switch (tag) {
    case LastWeek: return today.addDays(-7);
    case LastTwoWeeks: return today.addDays(-14);
    case LastMonth: return today.addMonths(-1);
    default: return QDate();
    }
}

void LogViewController::DisplayLogsFrom(int tag)
{
    if (!mStore)
        initializers();
    mCurrentTag = tag;
    const QDate today = Timing::now().date();
    if (tag == LastWeek || tag == LastTwoWeeks || tag == LastMonth) {
        mLogContainer.clear();
        mStore->fetchLogsFrom(periodStart(tag, today), today);
    } else if (tag == All) {
        mLogContainer.clear();
        mStore->fetchAllLogs();
    }
    sortByDate(mLogContainer, true);
    emit listChanged();
    mStore->notifyWhenIdle();
    Timing::singleShot(kDisplayDelayMs, this, [this, generation = mGeneration] {
        if (generation == mGeneration)
            displayLogsView();
    });
}

void LogViewController::sortByDate(QList<LogNode> &list, bool newestFirst) const
{
    std::stable_sort(list.begin(), list.end(), [newestFirst](const LogNode &a, const LogNode &b) {
        const QDateTime x = parseDate(a.datetime()), y = parseDate(b.datetime());
        return newestFirst ? x > y : x < y;
    });
}

QList<LogNode> LogViewController::runningRecords() const
{
    QList<LogNode> running;
    for (int i = 0; i < 6; ++i)
        if (mProgressFlags[i])
            running << mProgressNodes[i];
    running << mOtherProgress.values();
    return running;
}

bool LogViewController::hasRunningOperations() const
{
    return !mOtherProgress.isEmpty()
           || std::any_of(mProgressFlags.cbegin(), mProgressFlags.cend(), [](bool on) { return on; });
}

bool LogViewController::isRunningRow(int row) const
{
    if (row < 0 || row >= mLogContainer.size())
        return false;
    return runningRecords().contains(mLogContainer.at(row));
}

void LogViewController::displayLogsView()
{
    sortByDate(mLogContainer, true);
    QList<LogNode> running;
    for (const LogNode &n : runningRecords())
        if (!mLogContainer.contains(n))
            running << n;
    sortByDate(running, false);
    for (const LogNode &n : running)
        mLogContainer.prepend(n);
    emit listChanged();
    if (host.showLogsWindow)
        host.showLogsWindow();
}

void LogViewController::xmlParsed(quint64 generation, const QList<LogNode> &records, bool fresh)
{
    if (generation != mGeneration || records.isEmpty())
        return;
    for (auto it = records.crbegin(); it != records.crend(); ++it)
        mLogContainer << *it;
    mStore->addToLogCache(records.first().logname(), records, fresh);
    emit listChanged();
    if (mIsDeleteFromWeb)
        deleteLogFromWeb();
}

void LogViewController::refillComplete(quint64 generation)
{
    // One whole refill found nothing to delete: the order is dropped, so it
    // can never hit a record that comes later.
    if (generation == mGeneration && mIsDeleteFromWeb && mWebDeleteGeneration == generation) {
        mIsDeleteFromWeb = false;
        mOperationFilename.clear();
        mOperationType.clear();
    }
}

// ---- Periods ---------------------------------------------------------------------

void LogViewController::choosePeriod(int tag)
{
    for (const PeriodKey &p : kPeriods) {
        if (p.tag == tag) {
            if (host.post)
                host.post(QLatin1String(p.key), QString());
            return;
        }
    }
}

bool LogViewController::periodNotificationReceived(const QString &name)
{
    for (const PeriodKey &p : kPeriods) {
        if (name != HVLocalizedString(QLatin1String(p.key)))
            continue;
        initializers();
        setLogsFrom(p.tag);
        DisplayLogsFrom(p.tag);
        Timing::singleShot(kSelectDelayMs, this, [this] { emit selectFirstRowRequested(); });
        return true;
    }
    return false;
}

// ---- Running operations ----------------------------------------------------------

std::optional<int> LogViewController::slotForNotice(const QVariantMap &notice)
{
    const bool byCode = notice.contains(QStringLiteral("OperationCode"));
    const QString value = notice.value(byCode ? QStringLiteral("OperationCode") : QStringLiteral("opType")).toString();
    for (int i = 0; i < 6; ++i)
        if (value == QLatin1String(byCode ? kSlots[i].code : kSlots[i].name))
            return i;
    return std::nullopt;
}

void LogViewController::receivelogNotification(const QVariantMap &notice)
{
    LogNode node;
    node.setLogfile(notice.value(QStringLiteral("logFilePath")).toString());
    node.setOptype(notice.contains(QStringLiteral("OperationCode"))
                       ? notice.value(QStringLiteral("OperationCode")).toString()
                       : LogManager::getOptypeForOperationName(notice.value(QStringLiteral("opType")).toString()));
    node.setDatetime(notice.value(QStringLiteral("StartTime")).toString());
    node.setFiles(notice.value(QStringLiteral("TotalFileCount")).toString());
    const QString status = notice.value(QStringLiteral("Status")).toString();
    node.setStatus(status == QLatin1String("Inprogress") ? kInProgress : status);
    node.setDuration(QStringLiteral("--:--:--"));
    node.setLogname(notice.value(QStringLiteral("logfile")).toString());

    mLogContainer.clear();
    const std::optional<int> slot = slotForNotice(notice);
    // An operation with no slot of its own (a put back from the trash, say)
    // gets a row of its own: it never takes the place of a running
    // backup's row.
    const QString other = notice.contains(QStringLiteral("opType")) ? notice.value(QStringLiteral("opType")).toString()
                                                                     : notice.value(QStringLiteral("OperationCode")).toString();
    if (node.status() == kInProgress) {
        if (slot) {
            mProgressFlags[*slot] = true;
            mProgressNodes[*slot] = node;
        } else if (!other.isEmpty()) {
            mOtherProgress.insert(other, node);
        }
    } else if (status == QLatin1String("Cleanup")) {
        for (int i : {0, 1, 4, 5})
            mProgressFlags[i] = false;
    } else if (slot) {
        mProgressFlags[*slot] = false;
    } else {
        mOtherProgress.remove(other);
    }
    emit listChanged();
    DisplayLogsFrom(logsFrom());
    const QString op = notice.value(QStringLiteral("opType")).toString();
    mIsBackupOrRestoreRunning = (op.contains(QLatin1String("Backup"), Qt::CaseInsensitive)
                                 || op.contains(QLatin1String("Restore"), Qt::CaseInsensitive))
                                && status.contains(QLatin1String("Inprogress"), Qt::CaseInsensitive);
}

void LogViewController::removeInprogressLog()
{
    if (mRemovedCalledOnce)
        return;
    mInProgressOperations.clear();
    for (int i = 0; i < 6; ++i) {
        if (mProgressFlags[i]) {
            mInProgressOperations << QLatin1String(kSlots[i].name);
            mProgressFlags[i] = false;
        }
    }
    mInProgressOperations << mOtherProgress.keys();
    mOtherProgress.clear();
    mRemovedCalledOnce = true;
    DisplayLogsFrom(logsFrom());
}

// ---- Deletions -------------------------------------------------------------------

void LogViewController::deleteLogFromRemote(const QString &fileName, const QString &operation)
{
    mIsDeleteFromWeb = true;
    mOperationFilename = fileName;
    mOperationType = operation;
    initializers();
    mIsDeleteFromWeb = true;
    mOperationFilename = fileName;
    mOperationType = operation;
    mWebDeleteGeneration = mGeneration;
    DisplayLogsFrom(All);
}

void LogViewController::deleteLogFromWeb()
{
    const QString optype = LogManager::getOptypeForOperationName(mOperationType);
    const QList<LogNode> snapshot = mLogContainer;
    for (int i = 0; i < snapshot.size(); ++i) {
        const LogNode &n = snapshot.at(i);
        // The console names operations as the daemon's log list does
        // ("Continuous Backup", "Periodic Cleanup"), which the name table
        // does not know: either name matches.
        const bool sameOperation = n.optype().trimmed() == optype
                                   || LogNode::getOpName(n.optype().trimmed().toInt()) == mOperationType;
        if (sameOperation && QFileInfo(n.logfile()).fileName() == mOperationFilename) {
            if (mStore->deleteNode(n, n.logname()))
                mLogContainer.removeOne(n);
            emit listChanged();
            emit selectFirstRowRequested();
            return;
        }
    }
}

void LogViewController::deleteRows(const QList<int> &rows)
{
    QList<int> order = rows;
    std::sort(order.begin(), order.end(), std::greater<int>());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    const QList<LogNode> snapshot = mLogContainer;
    for (int row : order) {
        if (row < 0 || row >= snapshot.size() || isRunningRow(row))
            continue;
        const LogNode &n = snapshot.at(row);
        mStore->deleteNode(n, n.logname());
        mLogContainer.removeOne(n);
    }
    emit listChanged();
    emit selectFirstRowRequested();
}

void LogViewController::deleteAll()
{
    QList<int> all;
    for (int i = 0; i < mLogContainer.size(); ++i)
        all << i;
    deleteRows(all);
}

bool LogViewController::exportRows(const QList<int> &rows, const QString &folder)
{
    const QFileInfo target(folder);
    if (!target.isDir() || ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return false;
    QList<int> order = rows;
    std::sort(order.begin(), order.end(), std::greater<int>());
    for (int row : order) {
        if (row < 0 || row >= mLogContainer.size())
            continue;
        const LogNode &n = mLogContainer.at(row);
        const QString log = n.logfile();
        const QString name = QFileInfo(log).fileName();
        if (name.isEmpty())
            continue;
        if (n.isSyncNode()) {
            // The lists go straight into the archive: no folder of the
            // log's name is made (or removed) in the chosen folder.
            QList<ZipArchive::Entry> entries;
            for (const char *suffix : {".sync-up", ".sync-down", ".rename", ".delete"}) {
                const QString list = log + QLatin1String(suffix);
                if (QFileInfo(list).isFile())
                    entries << ZipArchive::Entry{list, QFileInfo(list).fileName()};
            }
            QString zipName = name;
            zipName.remove(QLatin1Char(' ')).remove(QStringLiteral("_sync"));
            if (!entries.isEmpty())
                ZipArchive::compressEntries(entries, QDir(folder).filePath(QStringLiteral("sync_") + zipName + QStringLiteral(".zip")));
        }
        if (QFileInfo(log).isReadable()) {
            const QString copy = QDir(folder).filePath(name);
            QFile::remove(copy);
            QFile::copy(log, copy);
        }
    }
    return true;
}

// ---- Cells and sorting -----------------------------------------------------------

QString LogViewController::getOperationName(const QString &optype)
{
    switch (optype.trimmed().toInt()) {
    case 1: case 2: return QStringLiteral("Backup");
    case 3: case 11: return QStringLiteral("Restore");
    case 4: return QStringLiteral("Search");
    case 5: case 18: return QStringLiteral("Delete");
    case 6: return QStringLiteral("Rename");
    case 7: return QStringLiteral("Continuous Data Protection");
    case 8: case 10: return QStringLiteral("Archive Cleanup");
    case 9: return QStringLiteral("Putback");
    case 12: return QStringLiteral("Sync");
    case 13: case 14: return QStringLiteral("Local Backup");
    case 15: return QStringLiteral("Local Restore");
    case 16: return QStringLiteral("Local Delete");
    default: return HVLocalizedString(QStringLiteral("ApplicationFullName"));
    }
}

QString LogViewController::cellText(int row, int column) const
{
    if (row < 0 || row >= mLogContainer.size())
        return QString();
    const LogNode &n = mLogContainer.at(row);
    switch (column) {
    case OperationColumn: return getOperationName(n.optype());
    case DateTimeColumn: return displayDate(n.datetime());
    case DurationColumn: return n.duration();
    case StatusColumn: return n.status();
    case FilesColumn: return n.files();
    default: return QString();
    }
}

void LogViewController::sortByColumn(int column, Qt::SortOrder order)
{
    const bool ascending = order == Qt::AscendingOrder;
    auto compare = [column](const LogNode &a, const LogNode &b) -> int {
        switch (column) {
        case OperationColumn: return QString::compare(getOperationName(a.optype()), getOperationName(b.optype()));
        case DateTimeColumn: {
            const QDateTime x = parseDate(a.datetime()), y = parseDate(b.datetime());
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        case DurationColumn: return numericCompare(a.duration(), b.duration());
        case StatusColumn: return QString::compare(a.status(), b.status());
        case FilesColumn: return numericCompare(a.files(), b.files());
        default: return 0;
        }
    };
    auto less = [&](const LogNode &a, const LogNode &b) {
        const int c = compare(a, b);
        return ascending ? c < 0 : c > 0;
    };
    QList<LogNode> running, others;
    const QList<LogNode> runningNow = runningRecords();
    for (const LogNode &n : mLogContainer)
        (runningNow.contains(n) ? running : others) << n;
    std::stable_sort(others.begin(), others.end(), less);
    std::stable_sort(running.begin(), running.end(), less);
    mLogContainer = running + others;
    emit listChanged();
}

// ---- Old logs --------------------------------------------------------------------

void LogViewController::MoveOldLogsAtPath(const QString &folder)
{
    static const std::array<std::pair<const char *, const char *>, 9> kMoves = {{{"Backup", "Backup"},
                                                                                 {"Restore", "Restore"},
                                                                                 {"Delete", "Delete"},
                                                                                 {"Automatic_Sync", "Archive Cleanup"},
                                                                                 {"Rename", "Rename"},
                                                                                 {"Schedule", "Backup"},
                                                                                 {"LOGXML", "LOGXML"},
                                                                                 {"Archive Cleanup", "Archive Cleanup"},
                                                                                 {"Sync", "Sync"}}};
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return;
    const QFileInfoList listing = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const auto &[prefix, destination] : kMoves) {
        const QString target = dir.filePath(QLatin1String(destination));
        QDir().mkpath(target);
        for (const QFileInfo &entry : listing) {
            const QString name = entry.fileName();
            if (!name.startsWith(QLatin1String(prefix)) || entry.isSymLink() || !entry.isFile())
                continue;
            // Folders need an old system-wide counterpart, which Linux has
            // not: only flat files move.
            const QString rest = name.mid(int(qstrlen(prefix))).trimmed();
            if (rest.isEmpty())
                continue;
            const QString to = QDir(target).filePath(rest);
            if (!QFileInfo::exists(to))
                QFile::rename(entry.filePath(), to);
        }
    }
}

} // namespace monitor
