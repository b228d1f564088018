/*
 * Ties a started program's life to the test program's through a shell script that is fed over a
 * pipe. Each EndWithTest has at most one watcher, because watch() releases the earlier one first.
 */
#include "EndWithTest.h"

#include "TestRoot.h"

#include <QProcessEnvironment>

#include <unistd.h>

void startInOwnSession(QProcess &program, std::function<void()> more)
{
    // The modifier runs in the child between fork and exec, so more should make only
    // async-signal-safe calls.
    program.setChildProcessModifier([more = std::move(more)] {
        ::setsid();
        if (more)
            more();
    });
}

bool EndWithTest::watch(qint64 session, const QString &mountsBelow)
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

void EndWithTest::release()
{
    if (mWatcher.state() == QProcess::NotRunning)
        return;
    // The line has to go out before the channel closes, since a bare close means the test program
    // died.
    mWatcher.write("done\n");
    mWatcher.closeWriteChannel();
    if (!mWatcher.waitForFinished(10000)) {
        mWatcher.kill();
        mWatcher.waitForFinished(5000);
    }
}

bool watchDaemon(EndWithTest &watch, const QProcess &daemon)
{
    const QProcessEnvironment env = daemon.processEnvironment().isEmpty() ? QProcessEnvironment::systemEnvironment()
                                                                           : daemon.processEnvironment();
    const QString root = env.value(QStringLiteral("SOLVANE_ROOT"));
    // A session leader's process id is also its session id, so the daemon must already be running
    // in its own session.
    return watch.watch(daemon.processId(), root);
}
