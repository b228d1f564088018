#pragma once
// Shared pieces of the runner tests: the scripted stand-in utility
// (fixtures/fake-utility.sh) in a test's own folder; loops that run the
// event loop, and a fake clock, until something has happened; and a test
// base that puts the daemon's account settings and a fake clock in place
// around each test.
#include "user/User.h"
#include "platform/Timing.h"
#include "settingskeys/Program.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

class FakeUtility {
public:
    explicit FakeUtility(const TestRoot &root) : mDir(root.path() + QStringLiteral("/fake-utility"))
    {
        QDir().mkpath(mDir);
        mProgram = mDir + QStringLiteral("/svvorn");
        QFile::copy(sourceDir() + QStringLiteral("/tests/common/fixtures/fake-utility.sh"), mProgram);
        QFile::setPermissions(mProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("FAKE_UTILITY_DIR", mDir.toLocal8Bit());
    }
    ~FakeUtility() { qunsetenv("FAKE_UTILITY_DIR"); }

    QString program() const { return mProgram; }
    QString dir() const { return mDir; }
    QString file(const QString &name) const { return mDir + u'/' + name; }

    // The shell lines of run n (0: every run without a script of its own).
    // Output goes to >&3, error output to >&4; wait_for NAME and signal NAME
    // meet the test.
    void script(int run, const QByteArray &lines) const
    {
        write(run == 0 ? QStringLiteral("run.sh") : QStringLiteral("run.%1.sh").arg(run), lines);
    }
    void write(const QString &name, const QByteArray &content) const
    {
        QFile f(file(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
    void touch(const QString &name) const { write(name, QByteArray()); }
    bool exists(const QString &name) const { return QFile::exists(file(name)); }

    int runs() const { return read(QStringLiteral("count")).trimmed().toInt(); }
    QStringList argv(int run) const
    {
        QString text = QString::fromUtf8(read(QStringLiteral("argv.%1").arg(run)));
        if (text.endsWith(u'\n'))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }
    QByteArray commandFile(int run) const { return read(QStringLiteral("cmdfile.%1").arg(run)); }
    QString password(int run) const { return QString::fromUtf8(read(QStringLiteral("password.%1").arg(run))); }
    qint64 pid(int run) const { return read(QStringLiteral("pid.%1").arg(run)).trimmed().toLongLong(); }

    QByteArray read(const QString &name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString mDir;
    QString mProgram;
};

// Runs the event loop until done() answers true or timeoutMs of real time
// have passed; with a fake clock, advances it by stepMs on every round.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs = 10000, Timing::FakeClock *clock = nullptr,
                      qint64 stepMs = 0)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done())
            return true;
        if (elapsed.elapsed() > timeoutMs)
            return false;
        if (clock && stepMs > 0)
            clock->advance(stepMs);
        QThread::msleep(2);
    }
}

// Runs the event loop for a while of real time (to see that nothing more
// comes), advancing a fake clock as spinUntil does.
inline void spinFor(int realMs, Timing::FakeClock *clock = nullptr, qint64 stepMs = 0)
{
    spinUntil([] { return false; }, realMs, clock, stepMs);
}

// The storage server the runner tests talk to: its name as the target
// carries it, its address, the account's port argument, a target, and that
// target with the address put in place of the name (as a retry after a
// failed lookup writes it).
namespace RunnerTarget {
inline const QString kName = QStringLiteral("store.example.test");
inline const QString kAddress = QStringLiteral("127.0.0.9");
inline const QString kPort = QStringLiteral("--port=443");
inline const QString kTarget = QStringLiteral("anna@store.example.test::home/");
inline const QString kPatchedTarget = QStringLiteral("anna@127.0.0.9::home/");
} // namespace RunnerTarget

// A test of a runner against the stand-in utility, in the daemon's form,
// with the account's port set to RunnerTarget::kPort and a fake clock that
// drives the runner's reads, pauses and delays.
class FakeUtilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        User::sharedUser()->resetToDefaults();
        User::sharedUser()->setPort(RunnerTarget::kPort);
        Timing::setClock(&clock);
    }
    void TearDown() override
    {
        Timing::setClock(nullptr);
        Program::setKind(ProgramKind::Daemon);
        User::sharedUser()->resetToDefaults();
    }

    // Runs until finished reaches expected, moving the clock 50 ms a round.
    bool runToFinish(const int &finished, int expected = 1)
    {
        return spinUntil([&] { return finished >= expected; }, 15000, &clock, 50);
    }

    TestRoot root;
    FakeUtility fake{root};
    Timing::FakeClock clock;
};
