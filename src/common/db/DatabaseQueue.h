#pragma once
// DatabaseQueue: one database connection owned by one worker thread. Callers
// on any thread hand it blocks; the worker runs them one after another, in
// the order they were handed over, each with the connection. The connection
// is never touched by any other thread.
//
//   auto queue = DatabaseQueue::databaseQueueWithPath(path);   // plain
//   queue->inTransaction([&](Database &db, bool &rollback) {
//       rollback = !db.executeUpdate("INSERT INTO t (NAME) VALUES (?)", {name});
//   });
//
// Synchronous calls (inDatabase, inTransaction) wait until their block has
// run and report whether it ran. A synchronous call made from a block that
// is running on this queue's worker runs its block at once, inline, rather
// than waiting on itself. Asynchronous calls (inDatabaseAsync) return at
// once and can report back, on the thread of a given QObject, when the block
// has run (or was dropped).
//
// Opening: the plain factory and initWithPath(path) open without a key; the
// keyed factory and initWithPath(path, flag) apply the system's database
// passphrase whatever the flag says (every database opened that way is
// encrypted alike). Both open read-write and create the file when absent
// (flags 6) with the given mode, and fail (null / false) when the open
// fails, including when the key does not read the file.
//
// The stop flag: an owner that abandons a queue sets it just before closing
// and dropping the queue. It only marks the queue (for whoever reads
// stopOperations()): the queue itself runs everything handed to it until
// it is closed, so a write handed over before the owner gave up is not
// lost without a word.
//
// Closing: close() runs after everything handed over before it, closes the
// connection on the worker and ends the worker; later calls return false.
// The destructor closes. Do not wait on another queue's synchronous call
// from a block while that queue waits on this one: like any two locks taken
// in opposite orders, that deadlocks.
#include "db/Database.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <sys/types.h>

class DatabaseQueue {
public:
    using Block = std::function<void(Database &db)>;
    // The block sets rollback to undo the transaction.
    using TransactionBlock = std::function<void(Database &db, bool &rollback)>;
    // true when the block ran, false when it was dropped (queue closed).
    using Completion = std::function<void(bool ran)>;

    DatabaseQueue();
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue &) = delete;
    DatabaseQueue &operator=(const DatabaseQueue &) = delete;

    // ---- Creation -----------------------------------------------------------
    // A plain queue (no key), or null when the open fails.
    static std::shared_ptr<DatabaseQueue> databaseQueueWithPath(const QString &path,
                                                                mode_t mode = Database::kDefaultFileMode);
    // A keyed queue, or null when the open fails. The flag does not change
    // anything: the passphrase is always applied.
    static std::shared_ptr<DatabaseQueue> databaseQueueWithPath(const QString &path, bool isEncrypted,
                                                                mode_t mode = Database::kDefaultFileMode);

    // Clear the stop flag and open: plain, flags 6.
    bool initWithPath(const QString &path, mode_t mode = Database::kDefaultFileMode);
    // Clear the stop flag and open: keyed, flags 6.
    bool initWithPath(const QString &path, bool isEncrypted, mode_t mode = Database::kDefaultFileMode);
    // Open with explicit flags: plain.
    bool initWithPathFlags(const QString &path, int flags, mode_t mode = Database::kDefaultFileMode);
    // Why the last init failed (the connection's error); empty after one
    // that succeeded.
    QString openError() const { return mOpenError; }
    // Open with explicit flags, then apply the passphrase (whatever the flag).
    bool initWithPathFlagsAndIsEncrypted(const QString &path, int flags, bool isEncrypted,
                                         mode_t mode = Database::kDefaultFileMode);

    QString path() const { return mPath; }
    int openFlags() const { return mOpenFlags; }
    // True from a successful initialisation until close().
    bool isOpen() const;
    // True when the calling thread is this queue's worker.
    bool isCurrentThread() const;

    // ---- Work ---------------------------------------------------------------
    // Runs the block with the connection and waits for it; false when it did
    // not run.
    bool inDatabase(const Block &block);
    // "begin exclusive transaction", the block, then commit, or rollback when
    // the block set the flag. True only when the transaction committed; false
    // when it did not run, could not begin, was rolled back or failed to
    // commit (a failed commit is rolled back).
    bool inTransaction(const TransactionBlock &block);
    // Hands the block over and returns at once. When a completion is given it
    // is called once, with whether the block ran: on context's thread when a
    // context is given (and not if the context is gone by then), else on the
    // worker.
    void inDatabaseAsync(Block block, QObject *context = nullptr, Completion completion = {});

    // Runs after all earlier work; closes the connection and ends the worker.
    void close();

    // ---- Stop flag ----------------------------------------------------------
    bool stopOperations() const;
    void setStopOperations(bool stop);

private:
    struct Worker;
    bool start(const QString &path, int flags, bool keyed, mode_t mode);
    // Shuts the worker down and joins it (detaches it when called on it).
    void retire();
    // Runs task on the worker and waits (inline when already on it); false
    // when the worker no longer takes work.
    bool runSync(const std::function<void()> &task);

    QString mPath;
    QString mOpenError;
    int mOpenFlags = 0;
    // Always present (it also holds the stop flag); replaced by each
    // initialisation.
    std::shared_ptr<Worker> mWorker;
};
