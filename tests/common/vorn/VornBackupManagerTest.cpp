// The application's own storage-service driver: its deal and retry tables,
// and real runs of the svvorn stand-in through both engines.
#include "HttpStandInTest.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/Program.h"
#include "user/User.h"
#include "logging/HVBackupProgressLogger.h"
#include "logging/LogFile.h"
#include "vorn/VornBackupManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include "SvvornRuns.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

namespace {

const QString kServer = QStringLiteral("store1.example");
const QByteArray kPassword = "enc:alice-pw";

QString standinPath()
{
#ifdef SVVORN_STANDIN
    return QStringLiteral(SVVORN_STANDIN);
#else
    return QString();
#endif
}

struct Delegate : VornBackupRestoreHandler {
    QStringList events;
    QString failure;
    QList<QVariantMap> records;
    QStringList fileErrors;
    QStringList elapsed;
    bool ended = false;
    // The set listed: how often, on which thread, after which events.
    int listed = 0;
    bool listedOnMainThread = false;
    QStringList eventsWhenListed;
    void operationDidFinishFileListGeneration(qint64) override
    {
        ++listed;
        listedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        eventsWhenListed = events;
    }
    void operationDidStart() override { events << "start"; }
    void operationDidReceiveData(const QVariantMap &r) override { records << r; }
    void operationDidReceiveErrors(const QString &text, const QString &path) override { fileErrors << path + ": " + text; }
    void operationDidFinishSuccessfully() override { end("success"); }
    void operationDidFailWithError(const QString &text) override
    {
        failure = text;
        end("failure");
    }
    void operationDidFailWithOverQuota(const QString &text) override
    {
        failure = text;
        end("overquota");
    }
    void operationDidCancel() override { end("cancel"); }
    void operationStartedRetrying() override { events << "retry"; }
    void operationElapsedTimeString(const QString &t) override
    {
        EXPECT_FALSE(ended) << "a tick after the end";
        elapsed << t;
    }
    void end(const char *what)
    {
        events << what;
        ended = true;
    }
};

QByteArray sha1(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1) : QByteArray();
}

class VornBackupManagerTest : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        mKind = Program::kind();
        mStandin = standinPath();
        if (mStandin.isEmpty())
            GTEST_SKIP() << "the svvorn stand-in is not built";
        Program::setKind(ProgramKind::Application);
        setSetting(QStringLiteral("UtilitySecretsFolder"), mRoot->file("/home/tester/secrets"));
        QDir().mkpath(account() + QStringLiteral("/files"));
        ASSERT_TRUE(PropertyList::writeFile(account() + QStringLiteral("/account.plist"),
                                            QVariantMap{{QStringLiteral("password"), QString::fromLatin1(kPassword)}}));
    }

    void TearDown() override
    {
        Program::setKind(mKind);
        HttpFixture::TearDown();
    }

    QString store() const { return mRoot->file(QStringLiteral("/var/lib/solvane-standin/store")); }
    QString account() const { return store() + u'/' + kServer + QStringLiteral("/alice"); }
    QList<QStringList> runs() const { return svvornRuns(store()); }
    void configure(VornBackupManager &driver, Delegate &delegate, bool restore)
    {
        VornBackupManager::Account a;
        a.userName = QStringLiteral("Alice");
        a.server = kServer;
        a.port = QStringLiteral("--port=443");
        a.encodedPassword = kPassword;
        driver.setAccount(a);
        driver.setDelegate(&delegate);
        driver.setExecutorPath(mStandin);
        driver.setApplicationSupportFolder(mRoot->file("/home/tester/support"));
        driver.setRestore(restore);
        driver.setFilterUser(QStringLiteral("alice"), QStringLiteral("tester"));
    }
    // The signed-in account the restore's own searches run for.
    static User *signInAlice()
    {
        User *user = User::sharedUser();
        user->resetToDefaults();
        user->setUserName(QStringLiteral("Alice"));
        user->setEncodedPwd(QString::fromLatin1(kPassword));
        user->setPort(QStringLiteral("--port=443"));
        user->setVornServerIP(kServer);
        return user;
    }
    static void waitFor(const Delegate &delegate)
    {
        QDeadlineTimer deadline(180000);
        while (!delegate.ended && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(delegate.ended) << "the run never ended";
    }

    // Backs up count small files whose first utility run fails to connect;
    // the folder backed up.
    QString startWithAConnectionFault(VornBackupManager &driver, Delegate &delegate, int count)
    {
        return startWithFault(driver, delegate, count,
                              QJsonObject{{"text", "svvorn error: failed to connect to server"}, {"fail", true}});
    }
    // The same with the utility's runs failing as fault says.
    QString startWithFault(VornBackupManager &driver, Delegate &delegate, int count, const QJsonObject &fault)
    {
        const QString home = mRoot->makeDir("/home/tester/few");
        for (int i = 0; i < count; ++i)
            mRoot->writeFile(QStringLiteral("/home/tester/few/f%1.txt").arg(i), QByteArray(100 + i, 'x'));
        mRoot->writeFile(Paths::unrooted(store()) + "/faults.json", QJsonDocument(QJsonArray{fault}).toJson());
        startBackupOf(driver, delegate, home);
        return home;
    }
    // A backup of home into the account's "/PC".
    void startBackupOf(VornBackupManager &driver, Delegate &delegate, const QString &home)
    {
        configure(driver, delegate, false);
        driver.setDestinationPath(QStringLiteral("/PC"));
        driver.setFileFolderSetForOperation({home});
        driver.startBackup();
    }
    void expectBackedUp(const QString &home, int count)
    {
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(sha1(account() + "/files/PC" + home + QStringLiteral("/f%1.txt").arg(i)),
                      sha1(home + QStringLiteral("/f%1.txt").arg(i)));
    }

    QString mStandin;
    ProgramKind mKind = ProgramKind::Daemon;
};

TEST(VornBackupManagerTables, DealsAndRetries)
{
    // Backups by bytes: list B only while it holds strictly fewer bytes.
    const auto batch = VornBackupManager::dealByBytes({{"a", 10}, {"b", 10}, {"c", 5}, {"d", 5}, {"e", 1}});
    EXPECT_EQ(batch.a, (QStringList{"a", "c", "e"}));
    EXPECT_EQ(batch.b, (QStringList{"b", "d"}));
    EXPECT_EQ(VornBackupManager::dealByBytes({{"x", 0}, {"y", 0}}).a, (QStringList{"x", "y"})) << "ties go to engine one";

    // Restores alternate, a list cut at the list size.
    QStringList paths;
    for (int i = 0; i < 5; ++i)
        paths << QString::number(i);
    const auto lists = VornBackupManager::dealAlternately(paths, 2);
    ASSERT_EQ(lists.size(), 3);
    EXPECT_EQ(lists[0], (QPair<int, QStringList>{1, {"0", "2"}}));
    EXPECT_EQ(lists[1], (QPair<int, QStringList>{2, {"1", "3"}}));
    EXPECT_EQ(lists[2], (QPair<int, QStringList>{1, {"4"}}));

    struct Retry {
        int count, other;
        qint64 wait;
    };
    for (const Retry r : {Retry{1, 0, 60000}, Retry{9, 0, 60000}, Retry{10, 0, -1}, Retry{10, 5, 10000},
                          Retry{11, 9, 10000}, Retry{11, 10, -1}, Retry{12, 5, -1}})
        EXPECT_EQ(VornBackupManager::retryDelay(r.count, r.other), r.wait) << r.count << " " << r.other;

    struct Code {
        const char *text;
        int code;
    };
    for (const Code c : {Code{"@ERROR: account has been cancelled", 1001}, Code{"@ERROR: account has been expired", 1001},
                         Code{"x failed verification -- update retained", 1002},
                         Code{"@ERROR: protocol version mismatch", 1003}, Code{"account is under maintenance", 1004},
                         Code{"password mismatch", 1005}, Code{"Connection refused", 0}})
        EXPECT_EQ(VornBackupManager::criticalCode(c.text), c.code) << c.text;
    EXPECT_EQ(VornBackupManager::kListSize, 950);
    EXPECT_EQ(VornBackupManager::kLocalListSize, 5000);
}

// A restore's log describes each error text by the first cause it names.
TEST(VornBackupManagerTables, ErrorDescriptions)
{
    const struct {
        const char *text, *description;
    } cases[] = {
        {"SFERROR: [/a], :Reason: No such file or directory", "Reason : No such file or directory"},
        {"IOERROR: [/a], :Reason: PATH NOT FOUND", "Reason: Path not found"},
        {"IOERROR: [/a], :Reason: Permission denied; no such file or directory", "Reason : No such file or directory"},
        {"write failed: No space left on device", "Reason: Not enough free space on device"},
        {"mount device busy", "Reason: Read error, file possibly open for access"},
        {"@ERROR: account has been expired", "Error: Account has been expired"},
        {"svvorn error: failed to connect to server", "Reason: Internal Error"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VornBackupManager::errorDescription(c.text), QString::fromLatin1(c.description)) << c.text;
}

// A folder version restore of version v names a file changed d = info - v
// versions since as that earlier version, for d from 1 to 29 only.
TEST(VornBackupManagerTables, FolderVersionLines)
{
    const struct {
        qint64 info, version;
        const char *line;
    } cases[] = {
        {4, 3, "a.txt_HVVER001"}, {12, 3, "a.txt_HVVER009"}, {13, 3, "a.txt_HVVER010"}, {32, 3, "a.txt_HVVER029"},
        {33, 3, "a.txt"},         {3, 3, "a.txt"},           {2, 3, "a.txt"},           {5, 0, "a.txt"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VornBackupManager::folderVersionLine("a.txt", c.info, c.version), QString::fromLatin1(c.line))
            << c.info << " " << c.version;
    EXPECT_EQ(VornBackupManager::snapshotLine("d/b.txt", "12"), "d/b.txt_HVVER0012");
    EXPECT_EQ(VornBackupManager::snapshotLine("d/b.txt", ""), "d/b.txt");
}

TEST_F(VornBackupManagerTest, BacksUpThroughTwoEnginesWithSecretsInFilesGoneAfter)
{
    const QString home = mRoot->makeDir("/home/tester/docs");
    for (int i = 0; i < 300; ++i)
        mRoot->writeFile(QStringLiteral("/home/tester/docs/f%1.txt").arg(i), QByteArray::number(i).repeated(i + 1));
    VornBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, false);
    driver.setDestinationPath(QStringLiteral("/MYPC"));
    driver.setFileFolderSetForOperation({home});
    ASSERT_TRUE(driver.createTempFilePaths());
    EXPECT_EQ(QFileInfo(driver.operationFolder()).permissions() & 0x0077, 0) << "the lists are the user's only";
    driver.startBackup();
    // The walk runs on a thread of its own: the caller's thread (a
    // window's) is back before the set is listed, which comes back to it.
    EXPECT_EQ(delegate.listed, 0) << "the walk ran on the caller's thread";
    EXPECT_EQ(delegate.events, QStringList{"start"});
    waitFor(delegate);
    EXPECT_EQ(delegate.listed, 1);
    EXPECT_TRUE(delegate.listedOnMainThread);
    EXPECT_EQ(delegate.eventsWhenListed, QStringList{"start"});

    EXPECT_EQ(delegate.events.first(), "start");
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    EXPECT_EQ(driver.succesFileCount(), 300);
    EXPECT_EQ(driver.filesConsideredForBackup(), 300);
    EXPECT_EQ(driver.succesFileCount(), 300) << "reading the count does not change it";
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("/f%1.txt").arg(i);
        EXPECT_EQ(sha1(account() + "/files/MYPC" + home + name), sha1(home + name)) << name.toStdString();
    }
    const QList<QStringList> all = runs();
    ASSERT_EQ(all.size(), 2) << "one list per engine";
    for (const QStringList &args : all) {
        QString pw, key;
        for (const QString &a : args) {
            if (a.startsWith("--password-file="))
                pw = a.mid(16);
            if (a.startsWith("--pvt-key="))
                key = a.mid(10);
            EXPECT_FALSE(a.contains(QString::fromLatin1(kPassword))) << "no secret on the command line";
        }
        ASSERT_FALSE(pw.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(pw)) << "the password file is gone after the run";
        EXPECT_FALSE(key.isEmpty());
        const QString list = args[args.indexOf(QRegularExpression("^--files-from=.*")) ];
        EXPECT_TRUE(list.endsWith("/SourceA") || list.endsWith("/SourceB")) << list.toStdString();
    }
    // The first start's arguments, in order, after the output and error files.
    const QStringList &first = driver.startedCommandLines().first();
    const QStringList expected{"--relative", "--add-progress", "--xml-output", "--encode", "--timeout=900"};
    const qsizetype at = first.indexOf("--relative");
    ASSERT_GE(at, 0);
    EXPECT_EQ(first.mid(at, expected.size()), expected);
    EXPECT_TRUE(first[1].startsWith("--o=") && first[2].startsWith("--e=") && first[3].startsWith("--bw-file="));
    // Each first start's files carry its list's number.
    QStringList outputs;
    for (const QStringList &args : driver.startedCommandLines())
        outputs << QFileInfo(args[1].mid(4)).fileName() + " " + QFileInfo(args[2].mid(4)).fileName();
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (QStringList{"OutData_0.txt ErrorData_0.txt", "OutData_1.txt ErrorData_1.txt"}));
    EXPECT_EQ(first.last(), "alice@" + kServer + "::home/MYPC");
    EXPECT_EQ(first[first.size() - 2], "/");
    EXPECT_FALSE(delegate.records.isEmpty());
    QStringList shown;
    for (const QVariantMap &r : delegate.records)
        shown << r.value("percentage").toString() + "/" + r.value("cumulativetransfersize").toString();
    EXPECT_EQ(delegate.records.last().value("percentage").toString(), "100") << shown.join(" ").toStdString();
}

// The proxy's password reaches the utility in a 0600 file of the run's
// secrets, gone after it; the command line names the proxy without it.
TEST_F(VornBackupManagerTest, TheProxyPasswordGoesInAFileNeverOnTheCommandLine)
{
    const QString home = mRoot->makeDir("/home/tester/proxied");
    mRoot->writeFile("/home/tester/proxied/one.txt", "through the proxy\n");
    VornBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, false);
    VornBackupManager::Account a;
    a.userName = QStringLiteral("Alice");
    a.server = kServer;
    a.port = QStringLiteral("--port=443");
    a.encodedPassword = kPassword;
    a.proxyArgument = QStringLiteral("--proxy=bob:pr0xy@pw@127.0.0.1:3128");
    driver.setAccount(a);
    driver.setDestinationPath(QStringLiteral("/PC"));
    driver.setFileFolderSetForOperation({home});
    driver.startBackup();
    waitFor(delegate);
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    const QList<QStringList> all = runs();
    ASSERT_FALSE(all.isEmpty());
    for (const QStringList &args : all) {
        EXPECT_TRUE(args.contains("--proxy=bob:@127.0.0.1:3128")) << args.join(' ').toStdString();
        const qsizetype at = args.indexOf(QRegularExpression("^--proxy-password-file=.+"));
        ASSERT_GE(at, 0) << args.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(args[at].mid(22))) << "the proxy's password file outlived the run";
        for (const QString &arg : args)
            EXPECT_FALSE(arg.contains("pr0xy")) << arg.toStdString();
    }
}

TEST_F(VornBackupManagerTest, RestoresFilesFoldersAndFailsOnNothing)
{
    for (int i = 0; i < 4; ++i)
        mRoot->writeFile(Paths::unrooted(account()) + QStringLiteral("/files/docs/sub/r%1.txt").arg(i),
                         QByteArray("content ") + QByteArray::number(i));
    struct Case {
        const char *what;
        bool marker;
        QString probe; // where r0 lands, below the target
    };
    for (const Case c : {Case{"folders kept", false, "/docs/sub/r0.txt"}, Case{"files only", true, "/r0.txt"}}) {
        SCOPED_TRACE(c.what);
        QFile::remove(store() + "/runs.jsonl");
        const QString target = mRoot->makeDir(QStringLiteral("/home/tester/out-%1").arg(c.marker));
        VornBackupManager driver;
        Delegate delegate;
        configure(driver, delegate, true);
        driver.setBackupSourceFolder(target);
        QStringList paths;
        if (c.marker)
            paths << VornBackupManager::restoreMarker();
        for (int i = 0; i < 4; ++i)
            paths << QStringLiteral("/docs/sub/r%1.txt").arg(i);
        driver.startRestore(paths);
        waitFor(delegate);
        EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
        EXPECT_EQ(sha1(target + c.probe), sha1(account() + "/files/docs/sub/r0.txt"));
        const QList<QStringList> all = runs();
        ASSERT_EQ(all.size(), 2);
        for (const QStringList &args : all)
            EXPECT_EQ(args.contains("--no-relative"), c.marker);
    }

    VornBackupManager empty;
    Delegate delegate;
    configure(empty, delegate, true);
    empty.setBackupSourceFolder(mRoot->makeDir("/home/tester/none"));
    empty.startRestore({});
    EXPECT_EQ(delegate.events, (QStringList{"start", "failure"}));
    EXPECT_EQ(delegate.failure, VornBackupManager::noFilesToRestoreText());
}

// A restore of a file the account does not hold: the log gets the error's
// description as it comes, and at the end, before the outcome, the file
// with the utility's reason, as an error and as information.
TEST_F(VornBackupManagerTest, ARestoresFailedFileIsDescribedThenNamedAtTheEnd)
{
    mRoot->writeFile(Paths::unrooted(account()) + "/files/docs/here.txt", "here");
    const QString target = mRoot->makeDir("/home/tester/out-missing");
    VornBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, true);
    driver.setBackupSourceFolder(target);
    driver.startRestore({"/docs/here.txt", "/docs/gone.txt"});
    waitFor(delegate);
    EXPECT_EQ(delegate.events.last(), "failure");
    EXPECT_EQ(delegate.failure, "") << "failed files end the run with an empty text";
    EXPECT_EQ(driver.failureFileCount(), 1);
    EXPECT_EQ(sha1(target + "/docs/here.txt"), sha1(account() + "/files/docs/here.txt"));
    EXPECT_EQ(delegate.fileErrors, (QStringList{": Reason : No such file or directory",
                                                "/docs/gone.txt: Error: /docs/gone.txt Reason: No such file or directory",
                                                "/docs/gone.txt: Info: /docs/gone.txt Reason: No such file or directory"}))
        << delegate.fileErrors.join(u'\n').toStdString();
}

// A restore set as the Restore tab keeps it: a folder's files are gathered
// by a search of the account below it (sub-folders included, nothing of a
// sibling folder whose name begins the same), its files as they are; every
// file lands equal in the new folder. An empty folder ends with the
// no-files failure.
TEST_F(VornBackupManagerTest, RestoresASetWhoseFoldersAreGatheredBySearch)
{
    const QString files = Paths::unrooted(account()) + QStringLiteral("/files");
    for (const char *path : {"/docs/a.txt", "/docs/sub/b.txt", "/docs/sub/deeper/c.txt", "/docs2/not-me.txt", "/top.txt"})
        mRoot->writeFile(files + QLatin1String(path), QByteArray("content of ") + path);
    mRoot->makeDir(files + QStringLiteral("/empty"));
    User *user = signInAlice();

    const QString target = mRoot->makeDir(QStringLiteral("/home/tester/set-out"));
    VornBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, true);
    driver.setBackupSourceFolder(target);
    driver.startRestoreOfSet({QVariantMap{{"FileName", "docs"}, {"FileType", "Folder"}, {"fileSize", "0"}},
                              QVariantMap{{"FileName", "empty"}, {"FileType", "Folder"}, {"fileSize", "0"}},
                              QVariantMap{{"FileName", "top.txt"}, {"FileType", "File"}, {"fileSize", "19"}}});
    waitFor(delegate);
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    // The folder without files is named, once, and the rest still comes back.
    EXPECT_EQ(delegate.fileErrors, QStringList{": Empty Folder encountered: /empty"});
    QStringList landed;
    QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        landed << path.mid(target.size());
        EXPECT_EQ(sha1(path), sha1(account() + "/files" + path.mid(target.size()))) << qPrintable(path);
    }
    std::sort(landed.begin(), landed.end());
    EXPECT_EQ(landed, (QStringList{"/docs/a.txt", "/docs/sub/b.txt", "/docs/sub/deeper/c.txt", "/top.txt"}));
    // A file of a folder lands by its name, a folder below its own name.
    VornBackupManager inner;
    Delegate innerDone;
    configure(inner, innerDone, true);
    const QString innerTarget = mRoot->makeDir(QStringLiteral("/home/tester/set-inner"));
    inner.setBackupSourceFolder(innerTarget);
    inner.startRestoreOfSet({QVariantMap{{"FileName", "docs/sub"}, {"FileType", "Folder"}},
                             QVariantMap{{"FileName", "docs/a.txt"}, {"FileType", "File"}}});
    waitFor(innerDone);
    EXPECT_EQ(innerDone.events.last(), "success") << innerDone.failure.toStdString();
    for (const char *path : {"/a.txt", "/sub/b.txt", "/sub/deeper/c.txt"})
        EXPECT_TRUE(QFileInfo::exists(innerTarget + QLatin1String(path))) << path;
    EXPECT_EQ(driver.filesConsideredForBackup(), 4);

    VornBackupManager none;
    Delegate nothing;
    configure(none, nothing, true);
    none.setBackupSourceFolder(mRoot->makeDir(QStringLiteral("/home/tester/set-none")));
    none.startRestoreOfSet({QVariantMap{{"FileName", "empty"}, {"FileType", "Folder"}}});
    waitFor(nothing);
    EXPECT_EQ(nothing.failure, VornBackupManager::noFilesToRestoreText());
    EXPECT_EQ(nothing.fileErrors, QStringList{": Empty Folder encountered: /empty"});
    user->resetToDefaults();
}

// A ticked folder whose search cannot reach the server is not an empty
// folder: the restore fails with the search's reason, and nothing of the
// set is taken for restored.
TEST_F(VornBackupManagerTest, AFolderWhoseSearchCannotConnectFailsTheRestore)
{
    const QString files = Paths::unrooted(account()) + QStringLiteral("/files");
    for (const char *path : {"/docs/a.txt", "/docs/sub/b.txt"})
        mRoot->writeFile(files + QLatin1String(path), QByteArray("content of ") + path);
    User *user = signInAlice();
    // Only the searches meet the refused connection: the file's own
    // restore would go through.
    const QJsonArray faults = {QJsonObject{{"text", "svvorn: connect: Connection refused"}, {"fail", true},
                                           {"match", "--search"}, {"count", 9}}};
    mRoot->writeFile(Paths::unrooted(store()) + "/faults.json", QJsonDocument(faults).toJson());

    const QString target = mRoot->makeDir(QStringLiteral("/home/tester/set-refused"));
    VornBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, true);
    driver.setBackupSourceFolder(target);
    driver.startRestoreOfSet({QVariantMap{{"FileName", "docs/sub"}, {"FileType", "Folder"}},
                              QVariantMap{{"FileName", "docs/a.txt"}, {"FileType", "File"}}});
    waitFor(delegate);
    EXPECT_EQ(delegate.events.last().toStdString(), "failure");
    EXPECT_EQ(delegate.failure.toStdString(), "Failed to continue the Restore operation. Reason : svvorn: connect: Connection refused");
    EXPECT_TRUE(delegate.fileErrors.filter("Empty Folder encountered").isEmpty()) << qPrintable(delegate.fileErrors.join('\n'));
    user->resetToDefaults();
}

// A file backed up twice: its earlier version comes back under the file's
// own name ("--no-relative", no "--trash"); a version the account never
// stored ends the run as a failure, never as a success.
TEST_F(VornBackupManagerTest, RestoresAStoredVersionOfAFileAndFailsOnAMissingOne)
{
    const QString home = mRoot->makeDir("/home/tester/versioned");
    for (const QByteArray &content : {QByteArray("the first content\n"), QByteArray("the second, longer content\n")}) {
        mRoot->writeFile("/home/tester/versioned/v.txt", content);
        VornBackupManager backup;
        Delegate done;
        startBackupOf(backup, done, home);
        waitFor(done);
        ASSERT_EQ(done.events.last(), "success") << done.failure.toStdString();
    }
    struct Case {
        const char *what;
        qint64 version;
        bool succeeds;
    };
    for (const Case c : {Case{"the earlier version", 1, true}, Case{"a version never stored", 7, false}}) {
        SCOPED_TRACE(c.what);
        QFile::remove(store() + "/runs.jsonl");
        const QString target = mRoot->makeDir(QStringLiteral("/home/tester/version-%1").arg(c.version));
        VornBackupManager driver;
        Delegate delegate;
        configure(driver, delegate, true);
        driver.setBackupSourceFolder(target);
        driver.startVersionRestore("/PC" + home + "/v.txt", c.version, false);
        waitFor(delegate);
        EXPECT_EQ(delegate.events.last(), c.succeeds ? "success" : "failure") << delegate.failure.toStdString();
        EXPECT_EQ(driver.filesConsideredForBackup(), 1);
        const QStringList landed = QDir(target).entryList(QDir::Files);
        if (c.succeeds) {
            EXPECT_EQ(landed, QStringList{"v.txt"});
            QFile f(target + "/v.txt");
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "the first content\n");
        } else {
            EXPECT_TRUE(landed.isEmpty()) << qPrintable(landed.join(u','));
        }
        const QList<QStringList> all = runs();
        ASSERT_EQ(all.size(), 1);
        EXPECT_TRUE(all.first().contains("--no-relative"));
        EXPECT_FALSE(all.first().contains("--trash"));
    }
    EXPECT_EQ(VornBackupManager::versionLine("a.txt", 3), "a.txt_HVVER003");
    EXPECT_EQ(VornBackupManager::versionLine("a.txt", 123), "a.txt_HVVER123");
}

// A FAT32 destination cannot hold a 5 GB file: it is reported failed and
// never listed; the rest goes up, and the run ends as a failure.
TEST_F(VornBackupManagerTest, AFiveGigabyteFileIsRefusedForFat32)
{
    const QString home = mRoot->makeDir("/home/tester/fat");
    mRoot->writeFile("/home/tester/fat/small.txt", "small");
    {
        QFile big(home + "/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(5) << 30)); // sparse: no 5 GB written
    }
    VornBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, false);
    driver.setDestinationPath(QStringLiteral("/PC"));
    driver.setIsFatFS(true);
    driver.setFileFolderSetForOperation({home});
    driver.startBackup();
    waitFor(delegate);
    EXPECT_EQ(delegate.events.last(), "failure");
    ASSERT_EQ(delegate.fileErrors.size(), 1);
    EXPECT_TRUE(delegate.fileErrors.first().startsWith(home + "/big.bin: ")) << delegate.fileErrors.first().toStdString();
    EXPECT_TRUE(delegate.fileErrors.first().contains("FAT32"));
    EXPECT_EQ(driver.succesFileCount(), 1);
    EXPECT_EQ(driver.failureFileCount(), 1);
    EXPECT_EQ(driver.filesConsideredForBackup(), 1);
    EXPECT_FALSE(QFile::exists(account() + "/files/PC" + home + "/big.bin"));
}

// A connection failure retries its engine after 60 s on the timing layer
// (fake clock), on the same list; the run then ends once, successfully.
TEST_F(VornBackupManagerTest, AConnectionFailureRetriesTheEngineAfterItsWaitAsTheElapsedTimeTicks)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    VornBackupManager driver;
    Delegate delegate;
    const QString home = startWithAConnectionFault(driver, delegate, 6);
    qint64 retriedAt = -1;
    const qint64 start = clock.monotonicMs();
    QDeadlineTimer deadline(180000);
    while (!delegate.ended && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        clock.advance(250);
        if (retriedAt < 0 && delegate.events.contains("retry"))
            retriedAt = clock.monotonicMs() - start;
    }
    const qint64 took = clock.monotonicMs() - start;
    // The elapsed time ticks every second of the run, the panel's way,
    // and stops with the run.
    const int ticks = int(delegate.elapsed.size());
    for (int i = 0; i < 200; ++i)
        clock.advance(250);
    Timing::setClock(nullptr);
    ASSERT_TRUE(delegate.ended);
    EXPECT_EQ(delegate.elapsed.size(), ticks) << "no tick after the end";
    EXPECT_GE(ticks, VornBackupManager::kRetryMs / 1000);
    EXPECT_LE(ticks, took / 1000);
    for (int i = 0; i < ticks; ++i)
        ASSERT_EQ(delegate.elapsed[i], ElapsedTimeTick::text(i + 1));
    EXPECT_EQ(ElapsedTimeTick::text(3725), "01:02:05");
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    EXPECT_EQ(delegate.events.count("retry"), 1);
    EXPECT_GE(retriedAt, VornBackupManager::kRetryMs);
    EXPECT_EQ(driver.retryCount(0) + driver.retryCount(1), 1);
    EXPECT_EQ(driver.succesFileCount(), 6);
    EXPECT_EQ(runs().size(), 3) << "two lists and one retry";
    expectBackedUp(home, 6);
}

// Local runs: a backup to a drive's folder and a restore from it, engine one
// only, with the local lines ("--portable", the destination, a disk's
// masked names, a Wi-Fi device's "--no-versions"); without the key's
// checksum files no "--def-local=".
TEST_F(VornBackupManagerTest, ALocalRunBacksUpToTheDriveAndRestoresFromItOnEngineOne)
{
    const QString home = mRoot->makeDir("/home/tester/local");
    for (int i = 0; i < 8; ++i)
        mRoot->writeFile(QStringLiteral("/home/tester/local/f%1.txt").arg(i), QByteArray::number(i).repeated(50 + i));
    const QString drive = mRoot->makeDir("/media/tester/Drive/MYPC");
    const qsizetype before = runs().size();
    VornBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, false);
    driver.setMIsLocalBackup(true);
    driver.setDestinationPath(drive);
    driver.setFileFolderSetForOperation({home});
    driver.startBackup();
    waitFor(delegate);
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    EXPECT_EQ(driver.listSize(), VornBackupManager::kLocalListSize);
    EXPECT_EQ(driver.succesFileCount(), 8);
    // Both lists dealt go to engine one, one after the other.
    ASSERT_EQ(driver.startedCommandLines().size(), 2);
    for (const QStringList &args : driver.startedCommandLines())
        EXPECT_TRUE(args.indexOf(QRegularExpression("^--files-from=.*/SourceA$")) >= 0) << args.join(' ').toStdString();
    const QStringList &line = driver.startedCommandLines().first();
    const QStringList order{"--relative", "--encode", "--enc-opt", "--add-progress", "--xml-output", "--portable",
                            "--portable-dest=" + drive + "/"};
    const qsizetype at = line.indexOf("--relative");
    ASSERT_GE(at, 0) << line.join(' ').toStdString();
    EXPECT_EQ(line.mid(at, order.size()), order) << line.join(' ').toStdString();
    EXPECT_TRUE(line.last() == "alice@" + kServer + "::home" + drive && line[line.size() - 2] == "/") << line.join(' ').toStdString();
    EXPECT_LT(line.indexOf(QRegularExpression("^--def-local=.*")), 0) << "no key checksums: no --def-local=";
    // The drive holds every file (and its record beside it).
    QStringList stored;
    QDirIterator it(drive, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (!p.endsWith("_.chk"))
            stored << p.mid(QFileInfo(drive).path().size());
    }
    ASSERT_EQ(stored.size(), 8) << stored.join(' ').toStdString();

    // The restore from the drive, into a new folder: equal files.
    VornBackupManager restore;
    Delegate restored;
    configure(restore, restored, true);
    restore.setMIsLocalRestore(true);
    restore.setDestinationPath(QFileInfo(drive).path());
    const QString out = mRoot->makeDir("/home/tester/from-drive");
    restore.setBackupSourceFolder(out);
    restore.startRestore(stored);
    waitFor(restored);
    EXPECT_EQ(restored.events.last(), "success") << restored.failure.toStdString();
    for (int i = 0; i < 8; ++i) {
        const QString name = home + QStringLiteral("/f%1.txt").arg(i);
        EXPECT_EQ(sha1(out + name), sha1(name)) << name.toStdString();
    }
    ASSERT_FALSE(restore.startedCommandLines().isEmpty());
    const QStringList &back = restore.startedCommandLines().first();
    const QStringList backOrder{"--encode", "--enc-opt", "--mask-name", "--portable", "--portable-dest=" + QFileInfo(drive).path() + "/"};
    const qsizetype from = back.indexOf("--encode");
    ASSERT_GE(from, 0) << back.join(' ').toStdString();
    EXPECT_EQ(back.mid(from, backOrder.size()), backOrder) << back.join(' ').toStdString();
    EXPECT_EQ(back.mid(back.size() - 2), (QStringList{"alice@" + kServer + "::home" + QFileInfo(drive).path(), out}));

    // A Wi-Fi device keeps no versions and masks no names.
    mRoot->writeFile("/home/tester/local/new.txt", "new");
    VornBackupManager wifi;
    Delegate again;
    configure(wifi, again, false);
    wifi.setMIsLocalBackup(true);
    wifi.setMIsWifiDevice(true);
    wifi.setDestinationPath(drive);
    wifi.setFileFolderSetForOperation({home});
    wifi.startBackup();
    waitFor(again);
    EXPECT_EQ(again.events.last(), "success") << again.failure.toStdString();
    ASSERT_FALSE(wifi.startedCommandLines().isEmpty());
    const QStringList &w = wifi.startedCommandLines().first();
    EXPECT_EQ(w.mid(w.indexOf("--relative"), 2), (QStringList{"--relative", "--no-versions"})) << w.join(' ').toStdString();
    EXPECT_GT(runs().size(), before);
}

// A backup paused for ten hours: the time left shown after the resume is
// what the data took, not the pause. One engine's small file ends while the
// other still sends the large one: the trace tells the driver's state at
// each engine's end, and that the first end had nothing more to do.
TEST_F(VornBackupManagerTest, APauseDoesNotGrowTheTimeLeftAndEachEngineEndIsTraced)
{
    const QString home = mRoot->makeDir("/home/tester/paused");
    mRoot->writeFile("/home/tester/paused/large.bin", QByteArray(4 << 20, 'l'));
    mRoot->writeFile("/home/tester/paused/small.txt", QByteArray(1000, 's'));
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    VornBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, false);
    driver.setDestinationPath(QStringLiteral("/PC"));
    driver.setFileFolderSetForOperation({home});
    // 1% of the stand-in's link: the large file takes seconds.
    driver.setBandwidthPercent(1);
    ASSERT_TRUE(driver.createTempFilePaths());
    driver.pause(true);
    driver.startBackup();
    const auto spin = [&](int times, qint64 step) {
        for (int i = 0; i < times && !delegate.ended; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
            clock.advance(step);
        }
    };
    constexpr qint64 kPauseSeconds = 36000;
    spin(100, kPauseSeconds * 10);
    ASSERT_FALSE(delegate.ended);
    EXPECT_GE(driver.pausedSeconds(), kPauseSeconds);
    const qsizetype heldRecords = delegate.records.size();
    driver.pause(false);
    QDeadlineTimer deadline(180000);
    while (!delegate.ended && !deadline.hasExpired())
        spin(1, 250);
    Timing::setClock(nullptr);
    ASSERT_TRUE(delegate.ended);
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();

    // Counting the pause, a record at p percent would say at least the
    // pause times (100 - p) / p.
    int checked = 0;
    for (qsizetype i = heldRecords; i < delegate.records.size(); ++i) {
        const QVariantMap &r = delegate.records[i];
        const int percent = r.value("percentage").toInt();
        if (percent < 1 || percent > 98)
            continue;
        const QStringList hms = r.value("estimatedTime").toString().split(u':');
        ASSERT_EQ(hms.size(), 3) << r.value("estimatedTime").toString().toStdString();
        const qint64 left = hms[0].toLongLong() * 3600 + hms[1].toLongLong() * 60 + hms[2].toLongLong();
        EXPECT_LT(left, kPauseSeconds * (100 - percent) / percent / 2)
            << percent << "% " << r.value("estimatedTime").toString().toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no record of the run under way";

    HVBackupProgressLogger::progressLogger()->flushAll();
    QFile trace(LogFile::pathForKey("InteractiveTraceFilePath"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly)) << trace.fileName().toStdString();
    const QString text = QString::fromUtf8(trace.readAll());
    const QString state = QStringLiteral("mIsBackupCancel: 0 \n.*mAccountUnderMaintananceErrFlag: 0 \n.*mIsBackupRunning: 1 \n"
                                         ".*isRestore: 0 \n.*mEngineOneRetryFlag: 0 \n.*mEngineTwoRetryFlag: 0 \n"
                                         ".*mBackupsetFileCount: 2 \n.*mBackupsetCountOnTheFly: 1 \n.*mFilesEnumerationDone: 1 \n");
    const QRegularExpression firstEnd(state + ".*Exit of processFinishedOfEngine:   \n.*" + state,
                                      QRegularExpression::DotMatchesEverythingOption);
    EXPECT_TRUE(firstEnd.match(text).hasMatch()) << text.right(3000).toStdString();
    EXPECT_EQ(text.count("Exit of processFinishedOfEngine:  "), 1) << "the last end ends the run";
    // The run's steps, in order.
    const QRegularExpression steps("In ExecuteBackup.*initBandwidthThrottle:  Bandwidth Throttle Value \\d+.*In writeBackupSetList.*"
                                   "Exit of writeBackupSetList.*In VornfireBackupProcessForEngine.*"
                                   "Exit of VornfireBackupProcessForEngine.*Exit of ExecuteBackup",
                                   QRegularExpression::DotMatchesEverythingOption);
    EXPECT_TRUE(steps.match(text).hasMatch()) << text.left(3000).toStdString();
}

TEST_F(VornBackupManagerTest, TheNetworkComingBackRestartsAWaitingEngineAtOnce)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    VornBackupManager driver;
    Delegate delegate;
    const QString home = startWithAConnectionFault(driver, delegate, 4);
    // Until the failed engine waits out its retry (the engines read their
    // output on the timing layer).
    QDeadlineTimer deadline(120000);
    while (driver.retryCount(0) + driver.retryCount(1) == 0 && !delegate.ended && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        clock.advance(250);
    }
    ASSERT_EQ(driver.retryCount(0) + driver.retryCount(1), 1);
    EXPECT_FALSE(delegate.events.contains("retry"));
    driver.networkRechable();
    EXPECT_EQ(delegate.events.count("retry"), 1) << "restarted at once";
    while (!delegate.ended && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        clock.advance(250);
    }
    ASSERT_TRUE(delegate.ended);
    // The retry that was pending, past its wait now, does not run the list
    // a second time.
    clock.advance(VornBackupManager::kRetryMs + 1000);
    QCoreApplication::processEvents();
    Timing::setClock(nullptr);
    EXPECT_EQ(delegate.events.count("retry"), 1);
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    EXPECT_EQ(runs().size(), 3) << "two lists and one restart";
    expectBackedUp(home, 4);
}

// A utility that ends at once without a word of the files it was given
// (every run) is retried as after a lost connection; once an engine has
// spent its retries the run fails as one, every file not sent counted as
// failed: never a "success" for files that did not go.
TEST_F(VornBackupManagerTest, EnginesThatEndWithoutAWordFailTheRunOnceTheirRetriesAreSpent)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    VornBackupManager driver;
    Delegate delegate;
    const QString home = startWithFault(driver, delegate, 30,
                                        QJsonObject{{"silent", true}, {"fail", true}, {"count", 1000}, {"match", "--files-from"}});
    QDeadlineTimer deadline(240000);
    while (!delegate.ended && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        clock.advance(1000);
    }
    Timing::setClock(nullptr);
    ASSERT_TRUE(delegate.ended);
    EXPECT_EQ(delegate.events.last(), "failure");
    EXPECT_EQ(delegate.failure, VornBackupManager::connectionFailedText());
    EXPECT_EQ(driver.filesConsideredForBackup(), 30);
    EXPECT_EQ(driver.succesFileCount(), 0);
    EXPECT_EQ(driver.failureFileCount(), 30);
    // The engine that gave up first tried its list again nine times after a
    // minute each (the late retries come only while the other engine still
    // retries, which depends on how the two keep pace).
    EXPECT_GE(std::max(driver.retryCount(0), driver.retryCount(1)), 10);
    EXPECT_GE(delegate.events.count("retry"), 9);
    // (The other engine's last start may be stopped before it logs itself.)
    EXPECT_GE(runs().size(), 1 + delegate.events.count("retry"));
    EXPECT_LE(runs().size(), 2 + delegate.events.count("retry"));
    EXPECT_FALSE(QFileInfo::exists(account() + "/files/PC" + home + "/f0.txt"));
}

// A list the operation folder cannot take (a folder stands where it goes)
// is never sent: its files fail the run, which says why, and no utility
// runs for it.
TEST_F(VornBackupManagerTest, AListThatCannotBeWrittenFailsItsFiles)
{
    const QString home = mRoot->makeDir("/home/tester/unlisted");
    for (int i = 0; i < 4; ++i)
        mRoot->writeFile(QStringLiteral("/home/tester/unlisted/f%1.txt").arg(i), QByteArray(50 + i, 'u'));
    VornBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, false);
    driver.setDestinationPath(QStringLiteral("/PC"));
    driver.setFileFolderSetForOperation({home});
    ASSERT_TRUE(driver.createTempFilePaths());
    ASSERT_TRUE(QDir().mkpath(driver.operationFolder() + "/File_0/in-the-way"));
    driver.startBackup();
    waitFor(delegate);
    EXPECT_EQ(delegate.events.last(), "failure");
    EXPECT_TRUE(delegate.failure.startsWith("The list of files for the transfer utility could not be written: "))
        << delegate.failure.toStdString();
    EXPECT_EQ(driver.failureFileCount(), 4);
    EXPECT_EQ(driver.succesFileCount(), 0);
    EXPECT_TRUE(runs().isEmpty());
}

// A destination without room, told in the utility's own words together
// with its "svvorn error:" line: not retried (a retry finds no more room),
// the run fails with that reason and its files as failed.
TEST_F(VornBackupManagerTest, ADiskFullTextFailsTheRunWithoutARetry)
{
    VornBackupManager driver;
    Delegate delegate;
    startWithFault(driver, delegate, 6,
                   QJsonObject{{"text", "svvorn: write failed on \"/PC/f0.txt\": No space left on device (28)\n"
                                        "svvorn error: error in file IO (code 11) at receiver.c(389)"},
                               {"fail", true}, {"exit", 11}, {"count", 100}, {"match", "--files-from"}});
    waitFor(delegate);
    EXPECT_EQ(delegate.events.last(), "failure");
    EXPECT_EQ(delegate.failure, "Reason: Not enough free space on device");
    EXPECT_EQ(delegate.events.count("retry"), 0);
    EXPECT_EQ(driver.retryCount(0) + driver.retryCount(1), 0);
    EXPECT_EQ(runs().size(), 2) << "one run per list, none again";
    EXPECT_EQ(driver.succesFileCount(), 0);
    EXPECT_EQ(driver.failureFileCount(), 6);
    EXPECT_TRUE(delegate.fileErrors.join('\n').contains("No space left on device")) << delegate.fileErrors.join('\n').toStdString();
}

// A file the utility names as not sent is named to the log as an error,
// then as information, as a restore's are.
TEST_F(VornBackupManagerTest, ABackupsFailedFileIsNamedAsAnErrorThenAsInformation)
{
    VornBackupManager driver;
    Delegate delegate;
    const QString file = QStringLiteral("/home/tester/few/f1.txt");
    startWithFault(driver, delegate, 3,
                   QJsonObject{{"text", "IOERROR: [" + file + "], :Reason: Permission denied"},
                               {"fail", true}, {"exit", 23}, {"count", 100}, {"match", "--files-from"}});
    waitFor(delegate);
    EXPECT_EQ(delegate.events.last(), "failure");
    const qsizetype at = delegate.fileErrors.indexOf(file + ": Error: " + file + " Reason: Permission denied");
    ASSERT_GE(at, 0) << delegate.fileErrors.join('\n').toStdString();
    EXPECT_EQ(delegate.fileErrors.value(at + 1), file + ": Info: " + file + " Reason: Permission denied");
    EXPECT_EQ(delegate.fileErrors.filter(file).size(), 2) << delegate.fileErrors.join('\n').toStdString();
}

// A file whose upload fails the utility's verification went, yet what
// arrived does not match it: failed only, never also backed up, and no
// retry.
TEST_F(VornBackupManagerTest, AFileFailingVerificationIsCountedFailedNotBackedUp)
{
    const QString home = mRoot->makeDir("/home/tester/few");
    for (int i = 0; i < 6; ++i)
        mRoot->writeFile(QStringLiteral("/home/tester/few/f%1.txt").arg(i), QByteArray(100 + i, 'x'));
    qputenv("SVVORN_VERIFY_FAIL", "f3.txt");
    VornBackupManager driver;
    Delegate delegate;
    startBackupOf(driver, delegate, home);
    waitFor(delegate);
    qunsetenv("SVVORN_VERIFY_FAIL");
    EXPECT_EQ(delegate.events.last(), "failure");
    EXPECT_EQ(delegate.events.count("retry"), 0);
    EXPECT_EQ(driver.succesFileCount(), 5);
    EXPECT_EQ(driver.failureFileCount(), 1);
    EXPECT_EQ(driver.errorCode(), 1002);
    EXPECT_EQ(delegate.fileErrors.filter("f3.txt").size(), 1) << delegate.fileErrors.join('\n').toStdString();
    EXPECT_TRUE(delegate.fileErrors.filter("f3.txt").value(0).contains("Reason: update retained"));
}

} // namespace

// Each engine's first start gives it a second (and a hundredth) to itself
// before the run goes on, and a restore ends a second after its last
// engine: waits on the event loop, which answers everything else meanwhile.
TEST_F(VornBackupManagerTest, AFirstEngineStartAndARestoresEndEachWaitASecondOnTheEventLoop)
{
    for (int i = 0; i < 4; ++i)
        mRoot->writeFile(Paths::unrooted(account()) + QStringLiteral("/files/docs/w%1.txt").arg(i), QByteArray("w ") + QByteArray::number(i));
    // The utility leaves a mark as it exits.
    const QString marks = mRoot->makeDir("/home/tester/marks");
    const QString script = mRoot->file("/home/tester/marking.sh");
    mRoot->writeFile("/home/tester/marking.sh",
                     ("#!/bin/bash\n'" + mStandin + "' \"$@\"; rc=$?; : > '" + marks + "/'$$; exit $rc\n").toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    VornBackupManager driver;
    Delegate delegate;
    configure(driver, delegate, true);
    driver.setExecutorPath(script);
    const QString target = mRoot->makeDir("/home/tester/waited");
    driver.setBackupSourceFolder(target);
    const qint64 start = clock.monotonicMs();
    driver.startRestore({"/docs/w0.txt", "/docs/w1.txt", "/docs/w2.txt", "/docs/w3.txt"});
    EXPECT_EQ(driver.startedCommandLines().size(), 1) << "engine two waits";
    qint64 secondAt = -1, lastExitAt = -1;
    int turnsBetween = 0;
    qsizetype exits = 0, ticksBefore = -1;
    QDeadlineTimer deadline(120000);
    while (!delegate.ended && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (secondAt < 0) {
            ++turnsBetween;
            if (driver.startedCommandLines().size() == 2) {
                secondAt = clock.monotonicMs() - start;
                ticksBefore = delegate.elapsed.size();
            }
        }
        if (const qsizetype n = QDir(marks).entryList(QDir::Files).size(); n > exits) {
            exits = n;
            lastExitAt = clock.monotonicMs();
            // The utility's end is taken in before the time moves on.
            QDeadlineTimer settle(300);
            while (!settle.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        clock.advance(50);
    }
    const qint64 endedAt = clock.monotonicMs();
    Timing::setClock(nullptr);
    ASSERT_TRUE(delegate.ended);
    EXPECT_EQ(delegate.events.last(), "success") << delegate.failure.toStdString();
    EXPECT_GE(secondAt, 1010);
    EXPECT_LE(secondAt, 1100) << "the pause, no more";
    EXPECT_GT(turnsBetween, 10) << "the event loop ran during the pause";
    EXPECT_EQ(ticksBefore, 1) << "the first second's tick came during the pause";
    EXPECT_EQ(exits, 2);
    // The engine tells its end two seconds after its utility's exit; the
    // run reports one second after that.
    EXPECT_GE(endedAt - lastExitAt, 2950);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sha1(target + QStringLiteral("/docs/w%1.txt").arg(i)), sha1(account() + QStringLiteral("/files/docs/w%1.txt").arg(i)));
}
