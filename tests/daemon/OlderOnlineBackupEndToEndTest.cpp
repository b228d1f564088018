// Online backups of the older job path through the real daemon, the
// utility stand-in and the console of the account-service stand-in:
// "BackupRestore" "IntBackup" requests as a client sends them, the
// "Progress" frames they get back, what reaches the store, the logs the
// profile gets and the dashboard status the console receives. The profile
// is "nobody", a real local user, so the logs' owner can be checked.
#include "DaemonEndToEnd.h"
#include "FileStateTestSupport.h"
#include "HangingFuseMount.h"
#include "PeerConnection.h"
#include "OlderJobFrames.h"
#include "BackupAsUserSupport.h"
#include "ConsoleStandinSupport.h"
#include "TmpfsDrive.h"
#include "UtilityRunLog.h"
#include "channel/ClientChannelMessage.h"

#include "utility/HavrelExtension.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "logs/LogNode.h"

#include "TestRoot.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("online@example.com");
constexpr uid_t kOwner = 65534;

class OlderOnlineBackupEndToEnd : public DaemonEndToEndFixture {
protected:
    OlderOnlineBackupEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(writeLastLogin(kUser));
        ASSERT_TRUE(handHomeToOwner(false));
        ASSERT_TRUE(startConsole());
    }

    void startDaemon(const QMap<QString, QString> &env = {})
    {
        // The utility runs as the profile's user: the set and the account's
        // store folder are that user's, as a user's own files would be.
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(account, runsLog(), kOwner));
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(env));
        ASSERT_TRUE(registerClient(kUser));
    }

    QVariantMap start() const
    {
        return QVariantMap{{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}};
    }
    QVariantMap control(const QString &state) const
    {
        QVariantMap request = start();
        request.insert("State", state);
        return request;
    }
    QList<QVariantMap> progressFrames(qsizetype from) const { return OlderJobFrames::progressFrames(*client, from); }
    static bool isFinal(const QVariantMap &frame) { return OlderJobFrames::isFinal(frame); }
    QList<QVariantMap> runOlder(const QVariantMap &request, const std::function<void()> &whileRunning = {})
    {
        return OlderJobFrames::runOlder(*client, request, whileRunning);
    }
    static QStringList states(const QList<QVariantMap> &frames) { return OlderJobFrames::states(frames); }
    void writeFile(const QString &relative, const QByteArray &content) const
    {
        const QString path = docs + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QString jobsFile() const { return root.file("/var/lib/solvane/CurrentJobs.plist"); }
    QString logs() const { return home + "/.local/share/Solvane/SessionLogsNew"; }
    QString runsLog() const { return root.file("/var/lib/solvane-standin/store/runs.jsonl"); }
    QList<QStringList> uploads() const
    {
        QList<QStringList> out;
        for (const QStringList &run : utilityRunsWith(runsLog(), QStringLiteral("--add-progress")))
            if (!run.filter(QRegularExpression("::home/")).isEmpty() && run.filter("backup_restore_logs").isEmpty()
                && run.filter("--thumbnail").isEmpty())
                out << run;
        return out;
    }

    // The session files uploaded to the account's log folder. Each goes
    // into the folder's "log" folder as a ".txt"; the day's record beside
    // them is an ".xml" and is no session file.
    QStringList uploadedSessionFiles() const
    {
        static const QRegularExpression sessionUpload(QStringLiteral("/backup_restore_logs_do_not_delete/[^/]+/log/[^/]+\\.txt$"));
        QStringList out;
        for (QDirIterator it(account + "/files", QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            if (const QString path = it.next(); sessionUpload.match(path).hasMatch())
                out << path;
        return out;
    }
    // The text of the one uploaded session file, once it is there (the
    // upload runs after the run's end and may still be on its way).
    QByteArray waitForUploadedSessionFile() const
    {
        QStringList found;
        if (!waitFor([&] { return !(found = uploadedSessionFiles()).isEmpty(); }, 60000)) {
            ADD_FAILURE() << "no session file in the account's log folder";
            return QByteArray();
        }
        EXPECT_EQ(found.size(), 1) << found.join(' ').toStdString();
        QFile f(found.first());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A console browser watching the machine, its channels started: the
    // name of its progress channel.
    void watchFromBrowser(QString *progressChannel)
    {
        *progressChannel = DaemonEndToEndFixture::watchFromBrowser(kUser);
        ASSERT_FALSE(progressChannel->isEmpty()) << "the machine did not register or the browser's channels did not start";
    }
    // The text of the newest run's summary.
    QByteArray newestSummary() const
    {
        const QStringList summaries = QDir(logs() + "/Backup").entryList({"*.summary"}, QDir::Files, QDir::Time);
        if (summaries.isEmpty()) {
            ADD_FAILURE() << "no summary";
            return QByteArray();
        }
        QFile summary(logs() + "/Backup/" + summaries.first());
        return summary.open(QIODevice::ReadOnly) ? summary.readAll() : QByteArray();
    }
    // The interactive trace once an orderly stop has written it out.
    QByteArray traceAfterStop()
    {
        daemon.process.terminate();
        if (!daemon.process.waitForFinished(30000))
            ADD_FAILURE() << "the daemon did not stop";
        QFile interactive(root.file("/var/log/solvane/InteractiveTrace.log"));
        return interactive.open(QIODevice::ReadOnly) ? interactive.readAll() : QByteArray();
    }
    // The rows the run's walk has put into the profile's file index so far
    // (-1: no index yet).
    qint64 walkedIndexRows() const
    {
        QDirIterator it(home, {kUser + ".hv"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return it.hasNext() ? indexFileRows(it.next()) : qint64(-1);
    }

    QString docs;
};

TEST_F(OlderOnlineBackupEndToEnd, BacksUpTheSetToTheStoreWithLogsAndDashboardStatus)
{
    const QStringList folders{"a_b", "aXb", "A", "a", "deep/er/still", "with space", "it's", "100%", "plain"};
    for (int i = 0; i < 306; ++i)
        writeFile(folders.at(i % folders.size()) + (i % 2 ? QStringLiteral("/o'f_%1%.dat") : QStringLiteral("/file %1.txt")).arg(i),
                  QByteArray("online path ") + QByteArray::number(i) + QByteArray(i * 7, 'y'));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 306);
    // The record of days without a successful backup, last success long ago.
    const QString failCount = accounts + "/BackupFailCount.plist";
    const QDateTime longAgo = QDateTime::currentDateTime().addDays(-10);
    ASSERT_TRUE(PropertyList::writeFile(failCount, QVariantMap{{"BackupSuccessTime", longAgo}, {"IsPopShown", false}}));
    ASSERT_EQ(::chown(QFile::encodeName(failCount).constData(), kOwner, kOwner), 0);
    startDaemon();
    const QString mid = registeredMachine();
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    const QString statusChannel = kUser + mid + kProfile + "_bkpstatus";

    const QList<QVariantMap> frames = runOlder(start());
    const QStringList seen = states(frames);
    ASSERT_GE(seen.size(), 3) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.at(0), "Start");
    EXPECT_EQ(seen.count("Success"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.last(), "Success");
    EXPECT_TRUE(seen.contains("InProgress")) << seen.join(' ').toStdString();
    for (const QVariantMap &f : frames) {
        EXPECT_EQ(f.value("operation").toString(), "IntBackup");
        EXPECT_EQ(f.value("UserName").toString(), kUser);
    }
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("succesFileCount").toString(), "306");
    EXPECT_EQ(done.value("filesConsideredForBackup").toString(), "306");
    EXPECT_EQ(done.value("failureFileCount").toString(), "0");
    EXPECT_EQ(done.value("Profile").toString(), kProfile);
    // The success restarted the count of days without one (rewritten off
    // the channel's thread, so it may follow the last frame).
    EXPECT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(failCount).value("BackupSuccessTime").toDateTime() > longAgo.addDays(9);
    }, 30000));
    const QVariantMap failRecord = PropertyList::readDictionary(failCount);
    EXPECT_GT(failRecord.value("BackupSuccessTime").toDateTime(), longAgo.addDays(9)) << failRecord.value("BackupSuccessTime").toString().toStdString();
    EXPECT_EQ(failRecord.value("IsPopShown"), false);

    // In the store, below the computer folder: every file whole.
    EXPECT_EQ(hashesBelow(account + "/files", docs + u'/'), original);
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
    const QList<QStringList> runs = uploads();
    ASSERT_FALSE(runs.isEmpty());
    for (const QStringList &run : runs)
        EXPECT_FALSE(run.join(' ').contains(QLatin1String("secret-pw"))) << run.join(' ').toStdString();

    // The session log, its summary and the day's record, the profile's own.
    const QStringList summaries = QDir(logs() + "/Backup").entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1);
    QFile summary(logs() + "/Backup/" + summaries.first());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    const QByteArray summaryText = summary.readAll();
    EXPECT_TRUE(summaryText.contains("Files considered for backup: 306\n")) << summaryText.toStdString();
    EXPECT_TRUE(summaryText.contains("Files backed up now: 306, Size: ")) << summaryText.toStdString();
    QFile session(summary.fileName().chopped(8));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QByteArray sessionText = session.readAll();
    for (const QByteArray &part : {QByteArray("Username: ") + kUser.toUtf8(), QByteArray("\nBackup set content:\n") + docs.toUtf8(),
                                   QByteArray("Current bandwidth throttle value: 100"), QByteArray("Backed up successfully"),
                                   QByteArray("[Full Backup] ["), QByteArray("it's/o'f_")})
        EXPECT_TRUE(sessionText.contains(part)) << part.toStdString() << "\n" << sessionText.left(3000).toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(session.fileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, kOwner);
    const QStringList days = QDir(logs() + "/LOGXML").entryList({"*.xml"}, QDir::Files);
    ASSERT_EQ(days.size(), 1);
    const OperationLogDayFile::ReadResult day = OperationLogDayFile::read(logs() + "/LOGXML/" + days.first());
    ASSERT_TRUE(day.ok) << day.error.toStdString();
    ASSERT_EQ(day.records.size(), 1);
    const LogNode &record = day.records.first();
    EXPECT_EQ(record.optype(), "1");
    EXPECT_EQ(record.uname(), kUser);
    EXPECT_EQ(record.status(), "Success");
    EXPECT_EQ(record.files(), "306");
    EXPECT_EQ(record.backedupfiles(), "306");
    EXPECT_EQ(record.logfile(), session.fileName());
    // The day record names the operation as it is called.
    EXPECT_TRUE(record.content().contains("Files considered for Backup: 306!!!")) << record.content().toStdString();

    // The backup's end asked for an update of the listing mirror, with the
    // set it backed up (the request stays after the poll served it).
    const QVariantMap mirrorRequest =
        PropertyList::readDictionary(home + "/.local/share/Solvane/BG.plist").value(kUser).toMap();
    EXPECT_EQ(mirrorRequest.value("OpCode").toString(), "bckp");
    EXPECT_EQ(mirrorRequest.value("backupset").toStringList(), QStringList{docs});
    // The run's start told its throttle in the interactive trace.
    QFile interactive(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(interactive.open(QIODevice::ReadOnly));
    const QByteArray interactiveText = interactive.readAll();
    EXPECT_TRUE(interactiveText.contains("initBandwidthThrottle:  Bandwidth Throttle Value 100")) << interactiveText.right(3000).constData();

    // The dashboard heard that the backup ran, then that it succeeded.
    ASSERT_TRUE(waitFor([&] { return console.received(statusChannel).size() >= 2; }, 30000));
    const QStringList status = console.received(statusChannel);
    EXPECT_TRUE(status.at(0).startsWith("<item inprogress=\"1\" status=\"0\"")) << status.at(0).toStdString();
    EXPECT_TRUE(status.at(1).startsWith("<item inprogress=\"0\" status=\"0\"")) << status.at(1).toStdString();

    // The session file reached the account's log folder.
    const QByteArray uploaded = waitForUploadedSessionFile();
    EXPECT_TRUE(uploaded.contains("Files considered for backup :306\nFiles already present in your account: 0\nFiles backed up now :306"))
        << uploaded.right(2000).toStdString();
    // The day's record names that uploaded file, so the log viewer finds
    // the run's lines on the server; no alert element without an alert.
    EXPECT_EQ(record.lpath(), QFileInfo(uploadedSessionFiles().value(0)).fileName());
    {
        QFile dayFile(logs() + "/LOGXML/" + days.first());
        ASSERT_TRUE(dayFile.open(QIODevice::ReadOnly));
        const QByteArray day = dayFile.readAll();
        EXPECT_FALSE(day.contains("<alert>"));
        // The record in the form the log readers of this path know: the
        // first of the day starts the file, the lpath closes the record.
        EXPECT_TRUE(day.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?><records>\n<record>\n    <datetime>"))
            << day.left(200).constData();
        EXPECT_TRUE(day.contains("</backedupfiles>\n<lpath><![CDATA[" + QFileInfo(uploadedSessionFiles().value(0)).fileName().toUtf8()
                                 + "]]></lpath></record>        \n"))
            << day.constData();
        EXPECT_FALSE(day.contains("<mpc>"));
    }

    // A second start runs: the first job released its slot. Nothing
    // changed, so every file is already present.
    const QList<QVariantMap> again = runOlder(start());
    EXPECT_EQ(states(again).count("Success"), 1) << states(again).join(' ').toStdString();
    const QVariantMap second = again.last().value("data").toMap();
    EXPECT_EQ(second.value("succesFileCount").toString(), "0");
    EXPECT_EQ(second.value("incSuccessFileCount").toString(), "306");
    // Its upload record tells where the starred count of files already
    // present comes from.
    QByteArray starred;
    EXPECT_TRUE(waitFor([&] {
        for (QDirIterator it(account + "/files", {"*.xml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            QFile f(it.next());
            if (f.fileName().contains("/backup_restore_logs_do_not_delete/") && f.open(QIODevice::ReadOnly))
                if (const QByteArray text = f.readAll(); text.contains("Files already present* in your account: 306"))
                    starred = text;
        }
        return !starred.isEmpty();
    }, 60000)) << "no upload record of the second backup";
    EXPECT_TRUE(starred.contains("Files backed up now: 0 Size: 0 bytes!!!\n\n\n* If files are in Trash, they may be restored "
                                 "directly to the account if the files match your backup set items during backup. These files "
                                 "will be included in the 'Files already present' count.!!!"))
        << starred.toStdString();
    // Its elements run on; "</record>" stands between lines of eight blanks.
    EXPECT_TRUE(starred.contains("</optype><lpath><![CDATA[")) << starred.toStdString();
    EXPECT_TRUE(starred.contains("]]></lpath>        \n</record>        \n")) << starred.toStdString();
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);

    // The job's set-up and its end read the profile's files off the thread
    // that serves every user: a hung mount of the user's holds only this run.
    QFile daemonTrace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(daemonTrace.open(QIODevice::ReadOnly));
    const QString traced = QString::fromUtf8(daemonTrace.readAll());
    for (const QString &path : {home + "/.local/share/Solvane/ProxySettings.plist", failCount,
                                home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                home + "/.local/share/Solvane/MultiplePCState.plist", accounts + "/Backupset.plist",
                                accounts + "/UserInfo.plist", accounts + "/LDB/Details.plist"})
        EXPECT_FALSE(traced.contains("A read below a home on the main thread: " + path)) << path.toStdString();
}

// The account's listing details lie in its user's folder: a link or a FIFO
// the user put in their place is neither followed nor waited on. The run
// goes as usual, the file a link names keeps its bytes, and the details are
// written anew in its place, the user's own regular file with the run's
// time stamp.
TEST_F(OlderOnlineBackupEndToEnd, ALinkOrFifoInPlaceOfTheListingDetailsIsNeitherFollowedNorWaitedOn)
{
    writeFile("set/a.txt", "listing details");
    const QString folder = accounts + "/LDB";
    const QString details = folder + "/Details.plist";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = root.file("/var/lib/solvane/RootsOwn.plist");
    const QByteArray targetBytes = PropertyList::toData(QVariantMap{{"Root's own", true}});
    root.writeFile("/var/lib/solvane/RootsOwn.plist", targetBytes);
    startDaemon();
    const QByteArray path = QFile::encodeName(details);
    struct Case {
        const char *name;
        std::function<int()> make;
    };
    const Case cases[] = {{"a link", [&] { return ::symlink(QFile::encodeName(target).constData(), path.constData()); }},
                          {"a FIFO", [&] { return ::mkfifo(path.constData(), 0600); }}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(details);
        ASSERT_EQ(c.make(), 0);
        ASSERT_EQ(::lchown(path.constData(), kOwner, kOwner), 0);
        const QList<QVariantMap> frames = runOlder(start());
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
        QFile named(target);
        ASSERT_TRUE(named.open(QIODevice::ReadOnly));
        EXPECT_EQ(named.readAll(), targetBytes);
        struct stat st {};
        ASSERT_EQ(::lstat(path.constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, kOwner);
        EXPECT_TRUE(PropertyList::readDictionary(details).contains("BKPTimestamp"));
    }
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// Listing details in a mount of the user's that never answers a read hold
// only the run's own start, never the daemon's main thread: another client
// of the user's is answered meanwhile, and the run goes on without them
// once its bound has passed.
TEST_F(OlderOnlineBackupEndToEnd, ListingDetailsThatNeverAnswerHoldOnlyTheirOwnRun)
{
    QString why;
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || !enterPrivateMounts(&why))
        GTEST_SKIP() << "no FUSE here: " << why.toStdString();
    writeFile("set/a.txt", "hung details");
    const QString details = accounts + "/LDB/Details.plist";
    ASSERT_TRUE(QDir().mkpath(accounts + "/LDB"));
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{"Account Type", true}}));
    startDaemon();
    HangingFuseMount trap;
    ASSERT_TRUE(trap.mount(details, HangingFuseMount::Hang::Read, kOwner, kOwner, &why)) << why.toStdString();
    const QList<QVariantMap> frames = runOlder(start(), [&] {
        EXPECT_TRUE(anotherClientAnswered(daemon.port, kOwner, kOwner, kProfile, kUser, 8000))
            << "another client was not answered while the run's details did not answer";
    });
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    // A stop that comes while the start waits on the home is taken once the
    // run has started: it ends cancelled, once.
    const QList<QVariantMap> stopped = runOlder(start(), [&] { client->send("BackupRestore", control("Stop")); });
    const QStringList seen = states(stopped);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "Cancel") << seen.join(' ').toStdString();
    EXPECT_EQ(seen.filter(QRegularExpression("^(Success|FailWithError|Cancel|FailWithOverQuota)$")).size(), 1);
    trap.release();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The run's end hands the catalogue of what it stored to the listing
// mirror's folder in the user's home: a folder in a mount of the user's
// that never answers holds only that end, never the daemon's main thread.
// Another client is answered meanwhile; the run still ends, and the
// catalogue that did not get there is said in the trace and the session
// log, never taken for handed over.
TEST_F(OlderOnlineBackupEndToEnd, AMirrorFolderThatNeverAnswersAtTheEndHoldsOnlyThatEnd)
{
    QString why;
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || !enterPrivateMounts(&why))
        GTEST_SKIP() << "no FUSE here: " << why.toStdString();
    for (int i = 0; i < 24; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26)));
    startDaemon({{"SVVORN_LINK_RATE", "524288"}});
    const QString folder = accounts + "/LDB";
    HangingFuseMount trap;
    const QList<QVariantMap> frames = runOlder(start(), [&] {
        // Once a file is stored the run's start is over: the folder stops
        // answering before the run's end.
        ASSERT_TRUE(waitFor([&] { return !storedDataFiles(account + "/files").isEmpty(); }, 60000)) << "nothing reached the store";
        ASSERT_TRUE(QFileInfo(folder).isDir());
        ASSERT_TRUE(trap.mount(folder, HangingFuseMount::Hang::Lookup, kOwner, kOwner, &why)) << why.toStdString();
    });
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    EXPECT_TRUE(anotherClientAnswered(daemon.port, kOwner, kOwner, kProfile, kUser, 30000))
        << "another client was not answered after the end met the mirror folder";
    // The session log says the catalogue did not get there.
    const auto saying = [&] {
        for (QDirIterator it(logs(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            QFile log(it.next());
            if (log.open(QIODevice::ReadOnly)
                && log.readAll().contains("The progress catalogue of the listing mirror was not handed over: the home of "
                                          + kProfile.toUtf8() + " did not answer within 10 s"))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(saying, 30000)) << "no session log tells of the catalogue";
    trap.release();
    // Given up on, it takes no place in the mirror folder once the home
    // answers again.
    waitFor([] { return false; }, 2000);
    EXPECT_TRUE(QDir(folder).entryList({"*.hvt", "*.progress"}, QDir::Files).isEmpty());
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The utility reads the set as the profile's user: a root-only file in the
// set is never read for that user (its bytes reach no stored file) and is
// reported failed with its reason, while the user's own files go up.
// The account's status file chooses how a run lists its set: held back
// ("EnumerationStatus" "0") the run walks the set; otherwise (no file) it
// walks it into the profile's file index and sends it from there.
TEST_F(OlderOnlineBackupEndToEnd, TheStatusFileChoosesBetweenTheWalkAndTheFileIndex)
{
    for (int i = 0; i < 12; ++i)
        writeFile(QStringLiteral("set/f%1.txt").arg(i), QByteArray("status ") + QByteArray::number(i));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    const QString status = accounts + "/DedupStatus.plist";
    ASSERT_TRUE(PropertyList::writeFile(status, QVariantMap{{"EnumerationStatus", "0"}}));
    ASSERT_EQ(::chown(QFile::encodeName(status).constData(), kOwner, kOwner), 0);
    startDaemon();
    const QString trace = root.file("/var/log/solvane/InteractiveTrace.log");
    const auto traceText = [&] {
        QFile f(trace);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString fromIndex = QStringLiteral("Online backup of %1: 12 files read from the file index").arg(kUser);

    QList<QVariantMap> frames = runOlder(start());
    ASSERT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "12");
    EXPECT_FALSE(traceText().contains(fromIndex));

    ASSERT_TRUE(QFile::remove(status));
    frames = runOlder(start());
    ASSERT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("filesConsideredForBackup").toString(), "12");
    EXPECT_EQ(hashesBelow(account + "/files", docs + u'/'), original);
    EXPECT_TRUE(traceText().contains(fromIndex));

    // The unflushed lines are on disk once the daemon stops as its unit
    // stops it.
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(30000));
    const QString text = traceText();
    EXPECT_EQ(text.count("ExecuteBackup : Follow old Backup flow"), 1) << "only the held-back run walks the set";
    EXPECT_EQ(text.count("FetchRecordsFromDBAndUpload : Normal User : deleting all records"), 1);
    // The run from the index leaves its start without the walk's exit line.
    EXPECT_EQ(text.count("Exit of ExecuteBackup") - text.count("Exit of ExecuteBackup:"), 1) << "only the held-back run walks the set";
}

TEST_F(OlderOnlineBackupEndToEnd, TheUtilityRunsAsTheProfilesUserAndARootOnlyFileFailsWithItsReason)
{
    for (int i = 0; i < 59; ++i)
        writeFile(QStringLiteral("own/%1.bin").arg(i), QByteArray(64 * 1024, char('a' + i % 26)));
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(docs + "/own/mine.jpg", "JPG"));
    QByteArray secretPicture;
    {
        QBuffer buffer(&secretPicture);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "JPG"));
    }
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});
    const QByteArray secret = "root-only bytes 5d1c";
    ASSERT_TRUE(writeRootOnlyFile(docs + "/own/secret.txt", secret));
    ASSERT_TRUE(writeRootOnlyFile(docs + "/own/secret.jpg", secretPicture));
    const QString utility = root.file("/usr/lib/solvane/svvorn");
    QSet<uid_t> uids;
    const QList<QVariantMap> frames = runOlder(start(), [&] {
        EXPECT_TRUE(waitFor([&] {
            uids += uidsOfChildren(pid_t(daemon.process.processId()), utility, "/var/lib/solvane/older-runs/run-");
            return !states(progressFrames(0)).filter(QRegularExpression("Success|FailWithError|Cancel")).isEmpty();
        }, 120000));
    });
    // The engines on the run's lists (the daemon's own uploads of its
    // thumbnails and logs, and the runner's metadata check, read root's files).
    EXPECT_EQ(uids, QSet<uid_t>{kOwner}) << "the utility must run as the profile's user only";
    const QStringList seen = states(frames);
    ASSERT_FALSE(seen.isEmpty());
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("failureFileCount").toString(), "2") << seen.join(' ').toStdString();
    EXPECT_EQ(done.value("succesFileCount").toString(), "60");
    EXPECT_FALSE(anyFileHolds(root.file("/var/lib/solvane-standin/store"), secret)) << "root read the file for the user";
    EXPECT_FALSE(QFileInfo::exists(account + "/files" + docs + "/own/secret.txt"));
    // The user's own picture gets its thumbnails; the root-only one none.
    auto thumbnailsOf = [&](const QString &name) {
        QStringList found;
        for (QDirIterator it(account, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            if (const QString path = it.next(); QFileInfo(path).fileName().startsWith(name + "_TH"))
                found << path;
        return found;
    };
    EXPECT_TRUE(waitFor([&] { return thumbnailsOf("mine.jpg").size() >= 3; }, 60000)) << thumbnailsOf("mine.jpg").join(' ').toStdString();
    EXPECT_EQ(thumbnailsOf("secret.jpg"), QStringList());
    // The session log names the file and why it failed.
    const QStringList sessions = QDir(logs() + "/Backup").entryList({"*.txt", "*"}, QDir::Files);
    QByteArray sessionText;
    for (const QString &name : sessions)
        if (!name.endsWith(".summary")) {
            QFile f(logs() + "/Backup/" + name);
            if (f.open(QIODevice::ReadOnly))
                sessionText += f.readAll();
        }
    EXPECT_TRUE(sessionText.contains("secret.txt")) << sessionText.right(3000).toStdString();
    EXPECT_TRUE(sessionText.toLower().contains("permission denied")) << sessionText.right(3000).toStdString();
}

TEST_F(OlderOnlineBackupEndToEnd, PauseHoldsTheRunResumeAndStopEndItOnceAndUnstartableRunsFailAtOnce)
{
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26)));
    startDaemon({{"SVVORN_LINK_RATE", "524288"}});
    auto storedCount = [&] { return int(storedDataFiles(account + "/files").size()); };
    // A console browser watches the machine: the run's progress reaches it.
    QString browserChannel;
    ASSERT_NO_FATAL_FAILURE(watchFromBrowser(&browserChannel));

    const QList<QVariantMap> stopped = runOlder(start(), [&] {
        ASSERT_TRUE(waitFor([&] { return storedCount() > 0; }, 30000)) << "nothing reached the store";
        client->send("BackupRestore", control("Pause"));
        // The utility reads its throttle file twice a second and a busy
        // machine may be slower still: the count has to settle first.
        int held = storedCount();
        QElapsedTimer settled;
        settled.start();
        EXPECT_TRUE(waitFor([&] {
            const int now = storedCount();
            if (now != held) {
                held = now;
                settled.restart();
            }
            return settled.elapsed() >= 1500;
        }, 20000)) << "the run never held";
        waitFor([] { return false; }, 4000);
        EXPECT_EQ(storedCount(), held) << "files arrived while paused";
        // An application that registers meanwhile is told that the run is
        // paused.
        ChannelTestClient late(daemon.port);
        ASSERT_TRUE(late.connected);
        late.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        EXPECT_TRUE(waitFor([&] { return OlderJobFrames::toldPaused(late, "IntBackup"); }, 10000))
            << "a client registering during the pause was not told: " << [&] {
                   QStringList types;
                   for (const QVariantMap &f : late.frames)
                       types << f.value("type").toString() + u'/' + f.value("State").toString() + u'/' + f.value("operation").toString();
                   return types.join(' ').toStdString();
               }();
        // The test's own client takes the account's frames back.
        const qsizetype mark = client->frames.size();
        client->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        EXPECT_TRUE(waitFor([&] { return client->frames.size() > mark; }, 10000));
        client->send("BackupRestore", control("Resume"));
        EXPECT_TRUE(waitFor([&] { return storedCount() > held; }, 10000)) << "the run did not go on";
        EXPECT_TRUE(waitFor([&] { return !console.received(browserChannel).filter(QRegularExpression("desc=\"\" fname=\"[^\"]*big/")).isEmpty(); },
                            15000))
            << console.received(browserChannel).join('\n').toStdString();
        // A bandwidth value that is no whole percentage is refused to its
        // sender and changes nothing.
        const QString preferences = root.file("/var/lib/solvane/DaemonPreferences.plist");
        const QVariantMap preferencesBefore = PropertyList::readDictionary(preferences);
        const struct {
            QVariant value;   // none: the key left out
            const char *reason;
        } refused[] = {
            {40.5, "\"Bandwidthvalue\" is not a whole number"}, {"55", "\"Bandwidthvalue\" is not a whole number"},
            {true, "\"Bandwidthvalue\" is not a whole number"}, {101, "\"Bandwidthvalue\" 101 is not a percentage"},
            {-1, "\"Bandwidthvalue\" -1 is not a percentage"},  {QVariant(), "names no \"Bandwidthvalue\""},
        };
        const auto bandwidthFrames = [&] {
            qsizetype n = 0;
            for (const QVariantMap &f : progressFrames(0))
                n += f.value("State").toString() == QLatin1String("BandwidthChanged");
            return n;
        };
        const qsizetype bandwidthFramesBefore = bandwidthFrames();
        const qsizetype beforeRefusals = client->frames.size();
        const auto refusals = [&] {
            QStringList reasons;
            for (qsizetype i = beforeRefusals; i < client->frames.size(); ++i)
                if (client->frames.at(i).value("type") == QLatin1String("ChannelMessageRefused"))
                    reasons << client->frames.at(i).value("data").toMap().value("reason").toString();
            return reasons;
        };
        for (const auto &r : refused) {
            QVariantMap change = control("BandwidthChanged");
            if (r.value.isValid())
                change.insert("Bandwidthvalue", r.value);
            const qsizetype heard = refusals().size();
            client->send("BackupRestore", change);
            EXPECT_TRUE(waitFor([&] { return refusals().size() > heard; }, 10000)) << r.reason;
            EXPECT_TRUE(refusals().value(heard).contains(QLatin1String(r.reason))) << refusals().value(heard).toStdString();
        }
        EXPECT_EQ(PropertyList::readDictionary(preferences), preferencesBefore);
        EXPECT_EQ(bandwidthFrames(), bandwidthFramesBefore) << "a refused value reached the run";
        // A new bandwidth value is kept in the daemon's preferences and
        // reaches the running utility, which the applications hear.
        QVariantMap bandwidth = control("BandwidthChanged");
        bandwidth.insert("Bandwidthvalue", 40);
        client->send("BackupRestore", bandwidth);
        EXPECT_TRUE(waitFor([&] {
            for (const QVariantMap &f : progressFrames(0))
                if (f.value("State").toString() == QLatin1String("BandwidthChanged")
                    && f.value("data").toList().value(1).toString() == QLatin1String("40"))
                    return true;
            return false;
        }, 10000)) << "the new bandwidth value did not reach the run";
        EXPECT_EQ(PropertyList::readDictionary(root.file("/var/lib/solvane/DaemonPreferences.plist")).value("BandwidthThrottleKey").toInt(),
                  40);
        client->send("BackupRestore", control("Stop"));
    });
    QStringList seen = states(stopped);
    EXPECT_EQ(seen.count("Resume"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.count("Cancel"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.last(), "Cancel");
    EXPECT_EQ(seen.filter(QRegularExpression("^(Success|FailWithError|Cancel|FailWithOverQuota)$")).size(), 1);
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
    const QStringList summaries = QDir(logs() + "/Backup").entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1);
    QFile summary(logs() + "/Backup/" + summaries.first());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().startsWith("Backup operation cancelled by the user\n"));

    // Runs that cannot start end at once with one failure, run no utility
    // and release the job.
    const qsizetype before = uploads().size();
    struct Case {
        const char *what;
        std::function<void()> arrange;
        QString text;
    };
    const QString details = accounts + "/LoginDetails.plist";
    QFile original(details);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray detailsBytes = original.readAll();
    original.close();
    const Case cases[] = {
        {"an empty set", [&] { ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{})); }, "no items found in the backup set"},
        {"unreadable login details", [&] { ASSERT_TRUE(QFile::remove(details)); }, "Unable to start the backup"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const QList<QVariantMap> frames = runOlder(start());
        ASSERT_EQ(states(frames), QStringList{"FailWithError"});
        EXPECT_TRUE(frames.last().value("data").toMap().value("ErrorString").toString().contains(c.text))
            << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
        EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
        EXPECT_EQ(uploads().size(), before);
    }
    // Restored, the next start runs to its end.
    QFile restored(details);
    ASSERT_TRUE(restored.open(QIODevice::WriteOnly));
    restored.write(detailsBytes);
    restored.close();
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs}));
    seen = states(runOlder(start()));
    EXPECT_EQ(seen.last(), "Success") << seen.join(' ').toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(OlderOnlineBackupEndToEnd, TheLocalToOnlineSwitchStopsTheLocalBackupAndStartsOneOnlineBackup)
{
    TmpfsDrive drive(root.file(QStringLiteral("/media/nobody/drive")));
    if (!drive.mounted)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26)));
    ASSERT_TRUE(writeLocalDriveDestination(accounts, {docs}, drive.path, true));
    // Schedules of this account and of another one, far ahead.
    const QString archive = home + "/.local/share/Solvane/Schedules.archive";
    for (QString f = QFileInfo(archive).path(); f.size() >= home.size(); f = QFileInfo(f).path())
        ASSERT_EQ(::chown(QFile::encodeName(f).constData(), kOwner, kOwner), 0);
    const QDateTime later = QDateTime::currentDateTime().addDays(2);
    const QString other = QStringLiteral("other@example.com");
    QString error;
    ASSERT_TRUE(writeScheduleArchive(archive,
                                     QList<SolvaneScheduleItem>{waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, later),
                                      waitingOnlineBackup(kProfile, other, ScheduleFrequency::Daily, later),
                                      waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Weekdays, later.addSecs(600))},
                                     kOwner, &error))
        << error.toStdString();
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});

    const QString machine = drive.path + QStringLiteral("/SolvaneLocal/") + kUser;
    const qsizetype from = client->frames.size();
    client->send("BackupRestore", QVariantMap{{"JobType", "IntLocalBackup"}, {"State", "Start"}, {"UserName", kUser},
                                              {"Profile", kProfile}, {"mpcName", "mpc"}, {"DriveName", "drive"},
                                              {"isFat32", false}, {"isWifiDevice", false}});
    ASSERT_TRUE(waitFor([&] { return !filesBelow(machine).isEmpty(); }, 30000)) << "nothing reached the drive";
    client->send("StopLocalBackupAndRestartOnlineBackup", QVariantMap{{"UserName", kUser}, {"Profile", kProfile}});
    QElapsedTimer sinceSwitch;
    sinceSwitch.start();
    auto framesOf = [&](const QString &operation) {
        QList<QVariantMap> out;
        for (const QVariantMap &f : progressFrames(from))
            if (f.value("operation").toString() == operation)
                out << f;
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return states(framesOf("IntLocalBackup")).contains("Cancel"); }, 15000))
        << states(framesOf("IntLocalBackup")).join(' ').toStdString();
    // The dedup trace tells the switch, the jobs it found and the stop it sent.
    {
        QFile f(root.file("/var/log/solvane/DedupTrace.log"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString dedup = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(dedup.contains("stopLocalBackupAndStartOnlineBackup  \n")) << dedup.toStdString();
        EXPECT_TRUE(dedup.contains("jobDic {"));
        EXPECT_TRUE(dedup.contains(QStringLiteral("checkForBackup {\"JobType\":\"IntLocalBackup\",\"Profile\":\"%1\",\"State\":\"Stop\"").arg(kProfile)));
    }
    ASSERT_TRUE(waitFor([&] { return states(framesOf("IntBackup")).contains("Start"); }, 45000)) << "no online backup started";
    EXPECT_GE(sinceSwitch.elapsed(), 18000);
    ASSERT_TRUE(waitFor([&] {
        const QList<QVariantMap> frames = framesOf("IntBackup");
        return std::any_of(frames.begin(), frames.end(), isFinal);
    }, 120000));
    const QStringList online = states(framesOf("IntBackup"));
    EXPECT_EQ(online.count("Start"), 1) << online.join(' ').toStdString();
    EXPECT_EQ(online.last(), "Success") << online.join(' ').toStdString();
    EXPECT_EQ(hashesBelow(account + "/files", docs + u'/').size(), 40);

    // No scheduled backup of the account ran: its schedules stay.
    const QList<SolvaneScheduleItem> left = readScheduleArchive(archive, kOwner, kProfile).items;
    ASSERT_EQ(left.size(), 3);
    EXPECT_EQ(left.at(1).solvaneUserName(), other);
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
}

TEST_F(OlderOnlineBackupEndToEnd, BackedUpImagesGetThumbnailsInBatchesOf25)
{
    for (int i = 0; i < 60; ++i) {
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 6) % 360, 200, 200));
        const QString path = docs + QStringLiteral("/pics/img%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(image.save(path, "JPG")) << path.toStdString();
    }
    writeFile("pics/notes.txt", "not an image");
    startDaemon();
    EXPECT_EQ(states(runOlder(start())).last(), "Success");
    auto batches = [&] {
        QList<qint64> out;
        QFile log(runsLog());
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (const QJsonObject record = QJsonDocument::fromJson(line).object(); record.contains("thumbnailUpload"))
                    out << record.value("thumbnailUpload").toInteger();
        return out;
    };
    // Three files an image: 25, 25 and the 10 left at the end.
    EXPECT_TRUE(waitFor([&] { return batches().size() >= 3; }, 60000)) << batches().size();
    EXPECT_EQ(batches(), (QList<qint64>{75, 75, 30}));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A store of machine snapshots in the set keeps its items' extended
// attributes: their lists go up beside the stored store, and nothing is
// made in the user's own folders for it.
TEST_F(OlderOnlineBackupEndToEnd, ATimeMachineStoresAttributesGoUpBesideIt)
{
    writeFile("TM/Backups.backupdb/Mac1/2027-01-01/file.txt", "tm");
    const QByteArray item = QFile::encodeName(docs + "/TM/Backups.backupdb/Mac1");
    if (::setxattr(item.constData(), "user.tmtest", "v1", 2, 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    // An entry two levels below the store stands for the store.
    ASSERT_TRUE(writeBackupSet({docs + "/TM/Backups.backupdb/Mac1/2027-01-01"}));
    startDaemon();
    ASSERT_EQ(states(runOlder(start())).last(), "Success");
    const auto sentList = [&] {
        for (QDirIterator it(account + "/files", {".__Mac1.idxlist"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext();)
            return it.next();
        return QString();
    };
    ASSERT_TRUE(waitFor([&] { return !sentList().isEmpty(); }, 60000)) << "no attribute list reached the store";
    EXPECT_TRUE(sentList().endsWith("/vm" + docs + "/TM/Backups.backupdb/.__Mac1.idxlist")) << sentList().toStdString();
    const QVariantMap list = PropertyList::readDictionary(sentList());
    EXPECT_EQ(list.value("Mac1").toMap().value("tmtest").toByteArray(), QByteArray("v1")) << list.keys().join(' ').toStdString();
    EXPECT_TRUE(list.contains("2027-01-01")) << list.keys().join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/Solvane/TimeMachine"));
}

// An item of the set on a drive that is not there is noted once in each
// of the session log, its summary and the session file the server keeps.
TEST_F(OlderOnlineBackupEndToEnd, ADriveGoneFromTheSetIsNotedInEachLog)
{
    writeFile("keep.txt", "kept");
    ASSERT_TRUE(writeBackupSet({docs, root.file(QStringLiteral("/media/nobody/gone/photos"))}));
    startDaemon();
    ASSERT_EQ(states(runOlder(start())).last(), "Success");
    const QByteArray note = "NOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.";
    const QStringList summaries = QDir(logs() + "/Backup").entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1);
    QFile summary(logs() + "/Backup/" + summaries.first());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().endsWith("Size: 4 bytes\n\n\n" + note));
    QFile session(summary.fileName().chopped(8));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QByteArray sessionText = session.readAll();
    EXPECT_TRUE(sessionText.contains("File size: 4 bytes\n\n" + note + "\n\nEnd Time: ")) << sessionText.toStdString();
    EXPECT_EQ(sessionText.count(note), 1);
    // Each message of the session file ends its own line.
    EXPECT_TRUE(waitFor([&] { return waitForUploadedSessionFile().contains("Files backed up now :1\r\n\n\n" + note); }, 30000))
        << waitForUploadedSessionFile().right(800).toStdString();
}

// A drive of the set unmounted while the run goes on is told in the
// summary and the trace, though the walk had found it.
TEST_F(OlderOnlineBackupEndToEnd, ADriveOfTheSetUnmountedWhileTheRunGoesIsNoted)
{
    const QString stick = root.makeDir(QStringLiteral("/media/nobody/Stick"));
    const auto table = [&](bool withStick) {
        QByteArray t = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        if (withStick)
            t += "90 22 8:17 / " + QFile::encodeName(stick) + " rw,nosuid,nodev shared:5 - ext4 /dev/sdb1 rw\n";
        return t;
    };
    const QString mountInfo = root.writeFile(QStringLiteral("/fixture/mountinfo"), table(true));
    for (int i = 0; i < 8; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i)));
    const QString photos = stick + "/photos";
    ASSERT_TRUE(QDir().mkpath(photos));
    QFile photo(photos + "/p.jpg.txt");
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write("photo");
    photo.close();
    ASSERT_EQ(::chown(QFile::encodeName(photos).constData(), kOwner, kOwner), 0);
    ASSERT_EQ(::chown(QFile::encodeName(photo.fileName()).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(writeBackupSet({docs, photos}));
    startDaemon({{"SOLVANE_MOUNTINFO", mountInfo}, {"SVVORN_LINK_RATE", "524288"}});
    const QList<QVariantMap> frames = runOlder(start(), [&] {
        ASSERT_TRUE(waitFor([&] { return !storedDataFiles(account + "/files").isEmpty(); }, 30000)) << "nothing reached the store";
        QFile next(mountInfo + ".new");
        ASSERT_TRUE(next.open(QIODevice::WriteOnly));
        next.write(table(false));
        next.close();
        ASSERT_EQ(::rename(QFile::encodeName(next.fileName()).constData(), QFile::encodeName(mountInfo).constData()), 0);
    });
    ASSERT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    const QByteArray text = newestSummary();
    EXPECT_TRUE(text.contains("Files / folders may not be considered for backup if the selected drives are disconnected.")) << text.constData();
    EXPECT_EQ(traceAfterStop().count("Volume UnMounted observed during interactive backup: " + QFile::encodeName(stick)), 1);
}

// A run the storage refuses tells the dashboard at once that it no longer
// runs (stamped with this machine's clock), then its failure; an end status
// the console does not take is kept for the next connection and traced.
TEST_F(OlderOnlineBackupEndToEnd, AStorageFullRunIsToldAtOnceAndALostEndStatusIsKept)
{
    for (int i = 0; i < 4; ++i)
        writeFile(QStringLiteral("q/%1.txt").arg(i), "q");
    const auto storageFull = [&] {
        const QString faults = root.file("/var/lib/solvane-standin/store/faults.json");
        QDir().mkpath(QFileInfo(faults).path());
        QFile f(faults);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(R"([{"text":"svvorn error: some files could not be transferred due to quota over limit","match":"--files-from","fail":true,"exit":23,"after_files":1}])");
        f.close();
        return ::chmod(QFile::encodeName(faults).constData(), 0666) == 0;
    };
    ASSERT_TRUE(storageFull());
    // The throttle's two values, as the session file the server keeps states them.
    QDir().mkpath(root.file("/var/lib/solvane"));
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/DaemonPreferences.plist"),
                                        QVariantMap{{"EnableBandwidthThrottleKey", true},
                                                    {"BandwidthThrottleAutoPauseKey", 30},
                                                    {"BandwidthThrottleForIdleKey", 90}}));
    startDaemon();
    const QString mid = registeredMachine();
    ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
    const QString statusChannel = kUser + mid + kProfile + "_bkpstatus";
    ASSERT_EQ(states(runOlder(start())).last(), "FailWithOverQuota");
    ASSERT_TRUE(waitFor([&] { return console.received(statusChannel).size() >= 3; }, 30000))
        << console.received(statusChannel).join('\n').toStdString();
    const QStringList status = console.received(statusChannel);
    EXPECT_TRUE(status.at(0).startsWith("<item inprogress=\"1\"")) << status.join('\n').toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^<item inprogress="0" status="0" time="\d+\.\d{6}"/>$)").match(status.at(1)).hasMatch())
        << status.join('\n').toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^<item inprogress="0" status="1" time="\d+"/>$)").match(status.at(2)).hasMatch())
        << status.join('\n').toStdString();

    {
        const QStringList sessions = QDir(logs() + "/Backup").entryList({"*.summary"}, QDir::Files);
        ASSERT_EQ(sessions.size(), 1);
        QFile session(logs() + "/Backup/" + sessions.first().chopped(8));
        ASSERT_TRUE(session.open(QIODevice::ReadOnly));
        const QByteArray text = session.readAll();
        EXPECT_TRUE(text.contains("\nThrottle Value: [Mac in use: 30] [Mac not in use: 90]\n\n")) << text.left(1500).toStdString();
    }

    // Again, with the console refusing every push.
    ASSERT_TRUE(storageFull());
    console.call("POST", "/test/console/pushfail", QUrlQuery{{"count", "1000"}});
    const QList<QVariantMap> frames = runOlder(start());
    ASSERT_EQ(states(frames).last(), "FailWithOverQuota") << states(frames).join(' ').toStdString();
    const auto interactiveText = [&] {
        QFile interactive(root.file("/var/log/solvane/InteractiveTrace.log"));
        return interactive.open(QIODevice::ReadOnly) ? interactive.readAll() : QByteArray();
    };
    ASSERT_TRUE(waitFor([&] { return interactiveText().contains("Could not update Interactive backupset status error"); }, 30000))
        << interactiveText().right(2000).constData();
    QFile kept(root.file("/var/lib/solvane/RemoteManage/LastBackupStatus_" + kUser + ".txt"));
    ASSERT_TRUE(waitFor([&] { return kept.exists(); }, 30000));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().startsWith("<item inprogress=\"0\" status=\"1\""));
    console.call("POST", "/test/console/pushfail", QUrlQuery{{"count", "0"}});
}

// A set whose walk finds nothing to send (an empty folder, every file
// excluded, a folder gone) ends done without an engine, as a run that was asked for
// nothing more; the trace tells how it concluded.
TEST_F(OlderOnlineBackupEndToEnd, AWalkThatFindsNothingToSendEndsDoneWithoutAnEngine)
{
    startDaemon();
    const qsizetype before = uploads().size();
    const QString defaults = home + "/.local/share/Solvane/AppDefaultSettings.plist";
    struct Case {
        const char *what;
        std::function<void()> arrange;
        bool excluded;
    };
    const Case cases[] = {
        {"an empty folder", [] {}, false},
        {"every file excluded",
         [&] {
             writeFile("ex.txt", "x");
             ASSERT_TRUE(PropertyList::writeFile(
                 defaults, QVariantMap{{kUser, QVariantMap{{"User specified Exclusion", QVariantMap{{docs + "/ex.txt", true}}}}}}));
         },
         true},
        {"a set of a folder that is gone", [&] { ASSERT_TRUE(writeBackupSet({home + "/gone"})); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const QStringList seen = states(runOlder(start()));
        EXPECT_EQ(seen.last(), "Success") << seen.join(' ').toStdString();
        EXPECT_EQ(uploads().size(), before);
        EXPECT_EQ(newestSummary().startsWith("Some of the files/folders selected for backup may have been excluded"), c.excluded);
    }
    const QByteArray trace = traceAfterStop();
    const QByteArray walkEnd = "Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)";
    const QByteArray concluded = "Successfully operationDidFinishSuccessfully 3";
    EXPECT_EQ(trace.count(walkEnd), 3) << trace.right(3000).constData();
    EXPECT_EQ(trace.count(concluded), 3);
    EXPECT_GT(trace.indexOf(concluded), trace.indexOf(walkEnd));
    EXPECT_FALSE(trace.contains("operationDidFailWithError 3"));
}

// A run stopped while its set is listed, before any list is written,
// ends cancelled without an engine. A run that walks the set (the status
// file holds the index back) concludes the walk in its trace as one that
// started nothing; a run that lists from the file index ends on that
// flow's own lines and never on the walk's.
TEST_F(OlderOnlineBackupEndToEnd, AStopWhileTheSetIsListedConcludesWithoutAnEngine)
{
    for (int i = 0; i < 20; ++i)
        writeFile(QStringLiteral("f%1.txt").arg(i), "some bytes");
    const QString status = accounts + "/DedupStatus.plist";
    ASSERT_TRUE(PropertyList::writeFile(status, QVariantMap{{"EnumerationStatus", "0"}}));
    ASSERT_EQ(::chown(QFile::encodeName(status).constData(), kOwner, kOwner), 0);
    const QByteArray walkEnd = "Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)";
    qsizetype seen = 0;
    for (const bool walked : {true, false}) {
        SCOPED_TRACE(walked ? "the walk" : "the file index");
        if (!walked)
            ASSERT_TRUE(QFile::remove(status));
        // The listing holds after its tenth file, so the stop arrives during it.
        startDaemon({{"SOLVANE_TEST_WALK_HOLD_ROWS", "10"}, {"SOLVANE_TEST_WALK_HOLD_MS", "5000"}});
        const qsizetype before = uploads().size();
        const QList<QVariantMap> frames = runOlder(start(), [&] {
            if (!walked)
                ASSERT_TRUE(waitFor([&] { return walkedIndexRows() >= 10; }, 60000)) << "the walk did not reach its hold";
            client->send("BackupRestore", control("Stop"));
        });
        EXPECT_EQ(states(frames).last(), "Cancel") << states(frames).join(' ').toStdString();
        EXPECT_EQ(uploads().size(), before);
        const QByteArray all = traceAfterStop();
        const QByteArray trace = all.mid(seen);
        seen = all.size();
        if (walked) {
            const qsizetype holding = trace.indexOf("Exit backup formally from did end calculation 1 (mSelectedFilePaths has count)");
            // The files it had found when stopped are left first, when it had any.
            EXPECT_GT(trace.indexOf(walkEnd), holding) << trace.right(3000).constData();
            EXPECT_EQ(trace.count(walkEnd), 1);
        } else {
            EXPECT_FALSE(trace.contains("Exit backup formally from did end calculation")) << trace.right(3000).constData();
            EXPECT_TRUE(trace.contains("exit_Backup_Formally called from")) << trace.right(3000).constData();
        }
    }
}

// A paused run reads no page of the file index: with the walk held, the
// pause stops the paging; the walk ends meanwhile, yet nothing of it is
// listed until the run is resumed, and the run then completes.
TEST_F(OlderOnlineBackupEndToEnd, APausedRunReadsNoPageOfTheFileIndexUntilItIsResumed)
{
    for (int i = 0; i < 20; ++i)
        writeFile(QStringLiteral("f%1.txt").arg(i), "some bytes");
    startDaemon({{"SOLVANE_TEST_WALK_HOLD_ROWS", "10"}, {"SOLVANE_TEST_WALK_HOLD_MS", "3000"}});
    const auto traced = [&] {
        QFile f(root.file("/var/log/solvane/InteractiveTrace.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray waits = "The paging of the file index waits: the run is paused";
    const QByteArray goesOn = "The paging of the file index goes on: the run was resumed";
    const QList<QVariantMap> frames = runOlder(start(), [&] {
        ASSERT_TRUE(waitFor([&] { return walkedIndexRows() >= 10; }, 60000)) << "the walk did not reach its hold";
        client->send("BackupRestore", control("Pause"));
        ASSERT_TRUE(waitFor([&] { return traced().contains(waits); }, 30000)) << "the paging did not wait";
        // The walk puts the rest of the set into the index; the paging
        // takes none of it while the run is paused.
        ASSERT_TRUE(waitFor([&] { return walkedIndexRows() == 20; }, 60000));
        waitFor([] { return false; }, 3000);
        const QList<QVariantMap> sofar = progressFrames(0);
        EXPECT_FALSE(std::any_of(sofar.begin(), sofar.end(), isFinal));
        EXPECT_FALSE(traced().contains("files read from the file index")) << traced().right(3000).constData();
        client->send("BackupRestore", control("Resume"));
    });
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "20");
    const QByteArray trace = traceAfterStop();
    const qsizetype paused = trace.indexOf(waits);
    const qsizetype resumed = trace.indexOf(goesOn);
    ASSERT_GE(paused, 0);
    EXPECT_GT(resumed, paused);
    EXPECT_GT(trace.indexOf("20 files read from the file index"), resumed) << trace.right(3000).constData();
}

// An enumeration request while the run walks the set into the file index
// stops the run's walk: the request's own walk empties and fills the index
// alone, and the run ends saying why instead of listing half a set.
TEST_F(OlderOnlineBackupEndToEnd, AnEnumerationRequestDuringTheRunsWalkStopsItsWalk)
{
    for (int i = 0; i < 20; ++i)
        writeFile(QStringLiteral("f%1.txt").arg(i), "some bytes");
    // The run's walk holds after its tenth file, so the request comes during it.
    startDaemon({{"SOLVANE_TEST_WALK_HOLD_ROWS", "10"}, {"SOLVANE_TEST_WALK_HOLD_MS", "20000"}});
    const QList<QVariantMap> frames = runOlder(start(), [&] {
        ASSERT_TRUE(waitFor([&] { return walkedIndexRows() >= 10; }, 60000)) << "the walk did not reach its hold";
        client->send("Enumeration",
                     QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"BackupsetType", "Online"}, {"type", "NormalEnumeration"}});
    });
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(states(frames).last(), "FailWithError") << states(frames).join(' ').toStdString();
    EXPECT_TRUE(frames.last().value("data").toMap().value("ErrorString").toString().contains("enumerated again"))
        << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    ASSERT_TRUE(enumerationEnded()) << "the request's walk did not end";
    // The run's walk would have added its held files after the request's
    // walk had filled the index.
    QThread::sleep(2);
    EXPECT_EQ(walkedIndexRows(), 20);
    EXPECT_TRUE(traceAfterStop().contains("was stopped by a new enumeration of it"));
}

// The profile's own enumeration of the set decides whether the summary
// tells of files left out: its rules leave out what the run's filter
// alone would send.
TEST_F(OlderOnlineBackupEndToEnd, TheProfilesEnumerationTellsWhetherFilesWereLeftOut)
{
    writeFile("keep.txt", "kept");
    writeFile("Cirrane notes.previous", "left out by the enumeration");
    startDaemon();
    client->send("Enumeration", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"BackupsetType", "Online"}, {"type", "NormalEnumeration"}});
    ASSERT_TRUE(enumerationEnded())
        << "the enumeration did not end";
    ASSERT_EQ(states(runOlder(start())).last(), "Success");
    const QByteArray text = newestSummary();
    EXPECT_TRUE(text.startsWith("Some of the files/folders selected for backup may have been excluded from the operation.")) << text.constData();
}

// While the set is walked the console's browsers hear every few seconds
// that the file list is being prepared; once it is, they hear the run's
// progress and at its end that it stopped.
TEST_F(OlderOnlineBackupEndToEnd, TheConsoleHearsTheListIsPreparedWhileTheSetIsWalked)
{
    for (int i = 0; i < 20; ++i)
        writeFile(QStringLiteral("f%1.txt").arg(i), "some bytes");
    // The walk holds after its tenth file for up to 20 s.
    startDaemon({{"SOLVANE_TEST_WALK_HOLD_ROWS", "10"}, {"SOLVANE_TEST_WALK_HOLD_MS", "20000"}});
    QString browserChannel;
    ASSERT_NO_FATAL_FAILURE(watchFromBrowser(&browserChannel));
    const qsizetype from = console.received(browserChannel).size();
    const QString preparing = QStringLiteral("<item desc=\"MSG_PREP_FILE_LIST\" fname=\"\" type=\"\" fsize=\"\" cumsize=\"\" "
                                             "totrfsize=\"\" trfrate=\"\" totpers=\"\" telapse=\"\" tleft=\"\" bckstart=\"0\" "
                                             "opType=\"Backup\" username=\"%1\" prgtype=\"1\" />").arg(kUser);
    const QList<QVariantMap> frames = runOlder(start(), [&] {
        // Heard while the walk is held, before the run has started its
        // engines.
        ASSERT_TRUE(waitFor([&] { return !console.received(browserChannel).mid(from).filter(preparing).isEmpty(); }, 15000))
            << console.received(browserChannel).mid(from).join('\n').toStdString();
        EXPECT_FALSE(states(progressFrames(0)).contains("Start"));
    });
    ASSERT_EQ(states(frames).last(), "Success");
    ASSERT_TRUE(waitFor([&] { return !console.received(browserChannel).mid(from).filter("?stop").isEmpty(); }, 30000));
    // Once the list is prepared no more preparing records come.
    const QStringList seen = console.received(browserChannel).mid(from);
    qsizetype lastPreparing = -1, firstProgress = -1;
    for (qsizetype i = 0; i < seen.size(); ++i) {
        if (seen.at(i).contains("MSG_PREP_FILE_LIST"))
            lastPreparing = i;
        else if (firstProgress < 0 && seen.at(i).contains("<item") && !seen.at(i).contains("?fullstop"))
            firstProgress = i;
    }
    EXPECT_LT(lastPreparing, firstProgress) << seen.join('\n').toStdString();
    // Held for 20 s, the walk is told about more than once: the item
    // repeats while the list is prepared.
    EXPECT_GE(seen.filter("MSG_PREP_FILE_LIST").size(), 2) << seen.join('\n').toStdString();
}

// A set the user's exclusions cut says so in its summary and in the
// session file the account keeps, with the counts of a whole backup.
TEST_F(OlderOnlineBackupEndToEnd, AnExcludedFileIsToldInTheSummaryAndTheUploadedSessionFile)
{
    writeFile("keep.txt", "kept");
    writeFile("drop.skip", "left out");
    const QString defaults = home + "/.local/share/Solvane/AppDefaultSettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{kUser, QVariantMap{{"Partial File Exclusion", QVariantMap{{"*.skip", true}}}}}}));
    startDaemon();
    ASSERT_EQ(states(runOlder(start())).last(), "Success");

    const QStringList summaries = QDir(logs() + "/Backup").entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1);
    QFile summary(logs() + "/Backup/" + summaries.first());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().startsWith("Some of the files/folders selected for backup may have been excluded from the operation. "
                                             "To view excluded files / folders, go to the \"Exclude Files / Folders from backup\""));
    const QByteArray uploaded = waitForUploadedSessionFile();
    EXPECT_TRUE(uploaded.contains("Some of the files/folders selected for backup may have been excluded from the operation.\n"
                                  "--------------------------------------------------\n"
                                  "Files considered for backup: 1\nFiles already present in your account: 0\nFiles backed up now :1"))
        << uploaded.toStdString();
}

// With a rule in the user's settings, the filter leaves out what it
// names and the links outside a Time Machine store; the links inside one
// and a file marked as a cloud placeholder go. The rules of the set's
// enumeration leave out what they name by its path (here its own
// partial-name entry and the hidden files), and the summary says so.
// Loading the rules makes the account's interactive-backup folder, the
// user's own.
TEST_F(OlderOnlineBackupEndToEnd, TheFilterSendsTimeMachineLinksAndPlaceholdersAndLeavesOtherLinks)
{
    writeFile("keep.txt", "kept");
    writeFile("ex.txt", "excluded");
    writeFile("Cirrane-cache.txt", "the enumeration's own partial name");
    writeFile(".hidden.txt", "hidden");
    writeFile("place.txt", "placeholder");
    writeFile("TM/Backups.backupdb/m/f.txt", "in the store");
    ASSERT_TRUE(QFile::link(docs + "/keep.txt", docs + "/link.txt"));
    ASSERT_TRUE(QFile::link(docs + "/keep.txt", docs + "/TM/Backups.backupdb/m/tmlink.txt"));
    ASSERT_EQ(::setxattr(QFile::encodeName(docs + "/place.txt").constData(), "user.com.dropbox.placeholder", "1", 1, 0), 0);
    const QString defaults = home + "/.local/share/Solvane/AppDefaultSettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(defaults,
                                        QVariantMap{{kUser, QVariantMap{{"User specified Exclusion", QVariantMap{{docs + "/ex.txt", true}}}}}}));
    startDaemon();
    ASSERT_EQ(states(runOlder(start())).last(), "Success");

    // What the utility was handed and sent, as its runs record it.
    QStringList sent;
    QFile runs(runsLog());
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
    for (const QByteArray &line : runs.readAll().split('\n'))
        for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("uploaded").toArray())
            if (v.toString().startsWith(docs + "/"))
                sent << v.toString().mid(docs.size() + 1);
    sent.sort();
    EXPECT_EQ(sent, (QStringList{"TM/Backups.backupdb/m/f.txt", "TM/Backups.backupdb/m/tmlink.txt", "keep.txt", "place.txt"}))
        << sent.join(" ").toStdString();
    const QStringList summaries = QDir(logs() + "/Backup").entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1);
    QFile summary(logs() + "/Backup/" + summaries.first());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    const QByteArray told = summary.readAll();
    EXPECT_TRUE(told.contains("Some of the files/folders selected for backup may have been excluded from the operation.")) << told.toStdString();
    EXPECT_TRUE(told.contains("Files considered for backup: 4\n")) << told.toStdString();
    const QFileInfo interactive(home + "/.local/share/Solvane/Accounts/" + kUser + "/InteractiveBackup");
    EXPECT_TRUE(interactive.isDir());
    EXPECT_EQ(interactive.ownerId(), kOwner);
}

// A file whose stored copy fails its verification was sent but is not
// backed up: the end frame and the session's counts leave it out of the
// files backed up now and count it failed; the session log and the
// session text the account keeps name it failed, with its path, and drop
// its success line.
TEST_F(OlderOnlineBackupEndToEnd, AFileThatFailedVerificationIsNotCountedBackedUp)
{
    for (int i = 0; i < 4; ++i)
        writeFile(QStringLiteral("f%1.txt").arg(i), QByteArray("verified ") + QByteArray::number(i));
    const QString faults = root.file("/var/lib/solvane-standin/store/faults.json");
    {
        QFile f(faults);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"([{"text":"WARNING: %1/f1.txt failed verification -- update retained (will try again).",)"
                               R"("match":"--files-from","count":1}])")
                    .arg(docs)
                    .toUtf8());
    }
    ASSERT_EQ(::chown(QFile::encodeName(faults).constData(), kOwner, kOwner), 0);
    startDaemon();
    const QList<QVariantMap> frames = runOlder(start());
    ASSERT_FALSE(frames.isEmpty());
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("failureFileCount").toString(), "1") << states(frames).join(' ').toStdString();
    EXPECT_EQ(done.value("succesFileCount").toString(), "3");
    const QByteArray uploaded = waitForUploadedSessionFile();
    EXPECT_TRUE(uploaded.contains("Files backed up now :3")) << uploaded.toStdString();
    const QByteArray failed = (docs + "/f1.txt").toUtf8();
    EXPECT_FALSE(uploaded.contains("File: " + failed + " ")) << uploaded.toStdString();
    EXPECT_TRUE(uploaded.contains("File: " + (docs + "/f0.txt").toUtf8() + " ")) << uploaded.toStdString();
    EXPECT_TRUE(uploaded.contains("] " + failed + " Reason: update retained")) << uploaded.toStdString();

    const QStringList sessions = QDir(logs() + "/Backup").entryList({"??-??-????-??-??-??"}, QDir::Files);
    ASSERT_EQ(sessions.size(), 1);
    QFile session(logs() + "/Backup/" + sessions.first());
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QByteArray log = session.readAll();
    EXPECT_FALSE(log.contains("File: " + failed + " ")) << log.toStdString();
    EXPECT_TRUE(log.contains("File: " + (docs + "/f3.txt").toUtf8() + " ")) << log.toStdString();
    EXPECT_TRUE(QRegularExpression("\nError Info: \\[[^]]+\\] " + QRegularExpression::escape(docs + "/f1.txt") + " Reason: update retained\n")
                    .match(QString::fromUtf8(log))
                    .hasMatch())
        << log.toStdString();
}

#endif

} // namespace

// An interactive backup of an account that does not deduplicate walks its
// set into a fresh file index and uploads what it pages from there; with
// the account's dedup status turned off it walks straight into its lists.
TEST_F(OlderOnlineBackupEndToEnd, AnInteractiveBackupPagesAFreshFileIndexUnlessTheDedupStatusIsOff)
{
    for (int i = 0; i < 5; ++i)
        writeFile(QStringLiteral("indexed/%1.txt").arg(i), QByteArray("indexed ") + QByteArray::number(i));
    startDaemon();
    const auto trace = [&] {
        QFile f(root.file("/var/log/solvane/InteractiveTrace.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray emptied = "FetchRecordsFromDBAndUpload : Normal User : deleting all records";
    const QByteArray paged = QStringLiteral("Online backup of %1: 5 files read from the file index").arg(kUser).toUtf8();
    QList<QVariantMap> frames = runOlder(start());
    ASSERT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "5");
    EXPECT_EQ(trace().count(emptied), 1) << trace().right(3000).constData();
    EXPECT_EQ(trace().count(paged), 1) << trace().right(3000).constData();
    EXPECT_LT(trace().indexOf(emptied), trace().indexOf("Enumeration completed observed while fetching and creating file list"));

    const QString status = home + "/.local/share/Solvane/Accounts/" + kUser + "/DedupStatus.plist";
    ASSERT_TRUE(PropertyList::writeFile(status, QVariantMap{{"EnumerationStatus", "0"}}));
    ASSERT_EQ(::chown(QFile::encodeName(status).constData(), kOwner, kOwner), 0);
    writeFile("indexed/new.txt", "after");
    frames = runOlder(start());
    ASSERT_EQ(states(frames).last(), "Success") << states(frames).join(' ').toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("filesConsideredForBackup").toString(), "6");
    EXPECT_EQ(trace().count(emptied), 1) << "the walk went into the index though the status forbids it";
    EXPECT_EQ(trace().count("files read from the file index"), 1);
}
