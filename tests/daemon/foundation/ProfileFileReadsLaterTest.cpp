// later(): a read below a home answered on the caller's thread, bounded by
// a deadline that must not outlive the answer.
#include "foundation/ProfileFileReads.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>

#include <unistd.h>

namespace {

// Counts the timer events delivered on this thread to anything but one
// object (the timer that ends the wait).
class TimerEventCount : public QObject {
public:
    explicit TimerEventCount(const QObject *except) : mExcept(except) { qApp->installEventFilter(this); }
    ~TimerEventCount() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && watched != mExcept)
            ++count;
        return false;
    }

private:
    const QObject *mExcept;
};

TEST(ProfileFileReadsLater, AnAnsweredReadLeavesNoDeadlineToWakeTheThreadAndALateOneAnswersNoneOnce)
{
    struct Case {
        const char *what;
        int workMs;         // how long the read takes
        qint64 waitMs;      // its bound
        bool answersValue;  // the value, or none at the bound
    };
    const Case cases[] = {
        {"a read that returns at once", 0, 300, true},
        {"a read slower than its bound", 1500, 200, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QObject context;
        int answers = 0;
        std::optional<int> got;
        ProfileFileReads::later(
            ::getuid(), &context,
            [ms = c.workMs] {
                if (ms > 0)
                    ::usleep(useconds_t(ms) * 1000);
                return 7;
            },
            std::function<void(std::optional<int>)>([&](std::optional<int> value) {
                got = value;
                ++answers;
            }),
            c.waitMs);
        QElapsedTimer waited;
        waited.start();
        while (answers == 0 && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_EQ(answers, 1);
        EXPECT_EQ(got.has_value(), c.answersValue);
        // Well past the bound and the slow read's end: nothing more is
        // answered, and no timer of the read is left to fire.
        QTimer end;
        end.setSingleShot(true);
        TimerEventCount stray(&end);
        QEventLoop loop;
        QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
        end.start(std::chrono::milliseconds(c.waitMs * 3 + c.workMs + 500));
        loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(stray.count, 0) << "the read's deadline fired after its answer";
    }
}

// A uid's reads past its bound of threads wait their turn within their own
// deadline instead of being refused: a window's burst of frames, each
// proven by a read, must not be refused while its user's disk is merely
// busy. A read whose caller gave up never runs, and past the waiting bound
// a read is refused at once.
TEST(ProfileFileReadsLater, ReadsPastTheUidsThreadsWaitTheirTurnAndOnlyTheirDeadlineEndsThem)
{
    // A uid of its own, so that no other read of this process counts.
    const uid_t uid = 4242001;
    // Shared with the reads, which may outlive a failed test.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ran = std::make_shared<std::atomic<int>>(0);
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { flag->store(true); }
    } releaseAtEnd{release};
    QObject context;
    int answered = 0;
    std::map<int, std::optional<int>> got;
    auto read = [&](int id, qint64 waitMs, bool blocks) {
        ProfileFileReads::later(
            uid, &context,
            [release, ran, id, blocks] {
                ++*ran;
                while (blocks && !release->load())
                    ::usleep(5000);
                return id;
            },
            std::function<void(std::optional<int>)>([&, id](std::optional<int> value) {
                got[id] = value;
                ++answered;
            }),
            waitMs);
    };
    auto waitFor = [&](int count, qint64 ms) {
        QElapsedTimer waited;
        waited.start();
        while (answered < count && waited.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    };
    // Three reads hold the uid's threads; a fourth with a short bound gives
    // up, then the waiting bound fills, and one more is refused at once.
    for (int id = 1; id <= ProfileFileReads::kOutstandingPerUid; ++id)
        read(id, 60000, true);
    read(100, 200, false);
    waitFor(1, 30000);
    ASSERT_EQ(answered, 1);
    EXPECT_FALSE(got.at(100).has_value()) << "the read that waited past its deadline";
    for (int id = 0; id < ProfileFileReads::kWaitingPerUid; ++id)
        read(200 + id, 60000, false);
    QElapsedTimer refused;
    refused.start();
    read(999, 60000, false);
    waitFor(2, 30000);
    ASSERT_EQ(answered, 2);
    EXPECT_FALSE(got.at(999).has_value());
    EXPECT_LT(refused.elapsed(), 20000) << "refused at once, not at its deadline";
    // The held reads return: every waiting read is answered with its value,
    // and the one whose caller gave up never ran.
    release->store(true);
    const int all = 2 + ProfileFileReads::kOutstandingPerUid + ProfileFileReads::kWaitingPerUid;
    waitFor(all, 60000);
    ASSERT_EQ(answered, all);
    for (int id = 1; id <= ProfileFileReads::kOutstandingPerUid; ++id)
        EXPECT_EQ(got.at(id), std::optional<int>(id));
    for (int id = 0; id < ProfileFileReads::kWaitingPerUid; ++id)
        EXPECT_EQ(got.at(200 + id), std::optional<int>(200 + id));
    EXPECT_EQ(ran->load(), ProfileFileReads::kOutstandingPerUid + ProfileFileReads::kWaitingPerUid);
}

} // namespace
