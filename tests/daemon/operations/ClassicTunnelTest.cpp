// Classic accounts: the choice between the TLS tunnel and a direct
// connection, the ports it implies, and the backup manager's two argument
// sets (the tunnel's and the direct one the pool falls back to).
#include "operations/ClassicTunnel.h"
#include "CoreOperationsTestContext.h"
#include "operations/SolvaneRestoreManager.h"
#include "operations/SolvaneRsyncBackupManager.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/PropertyList.h"
#include "records/EngineArgumentTable.h"
#include "registries/FileCodes.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Checks how a classic account's SKeyL preference leads to a tunnel or a direct connection, and
// how that choice shows in ports, operation state and engine arguments. The preference file is the
// shared switch: a case writes or removes it at the path preferences() gives, then calls
// ClassicTunnel or a manager and compares the outcome. The backup and restore managers get an
// account without a server address, so the tunnel side is checked by its failure and the direct
// side by its success. Every test makes its TestRoot before it touches the file.
QString preferences()
{
    const QString path = Daemon::DaemonSupportFileManager().pathForApplicationFile(DaemonFileCode::DeamonPreferencePath);
    // Makes the parent folder but not the file, so a case can either write the file or go on
    // without one.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

// A missing file and a missing key both count as a yes; just an explicit false turns the tunnel
// off. The version outranks the preference: 1345 with SKeyL true still gives false.
TEST(ClassicTunnelChoice, FollowsThePreferenceExceptOnReleasesWithoutTls)
{
    TestRoot root;
    const struct {
        const char *what;
        double version;
        std::optional<QVariantMap> file;
        bool want;
    } cases[] = {
        {"no preference file", ClassicTunnel::kToolkitVersion, std::nullopt, true},
        {"no SKeyL", ClassicTunnel::kToolkitVersion, QVariantMap{{"Other", 1}}, true},
        {"SKeyL true", ClassicTunnel::kToolkitVersion, QVariantMap{{"SKeyL", true}}, true},
        {"SKeyL false", ClassicTunnel::kToolkitVersion, QVariantMap{{"SKeyL", false}}, false},
        {"release without TLS", 1345, QVariantMap{{"SKeyL", true}}, false},
        {"release without TLS, no file", 1343, std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one root, so the file of the case before has to go, or the cases without
        // a file would read its value.
        QFile::remove(preferences());
        if (c.file)
            ASSERT_TRUE(PropertyList::writeFile(preferences(), *c.file));
        QStringList traces;
        EXPECT_EQ(ClassicTunnel::shouldEnableSSL(c.version, [&](const QString &t) { traces << t; }), c.want);
        // A trace is expected exactly from version 1504.83 up. For 1345 and 1343 the answer has to
        // come without one.
        EXPECT_EQ(!traces.isEmpty(), c.version >= 1504.83);
    }
}

TEST(ClassicTunnelChoice, RecordingTheChoiceKeepsOtherPreferences)
{
    TestRoot root;
    // Starts without a file, so recording the choice has to create it.
    QFile::remove(preferences());
    ASSERT_TRUE(ClassicTunnel::recordSSLPreference(false));
    // Compares the whole dictionary, so a stray extra key fails the test as well as a wrong value.
    EXPECT_EQ(PropertyList::readDictionary(preferences()), (QVariantMap{{"SKeyL", false}}));
    EXPECT_FALSE(ClassicTunnel::shouldEnableSSL());

    // This write replaces the file and drops SKeyL, so the next recording has to add its key
    // beside an existing one.
    ASSERT_TRUE(PropertyList::writeFile(preferences(), QVariantMap{{"Other", "kept"}}));
    ASSERT_TRUE(ClassicTunnel::recordSSLPreference(true));
    EXPECT_EQ(PropertyList::readDictionary(preferences()), (QVariantMap{{"Other", "kept"}, {"SKeyL", true}}));
    EXPECT_TRUE(ClassicTunnel::shouldEnableSSL());
}

TEST(ClassicTunnelFiles, EachKindHasItsOwnPortAndFiles)
{
    TestRoot root;
    const auto restore = ClassicTunnel::files(ClassicTunnel::Kind::Restore);
    const auto backup = ClassicTunnel::files(ClassicTunnel::Kind::Backup);
    // Just the tunnel has a port for each kind, 43720 for restores and 43721 for backups. A direct
    // connection uses 65368 for both.
    EXPECT_EQ(ClassicTunnel::portArgument(ClassicTunnel::Kind::Restore, true), "--port=43720");
    EXPECT_EQ(ClassicTunnel::portArgument(ClassicTunnel::Kind::Backup, true), "--port=43721");
    EXPECT_EQ(ClassicTunnel::portArgument(ClassicTunnel::Kind::Restore, false), "--port=65368");
    EXPECT_EQ(ClassicTunnel::portArgument(ClassicTunnel::Kind::Backup, false), "--port=65368");
    // Separate PID and configuration files keep one kind's tunnel from overwriting or being taken
    // for the other's. The program is the same for both.
    EXPECT_NE(restore.pidPath, backup.pidPath);
    EXPECT_NE(restore.confPath, backup.confPath);
    EXPECT_EQ(restore.program, backup.program);

    StunnelLauncher::Config config;
    config.pidPath = backup.pidPath;
    config.acceptPort = backup.acceptPort;
    config.server = "127.0.0.1";
    config.serverPort = "10900";
    config.caFile = "/etc/solvane/TunnelCA.pem";
    const auto text = StunnelLauncher::configText(config);
    ASSERT_TRUE(text);
    // The match runs from the accept line straight into verifyChain, so a second accept line
    // written without ipv6Loopback would fail here.
    EXPECT_TRUE(text->contains("\naccept  = 127.0.0.1:43721\nverifyChain"));
    // The connect line has to be the last one and end in a line break.
    EXPECT_TRUE(text->endsWith("\nconnect = 127.0.0.1:10900\n"));
    // Where the machine has an IPv6 loopback, the same port there too.
    config.ipv6Loopback = true;
    const auto both = StunnelLauncher::configText(config);
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->contains("\naccept  = 127.0.0.1:43721\naccept  = ::1:43721\nverifyChain"));
}

// Says yes to further engine processing whatever the state, so the outcome of the test rests on
// the set-up of the backup alone.
class ArgumentManager : public SolvaneRsyncBackupManager {
public:
    bool shouldContinueEngineProcessing() override { return true; }
};

// Goes through backup initialization once with the tunnel preferred and once direct. The tunnel
// pass ends in kFailed and the direct pass in kRunning, yet both must leave a direct argument set
// ready for the fallback.
TEST(ClassicBackupArguments, TunnelPortForTheRunDirectPortForTheFallback)
{
    TestRoot root;
    const QString portKey = EngineArgumentTable::key(EngineArgumentTable::MPortArgument);
    for (const bool ssl : {true, false}) {
        SCOPED_TRACE(ssl ? "tunnel" : "direct");
        // Has to be written before the backup is initialized, since the two passes differ in
        // nothing else that is set up.
        ASSERT_TRUE(PropertyList::writeFile(preferences(), QVariantMap{{"SKeyL", ssl}}));
        auto data = std::make_shared<SolvaneOperationDataModel>();
        data->setOperationType(0);
        data->setServerType(AccountServerType::Rsync);
        ArgumentManager manager;
        SolvaneUserData user;
        user.setUserName("classic@example.com");
        user.setServerType(AccountServerType::Rsync);
        // No server address: the tunnel does not start, and the backup
        // fails rather than point the utility at a port the tunnel does not
        // hold, or go direct.
        manager.setUserObject(user);
        manager.setContext(processOperationsContext());
        manager.setProfile("classicprofile");
        manager.setOperationData(data);
        EXPECT_EQ(manager.initializeBackupOperation(), !ssl);
        EXPECT_EQ(manager.userObject()->isSSL(), ssl);
        EXPECT_EQ(data->operationCurrentState(), ssl ? SolvaneOperationDataModel::kFailed : SolvaneOperationDataModel::kRunning);
        // The tunnel pass has failed by now, but its arguments still carry 43721: a failed start
        // must not quietly swap in the direct port.
        EXPECT_EQ(manager.enginesController().engineArguments().value(portKey), ssl ? "--port=43721" : "--port=65368");
        // The fallback set holds 65368 in both passes, so it does not depend on which connection
        // was chosen.
        EXPECT_EQ(manager.disableSSLArguments().value(portKey), "--port=65368");
        if (!ssl)
            EXPECT_EQ(manager.enginesController().engineArgumentsForRsyncAccountWithDisabledSSl().value(portKey),
                      "--port=65368");

        // The switch to a direct connection: the account goes direct for
        // this operation, and the preference stays as it was.
        manager.disableSSLAndKillSSLExe();
        // Compares with the value this pass wrote. If the switch were recorded, the tunnel pass
        // would read false here and later operations would go direct too.
        EXPECT_EQ(PropertyList::readDictionary(preferences()).value("SKeyL"), QVariant(ssl));
        EXPECT_FALSE(manager.userObject()->isSSL());
        EXPECT_EQ(manager.userObject()->port(), "--port=65368");
    }
}

} // namespace

namespace {

// The restore counterpart of the backup case: checkForSSL() makes the choice, sets the user's flag
// and port, and returns false when the tunnel is wanted but does not start.
TEST(ClassicRestoreConnection, TheRestoreTunnelPortOrTheDirectOneAndNoTunnelWhenDirect)
{
    TestRoot root;
    for (const bool ssl : {true, false}) {
        SCOPED_TRACE(ssl ? "tunnel" : "direct");
        ASSERT_TRUE(PropertyList::writeFile(preferences(), QVariantMap{{"SKeyL", ssl}}));
        auto data = std::make_shared<SolvaneOperationDataModel>();
        data->setOperationType(3);
        data->setServerType(AccountServerType::Rsync);
        SolvaneRestoreManager manager;
        SolvaneUserData user;
        user.setUserName("classic@example.com");
        user.setServerType(AccountServerType::Rsync);
        manager.setContext(processOperationsContext());
        manager.setUserObject(user);
        manager.setOperationData(data);
        // No server address: a tunnel that does not start fails the restore.
        EXPECT_EQ(manager.checkForSSL(), !ssl);
        EXPECT_EQ(data->operationCurrentState(), ssl ? SolvaneOperationDataModel::kFailed : SolvaneOperationDataModel::kRunning);
        EXPECT_EQ(manager.userObject()->isSSL(), ssl);
        // On the tunnel pass the port stays 43720 after the failure, as with the backup's
        // arguments.
        EXPECT_EQ(manager.userObject()->port(), ssl ? "--port=43720" : "--port=65368");
        // Direct: no tunnel was started (it would have written its
        // configuration and PID file).
        if (!ssl)
            EXPECT_EQ(StunnelLauncher::runningPid(ClassicTunnel::files(ClassicTunnel::Kind::Restore)), 0);

        manager.setContext(processOperationsContext());
        // Works on a copy of the manager's user and hands it back with SSL off, so the switch
        // below is called on an account that is already direct.
        manager.setUserObject([&] {
            SolvaneUserData off = *manager.userObject();
            off.setIsSSL(false);
            return off;
        }());
        // Switching an account that is already direct has to be harmless: the flag stays off and
        // the stored preference is not touched.
        manager.disableSSLAndKillSSLExe();
        EXPECT_FALSE(manager.userObject()->isSSL());
        // The next operation chooses as this one did.
        EXPECT_EQ(ClassicTunnel::shouldEnableSSL(), ssl);
    }
}

} // namespace
