// The upload folder "SessionUpload/<computer>" and the session-log folder
// are written by the daemon and the application at once: two real
// processes, each appending records and uploading them through the
// storage-service utility's stand-in, lose no record and no session log.
#include "TestRoot.h"

#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/Program.h"
#include "vorn/OnlineLogUploader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

#ifdef SVVORN_STANDIN

const QString kServer = QStringLiteral("store1.example");
const QString kServerFolder = QStringLiteral("/backup_restore_logs_do_not_delete/mymac");
constexpr int kRounds = 6;

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList filesBelow(const QString &folder, const QString &suffix)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix))
            out << path;
    }
    out.sort();
    return out;
}

class OnlineLogUploaderSharing : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        mAccount = mRoot.makeDir(QStringLiteral("/var/lib/solvane-standin/store/") + kServer + QStringLiteral("/alice"));
        ASSERT_TRUE(PropertyList::writeFile(mAccount + QStringLiteral("/account.plist"),
                                            QVariantMap{{QStringLiteral("password"), QStringLiteral("alice-pw")}}));
        mUploadFolder = mRoot.file(QStringLiteral("/var/lib/solvane/Root/alice/SessionUpload/mymac"));
        mSessions = mRoot.file(QStringLiteral("/var/lib/solvane/Root/alice/SessionUpload/Int"));
    }

    void configure(OnlineLogUploader &u) const
    {
        u.SetUserName(QStringLiteral("alice"));
        u.SetPassword(QStringLiteral("alice-pw"));
        u.SetServerIP(kServer);
        u.SetExecuterPath(QStringLiteral(SVVORN_STANDIN));
        u.SetDefaultKeyFlag(true);
        u.SetVornUser(true);
        u.setProfileName(QStringLiteral("alice"));
        u.SetSessionPath(mSessions);
    }

    // One writer's operations: each writes its session log, then appends its
    // record and uploads; the exit code counts the failed uploads.
    int writer(const QString &name) const
    {
        int failed = 0;
        for (int i = 0; i < kRounds; ++i) {
            OnlineLogUploader u;
            configure(u);
            const QString id = QStringLiteral("%1-%2").arg(name).arg(i);
            u.AppendOperationMessage(QStringLiteral("log of ") + id);
            u.AppendMessageSessionUpload(QStringLiteral("<record><id>%1</id></record>\n").arg(id), mUploadFolder, kServerFolder);
            u.waitForUpload();
            failed += u.state() == 1 && u.counter() == 1 ? 0 : 1;
        }
        return failed;
    }

    TestRoot mRoot;
    QString mAccount, mUploadFolder, mSessions;
};

TEST_F(OnlineLogUploaderSharing, TwoProcessesUploadingAtOnceLoseNoRecordAndNoSessionLog)
{
    // Both start together, at a pipe's end.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (const char *name : {"daemon", "app"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)::read(gate[0], &c, 1);
            _exit(writer(QString::fromLatin1(name)));
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed uploads: " << WEXITSTATUS(status);
    }

    QStringList ids;
    for (const char *name : {"daemon", "app"})
        for (int i = 0; i < kRounds; ++i)
            ids << QStringLiteral("%1-%2").arg(QString::fromLatin1(name)).arg(i);

    // One day's record file, here and on the server, each record once in it.
    const QStringList local = filesBelow(mUploadFolder, QStringLiteral(".xml"));
    const QString serverFolder = mAccount + QStringLiteral("/files") + kServerFolder;
    const QStringList remote = filesBelow(serverFolder, QStringLiteral(".xml"));
    ASSERT_EQ(local.size(), 1) << local.join(u' ').toStdString();
    ASSERT_EQ(remote.size(), 1) << remote.join(u' ').toStdString();
    EXPECT_EQ(QFileInfo(remote.first()).fileName(), QFileInfo(local.first()).fileName());
    const QString localText = readAll(local.first()), remoteText = readAll(remote.first());
    EXPECT_TRUE(remoteText.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><records><record>")));
    EXPECT_TRUE(remoteText.endsWith(QStringLiteral("</record>\n</records>")));
    EXPECT_EQ(remoteText.count(QStringLiteral("<record>")), ids.size());
    for (const QString &id : ids) {
        EXPECT_EQ(localText.count(QStringLiteral("<id>%1</id>").arg(id)), 1) << id.toStdString();
        EXPECT_EQ(remoteText.count(QStringLiteral("<id>%1</id>").arg(id)), 1) << id.toStdString();
    }

    // Every session log reached the server, each its own file; none waits.
    QStringList logs;
    for (const QString &path : filesBelow(serverFolder + QStringLiteral("/log"), QStringLiteral(".txt")))
        logs << readAll(path);
    logs.sort();
    QStringList expected;
    for (const QString &id : ids)
        expected << QStringLiteral("log of %1\r\n").arg(id);
    expected.sort();
    EXPECT_EQ(logs.join(u'|').toStdString(), expected.join(u'|').toStdString());
    EXPECT_TRUE(QDir(mSessions).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(mUploadFolder + QStringLiteral("/FailedUploads")));
    EXPECT_TRUE(QDir(mUploadFolder).entryList({QStringLiteral("TEMP*")}, QDir::AllEntries).isEmpty());
}

// The lock is a file of the upload folder the application, as the folder's
// owner, can open and lock when the daemon made it; a link in its place is
// never followed.
TEST_F(OnlineLogUploaderSharing, TheLockFileIsTheFoldersOwnersAndNeverALink)
{
    const QString lock = mUploadFolder + QStringLiteral("/.upload.lock");
    ASSERT_TRUE(QDir().mkpath(mUploadFolder));
    const QString elsewhere = mRoot.writeFile(QStringLiteral("/etc/elsewhere"), "root's");
    ASSERT_TRUE(QFile::link(elsewhere, lock));
    {
        OnlineLogUploader u;
        configure(u);
        u.AppendMessageSessionUpload(QStringLiteral("<record/>\n"), mUploadFolder, kServerFolder);
        u.waitForUpload();
    }
    EXPECT_EQ(readAll(elsewhere), QStringLiteral("root's"));
    EXPECT_TRUE(QFileInfo(lock).isSymLink());
    ASSERT_TRUE(QFile::remove(lock));

    // Root's upload in a folder of the user's: the lock file is the user's.
    OnlineLogUploader u;
    configure(u);
    if (geteuid() == 0) {
        u.setFileOwner(65534);
        ASSERT_EQ(::chown(QFile::encodeName(mUploadFolder).constData(), 65534, 65534), 0);
    }
    u.AppendMessageSessionUpload(QStringLiteral("<record/>\n"), mUploadFolder, kServerFolder);
    u.waitForUpload();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, uid_t(65534));
    }
    // The day's pruning keeps it.
    EXPECT_FALSE(u.SessionFile(mUploadFolder).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(lock));
}

// While the other program uploads from the folder, an upload asked for
// here returns at once and goes on its own thread once the lock is free:
// the caller (the daemon's main thread, say) never waits on the other
// program's network.
TEST_F(OnlineLogUploaderSharing, AnUploadWaitingForTheOtherProgramsLockLeavesItsCallerFree)
{
    ASSERT_TRUE(QDir().mkpath(mUploadFolder));
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(QFile::encodeName(mUploadFolder + QStringLiteral("/.upload.lock")).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            _exit(1);
        (void)::write(locked[1], "L", 1);
        // Held until told, or for a minute at most.
        struct pollfd wake {release[0], POLLIN, 0};
        ::poll(&wake, 1, 60000);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(locked[0], &c, 1), 1);

    OnlineLogUploader u;
    configure(u);
    u.AppendOperationMessage(QStringLiteral("log of the waiting upload"));
    u.AppendMessageSessionUpload(QStringLiteral("<record><id>waiting</id></record>\n"), mUploadFolder, kServerFolder);
    // Returned with the lock still the other's: nothing written yet.
    for (const QString &path : filesBelow(mUploadFolder, QStringLiteral(".xml")))
        EXPECT_FALSE(readAll(path).contains(QStringLiteral("waiting"))) << path.toStdString();
    EXPECT_TRUE(u.OperationSessionFile().isEmpty());

    (void)::write(release[1], "R", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    u.waitForUpload();
    EXPECT_EQ(u.state(), 1) << u.lastError().toStdString();
    const QString serverFolder = mAccount + QStringLiteral("/files") + kServerFolder;
    const QStringList remote = filesBelow(serverFolder, QStringLiteral(".xml"));
    ASSERT_EQ(remote.size(), 1);
    EXPECT_TRUE(readAll(remote.first()).contains(QStringLiteral("<id>waiting</id>")));
    const QStringList logs = filesBelow(serverFolder + QStringLiteral("/log"), QStringLiteral(".txt"));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(readAll(logs.first()), QStringLiteral("log of the waiting upload\r\n"));
    for (int fd : {locked[0], locked[1], release[0], release[1]})
        ::close(fd);
}

#endif

} // namespace
