// The operation error model's tables, the engine error parser (normal,
// deduplicating and link flows, whole-line buffering) and the universal
// error parser, fed with the utility's error texts.
#include "records/SolvaneCoreOperationErrorParserController.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "records/SolvaneUniversalErrorParserController.h"

#include "foundation/UserDS.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include "platform/Timing.h"

#include <gtest/gtest.h>

namespace {

using FT = OperationFailureType;

// An engine that records what the parser tells it.
struct RecordingEngine : SolvaneCoreOperationErrorParserDelegate {
    // Models in the order the parser hands them over. The list grows until a test clears it, so
    // the helpers below empty it before each call.
    QList<SolvaneOperationErrorDataModel> models;
    QList<QVariantList> batches;
    // The running count lives here and not in the parser's result: the parser reads it through
    // filePermissionError() and writes it back through setFilePermissionError(), so it adds up
    // over several parses.
    qint64 permissionErrors = 0;
    CoreOperationType type = CoreOperationType::OnlineBackup;
    CoreOperationDetailedType detailed = CoreOperationDetailedType::OnlineBackupOp;
    // Together with the profile name "bob" this picks the account kind, as SetUp() registers both
    // pairs: "alice" is a storage account and "dora" a deduplicating one. A test changes flows by
    // setting this field alone.
    QString user = QStringLiteral("alice");
    // The first part of the path in a retained-update line. The parser takes it off the reported
    // name, so "/alice/docs/a.txt" is reported as "/docs/a.txt". A test that switches the user and
    // checks such a line must switch this too.
    QString root = QStringLiteral("alice");
    // When on, a deduplicating account's missing path outside its backup set counts as a failure
    // instead of a skip.
    bool special = false;

    void errorParserDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &m) override { models << m; }
    void willSendToCollectLinkFailedDetails(const QVariantList &failed) override { batches << failed; }
    qint64 filePermissionError() const override { return permissionErrors; }
    void setFilePermissionError(qint64 count) override { permissionErrors = count; }
    CoreOperationType engineOperationType() const override { return type; }
    CoreOperationDetailedType engineOperationDetailedType() const override { return detailed; }
    QString userName() const override { return user; }
    // Fixed, so that it matches the owner keys registered in SetUp() and the home folder whose
    // backup set the deduplication test writes, even when that test puts another user at the
    // console.
    QString profileName() const override { return QStringLiteral("bob"); }
    QString serverRoot() const override { return root; }
    bool notifySpecialFailureState() const override { return special; }
};

// The owner's side of the universal parser. The state is optional because that parser tells three
// answers apart: unset and true both keep a missing path as a failure, and false makes it a skip.
struct RecordingOwner : SolvaneUniversalErrorParserProtocol {
    QList<SolvaneOperationErrorDataModel> models;
    std::optional<bool> special;
    void errorReceivedWithErrorData(const SolvaneOperationErrorDataModel &m) override { models << m; }
    std::optional<bool> notifySpecialFailureState() const override { return special; }
    void setNotifySpecialFailureState(bool on) override { special = on; }
};

// What one handed model must look like. A description that ends with "*"
// is matched as a prefix; "TIME" stands for the session-log time.
struct Expect {
    // Compared exactly, as are the code and, unless it ends with "*", the description.
    FT type;
    qint64 code;
    QString description;
    // A null name, the default, means that the name is not compared. An empty literal "" is not
    // null in Qt, so a case that gives "" does demand that the model names no file.
    QString fileName = QString();
};

// Upper case, because the parsers' descriptions carry the time in that form. It reads the clock
// again at each call, so it agrees with a parsed text only while the fixture's clock stands still.
QString timeNow() { return HVUtility::getSessionLogTime().toUpper(); }

// Compares one model with its expectation. The checks are EXPECT and not ASSERT, so one wrong
// field doesn't hide the others. Callers check the number of models first, since indexing an empty
// list would be out of range.
void expectModel(const SolvaneOperationErrorDataModel &m, const Expect &e)
{
    EXPECT_EQ(m.FailureType(), e.type);
    EXPECT_EQ(m.errorCode(), e.code);
    QString want = e.description;
    // The replacement is case-sensitive and covers the whole description: "Operation timed out"
    // stays as it is, while a case whose own text held "TIME" in capitals would be changed too.
    want.replace(QStringLiteral("TIME"), timeNow());
    // Tested after the time has been filled in, so a prefix may hold the time as well. The failure
    // message prints the real description, since a bare EXPECT_TRUE would not show it.
    if (want.endsWith(u'*')) {
        EXPECT_TRUE(m.errorDescription().startsWith(want.chopped(1))) << m.errorDescription().toStdString();
    } else {
        EXPECT_EQ(m.errorDescription(), want);
    }
    if (!e.fileName.isNull()) {
        EXPECT_EQ(m.errorFileName(), e.fileName);
    }
}

// Every critical text of the error model, with its code and reason
// (storage client, not a thin client).
struct CriticalCase {
    const char *text;
    qint64 code;
    const char *description;
};
// Shared by three tests, so a new row is checked against the bare model, the engine parser and the
// universal parser. The model alone sets the code and reason and leaves the type unclassified;
// both parsers must also report it as critical. Mixed case and embedded texts are there on
// purpose, such as "PASSWORD MISMATCH" and "write: No space left on device".
const CriticalCase kCriticalCases[] = {
    {"svvorn error: account has been cancelled", 1001, "Reason: Account has been cancelled."},
    {"svvorn error: Invalid device id", 1007, "Reason: Failed to get the device information."},
    {"failed to get the device information", 1007, "Reason: Failed to get the device information."},
    {"account has been expired", 1001, "Reason: Account has been expired."},
    {"svvorn error: password mismatch", 1005, "Reason: Password mismatch."},
    {"PASSWORD MISMATCH", 1005, "Reason: Password mismatch."},
    {"encryption verification failed", 1008, "Reason: Encryption verification failed."},
    {"Unable to proceed as device is deleted/removed", 1014, "Reason: Device deleted from account."},
    {"Unable to perform the restore operation.\nReason: Device is deleted/removed.", 1014,
     "Reason: Device deleted from account."},
    {"some files could not be transferred due to quota over limit", 1009,
     "Reason: Quota exceeded. For further backups, upgrade your account."},
    {"file a.txt skipped-over limit", 1009, "Reason: Quota exceeded. For further backups, upgrade your account."},
    {"account is under maintenance", 1004, "Reason: Account is under maintenance."},
    {"account has been blocked", 1006, "Reason: Account has been blocked."},
    {"write: No space left on device", 1010, "Reason: Not enough free space on device."},
    {"not enough free space on device", 1010, "Reason: Not enough free space on device."},
    {"user information not found", 1013, "Reason: User information not found."},
    {"unauthorized user", 1011, "Reason: Unexpected error."},
    {"protocol version mismatch", 1003, "Reason: Protocol version mismatch."},
    // The earlier row wins.
    {"account has been cancelled; password mismatch", 1001, "Reason: Account has been cancelled."},
};

// Joins both parsers to their recording delegates inside a temporary root, with "bob" at the
// console and one account of each kind. What SetUp() changes outside the fixture (clock,
// environment variable, account table) has to be undone in TearDown(), or it would leak into later
// tests of the same process.
class ErrorsTest : public ::testing::Test {
protected:
    // The error texts carry the time to the second: a clock that stands
    // still keeps a test that crosses a second from reading another one.
    Timing::FakeClock clock{QDateTime::currentDateTime()};

    // The clock is replaced first, so that whatever reads the time from here on sees the frozen
    // one.
    void SetUp() override
    {
        Timing::setClock(&clock);
        Program::setKind(ProgramKind::Daemon);
        // Remembered apart from the value, because qgetenv() gives an empty array both for a
        // variable that is unset and for one that is set but empty. Both reads must come before
        // the variable is overwritten.
        mHadConsole = qEnvironmentVariableIsSet("SOLVANE_CONSOLE_USER");
        mConsole = qgetenv("SOLVANE_CONSOLE_USER");
        qputenv("SOLVANE_CONSOLE_USER", "bob");
        root.makeDir("/var/log/solvane");
        root.makeDir("/home/bob");
        // Replaces the whole table, so these two accounts are the only known ones. The key pairs
        // the local user with the account name; the engine's profileName() and userName() have to
        // match it for the parser to find the kind.
        UserDS::userDsObject()->setUserNameType({{UserDS::ownerKey("bob", "alice"), UserAccountType::Storage},
                                                 {UserDS::ownerKey("bob", "dora"), UserAccountType::DedupBySettings}});
        parser.setOpDelegate(&engine);
        universal.setDelegate(&owner);
    }

    // The clock and the delegates are members of the fixture and end with it, so the global
    // pointer to the clock has to be dropped here, before the fixture is destroyed.
    void TearDown() override
    {
        Timing::setClock(nullptr);
        UserDS::userDsObject()->setUserNameType({});
        if (mHadConsole)
            qputenv("SOLVANE_CONSOLE_USER", mConsole);
        else
            qunsetenv("SOLVANE_CONSOLE_USER");
    }

    // Writes the setting where the code under test looks for it below the test root. It returns
    // void because ASSERT_TRUE leaves the function with a plain return; a failed write therefore
    // ends this helper and not the calling test.
    void setThinClient(bool thin) const
    {
        root.makeDir("/var/lib/solvane");
        ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/ThinClient.plist"),
                                            QVariantMap{{"IsThinClient", thin}}));
    }

    // Gives the whole trace as written so far. The logger is called once more with an empty text
    // before the file is opened. A file that can't be opened gives a null string, so that a
    // caller's search for its text fails instead of passing unnoticed.
    QString interactiveTrace() const
    {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral(""), true);
        QFile f(root.file("/var/log/solvane/InteractiveTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // One read of a finished line while the utility runs (status 0).
    QList<SolvaneOperationErrorDataModel> parse(const QString &text, int status = 0)
    {
        // Emptied first, so that the result holds the models of this read only. The parser itself
        // is not reset: state left from an earlier text would show up here, which the tests that
        // loop over many texts rely on to catch it.
        engine.models.clear();
        // The added line end matters: a line without one is held back for the next read and gives
        // no model yet. The run's end is not signalled here, so a text whose class waits for the
        // exit status needs run() instead.
        parser.parseErrorString(text + u'\n', status);
        return engine.models;
    }

    // A whole run: one read of a finished line, then the run's end with
    // the same exit status.
    QList<SolvaneOperationErrorDataModel> run(const QString &text, int status)
    {
        // Cleared once for both steps, since a model may come from the read itself or only from
        // the end of the run. A text that was counted in both steps would appear twice and break
        // the expected count.
        engine.models.clear();
        parser.parseErrorString(text + u'\n', status);
        parser.finishErrorString(status);
        return engine.models;
    }

    TestRoot root;
    // Each delegate is declared before the parser that points to it. Members are destroyed in
    // reverse order, so the parsers go first and don't outlive their delegates; keep this order
    // when adding members.
    RecordingEngine engine;
    SolvaneCoreOperationErrorParserController parser;
    RecordingOwner owner;
    SolvaneUniversalErrorParserController universal;

private:
    bool mHadConsole = false;
    QByteArray mConsole;
};

} // namespace

// ---- The error model ---------------------------------------------------------------

TEST_F(ErrorsTest, CriticalTableGivesCodeAndReasonOfTheFirstMatchingRow)
{
    for (const CriticalCase &c : kCriticalCases) {
        SCOPED_TRACE(c.text);
        // A new model for each row, because a text without a match leaves the record as it was and
        // an old result could pass for a new one.
        SolvaneOperationErrorDataModel m;
        m.erroCodeAndDescriptionForCriticalError(QString::fromUtf8(c.text));
        EXPECT_EQ(m.errorCode(), c.code);
        EXPECT_EQ(m.errorDescription(), QString::fromUtf8(c.description));
        // Looking up the code doesn't decide what the error means for the operation. The type
        // stays unclassified here, and the caller of the table sets it.
        EXPECT_EQ(m.FailureType(), FT::Unclassified);
    }

    // A thin client is told to sign in again for the device errors only.
    setThinClient(true);
    // The setting is written only after the table has been checked, as the table's reasons are
    // those of an ordinary client. The same device text now keeps its code 1007 and gains "Please
    // re-login."
    SolvaneOperationErrorDataModel device;
    device.erroCodeAndDescriptionForCriticalError(QStringLiteral("Invalid device id"));
    EXPECT_EQ(device.errorCode(), 1007);
    EXPECT_EQ(device.errorDescription(), "Reason: Failed to get the device information. Please re-login.");
    SolvaneOperationErrorDataModel deleted;
    deleted.erroCodeAndDescriptionForCriticalError(QStringLiteral("Unable to proceed as device is deleted/removed"));
    EXPECT_EQ(deleted.errorDescription(), "Reason: Device is deleted/removed. Please re-login.");
    // The counter-check: an account error keeps the wording of the ordinary client although the
    // thin-client setting is still on.
    SolvaneOperationErrorDataModel blocked;
    blocked.erroCodeAndDescriptionForCriticalError(QStringLiteral("account has been blocked"));
    EXPECT_EQ(blocked.errorDescription(), "Reason: Account has been blocked.");

    // No row: the record stays as it was.
    SolvaneOperationErrorDataModel fresh;
    fresh.erroCodeAndDescriptionForCriticalError(QStringLiteral("something else entirely"));
    EXPECT_EQ(fresh.errorCode(), 0);
    EXPECT_EQ(fresh.errorDescription(), "");
    EXPECT_EQ(fresh.FailureType(), FT::Unclassified);
}

TEST_F(ErrorsTest, NetworkAndKnownTables)
{
    struct Case {
        const char *text;
        const char *description; // nullptr: unchanged
        qint64 code;
        FT type;
    };
    // The texts match in any case, and the reason comes from the table and not from the input:
    // "NETWORK IS DOWN" gives "Reason: Network is down". The timeout row has no reason of its own,
    // so the description must stay untouched.
    const Case network[] = {
        {"svvorn: getaddrinfo: host: nodename nor servname provided, or not known",
         "Reason: nodename nor servname provided, or not known", 0, FT::Unclassified},
        {"connect: Network is unreachable", "Reason: Network is unreachable", 0, FT::Unclassified},
        {"NETWORK IS DOWN", "Reason: Network is down", 0, FT::Unclassified},
        {"read: Operation timed out", "Reason: Operation timed out", 0, FT::Unclassified},
        {"connect: Connection refused", "Reason: Connection refused", 0, FT::Unclassified},
        {"io timeout after 30 seconds", nullptr, 0, FT::Unclassified},
    };
    for (const Case &c : network) {
        SCOPED_TRACE(c.text);
        SolvaneOperationErrorDataModel m;
        // A marker put in beforehand. It tells "left alone" from "set to an empty text", which a
        // new model could not do.
        m.setErrorDescription(QStringLiteral("before"));
        m.errorDescriptionForNetworkErros(QString::fromUtf8(c.text));
        EXPECT_EQ(m.errorDescription(), c.description ? QString::fromUtf8(c.description) : QStringLiteral("before"));
        EXPECT_EQ(m.errorCode(), 0);
    }

    // Only some rows give a code. The two verification lines share the reason "update retained",
    // but just the one that is retained and will be tried again gets code 1012 and the type
    // Failure; the discarded one keeps 0 and Unclassified. Spacing differs between rows ("Reason
    // :" and "Reason:") and is compared exactly.
    const Case known[] = {
        {"SFERROR: [/a], :Reason: Path not Found", "Reason: Path not Found", 3002, FT::Unclassified},
        {"open \"/a\": No such file or directory", "Reason : File / Folder does not exist", 3001, FT::Unclassified},
        {"File name too long", "Reason: File path too long", 0, FT::Unclassified},
        {"read: Device or resource busy", "Reason: Read error, file possibly open for access", 0, FT::Unclassified},
        {"mount device busy", "Reason: Read error, file possibly open for access", 0, FT::Unclassified},
        {"error in file write", "Reason: error in file write", 0, FT::Unclassified},
        {"some files could not be transferred", "Reason: some files could not be transferred", 0, FT::Unclassified},
        {"Device is not connected", "Reason: Device is not connected", 0, FT::Unclassified},
        {"WARNING: /a failed verification -- update retained (will try again)", "Reason: update retained", 1012,
         FT::Failure},
        {"WARNING: /a failed verification -- update discarded", "Reason: update retained", 0, FT::Unclassified},
        {"syntax or usage error (code 1)", "Reason : Command compatibility issue with syntax error.", 0,
         FT::Unclassified},
        {"open: Permission denied", "Reason: permission denied", 0, FT::Unclassified},
        {"chown: Operation not permitted", "Reason: Missing permission", 0, FT::Unclassified},
        {"nothing known here", "", 0, FT::Unclassified},
    };
    for (const Case &c : known) {
        SCOPED_TRACE(c.text);
        SolvaneOperationErrorDataModel m;
        m.errorDescriptionForKnownErrors(QString::fromUtf8(c.text));
        EXPECT_EQ(m.errorDescription(), QString::fromUtf8(c.description));
        EXPECT_EQ(m.errorCode(), c.code);
        EXPECT_EQ(m.FailureType(), c.type);
    }

    // The line breaks off after "update", so it is not a full verification message and the result
    // counts as false. The next check gives the full phrase and gets the file's path.
    EXPECT_FALSE(SolvaneOperationErrorDataModel::updateVerificationFailed("WARNING: x failed verification -- update"));
    // Both ends lose every character of the phrase, then of "WARNING:".
    EXPECT_EQ(SolvaneOperationErrorDataModel::updateVerificationFailed(
                  "WARNING: /x/Q.TXT failed verification -- update retained (will try again)"),
              QStringLiteral(" /x/Q.TXT"));
}

TEST_F(ErrorsTest, SyncCheckAndSearchFailureClassification)
{
    struct Case {
        const char *text;
        FT type;
        qint64 code;
        const char *description;
    };
    // Unlike the critical table alone, this call also sets the type: critical for account errors,
    // retry for network ones. The third text holds only "getaddrinfo", yet gets the full "nodename
    // nor servname" reason, so the text that is matched and the reason that is given are not the
    // same.
    const Case syncCheck[] = {
        {"svvorn error: password mismatch", FT::Critical, 1005, "Reason: Password mismatch."},
        {"account is under maintenance", FT::Critical, 1004, "Reason: Account is under maintenance."},
        {"svvorn: getaddrinfo: x", FT::Retry, 0, "Reason: nodename nor servname provided, or not known"},
        // Quota is not a sync-check failure.
        {"skipped-over limit", FT::Unclassified, 0, ""},
    };
    for (const Case &c : syncCheck) {
        SCOPED_TRACE(c.text);
        SolvaneOperationErrorDataModel m;
        m.errorDescriptionForSyncCheckErrors(QString::fromUtf8(c.text));
        EXPECT_EQ(m.FailureType(), c.type);
        EXPECT_EQ(m.errorCode(), c.code);
        EXPECT_EQ(m.errorDescription(), QString::fromUtf8(c.description));
    }
    // Here a network text sets the reason but leaves the type unclassified, where the sync check
    // makes it a retry. "Connection timed out" is reported as "Network is unreachable", so a
    // search timeout does not keep its own wording.
    const Case search[] = {
        {"unauthorized user", FT::Critical, 1011, "Reason: Unexpected error."},
        // Not a search failure of the account.
        {"account is under maintenance", FT::Unclassified, 0, ""},
        {"connect: Connection timed out", FT::Unclassified, 0, "Reason: Network is unreachable"},
        {"Network is down", FT::Unclassified, 0, "Reason: Network is down"},
    };
    for (const Case &c : search) {
        SCOPED_TRACE(c.text);
        SolvaneOperationErrorDataModel m;
        m.errorDescriptionForSearchFailureErrors(QString::fromUtf8(c.text));
        EXPECT_EQ(m.FailureType(), c.type);
        EXPECT_EQ(m.errorCode(), c.code);
        EXPECT_EQ(m.errorDescription(), QString::fromUtf8(c.description));
    }
}

TEST(LinkFileTransferDataTest, TakesItsSevenKeysAndThoseOfTheTransferRecord)
{
    LinkFileTransferData d;
    // Every value is its own key with "v-" in front, so a value stored under the wrong key shows
    // up as a mismatch. The value is the first argument of Data() and the key the second; both are
    // strings, so swapping them would still compile.
    const char *keys[] = {"checksum", "fileSeekID", "folderSeekID", "mdt", "status", "fullPathSeekID", "fileSize"};
    for (const char *k : keys)
        d.Data(QStringLiteral("v-") + QLatin1String(k), QLatin1String(k));
    // This key belongs to the transfer record that the link record builds on. The unknown key
    // after it must have no effect: the checks that follow still find each value as it was set.
    d.Data(QStringLiteral("/a.txt"), QStringLiteral("fname"));
    d.Data(QStringLiteral("x"), QStringLiteral("unknown"));
    EXPECT_EQ(d.checksum(), "v-checksum");
    EXPECT_EQ(d.fileSeekID(), "v-fileSeekID");
    EXPECT_EQ(d.folderSeekID(), "v-folderSeekID");
    EXPECT_EQ(d.mdt(), "v-mdt");
    EXPECT_EQ(d.status(), "v-status");
    EXPECT_EQ(d.fullPathSeekID(), "v-fullPathSeekID");
    EXPECT_EQ(d.fileSize(), "v-fileSize");
    EXPECT_EQ(d.fname(), "/a.txt");
    d.ClearData();
    // Null and not just empty, so a cleared record can't be told from a new one by a field that
    // was once filled.
    EXPECT_TRUE(d.status().isNull());
    EXPECT_TRUE(d.fileSize().isNull());
    EXPECT_TRUE(d.fname().isNull());
}

// ---- The engine parser, normal flow -------------------------------------------------

TEST_F(ErrorsTest, EngineCriticalTextsEndTheOperation)
{
    for (const CriticalCase &c : kCriticalCases) {
        SCOPED_TRACE(c.text);
        // The status is 0, meaning that the utility still runs: a critical text is reported at
        // once and doesn't wait for the exit. The parser is kept between rows, so the code and
        // reason of one row must not show in the next.
        const auto models = parse(QString::fromUtf8(c.text));
        ASSERT_EQ(models.size(), 1);
        expectModel(models[0], {FT::Critical, c.code, QString::fromUtf8(c.description)});
    }
}

TEST_F(ErrorsTest, EngineClassifiesNetworkRetryAndUnmatchedTexts)
{
    struct Case {
        // The status is used for the read and for the run's end alike. Where no model is expected,
        // the expectation is left empty and is not looked at.
        const char *text;
        int status;
        int models; // how many models the engine gets
        Expect expect;
    };
    // The rows differ in small ways that matter. "connect: connection refused" is a retry, but
    // "Connection Refused" is a plain failure that keeps its text. "timeout in data send/receive"
    // is a failure with its text at status 0 and a retry without a description at status 12.
    const Case cases[] = {
        // Network texts, any case: a retry with the network reason.
        {"svvorn: getaddrinfo: vault.example: nodename nor servname provided, or not known", 0, 1,
         {FT::Retry, 0, "Reason: nodename nor servname provided, or not known"}},
        {"connect to 10.0.0.1: network is unreachable", 0, 1, {FT::Retry, 0, "Reason: Network is unreachable"}},
        {"Network is down", 0, 1, {FT::Retry, 0, "Reason: Network is down"}},
        {"read: Operation timed out", 0, 1, {FT::Retry, 0, "Reason: Operation timed out"}},
        {"io timeout after 60 seconds -- exiting", 0, 1, {FT::Retry, 0, ""}},
        // Retry texts (case must match) are retries even while the utility
        // runs.
        {"svvorn error: unexpected end of stream", 0, 1, {FT::Retry, 0, ""}},
        {"nodename nor servname provided, or not known", 0, 1, {FT::Retry, 0, ""}},
        {"hostname nor servname provided, or not known", 0, 1, {FT::Retry, 0, ""}},
        {"failed to connect to vault", 0, 1, {FT::Retry, 0, ""}},
        {"connect: connection refused", 0, 1, {FT::Retry, 0, ""}},
        {"software caused connection abort", 0, 1, {FT::Retry, 0, ""}},
        {"Connection Refused", 0, 1, {FT::Failure, 0, "Connection Refused"}},
        // Unmatched: a failure of a run that ends well, a retry of one
        // that exited with an error.
        {"timeout in data send/receive", 0, 1, {FT::Failure, 0, "timeout in data send/receive"}},
        {"timeout in data send/receive", 12, 1, {FT::Retry, 0, ""}},
        {"mysterious trouble", 0, 1, {FT::Failure, 0, "mysterious trouble"}},
        // The utility's summary alone: no retry, nothing counted.
        {"svvorn error: some files could not be transferred (code 23)", 0, 0, {}},
        {"svvorn error: some files could not be transferred (code 23)", 23, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The whole run is needed here, because a text that matches nothing gets its class from
        // the exit status.
        const auto models = run(QString::fromUtf8(c.text), c.status);
        ASSERT_EQ(models.size(), c.models);
        if (c.models)
            expectModel(models[0], c.expect);
    }
    // The prefix in brackets follows from the operation type that the recording engine reports.
    // The rows that end as failures are the ones that write this entry.
    EXPECT_TRUE(interactiveTrace().contains("[OnlineBackup] Failure Case error:  "));
}

// rsync's lines of a failed connection come first; the utility's own
// "failed to connect" follows once rsync has exited, so that a read of the
// error file may fall between them. Scripted runs: reads while the utility
// runs (status 0) or after its exit (its status), then the run's end.
TEST_F(ErrorsTest, EngineTextOfAFailedRunSplitAcrossReadsIsOneRetryAndNoFailedFile)
{
    // Neither line holds a retry text; "Connection reset by peer" is not one. The parser can't
    // classify them while the utility runs and has to hold them until more text or the exit
    // decides.
    const QString rsyncLines = QStringLiteral(
        "rsync: [sender] safe_read failed to read 1 bytes: Connection reset by peer (104)\n"
        "rsync error: error in rsync protocol data stream (code 12) at io.c(340) [sender=3.5.0]\n");
    const QString utilityLine = QStringLiteral("svvorn error: failed to connect to localhost port 4437 (rsync exit 12)\n");
    struct Case {
        const char *name;
        // These texts bring their own line ends and go straight to the parser. The parse() helper
        // would add another one and would clear the models between the reads.
        QList<QPair<QString, int>> reads; // text, status
        int exitStatus;
        QList<FT> types; // of the models handed, in order
    };
    // In the first script both reads arrive at status 0, and "failed to connect" in the second
    // turns the held lines and itself into one retry. A per-file line is not held back: its
    // failure comes first in the list, and the retry for the rest follows. The last script must
    // stay last, as the check after the loop reads its model.
    const QList<Case> cases = {
        {"the utility's line in a later read", {{rsyncLines, 0}, {utilityLine, 0}}, 7, {FT::Retry}},
        {"the utility's line read after the exit", {{rsyncLines, 0}, {utilityLine, 7}}, 7, {FT::Retry}},
        {"a network text in a later read", {{rsyncLines, 0}, {"read: Operation timed out\n", 0}}, 7, {FT::Retry}},
        {"a per-file failure meanwhile counts at once",
         {{rsyncLines, 0}, {"SFERROR: [/home/bob/a.txt], :Reason: read error\n", 0}, {utilityLine, 7}}, 7,
         {FT::Failure, FT::Retry}},
        // Without a retry text the run's exit decides, as for a read after
        // the exit: a run that failed is retried, one that ended well
        // counts the text as its failure.
        {"a run that fails with nothing more", {{rsyncLines, 0}}, 12, {FT::Retry}},
        {"a run that ends well", {{rsyncLines, 0}}, 0, {FT::Failure}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine.models.clear();
        // Each script starts from a clean parser, so text or a decision held from the script
        // before can't change its outcome.
        parser.resetParserController();
        for (const auto &[text, status] : c.reads)
            parser.parseErrorString(text, status);
        parser.finishErrorString(c.exitStatus);
        // Comparing two lists of numbers checks the count and the order at once, and a mismatch
        // prints both in full.
        QList<int> types, expected;
        for (const SolvaneOperationErrorDataModel &m : engine.models)
            types << int(m.FailureType());
        for (FT type : c.types)
            expected << int(type);
        EXPECT_EQ(types, expected);
    }
    // The run without a retry names rsync's text as its failure.
    ASSERT_FALSE(engine.models.isEmpty());
    // Both lines appear in one description, so text held back over a read is counted as a single
    // failure and not as one for each line. Only the line ends around it are trimmed.
    EXPECT_EQ(engine.models.last().errorDescription(), rsyncLines.trimmed());
}

TEST_F(ErrorsTest, EnginePerFileLinesNameTheirFiles)
{
    // A real file, because the parser adds its size to the message: 1500 bytes appear as "1.5 KB".
    // The returned path is used in the case, so the name in the text points to the file on disk.
    const QString big = root.writeFile("/media/usb/big.iso", QByteArray(1500, 'x'));
    // The folder has to exist. An over-long name that turns out to be a folder is dropped, whereas
    // the path with 300 times "n" in the cases below was not created and is reported as a failure.
    QDir().mkpath(root.file("/home/bob/" + QString(40, u'f')));
    const QString longFolder = root.file("/home/bob/" + QString(40, u'f'));

    struct Case {
        QString text;
        // The models of one text in order; an empty list means that the text must give none.
        QList<Expect> expect;
    };
    // Spacing is part of the check: ":Reason: read error" is taken over as it stands, while
    // ":Input/output error" is put right behind "Reason:" without a space. Names lose their square
    // brackets but keep quotation marks, as the fifo shows. The mkstemp and "File exists" rows
    // keep the whole line as description and must name no file.
    const QList<Case> cases = {
        {"SFERROR: [/home/bob/a.txt], :Reason: read error",
         {{FT::Failure, 0, "Error Info: [TIME] /home/bob/a.txt Reason: read error", "/home/bob/a.txt"}}},
        {"IOERROR: [/home/bob/b.txt], :Input/output error",
         {{FT::Failure, 0, "Error Info: [TIME] /home/bob/b.txt Reason:Input/output error", "/home/bob/b.txt"}}},
        // Only the specific pair, not the generic one.
        {"SFERROR: [/home/bob/gone.txt], :Reason: No such file or directory",
         {{FT::Skip, 3001, "Error Info: [TIME] /home/bob/gone.txt Reason: File / Folder does not exist",
           "/home/bob/gone.txt"}}},
        {"SFERROR: [/home/bob/x.txt], :Reason: Path not Found",
         {{FT::Skip, 3002, "Error Info: [TIME] /home/bob/x.txt Reason: Path not Found", "/home/bob/x.txt"}}},
        {"svvorn: [/home/bob/" + QString(300, u'n') + "]: File name too long",
         {{FT::Failure, 0, "Error Info: [TIME] /home/bob/" + QString(300, u'n') + " Reason: file name too long"}}},
        {"delete_file: rmdir [/srv/x] failed: Directory not empty",
         {{FT::Failure, 0, "Error Info: [TIME] /srv/x Reason: A directory name with the same file name already exists",
           "/srv/x"}}},
        {"svvorn: [/home/bob/d] A file name with the same directory name already exists",
         {{FT::Failure, 0,
           "Error Info: [TIME] /home/bob/d Reason: A file name with the same directory name already exists"}}},
        {"skipping non-regular file \"/home/bob/fifo\"",
         {{FT::Failure, 0, "Error Info: [TIME] \"/home/bob/fifo\" Reason: skipping non-regular file"}}},
        {"write failed on [/media/usb/big.iso]: File too large",
         {{FT::Failure, 0, "Error Info: [TIME] /media/usb/big.iso Reason: Write failed. File too large"}}},
        {"error in file write for [" + big + "]",
         {{FT::Failure, 0,
           "[Error] [TIME] File: " + big + ", Reason:error in file write   File size: 1.5 KB Description: The "
           "destination drive format is of FAT32, so it can backup files only up to 4 GB in size.",
           big}}},
        {"mkstemp \"/home/bob/.a.XXXX\" failed: Permission denied",
         {{FT::Failure, 0, "mkstemp \"/home/bob/.a.XXXX\" failed: Permission denied", ""}}},
        {"svvorn: [/b] failed: File exists", {{FT::Failure, 0, "svvorn: [/b] failed: File exists", ""}}},
        // Known texts without a pair give a reason only.
        {"opendir \"/root/x\" failed: Permission denied (13)", {{FT::Unclassified, 0, "Reason: permission denied"}}},
        {"ERROR: out of memory in flist_expand", {}},
        {"svvorn:(Directory) A file name with the same directory name already exists", {}},
        // An over-long folder name is dropped; its files count on their own.
        {"svvorn: [" + longFolder + "]: file name too long", {}},
        // Retained updates of a storage account name the file after
        // "WARNING: ", without the server root.
        {"WARNING: /alice/docs/a.txt failed verification -- update retained.",
         {{FT::Failure, 1012, "Error Info: [TIME] /docs/a.txt Reason: update retained", "/docs/a.txt"}}},
        // Two lines of one read: each is classified.
        {"SFERROR: [/p/one], :Reason: r1\nSFERROR: [/p/two], :Reason: Path not Found",
         {{FT::Failure, 0, "Error Info: [TIME] /p/one Reason: r1", "/p/one"},
          {FT::Skip, 3002, "Error Info: [TIME] /p/two Reason: Path not Found", "/p/two"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto models = parse(c.text);
        // Has to be an ASSERT, as the loop below reads the expectation with the same index as the
        // model.
        ASSERT_EQ(models.size(), c.expect.size());
        for (int i = 0; i < models.size(); ++i)
            expectModel(models[i], c.expect[i]);
    }
}

TEST_F(ErrorsTest, EngineCountsPermissionRefusalsAndUsesTheAccountKindForRetainedUpdates)
{
    // The returned models don't matter here. The two lines differ in command and in the case of
    // "Operation", and both must raise the count, from 0 to 2.
    parse("chown [/home/bob/a]: Operation not permitted");
    parse("chmod [/home/bob/b]: operation not permitted");
    EXPECT_EQ(engine.permissionErrors, 2);

    // A deduplicating account's retained update follows "ERROR: ".
    engine.user = "dora";
    // Changed along with the user, because the parser removes "/dora" from the path only when it
    // is the server root.
    engine.root = "dora";
    // Traced: after "ERROR: " comes "/dora/docs/[b.txt$$$12$$$ab]". Without the server root, the
    // brackets and the parts from "$$$" on, "/docs/b.txt" is left. The "x" after "WARNING: " must
    // not be taken for the name, although a storage account's name stands in that place.
    const auto models = parse("WARNING: x ERROR: /dora/docs/[b.txt$$$12$$$ab] failed verification -- update retained.");
    ASSERT_EQ(models.size(), 1);
    expectModel(models[0], {FT::Failure, 1012, "Error Info: [TIME] /docs/b.txt Reason: update retained", "/docs/b.txt"});
}

TEST_F(ErrorsTest, EngineClassifiesTextSplitAcrossReadsOnce)
{
    // A critical text cut in two: one critical model, not a failure and a
    // retry of two fragments.
    parser.parseErrorString("svvorn error: pass", 0);
    // The first read has no line end, so it is kept and nothing is reported, even though the text
    // already starts with "svvorn error".
    EXPECT_TRUE(engine.models.isEmpty());
    // This read ends one line and starts another. Only the finished one, joined to "svvorn error:
    // password mismatch", is classified; the beginning of the per-file line is held in turn.
    parser.parseErrorString("word mismatch\nSFERROR: [/home/bob/a", 0);
    ASSERT_EQ(engine.models.size(), 1);
    expectModel(engine.models[0], {FT::Critical, 1005, "Reason: Password mismatch."});

    // The held start of the per-file line completes with the next read.
    engine.models.clear();
    // The held "/home/bob/a" and this "b.txt" must join without a gap to "/home/bob/ab.txt". A
    // lost or doubled piece would show in the name.
    parser.parseErrorString("b.txt], :Reason: read error\n", 0);
    ASSERT_EQ(engine.models.size(), 1);
    expectModel(engine.models[0], {FT::Failure, 0, "Error Info: [TIME] /home/bob/ab.txt Reason: read error",
                                   "/home/bob/ab.txt"});

    // A last line without its line end is classified when the run ends,
    // with the final exit status.
    engine.models.clear();
    parser.parseErrorString("Network is ", 0);
    // Two reads in a row without a line end: the second is added to the first and doesn't replace
    // it. Neither half is a network text by itself.
    parser.parseErrorString("unreachable", 0);
    EXPECT_TRUE(engine.models.isEmpty());
    // The end of the run takes the place of the missing line end. Without this call the last line
    // of an error output could be lost.
    parser.finishErrorString(1);
    ASSERT_EQ(engine.models.size(), 1);
    expectModel(engine.models[0], {FT::Retry, 0, "Reason: Network is unreachable"});

    // A stopped parser takes nothing more.
    engine.models.clear();
    // Comes last in the test because the parser stays stopped from here on. A finished line with a
    // critical text and the run's end must both pass without a model.
    parser.setShouldStopParsing(true);
    parser.parseErrorString("password mismatch\n", 0);
    parser.finishErrorString(0);
    EXPECT_TRUE(engine.models.isEmpty());
}

TEST_F(ErrorsTest, EngineModelCarriesNothingOverFromAnEarlierError)
{
    // Leaves a network reason in the parser's model. The next text is a retry without a reason, so
    // an old "nodename nor servname" would show in its description.
    parse("svvorn: getaddrinfo: host: nodename nor servname provided, or not known");
    const auto models = parse("svvorn error: stream closed", 5);
    ASSERT_EQ(models.size(), 1);
    expectModel(models[0], {FT::Retry, 0, "", ""});
    parser.resetParserController();
    // Reads the parser's own model and not one that was handed over: the reset has to clear it
    // even if no further text arrives.
    EXPECT_EQ(parser.errorModel().FailureType(), FT::Unclassified);
    EXPECT_EQ(parser.errorModel().errorDescription(), "");
}

// ---- The engine parser, deduplicating accounts -----------------------------------------

TEST_F(ErrorsTest, DedupMissingPathIsASkipOnlyInsideTheBackupSet)
{
    // "dora" is registered as deduplicating for the profile "bob". Together with the special state
    // this makes the parser look the missing path up in the backup set.
    engine.user = "dora";
    engine.special = true;
    const QString home = root.file("/home/bob");
    ASSERT_TRUE(QDir().mkpath(home + "/.local/share/Solvane/Accounts/dora"));
    // The set lists the path as the error lines spell it, without the test root, since the two are
    // compared with each other. Only the plist itself lies below the root.
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/Accounts/dora/Backupset.plist",
                                        QVariantList{"/home/bob/Documents"}));
    // Someone else sits at the console, signed in to the same account with
    // a set of their own: the engine's profile's set decides, not theirs.
    qputenv("SOLVANE_CONSOLE_USER", "carol");
    const QString console = root.file("/home/carol");
    ASSERT_TRUE(QDir().mkpath(console + "/.local/share/Solvane/Accounts/dora"));
    ASSERT_TRUE(PropertyList::writeFile(console + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                        QVariantMap{{"Username", "dora"}}));
    // This set is chosen to reverse the outcome. If the console user's set were used,
    // "/home/bob/Other/b.txt" would be inside and become a skip, and "/home/bob/Documents/a.txt"
    // would be outside and become a failure, so the first two cases would fail.
    ASSERT_TRUE(PropertyList::writeFile(console + "/.local/share/Solvane/Accounts/dora/Backupset.plist",
                                        QVariantList{"/home/bob/Other"}));

    struct Case {
        const char *name;
        bool special;
        const char *text;
        Expect expect;
        const char *seekId;
        const char *checksum;
    };
    // "a.txt$$$77$$$abcd" splits into the name, the seek id 77 and the checksum "abcd". With the
    // state on, a file below the selected folder is a skip, but the folder itself is a failure;
    // with it off, the path outside the set is a skip too. An invalid entry uses another form: in
    // "d.txt:abc$1700000000$12$5$6$991" the checksum follows the colon and the seek id is the last
    // field.
    const Case cases[] = {
        {"inside a selected folder", true, "SFERROR: [/home/bob/Documents/a.txt$$$77$$$abcd], :Reason: Path not Found",
         {FT::Skip, 3002, "Error Info: [TIME] /home/bob/Documents/a.txt Reason: Path not Found",
          "/home/bob/Documents/a.txt"},
         "77", "abcd"},
        {"outside the backup set", true, "SFERROR: [/home/bob/Other/b.txt$$$78$$$beef], :Reason: Path not Found",
         {FT::Failure, 3002, "Error Info: [TIME] /home/bob/Other/b.txt Reason: Path not Found", "/home/bob/Other/b.txt"},
         "78", "beef"},
        {"the selected folder itself", true, "SFERROR: [/home/bob/Documents$$$79$$$cafe], :Reason: Path not Found",
         {FT::Failure, 3002, "Error Info: [TIME] /home/bob/Documents Reason: Path not Found", "/home/bob/Documents"},
         "79", "cafe"},
        {"special failures off", false, "SFERROR: [/home/bob/Other/b.txt$$$78$$$beef], :Reason: Path not Found",
         {FT::Skip, 3002, "Error Info: [TIME] /home/bob/Other/b.txt Reason: Path not Found", "/home/bob/Other/b.txt"},
         "78", "beef"},
        {"missing file, name with seek id and checksum", true,
         "svvorn: [/home/bob/Documents/c.txt$$$80$$$f00d]: No such file or directory",
         {FT::Skip, 3001, "Error Info: [TIME] /home/bob/Documents/c.txt Reason: File / Folder does not exist",
          "/home/bob/Documents/c.txt"},
         "80", "f00d"},
        {"invalid input line", true, "svvorn: invalid entry found in --files-from file [/home/bob/d.txt:abc$1700000000$12$5$6$991]",
         {FT::Failure, 0, "Error Info: [TIME] /home/bob/d.txt Reason:Invalid entry found", "/home/bob/d.txt"}, "991",
         "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row before parsing, since the parser asks the engine for this state while
        // it classifies.
        engine.special = c.special;
        const auto models = parse(QString::fromUtf8(c.text));
        ASSERT_EQ(models.size(), 1);
        expectModel(models[0], c.expect);
        EXPECT_EQ(models[0].errorCompleteSeekID(), c.seekId);
        EXPECT_EQ(models[0].errorChecksum(), c.checksum);
    }

    // The same line of a storage account is a plain skip.
    engine.user = "alice";
    // The last row left the special state on, so this shows that the account kind alone turns the
    // check off: the path outside the set is a skip. The "$$$" parts are still cut from the name.
    const auto plain = parse("SFERROR: [/home/bob/Other/b.txt$$$78$$$beef], :Reason: Path not Found");
    ASSERT_EQ(plain.size(), 1);
    expectModel(plain[0], {FT::Skip, 3002, "Error Info: [TIME] /home/bob/Other/b.txt Reason: Path not Found",
                           "/home/bob/Other/b.txt"});
}

// ---- The engine parser, link flow -------------------------------------------------------

namespace {
// Builds one result line of the link utility. arg(i) fills every "%1" at once and the second arg()
// then fills "%2". For 7 the name field is "/home/bob/f7.txt:c7$1700000000$7$fs7$ds7$fp7": path,
// checksum, modification time, size, and the seek ids of file, folder and full path.
QString linkLine(int i, const char *status)
{
    return QStringLiteral("<item fname=\"/home/bob/f%1.txt:c%1$1700000000$%1$fs%1$ds%1$fp%1\" status=\"%2\"/>")
        .arg(i)
        .arg(QLatin1String(status));
}
} // namespace

TEST_F(ErrorsTest, LinkFailuresAreCollectedInBatchesOf4000)
{
    QString text;
    // One more than a batch holds, which gives a full batch of 4000 and a rest of 1. The last line
    // has the index 4000, so the values of the second batch are known.
    for (int i = 0; i < 4001; ++i)
        text += linkLine(i, "LINK FAILED") + u'\n';
    // Links that succeeded or were in sync already must not be collected, nor reported as errors.
    // If either were, the rest would hold more than one record or a model would appear.
    text += linkLine(9000, "SUCCESS") + u'\n' + linkLine(9001, "FILE IN SYNC") + u'\n';
    // A single read and no call for the run's end: the rest that doesn't fill a batch is sent when
    // the read is done.
    parser.parseLinkErrorString(text, 0);

    ASSERT_EQ(engine.batches.size(), 2);
    EXPECT_EQ(engine.batches[0].size(), 4000);
    EXPECT_EQ(engine.batches[1].size(), 1);
    EXPECT_TRUE(engine.models.isEmpty());
    // The list is emptied once it has been sent; otherwise the next read would send the same files
    // again.
    EXPECT_TRUE(parser.failedLinkFilesArray().isEmpty());

    // The parser writes the time in local time. The expected text is worked out in the same way
    // and not written down, so the test holds in every time zone.
    const QString lmd = QLocale::c().toString(QDateTime::fromSecsSinceEpoch(1700000000).toLocalTime(),
                                              QStringLiteral("MM-dd-yyyy HH:mm:ss"));
    const QVariantMap expected{
        {"BACKUP_STATUS", "1"},          {"CHECKSUM_FILELMD", lmd},           {"CHECKSUM_FILESEEKID", "fs4000"},
        {"CHECKSUM_FOLDERSEEKID", "ds4000"}, {"CHECKSUM_FULLPATHSEEKID", "fp4000"}, {"CHECKSUM_VALUE", "c4000"},
        {"FILE_PATH", "/home/bob/f4000.txt"}, {"FILE_SIZE", qlonglong(4000)},
    };
    // Compared as a whole map, so an extra or missing key fails as well. The size is a number,
    // while the status and the other values are strings.
    EXPECT_EQ(engine.batches[1][0].toMap(), expected);
    // Each batch sent is traced with its records.
    const QString trace = interactiveTrace();
    EXPECT_EQ(trace.count("Sending Link Failed files for backup : [["), 2);
    EXPECT_TRUE(trace.contains(R"(Sending Link Failed files for backup : [[{"BACKUP_STATUS":"1","CHECKSUM_FILELMD":)"));
    EXPECT_TRUE(trace.contains(R"("FILE_PATH":"/home/bob/f4000.txt","FILE_SIZE":4000}]])"));

    // A path that holds ":" keeps it.
    engine.batches.clear();
    // The name field is cut at the colon before the checksum and not at the first one:
    // "a:b.txt:c1" gives the path "a:b.txt". A single failed link is also sent as a batch of its
    // own.
    parser.parseLinkErrorString("<item fname=\"/home/bob/a:b.txt:c1$1700000000$1$fs$ds$fp\" status=\"LINK FAILED\"/>\n", 0);
    ASSERT_EQ(engine.batches.size(), 1);
    EXPECT_EQ(engine.batches[0][0].toMap().value("FILE_PATH").toString(), "/home/bob/a:b.txt");
}

TEST_F(ErrorsTest, LinkLinesThatDoNotParseAreFailuresOfTheirFiles)
{
    parser.parseLinkErrorString("svvorn: invalid entry found in --files-from file [/home/bob/q.txt:x$1$2$3$4$5]\n"
                                "garbage that is no link result\n"
                                "<item fname=\"/home/bob/short.txt:c$1$2\" status=\"LINK FAILED\"/>\n",
                                0);
    // Three lines but two models. The first is an invalid entry that names its file. The second
    // holds no name, so two spaces stand where it would be. The third has only three of the six
    // fields and gives neither a model nor a record.
    ASSERT_EQ(engine.models.size(), 2);
    expectModel(engine.models[0], {FT::Failure, 0, "Error Info: [TIME] /home/bob/q.txt Reason:Invalid entry found",
                                   "/home/bob/q.txt"});
    expectModel(engine.models[1], {FT::Failure, 0, "Error Info: [TIME]  Reason:Link failed", ""});
    // A result without its six fields is not collected.
    EXPECT_TRUE(engine.batches.isEmpty());

    // A retry text after the link utility failed is a retry; a critical one
    // ends the run.
    engine.models.clear();
    // Retry needs the failed exit status that is passed here, while the critical text in the next
    // call is reported at status 0.
    parser.parseLinkErrorString("svvorn error: connection lost\n", 2);
    parser.parseLinkErrorString("account has been blocked\n", 0);
    ASSERT_EQ(engine.models.size(), 2);
    expectModel(engine.models[0], {FT::Retry, 0, ""});
    expectModel(engine.models[1], {FT::Critical, 1006, "Reason: Account has been blocked."});
}

// ---- The universal parser ---------------------------------------------------------------

TEST_F(ErrorsTest, UniversalParserReturnsTheClassification)
{
    for (const CriticalCase &c : kCriticalCases) {
        SCOPED_TRACE(c.text);
        // This parser takes a complete text without an exit status and answers with the model
        // itself, so the text needs no line end here.
        const SolvaneOperationErrorDataModel m = universal.parseErrorWithOutput(QString::fromUtf8(c.text));
        expectModel(m, {FT::Critical, c.code, QString::fromUtf8(c.description)});
    }

    struct Case {
        const char *text;
        Expect returned;
        // Models handed to the owner for one text. The owner is told even where the returned model
        // stays unclassified, so a caller that looks only at the result would miss per-file
        // errors.
        int delegated;
    };
    // With no exit status to wait for, these texts are decided at once: "timeout in data
    // send/receive" is a retry here, where the engine parser calls it a failure of a run that ends
    // well. Only a text that matches nothing is returned as a failure with its own words.
    const Case cases[] = {
        {"svvorn: getaddrinfo: vault: nodename nor servname provided, or not known",
         {FT::Retry, 0, "Reason: nodename nor servname provided, or not known"}, 1},
        {"io timeout after 30 seconds", {FT::Retry, 0, ""}, 1},
        {"timeout in data send/receive", {FT::Retry, 0, ""}, 1},
        {"svvorn error", {FT::Retry, 0, ""}, 1},
        {"connect: connection refused", {FT::Retry, 0, ""}, 1},
        {"no idea what this is", {FT::Failure, 0, "no idea what this is"}, 1},
        // A retry text with the summary: no retry; the summary line's
        // reason goes to the owner.
        {"svvorn error: x\nsome files could not be transferred (code 23)", {FT::Unclassified, 0, ""}, 1},
        // Per-file lines go to the owner; the returned model is left clean.
        {"SFERROR: [/srv/db/a.db], :Reason: Path not Found", {FT::Unclassified, 0, ""}, 1},
        {"open: Permission denied", {FT::Unclassified, 0, ""}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        owner.models.clear();
        const SolvaneOperationErrorDataModel m = universal.parseErrorWithOutput(QString::fromUtf8(c.text));
        expectModel(m, c.returned);
        EXPECT_EQ(owner.models.size(), c.delegated);
    }

    // An empty text leaves the model as the last call left it.
    universal.parseErrorWithOutput(QStringLiteral("Network is down"));
    // Nothing is left of this text once its line ends are stripped. The parser then keeps its
    // model, so the retry and the reason from the call before come back unchanged.
    const SolvaneOperationErrorDataModel same = universal.parseErrorWithOutput(QStringLiteral("\n\r\n"));
    expectModel(same, {FT::Retry, 0, "Reason: Network is down"});
}

TEST_F(ErrorsTest, UniversalPerFileLines)
{
    struct Case {
        const char *text;
        std::optional<bool> special;
        Expect expect;
    };
    // The first three rows use the same text and differ only in the owner's answer. Compared with
    // the engine parser the name rules are turned round: square brackets stay on the name here,
    // while the quotation marks around "pipe" are removed. Where the line gives no clear pair, it
    // serves as description and name alike.
    const Case cases[] = {
        // An owner that does not say keeps missing paths as failures.
        {"SFERROR: [/srv/a], :Reason: Path not Found", std::nullopt,
         {FT::Failure, 3002, "Error Info: [TIME] /srv/a Reason: Path not Found", "/srv/a"}},
        {"SFERROR: [/srv/a], :Reason: Path not Found", false,
         {FT::Skip, 3002, "Error Info: [TIME] /srv/a Reason: Path not Found", "/srv/a"}},
        {"SFERROR: [/srv/a], :Reason: Path not Found", true,
         {FT::Failure, 3002, "Error Info: [TIME] /srv/a Reason: Path not Found", "/srv/a"}},
        // Names keep the utility's brackets here.
        {"open [/srv/b]: No such file or directory", false,
         {FT::Skip, 3001, "Error Info: [TIME] [/srv/b] Reason: File / Folder does not exist", "[/srv/b]"}},
        {"skipping non-regular file \"pipe\"", std::nullopt,
         {FT::Failure, 0, "Error Info: [TIME] pipe Reason: skipping non-regular file", "pipe"}},
        {"SFERROR: [/srv/c], :Reason: Directory not empty", std::nullopt,
         {FT::Failure, 0, "Error Info: [TIME] [/srv/c] Reason: A directory name with the same file name already exists",
          "[/srv/c]"}},
        // A generic and a specific pair together keep the line itself.
        {"SFERROR: [/srv/d], :Reason: skipping non-regular file", std::nullopt,
         {FT::Failure, 0, "SFERROR: [/srv/d], :Reason: skipping non-regular file",
          "SFERROR: [/srv/d], :Reason: skipping non-regular file"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        owner.models.clear();
        // Set directly and before parsing, because the parser asks the owner while it classifies.
        // An unset value must replace the one from the row before.
        owner.special = c.special;
        universal.parseErrorWithOutput(QString::fromUtf8(c.text));
        ASSERT_EQ(owner.models.size(), 1);
        expectModel(owner.models[0], c.expect);
    }
}

TEST(ErrorTextRulesTest, FileNamesAndPathsOfErrorLines)
{
    using namespace ErrorTextRules;
    // The name runs from the first "[" to the last "]", with both brackets kept, so a name that
    // holds brackets itself is not cut short.
    EXPECT_EQ(getVornOutFileName("a [b] c [d] e"), "[b] c [d]");
    EXPECT_EQ(getVornOutFileName("open \"x y\" failed"), "\"x y\"");
    EXPECT_EQ(getVornOutFileName("no name here"), "");
    // Meant for names without a closing bracket: from "[" to the end of the text.
    EXPECT_EQ(getVornOutSpecialFileName("too long [/a/b/c"), "[/a/b/c");
    EXPECT_EQ(getVornOutSpecialFileName("none"), "");
    // The same outer brackets decide as above, but they are left out of the result. Without
    // brackets the path starts at the first slash, as the next check shows, and with neither the
    // result is null.
    EXPECT_EQ(pathvalueForError("x [a] y [b] z"), "a] y [b");
    EXPECT_EQ(pathvalueForError("SFERROR/home/x"), "/home/x");
    EXPECT_TRUE(pathvalueForError("no path").isNull());
    // Only the summary line goes. The line end before it stays, so what is left may still end in
    // one.
    EXPECT_EQ(filterSkipMessageString("a\nsvvorn error: some files could not be transferred (23)"), "a\n");
    // Line ends are stripped from both sides, in whichever order "\r" and "\n" come. Spaces stay,
    // as they may be part of the text.
    EXPECT_EQ(filteredErrorStringWithoutSpace("\r\n x \n\r"), " x ");
    // A missing date stays missing: null in, null out, and not some default time.
    EXPECT_TRUE(convertDateFormatToGMT(QString()).isNull());
}
