/*
 * Lets the files in a store folder steer a run and records what each run did. Entries in
 * faults.json can make a run print a text, end with a chosen status, or wait for other runs or for
 * a file to appear; an entry that fires or holds before the files is used up under a file lock.
 * Each run adds a line to runs.jsonl, which the waits for link runs and for given arguments read
 * as their signal. logRun has to come first: it sets the time by which amendRunLog finds the run's
 * line and which logRunEnd repeats, and without it both do nothing.
 */
#include "Control.h"

#include "Arguments.h"
#include "ExitCodes.h"
#include "Output.h"

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Svvorn {

namespace {

// How many checksum runs have started (lines of create-chk.jsonl).
int checksumRunsStarted(const QString &store)
{
    // A log that does not exist yet counts as no runs started.
    QFile log(store + QStringLiteral("/create-chk.jsonl"));
    return log.open(QIODevice::ReadOnly) ? int(log.readAll().count('\n')) : 0;
}

// An entry without a match text fits every run. Otherwise the text must lie within a single
// argument: "files-from" fits "--files-from=/tmp/list", but a text spanning two arguments fits
// nothing.
bool matches(const QJsonObject &entry, const QStringList &arguments)
{
    const QString match = entry.value(QStringLiteral("match")).toString();
    if (match.isEmpty())
        return true;
    for (const QString &argument : arguments) {
        if (argument.contains(match))
            return true;
    }
    return false;
}

bool applies(const QString &store, const QJsonObject &entry, const QStringList &arguments, int filesDone)
{
    // Entries that only ask for a wait have neither a text nor "silent", so they are passed over
    // here and not used up as faults.
    if (entry.value(QStringLiteral("text")).toString().isEmpty() && !entry.value(QStringLiteral("silent")).toBool(false))
        return false;
    // The count must be equal, not merely reached: an entry for 2 files fires at the second file
    // and is passed over at the third. A missing key means 0, the calls made with no file
    // finished.
    if (entry.value(QStringLiteral("after_files")).toInt(0) != filesDone)
        return false;
    const int afterRuns = entry.value(QStringLiteral("after_runs")).toInt(0);
    if (afterRuns > 0 && checksumRunsStarted(store) < afterRuns)
        return false;
    return matches(entry, arguments);
}

// The exit status of a failing fault that names none: an authentication
// refusal for the credential texts, else a connection failure.
int defaultExit(const QString &text)
{
    if (text.contains(QLatin1String("password mismatch")) || text.contains(QLatin1String("encryption verification failed")))
        return kExitAuthentication;
    return kExitConnection;
}

// The largest value of key among the fault entries that match a run with
// these arguments; 0 without one.
int largestOfMatchingFaults(const QString &store, const QStringList &arguments, const QString &key)
{
    // Only reads the entries, without using any up. A missing or unreadable file gives 0, which
    // the callers take as no wait.
    QFile file(store + QStringLiteral("/faults.json"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int largest = 0;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject entry = value.toObject();
        if (matches(entry, arguments))
            largest = std::max(largest, entry.value(key).toInt(0));
    }
    return largest;
}

// One use of entry i of the faults at path: its count goes down, the
// entry goes with its last use and the file with its last entry.
void useUp(const QString &path, QJsonArray &entries, qsizetype i)
{
    // The caller must hold the lock on path and have read the entries under it; otherwise two runs
    // could spend the same use. An entry with count 3 is written back as 2, then 1, and removed on
    // the third use; a missing count means one use.
    QJsonObject entry = entries.at(i).toObject();
    const int count = entry.value(QStringLiteral("count")).toInt(1);
    if (count > 1) {
        entry.insert(QStringLiteral("count"), count - 1);
        // The object taken from the array is a copy, so the lower count has to be put back.
        entries.replace(i, entry);
    } else {
        entries.removeAt(i);
    }
    // Removing the file lets later runs return at their existence check without taking the lock.
    if (entries.isEmpty())
        QFile::remove(path);
    else
        AtomicFile::write(path, QJsonDocument(entries).toJson(), AtomicFile::Options{});
}

// Polled with a deadline of a minute: the runs that are awaited may never
// come.
void holdUntil(const std::function<int()> &started, int count)
{
    // Running out of time is not reported; the caller simply carries on as if the runs had come.
    const QDeadlineTimer deadline(60000);
    while (started() < count && !deadline.hasExpired())
        ::usleep(20000);
}

} // namespace

std::optional<Fault> takeFault(const QString &store, const QStringList &arguments, int filesDone)
{
    const QString path = store + QStringLiteral("/faults.json");
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // Parallel engines are parallel runs: one fault fires in one of them.
    FileLock lock(path);
    // Read only once the lock is held, so uses spent by a parallel run are already gone from what
    // is seen here.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
    file.close();

    // The first entry in file order that applies is taken, and at most one per call. Content that
    // does not parse gives an empty array and therefore no fault.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries.at(i).toObject();
        if (!applies(store, entry, arguments, filesDone))
            continue;
        Fault fault;
        fault.text = entry.value(QStringLiteral("text")).toString();
        fault.fail = entry.value(QStringLiteral("fail")).toBool(false);
        // The status is filled in even for an entry that does not fail; fireFault only uses it
        // when fail is set.
        fault.exitCode = entry.value(QStringLiteral("exit")).toInt(defaultExit(fault.text));
        fault.toOutput = entry.value(QStringLiteral("stream")).toString() == QLatin1String("output");
        fault.lingerMs = entry.value(QStringLiteral("linger_ms")).toInt(0);

        // This may remove entry i from the array, which shifts the indexes, so the loop has to end
        // here.
        useUp(path, entries, i);
        return fault;
    }
    return std::nullopt;
}

// An empty result means that the run goes on. That covers both no fault and a fault that only
// writes its text; just a failing one returns a status to end with.
std::optional<int> fireFault(const QString &store, const QStringList &arguments, int filesDone, Streams &streams)
{
    const std::optional<Fault> fault = takeFault(store, arguments, filesDone);
    if (!fault)
        return std::nullopt;
    // An entry without a text is a utility that ends without a word.
    if (!fault->text.isEmpty())
        (fault->toOutput ? streams.out : streams.err).writeLine(fault->text);
    if (fault->fail) {
        // The real utility reports a lost connection and then takes its
        // time to give up: its reader meets the text while it still runs.
        if (fault->lingerMs > 0)
            ::usleep(useconds_t(fault->lingerMs) * 1000);
        return fault->exitCode;
    }
    return std::nullopt;
}

void holdForChecksumRuns(const QString &store, const QStringList &arguments)
{
    // The same key is tested again in applies(), so after this wait a matching fault finds its
    // condition met. If the wait ran out first, that fault does not fire.
    const int afterRuns = largestOfMatchingFaults(store, arguments, QStringLiteral("after_runs"));
    if (afterRuns > 0)
        holdUntil([&store] { return checksumRunsStarted(store); }, afterRuns);
}

void holdForLinkRuns(const QString &store, const QStringList &arguments)
{
    const int afterLinkRuns = largestOfMatchingFaults(store, arguments, QStringLiteral("after_link_runs"));
    if (afterLinkRuns <= 0)
        return;
    // Counted in the run log, where each link run's line is written at its
    // start.
    holdUntil(
        [&store] {
            QFile log(store + QStringLiteral("/runs.jsonl"));
            if (!log.open(QIODevice::ReadOnly))
                return 0;
            int n = 0;
            // The quotes around the option make it match a whole argument, not the beginning of a
            // longer one. A line counts once even when the option stands in both its argv and its
            // arguments.
            for (const QByteArray &line : log.readAll().split('\n'))
                n += line.contains("\"--create-link\"") ? 1 : 0;
            return n;
        },
        afterLinkRuns);
}

void holdForRunsWith(const QString &store, const QStringList &arguments)
{
    // Gathers the texts of all matching entries; the wait ends only when each of them has been
    // seen.
    QStringList awaited;
    QFile faults(store + QStringLiteral("/faults.json"));
    if (faults.open(QIODevice::ReadOnly))
        for (const QJsonValue &value : QJsonDocument::fromJson(faults.readAll()).array()) {
            const QJsonObject entry = value.toObject();
            if (const QString text = entry.value(QStringLiteral("after_run_with")).toString();
                !text.isEmpty() && matches(entry, arguments))
                awaited << text;
        }
    if (awaited.isEmpty())
        return;
    // Counted in the run log, where each run's line is written at its start.
    holdUntil(
        [&store, &awaited] {
            QFile log(store + QStringLiteral("/runs.jsonl"));
            if (!log.open(QIODevice::ReadOnly))
                return 0;
            const QList<QByteArray> lines = log.readAll().split('\n');
            // Different runs may satisfy different texts. The function returns 1 only when none is
            // left unseen, which is why the wait is for a count of 1 and not for the number of
            // texts.
            for (const QString &text : std::as_const(awaited)) {
                const bool seen = std::any_of(lines.cbegin(), lines.cend(), [&text](const QByteArray &line) {
                    // Looks only at the logged arguments, in which a text may be any part of one
                    // value.
                    for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value(QStringLiteral("arguments")).toArray())
                        if (v.toString().contains(text))
                            return true;
                    return false;
                });
                if (!seen)
                    return 0;
            }
            return 1;
        },
        1);
}

void holdBeforeFiles(const QString &store, const QStringList &arguments)
{
    const QString path = store + QStringLiteral("/faults.json");
    if (!QFileInfo::exists(path))
        return;
    QString hold;
    {
        // The lock lives in this inner block so that it is released before the wait; held longer,
        // it would block each parallel run looking for a fault for up to a minute.
        FileLock lock(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
        file.close();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QJsonObject entry = entries.at(i).toObject();
            hold = entry.value(QStringLiteral("hold_until")).toString();
            if (hold.isEmpty() || !matches(entry, arguments)) {
                // Cleared so that an entry meant for another run does not leave its path behind
                // when it is the last one in the list.
                hold.clear();
                continue;
            }
            useUp(path, entries, i);
            break;
        }
    }
    if (hold.isEmpty())
        return;
    // Tells whoever set the hold that the run has arrived. With hold_until "/tmp/go" the run
    // creates "/tmp/go.waiting" and then waits for "/tmp/go" to appear, giving up after a minute.
    QFile waiting(hold + QStringLiteral(".waiting"));
    if (waiting.open(QIODevice::WriteOnly))
        waiting.close();
    const QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(hold) && !deadline.hasExpired())
        ::usleep(20000);
}

void logRun(const QString &store, const QStringList &argv, const QStringList &arguments)
{
    // Without a store folder the run time stays empty too, and that turns off the later amendment
    // and the end record.
    if (!QFileInfo(store).isDir())
        return;
    // Only the names of the environment variables are logged, not their values; sorting makes the
    // lists of two runs comparable.
    QStringList names = QProcessEnvironment::systemEnvironment().keys();
    names.sort();
    QJsonObject record;
    record.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    record.insert(QStringLiteral("pid"), qint64(::getpid()));
    // Who the caller ran the utility as, as ps would show it.
    record.insert(QStringLiteral("uid"), qint64(::getuid()));
    record.insert(QStringLiteral("euid"), qint64(::geteuid()));
    record.insert(QStringLiteral("argv"), QJsonArray::fromStringList(maskedArguments(argv)));
    record.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(maskedArguments(arguments)));
    record.insert(QStringLiteral("env"), QJsonArray::fromStringList(names));
    // Empty until amendRunLog fills them, so a reader finds both keys even for a run that
    // transferred nothing.
    record.insert(QStringLiteral("uploaded"), QJsonArray());
    record.insert(QStringLiteral("linked"), QJsonArray());
    // Kept as the very text that was logged, because amendRunLog compares it as a string.
    runLogTime() = record.value(QStringLiteral("time")).toString();
    appendJsonLine(store + QStringLiteral("/runs.jsonl"), record);
}

RunLogNotes &runLogNotes()
{
    static RunLogNotes notes;
    return notes;
}

QString &runLogTime()
{
    static QString time;
    return time;
}

void amendRunLog(const QString &store)
{
    const RunLogNotes &notes = runLogNotes();
    // Notes on checksums alone do not cause a rewrite; they are added only alongside uploaded or
    // linked entries.
    if ((notes.uploaded.isEmpty() && notes.linked.isEmpty()) || runLogTime().isEmpty())
        return;
    const QString path = store + QStringLiteral("/runs.jsonl");
    // Opened without O_CREAT, so a log that has been removed is not created again, and a symbolic
    // link in its place is refused.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    // Appends of other runs wait on the same lock (appendJsonLine), so the
    // rewrite in place loses none of their lines.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    QFile file;
    // The descriptor must stay open when the QFile closes, since the lock lasts until the close at
    // the end.
    if (file.open(fd, QIODevice::ReadWrite, QFileDevice::DontCloseHandle)) {
        QList<QByteArray> lines = file.readAll().split('\n');
        // Searched from the end, where recent runs stand. The pid alone may recur in an old line,
        // so the time must agree as well. The empty piece after the final newline parses to an
        // empty object and is skipped.
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            QJsonObject o = QJsonDocument::fromJson(lines.at(i)).object();
            if (o.value(QStringLiteral("pid")).toInteger() != qint64(::getpid())
                || o.value(QStringLiteral("time")).toString() != runLogTime())
                continue;
            o.insert(QStringLiteral("uploaded"), QJsonArray::fromStringList(notes.uploaded));
            o.insert(QStringLiteral("linked"), QJsonArray::fromStringList(notes.linked));
            if (!notes.withChecksum.isEmpty())
                o.insert(QStringLiteral("withChecksum"), QJsonArray::fromStringList(notes.withChecksum));
            lines[i] = QJsonDocument(o).toJson(QJsonDocument::Compact);
            // The split kept that empty last piece, so joining restores the final newline and the
            // next append starts on a line of its own.
            const QByteArray all = lines.join('\n');
            file.seek(0);
            file.write(all);
            // The buffered bytes must reach the file before its length is set; the cut then
            // removes any rest of a longer old text.
            file.flush();
            if (::ftruncate(fd, all.size()) != 0) {
            }
            break;
        }
        file.close();
    }
    ::close(fd);
}

void logRunEnd(const QString &store)
{
    if (runLogTime().isEmpty() || !QFileInfo(store).isDir())
        return;
    QJsonObject record;
    // The pid and start time repeat those in runs.jsonl, so a reader can pair each end with its
    // run.
    record.insert(QStringLiteral("pid"), qint64(::getpid()));
    record.insert(QStringLiteral("time"), runLogTime());
    record.insert(QStringLiteral("ended"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    appendJsonLine(store + QStringLiteral("/ends.jsonl"), record);
}

void appendJsonLine(const QString &path, const QJsonObject &record)
{
    // The compact form escapes newlines inside strings, so a record takes exactly one line and
    // line counts equal record counts.
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    // One write with O_APPEND: records of parallel runs never interleave.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Waits while amendRunLog rewrites the file, and tries again when a signal interrupts the
    // wait. The close below releases the lock.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    ssize_t n;
    // Repeated only when a signal came before anything was written, so a line is not added twice.
    do {
        n = ::write(fd, line.constData(), size_t(line.size()));
    } while (n < 0 && errno == EINTR);
    ::close(fd);
}

// The variable holds the path to wait for; unset or empty means no wait.
void holdWhenAsked(const char *variable)
{
    const QString hold = qEnvironmentVariable(variable);
    if (hold.isEmpty())
        return;
    QFile waiting(hold + QStringLiteral(".waiting"));
    if (waiting.open(QIODevice::WriteOnly))
        waiting.close();
    // 600 rounds of 100 ms bound the wait to about a minute, after which the run goes on
    // regardless.
    for (int i = 0; i < 600 && !QFileInfo::exists(hold); ++i)
        ::usleep(100 * 1000);
}

} // namespace Svvorn
