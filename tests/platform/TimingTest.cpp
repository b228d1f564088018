#include "platform/Timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using Timing::FakeClock;
using Timing::Timer;

namespace {

// Sets SOLVANE_TIME_SCALE for one scope.
class ScaleEnv {
public:
    explicit ScaleEnv(const char *value)
    {
        mHad = qEnvironmentVariableIsSet("SOLVANE_TIME_SCALE");
        mOld = qgetenv("SOLVANE_TIME_SCALE");
        if (value)
            qputenv("SOLVANE_TIME_SCALE", value);
        else
            qunsetenv("SOLVANE_TIME_SCALE");
    }
    ~ScaleEnv()
    {
        if (mHad)
            qputenv("SOLVANE_TIME_SCALE", mOld);
        else
            qunsetenv("SOLVANE_TIME_SCALE");
    }

private:
    bool mHad = false;
    QByteArray mOld;
};

// Runs the event loop until done() or a generous guard time; whether done.
template <typename Done>
bool spinUntil(Done done, int guardMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < guardMs) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

class FakeTime : public ::testing::Test {
protected:
    void SetUp() override { Timing::setClock(&fake); }
    void TearDown() override { Timing::setClock(nullptr); }
    FakeClock fake{QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC)};
};

} // namespace

TEST_F(FakeTime, TheClockMovesOnlyWhenAdvanced)
{
    const QDateTime start = Timing::now();
    const qint64 mono = Timing::monotonicMs();
    EXPECT_EQ(start, QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(Timing::now(), start);
    fake.advance(1500);
    EXPECT_EQ(Timing::now(), start.addMSecs(1500));
    EXPECT_EQ(Timing::monotonicMs(), mono + 1500);
    Timing::sleepMs(250);
    EXPECT_EQ(Timing::monotonicMs(), mono + 1750);
    fake.advance(-100);   // never backwards
    EXPECT_EQ(Timing::monotonicMs(), mono + 1750);

    // Setting the wall clock leaves the monotonic clock alone.
    const QDateTime later(QDate(2030, 6, 1), QTime(8, 30), Qt::UTC);
    fake.setNow(later);
    EXPECT_EQ(Timing::now(), later);
    EXPECT_EQ(Timing::monotonicMs(), mono + 1750);
    fake.advance(10);
    EXPECT_EQ(Timing::now(), later.addMSecs(10));
}

TEST_F(FakeTime, TimersFireInDeadlineOrderAtTheirDeadlines)
{
    QStringList fired;
    QList<qint64> firedAt;
    const qint64 t0 = Timing::monotonicMs();
    Timer a, b, c, d;
    for (auto [timer, name, ms] : {std::tuple{&a, "a30", 30}, std::tuple{&b, "b10", 10}, std::tuple{&c, "c20", 20},
                                  std::tuple{&d, "d10", 10}}) {
        timer->setSingleShot(true);
        QObject::connect(timer, &Timer::timeout, [&, name = QString(name)] {
            fired << name;
            firedAt << Timing::monotonicMs() - t0;
        });
        timer->start(ms);
    }
    EXPECT_TRUE(a.isActive());
    fake.advance(9);
    EXPECT_TRUE(fired.isEmpty());
    fake.advance(1);   // exactly at the deadline
    EXPECT_EQ(fired, (QStringList{"b10", "d10"}));
    fake.advance(100);
    EXPECT_EQ(fired, (QStringList{"b10", "d10", "c20", "a30"}));
    EXPECT_EQ(firedAt, (QList<qint64>{10, 10, 20, 30}));
    EXPECT_EQ(Timing::monotonicMs() - t0, 110);
    EXPECT_FALSE(a.isActive());
    EXPECT_FALSE(b.isActive());
}

TEST_F(FakeTime, ARepeatingTimerFiresKTimesOverKIntervals)
{
    Timer t;
    EXPECT_FALSE(t.isSingleShot());
    int count = 0;
    QObject::connect(&t, &Timer::timeout, [&] { ++count; });
    t.start(100);
    EXPECT_EQ(t.interval(), 100);
    fake.advance(500);
    EXPECT_EQ(count, 5);
    for (int i = 0; i < 30; ++i)
        fake.advance(10);
    EXPECT_EQ(count, 8);
    EXPECT_TRUE(t.isActive());
    t.stop();
    fake.advance(1000);
    EXPECT_EQ(count, 8);
    EXPECT_FALSE(t.isActive());

    // A new interval on an active timer restarts it from now.
    t.start(100);
    fake.advance(50);
    t.setInterval(200);
    fake.advance(199);
    EXPECT_EQ(count, 8);
    fake.advance(1);
    EXPECT_EQ(count, 9);
}

TEST_F(FakeTime, TimersPassedBySleepFireAtTheNextAdvance)
{
    Timer t;
    t.setSingleShot(true);
    int count = 0;
    QObject::connect(&t, &Timer::timeout, [&] { ++count; });
    t.start(100);
    Timing::sleepMs(500);
    EXPECT_EQ(count, 0);
    fake.advance(0);
    EXPECT_EQ(count, 1);
}

TEST_F(FakeTime, StoppingOrDestroyingInsideACallbackIsSafe)
{
    Timer repeating;
    int count = 0;
    QObject::connect(&repeating, &Timer::timeout, [&] {
        if (++count == 3)
            repeating.stop();
    });
    repeating.start(10);

    auto *doomed = new Timer;
    int doomedCount = 0;
    QObject::connect(doomed, &Timer::timeout, [&] {
        ++doomedCount;
        delete doomed;
        doomed = nullptr;
    });
    doomed->start(15);

    // One timer destroying another that is due in the same advance.
    auto *victim = new Timer;
    victim->setSingleShot(true);
    bool victimFired = false;
    QObject::connect(victim, &Timer::timeout, [&] { victimFired = true; });
    victim->start(26);
    Timer killer;
    killer.setSingleShot(true);
    QObject::connect(&killer, &Timer::timeout, [&] {
        delete victim;
        victim = nullptr;
    });
    killer.start(25);

    fake.advance(1000);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(repeating.isActive());
    EXPECT_EQ(doomedCount, 1);
    EXPECT_EQ(doomed, nullptr);
    EXPECT_FALSE(victimFired);
    EXPECT_EQ(victim, nullptr);
}

TEST_F(FakeTime, TimersStartedInsideCallbacksFireInTheSameAdvanceWhenDue)
{
    QStringList fired;
    Timer first, within, beyond;
    for (Timer *t : {&first, &within, &beyond})
        t->setSingleShot(true);
    QObject::connect(&first, &Timer::timeout, [&] {
        fired << "first";
        within.start(40);    // due at 50, inside the advance
        beyond.start(100);   // due at 110, past it
        Timing::singleShot(0, nullptr, [&] { fired << "zero"; });
    });
    QObject::connect(&within, &Timer::timeout, [&] { fired << "within"; });
    QObject::connect(&beyond, &Timer::timeout, [&] { fired << "beyond"; });
    first.start(10);
    fake.advance(100);
    EXPECT_EQ(fired, (QStringList{"first", "zero", "within"}));
    EXPECT_TRUE(beyond.isActive());
    fake.advance(10);
    EXPECT_EQ(fired, (QStringList{"first", "zero", "within", "beyond"}));
}

TEST_F(FakeTime, SingleShotRespectsItsContext)
{
    int plain = 0, live = 0, dead = 0;
    QObject alive;
    auto *gone = new QObject;
    Timing::singleShot(100, nullptr, [&] { ++plain; });
    Timing::singleShot(100, &alive, [&] { ++live; });
    Timing::singleShot(100, gone, [&] { ++dead; });
    delete gone;
    fake.advance(99);
    EXPECT_EQ(plain + live + dead, 0);
    fake.advance(1);
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(dead, 0);
    fake.advance(1000);
    EXPECT_EQ(plain, 1);   // once only
}

TEST_F(FakeTime, ADestroyedTimerNeverFires)
{
    int count = 0;
    {
        Timer t;
        QObject::connect(&t, &Timer::timeout, [&] { ++count; });
        t.start(10);
    }
    fake.advance(100);
    EXPECT_EQ(count, 0);
}

TEST_F(FakeTime, TheClockMayBeReadFromOtherThreadsWhileAdvancing)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> wentBack{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        qint64 last = 0;
        while (!stop) {
            const qint64 m = Timing::monotonicMs();
            const QDateTime n = Timing::now();
            if (m < last || !n.isValid())
                wentBack = true;
            last = m;
            ++reads;
        }
    });
    Timer t;
    int count = 0;
    QObject::connect(&t, &Timer::timeout, [&] { ++count; });
    t.start(1);
    for (int i = 0; i < 2000; ++i)
        fake.advance(1);
    while (reads < 100)
        QThread::yieldCurrentThread();
    stop = true;
    reader.join();
    EXPECT_FALSE(wentBack);
    EXPECT_EQ(count, 2000);
}

TEST(Timing, DestroyingTheFakeClockDetachesTimersAndRestoresTheSystemClock)
{
    Timer t;
    {
        FakeClock fake;
        Timing::setClock(&fake);
        t.start(10);
        EXPECT_TRUE(t.isActive());
    }
    EXPECT_FALSE(t.isActive());
    EXPECT_EQ(dynamic_cast<FakeClock *>(&Timing::clock()), nullptr);
    t.stop();   // harmless
}

TEST(Timing, SetClockNullRestoresTheSystemClock)
{
    FakeClock fake(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    Timing::setClock(&fake);
    EXPECT_EQ(&Timing::clock(), &fake);
    EXPECT_EQ(Timing::now().date().year(), 2001);
    Timing::setClock(nullptr);
    EXPECT_NE(&Timing::clock(), &fake);
    EXPECT_LT(qAbs(Timing::now().secsTo(QDateTime::currentDateTime())), 60);
    const qint64 a = Timing::monotonicMs();
    const qint64 b = Timing::monotonicMs();
    EXPECT_GE(b, a);
}

TEST(Timing, SystemClockTimerFiresOnTheEventLoop)
{
    ScaleEnv scale(nullptr);
    Timer single;
    single.setSingleShot(true);
    int singleCount = 0;
    QObject::connect(&single, &Timer::timeout, [&] { ++singleCount; });
    single.start(5);
    EXPECT_TRUE(single.isActive());

    Timer repeating;
    int repeats = 0;
    QObject::connect(&repeating, &Timer::timeout, [&] { ++repeats; });
    repeating.start(2);

    EXPECT_TRUE(spinUntil([&] { return singleCount >= 1 && repeats >= 3; }));
    EXPECT_EQ(singleCount, 1);
    EXPECT_FALSE(single.isActive());
    repeating.stop();
    EXPECT_FALSE(repeating.isActive());
}

// A wait shorter than the system timers' millisecond still lasts its
// microseconds, each time, and the event loop goes on meanwhile; a fake
// clock fires it at the millisecond it falls in.
TEST(Timing, AMicrosecondWaitLastsItsTimeWithoutHoldingTheLoop)
{
    ScaleEnv scale(nullptr);
    Timer wait;
    constexpr qint64 kUs = 300;
    std::vector<qint64> lasted;
    qint64 startedUs = 0;
    QObject::connect(&wait, &Timer::timeout, [&] {
        lasted.push_back(Timing::monotonicUs() - startedUs);
        if (lasted.size() < 50) {
            startedUs = Timing::monotonicUs();
            wait.startUs(kUs);
        }
    });
    int otherWork = 0;
    Timer other;
    QObject::connect(&other, &Timer::timeout, [&] { ++otherWork; });
    other.start(0);
    startedUs = Timing::monotonicUs();
    wait.startUs(kUs);
    ASSERT_TRUE(spinUntil([&] { return lasted.size() == 50; }));
    other.stop();
    for (qint64 us : lasted)
        EXPECT_GE(us, kUs);
    EXPECT_GT(otherWork, 0) << "the loop served nothing else while waiting";
    EXPECT_TRUE(wait.isSingleShot());

    FakeClock fake;
    Timing::setClock(&fake);
    int fired = 0;
    Timer faked;
    QObject::connect(&faked, &Timer::timeout, [&] { ++fired; });
    faked.startUs(2500);
    fake.advance(1);
    EXPECT_EQ(fired, 0);
    fake.advance(1);
    EXPECT_EQ(fired, 1);
    faked.startUs(100);
    fake.advance(0);
    EXPECT_EQ(fired, 2);
    fake.advance(10);
    EXPECT_EQ(fired, 2);
    Timing::setClock(nullptr);
}

TEST(Timing, SystemClockSingleShotRespectsItsContext)
{
    bool plain = false, live = false, dead = false;
    QObject alive;
    auto *gone = new QObject;
    Timing::singleShot(1, nullptr, [&] { plain = true; });
    Timing::singleShot(1, &alive, [&] { live = true; });
    Timing::singleShot(1, gone, [&] { dead = true; });
    delete gone;
    bool last = false;
    Timing::singleShot(20, &alive, [&] { last = true; });
    EXPECT_TRUE(spinUntil([&] { return plain && live && last; }));
    EXPECT_FALSE(dead);
}

TEST(Timing, TimeScaleParsing)
{
    {
        ScaleEnv e(nullptr);
        EXPECT_EQ(Timing::timeScale(), 1.0);
    }
    const std::pair<const char *, double> cases[] = {{"10", 10.0}, {"2.5", 2.5}, {" 4 ", 4.0}, {"1", 1.0},
                                                     {"0.5", 0.5}, {"", 1.0},    {"abc", 1.0}, {"0", 1.0},
                                                     {"-3", 1.0},  {"inf", 1.0}, {"nan", 1.0}, {"10x", 1.0}};
    for (const auto &[text, expected] : cases) {
        ScaleEnv e(text);
        EXPECT_EQ(Timing::timeScale(), expected) << '"' << text << '"';
    }
}

TEST(Timing, TheScaleShortensSleepsAndTimers)
{
    ScaleEnv e("1000");
    QElapsedTimer t;
    t.start();
    Timing::sleepMs(3000);   // 3 ms
    EXPECT_LT(t.elapsed(), 2500);

    Timer timer;   // 60 s becomes 60 ms
    timer.setSingleShot(true);
    bool fired = false;
    QObject::connect(&timer, &Timer::timeout, [&] { fired = true; });
    timer.start(60000);
    EXPECT_EQ(timer.interval(), 60000);   // the interval keeps its nominal figure
    EXPECT_TRUE(spinUntil([&] { return fired; }, 20000));

    bool shot = false;
    QObject context;
    Timing::singleShot(30000, &context, [&] { shot = true; });
    EXPECT_TRUE(spinUntil([&] { return shot; }, 20000));
}
