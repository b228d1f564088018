// A backup stopped while its file list is still being prepared (the walk of
// the set is under way, nothing was sent yet) leaves nothing behind that
// acts on the next run: the next backup of the same set, started at once
// through the real daemon and the storage-service stand-in, considers every
// file and stores them all.
#include "DaemonEndToEnd.h"
#include "RestoreTestSupport.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// A deduplicating account's checksum runs go as the profile's user: a
// real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("stop@example.com");
const QString kServer = QStringLiteral("store1.example");

struct AccountCase {
    const char *name;
    bool dedup;
};

void PrintTo(const AccountCase &c, std::ostream *os) { *os << c.name; }

class StopDuringFileList : public DaemonEndToEndFixture, public ::testing::WithParamInterface<AccountCase> {
protected:
    StopDuringFileList() : DaemonEndToEndFixture(kProfile, kOwner) {}
};

TEST_P(StopDuringFileList, TheNextBackupConsidersAndStoresEveryFile)
{
    const bool dedup = GetParam().dedup;
    ASSERT_TRUE(stageAccount(kUser, kServer));
    const QString store = account;

    // More small files than one batch of the walk, so that the list is
    // still being prepared when the stop arrives.
    constexpr int kFiles = 6000;
    const QString tree = home + "/many";
    for (int i = 0; i < kFiles; ++i) {
        const QString path = tree + QStringLiteral("/d%1/f%2.txt").arg(i / 100).arg(i);
        if (i % 100 == 0) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("small file ") + QByteArray::number(i) + '\n');
    }
    ASSERT_TRUE(writeBackupSet({tree}));
    if (dedup) {
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeduplicationSettings.plist",
                                            QVariantMap{{"deduplicationEnabled", true}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist",
                                            QVariantMap{{"device_id", "dev-stop"}, {"server_root", "/"}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", tree}}));
        // The test root lies under /tmp, which the default exclusions leave out.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));
    }

    // The home and its files are the user's, and the store as a service
    // keeps it for the account (the checksum runs log themselves there).
    ASSERT_TRUE(handHomeToOwner(true));
    const QString storeTop = store.section('/', 0, -3);
    QFile runLog(storeTop + "/runs.jsonl");
    ASSERT_TRUE(runLog.open(QIODevice::WriteOnly));
    runLog.close();
    ASSERT_TRUE(RestoreTestSupport::handStoreTo(storeTop, kOwner));

    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(connectClient(kUser));
    ChannelTestClient &client = *this->client;

    auto backup = [&](int action) {
        return QVariantMap{{"userName", kUser},         {"profileName", kProfile}, {"operationType", 0},
                           {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", action},
                           {"serverType", dedup ? 1 : 0}};
    };
    auto completions = [&] {
        QList<QVariantMap> out;
        for (const QVariantMap &f : client.frames)
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                out << f.value("operationData").toMap();
        return out;
    };
    auto trace = [&] {
        QFile f(root.file("/var/log/solvane/InteractiveTrace.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    client.send("clientCoreOperation", backup(0));
    // The file list is being prepared: stop.
    ASSERT_TRUE(waitFor([&] { return trace().contains("Start process file creation for DB Fetch"); }, 60000))
        << "the first backup did not reach its file list";
    client.send("clientCoreOperation", backup(3));
    ASSERT_TRUE(waitFor([&] { return completions().size() >= 1; }, 120000)) << "the stopped backup did not end";
    EXPECT_EQ(completions().at(0).value("completionStatus").toInt(), 2) << "the backup was not stopped";
    EXPECT_LT(storedDataFiles(store + "/files").size(), kFiles) << "the stop came after the whole set was sent";

    // Started again at once, as a user does on seeing the stopped summary.
    client.send("clientCoreOperation", backup(0));
    ASSERT_TRUE(waitFor([&] { return completions().size() >= 2; }, 240000)) << "the next backup did not end";
    const QVariantMap done = completions().at(1);
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0) << stats.value("errorString").toString().toStdString();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), QString::number(kFiles));
    const QString marker = QStringLiteral("/many/");
    const QMap<QString, QByteArray> source = hashesBelow(tree, marker);
    ASSERT_EQ(source.size(), kFiles);
    const QMap<QString, QByteArray> stored = hashesBelow(store + "/files", marker);
    EXPECT_EQ(stored.size(), source.size());
    EXPECT_TRUE(stored == source) << "the stored files differ from the set";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Accounts, StopDuringFileList,
                         ::testing::Values(AccountCase{"Storage", false}, AccountCase{"Deduplicating", true}),
                         [](const ::testing::TestParamInfo<AccountCase> &info) { return std::string(info.param.name); });

#endif

} // namespace
