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

} // namespace
