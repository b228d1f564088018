// The account-service stand-in a test starts ends with the test program,
// also when that program ends without running its destructors (a crash,
// an abort, a kill by the test runner): no service is left behind to hold
// its port and files.
#include "ChannelTestSupport.h"
#include "TestRoot.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

#if defined(ACCOUNTSVC_STANDIN)

const char *const kHelperFolder = "SOLVANE_TEST_STANDIN_HELPER_FOLDER";

// Running, and not only a zombie waiting for its new parent.
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

TEST(AccountServiceStandin, EndsWithTheTestProgramThatStartedIt)
{
    if (qEnvironmentVariableIsSet(kHelperFolder)) {
        // The helper run: start the service, tell its pid and end at once,
        // as a crashing test program would.
        const QString folder = qEnvironmentVariable(kHelperFolder);
        auto *service = new AccountServiceUnderTest;
        if (!service->start(QStringLiteral(ACCOUNTSVC_STANDIN), folder + "/store", folder + "/port"))
            ::_exit(2);
        QFile pid(folder + "/pid");
        if (!pid.open(QIODevice::WriteOnly) || pid.write(QByteArray::number(service->process.processId())) <= 0)
            ::_exit(3);
        pid.close();
        ::_exit(0);
    }
    TestRoot root;
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kHelperFolder), root.path());
    // The helper runs this one test whatever shard this run is: under
    // sharding it would otherwise run nothing (or the wrong shard's tests)
    // and overwrite the parent's shard status file.
    for (const char *shard : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"})
        environment.remove(QLatin1String(shard));
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(QStringLiteral("/proc/self/exe"),
                 {QStringLiteral("--gtest_filter=AccountServiceStandin.EndsWithTheTestProgramThatStartedIt")});
    ASSERT_TRUE(helper.waitForFinished(30000));
    ASSERT_EQ(helper.exitCode(), 0);
    QFile pidFile(root.file("/pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const qint64 pid = pidFile.readAll().toLongLong();
    ASSERT_GT(pid, 1);
    const bool ended = waitFor([&] { return !isRunning(pid); }, 10000);
    if (!ended)
        ::kill(pid_t(pid), SIGKILL);
    EXPECT_TRUE(ended) << "the stand-in outlived the program that started it";
}

#endif

} // namespace
