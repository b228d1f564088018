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
    void prepare(QProcess &p, bool asNobody, bool withRuntimeFolder = true)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", root.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR");
        if (asNobody) {
            env.insert("HOME", root.file("/home/nobody"));
            if (withRuntimeFolder)
                env.insert("XDG_RUNTIME_DIR", root.file("/run/user/65534"));
            p.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                    ::_exit(120);
            });
        }
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    void secondStartRaisesTheFirst(bool withRuntimeFolder)
    {
        ownedFolder("/home/nobody", kNobody);
        if (withRuntimeFolder) {
            root.makeDir("/run/user");
            ownedFolder("/run/user/65534", kNobody);
        }
        const QString trace = root.file("/home/nobody/.local/share/Solvane/Logs/AppInterfaceTrace.log");
        const QString raised = QStringLiteral("Main window brought to the front");

        QProcess first;
        prepare(first, true, withRuntimeFolder);
        first.start(QStringLiteral(SOLVANE_APP_BINARY), {});
        ASSERT_TRUE(first.waitForStarted(10000));
        ASSERT_TRUE(
            waitFor([&] { return readAll(trace).contains(raised) || first.state() == QProcess::NotRunning; }, 30000));
        ASSERT_EQ(first.state(), QProcess::Running) << readAll(trace).toStdString();
        EXPECT_TRUE(readAll(trace).contains("Login:setLogin window login view"));
        EXPECT_FALSE(readAll(trace).contains("root mode"));
        EXPECT_FALSE(readAll(trace).contains("without the single-instance check")) << readAll(trace).toStdString();

        QProcess second;
        prepare(second, true, withRuntimeFolder);
        second.start(QStringLiteral(SOLVANE_APP_BINARY), {});
        ASSERT_TRUE(second.waitForFinished(10000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(waitFor([&] { return readAll(trace).count(raised) == 2; }, 10000)) << readAll(trace).toStdString();
        EXPECT_TRUE(readAll(trace).contains("already runs for this user"));
        EXPECT_EQ(first.state(), QProcess::Running);
        if (!withRuntimeFolder) {
            struct stat st {};
            const QString own = root.file("/home/nobody/.cache/Solvane");
            ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, kNobody);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }

        first.terminate();
        if (!first.waitForFinished(10000)) {
            first.kill();
            first.waitForFinished(10000);
        }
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
    secondStartRaisesTheFirst(true);
}

// A user started through su, sudo -u or a service manager has no runtime
// folder: the check holds all the same, through a private folder of the
// user's cache.
TEST_F(ProgramEndToEndTest, WithoutARuntimeFolderASecondStartStillRaisesTheFirst)
{
    secondStartRaisesTheFirst(false);
}
