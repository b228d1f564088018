// The program Solvane itself: refused to root, run by an ordinary user
// (nobody) under the test's root, one instance per user.
#include "TestRoot.h"

#include "EventLoopWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

QString readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

class ProgramEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "running the program as another user needs root";
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    }
    // A folder under the root owned by uid, mode 0700.
    QString ownedFolder(const QString &absolute, uid_t uid)
    {
        const QString path = root.makeDir(absolute);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), uid, uid), 0);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return path;
    }
    void prepare(QProcess &p, bool asNobody)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", root.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (asNobody) {
            env.insert("HOME", root.file("/home/nobody"));
            env.insert("XDG_RUNTIME_DIR", root.file("/run/user/65534"));
            p.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                    ::_exit(120);
            });
        }
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    TestRoot root;
};

} // namespace

TEST_F(ProgramEndToEndTest, RootGetsOneTraceLineAndExitZero)
{
    QProcess p;
    prepare(p, false);
    p.start(QStringLiteral(SOLVANE_APP_BINARY), {});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QString trace = readAll(root.file("/home/root/.local/share/Solvane/Logs/AppInterfaceTrace.log"));
    EXPECT_EQ(trace.count(QLatin1Char('\n')), 1) << trace.toStdString();
    EXPECT_TRUE(trace.contains("Application is running in root mode hence exiting immediately"));
}

TEST_F(ProgramEndToEndTest, AUserGetsTheWindowAndASecondStartRaisesIt)
{
    ownedFolder("/home/nobody", kNobody);
    root.makeDir("/run/user");
    ownedFolder("/run/user/65534", kNobody);
    const QString trace = root.file("/home/nobody/.local/share/Solvane/Logs/AppInterfaceTrace.log");
    const QString raised = QStringLiteral("Main window brought to the front");

    QProcess first;
    prepare(first, true);
    first.start(QStringLiteral(SOLVANE_APP_BINARY), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return readAll(trace).contains(raised) || first.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(first.state(), QProcess::Running) << readAll(trace).toStdString();
    EXPECT_TRUE(readAll(trace).contains("Login:setLogin window login view"));
    EXPECT_FALSE(readAll(trace).contains("root mode"));

    QProcess second;
    prepare(second, true);
    second.start(QStringLiteral(SOLVANE_APP_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return readAll(trace).count(raised) == 2; }, 10000)) << readAll(trace).toStdString();
    EXPECT_TRUE(readAll(trace).contains("already runs for this user"));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(10000);
    }
}
