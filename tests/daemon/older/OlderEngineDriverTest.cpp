// The older engine driver against a scripted utility (a real process that
// reads the driver's command line and exchange files): lists shared by two
// engines, the throttle, pause and cancel files, retries on a fake clock,
// and exactly one outcome per run.
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineRetryState.h"
#include "older/RsyncOperationManager.h"

#include "EventLoopWait.h"
#include "TestRoot.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "runner/RunnerProgressModel.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "processes/OutputDecoder.h"

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The utility stand-in: its behaviour comes from the mode file, every run
// appends its arguments to the runs file.
const char *kScript = R"SH(#!/bin/bash
for a in "$@"; do
  case "$a" in
    --o=*) out="${a#--o=}";; --e=*) err="${a#--e=}";; --files-from=*) list="${a#--files-from=}";;
    --chk-cancel=*) cancel="${a#--chk-cancel=}";; --bw-file=*) bw="${a#--bw-file=}";;
  esac
done
echo "$*" >> "@RUNS@"
# What the run was handed, not what bash fills in when SHELL is unset.
echo "${list##*/} $(printenv SHELL || echo unset)" >> "@RUNS@.shell"
mode=$(cat "@MODE@")
held() { [ "$(cat "$cancel")" != 3 ]; }
sendall() {
    total=0
    while read -r f || [ -n "$f" ]; do
      size=$(stat -c %s "$f"); total=$((total + size))
      printf '<item offset="%s" size="%s" tottrf_sz="%s" per="100" trf_type="FULL" fname="%s" file_ver="1" pad="......................" />\n' "$size" "$size" "$total" "$f" >> "$out"
    done < "$list"
}
case "$mode" in
  ok) sendall; exit 0;;
  hold) for i in $(seq 1 400); do held || exit 20; sleep 0.05; done; exit 0;;
  fail) echo "svvorn error: connection unexpectedly closed (code 12)" >> "$err"; exit 12;;
  slowerror) echo "IOERROR: [/x/y], :Reason: error in file write" >> "$err"; sleep 1.2; exit 11;;
  code) exit 7;;
  mismatch) echo "@ERROR: protocol version mismatch" >> "$err"; sendall; exit 0;;
  mismatchcode) echo "@ERROR: protocol version mismatch" >> "$err"; exit 10;;
  holdsecond)
    if grep -q f1 "$list"; then for i in $(seq 1 400); do held || exit 20; sleep 0.05; done; exit 0; fi
    sendall; exit 0;;
  insync)
    while read -r f || [ -n "$f" ]; do
      size=$(stat -c %s "$f")
      printf '<item offset="0" size="%s" tottrf_sz="0" per="100" trf_type="FILE IN SYNC" fname="%s" file_ver="1" pad="......................" />\n' "$size" "$f" >> "$out"
    done < "$list"
    exit 0;;
  failfirstfailsecondtwice)
    if grep -q f1 "$list"; then
      if [ -e "@MODE@.second" ]; then
        for i in $(seq 1 1200); do [ -e "@MODE@.go" ] && break; sleep 0.05; done
      fi
      touch "@MODE@.second"
    fi
    echo "svvorn error: connection unexpectedly closed (code 12)" >> "$err"; exit 12;;
  failfirstfailsecondonce)
    if grep -q f1 "$list"; then
      if [ -e "@MODE@.second" ]; then
        for i in $(seq 1 1200); do [ -e "@MODE@.go" ] && break; sleep 0.05; done
        sendall; exit 0
      fi
      touch "@MODE@.second"
    fi
    echo "svvorn error: connection unexpectedly closed (code 12)" >> "$err"; exit 12;;
  releasesecond)
    if grep -q f1 "$list"; then for i in $(seq 1 1200); do [ -e "@MODE@.go" ] && break; sleep 0.05; done; fi
    sendall; exit 0;;
  failfirstholdsecond)
    if grep -q f1 "$list"; then for i in $(seq 1 400); do held || exit 20; sleep 0.05; done; exit 0; fi
    echo "svvorn error: connection unexpectedly closed (code 12)" >> "$err"; exit 12;;
  rsyncfail) echo "rsync error: error in socket IO (code 10) at clientserver.c(139)" >> "$err"; exit 10;;
  rsyncfailf1)
    if grep -q f1 "$list"; then echo "rsync error: error in socket IO (code 10) at clientserver.c(139)" >> "$err"; exit 10; fi
    exit 0;;
  failonce)
    if grep -q one "$list" && [ ! -e "@MODE@.done" ]; then
      touch "@MODE@.done"; echo "svvorn error: connection unexpectedly closed (code 12)" >> "$err"; exit 12
    fi
    exit 0;;
  failfirst)
    if grep -q f0 "$list" && [ ! -e "@MODE@.done" ]; then
      touch "@MODE@.done"; echo "svvorn error: connection unexpectedly closed (code 12)" >> "$err"; exit 12
    fi
    sendall; exit 0;;
  badkey) echo "encryption verification failed" >> "$err"; exit 1;;
  longline) head -c 300000 /dev/zero | tr '\0' z >> "$out"; for i in $(seq 1 400); do held || exit 20; sleep 0.05; done; exit 0;;
  critical) echo "@ERROR: account has been cancelled" >> "$err"; for i in $(seq 1 400); do held || exit 20; sleep 0.05; done; exit 5;;
esac
)SH";

class OlderEngineDriverTest : public testing::Test {
    friend struct ClockedTwoFileRun;

protected:
    void SetUp() override
    {
        runs = root.file("/tmp/utility-runs");
        modeFile = root.file("/tmp/utility-mode");
        QString script = QString::fromLatin1(kScript).replace("@RUNS@", runs).replace("@MODE@", modeFile);
        utility = root.writeFile("/opt/utility/svvorn", script.toUtf8());
        ::chmod(QFile::encodeName(utility).constData(), 0755);
        for (int i = 0; i < 5; ++i)
            files << root.writeFile(QStringLiteral("/home/u/f%1.txt").arg(i), QByteArray(100 + i, 'x'));
    }
    void mode(const char *m) { root.writeFile("/tmp/utility-mode", m); }
    // A job runner's run of one file on the runner's retry timing, started;
    // its ends are told to finished.
    std::unique_ptr<OlderEngineDriver> startRunnerDriver(QList<OlderRunOutcome> *finished)
    {
        OlderEngineDriver::Setup s = setup(950);
        s.retry = EngineRetryPolicy::runner();
        // The runner's own reading of the error text and its end paths.
        s.jobRunner = true;
        auto driver = std::make_unique<OlderEngineDriver>(s);
        QString error;
        if (!driver->prepare(&error))
            return nullptr;
        driver->addFile(files.first(), 100);
        driver->finishFeeding();
        QObject::connect(driver.get(), &OlderEngineDriver::finished, [finished](const OlderRunOutcome &o) { *finished << o; });
        driver->start();
        return driver;
    }
    OlderEngineDriver::Setup setup(int listSize = 1) const
    {
        OlderEngineDriver::Setup s;
        s.kind = OlderEngineRun::Kind::LocalBackup;
        s.listSize = listSize;
        s.operationBase = root.file("/var/lib/solvane/older-runs");
        s.throttleUser = "u";
        s.pieces.run = OlderEngineCommandLine::Run::LocalBackup;
        s.pieces.executable = utility;
        s.pieces.user = "u";
        s.pieces.server = "127.0.0.1";
        s.pieces.port = "1";
        s.pieces.destination = "/drive/SolvaneLocal/u/mpc";
        return s;
    }
    QStringList utilityRuns() const
    {
        QFile f(runs);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    static QString text(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    }
    static mode_t modeOf(const QString &path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // The run's outcomes, and the files its progress reports as done.
    static void listen(OlderEngineDriver &driver, QList<OlderRunOutcome> &finished, QStringList &done)
    {
        QObject::connect(&driver, &OlderEngineDriver::finished, [&finished](const OlderRunOutcome &o) { finished << o; });
        QObject::connect(&driver, &OlderEngineDriver::progress, [&done](const QVariantMap &d) {
            if (d.value("fileTransferedStatus") == "Done")
                done << d.value("filename").toString();
        });
    }
    // The run prepared and fed every file; its folder, empty when it could
    // not be prepared.
    QString prepareWithEveryFile(OlderEngineDriver &driver)
    {
        QString error;
        if (!driver.prepare(&error)) {
            ADD_FAILURE() << error.toStdString();
            return {};
        }
        for (const QString &f : std::as_const(files))
            driver.addFile(f, QFileInfo(f).size());
        driver.finishFeeding();
        return driver.operationFolder();
    }
    // Two files, a list each, and the run started with its outcomes and
    // finished files heard; the run's folder, empty when it could not start.
    QString startOnTwoFiles(OlderEngineDriver &driver, QList<OlderRunOutcome> &finished, QStringList &done)
    {
        QString error;
        if (!driver.prepare(&error)) {
            ADD_FAILURE() << error.toStdString();
            return {};
        }
        const QString folder = driver.operationFolder();
        driver.addFile(files[0], QFileInfo(files[0]).size());
        driver.addFile(files[1], QFileInfo(files[1]).size());
        driver.finishFeeding();
        listen(driver, finished, done);
        driver.start();
        return folder;
    }
    // The classic utility's driver of an online backup (or restore) over
    // the scripted utility, straight to the server (no tunnel).
    std::unique_ptr<OlderEngineDriver> classicDriver(int listSize, bool restore = false) const
    {
        OlderEngineDriver::Setup s = setup(listSize);
        s.kind = restore ? OlderEngineRun::Kind::Restore : OlderEngineRun::Kind::OnlineBackup;
        s.pieces.run = restore ? OlderEngineCommandLine::Run::OnlineRestore : OlderEngineCommandLine::Run::OnlineBackup;
        RsyncOperationManager::Setup classic;
        classic.kind = restore ? RsyncOperationManager::Kind::Restore : RsyncOperationManager::Kind::Backup;
        classic.executable = utility;
        classic.user = "classic1";
        classic.server = "127.0.0.1";
        classic.directPort = "1";
        classic.destination = "/Mac";
        if (restore)
            classic.restoreTarget = root.file("/home/u");
        classic.ssl = false;
        return std::unique_ptr<OlderEngineDriver>(makeRsyncOperationDriver(s, classic, nullptr));
    }
    void writePreferences(const QVariantMap &prefs) const
    {
        const QString path = HVLocalizedString(QStringLiteral("DeamonPreferencePath"));
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(PropertyList::writeFile(path, prefs));
    }

    // Engine one fails twelve times, engine two twice, its second retry
    // pending at engine one's last end (wifi: the large files' run of a
    // wireless drive).
    void bothEnginesFailWithOneSpent(bool wifi);
    // Engine one spent while engine two still sends, in an online run of
    // an account of type: the run's end traces line.
    void spentWhileTheOtherSends(UserAccountType type, const QString &line);
    // Engine one's retries spent while engine two waits: once engine two is
    // released the run ends failed, 14 utility runs in all, with line.
    void spentEngineEndsTheRun(Timing::FakeClock &clock, const QList<OlderRunOutcome> &finished, const QString &line);
    // Whether the trace under the root holds line (written out first).
    bool traced(const QString &line) const;
    // Both engines' first failures on clock, then engine one's retries up
    // to its eleventh, which is left due in 10 s.
    void retryEngineOneTenTimes(Timing::FakeClock &clock);
    // An online restore's set-up, one file per list, into the user's
    // "Restored" folder.
    OlderEngineDriver::Setup onlineRestoreSetup()
    {
        OlderEngineDriver::Setup s = setup(1);
        s.kind = OlderEngineRun::Kind::Restore;
        s.pieces.run = OlderEngineCommandLine::Run::OnlineRestore;
        s.pieces.restoreTarget = root.makeDir("/home/u/Restored");
        return s;
    }

    TestRoot root;
    QString runs, modeFile, utility;
    QStringList files;
};

// A run on two files, a list each, in utility mode m, on a fake clock and
// with the trace written under the test's root.
struct ClockedTwoFileRun {
    ClockedTwoFileRun(OlderEngineDriverTest &test, const char *m, bool wifi = false,
                      OlderEngineRun::Kind kind = OlderEngineRun::Kind::LocalBackup, UserAccountType type = {},
                      bool pastFirstStartPause = true);
    ~ClockedTwoFileRun() { Timing::setClock(nullptr); }
    Timing::FakeClock clock;
    OlderEngineDriver driver;
    QList<OlderRunOutcome> finished;
    QStringList done;
    QString folder;
};

ClockedTwoFileRun::ClockedTwoFileRun(OlderEngineDriverTest &test, const char *m, bool wifi, OlderEngineRun::Kind kind,
                                     UserAccountType type, bool pastFirstStartPause)
    : driver([&] {
          OlderEngineDriver::Setup s = test.setup(1);
          s.smallFilesStageFollows = wifi;
          s.kind = kind;
          s.userType = type;
          return s;
      }())
{
    test.root.makeDir("/var/log/solvane");
    HVBackupProgressLogger::progressLogger()->closeKeptFiles();
    test.mode(m);
    Timing::setClock(&clock);
    folder = test.startOnTwoFiles(driver, finished, done);
    // Engine two's first start follows engine one's after the pause.
    if (pastFirstStartPause)
        clock.advance(OlderEngineDriver::kStorageStartGapMs);
}

bool OlderEngineDriverTest::traced(const QString &line) const
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("-- read --"), true);
    return text(root.file("/var/log/solvane/InteractiveTrace.log")).contains(line + QStringLiteral(" \n"));
}

void OlderEngineDriverTest::retryEngineOneTenTimes(Timing::FakeClock &clock)
{
    // Both engines fail at once.
    ASSERT_TRUE(waitFor([&] { return traced("Retrying Engine 1 RetryCount = 1") && traced("Retrying Engine 2 RetryCount = 1"); }));
    clock.advance(60000);
    // Engine one's retries: nine 60 s apart, then two 10 s apart.
    for (int count = 2; count <= 11; ++count) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(waitFor([&] {
            return traced(count < 10 ? QStringLiteral("Retrying Engine 1 RetryCount = %1").arg(count)
                                     : QStringLiteral("Retrying Engine 1 retyTime = 10 RetryCount = %1").arg(count));
        }));
        if (count < 11)
            clock.advance(count < 10 ? 60000 : 10000);
    }
}

// Engine one fails a twelfth time, past its retries, while engine two waits
// to be tried again after its own second failure: the run ends there, as
// spent retries end it, through the final decision's lines.
void OlderEngineDriverTest::bothEnginesFailWithOneSpent(bool wifi)
{
    ClockedTwoFileRun r(*this, "failfirstfailsecondtwice", wifi);
    auto &[clock, driver, finished, done, folder] = r;
    ASSERT_FALSE(folder.isEmpty());
    retryEngineOneTenTimes(clock);
    ASSERT_FALSE(HasFatalFailure());
    // Engine two fails again and waits 60 s; engine one's last run is due.
    root.writeFile("/tmp/utility-mode.go", "");
    ASSERT_TRUE(waitFor([&] { return traced("Retrying Engine 2 RetryCount = 2"); }));
    EXPECT_EQ(utilityRuns().size(), 13);
    clock.advance(10000);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }, 20000)) << utilityRuns().size();
    Timing::setClock(nullptr);
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::FailWithError));
    EXPECT_EQ(finished.first().text, OlderRunOutcome::connectionFailedText());
    EXPECT_EQ(utilityRuns().size(), 14) << "an engine was tried again after the run ended";
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("end of the test"), true);
    const QString trace = text(root.file("/var/log/solvane/InteractiveTrace.log"));
    // From engine one's last end on.
    qsizetype at = trace.lastIndexOf("Engine 1 ended on list 0 with 12 \n");
    ASSERT_GE(at, 0) << trace.right(3000).toStdString();
    const QStringList lines =
        wifi ? QStringList{"Start of checkForOperationFinish Normal : Engine Stopped \n"}
             : QStringList{"Entered : Engines Not running && Enumeration Completed \n", " Empty ---1 \n", " Empty  --- 2 \n",
                           "Stopping both the engines since oneengine count>10 and one engine encounterd retry. \n"};
    for (const QString &line : lines) {
        at = trace.indexOf(line, at);
        EXPECT_GE(at, 0) << line.toStdString() << trace.right(3000).toStdString();
    }
    if (wifi)
        EXPECT_FALSE(trace.contains("Entered : Engines Not running")) << "the stage's own end was not taken";
}

// Engine one fails a twelfth time while engine two, retried once, still
// sends; engine two's end then finds engine one spent with its list unsent.
TEST_F(OlderEngineDriverTest, AnEngineSpentWhileTheOtherSendsEndsTheRunWhenTheOtherIsDone)
{
    spentWhileTheOtherSends(UserAccountType{},
                            "CleanUpSection Normal 9 when both engines has exceeded count , but there are still files to process");
}

// A deduplicating account's run ends there by its own line.
TEST_F(OlderEngineDriverTest, AnEngineSpentWhileTheOtherSendsEndsADedupRunByItsOwnLine)
{
    spentWhileTheOtherSends(UserAccountType::Dedup, "CleanUpSection Normal 8 when one or both engines have exceeded count , "
                                                    "but there are still files to process");
}

void OlderEngineDriverTest::spentWhileTheOtherSends(UserAccountType type, const QString &line)
{
    ClockedTwoFileRun r(*this, "failfirstfailsecondonce", false, OlderEngineRun::Kind::OnlineBackup, type);
    auto &[clock, driver, finished, done, folder] = r;
    ASSERT_FALSE(folder.isEmpty());
    spentEngineEndsTheRun(clock, finished, line);
}

void OlderEngineDriverTest::spentEngineEndsTheRun(Timing::FakeClock &clock, const QList<OlderRunOutcome> &finished, const QString &line)
{
    retryEngineOneTenTimes(clock);
    ASSERT_FALSE(HasFatalFailure());
    clock.advance(10000);
    ASSERT_TRUE(waitFor([&] { return traced("Engine 1 ended on list 0 with 12") && utilityRuns().size() == 14; }));
    root.writeFile("/tmp/utility-mode.go", "");
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }, 20000)) << utilityRuns().size();
    Timing::setClock(nullptr);
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::FailWithError)) << finished.first().text.toStdString();
    EXPECT_EQ(utilityRuns().size(), 14);
    EXPECT_TRUE(traced(line));
}

TEST_F(OlderEngineDriverTest, BothEnginesFailingWithOnePastItsRetriesEndTheRun) { bothEnginesFailWithOneSpent(false); }

// The same on a wireless drive's large files: the end is the stage's.
TEST_F(OlderEngineDriverTest, BothEnginesFailingOnAWifiDrivesLargeFilesEndTheRun) { bothEnginesFailWithOneSpent(true); }


TEST_F(OlderEngineDriverTest, TwoEnginesWorkThroughTheNumberedListsOfTheirOwnFolder)
{
    mode("ok");
    OlderEngineDriver driver(setup(1));
    QString error;
    ASSERT_TRUE(driver.prepare(&error)) << error.toStdString();
    const QString folder = driver.operationFolder();
    EXPECT_EQ(modeOf(folder), 0700u);
    // The base is shared with runs as users, who pass through it and list
    // nothing in it.
    EXPECT_EQ(modeOf(QFileInfo(folder).path()), 0711u);
    EXPECT_EQ(text(folder + "/intCancel"), "0");
    EXPECT_EQ(modeOf(folder + "/intCancel"), 0600u);
    for (const QString &f : std::as_const(files))
        driver.addFile(f, QFileInfo(f).size());
    driver.finishFeeding();
    // Batches of twice the list size: lists 0-3, and the rest in list 4.
    EXPECT_EQ(driver.lists().count(), 5);
    // The storage utility's lists: one path a line, the last line bare.
    EXPECT_EQ(text(folder + "/File_4"), files.last());

    QList<OlderRunOutcome> finished;
    QStringList reported;
    listen(driver, finished, reported);
    driver.start();
    ASSERT_TRUE(waitFor([&] { return finished.size() > 0; }));
    waitFor([] { return false; }, 300);
    ASSERT_EQ(finished.size(), 1);
    const auto outcome = finished.first();
    EXPECT_EQ(int(outcome.kind), int(OlderRunOutcome::Kind::Success)) << outcome.text.toStdString();
    reported.sort();
    EXPECT_EQ(reported, files);
    EXPECT_EQ(driver.run().successCount, 5);
    EXPECT_EQ(driver.run().totalBackedupSize, 100u + 101 + 102 + 103 + 104);

    // Five runs: the first two are first starts of engines 1 and 2 on lists
    // 0 and 1, the rest restarts; each run's files carry its list's number.
    const QStringList seen = utilityRuns();
    ASSERT_EQ(seen.size(), 5);
    QStringList numbers;
    for (const QString &run : seen) {
        const qsizetype at = run.indexOf("--o=");
        numbers << run.mid(at).section(' ', 0, 0).section('/', -1);
        EXPECT_TRUE(run.contains("--e=" + folder + "/ErrorData_")) << run.toStdString();
        EXPECT_TRUE(run.contains("--chk-cancel=" + folder + "/intCancel")) << run.toStdString();
        EXPECT_TRUE(run.contains("--files-from=" + folder + "/Source")) << run.toStdString();
    }
    numbers.sort();
    EXPECT_EQ(numbers, (QStringList{"OutData_0.txt", "OutData_1.txt", "OutData_2.txt", "OutData_3.txt", "OutData_4.txt"}));
    // The engines run at once, so their runs may log in any order: the two
    // first starts are the runs without the restart's time-out, one on each
    // engine's list.
    QStringList firstStarts;
    for (const QString &run : seen)
        if (!run.contains("--timeout=900"))
            firstStarts << run;
    ASSERT_EQ(firstStarts.size(), 2) << seen.join(u'\n').toStdString();
    EXPECT_TRUE(firstStarts.at(0).contains("--files-from=" + folder + "/SourceA")
                != firstStarts.at(1).contains("--files-from=" + folder + "/SourceA"))
        << seen.join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the run's folder goes with the run";

    // The second engine's utility runs its helpers through the plain
    // shell; the first keeps the daemon's.
    const QString own = qEnvironmentVariableIsSet("SHELL") ? qEnvironmentVariable("SHELL") : QStringLiteral("unset");
    const QStringList shells = text(runs + ".shell").split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(shells.size(), 5);
    for (const QString &line : shells)
        EXPECT_EQ(line, line.startsWith("SourceB") ? QStringLiteral("SourceB /bin/sh") : "SourceA " + own);
}

// The engines' first starts come a moment apart, the second in a timer's
// slot after the first: the daemon's thread is not held meanwhile, and the
// run does not end around the engine still to start.
TEST_F(OlderEngineDriverTest, TheSecondEngineStartsAMomentAfterTheFirst)
{
    ClockedTwoFileRun r(*this, "ok", false, OlderEngineRun::Kind::LocalBackup, {}, false);
    auto &[clock, driver, finished, done, folder] = r;
    ASSERT_FALSE(folder.isEmpty());
    const QString traceFile = root.file("/var/log/solvane/InteractiveTrace.log");
    const auto firstStarts = [&] {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("looked"), true);
        return text(traceFile).count("----FireBackupProcessForEngine");
    };
    EXPECT_EQ(firstStarts(), 1);
    // Engine one may end its list meanwhile: the run waits for engine two.
    waitFor([] { return false; }, 300);
    clock.advance(OlderEngineDriver::kStorageStartGapMs - 1);
    EXPECT_EQ(firstStarts(), 1);
    EXPECT_TRUE(finished.isEmpty());
    clock.advance(1);
    EXPECT_EQ(firstStarts(), 2);
    EXPECT_TRUE(waitFor([&] {
        clock.advance(250);
        return finished.size() == 1;
    }));
    Timing::setClock(nullptr);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::Success)) << finished.first().text.toStdString();
    EXPECT_EQ(utilityRuns().size(), 2);
}

TEST_F(OlderEngineDriverTest, ACancelDuringThePauseBetweenFirstStartsStartsNoSecondEngine)
{
    ClockedTwoFileRun r(*this, "ok", false, OlderEngineRun::Kind::LocalBackup, {}, false);
    auto &[clock, driver, finished, done, folder] = r;
    ASSERT_FALSE(folder.isEmpty());
    driver.cancel();
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(finished.isEmpty()) << "the run ended around the engine still to start";
    clock.advance(OlderEngineDriver::kStorageStartGapMs);
    EXPECT_TRUE(waitFor([&] { return finished.size() == 1; }));
    Timing::setClock(nullptr);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::Cancel));
    EXPECT_EQ(utilityRuns().size(), 1);
}

// The deal's trace names the engine of each list written at the end of a
// deal; a walk that gave no list says the run concludes without one.
TEST_F(OlderEngineDriverTest, TheDealsAndAnEmptyWalksEndAreTraced)
{
    root.makeDir("/var/log/solvane");
    HVBackupProgressLogger::progressLogger()->closeKeptFiles();
    const QString traceFile = root.file("/var/log/solvane/InteractiveTrace.log");
    {
        OlderEngineDriver driver(setup(1));
        QString error;
        ASSERT_TRUE(driver.prepare(&error)) << error.toStdString();
        // Deals of two files (lists 0-3), then the last file alone (list 4).
        for (const QString &f : std::as_const(files))
            driver.addFile(f, QFileInfo(f).size());
        driver.finishFeeding();
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("deals done"), true);
        const QString trace = text(traceFile);
        EXPECT_EQ(trace.count("-------normally  engine 1 is running  -- "), 3) << trace.toStdString();
        EXPECT_EQ(trace.count("-------normally   engine 2 is running  -- "), 2) << trace.toStdString();
        EXPECT_FALSE(trace.contains("Exit backup formally"));
    }
    OlderEngineDriver empty(setup(1));
    QString error;
    ASSERT_TRUE(empty.prepare(&error)) << error.toStdString();
    empty.finishFeeding();
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("empty walk done"), true);
    EXPECT_TRUE(text(traceFile).contains("Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)"));
}

TEST_F(OlderEngineDriverTest, TheKeyChecksumsAreCheckedBeforeEveryStartAndDecideTheDefaultKeyArgument)
{
    mode("ok");
    OlderEngineDriver::Setup s = setup(1);
    // The checksum files stop validating after the second start.
    int asked = 0;
    QStringList askedIn;
    s.checksumsValid = [&](const QString &runFolder) {
        askedIn << runFolder;
        return ++asked <= 2;
    };
    OlderEngineDriver driver(s);
    const QString folder = prepareWithEveryFile(driver);
    ASSERT_FALSE(folder.isEmpty());
    bool finished = false;
    QObject::connect(&driver, &OlderEngineDriver::finished, [&] { finished = true; });
    driver.start();
    ASSERT_TRUE(waitFor([&] { return finished; }));
    const QStringList seen = utilityRuns();
    ASSERT_EQ(seen.size(), 5);
    EXPECT_EQ(asked, 5) << "asked once for every start, first starts and restarts alike";
    // Always with the run's own folder, where its checksums go.
    EXPECT_EQ(askedIn, QStringList(5, folder));
    // Two engines start at once, so the first two runs may log in either
    // order with the third: the two starts asked while the checksums held
    // carry the argument, the three after them do not.
    qsizetype withDefaultKey = 0;
    for (const QString &run : seen)
        withDefaultKey += run.contains("--def-local=0");
    EXPECT_EQ(withDefaultKey, 2) << seen.join(u'\n').toStdString();
    EXPECT_FALSE(seen.last().contains("--def-local=0")) << seen.last().toStdString();
}

TEST_F(OlderEngineDriverTest, ThrottlePauseAndCancelGoThroughTheExchangeFiles)
{
    writePreferences({{"BandwidthThrottleKey", 40}});
    mode("hold");
    OlderEngineDriver driver(setup(950));
    QString error;
    ASSERT_TRUE(driver.prepare(&error)) << error.toStdString();
    const QString folder = driver.operationFolder();
    driver.addFile(files.first(), 100);
    driver.finishFeeding();
    QList<QStringList> throttle;
    QObject::connect(&driver, &OlderEngineDriver::bandwidthChanged,
                     [&](const QString &value, const QString &key) { throttle << QStringList{value, key}; });
    QList<OlderRunOutcome> finished;
    QObject::connect(&driver, &OlderEngineDriver::finished, [&](const OlderRunOutcome &o) { finished << o; });
    driver.start();
    // The run's set-up tells the value, and the start tells it again.
    ASSERT_EQ(throttle.size(), 2);
    EXPECT_EQ(throttle.first(), (QStringList{"40", "BandwidthThrottleKey"}));
    EXPECT_EQ(throttle.last(), throttle.first());
    EXPECT_EQ(text(folder + "/HVThrottle"), "40");
    EXPECT_EQ(modeOf(folder + "/HVThrottle"), 0600u);
    EXPECT_EQ(text(folder + "/intCancel"), "1");
    ASSERT_TRUE(waitFor([&] { return utilityRuns().size() == 1; }));

    // Paused: "-1", and a changed preference waits for the resume.
    driver.pause(true);
    EXPECT_EQ(text(folder + "/HVThrottle"), "-1");
    writePreferences({{"BandwidthThrottleKey", 70}});
    waitFor([] { return false; }, 1300);
    EXPECT_EQ(text(folder + "/HVThrottle"), "-1");
    EXPECT_EQ(throttle.size(), 2);
    driver.pause(false);
    EXPECT_EQ(text(folder + "/HVThrottle"), "40") << "resume writes back what the file held";
    ASSERT_TRUE(waitFor([&] { return throttle.size() == 3; }, 3000));
    EXPECT_EQ(text(folder + "/HVThrottle"), "70");
    EXPECT_GE(driver.run().pausedMs, 1000);

    // An account entry wins over the top-level keys.
    writePreferences({{"BandwidthThrottleKey", 70}, {"u", QVariantMap{{"BandwidthThrottleKey", 25}}}});
    ASSERT_TRUE(waitFor([&] { return throttle.size() == 4; }, 3000));
    EXPECT_EQ(text(folder + "/HVThrottle"), "25");

    driver.cancel();
    EXPECT_EQ(text(folder + "/intCancel"), "3");
    ASSERT_TRUE(waitFor([&] { return finished.size() > 0; }));
    waitFor([] { return false; }, 300);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::Cancel));
}

TEST_F(OlderEngineDriverTest, AFailingEngineIsRetriedEverySixtySecondsNineTimesThenTheRunFails)
{
    root.makeDir("/var/log/solvane");
    // The trace file of this test's root, not one an earlier test left open.
    HVBackupProgressLogger::progressLogger()->closeKeptFiles();
    mode("fail");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    OlderEngineDriver driver(setup(950));
    QString error;
    ASSERT_TRUE(driver.prepare(&error));
    driver.addFile(files.first(), 100);
    driver.finishFeeding();
    const QString folder = driver.operationFolder();
    QList<OlderRunOutcome> finished;
    QObject::connect(&driver, &OlderEngineDriver::finished, [&](const OlderRunOutcome &o) { finished << o; });
    int retrying = 0;
    QObject::connect(&driver, &OlderEngineDriver::retrying, [&] { ++retrying; });
    driver.start();
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE(run);
        // The fake clock moves only once the retry's wait is armed; moved
        // earlier, the wait would start after the minute had gone by.
        ASSERT_TRUE(waitFor([&] {
            return utilityRuns().size() == run && driver.isRetrying() == (run < 10) && (run == 10 || driver.isWaitingToRetry());
        }));
        ASSERT_TRUE(waitFor([&] { return run < 10 || finished.size() == 1; }));
        if (run == 10)
            break;
        clock.advance(59999);
        waitFor([] { return false; }, 100);
        EXPECT_EQ(utilityRuns().size(), run) << "retried before the minute was up";
        clock.advance(1);
    }
    EXPECT_EQ(retrying, 9);
    ASSERT_EQ(finished.size(), 1);
    const auto outcome = finished.first();
    EXPECT_EQ(int(outcome.kind), int(OlderRunOutcome::Kind::FailWithError));
    EXPECT_EQ(outcome.text, OlderRunOutcome::connectionFailedText());
    EXPECT_TRUE(utilityRuns().last().contains("--timeout=900")) << "a retry restarts the engine";
    EXPECT_EQ(driver.run().failureCount, 1) << "the file never sent is not counted failed";
    Timing::setClock(nullptr);

    // What a failing run's trace is read for, in order: the first start,
    // each retry and its restart, the spent count and the run's failure
    // (each line ends in a blank).
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("end of the test"), true);
    const QString trace = text(root.file("/var/log/solvane/InteractiveTrace.log"));
    qsizetype at = 0;
    for (const QString &line : {QStringLiteral("Start Engine 1 ----FireBackupProcessForEngine ForFileCount : File_0  \n"),
                                QStringLiteral(" --files-from=") + folder + QStringLiteral("/SourceA "),
                                QStringLiteral("Engine one encountered an error  - (svvorn error: connection unexpectedly closed"),
                                // At the engine's end its text once more, naming the utility by its path.
                                QStringLiteral(" : ") + utility + QStringLiteral(" error: connection unexpectedly closed"),
                                QStringLiteral("End of parseErrorFileforEngine   \n"),
                                QStringLiteral("Retrying Engine 1 RetryCount = 1 \n"),
                                QStringLiteral("VornProcessLoadsharing : Retry Engine 1 \n"),
                                QStringLiteral("ProcessLoadsharing Engine 1 ForFileCount : 0  \n"),
                                QStringLiteral("Retrying Engine 1 RetryCount = 9 \n"),
                                QStringLiteral("Engine 1 (Retry count exceeded) Calling cleanup Section RetryCount = 10 \n"),
                                QStringLiteral("Entered error part. Retry count of both the engines have exceeded 10 \n"),
                                QStringLiteral("Unable to continue backup operation. Reason: Connection Failed. Unable to connect to the "
                                               "server. Try later. \n")}) {
        const qsizetype found = trace.indexOf(line, at);
        EXPECT_GE(found, 0) << line.toStdString() << "\n" << trace.mid(at, 3000).toStdString();
        if (found >= 0)
            at = found + line.size();
    }
}

TEST_F(OlderEngineDriverTest, TheJobRunnersRetriesWaitTheirOwnTimesAndEndWithTheConnectionFailure)
{
    mode("fail");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    QList<OlderRunOutcome> finished;
    const std::unique_ptr<OlderEngineDriver> run = startRunnerDriver(&finished);
    ASSERT_TRUE(run);
    OlderEngineDriver &driver = *run;
    // The wait before each retry: exactly that long, not a millisecond less.
    for (int retry = 1; retry <= 21; ++retry) {
        SCOPED_TRACE(retry);
        const qint64 wait = (retry >= 7 && retry <= 19 ? 120 : 10) * 1000;
        ASSERT_TRUE(waitFor([&] { return utilityRuns().size() == retry && driver.isWaitingToRetry(); }));
        clock.advance(wait - 1);
        waitFor([] { return false; }, 60);
        ASSERT_EQ(utilityRuns().size(), retry) << "retried early";
        clock.advance(1);
    }
    ASSERT_TRUE(waitFor([&] { return utilityRuns().size() == 22 && finished.size() == 1; }));
    clock.advance(600000);
    waitFor([] { return false; }, 200);
    EXPECT_EQ(utilityRuns().size(), 22) << "tried again after the last retry";
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::FailWithError));
    EXPECT_EQ(finished.first().text, "Unable to continue backup operation. Reason: Connection to the server failed. Try later.");
    Timing::setClock(nullptr);
}

// A runner's cancel while its engine waits to be retried closes the run at
// once: the daemon's trace says no engine ran and one waited for a retry,
// and the run ends as cancelled, retried no more.
TEST_F(OlderEngineDriverTest, ARunnersCancelWhileAnEngineWaitsToBeRetriedSaysSo)
{
    root.makeDir("/var/log/solvane");
    // The trace file of this test's root, not one an earlier test left open.
    HVBackupProgressLogger::progressLogger()->closeKeptFiles();
    mode("fail");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    QList<OlderRunOutcome> finished;
    const std::unique_ptr<OlderEngineDriver> run = startRunnerDriver(&finished);
    ASSERT_TRUE(run);
    OlderEngineDriver &driver = *run;
    ASSERT_TRUE(waitFor([&] { return utilityRuns().size() == 1 && driver.isWaitingToRetry(); }));
    driver.cancel();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    clock.advance(600000);
    waitFor([] { return false; }, 100);
    EXPECT_EQ(utilityRuns().size(), 1) << "retried after the cancel";
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::Cancel));
    const QString trace = text(root.file("/var/log/solvane/DaemonTrace.log"));
    EXPECT_EQ(trace.count("Close Progress window.2"), 1) << trace.toStdString();
    EXPECT_EQ(trace.count("Close Progress window.3"), 1) << trace.toStdString();
    EXPECT_FALSE(trace.contains("cutoff")) << trace.toStdString();
    Timing::setClock(nullptr);
}

// A runner run's window shows the driver's own retry marks: while engine
// one waits for its retry, engine two's lines leave its label alone, and
// the label goes when engine one writes again.
TEST_F(OlderEngineDriverTest, TheRunnersRetryLabelsAreTheMarksItsDecisionsRead)
{
    mode("failfirst");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    OlderEngineDriver::Setup s = setup(1);
    s.retry = EngineRetryPolicy::runner();
    s.jobRunner = true;
    OlderEngineDriver driver(s);
    // Wired as the daemon wires the runner's window.
    RunnerProgressModel window;
    auto progressFrame = [](const QString &state, const QVariantMap &data) {
        return QVariantMap{{"type", "Progress"}, {"operation", "IntBackup"}, {"State", state}, {"data", data}};
    };
    OlderEngineRetryState::setObserver([&window](bool one, bool two) { window.retryMarks(one, two); });
    QObject::connect(&driver, &OlderEngineDriver::progress, [&](const QVariantMap &d) { window.take(progressFrame("InProgress", d)); });
    QObject::connect(&driver, &OlderEngineDriver::retrying,
                     [&](int engine) { window.take(progressFrame("Retry", {{"Engine", engine + 1}})); });
    QList<OlderRunOutcome> finished;
    QStringList done;
    listen(driver, finished, done);
    window.take(progressFrame("Start", {}));
    QString error;
    ASSERT_TRUE(driver.prepare(&error));
    for (const QString &f : files)
        driver.addFile(f, QFileInfo(f).size());
    driver.finishFeeding();
    driver.start();
    // The second engine's first start follows the first's after a pause.
    clock.advance(OlderEngineDriver::kFirstStartPauseMs);
    auto agree = [&] {
        return window.engineOneRetrying() == driver.run().retryFlag[0] && window.engineTwoRetrying() == driver.run().retryFlag[1];
    };

    // Engine one failed on the first list; engine two sends the other four.
    ASSERT_TRUE(waitFor([&] { return driver.isWaitingToRetry() && utilityRuns().size() == 5 && done.size() == 4; }));
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(driver.run().retryFlag[0]);
    EXPECT_TRUE(window.engineOneRetrying()) << "engine two's lines cleared engine one's retry label";
    EXPECT_EQ(window.retryLabel, "Retrying...");
    EXPECT_FALSE(window.engineTwoRetrying());
    EXPECT_TRUE(agree());

    clock.advance(10000);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::Success)) << finished.first().text.toStdString();
    EXPECT_EQ(done.size(), 5);
    EXPECT_FALSE(window.retryPending());
    EXPECT_TRUE(agree());
    // Engine one got through its list after the retry: its count starts
    // afresh.
    EXPECT_EQ(driver.run().retryCount[0], 0);
    OlderEngineRetryState::setObserver({});
    Timing::setClock(nullptr);
}

// The Wi-Fi device stage's lists have their own name in the run folder.
TEST_F(OlderEngineDriverTest, TheWifiStagesListsAreNamedApart)
{
    OlderEngineDriver::Setup s = setup(1);
    s.smallFilesStage = true;
    OlderEngineDriver driver(s);
    const QString folder = prepareWithEveryFile(driver);
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(text(folder + "/File_Wifi_4"), files.last());
    EXPECT_FALSE(QFileInfo::exists(folder + "/File_4"));
}

// A wireless drive's set of small files alone: the stage's engine starts a
// second after the run, and its first start names the list it takes.
TEST_F(OlderEngineDriverTest, TheSmallFilesAloneStartOnTheirFirstListAfterThePause)
{
    root.makeDir("/var/log/solvane");
    HVBackupProgressLogger::progressLogger()->closeKeptFiles();
    mode("ok");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    OlderEngineDriver::Setup s = setup(1);
    s.smallFilesStage = true;
    s.twoEngines = false;
    OlderEngineDriver driver(s);
    QList<OlderRunOutcome> finished;
    QStringList done;
    QList<QVariantMap> records;
    QObject::connect(&driver, &OlderEngineDriver::progress, [&records](const QVariantMap &d) {
        if (d.value("fileTransferedStatus") == "Done")
            records << d;
    });
    ASSERT_FALSE(startOnTwoFiles(driver, finished, done).isEmpty());
    waitFor([] { return false; }, 300);
    clock.advance(OlderEngineDriver::kEngineStartPauseMs - 1);
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(utilityRuns().isEmpty()) << "the stage's engine started without its pause";
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] {
        clock.advance(250);
        return finished.size() == 1;
    }, 20000));
    Timing::setClock(nullptr);
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::Success)) << finished.first().text.toStdString();
    const QStringList seen = utilityRuns();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen.first().contains("/OutData_0.txt")) << seen.first().toStdString();
    EXPECT_TRUE(traced("Start Engine 1 ----FireBackupProcessForEngine ForFileCount : File_Wifi_0 "));

    // Written into the temporary folder, nothing is sent yet: a file's
    // bytes count as engine one's once it is on the drive, as its record
    // gave its engine's session then.
    EXPECT_EQ(driver.run().totalTransferredBytes, 0u);
    ASSERT_EQ(records.size(), 2);
    const quint64 first = records.at(0).value(OlderEngineProgress::deliverySessionKey()).toULongLong();
    const quint64 second = records.at(1).value(OlderEngineProgress::deliverySessionKey()).toULongLong();
    EXPECT_GT(second, first);
    driver.deliveryArrived(records.at(1));
    EXPECT_EQ(driver.run().transferred[0], second);
    driver.deliveryArrived(records.at(0));
    EXPECT_EQ(driver.run().totalTransferredBytes, first);
}

// Records of files found in sync are taken one pause apart: an engine's end
// waits until its last record is taken, so the run ends with every file.
TEST_F(OlderEngineDriverTest, AnEnginesEndWaitsForItsInSyncRecordsToBeTaken)
{
    mode("insync");
    OlderEngineDriver driver(setup(3));
    QList<OlderRunOutcome> finished;
    QStringList done;
    ASSERT_FALSE(prepareWithEveryFile(driver).isEmpty());
    listen(driver, finished, done);
    // What the run counted when it ended, as its owner reads it then.
    QStringList doneAtEnd;
    OlderEngineRun atEnd;
    QObject::connect(&driver, &OlderEngineDriver::finished, [&] {
        doneAtEnd = done;
        atEnd = driver.run();
    });
    driver.start();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }, 20000));
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::Success)) << finished.first().text.toStdString();
    doneAtEnd.sort();
    EXPECT_EQ(doneAtEnd, files);
    EXPECT_EQ(atEnd.incSuccessCount, 5);
    EXPECT_EQ(atEnd.syncFilesCountOnTheFly, 5);
    EXPECT_EQ(atEnd.totalSyncSize, 100u + 101 + 102 + 103 + 104);
}

// A wireless drive's backup: the engine through its lists first waits for
// the other, and looks again every 5 seconds; the large files' run ends
// without a line of its own, as the small files' run follows. That run's
// engine keeps the number of engine one's last list for its outputs.
TEST_F(OlderEngineDriverTest, AWifiDrivesEnginesMeetAtTheSmallFilesWhichKeepEngineOnesNumber)
{
    root.makeDir("/var/log/solvane");
    HVBackupProgressLogger::progressLogger()->closeKeptFiles();
    mode("releasesecond");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    OlderEngineDriver::Setup large = setup(1);
    large.smallFilesStageFollows = true;
    OlderEngineDriver first(large);
    // As the backup tells it when small files follow: the job ends there.
    first.setJobEndTracedElsewhere(true);
    QString error;
    ASSERT_TRUE(first.prepare(&error)) << error.toStdString();
    for (int i = 0; i < 3; ++i)
        first.addFile(files[i], QFileInfo(files[i]).size());
    first.finishFeeding();
    QList<OlderRunOutcome> finished;
    QStringList done;
    listen(first, finished, done);
    first.start();
    clock.advance(OlderEngineDriver::kStorageStartGapMs);
    // Only this test's lines: an earlier test's unwritten ones may follow
    // into this file.
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("-- wifi test --"), true);
    auto trace = [this] {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("-- read --"), true);
        const QString all = text(root.file("/var/log/solvane/InteractiveTrace.log"));
        return all.mid(all.lastIndexOf(QStringLiteral("-- wifi test --")));
    };
    const QString waiting = QStringLiteral("processFinishedOfEngine Afer Delay 5 - Enumeration in progress \n");
    // Engine one sends lists 0 and 2 while engine two holds list 1.
    ASSERT_TRUE(waitFor([&] { return utilityRuns().size() == 3 && trace().count(waiting) == 1; }, 20000)) << trace().toStdString();
    clock.advance(5000);
    ASSERT_TRUE(waitFor([&] { return trace().count(waiting) == 2; })) << trace().toStdString();
    EXPECT_TRUE(finished.isEmpty());
    root.writeFile("/tmp/utility-mode.go", "");
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }, 20000));
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::Success)) << finished.first().text.toStdString();
    EXPECT_EQ(first.engineList(0), 2);
    for (const char *line : {"CleanUpSection Normal 5", "CleanUpSection Normal 6", "Start of checkForOperationFinish Normal"})
        EXPECT_FALSE(trace().contains(line)) << line;

    OlderEngineDriver::Setup small = setup(1);
    small.smallFilesStage = true;
    small.twoEngines = false;
    OlderEngineDriver second(small);
    ASSERT_TRUE(second.prepare(&error)) << error.toStdString();
    for (int i = 3; i < 5; ++i)
        second.addFile(files[i], QFileInfo(files[i]).size());
    second.finishFeeding();
    second.continueStage(first.run(), {first.engineList(0), first.engineList(1)});
    listen(second, finished, done);
    second.start();
    // The stage's engine starts a second after the stage begins.
    waitFor([] { return false; }, 300);
    clock.advance(OlderEngineDriver::kEngineStartPauseMs - 1);
    waitFor([] { return false; }, 300);
    EXPECT_EQ(utilityRuns().size(), 3) << "the small files' engine started without its pause";
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }, 20000));
    Timing::setClock(nullptr);
    EXPECT_EQ(int(finished.last().kind), int(OlderRunOutcome::Kind::Success)) << finished.last().text.toStdString();
    const QStringList seen = utilityRuns();
    ASSERT_EQ(seen.size(), 5);
    for (int run = 3; run < 5; ++run)
        EXPECT_TRUE(seen.at(run).contains("/OutData_2.txt")) << seen.at(run).toStdString();
    EXPECT_EQ(trace().count("Start of checkForOperationFinish Normal \n"), 1) << trace().toStdString();
    // The small files are engine one's next lists: it goes on under the
    // number its outputs keep.
    const QString stage = trace().mid(trace().indexOf(QStringLiteral("Engine 1 ended on list 2")));
    const qsizetype next = stage.indexOf(QStringLiteral("VornProcessLoadsharing Backup : LessThan3MB \n"));
    EXPECT_GE(next, 0) << stage.toStdString();
    EXPECT_GT(stage.indexOf(QStringLiteral("ProcessLoadsharing Engine 1 ForFileCount : 2  \n"), next), next) << stage.toStdString();
    EXPECT_FALSE(stage.contains(QStringLiteral("ForFileCount : File_"))) << stage.toStdString();
}

// Engine one's retries run out while engine two still sends: the run ends
// once, as the connection failure, and engine two's end after the clean-up
// only says the job is already ending.
TEST_F(OlderEngineDriverTest, AnEngineEndingAfterTheRetriesRanOutOnlySaysTheJobIsEnding)
{
    ClockedTwoFileRun r(*this, "failfirstholdsecond");
    auto &[clock, driver, finished, done, folder] = r;
    ASSERT_FALSE(folder.isEmpty());
    // Engine two's one run, and engine one's first run and nine retries.
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(waitFor([&] { return utilityRuns().size() == run + 1 && (run == 10 || driver.isWaitingToRetry()); }));
        if (run < 10)
            clock.advance(60000);
    }
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1 && !QFileInfo::exists(folder); }, 15000));
    waitFor([] { return false; }, 300);
    Timing::setClock(nullptr);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::FailWithError));
    EXPECT_EQ(finished.first().text, OlderRunOutcome::connectionFailedText());
    EXPECT_EQ(utilityRuns().size(), 11) << "an engine started after the retries ran out";

    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("end of the test"), true);
    const QString trace = text(root.file("/var/log/solvane/InteractiveTrace.log"));
    const qsizetype spent = trace.indexOf("Engine 1 (Retry count exceeded) Calling cleanup Section RetryCount = 10 \n");
    ASSERT_GE(spent, 0) << trace.right(3000).toStdString();
    const qsizetype ending = trace.indexOf(
        "cleanUpSectionCalledAsRetryCountExceeded is set to YES So returning from processFinishedOfEngine \n", spent);
    EXPECT_GE(ending, 0) << trace.mid(spent, 3000).toStdString();
    EXPECT_EQ(trace.indexOf("-----------------------------ProcessFinished Engine 2", spent), -1)
        << "engine two's end was taken as a normal end";
}

// Engine one is done and engine two still runs when the cancel comes: the
// run ends once, as cancelled, and its folder goes once both have stopped.
TEST_F(OlderEngineDriverTest, ACancelWhileEngineTwoRunsEndsTheRunOnce)
{
    mode("holdsecond");
    OlderEngineDriver driver(setup(1));
    QList<OlderRunOutcome> finished;
    QStringList done;
    const QString folder = startOnTwoFiles(driver, finished, done);
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(waitFor([&] { return utilityRuns().size() == 2 && done.contains(files[0]); }));
    waitFor([] { return false; }, 500);
    ASSERT_TRUE(finished.isEmpty()) << "the run ended with engine two still going";
    driver.cancel();
    driver.cancel();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1 && !QFileInfo::exists(folder); }, 10000));
    waitFor([] { return false; }, 1000);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::Cancel));
    EXPECT_EQ(utilityRuns().size(), 2) << "an engine started after the cancel";
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(OlderEngineDriverTest, ARetriedRestoreEngineKeepsTheRootOfItsOwnList)
{
    mode("failonce");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    OlderEngineDriver driver(onlineRestoreSetup());
    QString error;
    ASSERT_TRUE(driver.prepare(&error));
    driver.addRestoreGroup("/Mac/alpha", {"one"});
    driver.addRestoreGroup("/Mac/beta", {"two"});
    driver.finishFeeding();
    driver.start();
    clock.advance(OlderEngineDriver::kStorageStartGapMs);
    // The other engine took the other root. The two engines start a moment
    // apart, so either may record its run first.
    ASSERT_TRUE(waitFor([&] { return utilityRuns().size() == 2 && driver.isWaitingToRetry(); }));
    const QStringList first = utilityRuns();
    const int alphaRun = first.at(0).contains("alpha") ? 0 : 1;
    ASSERT_TRUE(first.at(alphaRun).contains("alpha")) << first.join('\n').toStdString();
    ASSERT_TRUE(first.at(1 - alphaRun).contains("beta")) << first.join('\n').toStdString();
    ASSERT_FALSE(first.at(1 - alphaRun).contains("alpha")) << first.join('\n').toStdString();
    clock.advance(60000);
    ASSERT_TRUE(waitFor([&] { return utilityRuns().size() == 3; }));
    const QStringList seen = utilityRuns();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_TRUE(seen.at(2).contains("alpha")) << seen.at(2).toStdString();
    EXPECT_FALSE(seen.at(2).contains("beta")) << seen.at(2).toStdString();
    Timing::setClock(nullptr);
}

// A job runner's restore deals its first path to engine 2, and starts each
// engine on the list dealt to it, though engine 2's list is the first
// written (full at three entries, the root marker one of them).
TEST_F(OlderEngineDriverTest, ARunnersRestoreStartsEachEngineOnTheListDealtToIt)
{
    mode("ok");
    OlderEngineDriver::Setup s = onlineRestoreSetup();
    s.listSize = 3;
    s.jobRunner = true;
    s.retry = EngineRetryPolicy::runner();
    OlderEngineDriver driver(s);
    QList<OlderRunOutcome> finished;
    QStringList done;
    listen(driver, finished, done);
    QString error;
    ASSERT_TRUE(driver.prepare(&error)) << error.toStdString();
    driver.addRestorePaths(QStringList{OlderEngineLists::restoreRootMarker()} + files);
    driver.finishFeeding();
    ASSERT_EQ(driver.lists().count(), 4);
    driver.start();
    const QString folder = driver.operationFolder();
    EXPECT_EQ(text(folder + "/SourceB"), files.at(0) + u'\n' + files.at(2));
    EXPECT_EQ(text(folder + "/SourceA"), files.at(1) + u'\n' + files.at(3));
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_EQ(int(finished.first().kind), int(OlderRunOutcome::Kind::Success)) << finished.first().text.toStdString();
    EXPECT_EQ(utilityRuns().size(), 4);
}

// A restore whose engine one is spent while engine two still brings files
// back ends, once engine two is done, by the restore's own line.
TEST_F(OlderEngineDriverTest, ARestoreWithASpentEngineEndsByItsOwnLine)
{
    root.makeDir("/var/log/solvane");
    HVBackupProgressLogger::progressLogger()->closeKeptFiles();
    mode("failfirstfailsecondonce");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    OlderEngineDriver driver(onlineRestoreSetup());
    QList<OlderRunOutcome> finished;
    QStringList done;
    listen(driver, finished, done);
    QString error;
    ASSERT_TRUE(driver.prepare(&error));
    driver.addRestoreGroup("/Mac/alpha", {"f0"});
    driver.addRestoreGroup("/Mac/beta", {"f1"});
    driver.finishFeeding();
    driver.start();
    clock.advance(OlderEngineDriver::kStorageStartGapMs);
    spentEngineEndsTheRun(clock, finished, "CleanUpSection Normal 10");
}

TEST_F(OlderEngineDriverTest, EveryRunEndsWithOneOutcomeAndErrorsCountOnce)
{
    // runner: a run of the job runner, which reads the errors its own way
    // and ends by its own paths (a refused key ends it before any further
    // list, an account stop says the account's message).
    struct Case {
        const char *mode;
        int files;
        bool runner;
        OlderRunOutcome::Kind kind;
        QString text;
        qint64 failures;
        int runs;
    };
    using K = OlderRunOutcome::Kind;
    const Case cases[] = {
        {"slowerror", 1, false, K::FailWithError, "", 1, 1},
        {"code", 1, false, K::FailWithError, "The backup utility ended with error code 7.", 0, 1},
        // The utility's own error decides, whatever status it ended with.
        {"mismatch", 1, false, K::FailWithError, "Error: Protocol version mismatch.", 0, 1},
        {"mismatchcode", 1, false, K::FailWithError, "Error: Protocol version mismatch.", 0, 1},
        {"critical", 1, false, K::FailWithError, "Error: Account has been cancelled", 0, 1},
        {"ok", 0, false, K::FailWithError, OlderRunOutcome::emptySetText(), 0, 0},
        {"badkey", 3, true, K::FailWithError, "[Unable to continue the backup operation. Reason : encryption verification failed]", 0, 2},
        {"critical", 3, true, K::FailWithError, "Unable to connect to the server.\nReason: Account 'u' has been canceled.", 0, 2},
        {"slowerror", 3, true, K::FailWithError, "", 1, 3},
        {"code", 3, true, K::FailWithError, "The backup utility ended with error code 7.", 0, 3},
        {"ok", 3, true, K::Success, "", 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.runner ? " (runner)" : ""));
        mode(c.mode);
        QFile::remove(runs);
        OlderEngineDriver::Setup s = setup(1);
        if (c.runner) {
            s.retry = EngineRetryPolicy::runner();
            s.jobRunner = true;
        }
        OlderEngineDriver driver(s);
        QString error;
        ASSERT_TRUE(driver.prepare(&error));
        for (int i = 0; i < c.files; ++i)
            driver.addFile(files.at(i), 100 + i);
        driver.finishFeeding();
        QList<OlderRunOutcome> finished;
        QObject::connect(&driver, &OlderEngineDriver::finished, [&](const OlderRunOutcome &o) { finished << o; });
        driver.start();
        ASSERT_TRUE(waitFor([&] { return finished.size() > 0; }, 15000));
        waitFor([] { return false; }, 300);
        ASSERT_EQ(finished.size(), 1);
        const auto outcome = finished.first();
        EXPECT_EQ(int(outcome.kind), int(c.kind));
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(driver.run().failureCount, c.failures);
        EXPECT_EQ(utilityRuns().size(), c.runs);
    }
}

// The utility's output grows a line past the cap and never ends it: the
// driver holds none of it, stops the engines, and the run fails with the
// reason as a failed entry and a line of the session's log.
TEST_F(OlderEngineDriverTest, AnOutputLinePastTheCapStopsTheEnginesWithTheReason)
{
    mode("longline");
    OlderEngineDriver driver(setup(1));
    QString error;
    ASSERT_TRUE(driver.prepare(&error)) << error.toStdString();
    driver.addFile(files.at(0), 100);
    driver.finishFeeding();
    QList<OlderRunOutcome> finished;
    QStringList failed, sessionLines;
    QObject::connect(&driver, &OlderEngineDriver::finished, [&](const OlderRunOutcome &o) { finished << o; });
    QObject::connect(&driver, &OlderEngineDriver::fileError, [&](const QString &message, const QString &) { failed << message; });
    QObject::connect(&driver, &OlderEngineDriver::sessionLine, [&](const QString &line) { sessionLines << line; });
    driver.start();
    ASSERT_TRUE(waitFor([&] { return finished.size() > 0; }, 30000)) << "the held engine was never stopped";
    ASSERT_EQ(finished.size(), 1);
    EXPECT_NE(int(finished.first().kind), int(OlderRunOutcome::Kind::Success));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.value(0).contains(LineCarry::tooLongText())) << failed.join('|').toStdString();
    EXPECT_TRUE(sessionLines.join('|').contains(LineCarry::tooLongText())) << sessionLines.join('|').toStdString();
}

// A classic run's retry falls due while paused: the restart waits for the
// resume, so the paused throttle never reaches rsync as a rate.
// The classic utility of a run (not the job runner's) has one error file
// per engine, made afresh at each start and gone once read, and no
// numbered record or error files; an engine that ends while the walk still
// goes on looks again for its next list 5 s later.
TEST_F(OlderEngineDriverTest, AClassicEngineHasItsOwnErrorFileAndWaitsForTheWalk)
{
    root.makeDir("/var/log/solvane");
    HVBackupProgressLogger::progressLogger()->closeKeptFiles();
    mode("ok");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    std::unique_ptr<OlderEngineDriver> driver = classicDriver(1);
    QString error;
    ASSERT_TRUE(driver->prepare(&error)) << error.toStdString();
    const QString folder = driver->operationFolder();
    // Three files, a batch of more than two lists' worth that the classic
    // deal writes whole: a list each, engine 2 taking the first; the walk
    // has not ended.
    driver->addFile(files[0], 100);
    driver->addFile(files[1], 101);
    driver->addFile(files[2], 102);
    QList<OlderRunOutcome> finished;
    QObject::connect(driver.get(), &OlderEngineDriver::finished, [&](const OlderRunOutcome &o) { finished << o; });
    const QString traceFile = root.file("/var/log/solvane/InteractiveTrace.log");
    auto traced = [&](const char *line) {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("read"), true);
        return text(traceFile).count(QLatin1String(line));
    };
    driver->start();
    // The second engine's first start follows the first's after a pause.
    clock.advance(OlderEngineDriver::kStorageStartGapMs);
    ASSERT_TRUE(waitFor([&] { return traced("processFinishedOfEngine Afer Delay 5 - Enumeration in progress") == 2; }, 20000))
        << text(traceFile).right(3000).toStdString();
    const QStringList engineRuns = utilityRuns().filter("--files-from=");
    ASSERT_EQ(engineRuns.size(), 3);
    for (const QString &run : engineRuns) {
        const QString expected = run.contains("/SourceA") ? folder + "/ErrorA" : folder + "/ErrorB";
        EXPECT_TRUE(run.contains("--e=" + expected + ' ')) << run.toStdString();
    }
    EXPECT_TRUE(QDir(folder).entryList({"ErrorA", "ErrorB", "ErrorData_*", "OutData_*"}, QDir::Files).isEmpty())
        << QDir(folder).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_TRUE(finished.isEmpty());

    // The walk ends; the next look finds no list left and the run ends.
    driver->finishFeeding();
    clock.advance(OlderEngineDriver::kNextListRecheckMs);
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }, 10000));
    EXPECT_EQ(finished.size(), 1);
    driver.reset();
    Timing::setClock(nullptr);
}

// A classic restore whose engine 1 spends its retries while engine 2 got
// all of its list fails with the connection text: engine 1's files were not
// fetched, which a success would hide. A stop of a restore names it so.
TEST_F(OlderEngineDriverTest, AClassicRestoreWithOneEnginesRetriesSpentFailsAndItsStopIsNamed)
{
    root.makeDir("/var/log/solvane");
    HVBackupProgressLogger::progressLogger()->closeKeptFiles();
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    auto engineRuns = [&] { return utilityRuns().filter("--files-from="); };
    const QString traceFile = root.file("/var/log/solvane/InteractiveTrace.log");
    auto runRestore = [&](const char *m, QList<OlderRunOutcome> &finished) {
        mode(m);
        auto driver = classicDriver(950, true);
        QString error;
        EXPECT_TRUE(driver->prepare(&error)) << error.toStdString();
        // f0 goes to engine 2, f1 to engine 1.
        driver->addRestoreGroup("/Mac/home/u", {"f0.txt", "f1.txt"});
        driver->finishFeeding();
        QObject::connect(driver.get(), &OlderEngineDriver::finished, [&](const OlderRunOutcome &o) { finished << o; });
        driver->start();
        return driver;
    };

    QList<OlderRunOutcome> spent;
    {
        auto driver = runRestore("rsyncfailf1", spent);
        for (int i = 0; i < 40 && spent.isEmpty(); ++i) {
            const qsizetype before = engineRuns().size();
            waitFor([&] { return !spent.isEmpty() || engineRuns().size() > before; }, 5000);
            waitFor([] { return false; }, 200);
            clock.advance(60000);
        }
        ASSERT_EQ(spent.size(), 1);
        EXPECT_EQ(spent.first().kind, OlderRunOutcome::Kind::FailWithError);
        EXPECT_TRUE(spent.first().text.contains(OlderRunOutcome::connectionFailedText())) << spent.first().text.toStdString();
        // Engine 2 fetched its list once; engine 1 tried its own again and again.
        EXPECT_EQ(engineRuns().filter("/SourceB").size(), 1);
        EXPECT_GE(engineRuns().filter("/SourceA").size(), 10);
    }

    QList<OlderRunOutcome> stopped;
    const qsizetype before = engineRuns().size();
    auto driver = runRestore("hold", stopped);
    ASSERT_TRUE(waitFor([&] { return engineRuns().size() == before + 2; }, 10000));
    driver->cancel();
    ASSERT_TRUE(waitFor([&] { return !stopped.isEmpty(); }, 20000));
    EXPECT_EQ(stopped.first().kind, OlderRunOutcome::Kind::Cancel);
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("end of the test"), true);
    EXPECT_TRUE(text(traceFile).contains("Start of CancelRestoreProcess: ")) << text(traceFile).right(2000).toStdString();
    driver.reset();
    Timing::setClock(nullptr);
}

TEST_F(OlderEngineDriverTest, AClassicRestartDueWhilePausedWaitsForTheResume)
{
    writePreferences({{"BandwidthThrottleKey", 40}});
    mode("rsyncfail");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    std::unique_ptr<OlderEngineDriver> driver = classicDriver(950);
    QString error;
    ASSERT_TRUE(driver->prepare(&error)) << error.toStdString();
    driver->addFile(files.first(), 100);
    driver->finishFeeding();
    QList<OlderRunOutcome> finished;
    QObject::connect(driver.get(), &OlderEngineDriver::finished, [&](const OlderRunOutcome &o) { finished << o; });
    // The runs that make the machine's folder carry no list.
    int retrying = 0;
    QObject::connect(driver.get(), &OlderEngineDriver::retrying, [&] { ++retrying; });
    auto engineRuns = [&] { return utilityRuns().filter("--files-from="); };
    driver->start();
    ASSERT_TRUE(waitFor([&] { return engineRuns().size() == 1; }));
    // The failed run ends and its retry is scheduled a minute on.
    waitFor([] { return false; }, 1000);

    driver->pause(true);
    mode("ok");
    clock.advance(60000);
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(retrying, 1) << "the retry did not fall due";
    EXPECT_EQ(engineRuns().size(), 1) << "the restart started while paused";

    driver->pause(false);
    ASSERT_TRUE(waitFor([&] { return engineRuns().size() == 2; }, 5000));
    const QString restart = engineRuns().last();
    EXPECT_TRUE(restart.contains("--relative --bwlimit=13106")) << restart.toStdString();
    EXPECT_FALSE(restart.contains("--bwlimit=-")) << restart.toStdString();

    driver->cancel();
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }, 10000));
    EXPECT_EQ(finished.size(), 1);
    driver.reset();
    Timing::setClock(nullptr);
}

} // namespace

// The files left of a set with files found in sync: the set's count when
// known (raised to the files handed over so far), else those handed over;
// a count gone below zero is traced and shown as none left.
TEST_F(OlderEngineDriverTest, TheFilesLeftOfASetWithFilesInSync)
{
    root.makeDir("/var/log/solvane");
    HVBackupProgressLogger::progressLogger()->closeKeptFiles();
    OlderEngineDriver::Setup s = setup(950);
    s.kind = OlderEngineRun::Kind::OnlineBackup;
    s.pieces.run = OlderEngineCommandLine::Run::OnlineBackup;
    // The job runner's deal writes what each hand-over dealt.
    s.jobRunner = true;
    OlderEngineDriver driver(s);
    QString error;
    ASSERT_TRUE(driver.prepare(&error)) << error.toStdString();
    // Three files listed and two in sync: five handed over.
    for (int i = 0; i < 3; ++i)
        driver.addFile(files[i], 100 + i);
    driver.endBatch();
    driver.addInSync(2, 207);
    const struct {
        qint64 setFiles;
        const char *remaining;
    } cases[] = {{0, "4"}, {0, "3"}, {9, "6"}};
    int completed = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setFiles);
        const QVariantMap d = driver.fileInSync(files[3], 103, true, c.setFiles);
        EXPECT_EQ(d.value("dedupCompletedFiles").toString(), QString::number(++completed));
        EXPECT_EQ(d.value("dedupRemainingFiles").toString(), QLatin1String(c.remaining));
    }
    // More shown done than the five handed over: none left, and why.
    const QVariantMap d = [&] {
        QVariantMap last;
        for (int i = 0; i < 3; ++i)
            last = driver.fileInSync(files[4], 104, true, 0);
        return last;
    }();
    EXPECT_EQ(d.value("dedupRemainingFiles").toString(), QLatin1String("0"));
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("-- read --"), true);
    const QString trace = text(root.file("/var/log/solvane/DaemonTrace.log"));
    EXPECT_TRUE(trace.contains("In Synch Remaining file count is -ve -1 ")) << trace.toStdString();
    EXPECT_TRUE(trace.contains("In Synch Possible -ve count case mTotalFileCount 0| totaFileCount :5 | mSuccessCount : 0 | "
                               "fileInSyncCount:6"))
        << trace.toStdString();
}
