// The engine argument table (with its restore values) and the
// per-slice engine argument array. Golden files under
// tests/daemon/fixtures/engine_args_*.txt pin, per case, the argument set
// in row order, the finished argument list and (restores) the slice list
// as the utility then sees it. Rewrite them with SOLVANE_UPDATE_GOLDEN=1.
#include "utility/PathList.h"
#include "records/EngineArgumentArray.h"
#include "records/EngineArgumentTable.h"

#include "foundation/DaemonSupportFileManager.h"
#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include "RegistryGolden.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

namespace {

using Table = EngineArgumentTable;
using Array = EngineArgumentArray;
using OpType = Table::OperationType;
using Detailed = Table::DetailedType;
using Server = Table::ServerType;
using Start = Table::StartType;

// These two texts occur nowhere else in the test data, so finding either one in an argument list
// or a set value proves that a secret was passed as text and not by file path.
const char kPassword[] = "pw-SECRET-7f3a";
const char kPrivateKey[] = "pvt-SECRET-91c2";

// A file that cannot be opened reads as a null string, which compares equal to an empty one. Tests
// that care about the difference between missing and empty ask QFileInfo::exists() as well.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Creates missing parent folders and replaces earlier content. The ASSERT inside returns from this
// helper only: the calling test goes on with the failure recorded. No line feed is added, so the
// text given is exactly what lies on disk.
void writeText(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Keeps the permission bits together with set-id and sticky bits. A path that cannot be examined
// gives 0, which fails a comparison with 0600 or 0700 just as a wrong mode does. stat() follows
// links, so the mode is that of the target.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(0);
}

SolvaneUserData account()
{
    SolvaneUserData u;
    u.setUserName("Alice@Example.com");
    u.setLoggedUserName("AliceRsync");
    u.setVornServerIP("vorn.example.net");
    u.setPort("--port=443");
    u.setEncodedPwd(kPassword);
    u.setEncodedPrivKey(kPrivateKey);
    u.setMpcName("BobsMac");
    u.setDeviceID("DEV-1234");
    return u;
}

// Looks a value up by row, going through the key text because the set is keyed by text and not by
// row number.
QString option(const EngineArgumentSet &set, int row)
{
    return set.value(Table::key(row));
}

// Shared set-up for the table and array tests. backup() or restore() gives the inputs from which
// the table builds an argument set, and context() gives the matching per-slice data for the array.
// The two are filled separately, so a test that changes the account, server type or destination in
// one has to consider the other too. golden() turns the results into stable text and
// expectGolden() compares it.
class EngineArguments : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        // Each path setting gets the value "/T/" plus its own key, so an expected path names the
        // setting it came from: ExecuterPathVorn resolves to "/T/ExecuterPathVorn" below the test
        // root.
        QVariantMap table;
        for (const char *k : {"ExecuterPathVorn", "ExecuterPathDedupVorn", "RuntimeSecretsFolder",
                              "InteractiveTraceFilePath", "DaemonTraceFilePath"})
            table.insert(QString::fromLatin1(k), QStringLiteral("/T/%1").arg(QLatin1String(k)));
        // The checksum files lie in the profile's home, as the built-in
        // table has them: root only touches them below that home.
        table.insert("EncKeyPath", "~/T/Keys/%@/EncKey");
        table.insert("RootUserFolder", "~/T/Root/%@");
        // The port used once TLS is turned off; argumentsWhenSSLIsDisabled() is expected to give
        // "--port=65368" from it.
        table.insert("RsyncDirectPort", "65368");
        const QString tablePath = root.path() + "/table.plist";
        ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));
        // The closing slash matters: file names such as "File_0", "HVThrottle" and "intCancel" are
        // appended directly to the folder text, here and in the expected options.
        backupFolder = root.makeDir("/ops/Operation/Backup") + "/";
        restoreFolder = root.makeDir("/ops/Operation/Restore") + "/";
    }
    // The settings table is static state shared by the whole process, so it is dropped after each
    // test. This also removes a second table that a test loaded in place of the one from SetUp().
    void TearDown() override { SettingsKeyTable::reset(); }

    // Inputs for a backup that needs no further change to be valid. A local backup targets a
    // mounted folder, the other types the computer name. "--proxy=" is the empty proxy option and
    // leaves the set without a proxy.
    Table::BackupInputs backup(OpType type, Server server)
    {
        Table::BackupInputs in;
        in.user = account();
        in.operationType = type;
        in.serverType = server;
        in.destinationForEngine = type == OpType::LocalBackup ? QStringLiteral("/media/bob/Backups") : QStringLiteral("BobsMac");
        in.supportFolder = backupFolder;
        in.throttleFile = backupFolder + "HVThrottle";
        in.proxyArgument = "--proxy=";
        return in;
    }

    // Inputs for a restore. Here the destination text is the place on the server or disk to
    // restore from, while restoreDestinationPath is where the files end up. An online restore
    // starts at "/", a local one at the account's folder on the backup disk.
    Table::RestoreInputs restore(OpType type, Server server)
    {
        Table::RestoreInputs in;
        in.user = account();
        in.operationType = type;
        in.serverType = server;
        in.destinationForEngine = type == OpType::LocalRestore ? QStringLiteral("/media/bob/Backups/SolvaneLocal/Alice@Example.com")
                                                               : QStringLiteral("/");
        // Only the path is formed here. A test that really writes restored files creates the
        // folder itself.
        in.restoreDestinationPath = root.file("/home/bob/Restored");
        in.operationFolder = restoreFolder;
        in.throttleFile = restoreFolder + "HVThrottle";
        in.proxyArgument = "--proxy=";
        return in;
    }

    // The array's half of a case. The user is a fresh account(), so changes made to the user of
    // the backup or restore inputs do not reach it; the TLS restore test has to set the flag on
    // both.
    Array::Context context(OpType type, Detailed detailed, Server server, const QString &destination)
    {
        Array::Context c;
        c.operationType = type;
        c.detailedType = detailed;
        c.serverType = server;
        c.destinationForEngine = destination;
        c.user = account();
        c.userAtServerArgument = "alice@example.com@vorn.example.net::home";
        // The operation folder decides where the slice lists are looked for, so it must follow the
        // operation type in the same way as the folders given by backup() and restore().
        const bool isBackup = type == OpType::OnlineBackup || type == OpType::LocalBackup;
        c.operationFolder = isBackup ? backupFolder : restoreFolder;
        return c;
    }

    // The golden lines of one case: the set, the list, and for restores
    // the slice list after the build; machine-specific paths normalised.
    QStringList golden(const EngineArgumentSet &set, const QStringList &argv, const QString &listAfter = QString(),
                       bool withList = false)
    {
        QStringList lines;
        lines << "# argument set (row order)";
        lines << set.describe();
        lines << "# argument list";
        for (qsizetype i = 0; i < argv.size(); ++i)
            lines << QStringLiteral("%1 %2").arg(i + 1, 2).arg(argv.at(i));
        // A separate flag and not a test for an empty text, so that a slice list left empty by the
        // build still gets its heading in the golden file.
        if (withList) {
            lines << "# slice list after the build";
            // Every line ends with a line feed, the last one too.
            EXPECT_TRUE(listAfter.isEmpty() || listAfter.endsWith('\n')) << listAfter.toStdString();
            for (const QString &l : PathList::lines(listAfter))
                lines << QStringLiteral("| ") + l;
        }
        // section('=', 1) takes everything after the first equals sign, so
        // "--password-file=/a/b=c" gives "/a/b=c" whole. An option without a value gives an empty
        // text, which the loop below skips.
        const QString passwordFile = option(set, Table::MPasswordFileArgument).section('=', 1);
        const QString keyFile = option(set, Table::MPrivateKeyArgument).section('=', 1);
        const QString proxyFile = set.value(Table::proxyPasswordFileKey()).section('=', 1);
        // The order of replacements counts. The secret files lie below the test root in freshly
        // named folders, so their full paths must go first; with the root replaced before them
        // they would no longer match, and the changing folder names would stay in the text.
        for (QString &l : lines) {
            // The check for an empty path is needed because QString::replace() with an empty
            // search text inserts the replacement around every character of the line.
            if (!proxyFile.isEmpty())
                l.replace(proxyFile, "<proxy-password-file>");
            if (!passwordFile.isEmpty())
                l.replace(passwordFile, "<password-file>");
            if (!keyFile.isEmpty())
                l.replace(keyFile, "<pvt-key-file>");
            l.replace(root.path(), "<root>");
        }
        return lines;
    }

    // The name is the part of the golden file's name after "engine_args_". An empty difference
    // means a match. EXPECT is used so that the direct checks after the call still run and report
    // when the golden text differs.
    void expectGolden(const QString &name, const QStringList &lines)
    {
        const QString diff = compareWithGolden("daemon/fixtures/engine_args_" + name + ".txt", lines);
        EXPECT_TRUE(diff.isEmpty()) << name.toStdString() << "\n" << diff.toStdString();
    }

    // The account's reference checksum files, as the application writes
    // them after a sign-in, and the stored key file.
    void writeReferenceChecksums(Daemon::DaemonSupportFileManager &reg, const QString &keyText)
    {
        // Both paths are derived from the profile and account names held by reg, so these must be
        // set before this helper is called.
        const QString keyFile = Table::offlineKeyFilePath(reg);
        writeText(keyFile, keyText);
        // The reference is the checksum of the file's content, so the key file has to be on disk
        // first. For the account it is the checksum of the name itself.
        // createTempFileForOfflineLogin() later writes the counterparts, and
        // validateCheckSumsFiles() compares each pair.
        writeText(keyFile + ".chk", HVUtility::md5HashOfFilePath(keyFile));
        const QString userFolder = reg.pathForApplicationFile(DaemonFileCode::RootUserFolder);
        writeText(userFolder + "/Alice@Example.com.chk", HVUtility::md5HashOfString("Alice@Example.com"));
    }

    TestRoot root;
    QString backupFolder;
    QString restoreFolder;
};

// Searches inside each argument and not for equality, so a secret joined to an option name, as in
// "--option=secret", is found too.
bool containsSecretText(const QStringList &argv)
{
    for (const QString &a : argv) {
        if (a.contains(QLatin1String(kPassword)) || a.contains(QLatin1String(kPrivateKey)))
            return true;
    }
    return false;
}

} // namespace

// ---- The table ---------------------------------------------------------------

TEST_F(EngineArguments, TheFortyOneRowsInTheirOrder)
{
    QStringList lines;
    for (int row = 0; row < Table::RowCount; ++row) {
        lines << QStringLiteral("%1\t%2\t%3").arg(row).arg(Table::optionText(row), Table::key(row));
        // The round trip also proves that the option texts are distinct: if two rows shared one,
        // keyForOption() could return only one of their keys and the other row would fail here.
        EXPECT_EQ(Table::keyForOption(Table::optionText(row)), Table::key(row)) << row;
        EXPECT_EQ(Table::rowOfKey(Table::key(row)), row);
    }
    expectGolden("table", lines);
    EXPECT_EQ(Table::RowCount, 41);
    // The valid rows are 0 to 40, so 41 is the first one past the end and -1 the first one before
    // the start. Unknown rows and options give a null text, an unknown key gives -1.
    EXPECT_TRUE(Table::optionText(41).isNull());
    EXPECT_TRUE(Table::key(-1).isNull());
    EXPECT_TRUE(Table::keyForOption("--nothing").isNull());
    EXPECT_EQ(Table::rowOfKey("MXmlOutputArgument"), -1); // the key keeps its misspelling
    EXPECT_EQ(Table::keyForOption("--xml-output"), "MXmlOutputrgument");
    EXPECT_EQ(Table::keyForOption("ruzPath"), "MRuzPath");
    EXPECT_EQ(Table::key(Table::Mbwlimit), "Mbwlimit");
}

// ---- Golden cases ---------------------------------------------------------------

TEST_F(EngineArguments, GoldenStorageOnlineBackup)
{
    const EngineArgumentSet set = Table::setBackupArguments(backup(OpType::OnlineBackup, Server::Storage));
    Array array(context(OpType::OnlineBackup, Detailed::OnlineBackupOp, Server::Storage, "BobsMac"), set);
    const QStringList argv = array.argumentsWithInputFileIndex(0);
    expectGolden("storage_online_backup", golden(set, argv));
    // Device id, nick name and seek id belong to dedup accounts; the dedup case below expects all
    // three with otherwise similar inputs.
    EXPECT_FALSE(set.contains("MDeviceIdArgument"));
    EXPECT_FALSE(set.contains("MNickNameArgument"));
    EXPECT_FALSE(set.contains("MSeekIdArgument"));
    // The utility comes first because the caller starts argv.first() with the rest as its
    // arguments. The list closes with the source root "/", the port and the target, in that order.
    EXPECT_EQ(argv.first(), root.file("/T/ExecuterPathVorn"));
    EXPECT_EQ(argv.last(), "alice@example.com@vorn.example.net::home/BobsMac");
    EXPECT_EQ(argv.at(argv.size() - 2), "--port=443");
    EXPECT_EQ(argv.at(argv.size() - 3), "/");
}

TEST_F(EngineArguments, GoldenDedupOnlineBackup)
{
    // The server type selects the dedup utility and the dedup options. Slice index 3 is used so
    // that the golden list shows the index carried into the file names, for example "File_3".
    Table::BackupInputs in = backup(OpType::OnlineBackup, Server::Dedup);
    in.accountType = UserAccountType::DedupBySettings;
    const EngineArgumentSet set = Table::setBackupArguments(in);
    Array array(context(OpType::OnlineBackup, Detailed::OnlineBackupOp, Server::Dedup, "BobsMac"), set);
    const QStringList argv = array.argumentsWithInputFileIndex(3);
    expectGolden("dedup_online_backup", golden(set, argv));
    EXPECT_TRUE(argv.contains("--seekid"));
    EXPECT_TRUE(argv.contains("--device-id=DEV-1234"));
    EXPECT_TRUE(argv.contains("--nick-name=BobsMac"));
    EXPECT_EQ(argv.first(), root.file("/T/ExecuterPathDedupVorn"));
    // No destination after "::home" for dedup accounts.
    EXPECT_EQ(argv.last(), "alice@example.com@vorn.example.net::home");
}

TEST_F(EngineArguments, GoldenLocalBackupWithGoodAndBadChecksumFiles)
{
    // The array's callback below holds a reference to this object, so it is declared before the
    // array and outlives it. Its two names select the key and checksum paths.
    Daemon::DaemonSupportFileManager reg;
    reg.setProfileName("bob");
    reg.setSolvaneUserName("Alice@Example.com");
    writeReferenceChecksums(reg, "the stored key");

    Table::BackupInputs in = backup(OpType::LocalBackup, Server::Storage);
    const EngineArgumentSet set = Table::setBackupArguments(in);
    Array::Context c = context(OpType::LocalBackup, Detailed::LocalBackupOp, Server::Storage, "/media/bob/Backups");
    // The array calls this during each build and not once at construction. That is what lets two
    // slices of the same array differ below after the key file has changed in between.
    c.validateCheckSumsFiles = [&reg] { return Table::validateCheckSumsFiles(reg, "Alice@Example.com"); };
    Array array(c, set);

    // Must run before the list is built: validation compares the temporary checksum files written
    // here with the reference files, and without them it fails and the slice loses its local-key
    // option.
    Table::createTempFileForOfflineLogin(OpType::LocalBackup, reg, "Alice@Example.com");
    ASSERT_TRUE(Table::validateCheckSumsFiles(reg, "Alice@Example.com"));
    const QStringList good = array.argumentsWithInputFileIndex(0);
    expectGolden("local_backup_good_checksums", golden(set, good));
    EXPECT_TRUE(good.contains("--def-local=0"));
    // A local backup carries no timeout, unlike the online ones, which have "--timeout=900".
    EXPECT_FALSE(good.contains("--timeout=900"));
    EXPECT_EQ(good.last(), "alice@example.com@vorn.example.net::home/media/bob/Backups");

    // The key file changes: the next slice runs without the local-key option.
    writeText(Table::offlineKeyFilePath(reg), "another key");
    // Recomputes the temporary checksum from the changed key. The reference file still holds the
    // checksum of "the stored key", so the pair no longer agrees and validation fails for this
    // slice.
    Table::createTempFileForOfflineLogin(OpType::LocalBackup, reg, "Alice@Example.com");
    const QStringList bad = array.argumentsWithInputFileIndex(1);
    expectGolden("local_backup_bad_checksums", golden(set, bad));
    for (const QString &a : bad)
        EXPECT_FALSE(a.startsWith("--def-local=")) << a.toStdString();
    // The option is taken out entirely and not left with an empty value, so the list is shorter by
    // exactly one entry and everything else stays.
    EXPECT_EQ(bad.size(), good.size() - 1);
    // The set itself keeps the option: only that slice's list lost it.
    EXPECT_EQ(option(array.engineArguments(), Table::MNoAuthArgument), "--def-local=0");
}

TEST_F(EngineArguments, GoldenRestoreWithTheRootLineMarker)
{
    const EngineArgumentSet set = Table::setRestoreArguments(restore(OpType::OnlineRestore, Server::Storage));
    Array array(context(OpType::OnlineRestore, Detailed::OnlineRestoreOp, Server::Storage, "/"), set);
    // The array reads the list for slice index n from "File_n" in the operation folder, so it has
    // to be written before argumentsWithInputFileIndex() is called.
    const QString list = restoreFolder + "File_0";
    writeText(list, Array::rootLineMarker() + "\n/Users/bob/a.txt\n/Users/bob/Docs/b.txt");
    const QStringList argv = array.argumentsWithInputFileIndex(0);
    expectGolden("restore_marker_root", golden(set, argv, readAll(list), true));
    // The first line tells how the remaining ones are meant. With the marker they are full paths
    // from the server's root and the option is "--no-relative"; with a folder as first line they
    // are relative to it and the option is "--relative".
    EXPECT_TRUE(argv.contains("--no-relative"));
    EXPECT_FALSE(argv.contains("--relative"));
    EXPECT_EQ(argv.at(argv.size() - 2), "alice@example.com@vorn.example.net::home//");
    EXPECT_EQ(argv.last(), root.file("/home/bob/Restored"));
    // The header line is gone because the utility reads each line of this file as an entry to
    // restore. The last entry had no line feed when written and has one after the rewrite.
    EXPECT_EQ(readAll(list), "/Users/bob/a.txt\n/Users/bob/Docs/b.txt\n");
}

// The restore list's header is read and the rest written back in the
// operation folder, which lies in the user's home: when a folder on the way
// has become a link since the set-up, neither happens, and the slice runs
// nothing.
TEST_F(EngineArguments, ARestoreListIsNeitherReadNorRewrittenThroughALink)
{
    const EngineArgumentSet set = Table::setRestoreArguments(restore(OpType::OnlineRestore, Server::Storage));
    Array::Context c = context(OpType::OnlineRestore, Detailed::OnlineRestoreOp, Server::Storage, "/");
    // The folder from which the path to the list is followed. "Operation" and "Restore" lie below
    // it, so a link in place of either is noticed.
    c.trustedBase = root.file("/ops");
    Array array(c, set);
    const QString outside = root.makeDir("/elsewhere/Restore");
    const QByteArray text = (Array::rootLineMarker() + "\n/Users/bob/a.txt").toUtf8();
    // A complete and valid list waits behind the link. An empty result below therefore comes from
    // refusing the link and not from a missing file.
    writeText(outside + "/File_0", QString::fromUtf8(text));
    // The real folder has to go first, as symlink() fails when the name is already taken. After
    // this the path "/ops/Operation/Restore/File_0" leads to the list under "/elsewhere".
    ASSERT_TRUE(QDir(root.file("/ops/Operation")).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(root.file("/elsewhere")).constData(),
                        QFile::encodeName(root.file("/ops/Operation")).constData()),
              0);

    EXPECT_TRUE(array.argumentsWithInputFileIndex(0).isEmpty());
    // Compares bytes: a build that followed the link would have removed the marker line and added
    // a final line feed.
    EXPECT_EQ(readAll(outside + "/File_0").toUtf8(), text);
}

TEST_F(EngineArguments, GoldenRestoreWithFolderRoots)
{
    const EngineArgumentSet set = Table::setRestoreArguments(restore(OpType::OnlineRestore, Server::Dedup));
    // Both slices use the same array, which must keep a root folder per slice index: the second
    // list's "/Users/bob/Pictures/2023" must not replace the first one's.
    Array array(context(OpType::OnlineRestore, Detailed::OnlineRestoreSearchOp, Server::Dedup, "/"), set);
    const QString list0 = restoreFolder + "File_0";
    const QString list1 = restoreFolder + "File_1";
    writeText(list0, "/Users/bob/Documents\nreport.pdf\nnotes/todo.txt");
    writeText(list1, "/Users/bob/Pictures/2023\nbeach.jpg");
    const QStringList argv0 = array.argumentsWithInputFileIndex(0);
    const QStringList argv1 = array.argumentsWithInputFileIndex(1);
    QStringList lines = golden(set, argv0, readAll(list0), true);
    // The set is the same for both slices, so its lines are cut from the second block. golden()
    // starts with one heading and then set.describe(), so skipping size() + 1 lines leaves the
    // text from "# argument list" on.
    lines << "# second slice" << golden(set, argv1, readAll(list1), true).mid(set.describe().size() + 1);
    expectGolden("restore_folder_roots", lines);
    EXPECT_TRUE(argv0.contains("--relative"));
    EXPECT_FALSE(argv0.contains("--no-relative"));
    // The source is put together from the base "::home", the destination "/", the list's first
    // line and a closing slash: "::home" + "/" + "/Users/bob/Documents" + "/". The double slash is
    // thus expected.
    EXPECT_EQ(argv0.at(argv0.size() - 2), "alice@example.com@vorn.example.net::home//Users/bob/Documents/");
    EXPECT_EQ(argv1.at(argv1.size() - 2), "alice@example.com@vorn.example.net::home//Users/bob/Pictures/2023/");
    // In this case the files go into a subfolder named after the computer, so the last argument is
    // the restore folder plus "/BobsMac/".
    EXPECT_EQ(argv0.last(), root.file("/home/bob/Restored") + "/BobsMac/");
    EXPECT_EQ(readAll(list0), "report.pdf\nnotes/todo.txt\n");
    EXPECT_EQ(readAll(list1), "beach.jpg\n");
}

TEST_F(EngineArguments, GoldenLocalRestore)
{
    Daemon::DaemonSupportFileManager reg;
    reg.setProfileName("bob");
    reg.setSolvaneUserName("Alice@Example.com");
    writeReferenceChecksums(reg, "the stored key");
    Table::RestoreInputs in = restore(OpType::LocalRestore, Server::Storage);
    // A default-key account turns the local-key option into "--def-local=1"; the local backup case
    // above, without this flag, has "--def-local=0".
    in.user.setIsDefaultKeyAccount(true);
    const EngineArgumentSet set = Table::setRestoreArguments(in);
    // The destination is taken from the inputs so that the array and the set speak of the same
    // folder. The array needs it again because it forms the source text anew for each slice.
    Array::Context c = context(OpType::LocalRestore, Detailed::LocalRestoreOp, Server::Storage, in.destinationForEngine);
    c.validateCheckSumsFiles = [&reg] { return Table::validateCheckSumsFiles(reg, "Alice@Example.com"); };
    Array array(c, set);
    // Local restores need the temporary checksum files just as local backups do. Without this call
    // "--def-local=1" would be dropped from the list.
    Table::createTempFileForOfflineLogin(OpType::LocalRestore, reg, "Alice@Example.com");
    const QString list = restoreFolder + "File_0";
    writeText(list, "//\n/Users/bob/a.txt");
    const QStringList argv = array.argumentsWithInputFileIndex(0);
    expectGolden("local_restore", golden(set, argv, readAll(list), true));
    EXPECT_TRUE(argv.contains("--def-local=1"));
    // The destination text sits between the user-at-server text and the root.
    EXPECT_EQ(argv.at(argv.size() - 2),
              "alice@example.com@vorn.example.net::home/media/bob/Backups/SolvaneLocal/Alice@Example.com////");
}

TEST_F(EngineArguments, GoldenTrashAndVersionRestores)
{
    const EngineArgumentSet set = Table::setRestoreArguments(restore(OpType::OnlineRestore, Server::Storage));

    Array trash(context(OpType::OnlineRestore, Detailed::OnlineRestoreTrashOp, Server::Storage, "/"), set);
    writeText(restoreFolder + "File_0", "/Users/bob\nold.txt");
    const QStringList trashArgv = trash.argumentsWithInputFileIndex(0);
    // Index 4 is the first place after the utility and the three per-slice file options. The count
    // makes sure that a trash restore gets the option once and not a second time further back.
    EXPECT_EQ(trashArgv.at(4), "--trash");
    EXPECT_EQ(trashArgv.count("--trash"), 1);

    Array::Context vc = context(OpType::OnlineRestore, Detailed::ERestoreVersionTrashOp, Server::Storage, "/");
    // Restoring one chosen version from the trash. The list then holds the versioned file itself,
    // "a.txt_HVVER003", in its first line and has no header to strip.
    vc.versionRestoreType = VersionRestoreType::FileVersion;
    Array version(vc, set);
    writeText(restoreFolder + "File_1", "/Users/bob/a.txt_HVVER003");
    const QStringList versionArgv = version.argumentsWithInputFileIndex(1);
    // "--trash" is still present for this type but at a later place than in a plain trash restore,
    // so both its position and its presence are checked.
    EXPECT_NE(versionArgv.at(4), "--trash");
    EXPECT_TRUE(versionArgv.contains("--trash"));
    EXPECT_TRUE(versionArgv.contains("--no-relative"));
    EXPECT_FALSE(versionArgv.contains("--relative"));
    // With no header to append, the source is the base plus the destination "/" alone: one slash
    // after "::home", where a list with the root marker gives two.
    EXPECT_EQ(versionArgv.at(versionArgv.size() - 2), "alice@example.com@vorn.example.net::home/");
    // The slice list is not read: it keeps its only line.
    EXPECT_EQ(readAll(restoreFolder + "File_1"), "/Users/bob/a.txt_HVVER003");

    QStringList lines = golden(set, trashArgv);
    lines << "# version restore of one file from the trash" << golden(set, versionArgv).mid(set.describe().size() + 1);
    expectGolden("trash_and_version_restores", lines);
}

TEST_F(EngineArguments, GoldenRsyncBackupsWithAndWithoutTls)
{
    // Must exist before the sets are built, because an rsync backup reads the throttle file at
    // set-up and stores the result as "--bwlimit". The value 50 leads to 16383, which is checked
    // at the end.
    writeText(backupFolder + "HVThrottle", "50");
    Table::BackupInputs tls = backup(OpType::OnlineBackup, Server::Rsync);
    // With TLS the utility talks to "localhost" on this port and not to the server. The direct
    // case below names the server and lowers the login name.
    tls.user.setIsSSL(true);
    tls.user.setPort("--port=43720");
    tls.destinationForEngine = "BobsMac";
    const EngineArgumentSet tlsSet = Table::setBackupArguments(tls);
    // The context's own user has no TLS flag, yet the list ends with the "localhost" target: a
    // backup takes its target from the argument set and not from the context's user.
    Array tlsArray(context(OpType::OnlineBackup, Detailed::OnlineBackupOp, Server::Rsync, "BobsMac"), tlsSet);
    const QStringList tlsArgv = tlsArray.argumentsWithInputFileIndex(0);

    Table::BackupInputs direct = backup(OpType::OnlineBackup, Server::Rsync);
    direct.user.setPort("--port=65368");
    direct.destinationForEngine = "BobsMac";
    const EngineArgumentSet directSet = Table::setBackupArguments(direct);
    Array directArray(context(OpType::OnlineBackup, Detailed::OnlineBackupOp, Server::Rsync, "BobsMac"), directSet);
    const QStringList directArgv = directArray.argumentsWithInputFileIndex(0);

    QStringList lines = golden(tlsSet, tlsArgv);
    lines << "# without TLS" << golden(directSet, directArgv);
    expectGolden("rsync_backups", lines);
    // The TLS form keeps the capitals of the logged-in name.
    EXPECT_EQ(tlsArgv.last(), "AliceRsync@localhost::havrel/BobsMac");
    EXPECT_EQ(directArgv.last(), "alicersync@vorn.example.net::havrel/BobsMac");
    // These options belong to the storage and dedup utilities. Matching by prefix covers them
    // whatever value they would carry.
    for (const QString &a : tlsArgv + directArgv) {
        for (const char *absent : {"--password-file=", "--pvt-key=", "--bw-file=", "--temp=", "--encode", "--add-progress"})
            EXPECT_FALSE(a.startsWith(QLatin1String(absent))) << a.toStdString();
    }
    EXPECT_TRUE(tlsArgv.contains("--bwlimit=16383"));
}

TEST_F(EngineArguments, GoldenRsyncRestoreSources)
{
    Table::RestoreInputs in = restore(OpType::OnlineRestore, Server::Rsync);
    in.user.setIsSSL(true);
    in.user.setPort("--port=43720");
    // With no computer name, the folder for the restored files is named after the account.
    in.user.setMpcName("");
    const EngineArgumentSet set = Table::setRestoreArguments(in);
    Array::Context c = context(OpType::OnlineRestore, Detailed::OnlineRestoreOp, Server::Rsync, "");
    // The source of a restore slice is formed from the context's user, so the TLS flag is needed
    // here as well as in the inputs. setUserIsSSL() changes this same value for the relaunch
    // further down.
    c.user.setIsSSL(true);
    Array array(c, set);
    // An rsync list has a frame of two lines around its entries: the root folder first and a
    // suffix for the source last. Both are removed by the build, so of "/Users/bob", "a.txt" and
    // "*" only "a.txt" is left.
    writeText(restoreFolder + "File_0", "/Users/bob\na.txt\n*");
    // The root lies in a snapshot folder. The number between the dot and the next underscore, here
    // 2, selects the module, which gives "::havrel2" and not "::havrel".
    writeText(restoreFolder + "File_1", "/BackUp_nightly.2_x/Users/bob\nb.txt\n*");
    // A suffix other than "*" is appended to the module, giving "::havrel/Projects".
    writeText(restoreFolder + "File_2", "/Users/bob\nc.txt\n/Projects");
    const QStringList a0 = array.argumentsWithInputFileIndex(0);
    const QStringList a1 = array.argumentsWithInputFileIndex(1);
    const QStringList a2 = array.argumentsWithInputFileIndex(2);
    // Over TLS with the suffix "*": exactly the account name and the module.
    EXPECT_EQ(a0.at(a0.size() - 2), "AliceRsync@localhost::havrel");
    EXPECT_EQ(a1.at(a1.size() - 2), "AliceRsync@localhost::havrel2");
    EXPECT_EQ(a2.at(a2.size() - 2), "AliceRsync@localhost::havrel/Projects");
    // The computer name is empty: the destination falls back to the user name.
    EXPECT_EQ(a0.last(), root.file("/home/bob/Restored") + "/Alice@Example.com/");
    EXPECT_EQ(readAll(restoreFolder + "File_0"), "a.txt\n");
    EXPECT_EQ(readAll(restoreFolder + "File_2"), "c.txt\n");

    // The relaunch without TLS: the TLS-off set and a direct connection.
    array.setEngineArguments(Table::argumentsWhenSSLIsDisabled(set));
    // Both steps are needed for a relaunch: the replaced set brings the direct port, and this flag
    // makes the array form its sources with the server's name in place of "localhost".
    array.setUserIsSSL(false);
    // The lists on disk have lost their first and last lines by now, so the root and suffix of
    // each slice must come from what the array remembered in the first build.
    const QStringList d0 = array.argumentsWithInputFileIndex(0);
    const QStringList d1 = array.argumentsWithInputFileIndex(1);
    const QStringList d2 = array.argumentsWithInputFileIndex(2);
    EXPECT_EQ(d0.at(d0.size() - 3), "--port=65368");
    // Without TLS the forms differ by slice. The plain source is lowered and ends with a slash,
    // while the snapshot and suffix sources keep the capitals of the login name.
    EXPECT_EQ(d0.at(d0.size() - 2), "alicersync@vorn.example.net::havrel/");
    EXPECT_EQ(d1.at(d1.size() - 2), "AliceRsync@vorn.example.net::havrel2");
    EXPECT_EQ(d2.at(d2.size() - 2), "AliceRsync@vorn.example.net::havrel/Projects");
    // The rebuild did not take the entries for header lines.
    EXPECT_EQ(readAll(restoreFolder + "File_0"), "a.txt\n");
    EXPECT_EQ(readAll(restoreFolder + "File_2"), "c.txt\n");

    QStringList lines = golden(set, a0);
    lines << "# relaunch without TLS" << golden(Table::argumentsWhenSSLIsDisabled(set), d0);
    expectGolden("rsync_restore", lines);
}

// ---- Secrets -----------------------------------------------------------------------

TEST_F(EngineArguments, SecretsOnlyByFilePath)
{
    // Declared outside the block so that the paths are still known when the set that owns the
    // files has been destroyed.
    QString passwordFile;
    QString keyFile;
    QString folder;
    {
        const EngineArgumentSet set = Table::setBackupArguments(backup(OpType::OnlineBackup, Server::Storage));
        Array array(context(OpType::OnlineBackup, Detailed::OnlineBackupOp, Server::Storage, "BobsMac"), set);
        // The list must not hold the secrets because the arguments of a running process can be
        // seen by other processes on the machine; a file path gives nothing away by itself.
        const QStringList argv = array.argumentsWithInputFileIndex(0);
        EXPECT_FALSE(containsSecretText(argv));
        // The set is checked as well as the list, since set values are also written out through
        // describe().
        for (const QString &v : set.values())
            EXPECT_FALSE(v.contains(QLatin1String(kPassword)) || v.contains(QLatin1String(kPrivateKey)));

        passwordFile = option(set, Table::MPasswordFileArgument).section('=', 1);
        keyFile = option(set, Table::MPrivateKeyArgument).section('=', 1);
        ASSERT_FALSE(passwordFile.isEmpty());
        ASSERT_FALSE(keyFile.isEmpty());
        EXPECT_TRUE(argv.contains("--password-file=" + passwordFile));
        EXPECT_TRUE(argv.contains("--pvt-key=" + keyFile));
        // The file holds the bare secret with no line feed after it, compared as a whole.
        EXPECT_EQ(readAll(passwordFile), kPassword);
        EXPECT_EQ(readAll(keyFile), kPrivateKey);
        EXPECT_EQ(modeOf(passwordFile), mode_t(0600));
        EXPECT_EQ(modeOf(keyFile), mode_t(0600));
        folder = QFileInfo(passwordFile).absolutePath();
        // The folder is closed to other users as well, so that they cannot even list the file's
        // name.
        EXPECT_EQ(modeOf(folder), mode_t(0700));
        EXPECT_NE(folder, QFileInfo(keyFile).absolutePath()); // a fresh folder per secret
        // Under the configured secrets folder.
        EXPECT_TRUE(passwordFile.startsWith(root.file("/T/RuntimeSecretsFolder/")));

        // A copy shares the files; they outlive the original.
        EngineArgumentSet copy = set;
        {
            // This copy dies at the end of the inner block. The files must survive it, because set
            // and copy still share their ownership.
            const EngineArgumentSet dropped = set;
        }
        EXPECT_TRUE(QFileInfo::exists(passwordFile));
    }
    // The last copy is gone: the files and their folders with it.
    EXPECT_FALSE(QFileInfo::exists(passwordFile));
    EXPECT_FALSE(QFileInfo::exists(keyFile));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(EngineArguments, RestoreSecretsOnlyByFilePathAndKeptByTheHolder)
{
    // The holder has no visible type: whoever keeps it can only prolong the life of the files and
    // let them go. It is declared outside the block so that it outlives both sets and the array.
    std::shared_ptr<void> keep;
    QString passwordFile;
    {
        const EngineArgumentSet set = Table::setRestoreArguments(restore(OpType::OnlineRestore, Server::Dedup));
        const EngineArgumentSet tlsOff = Table::argumentsWhenSSLIsDisabled(set);
        Array array(context(OpType::OnlineRestore, Detailed::OnlineRestoreOp, Server::Dedup, "/"), set);
        writeText(restoreFolder + "File_0", Array::rootLineMarker() + "\n/a");
        EXPECT_FALSE(containsSecretText(array.argumentsWithInputFileIndex(0)));
        passwordFile = option(set, Table::MPasswordFileArgument).section('=', 1);
        // The TLS-off copy refers to the same password file and does not write a second one, so a
        // relaunch works with the secret that is already on disk.
        EXPECT_EQ(option(tlsOff, Table::MPasswordFileArgument), option(set, Table::MPasswordFileArgument));
        EXPECT_EQ(readAll(passwordFile), kPassword);
        keep = set.secretHolder();
    }
    // An engine that keeps the holder keeps the files through its retries.
    EXPECT_TRUE(QFileInfo::exists(passwordFile));
    // With the sets gone this was the last owner, so releasing it removes the file at once.
    keep.reset();
    EXPECT_FALSE(QFileInfo::exists(passwordFile));
}

TEST_F(EngineArguments, AnInjectedWriterAndEmptySecrets)
{
    int written = 0;
    Table::BackupInputs in = backup(OpType::OnlineBackup, Server::Dedup);
    // Replaces the writing of real files. The counter is captured by reference and numbers the
    // paths, so "secret-1" is the first secret written. The returned value has no holder, as there
    // is no file to remove.
    in.secretWriter = [&written](const QByteArray &secret) {
        ++written;
        EngineSecretFile f;
        f.path = QStringLiteral("/run/x/secret-%1").arg(written);
        return f;
    };
    in.user.setEncodedPrivKey(""); // a default-key account has none
    const EngineArgumentSet set = Table::setBackupArguments(in);
    // Only the password reached the writer. An empty private key is not handed over at all, so it
    // does not show up as a second call.
    EXPECT_EQ(written, 1);
    // No key file at all: no key argument, never one without a value.
    EXPECT_FALSE(set.contains(Table::key(Table::MPrivateKeyArgument))) << option(set, Table::MPrivateKeyArgument).toStdString();
    EXPECT_EQ(option(set, Table::MPasswordFileArgument), "--password-file=/run/x/secret-1");
    // The local variable hides the fixture's method of the same name, hence the explicit this.
    Table::RestoreInputs restore = this->restore(OpType::OnlineRestore, Server::Dedup);
    restore.secretWriter = in.secretWriter;
    restore.user.setEncodedPrivKey("");
    EXPECT_FALSE(Table::setRestoreArguments(restore).contains(Table::key(Table::MPrivateKeyArgument)));

    // A writer that fails leaves the option out, never the text nor an
    // empty value.
    in.secretWriter = [](const QByteArray &) { return EngineSecretFile{}; };
    // An empty path in the result is how a writer reports failure. The set is still built, just
    // without the password option.
    const EngineArgumentSet failed = Table::setBackupArguments(in);
    EXPECT_FALSE(failed.contains(Table::key(Table::MPasswordFileArgument)));
}

TEST_F(EngineArguments, TheLocalSecretHelperFallsBackToTheTemporaryFolder)
{
    QVariantMap table;
    // This table has no RuntimeSecretsFolder entry, which is the condition for the fallback.
    // Loading it replaces the one from SetUp() for the rest of this test.
    table.insert("InteractiveTraceFilePath", "/T/InteractiveTraceFilePath");
    const QString tablePath = root.path() + "/table2.plist";
    ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));
    EngineSecretFile f = Table::writeSecretFile("abc");
    ASSERT_FALSE(f.path.isEmpty());
    // The fallback folder is also placed below the test root: root path, then the system's
    // temporary folder, then a name beginning with "engine-".
    EXPECT_TRUE(f.path.startsWith(root.path() + QDir::tempPath() + "/engine-")) << f.path.toStdString();
    EXPECT_EQ(readAll(f.path), "abc");
    const QString path = f.path;
    // No argument set is involved here, so the returned holder is the sole owner and dropping it
    // deletes the file.
    f.holder.reset();
    EXPECT_FALSE(QFileInfo::exists(path));
}

// ---- Backup values -----------------------------------------------------

TEST_F(EngineArguments, BackupValuesPerServerAndOperationType)
{
    const EngineArgumentSet storage = Table::setBackupArguments(backup(OpType::OnlineBackup, Server::Storage));
    EXPECT_EQ(option(storage, Table::MTimeoutArgument), "--timeout=900");
    EXPECT_EQ(option(storage, Table::MChkCancelArgument), "--chk-cancel=" + backupFolder + "intCancel");
    EXPECT_EQ(option(storage, Table::MBandWidthArgument), "--bw-file=" + backupFolder + "HVThrottle");
    // The temporary path is the parent of the operation folder: "/ops/Operation/Backup/" gives
    // "/ops/Operation".
    EXPECT_EQ(option(storage, Table::MtempPathArgument), "--temp=" + root.file("/ops/Operation"));
    EXPECT_EQ(option(storage, Table::MPortArgument), "--port=443");
    EXPECT_FALSE(storage.contains("MProxy"));
    EXPECT_FALSE(storage.contains("MNoVersionArgument"));

    // Continuous protection of a dedup account seeks only when its settings
    // say it deduplicates.
    Table::BackupInputs cdp = backup(OpType::OnlineBackup, Server::Dedup);
    cdp.startType = Start::VornCDPStartType;
    cdp.accountType = UserAccountType::Dedup;
    EXPECT_FALSE(Table::setBackupArguments(cdp).contains("MSeekIdArgument"));
    cdp.accountType = UserAccountType::DedupBySettings;
    EXPECT_TRUE(Table::setBackupArguments(cdp).contains("MSeekIdArgument"));
    // Outside continuous protection the account type does not matter: a scheduled backup to a
    // dedup server seeks even with the plain storage type.
    cdp.startType = Start::ScheduleStartType;
    cdp.accountType = UserAccountType::Storage;
    EXPECT_TRUE(Table::setBackupArguments(cdp).contains("MSeekIdArgument"));

    // A local backup: the local options, no timeout and no cancel file.
    Table::BackupInputs local = backup(OpType::LocalBackup, Server::Storage);
    local.user.setIsDefaultKeyAccount(true);
    const EngineArgumentSet l = Table::setBackupArguments(local);
    EXPECT_EQ(option(l, Table::MNoAuthArgument), "--def-local=1");
    // The portable destination gets a closing slash added, while the target in the next check
    // keeps the folder as it was given.
    EXPECT_EQ(option(l, Table::MPortableDestinationArgument), "--portable-dest=/media/bob/Backups/");
    EXPECT_EQ(option(l, Table::MUserAtServer), "alice@example.com@vorn.example.net::home/media/bob/Backups");
    for (const char *absent : {"MTimeoutArgument", "MChkCancelArgument", "MDeviceIdArgument", "MSeekIdArgument"})
        EXPECT_FALSE(l.contains(absent)) << absent;
    for (const char *present : {"MNoVersionArgument", "MEncryptedFileOptionArgument", "MPortableArgument"})
        EXPECT_TRUE(l.contains(present)) << present;

    // A proxy is stored unless it is the empty proxy option.
    Table::BackupInputs proxied = backup(OpType::OnlineBackup, Server::Storage);
    proxied.proxyArgument = "--proxy=:@proxy.example.net:3128";
    EXPECT_EQ(option(Table::setBackupArguments(proxied), Table::MProxy), "--proxy=:@proxy.example.net:3128");
    // A wholly empty text counts as no proxy, just like the "--proxy=" used by the default inputs.
    proxied.proxyArgument = "";
    EXPECT_FALSE(Table::setBackupArguments(proxied).contains("MProxy"));

    // An explicit utility path wins over the settings.
    Table::BackupInputs own = backup(OpType::OnlineBackup, Server::Storage);
    // The path is taken literally. Unlike the paths from the settings table it is not placed below
    // the test root.
    own.executorPath = "/opt/svvorn";
    EXPECT_EQ(option(Table::setBackupArguments(own), Table::MRuzPath), "/opt/svvorn");
}

// ---- A proxy -----------------------------------------------------------------

// The profile's proxy settings list as the managers read it: on, with
// credentials. The password never reaches the argument list: it is a 0600
// file in a 0700 folder that goes with the argument set.
TEST_F(EngineArguments, GoldenBackupAndRestoreThroughAProxyWithCredentials)
{
    // The password contains "@" and ":", the very characters that separate the parts of
    // "user:password@host:port". Reading it back whole shows that the text is not cut at one of
    // them.
    const QString proxyPassword = QStringLiteral("pr0xy@SECRET:9");
    const QString list = root.file("/home/bob/.local/share/Solvane/ProxySettings.plist");
    QDir().mkpath(QFileInfo(list).path());
    // The settings list holds the password encrypted, as the reader expects it. The address, port
    // and user name are stored as plain text.
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantMap{{"ProxyEnable", 1},
                                                          {"ProxyAuthEnable", 1},
                                                          {"ProxyAddress", "proxy.example.net"},
                                                          {"ProxyPort", "3128"},
                                                          {"ProxyUserName", "carol"},
                                                          {"ProxyPassword", HavrelExtension::encryptedString(proxyPassword)}}));
    const QString argument = ProxySettings::utilityArgumentFromFile(list);

    // Returns the file's path so that the caller can check its removal later. It uses EXPECT
    // throughout, because an ASSERT would return without a value and cannot be used in a lambda
    // that returns one.
    auto checkPasswordFile = [&](const EngineArgumentSet &set, const QStringList &argv) {
        const QString file = set.value(Table::proxyPasswordFileKey()).section('=', 1);
        EXPECT_FALSE(file.isEmpty());
        EXPECT_EQ(readAll(file), proxyPassword);
        EXPECT_EQ(modeOf(file), mode_t(0600));
        EXPECT_EQ(modeOf(QFileInfo(file).path()), mode_t(0700));
        for (const QString &a : argv)
            EXPECT_FALSE(a.contains(proxyPassword)) << a.toStdString();
        // The description goes into golden files, so it has to be as free of the password as the
        // argument list.
        for (const QString &line : set.describe())
            EXPECT_FALSE(line.contains(proxyPassword)) << line.toStdString();
        return file;
    };

    // Collects paths only, which does not keep the files alive. Both sets own their own password
    // file, so two paths are expected after the block.
    QStringList files;
    {
        Table::BackupInputs in = backup(OpType::OnlineBackup, Server::Storage);
        in.proxyArgument = argument;
        const EngineArgumentSet set = Table::setBackupArguments(in);
        Array array(context(OpType::OnlineBackup, Detailed::OnlineBackupOp, Server::Storage, "BobsMac"), set);
        const QStringList argv = array.argumentsWithInputFileIndex(0);
        expectGolden("storage_online_backup_proxy", golden(set, argv));
        files << checkPasswordFile(set, argv);

        Table::RestoreInputs rin = restore(OpType::OnlineRestore, Server::Dedup);
        rin.proxyArgument = argument;
        const EngineArgumentSet rset = Table::setRestoreArguments(rin);
        Array rarray(context(OpType::OnlineRestore, Detailed::OnlineRestoreOp, Server::Dedup, "/"), rset);
        writeText(restoreFolder + "File_0", "/Users/bob\n/Users/bob/a.txt");
        const QStringList rargv = rarray.argumentsWithInputFileIndex(0);
        expectGolden("dedup_restore_proxy", golden(rset, rargv));
        files << checkPasswordFile(rset, rargv);
    }
    // The sets are gone, and their password files and folders with them.
    for (const QString &file : files) {
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
        // The enclosing folder was made for this one secret and must disappear too, or an empty
        // folder would be left behind by each operation.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).path())) << file.toStdString();
    }

    // Without credentials the address alone, and no file; a proxy that is
    // off gives no proxy option at all.
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantMap{{"ProxyEnable", 1},
                                                          {"ProxyAuthEnable", 0},
                                                          {"ProxyAddress", "proxy.example.net"},
                                                          {"ProxyPort", "3128"},
                                                          {"ProxyUserName", "carol"}}));
    Table::BackupInputs open = backup(OpType::OnlineBackup, Server::Storage);
    open.proxyArgument = ProxySettings::utilityArgumentFromFile(list);
    const EngineArgumentSet o = Table::setBackupArguments(open);
    EXPECT_EQ(option(o, Table::MProxy), "--proxy=:@proxy.example.net:3128");
    EXPECT_FALSE(o.contains(Table::proxyPasswordFileKey()));
    // A proxy taken from the system settings is saved with its address and
    // port and is used as a manual one is.
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantMap{{"ProxyEnable", 2},
                                                          {"ProxyAuthEnable", 0},
                                                          {"ProxyAddress", "proxy.example.net"},
                                                          {"ProxyPort", "3128"}}));
    open.proxyArgument = ProxySettings::utilityArgumentFromFile(list);
    EXPECT_EQ(option(Table::setBackupArguments(open), Table::MProxy), "--proxy=:@proxy.example.net:3128");
    // The address is still in the list, so it is the value 0 of ProxyEnable alone that suppresses
    // the option.
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantMap{{"ProxyEnable", 0}, {"ProxyAddress", "proxy.example.net"}}));
    open.proxyArgument = ProxySettings::utilityArgumentFromFile(list);
    EXPECT_FALSE(Table::setBackupArguments(open).contains("MProxy"));
}

// ---- Restore values -------------------------------------------------------

TEST_F(EngineArguments, RestoreValuesPerServerAndOperationType)
{
    // Gives the numbers of the rows present in a set, in ascending order. Comparing the whole list
    // catches an unexpected extra option as well as a missing one.
    auto rows = [](const EngineArgumentSet &set) {
        QList<int> r;
        for (int row = 0; row < Table::RowCount; ++row)
            if (set.contains(Table::key(row)))
                r << row;
        return r;
    };
    Table::RestoreInputs localIn = restore(OpType::LocalRestore, Server::Storage);
    localIn.user.setIsDefaultKeyAccount(true);
    const EngineArgumentSet local = Table::setRestoreArguments(localIn);
    EXPECT_EQ(rows(local), (QList<int>{3, 4, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 25, 26, 27, 30, 31}));
    EXPECT_EQ(option(local, Table::MNoAuthArgument), "--def-local=1");
    EXPECT_EQ(option(local, Table::MtempPathArgument), "--temp=" + root.file("/ops/Operation"));

    // Compared with the local restore above, the dedup one has neither row 12 nor rows 14 to 17
    // and 25, but gains rows 19, 21 and 22.
    const EngineArgumentSet dedup = Table::setRestoreArguments(restore(OpType::OnlineRestore, Server::Dedup));
    EXPECT_EQ(rows(dedup), (QList<int>{3, 4, 6, 7, 9, 10, 11, 13, 19, 21, 22, 26, 27, 30, 31}));
    EXPECT_EQ(option(dedup, Table::MRuzPath), root.file("/T/ExecuterPathDedupVorn"));
    EXPECT_EQ(option(dedup, Table::MChkCancelArgument), "--chk-cancel=" + restoreFolder + "intCancel");
    // The throttle file that holds a paused restore; classic engines read
    // none (their starts are held instead), and without a file no option.
    EXPECT_EQ(option(dedup, Table::MBandWidthArgument), "--bw-file=" + restoreFolder + "HVThrottle");
    Table::RestoreInputs unthrottled = restore(OpType::OnlineRestore, Server::Dedup);
    unthrottled.throttleFile.clear();
    EXPECT_FALSE(Table::setRestoreArguments(unthrottled).contains(Table::key(Table::MBandWidthArgument)));

    Table::RestoreInputs rsyncIn = restore(OpType::OnlineRestore, Server::Rsync);
    // An empty computer name forces the fallback to the account name in the restore location
    // checked below.
    rsyncIn.user.setMpcName("");
    const EngineArgumentSet rsync = Table::setRestoreArguments(rsyncIn);
    EXPECT_EQ(rows(rsync), (QList<int>{6, 19, 21, 22, 26, 27, 30, 31, 33, 34, 36, 37, 39}));
    EXPECT_EQ(option(rsync, Table::MUserAtServer), "alicersync@vorn.example.net::havrel/");
    EXPECT_EQ(option(rsync, Table::MRestoreLocation), root.file("/home/bob/Restored") + "/Alice@Example.com/");

    Table::RestoreInputs bare = restore(OpType::OnlineRestore, Server::Storage);
    // With no destination the source ends at "::home" without a slash, and the storage restore
    // location stays the plain folder.
    bare.destinationForEngine = "";
    // A proxy text with a password in it: the stored option keeps the user, colon and address but
    // loses the password, so "user:pw@proxy:8080" becomes "user:@proxy:8080".
    bare.proxyArgument = "--proxy=user:pw@proxy:8080";
    const EngineArgumentSet b = Table::setRestoreArguments(bare);
    EXPECT_EQ(option(b, Table::MUserAtServer), "alice@example.com@vorn.example.net::home");
    EXPECT_EQ(option(b, Table::MRestoreLocation), root.file("/home/bob/Restored"));
    EXPECT_EQ(option(b, Table::MProxy), "--proxy=user:@proxy:8080");
    EXPECT_FALSE(Table::setRestoreArguments(restore(OpType::OnlineRestore, Server::Storage)).contains("MProxy"));

    // The TLS-off copy differs in the port alone.
    const EngineArgumentSet off = Table::argumentsWhenSSLIsDisabled(dedup);
    // The port is taken out of both maps, then the rest must be equal. This covers all other
    // values, including the paths of the secret files.
    QMap<QString, QString> a = dedup.values();
    QMap<QString, QString> o = off.values();
    EXPECT_EQ(o.take("MPortArgument"), "--port=65368");
    a.remove("MPortArgument");
    EXPECT_EQ(a, o);
}

// ---- Rsync bandwidth limit -----------------------------------------------------------------

TEST_F(EngineArguments, RsyncBandwidthLimitIsNeverNegative)
{
    const QString throttle = backupFolder + "HVThrottle";
    // Rewrites the throttle file before each reading, so every expectation starts from its own
    // text and none depends on the one before.
    auto limitFor = [&](const char *text) {
        writeText(throttle, QString::fromLatin1(text));
        return Table::rsyncBandwidthLimit(throttle);
    };
    // The value scales the limit of 32765: 50 gives 16382.5 and so 16383, 1 gives 327.65 and so
    // 328, 75 gives 24573.75 and so 24574. Leading digits are used and the rest ignored. Text
    // without a number gives 0, which rsync takes as no limit.
    EXPECT_EQ(limitFor("100").argument, "--bwlimit=32765");
    EXPECT_EQ(limitFor("50").argument, "--bwlimit=16383");
    EXPECT_EQ(limitFor("1").argument, "--bwlimit=328");
    EXPECT_EQ(limitFor("75abc").argument, "--bwlimit=24574");
    EXPECT_EQ(limitFor("-0").argument, "--bwlimit=0");
    EXPECT_EQ(limitFor("none").argument, "--bwlimit=0");
    // A negative value means paused and not a limit. The argument is empty then, so that no
    // negative number can reach the utility.
    EXPECT_TRUE(limitFor("-1").paused);
    EXPECT_TRUE(limitFor("-1").argument.isEmpty());
    // A missing file is treated like one without a number: limit 0, not paused.
    QFile::remove(throttle);
    EXPECT_EQ(Table::rsyncBandwidthLimit(throttle).argument, "--bwlimit=0");

    // Set-up while paused: no limit argument, and the engines wait.
    writeText(throttle, "-1");
    Table::BackupInputs in = backup(OpType::OnlineBackup, Server::Rsync);
    const EngineArgumentSet paused = Table::setBackupArguments(in);
    EXPECT_FALSE(paused.contains("Mbwlimit"));
    EXPECT_TRUE(paused.isThrottlePaused());
    Array array(context(OpType::OnlineBackup, Detailed::OnlineBackupOp, Server::Rsync, "BobsMac"), paused);
    // The array takes the paused state from its set. The list can still be built meanwhile, but
    // the engine start is held back by this answer.
    EXPECT_TRUE(array.shouldHoldEngineStart());
    for (const QString &a : array.argumentsWithInputFileIndex(0))
        EXPECT_FALSE(a.startsWith("--bwlimit=")) << a.toStdString();

    // The resume recomputes the limit in a copy, which replaces the set.
    writeText(throttle, "100");
    EngineArgumentSet copy = array.engineArguments();
    // The result tells whether the throttle is paused, so false here means that the engines may
    // run again. The copy now carries the limit that was missing.
    EXPECT_FALSE(Table::SetLatestBandwidthThrottleValueForRsync(copy, throttle));
    // Changing the copy has no effect on the array until it is handed back, since the array works
    // with its own set.
    array.setEngineArguments(copy);
    EXPECT_FALSE(array.shouldHoldEngineStart());
    EXPECT_TRUE(array.argumentsWithInputFileIndex(1).contains("--bwlimit=32765"));

    // A pause during the run takes the limit out again.
    writeText(throttle, "-1");
    copy = array.engineArguments();
    EXPECT_TRUE(Table::SetLatestBandwidthThrottleValueForRsync(copy, throttle));
    EXPECT_FALSE(copy.contains("Mbwlimit"));
    array.setEngineArguments(copy);
    EXPECT_TRUE(array.shouldHoldEngineStart());
}

// ---- Offline checksum files ----------------------------------------------------------------

TEST_F(EngineArguments, OfflineChecksumFiles)
{
    Daemon::DaemonSupportFileManager reg;
    reg.setProfileName("bob");
    reg.setSolvaneUserName("Alice@Example.com");
    const QString keyFile = Table::offlineKeyFilePath(reg);
    EXPECT_EQ(keyFile, root.file("/home/bob/T/Keys/Alice@Example.com/EncKeyENCL"));
    writeReferenceChecksums(reg, "key bytes");
    // The temporary files lie beside their references and differ only in name: "TEMP" is added for
    // the key and "temp" for the account, so "EncKeyENCL.chk" is compared with
    // "EncKeyENCLTEMP.chk".
    const QString tempKey = keyFile + "TEMP.chk";
    const QString tempUser = root.file("/home/bob/T/Root/Alice@Example.com/Alice@Example.comtemp.chk");

    // Online operations write nothing.
    Table::createTempFileForOfflineLogin(OpType::OnlineBackup, reg, "Alice@Example.com");
    Table::createTempFileForOfflineLogin(OpType::OnlineRestore, reg, "Alice@Example.com");
    EXPECT_FALSE(QFileInfo::exists(tempKey));
    // The reference files exist but their temporary counterparts do not, and a missing file counts
    // as a mismatch.
    EXPECT_FALSE(Table::validateCheckSumsFiles(reg, "Alice@Example.com"));

    Table::createTempFileForOfflineLogin(OpType::LocalRestore, reg, "Alice@Example.com");
    EXPECT_EQ(readAll(tempKey), HVUtility::md5HashOfString("key bytes"));
    EXPECT_EQ(readAll(tempUser), HVUtility::md5HashOfString("Alice@Example.com"));
    EXPECT_TRUE(Table::validateCheckSumsFiles(reg, "Alice@Example.com"));

    // Another account name does not match the reference.
    QFile::remove(tempUser);
    // Only the account pair is changed; the key pair still agrees. Validation therefore needs both
    // pairs to match.
    writeText(tempUser, HVUtility::md5HashOfString("mallory@example.com"));
    EXPECT_FALSE(Table::validateCheckSumsFiles(reg, "Alice@Example.com"));

    // The profile's folder just below its home swapped for a link to a copy
    // elsewhere: root walks from the home, so it neither writes into the
    // copy nor takes the copy's matching checksums.
    const QString mine = root.file("/home/bob/T");
    const QString elsewhere = root.file("/elsewhere");
    // Writes both temporary files again and so replaces the wrong account checksum from above. The
    // check that follows makes sure the refusal further down is due to the link and not to
    // leftovers.
    Table::createTempFileForOfflineLogin(OpType::LocalBackup, reg, "Alice@Example.com");
    ASSERT_TRUE(Table::validateCheckSumsFiles(reg, "Alice@Example.com"));
    // Moves keys and checksums away together, then puts a link in their old place. Every path
    // still resolves to the same complete content, only through a link.
    ASSERT_TRUE(QDir().rename(mine, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, mine));
    const QString copiedTemp = elsewhere + "/Keys/Alice@Example.com/EncKeyENCLTEMP.chk";
    // Removed so that its reappearance would reveal a write through the link.
    ASSERT_TRUE(QFile::remove(copiedTemp));
    Table::createTempFileForOfflineLogin(OpType::LocalBackup, reg, "Alice@Example.com");
    EXPECT_FALSE(QFileInfo::exists(copiedTemp));
    // Restores the matching checksum in the moved folder. Now both pairs agree again when read
    // through the link, so only the refusal of the link itself can make validation fail.
    // QFile::copy() does not overwrite, which is why the file has to be absent here.
    ASSERT_TRUE(QFile::copy(keyFile + ".chk", copiedTemp));
    EXPECT_FALSE(Table::validateCheckSumsFiles(reg, "Alice@Example.com"));
}

// ---- Argument array --------------------------------------------------------------

TEST_F(EngineArguments, BackupListShapeAndPerSliceChanges)
{
    Table::BackupInputs in = backup(OpType::OnlineBackup, Server::Dedup);
    in.accountType = UserAccountType::DedupBySettings;
    const EngineArgumentSet set = Table::setBackupArguments(in);

    Array::Context c = context(OpType::OnlineBackup, Detailed::OnlineBackupOp, Server::Dedup, "BobsMac");
    Array array(c, set);
    const QStringList argv = array.argumentsWithInputFileIndex(7);
    EXPECT_EQ(argv.at(1), "--files-from=" + backupFolder + "File_7");
    EXPECT_EQ(argv.at(2), "--o=" + backupFolder + "OutData_7.txt");
    EXPECT_EQ(argv.at(3), "--e=" + backupFolder + "ErrorData_7.txt");
    // From index 4 on, the list is exactly what this method returns for the same slice. The first
    // four entries are the utility and its three per-slice files, added in front.
    EXPECT_EQ(argv.mid(4), array.getArgumentArrayWithAdditionalOperationEngineSpecificArgumentsForFileIndex(7));
    EXPECT_EQ(array.argumentFilePath(7), backupFolder + "ArgData_7.txt");
    // The utility's path is a row of the set like any other, so it has to be left out when the
    // remaining rows are appended.
    EXPECT_EQ(argv.count(set.value("MRuzPath")), 1);

    // Network-drive backups and online backups that enumerate: no "--seekid".
    c.detailedType = Detailed::OnlineBackupNetworkDriveOp;
    // The set still holds the seek option; it is the context that makes the array leave it out of
    // the list.
    EXPECT_FALSE(Array(c, set).argumentsWithInputFileIndex(0).contains("--seekid"));
    c.detailedType = Detailed::OnlineBackupOp;
    c.shouldEnumerateForOnlineBackup = true;
    EXPECT_FALSE(Array(c, set).argumentsWithInputFileIndex(0).contains("--seekid"));

    // Small-file slices of a Wi-Fi device backup go to the temporary folder;
    // a regular slice after them keeps its own list and target.
    Table::BackupInputs wifiIn = backup(OpType::LocalBackup, Server::Storage);
    const EngineArgumentSet wifiSet = Table::setBackupArguments(wifiIn);
    Array::Context wc = context(OpType::LocalBackup, Detailed::LocalBackupWifiOp, Server::Storage, "/media/bob/Backups");
    wc.wifiTempDestination = "/var/tmp/wifi";
    Array wifi(wc, wifiSet);
    // A small-file slice differs from a regular one in three places: the list is "Wifi_File_0",
    // the target ends in the temporary folder, and the portable destination follows it.
    const QStringList small = wifi.argumentsWithInputFileIndex(0, Array::SliceKind::SmallFile);
    EXPECT_EQ(small.at(1), "--files-from=" + backupFolder + "Wifi_File_0");
    EXPECT_EQ(small.last(), "alice@example.com@vorn.example.net::home/var/tmp/wifi");
    EXPECT_TRUE(small.contains("--portable-dest=/var/tmp/wifi/"));
    // Built after the small-file slice from the same array, this shows that the temporary folder
    // was used for that one list and was not left behind in the array's set.
    const QStringList regular = wifi.argumentsWithInputFileIndex(1);
    EXPECT_EQ(regular.at(1), "--files-from=" + backupFolder + "File_1");
    EXPECT_EQ(regular.last(), "alice@example.com@vorn.example.net::home/media/bob/Backups");
    EXPECT_TRUE(regular.contains("--portable-dest=/media/bob/Backups/"));
}

TEST_F(EngineArguments, RestoreHeaderLinesAreConsumedOnce)
{
    const EngineArgumentSet set = Table::setRestoreArguments(restore(OpType::OnlineRestore, Server::Storage));
    Array array(context(OpType::OnlineRestore, Detailed::OnlineRestoreOp, Server::Storage, "/"), set);
    const QString list = restoreFolder + "File_0";
    writeText(list, "/Users/bob\nfirst.txt\nsecond.txt\n");
    // The first build consumes the header on disk, so the array has to remember "/Users/bob" for
    // this slice index. From then on the file alone no longer tells which folder its entries
    // belong to.
    const QStringList first = array.argumentsWithInputFileIndex(0);
    EXPECT_EQ(readAll(list), "first.txt\nsecond.txt\n");
    // A second build of the slice (the relaunch) is the same list and does
    // not take "first.txt" for a root line.
    const QStringList again = array.argumentsWithInputFileIndex(0);
    EXPECT_EQ(first, again);
    EXPECT_EQ(readAll(list), "first.txt\nsecond.txt\n");
    EXPECT_EQ(again.at(again.size() - 2), "alice@example.com@vorn.example.net::home//Users/bob/");

    // A slice whose list cannot be read gets no list: no engine starts.
    EXPECT_TRUE(array.argumentsWithInputFileIndex(5).isEmpty());
    // An empty list is treated like a missing one: there is no header to read, so the result is an
    // empty list of arguments and the caller has nothing to start.
    writeText(restoreFolder + "File_6", "");
    EXPECT_TRUE(array.argumentsWithInputFileIndex(6).isEmpty());
}

TEST_F(EngineArguments, SnapshotNumbers)
{
    // The number stands between the dot and the following underscore of a "BackUp_" name, with or
    // without a leading slash. "a.txt" has a dot but no such name, and "BackUp_nightly" has no
    // dot, so both give an empty text.
    EXPECT_EQ(Array::snapshotNumber("/BackUp_nightly.2_x/Users/a.txt"), "2");
    EXPECT_EQ(Array::snapshotNumber("BackUp_nightly.3_2015"), "3");
    EXPECT_EQ(Array::snapshotNumber("/Users/a.txt"), "");
    EXPECT_EQ(Array::snapshotNumber("BackUp_nightly"), "");
    // The other tests write the marker through this function and would follow any change to it.
    // Only the literal text here holds it to the form used in the lists.
    EXPECT_EQ(Array::rootLineMarker(), "$$$$$$$$$$$$$$###############");
    EXPECT_EQ(Array::rootLineMarker().size(), 29);
}

// ---- Against the storage-service stand-in ---------------------------------------------------

namespace {

// The stand-in beside this test binary in the build tree; empty when it
// has not been built.
QString standInPath()
{
    const QString path = QCoreApplication::applicationDirPath() + "/../tools/svvorn/svvorn-standin";
    return QFileInfo(path).isExecutable() ? QFileInfo(path).canonicalFilePath() : QString();
}

// The list must not be empty, as its first entry is the program to start. Returns -1 when the
// program does not start within 5 seconds or finish within 30, and leaves errors untouched then;
// otherwise the exit code, with the error output stored.
int runStandIn(const QStringList &argv, QByteArray *errors)
{
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    if (!process.waitForStarted(5000) || !process.waitForFinished(30000))
        return -1;
    *errors = process.readAllStandardError();
    return process.exitCode();
}

} // namespace

TEST_F(EngineArguments, ABackupAndItsRestoreRunThroughTheStandIn)
{
    const QString standIn = standInPath();
    if (standIn.isEmpty())
        GTEST_SKIP() << "svvorn-standin is not built";
    // The account folder is named by server and by the lowered account name, the form in which the
    // name appears in the user-at-server argument.
    const QString accountFolder = root.makeDir("/var/lib/solvane-standin/store/vorn.example.net/alice@example.com");
    ASSERT_TRUE(PropertyList::writeFile(accountFolder + "/account.plist", QVariantMap{{"password", QString(kPassword)}}));

    // The backup: one file, given to the utility by its path only.
    const QString sourceFile = root.writeFile("/home/bob/docs/a.txt", "alpha\n");
    // The argument list names this file and "intCancel" through "--bw-file" and "--chk-cancel", so
    // both are put in place before the utility starts.
    writeText(backupFolder + "HVThrottle", "100");
    writeText(backupFolder + "intCancel", "1");
    // A backup list has no header line: the array leaves it as it is, and its first line is
    // already a file to send.
    writeText(backupFolder + "File_0", sourceFile);
    Table::BackupInputs in = backup(OpType::OnlineBackup, Server::Storage);
    in.executorPath = standIn;
    const EngineArgumentSet set = Table::setBackupArguments(in);
    Array array(context(OpType::OnlineBackup, Detailed::OnlineBackupOp, Server::Storage, "BobsMac"), set);
    QByteArray errors;
    ASSERT_EQ(runStandIn(array.argumentsWithInputFileIndex(0), &errors), 0) << errors.toStdString();
    // The stored path is the target "BobsMac" followed by the complete source path, which includes
    // the test root.
    EXPECT_EQ(readAll(accountFolder + "/files/BobsMac" + sourceFile), "alpha\n");

    // The restore of that file relative to the server's root.
    Table::RestoreInputs rin = restore(OpType::OnlineRestore, Server::Storage);
    rin.executorPath = standIn;
    const EngineArgumentSet rset = Table::setRestoreArguments(rin);
    // The restore target must exist before the run; restore() only forms its path.
    root.makeDir("/home/bob/Restored");
    writeText(restoreFolder + "intCancel", "1");
    // With the marker the entry is a full path on the server, so it has to begin with "/BobsMac",
    // the folder under which the backup stored the file.
    writeText(restoreFolder + "File_0", Array::rootLineMarker() + "\n/BobsMac" + sourceFile);
    Array restoreArray(context(OpType::OnlineRestore, Detailed::OnlineRestoreOp, Server::Storage, "/"), rset);
    ASSERT_EQ(runStandIn(restoreArray.argumentsWithInputFileIndex(0), &errors), 0) << errors.toStdString();
    // The marker leads to "--no-relative", so the file arrives directly in the restore folder as
    // "a.txt", without the folders of its server path.
    EXPECT_EQ(readAll(root.file("/home/bob/Restored/a.txt")), "alpha\n");
}
