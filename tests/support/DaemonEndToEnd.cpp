#include "DaemonEndToEnd.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifdef SOLVANE_DAEMON_BINARY
// This path and the two below are empty when the build does not define the program; SetUp passes
// the daemon's and the utility's to the skip check.
const QString kDaemon = QStringLiteral(SOLVANE_DAEMON_BINARY);
#else
const QString kDaemon;
#endif
#ifdef SVVORN_STANDIN
const QString kUtility = QStringLiteral(SVVORN_STANDIN);
#else
const QString kUtility;
#endif
#ifdef ACCOUNTSVC_STANDIN
const QString kAccountService = QStringLiteral(ACCOUNTSVC_STANDIN);
#else
const QString kAccountService;
#endif

} // namespace

DaemonEndToEndFixture::DaemonEndToEndFixture(const QString &profileName, std::optional<uid_t> uid)
    : profile(profileName), profileUid(uid)
{
    home = root.file(QStringLiteral("/home/") + profile);
}

void DaemonEndToEndFixture::SetUp()
{
    const QString skip = profileUid ? nobodyEndToEndSkipReason(kDaemon, kUtility, profile, *profileUid)
                                    : daemonEndToEndSkipReason(kDaemon, kUtility);
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    // A failed assertion here returns from SetUp as a fatal failure, which a derived SetUp has to
    // check for before going on.
    if (profileUid)
        ASSERT_TRUE(openRoot());
}

void DaemonEndToEndFixture::TearDown()
{
    // Stopped first, so that the traces shown hold what it flushed.
    daemon.stop();
    if (HasFailure() && qEnvironmentVariableIsSet("SOLVANE_TEST_SHOW_TRACE")) {
        const QString logs = root.file(QStringLiteral("/var/log/solvane"));
        for (const QString &name : QDir(logs).entryList(QDir::Files)) {
            QFile trace(logs + u'/' + name);
            // The tail is counted in bytes: with traceTail at 20000, a 50000-byte trace shows its
            // last 20000 bytes and a shorter one is shown whole.
            if (trace.open(QIODevice::ReadOnly))
                std::cerr << name.toStdString() << ":\n" << trace.readAll().right(traceTail).constData() << '\n';
        }
    }
}

bool DaemonEndToEndFixture::openRoot() const
{
    return ::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0;
}

bool DaemonEndToEndFixture::stageAccount(const QString &user, const QString &server, const QString &password)
{
    if (!installStandinUtility(root.path(), kUtility))
        return false;
    // accounts doubles as the sign that an account is staged: writeBackupSet refuses to write
    // while it is empty.
    accounts = writeStandinAccount(root.path(), profile, server, user, password, &account);
    return !accounts.isEmpty();
}

QString DaemonEndToEndFixture::prepareStage(ScheduledBackupStage &stage, const QString &user, const QStringList &backupSet,
                                            const QList<SolvaneScheduleItem> &schedules, const QString &server) const
{
    stage.root = root.path();
    stage.profile = profile;
    stage.user = user;
    stage.server = server;
    // Without a profile uid the stage's files belong to uid 0, root.
    stage.owner = profileUid.value_or(0);
    return stage.prepare(kUtility, kAccountService, backupSet, schedules);
}

bool DaemonEndToEndFixture::writeBackupSet(const QStringList &folders) const
{
    // No account staged: nothing is written (least of all at "/").
    if (accounts.isEmpty())
        return false;
    QVariantList set;
    for (const QString &folder : folders)
        set << folder;
    return PropertyList::writeFile(accounts + QStringLiteral("/Backupset.plist"), set);
}

bool DaemonEndToEndFixture::enumerationEnded(int timeoutMs) const
{
    // The trace is reopened for each check because the daemon is still writing it, and a file not
    // there yet counts as not ended. The whole file is searched, so the line an earlier walk left
    // under the same root also satisfies the wait.
    return waitFor(
        [&] {
            QFile trace(root.file(QStringLiteral("/var/log/solvane/DedupTrace.log")));
            return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("StartEnumeration Method Exit");
        },
        timeoutMs);
}

bool DaemonEndToEndFixture::writeLastLogin(const QString &user, const QString &password) const
{
    return ConsoleStandin::writeLastLogin(home, user, password);
}

bool DaemonEndToEndFixture::handHomeToOwner(bool wholeTree) const
{
    if (!profileUid)
        return false;
    // Entries below the home are changed with lchown, so a symbolic link is itself handed over and
    // its target left alone. The uid serves as the group id too: uid 1000 gives 1000:1000. The
    // first failure stops the walk, leaving earlier entries already changed.
    if (wholeTree)
        for (QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             it.hasNext();)
            if (::lchown(QFile::encodeName(it.next()).constData(), *profileUid, *profileUid) != 0)
                return false;
    return ::chown(QFile::encodeName(home).constData(), *profileUid, *profileUid) == 0;
}

bool DaemonEndToEndFixture::startConsole(const QVariantMap &extraSettings)
{
    return console.start(kAccountService, root.path()) && console.writeDeploymentSettings(extraSettings);
}

bool DaemonEndToEndFixture::startConsoleForStage(ScheduledBackupStage &stage)
{
    stage.service.stop();
    // The chain runs left to right, so console.host() is asked only once the console has started.
    return console.start(kAccountService, root.path())
           && console.writeDeploymentSettings(QVariantMap{{QStringLiteral("CredentialLookupHost"), console.host()},
                                                          {QStringLiteral("SignInCheckServer"), stage.server}})
           && writeLastLogin(stage.user);
}

QString DaemonEndToEndFixture::watchFromBrowser(const QString &user, int timeoutMs) const
{
    // The machine's id is part of the channel name, so registration is awaited first. Each of the
    // two waits gets the full timeoutMs: with 60000 the call can take about two minutes.
    const QString mid = registeredMachine(timeoutMs);
    if (mid.isEmpty())
        return QString();
    const QString channel = user + mid + profile + QStringLiteral("b1_progress");
    console.browser(user + QStringLiteral("_browser"), QStringLiteral("b1"), mid + profile);
    const bool started = waitFor([&] { return !console.received(channel).filter(QStringLiteral("?fullstop")).isEmpty(); }, timeoutMs);
    return started ? channel : QString();
}

bool DaemonEndToEndFixture::handStoreToOwner() const
{
    // The stand-in plays the server: it keeps its store on this machine,
    // and a backup's utility runs as the profile's user, so that user
    // writes the store as the server would.
    const QString store = root.file(QStringLiteral("/var/lib/solvane-standin/store"));
    // Nothing to hand over counts as success, since startDaemon goes on only when this returns
    // true.
    if (!profileUid || !QFileInfo(store).isDir())
        return true;
    // The logs the stand-in appends to exist first, so that a run of
    // root's (the daemon's own checks) does not make them root's.
    for (const char *name : {"/runs.jsonl", "/ends.jsonl", "/create-chk.jsonl", "/network.jsonl"}) {
        // Append mode creates a missing log and keeps the content of an existing one. This comes
        // before the walk below, which then hands over the new files as well.
        QFile log(store + QLatin1String(name));
        if (!log.open(QIODevice::Append))
            return false;
    }
    if (::lchown(QFile::encodeName(store).constData(), *profileUid, *profileUid) != 0)
        return false;
    for (QDirIterator it(store, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        if (::lchown(QFile::encodeName(it.next()).constData(), *profileUid, *profileUid) != 0)
            return false;
    return true;
}

bool DaemonEndToEndFixture::startDaemon(const QMap<QString, QString> &environment, int timeoutMs)
{
    // The store changes hands before the launch, and a failure there keeps the daemon from
    // starting.
    return handStoreToOwner() && daemon.start(kDaemon, root.path(), profile, environment, timeoutMs);
}

bool DaemonEndToEndFixture::connectClient(const QString &user)
{
    // A client connected before (to a daemon since restarted) makes way
    // for a new one.
    if (client->connected)
        client = std::make_unique<ChannelTestClient>();
    if (!client->connectTo(daemon.port))
        return false;
    client->send(QStringLiteral("PingMessage"),
                 QVariantMap{{QStringLiteral("profileName"), profile}, {QStringLiteral("solvaneUserName"), user}});
    return true;
}

bool DaemonEndToEndFixture::registerClient(const QString &user, int timeoutMs)
{
    // Any frame counts as the answer; its content is not looked at.
    return connectClient(user) && waitFor([&] { return !client->frames.isEmpty(); }, timeoutMs);
}

QString DaemonEndToEndFixture::registeredMachine(int timeoutMs) const
{
    QString mid;
    // Takes the first registration the console lists. Output that is not a JSON array reads as an
    // empty one, so the wait simply goes on.
    waitFor([&] {
        const QJsonArray all = QJsonDocument::fromJson(console.registrations()).array();
        if (!all.isEmpty())
            mid = all.first().toObject().value(QStringLiteral("mid")).toString();
        return !mid.isEmpty();
    }, timeoutMs);
    return mid;
}

QByteArray DaemonEndToEndFixture::interactiveTraceOnceStopped()
{
    // There is no kill after the 30 s: the trace is then read as it stands, and TearDown still
    // calls daemon.stop().
    daemon.process.terminate();
    daemon.process.waitForFinished(30000);
    QFile interactive(root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
    return interactive.open(QIODevice::ReadOnly) ? interactive.readAll() : QByteArray();
}
