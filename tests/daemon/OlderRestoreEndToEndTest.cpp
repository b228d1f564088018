// Restores of the older job path through the real daemon and the
// storage-service stand-in: a folder is backed up with the core path, the
// source is deleted, and "BackupRestore" requests, as a client sends them,
// bring back a folder and two files, or one stored version of a file, into
// a folder of the home. The profile is "nobody", a real local user, whose
// restores run as that user.
#include "DaemonEndToEnd.h"
#include "ConsoleStandinSupport.h"
#include "RestoreTestSupport.h"
#include "UtilityRunLog.h"
#include "channel/ClientChannelMessage.h"

#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using RestoreTestSupport::hashOf;
using RestoreTestSupport::ownerAndMode;
using RestoreTestSupport::tree;

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("older@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr uid_t kOwner = 65534;




void writeBytes(const QString &path, const QByteArray &bytes, int mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

class OlderRestoreEndToEnd : public DaemonEndToEndFixture {
protected:
    OlderRestoreEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The utility runs as the profile's user, who must reach what lies
        // under the test's root.
        store = root.file(QStringLiteral("/var/lib/solvane-standin/store"));
        ASSERT_TRUE(stageAccount(kUser, kServer));
        docs = home + QStringLiteral("/docs");
        for (const auto &[name, mode] : QList<QPair<QString, int>>{
                 {"a.txt", 0640}, {"b.txt", 0604}, {"sub/c.txt", 0600}, {"sub/deeper/d e.txt", 0644}, {"other/x.txt", 0644}})
            writeBytes(docs + u'/' + name, "content of " + name.toUtf8() + '\n', mode);
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(handHomeToOwner(true));
        // The stand-in's hold before a restore (see tools/svvorn): released
        // from the start; a test that needs it takes the release away.
        const QString hold = root.makeDir(QStringLiteral("/hold"));
        ASSERT_EQ(::chown(QFile::encodeName(hold).constData(), kOwner, kOwner), 0);
        holdRelease = hold + QStringLiteral("/go");
        ASSERT_TRUE(QFile(holdRelease).open(QIODevice::WriteOnly));
        beforeDaemon();
        if (HasFatalFailure())
            return;
        QMap<QString, QString> environment{{"SOLVANE_TIME_SCALE", "10"}, {"SVVORN_RESTORE_HOLD", holdRelease}};
        environment.insert(extraEnvironment());
        ASSERT_TRUE(startDaemon(environment));
        ASSERT_TRUE(registerClient(kUser));
    }

    // What a test puts in place before the daemon starts, and adds to its
    // environment.
    virtual void beforeDaemon() {}
    virtual QMap<QString, QString> extraEnvironment() const { return {}; }

    QString jobsFile() const { return root.file("/var/lib/solvane/CurrentJobs.plist"); }
    bool noJobs() const { return PropertyList::readDictionary(jobsFile()).value(kUser).toMap().isEmpty(); }

    // The final frames of the runs begun since frame `from`, once one came
    // (empty when none came in time).
    QList<QVariantMap> finalsSince(qsizetype from, int ms = 90000)
    {
        QList<QVariantMap> finals;
        waitFor(
            [&] {
                finals.clear();
                for (const QVariantMap &f : client->frames.mid(from))
                    if (f.value("type").toString() == QLatin1String("Progress")
                        && QStringList{"Success", "FailWithError", "Cancel", "FailWithOverQuota"}.contains(f.value("State").toString()))
                        finals << f;
                return !finals.isEmpty();
            },
            ms);
        return finals;
    }
    static QStringList statesOf(const QList<QVariantMap> &finals)
    {
        QStringList out;
        for (const QVariantMap &f : finals)
            out << f.value("State").toString();
        return out;
    }

    // A core-path backup of the set, to its completion.
    void backUp()
    {
        const qsizetype from = client->frames.size();
        client->send("clientCoreOperation", QVariantMap{{"userName", kUser},
                                                        {"profileName", kProfile},
                                                        {"operationType", 0},
                                                        {"operationDetailedType", 0},
                                                        {"operationStartType", 0},
                                                        {"actionType", 0},
                                                        {"serverType", 0}});
        QVariantMap done;
        ASSERT_TRUE(waitFor(
            [&] {
                for (qsizetype i = from; i < client->frames.size(); ++i)
                    if (client->frames.at(i).value("type").toString() == QLatin1String("operationProgress")
                        && client->frames.at(i).value("progressType").toInt() == 6) {
                        done = client->frames.at(i).value("operationData").toMap();
                        return true;
                    }
                return false;
            },
            90000));
        ASSERT_EQ(done.value("completionStatus").toInt(), 0);
        waitFor([&] { return PropertyList::readDictionary(jobsFile()).value(kUser).toList().isEmpty(); }, 10000);
        waitFor([] { return false; }, 300);
    }
    QString serverPath(const QString &localPath) const { return RestoreTestSupport::serverPath(account, localPath); }
    // The restore's session log as the account holds it once its upload
    // is in (the upload runs on after the restore's last frame).
    QString uploadedRestoreLog()
    {
        QString text;
        waitFor(
            [&] {
                for (QDirIterator it(account, {"*.txt"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
                    QFile f(it.next());
                    if (f.fileName().contains("/backup_restore_logs_do_not_delete/") && f.open(QIODevice::ReadOnly))
                        if (const QString t = QString::fromUtf8(f.readAll()); t.contains("Restore set content:"))
                            text = t;
                }
                return !text.isEmpty();
            },
            60000);
        return text;
    }
    void handStoreToProfile() const { ASSERT_TRUE(RestoreTestSupport::handStoreTo(store, kOwner)); }

    QVariantMap restore(const QString &location, const QVariantList &set) const
    {
        return QVariantMap{{"JobType", "IntRestore"},
                           {"State", "Start"},
                           {"UserName", kUser},
                           {"Profile", kProfile},
                           {"mpcName", "mpc"},
                           {"dragDrop", QVariantMap{{"restoreLocation", location},
                                                    {"restoreFiles", QVariantMap()},
                                                    {"restoreFilesSize", set}}}};
    }
    // The frames of one older-path job, up to its final "Progress" frame
    // and its release.
    QList<QVariantMap> runOlder(const QVariantMap &request)
    {
        static const QStringList finals{"Success", "FailWithError", "Cancel", "FailWithOverQuota"};
        const qsizetype from = client->frames.size();
        client->send("BackupRestore", request);
        auto frames = [&] { return client->frames.mid(from); };
        EXPECT_TRUE(waitFor(
            [&] {
                const QList<QVariantMap> all = frames();
                return std::any_of(all.begin(), all.end(), [](const QVariantMap &f) {
                    return f.value("type").toString() == QLatin1String("Progress") && finals.contains(f.value("State").toString());
                });
            },
            120000))
            << "no final frame";
        EXPECT_TRUE(waitFor([&] { return noJobs(); }, 10000)) << "the job was not released";
        waitFor([] { return false; }, 500);
        return frames();
    }
    static QStringList states(const QList<QVariantMap> &frames)
    {
        QStringList out;
        for (const QVariantMap &f : frames)
            if (f.value("type").toString() == QLatin1String("Progress"))
                out << f.value("State").toString();
        return out;
    }
    static QVariantMap finalData(const QList<QVariantMap> &frames)
    {
        for (qsizetype i = frames.size() - 1; i >= 0; --i)
            if (frames.at(i).value("type").toString() == QLatin1String("Progress"))
                return frames.at(i).value("data").toMap();
        return {};
    }
    QString sessionLogs() const { return home + "/.local/share/Solvane/SessionLogsNew"; }
    // Everything uploaded to the account's log folders, one text.
    QString uploadedLogs() const
    {
        QString text;
        QDirIterator it(account, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (isAccountLogUpload(path) && f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll()) + u'\n';
        }
        return text;
    }
    // The day-log records (element name -> text), read by a strict XML
    // parser.
    QList<QMap<QString, QString>> dayRecords() const
    {
        QList<QMap<QString, QString>> records;
        const QStringList days = QDir(sessionLogs() + "/LOGXML").entryList({"*.xml"}, QDir::Files);
        for (const QString &day : days) {
            QFile f(sessionLogs() + "/LOGXML/" + day);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            QXmlStreamReader xml(&f);
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("record"))
                    records.append(QMap<QString, QString>());
                else if (xml.isStartElement() && !records.isEmpty() && xml.name() != QLatin1String("records"))
                    records.last().insert(xml.name().toString(), xml.readElementText());
            }
            EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        }
        return records;
    }

    QString store, docs, holdRelease;
};

TEST_F(OlderRestoreEndToEnd, AFolderAndTwoFilesComeBackAsTheUsersOwnAndForeignDestinationsAreRefused)
{
    backUp();
    const QMap<QString, QByteArray> original = tree(docs);
    QMap<QString, int> modes;
    for (const QString &name : original.keys())
        modes.insert(name, ownerAndMode(docs + u'/' + name).second);
    const QString serverA = serverPath("/docs/a.txt");
    ASSERT_FALSE(serverA.isEmpty());
    const QString serverDocs = QFileInfo(serverA).path();
    ASSERT_TRUE(QDir(docs).removeRecursively());
    handStoreToProfile();

    const QVariantList set{
        QVariantMap{{"FileName", serverDocs + "/sub"}, {"FileType", "Folder"}, {"fileSize", 0}},
        QVariantMap{{"FileName", serverA}, {"FileType", "File"}, {"fileSize", 20}},
        QVariantMap{{"FileName", serverDocs + "/b.txt"}, {"FileType", "File"}, {"fileSize", 20}},
    };
    const QString target = home + "/Restored/here";
    const QList<QVariantMap> frames = runOlder(restore(target, set));
    const QStringList seen = states(frames);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), "Start");
    EXPECT_TRUE(seen.contains("SizeCalculated")) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.count("Success"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.last(), "Success") << finalData(frames).value("ErrorString").toString().toStdString();
    for (const QVariantMap &f : frames)
        if (f.value("type").toString() == QLatin1String("Progress"))
            EXPECT_EQ(f.value("operation").toString(), "IntRestore");
    EXPECT_EQ(finalData(frames).value("succesFileCount").toString(), "4");

    // The folder under its own name, the files by their names; the user's
    // own files with the modes they were stored with.
    const QMap<QString, QByteArray> restored = tree(target);
    EXPECT_EQ(restored, (QMap<QString, QByteArray>{{"a.txt", original.value("a.txt")},
                                                   {"b.txt", original.value("b.txt")},
                                                   {"sub/c.txt", original.value("sub/c.txt")},
                                                   {"sub/deeper/d e.txt", original.value("sub/deeper/d e.txt")}}));
    for (const QString &name : restored.keys())
        EXPECT_EQ(ownerAndMode(target + u'/' + name), qMakePair(kOwner, modes.value(name))) << name.toStdString();
    for (const QString &folder : {target, target + "/sub", target + "/sub/deeper"})
        EXPECT_EQ(ownerAndMode(folder).first, kOwner) << folder.toStdString();
    // The folder's lists name their paths below the server folder they lie
    // in, which the utility is given with its final "/"; the chosen files'
    // lists are taken by name from the account's top.
    {
        const QList<QStringList> runs = utilityRunsWith(store + "/runs.jsonl", "--type");
        QStringList remotes;
        for (const QStringList &run : runs)
            remotes << (run.contains("--no-relative") ? QStringLiteral("marker ") : QStringLiteral("folder ")) + run.value(run.size() - 2);
        const QString top = kUser + "@" + kServer + "::home/";
        EXPECT_TRUE(remotes.contains("marker " + top + "/")) << remotes.join('\n').toStdString();
        EXPECT_TRUE(remotes.contains("folder " + top + serverDocs + "/")) << remotes.join('\n').toStdString();
        EXPECT_EQ(remotes.filter(QRegularExpression("^folder ")).size(), remotes.filter(QRegularExpression("^folder .*/$")).size())
            << remotes.join('\n').toStdString();
    }

    // The session log, its summary and the day's record, the user's own.
    const QStringList logs = QDir(sessionLogs() + "/Restore").entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 2) << logs.join(' ').toStdString();
    QFile summary(sessionLogs() + "/Restore/" + logs.filter(".summary").value(0));
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().contains("Files restored now: 4"));
    for (const QString &log : logs)
        EXPECT_EQ(ownerAndMode(sessionLogs() + "/Restore/" + log), qMakePair(kOwner, 0600));
    QList<QMap<QString, QString>> records = dayRecords();
    records.removeIf([](const QMap<QString, QString> &r) { return r.value("optype") != QLatin1String("3"); });
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).value("status"), "Success");
    EXPECT_EQ(records.at(0).value("optype"), "3");
    EXPECT_EQ(records.at(0).value("files"), "4");
    // The day's record names the file the restore's messages went up in.
    const QString lpath = records.at(0).value("lpath");
    EXPECT_FALSE(lpath.isEmpty() || lpath == "No File") << lpath.toStdString();
    // A restore's record has no backup figures.
    for (const char *backupOnly : {"alert", "size", "backedupfiles"})
        EXPECT_FALSE(records.at(0).contains(backupOnly)) << backupOnly;

    // The restore's record and session lines reached the account's log
    // folder on the server, under this computer's folder.
    EXPECT_TRUE(waitFor([&] {
        const QString text = uploadedLogs();
        return text.contains("<optype>Restore</optype>") && text.contains("Restored successfully,")
            && text.contains("d e.txt File size: ");
    }, 30000)) << uploadedLogs().right(3000).toStdString();
    EXPECT_TRUE(uploadedLogs().contains("<lpath><![CDATA[" + lpath + "]]></lpath>")) << uploadedLogs().right(3000).toStdString();
    // Every record that went up (the backup's too) names its session log
    // by its name alone, never by this computer's path to it.
    const QRegularExpression uploadedLpath(QStringLiteral("<lpath><!\\[CDATA\\[([^\\]]*)\\]\\]></lpath>"));
    int named = 0;
    for (auto it = uploadedLpath.globalMatch(uploadedLogs()); it.hasNext(); ++named)
        EXPECT_FALSE(it.next().captured(1).contains(u'/')) << uploadedLogs().right(3000).toStdString();
    EXPECT_GE(named, 2);
    EXPECT_TRUE(uploadedLogs().contains("Restore set content:\n")) << uploadedLogs().right(3000).toStdString();
    // A folder's found files are named with one slash where the folder
    // and the path below it meet, in the details log and the account's copy.
    {
        QFile details(sessionLogs() + "/Restore/" + logs.filter(QRegularExpression("^(?!.*\\.summary$)")).value(0));
        ASSERT_TRUE(details.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(details.readAll());
        EXPECT_TRUE(text.contains("File: /sub/c.txt File size: ")) << text.toStdString();
        EXPECT_TRUE(uploadedLogs().contains("File: /sub/c.txt File size: ")) << uploadedLogs().right(3000).toStdString();
        for (const QString &t : {text, uploadedLogs()})
            EXPECT_FALSE(t.contains(QRegularExpression("File: [^\\n]*//"))) << t.toStdString();
    }

    // Another user's home, the system's configuration folder, a path that
    // climbs out, and a link in the home that leads out of it: refused,
    // nothing written, and the job released each time.
    const QString other = root.makeDir("/home/someoneelse");
    ASSERT_EQ(::chown(QFile::encodeName(other).constData(), kOwner + 1, kOwner + 1), 0);
    const QString outside = root.makeDir("/var/outside");
    const QString link = home + "/outlink";
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
    const qsizetype runsBefore = utilityRunsWith(store + "/runs.jsonl", "--files-from").size();
    for (const QString &location :
         {other + "/Restored", QStringLiteral("/etc"), home + "/../someoneelse/x", link, link + "/deeper"}) {
        const QList<QVariantMap> refused = runOlder(restore(location, set));
        EXPECT_EQ(states(refused), QStringList{"FailWithError"}) << location.toStdString();
        EXPECT_TRUE(finalData(refused).value("ErrorString").toString().contains("outside your home folder"))
            << location.toStdString() << " " << finalData(refused).value("ErrorString").toString().toStdString();
    }
    EXPECT_TRUE(QDir(other).isEmpty());
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_FALSE(QFileInfo::exists("/etc/a.txt"));
    EXPECT_EQ(utilityRunsWith(store + "/runs.jsonl", "--files-from").size(), runsBefore) << "a refused restore ran the utility";

    // Another start is accepted after the end.
    const QList<QVariantMap> again = runOlder(restore(home + "/Again", set));
    EXPECT_EQ(states(again).last(), "Success");
    EXPECT_EQ(tree(home + "/Again"), restored);

    // No location given and none saved: the default folder of the home is
    // made, used, and saved as the profile's restore location.
    const QString restorePath = home + "/.local/share/Solvane/Accounts/" + kUser + "/RestorePath";
    ASSERT_FALSE(QFileInfo::exists(restorePath));
    const QList<QVariantMap> byDefault = runOlder(restore(QString(), set));
    EXPECT_EQ(states(byDefault).last(), "Success") << finalData(byDefault).value("ErrorString").toString().toStdString();
    EXPECT_EQ(tree(home + "/Restored Files"), restored);
    EXPECT_EQ(ownerAndMode(home + "/Restored Files").first, kOwner);
    QFile saved(restorePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), (home + "/Restored Files").toUtf8());
    EXPECT_EQ(ownerAndMode(restorePath), qMakePair(kOwner, 0600));

    // "Pause" changes nothing; "Stop" of a held utility ends with one
    // "Cancel" and releases the job.
    ASSERT_TRUE(QFile::remove(holdRelease));
    QFile::remove(holdRelease + ".waiting"); // left by the runs before
    QVariantMap stop = restore(home + "/Stopped", set);
    // The menu-bar monitor hears of the restore's start.
    ChannelTestClient monitor(daemon.port);
    ASSERT_TRUE(monitor.connected);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(monitor.waitForType("PingFromMonitor"));
    const qsizetype from = client->frames.size();
    client->send("BackupRestore", restore(home + "/Stopped", set));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(holdRelease + ".waiting"); }, 30000)) << "the utility never ran";
    EXPECT_EQ(ownerAndMode(holdRelease + ".waiting").first, kOwner) << "the utility runs as the profile's user";
    // The session log is there while the restore runs (the utility is held),
    // with its heading, the profile's own file.
    {
        QString running;
        for (const QString &name : QDir(sessionLogs() + "/Restore").entryList(QDir::Files)) {
            QFile f(sessionLogs() + "/Restore/" + name);
            if (!name.endsWith(".summary") && f.open(QIODevice::ReadOnly)
                && f.readAll().contains("Restore location: '" + (home + "/Stopped").toUtf8() + "'\n"))
                running = f.fileName();
        }
        ASSERT_FALSE(running.isEmpty()) << "no session log during the run";
        EXPECT_EQ(ownerAndMode(running), qMakePair(kOwner, 0600));
        QFile f(running);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().contains("\nRestore set content:\n" + serverDocs.toUtf8() + "/sub\n"));
    }
    // The run's folder is root's, and nobody else makes, renames or
    // removes an entry in it: what the utility reads and writes there is
    // handed to its user file by file; only its scratch folder is the
    // user's.
    const QString base = root.file("/var/lib/solvane/older-restores");
    EXPECT_EQ(ownerAndMode(base), qMakePair(uid_t(0), 0711));
    const QStringList runs = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(runs.size(), 1);
    const QString run = base + u'/' + runs.first();
    EXPECT_EQ(ownerAndMode(run), qMakePair(uid_t(0), 0711));
    EXPECT_EQ(ownerAndMode(run + "/temp"), qMakePair(kOwner, 0700));
    EXPECT_EQ(ownerAndMode(run + "/SourceA"), qMakePair(kOwner, 0600));
    EXPECT_EQ(ownerAndMode(run + "/intCancel"), qMakePair(kOwner, 0600));
    EXPECT_FALSE(QFileInfo::exists(run + "/engine"));
    stop.insert("State", "Pause");
    client->send("BackupRestore", stop);
    stop.insert("State", "Stop");
    client->send("BackupRestore", stop);
    ASSERT_TRUE(waitFor([&] { return states(client->frames.mid(from)).contains("Cancel"); }, 30000));
    EXPECT_TRUE(waitFor([&] { return noJobs(); }, 10000));
    ASSERT_TRUE(QFile(holdRelease).open(QIODevice::WriteOnly));
    waitFor([] { return false; }, 1000);
    const QStringList stopped = states(client->frames.mid(from));
    EXPECT_EQ(stopped.count("Cancel"), 1) << stopped.join(' ').toStdString();
    EXPECT_EQ(stopped.last(), "Cancel");
    EXPECT_TRUE(tree(home + "/Stopped").isEmpty());
    // The start's notice is stamped in the day log's form, with the
    // running duration; the cancelled run queued no upload, so its day
    // record names no uploaded file.
    QVariantMap started;
    for (const QVariantMap &f : monitor.frames)
        if (f.value("type").toString() == QLatin1String("InProgressLog")
            && f.value("data").toMap().value("Status").toString() == QLatin1String("Inprogress"))
            started = f.value("data").toMap();
    ASSERT_FALSE(started.isEmpty()) << "no start notice reached the monitor";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} \\d{2}, \\d{4} \\d{2}:\\d{2}:\\d{2} [AP]M$"))
                    .match(started.value("StartTime").toString())
                    .hasMatch())
        << started.value("StartTime").toString().toStdString();
    EXPECT_EQ(started.value("duration").toString(), "--:--:--");
    QList<QMap<QString, QString>> cancelled = dayRecords();
    cancelled.removeIf([](const QMap<QString, QString> &r) { return r.value("status") != QLatin1String("Cancelled"); });
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_EQ(cancelled.at(0).value("lpath"), "No File");
    EXPECT_FALSE(QFileInfo::exists(run)) << "the run's folder stays after its end";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A folder of the set the account no longer holds costs only that folder:
// the others still come back and the session log names the one that did
// not. A set of only such folders has nothing to restore.
// One chosen file: engine 1 fetches it below the root marker, engine 2
// gets the marker alone and fetches nothing; the restore succeeds once.
TEST_F(OlderRestoreEndToEnd, ASingleChosenFileLeavesTheSecondEngineTheMarkerAlone)
{
    backUp();
    const QByteArray original = tree(docs).value("a.txt");
    const QString serverA = serverPath("/docs/a.txt");
    ASSERT_FALSE(serverA.isEmpty());
    ASSERT_TRUE(QDir(docs).removeRecursively());
    handStoreToProfile();
    const qsizetype runsBefore = utilityRunsWith(store + "/runs.jsonl", "--no-relative").size();

    const QString target = home + "/Restored/one";
    const QList<QVariantMap> frames =
        runOlder(restore(target, {QVariantMap{{"FileName", serverA}, {"FileType", "File"}, {"fileSize", 20}}}));
    const QStringList seen = states(frames);
    EXPECT_EQ(seen.count("Success"), 1) << seen.join(' ').toStdString();
    ASSERT_EQ(seen.last(), "Success") << finalData(frames).value("ErrorString").toString().toStdString();
    EXPECT_EQ(finalData(frames).value("succesFileCount").toString(), "1");
    EXPECT_EQ(tree(target), (QMap<QString, QByteArray>{{"a.txt", original}}));
    EXPECT_EQ(utilityRunsWith(store + "/runs.jsonl", "--no-relative").size() - runsBefore, 2);
}

TEST_F(OlderRestoreEndToEnd, AFolderTheAccountLacksCostsOnlyThatFolder)
{
    backUp();
    const QMap<QString, QByteArray> original = tree(docs);
    const QString serverDocs = QFileInfo(serverPath("/docs/a.txt")).path();
    ASSERT_FALSE(serverDocs.isEmpty());
    handStoreToProfile();
    const QVariantMap missing{{"FileName", serverDocs + "/missing"}, {"FileType", "Folder"}, {"fileSize", 0}};
    const QVariantMap sub{{"FileName", serverDocs + "/sub"}, {"FileType", "Folder"}, {"fileSize", 0}};
    auto logText = [&](const QString &location) {
        for (const QString &name : QDir(sessionLogs() + "/Restore").entryList(QDir::Files)) {
            QFile f(sessionLogs() + "/Restore/" + name);
            if (f.open(QIODevice::ReadOnly)) {
                const QString text = QString::fromUtf8(f.readAll());
                if (!name.endsWith(".summary") && text.contains("Restore location: '" + location + "'\n"))
                    return text;
            }
        }
        return QString();
    };

    const QString target = home + "/Restored/partly";
    const QList<QVariantMap> frames = runOlder(restore(target, {missing, sub}));
    EXPECT_EQ(states(frames).last().toStdString(), "Success") << finalData(frames).value("ErrorString").toString().toStdString();
    EXPECT_EQ(finalData(frames).value("succesFileCount").toString().toStdString(), "2");
    EXPECT_EQ(tree(target), (QMap<QString, QByteArray>{{"sub/c.txt", original.value("sub/c.txt")},
                                                       {"sub/deeper/d e.txt", original.value("sub/deeper/d e.txt")}}));
    const QString log = logText(target);
    EXPECT_TRUE(log.contains("/missing] : Path not Found")) << log.toStdString();

    const QString none = home + "/Restored/none";
    const QList<QVariantMap> nothing = runOlder(restore(none, {missing}));
    EXPECT_EQ(states(nothing).last(), "FailWithError");
    EXPECT_EQ(finalData(nothing).value("ErrorString").toString(),
              "[Failed to continue the Restore operation. Reason: There are no files to restore]");
    EXPECT_TRUE(tree(none).isEmpty());
}

// A folder whose search fails for any other reason than the server not
// holding it (here the service's name does not resolve) is a folder not
// restored: the chosen file beside it comes back, and the restore ends as
// a failure with the search's own text, never as a success.
TEST_F(OlderRestoreEndToEnd, AFolderWhoseSearchFailsEndsTheRestoreFailedWithItsOwnText)
{
    backUp();
    const QMap<QString, QByteArray> original = tree(docs);
    const QString serverA = serverPath("/docs/a.txt");
    ASSERT_FALSE(serverA.isEmpty());
    const QString serverSub = QFileInfo(serverA).path() + "/sub";
    handStoreToProfile();
    const QString unresolved = "svvorn error: getaddrinfo: Name or service not known";
    {
        QFile f(store + "/faults.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(QJsonArray{QJsonObject{
                                  {"text", unresolved}, {"fail", true}, {"count", 5}, {"match", "::home" + serverSub}}})
                    .toJson());
    }
    const QString target = home + "/Restored/unresolved";
    const QList<QVariantMap> frames =
        runOlder(restore(target, {QVariantMap{{"FileName", serverSub}, {"FileType", "Folder"}, {"fileSize", 0}},
                                  QVariantMap{{"FileName", serverA}, {"FileType", "File"}, {"fileSize", 20}}}));
    EXPECT_EQ(states(frames).last(), "FailWithError");
    EXPECT_TRUE(finalData(frames).value("ErrorString").toString().contains("Name or service not known"))
        << finalData(frames).value("ErrorString").toString().toStdString();
    EXPECT_EQ(tree(target), (QMap<QString, QByteArray>{{"a.txt", original.value("a.txt")}}));
    // The session log names the folder the search cost, and gives the
    // reason once more only as the restore's own at its end.
    const QStringList logs = QDir(home + "/.local/share/Solvane/SessionLogsNew/Restore").entryList({"*-*"}, QDir::Files);
    const QStringList sessions = logs.filter(QRegularExpression("^[0-9-]+$"));
    ASSERT_EQ(sessions.size(), 1) << logs.join(' ').toStdString();
    QFile log(home + "/.local/share/Solvane/SessionLogsNew/Restore/" + sessions.first());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_EQ(text.count(unresolved), 2) << text.toStdString();
    EXPECT_TRUE(text.contains("The search of " + serverSub + " failed: " + unresolved)) << text.toStdString();
    EXPECT_TRUE(text.contains("\n" + unresolved + "\n\nEnd Time:")) << text.toStdString();
    // The account's copy says the same: which folder, and why the restore
    // failed (its record says only "Failure").
    const QString uploaded = uploadedRestoreLog();
    EXPECT_TRUE(uploaded.contains("The search of " + serverSub + " failed: " + unresolved)) << uploaded.toStdString();
    EXPECT_TRUE(uploaded.trimmed().endsWith(unresolved)) << uploaded.toStdString();
}

// The account's search held (see tools/svvorn) until the test lets it go.
class OlderRestoreSearchHeld : public OlderRestoreEndToEnd {
protected:
    void beforeDaemon() override
    {
        searchRelease = root.file(QStringLiteral("/hold/search"));
        ASSERT_TRUE(QFile(searchRelease).open(QIODevice::WriteOnly));
    }
    QMap<QString, QString> extraEnvironment() const override { return {{"SVVORN_SEARCH_HOLD", searchRelease}}; }
    // The set backed up, the store handed to the profile's user and the
    // next searches held: serverDocs is the account's folder of the set.
    void backUpAndHoldSearches(QString &serverDocs)
    {
        backUp();
        serverDocs = QFileInfo(serverPath("/docs/a.txt")).path();
        ASSERT_FALSE(serverDocs.isEmpty());
        handStoreToProfile();
        ASSERT_TRUE(QFile::remove(searchRelease));
        QFile::remove(searchRelease + ".waiting");
    }
    QString searchRelease;
};

// A stop while the folder's search still runs ends the restore as
// cancelled: what the search gives after it is dropped, nothing is
// fetched, and the job is released.
TEST_F(OlderRestoreSearchHeld, AStopDuringTheSearchCancelsTheRestoreAndFetchesNothing)
{
    QString serverDocs;
    ASSERT_NO_FATAL_FAILURE(backUpAndHoldSearches(serverDocs));

    const QString target = home + "/Restored/stopped";
    const QVariantMap request
        = restore(target, {QVariantMap{{"FileName", serverDocs + "/sub"}, {"FileType", "Folder"}, {"fileSize", 0}}});
    const qsizetype from = client->frames.size();
    client->send("BackupRestore", request);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(searchRelease + ".waiting"); }, 30000)) << "no search ran";
    QVariantMap stop = request;
    stop.insert("State", "Stop");
    client->send("BackupRestore", stop);
    // The search's rows come only after the stop.
    waitFor([] { return false; }, 1000);
    ASSERT_TRUE(QFile(searchRelease).open(QIODevice::WriteOnly));

    EXPECT_EQ(statesOf(finalsSince(from, 60000)), QStringList{"Cancel"});
    EXPECT_TRUE(waitFor([&] { return noJobs(); }, 10000)) << "the job was not released";
    EXPECT_TRUE(tree(target).isEmpty()) << tree(target).keys().join(u' ').toStdString();
}

// Only the search of the folder "other" is held.
class OlderRestoreLaterSearchHeld : public OlderRestoreSearchHeld {
protected:
    QMap<QString, QString> extraEnvironment() const override
    {
        return {{"SVVORN_SEARCH_HOLD", searchRelease}, {"SVVORN_SEARCH_HOLD_PATH", "other"}};
    }
};

// A restore of two folders fetches what the first folder's search found
// while the second folder is still searched, and then the rest: the
// engines start at their first list, not after the last search.
TEST_F(OlderRestoreLaterSearchHeld, TheFirstFoldersFilesArriveWhileALaterFolderIsStillSearched)
{
    QString serverDocs;
    ASSERT_NO_FATAL_FAILURE(backUpAndHoldSearches(serverDocs));

    const QString target = home + "/Restored/early";
    const qsizetype from = client->frames.size();
    client->send("BackupRestore",
                 restore(target, {QVariantMap{{"FileName", serverDocs + "/sub"}, {"FileType", "Folder"}, {"fileSize", 0}},
                                  QVariantMap{{"FileName", serverDocs + "/other"}, {"FileType", "Folder"}, {"fileSize", 0}}}));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(searchRelease + ".waiting"); }, 60000)) << "the later search never ran";
    // Well inside the stand-in's own limit of a hold (60 s), after which
    // the held search would go on by itself.
    EXPECT_TRUE(waitFor([&] { return tree(target).contains("sub/c.txt"); }, 45000))
        << "nothing fetched while a search ran: " << tree(target).keys().join(u' ').toStdString();
    EXPECT_FALSE(tree(target).contains("other/x.txt"));
    ASSERT_TRUE(QFile(searchRelease).open(QIODevice::WriteOnly));

    const QList<QVariantMap> finals = finalsSince(from);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals.first().value("State").toString().toStdString(), "Success")
        << finals.first().value("Data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(tree(target).keys(), (QStringList{"other/x.txt", "sub/c.txt", "sub/deeper/d e.txt"}));
}

// Both engines failing while a later folder is still searched: once
// engine 1 has spent its retries and engine 2 only waits for its next try,
// the restore ends there as spent retries do, its search stopped, rather
// than trying engine 2 until its own count is spent too.
class OlderRestoreBothEnginesFailDuringSearch : public OlderRestoreLaterSearchHeld {
protected:
    QMap<QString, QString> extraEnvironment() const override
    {
        QMap<QString, QString> environment = OlderRestoreLaterSearchHeld::extraEnvironment();
        // An engine's retries 3 s apart, its last two 0.5 s.
        environment.insert("SOLVANE_TIME_SCALE", "20");
        return environment;
    }
    void writeFaults(const QString &entries) const
    {
        QFile faults(store + "/faults.json");
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly | QIODevice::Truncate));
        faults.write(entries.toUtf8());
        faults.close();
        ASSERT_EQ(::chown(QFile::encodeName(faults.fileName()).constData(), kOwner, kOwner), 0);
    }
    QByteArray traced() const
    {
        QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }
};

TEST_F(OlderRestoreBothEnginesFailDuringSearch, TheRestoreEndsWhenOneEngineHasSpentItsRetries)
{
    QString serverDocs;
    ASSERT_NO_FATAL_FAILURE(backUpAndHoldSearches(serverDocs));
    static const QString refused = R"({"match": "%1", "text": "svvorn error: failed to connect to the server: Connection refused", "fail": true, "count": %2})";
    // Engine 2's first run is held while engine 1 fails its first nine
    // retries; engine 1's tenth is held until engine 2 has failed once, so
    // that engine 2 then waits its long retry while engine 1 spends its last
    // two short ones.
    const QString engineOneGo = root.file("/hold/engine1");
    const QString engineTwoGo = root.file("/hold/engine2");
    ASSERT_NO_FATAL_FAILURE(writeFaults(QStringLiteral(R"([{"match": "SourceB", "hold_until": "%1"}, %2, %3])")
                                            .arg(engineTwoGo, refused.arg("SourceA").arg(12), refused.arg("SourceB").arg(30))));
    const QString runs = store + "/runs.jsonl";
    // The utility's runs on one engine's list.
    auto runsOf = [&](const QString &list) {
        qsizetype n = 0;
        QFile log(runs);
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("arguments").toArray())
                    if (v.toString().startsWith("--files-from=") && v.toString().contains(list)) {
                        ++n;
                        break;
                    }
        return n;
    };

    const QString target = home + "/Restored/failing";
    const qsizetype from = client->frames.size();
    client->send("BackupRestore",
                 restore(target, {QVariantMap{{"FileName", serverDocs + "/sub"}, {"FileType", "Folder"}, {"fileSize", 0}},
                                  QVariantMap{{"FileName", serverDocs + "/other"}, {"FileType", "Folder"}, {"fileSize", 0}}}));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(searchRelease + ".waiting"); }, 60000)) << "the later search never ran";
    ASSERT_TRUE(waitFor([&] { return traced().contains("Retrying Engine 1 RetryCount = 9"); }, 50000)) << "engine 1 was not retried";
    ASSERT_NO_FATAL_FAILURE(writeFaults(QStringLiteral(R"([{"match": "SourceA", "hold_until": "%1"}, %2, %3])")
                                            .arg(engineOneGo, refused.arg("SourceA").arg(3), refused.arg("SourceB").arg(30))));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(engineOneGo + ".waiting"); }, 20000)) << "engine 1's tenth run never came";
    ASSERT_TRUE(QFile(engineTwoGo).open(QIODevice::WriteOnly));
    ASSERT_TRUE(waitFor([&] { return traced().contains("Retrying Engine 2 RetryCount = 1"); }, 20000)) << "engine 2 did not fail";
    ASSERT_TRUE(QFile(engineOneGo).open(QIODevice::WriteOnly));

    const QList<QVariantMap> finals = finalsSince(from, 30000);
    // The search is let go only now: the run must not have waited for it.
    ASSERT_TRUE(QFile(searchRelease).open(QIODevice::WriteOnly));
    ASSERT_EQ(statesOf(finals), QStringList{"FailWithError"});
    const QVariantMap data = finalData(finals);
    EXPECT_EQ(data.value("ErrorString").toString().toStdString(),
              "Connection Failed. Unable to connect to the server. Try later");
    EXPECT_EQ(data.value("succesFileCount").toString(), "0");
    EXPECT_EQ(data.value("failureFileCount").toString(), "2");
    EXPECT_TRUE(waitFor([&] { return noJobs(); }, 10000)) << "the job was not released";
    EXPECT_EQ(runsOf("SourceA"), 12);
    // Engine 2 is not tried again: neither while engine 1 spent its last
    // retries nor after the job's end.
    waitFor([] { return false; }, 4000);
    EXPECT_EQ(runsOf("SourceB"), 1);
    EXPECT_TRUE(tree(target).isEmpty()) << tree(target).keys().join(u' ').toStdString();

    daemon.stop();
    const QByteArray trace = traced();
    EXPECT_TRUE(trace.contains("Calling clean up section because retryCountEngine has exceeded for either of the "
                               "engines and enumeration is not completed yet"));
    EXPECT_FALSE(trace.contains("Engine 2 (Retry count exceeded)"));
}

// A chosen file with a folder whose search is held: the file arrives
// while the folder is still searched.
TEST_F(OlderRestoreLaterSearchHeld, AChosenFileArrivesWhileAFolderBesideItIsStillSearched)
{
    backUp();
    const QString serverA = serverPath("/docs/a.txt");
    ASSERT_FALSE(serverA.isEmpty());
    const QString serverDocs = QFileInfo(serverA).path();
    handStoreToProfile();
    ASSERT_TRUE(QFile::remove(searchRelease));
    QFile::remove(searchRelease + ".waiting");

    const QString target = home + "/Restored/chosen";
    const qsizetype from = client->frames.size();
    client->send("BackupRestore",
                 restore(target, {QVariantMap{{"FileName", serverA}, {"FileType", "File"}, {"fileSize", 0}},
                                  QVariantMap{{"FileName", serverDocs + "/other"}, {"FileType", "Folder"}, {"fileSize", 0}}}));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(searchRelease + ".waiting"); }, 60000)) << "the folder's search never ran";
    // Well inside the stand-in's own limit of a hold (60 s), after which
    // the held search would go on by itself.
    EXPECT_TRUE(waitFor([&] { return tree(target).contains("a.txt"); }, 45000))
        << "the chosen file waited for the search: " << tree(target).keys().join(u' ').toStdString();
    ASSERT_TRUE(QFile(searchRelease).open(QIODevice::WriteOnly));
    EXPECT_EQ(statesOf(finalsSince(from)), QStringList{"Success"});
    EXPECT_EQ(tree(target).keys(), (QStringList{"a.txt", "other/x.txt"}));
}

#ifdef ACCOUNTSVC_STANDIN

// The same restores with the account's web console watching the machine.
class OlderRestoreToConsoleEndToEnd : public OlderRestoreEndToEnd {
protected:
    // Larger files over a slower link: the restore runs for seconds after
    // its first progress, so that the console reads its items before the
    // restore's stop replaces them.
    void beforeDaemon() override
    {
        for (int i = 0; i < 16; ++i)
            writeBytes(docs + QStringLiteral("/big/%1.bin").arg(i), QByteArray(512 * 1024, char('a' + i)));
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(console.writeDeploymentSettings());
        ASSERT_TRUE(ConsoleStandin::writeLastLogin(home, kUser, "secret-pw"));
    }
    QMap<QString, QString> extraEnvironment() const override { return {{"SVVORN_LINK_RATE", "524288"}}; }
    void TearDown() override
    {
        OlderRestoreEndToEnd::TearDown();
        console.stop();
    }
    ConsoleStandin console;
};

// A browser of the console that watches the machine sees an older restore
// run: its progress items (a restore's, with the file it brings back) and
// then its stop.
TEST_F(OlderRestoreToConsoleEndToEnd, TheConsoleSeesAnOlderRestoresProgress)
{
    backUp();
    QString mid;
    ASSERT_TRUE(waitFor([&] {
        const QJsonArray all = QJsonDocument::fromJson(console.registrations()).array();
        if (!all.isEmpty())
            mid = all.first().toObject().value("mid").toString();
        return !mid.isEmpty();
    }, 60000)) << "the machine did not register";
    const QString channel = kUser + mid + kProfile + "b1_progress";
    console.browser(kUser + "_browser", "b1", mid + kProfile);
    ASSERT_TRUE(waitFor([&] { return !console.received(channel).filter("?fullstop").isEmpty(); }, 60000))
        << "the browser's channels did not start";

    const QString serverA = serverPath("/docs/a.txt");
    ASSERT_FALSE(serverA.isEmpty());
    const QString serverDocs = QFileInfo(serverA).path();
    handStoreToProfile();
    const qsizetype before = console.received(channel).size();
    // The utility holds before it writes anything, longer than the five
    // seconds between the console's items: its first records go out at once.
    ASSERT_TRUE(QFile::remove(holdRelease));
    bool held = false;
    QElapsedTimer sinceHeld;
    QTimer release;
    release.setInterval(100);
    QObject::connect(&release, &QTimer::timeout, [&] {
        if (!held && QFileInfo::exists(holdRelease + ".waiting")) {
            held = true;
            sinceHeld.start();
        }
        if (held && sinceHeld.elapsed() >= 6000 && QFile(holdRelease).open(QIODevice::WriteOnly))
            release.stop();
    });
    release.start();
    const QList<QVariantMap> frames = runOlder(restore(
        home + "/Restored/console", QVariantList{QVariantMap{{"FileName", serverDocs}, {"FileType", "Folder"}, {"fileSize", 0}}}));
    EXPECT_TRUE(held) << "the utility never held";
    EXPECT_EQ(states(frames).last(), "Success") << finalData(frames).value("ErrorString").toString().toStdString();
    ASSERT_TRUE(waitFor([&] { return !console.received(channel).mid(before).filter("desc=\"?stop\"").isEmpty(); }, 30000))
        << console.received(channel).mid(before).join('\n').toStdString();
    const QStringList records = console.received(channel).mid(before);
    const QStringList items = records.filter(QRegularExpression("^<item desc=\"\" fname=\"[^\"]*docs/"));
    ASSERT_FALSE(items.isEmpty()) << records.join('\n').toStdString();
    for (const QString &item : items) {
        EXPECT_TRUE(item.contains("opType=\"Restore\"")) << item.toStdString();
        EXPECT_TRUE(item.contains("prgtype=\"3\"")) << item.toStdString();
        EXPECT_TRUE(item.contains("username=\"" + kUser + "\"")) << item.toStdString();
    }
    EXPECT_LT(records.indexOf(items.first()), records.indexOf(records.filter("desc=\"?stop\"").first()));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#endif

TEST_F(OlderRestoreEndToEnd, AVersionRestoreGivesThatVersionAndFailsOnUtilityErrorsOrWithoutAFile)
{
    // Three versions of b.txt.
    QList<QByteArray> versions;
    for (int v = 1; v <= 3; ++v) {
        versions << "version " + QByteArray::number(v) + " of b " + QByteArray(v * 11, 'v') + '\n';
        writeBytes(docs + "/b.txt", versions.last(), 0640);
        backUp();
    }
    const QString serverB = serverPath("/docs/b.txt");
    ASSERT_FALSE(serverB.isEmpty());
    handStoreToProfile();
    // The profile's saved restore location.
    const QString userFolder = home + "/.local/share/Solvane/Accounts/" + kUser;
    const QString target = home + "/Versions";
    writeBytes(userFolder + "/RestorePath", target.toUtf8());
    ASSERT_EQ(::chown(QFile::encodeName(userFolder + "/RestorePath").constData(), kOwner, kOwner), 0);

    auto versionRequest = [&](const QVariant &path) {
        QVariantMap r{{"JobType", "VersionRestore"}, {"State", "Start"},   {"UserName", kUser},
                      {"Profile", kProfile},         {"mpcName", "mpc"},   {"versionSelected", "2"},
                      {"fileSize", "28 bytes"},      {"sizeInBytes", versions.at(1).size()},
                      {"modificationDate", "today"},
                      {"displayFilePath", "/docs/b.txt"}};
        if (path.isValid())
            r.insert("versionFilePath", path);
        return r;
    };
    auto versionFrames = [](const QList<QVariantMap> &frames) {
        QStringList out;
        for (const QVariantMap &f : frames)
            if (f.value("type").toString() == QLatin1String("versionRestore"))
                out << f.value("operation").toString();
        return out;
    };

    const QList<QVariantMap> frames = runOlder(versionRequest(serverB));
    EXPECT_EQ(states(frames).last(), "Success") << finalData(frames).value("ErrorString").toString().toStdString();
    EXPECT_EQ(versionFrames(frames), (QStringList{"versionWillStart", "versionDidFinish"}));
    EXPECT_EQ(tree(target), (QMap<QString, QByteArray>{{"b.txt", QCryptographicHash::hash(versions.at(1), QCryptographicHash::Sha256).toHex()}}));
    EXPECT_EQ(ownerAndMode(target + "/b.txt").first, kOwner);
    // The utility ran once, with a copy of its error lines in the run's
    // folder, against the account's home and into the destination.
    {
        const QList<QStringList> runs = utilityRunsWith(store + "/runs.jsonl", "--no-relative");
        ASSERT_FALSE(runs.isEmpty());
        const QStringList args = runs.last();
        EXPECT_EQ(args.mid(0, 4), (QStringList{"--no-relative", "--add-progress", "--xml-output", "--encode"}))
            << args.join(u' ').toStdString();
        EXPECT_TRUE(args.value(4).startsWith("--errlog-from=") && args.value(4).endsWith("/ErrorA")) << args.join(u' ').toStdString();
        EXPECT_FALSE(args.contains("--type")) << args.join(u' ').toStdString();
        EXPECT_EQ(args.mid(args.size() - 2), (QStringList{kUser + "@" + kServer + "::home/", target}))
            << args.join(u' ').toStdString();
    }
    // Its progress is a share of the version's bytes, shown with the size the
    // client's list of versions gave, and marked as a version's restore.
    {
        QList<QVariantMap> progress;
        for (const QVariantMap &f : frames)
            if (f.value("type").toString() == QLatin1String("Progress") && f.value("State").toString() == QLatin1String("InProgress"))
                progress << f.value("data").toMap();
        ASSERT_FALSE(progress.isEmpty());
        for (const QVariantMap &d : progress)
            EXPECT_TRUE(d.value("FileVersionRestore").toBool()) << QJsonDocument::fromVariant(d).toJson().toStdString();
        const QVariantMap last = progress.last();
        EXPECT_EQ(last.value("fileTransferedStatus").toString(), "Done");
        EXPECT_EQ(last.value("percentage").toString(), "100") << QJsonDocument::fromVariant(last).toJson().toStdString();
        EXPECT_EQ(last.value("totalsize").toString(), QString::number(versions.at(1).size()) + " bytes");
        EXPECT_EQ(last.value("cumulativetransfersize").toString(), QString::number(versions.at(1).size()) + " bytes");
        EXPECT_EQ(last.value("filesize").toString(), "28 bytes");
    }
    // Its session log: the heading, then the one file as the user picked
    // it, then that version's line; the summary counts the one file.
    {
        const QStringList logs = QDir(sessionLogs() + "/Restore").entryList({"*.summary"}, QDir::Files, QDir::Name);
        ASSERT_FALSE(logs.isEmpty());
        QFile summary(sessionLogs() + "/Restore/" + logs.last());
        ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
        EXPECT_EQ(summary.readAll(),
                  "Files considered for restore: 1\nFiles already present in the restore location: 0\nFiles restored now: 1\n");
        QFile session(summary.fileName().chopped(8));
        ASSERT_TRUE(session.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(session.readAll()).split(u'\n');
        ASSERT_GE(lines.size(), 11);
        EXPECT_TRUE(QRegularExpression("^Solvane Version: [0-9]").match(lines.at(0)).hasMatch()) << lines.at(0).toStdString();
        EXPECT_EQ(lines.at(1), "Restore Operation");
        EXPECT_EQ(lines.at(2), "Username: " + kUser);
        EXPECT_TRUE(lines.at(3).startsWith("Start Time: "));
        EXPECT_EQ(lines.at(4), "Restore location: '" + target + "'");
        EXPECT_EQ(lines.mid(5, 6), (QStringList{"", "Restore Content: ", "(", "    \"/docs/b.txt\"", ")", ""}));
        EXPECT_EQ(lines.value(11), "Version Restore File Name: /docs/b.txt  | File Version: 2 | File Size: 28 bytes ");
        // Then only its end: no line per transfer, no dashes.
        QStringList rest = lines.mid(12);
        rest.removeAll(QString());
        ASSERT_EQ(rest.size(), 2) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(rest.at(0).startsWith("End Time: ")) << rest.at(0).toStdString();
        EXPECT_EQ(rest.at(1), "Restored successfully");
    }

    // A utility error: the run ends as a failure and nothing is claimed.
    // The fault names the restore's own run: the last job's session-log
    // uploads also read a file list, and may start only now.
    ASSERT_TRUE(QFile::remove(target + "/b.txt"));
    {
        QFile f(store + "/faults.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(QJsonArray{QJsonObject{
                                  {"text", "svvorn error: [home" + serverB + "] : Permission denied (code 23)"},
                                  {"fail", true},
                                  {"exit", 23},
                                  {"match", "/older-restores/"}}})
                    .toJson());
    }
    const QList<QVariantMap> failed = runOlder(versionRequest(serverB));
    EXPECT_EQ(states(failed).last(), "FailWithError");
    EXPECT_EQ(versionFrames(failed), (QStringList{"versionWillStart", "versionDidFinish"}));
    EXPECT_FALSE(QFileInfo::exists(target + "/b.txt"));

    // No file named: fails before anything runs.
    const QList<QVariantMap> none = runOlder(versionRequest(QVariant()));
    EXPECT_EQ(states(none), QStringList{"FailWithError"});

    QStringList statuses;
    for (const QMap<QString, QString> &r : dayRecords())
        if (r.value("optype") == QLatin1String("3"))
            statuses << r.value("status");
    EXPECT_EQ(statuses, (QStringList{"Success", "Failure"}));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#else

TEST(OlderRestoreEndToEnd, AFolderAndTwoFilesComeBackAsTheUsersOwnAndForeignDestinationsAreRefused)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

TEST(OlderRestoreEndToEnd, AVersionRestoreGivesThatVersionAndFailsOnUtilityErrorsOrWithoutAFile)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

#endif

} // namespace
