#include "logging/HVBackupProgressLogger.h"

#include "logging/HVLogger.h"
#include "logging/LogFile.h"
#include "platform/ThreadFsIdentity.h"
#include "settingskeys/Program.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <array>
#include <mutex>
#include <vector>

namespace {

enum Log {
    InteractiveTrace,
    OperationTrace,
    AppInterfaceTrace,
    DaemonTrace,
    DedupTrace,
    ScheduleTrace,
    RemoteTrace,
    PostRequestTrace,
    DaemonSession,
    HavrelSession,
    SyncSession,
    NamedSession,
    CleanupDaemonSession,
    CleanupHavrelSession,
    CleanupNamedSession,
    LogCount
};

enum class Shape : unsigned char {
    Trace,       // "<date> : <message> \n"
    Session,     // "Information : <date> : <message> \n"
    Named,       // "<message>\n"
    NamedBlank,  // "<message> \n"
};

enum class Subst : unsigned char { None, Names, Sync };

// What a call without a message (a null text) does.
enum class OnNull : unsigned char {
    Ignore,     // nothing at all
    CapOnly,    // adds no line and writes nothing; the size rule still runs
    EmptyLine,  // as if the message were empty: a line is added
    Flush,      // writes the buffer out (caller-named session logs)
};

enum class Cap : unsigned char { None, Limit, Rotate };

// How long a line given for a write soon waits at most.
constexpr int kDaemonTraceDelayMs = 20;

struct Rule {
    bool available;
    const char *key;           // settings key of the file; null for caller-named logs
    Shape shape;
    Subst subst;
    OnNull onNull;
    bool lineForEmpty;         // an empty message still adds a line
    bool flushWithoutMessage;  // flush writes even when no message was given
    Cap cap;
};

constexpr Rule absent{false, nullptr, Shape::Trace, Subst::None, OnNull::Ignore, false, false, Cap::None};

constexpr Rule trace(const char *key, Subst subst, OnNull onNull, Cap cap, bool lineForEmpty = false)
{
    return Rule{true, key, Shape::Trace, subst, onNull, lineForEmpty, false, cap};
}

constexpr Rule session(const char *key, Subst subst, OnNull onNull, Cap cap)
{
    return Rule{true, key, Shape::Session, subst, onNull, true, false, cap};
}

constexpr Rule named(Shape shape, Subst subst)
{
    return Rule{true, nullptr, shape, subst, OnNull::Flush, true, false, Cap::None};
}

using RuleTable = std::array<Rule, LogCount>;

// The daemon and the monitor.
constexpr RuleTable fullRules = {
    trace("InteractiveTraceFilePath", Subst::Names, OnNull::CapOnly, Cap::Limit),
    trace("OperationTraceFilePath", Subst::Names, OnNull::CapOnly, Cap::Limit),
    trace("AppInterfaceTraceFilePath", Subst::Names, OnNull::CapOnly, Cap::Limit),
    trace("DaemonTraceFilePath", Subst::Names, OnNull::CapOnly, Cap::Limit),
    trace("DeduplicationTraceFilePath", Subst::Names, OnNull::CapOnly, Cap::Limit),
    trace("ScheduleTraceFilePath", Subst::Names, OnNull::CapOnly, Cap::Limit),
    Rule{true, "RemoteTraceFile", Shape::Trace, Subst::None, OnNull::CapOnly, false, true, Cap::Rotate},
    trace("PostRequestTraceFilePath", Subst::Names, OnNull::CapOnly, Cap::None),
    session("ScheduledBackupLog", Subst::Names, OnNull::Ignore, Cap::Limit),
    session("InteractiveSessionLog", Subst::Names, OnNull::Ignore, Cap::Limit),
    session("SyncInteractiveSessionLogFilePath", Subst::Sync, OnNull::EmptyLine, Cap::Limit),
    named(Shape::Named, Subst::Names),
    session("ScheduledBackupLog", Subst::Names, OnNull::EmptyLine, Cap::Limit),
    session("InteractiveSessionLog", Subst::Names, OnNull::EmptyLine, Cap::Limit),
    named(Shape::Named, Subst::Names),
};

// The windowed application.
constexpr RuleTable applicationRules = {
    trace("InteractiveTraceFilePath", Subst::None, OnNull::Ignore, Cap::None),
    absent,
    trace("AppInterfaceTraceFilePath", Subst::None, OnNull::CapOnly, Cap::Limit),
    trace("DaemonTraceFilePath", Subst::None, OnNull::CapOnly, Cap::None),
    absent,
    absent,
    absent,
    trace("PostRequestTraceFilePath", Subst::Names, OnNull::CapOnly, Cap::None),
    session("ScheduledBackupLog", Subst::None, OnNull::EmptyLine, Cap::None),
    session("InteractiveSessionLog", Subst::None, OnNull::EmptyLine, Cap::None),
    session("SyncInteractiveSessionLog", Subst::None, OnNull::EmptyLine, Cap::None),
    named(Shape::NamedBlank, Subst::None),
    absent,
    absent,
    absent,
};

// The older operation controllers' twin: nothing is ever capped.
constexpr RuleTable clientRules = {
    trace("InteractiveTraceFilePath", Subst::Names, OnNull::Ignore, Cap::None, true),
    absent,
    trace("AppInterfaceTraceFilePath", Subst::Names, OnNull::Ignore, Cap::None, true),
    trace("DaemonTraceFilePath", Subst::Names, OnNull::CapOnly, Cap::None),
    absent,
    absent,
    absent,
    absent,
    session("ScheduledBackupLog", Subst::Names, OnNull::EmptyLine, Cap::None),
    session("InteractiveSessionLog", Subst::Names, OnNull::EmptyLine, Cap::None),
    session("SyncInteractiveSessionLogFilePath", Subst::Sync, OnNull::EmptyLine, Cap::None),
    named(Shape::Named, Subst::Names),
    session("ScheduledBackupLog", Subst::Names, OnNull::EmptyLine, Cap::None),
    session("InteractiveSessionLog", Subst::Names, OnNull::EmptyLine, Cap::None),
    named(Shape::Named, Subst::Names),
};

const RuleTable &rulesFor(HVBackupProgressLogger::Form form)
{
    switch (form) {
    case HVBackupProgressLogger::Form::Application: return applicationRules;
    case HVBackupProgressLogger::Form::Client: return clientRules;
    case HVBackupProgressLogger::Form::Full: break;
    }
    return fullRules;
}

} // namespace

struct HVBackupProgressLogger::Impl {
    struct Buffer {
        mutable std::mutex mutex;
        QString text;
        // The file of a keyed log, held open between writes.
        KeptLogFile file;
    };

    Form form;
    const RuleTable &rules;
    std::array<Buffer, LogCount> buffers;
    // Empty: the program's files.
    const QString folder;

    Impl(Form f, QString folderOfItsOwn) : form(f), rules(rulesFor(f)), folder(std::move(folderOfItsOwn)) {}
    // A write asked for and not made yet is made now.
    ~Impl()
    {
        bool asked;
        {
            std::lock_guard<std::mutex> lock(buffers[DaemonTrace].mutex);
            asked = daemonTraceWriteAsked;
        }
        if (asked)
            writeDaemonTraceAsked();
    }
    // Lets a write asked for on the event loop know whether this is still there.
    const std::shared_ptr<int> alive = std::make_shared<int>(0);

    // The file of a keyed log.
    QString keyedPath(const char *key) const
    {
        const QString path = LogFile::pathForKey(key);
        if (folder.isEmpty() || path.isEmpty())
            return path;
        return folder + QLatin1Char('/') + QFileInfo(path).fileName();
    }

    qint64 sizeLimit() const
    {
        return form == Form::Application ? LogFile::kLargeTraceSizeLimit : LogFile::kTraceSizeLimit;
    }

    // size: the file's size when the caller has just learnt it, else -1.
    // Returns true when the file was rotated to "<path>.1".
    bool capFile(const QString &path, qint64 size = -1) const
    {
        // The size is looked at first: the retain-logs setting is a file read.
        if ((size < 0 ? LogFile::fileSize(path) : size) > sizeLimit() && !LogFile::shouldRetainLogs())
            return LogFile::rotateIfLarger(path, sizeLimit());
        return false;
    }

    // Lets go of every held file, so that none stays open on a file that was
    // rotated or removed (a long-lived daemon would otherwise keep a
    // replaced file's blocks until its next line). The next line opens the
    // path again. Takes each buffer's lock: never call with one held.
    void closeKeptFiles()
    {
        for (Buffer &buffer : buffers) {
            std::lock_guard<std::mutex> lock(buffer.mutex);
            buffer.file.close();
        }
    }

    // Writes the buffer out and empties it; the file's size after the
    // write, or -1 when it is not known. Keyed logs go through their kept
    // file; a caller-named log is opened for each write, as its path may
    // change from one call to the next.
    qint64 writeOut(Buffer &buffer, const Rule &rule, const QString &path)
    {
        // A thread that walks a user's files with the user's rights still
        // writes the logs as the program's own.
        const ThreadFsIdentity::Pause own(ThreadFsIdentity::current());
        qint64 size = -1;
        if (rule.key)
            size = buffer.file.append(path, buffer.text.toUtf8());
        else
            writeToFile(path, buffer.text);
        buffer.text.clear();   // a failed write loses the batch: logging never fails its caller
        return size;
    }

    QString buildLine(const Rule &rule, const QString &message) const
    {
        QString line;
        switch (rule.shape) {
        case Shape::Trace:
            line = LogFile::currentLineDate() + QStringLiteral(" : ") + LogFile::capLine(message) + QStringLiteral(" \n");
            break;
        case Shape::Session:
            line = QStringLiteral("Information : ") + LogFile::currentLineDate() + QStringLiteral(" : ")
                   + LogFile::capLine(message) + QStringLiteral(" \n");
            break;
        case Shape::Named: line = message + QLatin1Char('\n'); break;
        case Shape::NamedBlank: line = message + QStringLiteral(" \n"); break;
        }
        const bool client = form == Form::Client;
        const QString mapped = client ? ClientHVLogger::mappedUserName() : HVLogger::mappedUserName();
        const QString actual = client ? ClientHVLogger::actualUserName() : HVLogger::actualUserName();
        switch (rule.subst) {
        case Subst::None: return line;
        case Subst::Names: return LogFile::substitute(line, mapped, actual);
        case Subst::Sync: return LogFile::substituteSync(line, mapped, actual);
        }
        return line;
    }

    void log(Log id, const QString &message, bool flush, const QString &namedPath = QString())
    {
        const Rule &rule = rules[size_t(id)];
        if (!rule.available)
            return;
        const bool given = !message.isNull();
        if (!given && rule.onNull == OnNull::Ignore)
            return;
        const QString path = rule.key ? keyedPath(rule.key) : namedPath;
        // A line logged while this thread writes a log (a settings key the
        // write looks up and finds missing traces itself) would wait for
        // the lock this thread holds: it is written once the write is done.
        if (writingOnThisThread > 0) {
            deferredOnThisThread.push_back(Deferred{id, message, flush, namedPath});
            return;
        }
        ++writingOnThisThread;
        // Two logs may share a file (the cleanup twins of the session logs):
        // once this one rotates it, every held file is let go, after this
        // buffer's lock is released.
        const bool rotated = logLocked(id, rule, message, given, flush, path);
        --writingOnThisThread;
        if (rotated)
            closeKeptFiles();
        logDeferred();
    }

    // The lines logged on this thread while it wrote, in their order.
    void logDeferred()
    {
        while (!deferredOnThisThread.empty()) {
            const Deferred next = deferredOnThisThread.front();
            deferredOnThisThread.erase(deferredOnThisThread.begin());
            log(next.id, next.message, next.flush, next.namedPath);
        }
    }

    struct Deferred {
        Log id;
        QString message;
        bool flush;
        QString namedPath;
    };
    inline static thread_local int writingOnThisThread = 0;
    inline static thread_local std::vector<Deferred> deferredOnThisThread;

    // Returns true when the write rotated the file.
    bool logLocked(Log id, const Rule &rule, const QString &message, bool given, bool flush, const QString &path)
    {
        Buffer &buffer = buffers[size_t(id)];
        std::lock_guard<std::mutex> lock(buffer.mutex);

        const bool asGiven = given || rule.onNull == OnNull::EmptyLine;
        if (asGiven && (!message.isEmpty() || rule.lineForEmpty))
            buffer.text += buildLine(rule, given ? message : QStringLiteral(""));

        bool write = false;
        if (asGiven)
            write = flush || buffer.text.size() > LogFile::kFlushThreshold;
        else if (rule.onNull == OnNull::Flush)
            write = true;
        else if (rule.flushWithoutMessage)
            write = flush;

        if (write)
            return writeAndCapLocked(buffer, rule, path);
        // A daemon trace write is asked for within the bound: it applies the
        // size rule to the file then.
        if (id == DaemonTrace && daemonTraceWriteAsked && !buffer.text.isEmpty())
            return false;
        return rule.cap == Cap::Limit && capFile(path);
    }

    // Writes a non-empty buffer out and applies the file's size rule; true
    // when the file was rotated. The buffer's lock is held.
    bool writeAndCapLocked(Buffer &buffer, const Rule &rule, const QString &path)
    {
        qint64 size = -1;
        if (!buffer.text.isEmpty()) {
            size = writeOut(buffer, rule, path);
            // The size the write left tells without another look whether
            // the rule applies; the kept file notices the rename itself.
            if (rule.cap == Cap::Rotate && (size < 0 || size > LogFile::kRemoteTraceRotateSize))
                LogFile::rotateIfLarger(path, LogFile::kRemoteTraceRotateSize);
        }
        return rule.cap == Cap::Limit && capFile(path, size);
    }

    // A daemon trace write asked for on the main thread's event loop and not
    // made yet (guarded by the daemon trace's lock).
    bool daemonTraceWriteAsked = false;

    void logDaemonTraceSoon(const QString &message)
    {
        const Rule &rule = rules[DaemonTrace];
        if (!rule.available || message.isNull())
            return;
        QCoreApplication *const application = QCoreApplication::instance();
        if (!application || QThread::currentThread() != application->thread()) {
            log(DaemonTrace, message, true);
            return;
        }
        bool ask = false;
        bool rotated = false;
        {
            Buffer &buffer = buffers[DaemonTrace];
            std::lock_guard<std::mutex> lock(buffer.mutex);
            if (!message.isEmpty() || rule.lineForEmpty)
                buffer.text += buildLine(rule, message);
            if (buffer.text.size() > LogFile::kFlushThreshold)
                rotated = writeAndCapLocked(buffer, rule, keyedPath(rule.key));
            else if (!buffer.text.isEmpty() && !daemonTraceWriteAsked)
                ask = daemonTraceWriteAsked = true;
        }
        if (rotated)
            closeKeptFiles();
        if (ask)
            // Real time whatever the test clock: a bound on how long a line
            // waits, not a timer of the product's.
            QTimer::singleShot(kDaemonTraceDelayMs, application, [this, alive = std::weak_ptr<int>(alive)] {
                if (!alive.expired())
                    writeDaemonTraceAsked();
            });
    }

    void writeDaemonTraceAsked()
    {
        const Rule &rule = rules[DaemonTrace];
        bool rotated = false;
        {
            Buffer &buffer = buffers[DaemonTrace];
            std::lock_guard<std::mutex> lock(buffer.mutex);
            daemonTraceWriteAsked = false;
            rotated = writeAndCapLocked(buffer, rule, keyedPath(rule.key));
        }
        if (rotated)
            closeKeptFiles();
    }

    // Writes out one keyed log's buffered lines, with its size rule.
    void flushLog(Log id)
    {
        const Rule &rule = rules[size_t(id)];
        if (!rule.available || !rule.key)
            return;
        // Within a write of this thread, that write is under way already.
        if (writingOnThisThread > 0)
            return;
        ++writingOnThisThread;
        bool rotated = false;
        {
            const QString path = keyedPath(rule.key);
            Buffer &buffer = buffers[size_t(id)];
            std::lock_guard<std::mutex> lock(buffer.mutex);
            if (!buffer.text.isEmpty())
                rotated = writeAndCapLocked(buffer, rule, path);
        }
        --writingOnThisThread;
        if (rotated)
            closeKeptFiles();
        logDeferred();
    }

    void flushAll()
    {
        for (size_t id = 0; id < LogCount; ++id) {
            const Rule &rule = rules[id];
            // A named log's file comes with each call: nothing to write to here.
            if (!rule.available || !rule.key)
                continue;
            Buffer &buffer = buffers[id];
            std::lock_guard<std::mutex> lock(buffer.mutex);
            if (!buffer.text.isEmpty())
                writeOut(buffer, rule, keyedPath(rule.key));
        }
    }

    QString bufferText(Log id) const
    {
        std::lock_guard<std::mutex> lock(buffers[size_t(id)].mutex);
        return buffers[size_t(id)].text;
    }

    void setBufferText(Log id, const QString &text)
    {
        std::lock_guard<std::mutex> lock(buffers[size_t(id)].mutex);
        buffers[size_t(id)].text = text;
    }
};

HVBackupProgressLogger::Form HVBackupProgressLogger::formForProgram()
{
    return Program::isApplication() ? Form::Application : Form::Full;
}

HVBackupProgressLogger::HVBackupProgressLogger(Form form) : d(std::make_unique<Impl>(form, QString())) {}

HVBackupProgressLogger::HVBackupProgressLogger(Form form, const QString &folder)
    : d(std::make_unique<Impl>(form, folder))
{
}

HVBackupProgressLogger::~HVBackupProgressLogger() = default;

HVBackupProgressLogger *HVBackupProgressLogger::progressLogger()
{
    // Never destroyed: threads may still log while the process exits.
    static HVBackupProgressLogger *const instance = new HVBackupProgressLogger();
    return instance;
}

HVBackupProgressLogger::Form HVBackupProgressLogger::form() const { return d->form; }

void HVBackupProgressLogger::flushAll() { d->flushAll(); }

void HVBackupProgressLogger::logInteractiveTrace(const QString &message, bool flush)
{
    d->log(InteractiveTrace, message, flush);
}

void HVBackupProgressLogger::logOperationTrace(const QString &message, bool flush)
{
    d->log(OperationTrace, message, flush);
}

void HVBackupProgressLogger::logAppInterfaceTrace(const QString &message, bool flush)
{
    d->log(AppInterfaceTrace, message, flush);
}

void HVBackupProgressLogger::logDaemonTrace(const QString &message, bool flush)
{
    d->log(DaemonTrace, message, flush);
}

void HVBackupProgressLogger::logDaemonTraceSoon(const QString &message) { d->logDaemonTraceSoon(message); }

void HVBackupProgressLogger::logDedupTrace(const QString &message, bool flush)
{
    d->log(DedupTrace, message, flush);
}

void HVBackupProgressLogger::logScheduleTrace(const QString &message, bool flush)
{
    d->log(ScheduleTrace, message, flush);
}

void HVBackupProgressLogger::logRemoteTrace(const QString &message, bool flush)
{
    d->log(RemoteTrace, message, flush);
}

void HVBackupProgressLogger::postRequestTrace(const QString &message, bool flush)
{
    d->log(PostRequestTrace, message, flush);
}

void HVBackupProgressLogger::logDaemonSession(const QString &message, bool flush)
{
    d->log(DaemonSession, message, flush);
}

void HVBackupProgressLogger::flushDaemonSession() { d->flushLog(DaemonSession); }

void HVBackupProgressLogger::logHavrelSession(const QString &message, bool flush)
{
    d->log(HavrelSession, message, flush);
}

void HVBackupProgressLogger::logSyncInteractiveSession(const QString &message, bool flush)
{
    d->log(SyncSession, message, flush);
}

void HVBackupProgressLogger::writeSessionLog(const QString &message, const QString &path, bool flush)
{
    d->log(NamedSession, message, flush, path);
}

void HVBackupProgressLogger::logDaemonSessionforHVCleanup(const QString &message, bool flush, const QString &)
{
    d->log(CleanupDaemonSession, message, flush);
}

void HVBackupProgressLogger::logHavrelSessionforHVCleanup(const QString &message, bool flush, const QString &)
{
    d->log(CleanupHavrelSession, message, flush);
}

void HVBackupProgressLogger::writeSessionLogforHVCleanup(const QString &message, const QString &path, bool flush,
                                                         const QString &)
{
    d->log(CleanupNamedSession, message, flush, path);
}

void HVBackupProgressLogger::clearLogs(const QString &path)
{
    if (d->capFile(path))
        d->closeKeptFiles();
}

void HVBackupProgressLogger::closeKeptFiles() { d->closeKeptFiles(); }

void HVBackupProgressLogger::refreshSessionLogBuffer() { d->setBufferText(NamedSession, QString()); }

void HVBackupProgressLogger::writeUsingMainThread()
{
    Impl::Buffer &buffer = d->buffers[DaemonTrace];
    std::lock_guard<std::mutex> lock(buffer.mutex);
    if (buffer.text.isEmpty())
        return;
    // The buffer is cleared like any other write, so that the next flush
    // does not write the same lines again.
    d->writeOut(buffer, d->rules[DaemonTrace], d->keyedPath("DaemonTraceFilePath"));
}

QString HVBackupProgressLogger::mDedupTraceMsgs() const { return d->bufferText(DedupTrace); }
void HVBackupProgressLogger::setMDedupTraceMsgs(const QString &text) { d->setBufferText(DedupTrace, text); }
QString HVBackupProgressLogger::mDaemonTraceMsgs() const { return d->bufferText(DaemonTrace); }
void HVBackupProgressLogger::setMDaemonTraceMsgs(const QString &text) { d->setBufferText(DaemonTrace, text); }
QString HVBackupProgressLogger::mScheduleTraceMsgs() const { return d->bufferText(ScheduleTrace); }
void HVBackupProgressLogger::setMScheduleTraceMsgs(const QString &text) { d->setBufferText(ScheduleTrace, text); }
