// The in-daemon job runner through the real daemon on a fast clock, with
// the daemon setting "LegacyJobRunner" on: a daily backup due now in the
// schedules archive of "nobody" (a real local user) runs through the
// runner's own scheduler as the account's two-engine backup. Its 2,000
// files reach the stand-in's store whole, dealt as lists of 950, 950, 50
// and 50; the account's application hears "Progress" from "Start" to
// "Success"; the monitor gets one desktop notice; the record moves to the
// next day; and the daemon's own schedule watcher, which does not run,
// reports no scheduled completion. A restore of the backed-up folder then
// runs as the runner's restore and brings every file back, the profile
// user's own. The same account signed in at another profile hears none of
// the runs' "Progress" frames.
// With the setting off the same schedule runs through the schedule
// watcher and the runner starts nothing.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "FixtureMountTable.h"
#include "HangingFuseMount.h"
#include "PeerConnection.h"
#include "OlderJobFrames.h"
#include "RestoreTestSupport.h"
#include "UtilityRunLog.h"

#include "db/Database.h"
#include "utility/HavrelExtension.h"
#include "model/SolvaneScheduleItem.h"
#include "operations/SolvaneDBManager.h"
#include "platform/NotificationBus.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <cerrno>
#include <functional>
#include <optional>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <array>
#include <iostream>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("runner@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr uid_t kOwner = 65534;
constexpr int kFiles = 2000;

QDateTime at(const char *text) { return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Whether the monitor heard the run of the account end, as every monitor
// does however it ended: "Progress" "Success" under the run's name, once,
// before the scheduled state's "Terminate" when the run had one.
bool heardRunEnd(const ChannelTestClient &monitor, const QString &operation)
{
    return waitFor([&] {
        int ends = 0, endAt = -1, terminateAt = -1;
        for (int i = 0; i < monitor.frames.size(); ++i) {
            const QVariantMap &f = monitor.frames.at(i);
            if (f.value("type") == "Progress" && f.value("State") == "Success" && f.value("operation") == operation
                && f.value("UserName") == kUser && f.value("data") == QVariant(QString())) {
                ++ends;
                endAt = i;
            } else if (f.value("type") == "ScheduledBackupStatus" && f.value("data").toMap().value("message") == "Terminate") {
                terminateAt = i;
            }
        }
        return ends == 1 && (terminateAt < 0 || endAt < terminateAt);
    }, 60000);
}

class JobRunnerEndToEnd : public DaemonEndToEndFixture {
protected:
    JobRunnerEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}
    void stopForAChangedSet(bool verifyNowFirst, const char *reason);
    // The daemon's session log once the run signed off: a run reports its
    // end before it logs its counts there. A stopped run's cancel line
    // comes after the sign-off and the clean-up's close: last, when given,
    // is the line to wait for.
    QString daemonSessionSignedOff(const QString &last = QString())
    {
        const QString path = root.file("/var/log/solvane/ScheduledBackupSession.log");
        const QString awaited = last.isEmpty() ? kUser + " has logged out" : last;
        QString text;
        waitFor([&] { return (text = fileText(path + ".1") + fileText(path)).contains(awaited); }, 30000);
        return text;
    }
    QByteArray daemonTraceText() const
    {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        docs = home + QStringLiteral("/docs");
        // Equal sizes, so that the engines' lists hold equal counts.
        for (int i = 0; i < kFiles; ++i) {
            const QString path = docs + QStringLiteral("/d%1/f%2.txt").arg(i / 100, 2, 10, QChar('0')).arg(i, 4, 10, QChar('0'));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("runner content %1\n").arg(i, 6, 10, QChar('0')).toUtf8());
        }
        const QString staged = prepareStage(
            stage, kUser, {docs}, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 09:00:00"))}, kServer);
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        ASSERT_TRUE(handHomeToOwner(false));
    }

    void startDaemon(bool runnerOn, const QMap<QString, QString> &extraEnvironment = {})
    {
        ASSERT_TRUE(writeJobRunnerSetting(root.path(), runnerOn));
        // One fake minute a real second.
        QMap<QString, QString> environment{{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:59:00"}};
        environment.insert(daemonEnvironment);
        environment.insert(extraEnvironment);
        // The runner's engines run as the profile's user: the set and the
        // account's store folder are that user's own.
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(stage.account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon(environment));
        monitor = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(monitor->connected);
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        application = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(application->connected);
        application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }

    // No schedule due today; continuous protection on, in real time: the
    // daemon runs until its folder watch has settled.
    void startWithFolderWatch()
    {
        ASSERT_TRUE(writeScheduleArchive(
            stage.archive, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 20:00:00"))}, kOwner));
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/CDP.plist", QVariantMap{{"Enabled", "1"}, {"Frequency", 1}}));
        // The profile watches the account it last signed in.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"isVorn", true}, {"Username", kUser}}));
        startDaemon(true);
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        ASSERT_TRUE(waitFor([&] {
            trace.close();
            return trace.open(QIODevice::ReadOnly)
                   && trace.readAll().contains("Starting folder watch (old CDP )for user : " + kUser.toUtf8() + " Interval : 30 PreviousTimeInterval : 0");
        }, 30000)) << "no folder watch started";
        waitFor([] { return false; }, 3000);
    }

    // Another account of the profile's, as its sign-in leaves it: its
    // protection on in real time and a set of one folder with a file (the
    // folder's path). dedup: a deduplicating account.
    QString stageAnotherAccount(const QString &user, bool dedup)
    {
        const QString accounts = home + "/.local/share/Solvane/Accounts/" + user;
        const QString folder = home + "/docs of " + user.section(u'@', 0, 0);
        QFile file(folder + "/kept.txt");
        const bool staged =
            QDir().mkpath(accounts) && QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write("kept\n") > 0
            && PropertyList::writeFile(accounts + "/LoginDetails.plist", QVariantMap{{"isVorn", true}, {"Username", user}})
            && (!dedup || PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", user}}))
            && PropertyList::writeFile(accounts + "/CDP.plist", QVariantMap{{"Enabled", "1"}, {"Frequency", 1}})
            && PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{folder});
        file.close();
        return staged && handHomeToOwner(true) ? folder : QString();
    }
    // The profile's sign-in of user.
    bool signIn(const QString &user) const
    {
        const QString last = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
        return PropertyList::writeFile(last, QVariantMap{{"isVorn", true}, {"Username", user}})
               && ::chown(QFile::encodeName(last).constData(), kOwner, kOwner) == 0;
    }
    // The daemon clock's time of the last line of the daemon trace that
    // holds text, at or before the line that holds before (when given).
    QDateTime daemonTraceTime(const QByteArray &text, const QByteArray &before = QByteArray()) const
    {
        QDateTime when;
        for (const QByteArray &line : daemonTraceText().split('\n')) {
            if (line.contains(text))
                when = QLocale::c().toDateTime(QString::fromUtf8(line).section(QStringLiteral(" : "), 0, 0),
                                               QStringLiteral("ddd MMM d yyyy hh:mm:ss AP"));
            if (!before.isEmpty() && line.contains(before))
                break;
        }
        return when;
    }

    // The daemon trace's lines that name a read below a home made on its
    // main thread.
    QByteArray mainThreadReads() const
    {
        QByteArrayList found;
        for (const QByteArray &line : daemonTraceText().split('\n'))
            if (line.contains("A read below a home on the main thread"))
                found << line;
        return found.join('\n');
    }

    // The one day log ("_cdp.xml" for a folder-watch run) of the profile.
    QString onlyDayLogXml() const
    {
        const QDir folder(home + "/.local/share/Solvane/SessionLogsNew/LOGXML");
        const QStringList names = folder.entryList({"*.xml"}, QDir::Files);
        return names.size() == 1 ? folder.filePath(names.first()) : QString();
    }

    // The day's continuous-protection logs and the runs' own session logs
    // below the home's backup log folder.
    void backupLogs(QStringList *dayLogs, QStringList *sessionLogs) const
    {
        for (QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (!path.contains("/Backup/"))
                continue;
            if (it.fileName().endsWith("-00-00-00"))
                *dayLogs << path;
            else if (!it.fileName().contains('.') && !it.fileName().contains('_'))
                *sessionLogs << path;
        }
    }

    // Whether, within a minute, the run's own log has joined the one day's
    // log, as its end files it (after the run's last frame).
    bool sessionLogFiled(QStringList *dayLogs, QStringList *sessionLogs) const
    {
        return waitFor([&] {
            dayLogs->clear();
            sessionLogs->clear();
            backupLogs(dayLogs, sessionLogs);
            return dayLogs->size() == 1 && sessionLogs->isEmpty();
        }, 60000);
    }

    // The stand-in fails the engines' first count uploads (not the
    // metadata check before them) with text.
    // match: an argument of the failing runs ("SourceA": engine one's).
    void failUploads(const char *text, int count, const char *match = "--add-progress")
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QStringLiteral(R"J([{"text": "%1", "fail": true, "match": "%3", "count": %2}])J")
                         .arg(QLatin1String(text))
                         .arg(count)
                         .arg(QLatin1String(match))
                         .toUtf8());
    }

    // Whether the account's application heard the runner's run end, within ms.
    bool runEnded(int ms = 240000)
    {
        return waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        }, ms);
    }
    // A scheduled backup runs first; then a one-time restore record of the
    // saved set (a stored folder, an empty one, a Time Machine folder) to
    // home/Restored falls due at the next poll. faults: the storage
    // service's faults for the restore's runs.
    QString serverDocs, serverEmpty, serverMachine, target;
    qsizetype from = 0;
    // arrange, when given, changes the staged restore before it falls due;
    // started, when given, runs once the daemon has started.
    void scheduleDueRestore(const QByteArray &faults = QByteArray(), const std::function<void()> &arrange = {},
                            const std::function<void()> &started = {})
    {
        startDaemon(true);
        if (started)
            started();
        ASSERT_TRUE(runEnded()) << "the scheduled backup did not end";
        const QString serverFile = RestoreTestSupport::serverPath(stage.account, "/docs/d00/f0000.txt");
        ASSERT_FALSE(serverFile.isEmpty());
        serverDocs = QFileInfo(QFileInfo(serverFile).path()).path();
        // A stored folder that holds nothing: the run names it as empty.
        serverEmpty = serverDocs + "-empty";
        ASSERT_TRUE(QDir().mkpath(stage.account + "/files" + serverEmpty));
        // A stored Time Machine folder with the attribute list saved beside
        // its item: the item gets its attributes back, and the list goes.
        serverMachine = serverDocs + "-machine";
        const QString stored = stage.account + "/files" + serverMachine + "/Backups.backupdb";
        ASSERT_TRUE(QDir().mkpath(stored));
        {
            QFile item(stored + "/item");
            ASSERT_TRUE(item.open(QIODevice::WriteOnly));
            item.write("machine");
        }
        ASSERT_TRUE(PropertyList::writeFile(stored + "/.__item.idxlist",
                                            QVariantMap{{"item", QVariantMap{{"solvane.tag", QByteArray("kept")}}}},
                                            PropertyList::Format::Xml));
        if (!faults.isEmpty()) {
            QFile file(root.file("/var/lib/solvane-standin/store/faults.json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(faults);
        }
        ASSERT_TRUE(RestoreTestSupport::handStoreTo(root.file("/var/lib/solvane-standin/store"), kOwner));
        target = home + "/Restored";
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), kOwner, kOwner), 0);
        {
            QFile location(stage.accounts + "/RestorePath");
            ASSERT_TRUE(location.open(QIODevice::WriteOnly));
            location.write(target.toUtf8());
        }
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/RestoreSetSize.plist",
                                            QVariantList{QVariantMap{{"FileName", serverDocs}, {"FileType", "Folder"}, {"fileSize", 0}},
                                                         QVariantMap{{"FileName", serverEmpty}, {"FileType", "Folder"}, {"fileSize", 0}},
                                                         QVariantMap{{"FileName", serverMachine}, {"FileType", "Folder"}, {"fileSize", 0}}}));
        for (const char *name : {"/RestorePath", "/RestoreSetSize.plist"})
            ASSERT_EQ(::chown(QFile::encodeName(stage.accounts + name).constData(), kOwner, kOwner), 0);
        // The restore record's time has passed; the account starts missed
        // runs late, so it falls due at the next poll. Its user asked for a
        // report of every restore.
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                            QVariantMap{{"startMissedJobState", 1},
                                                        {"emailEnableStateOfRestore", 1},
                                                        {"notifyMeOfRestore", 0},
                                                        {"emailIDsOfRestore", "r@example.com"}}));
        // The backup's record moves on after its end, on a worker of the
        // daemon's: the restore's record is added once it has, and under the
        // archive's lock. A copy read before that and written back would put
        // the backup's record back in progress for good.
        ASSERT_TRUE(waitFor([&] {
            const QList<SolvaneScheduleItem> items = readScheduleArchive(stage.archive, kOwner, kProfile).items;
            return !items.isEmpty() && std::none_of(items.begin(), items.end(), [](const SolvaneScheduleItem &item) {
                return item.status() == ScheduleStatus::InProgress;
            });
        }, 60000)) << "the backup's record did not move on after its run";
        SolvaneScheduleItem restore = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Immediate, at("2027-01-05 09:01:00"));
        restore.setScheduleType(ScheduleType::Restore);
        if (arrange)
            arrange();
        from = application->frames.size();
        QString error;
        ASSERT_TRUE(updateScheduleArchive(stage.archive, kOwner, kProfile, [&](QList<SolvaneScheduleItem> &items) { items << restore; },
                                          &error))
            << error.toStdString();
    }
    // The states the application heard of the scheduled restore, once it
    // ended; empty when it did not end in time.
    QStringList scheduledRestoreStates() const
    {
        QStringList states;
        const bool ended = waitFor([&] {
            states.clear();
            for (qsizetype i = from; i < application->frames.size(); ++i)
                if (application->frames.at(i).value("type").toString() == QLatin1String("Progress")
                    && application->frames.at(i).value("operation").toString() == QLatin1String("SchRestore"))
                    states << application->frames.at(i).value("State").toString();
            return !states.isEmpty() && QStringList({"Success", "FailWithError", "Cancel"}).contains(states.last());
        }, 240000);
        return ended ? states : QStringList();
    }
    // The restores' session logs (summaries: their summaries), joined.
    QString restoreLogs(bool summaries) const
    {
        const QDir logs(home + "/.local/share/Solvane/SessionLogsNew/Restore");
        QString all;
        for (const QString &name : logs.entryList(QDir::Files))
            if (QFile f(logs.filePath(name)); name.endsWith(".summary") == summaries && f.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(f.readAll());
        return all;
    }
    QByteArray scheduleTrace() const
    {
        QFile trace(root.file("/var/log/solvane/ScheduleTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }
    bool scheduledCompletion() const
    {
        for (const QVariantMap &f : monitor->frames)
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                return true;
        return false;
    }
    std::optional<SolvaneScheduleItem> daily() const
    {
        const QList<SolvaneScheduleItem> items = readScheduleArchive(stage.archive, kOwner, kProfile).items;
        return items.isEmpty() ? std::nullopt : std::optional<SolvaneScheduleItem>(items.first());
    }
    // How many files each data upload of the utility carried.
    QList<int> uploadCounts() const
    {
        QList<int> counts;
        QFile log(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        if (!log.open(QIODevice::ReadOnly))
            return counts;
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QJsonObject run = QJsonDocument::fromJson(line).object();
            const QJsonArray uploaded = run.value("uploaded").toArray();
            // The runs of the backed-up files (the logs go in runs of their own).
            const bool data = std::all_of(uploaded.begin(), uploaded.end(), [](const QJsonValue &v) {
                return v.toString().contains(QLatin1String("/docs/")) && !isAccountLogUpload(v.toString());
            });
            if (!uploaded.isEmpty() && data)
                counts << int(uploaded.size());
        }
        std::sort(counts.begin(), counts.end());
        return counts;
    }

    // The same account signed in at another profile, which owns none of
    // the runs.
    std::unique_ptr<ChannelTestClient> signedInElsewhere()
    {
        auto other = std::make_unique<ChannelTestClient>(daemon.port);
        EXPECT_TRUE(other->connected);
        other->send("PingMessage", QVariantMap{{"profileName", "root"}, {"solvaneUserName", kUser}});
        return other;
    }
    // A monitor at another profile, for the same account.
    std::unique_ptr<ChannelTestClient> monitorElsewhere()
    {
        auto other = std::make_unique<ChannelTestClient>(daemon.port);
        EXPECT_TRUE(other->connected);
        other->send("PingFromMonitor", QVariantMap{{"profileName", "root"}, {"solvaneUserName", kUser}});
        return other;
    }
    // The frame types of types that client heard, each once, in types' order.
    static QStringList typesAmong(const ChannelTestClient &client, const QStringList &types)
    {
        QStringList heard;
        for (const QString &type : types)
            for (const QVariantMap &f : client.frames)
                if (f.value("type").toString() == type) {
                    heard << type;
                    break;
                }
        return heard;
    }
    // The operations of the size notices client heard, in order; a notice
    // that is not the plain one (empty data, the account's name) counts as
    // "malformed".
    static QStringList sizeNotices(const ChannelTestClient &client)
    {
        QStringList operations;
        for (const QVariantMap &f : OlderJobFrames::progressFrames(client, 0)) {
            if (f.value("State").toString() != QLatin1String("SizeCalculated"))
                continue;
            const bool plain = f.value("UserName").toString() == kUser
                               && (f.value("operation").toString().endsWith(QLatin1String("Restore"))
                                   || (f.value("data").typeId() == QMetaType::QString && f.value("data").toString().isEmpty()));
            operations << (plain ? f.value("operation").toString() : QStringLiteral("malformed"));
        }
        return operations;
    }
    // Whether client heard no "Progress" frame; else its states.
    static testing::AssertionResult heardNoProgress(const ChannelTestClient &client)
    {
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(client, 0);
        if (frames.isEmpty())
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << OlderJobFrames::states(frames).join(' ').toStdString();
    }

    // Restores the backed-up docs folder into target through the runner's
    // restore run; states: its "Progress" states, up to its end.
    void restoreDocs(const QString &target, QStringList *states)
    {
        ASSERT_TRUE(RestoreTestSupport::handStoreTo(root.file("/var/lib/solvane-standin/store"), kOwner));
        const QString serverFile = RestoreTestSupport::serverPath(stage.account, "/docs/d00/f0000.txt");
        ASSERT_FALSE(serverFile.isEmpty());
        const QString serverDocs = QFileInfo(QFileInfo(serverFile).path()).path();
        const qsizetype from = application->frames.size();
        application->send("BackupRestore",
                          QVariantMap{{"JobType", "IntRestore"},
                                      {"State", "Start"},
                                      {"UserName", kUser},
                                      {"Profile", kProfile},
                                      {"dragDrop", QVariantMap{{"restoreLocation", target},
                                                               {"restoreFiles", QVariantMap()},
                                                               {"restoreFilesSize", QVariantList{QVariantMap{
                                                                    {"FileName", serverDocs}, {"FileType", "Folder"}, {"fileSize", 0}}}}}}});
        ASSERT_TRUE(waitFor([&] {
            states->clear();
            for (qsizetype i = from; i < application->frames.size(); ++i)
                if (application->frames.at(i).value("type").toString() == QLatin1String("Progress")
                    && application->frames.at(i).value("operation").toString() == QLatin1String("IntRestore"))
                    *states << application->frames.at(i).value("State").toString();
            return !states->isEmpty() && QStringList({"Success", "FailWithError", "Cancel"}).contains(states->last());
        }, 240000)) << "the restore did not end";
    }

    // The "ErrorString" of the last failure the application heard after
    // its frame at index from.
    static QString fileText(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The restores' one session log: its path, "" when there is not
    // exactly one.
    QString onlyRestoreSessionLog() const
    {
        const QString logs = home + "/.local/share/Solvane/SessionLogsNew/Restore";
        const QStringList sessions = QDir(logs).entryList(QDir::Files, QDir::Name).filter(QRegularExpression("^ [0-9-]+$"));
        return sessions.size() == 1 ? logs + u'/' + sessions.first() : QString();
    }
    QString failureReason(qsizetype from) const
    {
        QString reason;
        for (qsizetype i = from; i < application->frames.size(); ++i)
            if (application->frames.at(i).value("State").toString() == QLatin1String("FailWithError"))
                reason = application->frames.at(i).value("data").toMap().value("ErrorString").toString();
        return reason;
    }
    // A restore into target ends with reason and no engine ran.
    void restoreStopsBeforeAnyEngine(const QString &target, const QString &reason)
    {
        // Engines into this target (or where a link in it leads) only: a
        // scheduled run of the account may still start engines of its own
        // on a loaded machine.
        const QStringList into{QDir::cleanPath(target), QFileInfo(target).canonicalFilePath()};
        // A run's final frame comes before the runner has filed its logs
        // and is free: a restore asked for in between is refused as one
        // more run ("Another backup or restore is in progress").
        ASSERT_TRUE(waitFor([&] {
            const QByteArray trace = scheduleTrace();
            return trace.count(" through the job runner ended: ") >= trace.count(" started through the job runner");
        }, 120000)) << "the runner's last run did not end";
        const qsizetype before = utilityRuns(into);
        const qsizetype from = application->frames.size();
        QStringList states;
        ASSERT_NO_FATAL_FAILURE(restoreDocs(target, &states));
        EXPECT_EQ(states.last(), "FailWithError") << states.join(' ').toStdString();
        EXPECT_FALSE(states.contains("InProgress"));
        EXPECT_EQ(failureReason(from), reason);
        EXPECT_EQ(utilityRuns(into), before) << "an engine ran";
    }
    // How many engines the utility stand-in ran: runs given a list of files,
    // and (when given) naming that path in an argument. (The account's
    // listing mirror runs the utility on its own poll.)
    qsizetype utilityRuns(const QStringList &naming = {}) const
    {
        QFile log(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        qsizetype engines = 0;
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QJsonArray arguments = QJsonDocument::fromJson(line).object().value("arguments").toArray();
            const bool engine = std::any_of(arguments.begin(), arguments.end(), [](const QJsonValue &v) {
                return v.toString().startsWith(QLatin1String("--files-from"));
            });
            const bool named = naming.isEmpty() || std::any_of(arguments.begin(), arguments.end(), [&](const QJsonValue &v) {
                for (const QString &name : naming)
                    if (!name.isEmpty() && v.toString().contains(name))
                        return true;
                return false;
            });
            engines += engine && named;
        }
        return engines;
    }

    ScheduledBackupStage stage;
    // Added to the environment of every daemon the fixture starts.
    QMap<QString, QString> daemonEnvironment;
    std::unique_ptr<ChannelTestClient> monitor, application;
    QString docs;
};

TEST_F(JobRunnerEndToEnd, ADueScheduleRunsThroughTheRunnerWhenTheSettingIsOn)
{
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                        QVariantMap{{"desktopNotfnState", true}, {"desktopNotfnStateOfRestore", true}}));
    // Failures counted before any schedule time was kept: the success
    // starts the record afresh from this schedule.
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/BackupFailCount.plist",
                                        QVariantMap{{"BackuoFailCount", 2},
                                                    {"BackupFailUser", kUser},
                                                    {"BackupFailureMsg", "Backup failed"},
                                                    {"BackupFailTime", at("2027-01-02 09:05:00")},
                                                    {"PoupNotifyTime", at("2027-01-03 09:00:00")},
                                                    {"IsPopShown", false}}));
    // Users' logout states are kept: the run's start reaches the monitor
    // twice, and the application (its account at the console) twice too.
    ASSERT_TRUE(QDir().mkpath(root.file("/var/lib/solvane")));
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/LogoutState.plist"), QVariantList{}));
    // The account's quota record: the run's uploads raise its used figure.
    const QString quota = stage.accounts + "/UserDetails.plist";
    ASSERT_TRUE(PropertyList::writeFile(quota,
                                        QVariantMap{{"TOTALQUOTASIZE", HavrelExtension::encryptedString("3072.000000")},
                                                    {"USEDQUOTASIZE", HavrelExtension::encryptedString("100.250000")}},
                                        PropertyList::Format::Xml, 0600));
    ASSERT_EQ(::chown(QFile::encodeName(quota).constData(), kOwner, kOwner), 0);
    startDaemon(true);
    // The same account signed in at a second profile does not own the
    // runs: its application hears none of their "Progress" frames.
    const std::unique_ptr<ChannelTestClient> other = signedInElsewhere();
    const std::unique_ptr<ChannelTestClient> otherMonitor = monitorElsewhere();
    // While it runs the application status file names its account, for
    // root and the profile's user alone (the user's own group); its end
    // takes the entry away.
    const QString status = root.file("/var/lib/solvane/ApplicationStatus.plist");
    EXPECT_TRUE(waitFor([&] { return PropertyList::readDictionary(status).value("Schedule").toString() == kUser; }, 60000))
        << "the run's account never reached the status file";
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(status).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, gid_t(kOwner));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    waitFor([] { return false; }, 700);
    EXPECT_FALSE(PropertyList::readDictionary(status).contains("Schedule"));
    ASSERT_EQ(::lstat(QFile::encodeName(status).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_FALSE(QFileInfo::exists(root.file("/var/lib/solvane/CDPbkpstat.plist")));
    const QStringList states = OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0));
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.first(), "Start");
    EXPECT_EQ(states.last(), "Success") << states.join(' ').toStdString();
    EXPECT_EQ(states.count("Success"), 1);
    EXPECT_TRUE(states.contains("InProgress"));
    // Once the set is listed the run says it is sized, once, to the
    // owner's application and monitor (its engines may have started on
    // the first lists before).
    EXPECT_GT(states.indexOf("SizeCalculated"), 0) << states.join(' ').toStdString();
    EXPECT_LT(states.indexOf("SizeCalculated"), states.indexOf("Success")) << states.join(' ').toStdString();
    EXPECT_EQ(states.count("SizeCalculated"), 1);
    EXPECT_EQ(sizeNotices(*monitor), QStringList{"SchOnlineBackup"});
    // Every frame names the job as the scheduled online backup.
    const auto startsOf = [](const ChannelTestClient &client) {
        QStringList operations;
        for (const QVariantMap &f : OlderJobFrames::progressFrames(client, 0))
            if (f.value("State").toString() == QLatin1String("Start"))
                operations << f.value("operation").toString();
        return operations;
    };
    EXPECT_EQ(startsOf(*monitor), (QStringList{"SchOnlineBackup", "SchOnlineBackup"}));
    EXPECT_EQ(startsOf(*application), (QStringList{"SchOnlineBackup", "SchOnlineBackup"}));
    // Every frame of the scheduled run names the scheduled operation; its
    // progress names the account, its total as size text and each file's
    // size as a number, and once the set is sized it shows the percentage.
    int sizedProgress = 0;
    bool sized = false;
    for (const QVariantMap &f : OlderJobFrames::progressFrames(*application, 0)) {
        EXPECT_EQ(f.value("operation").toString(), "SchOnlineBackup") << f.value("State").toString().toStdString();
        sized = sized || f.value("State").toString() == QLatin1String("SizeCalculated");
        if (f.value("State").toString() != QLatin1String("InProgress"))
            continue;
        const QVariantMap d = f.value("data").toMap();
        EXPECT_EQ(d.value("UserName").toString(), kUser);
        EXPECT_NE(d.value("Remotefilesize").typeId(), QMetaType::QString) << "a file's size is a number";
        EXPECT_TRUE(d.value("totalsize").toString().contains(' ')) << d.value("totalsize").toString().toStdString();
        if (sized) {
            EXPECT_EQ(d.value("showPercentage").toString(), "Yes");
            ++sizedProgress;
        }
    }
    EXPECT_GT(sizedProgress, 0);
    EXPECT_TRUE(heardNoProgress(*other));
    EXPECT_TRUE(heardNoProgress(*otherMonitor));
    // It is registered: it hears the daemon's frames that are not the run's.
    EXPECT_FALSE(other->frames.isEmpty());

    const QMap<QString, QByteArray> source = hashesBelow(docs, QStringLiteral("/docs/"));
    EXPECT_EQ(source.size(), kFiles);
    EXPECT_EQ(hashesBelow(stage.account + QStringLiteral("/files"), QStringLiteral("/docs/")), source);
    EXPECT_EQ(uploadCounts(), (QList<int>{50, 50, 950, 950}));
    {
        qint64 bytes = 0;
        for (QDirIterator it(docs, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            bytes += it.nextFileInfo().size();
        const double used = 100.25 + double(bytes) / 1048576.0;
        const auto figures = [&] { return SolvaneDBManager::getQuotaDetails(quota, 0.0); };
        EXPECT_TRUE(waitFor([&] { return std::abs(figures().value("USEDQUOTASIZE").toDouble() - used) < 1e-5; }, 30000))
            << figures().value("USEDQUOTASIZE").toDouble() << " MB used, not " << used;
        EXPECT_DOUBLE_EQ(figures().value("TOTALQUOTASIZE").toDouble(), 3072.0);
        struct stat record {};
        ASSERT_EQ(::lstat(QFile::encodeName(quota).constData(), &record), 0);
        EXPECT_EQ(record.st_uid, uid_t(kOwner));
    }
    // The runner's own line: the account has no key of its own (no
    // "--encode") and not the default key (its key file is given).
    {
        QFile log(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        int engines = 0;
        for (const QByteArray &line : log.readAll().split('\n')) {
            QStringList arguments;
            for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("arguments").toArray())
                arguments << v.toString();
            // (The session log's upload, "--backup-log", is no engine's.)
            if (!arguments.filter(QRegularExpression("^--files-from=")).isEmpty() && arguments.contains("--relative")
                && !arguments.contains("--backup-log")) {
                ++engines;
                EXPECT_FALSE(arguments.contains("--encode")) << arguments.join(' ').toStdString();
                EXPECT_EQ(arguments.filter(QRegularExpression("^--pvt-key=.+")).size(), 1) << arguments.join(' ').toStdString();
            }
        }
        EXPECT_GE(engines, 2);
    }
    // The set was listed from the profile's file index, page by page.
    {
        QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        const QByteArray text = trace.readAll();
        EXPECT_TRUE(text.contains(QStringLiteral("Online backup of %1: %2 files read from the file index")
                                      .arg(kUser)
                                      .arg(kFiles)
                                      .toUtf8()))
            << text.right(3000).constData();
    }

    const std::optional<SolvaneScheduleItem> next = daily();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->scheduleTime(), at("2027-01-06 09:00:00"));
    EXPECT_EQ(next->status(), ScheduleStatus::Waiting);
    EXPECT_TRUE(scheduleTrace().contains("started through the job runner"));
    // Each engine's launch: the list file it takes, then its command line
    // without the secret files.
    {
        const QStringList lines = QString::fromUtf8(scheduleTrace()).split(u'\n');
        int launches = 0;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            if (!lines[i].contains(QRegularExpression("FireBackupProcessForEngine : [12] backupFilePath : Progress_\\d+\\.txt\\s*$")))
                continue;
            ++launches;
            const QString command = lines[i + 1];
            EXPECT_TRUE(command.contains("--files-from=")) << command.toStdString();
            EXPECT_FALSE(command.contains("--password-file=") || command.contains("--pvt-key=")) << command.toStdString();
        }
        EXPECT_GE(launches, 1) << scheduleTrace().right(3000).constData();
    }
    // The daemon's schedule watcher did not run the schedule as well.
    waitFor([] { return false; }, 3000);
    EXPECT_FALSE(scheduledCompletion());
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).count("Start"), 2)
        << "the schedule ran twice";
    // The run's end reached the monitor as one desktop notice of success.
    QList<QVariantMap> notices;
    for (const QVariantMap &f : monitor->frames)
        if (f.value("type").toString() == QLatin1String("ShowDesktopNotification"))
            notices << f.value("data").toMap();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().value("Username").toString(), kUser);
    EXPECT_EQ(notices.first().value("TotalCount").toString(), QString::number(kFiles));
    EXPECT_FALSE(notices.first().contains("ErrorMessage")) << notices.first().value("ErrorMessage").toString().toStdString();
    const QVariantMap failureDays = PropertyList::readDictionary(stage.accounts + "/BackupFailCount.plist");
    EXPECT_EQ(failureDays.value("BackupSuccessTime").toDateTime().date(), QDate(2027, 1, 5));
    EXPECT_EQ(failureDays.value("BackuoFailCount").toInt(), 0);
    EXPECT_EQ(failureDays.value("ScheduleTime").toDateTime(), at("2027-01-05 09:00:00"));
    EXPECT_FALSE(failureDays.contains("BackupFailTime"));
    EXPECT_FALSE(failureDays.contains("PoupNotifyTime"));

    // The backed-up folder comes back through the runner's restore run,
    // every file by its hash and the profile user's own.
    // A runner restore goes only into a folder that is there.
    const QString target = home + "/Restored";
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), kOwner, kOwner), 0);
    QStringList restoreStates;
    ASSERT_NO_FATAL_FAILURE(restoreDocs(target, &restoreStates));
    EXPECT_EQ(restoreStates.last(), "Success") << restoreStates.join(' ').toStdString();
    EXPECT_EQ(RestoreTestSupport::tree(target + "/docs"), RestoreTestSupport::tree(docs));
    QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    int owned = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_EQ(RestoreTestSupport::ownerAndMode(path).first, kOwner) << path.toStdString();
        ++owned;
    }
    EXPECT_GE(owned, kFiles);
    EXPECT_TRUE(heardNoProgress(*other));
    EXPECT_TRUE(heardNoProgress(*otherMonitor));
    EXPECT_EQ(sizeNotices(*monitor), (QStringList{"SchOnlineBackup", "IntRestore"}));
    EXPECT_TRUE(scheduleTrace().contains("Restore of " + kUser.toUtf8() + " started through the job runner"));
    // The account's details were asked once before its jobs of the day
    // (not once a job), and the script answered.
    const auto daemonTrace = [&] {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_TRUE(waitFor([&] { return QString::fromUtf8(daemonTrace()).contains(QRegularExpression(": makeScriptCallPerDay\\s*\n")); }, 30000))
        << daemonTrace().right(3000).toStdString();
    EXPECT_EQ(daemonTrace().count("Calling login script before schedule backup from makeScriptCallPerDay " + kUser.toUtf8()), 1);
    ASSERT_TRUE(waitFor([&] {
        int count = 0;
        for (const QVariantMap &f : monitor->frames)
            count += f.value("type").toString() == QLatin1String("ShowDesktopNotification");
        return count == 2;
    }, 10000)) << "no notice of the restore's end";
}

// A due restore record runs the account's saved restore set into its
// saved restore location through the runner, as the profile's user.
// An ordinary account with the default key: the account's key list names
// the default (its login details hold only the key's stand-in text and no
// key kind). The runner's storage runs carry no key argument, no
// "--encode" and no empty argument.
// The runner's engines read the set as the profile's user: a root-only
// file in it is reported failed, and its bytes reach no stored file.
// A scheduled run is told to the account's application only when the
// account signed in at the console user's profile is the run's: with
// another account signed in there last, the run's own monitor alone
// follows it.
TEST_F(JobRunnerEndToEnd, AScheduledRunReachesTheApplicationOnlyWhenItsAccountIsAtTheConsole)
{
    // Ten real seconds before the run is due: the two sign-ins below are
    // taken in their order before it starts.
    startDaemon(true, {{"SOLVANE_CLOCK_START", "2027-01-05T08:50:00"}});
    // Each registration is answered on its own connection: the other
    // account signs in only once the run's own was taken, so it is the last.
    ASSERT_TRUE(waitFor([&] { return application->has("PingMessage"); }, 30000)) << "the application's sign-in was not taken";
    ChannelTestClient otherAccount(daemon.port);
    ASSERT_TRUE(otherAccount.connected);
    otherAccount.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", "other@example.com"}});
    ASSERT_TRUE(waitFor([&] { return otherAccount.has("PingMessage"); }, 30000)) << "the other account's sign-in was not taken";
    ASSERT_FALSE(scheduleTrace().contains("through the job runner ended")) << "the run began before both sign-ins";
    ASSERT_TRUE(waitFor([&] { return scheduleTrace().contains("through the job runner ended: Success"); }, 240000))
        << scheduleTrace().right(2000).constData();
    waitFor([] { return false; }, 700);
    const QStringList heard = OlderJobFrames::states(OlderJobFrames::progressFrames(*monitor, 0));
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_EQ(heard.first(), "Start");
    EXPECT_TRUE(heard.contains("InProgress")) << heard.join(' ').toStdString();
    EXPECT_TRUE(heardNoProgress(*application));
    EXPECT_TRUE(heardNoProgress(otherAccount));
}

// An account whose index is held back ("EnumerationStatus" "0") has its
// set walked by the runner itself, not read from the file index; every
// file still reaches the store.
TEST_F(JobRunnerEndToEnd, AnAccountHeldBackFromItsIndexHasItsSetWalked)
{
    const QString status = home + "/.local/share/Solvane/Accounts/" + kUser + "/DedupStatus.plist";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(status).path()));
    ASSERT_TRUE(PropertyList::writeFile(status, QVariantMap{{"EnumerationStatus", "0"}}));
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).last(), "Success");
    EXPECT_TRUE(daemonTraceText().contains("WriteBackupsetObjectsToFile : Backup is following old production flow For User : "
                                           + kUser.toUtf8() + " mISCDPBackupRunning :0"))
        << daemonTraceText().right(3000).constData();
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_FALSE(trace.readAll().contains("files read from the file index"));
    EXPECT_EQ(hashesBelow(stage.account + QStringLiteral("/files"), QStringLiteral("/docs/")),
              hashesBelow(docs, QStringLiteral("/docs/")));
}

TEST_F(JobRunnerEndToEnd, TheRunnersEnginesRunAsTheProfilesUserAndARootOnlyFileFails)
{
    // One larger file of the user's keeps the run going for a few seconds.
    {
        QFile big(docs + "/d00/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(3 * 1024 * 1024, 'b'));
    }
    startDaemon(true, {{"SVVORN_LINK_RATE", "1048576"}});
    const QByteArray secret = "runner root-only 88e2";
    ASSERT_TRUE(writeRootOnlyFile(docs + "/d01/secret.txt", secret));
    const QString utility = root.file("/usr/lib/solvane/svvorn");
    QSet<uid_t> uids;
    ASSERT_TRUE(waitFor([&] {
        uids += uidsOfChildren(pid_t(daemon.process.processId()), utility, "/var/lib/solvane/older-runs/run-");
        const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
        return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
    }, 240000)) << "the scheduled run did not end";
    // The engines on the run's lists.
    EXPECT_EQ(uids, QSet<uid_t>{kOwner}) << "the runner's engines must run as the profile's user only";
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("failureFileCount").toString(), "1") << OlderJobFrames::states(frames).join(' ').toStdString();
    EXPECT_EQ(done.value("succesFileCount").toString(), QString::number(kFiles + 1));
    EXPECT_FALSE(anyFileHolds(root.file("/var/lib/solvane-standin/store"), secret)) << "root read the file for the user";
}

TEST_F(JobRunnerEndToEnd, ADefaultKeyAccountsRunsCarryNoKeyArgument)
{
    const QString login = stage.accounts + "/LoginDetails.plist";
    QVariantMap details = PropertyList::readDictionary(login);
    ASSERT_FALSE(details.isEmpty());
    details.insert("pvtkey", HavrelExtension::encryptedString("pvtkey"));
    ASSERT_TRUE(PropertyList::writeFile(login, details));
    const QString keys = stage.accounts + "/Keys/DefaultKey.txt";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(keys).path()));
    ASSERT_TRUE(PropertyList::writeFile(keys, QVariantMap{{kUser, "DEFAULT"}}));
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).last(), "Success");

    QFile log(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    int engines = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        QStringList arguments;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("arguments").toArray())
            arguments << v.toString();
        const std::string shown = arguments.join(' ').toStdString();
        // No run asks the server which files it holds before the engines.
        EXPECT_FALSE(arguments.contains("--mdt-check")) << shown;
        if (arguments.filter(QRegularExpression("^--files-from=")).isEmpty() || !arguments.contains("--relative")
            || arguments.contains("--backup-log"))
            continue;
        ++engines;
        EXPECT_TRUE(arguments.filter(QRegularExpression("^--pvt-key")).isEmpty()) << shown;
        EXPECT_FALSE(arguments.contains("--encode")) << shown;
        EXPECT_FALSE(arguments.contains(QString())) << shown;
        EXPECT_EQ(arguments.filter(QRegularExpression("^--password-file=.+")).size(), 1) << shown;
    }
    EXPECT_GE(engines, 2);
}

// An account without any key (its login details hold none): no utility
// run of the runner gets an argument without a value.
TEST_F(JobRunnerEndToEnd, AnAccountWithoutAKeyGivesNoRunAnEmptyKeyArgument)
{
    const QVariantMap details = PropertyList::readDictionary(stage.accounts + "/LoginDetails.plist");
    ASSERT_FALSE(details.isEmpty());
    ASSERT_FALSE(details.contains("pvtkey") || details.contains("encpvtkey"));
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).last(), "Success");

    QFile log(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    int engines = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        QStringList arguments;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("arguments").toArray())
            arguments << v.toString();
        const std::string shown = arguments.join(' ').toStdString();
        EXPECT_FALSE(arguments.contains("--pvt-key=")) << shown;
        EXPECT_FALSE(arguments.contains(QString())) << shown;
        if (arguments.filter(QRegularExpression("^--files-from=")).isEmpty() || arguments.contains("--backup-log"))
            continue;
        ++engines;
        EXPECT_EQ(arguments.filter(QRegularExpression("^--password-file=.+")).size(), 1) << shown;
    }
    EXPECT_GE(engines, 1);
}

TEST_F(JobRunnerEndToEnd, ADueRestoreRecordRestoresTheSavedSetThroughTheRunner)
{
    // In the restore location before the restore: a root file, and a
    // second name of a root file outside the location. Both keep their
    // owner.
    const QString outside = root.makeDir("/etc-like") + "/shadow";
    QString before, hard;
    scheduleDueRestore({}, [&] {
        ASSERT_TRUE(QDir().mkpath(target + "/docs"));
        ASSERT_EQ(::chown(QFile::encodeName(target + "/docs").constData(), kOwner, kOwner), 0);
        before = target + "/docs/before.txt";
        for (const QString &path : {outside, before}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
            f.write("root's");
        }
        hard = target + "/docs/zz-hard";
        ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(hard).constData()), 0);
        // The file's change time lies well before the restore's start.
        const time_t planted = ::time(nullptr);
        ASSERT_TRUE(waitFor([&] { return ::time(nullptr) >= planted + 3; }, 10000));
    });
    ASSERT_FALSE(HasFatalFailure());

    const QStringList states = scheduledRestoreStates();
    ASSERT_FALSE(states.isEmpty()) << "the scheduled restore did not end";
    EXPECT_EQ(states.last(), "Success") << states.join(' ').toStdString();
    // Its start, size notice, progress and end all name it scheduled: the
    // application takes no frame of it for a restore of its own.
    EXPECT_EQ(states.first(), "Start") << states.join(' ').toStdString();
    EXPECT_TRUE(states.contains("SizeCalculated") && states.contains("InProgress")) << states.join(' ').toStdString();
    for (qsizetype i = from; i < application->frames.size(); ++i)
        EXPECT_NE(application->frames.at(i).value("operation").toString(), "IntRestore")
            << application->frames.at(i).value("State").toString().toStdString();
    QMap<QString, QByteArray> restored = RestoreTestSupport::tree(target + "/docs");
    EXPECT_TRUE(restored.remove("before.txt") && restored.remove("zz-hard")) << "the planted files stay";
    EXPECT_EQ(restored, RestoreTestSupport::tree(docs));
    const QString machine = target + "/docs-machine/Backups.backupdb";
    char tag[16] = {};
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(machine + "/.__item.idxlist"); }, 30000)) << "the list stayed";
    ASSERT_EQ(::lgetxattr(QFile::encodeName(machine + "/item").constData(), "user.solvane.tag", tag, sizeof tag), 4)
        << std::strerror(errno);
    EXPECT_STREQ(tag, "kept");
    // The restored items are the profile's user's (its engines wrote them);
    // nothing the restore did not write changed hands.
    QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_EQ(RestoreTestSupport::ownerAndMode(path).first, path == before || path == hard ? 0u : kOwner) << path.toStdString();
    }
    EXPECT_EQ(RestoreTestSupport::ownerAndMode(outside).first, 0u);
    EXPECT_TRUE(scheduleTrace().contains("Restore of " + kUser.toUtf8() + " started through the job runner"));
    // Every monitor heard the scheduled restore start, once, named as its
    // size notice names it and before it, then its tool tip.
    QStringList monitorStates;
    for (const QVariantMap &f : OlderJobFrames::progressFrames(*monitor, 0))
        if (f.value("operation").toString() == QLatin1String("SchRestore") && f.value("UserName").toString() == kUser)
            monitorStates << (f.value("State") == "Start" && f.value("data") != QVariant(QString()) ? "malformed"
                                                                                                  : f.value("State").toString());
    EXPECT_EQ(monitorStates.count("Start"), 1) << monitorStates.join(' ').toStdString();
    EXPECT_LT(monitorStates.indexOf("Start"), monitorStates.indexOf("SizeCalculated")) << monitorStates.join(' ').toStdString();
    EXPECT_TRUE(heardRunEnd(*monitor, "SchRestore")) << monitorStates.join(' ').toStdString();
    QStringList tips;
    for (const QVariantMap &f : monitor->frames)
        if (f.value("type").toString() == QLatin1String("SetToolTip"))
            tips << f.value("data").toMap().value("message").toString();
    EXPECT_EQ(tips.count("Scheduled Restore is in progress. Click the " + HVLocalizedString("ApplicationName") + " icon for details."), 1)
        << tips.join(" | ").toStdString();
    // Every engine start, relaunches too, has the launch's argument order.
    int restoreStarts = 0;
    for (const QByteArray &line : scheduleTrace().split('\n')) {
        if (!line.contains("--xml-output") || !line.contains("--type"))
            continue;
        ++restoreStarts;
        EXPECT_TRUE(line.contains("relative --type --add-progress --xml-output")) << line.constData();
    }
    EXPECT_GT(restoreStarts, 2) << "the restore's lists were not relaunched";
    // A relaunch is traced as such, around its command line.
    const QString trace = QString::fromUtf8(scheduleTrace());
    // The start is traced in its order: the set's size, the logs' clean-up,
    // and its exit once the set is being listed.
    {
        const qsizetype start = trace.indexOf("Start of ExecuteRestore SolvaneDaemonController");
        const qsizetype size = trace.indexOf(" BSC2:3 ");
        const qsizetype cleanup = trace.indexOf("cleanupLogFiles3");
        ASSERT_GE(start, 0) << trace.left(3000).toStdString();
        EXPECT_LT(start, size);
        EXPECT_LT(size, cleanup);
        EXPECT_LT(cleanup, trace.indexOf("Exit of ExecuteRestore  "));
        EXPECT_TRUE(daemonTraceText().contains("Start of writeRestorsetObjectsToFile  "));
    }
    const qsizetype relaunch = trace.indexOf("Start of processLoadSharingForEngine: \n");
    ASSERT_GE(relaunch, 0) << trace.right(3000).toStdString();
    const QStringList relaunchLines = trace.mid(relaunch).split(u'\n');
    ASSERT_GE(relaunchLines.size(), 3);
    EXPECT_TRUE(relaunchLines.at(1).contains("--files-from=")) << relaunchLines.at(1).toStdString();
    EXPECT_TRUE(relaunchLines.at(2).trimmed().endsWith("Exit of processLoadSharingForEngine:")) << relaunchLines.at(2).toStdString();
    // The hand-over before it names the list the engine took.
    const QStringList handOver = trace.left(relaunch).split(u'\n');
    ASSERT_GE(handOver.size(), 3);
    EXPECT_TRUE(handOver.at(handOver.size() - 2).trimmed().endsWith("ProcessFinishedOfEngine : processLoadSharingForEngine"))
        << trace.left(relaunch).right(2000).toStdString();
    EXPECT_TRUE(handOver.at(handOver.size() - 3).contains(QRegularExpression("continueBackupOrRestoreForEngine:/\\S+/var/lib/solvane/older-[a-z]+/\\S+\\s*$")))
        << trace.left(relaunch).right(2000).toStdString();
    // The run's session log and the daemon's name the set on one line and
    // the empty folder by its stored path.
    const QString logs = home + "/.local/share/Solvane/SessionLogsNew/Restore";
    const QStringList names = QDir(logs).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty()) << logs.toStdString();
    auto text = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // The report is the scheduled restore's: the record's time, when it
    // ran, its counts.
    QJsonObject mail;
    ASSERT_TRUE(waitFor([&] {
        const QList<QByteArray> lines = text(root.file("/var/lib/solvane-standin/store/mail-outbox.jsonl")).toUtf8().split('\n');
        for (const QByteArray &line : lines)
            if (const QJsonObject m = QJsonDocument::fromJson(line).object(); m.value("SUBJECT").toString().startsWith("Restore"))
                mail = m;
        return !mail.isEmpty();
    }, 30000)) << "no report of the restore was posted";
    EXPECT_EQ(mail.value("SUBJECT").toString(), "Restore Status Report [" + kUser + "]");
    const QString content = mail.value("CONTENT").toString();
    const QRegularExpression scheduled("\\nRestore scheduled at time : 01/05/2027 09:01:00 AM   Completed Successfully\\n        \\n"
                                       "        \\nRestore Start Time : 01/05/2027 09:01:00 AM \\n"
                                       "Restore End Time : \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d [AP]M \\n        \\n"
                                       "Files considered for restore : \\d+ \\n");
    EXPECT_TRUE(scheduled.match(content).hasMatch()) << content.toStdString();
    // A scheduled run's session log is named by its start on the daemon's
    // clock, after a blank.
    const QString sessionPath = logs + u'/' + names.filter(QRegularExpression("^ 01-05-2027-\\d\\d-\\d\\d-\\d\\d$")).value(0);
    // The e-mail's addressees, before the counts' line of dashes.
    const QString sent = "\nEmail notification has been sent to: r@example.com\n\n" + QString(50, u'-') + "\n";
    ASSERT_TRUE(waitFor([&] { return text(sessionPath).contains(sent); }, 30000)) << text(sessionPath).right(300).toStdString();
    const QString session = text(sessionPath);
    // The end's trace names the due record's time and frequency.
    EXPECT_TRUE(QRegularExpression("Details of Scheduled data: Scheduled Date and time : 2027-01-05T09:01:00 Scheduled frequency : \\d+ ")
                    .match(text(root.file("/var/log/solvane/DaemonTrace.log")))
                    .hasMatch());
    const QString contents = "Contents of the Restore set: \n" + serverDocs + "; " + serverEmpty + "; " + serverMachine + "\n";
    const QString empty = "Empty Folder encountered for restore: " + serverEmpty;
    EXPECT_TRUE(session.contains(contents)) << session.toStdString();
    EXPECT_EQ(session.count(empty), 1) << session.toStdString();
    // The daemon's log is rotated as it grows, and keeps one rotated part:
    // a slow run (its progress lines are timed) rotates it twice, and the
    // restore's start is gone. What it keeps says each line once.
    const QString daemonSession = daemonSessionSignedOff();
    EXPECT_LE(daemonSession.count(contents), 1) << daemonSession.toStdString();
    EXPECT_LE(daemonSession.count(empty), 1) << daemonSession.toStdString();
    EXPECT_FALSE(session.contains("Restore set content:")) << session.toStdString();
    // The log ends with the report's addressee, one line of fifty dashes
    // and how the run ended; the summary holds the runner's counts. The
    // daemon's log tells the end after its counts.
    EXPECT_TRUE(session.endsWith(sent + "\n\nRestore completed successfully\n"))
        << session.right(300).toStdString();
    EXPECT_FALSE(session.contains("Restored successfully")) << session.right(300).toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(": Files restored now: %1 *\n[^\n]*: Restore completed successfully *\n").arg(kFiles + 2))
                    .match(daemonSession)
                    .hasMatch())
        << daemonSession.right(600).toStdString();
    EXPECT_EQ(session.count(QString(50, u'-')), 1) << session.right(300).toStdString();
    const QString summary = text(logs + u'/' + names.filter(QRegularExpression("^ [0-9-]+$")).value(0) + ".summary");
    EXPECT_EQ(summary, QStringLiteral("Files considered for restore: %1 \nFiles already present in the restore location: 0 \n"
                                      "Files restored now: %1 \n").arg(kFiles + 2));
    // The one-time record is gone from the archive; the backup's stays.
    const QList<SolvaneScheduleItem> after = readScheduleArchive(stage.archive, kOwner, kProfile).items;
    EXPECT_EQ(after.size(), 1);
    // The monitors left the scheduled state after each run, the restore's
    // as the backup's.
    const auto terminates = [&] {
        return std::count_if(monitor->frames.begin(), monitor->frames.end(), [](const QVariantMap &f) {
            return f.value("type").toString() == QLatin1String("ScheduledBackupStatus")
                   && f.value("data").toMap().value("message").toString() == QLatin1String("Terminate");
        });
    };
    EXPECT_TRUE(waitFor([&] { return terminates() == 2; }, 30000)) << terminates();
    // The profile's monitor logs the scheduled restore as it starts and as
    // it ends.
    QStringList logged;
    for (const QVariantMap &f : monitor->frames)
        if (f.value("type").toString() == QLatin1String("InProgressLog")
            && f.value("data").toMap().value("opType").toString() == QLatin1String("Schedule Restore"))
            logged << f.value("data").toMap().value("Status").toString();
    EXPECT_EQ(logged, (QStringList{"Inprogress", "Success"}));
}

// A console browser watching the machine hears the runner's scheduled
// backup as a scheduled job ("2", not the interactive "1") and its
// scheduled restore stop as one ("4"), and only the backup tells the
// profile's session that its run is over.
TEST_F(JobRunnerEndToEnd, TheConsoleHearsTheRunnersBackupAndRestoreStopAsScheduledJobs)
{
    // The console refuses a session whose clock strays from its own: the
    // daemon's clock runs in real time here, and the backup falls due a
    // minute after its start, once the browser watches.
    daemonEnvironment.insert("SOLVANE_TIME_SCALE", "1");
    // A slow link: the runs last long enough for the console to hear of
    // their files.
    daemonEnvironment.insert("SVVORN_LINK_RATE", "2000");
    ASSERT_TRUE(startConsoleForStage(stage));
    QString channel;
    scheduleDueRestore({}, {}, [&] {
        channel = watchFromBrowser(kUser);
        ASSERT_FALSE(channel.isEmpty()) << "the browser's channels did not start";
    });
    ASSERT_FALSE(HasFatalFailure());
    const QStringList states = scheduledRestoreStates();
    ASSERT_FALSE(states.isEmpty()) << "the scheduled restore did not end";
    ASSERT_EQ(states.last(), "Success");
    const QString backupStop = QStringLiteral("<item desc=\"?stop\" fname=\"\" type=\"\" fsize=\"\" cumsize=\"\" totrfsize=\"\" "
                                              "trfrate=\"\" totpers=\"\" telapse=\"\" tleft=\"\" bckstart=\"0\" opType=\"%1\" "
                                              "username=\"%2\" prgtype=\"%3\" />");
    QStringList stops;
    const auto remoteTrace = [&] {
        QFile remote(root.file("/var/log/solvane/RemoteTrace.log"));
        return remote.open(QIODevice::ReadOnly) ? remote.readAll() : QByteArray();
    };
    ASSERT_TRUE(waitFor([&] { return (stops = console.received(channel).filter("desc=\"?stop\"")).size() >= 2; }, 60000))
        << console.received(channel).join('\n').toStdString() << remoteTrace().right(6000).constData();
    EXPECT_EQ(stops, QStringList({backupStop.arg("Backup", kUser, "2"), backupStop.arg("Restore", kUser, "4")}))
        << stops.join('\n').toStdString();
    // The files' items of each run, before its stop.
    const QStringList heard = console.received(channel);
    const QStringList files = heard.filter(QRegularExpression("^<item desc=\"\" fname=\"[^\"]+\""));
    const QStringList backupFiles = files.filter("opType=\"Backup\""), restoreFiles = files.filter("opType=\"Restore\"");
    EXPECT_FALSE(backupFiles.isEmpty()) << heard.join('\n').toStdString();
    EXPECT_EQ(backupFiles.filter("prgtype=\"2\" />").size(), backupFiles.size()) << backupFiles.join('\n').toStdString();
    EXPECT_EQ(restoreFiles.filter("prgtype=\"3\" />").size(), restoreFiles.size()) << restoreFiles.join('\n').toStdString();
    const QByteArray trace = remoteTrace();
    EXPECT_EQ(trace.count("profileBlocked posted for " + kProfile.toUtf8()), 1) << trace.right(4000).constData();
    EXPECT_TRUE(trace.contains("profileBlocked posted for " + kProfile.toUtf8() + ": Status 0"));
}

// The daemon asked to end (SIGTERM) while a scheduled restore runs: every
// record of the restore says it was stopped as the service ended, none that
// the user cancelled it, and the account's record counts it as cancelled.
// A scheduled restore whose set finds nothing to fetch ends before any
// engine runs: it closes its window and reports, as its traces say.
TEST_F(JobRunnerEndToEnd, AScheduledRestoresErrorsAreSummedUpWithItsCountsAtItsEnd)
{
    // Every engine run of the restore reports a file it could not write.
    const QByteArray error = "IOERROR: [/docs/d00/f0001.txt], :Reason: read error";
    scheduleDueRestore(QJsonDocument(QJsonArray{QJsonObject{{"match", "/Restored"}, {"text", QString::fromUtf8(error)}, {"count", 8}}})
                           .toJson());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(scheduledRestoreStates().isEmpty()) << "the scheduled restore did not end";
    ASSERT_TRUE(waitFor([&] { return daemonTraceText().contains("After parseError "); }, 30000)) << daemonTraceText().right(3000).constData();
    const QByteArray schedule = scheduleTrace();
    const qsizetype whole = schedule.indexOf("ParseError :Complete error string " + error);
    EXPECT_GE(whole, 0) << schedule.right(3000).constData();
    // The same file's error from the other engine is one failure.
    const QByteArray trace = daemonTraceText();
    const QRegularExpressionMatch before =
        QRegularExpression("Before parseError mTempCount:0 mFailureCount:1 mTotalFileCount:(\\d+) \n").match(QString::fromUtf8(trace));
    ASSERT_TRUE(before.hasMatch()) << trace.right(3000).constData();
    EXPECT_GT(before.captured(1).toInt(), 1);
    EXPECT_GT(trace.indexOf("After parseError mTempCount:0 mFailureCount:1 mTotalFileCount:" + before.captured(1).toUtf8()),
              trace.indexOf("Before parseError "));
    // The restore's session log has the failure as the engine said it.
    EXPECT_TRUE(restoreLogs(false).contains("\nError: /docs/d00/f0001.txt " + QString::fromUtf8(error) + "\n"))
        << restoreLogs(false).toStdString();
}

// A scheduled restore whose engines spend their retries says why once in
// its session log, before its counts' dashes, and takes its end time after
// them; its summary says why after its counts.
TEST_F(JobRunnerEndToEnd, ARestoreThatSpendsItsRetriesEndsItsLogsAfterItsCounts)
{
    scheduleDueRestore(QJsonDocument(QJsonArray{QJsonObject{{"match", "/Restored"},
                                                            {"text", "svvorn error: connection unexpectedly closed (code 12)"},
                                                            {"fail", true},
                                                            {"count", 1000}}})
                           .toJson());
    ASSERT_FALSE(HasFatalFailure());
    const QStringList states = scheduledRestoreStates();
    ASSERT_FALSE(states.isEmpty()) << "the scheduled restore did not end";
    EXPECT_EQ(states.last(), "FailWithError") << states.join(' ').toStdString();
    const QString why = "Unable to continue restore operation. Reason: Connection to the server failed. Try later.";
    const QString log = restoreLogs(false);
    const qsizetype dashes = log.indexOf("\n" + QString(50, u'-') + "\n");
    ASSERT_GE(dashes, 0) << log.right(2000).toStdString();
    EXPECT_EQ(log.count(why), 1) << log.right(2000).toStdString();
    EXPECT_LT(log.indexOf(why), dashes) << log.right(2000).toStdString();
    EXPECT_EQ(log.count("End Time: "), 1) << log.right(2000).toStdString();
    EXPECT_GT(log.indexOf("\nEnd Time: "), dashes) << log.right(2000).toStdString();
    const QString summary = restoreLogs(true);
    EXPECT_EQ(summary.count(why), 1) << summary.toStdString();
    EXPECT_GT(summary.indexOf(why), summary.indexOf("Files considered for restore: ")) << summary.toStdString();
}

TEST_F(JobRunnerEndToEnd, ARestoreWhoseLocationWentWhileItRanStopsAndSaysSo)
{
    const QString gone = "IOERROR: [/docs/d00], mkdir failed: No such file or directory (2)";
    scheduleDueRestore(QJsonDocument(QJsonArray{QJsonObject{{"match", "/Restored"}, {"text", gone}, {"count", 2}}}).toJson());
    ASSERT_FALSE(HasFatalFailure());
    const QStringList states = scheduledRestoreStates();
    ASSERT_FALSE(states.isEmpty()) << "the scheduled restore did not end";
    EXPECT_EQ(states.last(), "FailWithError") << states.join(' ').toStdString();
    EXPECT_TRUE(restoreLogs(false).contains("\nError: /docs/d00 Reason: Restore location does not exist\n"))
        << restoreLogs(false).toStdString();
    EXPECT_TRUE(restoreLogs(true).contains("Restore location does not exist")) << restoreLogs(true).toStdString();
    const QString why = "Unable to perform the restore operation. Reason: Restore location does not exist.";
    EXPECT_EQ(restoreLogs(false).count(why), 1) << restoreLogs(false).toStdString();
    EXPECT_TRUE(daemonTraceText().contains(why.toUtf8())) << daemonTraceText().right(2000).constData();
    // Each of the restore's engine ends says the run is stopped; the last
    // one, its lists not all written, signs off without the completion's
    // line.
    const QString whole = QString::fromUtf8(scheduleTrace());
    const QString schedule = whole.mid(whole.lastIndexOf("Start of ExecuteRestore"));
    const qsizetype ends = schedule.count(QRegularExpression("ProcessFinishedOfEngine :  [12] *\\n"));
    EXPECT_GT(ends, 0) << schedule.right(3000).toStdString();
    EXPECT_EQ(schedule.count("ProcessFinishedOfEngine : IsBackupCancel"), ends) << schedule.right(3000).toStdString();
    EXPECT_FALSE(schedule.contains("Engines not running & Enumeration completed")) << schedule.right(3000).toStdString();
    EXPECT_GT(schedule.lastIndexOf("End of processFinishedOfEngine SolvaneDaemonController"),
              schedule.lastIndexOf("ProcessFinishedOfEngine : IsBackupCancel"))
        << schedule.right(3000).toStdString();
}

TEST_F(JobRunnerEndToEnd, AScheduledRestoreThatFindsNothingEndsBeforeAnyEngine)
{
    scheduleDueRestore({}, [&] {
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/RestoreSetSize.plist",
                                            QVariantList{QVariantMap{{"FileName", serverEmpty}, {"FileType", "Folder"}, {"fileSize", 0}}}));
        ASSERT_EQ(::chown(QFile::encodeName(stage.accounts + "/RestoreSetSize.plist").constData(), kOwner, kOwner), 0);
    });
    ASSERT_FALSE(HasFatalFailure());
    const QStringList states = scheduledRestoreStates();
    ASSERT_FALSE(states.isEmpty()) << "the scheduled restore did not end";
    EXPECT_EQ(states.last(), "FailWithError") << states.join(' ').toStdString();
    EXPECT_FALSE(states.contains("InProgress")) << states.join(' ').toStdString();
    const QString trace = QString::fromUtf8(daemonTraceText());
    const qsizetype closed = trace.indexOf("Close Progress window.7");
    ASSERT_GE(closed, 0) << trace.right(3000).toStdString();
    EXPECT_LT(closed, trace.indexOf("sendNotificationReports 9"));
}

// The runner deals a restore's first file to engine 2 and its second to
// engine 1: with both engines' runs held, each engine's input list names
// the file dealt to it; once released, both files come back.
TEST_F(JobRunnerEndToEnd, ARestoreOfTwoFilesDealsTheFirstToTheSecondEngine)
{
    const QString gate = root.file("/var/lib/solvane-standin/store/hold-pair");
    const QJsonArray holds{QJsonObject{{"match", "/Restored"}, {"hold_until", gate}},
                           QJsonObject{{"match", "/Restored"}, {"hold_until", gate}}};
    QString first, second;
    scheduleDueRestore(QJsonDocument(holds).toJson(), [&] {
        first = RestoreTestSupport::serverPath(stage.account, "/docs/d00/f0000.txt");
        second = RestoreTestSupport::serverPath(stage.account, "/docs/d00/f0001.txt");
        ASSERT_FALSE(first.isEmpty() || second.isEmpty());
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/RestoreSetSize.plist",
                                            QVariantList{QVariantMap{{"FileName", first}, {"FileType", "File"}, {"fileSize", 0}},
                                                         QVariantMap{{"FileName", second}, {"FileType", "File"}, {"fileSize", 0}}}));
        ASSERT_EQ(::chown(QFile::encodeName(stage.accounts + "/RestoreSetSize.plist").constData(), kOwner, kOwner), 0);
    });
    ASSERT_FALSE(HasFatalFailure());
    // The engines' input lists in the restore's run folder.
    const auto inputList = [&](const char *name) {
        QDirIterator it(root.file("/var/lib/solvane/older-restores"), {QString::fromLatin1(name)}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? fileText(it.next()) : QString();
    };
    QString engineOne, engineTwo;
    ASSERT_TRUE(waitFor([&] {
        engineOne = inputList("SourceA");
        engineTwo = inputList("SourceB");
        return QFileInfo::exists(gate + ".waiting") && !engineOne.isEmpty() && !engineTwo.isEmpty();
    }, 240000)) << "the engines were not both started: " << scheduleTrace().right(3000).constData();
    EXPECT_EQ(engineTwo.trimmed(), first);
    EXPECT_EQ(engineOne.trimmed(), second);
    {
        QFile release(gate);
        ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    }
    const QStringList states = scheduledRestoreStates();
    ASSERT_FALSE(states.isEmpty()) << "the scheduled restore did not end";
    EXPECT_EQ(states.last(), "Success") << states.join(' ').toStdString();
    EXPECT_EQ(RestoreTestSupport::tree(target).keys(), (QStringList{"f0000.txt", "f0001.txt"}));
    EXPECT_EQ(fileText(target + "/f0000.txt"), fileText(docs + "/d00/f0000.txt"));
    EXPECT_EQ(fileText(target + "/f0001.txt"), fileText(docs + "/d00/f0001.txt"));
}

// The console rule holds for a scheduled restore as for a backup: with
// another account signed in last at the console user's profile, the
// application hears nothing of the restore, while the monitor follows it.
TEST_F(JobRunnerEndToEnd, AScheduledRestoreReachesTheApplicationOnlyWhenItsAccountIsAtTheConsole)
{
    std::unique_ptr<ChannelTestClient> otherAccount;
    scheduleDueRestore({}, [&] {
        // The run's own sign-in was taken long before (the backup ran);
        // the other account's is taken before the restore falls due.
        otherAccount = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(otherAccount->connected);
        otherAccount->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", "other@example.com"}});
        ASSERT_TRUE(waitFor([&] { return otherAccount->has("PingMessage"); }, 30000)) << "the other account's sign-in was not taken";
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return scheduleTrace().count("through the job runner ended") == 2; }, 240000))
        << scheduleTrace().right(2000).constData();
    waitFor([] { return false; }, 700);
    QStringList heard;
    for (qsizetype i = from; i < application->frames.size(); ++i)
        if (application->frames.at(i).value("type").toString() == QLatin1String("Progress"))
            heard << application->frames.at(i).value("State").toString();
    EXPECT_TRUE(heard.isEmpty()) << heard.join(' ').toStdString();
    EXPECT_TRUE(heardNoProgress(*otherAccount));
    EXPECT_EQ(scheduleTrace().count("through the job runner ended: Success"), 2) << scheduleTrace().right(2000).constData();
    EXPECT_EQ(sizeNotices(*monitor), (QStringList{"SchOnlineBackup", "SchRestore"}));
}

#if defined(SOLVANE_MONITOR_BINARY) && defined(SOLVANE_MONITOR_UI_DRIVER)
// The real monitor, run as the profile's user with its test driver, shows
// a scheduled restore while it runs and lets go of it once it ended, after
// a success as after a failure or the user's stop: its tool tip says the
// restore is in progress and its Backup Now is off while the utility is
// held, and neither once the run ended.
enum class RestoreEnd { Succeeded, Failed, Stopped };
class JobRunnerRestoreInTheMonitor : public JobRunnerEndToEnd, public ::testing::WithParamInterface<RestoreEnd> {
protected:
    void TearDown() override
    {
        if (realMonitor.state() != QProcess::NotRunning) {
            realMonitor.kill();
            realMonitor.waitForFinished(10000);
        }
        JobRunnerEndToEnd::TearDown();
    }
    void startRealMonitor()
    {
        // The profile's user is signed in with the run's account.
        const QString login = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
        ASSERT_TRUE(PropertyList::writeFile(login, QVariantMap{{"isVorn", true}, {"Username", kUser}, {"SolvaneUsername", kUser}}));
        ASSERT_EQ(::chown(QFile::encodeName(login).constData(), kOwner, kOwner), 0);
        driver = root.makeDir("/monitor-driver");
        ASSERT_EQ(::chown(QFile::encodeName(driver).constData(), kOwner, kOwner), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", root.path());
        env.insert("SOLVANE_CONSOLE_USER", kProfile);
        env.insert("HOME", home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LD_PRELOAD", SOLVANE_MONITOR_UI_DRIVER);
        env.insert("SOLVANE_UI_DRIVER_OUT", driver);
        env.insert("SOLVANE_UI_DRIVER_PREFIX", GetParam() == RestoreEnd::Failed    ? "failed-"
                                               : GetParam() == RestoreEnd::Stopped ? "stopped-"
                                                                                   : "succeeded-");
        env.remove("XDG_RUNTIME_DIR");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        realMonitor.setProcessEnvironment(env);
        realMonitor.setWorkingDirectory(home);
        realMonitor.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kOwner) != 0 || ::setuid(kOwner) != 0)
                ::_exit(126);
        });
        realMonitor.setProcessChannelMode(QProcess::ForwardedChannels);
        realMonitor.start(SOLVANE_MONITOR_BINARY, QStringList());
        ASSERT_TRUE(realMonitor.waitForStarted(10000));
        // Its channel to the daemon is up (it registers as it connects) and
        // its driver answers.
        ASSERT_TRUE(waitFor([&] { return connectedAsOwner(); }, 60000)) << "the monitor never connected";
        ASSERT_TRUE(trayTip(1).has_value()) << driverLines().join('\n').toStdString();
    }
    // Whether a socket of the profile's user is connected to the daemon's
    // port (the test's own clients are root's).
    bool connectedAsOwner() const
    {
        for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile f(QString::fromLatin1(table));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : f.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() < 8 || fields.at(3) != "01" || fields.at(7).toUInt() != kOwner)
                    continue;
                if (fields.at(2).split(':').value(1).toUInt(nullptr, 16) == daemon.port)
                    return true;
            }
        }
        return false;
    }
    QStringList driverLines() const
    {
        QFile f(driver + "/driver.txt");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
    }
    // The tray's tool tip at the driver's next look (the n-th "tray" line);
    // none when it did not answer within 10 seconds.
    std::optional<QString> trayTip(int n)
    {
        QFile commands(driver + "/commands.txt");
        if (!commands.open(QIODevice::Append))
            return std::nullopt;
        commands.write("tray\n");
        commands.close();
        std::optional<QString> tip;
        waitFor([&] {
            int seen = 0;
            for (const QString &line : driverLines())
                if (line.startsWith("tray ") && ++seen == n)
                    tip = line.mid(line.indexOf(", tip ") + 6);
            return tip.has_value();
        }, 10000);
        return tip;
    }
    // The tray menu's entries at the driver's next opening of it (the n-th
    // "menu" line; a dimmed entry ends in " (off)").
    QString trayMenu(int n)
    {
        QFile commands(driver + "/commands.txt");
        if (!commands.open(QIODevice::Append))
            return QString();
        commands.write("menu\n");
        commands.close();
        QString entries;
        waitFor([&] {
            int seen = 0;
            for (const QString &line : driverLines())
                if (line.startsWith("menu ") && ++seen == n)
                    entries = line.mid(5);
            return !entries.isEmpty();
        }, 10000);
        return entries;
    }
    QString archiveStates() const
    {
        QStringList out;
        for (const SolvaneScheduleItem &item : readScheduleArchive(stage.archive, kOwner, kProfile).items)
            out << QStringLiteral("%1 %2 status %3").arg(item.username()).arg(int(item.scheduleType())).arg(int(item.status()));
        return out.join(QStringLiteral("; "));
    }
    static QByteArray fileText(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    }
    QProcess realMonitor;
    QString driver;
    int looks = 0;
    int menus = 0;
};

TEST_P(JobRunnerRestoreInTheMonitor, ShowsTheScheduledRestoreWhileItRunsAndNotOnceItEnded)
{
    const bool fails = GetParam() == RestoreEnd::Failed;
    const bool stopped = GetParam() == RestoreEnd::Stopped;
    const QString gate = root.file("/var/lib/solvane-standin/store/hold-restore");
    // Both engines' first runs are held, so that the failure comes only
    // once the restore has been seen running.
    QJsonArray faults{QJsonObject{{"match", "/Restored"}, {"hold_until", gate}}, QJsonObject{{"match", "/Restored"}, {"hold_until", gate}}};
    if (fails)
        faults << QJsonObject{{"match", "/Restored"}, {"text", "@ERROR: account has been cancelled"}, {"fail", true}, {"count", 4}};
    scheduleDueRestore(QJsonDocument(faults).toJson(), [&] {
        startRealMonitor();
        looks = 1;
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(gate + ".waiting"); }, 240000)) << "the restore's run was not held";
    const QString running = "Scheduled Restore is in progress. Click the " + HVLocalizedString("ApplicationName") + " icon for details.";
    std::optional<QString> tip;
    EXPECT_TRUE(waitFor([&] { return (tip = trayTip(++looks)) && tip->contains(running); }, 30000))
        << tip.value_or("no answer").toStdString() << "\n" << scheduleTrace().right(3000).constData();
    QString entries;
    EXPECT_TRUE(waitFor([&] { return (entries = trayMenu(++menus)).contains("Backup Now (off)"); }, 30000))
        << "Backup Now offered during the restore: " << entries.toStdString();
    if (stopped) {
        // The user's stop, as a client sends it for the running restore.
        monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile}, {"userName", kUser}, {"operationStartType", 1},
                                                         {"actionType", 3}, {"operationType", 2}, {"serverType", 0}});
    } else {
        QFile release(gate);
        ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    }
    const QStringList states = scheduledRestoreStates();
    ASSERT_FALSE(states.isEmpty()) << "the scheduled restore did not end";
    EXPECT_EQ(states.last(), fails ? "FailWithError" : stopped ? "Cancel" : "Success") << states.join(' ').toStdString();
    // Its end takes the restore out of the tool tip (at the monitor's next
    // refresh, every ten seconds).
    EXPECT_TRUE(waitFor([&] { return (tip = trayTip(++looks)) && !tip->contains("Restore is in progress"); }, 60000))
        << tip.value_or("no answer").toStdString();
    // The monitor reads the schedule archive the daemon rewrites on a worker
    // after the run: on a loaded machine that takes a while.
    EXPECT_TRUE(waitFor([&] {
        entries = trayMenu(++menus);
        return entries.contains("Backup Now") && !entries.contains("Backup Now (off)");
    }, 120000)) << "Backup Now still off after the restore: " << entries.toStdString() << "\n"
                << "tool tip: " << trayTip(++looks).value_or("no answer").toStdString() << "\n"
                << "current jobs: " << fileText(root.file("/var/lib/solvane/CurrentJobs.plist")).right(1500).constData() << "\n"
                << "schedule states: " << states.join(' ').toStdString() << "\n"
                << "archive: " << archiveStates().toStdString() << "\n"
                << "monitor trace: " << fileText(home + "/.local/share/Solvane/Logs/MonitorTrace.log").right(3000).constData() << "\n"
                << scheduleTrace().right(3000).constData();
    EXPECT_EQ(realMonitor.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Ends, JobRunnerRestoreInTheMonitor,
                         ::testing::Values(RestoreEnd::Succeeded, RestoreEnd::Failed, RestoreEnd::Stopped),
                         [](const ::testing::TestParamInfo<RestoreEnd> &info) {
                             return info.param == RestoreEnd::Failed    ? "Failed"
                                    : info.param == RestoreEnd::Stopped ? "Stopped"
                                                                        : "Succeeded";
                         });
#endif

TEST_F(JobRunnerEndToEnd, ADaemonEndedDuringAScheduledRestoreRecordsItAsStopped)
{
    const QString gate = root.file("/var/lib/solvane-standin/store/hold-restore");
    scheduleDueRestore(QJsonDocument(QJsonArray{QJsonObject{{"match", "/Restored"}, {"hold_until", gate}}}).toJson());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(gate + ".waiting"); }, 240000)) << "the restore's run was not held";
    daemon.stop();
    ASSERT_EQ(daemon.process.state(), QProcess::NotRunning);

    auto text = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString stopped = QStringLiteral("Restore operation stopped as the backup service ended.");
    const QString logs = home + "/.local/share/Solvane/SessionLogsNew/Restore";
    const QStringList summaries = QDir(logs).entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1) << QDir(logs).entryList(QDir::Files).join(' ').toStdString();
    const QString summary = text(logs + u'/' + summaries.first());
    const QString session = text(logs + u'/' + summaries.first().chopped(8));
    EXPECT_TRUE(summary.startsWith(stopped + u'\n')) << summary.toStdString();
    EXPECT_TRUE(session.contains(stopped)) << session.toStdString();
    const QString daemonTrace = text(root.file("/var/log/solvane/DaemonTrace.log"));
    EXPECT_TRUE(daemonTrace.contains("SendNotificationReports status : " + stopped)) << daemonTrace.right(3000).toStdString();
    QString dayRecords, uploaded;
    for (QDirIterator it(home + "/.local/share/Solvane/SessionLogsNew/LOGXML", {"*.xml"}, QDir::Files); it.hasNext();)
        dayRecords += text(it.next());
    for (QDirIterator it(stage.account + "/files", {"*.xml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        if (const QString path = it.next(); path.contains("backup_restore_logs_do_not_delete"))
            uploaded += text(path);
    const QRegularExpression record(R"(<status>(\w+)</status><content><!\[CDATA\[[^\]]*?)" + QRegularExpression::escape(stopped));
    for (const QString &records : {dayRecords, uploaded}) {
        int found = 0;
        for (auto m = record.globalMatch(records); m.hasNext(); ++found)
            EXPECT_EQ(m.next().captured(1), "Cancelled") << records.toStdString();
        EXPECT_GE(found, 1) << records.toStdString();
    }
    for (const QString &written : {summary, session, daemonTrace, dayRecords, uploaded})
        EXPECT_FALSE(written.contains("by the user")) << written.toStdString();
    // The windows hear the reason with the restore's end, as the records
    // tell it.
    QVariantMap cancel;
    EXPECT_TRUE(waitFor([&] {
        for (const QVariantMap &f : OlderJobFrames::progressFrames(*application, 0))
            if (f.value("State").toString() == "Cancel" && f.value("operation").toString() == "SchRestore")
                cancel = f;
        return !cancel.isEmpty();
    }, 10000)) << "no Cancel frame of the restore";
    EXPECT_EQ(cancel.value("data").toMap().value("ErrorString").toString(), stopped) << ::testing::PrintToString(cancel);
}

// The user stops a scheduled restore: its logs say the user cancelled it,
// its report that the scheduled restore was cancelled.
TEST_F(JobRunnerEndToEnd, AScheduledRestoreTheUserStopsIsReportedAsTheScheduledRestoreCancelled)
{
    const QString gate = root.file("/var/lib/solvane-standin/store/hold-restore");
    scheduleDueRestore(QJsonDocument(QJsonArray{QJsonObject{{"match", "/Restored"}, {"hold_until", gate}}}).toJson());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(gate + ".waiting"); }, 240000)) << "the restore's run was not held";
    // A monitor that registers meanwhile is told the scheduled state and the
    // restore's tool tip, as the monitors at its start were.
    ChannelTestClient lateMonitor(daemon.port);
    ASSERT_TRUE(lateMonitor.connected);
    lateMonitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    const QString restoreTip = "Scheduled Restore is in progress. Click the " + HVLocalizedString("ApplicationName") + " icon for details.";
    EXPECT_TRUE(waitFor([&] {
        bool started = false, tip = false;
        for (const QVariantMap &f : lateMonitor.frames) {
            started |= f.value("type").toString() == QLatin1String("ScheduledBackupStatus")
                       && f.value("data").toMap().value("message").toString() == QLatin1String("Start");
            tip |= f.value("type").toString() == QLatin1String("SetToolTip") && f.value("data").toMap().value("message") == restoreTip;
        }
        return started && tip;
    }, 30000)) << "the late monitor was not told the running restore";
    monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile}, {"userName", kUser}, {"operationStartType", 1},
                                                     {"actionType", 3}, {"operationType", 2}, {"serverType", 0}});
    ASSERT_TRUE(waitFor([&] {
        for (const QVariantMap &f : OlderJobFrames::progressFrames(*application, 0))
            if (f.value("State") == "Cancel" && f.value("operation") == "SchRestore")
                return true;
        return false;
    }, 60000)) << "the stop did not end the restore";
    // The monitor that registered last is the profile's monitor now: it
    // hears the stopped run end.
    EXPECT_TRUE(heardRunEnd(lateMonitor, "SchRestore"));
    const QString traceFile = root.file("/var/log/solvane/DaemonTrace.log");
    auto text = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    daemon.stop();
    const QString daemonTrace = text(traceFile);
    EXPECT_TRUE(daemonTrace.contains("SendNotificationReports status :  The scheduled restore has been cancelled. "))
        << daemonTrace.right(3000).toStdString();
    const QString logs = home + "/.local/share/Solvane/SessionLogsNew/Restore";
    const QStringList summaries = QDir(logs).entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1) << QDir(logs).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_TRUE(text(logs + u'/' + summaries.first()).contains("Restore operation cancelled by the user"));
    // Its session log says so once, at the cancel: before its end time (in
    // the form every runner job's takes) and its counts.
    const QString session = text(logs + u'/' + QFileInfo(summaries.first()).completeBaseName());
    OlderJobFrames::expectStopToldBeforeEndTime(session, "\nRestore operation cancelled by the user");
    EXPECT_TRUE(text(root.file("/var/log/solvane/ScheduleTrace.log"))
                    .contains("ProcessFinishedOfEngine : BackupCancel | AccountUnderMaintanance | firstTimeCancel"));
    EXPECT_TRUE(text(root.file("/var/log/solvane/ScheduledBackupSession.log")).contains("Restore operation cancelled by user"));
}

TEST_F(JobRunnerEndToEnd, TheMonitorsPauseResumeAndStopReachTheRunnersEngines)
{
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist", QVariantMap{{"desktopNotfnState", true}}));
    // A slow link, so that the run is still going when the controls come.
    startDaemon(true, {{"SVVORN_LINK_RATE", "1500"}});
    // A monitor of another profile owns nothing of the run: it hears none
    // of its pause and resume states nor its end notice.
    const std::unique_ptr<ChannelTestClient> otherMonitor = monitorElsewhere();
    auto states = [&] { return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)); };
    ASSERT_TRUE(waitFor([&] { return states().contains("InProgress"); }, 240000)) << "the scheduled run did not start";
    auto control = [&](int action) {
        monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile},
                                                         {"userName", kUser},
                                                         {"operationStartType", 1},
                                                         {"actionType", action},
                                                         {"operationType", 0},
                                                         {"serverType", 0}});
    };
    // The engines' own throttle files, the ones they read (engine two has
    // its own), and the run's pause marker, root's alone.
    auto filesNamed = [&](const QStringList &names) {
        QStringList values;
        QDirIterator it(root.file("/var/lib/solvane/older-runs"), names, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            values << (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("?"));
        }
        return values;
    };
    auto throttles = [&] { return filesNamed({"BandwidthThrottleVorn.txt", "SVThrottleB.txt"}); };
    auto pauseMarkers = [&] { return filesNamed({"pause.txt"}); };
    EXPECT_EQ(filesNamed({"SVThrottleB.txt"}).size(), 1);
    EXPECT_EQ(filesNamed({"BandwidthThrottleVorn.txt"}).size(), 1);
    EXPECT_TRUE(filesNamed({"HVThrottle"}).isEmpty()) << "the other operations' throttle file";
    EXPECT_EQ(pauseMarkers(), QStringList{"0"});
    control(1);
    ASSERT_TRUE(waitFor([&] { const QStringList t = throttles(); return t.size() >= 2 && t.count("-1") == t.size(); }, 10000))
        << throttles().join(' ').toStdString();
    EXPECT_EQ(pauseMarkers(), QStringList{"1"});
    {
        QDirIterator it(root.file("/var/lib/solvane/older-runs"), {"pause.txt"}, QDir::Files, QDirIterator::Subdirectories);
        ASSERT_TRUE(it.hasNext());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(it.next()).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0077, 0u);
    }
    // Paused, the run sends no progress; it goes on after the resume.
    const qsizetype progressWhenPaused = states().count("InProgress");
    auto progressSincePause = [&] { return states().count("InProgress") > progressWhenPaused; };
    EXPECT_FALSE(waitFor(progressSincePause, 3000)) << states().join(' ').toStdString();
    control(2);
    ASSERT_TRUE(waitFor([&] { return states().contains("Resume"); }, 10000));
    EXPECT_TRUE(waitFor(progressSincePause, 60000)) << states().join(' ').toStdString();
    EXPECT_FALSE(throttles().contains("-1")) << throttles().join(' ').toStdString();
    EXPECT_EQ(pauseMarkers(), QStringList{"0"});
    control(3);
    ASSERT_TRUE(runEnded(60000)) << "the stop did not end the run";
    auto endNotices = [&] {
        QList<QVariantMap> found;
        for (const QVariantMap &f : monitor->frames)
            if (f.value("type").toString() == QLatin1String("ShowDesktopNotification"))
                found << f.value("data").toMap();
        return found;
    };
    // The end notice and the final state come after the run has ended; a
    // loaded machine can take a while to pass them on.
    EXPECT_TRUE(waitFor([&] { return !endNotices().isEmpty() && states().contains("Cancel"); }, 60000));
    EXPECT_EQ(states().last(), "Cancel") << states().join(' ').toStdString();
    EXPECT_EQ(states().count("Cancel"), 1);
    const QList<QVariantMap> notices = endNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().value("ErrorMessage").toString(), "Unable to perform the backup operation. Reason: Operation has been cancelled.");
    EXPECT_TRUE(scheduleTrace().contains("Start of cancelBackups"));
    // Its logs keep the user's cancel; its reports (the e-mail's status
    // line is this text) say the scheduled backup was cancelled.
    EXPECT_TRUE(waitFor([&] { return daemonTraceText().contains("SendNotificationReports status :  The scheduled backup has been cancelled. "); },
                        30000))
        << daemonTraceText().right(3000).constData();
    QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    const QStringList summaries = sessions.entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1) << sessions.entryList(QDir::Files).join(' ').toStdString();
    QFile summary(sessions.filePath(summaries.first()));
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().contains("Backup operation cancelled by the user"));
    // The run's end by its cancel path: traced, the session log keeps the
    // user's cancel and the daemon's session log says who cancelled it.
    QFile session(sessions.filePath(QFileInfo(summaries.first()).completeBaseName()));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly)) << session.fileName().toStdString();
    // It says so once, at the cancel: before its end time and its counts.
    OlderJobFrames::expectStopToldBeforeEndTime(QString::fromUtf8(session.readAll()), "\nBackup operation cancelled by the user");
    EXPECT_TRUE(scheduleTrace().contains("ProcessFinishedOfEngine : BackupCancel | AccountUnderMaintanance | firstTimeCancel"));
    EXPECT_TRUE(daemonSessionSignedOff("Backup operation cancelled by user").contains("Backup operation cancelled by user"));
    const QStringList runFrames{"SetPauseState", "SetResumeState", "ShowDesktopNotification"};
    EXPECT_EQ(typesAmong(*monitor, runFrames), runFrames) << "the owner's monitor hears the run's states and notice";
    EXPECT_TRUE(typesAmong(*otherMonitor, runFrames).isEmpty()) << typesAmong(*otherMonitor, runFrames).join(' ').toStdString();
    // It is registered: it hears the daemon's frames that are not the run's.
    EXPECT_FALSE(otherMonitor->frames.isEmpty());
}

// A stop because the run's backup set changed cancels the runner's run:
// its logs say why (a "Verify Now" of the user before the stop is the
// reason then), and the user is not told that the run was cancelled.
TEST_F(JobRunnerEndToEnd, ARunStoppedBecauseItsSetChangedIsNotToldAsACancel)
{
    stopForAChangedSet(false, "Backup operation cancelled since backup set is changed during on going backup");
}

TEST_F(JobRunnerEndToEnd, ARunStoppedAfterVerifyNowSaysSo)
{
    stopForAChangedSet(true, "Backup operation cancelled since user clicked on Verify Now button");
}

void JobRunnerEndToEnd::stopForAChangedSet(bool verifyNowFirst, const char *reason)
{
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist", QVariantMap{{"desktopNotfnState", true}}));
    startDaemon(true, {{"SVVORN_LINK_RATE", "1500"}});
    auto states = [&] { return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)); };
    ASSERT_TRUE(waitFor([&] { return states().contains("InProgress"); }, 240000)) << "the scheduled run did not start";
    if (verifyNowFirst) {
        application->send("Enumeration", QVariantMap{{"Profile", kProfile}, {"UserName", kUser}, {"BackupsetType", "Online"},
                                                     {"type", "EnumerationNow"}});
        ASSERT_TRUE(waitFor([&] { return daemonTraceText().contains("Enumeration Received with Details"); }, 30000));
    }
    application->send("BackupRestore", QVariantMap{{"JobType", "IntBackup"},
                                                   {"State", "Stop"},
                                                   {"UserName", kUser},
                                                   {"Profile", kProfile},
                                                   {"BackupSetChanged", true}});
    ASSERT_TRUE(runEnded(60000)) << "the stop did not end the run";
    EXPECT_EQ(states().last(), "Cancel") << states().join(' ').toStdString();
    QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    auto summary = [&] {
        const QStringList found = sessions.entryList({"*.summary"}, QDir::Files);
        QFile f(found.isEmpty() ? QString() : sessions.filePath(found.first()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    ASSERT_TRUE(waitFor([&] { return summary().contains(reason); }, 30000)) << summary().toStdString();
    // The session log tells the same reason, not a cancel by the user (a
    // scheduled run's log name begins with a blank).
    const QStringList logs = sessions.entryList(QDir::Files).filter(QRegularExpression("^ [0-9-]+$"));
    ASSERT_EQ(logs.size(), 1) << logs.join(' ').toStdString();
    QFile log(sessions.filePath(logs.first()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    // Its reason, once, before its end time and its counts; nowhere does it
    // say the user cancelled it.
    OlderJobFrames::expectStopToldBeforeEndTime(logText, QString::fromUtf8(reason));
    EXPECT_FALSE(logText.contains("cancelled by the user")) << logText.right(1500).toStdString();
    // The stop is the run's cancel: traced, and in the daemon's session
    // log once, with the cancel after the counts.
    EXPECT_EQ(scheduleTrace().count("Start of cancelBackups  "), 1);
    EXPECT_EQ(scheduleTrace().count("End of CancelBackupProcess  "), 1);
    const QString daemonLog = daemonSessionSignedOff("Backup operation cancelled by user");
    EXPECT_EQ(daemonLog.count("\n Backup cancelled"), 1) << daemonLog.right(1500).toStdString();
    EXPECT_TRUE(QRegularExpression(": Files backed up now: [^\\n]*\\n[\\s\\S]*: Backup operation cancelled by user *\\n")
                    .match(daemonLog)
                    .hasMatch())
        << daemonLog.right(1500).toStdString();
    // The monitors leave the scheduled state just before the notice would
    // go; none follows.
    ASSERT_TRUE(waitFor([&] {
        return std::any_of(monitor->frames.begin(), monitor->frames.end(), [](const QVariantMap &f) {
            return f.value("type").toString() == QLatin1String("ScheduledBackupStatus")
                   && f.value("data").toMap().value("message").toString() == QLatin1String("Terminate");
        });
    }, 30000));
    waitFor([] { return false; }, 3000);
    for (const QVariantMap &f : monitor->frames)
        EXPECT_NE(f.value("type").toString(), "ShowDesktopNotification")
            << f.value("data").toMap().value("ErrorMessage").toString().toStdString();
}

// The first sixteen engine runs cannot reach the service: each engine is
// retried on the runner's timing (10 s before each of the first six
// retries, 2 min before the next ones), and the run still ends with every
// file stored.
TEST_F(JobRunnerEndToEnd, AnEngineFaultIsRetriedOnTheRunnersOwnTimingAndTheRunStillSucceeds)
{
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        // The engines' uploads only (not the metadata check before them).
        faults.write(R"J([{"text": "svvorn error: connection unexpectedly closed (code 12)", "fail": true,)J"
                     R"J( "match": "--add-progress", "count": 16}])J");
    }
    startDaemon(true);
    // The same account signs in at another profile while an engine waits
    // for its 8th retry (two minutes): that application is told nothing of
    // the run, not even the retry state told to late-comers.
    ASSERT_TRUE(waitFor([&] {
        return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).count("Retry") >= 7;
    }, 240000));
    waitFor([] { return false; }, 300);
    const std::unique_ptr<ChannelTestClient> other = signedInElsewhere();
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    waitFor([] { return false; }, 700);
    const QStringList states = OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0));
    EXPECT_EQ(states.last(), "Success") << states.join(' ').toStdString();
    EXPECT_EQ(states.count("Retry"), 16) << states.join(' ').toStdString();
    EXPECT_TRUE(heardNoProgress(*other));
    EXPECT_EQ(hashesBelow(stage.account + QStringLiteral("/files"), QStringLiteral("/docs/")),
              hashesBelow(docs, QStringLiteral("/docs/")));

    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    static const QRegularExpression retryLine(QStringLiteral("Retrying Engine (\\d) in (\\d+) s, RetryCount = (\\d+)"));
    QRegularExpressionMatchIterator it = retryLine.globalMatch(QString::fromUtf8(trace.readAll()));
    int retries = 0, highest = 0;
    std::array<int, 2> perEngine{};
    std::array<QList<int>, 2> countsAfter;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int count = m.captured(3).toInt();
        countsAfter[m.captured(1) == "2" ? 1 : 0] << count - 1;
        SCOPED_TRACE(m.captured(0).toStdString());
        EXPECT_EQ(m.captured(2).toInt(), count >= 7 && count <= 19 ? 120 : 10);
        highest = std::max(highest, count);
        ++retries;
        ++perEngine[m.captured(1) == "2" ? 1 : 0];
    }
    EXPECT_EQ(retries, 16);
    EXPECT_GE(highest, 8) << "no engine reached its longer waits";
    // The schedule trace names each engine's end and each retry with its wait.
    const QString schedule = QString::fromUtf8(scheduleTrace());
    // Each retry's schedule line gives the engine's count before it.
    std::array<QList<int>, 2> countsBefore;
    for (QRegularExpressionMatchIterator m = QRegularExpression("ProcessFinishedOfEngine : Engine ([12]) retry count (\\d+)").globalMatch(schedule);
         m.hasNext();) {
        const QRegularExpressionMatch line = m.next();
        countsBefore[line.captured(1) == "2" ? 1 : 0] << line.captured(2).toInt();
    }
    EXPECT_EQ(countsBefore[0], countsAfter[0]);
    EXPECT_EQ(countsBefore[1], countsAfter[1]);
    EXPECT_EQ(countsBefore[0].size() + countsBefore[1].size(), 16);
    // An engine end that goes on with the run says so; the last one calls
    // the clean-up, and the normal completion closes the window.
    EXPECT_TRUE(schedule.contains("ProcessFinishedOfEngine : Entered normal condition (No retry)"));
    EXPECT_EQ(schedule.count(QRegularExpression(" ProcessFinishedOfEngine : CleanUp Called [12] *\\n")), 1) << schedule.right(3000).toStdString();
    EXPECT_LT(schedule.indexOf("In  ( mIsBackupRunning )"), schedule.indexOf("Close Progress window.10"));
    EXPECT_GT(schedule.indexOf("In  ( mIsBackupRunning )"), 0);
    EXPECT_EQ(schedule.count(QRegularExpression("Retrying Engine [12] with retyTime (10|120) *\\n")), 16);
    EXPECT_GE(schedule.count("ProcessFinishedOfEngine Flags"), 16);
    EXPECT_GE(schedule.count(QRegularExpression("ProcessFinishedOfEngine :  [12] *\\n")), 16);
    EXPECT_TRUE(schedule.contains("mEngineOne isRunning:")) << schedule.right(2000).toStdString();
    // The restarts are marked in the logs, engine two's with four dots:
    // engine one's first restart in both; each of engine two's in the
    // daemon's session log, its first in the run's own.
    const auto count = [](const QString &text, const QString &pattern) {
        int n = 0;
        for (QRegularExpressionMatchIterator m = QRegularExpression(pattern).globalMatch(text); m.hasNext(); m.next())
            ++n;
        return n;
    };
    const QString daemonLog = root.file("/var/log/solvane/ScheduledBackupSession.log");
    QFile rotated(daemonLog + ".1"), current(daemonLog);
    const QString daemon = QString::fromUtf8((rotated.open(QIODevice::ReadOnly) ? rotated.readAll() : QByteArray())
                                             + (current.open(QIODevice::ReadOnly) ? current.readAll() : QByteArray()));
    EXPECT_EQ(count(daemon, ": Retrying\\.{3} *\\n"), perEngine[0] ? 1 : 0) << daemon.toStdString();
    EXPECT_EQ(count(daemon, ": Retrying\\.{4} *\\n"), perEngine[1]) << daemon.toStdString();
    QStringList dayLogs, sessionLogs;
    backupLogs(&dayLogs, &sessionLogs);
    ASSERT_EQ(sessionLogs.size(), 1) << sessionLogs.join(' ').toStdString();
    QFile sessionFile(sessionLogs.first());
    ASSERT_TRUE(sessionFile.open(QIODevice::ReadOnly));
    const QString session = QString::fromUtf8(sessionFile.readAll());
    EXPECT_EQ(count(session, "(?m)^Retrying\\.{3}$"), perEngine[0] ? 1 : 0) << session.toStdString();
    EXPECT_EQ(count(session, "(?m)^Retrying\\.{4}$"), perEngine[1] ? 1 : 0) << session.toStdString();
    // The runner's window followed the run through its retries to its end.
    EXPECT_TRUE(scheduleTrace().contains("The runner's window at the end: Backup completed successfully (Success)"));
}

// A list the engines were to take next that is gone from the run's folder
// leaves the run unable to go on: once no engine is left, the logs say so,
// once, and the run does not end as a success.
TEST_F(JobRunnerEndToEnd, AListGoneBeforeItsEngineTookItIsToldOnceAndFailsTheRun)
{
    // A slow link: the lists wait while the first two are sent.
    startDaemon(true, {{"SVVORN_LINK_RATE", "1500"}});
    const QString runs = root.file("/var/lib/solvane/older-runs");
    auto lists = [&] {
        QStringList found;
        for (QDirIterator it(runs, {"Progress_*.txt"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            found << it.next();
        std::sort(found.begin(), found.end());
        return found;
    };
    // Once both engines took their first lists, the lists left wait.
    ASSERT_TRUE(waitFor([&] {
        return lists().size() >= 2 && QString::fromUtf8(scheduleTrace()).count(QRegularExpression("FireBackupProcessForEngine : [12] backupFilePath")) >= 2;
    }, 240000)) << lists().join(' ').toStdString();
    for (const QString &list : lists())
        ASSERT_TRUE(QFile::remove(list)) << list.toStdString();
    ASSERT_TRUE(runEnded()) << "the run did not end";
    waitFor([] { return false; }, 1500);
    const QString text = "Unable to continue backup operation. Verify the log information above for more details.";
    QFile daemonFile(root.file("/var/log/solvane/ScheduledBackupSession.log"));
    ASSERT_TRUE(daemonFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(daemonFile.readAll()).count(text), 1);
    const QString trace = QString::fromUtf8(daemonTraceText());
    EXPECT_LT(trace.indexOf("Start of clearTheBackupStatusDueToErrors"), trace.indexOf("End of clearTheBackupStatusDueToErrors"));
    EXPECT_GE(trace.indexOf("Start of clearTheBackupStatusDueToErrors"), 0) << trace.right(3000).toStdString();
    // The engine that found its next list gone says so in the schedule
    // trace, and its relaunch ends there.
    {
        const QStringList lines = QString::fromUtf8(scheduleTrace()).split(u'\n');
        const qsizetype missing = lines.indexOf(QRegularExpression(".*ProcessLoadSharingForEngine: [12] source file not exist\\s*"));
        ASSERT_GE(missing, 0) << scheduleTrace().right(3000).constData();
        ASSERT_LT(missing + 1, lines.size());
        EXPECT_TRUE(lines.at(missing + 1).trimmed().endsWith("Exit of processLoadSharingForEngine:")) << scheduleTrace().right(3000).constData();
    }
    QStringList dayLogs, sessionLogs;
    backupLogs(&dayLogs, &sessionLogs);
    ASSERT_EQ(sessionLogs.size(), 1);
    QFile session(sessionLogs.first());
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(session.readAll()).count(text), 1);
    const QStringList states = OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0));
    EXPECT_NE(states.last(), "Success") << states.join(' ').toStdString();
}

// A scheduled run still going at the account's cut-off time is stopped
// then, and every record of it says so: its final frame, the monitor's
// notice, the session log and its summary, and the schedule's failure-day
// record.
TEST_F(JobRunnerEndToEnd, TheCutOffTimeStopsTheScheduledRunAndIsRecordedAsACutOff)
{
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                        QVariantMap{{"desktopNotfnState", true},
                                                    {"EnableCutoffTimeKey", true},
                                                    {"CutoffTimeKey", at("2027-01-05 09:03:00")},
                                                    {"emailEnableState", 1},
                                                    {"notifyMe", 0},
                                                    {"emailIDs", "c@example.com"}}));
    // A slow link, so that the run is still going at the cut-off.
    startDaemon(true, {{"SVVORN_LINK_RATE", "1500"}});
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    waitFor([] { return false; }, 1500);
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
    const QStringList states = OlderJobFrames::states(frames);
    ASSERT_EQ(states.last(), "Cancel") << states.join(' ').toStdString();
    EXPECT_EQ(states.count("Cancel"), 1);
    const QString text = "Backup stopped due to cut-off time (09:03:00 AM) set by you.";
    EXPECT_EQ(frames.last().value("data").toMap().value("ErrorString").toString(), text);
    EXPECT_LT(storedDataFiles(stage.account + QStringLiteral("/files")).size(), kFiles) << "the run was not stopped";

    QList<QVariantMap> notices;
    for (const QVariantMap &f : monitor->frames)
        if (f.value("type").toString() == QLatin1String("ShowDesktopNotification"))
            notices << f.value("data").toMap();
    ASSERT_EQ(notices.size(), 1);
    // The notice says what a cut-off stop may have left out.
    EXPECT_EQ(notices.first().value("ErrorMessage").toString(),
              "Backup stopped! Some files selected for backup may not have been backed up as the operation stopped due to cut-off "
              "time (09:03:00 AM) set by you.");

    const QVariantMap failureDays = PropertyList::readDictionary(stage.accounts + "/BackupFailCount.plist");
    // The failure-day record whose reminder gives no reason of its own:
    // the run's notice told the cut-off.
    EXPECT_EQ(failureDays.value("BackupFailureMsg").toString(), "Login Failure");
    EXPECT_EQ(failureDays.value("BackupFailUser").toString(), kUser);

    QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    const QStringList summaries = sessions.entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1) << sessions.entryList().join(' ').toStdString();
    QFile summary(sessions.filePath(summaries.first()));
    QFile session(sessions.filePath(summaries.first()).chopped(8));
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().contains("Backup stopped due to cut-off time (09:03:00 AM) set by you. Click here to edit"));
    const QByteArray log = session.readAll();
    EXPECT_TRUE(log.contains("\n Backup stopped due to cut-off time (09:03:00 AM) set by you\n")) << log.right(2000).toStdString();
    EXPECT_FALSE(log.contains("Backup operation cancelled")) << log.right(2000).toStdString();
    // The stop, then the counts' line of dashes, then the end time, once.
    const qsizetype dashes = log.indexOf("\n" + QByteArray(50, '-') + "\n");
    EXPECT_LT(log.indexOf("\n Backup stopped due to cut-off time"), dashes) << log.right(2000).toStdString();
    EXPECT_GT(log.indexOf("\nEnd Time: "), dashes) << log.right(2000).toStdString();
    EXPECT_EQ(log.count("End Time: "), 1) << log.right(2000).toStdString();
    // The daemon's session log tells the stop after the run's counts; the
    // report tells it as a sentence.
    QFile daemonFile(root.file("/var/log/solvane/ScheduledBackupSession.log"));
    ASSERT_TRUE(daemonFile.open(QIODevice::ReadOnly));
    const QString daemonLog = QString::fromUtf8(daemonFile.readAll());
    EXPECT_TRUE(QRegularExpression(": Files backed up now: [^\\n]*\\n[\\s\\S]*:  Backup stopped due to cut-off time \\(09:03:00 AM\\) "
                                   "set by you *\\n")
                    .match(daemonLog)
                    .hasMatch())
        << daemonLog.right(1500).toStdString();
    // A stop at the cut-off is no cancel.
    EXPECT_TRUE(daemonLog.contains("Backup stopped due to cut off")) << daemonLog.right(1500).toStdString();
    EXPECT_FALSE(daemonLog.contains("Backup cancelled")) << daemonLog.right(1500).toStdString();
    EXPECT_FALSE(daemonLog.contains("cancelled by user")) << daemonLog.right(1500).toStdString();
    EXPECT_FALSE(scheduleTrace().contains("Start of cancelBackups"));
    // The engines' ends find the cut-off and the run takes its cut-off end.
    const QString schedule = QString::fromUtf8(scheduleTrace());
    EXPECT_GE(schedule.indexOf("ProcessFinishedOfEngine : Cutoff occurred"), 0) << schedule.right(2000).toStdString();
    EXPECT_EQ(schedule.count("ProcessFinishedOfEngine : CutoffBackup"), 1) << schedule.right(2000).toStdString();
    EXPECT_FALSE(schedule.contains("Close Progress window.10"));
    const QString stopTrace = QString::fromUtf8(daemonTraceText());
    EXPECT_LT(stopTrace.indexOf("Start of stopBackupDueToCutoff  "), stopTrace.indexOf("End of stopBackupDueToCutoff  "));
    EXPECT_GE(stopTrace.indexOf("Start of stopBackupDueToCutoff  "), 0);
    QString content;
    ASSERT_TRUE(waitFor([&] {
        QFile outbox(root.file("/var/lib/solvane-standin/store/mail-outbox.jsonl"));
        if (!outbox.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : outbox.readAll().split('\n'))
            if (const QJsonObject m = QJsonDocument::fromJson(line).object(); m.value("SUBJECT").toString().startsWith("Backup"))
                content = m.value("CONTENT").toString();
        return !content.isEmpty();
    }, 30000)) << "no report of the backup was posted";
    EXPECT_TRUE(content.contains(" Backup stopped due to cut-off time (09:03:00 AM) set by you.")) << content.toStdString();
}

// A set with nothing in it to list ends the run with the runner's own
// reason, and no engine starts.
TEST_F(JobRunnerEndToEnd, ASetWithNothingToListEndsWithTheRunnersReason)
{
    ASSERT_TRUE(QDir(docs).removeRecursively());
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).last(), "FailWithError");
    EXPECT_EQ(failureReason(0), "\nUnable to perform the Backup operation. \nReason : There are no files to backup");
    EXPECT_FALSE(scheduleTrace().contains("FireBackupProcessForEngine")) << "an engine started";
    // The refusal's records read the user's files (its proxy) off the
    // daemon's thread.
    EXPECT_FALSE(daemonTraceText().contains("A read below a home on the main thread"))
        << daemonTraceText().right(2000).toStdString();
    // The failure day counts the run, with no message of its own.
    const QString failureDays = stage.accounts + "/BackupFailCount.plist";
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(failureDays).contains("BackupFailureMsg"); }, 20000));
    EXPECT_EQ(PropertyList::readDictionary(failureDays).value("BackupFailureMsg").toString().toStdString(), "");
    EXPECT_EQ(PropertyList::readDictionary(failureDays).value("BackuoFailCount").toInt(), 1);
    // The session log says so, never a success.
    QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    ASSERT_FALSE(sessions.entryList(QDir::Files).isEmpty());
    for (const QString &name : sessions.entryList(QDir::Files)) {
        QFile log(sessions.filePath(name));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_FALSE(log.readAll().contains("completed successfully")) << name.toStdString();
    }
}

// The run's log is filed after its own writes to the home: a day record
// on a mount of the user's that never answers holds that filing no longer
// than a read would. The run still ends (the runner is free for the next),
// its log unfiled and said so, and another client is answered meanwhile.
TEST_F(JobRunnerEndToEnd, ADayRecordThatNeverAnswersStillLetsTheRunEnd)
{
    QString why;
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || !enterPrivateMounts(&why))
        GTEST_SKIP() << "no FUSE here: " << why.toStdString();
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const QString records = home + "/.local/share/Solvane/SessionLogsNew/LOGXML/01-05-2027.xml";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(records).path()));
    ASSERT_TRUE(QFile(records).open(QIODevice::WriteOnly));
    startDaemon(true);
    HangingFuseMount trap;
    ASSERT_TRUE(trap.mount(records, HangingFuseMount::Hang::Read, kOwner, kOwner, &why)) << why.toStdString();
    ASSERT_TRUE(waitFor([&] { return trap.held() > 0; }, 90000)) << "the run's records never reached the day record";
    EXPECT_TRUE(refusalAnswered(daemon.port, kOwner, kOwner, 30000)) << "another client was not answered while the day record hung";
    ASSERT_TRUE(waitFor([&] {
        return scheduleTrace().contains("Scheduled run of " + kUser.toUtf8() + " through the job runner ended: FailWithError");
    }, 120000)) << "the run did not end while its day record hung";
    EXPECT_EQ(failureReason(0), "\nUnable to perform the Backup operation. \nReason : There are no files to backup");
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A scheduled backup whose battery runs down to the account's threshold
// while it transfers is cancelled once, with the low-battery text.
TEST_F(JobRunnerEndToEnd, ABatteryThatRunsDownMidRunCancelsTheScheduledBackup)
{
    auto battery = [&](int capacity) {
        root.writeFile("/sys/class/power_supply/BAT0/type", "Battery\n");
        root.writeFile("/sys/class/power_supply/BAT0/capacity", QByteArray::number(capacity) + '\n');
        root.writeFile("/sys/class/power_supply/BAT0/status", "Discharging\n");
    };
    battery(90);
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist", QVariantMap{{"desktopNotfnState", true}}));
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                        QVariantMap{{kUser, QVariantMap{{"batteryButtonStatus", 1}, {"batteryPercent", 30}}}}));
    // A slow link, so that the run is still going when the battery drops.
    startDaemon(true, {{"SVVORN_LINK_RATE", "1500"}});
    auto states = [&] { return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)); };
    ASSERT_TRUE(waitFor([&] { return states().contains("InProgress"); }, 240000)) << "the scheduled run did not start";
    battery(20);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    EXPECT_EQ(states().last(), "Cancel") << states().join(' ').toStdString();
    EXPECT_EQ(scheduleTrace().count("Start of cancelBackups"), 1);
    // The progress the battery stopped reached the application only: the
    // monitor heard the run's progress before the drop, none after it.
    QList<QVariantMap> appProgress, monitorProgress;
    for (const QVariantMap &f : OlderJobFrames::progressFrames(*application, 0))
        if (f.value("State").toString() == QLatin1String("InProgress"))
            appProgress << f.value("data").toMap();
    for (const QVariantMap &f : OlderJobFrames::progressFrames(*monitor, 0))
        if (f.value("State").toString() == QLatin1String("InProgress"))
            monitorProgress << f.value("data").toMap();
    ASSERT_FALSE(appProgress.isEmpty());
    EXPECT_FALSE(monitorProgress.isEmpty()) << "the monitor never heard the run's progress";
    EXPECT_FALSE(monitorProgress.contains(appProgress.last())) << "the monitor heard progress sent on a low battery";
    // The end notice says the battery stopped it, not the user.
    QString told;
    EXPECT_TRUE(waitFor([&] {
        for (const QVariantMap &f : monitor->frames)
            if (f.value("type").toString() == QLatin1String("ShowDesktopNotification"))
                told = f.value("data").toMap().value("ErrorMessage").toString();
        return !told.isEmpty();
    }, 30000)) << "no end notice";
    EXPECT_EQ(told, "Unable to perform the backup operation. Reason: Operation has been cancelled due to low battery");
    EXPECT_TRUE(heardRunEnd(*monitor, "SchOnlineBackup"));
    QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    const QStringList logs = sessions.entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << sessions.entryList().join(' ').toStdString();
    QFile summary(sessions.filePath(logs.first()));
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    const QByteArray text = summary.readAll();
    EXPECT_TRUE(text.contains("Backup operation has been cancelled due to low battery.")) << text.constData();
    // Neither of its logs nor the daemon's says the user cancelled it.
    QFile session(sessions.filePath(logs.first().chopped(8)));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QByteArray sessionText = session.readAll();
    EXPECT_TRUE(sessionText.contains("Backup operation has been cancelled due to low battery.")) << sessionText.constData();
    QFile daemonSession(root.file("/var/log/solvane/ScheduledBackupSession.log"));
    ASSERT_TRUE(daemonSession.open(QIODevice::ReadOnly));
    for (const QByteArray &written : {text, sessionText, daemonSession.readAll()})
        EXPECT_FALSE(written.contains("cancelled by the user") || written.contains("cancelled by user")) << written.constData();
}

// A scheduled run the service stops for the account's quota tells the
// user that files were refused and what to do about it, in the run's
// session log, its summary and the daemon's session log; the day's record
// carries the advice.
TEST_F(JobRunnerEndToEnd, AScheduledRunStoppedByTheQuotaTellsTheUserToUpgrade)
{
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"J([{"text": "some files could not be transferred due to quota over limit", "fail": true, "match": "--add-progress", "count": 1000}])J");
    }
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    ASSERT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).last(), "FailWithOverQuota");
    EXPECT_TRUE(heardRunEnd(*monitor, "SchOnlineBackup"));
    const QByteArray advice = "\nOne or more files could not be transferred. Reason: You have exceeded the allocated quota limit. "
                              "For further backups you have to upgrade your account.";
    QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    QStringList summaries;
    ASSERT_TRUE(waitFor([&] { return !(summaries = sessions.entryList({"*.summary"}, QDir::Files)).isEmpty(); }, 20000));
    ASSERT_EQ(summaries.size(), 1) << sessions.entryList().join(' ').toStdString();
    for (const QString &name : {summaries.first(), summaries.first().chopped(8)}) {
        QFile f(sessions.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray text = f.readAll();
        EXPECT_EQ(text.count(advice), 1) << name.toStdString() << ":\n" << text.right(2000).toStdString();
    }
    QFile daemonSession(root.file("/var/log/solvane/ScheduledBackupSession.log"));
    ASSERT_TRUE(daemonSession.open(QIODevice::ReadOnly));
    EXPECT_EQ(daemonSession.readAll().count(advice), 1);
    QDir dayLogs(home + "/.local/share/Solvane/SessionLogsNew/LOGXML");
    QStringList days;
    ASSERT_TRUE(waitFor([&] { return !(days = dayLogs.entryList({"*.xml"}, QDir::Files)).isEmpty(); }, 20000));
    QFile day(dayLogs.filePath(days.first()));
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    const QByteArray record = day.readAll();
    EXPECT_TRUE(record.contains("!!!You have exceeded the allocated quota limit. For further backups you have to upgrade your "
                                "account.!!!Backup Start Time"))
        << record.constData();
    // Each engine's end says the run was stopped.
    const QString schedule = QString::fromUtf8(scheduleTrace());
    EXPECT_EQ(schedule.count("ProcessFinishedOfEngine : IsBackupCancel"),
              schedule.count(QRegularExpression("ProcessFinishedOfEngine :  [12] *\n")))
        << schedule.right(3000).toStdString();
}

// A business account's run stopped by the quota tells no one to upgrade:
// its quota is its administrator's to raise.
TEST_F(JobRunnerEndToEnd, ABusinessAccountsRunStoppedByTheQuotaIsNotToldToUpgrade)
{
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"J([{"text": "some files could not be transferred due to quota over limit", "fail": true, "match": "--add-progress", "count": 1000}])J");
        QFile plan(stage.accounts + "/Plan.txt");
        ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
        plan.write("Business\n");
    }
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    ASSERT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).last(), "FailWithOverQuota");
    QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    QStringList summaries;
    ASSERT_TRUE(waitFor([&] { return !(summaries = sessions.entryList({"*.summary"}, QDir::Files)).isEmpty(); }, 20000));
    QDir dayLogs(home + "/.local/share/Solvane/SessionLogsNew/LOGXML");
    QStringList days;
    ASSERT_TRUE(waitFor([&] { return !(days = dayLogs.entryList({"*.xml"}, QDir::Files)).isEmpty(); }, 20000));
    QFile daemonSession(root.file("/var/log/solvane/ScheduledBackupSession.log"));
    for (const QString &path : {sessions.filePath(summaries.first()), sessions.filePath(summaries.first().chopped(8)),
                                daemonSession.fileName(), dayLogs.filePath(days.first())}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_FALSE(f.readAll().contains("you have to upgrade your account")) << path.toStdString();
    }
}

// A scheduled run that fails counts in the account's failure days like a
// scheduled job's, and the next poll reminds the user on the day the
// reminder is due (two days after the last one, the default interval).
TEST_F(JobRunnerEndToEnd, AFailedScheduledRunCountsInTheFailureDaysAndTheReminderFollows)
{
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"J([{"text": "@ERROR: account has been blocked", "fail": true, "match": "--files-from", "count": 1000}])J");
    }
    // A reminder went out after the last failure: none is due before this run.
    const QString failCount = stage.accounts + "/BackupFailCount.plist";
    ASSERT_TRUE(PropertyList::writeFile(failCount, QVariantMap{{"ScheduleTime", at("2027-01-01 09:00:00")},
                                                               {"BackuoFailCount", 2},
                                                               {"BackupFailUser", kUser},
                                                               {"BackupFailureMsg", "Backup failed"},
                                                               {"BackupFailTime", at("2027-01-02 09:05:00")},
                                                               {"BackupSuccessTime", at("2027-01-01 09:30:00")},
                                                               {"PoupNotifyTime", at("2027-01-03 09:00:00")},
                                                               {"IsPopShown", true}}));
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
    ASSERT_NE(OlderJobFrames::states(frames).last(), "Success");
    const QString error = frames.last().value("data").toMap().value("ErrorString").toString();
    ASSERT_FALSE(error.isEmpty());

    auto reminders = [&] { return OlderJobFrames::failureDayReminders(*monitor); };
    ASSERT_TRUE(waitFor([&] { return !reminders().isEmpty(); }, 20000)) << "no failure-day reminder";
    const QVariantMap failureDays = PropertyList::readDictionary(failCount);
    EXPECT_EQ(failureDays.value("BackuoFailCount").toInt(), 3);
    // The engines stopped the run on the account's error: the day counts
    // as a plain failed backup.
    const QString recorded = failureDays.value("BackupFailureMsg").toString();
    EXPECT_EQ(recorded, "Backup failed") << error.toStdString();
    EXPECT_EQ(failureDays.value("BackupFailTime").toDateTime(), at("2027-01-02 09:05:00")) << "the first failure stays";
    EXPECT_TRUE(failureDays.value("IsPopShown").toBool());
    EXPECT_EQ(failureDays.value("PoupNotifyTime").toDateTime().date(), QDate(2027, 1, 5));
    waitFor([] { return false; }, 3000);
    ASSERT_EQ(reminders().size(), 1) << "reminded more than once";
    EXPECT_EQ(reminders().first(), "The scheduled backup has been unsuccessful for the past 2 day(s) for the account '" + kUser
                                       + "'.\n\n" + recorded);
    // The failure day is traced where it is written: four days into the
    // record's schedule.
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("SBFN:4  Writen to file.\n"));
}

// An account-level error in the engines' own text ends the run with its
// message, tells the account's clients what the error asks of them (a
// wrong password as a desktop notice, counted once though both engines
// report it), and leaves the scheduler idle.
struct EngineAccountError {
    const char *what, *text, *message, *clientNotice;
    bool passwordNotice;
    // The end frame's failed files, as the run's summary counts them (a
    // run that failed with failures failed every file it did not send).
    const char *failures;
};

class JobRunnerEngineAccountErrors : public JobRunnerEndToEnd, public ::testing::WithParamInterface<EngineAccountError> {};

TEST_P(JobRunnerEngineAccountErrors, EndTheRunTellTheClientsAndLeaveTheSchedulerIdle)
{
    const EngineAccountError &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(failUploads(c.text, 2));
    const QString state = home + "/.local/share/Solvane/SchedulerState.plist";
    const bool keyRefused = QLatin1String(c.what) == QLatin1String("RefusedKey");
    if (keyRefused)
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist", QVariantMap{{"desktopNotfnState", true}}));
    startDaemon(true);
    // What a monitor's restart of the run left.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(state); }, 10000));
    {
        QFile f(state);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("3");
    }
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    waitFor([] { return false; }, 1000);
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
    ASSERT_EQ(OlderJobFrames::states(frames).last(), "FailWithError") << OlderJobFrames::states(frames).join(' ').toStdString();
    const QVariantMap record = frames.last().value("data").toMap();
    EXPECT_EQ(record.value("ErrorString").toString().toStdString(), QString::fromLatin1(c.message).arg(kUser).toStdString());
    EXPECT_EQ(record.value("failureFileCount").toString(), c.failures);

    QStringList told;
    for (const QVariantMap &f : application->frames)
        if (QStringList{"IncorrectEncryptionKey", "InvalidDeviceId", "DeviceIsDeleted"}.contains(f.value("type").toString()))
            told << f.value("type").toString();
    EXPECT_EQ(told, *c.clientNotice ? QStringList{c.clientNotice} : QStringList());
    int passwordNotices = 0;
    for (const QVariantMap &f : monitor->frames)
        if (f.value("type").toString() == QLatin1String("ShowDesktopNotification")
            && f.value("data").toMap().value("ErrorMessage").toString()
                   == QLatin1String("Unable to perform the backup operation. Reason: Password mismatch.")) {
            ++passwordNotices;
            EXPECT_EQ(f.value("data").toMap().value("ScheduledType").toString(), "Backup");
        }
    EXPECT_EQ(passwordNotices, c.passwordNotice ? 1 : 0);
    QFile f(state);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "0");
    // The daemon's own trace and session log tell the engines' stop, once
    // though both engines met the error.
    // (A refused key's own lines follow.)
    const auto linesOf = [](const QString &path, const QString &line) {
        QFile file(path);
        const QString all = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        return all.split(u'\n').filter(QRegularExpression("[AP]M : " + QRegularExpression::escape(line) + " *$"));
    };
    if (!keyRefused) {
        const QString message = QString::fromLatin1(c.message);
        const QString firstLine = (message.contains("%1") ? message.arg(kUser) : message).section(u'\n', 0, 0);
        const QStringList session = linesOf(root.file("/var/log/solvane/ScheduledBackupSession.log"), firstLine);
        const QStringList trace = linesOf(root.file("/var/log/solvane/DaemonTrace.log"), firstLine);
        EXPECT_EQ(session.size(), 1) << session.join(u'\n').toStdString();
        EXPECT_EQ(trace.size(), 1) << trace.join(u'\n').toStdString();
        return;
    }
    // A refused key: the daemon's logs say so, the run's session log
    // carries the failure as its summary does, and the report's word is
    // the key's failure (its notice tells it in the notice's own words).
    QStringList dayLogs, sessionLogs;
    backupLogs(&dayLogs, &sessionLogs);
    ASSERT_EQ(sessionLogs.size(), 1) << sessionLogs.join(' ').toStdString();
    const auto text = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString failure = "\n[Unable to continue the backup operation. Reason : encryption verification failed]";
    EXPECT_TRUE(text(sessionLogs.first()).contains(failure)) << text(sessionLogs.first()).toStdString();
    EXPECT_TRUE(text(sessionLogs.first() + ".summary").contains(failure)) << text(sessionLogs.first() + ".summary").toStdString();
    EXPECT_TRUE(text(root.file("/var/log/solvane/ScheduledBackupSession.log")).contains("Encryption verification failed"));
    const QString schedule = QString::fromUtf8(scheduleTrace());
    EXPECT_TRUE(schedule.contains("Encryption verification failed")) << schedule.toStdString();
    EXPECT_TRUE(waitFor([&] { return scheduleTrace().contains("sendNotificationReports 16911"); }, 20000));
    EXPECT_TRUE(daemonTraceText().contains("SendNotificationReports status : encryption verification failed CleanUpCalledOnce 0"));
    ASSERT_TRUE(waitFor([&] {
        return std::any_of(monitor->frames.begin(), monitor->frames.end(), [](const QVariantMap &n) {
            return n.value("type").toString() == "ShowDesktopNotification"
                   && n.value("data").toMap().value("ErrorMessage").toString()
                          == "Unable to perform the Backup operation. Reason : Private encryption key verification has failed.";
        });
    }, 20000)) << "no notice of the refused key";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, JobRunnerEngineAccountErrors,
    ::testing::Values(
        EngineAccountError{"WrongPassword", "@ERROR: password mismatch", "Unable to login to account '%1'.\nReason: Password mismatch.",
                           "", true, "2000"},
        EngineAccountError{"RefusedDevice", "@ERROR: Invalid device id",
                           "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information",
                           "InvalidDeviceId", false, "0"},
        EngineAccountError{"RefusedKey", "encryption verification failed",
                           "[Unable to continue the backup operation. Reason : encryption verification failed]", "IncorrectEncryptionKey", false, "0"},
        EngineAccountError{"CancelledAccount", "@ERROR: account has been cancelled",
                           "Unable to connect to the server.\nReason: Account '%1' has been canceled.", "", false, "0"}),
    [](const ::testing::TestParamInfo<EngineAccountError> &info) { return std::string(info.param.what); });

// A run its account or its connection ended says why in both session
// logs: the reason before the counts (the run's own log, before its line
// of dashes), and a stop for the account's maintenance after them too.
struct EndReasonLines {
    const char *what;
    const char *fault;
    int count;
    const char *beforeCounts;
    const char *afterCounts; // "" for none
    const char *summary;     // in the run's summary
    const char *trace;       // a line of its own in the daemon's trace; "" for none
    const char *match = "--add-progress"; // the failing engine runs' argument
    // Lines of the schedule trace, in this order, separated by "|"; a run
    // that gave up on its connection also records it as one that could not
    // reach the server, and says why before its end time.
    const char *steps = "";
    // The end reports' text, as the daemon's trace follows them; "" for
    // no check.
    const char *report = "";
    // The reports are traced before the clean-up's closing line (a
    // refused user's outcome and an account's maintenance are told within
    // the clean-up; a run that gave up on its connection logs its counts
    // and signs off before it).
    bool reportedBeforeExit = false;
    // The summary says why only after the day's record is written (else,
    // for a run with steps, before the desktop notice and that record).
    bool summaryAfterUpload = false;
    // The user also asked for an e-mail of each backup's end, to this
    // address: the e-mail's line in the daemon's session log comes
    // between the reason and the counts (the run reports before it logs
    // its counts); "" for no e-mail.
    const char *mailedTo = "";
    // The run was stopped for its account or its user: each engine's end
    // says so in the schedule trace.
    bool stopped = false;
};

class JobRunnerEndReasonLines : public JobRunnerEndToEnd, public ::testing::WithParamInterface<EndReasonLines> {};

TEST_P(JobRunnerEndReasonLines, GoToBothSessionLogsAroundTheCounts)
{
    const EndReasonLines &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(failUploads(c.fault, c.count, c.match));
    // The user asked to be told of each backup's end on the desktop.
    QVariantMap notifications{{"desktopNotfnState", true}};
    if (*c.mailedTo)
        notifications.insert({{"emailEnableState", 1}, {"notifyMe", 0}, {"emailIDs", QString::fromUtf8(c.mailedTo)}});
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist", notifications));
    startDaemon(true);
    ASSERT_TRUE(runEnded(600000)) << "the scheduled run did not end";
    waitFor([] { return false; }, 1000);
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString before = QLatin1String(c.beforeCounts), after = QLatin1String(c.afterCounts);
    QStringList dayLogs, sessionLogs;
    backupLogs(&dayLogs, &sessionLogs);
    ASSERT_EQ(sessionLogs.size(), 1) << sessionLogs.join(' ').toStdString();
    const QString session = read(sessionLogs.first());
    const qsizetype dashes = session.indexOf("\n" + QString(50, u'-') + "\n");
    ASSERT_GE(dashes, 0) << session.toStdString();
    EXPECT_EQ(session.count("\n" + before + "\n"), 1) << session.toStdString();
    EXPECT_LT(session.indexOf("\n" + before + "\n"), dashes) << session.toStdString();
    if (!after.isEmpty())
        EXPECT_TRUE(session.mid(dashes).contains("\n" + after + "\n")) << session.toStdString();
    EXPECT_TRUE(waitFor([&] { return read(sessionLogs.first() + ".summary").contains(QLatin1String(c.summary)); }, 20000))
        << read(sessionLogs.first() + ".summary").toStdString();
    const QString daemonLog = root.file("/var/log/solvane/ScheduledBackupSession.log");
    QString order = ": " + QRegularExpression::escape(before) + " *\\n";
    if (*c.mailedTo)
        order += "[\\s\\S]*: " + QRegularExpression::escape("Email notification has been sent to: " + QString::fromUtf8(c.mailedTo));
    order += "[\\s\\S]*: Files considered for backup: ";
    // A stop for the account is told once the run signed off and closed
    // its clean-up.
    const bool afterSignOff = after.contains("under maintenance");
    if (!after.isEmpty() && !afterSignOff)
        order += "[\\s\\S]*: " + QRegularExpression::escape(after) + " *\\n";
    order += "[\\s\\S]*: " + QRegularExpression::escape(kUser) + " has logged out *\\n";
    if (afterSignOff)
        order += "[\\s\\S]*: " + QRegularExpression::escape(after) + " *\\n";
    QString daemon;
    EXPECT_TRUE(waitFor([&] {
        daemon = read(daemonLog + ".1") + read(daemonLog);
        return QRegularExpression(order).match(daemon).hasMatch() && (!*c.mailedTo || daemon.count("Files considered for backup: ") == 1);
    }, 20000)) << daemon.right(1500).toStdString();
    if (*c.mailedTo)
        EXPECT_EQ(daemon.count("Email notification has been sent to: "), 1) << daemon.right(1500).toStdString();
    // However it ended, the run's clean-up ran once (its closing line may
    // wait for the run's end reports).
    EXPECT_TRUE(waitFor([&] { return daemonTraceText().contains("Cleanup Section Exit : backup type 0"); }, 20000));
    const QString trace = read(root.file("/var/log/solvane/DaemonTrace.log"));
    EXPECT_EQ(trace.count("Cleanup Section Exit : backup type 0"), 1) << trace.right(3000).toStdString();
    const qsizetype exitAt = trace.indexOf("Cleanup Section Exit : backup type 0");
    if (*c.trace) {
        const QRegularExpression line("(?m)[AP]M : " + QRegularExpression::escape(c.trace) + " *$");
        EXPECT_EQ(trace.count(line), 1) << trace.right(3000).toStdString();
        // The outcome's own line comes before the clean-up closes.
        EXPECT_LT(trace.indexOf(line), exitAt) << trace.right(3000).toStdString();
    }
    if (*c.report) {
        const QString reported = "SendNotificationReports status : " + QLatin1String(c.report) + " CleanUpCalledOnce 0";
        EXPECT_TRUE(waitFor([&] { return daemonTraceText().contains(reported.toUtf8()); }, 20000))
            << daemonTraceText().right(3000).constData();
        if (c.reportedBeforeExit) {
            const QString now = QString::fromUtf8(daemonTraceText());
            EXPECT_EQ(now.count("Cleanup Section Exit : backup type 0"), 1) << now.right(3000).toStdString();
            EXPECT_LT(now.indexOf(reported), now.indexOf("Cleanup Section Exit : backup type 0")) << now.right(3000).toStdString();
            // However many of its steps told its end, the user gets one
            // report and one desktop notice of it.
            EXPECT_EQ(now.count("Start of sendNotificationReports SolvaneDaemonController"), 1) << now.right(3000).toStdString();
            const auto notices = [&] {
                return std::count_if(monitor->frames.begin(), monitor->frames.end(), [](const QVariantMap &f) {
                    return f.value("type").toString() == QLatin1String("ShowDesktopNotification");
                });
            };
            EXPECT_TRUE(waitFor([&] { return notices() >= 1; }, 20000));
            waitFor([] { return false; }, 500);
            EXPECT_EQ(notices(), 1);
        }
    }
    // A run that gave up on its connection takes its end time after its
    // counts, and says why in its summary after them; one stopped for its
    // account's maintenance ended as its clean-up reported it, before.
    const QString summary = read(sessionLogs.first() + ".summary");
    EXPECT_EQ(session.count("\nEnd Time: "), 1) << session.toStdString();
    const QString schedule = QString::fromUtf8(scheduleTrace());
    const qsizetype engineEnds = schedule.count(QRegularExpression("ProcessFinishedOfEngine :  [12] *\n"));
    EXPECT_GE(engineEnds, 1) << schedule.right(3000).toStdString();
    EXPECT_EQ(schedule.count("ProcessFinishedOfEngine : IsBackupCancel"), c.stopped ? engineEnds : 0) << schedule.right(3000).toStdString();
    // The stop's last end cleans the run up and, its lists all written,
    // reads the run's state before its end path.
    if (c.stopped) {
        const QString idle = "ProcessFinishedOfEngine : Engines not running & Enumeration completed";
        EXPECT_EQ(schedule.count(idle), 1) << schedule.right(3000).toStdString();
        EXPECT_GT(schedule.indexOf(idle), schedule.lastIndexOf("ProcessFinishedOfEngine : IsBackupCancel")) << schedule.right(3000).toStdString();
    }
    if (!*c.steps) {
        // Its end time follows the line that says why, and its summary
        // says why once, in the runner's words, before the counts.
        EXPECT_TRUE(session.contains("\n" + before + "\n\nEnd Time: ")) << session.toStdString();
        EXPECT_LT(session.indexOf("\nEnd Time: "), dashes) << session.toStdString();
        EXPECT_EQ(summary.count(before), 1) << summary.toStdString();
        EXPECT_LT(summary.indexOf(before), summary.indexOf("Files considered for backup: ")) << summary.toStdString();
        return;
    }
    EXPECT_GT(session.indexOf("\nEnd Time: "), dashes) << session.toStdString();
    EXPECT_TRUE(QRegularExpression("\nEnd Time: [^\n]+\n$").match(session).hasMatch()) << session.right(600).toStdString();
    EXPECT_EQ(summary.count(before), 1) << summary.toStdString();
    EXPECT_GT(summary.indexOf(before), summary.indexOf("Files considered for backup: ")) << summary.toStdString();
    EXPECT_LT(session.indexOf("\n" + before + "\n"), session.indexOf("\nEnd Time: ")) << session.toStdString();
    // A run that gave up on its connection never took the way of one whose
    // engines were through their lists.
    EXPECT_FALSE(schedule.contains(" ProcessFinishedOfEngine : CleanUp Called")) << schedule.right(3000).toStdString();
    qsizetype at = 0;
    for (const QString &step : QString::fromUtf8(c.steps).split('|')) {
        const qsizetype found = schedule.indexOf(step, at);
        EXPECT_GE(found, 0) << "no \"" << step.toStdString() << "\" after the earlier steps\n" << schedule.right(3000).toStdString();
        at = std::max(at, found);
    }
    if (QString::fromUtf8(c.steps).contains("After calling Delete process file"))
        EXPECT_EQ(trace.count("Before calling Delete process file called from processFinishedOfEngine in progress window closing part"), 1)
            << trace.right(3000).toStdString();
    // The retry is looked for only on the way to stopping the engines.
    EXPECT_EQ(schedule.count("ProcessFinishedOfEngine : Check for engines retry"),
              QString::fromUtf8(c.steps).contains("Check for engines retry") ? 1 : 0)
        << schedule.right(3000).toStdString();
    // The user is told before the day's record is written and uploaded:
    // the upload follows the end's reports and the notice's own trace.
    const QByteArray upload = "uploadSessionLog SolvaneDaemonController";
    EXPECT_TRUE(waitFor([&] { return daemonTraceText().contains(upload); }, 20000)) << daemonTraceText().right(3000).constData();
    const QString traced = QString::fromUtf8(daemonTraceText());
    EXPECT_EQ(traced.count(upload), 1) << traced.right(3000).toStdString();
    EXPECT_GT(traced.indexOf(upload), traced.indexOf("Start of sendNotificationReports SolvaneDaemonController"))
        << traced.right(3000).toStdString();
    const auto stamp = [](const QString &text, const QString &line) {
        const QRegularExpressionMatch m =
            QRegularExpression("(?m)^\\w+ (\\w+ \\d+ \\d+ \\d+:\\d+:\\d+ [AP]M) : " + QRegularExpression::escape(line)).match(text);
        return QDateTime::fromString(m.captured(1), "MMM d yyyy hh:mm:ss AP");
    };
    const QString noticeLine = QString::fromUtf8(c.steps).split('|').last();
    const QDateTime noticed = stamp(schedule, noticeLine), uploaded = stamp(traced, QString::fromUtf8(upload));
    ASSERT_TRUE(noticed.isValid() && uploaded.isValid()) << schedule.right(1500).toStdString();
    EXPECT_GE(uploaded, noticed);
    // The notice the monitor got names the reason.
    QStringList told;
    for (const QVariantMap &f : monitor->frames)
        if (f.value("type").toString() == QLatin1String("ShowDesktopNotification"))
            told << f.value("data").toMap().value("ErrorMessage").toString();
    EXPECT_EQ(told, QStringList{before});
    QString dayRecords;
    QDateTime recordedAt;
    EXPECT_TRUE(waitFor([&] {
        dayRecords.clear();
        for (QDirIterator it(home + "/.local/share/Solvane/SessionLogsNew/LOGXML", {"*.xml"}, QDir::Files); it.hasNext();) {
            dayRecords += read(it.next());
            recordedAt = std::max(recordedAt, it.fileInfo().lastModified());
        }
        return dayRecords.contains("<alert>");
    }, 20000));
    // The summary's reason comes after the day's record on the path that
    // spent its retries, and well before it on the one that stopped its
    // engines (the record waits for the notice).
    EXPECT_TRUE(waitFor([&] { return read(sessionLogs.first() + ".summary").contains(before); }, 20000));
    const QDateTime summarised = QFileInfo(sessionLogs.first() + ".summary").lastModified();
    if (c.summaryAfterUpload)
        EXPECT_GE(summarised, recordedAt) << summarised.toString(Qt::ISODateWithMs).toStdString();
    else
        EXPECT_LT(summarised, recordedAt) << summarised.toString(Qt::ISODateWithMs).toStdString();
    EXPECT_TRUE(dayRecords.contains("!!!Unable to establish connection with the server.!!!")) << dayRecords.toStdString();
    EXPECT_TRUE(dayRecords.contains("<alert>Unable to establish connection with the server.</alert>")) << dayRecords.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, JobRunnerEndReasonLines,
    ::testing::Values(
        // Both engines spend their 21 retries.
        EndReasonLines{"RetriesSpent", "svvorn error: connection unexpectedly closed (code 12)", 1000,
                       "Unable to continue backup operation. Reason: Connection to the server failed. Try later.", "",
                       "Unable to continue backup operation. Reason: Connection to the server failed. Try later.", "",
                       "--add-progress",
                       "ProcessFinishedOfEngine : Engines not running & Enumeration completed|ProcessFinishedOfEngine : Retry count of "
                       "both the engines have exceeded 20|ProcessFinishedOfEngine : Unable to continue operation. Reason: Connection to "
                       "the server failed. Try later , return",
                       "Unable to continue backup operation. Reason: Connection to the server failed. Try later.", true, true},
        // Engine one spends its retries while engine two sends the rest:
        // the clean-up finds the files unsent and tells the failure.
        EndReasonLines{"OneEngineSpent", "svvorn error: connection unexpectedly closed (code 12)", 1000,
                       "Unable to continue backup operation. Reason: Connection to the server failed. Try later.", "",
                       "Unable to continue backup operation. Reason: Connection to the server failed. Try later.", "",
                       "SourceA",
                       "ProcessFinishedOfEngine : Entered normal condition (No retry)|CleanUpSection Normal 9 when one or both engines "
                       "has exceeded count|Entered error part. Retry count of both the engines have exceeded 10|Close Progress "
                       "window.88|In  ( !mIsBackupCancel && mRetryCount >= 20  && mISProcessFailed && !mIsFectchFromServer)",
                       "Unable to continue backup operation. Reason: Connection to the server failed. Try later.", true},
        EndReasonLines{"UnderMaintenance", "@ERROR: account is under maintenance", 2, "Account is under maintenance",
                       "Backup operation stopped. Reason: Account is under maintenance", "\nAccount is under maintenance",
                       "Account is under maintenance", "--add-progress", "",
                       "Backup operation stopped. Reason: Account is under maintenance", true, false, "maint@example.com", true},
        // The service refuses the account's user: its sentence keeps its
        // closing blank everywhere.
        EndReasonLines{"UnauthorizedUser", "@ERROR: unauthorized user", 2,
                       "Unable to continue the backup operation. Reason : Unexpected error. ", "",
                       "\nUnable to continue the backup operation. Reason : Unexpected error. \n",
                       "Unable to continue the backup operation. Reason : Unexpected error. ", "--add-progress", "",
                       "Unable to continue the backup operation. Reason : Unexpected error. ", true, false, "", true}),
    [](const ::testing::TestParamInfo<EndReasonLines> &info) { return std::string(info.param.what); });

// A run the service refuses its user for, while the other engine still
// sends, stops that engine at once: it sends nothing more for a user the
// service has refused, and the run ends with the refusal's own words.
TEST_F(JobRunnerEndToEnd, ARefusedUsersRunStopsTheOtherEngineAtOnce)
{
    const QString gate = root.file("/var/lib/solvane-standin/store/hold-engine");
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QStringLiteral(R"J([{"match": "SourceB", "hold_until": "%1", "count": 1},
            {"text": "@ERROR: unauthorized user", "fail": true, "match": "SourceA", "count": 1}])J")
                         .arg(gate)
                         .toUtf8());
    }
    startDaemon(true);
    // The gate is never opened: engine two ends only by being stopped.
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    EXPECT_FALSE(QFileInfo::exists(gate));
    const QString schedule = QString::fromUtf8(scheduleTrace());
    // Either engine may be the one handed the refused list: the refused
    // engine's end finds the other sending, says the run is stopped and
    // stops it; the other's end says so too.
    const qsizetype endOfOne = schedule.indexOf("ProcessFinishedOfEngine :  1");
    const qsizetype endOfTwo = schedule.indexOf("ProcessFinishedOfEngine :  2");
    ASSERT_GE(endOfOne, 0) << schedule.right(3000).toStdString();
    ASSERT_GE(endOfTwo, 0) << schedule.right(3000).toStdString();
    const bool oneFirst = endOfOne < endOfTwo;
    const qsizetype first = std::min(endOfOne, endOfTwo), second = std::max(endOfOne, endOfTwo);
    const qsizetype state = schedule.indexOf(oneFirst ? "mEngineOne isRunning:0 | Engine two Status:1" : "mEngineOne isRunning:1 | Engine two Status:0",
                                             first);
    const qsizetype stopped = schedule.indexOf("ProcessFinishedOfEngine : IsBackupCancel", first);
    EXPECT_GT(state, first) << schedule.right(3000).toStdString();
    EXPECT_GT(stopped, state) << schedule.right(3000).toStdString();
    EXPECT_GT(second, stopped) << schedule.right(3000).toStdString();
    EXPECT_GT(schedule.indexOf("ProcessFinishedOfEngine : IsBackupCancel", second), second) << schedule.right(3000).toStdString();
    QStringList dayLogs, sessionLogs;
    backupLogs(&dayLogs, &sessionLogs);
    ASSERT_EQ(sessionLogs.size(), 1);
    EXPECT_TRUE(fileText(sessionLogs.first()).contains("\nUnable to continue the backup operation. Reason : Unexpected error. \n"))
        << fileText(sessionLogs.first()).toStdString();
}

// A scheduled run whose set's drive went away and that then stops for its
// account's maintenance: its session log says why, the note on the drive
// and its end time, in that order, before its counts; the summary says why
// once, in the runner's words, and notes the drive after the counts.
TEST_F(JobRunnerEndToEnd, AMaintenanceStopOfARunWhoseDriveWentAwayNotesItJustBeforeItsEndTime)
{
    const QString gate = root.file("/var/lib/solvane-standin/store/hold-engine");
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QStringLiteral(R"J([{"match": "--add-progress", "hold_until": "%1", "count": 1},
            {"text": "@ERROR: account is under maintenance", "fail": true, "match": "--add-progress", "count": 2}])J")
                         .arg(gate)
                         .toUtf8());
    }
    const QString mountInfo = root.writeFile("/fixture/mountinfo", fixtureMountTable(docs));
    startDaemon(true, {{"SOLVANE_MOUNTINFO", mountInfo}});
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(gate + ".waiting"); }, 240000)) << "no engine was held";
    {
        QFile f(mountInfo + ".new");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fixtureMountTable(QString()));
    }
    ASSERT_EQ(::rename(QFile::encodeName(mountInfo + ".new").constData(), QFile::encodeName(mountInfo).constData()), 0);
    ASSERT_TRUE(waitFor([&] { return daemonTraceText().contains(("Volume UnMounted observed during schedule backup: " + docs).toUtf8()); },
                        60000))
        << daemonTraceText().right(3000).toStdString();
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(runEnded(600000)) << "the scheduled run did not end";
    QStringList dayLogs, sessionLogs;
    backupLogs(&dayLogs, &sessionLogs);
    ASSERT_EQ(sessionLogs.size(), 1) << sessionLogs.join(' ').toStdString();
    const QString session = fileText(sessionLogs.first());
    const QString summary = fileText(sessionLogs.first() + ".summary");
    const QString note = "NOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.";
    const qsizetype dashes = session.indexOf("\n" + QString(50, u'-') + "\n");
    ASSERT_GE(dashes, 0) << session.toStdString();
    EXPECT_EQ(session.count(note), 1) << session.toStdString();
    EXPECT_EQ(session.count("\nEnd Time: "), 1) << session.toStdString();
    const qsizetype told = session.indexOf("\nAccount is under maintenance\n\n\n" + note + "\n\nEnd Time: ");
    EXPECT_GE(told, 0) << session.toStdString();
    EXPECT_LT(told, dashes) << session.toStdString();
    EXPECT_EQ(summary.count("under maintenance"), 1) << summary.toStdString();
    EXPECT_GT(summary.indexOf(note), summary.indexOf("Files backed up now: ")) << summary.toStdString();
}

// A scheduled backup that ends through its clean-up reports first, then
// logs its counts and signs off, and only then closes the clean-up: the
// e-mail's line comes before the throttle lines in the run's own session
// log and before the counts in the daemon's, and "Cleanup Section Exit"
// follows the sign-off, however the run ended.
struct ReportedEnd {
    const char *what;
    const char *faults; // the storage service's faults; "" for none
    bool cancel;        // the user stops the run while it sends
    const char *report; // the end reports' text, as the daemon's trace follows them
    const char *first;  // the daemon's session line between the e-mail's and the counts; "" for none
    const char *last;   // the daemon's session line after the sign-off; "" for none
    const char *traced; // a trace line of the end (either trace); "" for none
};

class JobRunnerReportedEnds : public JobRunnerEndToEnd, public ::testing::WithParamInterface<ReportedEnd> {};

TEST_P(JobRunnerReportedEnds, ReportBeforeTheCountsAndCloseTheCleanUpAfterTheSignOff)
{
    const ReportedEnd &c = GetParam();
    if (*c.faults) {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(c.faults);
    }
    const QString mailedTo = "ends@example.com";
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                        QVariantMap{{"desktopNotfnState", true}, {"emailEnableState", 1}, {"notifyMe", 0},
                                                    {"emailIDs", mailedTo}}));
    startDaemon(true, c.cancel ? QMap<QString, QString>{{"SVVORN_LINK_RATE", "1500"}} : QMap<QString, QString>{});
    if (c.cancel) {
        ASSERT_TRUE(waitFor([&] { return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).contains("InProgress"); },
                            240000))
            << "the scheduled run did not start";
        monitor->send("clientCoreOperation", QVariantMap{{"profileName", kProfile}, {"userName", kUser}, {"operationStartType", 1},
                                                         {"actionType", 3}, {"operationType", 0}, {"serverType", 0}});
    }
    ASSERT_TRUE(runEnded(600000)) << "the scheduled run did not end";
    const QString sent = "Email notification has been sent to: " + mailedTo;
    const QString exit = "Cleanup Section Exit : backup type 0";
    // The clean-up's closing line is written once the sign-off is: the
    // daemon's session log read after it holds the sign-off.
    QString trace, daemon;
    ASSERT_TRUE(waitFor([&] {
        trace = QString::fromUtf8(daemonTraceText());
        return trace.contains(exit) && trace.contains(sent);
    }, 60000)) << trace.right(3000).toStdString();
    // The cancel or the stop for the account is the daemon's last line,
    // written just after the clean-up closes.
    const QString daemonLog = root.file("/var/log/solvane/ScheduledBackupSession.log");
    const QString lastLine = *c.last ? QString::fromUtf8(c.last) : kUser + " has logged out";
    waitFor([&] { return (daemon = fileText(daemonLog + ".1") + fileText(daemonLog)).contains(lastLine); }, 30000);
    EXPECT_TRUE(QRegularExpression("SendNotificationReports status : " + QRegularExpression::escape(c.report) + " CleanUpCalledOnce 0")
                    .match(trace)
                    .hasMatch())
        << trace.right(3000).toStdString();
    EXPECT_EQ(trace.count(exit), 1) << trace.right(3000).toStdString();
    EXPECT_LT(trace.indexOf(sent), trace.indexOf(exit)) << trace.right(3000).toStdString();
    EXPECT_GE(trace.indexOf(sent), 0) << trace.right(3000).toStdString();
    // The reports end before the clean-up's counts and closing line.
    const qsizetype reportsExit = trace.indexOf("Exit of sendNotificationReports SolvaneDaemonController");
    EXPECT_GT(reportsExit, trace.indexOf(sent)) << trace.right(3000).toStdString();
    EXPECT_LT(reportsExit, trace.indexOf(exit)) << trace.right(3000).toStdString();
    if (*c.traced)
        EXPECT_TRUE(trace.contains(c.traced) || fileText(root.file("/var/log/solvane/ScheduleTrace.log")).contains(c.traced))
            << c.traced;
    // The e-mail, how the backup ended when it went well, the counts, the
    // sign-off, then the cancel or the stop for the account.
    const QString first = *c.first ? QString(": %1 *\\n[\\s\\S]*").arg(QRegularExpression::escape(c.first)) : QString();
    const QString last = *c.last ? QString("[\\s\\S]*: %1 *\\n").arg(QRegularExpression::escape(c.last)) : QString();
    const QRegularExpression order(": " + QRegularExpression::escape(sent) + "[\\s\\S]*" + first + ": Files considered for backup: [\\s\\S]*: "
                                   + QRegularExpression::escape(kUser) + " has logged out *\\n" + last);
    EXPECT_TRUE(order.match(daemon).hasMatch()) << daemon.right(2000).toStdString();
    if (*c.first || *c.last)
        EXPECT_EQ(daemon.count(*c.first ? c.first : c.last), 1) << daemon.right(2000).toStdString();
    EXPECT_EQ(daemon.count(sent), 1) << daemon.right(2000).toStdString();
    // The run's own session log: its end time, the e-mail's line, then the
    // throttle it ran with and the line of dashes.
    QStringList dayLogs, sessionLogs;
    backupLogs(&dayLogs, &sessionLogs);
    ASSERT_EQ(sessionLogs.size(), 1) << sessionLogs.join(' ').toStdString();
    QString session;
    EXPECT_TRUE(waitFor([&] { return (session = fileText(sessionLogs.first())).contains(sent); }, 30000)) << session.toStdString();
    EXPECT_EQ(session.count(sent), 1) << session.toStdString();
    const qsizetype mailAt = session.indexOf("\n" + sent + "\n");
    EXPECT_GE(mailAt, 0) << session.toStdString();
    EXPECT_LT(session.indexOf("\nEnd Time: "), mailAt) << session.toStdString();
    // (The job's head names the throttle it started with too.)
    const qsizetype throttleAt = session.lastIndexOf("\nCurrent bandwidth throttle value: ");
    EXPECT_LT(mailAt, throttleAt) << session.right(1500).toStdString();
    if (*c.first) {
        EXPECT_EQ(session.count(c.first), 1) << session.right(1500).toStdString();
        EXPECT_EQ(session.indexOf(QString("\n%1\n\n%2\n").arg(sent, c.first)), mailAt) << session.right(1500).toStdString();
    }
    EXPECT_LT(throttleAt, session.lastIndexOf("\n" + QString(50, u'-') + "\n")) << session.right(1500).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, JobRunnerReportedEnds,
    ::testing::Values(ReportedEnd{"Success", "", false, "Completed Successfully", "Backup completed successfully", "", ""},
                      ReportedEnd{"Cancel", "", true, " The scheduled backup has been cancelled.", "", "Backup operation cancelled by user", ""},
                      ReportedEnd{"Quota",
                                  R"J([{"text": "some files could not be transferred due to quota over limit", "fail": true, "match": "--add-progress", "count": 1000}])J",
                                  false, "You have exceeded the allocated quota limit. For further backups you have to upgrade your account.", "",
                                  "", " : You have exceeded the allocated quota limit. For further backups you have to upgrade your account."},
                      ReportedEnd{"UnderMaintenance",
                                  R"J([{"text": "@ERROR: account is under maintenance", "fail": true, "match": "--add-progress", "count": 2}])J",
                                  false, "Backup operation stopped. Reason: Account is under maintenance", "",
                                  "Backup operation stopped. Reason: Account is under maintenance", ""}),
    [](const ::testing::TestParamInfo<ReportedEnd> &info) { return std::string(info.param.what); });

// A runner restore into a folder that is gone, or was swapped for a link
// to another folder, stops with its reason before any engine starts: no
// folder is made and nothing is written where the link leads.
TEST_F(JobRunnerEndToEnd, ARestoreIntoAFolderThatIsGoneOrALinkStopsBeforeAnyEngine)
{
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    const QString elsewhere = home + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_EQ(::chown(QFile::encodeName(elsewhere).constData(), kOwner, kOwner), 0);
    const QString linked = home + "/linked";
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    for (const QString &target : {home + "/gone", linked, linked + "/"}) {
        SCOPED_TRACE(target.toStdString());
        ASSERT_NO_FATAL_FAILURE(
            restoreStopsBeforeAnyEngine(target, "Unable to perform the Restore operation. Reason: Restore location does not exist."));
        EXPECT_FALSE(QFileInfo::exists(home + "/gone"));
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "the restore wrote where the link leads";
    }
}

// A runner restore into a folder that is there but that the profile's
// user cannot write (root's, or the user's own without write permission)
// stops with its reason before any engine starts, and nothing lands in it.
TEST_F(JobRunnerEndToEnd, ARestoreIntoAFolderItsUserCannotWriteStopsBeforeAnyEngine)
{
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    const struct {
        const char *name;
        uid_t owner;
        mode_t mode;
    } cases[] = {{"/roots", 0, 0755}, {"/readonly", kOwner, 0555}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = home + c.name;
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.mode), 0);
        ASSERT_NO_FATAL_FAILURE(restoreStopsBeforeAnyEngine(
            target, "Unable to perform the Restore operation. Reason :  Restore location does not have write permissions."));
        EXPECT_TRUE(QDir(target).isEmpty()) << "something was made in the folder";
    }
}

// A scheduled restore refused before it began (its location unwritable or
// gone, its set empty) keeps a session log that says why, as the daemon's
// session log does, and reports its failure.
struct RefusedRestore {
    const char *what;
    const char *sessionLine, *daemonLine, *failure;
};

class JobRunnerRefusedRestores : public JobRunnerEndToEnd, public ::testing::WithParamInterface<RefusedRestore> {};

TEST_P(JobRunnerRefusedRestores, KeepASessionLogThatSaysWhy)
{
    const RefusedRestore &c = GetParam();
    const std::string what = c.what;
    scheduleDueRestore({}, [&] {
        if (what == "Unwritable")
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0555), 0);
        else if (what == "Missing")
            ASSERT_TRUE(QDir(target).removeRecursively());
        else
            ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/RestoreSetSize.plist", QVariantList()));
    });
    ASSERT_FALSE(HasFatalFailure());
    const QStringList states = scheduledRestoreStates();
    ASSERT_FALSE(states.isEmpty()) << "the scheduled restore did not end";
    EXPECT_EQ(states.last(), "FailWithError") << states.join(' ').toStdString();
    EXPECT_EQ(failureReason(from), c.failure);
    const QString sessionLog = onlyRestoreSessionLog();
    ASSERT_FALSE(sessionLog.isEmpty()) << "not one restore session log";
    const auto text = fileText;
    const QString session = text(sessionLog);
    EXPECT_TRUE(session.contains(u'\n' + QLatin1String(c.sessionLine) + u'\n')) << session.toStdString();
    EXPECT_FALSE(session.contains(QLatin1String(c.failure))) << session.toStdString();
    ASSERT_TRUE(waitFor([&] { return scheduleTrace().contains("sendNotificationReports 6"); }, 30000));
    EXPECT_LT(scheduleTrace().indexOf("Exit of saveRestoreset  "), scheduleTrace().indexOf("sendNotificationReports 6"));
    EXPECT_GE(scheduleTrace().indexOf("Exit of saveRestoreset  "), 0);
    const QString daemonLog = text(root.file("/var/log/solvane/ScheduledBackupSession.log"));
    EXPECT_EQ(daemonLog.count(QLatin1String(c.daemonLine)), 1) << daemonLog.right(1500).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Restores, JobRunnerRefusedRestores,
    ::testing::Values(
        RefusedRestore{"Unwritable", "Unable to perform the Restore operation, Reason : Restore location does not have write permissions.",
                       "Unable to perform the Restore operation, Reason : Restore location does not have write permissions.",
                       "Unable to perform the Restore operation. Reason :  Restore location does not have write permissions."},
        RefusedRestore{"Missing", "Unable to perform the Restore operation, Reason: Restore location does not exist.",
                       "Unable to perform the Restore operation, Reason: Restore location does not exist.",
                       "Unable to perform the Restore operation. Reason: Restore location does not exist."},
        RefusedRestore{"EmptySet",
                       "Unable to perform the Restore operation, Reason : There are no items found in the Restore set. Please check "
                       "the contents of the Restore set.",
                       "Unable to perform the Restore operation, Reason : There are no items found in the Restore set . Please check "
                       "the contents of the Restore set.",
                       "Unable to perform the Restore operation, as there are no items found in the Restore set. Check the contents "
                       "of the Restore set."}),
    [](const ::testing::TestParamInfo<RefusedRestore> &info) { return std::string(info.param.what); });

// A scheduled restore whose server search the account refuses ends at
// once with the refusal's own words: a line in the daemon's session log,
// one in the restore's session log and summary, and the report's text.
struct SearchRefusal {
    const char *what;
    const char *fault;
    const char *daemonLine, *sessionLine, *failure; // failure: "%1" the account
};

class JobRunnerRestoreSearchRefusals : public JobRunnerEndToEnd, public ::testing::WithParamInterface<SearchRefusal> {};

TEST_P(JobRunnerRestoreSearchRefusals, EndTheRestoreWithTheirOwnWords)
{
    const SearchRefusal &c = GetParam();
    const QByteArray faults = QJsonDocument(QJsonArray{QJsonObject{
                                                {"match", "--search"}, {"text", c.fault}, {"fail", true}, {"count", 20}}})
                                  .toJson();
    scheduleDueRestore(faults);
    ASSERT_FALSE(HasFatalFailure());
    const QStringList states = scheduledRestoreStates();
    ASSERT_FALSE(states.isEmpty()) << "the scheduled restore did not end";
    EXPECT_EQ(states.last(), "FailWithError") << states.join(' ').toStdString();
    const QString failure = QString::fromUtf8(c.failure).contains("%1") ? QString::fromUtf8(c.failure).arg(kUser) : QString::fromUtf8(c.failure);
    EXPECT_EQ(failureReason(from), failure);
    const QString sessionLog = onlyRestoreSessionLog();
    ASSERT_FALSE(sessionLog.isEmpty()) << "not one restore session log";
    const auto text = fileText;
    const QString session = text(sessionLog);
    EXPECT_EQ(session.count(QLatin1String(c.sessionLine)), 1) << session.toStdString();
    EXPECT_TRUE(text(sessionLog + ".summary").contains(QLatin1String(c.sessionLine))) << text(sessionLog + ".summary").toStdString();
    const QString daemonLog = root.file("/var/log/solvane/ScheduledBackupSession.log");
    const QString daemon = text(daemonLog + ".1") + text(daemonLog);
    EXPECT_EQ(daemon.count(QLatin1String(c.daemonLine)), 1) << daemon.right(1500).toStdString();
    // No engine fetched anything.
    EXPECT_FALSE(states.contains("InProgress")) << states.join(' ').toStdString();
    const QString trace = QString::fromUtf8(daemonTraceText());
    const qsizetype told = trace.indexOf(QStringLiteral("Encounterd error while searching for restore is : %1").arg(c.fault));
    ASSERT_GE(told, 0) << trace.right(3000).toStdString();
    // Then how many lists were written by then: none, the first folder's
    // search was refused.
    const qsizetype lists = trace.indexOf("mBackupsetFileCount is (0)", told);
    EXPECT_GT(lists, told) << trace.right(3000).toStdString();
    EXPECT_LT(lists, trace.indexOf("Close Progress window.7", told));
    EXPECT_LT(trace.indexOf("Close Progress window.7", told), trace.indexOf("sendNotificationReports 9", told));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, JobRunnerRestoreSearchRefusals,
    ::testing::Values(
        SearchRefusal{"PasswordMismatch", "@ERROR: password mismatch", "Unable to perform restore: Password mismatch.",
                      "Unable to perform restore operation:  Password mismatch.",
                      "Unable to perform the restore operation. Reason: Password mismatch."},
        SearchRefusal{"AccountCancelled", "@ERROR: account has been cancelled",
                      "Unable to perform restore: account has been cancelled.", "Unable to perform restore :  Account has been cancelled.",
                      "Unable to connect to the server.\nReason: Account '%1' has been canceled."},
        SearchRefusal{"UnderMaintenance", "@ERROR: account is under maintenance",
                      "Unable to perform restore: account is under maintenance", "Unable to perform restore :  account is under maintenance",
                      "Unable to perform the restore operation. Reason: account is under maintenance."}),
    [](const ::testing::TestParamInfo<SearchRefusal> &info) { return std::string(info.param.what); });

// A monitor's choice to show the progress of scheduled jobs reaches the
// daemon's preferences; data whose "show" is no boolean changes nothing.
TEST_F(JobRunnerEndToEnd, TheMonitorsShowProgressChoiceIsKeptByTheDaemon)
{
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the scheduled run did not end";
    const QString preferences = root.file("/var/lib/solvane/DaemonPreferences.plist");
    auto choice = [&] { return PropertyList::readDictionary(preferences).value("ShowProgressForScheduledJob"); };
    const struct {
        QVariant show;
        QVariant expected;
    } steps[] = {{true, true}, {"no", true}, {false, false}, {1, false}, {true, true}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.show.toString().toStdString());
        monitor->send("ShowProgressForScheduledJob", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"show", step.show}});
        // The daemon serves a connection's frames in order and keeps the
        // choice before the next: once the registration sent after it is
        // answered, the choice is in the file (or was ignored).
        const qsizetype from = monitor->frames.size();
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(monitor->waitForType("PingFromMonitor", from)) << "the registration was not answered";
        EXPECT_EQ(choice(), step.expected);
    }
}

// Asked to show an active run's progress, the daemon asks the monitor of
// the run's profile over the channel, once; a monitor of another profile
// hears nothing, and nothing goes on the notification bus, which every
// user's session hears.
TEST_F(JobRunnerEndToEnd, ShowProgressOfARunReachesOnlyTheOwningProfilesMonitor)
{
    NotificationBus::Listener bus(root.file("/run/solvane/notify"));
    ASSERT_TRUE(bus.isListening());
    QStringList posted;
    QObject::connect(&bus, &NotificationBus::Listener::notificationReceived, [&](const QString &name, uint) { posted << name; });
    // A slow link, so that the run is still going when the request comes.
    startDaemon(true, {{"SVVORN_LINK_RATE", "1500"}});
    const std::unique_ptr<ChannelTestClient> otherMonitor = monitorElsewhere();
    auto states = [&] { return OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)); };
    ASSERT_TRUE(waitFor([&] { return states().contains("InProgress"); }, 240000)) << "the scheduled run did not start";
    auto requests = [](const ChannelTestClient &client) {
        return std::count_if(client.frames.begin(), client.frames.end(),
                             [](const QVariantMap &f) { return f.value("type").toString() == QLatin1String("ShowSchedulerProgress"); });
    };
    for (int i = 0; i < 2; ++i)
        monitor->send("ShowProgressForScheduledJob", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"show", true}});
    ASSERT_TRUE(waitFor([&] { return requests(*monitor) > 0; }, 10000)) << "the owner's monitor was not asked";
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(requests(*monitor), 1) << "asked more than once in one run";
    EXPECT_EQ(requests(*otherMonitor), 0);
    EXPECT_FALSE(posted.contains("ShowSchedulerProgress")) << posted.join(' ').toStdString();
}

TEST_F(JobRunnerEndToEnd, WithTheSettingOffTheScheduleWatcherRunsItAndTheRunnerNothing)
{
    // Continuous protection on too: the runner watches no folder for it.
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/CDP.plist", QVariantMap{{"Enabled", "1"}, {"Frequency", 1}}));
    startDaemon(false);
    ASSERT_TRUE(waitFor([&] { return scheduledCompletion(); }, 240000)) << "no scheduled completion";
    EXPECT_EQ(hashesBelow(stage.account + QStringLiteral("/files"), QStringLiteral("/docs/")).size(), kFiles);
    EXPECT_FALSE(scheduleTrace().contains("started through the job runner"));
    EXPECT_TRUE(OlderJobFrames::progressFrames(*application, 0).isEmpty()) << "the runner started a run";
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray daemonTrace = trace.readAll();
    EXPECT_FALSE(daemonTrace.contains("Starting folder watch")) << "the runner watches folders";
    EXPECT_FALSE(daemonTrace.contains("The job runner polls"));
}

TEST_F(JobRunnerEndToEnd, AChangedFileInAWatchedFolderIsBackedUpByTheFolderWatch)
{
    // The run marks its listing details (whether it was scheduled, the
    // profile's automatic sync) before its engines start.
    const QString solvane = home + "/.local/share/Solvane";
    const QString details = stage.accounts + "/LDB/Details.plist";
    ASSERT_TRUE(QDir().mkpath(stage.accounts + "/LDB"));
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{"Account Type", true}}));
    ASSERT_TRUE(PropertyList::writeFile(solvane + "/AppDefaultSettings.plist",
                                        QVariantMap{{kUser, QVariantMap{{"AutomaticSync", true}}}}));
    startWithFolderWatch();
    // Nothing changed yet: no run.
    EXPECT_TRUE(OlderJobFrames::progressFrames(*application, 0).isEmpty());

    // A changed attribute is told in the dedup trace.
    const QByteArray changed = QFile::encodeName(docs + "/d07/f0700.txt");
    ASSERT_EQ(::setxattr(changed.constData(), "user.note", "1", 1, 0), 0) << std::strerror(errno);
    // A save's temporary file brings nothing; the run takes only the change.
    for (const QString &name : {QStringLiteral("/d07/.f0700.txt.sb-12"), QStringLiteral("/d07/f0700.txt")}) {
        QFile f(docs + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("changed while watched\n");
    }
    ASSERT_TRUE(runEnded()) << "the folder watch ran no backup";
    waitFor([] { return false; }, 700);
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).last(), "Success");
    // A continuous run tells no size.
    EXPECT_FALSE(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).contains("SizeCalculated"));
    EXPECT_TRUE(sizeNotices(*monitor).isEmpty());
    // Nor does it put the monitors in the scheduled state or give their log
    // list a running row.
    for (const QVariantMap &f : monitor->frames) {
        EXPECT_NE(f.value("type").toString(), "ScheduledBackupStatus");
        EXPECT_FALSE(f.value("type").toString() == "InProgressLog"
                     && f.value("data").toMap().value("Status").toString() == "Inprogress");
    }
    const QMap<QString, QByteArray> source = hashesBelow(docs, QStringLiteral("/docs/"));
    const QMap<QString, QByteArray> stored = hashesBelow(stage.account + QStringLiteral("/files"), QStringLiteral("/docs/"));
    const QString key = source.keys().filter(QRegularExpression("(^|/)f0700\\.txt$")).value(0);
    ASSERT_FALSE(key.isEmpty());
    EXPECT_EQ(stored.value(key), source.value(key)) << "the changed content is not in the store";
    EXPECT_TRUE(scheduleTrace().contains("FolderWatch backup of " + kUser.toUtf8() + " started through the job runner"));
    // The start checked the account's server first.
    EXPECT_TRUE(QString::fromUtf8(daemonTraceText()).contains(QRegularExpression("gServerName in Validation:\\S+\\s*\\n")))
        << daemonTraceText().right(3000).toStdString();
    EXPECT_TRUE(daemonTraceText().contains("loginSuccess :YES"));
    // The checks before the change found nothing; the one after it loaded
    // the account and started the run.
    const QByteArray daemonText = daemonTraceText();
    EXPECT_TRUE(daemonText.contains("mIsRunning: In startCDPBackup:0 \n"));
    EXPECT_TRUE(daemonText.contains("NO Item in mCDPBackupFiles \n"));
    const qsizetype loaded = daemonText.indexOf("---gSolvaneUserName:" + kUser.toUtf8() + " \n");
    EXPECT_GE(loaded, 0);
    EXPECT_LT(loaded, daemonText.indexOf("From startCDPBackup - ExecuteBackup \n"));
    QFile dedupTrace(root.file("/var/log/solvane/DedupTrace.log"));
    ASSERT_TRUE(dedupTrace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(dedupTrace.readAll().contains("Event file modified during cdp for path: " + changed));
    // Its listing details were read and written off the daemon's thread, and
    // so were the account's sign-in and its computer's state that the watch
    // reads to start the run: a user's hung home holds no one else.
    for (const QString &file : {solvane + "/AppDefaultSettings.plist", details, stage.accounts + "/LoginDetails.plist",
                                solvane + "/LastUserLoginDetails.plist", solvane + "/MultiplePCState.plist"})
        EXPECT_FALSE(daemonTraceText().contains(("A read below a home on the main thread: " + file).toUtf8())) << file.toStdString();
    // The run's log joins the day's continuous-protection log, the file its
    // day-log record names; it is read back off the daemon's thread too.
    QStringList dayLogs, sessionLogs;
    sessionLogFiled(&dayLogs, &sessionLogs);
    EXPECT_TRUE(mainThreadReads().isEmpty()) << mainThreadReads().toStdString();
    ASSERT_EQ(dayLogs.size(), 1) << dayLogs.join(' ').toStdString() << " / " << sessionLogs.join(' ').toStdString();
    EXPECT_TRUE(sessionLogs.isEmpty()) << "the run's log stayed beside the day's: " << sessionLogs.join(' ').toStdString();
    QFile record(onlyDayLogXml());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << record.fileName().toStdString();
    const QByteArray recorded = record.readAll();
    EXPECT_TRUE(recorded.contains("<logfile>" + QFile::encodeName(dayLogs.first()) + "</logfile>"));
    EXPECT_TRUE(recorded.contains("Files considered for backup: 1 !!!")) << recorded.toStdString();
    // The run's summary is the end of its log, under the day's name: no
    // summary of its own stays behind.
    QStringList summaries;
    for (QDirIterator it(home, {"*.summary"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        summaries << it.next();
    EXPECT_TRUE(summaries.isEmpty()) << summaries.join(' ').toStdString();
    QFile day(dayLogs.first());
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    const QByteArray dayText = day.readAll();
    EXPECT_TRUE(QRegularExpression("\\n-{50}\\nFiles considered for backup: 1 \\nFiles already present in your account: \\d+ \\n"
                                   "Files backed up now: 1, Size: [^\\n]+ \\n")
                    .match(QString::fromUtf8(dayText))
                    .hasMatch())
        << dayText.toStdString();
}

// The profile's files are read again as the daemon runs: a changed
// interval or a rewritten backup set starts the watch again, the profile's
// sign-in of another account stops it.
TEST_F(JobRunnerEndToEnd, TheFolderWatchStartsAgainOnAChangedIntervalOrSetAndStopsForAnotherAccount)
{
    startWithFolderWatch();
    const auto traced = [&](const QByteArray &text, int count) {
        return waitFor([&] { return daemonTraceText().count(text) >= count; }, 30000);
    };
    const QByteArray stopped = "stopMonitoring while switching to another a/c 1 \n";
    EXPECT_EQ(daemonTraceText().count(stopped), 0);

    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/CDP.plist", QVariantMap{{"Enabled", "1"}, {"Frequency", 2}}));
    ASSERT_EQ(::chown(QFile::encodeName(stage.accounts + "/CDP.plist").constData(), kOwner, kOwner), 0);
    EXPECT_TRUE(traced("STARTMonitoring --:120; 30 \n", 1)) << daemonTraceText().right(3000).toStdString();
    EXPECT_TRUE(traced(stopped, 1));

    // The same set written again: its file's date is what tells.
    const QString set = stage.accounts + "/Backupset.plist";
    const struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(set).constData(), later), 0);
    EXPECT_TRUE(traced("STARTMonitoring --:120; 120 \n", 1)) << daemonTraceText().right(3000).toStdString();
    EXPECT_TRUE(traced(stopped, 2));

    const QString last = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    ASSERT_TRUE(PropertyList::writeFile(last, QVariantMap{{"isVorn", true}, {"Username", "other@example.com"}}));
    ASSERT_EQ(::chown(QFile::encodeName(last).constData(), kOwner, kOwner), 0);
    EXPECT_TRUE(traced(stopped, 3)) << daemonTraceText().right(3000).toStdString();
    // Nothing is watched now: a change brings no run.
    {
        QFile f(docs + "/d07/f0700.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("changed after the account changed\n");
    }
    waitFor([] { return false; }, 4000);
    EXPECT_TRUE(OlderJobFrames::progressFrames(*application, 0).isEmpty());
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A deduplicating account's changes go through continuous protection's
// own driver: the profile's sign-in of one stops the runner's watch and
// starts none for it, so a change in its set brings no runner run. The same
// files of an account that does not deduplicate are watched.
TEST_F(JobRunnerEndToEnd, ADeduplicatingAccountSignedInGetsNoFolderWatchOfTheRunner)
{
    startWithFolderWatch();
    const QString dedupDocs = stageAnotherAccount("dd@example.com", true);
    ASSERT_FALSE(dedupDocs.isEmpty());
    ASSERT_FALSE(stageAnotherAccount("plain@example.com", false).isEmpty());
    ASSERT_TRUE(signIn("dd@example.com"));
    ASSERT_TRUE(waitFor([&] { return daemonTraceText().contains("stopMonitoring while switching to another a/c 1 \n"); }, 30000))
        << daemonTraceText().right(3000).toStdString();
    {
        QFile f(dedupDocs + "/kept.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write("changed while signed in\n");
    }
    // Several of the profile's reads and the watch's checks (a minute and
    // half a minute on the daemon's clock).
    waitFor([] { return false; }, 5000);
    EXPECT_FALSE(daemonTraceText().contains("Starting folder watch (old CDP )for user : dd@example.com")) << daemonTraceText().right(3000).toStdString();
    EXPECT_FALSE(daemonTraceText().contains("---gSolvaneUserName:dd@example.com"));
    EXPECT_FALSE(scheduleTrace().contains("FolderWatch backup of dd@example.com"));

    ASSERT_TRUE(signIn("plain@example.com"));
    EXPECT_TRUE(waitFor([&] {
        return daemonTraceText().contains("Starting folder watch (old CDP )for user : plain@example.com Interval : 30 PreviousTimeInterval : 0");
    }, 30000)) << daemonTraceText().right(3000).toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The profile's sign-in of another account while a folder-watch run is in
// flight cancels the run and gives it five seconds (on the daemon's clock)
// before the new account's watch starts.
TEST_F(JobRunnerEndToEnd, AnAccountChangeGivesTheCancelledFolderWatchRunFiveSecondsBeforeTheNewWatch)
{
    const QString gate = root.file("/var/lib/solvane-standin/store/hold-engine");
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QStringLiteral(R"J([{"match": "--add-progress", "hold_until": "%1", "count": 1}])J").arg(gate).toUtf8());
    }
    startWithFolderWatch();
    ASSERT_FALSE(stageAnotherAccount("plain@example.com", false).isEmpty());
    {
        QFile f(docs + "/d07/f0700.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("changed while watched\n");
    }
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(gate + ".waiting"); }, 120000)) << "no engine was held";
    ASSERT_TRUE(scheduleTrace().contains("FolderWatch backup of " + kUser.toUtf8() + " started through the job runner"));

    ASSERT_TRUE(signIn("plain@example.com"));
    const QByteArray started = "Starting folder watch (old CDP )for user : plain@example.com Interval : 30 PreviousTimeInterval : 0";
    ASSERT_TRUE(waitFor([&] { return daemonTraceText().contains(started); }, 60000)) << daemonTraceText().right(3000).toStdString();
    EXPECT_TRUE(scheduleTrace().contains("Start of cancelBackups")) << scheduleTrace().right(3000).toStdString();
    // The earlier watch stops just before the cancel.
    const QDateTime stopped = daemonTraceTime("stopMonitoring while switching to another a/c 1", started);
    const QDateTime watching = daemonTraceTime(started);
    ASSERT_TRUE(stopped.isValid() && watching.isValid()) << daemonTraceText().right(3000).toStdString();
    EXPECT_GE(stopped.secsTo(watching), 5) << daemonTraceText().right(3000).toStdString();

    QFile(gate).open(QIODevice::WriteOnly);
    EXPECT_TRUE(runEnded()) << "the cancelled run did not end";
    // The cancelled run's log joins the day's, read back off the daemon's
    // thread.
    QStringList dayLogs, sessionLogs;
    EXPECT_TRUE(sessionLogFiled(&dayLogs, &sessionLogs)) << dayLogs.join(' ').toStdString() << " / " << sessionLogs.join(' ').toStdString();
    EXPECT_TRUE(mainThreadReads().isEmpty()) << mainThreadReads().toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// While a scheduled backup of the profile runs, the folder watch's changes
// wait; once it is over they are backed up.
TEST_F(JobRunnerEndToEnd, TheFolderWatchWaitsWhileAScheduledBackupRuns)
{
    startWithFolderWatch();
    SolvaneScheduleItem running = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 20:00:00"));
    running.setStatus(ScheduleStatus::InProgress);
    ASSERT_TRUE(writeScheduleArchive(stage.archive, {running}, kOwner));
    {
        QFile f(docs + "/d07/f0700.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("changed while a schedule runs\n");
    }
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(waitFor([&] {
        trace.close();
        return trace.open(QIODevice::ReadOnly)
               && trace.readAll().contains("Folder watch backup of " + kUser.toUtf8() + " waits: a scheduled backup runs");
    }, 60000)) << "the folder watch did not wait";
    EXPECT_TRUE(OlderJobFrames::progressFrames(*application, 0).isEmpty());

    ASSERT_TRUE(writeScheduleArchive(
        stage.archive, {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, at("2027-01-05 20:00:00"))}, kOwner));
    ASSERT_TRUE(runEnded()) << "the waiting changes were not backed up";
    EXPECT_TRUE(scheduleTrace().contains("FolderWatch backup of " + kUser.toUtf8() + " started through the job runner"));
}

// The schedules the folder watch's start looks at lie below the home: an
// archive in a mount of the user's that never answers holds only that
// start, never the daemon's main thread. Another client is answered, the
// changes wait (said in the trace), and once the archive answers again
// they are backed up.
TEST_F(JobRunnerEndToEnd, ASchedulesArchiveThatNeverAnswersHoldsOnlyTheFolderWatchsStart)
{
    QString why;
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || !enterPrivateMounts(&why))
        GTEST_SKIP() << "no FUSE here: " << why.toStdString();
    startWithFolderWatch();
    HangingFuseMount trap;
    ASSERT_TRUE(trap.mount(stage.archive, HangingFuseMount::Hang::Read, kOwner, kOwner, &why)) << why.toStdString();
    {
        QFile f(docs + "/d07/f0700.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("changed while the schedules hang\n");
    }
    ASSERT_TRUE(waitFor([&] {
        return daemonTraceText().contains("Folder watch backup of " + kUser.toUtf8() + " waits: the schedules of "
                                          + kProfile.toUtf8() + " did not answer within 10 s");
    }, 120000)) << "the folder watch's start did not give up on the schedules";
    // The user's own reads are held by the mount (at their bound): the
    // daemon answers what needs none.
    EXPECT_TRUE(refusalAnswered(daemon.port, kOwner, kOwner, 30000))
        << "another client was not answered while the schedules did not answer";
    EXPECT_TRUE(OlderJobFrames::progressFrames(*application, 0).isEmpty()) << "a run started without the schedules";

    trap.release();
    ASSERT_TRUE(runEnded()) << "the waiting changes were not backed up";
    EXPECT_TRUE(scheduleTrace().contains("FolderWatch backup of " + kUser.toUtf8() + " started through the job runner"));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A folder-watch run that ends on a wrong password files its session log
// as the day's continuous-protection log.
TEST_F(JobRunnerEndToEnd, AFolderWatchRunEndedByAWrongPasswordFilesItsLogAsTheDays)
{
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"J([{"text": "@ERROR: password mismatch", "fail": true, "match": "--add-progress", "count": 2}])J");
    }
    startWithFolderWatch();
    {
        QFile f(docs + "/d07/f0700.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("changed while watched\n");
    }
    ASSERT_TRUE(runEnded()) << "the folder watch ran no backup";
    waitFor([] { return false; }, 1000);
    ASSERT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).last(), "FailWithError");

    QStringList dayLogs, sessionLogs;
    sessionLogFiled(&dayLogs, &sessionLogs);
    ASSERT_EQ(dayLogs.size(), 1) << dayLogs.join(' ').toStdString();
    EXPECT_TRUE(QFileInfo(dayLogs.first()).fileName().startsWith(' '));
    QFile day(dayLogs.first());
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    EXPECT_TRUE(day.readAll().contains("Password mismatch")) << "not the run's log";
    EXPECT_TRUE(sessionLogs.isEmpty()) << "the run's log stayed beside the day's: " << sessionLogs.join(' ').toStdString();
    // The wrong-password notice's quota and plan, and the scheduler's
    // reset, touch the user's files off the daemon's thread.
    EXPECT_FALSE(daemonTraceText().contains("A read below a home on the main thread"))
        << daemonTraceText().right(2000).toStdString();
}

// The next day's run of an unchanged set lists every file for its engines
// again, and the utility sends none of them: the server holds each as it
// is here. The run succeeds with every file counted as already present and
// no byte transferred, and the server stores nothing new.
TEST_F(JobRunnerEndToEnd, TheNextRunOfAnUnchangedSetSendsNothingAndCountsEveryFileInSync)
{
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the first run did not end";
    waitFor([] { return false; }, 700);
    ASSERT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).last(), "Success");
    const QList<int> firstUploads = uploadCounts();
    ASSERT_EQ(firstUploads, (QList<int>{50, 50, 950, 950}));
    const auto stored = [&] {
        QStringList files = storedDataFiles(stage.account + QStringLiteral("/files"));
        files.sort();
        return files;
    };
    const QStringList storedFirst = stored();
    daemon.stop();
    QFile::remove(daemon.portFile);

    // The next morning, with the record moved on to 09:00 that day.
    startDaemon(true, {{"SOLVANE_CLOCK_START", "2027-01-06T08:59:00"}});
    ASSERT_TRUE(runEnded()) << "the second run did not end";
    waitFor([] { return false; }, 700);
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
    const QStringList states = OlderJobFrames::states(frames);
    ASSERT_EQ(states.last(), "Success") << states.join(' ').toStdString()
                                        << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    const QVariantMap counts = frames.last().value("data").toMap();
    EXPECT_EQ(counts.value("filesConsideredForBackup").toString(), QString::number(kFiles));
    EXPECT_EQ(counts.value("incSuccessFileCount").toString(), QString::number(kFiles));
    EXPECT_EQ(counts.value("succesFileCount").toString(), "0");
    EXPECT_EQ(counts.value("TotalBackedupSize").toString(), "0") << "files in sync were sent again";
    EXPECT_EQ(uploadCounts().size(), 2 * firstUploads.size()) << "every file of the set is listed for the engines";
    const QList<int> all = uploadCounts();
    EXPECT_EQ(std::accumulate(all.begin(), all.end(), 0), 2 * kFiles);
    EXPECT_EQ(stored(), storedFirst) << "the server stored files anew";
}

// Files whose modification time changed but whose bytes did not go to the
// engines with the rest of the set, and the utility reports them in sync:
// each counts once as already present, none as transferred, its progress
// shows no transfer mode, and the file index marks it in sync.
TEST_F(JobRunnerEndToEnd, FilesTheEngineReportsInSyncCountAsPresentAndAreMarkedInSync)
{
    startDaemon(true);
    ASSERT_TRUE(runEnded()) << "the first run did not end";
    waitFor([] { return false; }, 700);
    ASSERT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*application, 0)).last(), "Success");
    daemon.stop();
    QFile::remove(daemon.portFile);
    QFile::remove(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
    QStringList touched;
    for (int i = 0; i < 10; ++i) {
        const QString path = docs + QStringLiteral("/d00/f%1.txt").arg(i, 4, 10, QChar('0'));
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        touched << path;
    }

    startDaemon(true, {{"SOLVANE_CLOCK_START", "2027-01-06T08:59:00"}});
    ASSERT_TRUE(runEnded()) << "the second run did not end";
    waitFor([] { return false; }, 700);
    const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
    ASSERT_EQ(OlderJobFrames::states(frames).last(), "Success")
        << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(uploadCounts(), (QList<int>{50, 50, 950, 950})) << "the whole set goes to the engines";
    const QVariantMap counts = frames.last().value("data").toMap();
    EXPECT_EQ(counts.value("filesConsideredForBackup").toString(), QString::number(kFiles));
    EXPECT_EQ(counts.value("incSuccessFileCount").toString(), QString::number(kFiles));
    EXPECT_EQ(counts.value("succesFileCount").toString(), "0");
    EXPECT_EQ(counts.value("TotalBackedupSize").toString(), "0") << "files in sync are no transferred bytes";
    // An in-sync file's progress says so, never as a transfer (at most a
    // frame every 0.25 s goes out, so not every file need have one).
    QStringList modes;
    for (const QVariantMap &f : frames) {
        const QVariantMap d = f.value("data").toMap();
        if (touched.contains(d.value("filename").toString()))
            modes << d.value("tansferMode").toString();
    }
    modes.removeDuplicates();
    EXPECT_TRUE(modes.isEmpty() || modes == QStringList{"[Sync File]"}) << modes.join(", ").toStdString();

    // The file index holds the touched files in sync. The account's server
    // listing mirror has the same file name in a folder of its own.
    const QString index = home + "/.local/share/Solvane/Accounts/" + kUser + "/LDBProduction/" + kUser + ".hv";
    ASSERT_TRUE(QFileInfo::exists(index)) << "no file index";
    QStringList inSync;
    ASSERT_TRUE(waitFor([&] {
        Database db(index);
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return false;
        ResultSet rows = db.executeQuery(QStringLiteral(
            "SELECT d.NAME, f.NAME FROM hvfile f JOIN hvfolder d USING (DIRID) WHERE f.BACKUP_STATUS = 0"));
        inSync.clear();
        while (rows.next())
            inSync << rows.stringForColumnIndex(0).chopped(1).mid(1) + rows.stringForColumnIndex(1).chopped(1).mid(1);
        return std::all_of(touched.begin(), touched.end(), [&](const QString &p) { return inSync.contains(p); });
    }, 20000)) << inSync.mid(0, 20).join(' ').toStdString();
}

#endif

} // namespace
