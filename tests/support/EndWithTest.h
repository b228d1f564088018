#pragma once
// What a test starts ends with the test program, however that ends. A
// parent-death signal is not enough: the kernel clears it when the child
// changes its credentials (the daemon does, for each user it acts as), and
// a mount has no parent at all. A small watcher beside the test program
// reads a pipe only the test program writes; when the pipe closes without
// the test having released it, the watcher kills the started program's
// whole session and detaches the mounts below the test's root.
#include "TestRoot.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

#include <unistd.h>

// Makes the program lead its own session when it starts, so that it and
// everything it starts (also what it puts in groups of their own) can be
// found and ended together. more runs after, in the child, as a
// child-process modifier does.
inline void startInOwnSession(QProcess &program, std::function<void()> more = {})
{
    program.setChildProcessModifier([more = std::move(more)] {
        ::setsid();
        if (more)
            more();
    });
}

class EndWithTest {
public:
    EndWithTest() = default;
    EndWithTest(const EndWithTest &) = delete;
    EndWithTest &operator=(const EndWithTest &) = delete;
    // A clean end of the owner is a release: the watcher does nothing.
    ~EndWithTest() { release(); }

    // From now on, should the test program end without release(), every
    // process of session (0: none) is killed and every mount at or below
    // mountsBelow ("": none) detached. A watch already running is released
    // first. False when the watcher could not start.
    bool watch(qint64 session, const QString &mountsBelow);
    // Names more for the running watch to undo (a line of
    // end-with-test.sh: "session PID", "user NAME", "unit NAME").
    bool alsoUndo(const QByteArray &line);
    // The watched program ended, or its mounts were undone, by the test.
    void release();

private:
    QProcess mWatcher;
};

inline bool EndWithTest::watch(qint64 session, const QString &mountsBelow)
{
    release();
    // The watcher leads a session of its own: a Ctrl-C or a hang-up meant
    // for the test program's group must not end it before it acts.
    startInOwnSession(mWatcher);
    mWatcher.setProcessChannelMode(QProcess::ForwardedChannels);
    mWatcher.start(QStringLiteral("/bin/sh"), {sourceDir() + QStringLiteral("/tests/support/end-with-test.sh"),
                                                QString::number(session), mountsBelow});
    return mWatcher.waitForStarted(10000);
}

inline bool EndWithTest::alsoUndo(const QByteArray &line)
{
    if (mWatcher.state() != QProcess::Running || line.contains('\n'))
        return false;
    return mWatcher.write(line + '\n') == line.size() + 1 && mWatcher.waitForBytesWritten(10000);
}

inline void EndWithTest::release()
{
    if (mWatcher.state() == QProcess::NotRunning)
        return;
    mWatcher.write("done\n");
    mWatcher.closeWriteChannel();
    if (!mWatcher.waitForFinished(10000)) {
        mWatcher.kill();
        mWatcher.waitForFinished(5000);
    }
}

// A watch on a daemon started with startInOwnSession: its session and the
// mounts below the root it serves (its SOLVANE_ROOT).
inline bool watchDaemon(EndWithTest &watch, const QProcess &daemon)
{
    const QProcessEnvironment env = daemon.processEnvironment().isEmpty() ? QProcessEnvironment::systemEnvironment()
                                                                           : daemon.processEnvironment();
    const QString root = env.value(QStringLiteral("SOLVANE_ROOT"));
    return watch.watch(daemon.processId(), root);
}
