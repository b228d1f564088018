// The console's commands through the real daemon and the console of the
// account-service stand-in, on a browser's websock channel: the system
// time, folder and drive trees, the restore destination, the logs of a
// finished backup with their text and removal, a console restore, and
// bad input that must touch nothing outside the profile.
#include "channel/ClientChannelMessage.h"
#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"

#include "DaemonEndToEnd.h"
#include "TestRoot.h"

#include <QDir>
#include <QLocale>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("rmc@example.com");
const uid_t kOwner = 65534;

class RemoteConsoleCommandsEndToEnd : public DaemonEndToEndFixture {
protected:
    RemoteConsoleCommandsEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        docs = home + "/Documents";
        for (const char *name : {"a.txt", "b.txt", "sub/c.txt"}) {
            const QString path = docs + u'/' + QLatin1String(name);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content of ") + name);
        }
        root.makeDir("/home/kim/Documents");
        root.writeFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(writeLastLogin(kUser));
        beforeTheDaemonStarts();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(handHomeToOwner(true));
        const QString volume = root.makeDir("/media/nobody/Backup Drive");
        const QByteArray table = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n90 22 8:17 / "
                                 + QFile::encodeName(volume).replace(" ", "\\040") + " rw - ext4 /dev/sdb1 rw\n";
        const QString mountInfo = root.writeFile("/mountinfo", table);
        ASSERT_TRUE(startConsole());
        ASSERT_TRUE(startDaemon({{"SOLVANE_MOUNTINFO", mountInfo}}));
        ASSERT_TRUE(connectClient(kUser));
        mid = registeredMachine();
        ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
        console.browser(kUser + "_browser", "b1", mid + kProfile);
        ASSERT_TRUE(waitFor([&] { return !received("b1_progress").filter("?fullstop").isEmpty(); }, 60000))
            << "the browser's channels did not start";
    }

    virtual void beforeTheDaemonStarts() {}
    QString channel(const QString &suffix) const { return kUser + mid + kProfile + suffix; }
    QStringList received(const QString &suffix) const { return console.received(channel(suffix)); }
    // The websock channel's answer to one command.
    QString answer(const QString &command)
    {
        const qsizetype before = received("b1_websock").size();
        console.send(channel("b1_websock"), command);
        QString out;
        const bool got = waitFor([&] {
            const QStringList all = received("b1_websock");
            if (all.size() <= before)
                return false;
            out = all.at(before);
            return true;
        }, 30000);
        EXPECT_TRUE(got) << "no answer to " << command.toStdString();
        return out;
    }
    // A command that answers nothing: sent, then a getsystime shows it ran.
    void command(const QString &text)
    {
        console.send(channel("b1_websock"), text);
        answer("<item channel=\"info\" cmd=\"getsystime\"/>");
    }
    QList<QVariantMap> completions() const
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : app->frames)
            if (f.value("type").toString() == "operationProgress" && f.value("progressType").toInt() == 6)
                out << f;
        return out;
    }

    std::unique_ptr<ChannelTestClient> &app = client;
    QString docs, mid;
};

TEST_F(RemoteConsoleCommandsEndToEnd, TreesPathsLogsAndARestoreFromTheConsole)
{
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2} \\d\\d, \\d{4} \\d\\d:\\d\\d:\\d\\d [AP]M$")
                    .match(answer("<item channel=\"info\" cmd=\"getsystime\"/>"))
                    .hasMatch());
    const QString tree = answer(QStringLiteral("<item channel=\"treeview\" name=\"%1\"/>").arg(docs));
    EXPECT_TRUE(tree.contains("<item type=\"f\" name=\"a.txt\"/>\r\n")) << tree.toStdString();
    EXPECT_TRUE(tree.contains("<item type=\"d\" name=\"sub/\"/>\r\n")) << tree.toStdString();
    EXPECT_EQ(answer("<item channel=\"treeview\" name=\"lroot\"/>"), "<item type=\"d\" name=\"Backup Drive\"/>\r\n");
    // The local-restore listing answers, even when it cannot list: no
    // drive chosen yet, and a drive without a catalogue.
    EXPECT_EQ(answer("<item channel=\"treeview\" type=\"restore\" name=\"root\"/>"), "ERROR");
    command("<item channel=\"info\" cmd=\"setdrive\" drive=\"Backup Drive\"/>");
    EXPECT_EQ(answer("<item channel=\"treeview\" type=\"restore\" name=\"root\"/>"), "ERROR");

    // Bad input: each answers the empty tree or nothing, and the daemon keeps serving.
    const QString empty = "<item type=\"\" name=\"\"/>\r\n";
    for (const QString &name : {root.file("/home/kim"), root.file("/root"), docs + "/../../kim", QStringLiteral("/etc")})
        EXPECT_EQ(answer(QStringLiteral("<item channel=\"treeview\" name=\"%1\"/>").arg(name)), empty) << name.toStdString();
    EXPECT_EQ(answer("<item channel=\"log\" filename=\"passwd\" operation=\"../../../../../../etc\"/>"), "\r\n");
    EXPECT_EQ(answer("<item channel=\"log\" filename=\"../../../../../../etc/passwd\" operation=\"Backup\"/>"), "\r\n");

    // The restore destination: refused outside the profile, given back inside.
    const QString target = home + "/Restored";
    command(QStringLiteral("<item channel=\"restore\" cmd=\"setpath\" path=\"%1\"/>").arg(target));
    for (const QString &bad : {root.file("/etc"), home + "/../kim"})
        command(QStringLiteral("<item channel=\"restore\" cmd=\"setpath\" path=\"%1\"/>").arg(bad));
    EXPECT_EQ(answer("<item channel=\"restore\" cmd=\"getpath\"/>"),
              QStringLiteral("<item cmd=\"setpath\" path=\"%1\"/>").arg(target));

    // A backup from the console, then its log in the list, its text and its removal.
    console.send(channel("b1_progress"), QStringLiteral("<item backupsetname=\"Default BackupSet_%1\"/>").arg(kProfile));
    ASSERT_TRUE(waitFor([&] { return completions().size() == 1; }, 90000)) << "the backup did not end";
    QString list;
    ASSERT_TRUE(waitFor([&] {
        list = answer("<item channel=\"log\" noofdays=\"30\"/>");
        return list.startsWith("<item ");
    }, 30000)) << list.toStdString();
    QXmlStreamReader xml("<r>" + list + "</r>");
    QString file, operation;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("item")) {
            file = xml.attributes().value("filename").toString();
            operation = xml.attributes().value("optype").toString();
        }
    ASSERT_FALSE(xml.hasError()) << list.toStdString();
    ASSERT_FALSE(file.isEmpty()) << list.toStdString();
    const QString text = answer(QStringLiteral("<item channel=\"log\" filename=\"%1\" operation=\"%2\"/>")
                                    .arg(file.toHtmlEscaped(), operation.toHtmlEscaped()));
    EXPECT_GT(text.size(), 2) << text.toStdString();
    EXPECT_EQ(answer(QStringLiteral("<item channel=\"log\" cmd=\"logdelete\" filename=\"%1\" optype=\"%2\"/>")
                         .arg(file.toHtmlEscaped(), operation.toHtmlEscaped())),
              "<item cmd=\"ok\"/>");
    // The monitor removes the log; with none connected it stays.
    EXPECT_EQ(answer(QStringLiteral("<item channel=\"log\" filename=\"%1\" operation=\"%2\"/>")
                         .arg(file.toHtmlEscaped(), operation.toHtmlEscaped())),
              text);
    EXPECT_TRUE(QFileInfo::exists(root.file("/etc/passwd")));

    // A console restore of the backed-up set into the destination. The
    // console names the folder as the store holds it; the store is the
    // account's, read by the restore as the profile's user.
    QString serverDocs;
    QDirIterator stored(account + "/files", QDir::Files, QDirIterator::Subdirectories);
    while (stored.hasNext())
        if (const QString path = stored.next(); path.endsWith("/Documents/a.txt"))
            serverDocs = QFileInfo(path.mid(account.size() + QStringLiteral("/files").size())).path();
    ASSERT_FALSE(serverDocs.isEmpty());
    const QString store = root.file("/var/lib/solvane-standin/store");
    QDirIterator all(store, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    ASSERT_EQ(::lchown(QFile::encodeName(store).constData(), kOwner, kOwner), 0);
    while (all.hasNext())
        ASSERT_EQ(::lchown(QFile::encodeName(all.next()).constData(), kOwner, kOwner), 0);
    console.send(channel("b1_websock"), QStringLiteral("<item channel=\"restore\" cmd=\"restore\" path=\"%1\" content=\"%2/\"/>")
                                            .arg(target, serverDocs));
    ASSERT_TRUE(waitFor([&] { return completions().size() == 2; }, 90000)) << "the restore did not end";
    EXPECT_EQ(completions().last().value("operationData").toMap().value("completionStatus").toInt(), 0);
    QStringList restored;
    QDirIterator files(target, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        restored << QFileInfo(path).fileName();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kOwner) << path.toStdString();
    }
    restored.sort();
    EXPECT_EQ(restored.join(','), "a.txt,b.txt,c.txt");
}

TEST_F(RemoteConsoleCommandsEndToEnd, SettingsSchedulesAndBackupSetsFromTheConsoleReachTheProfile)
{
    const QString settings = home + "/.local/share/Solvane/AppDefaultSettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{kUser, QVariantMap{{"AutoUpdate", false}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(settings).constData(), kOwner, kOwner), 0);
    auto told = [&](const QString &channelType) {
        for (const QVariantMap &f : app->frames)
            if (f.value("type").toString() == "RemoteManage"
                && QJsonDocument::fromVariant(f).toJson().contains("\"" + channelType.toUtf8() + "\""))
                return true;
        return false;
    };

    // A settings record on the request channel, its exclusion list over two lines.
    console.send(channel("b1_req"), QStringLiteral("<item channel=\"settings\" chk_update=\"1\" "
                                                   "lst_fullexclude=\"%1/sub/1\r\n%1/a.txt0\r\n\" slide_throttle=\"40\"/>")
                                        .arg(docs));
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(settings).value(kUser).toMap().value("AutoUpdate").toBool();
    }, 30000)) << "the settings did not change";
    const QVariantMap mine = PropertyList::readDictionary(settings).value(kUser).toMap();
    EXPECT_EQ(mine.value("User specified Exclusion").toMap(), (QVariantMap{{docs + "/sub", 1}, {docs + "/a.txt", 0}}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(settings).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(waitFor([&] { return told("Settings"); }, 30000)) << "the application was not told";
    // The store then holds the machine's view of the new values.
    EXPECT_TRUE(waitFor([&] {
        return !received("_setting").filter("chk_update=\"1\"").filter("slide_throttle=\"40\"").isEmpty();
    }, 30000)) << received("_setting").join('\n').toStdString();

    // A schedule record makes the profile's online schedule.
    const QString archive = home + "/.local/share/Solvane/Schedules.archive";
    console.send(channel("b1_req"), QStringLiteral("<item channel=\"scheduler\" bksetname=\"Default BackupSet_%1\" "
                                                   "freq=\"135\" nxttrftime=\"21:15:00\" mailnoti=\"2\" email=\"\"/>")
                                        .arg(kProfile));
    QList<SolvaneScheduleItem> items;
    ASSERT_TRUE(waitFor([&] {
        items = readScheduleArchive(archive, kOwner, kProfile).items;
        return !items.isEmpty();
    }, 30000)) << "no schedule was made";
    EXPECT_EQ(items.first().frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(items.first().selectedDaysForSchedule(), (QList<int>{0, 2, 4}));
    EXPECT_EQ(items.first().scheduleTime().toLocalTime().time(), QTime(21, 15));
    EXPECT_TRUE(waitFor([&] { return told("Scheduler"); }, 30000));
    EXPECT_TRUE(waitFor([&] { return !received("_sch").filter("freq=\"135\"").isEmpty(); }, 30000))
        << received("_sch").join('\n').toStdString();

    // The backup-set channel: an "ok"/"noop" reply leaves the set; a list
    // keeps only the profile's own paths.
    const QString set = accounts + "/Backupset.plist";
    const QVariant before = PropertyList::readFile(set);
    const QString pull = QStringLiteral("<item channel=\"backupset\" name=\"Default BackupSet_%1\"/>").arg(kProfile);
    console.send(channel("b1_req"), pull);
    // The request channel runs its commands in turn: once the next one
    // took effect, the pull is done.
    console.send(channel("b1_req"), "<item channel=\"settings\" chk_update=\"0\"/>");
    ASSERT_TRUE(waitFor([&] {
        return !PropertyList::readDictionary(settings).value(kUser).toMap().value("AutoUpdate").toBool();
    }, 30000));
    EXPECT_EQ(PropertyList::readFile(set), before) << "a reply without content changed the set";
    const QString music = home + "/Music";
    ASSERT_TRUE(QDir().mkpath(music));
    ASSERT_EQ(::chown(QFile::encodeName(music).constData(), kOwner, kOwner), 0);
    // A link planted where the order file goes must never be followed (an
    // account without deduplication keeps no order file at all).
    const QString passwd = root.file("/etc/passwd");
    const auto contentOf = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray passwdBefore = contentOf(passwd);
    ASSERT_EQ(::symlink(QFile::encodeName(passwd).constData(),
                        QFile::encodeName(accounts + "/DedupBackupsetOrder.plist").constData()), 0);
    console.send(channel("Default BackupSet_" + kProfile),
                 "MacBook" + music + "\r\n" + root.file("/etc") + "\r\n" + docs + "/../../kim\r\n");
    console.send(channel("b1_req"), pull);
    ASSERT_TRUE(waitFor([&] { return PropertyList::readFile(set) != before; }, 30000)) << "the set did not change";
    // The console's list is the new set: Documents, which it no longer
    // names, leaves it; paths the user may not back up never enter.
    EXPECT_EQ(PropertyList::readFile(set).toList(), (QVariantList{music}));
    // The set's size files follow the new set, each the profile user's
    // own: a new path's size is "0" until the size calculator measures it
    // (nothing is asked of it here), and the second size list loses
    // nothing but the paths the set dropped. The order and size-entry
    // files are a deduplicating account's only.
    const QStringList both{music};
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(accounts + "/NewOnlineBackupsetSize.plist").keys() == both;
    }, 30000)) << "the size files did not follow the set";
    EXPECT_TRUE(QFileInfo(accounts + "/DedupBackupsetOrder.plist").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(accounts + "/DedupBackupsetSize.plist"));
    EXPECT_EQ(PropertyList::readDictionary(accounts + "/BackupsetSize.plist"), (QVariantMap{{music, "0"}}));
    EXPECT_FALSE(QFileInfo::exists(accounts + "/BackupsetSizeFlag.plist"));
    for (const char *name : {"BackupsetSize.plist", "NewOnlineBackupsetSize.plist"}) {
        struct stat file {};
        ASSERT_EQ(::lstat(QFile::encodeName(accounts + u'/' + QLatin1String(name)).constData(), &file), 0) << name;
        EXPECT_TRUE(S_ISREG(file.st_mode)) << name;
        EXPECT_EQ(file.st_uid, kOwner) << name;
        EXPECT_EQ(file.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(contentOf(passwd), passwdBefore);

    // The application changed a setting and says so: the store gets the new record.
    QVariantMap all = PropertyList::readDictionary(settings);
    QVariantMap own = all.value(kUser).toMap();
    own.insert("batteryPercent", 33);
    all.insert(kUser, own);
    ASSERT_TRUE(PropertyList::writeFile(settings, all));
    app->send("RemoteManage", QVariantMap{{"ChannelType", "Settings"}, {"Profile", kProfile}, {"UserName", kUser}});
    EXPECT_TRUE(waitFor([&] { return !received("_setting").filter("stop_schedule_backup_val=\"33\"").isEmpty(); }, 30000))
        << received("_setting").join('\n').toStdString();
}

// A block from the console stops the profile signing in by itself: its
// last login details get "RememberDetails" 0 and stay the user's file; a
// link in the file's place is refused, and what it points to is untouched.
TEST_F(RemoteConsoleCommandsEndToEnd, ABlockKeepsTheLoginDetailsTheUsersAndRefusesALinkInTheirPlace)
{
    const QString details = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    QVariantMap before = PropertyList::readDictionary(details);
    ASSERT_FALSE(before.isEmpty());
    before.insert("RememberDetails", 1);
    ASSERT_TRUE(PropertyList::writeFile(details, before));
    ASSERT_EQ(::chown(QFile::encodeName(details).constData(), kOwner, kOwner), 0);
    const QString trace = root.file("/var/log/solvane/RemoteTrace.log");
    const auto contentOf = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    auto tracedBlocks = [&] {
        QFile f(trace);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("Block: the login details ") : 0;
    };
    auto blocks = [&] {
        QFile f(trace);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("StartStop channel. sending msg to client") : 0;
    };

    console.send(channel("b1_req"), "<item channel=\"startstop\" disable=\"0\" block=\"1\"/>");
    ASSERT_TRUE(waitFor([&] { return blocks() == 1; }, 60000)) << "the command did not arrive";
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(details).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, gid_t(Processes::identityOfUser(kProfile)->gid));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QVariantMap after = PropertyList::readDictionary(details);
    EXPECT_EQ(after.value("RememberDetails").toInt(), 0);
    after.remove("RememberDetails");
    before.remove("RememberDetails");
    EXPECT_EQ(after, before) << "the other details are kept";
    EXPECT_EQ(tracedBlocks(), 0);

    // The user puts a link to a file of root's in its place.
    QVariantMap rootsContent = before;
    rootsContent.insert("RememberDetails", 1);
    const QString target = root.writeFile("/var/lib/other/details.plist", PropertyList::toData(rootsContent));
    const QByteArray targetBefore = contentOf(target);
    ASSERT_TRUE(QFile::remove(details));
    ASSERT_TRUE(QFile::link(target, details));
    console.send(channel("b1_req"), "<item channel=\"startstop\" disable=\"0\" block=\"1\"/>");
    ASSERT_TRUE(waitFor([&] { return blocks() == 2; }, 60000)) << "the second command did not arrive";
    EXPECT_EQ(tracedBlocks(), 1);
    EXPECT_TRUE(QFileInfo(details).isSymLink()) << "the link was replaced";
    EXPECT_EQ(contentOf(target), targetBefore);

    // A second name of root's file in its place is left alone too.
    ASSERT_TRUE(QFile::remove(details));
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(details).constData()), 0);
    console.send(channel("b1_req"), "<item channel=\"startstop\" disable=\"0\" block=\"1\"/>");
    ASSERT_TRUE(waitFor([&] { return blocks() == 3; }, 60000)) << "the third command did not arrive";
    EXPECT_EQ(tracedBlocks(), 2);
    EXPECT_EQ(contentOf(details), targetBefore);
    ASSERT_EQ(::stat(QFile::encodeName(details).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 2u);
}

// The same console with an account whose deduplication is on.
class RemoteConsoleCommandsDedupEndToEnd : public RemoteConsoleCommandsEndToEnd {
protected:
    void beforeTheDaemonStarts() override
    {
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        ASSERT_TRUE(
            PropertyList::writeFile(accounts + "/DeduplicationSettings.plist", QVariantMap{{"deduplicationEnabled", true}}));
    }
};

// A backup set changed from the console: its order, size-entry and size
// files follow it by their own rule. Folders come first, in name order; a
// path that keeps its size entry keeps it; the size file keeps the whole
// number of each old size, "0" for none or "--"; a path the set lost
// leaves every file.
TEST_F(RemoteConsoleCommandsDedupEndToEnd, TheOrderAndSizeFilesOfAConsolesSetFollowTheirOwnRule)
{
    const QString set = accounts + "/Backupset.plist";
    const QString gone = home + "/Gone away";
    const QString music = home + "/Music";
    ASSERT_TRUE(QDir().mkpath(music));
    struct Old {
        const char *name;
        QVariantMap content;
    };
    for (const Old &old : {Old{"Backupset.plist", {}}, Old{"BackupsetSize.plist", {{docs, "--"}, {gone, "7.9"}}},
                           Old{"DedupBackupsetSize.plist", {{docs, QVariantMap{{"IsFile", "0"}, {"fileCount", "3"}}}}}}) {
        const QString path = accounts + u'/' + QLatin1String(old.name);
        if (old.content.isEmpty())
            ASSERT_TRUE(PropertyList::writeFile(path, QVariantList{docs, gone}));
        else
            ASSERT_TRUE(PropertyList::writeFile(path, old.content));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOwner, kOwner), 0);
    }
    ASSERT_EQ(::chown(QFile::encodeName(music).constData(), kOwner, kOwner), 0);
    auto log = [&](const char *name) {
        QFile f(root.file(QStringLiteral("/var/log/solvane/") + QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const qsizetype walks = log("DedupTrace.log").count("StartEnumeration Method Entry");

    // The console's list is the new set: the gone path, which it no longer
    // names, leaves it.
    console.send(channel("Default BackupSet_" + kProfile), "MacBook" + music + "\r\nMacBook" + docs + "\r\n");
    console.send(channel("b1_req"), QStringLiteral("<item channel=\"backupset\" name=\"Default BackupSet_%1\"/>").arg(kProfile));
    // The size file is written last.
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(accounts + "/BackupsetSize.plist").contains(music); }, 30000))
        << "the size file did not follow the set";
    EXPECT_EQ(PropertyList::readFile(set).toList(), (QVariantList{music, docs}));
    EXPECT_EQ(PropertyList::readDictionary(accounts + "/DedupBackupsetOrder.plist"), (QVariantMap{{"0", docs}, {"1", music}}));
    EXPECT_EQ(PropertyList::readDictionary(accounts + "/DedupBackupsetSize.plist"),
              (QVariantMap{{docs, QVariantMap{{"IsFile", "0"}, {"fileCount", "3"}}}, {music, QVariantMap{{"IsFile", "0"}}}}))
        << QJsonDocument::fromVariant(PropertyList::readDictionary(accounts + "/DedupBackupsetSize.plist")).toJson().toStdString();
    EXPECT_EQ(PropertyList::readDictionary(accounts + "/BackupsetSize.plist"), (QVariantMap{{docs, "0"}, {music, "0"}}))
        << QJsonDocument::fromVariant(PropertyList::readDictionary(accounts + "/BackupsetSize.plist")).toJson().toStdString();
    // The walk of the deduplicating account starts again for the new set,
    // asked for as the application asks when its user changes the set.
    EXPECT_TRUE(waitFor([&] {
        for (const QByteArray &line : log("DaemonTrace.log").split('\n'))
            if (line.contains("Enumeration Received with Details") && line.contains("\"changeBackupSet\":\"yes\"")
                && line.contains("\"type\":\"EnumerationNow\""))
                return true;
        return false;
    }, 30000)) << log("DaemonTrace.log").right(3000).constData();
    EXPECT_TRUE(waitFor([&] { return log("DedupTrace.log").count("StartEnumeration Method Entry") > walks; }, 60000))
        << "no new walk: " << log("DedupTrace.log").right(3000).constData();
}

// Day logs written before this run: the console's list takes records of
// both date forms of the day logs (the older job path writes "MMM dd, yyyy
// hh:mm:ss AP") within the period asked for.
class RemoteConsoleLogListEndToEnd : public RemoteConsoleCommandsEndToEnd {
protected:
    void beforeTheDaemonStarts() override
    {
        const QString logs = home + "/.local/share/Solvane/SessionLogsNew";
        const QDateTime now = QDateTime::currentDateTime();
        auto record = [&](const QDateTime &when, const char *form, const char *file) {
            return "<record>\n<datetime>" + QLocale::c().toString(when, QLatin1String(form)).toUtf8() + "</datetime>\n<uname>"
                   + kUser.toUtf8() + "</uname>\n<files>2</files>\n<status>Success</status>\n<duration>00:00:03</duration>\n"
                   + "<optype>1</optype>\n<logfile>" + (logs + "/Backup/" + file).toUtf8() + "</logfile>\n</record>\n";
        };
        ASSERT_TRUE(QDir().mkpath(logs + "/LOGXML"));
        QFile day(logs + "/LOGXML/older.xml");
        ASSERT_TRUE(day.open(QIODevice::WriteOnly));
        day.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n"
                  + record(now.addSecs(-3600), "MM-dd-yyyy HH:mm:ss", "new-form.log")
                  + record(now.addSecs(-7200), "MMM dd, yyyy hh:mm:ss AP", "older-form.log")
                  + record(now.addDays(-40), "MMM dd, yyyy hh:mm:ss AP", "too-old.log") + "</records>\n");
    }
};

TEST_F(RemoteConsoleLogListEndToEnd, TheLogListTakesRecordsOfBothDateForms)
{
    const QString list = answer("<item channel=\"log\" noofdays=\"30\"/>");
    QXmlStreamReader xml("<r>" + list + "</r>");
    QStringList names;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("item"))
            names << xml.attributes().value("filename").toString();
    ASSERT_FALSE(xml.hasError()) << list.toStdString();
    EXPECT_EQ(names, (QStringList{"new-form.log", "older-form.log"})) << list.toStdString();
}

#endif

} // namespace
