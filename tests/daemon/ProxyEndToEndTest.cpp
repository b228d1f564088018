// A network where the service is reached only through a proxy that asks
// for credentials: the profile's proxy settings reach every utility run of
// a backup through the real daemon, and of the checksum pass, and the runs
// go through the account-service stand-in's CONNECT proxy. The proxy's
// password is never on a command line or in a log, and its file is gone
// after the run.
#include "CredentialProxy.h"
#include "DaemonEndToEnd.h"
#include "RestoreTestSupport.h"
#include "enumeration/DedupFileEnumeration.h"
#include "filestate/DataBaseController.h"
#include "channel/ClientChannelMessage.h"
#include "joblists/SolvaneRestoreSearchController.h"

#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"
#include "registries/SecretFiles.h"
#include "platform/PropertyList.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProxyUser = QStringLiteral("carol");
// ":" and "@" as well: the password must survive the argument's own syntax.
const QString kProxyPassword = QStringLiteral("pr0xy:p@ss w0rd");

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QJsonObject> jsonLines(const QString &path)
{
    QList<QJsonObject> out;
    for (const QByteArray &line : contents(path).split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

// The stand-in's network: the service answers at the test's own listening
// socket and is reached only through a proxy.
bool requireProxy(const QString &store, quint16 endpointPort)
{
    QDir().mkpath(store);
    QFile f(store + QStringLiteral("/network.json"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(QJsonObject{{"endpoint", QStringLiteral("127.0.0.1:%1").arg(endpointPort)}, {"proxy_required", true}})
                .toJson());
    return true;
}

// The profile's proxy settings list as the application writes it.
bool writeProxySettings(const QString &home, quint16 proxyPort, bool enabled)
{
    const QString path = home + QStringLiteral("/.local/share/Solvane/ProxySettings.plist");
    QDir().mkpath(QFileInfo(path).path());
    return PropertyList::writeFile(path, QVariantMap{{"ProxyEnable", enabled ? 1 : 0},
                                                     {"ProxyAuthEnable", 1},
                                                     {"ProxyAddress", "127.0.0.1"},
                                                     {"ProxyPort", QString::number(proxyPort)},
                                                     {"ProxyUserName", kProxyUser},
                                                     {"ProxyPassword", HavrelExtension::encryptedString(kProxyPassword)}});
}

QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Every file below folder that holds the text.
QStringList filesHolding(const QString &folder, const QByteArray &text)
{
    QStringList found;
    for (const QString &path : filesBelow(folder))
        if (contents(path).contains(text))
            found << path;
    return found;
}

// The utility runs whose arguments hold marker, from the stand-in's run log.
QList<QStringList> runsWith(const QString &store, const QString &marker)
{
    QList<QStringList> runs;
    for (const QJsonObject &run : jsonLines(store + QStringLiteral("/runs.jsonl"))) {
        QStringList arguments;
        for (const QJsonValue &v : run.value("arguments").toArray())
            arguments << v.toString();
        for (const QString &a : arguments)
            if (a.contains(marker)) {
                runs << arguments;
                break;
            }
    }
    return runs;
}

QString valueOf(const QStringList &arguments, const QString &option)
{
    for (const QString &a : arguments)
        if (a.startsWith(option))
            return a.mid(option.size());
    return QString();
}

// What every run through the proxy shows: the proxy option without the
// password, the password's file gone after the run, and the proxy's
// answer to the stand-in's tunnel.
void expectRunsWentThroughTheProxy(const QList<QStringList> &runs, const CredentialProxy &proxy, quint16 endpoint,
                                   const QString &store)
{
    ASSERT_FALSE(runs.isEmpty());
    for (const QStringList &run : runs) {
        EXPECT_EQ(valueOf(run, "--proxy="), QStringLiteral("%1:@127.0.0.1:%2").arg(kProxyUser).arg(proxy.port))
            << run.join(' ').toStdString();
        const QString file = valueOf(run, "--proxy-password-file=");
        EXPECT_FALSE(file.isEmpty()) << run.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(file)) << "the password file outlived its run: " << file.toStdString();
        for (const QString &a : run)
            EXPECT_FALSE(a.contains(kProxyPassword)) << a.toStdString();
    }
    const QString tunnel = QStringLiteral("CONNECT 127.0.0.1:%1 auth=ok").arg(endpoint);
    EXPECT_GE(proxy.log().count(tunnel), runs.size()) << proxy.log().join('\n').toStdString();
    for (const QString &line : proxy.log())
        EXPECT_EQ(line, tunnel);
    const QList<QJsonObject> attempts = jsonLines(store + QStringLiteral("/network.jsonl"));
    EXPECT_GE(attempts.size(), runs.size());
    for (const QJsonObject &a : attempts) {
        EXPECT_EQ(a.value("route").toString(), "proxy");
        EXPECT_EQ(a.value("result").toString(), "ok");
        EXPECT_EQ(a.value("user").toString(), kProxyUser);
    }
}

// The checksum utility runs as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("px@example.com");
const QString kServer = QStringLiteral("store1.example");

class ProxyEndToEnd : public DaemonEndToEndFixture {
protected:
    ProxyEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        store = root.file(QStringLiteral("/var/lib/solvane-standin/store"));
        ASSERT_TRUE(endpoint.listen(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(proxy.start(root.path()));
        ASSERT_TRUE(requireProxy(store, endpoint.serverPort()));
    }

    // Starts a backup of three files through the real daemon.
    void startBackup()
    {
        ASSERT_TRUE(stageAccount(kUser, kServer));
        const QString docs = home + QStringLiteral("/docs");
        QDir().mkpath(docs + QStringLiteral("/sub"));
        for (const char *name : {"a.txt", "b.txt", "sub/c.txt"}) {
            QFile f(docs + u'/' + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("content of ") + name + '\n');
        }
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(startDaemon());

        client = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(client->connected);
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        waitFor([&] { return client->has("operationProgress") || client->has("RemoteManage"); }, 30000);
        send("clientCoreOperation", QVariantMap{{"userName", kUser},
                                                {"profileName", kProfile},
                                                {"operationType", 0},
                                                {"operationDetailedType", 0},
                                                {"operationStartType", 0},
                                                {"actionType", 0},
                                                {"serverType", 0}});
    }
    void send(const QString &type, const QVariantMap &data)
    {
        client->write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
    }
    // The completion message of the backup; empty when none came.
    QVariantMap completion(int timeoutMs = 120000)
    {
        QVariantMap done;
        const bool ended = client && waitFor([&] {
            for (const QVariantMap &f : client->frames)
                if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6) {
                    done = f.value("operationData").toMap();
                    return true;
                }
            return false;
        }, timeoutMs);
        EXPECT_TRUE(ended) << "the backup did not complete";
        return done;
    }

    QStringList storedNames() const
    {
        QStringList stored;
        for (const QString &path : storedDataFiles(account + QStringLiteral("/files")))
            stored << QFileInfo(path).fileName();
        stored.sort();
        return stored;
    }

    QTcpServer endpoint;
    CredentialProxy proxy{kProxyUser, kProxyPassword};
    QString store;
};

TEST_F(ProxyEndToEnd, ABackupReachesTheServiceThroughTheProfilesProxy)
{
    ASSERT_TRUE(writeProxySettings(home, proxy.port, true));
    startBackup();
    const QVariantMap done = completion();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    EXPECT_EQ(done.value("statsData").toMap().value("fileCountSuccessForEngine").toString(), "3");
    EXPECT_EQ(storedNames(), (QStringList{"a.txt", "b.txt", "c.txt"}));

    // The operation's secret files go with it, soon after its completion;
    // the session log's upload, which follows the completion, has its own.
    EXPECT_TRUE(waitFor([&] { return !runsWith(store, "--backup-log").isEmpty(); }, 60000));
    EXPECT_TRUE(waitFor([&] { return filesBelow(root.file("/run/solvane/secrets")).isEmpty(); }, 20000));
    expectRunsWentThroughTheProxy(runsWith(store, "--files-from="), proxy, endpoint.serverPort(), store);
    // No trace, log or leftover file of the daemon's holds the password.
    EXPECT_EQ(filesHolding(root.file("/var"), kProxyPassword.toUtf8()), QStringList());
    EXPECT_EQ(filesHolding(root.file("/run"), kProxyPassword.toUtf8()), QStringList());
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(ProxyEndToEnd, WithTheProxyTurnedOffTheBackupCannotReachTheService)
{
    // The same network, the proxy setting off: the utility gets no proxy
    // and has no route. The daemon keeps retrying a network failure; what
    // matters here is that nothing got through.
    ASSERT_TRUE(writeProxySettings(home, proxy.port, false));
    const QString attempts = store + QStringLiteral("/network.jsonl");
    startBackup();
    ASSERT_TRUE(waitFor([&] { return !jsonLines(attempts).isEmpty(); }, 60000)) << "no utility run tried the network";
    waitFor([] { return false; }, 2000);
    for (const QJsonObject &a : jsonLines(attempts)) {
        EXPECT_EQ(a.value("route").toString(), "direct");
        EXPECT_EQ(a.value("result").toString(), "Network is unreachable");
    }
    for (const QStringList &run : runsWith(store, "--files-from="))
        EXPECT_EQ(valueOf(run, "--proxy="), "");
    EXPECT_EQ(storedNames(), QStringList());
    EXPECT_TRUE(proxy.log().isEmpty());
}

// The checksum pass of a deduplicating account: its runs of the utility
// take the same proxy.
TEST_F(ProxyEndToEnd, TheChecksumPassReachesTheServiceThroughTheProfilesProxy)
{
    ASSERT_TRUE(writeProxySettings(home, proxy.port, true));
    const QString utility = root.file("/usr/lib/solvane/svvorn-dedup");
    QDir().mkpath(QFileInfo(utility).path());
    ASSERT_TRUE(QFile::copy(QStringLiteral(SVVORN_STANDIN), utility));
    QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::ExeOther
                                  | QFileDevice::ReadOther);
    // The runs go as the profile's user: the store is that user's as a
    // service keeps it for the account, the user's home exists, and the
    // secrets' base lets the user through to a folder of their own, as the
    // daemon's start-up prepares it.
    QFile runLog(store + "/runs.jsonl");
    ASSERT_TRUE(runLog.open(QIODevice::WriteOnly));
    runLog.close();
    QFile attempts(store + "/network.jsonl");
    ASSERT_TRUE(attempts.open(QIODevice::WriteOnly));
    attempts.close();
    ASSERT_TRUE(RestoreTestSupport::handStoreTo(store, kOwner));
    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(SecretFiles::prepareBaseFolder(QStringLiteral("UtilitySecretsFolder"), 0711));

    const QString user = QStringLiteral("pxchk@example.com");
    QStringList paths;
    QList<EnumeratedFileRecord> records;
    for (int i = 0; i < 3; ++i) {
        const QString path = root.makeDir("/data") + QStringLiteral("/f%1.txt").arg(i);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(i));
        records << EnumeratedFileRecord{path, QStringLiteral("01-01-2020 00:00:00"), 1, false};
    }
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, user, kProfile);
    auto db = std::make_shared<DataBaseController>(user, kProfile, UserAccountType::Dedup);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(records, kProfile, "Online"));

    DedupFileEnumeration pass(user, kProfile, "Online");
    pass.setDatabaseController(db);
    pass.setSender([](const QVariantMap &) {});
    pass.startCheckSumCalculation();

    EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 0)
        << "the checksum runs did not reach the service";
    expectRunsWentThroughTheProxy(runsWith(store, "--create-chk"), proxy, endpoint.serverPort(), store);
}

// The stand-in on its own: the proxy's answer decides, and its run log
// never shows the password, even one holding "@".
TEST_F(ProxyEndToEnd, TheUtilityStandInGoesOnlyThroughAProxyThatLetsItIn)
{
    auto run = [&](const QStringList &arguments, QString *errors) {
        QProcess utility;
        utility.start(QStringLiteral(SVVORN_STANDIN), arguments);
        EXPECT_TRUE(utility.waitForFinished(30000));
        *errors = QString::fromUtf8(utility.readAllStandardError());
        return utility.exitCode();
    };
    const QString list = root.writeFile("/chk-list.txt", root.writeFile("/data/x.txt", "x").toUtf8());
    const QStringList checksum{"--create-chk", "--files-from=" + list};
    const QString proxyOption = QStringLiteral("--proxy=%1:%2@127.0.0.1:%3").arg(kProxyUser);
    QString errors;

    EXPECT_EQ(run(checksum + QStringList{proxyOption.arg("wrong@pw").arg(proxy.port)}, &errors), 10);
    EXPECT_TRUE(errors.contains("refused the tunnel: HTTP/1.1 407")) << errors.toStdString();
    EXPECT_EQ(proxy.log(), QStringList{QStringLiteral("CONNECT 127.0.0.1:%1 auth=bad").arg(endpoint.serverPort())});

    EXPECT_EQ(run(checksum + QStringList{QStringLiteral("--proxy=:@127.0.0.1:%1").arg(proxy.port)}, &errors), 10);
    EXPECT_TRUE(errors.contains("refused the tunnel: HTTP/1.1 407")) << errors.toStdString();
    EXPECT_EQ(proxy.log().last(), QStringLiteral("CONNECT 127.0.0.1:%1 auth=missing").arg(endpoint.serverPort()));

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 nothing = closed.serverPort();
    closed.close();
    EXPECT_EQ(run(checksum + QStringList{proxyOption.arg(kProxyPassword).arg(nothing)}, &errors), 10);
    EXPECT_TRUE(errors.contains(QStringLiteral("connect to proxy 127.0.0.1:%1").arg(nothing))) << errors.toStdString();

    EXPECT_EQ(run(checksum + QStringList{proxyOption.arg(kProxyPassword).arg(proxy.port)}, &errors), 0) << errors.toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    for (const QByteArray &part : {QByteArray("pr0xy"), QByteArray("w0rd"), QByteArray("wrong"), QByteArray("@pw@")})
        EXPECT_EQ(filesHolding(store, part), QStringList()) << part.constData();
}

struct SearchOutcome : SearchControllerDelegateProtocol {
    void searchDidReceiveData(const QVariantList &r, SolvaneRestoreSearchController *) override { records << r; }
    void searchDidFinishSuccessfully(SolvaneRestoreSearchController *) override { ++finished; }
    void searchDidFailWithError(const QString &e, SolvaneRestoreSearchController *) override { failures << e; }
    void searchDidCancel(SolvaneRestoreSearchController *) override { ++failed; }
    bool ended() const { return finished + failed + failures.size() > 0; }
    QVariantList records;
    int finished = 0;
    int failed = 0;
    QStringList failures;
};

// The search a restore runs first takes the restore's proxy argument, as
// the restore manager builds it from the profile's settings.
TEST_F(ProxyEndToEnd, ARestoreSearchReachesTheServiceThroughTheProfilesProxy)
{
    Program::setKind(ProgramKind::Daemon);
    ASSERT_TRUE(writeProxySettings(home, proxy.port, true));
    const QString files = store + QStringLiteral("/store1.example/alice/files/Mac/docs");
    ASSERT_TRUE(QDir().mkpath(files));
    ASSERT_TRUE(PropertyList::writeFile(store + QStringLiteral("/store1.example/alice/account.plist"),
                                        QVariantMap{{"password", "pw"}}));
    root.writeFile(QStringLiteral("/var/lib/solvane-standin/store/store1.example/alice/files/Mac/docs/a.txt"), "x");
    SolvaneUserData user;
    user.setUserName("Alice");
    user.setVornServerIP("store1.example");
    user.setPort("--port=443");
    user.setEncodedPwd("pw");

    SearchOutcome outcome;
    {
        auto search = SolvaneRestoreSearchController::initForUser(user);
        search->setDelegate(&outcome);
        search->setExecutorPath(QStringLiteral(SVVORN_STANDIN));
        search->setUserFolderPath(root.makeDir("/user"));
        search->setIsDedup(false);
        search->setPathRoot("/Mac/docs/");
        search->setSearchKey("");
        search->setProxyArgument(ProxySettings::utilityArgumentFromFile(home + "/.local/share/Solvane/ProxySettings.plist"));
        search->startSearchWithProcessLib();
        ASSERT_TRUE(waitFor([&] { return outcome.ended(); }, 20000));
    }
    EXPECT_EQ(outcome.finished, 1) << outcome.failures.join('|').toStdString();
    ASSERT_EQ(outcome.records.size(), 1);
    EXPECT_EQ(outcome.records.first().toMap().value("FileName").toString(), "/Mac/docs/a.txt");
    expectRunsWentThroughTheProxy(runsWith(store, "--search"), proxy, endpoint.serverPort(), store);
}

#else

TEST(ProxyEndToEnd, ABackupReachesTheServiceThroughTheProfilesProxy)
{
    GTEST_SKIP() << "needs the daemon program and both stand-ins";
}

#endif

} // namespace
