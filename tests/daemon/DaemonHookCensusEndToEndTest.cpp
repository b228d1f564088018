// The real daemon checks at start-up that every hook it needs is installed
// (the channel actions its composition installs among them) and traces
// each one left at its default; this test shows which are.
#include "ChannelTestSupport.h"

#include "TestRoot.h"
#include "platform/PropertyList.h"

#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// ---- Hooks not installed yet ------------------------------------------------------
// None: every hook the census knows is installed by the real daemon. A hook
// added before its installer would be named here, with who installs it.
const QStringList kAwaited{};

#ifdef SOLVANE_DAEMON_BINARY

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The census of a daemon started with the job runner on or off (the
// runner's hooks are listed only when it takes over).
void expectEveryHookInstalled(bool runnerOn)
{
    TestRoot root;
    if (runnerOn)
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
    DaemonUnderTest daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), QStringLiteral("censusprofile")));
    const QString trace = root.file(QStringLiteral("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(waitFor([&] { return readAll(trace).contains("Hook census: "); }, 60000))
        << "the daemon traced no census";

    const QString text = QString::fromUtf8(readAll(trace));
    QSet<QString> missing;
    static const QRegularExpression line(QStringLiteral("Hook not installed: (\\S+) \\(installed by "));
    for (auto it = line.globalMatch(text); it.hasNext();)
        missing.insert(it.next().captured(1));
    const QSet<QString> awaited(kAwaited.begin(), kAwaited.end());

    QStringList uninstalled, landed;
    for (const QString &name : missing)
        if (!awaited.contains(name))
            uninstalled << name;
    for (const QString &name : awaited)
        if (!missing.contains(name))
            landed << name;
    uninstalled.sort();
    landed.sort();
    EXPECT_TRUE(uninstalled.isEmpty()) << "hooks the daemon leaves at their default: "
                                       << uninstalled.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(landed.isEmpty()) << "installed now, to be taken off the awaited list: "
                                  << landed.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(text.contains(QStringLiteral("All daemon hooks are installed")), missing.isEmpty());
    // The composition installs every channel action; the census counts
    // each message type it serves.
    static const QRegularExpression actions(QStringLiteral("Channel actions: (\\d+) of (\\d+) installed"));
    const QRegularExpressionMatch counted = actions.match(text);
    ASSERT_TRUE(counted.hasMatch()) << "the census counted no channel actions";
    EXPECT_EQ(counted.captured(1), counted.captured(2));
    EXPECT_GE(counted.captured(2).toInt(), 24);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST(DaemonHookCensusEndToEnd, NoHookTheDaemonNeedsIsLeftAtItsDefault)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the daemon runs as root only";
    for (const bool runnerOn : {false, true}) {
        SCOPED_TRACE(runnerOn ? "job runner on" : "job runner off");
        expectEveryHookInstalled(runnerOn);
    }
}

#else

TEST(DaemonHookCensusEndToEnd, NoHookTheDaemonNeedsIsLeftAtItsDefault)
{
    GTEST_SKIP() << "the daemon program is not part of this build";
}

#endif

} // namespace
