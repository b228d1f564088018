#pragma once
// The checksum pass's runs of the storage-service utility and the one
// writer of their results.
#include "enumeration/DedupFileEnumeration.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Up to a number of utility runs go at once, each on a thread of its own.
// The pass hands its batches over ahead of the runs: up to as many batches
// as runs wait in a queue, and a run that ends starts the next queued one
// itself, so a run never waits for the pass's next page read (which waits
// for the index while a write goes on). Each run reads its own output into
// records on its thread. The results go to the one writer in the order they
// were read: the thread of a run whose results are read while nobody writes
// becomes the writer and writes every result waiting by then in one go, so
// runs that end while a write goes on are written together by the next one.
// At most kMostHeld results are read and not yet written at any time (each
// is some megabytes); a run whose utility has ended waits for a place before
// it reads its output, but it no longer holds a run's place, so the runs go
// on while the writer catches up, until the writer is a whole round of runs
// behind (kRoundsBehind). The folders whose seek id the pass has written are
// kept here, touched only by the writer. A run's failure leaves only its own
// files without checksums (and, when its runner failed, the rest of its
// batch, which is not run).
//
// The runs are numbered as they are handed over. A run is settled once its
// results are written (or it failed, or gave nothing); the rows through
// which every run handed over so far is settled are told to the pass
// (doneThrough), so that a backup may take those rows while later runs
// still go on.
class ChecksumWriteBehind {
public:
    // What one write is given: the results of the runs, in order.
    using Writer = std::function<void(std::vector<ChecksumRunResult> &results)>;
    // A run's reading of its output: its records, or nothing.
    using Reader = std::function<std::optional<ChecksumRunResult>()>;
    ChecksumWriteBehind(int runs, Writer writer, std::atomic<quint64> *doneThrough = nullptr)
        : mRuns(std::max(1, runs)), mWriter(std::move(writer)), mDoneThrough(doneThrough)
    {
    }
    ~ChecksumWriteBehind() { wait(); }

    // Queues the run; it starts once fewer than the allowed number are
    // going. Returns at once unless as many runs as may go already wait in
    // the queue, or the writer is far behind. The run returns the reading
    // of its output, or nothing when it failed. throughRowId, when not 0, is
    // the last index row the rows of this run and of every run before it
    // reach: once all of them are settled, those rows are done.
    void startRun(std::function<Reader()> run, quint64 throughRowId = 0)
    {
        std::unique_lock lock(mLock);
        mChanged.wait(lock, [this] {
            return mQueued.size() < size_t(mRuns) && mUnsettled.size() < size_t(kRoundsBehind * mRuns + kMostHeld);
        });
        joinEnded(lock);
        const quint64 id = mNextThread++;
        mUnsettled.emplace(id, RunRows{throughRowId, false});
        mQueued.emplace_back(id, std::move(run));
        launchQueued();
    }
    // Waits for every run and write started so far.
    void wait()
    {
        std::unique_lock lock(mLock);
        mChanged.wait(lock, [this] {
            return mQueued.empty() && mRunning == 0 && mReading == 0 && mHeld == 0 && !mWriting;
        });
        std::map<quint64, std::thread> threads;
        threads.swap(mThreads);
        mEnded.clear();
        lock.unlock();
        for (auto &t : threads)
            t.second.join();
    }
    // Waits as wait() does; true when a run was handed over since the last
    // call, whose writing may have been passed by the pages read meanwhile.
    bool settleAll()
    {
        wait();
        std::lock_guard lock(mLock);
        const bool any = mNextThread != mSettledAllThrough;
        mSettledAllThrough = mNextThread;
        return any;
    }
    // The rows through throughRowId need no run of their own (the rest of
    // a batch whose run failed is left for a later pass): they are done
    // once every run handed over before is settled.
    void passThrough(quint64 throughRowId)
    {
        std::lock_guard lock(mLock);
        const quint64 id = mNextThread++;
        mUnsettled.emplace(id, RunRows{throughRowId, true});
        settle(id);
    }
    QSet<QString> foldersWritten;
    int runsAtOnce() const { return mRuns; }

private:
    // Under the lock: starts queued runs while places are free.
    void launchQueued()
    {
        while (mRunning < mRuns && !mQueued.empty()) {
            const quint64 id = mQueued.front().first;
            std::function<Reader()> run = std::move(mQueued.front().second);
            mQueued.pop_front();
            ++mRunning;
            mThreads.emplace(id, std::thread([this, id, run = std::move(run)] { runThread(id, run); }));
        }
        mChanged.notify_all();
    }

    void runThread(quint64 id, const std::function<Reader()> &run)
    {
        Reader reader = run();
        std::unique_lock lock(mLock);
        --mRunning;
        // The next run starts before this one reads its output.
        launchQueued();
        bool waiting = false;
        if (reader) {
            ++mReading;
            mChanged.wait(lock, [this] { return mHeld < kMostHeld; });
            --mReading;
            ++mHeld;
            lock.unlock();
            std::optional<ChecksumRunResult> records = reader();
            lock.lock();
            if (records) {
                mWaiting.push_back(std::move(*records));
                mWaitingRuns.push_back(id);
                waiting = true;
            } else {
                --mHeld;
            }
        }
        if (!waiting)
            settle(id);
        while (!mWriting && !mWaiting.empty()) {
            std::vector<ChecksumRunResult> results;
            std::vector<quint64> runs;
            results.swap(mWaiting);
            runs.swap(mWaitingRuns);
            mWriting = true;
            lock.unlock();
            mWriter(results);
            lock.lock();
            mWriting = false;
            mHeld -= qsizetype(results.size());
            for (quint64 written : runs)
                settle(written);
            mChanged.notify_all();
            // The written results are freed outside the lock.
            lock.unlock();
            results.clear();
            lock.lock();
        }
        mEnded.push_back(id);
        mChanged.notify_all();
    }

    // Under the lock: the run is settled; the rows of the settled runs
    // that every earlier run is settled before are done.
    void settle(quint64 id)
    {
        if (auto it = mUnsettled.find(id); it != mUnsettled.end())
            it->second.settled = true;
        while (!mUnsettled.empty() && mUnsettled.begin()->second.settled) {
            const quint64 through = mUnsettled.begin()->second.throughRowId;
            if (mDoneThrough && through > mDoneThrough->load())
                mDoneThrough->store(through);
            mUnsettled.erase(mUnsettled.begin());
        }
    }
    // Threads whose run and write are over are joined as new runs start.
    void joinEnded(std::unique_lock<std::mutex> &lock)
    {
        std::vector<std::thread> ended;
        for (quint64 id : mEnded) {
            auto it = mThreads.find(id);
            if (it != mThreads.end()) {
                ended.push_back(std::move(it->second));
                mThreads.erase(it);
            }
        }
        mEnded.clear();
        lock.unlock();
        for (std::thread &t : ended)
            t.join();
        lock.lock();
    }

    static constexpr qsizetype kMostHeld = 4;
    // Runs handed over and not yet written, in rounds of runs at once.
    static constexpr int kRoundsBehind = 2;
    const int mRuns;
    const Writer mWriter;
    std::atomic<quint64> *const mDoneThrough;
    // Run number -> the row its rows reach (0: none of its own) and
    // whether it is settled; in the order the runs started.
    struct RunRows {
        quint64 throughRowId = 0;
        bool settled = false;
    };
    std::map<quint64, RunRows> mUnsettled;
    std::vector<quint64> mWaitingRuns;
    std::mutex mLock;
    std::condition_variable mChanged;
    int mRunning = 0;    // utility runs going
    int mReading = 0;    // runs waiting for a place to read their output
    qsizetype mHeld = 0; // results being read, waiting or being written
    bool mWriting = false;
    std::vector<ChecksumRunResult> mWaiting;
    std::deque<std::pair<quint64, std::function<Reader()>>> mQueued;
    quint64 mNextThread = 0;
    quint64 mSettledAllThrough = 0;
    std::map<quint64, std::thread> mThreads;
    std::vector<quint64> mEnded;
};
