#include "db/DatabaseQueue.h"

#include <QDebug>
#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

// The worker: a thread, its task list and the connection it owns. Tasks and
// the thread hold it by shared pointer, so it outlives a queue that is
// destroyed from inside one of its own blocks.
struct DatabaseQueue::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    // Only a started worker takes work, so nothing waits on a thread that
    // does not exist.
    bool accepting = false;
    std::atomic<bool> opened{false};
    std::atomic<bool> stop{false};
    std::thread thread;
    std::thread::id id;
    std::unique_ptr<Database> db;

    bool post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!accepting)
                return false;
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
        return true;
    }

    void shutDown()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            accepting = false;
        }
        wake.notify_one();
    }

    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return !tasks.empty() || !accepting; });
                if (tasks.empty())
                    break;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
        opened = false;
        if (db)
            db->close();
    }
};

namespace {

// Delivers a completion on the thread of a context object without ever
// touching the object after it is gone: the object's destruction waits on
// the lock while a delivery is being posted, and removes what was posted.
struct ContextRelay {
    std::mutex mutex;
    QObject *target = nullptr;
    QMetaObject::Connection watch;
};

} // namespace

DatabaseQueue::DatabaseQueue() : mWorker(std::make_shared<Worker>()) {}

DatabaseQueue::~DatabaseQueue()
{
    retire();
}

void DatabaseQueue::retire()
{
    mWorker->shutDown();
    if (mWorker->thread.joinable()) {
        // Retired from one of its own blocks: the worker ends by itself once
        // that block returns, and keeps itself alive until then.
        if (std::this_thread::get_id() == mWorker->id)
            mWorker->thread.detach();
        else
            mWorker->thread.join();
    }
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::databaseQueueWithPath(const QString &path, mode_t mode)
{
    auto queue = std::make_shared<DatabaseQueue>();
    if (!queue->initWithPath(path, mode))
        return nullptr;
    return queue;
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::databaseQueueWithPath(const QString &path, bool isEncrypted, mode_t mode)
{
    auto queue = std::make_shared<DatabaseQueue>();
    if (!queue->initWithPath(path, isEncrypted, mode))
        return nullptr;
    return queue;
}

bool DatabaseQueue::initWithPath(const QString &path, mode_t mode)
{
    return start(path, Database::kDefaultOpenFlags, false, mode);
}

bool DatabaseQueue::initWithPath(const QString &path, bool isEncrypted, mode_t mode)
{
    return initWithPathFlagsAndIsEncrypted(path, Database::kDefaultOpenFlags, isEncrypted, mode);
}

bool DatabaseQueue::initWithPathFlags(const QString &path, int flags, mode_t mode)
{
    return start(path, flags, false, mode);
}

bool DatabaseQueue::initWithPathFlagsAndIsEncrypted(const QString &path, int flags, bool /*isEncrypted*/, mode_t mode)
{
    // Every database opened this way shares the one passphrase, whatever the
    // caller's flag, so that all its readers open it alike.
    return start(path, flags, true, mode);
}

bool DatabaseQueue::start(const QString &path, int flags, bool keyed, mode_t mode)
{
    if (isOpen())
        return false;
    retire();

    // A fresh worker: the stop flag starts cleared.
    auto worker = std::make_shared<Worker>();
    worker->db = std::make_unique<Database>(path);
    worker->db->mOwnedByOneThread = true;
    worker->accepting = true;
    worker->thread = std::thread([worker] { worker->run(); });
    worker->id = worker->thread.get_id();
    mWorker = worker;
    mPath = path;
    mOpenFlags = flags;

    bool opened = false;
    runSync([&] {
        opened = keyed ? worker->db->openConnection(flags, mode, true) : worker->db->openWithFlags(flags, mode);
        mOpenError = opened ? QString() : worker->db->lastErrorMessage();
    });
    if (!opened) {
        close();
        return false;
    }
    worker->opened = true;
    return true;
}

bool DatabaseQueue::isOpen() const
{
    std::lock_guard<std::mutex> lock(mWorker->mutex);
    return mWorker->opened && mWorker->accepting;
}

bool DatabaseQueue::isCurrentThread() const
{
    return mWorker->thread.joinable() && std::this_thread::get_id() == mWorker->id;
}

bool DatabaseQueue::stopOperations() const
{
    return mWorker->stop.load();
}

void DatabaseQueue::setStopOperations(bool stop)
{
    mWorker->stop.store(stop);
}

bool DatabaseQueue::runSync(const std::function<void()> &task)
{
    if (isCurrentThread()) {
        task();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The caller waits below, so the task may be referred to, not copied.
    const std::function<void()> *work = &task;
    if (!mWorker->post([work, done] {
            try {
                (*work)();
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        }))
        return false;
    finished.get();
    return true;
}

bool DatabaseQueue::inDatabase(const Block &block)
{
    Worker *worker = mWorker.get();
    bool ran = false;
    runSync([&] {
        if (!worker->db->isOpen())
            return;
        block(*worker->db);
        ran = true;
    });
    return ran;
}

bool DatabaseQueue::inTransaction(const TransactionBlock &block)
{
    Worker *worker = mWorker.get();
    bool committed = false;
    runSync([&] {
        if (!worker->db->isOpen())
            return;
        Database &db = *worker->db;
        if (!db.beginTransaction())
            return;
        // Undoes the transaction while keeping the error that caused it.
        auto undo = [&db] {
            const int code = db.lastErrorCode();
            const QString message = db.lastErrorMessage();
            db.rollback();
            db.setError(code, message);
        };
        bool rollback = false;
        try {
            block(db, rollback);
        } catch (...) {
            undo();
            throw;
        }
        if (rollback) {
            undo();
            return;
        }
        if (db.commit())
            committed = true;
        else if (db.isInTransaction())
            undo();
    });
    return committed;
}

void DatabaseQueue::inDatabaseAsync(Block block, QObject *context, Completion completion)
{
    std::function<void(bool)> report;
    if (completion && context) {
        auto relay = std::make_shared<ContextRelay>();
        relay->target = context;
        relay->watch = QObject::connect(
            context, &QObject::destroyed,
            [relay] {
                std::lock_guard<std::mutex> lock(relay->mutex);
                relay->target = nullptr;
            });
        report = [relay, completion](bool ran) {
            std::lock_guard<std::mutex> lock(relay->mutex);
            if (!relay->target)
                return;
            QMetaObject::invokeMethod(
                relay->target,
                [relay, completion, ran] {
                    QObject::disconnect(relay->watch);
                    completion(ran);
                },
                Qt::QueuedConnection);
        };
    } else if (completion) {
        report = completion;
    }

    std::shared_ptr<Worker> worker = mWorker;
    const bool posted = worker->post([worker, block = std::move(block), report] {
        bool ran = false;
        if (worker->db->isOpen()) {
            try {
                block(*worker->db);
                ran = true;
            } catch (const std::exception &e) {
                qWarning() << "A database block failed:" << e.what();
            } catch (...) {
                qWarning() << "A database block failed";
            }
        }
        if (report)
            report(ran);
    });
    if (!posted && report)
        report(false);
}

void DatabaseQueue::close()
{
    mWorker->shutDown();
    if (mWorker->thread.joinable() && std::this_thread::get_id() != mWorker->id)
        mWorker->thread.join();
}
