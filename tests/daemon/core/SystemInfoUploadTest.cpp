// The account's system information: its one-line XML, and the file the
// mirror update writes and uploads through the utility stand-in.
#include "core/SystemInfoUpload.h"
#include "core/DaemonComposition.h"

#include "BackupAsUserSupport.h"
#include "ChannelTestSupport.h"
#include "ClassicServerStage.h"
#include "SvvornRuns.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "records/MirrorPathForms.h"
#include "registries/SecretFiles.h"
#include "foundation/SchedulerFiles.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the XML text by itself first, then runs the whole update for a storage account and for a
// classic account. Both update tests build a home and an account below a TestRoot, hand the files
// to the local user nobody, call the update, and compare the file in the home with the copy on the
// server's side. The log of the utility's runs shows how each upload was called. Account types and
// the settings table belong to the process, so they are changed before the update and put back
// afterwards.
TEST(SystemInfoXml, ValuesAreEscapedAndCountsKeepTheirOrder)
{
    struct Case {
        const char *what;
        QString quota, last;
        QVariantMap counts;
        // Only the count elements; the frame around them is the same for all rows and is added in
        // the comparison.
        QString body;
    };
    // A QVariantMap keeps its keys sorted, so walking through it would put AlreadyPresent first.
    // The expected order, with FileCount first, must therefore come from the builder. The second
    // row shows that a count may be given as text and that 0 is still written: only a missing key
    // leaves its element out.
    const QList<Case> cases{
        {"all counts, given out of order",
         "2 GB",
         "12/27/2026 10:00:00 PM",
         {{"AlreadyPresent", 2}, {"FailureCount", 1}, {"SuccessCount", 7}, {"FileCount", 10}},
         "<FileCount>10</FileCount><SuccessCount>7</SuccessCount><FailureCount>1</FailureCount>"
         "<AlreadyPresent>2</AlreadyPresent>"},
        {"a missing count leaves its element out", "1 KB", "x", {{"FileCount", "3"}, {"AlreadyPresent", 0}},
         "<FileCount>3</FileCount><AlreadyPresent>0</AlreadyPresent>"},
        {"markup in values stays text", "<a>&\"b\"", "</LastBackup><x>", {}, ""},
    };
    for (const Case &c : cases) {
        const QString xml = SystemInfoUpload::systemInfoXml(c.quota, c.last, c.counts);
        // The whole text is compared, including the single spaces between the elements.
        EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <machinedetails> <QuotaSize>" + c.quota.toHtmlEscaped()
                           + "</QuotaSize> <LastBackup>" + c.last.toHtmlEscaped() + "</LastBackup> " + c.body + "</machinedetails>")
            << c.what;
        // Reading the text back proves that the escaping is undone by an ordinary XML parser. The
        // spaces between elements are skipped, which leaves the quota and the last backup as the
        // first two texts.
        QXmlStreamReader reader(xml);
        QStringList texts;
        while (!reader.atEnd())
            if (reader.readNext() == QXmlStreamReader::Characters && !reader.isWhitespace())
                texts << reader.text().toString();
        // The loop also ends at a parse error, so this check is what tells a complete document
        // from a broken one.
        EXPECT_FALSE(reader.hasError()) << c.what;
        EXPECT_EQ(texts.value(0), c.quota) << c.what;
        EXPECT_EQ(texts.value(1), c.last) << c.what;
    }
}

#if defined(SVVORN_STANDIN)

TEST(SystemInfoUpload, TheLastBackupsSummaryGoesToTheAccountsLogFolder)
{
    // Handing files to another user needs root, and the number 65534 is written out in the calls
    // below, so any other uid for nobody would make the ownership checks meaningless.
    const std::optional<uid_t> nobody = Processes::uidForUserName("nobody");
    if (::geteuid() != 0 || !nobody || *nobody != 65534)
        GTEST_SKIP() << "needs root and the local user nobody (uid 65534)";
    TestRoot root;
    const QString profile = "nobody", user = "info@example.com", computer = "Office_MAC";
    // The upload runs as nobody, who must be able to pass through the test's top folder.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
    QString account;
    // Returns the local accounts folder and fills account with the folder on the store's side,
    // where the uploaded file is looked for later.
    const QString accounts = writeStandinAccount(root.path(), profile, "store1.example", user, "secret-pw", &account);
    ASSERT_FALSE(accounts.isEmpty());
    // Taken before the type is set, so that the last line of the test can put the earlier state
    // back.
    const QHash<QString, UserAccountType> savedTypes = UserDS::userDsObject()->userNameType();
    UserDS::userDsObject()->setUserType(UserAccountType::Storage, user, profile);
    const QString home = root.file("/home/" + profile);
    // This gives the account its computer name, "Office_MAC", which selects the rows counted for
    // the quota. The upload folder drops the suffix and is called "Office".
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/MultiplePCState.plist",
                                        QVariantMap{{user, QVariantMap{{"MultipleMacFolderName", computer}}}}));
    ASSERT_TRUE(QDir().mkpath(accounts + "/LDB"));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/LDB/Details.plist", QVariantMap{{"Account Type", true}}));
    {
        // 3,000 bytes below this computer's folder, and a row of another.
        SVDatabaseWrapper db;
        ASSERT_TRUE(db.initializeDatabaseAtPath(accounts + "/LDB", user, true));
        // Each row has 1500 bytes. The two below "/Office_MAC" add up to 3000, while counting
        // "/Other/x.txt" as well would give 4500 and a different quota text.
        for (const char *path : {"/Office_MAC/home/nobody/a.txt", "/Office_MAC/home/nobody/b.txt", "/Other/x.txt"})
            ASSERT_TRUE(db.insertRecord({MirrorPathForms::mirrorForm(path, true), "d", 1500, "NA", "NA", false, "older", "NA"}, true));
        db.unInitializeDatabase();
    }
    const QString uploadFolder = home + "/.local/share/Solvane/Root/" + user + "/SessionUpload/Office";
    ASSERT_TRUE(QDir().mkpath(uploadFolder));
    // Everything created below the home so far belongs to root, so this has to follow the folder
    // set-up. lchown changes a link itself and not its target. Files written later name their
    // owner directly.
    for (QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534), 0);
    // The upload runs as the profile's user, as the daemon sets it up: its
    // secrets in a folder of the user's below the daemon's, into the
    // account's folder of the store.
    ASSERT_TRUE(SecretFiles::prepareBaseFolder(QStringLiteral("UtilitySecretsFolder"), 0711));
    ASSERT_TRUE(handStoreAccountToOwner(account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), 65534));

    // No backup has reported yet: nothing is written or sent.
    EXPECT_TRUE(SystemInfoUpload::update(DaemonComposition::processContext().operations(), profile, user).file.isEmpty());
    EXPECT_FALSE(QFile::exists(uploadFolder + "/Office.xml"));

    ASSERT_TRUE(SchedulerFiles::writeUserFile(uploadFolder + "/BackupTime.txt", "12/27/2026 10:00:00 PM", 65534));
    // FailureCount is left out here, so the expected XML further down has no element for it.
    ASSERT_TRUE(SchedulerFiles::writeUserFile(
        uploadFolder + "/FileCountInfo.plist",
        PropertyList::toData(QVariantMap{{"FileCount", 4}, {"SuccessCount", 4}, {"AlreadyPresent", 0}}), 65534));
    const SystemInfoUpload::Result result = SystemInfoUpload::update(DaemonComposition::processContext().operations(), profile, user);
    EXPECT_EQ(result.file, uploadFolder + "/Office.xml");
    EXPECT_TRUE(result.uploaded);
    QFile written(uploadFolder + "/Office.xml");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray xml = written.readAll();
    // The quota is the formatted form of 3000 bytes, the sum of this computer's two rows.
    EXPECT_EQ(QString::fromUtf8(xml),
              SystemInfoUpload::systemInfoXml(HVUtility::formatedFileSizeAsString(3000.0), "12/27/2026 10:00:00 PM",
                                              {{"FileCount", 4}, {"SuccessCount", 4}, {"AlreadyPresent", 0}}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(written.fileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    // No permission bit may be set for the group or for others.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // "_MAC" is not part of the server's folder name.
    QFile sent(account + "/files/backup_restore_logs_do_not_delete/Office/Office.xml");
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly)) << sent.fileName().toStdString();
    // The server's copy must match the local file byte for byte.
    EXPECT_EQ(sent.readAll(), xml);

    // "--encode" only once the account's key is stored in its encoded
    // form; the password file either way.
    const QString store = root.file("/var/lib/solvane-standin/store");
    // Reads the log anew at every call, so it gives the latest run. With an empty log it returns
    // an empty list, and the password file check below would then fail.
    const auto lastLine = [&] { return svvornRuns(store).value(svvornRuns(store).size() - 1); };
    EXPECT_FALSE(lastLine().contains("--encode")) << lastLine().join(' ').toStdString();
    EXPECT_EQ(lastLine().filter(QRegularExpression("^--password-file=")).size(), 1);
    ASSERT_TRUE(QDir().mkpath(accounts + "/Keys"));
    // The folder was just made by root, after the earlier change of owner, so it is handed over
    // separately.
    ASSERT_EQ(::chown(QFile::encodeName(accounts + "/Keys").constData(), 65534, 65534), 0);
    ASSERT_TRUE(SchedulerFiles::writeUserFile(accounts + "/Keys/EncKeyENCL", "encoded key", 65534));
    EXPECT_TRUE(SystemInfoUpload::update(DaemonComposition::processContext().operations(), profile, user).uploaded);
    EXPECT_TRUE(lastLine().contains("--encode")) << lastLine().join(' ').toStdString();
    EXPECT_EQ(lastLine().filter(QRegularExpression("^--password-file=")).size(), 1);

    // While the support marker exists the file is written, nothing sent.
    const qsizetype runs = svvornRuns(store).size();
    const QString marker = root.writeFile("/var/lib/solvane/SupportMode", "");
    const SystemInfoUpload::Result marked = SystemInfoUpload::update(DaemonComposition::processContext().operations(), profile, user);
    EXPECT_EQ(marked.file, uploadFolder + "/Office.xml");
    EXPECT_FALSE(marked.uploaded);
    EXPECT_EQ(svvornRuns(store).size(), runs) << "the utility ran under the support marker";
    // With the marker gone, the link in the next step is the only thing that differs from a normal
    // update.
    ASSERT_TRUE(QFile::remove(marker));

    // A link in place of the backup time is not followed.
    ASSERT_TRUE(QFile::remove(uploadFolder + "/BackupTime.txt"));
    ASSERT_TRUE(QFile::link(root.writeFile("/etc/secret", "root only"), uploadFolder + "/BackupTime.txt"));
    ASSERT_TRUE(QFile::remove(uploadFolder + "/Office.xml"));
    // An empty file name means that the update gave up before writing the summary, as it does when
    // no backup has reported.
    EXPECT_TRUE(SystemInfoUpload::update(DaemonComposition::processContext().operations(), profile, user).file.isEmpty());
    UserDS::userDsObject()->setUserNameType(savedTypes);
}

// A classic account has no storage service: its summary goes by rsync into
// its module, signed in with its rsync login, the password in the child's
// environment only.
TEST(SystemInfoUpload, AClassicAccountsSummaryGoesByRsyncIntoItsModule)
{
    const std::optional<uid_t> nobody = Processes::uidForUserName("nobody");
    if (::geteuid() != 0 || !nobody || *nobody != 65534)
        GTEST_SKIP() << "needs root and the local user nobody (uid 65534)";
    if (const QString skip = ClassicServerStage::skipReason(); !skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    TestRoot root;
    // The password contains a space, so it must reach the server in one piece for the sign-in to
    // work.
    const QString profile = "nobody", user = "classic@example.com", login = "classic1", password = "classic-pw 7";
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
    const QString store = root.makeDir("/var/lib/solvane-standin/store");
    // The log is made in advance and handed to nobody below, because with mode 0600 only its owner
    // can add the run to it.
    ASSERT_TRUE(writeFileWithMode(store + "/runs.jsonl", QByteArray(), 0600));
    // The upload runs as the profile's user, who logs its run.
    ASSERT_TRUE(SecretFiles::prepareBaseFolder(QStringLiteral("UtilitySecretsFolder"), 0711));
    ASSERT_EQ(::chown(QFile::encodeName(store + "/runs.jsonl").constData(), 65534, 65534), 0);
    ClassicServerStage stage;
    // The stage answers with an error text; an empty one means that the server is running.
    const QString started = stage.start(root.makeDir("/classic-server"), login, password);
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    // The server's plain rsync port, as the deployment settings give it.
    QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(0)).toMap();
    table.insert("RsyncDirectPort", QString::number(stage.rsyncPort));
    ASSERT_TRUE(PropertyList::writeFile(root.file("/settings-table.plist"), table));
    // Has to be loaded before the update, which takes the port from it.
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(root.file("/settings-table.plist")));
    // The account's module keeps the logs' top folder (rsync makes only the
    // last folder of a destination).
    ASSERT_TRUE(QDir().mkpath(stage.module + "/backup_restore_logs_do_not_delete"));

    const QString home = root.file("/home/" + profile);
    ASSERT_FALSE(writeClassicAccount(home, user, login, password, "Desk").isEmpty());
    const QHash<QString, UserAccountType> savedTypes = UserDS::userDsObject()->userNameType();
    UserDS::userDsObject()->setUserType(UserAccountType::Rsync, user, profile);
    const QString uploadFolder = home + "/.local/share/Solvane/Root/" + user + "/SessionUpload/Desk";
    ASSERT_TRUE(QDir().mkpath(uploadFolder));
    for (QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534), 0);
    // Only the backup time is written, without a file of counts. The upload is still expected to
    // succeed.
    ASSERT_TRUE(SchedulerFiles::writeUserFile(uploadFolder + "/BackupTime.txt", "12-27-2026 10:00:00", 65534));

    const SystemInfoUpload::Result result = SystemInfoUpload::update(DaemonComposition::processContext().operations(), profile, user);
    // Both shared states are put back before the first check, so that an ASSERT which leaves the
    // test early cannot pass them on to later tests.
    SettingsKeyTable::reset();
    UserDS::userDsObject()->setUserNameType(savedTypes);
    EXPECT_TRUE(result.uploaded);
    QFile written(uploadFolder + "/Desk.xml");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    QFile sent(stage.module + "/backup_restore_logs_do_not_delete/Desk/Desk.xml");
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly)) << sent.fileName().toStdString();
    EXPECT_EQ(sent.readAll(), written.readAll());

    QFile log(store + "/runs.jsonl");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Without the trimming, the newline at the end of the log would give an additional empty entry
    // and the count of one run would be wrong.
    const QList<QByteArray> runs = log.readAll().trimmed().split('\n');
    ASSERT_EQ(runs.size(), 1);
    const QJsonObject run = QJsonDocument::fromJson(runs.first()).object();
    QStringList line;
    for (const QJsonValue &v : run.value("arguments").toArray())
        line << v.toString();
    // The name of the list file is not known in advance, so it is taken from the arguments
    // themselves. If the option is missing this is empty, and the comparison below fails.
    const QString list = line.filter(QRegularExpression("^--files-from=")).value(0);
    // The order counts as well: the options, the list of files, the source folder, the port and
    // then the destination. The double colon addresses a module of an rsync daemon, and the path
    // after it leads to this computer's log folder.
    EXPECT_EQ(line, (QStringList{"--relative", "-z", "--compress", "-v", "-t", "--inplace", "--bwlimit=32765", "--timeout=900",
                                 "--progress", "--block-size=30720", list, uploadFolder,
                                 QStringLiteral("--port=%1").arg(stage.rsyncPort),
                                 login + "@127.0.0.1::havrel/backup_restore_logs_do_not_delete/Desk/"}))
        << line.join(' ').toStdString();
    QStringList environment;
    for (const QJsonValue &v : run.value("env").toArray())
        environment << v.toString();
    // The log holds the names of the variables, so this proves that the password was handed over
    // this way without showing its value.
    EXPECT_TRUE(environment.contains("RSYNC_PASSWORD"));
    // The daemon's own environment must stay free of it, or later children would inherit it.
    EXPECT_FALSE(qEnvironmentVariableIsSet("RSYNC_PASSWORD"));
    // Neither the password's text nor the options for a password file or a private key may appear
    // among the arguments.
    for (const QString &argument : line)
        EXPECT_FALSE(argument.contains(password) || argument.startsWith("--password-file=") || argument.startsWith("--pvt-key="))
            << argument.toStdString();
}

#endif

} // namespace
