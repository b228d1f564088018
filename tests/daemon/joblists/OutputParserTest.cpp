// The engine output parser between a real engine operation and a manager
// that records what reaches it: which lines are records, what a record says
// about its file, link results, restarts, and the slow-down.
#include "joblists/SolvaneCoreOperationOutputParserController.h"

#include "model/SolvaneUserData.h"
#include "CoreOperationsTestContext.h"
#include "operations/SolvaneCoreOperationEngineOperation.h"
#include "platform/Timing.h"
#include "settingskeys/Program.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using Op = CoreOperationType;

using Parser = SolvaneCoreOperationOutputParserController;

// One progress call as the manager saw it, kept with the sync flag that travels beside it in the
// engine details, so a test can compare both after parsing has ended.
struct Report {
    SolvaneCoreOperationProgressModel progress;
    // True for a file already in sync, false for a finished transfer, and empty while the file is
    // still moving. Empty and false are different answers here.
    std::optional<bool> syncFile;
};

// Stands at the far end of the chain: the parser hands its results to the engine, and the engine
// hands them to this manager. It only stores what arrives, in order, so the tests can check counts
// as well as contents.
class RecordingManager : public SolvaneEngineOperationManagerProtocol {
public:
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error, const SolvaneEngineDetails &) override
    {
        errors << error;
    }
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &) override {}
    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                             const SolvaneEngineDetails &details) override
    {
        reports.append({progress, details.syncFile});
    }
    const SolvaneUserData *userObject() const override { return &user; }
    // The test runs no link engines.
    void shouldSendToCollectLinkFailedDetails(const QVariantList &) override {}

    SolvaneUserData user;
    QList<Report> reports;
    QList<SolvaneOperationErrorDataModel> errors;
};

// "<item k="v" .../>" of exactly length characters (padded), or unpadded
// when length is 0.
QString record(const QString &attributes, int length = 0)
{
    // With length 0 the result still gains a pad attribute of 40 characters, 55 characters in all
    // besides the attributes. Any attribute text of 21 characters or more therefore passes the
    // 75-character limit and counts as a record.
    const QString head = QStringLiteral("<item ") + attributes;
    if (length == 0)
        return head + QStringLiteral(" pad=\"") + QString(40, 'x') + QStringLiteral("\"/>");
    const QString open = head + QStringLiteral(" p=\"");
    // The 3 stands for the closing quote, slash and bracket. For the 44 characters of attributes
    // in the length test, open has 54, so 75 gives a fill of 18 and 76 gives 19.
    const int fill = length - int(open.size()) - 3;
    // A length shorter than the fixed text gives fill 0 and a string longer than asked for, which
    // is why the length test asserts both sizes before it parses.
    return open + QString(qMax(0, fill), 'x') + QStringLiteral("\"/>");
}

// Wires parser, engine and manager together for each test. A test picks the engine type with
// use(), feeds text to the parser and reads the outcome from the manager.
class OutputParser : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        // Pauses are measured on this fake clock, so a test can check many seconds of slow-down
        // without waiting for them.
        Timing::setClock(&clock);
        engine.setManagerDelegate(&manager);
        parser.setOpDelegate(&engine);
        parser.setIsDedupUser(false);
    }
    // The clock is set through a static call but belongs to this fixture. It must be taken out
    // here, before the members are destroyed, or later code would hold a dangling pointer.
    void TearDown() override { Timing::setClock(nullptr); }

    void use(CoreOperationType engineType)
    {
        engine.setEngineOperationType(engineType);
    }

    // The order of these members matters: destruction runs backwards, so the parser goes before
    // the engine it points to, and the engine before its manager and the clock.
    Timing::FakeClock clock;
    RecordingManager manager;
    SolvaneCoreOperationEngineOperation engine{1, {}, processOperationsContext()};
    Parser parser;
};

// Both lines carry the same attributes and differ only in padding, so the single report can only
// come from the length rule.
TEST_F(OutputParser, LinesOf75CharactersAreNotesAnd76AreRecords)
{
    use(Op::OnlineBackup);
    const QString attrs = QStringLiteral("per=\"100\" trf_type=\"FULL\" size=\"1\" fname=\"a\"");
    const QString short75 = record(attrs, 75);
    const QString long76 = record(attrs, 76);
    ASSERT_EQ(short75.size(), 75);
    ASSERT_EQ(long76.size(), 76);
    parser.parseOutputForEngine(short75 + "\n" + long76 + "\n");
    ASSERT_EQ(manager.reports.size(), 1);
    EXPECT_EQ(manager.reports.first().progress.transferedFilePath(), "/a");
}

// One input record with the engine type it is read under, and the values the resulting report must
// have.
struct LineCase {
    const char *name;
    CoreOperationType engineType;
    const char *attributes;
    const char *path;
    std::optional<bool> syncFile;
    const char *status;
    const char *mode;
    // Expected quota. It is the offset only for a full backup at 100 percent with a positive
    // offset: offset 2048 gives 2048, while the same record at 50 percent, or with offset -5,
    // gives 0.
    double quota;
    // Expected version text. Without a file_ver attribute the online cases give -1 and the local
    // backup gives 1.
    const char *version;
};

TEST_F(OutputParser, WhatARecordSaysAboutItsFile)
{
    // The mode label depends on both trf_type and the engine type: FULL reads as a full backup
    // under OnlineBackup and as a full restore under OnlineRestore. The leading slash is added for
    // online backups; the local backup and the restore keep the name as given.
    const LineCase cases[] = {
        {"online name gains its slash", Op::OnlineBackup,
         R"(per="100" trf_type="FULL" size="10" offset="10" fname="Users/a/b.txt")",
         "/Users/a/b.txt", false, "Done", "[Full Backup]", 10, "-1"},
        {"local name stays", Op::LocalBackup,
         R"(per="100" trf_type="FULL" size="10" fname="Users/a/b.txt")", "Users/a/b.txt", false,
         "Done", "[Full Backup]", 0, "1"},
        {"incremental at 100", Op::OnlineBackup,
         R"(per="100" trf_type="INCREMENTAL" size="10" offset="10" fname="i" file_ver="3")",
         "/i", false, "Done", "[Incremental Backup]", 0, "3"},
        {"incremental at 40", Op::OnlineBackup, R"(per="40" trf_type="INCREMENTAL" size="10" fname="i")", "/i", std::nullopt,
         "Inprogress", "[Incremental Backup]", 0, "-1"},
        {"in sync at 0", Op::OnlineBackup, R"(per="0" trf_type="FILE IN SYNC" size="10" fname="s")", "/s", true, "Done",
         "[Sync File]", 0, "-1"},
        {"in sync at 100", Op::OnlineBackup,
         R"(per="100" trf_type="FILE IN SYNC" size="10" offset="10" fname="s")", "/s", true,
         "Done", "[Sync File]", 0, "-1"},
        {"full takes offset as quota", Op::OnlineBackup,
         R"(per="100" trf_type="FULL" size="4096" offset="2048" fname="q")", "/q",
         false, "Done", "[Full Backup]", 2048, "-1"},
        {"full without offset", Op::OnlineBackup,
         R"(per="100" trf_type="Full Backup" size="4096" fname="q")", "/q", false, "Done",
         "[Full Backup]", 0, "-1"},
        {"negative offset", Op::OnlineBackup,
         R"(per="100" trf_type="FULL" size="4096" offset="-5" fname="q")", "/q", false, "Done",
         "[Full Backup]", 0, "-1"},
        {"full while moving", Op::OnlineBackup, R"(per="50" trf_type="FULL" size="4096" offset="2048" fname="q")", "/q",
         std::nullopt, "Inprogress", "[Full Backup]", 0, "-1"},
        {"restore modes", Op::OnlineRestore, R"(per="100" trf_type="FULL" size="1" fname="r/x")", "r/x", false, "Done",
         "[Full Restore]", 0, "-1"},
    };
    for (const LineCase &c : cases) {
        manager.reports.clear();
        use(c.engineType);
        // The record has no line feed after it, so these cases also show that a last line without
        // one is still parsed.
        parser.parseOutputForEngine(record(QString::fromUtf8(c.attributes)));
        // Stops the whole test when the count is wrong, because first() on an empty list is not
        // allowed.
        ASSERT_EQ(manager.reports.size(), 1) << c.name;
        const Report &r = manager.reports.first();
        EXPECT_EQ(r.progress.transferedFilePath(), c.path) << c.name;
        EXPECT_EQ(r.syncFile, c.syncFile) << c.name;
        EXPECT_EQ(r.progress.fileTransferedStatus(), c.status) << c.name;
        EXPECT_EQ(r.progress.tansferMode(), c.mode) << c.name;
        EXPECT_EQ(r.progress.totalQuotaSize(), c.quota) << c.name;
        EXPECT_EQ(r.progress.fileVersionNumber(), c.version) << c.name;
        EXPECT_TRUE(r.progress.gotParseOutPut()) << c.name;
    }
}

// The restore progress line names the file as the user knows it: never the
// stored version's name, never the utility's own mode word. Both the pool's
// parser and an engine's own basic one.
TEST_F(OutputParser, ARestoredVersionKeepsItsStoredNameAndTheModeIsItsLabel)
{
    struct Case {
        const char *name;
        CoreOperationType engineType;
        const char *fname;
        const char *trfType;
        const char *shown;
        const char *mode;
    };
    const Case cases[] = {
        {"version restore", Op::OnlineRestore, "vm/clip 1.mp4_HVVER001", "FULL", "vm/clip 1.mp4_HVVER001",
         "[Full Restore]"},
        {"version restore over a file", Op::LocalRestore, "vm/clip 1.mp4_HVVER012", "INCREMENTAL",
         "vm/clip 1.mp4_HVVER012", "[Incremental Restore]"},
        {"a backup keeps its name", Op::LocalBackup, "vm/odd_HVVER001", "FULL", "vm/odd_HVVER001", "[Full Backup]"},
    };
    // The basic parser gets the same engine as the fixture's parser, so both report to the same
    // manager and can be held to the same expectations.
    std::unique_ptr<SolvaneEngineOutputParsing> basic = makeBasicEngineOutputParser();
    basic->setOpDelegate(&engine);
    for (const Case &c : cases) {
        use(c.engineType);
        // Both values go in with one arg() call, so a percent sign followed by a digit in a file
        // name would not be taken for a placeholder.
        const QString line = record(QStringLiteral(R"(per="100" trf_type="%1" size="1" fname="%2")")
                                        .arg(QString::fromUtf8(c.trfType), QString::fromUtf8(c.fname)));
        // The cast gives both entries the same interface type, which the braced list needs. The
        // pointers are borrowed; basic keeps ownership of its parser.
        for (SolvaneEngineOutputParsing *p : {static_cast<SolvaneEngineOutputParsing *>(&parser), basic.get()}) {
            manager.reports.clear();
            p->parseOutputForEngine(line + "\n");
            ASSERT_EQ(manager.reports.size(), 1) << c.name;
            const SolvaneCoreOperationProgressModel &r = manager.reports.first().progress;
            EXPECT_EQ(r.filename(), QString::fromUtf8(c.shown)) << c.name << (p == basic.get() ? " (basic)" : "");
            EXPECT_EQ(r.tansferMode(), QString::fromUtf8(c.mode)) << c.name << (p == basic.get() ? " (basic)" : "");
            EXPECT_EQ(r.transferedFilePath(), QString::fromUtf8(c.fname)) << c.name;
        }
    }
}

TEST_F(OutputParser, RecordsWithoutANameAndUnparsableLinesGiveNothing)
{
    use(Op::OnlineBackup);
    // The second record needs its own raw string delimiter, because the text (null) followed by a
    // quote would end a plain raw string early. The row of 90 z is long enough for a record but
    // holds no item.
    parser.parseOutputForEngine(record(R"(per="100" trf_type="FULL" size="1")") + "\n"
                                + record(R"x(per="100" trf_type="FULL" fname="(null)")x") + "\n"
                                + QString(90, 'z') + "\n");
    EXPECT_TRUE(manager.reports.isEmpty());
}

TEST_F(OutputParser, AfterARestartFilesAlreadyCountedAreDropped)
{
    use(Op::OnlineBackup);
    const QString done = record(R"(per="100" trf_type="FULL" size="1" offset="1" fname="a")");
    parser.parseOutputForEngine(done + "\n");
    ASSERT_EQ(manager.reports.size(), 1);
    // The reset must not forget which paths were already reported: with skipping on, file a is
    // dropped although its record is the same valid line as before, and only b arrives.
    parser.resetParserController();
    parser.setShouldSkipAlreadyProcessedPath(true);
    parser.parseOutputForEngine(done + "\n" + record(R"(per="100" trf_type="FULL" size="1" fname="b")") + "\n");
    ASSERT_EQ(manager.reports.size(), 2);
    EXPECT_EQ(manager.reports.last().progress.transferedFilePath(), "/b");

    parser.setShouldStopParsing(true);
    // File c has not been seen before, so only the stop flag can keep it from being reported.
    parser.parseOutputForEngine(record(R"(per="100" trf_type="FULL" size="1" fname="c")"));
    EXPECT_EQ(manager.reports.size(), 2);
}

TEST_F(OutputParser, DedupAccountsCarryChecksumSeekIdAndVersion)
{
    use(Op::OnlineBackup);
    parser.setIsDedupUser(true);
    parser.parseOutputForEngine(record(R"(per="100" trf_type="FULL" size="1" offset="1" fname="d" chk="abc" )"
                                       R"(complete_seekid="77" version="2" checksum_changed="1" initial_checksum="old")"));
    ASSERT_EQ(manager.reports.size(), 1);
    const SolvaneCoreOperationProgressModel &p = manager.reports.first().progress;
    EXPECT_EQ(p.checkSum(), "abc");
    EXPECT_EQ(p.complete_seekid(), "77");
    EXPECT_EQ(p.version(), "2");
    // An ordinary record reports soft_link as 0; a link result reports 1.
    EXPECT_EQ(p.soft_link(), "0");
    EXPECT_EQ(p.checksum_changed(), "1");
    EXPECT_EQ(p.initial_checksum(), "old");
}

TEST_F(OutputParser, LinkResults)
{
    use(Op::OnlineBackup);
    parser.setIsDedupUser(true);
    const QString success = record(R"(fname="/l/a" status="SUCCESS" fileSize="30" checksum="c1" fullPathSeekID="5")");
    const QString inSync = record(R"(fname="/l/b" status="FILE IN SYNC" fileSize="40" checksum="c2")");
    const QString failed = record(R"(fname="/l/c" status="TARGET NOT FOUND" fileSize="50")");
    // The status decides the route: SUCCESS and FILE IN SYNC become progress reports, the third
    // status becomes an error. The last line has 75 characters and gives neither.
    parser.parseLinkOutputForEngine(success + "\n" + inSync + "\n" + failed + "\n" + QString(75, 'n'));
    ASSERT_EQ(manager.reports.size(), 2);
    EXPECT_EQ(manager.reports[0].syncFile, false);
    // A created link counts 1 towards the quota, not its fileSize of 30, and a link in sync counts
    // 0.
    EXPECT_EQ(manager.reports[0].progress.totalQuotaSize(), 1);
    EXPECT_EQ(manager.reports[0].progress.tansferMode(), "[Full Backup]");
    EXPECT_EQ(manager.reports[0].progress.transferedFilePath(), "/l/a");
    EXPECT_EQ(manager.reports[0].progress.soft_link(), "1");
    EXPECT_EQ(manager.reports[0].progress.complete_seekid(), "5");
    EXPECT_EQ(manager.reports[0].progress.percentageStr(), "100");
    EXPECT_EQ(manager.reports[1].syncFile, true);
    EXPECT_EQ(manager.reports[1].progress.tansferMode(), "[Sync File]");
    EXPECT_EQ(manager.reports[1].progress.totalQuotaSize(), 0);
    ASSERT_EQ(manager.errors.size(), 1);
    EXPECT_EQ(manager.errors.first().FailureType(), OperationFailureType::Failure);
    EXPECT_EQ(manager.errors.first().errorDescription(), "Error Info: [TARGET NOT FOUND] [/l/c]");
}

TEST_F(OutputParser, ACaughtUpEngineSlowsDownWhileListsAreWritten)
{
    use(Op::OnlineBackup);
    engine.setShouldSlowDownProgress(true);
    bool caughtUp = true;
    // The lambda reads caughtUp by reference, so changing the variable later changes the answer
    // without installing a new check.
    parser.setSlowDownCheck([&](Parser::SlowDownRule, qint64) { return caughtUp; });

    // 25 counted lines: a pause of 3 s at 4, 8, ..., 24 and 3 s more at 25.
    QStringList notes;
    for (int i = 0; i < 25; ++i)
        notes << QStringLiteral("note %1").arg(i);
    qint64 before = clock.monotonicMs();
    parser.parseOutputForEngine(notes.join('\n'));
    EXPECT_EQ(clock.monotonicMs() - before, 21000);

    // Link engines: 1 s at 4, 25, 28, 50, 52, 75, 76 and 100.
    QStringList links;
    for (int i = 0; i < 100; ++i)
        links << QStringLiteral("n");
    before = clock.monotonicMs();
    parser.parseLinkOutputForEngine(links.join('\n'));
    // Eight pauses of 1 s. The 25 notes parsed before do not shift the positions, as link lines
    // have their own count.
    EXPECT_EQ(clock.monotonicMs() - before, 8000);

    // Caught up no longer (a list waits for its engine): no pause.
    caughtUp = false;
    before = clock.monotonicMs();
    parser.parseOutputForEngine(notes.join('\n'));
    EXPECT_EQ(clock.monotonicMs(), before);

    // The test a database-fed manager installs.
    using Rule = Parser::SlowDownRule;
    EXPECT_TRUE(Parser::hasCaughtUpWithListCreation(Rule::Ordinary, 1, 4001, 3, 3, 0, 0));
    // Only the third argument differs from the call above, which puts the limit between 4001 and
    // 4002 when the second argument is 1.
    EXPECT_FALSE(Parser::hasCaughtUpWithListCreation(Rule::Ordinary, 1, 4002, 3, 3, 0, 0));
    // The fourth argument is now below the fifth, and that alone turns the answer to false.
    EXPECT_FALSE(Parser::hasCaughtUpWithListCreation(Rule::Ordinary, 1, 4001, 2, 3, 0, 0));
    EXPECT_FALSE(Parser::hasCaughtUpWithListCreation(Rule::Ordinary, 1, 4001, 3, 3, 0, 1));
    // The Link rule accepts a last argument of 2 when the second argument is 2 as well; the next
    // call lowers the second to 1 and is refused. The Ordinary rule above already refuses a last
    // argument of 1 against a second of 1.
    EXPECT_TRUE(Parser::hasCaughtUpWithListCreation(Rule::Link, 2, 4001, 3, 3, 0, 2));
    EXPECT_FALSE(Parser::hasCaughtUpWithListCreation(Rule::Link, 1, 4001, 3, 3, 0, 2));
}

} // namespace
