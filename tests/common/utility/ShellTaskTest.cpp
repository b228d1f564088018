#include "utility/ShellTask.h"
#include "utility/HVUtility.h"

#include "platform/ZipArchive.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

namespace {

// A copy of sleep under a name of our own, so that the process table holds
// processes no one else runs.
class Sleepers {
public:
    Sleepers(const QString &dir, const QString &name, int count)
    {
        exe = dir + "/" + name;
        QFile::copy("/bin/sleep", exe);
        QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (int i = 0; i < count; ++i) {
            auto *p = new QProcess;
            p->start(exe, {"30"});
            p->waitForStarted();
            procs << p;
        }
        // The kernel names the process after exec; give it a moment.
        QThread::msleep(100);
    }
    ~Sleepers()
    {
        for (auto *p : procs) {
            p->kill();
            p->waitForFinished();
            delete p;
        }
    }
    QString exe;
    QList<QProcess *> procs;
};

} // namespace

TEST(ShellTask, FixedCommandsRunThroughTheShell)
{
    EXPECT_EQ(ShellTask::executeShellCommandSynchronously("printf 'a\\n'; printf 'b' >&2"), "a\nb");
    EXPECT_TRUE(ShellTask::executeShellCommandSynchronously("printf '\\377'").isNull());
    TestRoot root;
    const QString out = root.file("/out.txt");
    EXPECT_EQ(HVUtility::executCommand(out, ""), "");
    EXPECT_EQ(HVUtility::executCommand(out, "printf hi > '" + out + "'"), "hi");
    EXPECT_TRUE(HVUtility::executCommand(root.file("/none"), "true").isNull());
}

TEST(ProcessTable, FindsProcessesByShortNameAndUser)
{
    TestRoot root;
    Sleepers two(root.path(), "solvane-sleeper-process", 2);
    pid_t pids[4];
    size_t count = 0;
    // Longer names match on the 15 characters the kernel keeps.
    EXPECT_EQ(GetAllPIDsForProcessName("solvane-sleeper-process", pids, 4, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(GetAllPIDsForProcessName("solvane-sleeper-process", pids, 1, &count), -5);
    EXPECT_EQ(pids[0], pid_t(two.procs[0]->processId()));
    EXPECT_EQ(GetPIDForProcessName("solvane-sleeper-process"), -1);
    EXPECT_EQ(GetAllPIDsForProcessName("", pids, 4, &count), -2);
    EXPECT_EQ(GetAllPIDsForProcessName("no-such-proc-xyz", pids, 4, &count), -1);
    EXPECT_EQ(processIDsForUserName("solvane-sleeper-process", HVUtility::infoForPID(getpid()).value("user").toString()), 2);
    EXPECT_EQ(processIDsForUserName("solvane-sleeper-process", "nobody"), 0);
    EXPECT_EQ(fullNameForPID(two.procs[0]->processId()), "solvane-sleeper-process");
    EXPECT_TRUE(HVUtility::getBSDProcessList().contains("solvane-sleeper-process"));
}

TEST(ProcessTable, KillsOnlyCheckedProcesses)
{
    TestRoot root;
    Sleepers target(root.path(), "solvanekillme", 1);
    // A shell whose command line mentions the name, with an odd argument.
    QProcess bystander;
    bystander.start("/bin/sh", {"-c", "sleep 30", "solvanekillme \"quoted arg\""});
    ASSERT_TRUE(bystander.waitForStarted());
    // Until the child has executed the shell its command line is still
    // this test's own; on a busy machine that takes a while.
    QElapsedTimer started;
    started.start();
    while (Workspace::getAllProcessIDsWithName("solvanekillme \"quoted").isEmpty() && started.elapsed() < 10000)
        QThread::msleep(20);

    const QList<qint64> listed = Workspace::getAllProcessIDsWithName("solvanekillme \"quoted");
    EXPECT_EQ(listed, QList<qint64>{bystander.processId()});
    EXPECT_EQ(Workspace::getAllProcessIDsWithName("solvanekillme").size(), 2);

    // A recycled identifier is not killed: the executable must match.
    EXPECT_EQ(HVUtility::killProcess(target.procs[0]->processId(), "/bin/true"), -1);
    EXPECT_EQ(HVUtility::killProcess(0), 0);
    EXPECT_EQ(HVUtility::killProcess(-1), 0);

    EXPECT_EQ(Workspace::killAllProcessesWithName("solvanekillme"), 1);
    EXPECT_TRUE(target.procs[0]->waitForFinished(5000));
    EXPECT_EQ(bystander.state(), QProcess::Running);
    bystander.kill();
    bystander.waitForFinished();
    EXPECT_FALSE(Workspace::executeAppleScriptFromFile("/x.scpt").isEmpty());
    EXPECT_FALSE(HVUtility::runEmbeddedScriptSource("beep"));
}

TEST(LockFile, ExcludesOtherProcessesAndIsNotWorldWritable)
{
    TestRoot root;
    const QString path = root.file("/lock");
    struct flock lock;
    int fd = -1;
    ASSERT_TRUE(ChildLockfile(path, &lock, &fd));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const pid_t child = fork();
    if (child == 0) {
        struct flock l2;
        int fd2 = -1;
        _exit(ChildLockfile(path, &l2, &fd2) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a second process got the lock";
    EXPECT_EQ(cleanuplockfiles(&lock, &fd), 1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(cleanuplockfiles(&lock, &fd), -1);
}

// What someone who can write the lock's folder may leave at its name is
// refused at once, never locked, truncated or waited on.
TEST(LockFile, RefusesALinkAFifoAndAnotherUsersFile)
{
    TestRoot root;
    const QString target = root.file("/target");
    root.writeFile("/target", "keep");
    const struct {
        const char *name;
        std::function<bool(const QByteArray &)> lay;
    } cases[] = {
        {"a link", [&](const QByteArray &at) { return ::symlink(QFile::encodeName(target).constData(), at.constData()) == 0; }},
        // O_WRONLY on a FIFO with a reader opens, without one it waits:
        // both must be refused.
        {"a FIFO", [](const QByteArray &at) { return ::mkfifo(at.constData(), 0600) == 0; }},
        {"another user's file",
         [](const QByteArray &at) {
             const int fd = ::open(at.constData(), O_WRONLY | O_CREAT, 0600);
             return fd >= 0 && ::close(fd) == 0 && ::chown(at.constData(), 65534, 65534) == 0;
         }},
        {"a second name of a file", [&](const QByteArray &at) { return ::link(QFile::encodeName(target).constData(), at.constData()) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray at = QFile::encodeName(root.file(QStringLiteral("/lock-%1").arg(QString::fromLatin1(c.name).replace(' ', '-'))));
        if (std::string(c.name) == "another user's file" && ::geteuid() != 0)
            continue;
        ASSERT_TRUE(c.lay(at));
        struct flock lock;
        int fd = -1;
        EXPECT_FALSE(ChildLockfile(QFile::decodeName(at), &lock, &fd));
        EXPECT_EQ(fd, -1);
    }
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep");
}

TEST(RangeCompare, Table)
{
    EXPECT_EQ(RangeCompare::CompareString("abcdef", "abcxyz", 3), 0);
    EXPECT_EQ(RangeCompare::CompareString("abc", "abd", 3), -1);
    EXPECT_EQ(RangeCompare::CompareString("ab", "abc", 3), -1);
    EXPECT_TRUE(RangeCompare::RPathCompare("/a/b", "/a/b"));
    EXPECT_FALSE(RangeCompare::RPathCompare("/a/b", "/a/c"));
    EXPECT_TRUE(RangeCompare::CompareInEnd("abc", "bc"));
    EXPECT_FALSE(RangeCompare::CompareInEnd("abc", "abcd"));
}

TEST(ArchiveHelper, RoundTripAndRefusals)
{
    TestRoot root;
    const QString src = root.writeFile("/src/a/b.txt", "hello");
    root.writeFile("/src/c.txt", "world");
    root.makeDir("/src/empty");
    const QString zip = root.file("/out/x.zip");
    root.makeDir("/out");
    ASSERT_TRUE(ArchiveHelper::compressFile(root.file("/src"), zip));
    ASSERT_TRUE(ArchiveHelper::uncompressFile(zip, root.file("/dest")));
    QFile f(root.file("/dest/a/b.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "hello");
    EXPECT_TRUE(QDir(root.file("/dest/empty")).exists());

    EXPECT_EQ(ArchiveHelper::checkFileAcessStatus(root.file("/nope"), false), 1);
    EXPECT_EQ(ArchiveHelper::checkFileAcessStatus(root.file("/nope"), true), 4);
    EXPECT_EQ(ArchiveHelper::checkFileAcessStatus(src, false), 0);
    EXPECT_FALSE(ArchiveHelper::uncompressFile(root.file("/missing.zip"), root.file("/dest2")));

    // An entry that climbs out of the destination is refused.
    const QString evil = root.file("/evil.zip");
    zipFile zf = zipOpen64(QFile::encodeName(evil).constData(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    zipOpenNewFileInZip64(zf, "../escaped.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
    zipWriteInFileInZip(zf, "x", 1);
    zipCloseFileInZip(zf);
    zipClose(zf, nullptr);
    EXPECT_FALSE(ZipArchive::extract(evil, root.file("/dest3")));
    EXPECT_FALSE(QFile::exists(root.file("/escaped.txt")));

    EXPECT_TRUE(ArchiveHelper::deleteFile(root.file("/dest")));
    EXPECT_FALSE(QFile::exists(root.file("/dest")));
}
