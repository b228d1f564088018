// The session registry, its frame sends over real loopback sockets, the
// channel frame decoder and the delayed-start record.
#include "channel/ClientChannelMessage.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/TimerData.h"
#include "foundation/UserDS.h"
#include "ChannelTestSupport.h"

#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Decoder = ClientChannelMessage::Decoder;


// The default data is an empty string rather than no data, so the "data" key is present in the
// body. The tests that need a body of an exact size measure this empty form and then pad it.
QVariantMap message(const QString &type, const QVariant &data = QVariant(QStringLiteral("")))
{
    return QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
}

// Everything the registry's account lookups read, under the test root.
class RegistryTest : public ::testing::Test {
protected:
    // The order matters: the console user and the key table must be in place before the registry
    // looks up any account, since the paths it reads come from that table and from that user's
    // home. The registry is shared by the whole process, so the account types an earlier test left
    // in it are cleared last.
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        // Whether the variable was set is kept apart from its value, because an unset variable and
        // an empty one both read as an empty array.
        mHadConsole = qEnvironmentVariableIsSet("SOLVANE_CONSOLE_USER");
        mConsole = qgetenv("SOLVANE_CONSOLE_USER");
        qputenv("SOLVANE_CONSOLE_USER", "bob");
        root.makeDir("/var/log/solvane");
        // The paths come in two shapes. With a leading "~" the home is implied and a single %@
        // takes the account; in "LoginDetailsFilePath" the first %@ takes the home and the second
        // the account. accountFile() builds the same places by hand, so the two must be changed
        // together.
        const QVariantMap table{
            {"ApplicationName", "Solvane"},
            {"MachineInfoFile", "/etc/machine-info"},
            {"DaemonTraceFilePath", "/var/log/solvane/DaemonTrace.log"},
            {"UserInfoPath", "~/.local/share/Solvane/Accounts/%@/UserInfo.plist"},
            {"DeduplicationSettingFilePath", "~/.local/share/Solvane/Accounts/%@/DeduplicationSettings.plist"},
            {"LoginDetailsFilePath", "%@/.local/share/Solvane/Accounts/%@/LoginDetails.plist"},
            {"LastUserLoginDetailsFilePath", "~/.local/share/Solvane/LastUserLoginDetails.plist"},
            {"MultiplePCStateFilePath", "~/.local/share/Solvane/MultiplePCState.plist"},
            {"ApplicationUserDefault", "%@/.local/share/Solvane/ApplicationSettings.plist"},
            {"VornUserDetails", "~/.local/share/Solvane/Accounts/%@/VornUserDetails.plist"},
        };
        const QString tablePath = root.path() + "/table.plist";
        ASSERT_TRUE(PropertyList::writeFile(tablePath, table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(tablePath));
        ds = UserDS::userDsObject();
        ds->setUserNameType({});
    }

    // Undoes what would reach the next test through the process: the cached account types, the key
    // table and the environment. The files need no step here, as they lie under this test's own
    // root.
    void TearDown() override
    {
        ds->setUserNameType({});
        SettingsKeyTable::reset();
        if (mHadConsole)
            qputenv("SOLVANE_CONSOLE_USER", mConsole);
        else
            qunsetenv("SOLVANE_CONSOLE_USER");
    }

    // Gives the real path below the test root, with the profile as the home's name and the account
    // as the folder. The order is profile first, user second, while typeOfUser() takes the user
    // first.
    QString accountFile(const QString &profile, const QString &user, const QString &name) const
    {
        return root.path() + "/home/" + profile + "/.local/share/Solvane/Accounts/" + user + "/" + name;
    }

    // Makes the missing folders first, so a case can name an account that has no folder yet. A
    // failed ASSERT leaves only this helper; the calling test records the failure and runs on.
    void writeList(const QString &path, const QVariantMap &map) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(PropertyList::writeFile(path, map));
    }

    // Logs an empty entry before opening the file, then returns the whole trace as text. A file
    // that cannot be opened gives an empty text, so a test that looks for a line in it fails in
    // the ordinary way.
    QString daemonTrace() const
    {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral(""), true);
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TestRoot root;
    // The process's one registry, borrowed and not deleted here. What a test registers in it can
    // still be there for the next one, which is why the tests use user and profile names of their
    // own.
    UserDS *ds = nullptr;

private:
    bool mHadConsole = false;
    QByteArray mConsole;
};

// ---- Loopback peers -------------------------------------------------------------

// One application or monitor: a client socket connected to the test's
// server, the daemon's side of the connection, and what the client read.
struct Peer {
    QTcpSocket client;
    // The socket belongs to the server that accepted it, as Qt makes it the server's child. A test
    // may delete it earlier to see the registry let go of it.
    QTcpSocket *daemonSide = nullptr;
    // Every byte as it came, kept beside the decoded messages so that the length header can be
    // checked without trusting the decoder.
    QByteArray raw;
    Decoder decoder;
    QList<QVariantMap> messages;

    // The types in order of arrival, with repeats, so that one comparison shows a missing frame,
    // an extra one and a wrong order alike.
    QStringList types() const
    {
        QStringList out;
        for (const auto &m : messages)
            out << m.value("type").toString();
        return out;
    }
    bool received(const QString &type) const { return types().contains(type); }
};

class FrameTest : public RegistryTest {
protected:
    // Port 0 lets the system choose a free port, so test runs side by side do not compete for one.
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    }

    // The client sockets go first, while the server and its side of the connections still exist;
    // those go with the server when the fixture is destroyed.
    void TearDown() override
    {
        peers.clear();
        RegistryTest::TearDown();
    }

    // Connects one client and returns it once both ends are up. The fixture keeps ownership, so
    // the pointer is good until TearDown clears the list.
    Peer *connectPeer()
    {
        auto peer = std::make_unique<Peer>();
        Peer *p = peer.get();
        // The handler keeps the bare pointer. That holds because the Peer lives on the heap:
        // moving its unique_ptr into the list moves the owner, not the object. The connection ends
        // with the client socket, which is part of the same Peer.
        QObject::connect(&p->client, &QTcpSocket::readyRead, [p] {
            const QByteArray bytes = p->client.readAll();
            p->raw += bytes;
            p->decoder.feed(bytes);
            QVariantMap m;
            // One read can carry several frames or only a piece of one. The loop takes every
            // complete frame, and a rest stays in the decoder until more bytes come.
            while (p->decoder.next(&m) == Decoder::Result::Frame)
                p->messages << m;
        });
        p->client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // Peers are connected one at a time, each waiting for its own pending connection. Were two
        // started together, the server's next connection could belong to the other client.
        EXPECT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
        p->daemonSide = server.nextPendingConnection();
        EXPECT_TRUE(waitFor([&] { return p->client.state() == QAbstractSocket::ConnectedState; }));
        peers.push_back(std::move(peer));
        return p;
    }

    QTcpServer server;
    std::vector<std::unique_ptr<Peer>> peers;
};

} // namespace

// ---- The frame and its decoder -----------------------------------------------------

TEST(ClientChannelMessageTest, EncodesALittleEndianLengthBeforeCompactJson)
{
    // A body of exactly 300 bytes.
    const int base = ClientChannelMessage::bodyForMessage(message("t")).size();
    // The body with empty data has base bytes, and each "x" adds exactly one because JSON does not
    // escape it. So 300 - base letters make a body of 300.
    const QVariantMap m = message("t", QString(300 - base, QLatin1Char('x')));
    const QByteArray body = ClientChannelMessage::bodyForMessage(m);
    ASSERT_EQ(body.size(), 300);
    EXPECT_FALSE(body.contains('\n'));
    const auto frame = ClientChannelMessage::encode(m);
    ASSERT_TRUE(frame);
    // 300 is 0x012C. With the lowest byte first that is 2C 01, followed by six zero bytes, as the
    // length takes 8 bytes.
    EXPECT_EQ(frame->left(8), QByteArray::fromHex("2C01000000000000"));
    EXPECT_EQ(frame->mid(8), body);

    // A body over 16 MiB has no frame.
    const QVariantMap huge = message("t", QString(int(ClientChannelMessage::kMaxBodySize), QLatin1Char('y')));
    // The data alone already has as many characters as the largest body may have bytes, so the
    // keys and quotes around it push the body over. encode() then returns no frame at all instead
    // of a shortened one.
    EXPECT_FALSE(ClientChannelMessage::encode(huge));

    // Keys beside "type" and "data" survive the record.
    const QVariantMap older{{"type", "Progress"}, {"data", 5}, {"profile", "bob"}};
    EXPECT_EQ(ClientChannelMessage::fromMap(older).toMap(), older);
}

// The decoder must give the same two messages wherever the stream is split, because TCP keeps the
// order of bytes but not the borders between writes.
TEST(ClientChannelMessageTest, DecoderReadsFramesHoweverTheStreamIsCut)
{
    const QVariantMap first = message("first", 1);
    const QVariantMap second = message("second", QString(5000, QLatin1Char('z')));
    const QByteArray stream = *ClientChannelMessage::encode(first) + *ClientChannelMessage::encode(second);
    // The offset at which the second frame starts; the cuts into that frame are counted from here.
    const int firstSize = ClientChannelMessage::encode(first)->size();

    struct Cut {
        const char *name;
        QList<int> points;
    };
    QList<int> everyByte;
    for (int i = 1; i < stream.size(); ++i)
        everyByte << i;
    // A length takes 8 bytes, so 3 and firstSize + 5 fall inside one, while 8 falls exactly
    // between the first length and its body. The second message has 5000 letters, so firstSize +
    // 100 is well inside its body.
    const Cut cuts[] = {
        {"both frames in one read", {}},
        {"inside the first length", {3}},
        {"inside the second length", {firstSize + 5}},
        {"after a length, inside bodies", {8, 12, firstSize + 8, firstSize + 100}},
        {"one byte at a time", everyByte},
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.name);
        Decoder decoder;
        QList<QVariantMap> got;
        int from = 0;
        QList<int> points = cut.points;
        // The end of the stream is the last cut, so the final piece is fed as well. With no cuts
        // this makes a single piece; with {3} it makes bytes 0 to 2 and then the rest.
        points << stream.size();
        for (int to : points) {
            decoder.feed(stream.mid(from, to - from));
            from = to;
            QVariantMap m;
            // Drained after each piece, as the channel's reader does it. A NeedMore ends the loop
            // and the next piece continues the same frame.
            while (decoder.next(&m) == Decoder::Result::Frame)
                got << m;
        }
        ASSERT_EQ(got.size(), 2);
        EXPECT_EQ(got[0], first);
        EXPECT_EQ(got[1], second);
        EXPECT_FALSE(decoder.hasFailed());
        // Nothing may be left over: a remaining byte would be taken for the start of the next
        // length.
        EXPECT_EQ(decoder.bufferedBytes(), 0);
    }
}

TEST(ClientChannelMessageTest, DecoderFailsOnZeroOversizeAndMalformedFrames)
{
    const quint64 cap = ClientChannelMessage::kMaxBodySize;
    struct Case {
        const char *name;
        QByteArray bytes;
        Decoder::Result expected;
    };
    // The cap itself is allowed: with only the length there, the decoder asks for more. One above
    // it fails without any body. Eight ff bytes are the largest unsigned length but -1 when read
    // as signed, so this case also guards the comparison. Valid JSON is not enough either: the
    // body has to be an object, which "[]" is not.
    const Case cases[] = {
        {"zero length", ClientChannelMessage::lengthHeader(0), Decoder::Result::Error},
        // Judged on the length alone: the body is never waited for.
        {"one byte over the cap", ClientChannelMessage::lengthHeader(cap + 1), Decoder::Result::Error},
        {"a huge length", QByteArray(8, '\xff'), Decoder::Result::Error},
        {"exactly the cap", ClientChannelMessage::lengthHeader(cap), Decoder::Result::NeedMore},
        {"not JSON", ClientChannelMessage::lengthHeader(5) + "hello", Decoder::Result::Error},
        {"a JSON array", ClientChannelMessage::lengthHeader(2) + "[]", Decoder::Result::Error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        decoder.feed(c.bytes);
        QVariantMap m;
        EXPECT_EQ(decoder.next(&m), c.expected);
        if (c.expected == Decoder::Result::Error) {
            EXPECT_FALSE(decoder.errorString().isEmpty());
            // A failed stream stays failed: the connection is to be closed.
            decoder.feed(*ClientChannelMessage::encode(message("later")));
            // The bytes just fed are a valid frame, yet the answer is still an error. After a bad
            // length nobody can tell where the next frame starts, so the decoder does not try to
            // find its place again.
            EXPECT_EQ(decoder.next(&m), Decoder::Result::Error);
        }
    }
}

// ---- Frames over loopback sockets ---------------------------------------------------

TEST_F(FrameTest, ThreeHundredByteBodyArrivesBehindItsLength)
{
    Peer *app = connectPeer();
    // The last argument tells the two kinds of peer apart: true registers an application's socket,
    // false a monitor's.
    ds->addEntryForUser("alice", "fbob", app->daemonSide, true);
    const int base = ClientChannelMessage::bodyForMessage(message("t")).size();
    const QVariantMap m = message("t", QString(300 - base, QLatin1Char('x')));
    ds->sendData(m, 7, "fbob", "alice");
    // 308 is the 8-byte length plus the body of 300.
    ASSERT_TRUE(waitFor([&] { return app->raw.size() >= 308; }));
    EXPECT_EQ(app->raw.left(8), QByteArray::fromHex("2C01000000000000"));
    EXPECT_EQ(app->raw.mid(8), ClientChannelMessage::bodyForMessage(m));
}

TEST_F(FrameTest, FramesReachExactlyTheSocketsTheyAreRoutedTo)
{
    // alice is signed in at two profiles, dave at one; carol is at the
    // screen, which must not change where alice's progress goes.
    qputenv("SOLVANE_CONSOLE_USER", "rcarol");
    Peer *aliceApp = connectPeer();
    Peer *aliceApp2 = connectPeer();
    Peer *daveApp = connectPeer();
    Peer *bobMonitor = connectPeer();
    Peer *carolMonitor = connectPeer();
    // The registrations are laid out so that each way of routing has a peer that must hear the
    // frame and one that must not: alice has two profiles, dave shares none with her, and two
    // profiles also have a monitor.
    ds->addEntryForUser("alice", "rbob", aliceApp->daemonSide, true);
    ds->addEntryForUser("alice", "rbob2", aliceApp2->daemonSide, true);
    ds->addEntryForUser("dave", "rcarol", daveApp->daemonSide, true);
    ds->addEntryForUser("alice", "rbob", bobMonitor->daemonSide, false);
    ds->addEntryForUser("dave", "rcarol", carolMonitor->daemonSide, false);

    // The profile and the account given decide the route. Both together reach the account's
    // application at that profile; a null profile with an account reaches all of its applications;
    // a profile alone reaches that profile's monitor; neither reaches every monitor.
    ds->sendData(message("toAliceAtBob"), 1, "rbob", "alice");
    // The profile belongs to another account: nobody gets it.
    ds->sendData(message("toAliceAtCarol"), 1, "rcarol", "alice");
    ds->sendData(message("toAliceEverywhere"), 1, QString(), "alice");
    ds->sendData(message("toCarolsMonitor"), 1, "rcarol");
    ds->sendData(message("toEveryMonitor"), 1, QString());
    // A frame marks the end of each socket's stream: all earlier frames to
    // that socket arrive before it.
    ds->sendData(message("end"), 1, "rbob", "alice");
    ds->sendData(message("end"), 1, "rbob2", "alice");
    ds->sendData(message("end"), 1, "rcarol", "dave");
    ds->sendData(message("end"), 1, "rbob");
    ds->sendData(message("end"), 1, "rcarol");

    // The "end" frame makes the absence of a frame provable. Once it has arrived, a frame that was
    // sent earlier to the same socket would be in the list too, so no fixed pause is needed.
    for (Peer *p : {aliceApp, aliceApp2, daveApp, bobMonitor, carolMonitor})
        ASSERT_TRUE(waitFor([&] { return p->received("end"); }));
    EXPECT_EQ(aliceApp->types(), QStringList({"toAliceAtBob", "toAliceEverywhere", "end"}));
    EXPECT_EQ(aliceApp2->types(), QStringList({"toAliceEverywhere", "end"}));
    // dave is signed in at rcarol, the profile that was named for alice's frame. Getting only
    // "end" shows that a matching profile without the matching account is not enough.
    EXPECT_EQ(daveApp->types(), QStringList({"end"}));
    EXPECT_EQ(bobMonitor->types(), QStringList({"toEveryMonitor", "end"}));
    EXPECT_EQ(carolMonitor->types(), QStringList({"toCarolsMonitor", "toEveryMonitor", "end"}));

    const QString trace = daemonTrace();
    // A frame that finds no socket is not dropped silently: the trace names the account, the
    // profile and the message type.
    EXPECT_TRUE(trace.contains("No application socket of user alice at profile rcarol: message toAliceAtCarol not sent"))
        << trace.toStdString();
    EXPECT_TRUE(trace.contains("Adding client socket for profile rbob with port "));
}

TEST_F(FrameTest, ReRegistrationLogoutAndClosedConnections)
{
    Peer *first = connectPeer();
    Peer *second = connectPeer();
    ds->addEntryForUser("erin", "lprof", first->daemonSide, true);
    ds->addEntryForUser("erin", "lprof", second->daemonSide, true);
    // Two windows of the profile: both are kept and both hear the
    // account's frames; the later is the profile's latest.
    EXPECT_EQ(ds->socketOnProfile("lprof"), second->daemonSide);
    EXPECT_TRUE(ds->connectedSockets().contains(first->daemonSide));
    // The list keeps the order of registration, which the comparison relies on.
    EXPECT_EQ(ds->socketsForAllClientsWithUser("erin"), (QList<QTcpSocket *>{first->daemonSide, second->daemonSide}));
    ds->sendData(message("toBoth"), 1, "lprof", "erin");
    ASSERT_TRUE(waitFor([&] { return first->received("toBoth") && second->received("toBoth"); }));
    // A window that opens without an account signs none of them out.
    Peer *third = connectPeer();
    ds->addEntryForUser("", "lprof", third->daemonSide, true);
    EXPECT_EQ(ds->userLoggedInProfile("lprof"), "erin");

    // The first window signs out: the second still hears the account.
    ds->removeUserOnLogout("erin", "lprof", first->daemonSide);
    EXPECT_EQ(ds->socketsForAllClientsWithUser("erin"), QList<QTcpSocket *>{second->daemonSide});
    // Signing one window out also takes its socket off the registry's list, while the connection
    // itself is not closed by the test.
    EXPECT_FALSE(ds->connectedSockets().contains(first->daemonSide));
    ds->sendData(message("toSecond"), 1, "lprof", "erin");
    ASSERT_TRUE(waitFor([&] { return second->received("toSecond"); }));

    // A logout naming no registered socket: every window of the account
    // there leaves.
    ds->removeUserOnLogout("erin", "lprof");
    // A logout removes the sockets, not the tie between account and profile: the profile still
    // answers "erin" and is still listed for her. Code that needs to know whether a window is open
    // has to ask for the sockets.
    EXPECT_EQ(ds->userLoggedInProfile("lprof"), "erin");
    EXPECT_TRUE(ds->profilesForUser("erin")->contains("lprof"));
    EXPECT_EQ(ds->socketOnProfile("lprof"), third->daemonSide) << "the window without an account stays";
    EXPECT_TRUE(ds->socketsForAllClientsWithUser("erin").isEmpty());
    EXPECT_FALSE(ds->connectedSockets().contains(second->daemonSide));
    ds->sendData(message("afterLogout"), 1, QString(), "erin");   // nothing to write to

    // A dropped connection: the send completes and the user's other
    // application still gets the frame.
    Peer *gone = connectPeer();
    Peer *stays = connectPeer();
    ds->addEntryForUser("frank", "cprof1", gone->daemonSide, true);
    ds->addEntryForUser("frank", "cprof2", stays->daemonSide, true);
    gone->client.disconnectFromHost();
    // The client's close reaches the daemon's side only through the event loop, so the test waits
    // until that side has seen it.
    ASSERT_TRUE(waitFor([&] { return gone->daemonSide->state() == QAbstractSocket::UnconnectedState; }));
    // A closed socket stays registered until it is destroyed, so the send below meets a dead
    // socket on cprof1 before the live one on cprof2.
    EXPECT_EQ(ds->socketOnProfile("cprof1"), gone->daemonSide);
    ds->sendData(message("stillSent"), 1, QString(), "frank");
    ASSERT_TRUE(waitFor([&] { return stays->received("stillSent"); }));

    // A socket that its owner destroys leaves the registry by itself.
    delete gone->daemonSide;
    // The entry is gone as soon as the delete returns, with no turn of the event loop in between;
    // a later send therefore cannot reach the freed socket.
    EXPECT_EQ(ds->socketOnProfile("cprof1"), nullptr);
    EXPECT_FALSE(ds->connectedSockets().contains(gone->daemonSide));
    ds->sendData(message("afterDelete"), 1, "cprof1", "frank");
}

// sendData() is called from threads that do not own the socket. The frames must not be mixed into
// each other on the wire, and the frames of one thread must keep their order; between threads any
// order is fine.
TEST_F(FrameTest, FramesSentFromEightThreadsAtOnceArriveWhole)
{
    Peer *app = connectPeer();
    ds->addEntryForUser("grace", "tprof", app->daemonSide, true);
    constexpr int kThreads = 8;
    constexpr int kEach = 150;
    // The size depends only on the thread and the number, so the receiver can work it out again.
    // Thread 1, frame 2 gives 7919 + 20014 = 27933; its frame 3 gives 37940, which the remainder
    // turns into 7940.
    auto padSize = [](int t, int i) { return (t * 7919 + i * 10007) % 30000; };
    // All threads start sending at the same moment.
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The threads borrow go, finished and padSize from this function, which is sound because
        // they are joined before it returns.
        threads.emplace_back([t, &go, &finished, &padSize, this] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                // Sizes up to 30 KB, so that frames span many reads.
                ds->sendData(message("burst", QVariantMap{{"thread", t}, {"seq", i},
                                                          {"pad", QString(padSize(t, i), QLatin1Char('a' + t))}}),
                             0, "tprof", "grace");
            }
            ++finished;
        });
    }
    go = true;
    // The sockets live on this thread, so its event loop must keep turning while the others send.
    // That is why the wait comes first and the joins after it.
    const bool allArrived = waitFor(
        [&] {
            // A failed decoder does not recover, so waiting on would only use up the minute.
            // Otherwise the wait ends at 8 * 150 = 1200 messages with every thread finished.
            return app->decoder.hasFailed()
                || (finished == kThreads && app->messages.size() == kThreads * kEach);
        },
        60000);
    // Joined before the ASSERT below: a failing ASSERT returns from the test, and destroying a
    // thread that was not joined would end the whole process.
    for (auto &th : threads)
        th.join();
    EXPECT_FALSE(app->decoder.hasFailed()) << app->decoder.errorString().toStdString();
    ASSERT_TRUE(allArrived) << app->messages.size();

    // For each thread, the number its next frame must carry.
    QList<int> next(kThreads, 0);
    for (const QVariantMap &m : std::as_const(app->messages)) {
        const QVariantMap data = m.value("data").toMap();
        const int t = data.value("thread").toInt();
        const int i = data.value("seq").toInt();
        // Fatal, because t is used as an index right after it.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Each sender's frames keep their order.
        EXPECT_EQ(i, next[t]);
        // Set from the number received and not counted up, so one lost frame is reported once and
        // not for every frame after it.
        next[t] = i + 1;
        // The letter differs from thread to thread, so bytes of another thread's frame inside this
        // one would show even if the length were right.
        EXPECT_EQ(data.value("pad").toString(), QString(padSize(t, i), QLatin1Char('a' + t)));
    }
}

// ---- Account type ----------------------------------------------------------------

TEST_F(RegistryTest, TypeOfUserDecidesFromTheAccountLists)
{
    // A list left out means that its file is not written. "cached" tells whether the answer is
    // final: only an answer the files state outright is kept, while a fallback is to be worked out
    // again later.
    struct Case {
        const char *user;
        std::optional<QVariantMap> userInfo;
        std::optional<QVariantMap> dedupSettings;
        std::optional<QVariantMap> loginDetails;
        UserAccountType expected;
        bool cached;
    };
    using T = UserAccountType;
    const QVariantMap dedupOn{{"dedup", "on"}};
    const QVariantMap dedupOff{{"dedup", "off"}};
    const QVariantMap classic{{"isVorn", false}};
    const QVariantMap enabled{{"deduplicationEnabled", true}};
    // The user information is asked first, and the login details only when that file does not
    // exist: "infoOn" stays Dedup though its login says "off". "isVorn" false settles Rsync.
    // "isVorn" true without a "dedup" key, or a "dedup" that is neither "on" nor "off", gives
    // Storage uncached, since the files do not really say.
    const Case cases[] = {
        {"nofiles", {}, {}, {}, T::Dedup, false},
        {"classic", {}, {}, classic, T::Rsync, true},
        {"storageNoDedupKey", {}, {}, QVariantMap{{"isVorn", true}}, T::Storage, false},
        {"loginOn", {}, {}, dedupOn, T::Dedup, true},
        {"loginOff", {}, {}, dedupOff, T::Storage, true},
        {"loginOther", {}, {}, QVariantMap{{"dedup", "maybe"}}, T::Storage, false},
        // When the user information exists, the login details are not read.
        {"infoOn", dedupOn, {}, dedupOff, T::Dedup, true},
        {"infoWithoutDedup", QVariantMap{{"other", 1}}, {}, classic, T::Storage, false},
        // The deduplication settings outrank "dedup" = "off".
        {"settingsWin", dedupOff, enabled, {}, T::DedupBySettings, true},
        {"settingsOff", dedupOff, QVariantMap{{"deduplicationEnabled", false}}, {}, T::Storage, true},
        // Without user information the deduplication settings are not read.
        {"settingsAlone", {}, enabled, dedupOff, T::Storage, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        if (c.userInfo)
            writeList(accountFile("bob", c.user, "UserInfo.plist"), *c.userInfo);
        if (c.dedupSettings)
            writeList(accountFile("bob", c.user, "DeduplicationSettings.plist"), *c.dedupSettings);
        if (c.loginDetails)
            writeList(accountFile("bob", c.user, "LoginDetails.plist"), *c.loginDetails);
        EXPECT_EQ(ds->typeOfUser(c.user, "bob"), c.expected);
        // Each case has a user of its own, so no cached answer of an earlier case can decide a
        // later one. ownerKey() takes the profile first, the other way round from typeOfUser().
        EXPECT_EQ(ds->userNameType().contains(UserDS::ownerKey("bob", c.user)), c.cached);
    }

    // An unreadable user-information file counts as no data at all.
    root.writeFile("/home/bob/.local/share/Solvane/Accounts/broken/UserInfo.plist", "not a list");
    writeList(accountFile("bob", "broken", "LoginDetails.plist"), dedupOff);
    // The login details here say "off", which alone would give Storage. Dedup shows that a file
    // which exists but cannot be read does not send the lookup on to the login details.
    EXPECT_EQ(ds->typeOfUser("broken", "bob"), T::Dedup);
    // An unsafe account name never becomes a path.
    EXPECT_EQ(ds->typeOfUser("../bob", "bob"), T::Dedup);
}

TEST_F(RegistryTest, TypeOfUserCachesOnceDataArrives)
{
    using T = UserAccountType;
    // Without any account data the user counts as deduplicating, uncached.
    EXPECT_EQ(ds->typeOfUser("late", "bob"), T::Dedup);
    EXPECT_TRUE(ds->isDedupServerForUserName("late", "bob"));
    EXPECT_FALSE(ds->userNameType().contains(UserDS::ownerKey("bob", "late")));

    const QString login = accountFile("bob", "late", "LoginDetails.plist");
    writeList(login, QVariantMap{{"isVorn", false}});
    // The answer with no data was not cached, so the new file is noticed without any reset.
    EXPECT_EQ(ds->typeOfUser("late", "bob"), T::Rsync);
    // With the file gone, a fresh look would answer Dedup again. Rsync on the next line can
    // therefore only come from the cache.
    QFile::remove(login);
    EXPECT_EQ(ds->typeOfUser("late", "bob"), T::Rsync);
    EXPECT_FALSE(ds->isDedupServerForUserName("late", "bob"));

    // A cached type changes only while shouldUpdateDedupType is set.
    ds->setUserType(T::Dedup, "late", "bob");
    // The call above had no effect, as the type was cached and the flag was off. With the flag on,
    // the same kind of call replaces it.
    EXPECT_EQ(ds->typeOfUser("late", "bob"), T::Rsync);
    // The flag belongs to the whole registry and not to one account, so it is switched off again
    // right after the one change it was meant for.
    ds->setShouldUpdateDedupType(true);
    ds->setUserType(T::Storage, "late", "bob");
    ds->setShouldUpdateDedupType(false);
    EXPECT_EQ(ds->typeOfUser("late", "bob"), T::Storage);

    // Settings found later replace a cached type by themselves.
    writeList(accountFile("bob", "late", "UserInfo.plist"), QVariantMap{{"dedup", "off"}});
    writeList(accountFile("bob", "late", "DeduplicationSettings.plist"), QVariantMap{{"deduplicationEnabled", true}});
    // Drops the cached Storage, so the next call reads both files: "dedup" is "off" in the user
    // information, and the enabled deduplication settings then turn the answer into
    // DedupBySettings. The last check shows that this needed no help from the flag.
    ds->setUserNameType({});
    EXPECT_EQ(ds->typeOfUser("late", "bob"), T::DedupBySettings);
    EXPECT_FALSE(ds->shouldUpdateDedupType());

    // The lines are compared letter for letter, double spaces and line break included, so a change
    // of wording in the trace has to be made here too.
    const QString trace = daemonTrace();
    for (const QString &line :
         {QStringLiteral("Checking File %1 for user type for user late ").arg(accountFile("bob", "late", "UserInfo.plist")),
          QStringLiteral("Returning user type EUserTypeNon--, not data available yet"),
          QStringLiteral("Setting user type for user : late 3"),
          QStringLiteral("User info : %1 file does not exist  for user late \n Checking for login plist %2")
              .arg(accountFile("bob", "late", "UserInfo.plist"), login)})
        EXPECT_TRUE(trace.contains(line)) << line.toStdString();
}

TEST_F(RegistryTest, AnUncachedTypeIsReadAgainOnlyWhenTheAccountFilesChange)
{
    using T = UserAccountType;
    const QString info = accountFile("bob", "pending", "UserInfo.plist");
    // Counts the reads by the line each one leaves in the trace. Without that line the test could
    // not tell a remembered answer from one read again.
    const auto reads = [&] { return daemonTrace().count(QStringLiteral("Checking File %1 for user type").arg(info)); };

    // No files yet: the answer holds while none appears.
    EXPECT_EQ(ds->typeOfUser("pending", "bob"), T::Dedup);
    EXPECT_EQ(ds->typeOfUser("pending", "bob"), T::Dedup);
    EXPECT_EQ(ds->typeOfUser("pending", "bob"), T::Dedup);
    // Three calls, one read: the two later ones found the account's files still missing and kept
    // the answer.
    EXPECT_EQ(reads(), 1);

    // A file that appears is read at once, and a file written moments ago
    // is read on every call (a rewrite in place could look unchanged).
    const QString login = accountFile("bob", "pending", "LoginDetails.plist");
    writeList(login, QVariantMap{{"isVorn", true}});
    EXPECT_EQ(ds->typeOfUser("pending", "bob"), T::Storage);
    EXPECT_EQ(ds->typeOfUser("pending", "bob"), T::Storage);
    // One read from before plus one for each of the two calls since. Storage is uncached here
    // because "isVorn" is true and no "dedup" key is given.
    EXPECT_EQ(reads(), 3);
    writeList(login, QVariantMap{{"dedup", "on"}});
    // The rewrite came right after the last read and is still noticed. As "on" is a final answer,
    // it is cached this time.
    EXPECT_EQ(ds->typeOfUser("pending", "bob"), T::Dedup);
    EXPECT_TRUE(ds->userNameType().contains(UserDS::ownerKey("bob", "pending")));

    // Forgetting the cached types forgets the uncached answers too.
    ds->setUserNameType({});
    QFile::remove(login);
    // Dedup is now the answer for missing files and no longer the cached one; the check on the
    // cache tells the two apart.
    EXPECT_EQ(ds->typeOfUser("pending", "bob"), T::Dedup);
    EXPECT_FALSE(ds->userNameType().contains(UserDS::ownerKey("bob", "pending")));
}

TEST_F(RegistryTest, AnAccountInTheBackgroundIsJudgedByItsOwnProfilesFiles)
{
    // holly is signed in only at profile "iris"; bob is at the screen and
    // has no files of hers.
    QTcpSocket unconnected;
    // The registry only needs a socket to know the window by, so it does not have to be connected.
    // It leaves the registry by itself when it is destroyed at the end of the test.
    ds->addEntryForUser("holly", "iris", &unconnected, true);
    writeList(accountFile("iris", "holly", "LoginDetails.plist"), QVariantMap{{"dedup", "off"}});
    // No profile is given, so the registry has to find it from where holly is signed in. In bob's
    // home it would find no files and answer Dedup.
    EXPECT_EQ(ds->typeOfUser("holly", QString()), UserAccountType::Storage);

    writeList(root.path() + "/home/iris/.local/share/Solvane/MultiplePCState.plist",
              QVariantMap{{"holly", QVariantMap{{"MultipleMacFolderName", "IrisDesk"}}}});
    // The folder name is read from iris's state file in the same way. An account with no sign-in
    // and no entry gets the computer's own name.
    EXPECT_EQ(ds->currentMPCNameForUser("holly"), "IrisDesk");
    EXPECT_EQ(ds->currentMPCNameForUser("nobody"), HVUtility::machineName());
}

TEST_F(RegistryTest, TheAccountKindIsEachProfilesOwn)
{
    using T = UserAccountType;
    // bob's own files say the account does not deduplicate; mallory's
    // profile names the same account and says it does, by its files and
    // by what it stores (a login's "userType").
    writeList(accountFile("bob", "shared", "LoginDetails.plist"), QVariantMap{{"dedup", "off"}});
    writeList(accountFile("mallory", "shared", "LoginDetails.plist"), QVariantMap{{"dedup", "on"}});
    // Needed because a type that is already cached is replaced only while this flag is on.
    ds->setShouldUpdateDedupType(true);
    ds->setUserType(T::DedupBySettings, "shared", "mallory");
    ds->setShouldUpdateDedupType(false);
    // The files alone would give Dedup, so this answer proves that the stored type is the one used
    // at mallory's profile.
    EXPECT_EQ(ds->typeOfUser("shared", "mallory"), T::DedupBySettings);
    EXPECT_EQ(ds->typeOfUser("shared", "bob"), T::Storage);
    EXPECT_FALSE(ds->isDedupServerForUserName("shared", "bob"));
    // And the other way round: bob's cached kind is not mallory's.
    writeList(accountFile("eve", "shared", "LoginDetails.plist"), QVariantMap{{"isVorn", false}});
    EXPECT_EQ(ds->typeOfUser("shared", "eve"), T::Rsync);
    EXPECT_EQ(ds->typeOfUser("shared", "bob"), T::Storage);
    // One entry each for mallory, bob and eve. With a cache by account name alone there would be a
    // single one, and the last writer would decide for everybody.
    EXPECT_EQ(ds->userNameType().size(), 3);
}

TEST_F(RegistryTest, StorageServerPortOfAProfile)
{
    const QString last = root.path() + "/home/%1/.local/share/Solvane/LastUserLoginDetails.plist";
    writeList(last.arg("pa"), QVariantMap{{"vornsrvrport", "4437"}});
    writeList(last.arg("pb"), QVariantMap{{"username", "x"}});
    // The port is kept as text. A file without the key and a file that does not exist both give
    // "443", the usual HTTPS port.
    EXPECT_EQ(ds->getVornSrvPort("pa"), "4437");
    EXPECT_EQ(ds->getVornSrvPort("pb"), "443");
    EXPECT_EQ(ds->getVornSrvPort("pc"), "443");
}

// A storage-service account's password in its record is the plain one,
// from the details as the sign-in writes them ("Password" and
// "SolvanePassword" both scrambled) and from older ones with a plain
// "Password" only.
TEST_F(RegistryTest, AStorageAccountsRecordHoldsItsPasswordPlain)
{
    const QString scrambled = HavrelExtension::encryptedString("pa55 w&rd");
    // Were the scrambled text equal to the plain one, the cases below would pass without any
    // unscrambling. The blank and the "&" are characters that a careless encoding would change.
    ASSERT_NE(scrambled, "pa55 w&rd");
    struct Case {
        const char *name;
        QVariantMap details;
    };
    const QList<Case> cases{
        {"as the sign-in writes them",
         {{"isVorn", true}, {"Username", "quinn"}, {"SolvaneUsername", "quinn"}, {"Password", scrambled},
          {"SolvanePassword", scrambled}}},
        {"older, plain", {{"isVorn", true}, {"Username", "quinn"}, {"Password", "pa55 w&rd"}}},
    };
    // Both cases write the same file, so the second also shows that the record is built from the
    // current details and not from the first case's.
    for (const Case &c : cases) {
        writeList(accountFile("bob", "quinn", "LoginDetails.plist"), c.details);
        const std::optional<SolvaneUserData> record = AccountLoginDetails::accountRecord("bob", "quinn");
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->password(), "pa55 w&rd") << c.name;
        EXPECT_EQ(AccountLoginDetails::storageServicePassword(c.details), "pa55 w&rd") << c.name;
    }
}

// A classic account's record signs in with the password the sign-in keeps
// for it ("SolvanePassword", which may differ from "Password"), and the
// storage-service status file beside the details makes any account a
// storage one.
TEST_F(RegistryTest, AClassicRecordTakesItsOwnPasswordAndTheStatusFileMakesAStorageAccount)
{
    // The two names and the two passwords all differ, so a record filled from the wrong key cannot
    // pass by accident.
    const QVariantMap classic{{"isVorn", false},
                              {"Username", "quinn-login"},
                              {"SolvaneUsername", "quinn"},
                              {"Password", HavrelExtension::encryptedString("other")},
                              {"SolvanePassword", HavrelExtension::encryptedString("classic pw")}};
    writeList(accountFile("bob", "quinn", "LoginDetails.plist"), classic);
    std::optional<SolvaneUserData> record = AccountLoginDetails::accountRecord("bob", "quinn");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->serverType(), AccountServerType::Rsync);
    // Both passwords of the record come from "SolvanePassword"; "other" must appear in neither.
    EXPECT_EQ(record->loggedPassword(), "classic pw");
    EXPECT_EQ(record->password(), "classic pw");

    // The details still say "isVorn" false. The status file beside them outweighs that, and the
    // record is asked for again because the first one is a copy of the earlier state.
    writeList(accountFile("bob", "quinn", "VornUserDetails.plist"), QVariantMap{{"isVornUser", "1"}});
    record = AccountLoginDetails::accountRecord("bob", "quinn");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->serverType(), AccountServerType::Storage);
    EXPECT_TRUE(record->isVornUser());
}

// The server folder a profile's runs back up into is read back the same
// way by the account record and by the file index: a root listing that
// turned the computer's own folder off leaves its old name recorded, and
// the runs then go to the account's top, so the readers must not look in
// that old folder.
TEST_F(RegistryTest, TheServerFolderFollowsTheRecordedChoiceForEveryReader)
{
    const QString state = root.path() + "/home/bob/.local/share/Solvane/MultiplePCState.plist";
    writeList(accountFile("bob", "quinn", "LoginDetails.plist"),
              QVariantMap{{"isVorn", false}, {"SolvaneUsername", "quinn"}, {"Username", "quinn"}});
    struct Case {
        const char *name;
        QVariantMap entry;
        QString folder;
    };
    // "1" means the own folder is on and "2" that it is off. When it is off the folder is empty,
    // meaning the account's top, even if an old name is still there. Only an entry without any
    // choice falls back to the computer's name.
    const QList<Case> cases{
        {"own folder on", {{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "Desk"}}, "Desk"},
        {"own folder off, old name kept", {{"EnableMultipleMacBackupKey", "2"}, {"MultipleMacFolderName", "Desk"}}, ""},
        {"own folder off, no name", {{"EnableMultipleMacBackupKey", "2"}}, ""},
        {"no choice yet", {}, HVUtility::machineName()},
    };
    for (const Case &c : cases) {
        // The second account's entry has a folder of its own, so a reader that took the wrong
        // entry would answer "Other".
        writeList(state, QVariantMap{{"quinn", c.entry}, {"other", QVariantMap{{"MultipleMacFolderName", "Other"}}}});
        EXPECT_EQ(AccountLoginDetails::serverFolder("bob", "quinn"), c.folder) << c.name;
        EXPECT_EQ(ds->currentMPCNameForUser("quinn"), c.folder) << c.name;
        const std::optional<SolvaneUserData> record = AccountLoginDetails::accountRecord("bob", "quinn");
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->mpcName(), c.folder) << c.name;
    }
}

// ---- Workers ------------------------------------------------------------------------

namespace {

// The registry's templates accept any worker type, so this one only remembers the account kind it
// was made with.
struct Worker {
    explicit Worker(bool dedup = false) : isDedup(dedup) {}
    bool isDedup;
};

// The registry compares userName() with the account that asks, and calls the stop when they
// differ; stopped records that call for the test.
struct Cleanup : ArchiveCleanupWorker {
    explicit Cleanup(QString user) : mUser(std::move(user)) {}
    QString userName() const override { return mUser; }
    void setShouldStopCleanupOperation(bool stop) override { stopped = stop; }
    QString mUser;
    bool stopped = false;
};

struct Channel : RemoteChannelSession {
    void setStopOperation(bool stop) override { stopped = stop; }
    bool stopped = false;
};

// The fixed answers are the opposite of what the registry says without a controller: the checksum
// is not in progress, its status is 4 and not 0, and the sync check was not skipped. So each
// answer shows whether the controller was really asked.
struct Enumeration : EnumerationStatus {
    bool isEnumerationProgress() const override { return running; }
    bool isSyncCheckDone() const override { return syncDone; }
    bool isCdpChecksumIsInProgress() const override { return false; }
    int checksumCreationStatus() const override { return 4; }
    bool didSkipSyncCheck() const override { return false; }
    // A batch counts as compared only below the mark: with 1000, offset 999 is done and offset
    // 1000 is not.
    bool didSyncCompletedForBatch(qint64 offset) const override { return offset < comparedUpTo; }
    bool running = true;
    bool syncDone = false;
    qint64 comparedUpTo = 1000;
};

} // namespace

TEST_F(RegistryTest, WorkersAreMadeOnceAndReplacedOnlyByTheirRules)
{
    // The registry is the process's own: a run before this one (a repeat)
    // left its workers there, and each is to be made here once.
    for (const char *key : {"wprof_wuser", "wuser_accountDB", "wuser_repoDB"})
        ds->removeDataBaseControllerForUser(QString::fromLatin1(key));
    // Counts every worker the factories make; the total further down proves that no call made one
    // needlessly.
    int made = 0;
    auto make = [&](bool dedup) { ++made; return std::make_shared<Worker>(dedup); };

    // The file-state controller is told the account kind (no data: dedup),
    // and kept until it goes stale.
    bool stale = false;
    // Handed the worker the registry holds, it decides whether that one may still be used. It
    // reads the local stale, so the test can switch it between two calls.
    auto staleness = [&](const std::shared_ptr<Worker> &) { return stale; };
    auto db = ds->dbControllerForUser<Worker>("wuser", "wprof", make, staleness);
    EXPECT_TRUE(db->isDedup);
    EXPECT_EQ(ds->dbControllerForUser<Worker>("wuser", "wprof", make, staleness), db);
    // The key is the profile, then the user; the account and repository controllers below are kept
    // under the user alone.
    EXPECT_TRUE(ds->dataBaseController().contains("wprof_wuser"));
    stale = true;
    const auto fresh = ds->dbControllerForUser<Worker>("wuser", "wprof", make, staleness);
    // db still holds the old worker, so its memory cannot have been used again for the new one and
    // the comparison means something.
    EXPECT_NE(fresh, db);
    stale = false;
    EXPECT_EQ(ds->dbControllerForUser<Worker>("wuser", "wprof", make, staleness), fresh);
    db = fresh;

    auto makePlain = [&] { ++made; return std::make_shared<Worker>(); };
    auto account = ds->serverAccountDatabaseControllerForUser<Worker>("wuser", "wprof", makePlain);
    EXPECT_EQ(ds->serverAccountDatabaseControllerForUser<Worker>("wuser", "wprof", makePlain), account);
    // The request works once: the next lookup makes a new controller and takes the flag back, and
    // the lookup after that gets the same controller again.
    ds->setShouldRecreateAccountDB(true);
    auto recreated = ds->serverAccountDatabaseControllerForUser<Worker>("wuser", "wprof", makePlain);
    EXPECT_NE(recreated, account);
    EXPECT_FALSE(ds->shouldRecreateAccountDB());
    EXPECT_EQ(ds->serverAccountDatabaseControllerForUser<Worker>("wuser", "wprof", makePlain), recreated);
    auto repo = ds->serverRepoDatabaseControllerForUser<Worker>("wuser", "wprof", makePlain);
    EXPECT_NE(repo, recreated);
    EXPECT_TRUE(ds->dataBaseController().contains("wuser_accountDB"));
    EXPECT_TRUE(ds->dataBaseController().contains("wuser_repoDB"));
    ds->serverAccountDatabaseUpdaterForUser<Worker>("wuser", "wprof", makePlain);
    EXPECT_TRUE(ds->databaseUpdaters().contains("wuser_wprof_dBUpdater"));
    ds->removeDataBaseUpdaterForUser("wuser", "wprof");
    EXPECT_FALSE(ds->databaseUpdaters().contains("wuser_wprof_dBUpdater"));
    // Two file-state controllers, two account controllers, one repository controller and one
    // updater.
    EXPECT_EQ(made, 6);

    // A local-destination queue is made anew once its database file is gone.
    const QString dbPath = root.writeFile("/media/w/Dest/index.db", "x");
    // This factory gets the path as well and does not count, so the total above stays as it is.
    auto makeQueue = [](const QString &, bool dedup) { return std::make_shared<Worker>(dedup); };
    auto queue = ds->getLocalDBQueueWrapperObject<Worker>(dbPath, true, makeQueue);
    // The database file is still there, so the held queue is handed out again. Once it is removed,
    // the queue would be working on a file that no longer exists.
    EXPECT_EQ(ds->getLocalDBQueueWrapperObject<Worker>(dbPath, true, makeQueue), queue);
    QFile::remove(dbPath);
    EXPECT_NE(ds->getLocalDBQueueWrapperObject<Worker>(dbPath, true, makeQueue), queue);

    // Catalogue managers stay while the user is signed in at two profiles.
    QTcpSocket s1, s2;
    ds->addEntryForUser("muser", "mprof1", &s1, true);
    ds->addEntryForUser("muser", "mprof2", &s2, true);
    auto manager = ds->dbManagerForUser<Worker>("muser", false, make);
    ds->dbManagerForUser<Worker>("muser", true, make);
    // muser is still registered at two profiles, so this removal has no effect and the same
    // manager comes back. nuser has only one profile, and there the removal takes the manager
    // away.
    ds->removeDBManagerForUser("muser");
    EXPECT_EQ(ds->dbManagerForUser<Worker>("muser", false, make), manager);
    ds->addEntryForUser("nuser", "nprof", &s1, true);
    ds->dbManagerForUser<Worker>("nuser", false, make);
    ds->removeDBManagerForUser("nuser");
    EXPECT_FALSE(ds->intDBManagers().contains("nuser"));
}

TEST_F(RegistryTest, AnotherOwnersCleanupAndRemoteSessionAreStopped)
{
    std::shared_ptr<Cleanup> first;
    // The factory also keeps the worker in first, with its real type, because the registry's
    // return value does not show the stopped flag.
    auto c1 = ds->getArchiveControllerForProfile("aprof", "u1", [&] { return first = std::make_shared<Cleanup>("u1"); });
    // The same account asks again, so the held worker is returned and this factory, which would
    // make one for "x", is not used.
    EXPECT_EQ(ds->getArchiveControllerForProfile("aprof", "u1", [] { return std::make_shared<Cleanup>("x"); }), c1);
    EXPECT_FALSE(first->stopped);
    // Another account at the same profile gets a worker of its own, and the former one is told to
    // stop: a profile has one cleanup at a time.
    auto c2 = ds->getArchiveControllerForProfile("aprof", "u2", [] { return std::make_shared<Cleanup>("u2"); });
    EXPECT_NE(c2, c1);
    EXPECT_TRUE(first->stopped);

    auto ch1 = std::make_shared<Channel>();
    auto ch2 = std::make_shared<Channel>();
    ds->addConnChannel(ch1, "cprof");
    ds->addConnChannel(ch2, "cprof");
    EXPECT_TRUE(ch1->stopped);
    EXPECT_EQ(ds->connChannelForProfile("cprof"), ch2);
    // Removing a session only forgets it. The stop is sent when a new session takes the place of
    // an old one, so ch2 is left untouched.
    ds->removeConnChannelsforProfile("cprof");
    EXPECT_FALSE(ch2->stopped);
    EXPECT_EQ(ds->connChannelForProfile("cprof"), nullptr);
}

TEST_F(RegistryTest, EnumerationAnswersWithAndWithoutAController)
{
    // Without a controller the answers are the ones that let a backup go on.
    EXPECT_FALSE(ds->isEnumerationInProgressForUser("eu", "eprof", "Online"));
    // Not in progress and yet not done: without a controller neither holds, so one answer must not
    // be worked out from the other.
    EXPECT_FALSE(ds->isEnumerationDone("eprof", "eu", "Online"));
    EXPECT_TRUE(ds->isSyncCheckDoneForUser("eu", "eprof", "Online"));
    EXPECT_TRUE(ds->isSyncCheckDoneForUser("eu", "eprof", 5000, "Online"));
    EXPECT_TRUE(ds->isCdpChecksumInProgress("eu", "eprof", "Online"));
    EXPECT_EQ(ds->isChecksumInsertionInProgressForUser("eu", "eprof", "Online"), 0);
    EXPECT_TRUE(ds->didSkipSyncForUser("eu", "eprof", "Online"));

    auto e = std::make_shared<Enumeration>();
    ds->addEnumerationController(e, "eprof", "eu", "Online");
    // The key is the profile and the destination, without the user, so any account at the profile
    // finds the same controller.
    EXPECT_TRUE(ds->fileEnumerationControllers().contains("eprof_Online"));
    // The user is not part of the lookup.
    EXPECT_EQ(ds->getEnumerationControllerForProfile("eprof", "someone", "Online"), e);
    EXPECT_TRUE(ds->isEnumerationInProgressForUser("eu", "eprof", "Online"));
    // The enumeration is still running in this object, so it is not done.
    EXPECT_FALSE(ds->isEnumerationDone("eprof", "eu", "Online"));
    EXPECT_TRUE(ds->isSyncCheckDoneForUser("eu", "eprof", 999, "Online"));
    EXPECT_FALSE(ds->isSyncCheckDoneForUser("eu", "eprof", 1000, "Online"));
    EXPECT_FALSE(ds->isCdpChecksumInProgress("eu", "eprof", "Online"));
    EXPECT_EQ(ds->isChecksumInsertionInProgressForUser("eu", "eprof", "Online"), 4);
    ds->removeEnumerationControllerForProfile("eprof", "Online");
    EXPECT_EQ(ds->getEnumerationControllerForProfile("eprof", "eu", "Online"), nullptr);
}

// ---- Remote management, operations ---------------------------------------------------

TEST_F(RegistryTest, RemoteLoginIsDueOnlyMoreThanAnHourLater)
{
    const QDateTime then(QDate(2026, 3, 1), QTime(10, 0));
    ds->setRemoteLoginScriptDictForUser("ru", "rlprof", then);
    struct Case {
        qint64 seconds;
        bool due;
    };
    // 59 minutes and exactly 3600 seconds are not due; 3601 seconds are. The hour itself still
    // belongs to the waiting time.
    for (const Case c : {Case{59 * 60, false}, Case{3600, false}, Case{3601, true}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ds->shouldCallRemoteLoginForUser("ru", then.addSecs(c.seconds), "rlprof"), c.due);
    }
    // An account or a profile with no recorded login is due at once, even at the very same moment.
    EXPECT_TRUE(ds->shouldCallRemoteLoginForUser("other", then, "rlprof"));
    EXPECT_TRUE(ds->shouldCallRemoteLoginForUser("ru", then, "unknown"));
    // The profile's entry is replaced whole.
    ds->setRemoteLoginScriptDictForUser("ru2", "rlprof", QDateTime());
    // A profile holds one entry, so storing ru2 wiped ru's time and ru is due after only 60
    // seconds. ru2 was stored with a null time and is still not due now.
    EXPECT_TRUE(ds->shouldCallRemoteLoginForUser("ru", then.addSecs(60), "rlprof"));
    EXPECT_FALSE(ds->shouldCallRemoteLoginForUser("ru2", Timing::now(), "rlprof"));
}

TEST_F(RegistryTest, AdminSubAccountsBlocksAndOperations)
{
    // sub1 is added from two profiles but listed once for the parent, as the names are kept as a
    // set. The call with a null parent records nothing, not even the profile of sub3.
    ds->addSubaccountName("sub1", "p1", "parent");
    ds->addSubaccountName("sub1", "p2", "parent");
    ds->addSubaccountName("sub2", "p1", "parent");
    ds->addSubaccountName("sub3", "p1", QString());   // ignored
    EXPECT_EQ(*ds->addedSubAccountsForParentAccount("parent"), QSet<QString>({"sub1", "sub2"}));
    EXPECT_EQ(*ds->profilesForSubAccount("sub1"), QSet<QString>({"p1", "p2"}));
    EXPECT_TRUE(ds->profilesForSubAccount("sub3")->isEmpty());
    // A null parent gives no value, while an unknown sub-account gives an empty set, so a caller
    // may read through the second but must check the first.
    EXPECT_FALSE(ds->addedSubAccountsForParentAccount(QString()));
    ds->removeSubaccountName("sub2", "p1", "parent");
    EXPECT_EQ(*ds->addedSubAccountsForParentAccount("parent"), QSet<QString>({"sub1"}));
    EXPECT_FALSE(ds->adminConsoleUserProfiles().contains("sub2"));
    // An account signed in at two profiles stays the parent's until it
    // leaves the last one.
    ds->removeSubaccountName("sub1", "p1", "parent");
    EXPECT_EQ(*ds->addedSubAccountsForParentAccount("parent"), QSet<QString>({"sub1"}));
    EXPECT_EQ(*ds->profilesForSubAccount("sub1"), QSet<QString>({"p2"}));
    ds->addSubaccountName("sub1", "p1", "parent");
    // Without a profile the call takes the sub-account away from all its profiles. It was the
    // parent's last one, so the parent's own entry goes with it.
    ds->removeSubaccountName("sub1", "parent");
    EXPECT_FALSE(ds->adminUsers().contains("parent"));
    EXPECT_TRUE(ds->profilesForSubAccount("sub1")->isEmpty());

    QList<QVariantMap> posted;
    // The registry outlives this test, so the connection must be cut before posted goes out of
    // scope.
    auto connection = QObject::connect(ds, &UserDS::logOperationStatus,
                                       [&](const OperationStatusNotice &n) { posted << n.toData().toMap(); });
    ds->blockForProfile("bprof", true, "bu");
    EXPECT_TRUE(ds->isProfileBlocked("bprof"));
    ds->blockForProfile("bprof", false, "bu");
    // Unblocking removes the entry instead of storing false, so the table holds blocked profiles
    // only. Both calls post a notice.
    EXPECT_FALSE(ds->profileBlockStatus().contains("bprof"));
    QObject::disconnect(connection);
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(posted[0], (QVariantMap{{"Type", "BlockProfile"}, {"ProfileName", "bprof"}, {"UserName", "bu"}}));

    auto job = std::make_shared<Worker>();
    ds->addOperation("Backup", job, "ou", "oprof");
    EXPECT_EQ(*ds->operationsRunningForProfile("oprof"), QStringList{"Backup"});
    EXPECT_EQ(ds->controllerForOperation<Worker>("Backup", "ou", "oprof"), job);
    EXPECT_TRUE(ds->doesOperation("Backup", "ou", "oprof"));
    // The operation is the pair's: the account at another profile, and a
    // pair whose joined names read the same, have none.
    EXPECT_FALSE(ds->controllerForOperation<Worker>("Backup", "ou", "other"));
    EXPECT_FALSE(ds->doesOperation("Backup", "ou", "other"));
    EXPECT_FALSE(ds->operationsRunningForUser("ou", "other"));
    // Joined with "_", profile "o" with "p_ou" and profile "o_p" with "ou" both read "o_p_ou". A
    // registry that used such a key would find this operation for the wrong pair.
    ds->addOperation("Backup", std::make_shared<Worker>(), "p_ou", "o");
    EXPECT_FALSE(ds->doesOperation("Backup", "ou", "o_p"));
    // A removal for a profile where the operation does not run must leave the running one alone.
    ds->removeOperation("Backup", "ou", "other");
    EXPECT_TRUE(ds->doesOperation("Backup", "ou", "oprof"));
    ds->removeOperation("Backup", "ou", "oprof");
    EXPECT_FALSE(ds->doesOperation("Backup", "ou", "oprof"));
    EXPECT_TRUE(ds->doesOperation("Backup", "p_ou", "o"));
    ds->removeOperation("Backup", "p_ou", "o");
    // A pair that once had an operation keeps an empty list, while a pair that had none gives no
    // value.
    EXPECT_TRUE(ds->operationsRunningForUser("ou", "oprof")->isEmpty());
    EXPECT_FALSE(ds->operationsRunningForUser("nobody", "oprof"));
}

// ---- Delayed-start records ---------------------------------------------------------

TEST(TimerDataTest, StartsEmptyAndInvalidatesOnlyARunningTimer)
{
    TimerData record;
    EXPECT_EQ(record.timerCount(), 0);
    EXPECT_FALSE(record.isTimerEnabled());
    EXPECT_FALSE(record.isCDPEvent());
    // The name starts as an empty text and not as a null one, which callers can tell apart.
    EXPECT_FALSE(record.username().isNull());
    EXPECT_EQ(record.username(), "");
    EXPECT_EQ(record.startBackupTimer(), nullptr);
    // The record's timer is not enabled, so a request to start one creates nothing.
    record.initiateBackupTimer(QVariantMap{{"profileName", "p"}});
    EXPECT_EQ(record.startBackupTimer(), nullptr);
    record.InvalidateTimerData();   // without a timer: nothing
    QCoreApplication::processEvents();

    auto *timer = new Timing::Timer;
    // The pointer turns null when the timer is deleted, which lets the test watch for that without
    // touching freed memory.
    QPointer<Timing::Timer> guard(timer);
    // An hour is far longer than the test, so the timer is running but cannot fire in it.
    timer->start(3600 * 1000);
    record.setStartBackupTimer(timer);
    EXPECT_TRUE(record.hasValidTimer());
    record.InvalidateTimerData();
    EXPECT_EQ(record.startBackupTimer(), nullptr);
    // The record lets go of the timer at once, but the timer itself is deleted later by a posted
    // event. Outside a running event loop such events may be held back, so they are sent by hand.
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return guard.isNull();
    }));
}

TEST_F(RegistryTest, TimerDetailsAndTheRegistrysRecords)
{
    // The delay is stored as a text in one entry and as a number in another.
    writeList(root.path() + "/home/bob/.local/share/Solvane/ApplicationSettings.plist",
              QVariantMap{{"on", QVariantMap{{"StartBackupTimer", true}, {"StartBackupTimerTextFieldValue", "30"}}},
                          {"off", QVariantMap{{"StartBackupTimer", false}, {"StartBackupTimerTextFieldValue", 30}}},
                          {"nocount", QVariantMap{{"StartBackupTimer", true}}}});
    struct Case {
        const char *user;
        bool enabled;
        qint64 count;
    };
    // "on" gives 30 from the text. "off" gives 0 although 30 is stored, because the count is taken
    // only when the timer is on. "nocount" is on without a value and gets 1.
    for (const Case c : {Case{"on", true, 30}, Case{"off", false, 0}, Case{"nocount", true, 1}}) {
        SCOPED_TRACE(c.user);
        TimerData record;
        record.setUsername(c.user);
        record.checkForTimerDetails("bob");
        EXPECT_EQ(record.isTimerEnabled(), c.enabled);
        EXPECT_EQ(record.timerCount(), c.count);
    }

    // A profile has one record. A second one for it takes the first one's place, even for another
    // user, while the test's own pointer keeps the first alive for the comparison.
    auto first = ds->createTimerDataWithDetailsAndAdd({{"profileName", "tdprof"}, {"userName", "tu"}});
    EXPECT_EQ(first->username(), "tu");
    EXPECT_EQ(ds->GetTimerDataForProfileName("tdprof"), first);
    auto second = ds->createTimerDataWithDetailsAndAdd({{"profileName", "tdprof"}, {"userName", "tu2"}});
    EXPECT_NE(second, first);
    EXPECT_EQ(ds->GetTimerDataForProfileName("tdprof"), second);
    ds->RemoveTimerDataForProfile("tdprof");
    EXPECT_EQ(ds->GetTimerDataForProfileName("tdprof"), nullptr);
}
