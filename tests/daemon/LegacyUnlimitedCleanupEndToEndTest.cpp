// The cleanup of legacy unlimited accounts. Through the real daemon: at
// start-up the account last signed in at the profile, on an unlimited
// read-write plan, has the two files of ten that are gone from the
// computer deleted from the store and from its listing mirror, with the
// cleanup's own day-log record and upload. The profile is "nobody", a real
// local user. In process: which accounts the sweep takes.
#include "DaemonEndToEnd.h"
#include "MirrorStage.h"

#include "core/LegacyUnlimitedCleanup.h"
#include "db/Database.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "records/MirrorPathForms.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using MirrorStage::mirrorPaths;
using MirrorStage::readAll;
using MirrorStage::writeStaleMirror;

TEST(LegacyUnlimitedCleanupAccounts, OnlyAnUnlimitedReadWritePlanOfTheLastSignInIsCleaned)
{
    TestRoot root;
    const QString profile = QStringLiteral("lucprofile");
    const QString user = QStringLiteral("luc@example.com");
    const QString solvane = root.makeDir("/home/" + profile + "/.local/share/Solvane");
    const QString accounts = solvane + "/Accounts/" + user;
    ASSERT_TRUE(QDir().mkpath(accounts));
    struct Case {
        const char *lastUser, *plan, *access;
        bool cleaned;
    };
    const Case cases[] = {
        {"luc@example.com", "Unlimited", "ReadWrite", true},
        {"luc@example.com", "Unlimited", "ReadOnly", false},
        {"luc@example.com", "Limited", "ReadWrite", false},
        {"luc@example.com", "unlimited", "ReadWrite", false},
        {"other@example.com", "Unlimited", "ReadWrite", false},
        {"../luc@example.com", "Unlimited", "ReadWrite", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lastUser) + " " + c.plan + " " + c.access);
        ASSERT_TRUE(PropertyList::writeFile(solvane + "/LastUserLoginDetails.plist", QVariantMap{{"HavrelUserName", c.lastUser}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"plan_type", c.plan}, {"access_type", c.access}}));
        EXPECT_EQ(LegacyUnlimitedCleanup::accountToClean(profile), c.cleaned ? user : QString());
    }
    ASSERT_TRUE(QFile::remove(solvane + "/LastUserLoginDetails.plist"));
    EXPECT_EQ(LegacyUnlimitedCleanup::accountToClean(profile), QString());
}

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("lu@example.com");
const QString kComputer = QStringLiteral("Desk1");
constexpr uid_t kOwner = 65534;

class LegacyUnlimitedCleanupEndToEnd : public DaemonEndToEndFixture {
protected:
    LegacyUnlimitedCleanupEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}
    // switchedOn: the computer's folder is recorded with its switch on, or
    // only by name, as a sign-in leaves it (the backups go there all the same).
    void cleanUp(bool switchedOn);
};

TEST_F(LegacyUnlimitedCleanupEndToEnd, AtStartUpTheFilesGoneFromTheComputerLeaveTheAccount)
{
    cleanUp(true);
}

TEST_F(LegacyUnlimitedCleanupEndToEnd, AFolderNameRecordedWithoutItsSwitchIsWhereTheCleanupLooks)
{
    cleanUp(false);
}

void LegacyUnlimitedCleanupEndToEnd::cleanUp(bool switchedOn)
{
    const QString docs = home + "/docs";
    ASSERT_TRUE(QDir().mkpath(docs));
    QStringList files;
    for (int i = 0; i < 10; ++i)
        files << docs + QStringLiteral("/f%1.txt").arg(i);

    ScheduledBackupStage stage;
    const QString staged = prepareStage(stage, kUser, {docs}, {});
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    const QString serverFiles = stage.account + "/files/" + kComputer;

    // The last sign-in here was the legacy account, on its unlimited plan.
    const QString solvane = home + "/.local/share/Solvane";
    ASSERT_TRUE(PropertyList::writeFile(solvane + "/LastUserLoginDetails.plist", QVariantMap{{"HavrelUserName", kUser}}));
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/UserInfo.plist",
                                        QVariantMap{{"plan_type", "Unlimited"}, {"access_type", "ReadWrite"}, {"dedup", "off"}}));
    QVariantMap state{{"MultipleMacFolderName", kComputer}};
    if (switchedOn)
        state.insert("EnableMultipleMacBackupKey", "1");
    ASSERT_TRUE(PropertyList::writeFile(solvane + "/MultiplePCState.plist", QVariantMap{{kUser, state}}));
    ASSERT_TRUE(PropertyList::writeFile(solvane + "/AppDefaultSettings.plist",
                                        QVariantMap{{kUser, QVariantMap{{"mPercentageOfFiles", 50}}}}));
    // An earlier backup stored all ten and the mirror lists them; two have
    // gone from the computer since.
    const QString ldb = stage.accounts + "/LDB";
    const QString written = writeStaleMirror(stage.accounts, kUser, kComputer, serverFiles, files, {files.at(3), files.at(7)});
    ASSERT_TRUE(written.isEmpty()) << written.toStdString();
    for (QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);

    ASSERT_TRUE(startDaemon());
    const QString mirror = ldb + "/" + kUser + ".hv";
    const bool cleaned = waitFor([&] { return mirrorPaths(mirror).size() == 8; }, 120000);
    ASSERT_TRUE(cleaned) << mirrorPaths(mirror).join(",").toStdString();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(QFile::exists(serverFiles + files.at(i)), i != 3 && i != 7) << files.at(i).toStdString();

    // The cleanup's own day-log record and its record in the account's log folder.
    const QString dayLogs = solvane + "/SessionLogsNew/LOGXML";
    QString dayText;
    EXPECT_TRUE(waitFor([&] {
        for (const QString &day : QDir(dayLogs).entryList({"*.xml"}, QDir::Files))
            if (const QString text = readAll(dayLogs + "/" + day); text.contains("<optype>18</optype>")) {
                dayText = text;
                return true;
            }
        return false;
    }, 30000));
    // It tells the cleanup in its own words, never as a periodic cleanup.
    EXPECT_TRUE(dayText.contains("!!!Automatic Delete Operation - for file(s) / folder(s) that no longer exist on your "
                                 "computer!!!Delete Start Time : "))
        << dayText.toStdString();
    EXPECT_TRUE(dayText.contains("]]></lpath>    <files>2</files>\n    <filesinsync>0</filesinsync>\n")) << dayText.toStdString();
    // Its session log, written before that record, names each deleted
    // path in its own line form.
    QString session;
    for (QDirIterator it(solvane + "/SessionLogsNew/Archive Cleanup", QDir::Files); it.hasNext();)
        session += readAll(it.next());
    for (int i : {3, 7})
        EXPECT_TRUE(session.contains("Deleted: /" + kComputer + files.at(i) + "\n")) << session.toStdString();
    EXPECT_FALSE(session.contains("Deleted [")) << session.toStdString();
    EXPECT_TRUE(waitFor([&] {
        for (QDirIterator it(stage.account + "/files/backup_restore_logs_do_not_delete", QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            if (readAll(it.next()).contains("<optype>Delete</optype>"))
                return true;
        return false;
    }, 30000));
    daemon.stop();
    stage.service.stop();
    // What the utility reported of each item goes to the interactive
    // session log, not to the cleanup's own session log.
    const QString interactive = readAll(root.path() + "/var/log/solvane/InteractiveSession.log");
    for (int i : {3, 7})
        EXPECT_TRUE(interactive.contains("] File: /" + kComputer + files.at(i) + " \n")) << interactive.toStdString();
}

#endif

} // namespace
