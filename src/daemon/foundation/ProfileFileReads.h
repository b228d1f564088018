#pragma once
// What the daemon reads from a profile's own files. A path below the
// profile's home is a file that user controls: it is read through the one
// safe reader (OwnFileReader: no link, no FIFO or device, the user's own
// file or one the daemon left there, a size cap). Any other path the file
// registry names is the daemon's own (under /var/lib/solvane) and is read
// as it is.
//
// Like every read of a user's file, these may block, and for good: a hung
// network share or a FUSE mount the user made can hold read(), or even a
// lookup, forever. None of them belongs on the daemon's main thread, which
// serves every user: a read below a home made there is traced ("A read
// below a home on the main thread"), so that each such caller shows. A
// caller there hands the read to later(), a worker that waits on another
// user's files to bounded(), so that a read that never returns costs only
// the thread it runs on.
#include "platform/OwnFileReader.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>

#include <sys/types.h>

namespace ProfileFileReads {

// How long a caller waits for a read below a home before it goes on
// without it. A real disk, even a busy one, answers a small file well
// within this; what does not is a share or mount that hangs.
constexpr qint64 kReadWaitMs = 10000;
// Reads below one uid's home that may be outstanding at once (running, or
// stuck for good): one user's hung mount holds at most this many threads,
// and never the threads the others' reads run on. Past this the uid's
// reads wait for one of them, up to kWaitingPerUid, each within its
// caller's bound; past that they are refused at once.
constexpr int kOutstandingPerUid = 3;
constexpr int kWaitingPerUid = 64;

// Names in the daemon trace each path read below a home on the main
// thread, once. The composition installs it before the first start-up step.
void watchMainThreadReads();

namespace detail {
// Starts job on a thread of its own (a new one, or one whose last job
// returned: never one a job still holds), counted against uid until it
// returns; when uid has kOutstandingPerUid jobs outstanding, job waits to
// run after one of them, on its thread, unless abandoned is set by then;
// false (nothing started or kept) when kWaitingPerUid already wait.
bool startCounted(uid_t uid, std::function<void()> job, std::shared_ptr<std::atomic<bool>> abandoned = nullptr);
QString refusedText(uid_t uid);
QString lateText(uid_t uid);
} // namespace detail

// For a worker: work() (which reads below the home of uid) on a thread of
// its own, waited for at most waitMs. None, with *why, when it did not
// return in time (it is left to end, or not, on its own thread) or when
// uid's reads are already at their bound.
template <typename Work, typename T = std::invoke_result_t<Work>>
std::optional<T> bounded(uid_t uid, Work work, QString *why = nullptr, qint64 waitMs = kReadWaitMs)
{
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        std::optional<T> value;
    };
    auto state = std::make_shared<State>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    const bool started = detail::startCounted(
        uid,
        [state, work = std::move(work)]() mutable {
            T value = work();
            std::lock_guard<std::mutex> lock(state->lock);
            state->value = std::move(value);
            state->ended.notify_all();
        },
        abandoned);
    if (!started) {
        if (why)
            *why = detail::refusedText(uid);
        return std::nullopt;
    }
    std::unique_lock<std::mutex> lock(state->lock);
    if (!state->ended.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return state->value.has_value(); })) {
        // Not run yet, it need not run at all.
        abandoned->store(true);
        if (why)
            *why = detail::lateText(uid);
        return std::nullopt;
    }
    return std::move(state->value);
}

// For the main thread: work() (which reads below the home of uid) on a
// thread of its own, then done(value) on context's thread; done(none)
// there instead when it has not returned within waitMs or uid's reads are
// at their bound. done is called once, never from within later().
template <typename Work, typename T = std::invoke_result_t<Work>>
void later(uid_t uid, QObject *context, Work work, std::function<void(std::optional<T>)> done,
           qint64 waitMs = kReadWaitMs)
{
    // Only ever touched on context's thread.
    struct State {
        bool answered = false;
        // The bound on a stuck read; stopped by the answer, so that a read
        // that returned costs no wake-up of the thread when the bound ends
        // (the channel asks for a read at every registration).
        QPointer<QTimer> deadline;
        QMetaObject::Connection watch;
    };
    // The worker posts the value to context only while context is known to
    // live: its destruction (on its own thread) and the answer clear the
    // pointer under the lock the worker posts under, so a read that ends
    // while context is being destroyed never posts to freed memory.
    struct Target {
        std::mutex lock;
        QObject *object = nullptr;
    };
    auto target = std::make_shared<Target>();
    target->object = context;
    auto state = std::make_shared<State>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto answer = [state, target, abandoned, done = std::move(done)](std::optional<T> value) {
        if (state->answered)
            return;
        state->answered = true;
        abandoned->store(true);
        {
            std::lock_guard<std::mutex> guard(target->lock);
            target->object = nullptr;
        }
        QObject::disconnect(state->watch);
        if (QTimer *deadline = state->deadline.data()) {
            deadline->stop();
            deadline->deleteLater();
        }
        done(std::move(value));
    };
    state->watch = QObject::connect(context, &QObject::destroyed, [target] {
        std::lock_guard<std::mutex> guard(target->lock);
        target->object = nullptr;
    });
    const bool started = detail::startCounted(
        uid,
        [target, answer, work = std::move(work)]() mutable {
            std::optional<T> value(work());
            std::lock_guard<std::mutex> guard(target->lock);
            if (target->object)
                QMetaObject::invokeMethod(
                    target->object, [answer, value = std::move(value)]() mutable { answer(std::move(value)); },
                    Qt::QueuedConnection);
        },
        abandoned);
    if (!started) {
        QMetaObject::invokeMethod(context, [answer]() mutable { answer(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // Real time, whatever the test speed-up: a bound on a stuck read, not
    // a timer of the product's.
    if (QThread::currentThread() != context->thread()) {
        // Not on context's thread: the timer cannot be context's child, so
        // it is left to run out.
        QTimer::singleShot(std::chrono::milliseconds(waitMs), context, [answer]() mutable { answer(std::nullopt); });
        return;
    }
    auto *deadline = new QTimer(context);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, context, [answer]() mutable { answer(std::nullopt); });
    state->deadline = deadline;
    deadline->start(std::chrono::milliseconds(waitMs));
}

// A profile's own files read ahead on a worker, for main-thread code that
// then runs on them: the reads are done first, off the thread (a user's
// own hung mount holds only that worker), and the code's reads of these
// files, within a Scope, answer what the worker read, as the same reader
// read it (whichever reader: property lists, texts, flags, their stamps).
class ReadAhead {
public:
    // On a worker: every file in the profile's own folder
    // (<home>/.local/share/Solvane), its Accounts folder, the account's
    // folder within that and its Keys, and each of wanted whether it is
    // there or not; a name those folders did not hold then reads as
    // missing.
    static ReadAhead of(const QString &profile, const QString &account, const QStringList &wanted);
    // For reads that did not answer: a read of anything below the
    // profile's own folder answers none, with why, and touches nothing.
    static ReadAhead unanswered(const QString &profile, const QString &why);

    // A copy of the one in scope on this thread (none when none is): for
    // code that goes on there later, after a wait of its own, on the same
    // files.
    static std::shared_ptr<const ReadAhead> inScope();

    // While one lives, reads on its thread answer from ahead where it
    // holds the path; any other read is made as usual.
    class Scope {
    public:
        explicit Scope(const ReadAhead &ahead);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        const ReadAhead *mPrevious;
        OwnFileReader::Snapshot::Scope mFiles;
    };

    // How a path was read: for a profile (its owner's files or root's
    // too), or by the home that holds it.
    enum class Kind { OfProfile, OfProfileOwnersOnly, ByHome };
    struct Answer {
        QVariant value;
        QString why;
    };
    // Whether it holds the files of profile's account (read for them, and
    // answered).
    bool covers(const QString &profile, const QString &account) const
    {
        return !mUnanswered && profile == mProfile && account == mAccount;
    }

    // The answer held for a read of clean, if any.
    std::optional<Answer> answerFor(Kind kind, const QString &profile, const QString &clean) const;

private:
    QString mProfile;
    QString mAccount;
    QString mFolder; // standardized, with a trailing '/'
    std::optional<QString> mUnanswered;
    std::map<std::tuple<int, QString, QString>, Answer> mAnswers;
    // The files themselves, for every other reader of them.
    OwnFileReader::Snapshot mFiles;
};

// For the main thread, around code that sets up or ends a job of the
// profile's: the files such code reads (the account's sign-in, type, set,
// computer name, last login, proxy, and the rest of the profile's own
// property lists) are read ahead on a worker, counted against the home's
// owner; run() then runs on context's thread on what was read. Files that
// did not answer in time read as unreadable, with why. Off the main
// thread, or for a profile without a home, run() runs at once on the live
// files.
void runOnFilesReadAhead(QObject *context, const QString &profile, const QString &account, std::function<void()> run);

// For main-thread code that writes, opens or reads the profile's files
// below its home (listing details, a catalogue handed to the listing
// mirror, the schedules): work() on a worker counted against the home's
// owner, then done() on context's thread, answered false when it did not
// return within kReadWaitMs or the owner's reads are at their bound (work
// is then left to end, or not, on its own thread). What was read ahead for
// the caller stays in scope for done(). Both at once where the profile has
// no home or off the main thread. done is not called once context is gone.
void onWorkerBelowHome(QObject *context, const QString &profile, std::function<void()> work,
                       std::function<void(bool answered)> done);

// The property list at path for profile; invalid when it cannot be read
// (missing, refused, not a property list), with *why saying so. A file
// below the home is the profile's user's own or one root left there (one
// link, so no hard link of the user's to a file of root's); with
// ownersOnly, only the user's own.
QVariant readPropertyList(const QString &profile, const QString &path, QString *why = nullptr, bool ownersOnly = false);
// Its dictionary, or an empty map.
QVariantMap readDictionary(const QString &profile, const QString &path);

// For a caller that has only the path: a path below a home (the user
// database's, or "<home>/.local/share/Solvane/..." for a home it does not
// list) is read below that home as a file of its user, or one root left
// there; any other path (the daemon's own folders) as it is.
QVariant readPropertyListAt(const QString &path, QString *why = nullptr);
// Its dictionary, or an empty map.
QVariantMap readDictionaryAt(const QString &path);
// Held around every read, change and write of an account's newline names
// file: the walk, continuous protection and a backup's end each rewrite it,
// and a rewrite from an older read would bring back a name another removed.
std::mutex &newlineNamesFileLock();
// The bytes of a small file (a flag, a word, a short list) read the same
// way; none when it is missing or refused.
std::optional<QByteArray> readBytesAt(const QString &path, QString *why = nullptr,
                                      qint64 maxBytes = 4 * 1024 * 1024);
// Its text as UTF-8, or an empty string.
QString readTextAt(const QString &path);

// What one run of a utility may write that the daemon reads whole: a page
// of an account's list (4,000 rows, each up to a few KiB for the longest
// paths) fits many times over.
constexpr qint64 kRunFileMaxBytes = qint64(256) * 1024 * 1024;
// The bytes of a file that a utility the daemon started wrote in one of
// root's run folders (no user can write there, so none of the checks of a
// user's file apply, and its size is the utility's, not a user's). None,
// with *why, when it is missing, lies below a home, is a link, no regular
// file or not this process's own, or is larger than maxBytes: a file over
// the bound is an error for the caller, never read as empty.
std::optional<QByteArray> readRunFile(const QString &path, QString *why = nullptr, qint64 maxBytes = kRunFileMaxBytes);
// Whether something is at path, as the read ahead in scope found it, or
// as it is now.
bool existsAt(const QString &path);

// What a file looks like now, as far as a reader of it can tell without
// reading: "missing", or its identity, size and change times ("-" for no
// path). An empty stamp means "do not trust a stamp now": the file changed
// within the last two seconds, where a rewrite in place could keep size and
// (coarse) times, or it could not be looked at. A stat by path (below a
// home, only off the main thread), or what the read ahead in scope found.
QByteArray stampOf(const QString &path);

} // namespace ProfileFileReads
