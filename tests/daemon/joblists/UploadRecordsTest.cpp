// The upload command lines the daemon builds for storage-service and dedup
// accounts, run by the storage-service stand-in on lists the list writer
// wrote, and the stand-in's records read back by the engine output parser:
// new files are full transfers whose stored size is the quota they take, a
// second run finds them in sync, a changed file is incremental, and dedup
// records carry the checksum, seek id and version keys.
#include "joblists/EngineInputList.h"
#include "joblists/SolvaneCoreOperationOutputParserController.h"

#include "CoreOperationsTestContext.h"
#include "operations/SolvaneCoreOperationEngineOperation.h"
#include "platform/PropertyList.h"
#include "records/EngineArgumentArray.h"
#include "records/EngineArgumentTable.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

#if defined(SVVORN_STANDIN)

using Table = EngineArgumentTable;
using Array = EngineArgumentArray;

const QString kServer = QStringLiteral("store1.example");
const QString kUser = QStringLiteral("alice@example.com");

class Collector : public SolvaneEngineOperationManagerProtocol {
public:
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &e, const SolvaneEngineDetails &) override
    {
        errors << e.errorDescription();
    }
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &) override {}
    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &p,
                                             const SolvaneEngineDetails &details) override
    {
        if (details.syncFile)
            done.insert(p.transferedFilePath(), {p, *details.syncFile});
    }
    const SolvaneUserData *userObject() const override { return &user; }
    // The test runs no link engines.
    void shouldSendToCollectLinkFailedDetails(const QVariantList &) override {}

    SolvaneUserData user;
    QMap<QString, std::pair<SolvaneCoreOperationProgressModel, bool>> done;
    QStringList errors;
};

class UploadRecords : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        // The utility where the settings name it (paths are re-rooted).
        utility = root.file("/usr/lib/solvane/svvorn");
        QDir().mkpath(QFileInfo(utility).path());
        ASSERT_TRUE(QFile::copy(QStringLiteral(SVVORN_STANDIN), utility));
        QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        QVariantMap table;
        table.insert("ExecuterPathVorn", "/usr/lib/solvane/svvorn");
        table.insert("ExecuterPathDedupVorn", "/usr/lib/solvane/svvorn");
        for (const char *k : {"RuntimeSecretsFolder", "InteractiveTraceFilePath", "DaemonTraceFilePath"})
            table.insert(QString::fromLatin1(k), QStringLiteral("/T/%1").arg(QLatin1String(k)));
        const QString tablePath = root.path() + "/table.plist";
        ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));

        const QString account = root.makeDir("/var/lib/solvane-standin/store/" + kServer + "/" + kUser);
        ASSERT_TRUE(PropertyList::writeFile(account + "/account.plist", QVariantMap{{"password", "pw"}}));
        files = account + "/files";
        folder = root.makeDir("/ops/Operation/Backup") + "/";
        home = root.makeDir("/home/bob/docs");
        write("a.txt", "first file");
        write("odd: name $1.txt", "second file, with a colon and a dollar in its name");
    }
    void TearDown() override { SettingsKeyTable::reset(); }

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(home + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    bool dedup() const { return GetParam(); }

    // One engine run over all files: the list, the utility, the parser.
    void runOnce()
    {
        SolvaneUserData user;
        user.setUserName("Alice@Example.com");
        user.setVornServerIP(kServer);
        user.setPort("--port=443");
        user.setEncodedPwd("pw");
        user.setMpcName("BobsMac");
        user.setDeviceID("DEV-1");
        Table::BackupInputs in;
        in.user = user;
        in.operationType = Table::OperationType::OnlineBackup;
        in.serverType = dedup() ? Table::ServerType::Dedup : Table::ServerType::Storage;
        in.accountType = dedup() ? UserAccountType::DedupBySettings : UserAccountType::Storage;
        in.destinationForEngine = "BobsMac";
        in.supportFolder = folder;
        in.throttleFile = folder + "HVThrottle";
        in.proxyArgument = "--proxy=";
        const EngineArgumentSet set = Table::setBackupArguments(in);
        Array::Context c;
        c.operationType = in.operationType;
        c.detailedType = Array::DetailedType::OnlineBackupOp;
        c.serverType = in.serverType;
        c.destinationForEngine = "BobsMac";
        c.user = user;
        c.operationFolder = folder;
        Array array(c, set);

        QStringList lines;
        for (const QString &name : QDir(home).entryList(QDir::Files, QDir::Name)) {
            const QString path = home + "/" + name;
            if (!dedup()) {
                lines << path;
                continue;
            }
            // The checksum as it was when the file was enumerated.
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            QString checksum = QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
            if (name == QLatin1String("a.txt") && staleChecksum)
                checksum = "0123456789abcdef0123456789abcdef";
            lines << EngineInputList::dedupChecksumLine(path, checksum, "03-15-2024 12:00:00", quint64(f.size()), "11",
                                                        "22", name == QLatin1String("a.txt") ? "NA" : "33");
        }
        ASSERT_TRUE(EngineInputList::write(array.inputFilePath(0), lines));
        QFile::remove(array.outputFilePath(0));
        QFile::remove(array.errorFilePath(0));

        QStringList argv = array.argumentsWithInputFileIndex(0);
        ASSERT_EQ(argv.first(), utility);
        QProcess utility;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", root.path());
        utility.setProcessEnvironment(env);
        utility.start(argv.takeFirst(), argv);
        ASSERT_TRUE(utility.waitForFinished(30000));
        QFile err(array.errorFilePath(0));
        const QByteArray errors = err.open(QIODevice::ReadOnly) ? err.readAll() : QByteArray();
        ASSERT_EQ(utility.exitCode(), 0) << errors.constData();
        EXPECT_TRUE(errors.isEmpty()) << errors.constData();

        collector = Collector();
        SolvaneCoreOperationEngineOperation engine(1, {}, processOperationsContext());
        engine.setEngineOperationType(CoreOperationType::OnlineBackup);
        engine.setManagerDelegate(&collector);
        SolvaneCoreOperationOutputParserController parser;
        parser.setOpDelegate(&engine);
        parser.setIsDedupUser(dedup());
        QFile out(array.outputFilePath(0));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        parser.parseOutputForEngine(QString::fromUtf8(out.readAll()));
    }

    const std::pair<SolvaneCoreOperationProgressModel, bool> &result(const QString &name)
    {
        static const std::pair<SolvaneCoreOperationProgressModel, bool> none;
        const auto it = collector.done.constFind(home + "/" + name);
        EXPECT_NE(it, collector.done.cend()) << name.toStdString();
        return it == collector.done.cend() ? none : *it;
    }

    QString stored(const QString &name) const
    {
        // The relative upload keeps the local path below the account's
        // folder: the computer folder for storage-service accounts.
        const QString below = QDir::cleanPath(home).mid(1) + "/" + name;
        return files + (dedup() ? QString() : QStringLiteral("/BobsMac")) + "/" + below;
    }

    TestRoot root;
    QString utility, files, folder, home;
    bool staleChecksum = false;
    Collector collector;
};

TEST_P(UploadRecords, FullThenInSyncThenIncremental)
{
    staleChecksum = true;
    runOnce();
    ASSERT_EQ(collector.done.size(), 2);
    for (const QString name : {QStringLiteral("a.txt"), QStringLiteral("odd: name $1.txt")}) {
        const auto &[p, sync] = result(name);
        EXPECT_FALSE(sync) << name.toStdString();
        EXPECT_EQ(p.tansferMode(), "[Full Backup]");
        EXPECT_EQ(p.totalQuotaSize(), double(QFileInfo(home + "/" + name).size())) << "quota from offset";
        EXPECT_TRUE(QFileInfo::exists(stored(name))) << stored(name).toStdString();
    }
    if (dedup()) {
        const auto &[a, syncA] = result("a.txt");
        EXPECT_EQ(a.checksum_changed(), "1");
        EXPECT_EQ(a.initial_checksum(), "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(a.checkSum(), QString::fromLatin1(QCryptographicHash::hash("first file", QCryptographicHash::Md5).toHex()));
        EXPECT_FALSE(a.complete_seekid().isEmpty());
        EXPECT_NE(a.complete_seekid(), "NA");
        EXPECT_EQ(a.version(), "1");
        const auto &[odd, syncOdd] = result("odd: name $1.txt");
        EXPECT_EQ(odd.checksum_changed(), "0");
        EXPECT_EQ(odd.complete_seekid(), "33");
    }

    staleChecksum = false;
    runOnce();
    ASSERT_EQ(collector.done.size(), 2);
    for (const QString name : {QStringLiteral("a.txt"), QStringLiteral("odd: name $1.txt")}) {
        const auto &[p, sync] = result(name);
        EXPECT_TRUE(sync) << name.toStdString();
        EXPECT_EQ(p.tansferMode(), "[Sync File]");
        EXPECT_EQ(p.totalQuotaSize(), 0);
    }

    write("a.txt", "first file, changed");
    runOnce();
    const auto &[changed, syncChanged] = result("a.txt");
    EXPECT_FALSE(syncChanged);
    EXPECT_EQ(changed.tansferMode(), "[Incremental Backup]");
    EXPECT_EQ(changed.fileVersionNumber(), "2");
    EXPECT_TRUE(result("odd: name $1.txt").second);
    QFile f(stored("a.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "first file, changed");
}

INSTANTIATE_TEST_SUITE_P(Accounts, UploadRecords, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("Dedup") : std::string("Storage");
                         });

#endif

} // namespace
