// The runners against the storage-service utility's stand-in
// (tools/svvorn): a real listing through a failed name lookup, and records
// written in two pieces cut inside a character.
#include "ProcessRunnersTest.h"
#include "SvvornRuns.h"

#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/Program.h"
#include "processes/SVCommandExcecuter.h"
#include "processes/SolvaneProcessLib.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

const QString kServer = QStringLiteral("store1.example");
// SetUp links this name to the server's folder in the store, so a run sent to the address finds
// the same account and files.
const QString kAddress = QStringLiteral("127.0.0.9");
const QString kPort = QStringLiteral("--port=443");
const QString kTarget = QStringLiteral("alice@store1.example::home/docs");

// Takes the path given by the build, or else looks for the built tool relative to the test
// program. An empty result means it is not there, and the fixture then skips its tests.
QString standinPath()
{
#ifdef SVVORN_STANDIN
    return QStringLiteral(SVVORN_STANDIN);
#else
    const QFileInfo built(QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/svvorn/svvorn-standin"));
    return built.isExecutable() ? built.canonicalFilePath() : QString();
#endif
}

// Joins the output in the order it arrives, so a test can check the whole text. The ends are
// counted, not just flagged, so that a second one would show.
struct Engine : SolvaneProcessLibController {
    QString output;
    QStringList errors;
    int finished = 0;
    void updateProgress(const QString &lines, SolvaneProcessLib *) override { output += lines; }
    void getError(const QString &text, SolvaneProcessLib *) override { errors << text; }
    void processFinishedOfEngine(SolvaneProcessLib *) override { ++finished; }
};

// Only counts the ends: the test reads the text from the executer itself, through outStr() and
// errorStr().
struct Listing : SVCommandDelegate {
    int finished = 0;
    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}
    void vornTaskFinished(SVCommandExcecuter *) override { ++finished; }
};

class StandinRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mStandin = standinPath();
        // Skipping leaves SetUp at once and the test body does not run, but TearDown still does;
        // it only resets things, so it needs nothing that SetUp would have made.
        if (mStandin.isEmpty())
            GTEST_SKIP() << "the svvorn stand-in is not built";
        Program::setKind(ProgramKind::Daemon);
        // The user is shared by the whole process, so it is reset both before and after each test.
        User::sharedUser()->resetToDefaults();
        User::sharedUser()->setPort(kPort);

        // One account with two files, and the server's address standing for
        // its name.
        const QString account = store() + u'/' + kServer + QStringLiteral("/alice");
        ASSERT_TRUE(QDir().mkpath(account + QStringLiteral("/files/docs")));
        ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/account.plist"),
                                            QVariantMap{{QStringLiteral("password"), QStringLiteral("enc:alice-pw")}}));
        // The names hold characters of several bytes in UTF-8 (é takes two, € three), which gives
        // a split write a place to cut inside one.
        root.writeFile(Paths::unrooted(account) + QString::fromUtf8("/files/docs/café.txt"), "one\n");
        root.writeFile(Paths::unrooted(account) + QString::fromUtf8("/files/docs/naïve €.txt"), "two\n");
        ASSERT_TRUE(QFile::link(store() + u'/' + kServer, store() + u'/' + kAddress));

        const QString secrets = root.makeDir(QStringLiteral("/run/secrets"));
        ::chmod(QFile::encodeName(secrets).constData(), 0700);
        mPasswordFile = root.writeFile(QStringLiteral("/run/secrets/pw"), "enc:alice-pw");
        ::chmod(QFile::encodeName(mPasswordFile).constData(), 0600);
    }
    void TearDown() override
    {
        // The fake clock is a local of its test and is gone by now; without this the next test
        // would use a dangling pointer.
        Timing::setClock(nullptr);
        User::sharedUser()->resetToDefaults();
        // Child processes inherit the environment, so a variable left set would split the output
        // in later tests too.
        qunsetenv("SVVORN_SPLIT_WRITES");
        qunsetenv("SVVORN_SPLIT_PAUSE_MS");
    }

    QString store() const { return root.file(QStringLiteral("/var/lib/solvane-standin/store")); }
    // The fault applies to one run: the tests see a first run fail and a second one get through.
    void failLookupOnce() const
    {
        const QJsonArray faults = {QJsonObject{{"text", "svvorn: getaddrinfo: Name or service not known"}, {"fail", true}}};
        root.writeFile(Paths::unrooted(store()) + QStringLiteral("/faults.json"), QJsonDocument(faults).toJson());
    }
    // The arguments of each run as the stand-in received them.
    QList<QStringList> runs() const { return svvornRuns(store()); }
    // Extra options go before the port and the target, which have to stay the last two arguments
    // because the runners' second attempt is checked there.
    QStringList listingArguments(const QStringList &files = {}) const
    {
        return QStringList{"--encode", "--password-file=" + mPasswordFile, "--xml-output", "--timeout=900",
                           "--auth-list2"}
            + files + QStringList{kPort, kTarget};
    }

    TestRoot root;
    QString mStandin;
    QString mPasswordFile;
};

} // namespace

// The first run fails on the name, the second goes to the address, and the caller gets only the
// second's listing with no error.
TEST_F(StandinRunnerTest, ExecuterListsThroughAFailedLookup)
{
    failLookupOnce();
    SVCommandExcecuter ex;
    ex.setCommandString(mStandin);
    ex.setCommandArguments(listingArguments());
    ex.setVornServerIP(kServer);
    ex.setServerIP(kAddress);
    QString error;
    qint32 pid = 0;
    const QString out = ex.excecute(&error, &pid);
    // Stricter than a check for empty text: the error must not have been set at all.
    EXPECT_TRUE(error.isNull()) << error.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8("fname=\"café.txt\""))) << out.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8("fname=\"naïve €.txt\"")));

    const QList<QStringList> made = runs();
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0].mid(made[0].size() - 2), (QStringList{kPort, kTarget}));
    // The second attempt differs in both last arguments: --port=443 becomes --port=4437, and the
    // address replaces store1.example in the target.
    EXPECT_EQ(made[1].mid(made[1].size() - 2), (QStringList{"--port=4437", "alice@127.0.0.9::home/docs"}));
}

// Here the listing goes through files: the utility writes to the paths after "--o=" and "--e=",
// and the runner passes on what it reads there.
TEST_F(StandinRunnerTest, EngineRunnerTailsTheUtilitysFilesThroughAFailedLookup)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    failLookupOnce();
    const QString out = root.file(QStringLiteral("/work/out.txt"));
    const QString err = root.file(QStringLiteral("/work/err.txt"));
    root.makeDir(QStringLiteral("/work"));
    Engine engine;
    SolvaneProcessLib runner(&engine);
    runner.setArguments(QStringList{mStandin} + listingArguments({"--o=" + out, "--e=" + err}));
    // The runner is told the paths apart from the arguments, so these must be the same two that
    // the arguments name.
    runner.setOutDataText(out);
    runner.setErrorDataText(err);
    runner.setServerName(kServer);
    runner.setServerIP(kAddress);
    runner.startProcess();
    ASSERT_TRUE(spinUntil([&] { return engine.finished == 1; }, 15000, &clock, 50));

    // The failed first attempt must not reach the engine as an error, although the run count below
    // shows that it took place.
    EXPECT_TRUE(engine.errors.isEmpty()) << engine.errors.join(' ').toStdString();
    EXPECT_TRUE(engine.output.contains(QString::fromUtf8("fname=\"café.txt\"")));
    EXPECT_TRUE(engine.output.endsWith(u'\n'));
    EXPECT_EQ(runs().size(), 2);
    // The runner removes both files once the task is finished.
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_FALSE(QFile::exists(err));
}

TEST_F(StandinRunnerTest, RecordsWrittenInTwoPiecesArriveWhole)
{
    // Every record reaches the pipe in two writes cut inside a character.
    qputenv("SVVORN_SPLIT_WRITES", "1");
    // The pause between the two writes lets the reader meet the first piece on its own.
    qputenv("SVVORN_SPLIT_PAUSE_MS", "150");
    Listing listing;
    SVCommandExcecuter ex;
    ex.setCommandString(mStandin);
    ex.setCommandArguments(listingArguments());
    ex.setDelegate(&listing);
    ex.performAsynchronousExecutionFor(0, QString());
    ASSERT_TRUE(spinUntil([&] { return listing.finished == 1; }, 15000));
    EXPECT_TRUE(ex.errorStr().isEmpty()) << ex.errorStr().toStdString();
    EXPECT_TRUE(ex.outStr().contains(QString::fromUtf8("fname=\"café.txt\""))) << ex.outStr().toStdString();
    EXPECT_TRUE(ex.outStr().contains(QString::fromUtf8("fname=\"naïve €.txt\"")));
    // U+FFFD is what decoding puts in place of broken UTF-8. The € is E2 82 AC; cut after E2 and
    // decoded piece by piece, it would come out as such marks.
    EXPECT_FALSE(ex.outStr().contains(QChar(0xFFFD)));
}
