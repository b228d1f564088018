// The failure texts and the mending of argument lists before a retry, in
// the three programs' rules, and the command file that carries a list.
#include "processes/UtilityRetry.h"

#include "TestRoot.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

using UtilityRetry::Failure;
using UtilityRetry::Outcome;
using UtilityRetry::Rules;

namespace {

const QString kName = QStringLiteral("store.example.test");
const QString kAddress = QStringLiteral("127.0.0.9");
const QString kPort = QStringLiteral("--port=443");
const QString kTarget = QStringLiteral("anna@store.example.test::home/");
const QString kPatchedTarget = QStringLiteral("anna@127.0.0.9::home/");

UtilityRetry::Request request(QStringList args, bool lookup, bool network, bool commandFile = false)
{
    UtilityRetry::Request r;
    r.arguments = std::move(args);
    r.commandFileLast = commandFile;
    r.lookupFailure = lookup;
    r.networkFailure = network;
    r.serverName = kName;
    r.serverIP = kAddress;
    r.accountPort = kPort;
    return r;
}

} // namespace

TEST(UtilityRetryTexts, ClassificationIgnoresCaseAndLookupWins)
{
    struct Case {
        const char *text;
        Failure failure;
    };
    const Case cases[] = {
        {"svvorn: getaddrinfo: Name or service not known", Failure::Lookup},
        {"SVVORN: GETADDRINFO failed", Failure::Lookup},
        {"connect: Network is unreachable", Failure::Network},
        {"io timeout after 30 seconds", Failure::Network},
        {"read: operation timed out", Failure::Network},
        {"NETWORK IS DOWN", Failure::Network},
        {"svvorn: getaddrinfo; Network is down", Failure::Lookup},
        {"password mismatch", Failure::None},
        {"", Failure::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UtilityRetry::classify(QString::fromUtf8(c.text)), c.failure) << c.text;
    EXPECT_TRUE(UtilityRetry::mayRetry(2));
    EXPECT_FALSE(UtilityRetry::mayRetry(3));
}

TEST(UtilityRetryPatch, DaemonRules)
{
    const QStringList base = {"--encode", "--password-file=/p", "--xml-output", "--list", kPort, kTarget};

    // Lookup: port before the target and the name in the target.
    Outcome o = UtilityRetry::patch(Rules::Daemon, request(base, true, false));
    ASSERT_EQ(o.kind, Outcome::Patched);
    EXPECT_EQ(o.arguments.mid(4), (QStringList{"--port=4437", kPatchedTarget}));
    EXPECT_EQ(o.arguments.mid(0, 4), base.mid(0, 4));

    // The port elsewhere, the name elsewhere; command-file mode skips the file.
    const QStringList moved = {kPort, "anna@store.example.test::home/a", "--list", "/tmp/cmd"};
    o = UtilityRetry::patch(Rules::Daemon, request(moved, true, false, true));
    ASSERT_EQ(o.kind, Outcome::Patched);
    EXPECT_EQ(o.arguments, (QStringList{"--port=4437", "anna@127.0.0.9::home/a", "--list", "/tmp/cmd"}));

    // Every occurrence of the name in that argument is replaced.
    o = UtilityRetry::patch(Rules::Daemon, request({kPort, "store.example.test@store.example.test::x"}, true, false));
    EXPECT_EQ(o.arguments.last(), QStringLiteral("127.0.0.9@127.0.0.9::x"));

    // A second lookup failure after the address is in place: run as it is.
    o = UtilityRetry::patch(Rules::Daemon, request({"--list", "--port=4437", kPatchedTarget}, true, false));
    ASSERT_EQ(o.kind, Outcome::Patched);
    EXPECT_EQ(o.arguments, (QStringList{"--list", "--port=4437", kPatchedTarget}));

    // No address, or no argument holding the name: no lookup retry.
    UtilityRetry::Request noAddress = request(base, true, false);
    noAddress.serverIP = QStringLiteral("");
    EXPECT_EQ(UtilityRetry::patch(Rules::Daemon, noAddress).kind, Outcome::GiveUp);
    EXPECT_EQ(UtilityRetry::patch(Rules::Daemon, request({kPort, "anna@other::home/"}, true, false)).kind,
              Outcome::GiveUp);
    // ...but a network failure seen in the same run still retries on the port.
    o = UtilityRetry::patch(Rules::Daemon, request({kPort, "anna@other::home/"}, true, true));
    ASSERT_EQ(o.kind, Outcome::Patched);
    EXPECT_EQ(o.arguments, (QStringList{"--port=4437", "anna@other::home/"}));

    // Network: only the port changes; without a port argument no retry.
    o = UtilityRetry::patch(Rules::Daemon, request(base, false, true));
    ASSERT_EQ(o.kind, Outcome::Patched);
    EXPECT_EQ(o.arguments.mid(4), (QStringList{"--port=4437", kTarget}));
    EXPECT_EQ(UtilityRetry::patch(Rules::Daemon, request({"--list", kTarget}, false, true)).kind, Outcome::GiveUp);
    // An empty account port matches nothing.
    UtilityRetry::Request noPort = request({"--list", kTarget}, false, true);
    noPort.accountPort = QStringLiteral("");
    EXPECT_EQ(UtilityRetry::patch(Rules::Daemon, noPort).kind, Outcome::GiveUp);
}

TEST(UtilityRetryPatch, ApplicationAndMonitorRules)
{
    const QStringList base = {"--encode", "--list", kPort, kTarget};

    // Application, lookup: the name only; the port stays.
    Outcome o = UtilityRetry::patch(Rules::Application, request(base, true, false));
    ASSERT_EQ(o.kind, Outcome::Patched);
    EXPECT_EQ(o.arguments, (QStringList{"--encode", "--list", kPort, kPatchedTarget}));
    // Nothing to change: the command runs again as it is.
    o = UtilityRetry::patch(Rules::Application, request({"--list", "anna@other::x"}, true, false));
    EXPECT_EQ(o.kind, Outcome::Unchanged);
    EXPECT_EQ(o.arguments, (QStringList{"--list", "anna@other::x"}));
    // Network: the port before the target, then the first port elsewhere.
    o = UtilityRetry::patch(Rules::Application, request(base, false, true));
    EXPECT_EQ(o.arguments.at(2), QStringLiteral("--port=4437"));
    o = UtilityRetry::patch(Rules::Application, request({kPort, "--list", kTarget}, false, true));
    EXPECT_EQ(o.arguments.first(), QStringLiteral("--port=4437"));
    o = UtilityRetry::patch(Rules::Application, request({"--list", "--port=4437", kTarget}, false, true));
    EXPECT_EQ(o.kind, Outcome::Unchanged);
    EXPECT_EQ(UtilityRetry::patch(Rules::Application, request({"--list", kTarget}, false, true)).kind,
              Outcome::Unchanged);

    // Monitor: only the last argument, or the last but one.
    o = UtilityRetry::patch(Rules::Monitor, request(base, true, false));
    EXPECT_EQ(o.arguments.last(), kPatchedTarget);
    o = UtilityRetry::patch(Rules::Monitor, request(base, false, true));
    EXPECT_EQ(o.arguments.at(2), QStringLiteral("--port=4437"));
    o = UtilityRetry::patch(Rules::Monitor, request({kPort, "--list", kTarget}, false, true));
    EXPECT_EQ(o.kind, Outcome::Unchanged);
    EXPECT_EQ(o.arguments.first(), kPort);
}

TEST(UtilityRetryCommandFile, WrittenPrivatelyAndRefusesLineBreaks)
{
    TestRoot root;
    const QString path = root.path() + QStringLiteral("/cmd.txt");
    ASSERT_TRUE(UtilityRetry::writeArgumentFile(path, {"--list", QString::fromUtf8("Früh stück"), kTarget}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("--list\nFr\xC3\xBCh st\xC3\xBC" "ck\nanna@store.example.test::home/"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    QString why;
    EXPECT_FALSE(UtilityRetry::writeArgumentFile(path, {"--list", "two\nlines"}, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("argument 2")));
    EXPECT_FALSE(UtilityRetry::writeArgumentFile(path, {"carriage\rreturn"}, &why));
    // The earlier file is untouched.
    f.seek(0);
    EXPECT_TRUE(f.readAll().startsWith("--list\n"));
}
