// What a local-drive run tells a window that registers while it goes on,
// and what its engines are told of the account's stored key.
#include "LocalDriveFixture.h"

namespace LocalDriveTests {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

namespace {

// The first progress frame a client heard; empty when none yet.
QVariantMap firstProgress(const ChannelTestClient &c)
{
    return c.at(QStringLiteral("operationProgress"));
}

bool isClockText(const QString &text)
{
    static const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    return clock.match(text).hasMatch();
}

} // namespace

// A window that registers while a run goes on hears where the run is, not
// the last message as it went out: the start while no file is done yet,
// else the last file's record, with the run's list and pause state, paused
// or not. The remaining time is estimated from the first file on, however
// small a part of the run it is.
TEST_F(LocalDriveEndToEnd, AWindowThatRegistersDuringARunHearsWhereTheRunIs)
{
    // Two lists of one file each, one engine each: the small file is one
    // chunk, done some 16 s after the engine starts on it (or at once on a
    // resume that finds it started); the large one, sparse, is never done
    // within the case, so no other record comes.
    writeFile(QStringLiteral("small.bin"), QByteArray(128 * 1024, 's'));
    {
        QFile large(docs + QStringLiteral("/large.bin"));
        ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(qint64(64) * 1024 * 1024));
    }
    startDaemon({{"SVVORN_LINK_RATE", QString::number(8 * 1024)}});
    const QVariantMap names{{"profileName", kProfile}, {"solvaneUserName", kUser}};
    auto actionFrom = [&](int action, int type) {
        const qsizetype from = client->frames.size();
        QVariantMap request = localBackup();
        request.insert("actionType", action);
        send("clientCoreOperation", request);
        EXPECT_TRUE(waitFor([&] {
            for (const QVariantMap &m : progressFrom(from))
                if (m.value("progressType").toInt() == type)
                    return true;
            return false;
        }, 30000)) << "no progress type " << type << " after action " << action;
        return from;
    };
    // A new window of the profile, and the replay it hears.
    std::vector<std::unique_ptr<ChannelTestClient>> windows;
    auto registerWindow = [&] {
        windows.push_back(std::make_unique<ChannelTestClient>(daemon.port));
        ChannelTestClient &w = *windows.back();
        EXPECT_TRUE(w.connected);
        w.send("PingMessage", names);
        EXPECT_TRUE(waitFor([&] { return !firstProgress(w).isEmpty(); }, 15000)) << "the new window heard nothing";
        return firstProgress(w);
    };

    const qsizetype started = client->frames.size();
    send("clientCoreOperation", localBackup());
    ASSERT_TRUE(waitFor([&] {
        for (const QVariantMap &m : progressFrom(started))
            if (m.value("progressType").toInt() == 2)
                return true;
        return false;
    }, 30000)) << "the lists were not written";

    // Paused before any file is done: the start, paused.
    actionFrom(1, 4);
    QVariantMap replay = registerWindow();
    EXPECT_EQ(replay.value("progressType").toInt(), 0) << ::testing::PrintToString(replay);
    EXPECT_EQ(replay.value("operationType").toInt(), 1);
    EXPECT_EQ(replay.value("operationDetailedType").toInt(), 8);
    EXPECT_EQ(replay.value("userName").toString(), kUser);
    QVariantMap data = replay.value("operationData").toMap();
    EXPECT_TRUE(data.value("pauseState").toBool()) << ::testing::PrintToString(data);
    EXPECT_TRUE(data.value("enumCompleted").toBool()) << ::testing::PrintToString(data);
    EXPECT_FALSE(data.contains("progressData"));

    // Resumed, the small file is done: its record, with an estimate.
    const qsizetype resumed = actionFrom(2, 5);
    QVariantMap record;
    ASSERT_TRUE(waitFor([&] {
        for (const QVariantMap &m : progressFrom(resumed))
            if (m.value("progressType").toInt() == 1)
                record = m.value("operationData").toMap().value("progressData").toMap();
        return !record.isEmpty();
    }, 120000)) << "the small file's record did not come";
    ASSERT_TRUE(record.value("filename").toString().endsWith("/small.bin")) << ::testing::PrintToString(record);
    EXPECT_TRUE(isClockText(record.value("estimatedTime").toString())) << ::testing::PrintToString(record);

    // Paused after it, and running again after it: that record, paused or
    // not, however long ago it was sent.
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "resumed");
        actionFrom(paused ? 1 : 2, paused ? 4 : 5);
        replay = registerWindow();
        EXPECT_EQ(replay.value("progressType").toInt(), 1) << ::testing::PrintToString(replay);
        data = replay.value("operationData").toMap();
        EXPECT_EQ(data.value("pauseState").toBool(), paused) << ::testing::PrintToString(data);
        EXPECT_TRUE(data.value("enumCompleted").toBool());
        EXPECT_EQ(data.value("progressData").toMap(), record);
    }

    const QVariantMap done = completionData(runToCompletion([&] {
        QVariantMap stop = localBackup();
        stop.insert("actionType", 3);
        return stop;
    }()));
    EXPECT_EQ(done.value("completionStatus").toInt(), 2);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The engines of a local backup and restore carry the account's key
// argument only while the key file and the account name still match what
// the application recorded at sign-in; the daemon's own checksums of them
// lie in the run's folder, never in the user's home.
TEST_F(LocalDriveEndToEnd, TheKeyArgumentGoesOnlyWithMatchingChecksumFiles)
{
    writeFile(QStringLiteral("one.txt"), "one\n");
    writeFile(QStringLiteral("two.txt"), "two\n");
    const QString key = accounts + QStringLiteral("/Keys/EncKeyENCL");
    const QString rootUser = home + QStringLiteral("/.local/share/Solvane/Root/") + kUser;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(key).path()) && QDir().mkpath(rootUser));
    auto writeAt = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(bytes);
    };
    writeAt(key, "the stored key");
    auto md5 = [](const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex(); };
    startDaemon();

    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    // The key arguments of the engines of one run.
    auto keyArgumentsOf = [&](const QVariantMap &request) {
        const qsizetype before = utilityRunsWith(runs, QStringLiteral("--portable")).size();
        const QVariantMap done = completionData(runToCompletion(request));
        EXPECT_EQ(done.value("completionStatus").toInt(), 0)
            << done.value("statsData").toMap().value("errorString").toString().toStdString();
        const QList<QStringList> engines = utilityRunsWith(runs, QStringLiteral("--portable")).mid(before);
        EXPECT_FALSE(engines.isEmpty());
        QStringList keyArguments;
        for (const QStringList &engine : engines)
            for (const QString &a : engine)
                if (a.startsWith(QLatin1String("--def-local")))
                    keyArguments << a;
        return keyArguments;
    };
    struct Case {
        const char *name;
        QByteArray keyReference, userReference;
        bool carried;
    };
    const Case cases[] = {
        {"never recorded (no reference files)", {}, {}, false},
        {"recorded at sign-in", md5("the stored key"), md5(kUser.toUtf8()), true},
        {"the key file changed since", md5("an older key"), md5(kUser.toUtf8()), false},
        {"recorded for another account name", md5("the stored key"), md5("someone@example.com"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(key + QStringLiteral(".chk"));
        QFile::remove(rootUser + u'/' + kUser + QStringLiteral(".chk"));
        if (!c.keyReference.isNull()) {
            writeAt(key + QStringLiteral(".chk"), c.keyReference);
            writeAt(rootUser + u'/' + kUser + QStringLiteral(".chk"), c.userReference);
        }
        const QStringList carried = keyArgumentsOf(localBackup());
        if (c.carried) {
            EXPECT_FALSE(carried.isEmpty());
            for (const QString &a : carried)
                EXPECT_EQ(a, QStringLiteral("--def-local=0"));
        } else {
            EXPECT_TRUE(carried.isEmpty()) << carried.join(u' ').toStdString();
        }
    }

    // A local restore asks the same: the last case's files do not match.
    const QString stored = storedDocsFolder();
    ASSERT_FALSE(stored.isEmpty());
    const QVariantList set{QVariantMap{{"FileName", stored + QStringLiteral("/one.txt")}, {"FileType", "File"}, {"fileSize", 1}}};
    const QStringList restoreKey = keyArgumentsOf(localRestore(
        10, QVariantMap{{"restoreLocation", home + QStringLiteral("/Restored")}, {"restoreSetDictionary", QVariantMap()},
                        {"restoreSetSize", set}}));
    EXPECT_TRUE(restoreKey.isEmpty()) << restoreKey.join(u' ').toStdString();

    // The daemon wrote none of its checksum files in the home.
    QStringList inHome;
    for (const QString &path : filesBelow(home))
        if (path.endsWith(QLatin1String("TEMP.chk")) || path.endsWith(QLatin1String("temp.chk")))
            inHome << path;
    EXPECT_TRUE(inHome.isEmpty()) << inHome.join(u' ').toStdString();
    // Nor did it read the key or its checksums on its main thread.
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    if (trace.open(QIODevice::ReadOnly))
        for (const QByteArray &line : trace.readAll().split('\n'))
            EXPECT_FALSE(line.contains("A read below a home on the main thread") && (line.contains(".chk") || line.contains("ENCL")))
                << line.toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#endif

} // namespace LocalDriveTests
