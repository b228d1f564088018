// The deduplicating sort and link step of an online backup on the older
// job path, with a scripted utility: the service's dedup check decides what
// goes up; a link run that hangs, is stopped, fails or answers only part of
// its list must end the step once, with a reason; lists hold at most 1,000
// lines.
#include "older/OlderDedupLinks.h"
#include "platform/Timing.h"

#include "EventLoopWait.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace {

class OlderDedupLinksTest : public ::testing::Test {
protected:
    // A utility that runs the shell text: $OUT is its output file.
    QString utility(const QByteArray &body, const QByteArray &check = "") const
    {
        const QString path = root.file("/usr/lib/solvane/fake-dedup");
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --o=*) OUT=\"${a#--o=}\";; --files-from=*) LIST=\"${a#--files-from=}\";; esac; done\n");
        // The seek-id run ("--create-chk") names each listed path's seek
        // ids after its file name, and counts its runs.
        f.write("case \" $* \" in *' --create-chk '*) echo >> \"$0.seeks\"; { cat \"$LIST\"; echo; } | while IFS= read -r l; do "
                "[ -n \"$l\" ] || continue; b=\"${l##*/}\"; printf '%s:NA$0$0$f-%s$d$p-%s\\n' \"$l\" \"$b\" \"$b\"; done > \"$OUT\"; "
                "exit 0;; esac\n");
        // The dedup check of the contents (its list "checksumLink<n>.txt")
        // answers $CHECK (FAILURE unless set) for every line, and counts its
        // runs; the one over a link list runs the body.
        f.write("case \" $* \" in *' --dedup-check '*checksumLink*) echo >> \"$0.checks\"; " + check + "\n"
                "{ cat \"$LIST\"; echo; } | while IFS= read -r l; do [ -n \"$l\" ] || continue; p=\"${l%%:*}\"; c=\"${l#*:}\"; "
                "c=\"${c%%\\$*}\"; printf '<item fname=\"%s\" checksum=\"%s\" status=\"%s\" pad=\"..............................\" />\\n' "
                "\"$p\" \"$c\" \"${CHECK:-FAILURE}\"; done > \"$OUT\"; exit 0;; esac\necho >> \"$0.links\"\n");
        f.write(body);
        f.close();
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }
    QString file(const QString &name, const QByteArray &content) const
    {
        const QString path = root.file("/home/ann/" + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // Runs the step over three files of one content: one upload, two links.
    OlderDedupLinks::Outcome run(const QByteArray &script, qint64 limitMs, bool cancelSoon = false)
    {
        OlderDedupLinks::Setup setup;
        setup.executable = utility(script);
        setup.operationBase = root.file("/var/lib/solvane/older-runs");
        setup.deviceId = "dev";
        setup.user = "ann@example.com";
        setup.server = "127.0.0.1";
        setup.linkRunLimitMs = limitMs;
        OlderDedupLinks links(setup, nullptr);
        const QList<OlderDedupLinks::File> up =
            links.sort({{file("a.txt", "same"), 4}, {file("b.txt", "same"), 4}, {file("c/d.txt", "same"), 4}});
        EXPECT_EQ(up.size(), 1);
        EXPECT_EQ(links.linkCount(), 2);
        int ends = 0;
        OlderDedupLinks::Outcome outcome;
        QObject::connect(&links, &OlderDedupLinks::finished, [&](const OlderDedupLinks::Outcome &o) {
            ++ends;
            outcome = o;
        });
        links.run();
        if (cancelSoon) {
            waitFor([&] { return false; }, 300);
            links.cancel();
        }
        EXPECT_TRUE(waitFor([&] { return ends > 0; }, 20000));
        waitFor([&] { return false; }, 200);
        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(links.isRunning());
        return outcome;
    }

    TestRoot root;
};

// A record line of the link run for each list line's path (the list has
// no line feed after its last line).
const QByteArray kRecords =
    "{ cat \"$LIST\"; echo; } | while IFS= read -r l; do [ -n \"$l\" ] || continue; p=\"${l%%:*}\"; c=\"${l#*:}\"; c=\"${c%%\\$*}\"; "
    "[ -n \"$NOSUM\" ] && c=''; printf '<item fname=\"%s\" checksum=\"%s\" status=\"%s\" fileSize=\"4\" pad=\"..........\" />\\n' "
    "\"$p\" \"$c\" \"$STATUS\"; done > \"$OUT\"\n";

// Makes the links and waits for their one end; none when it never came.
std::optional<OlderDedupLinks::Outcome> runLinks(OlderDedupLinks &links)
{
    std::optional<OlderDedupLinks::Outcome> ended;
    QObject::connect(&links, &OlderDedupLinks::finished, [&](const OlderDedupLinks::Outcome &o) { ended = o; });
    links.run();
    waitFor([&] { return ended.has_value(); }, 20000);
    return ended;
}

TEST_F(OlderDedupLinksTest, EndsOnceWithTheOutcomeOfTheLinkRun)
{
    struct Case {
        const char *name;
        QByteArray script;
        qint64 limitMs;
        bool cancel;
        bool ok;
        bool cancelled;
        const char *reason;
    } cases[] = {
        {"all linked", "STATUS=SUCCESS\n" + kRecords, 20000, false, true, false, ""},
        {"in sync counts as linked", "STATUS='FILE IN SYNC'\n" + kRecords, 20000, false, true, false, ""},
        {"a target the service lacks", "STATUS='TARGET NOT FOUND'\n" + kRecords, 20000, false, false, false, "TARGET NOT FOUND"},
        {"no answer for a line", "STATUS=SUCCESS\n" + kRecords + "sed -i '1d' \"$OUT\"\n", 20000, false, false, false,
         "1 of 2 files were not made"},
        {"an answer naming no checksum is no answer", "STATUS=SUCCESS NOSUM=1\n" + kRecords, 20000, false, false, false,
         "2 of 2 files were not made"},
        {"a failed run", "echo 'svvorn error: refused' ; exit 3\n", 20000, false, false, false, "ended with 3"},
        {"a hanging run is bounded", "exec sleep 60\n", 500, false, false, false, "did not end within"},
        {"a stop", "exec sleep 60\n", 60000, true, false, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OlderDedupLinks::Outcome o = run(c.script, c.limitMs, c.cancel);
        EXPECT_EQ(o.ok, c.ok) << o.reason.toStdString();
        EXPECT_EQ(o.cancelled, c.cancelled);
        EXPECT_TRUE(o.reason.contains(QLatin1String(c.reason))) << o.reason.toStdString();
        // The run's folder with its list goes with the step.
        EXPECT_TRUE(QDir(root.file("/var/lib/solvane/older-runs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST_F(OlderDedupLinksTest, WithoutCopiesNothingRuns)
{
    OlderDedupLinks::Setup setup;
    setup.executable = utility("touch \"$0.ran\"\n");
    setup.operationBase = root.file("/var/lib/solvane/older-runs");
    OlderDedupLinks links(setup, nullptr);
    EXPECT_EQ(links.sort({{file("a.txt", "one"), 3}, {file("b.txt", "two"), 3}}).size(), 2);
    int ends = 0;
    QObject::connect(&links, &OlderDedupLinks::finished, [&](const OlderDedupLinks::Outcome &o) {
        ++ends;
        EXPECT_TRUE(o.ok);
    });
    links.run();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(QFileInfo::exists(setup.executable + ".links"));
}

// A content whose upload failed is on the server nowhere: its copies are
// not linked to it (the link run is not even started for them) and count
// as failed, while the copies of a content that went up are linked.
TEST_F(OlderDedupLinksTest, CopiesOfAFailedUploadAreNotLinkedAndCountFailed)
{
    OlderDedupLinks::Setup setup;
    setup.executable = utility("STATUS=SUCCESS\n" + kRecords);
    setup.operationBase = root.file("/var/lib/solvane/older-runs");
    setup.deviceId = "dev";
    setup.user = "ann@example.com";
    setup.server = "127.0.0.1";
    OlderDedupLinks links(setup, nullptr);
    const QString failed = file("a.txt", "one"), kept = file("c.txt", "two");
    const QList<OlderDedupLinks::File> up =
        links.sort({{failed, 3}, {file("b.txt", "one"), 3}, {kept, 3}, {file("d.txt", "two"), 3}});
    ASSERT_EQ(up.size(), 2);
    ASSERT_EQ(links.linkCount(), 2);
    links.setFailedUploads({failed});
    const std::optional<OlderDedupLinks::Outcome> ended = runLinks(links);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->ok) << ended->reason.toStdString();
    EXPECT_EQ(links.linkedPaths(), QStringList{root.file("/home/ann/d.txt")});
    EXPECT_EQ(links.failedCount(), 1);
    EXPECT_EQ(links.linkCount(), 2);
}

qsizetype lineCount(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
}

QString checksumOfSame() { return QString::fromLatin1(QCryptographicHash::hash("same", QCryptographicHash::Md5).toHex()); }

TEST_F(OlderDedupLinksTest, TheServicesDedupCheckDecidesWhatGoesUp)
{
    struct Case {
        const char *name;
        QByteArray check;
        qsizetype up, checked, inSync;
    } cases[] = {
        {"the service holds the content elsewhere", "CHECK=SUCCESS", 0, 1, 0},
        {"the service holds it at the path", "CHECK='FILE IN SYNC'", 0, 0, 1},
        {"the service lacks it", "CHECK=FAILURE", 1, 0, 0},
        {"a failed check sends it up", "echo 'svvorn error: refused' >&2; exit 3", 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OlderDedupLinks::Setup setup;
        setup.executable = utility("", c.check);
        setup.operationBase = root.file("/var/lib/solvane/older-runs");
        OlderDedupLinks links(setup, nullptr);
        const QList<OlderDedupLinks::File> up =
            links.sort({{file("a.txt", "same"), 4}, {file("b.txt", "same"), 4}, {file("c.txt", "other"), 5}});
        // The other content is asked about in the same list and answered
        // alike; each content's further copies wait for a link.
        EXPECT_EQ(up.size(), 2 * c.up);
        EXPECT_EQ(links.checkedCount(), 2 * c.checked);
        EXPECT_EQ(links.inSyncCount(), 2 * c.inSync);
        EXPECT_EQ(links.linkCount(), 1);
        EXPECT_EQ(lineCount(setup.executable + ".checks"), 1);
        // Uploads that failed: the copy held back is counted failed, and no
        // link is tried.
        links.abandon();
        EXPECT_EQ(links.failedCount(), 1);
        EXPECT_EQ(lineCount(setup.executable + ".links"), 0);
        QFile::remove(setup.executable + ".checks");
    }
}

// Each line names its file by the time the read that hashed it found (never
// a second look at the path) and by the seek ids the utility gives its path.
TEST_F(OlderDedupLinksTest, ListsNameEachFileByItsReadTimeAndTheUtilitysSeekIds)
{
    OlderDedupLinks::Setup setup;
    setup.executable = utility("", "cp \"$LIST\" \"$0.checklist\"; CHECK=SUCCESS");
    setup.operationBase = root.file("/var/lib/solvane/older-runs");
    OlderDedupLinks links(setup, nullptr);
    const QString a = file("a.txt", "same"), b = file("b.txt", "same");
    const qint64 when = 1577934245; // 2020-01-02 03:04:05 UTC
    for (const QString &path : {a, b}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(when), QFileDevice::FileModificationTime));
    }
    links.sort({{a, 4}, {b, 4}});
    ASSERT_EQ(lineCount(setup.executable + ".seeks"), 1);
    QFile list(setup.executable + ".checklist");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QString time = QString::number(when).rightJustified(20, u'0'), size = QStringLiteral("4").rightJustified(20, u'0');
    EXPECT_EQ(QString::fromUtf8(list.readAll()).trimmed(),
              QStringLiteral("%1:%2$%3$%4$f-a.txt$d$p-a.txt").arg(a, checksumOfSame(), time, size));
    EXPECT_EQ(links.linkLines(), QStringList{QStringLiteral("%1:%2$%3$%4$f-b.txt$d$p-b.txt").arg(b, checksumOfSame(), time, size)});
}

// A check or link run that fails to look the server up or meets a network
// failure is run again (at most three times), with the server named by its
// address after a failed lookup and on the retry port; other failures are not.
TEST_F(OlderDedupLinksTest, ChecksAndLinkRunsAreTriedAgainAfterALookupOrNetworkFailure)
{
    // The account at a server that has a name and an address.
    const auto atServer = [this](OlderDedupLinks::Setup &setup) {
        setup.operationBase = root.file("/var/lib/solvane/older-runs");
        setup.user = "ann";
        setup.server = "vault";
        setup.serverIP = "10.0.0.7";
        setup.port = "443";
    };
    struct Case {
        const char *name;
        QByteArray error;
        int failures;     // runs that fail before one succeeds
        int checkRuns;    // dedup checks made
        bool checked;     // the check's answer was taken
        const char *retried; // what the last run named
    } cases[] = {
        {"a failed lookup", "svvorn: getaddrinfo: vault: Name or service not known", 1, 2, true, "ann@10.0.0.7::home/"},
        {"a network failure", "Network is unreachable", 1, 2, true, "--port=4437"},
        {"a lookup that keeps failing", "svvorn: getaddrinfo: vault: Name or service not known", 9, 4, false, "ann@10.0.0.7::home/"},
        {"another failure", "svvorn error: refused", 1, 1, false, "ann@vault::home/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OlderDedupLinks::Setup setup;
        const QByteArray failing = "n=$(cat \"$0.runs\" 2>/dev/null | wc -l); echo >> \"$0.runs\"; echo \"$*\" > \"$0.args\"; "
                                   "if [ \"$n\" -lt " + QByteArray::number(c.failures) + " ]; then echo '" + c.error + "' >&2; exit 10; fi; ";
        setup.executable = utility("", failing + "CHECK=SUCCESS");
        atServer(setup);
        OlderDedupLinks links(setup, nullptr);
        links.sort({{file("a.txt", "same"), 4}});
        EXPECT_EQ(lineCount(setup.executable + ".checks"), c.checkRuns);
        EXPECT_EQ(links.checkedCount(), c.checked ? 1 : 0);
        QFile args(setup.executable + ".args");
        ASSERT_TRUE(args.open(QIODevice::ReadOnly));
        EXPECT_TRUE(args.readAll().contains(c.retried));
        for (const char *suffix : {".checks", ".runs", ".args", ".seeks"})
            QFile::remove(setup.executable + suffix);
    }
    // A link run, the same way: its first run fails to look the server up.
    OlderDedupLinks::Setup setup;
    setup.executable = utility("n=$(cat \"$0.linkruns\" 2>/dev/null | wc -l); echo >> \"$0.linkruns\"; "
                               "if [ \"$n\" -lt 1 ]; then echo 'svvorn: getaddrinfo: vault: Name or service not known' >&2; exit 10; fi\n"
                               "STATUS=SUCCESS\n" + kRecords);
    atServer(setup);
    OlderDedupLinks links(setup, nullptr);
    links.sort({{file("a.txt", "same"), 4}, {file("b.txt", "same"), 4}});
    ASSERT_EQ(links.linkCount(), 1);
    const std::optional<OlderDedupLinks::Outcome> ended = runLinks(links);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->ok) << ended->reason.toStdString();
    EXPECT_EQ(lineCount(setup.executable + ".linkruns"), 2);
    EXPECT_EQ(links.linkedCount(), 1);
}

TEST_F(OlderDedupLinksTest, AFailedCheckCanEndTheSortWithItsFilesCountedFailed)
{
    // A check that ends with an error, and one whose utility never starts
    // (which leaves no error text and must not read as an empty answer).
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "the utility does not start" : "the check fails");
        OlderDedupLinks::Setup setup;
        setup.executable = missing ? root.file("/no/such/utility") : utility("", "echo 'svvorn error: refused' >&2; exit 3");
        setup.operationBase = root.file("/var/lib/solvane/older-runs");
        setup.failedCheckEndsRun = true;
        OlderDedupLinks links(setup, nullptr);
        const QList<OlderDedupLinks::File> up =
            links.sort({{file("a.txt", "same"), 4}, {file("b.txt", "same"), 4}, {file("c.txt", "other"), 5}});
        EXPECT_TRUE(up.isEmpty());
        EXPECT_EQ(links.checkFailedCount(), 3);
        EXPECT_TRUE(links.checkFailure().contains("dedup check")) << links.checkFailure().toStdString();
    }
}

TEST_F(OlderDedupLinksTest, ChecksAndLinksGoInListsOfAThousand)
{
    OlderDedupLinks::Setup setup;
    setup.executable = utility("STATUS=SUCCESS\n" + kRecords);
    setup.operationBase = root.file("/var/lib/solvane/older-runs");
    setup.linkRunLimitMs = 60000;
    OlderDedupLinks links(setup, nullptr);
    QList<OlderDedupLinks::File> files;
    // 1,001 contents, the first with 1,001 further copies.
    for (int i = 0; i < 1001; ++i)
        files.append({file(QStringLiteral("distinct/%1.txt").arg(i), QByteArray::number(i)), 1});
    for (int i = 0; i < 1001; ++i)
        files.append({file(QStringLiteral("copies/%1.txt").arg(i), "0"), 1});
    EXPECT_EQ(links.sort(files).size(), 1001);
    EXPECT_EQ(links.checkRuns(), 2);
    EXPECT_EQ(links.linkCount(), 1001);
    int ends = 0;
    QObject::connect(&links, &OlderDedupLinks::finished, [&](const OlderDedupLinks::Outcome &o) {
        ++ends;
        EXPECT_TRUE(o.ok) << o.reason.toStdString();
    });
    links.run();
    ASSERT_TRUE(waitFor([&] { return ends > 0; }, 30000));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(lineCount(setup.executable + ".links"), 2);
    EXPECT_EQ(links.linkedCount(), 1001);
    EXPECT_EQ(links.failedCount(), 0);
}

// Copies of a content the service holds join the link queue a thousand at
// a time while the set is sorted, and run before the uploads end; fewer
// wait for the links after the uploads. A copy such a run cannot link goes
// up after the links.
TEST_F(OlderDedupLinksTest, AThousandCopiesOfAHeldContentAreLinkedAtOnce)
{
    struct Case {
        int copies;
        const char *status;
        qsizetype relisted, duringSort, inAll;
    } cases[] = {
        {999, "SUCCESS", 0, 0, 1},
        {1000, "SUCCESS", 0, 1, 1},
        {1500, "SUCCESS", 0, 1, 2},
        {1000, "FAILURE", 1000, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 copies, %2").arg(c.copies).arg(c.status).toStdString());
        OlderDedupLinks::Setup setup;
        setup.executable = utility(QByteArray("STATUS=") + c.status + "\n" + kRecords, "CHECK=SUCCESS");
        setup.operationBase = root.file("/var/lib/solvane/older-runs");
        setup.linkRunLimitMs = 60000;
        OlderDedupLinks links(setup, nullptr);
        QList<OlderDedupLinks::File> files{{file("held.txt", "held"), 4}};
        for (int i = 0; i < c.copies; ++i)
            files.append({file(QStringLiteral("copies/%1.txt").arg(i), "held"), 4});
        EXPECT_EQ(links.sort(files).size(), 0);
        EXPECT_EQ(links.checkedCount(), 1);
        EXPECT_EQ(links.linkCount(), c.copies);
        // The full lists run without waiting for run(), which ends them.
        int ends = 0;
        OlderDedupLinks::Outcome outcome;
        QObject::connect(&links, &OlderDedupLinks::finished, [&](const OlderDedupLinks::Outcome &o) {
            ++ends;
            outcome = o;
        });
        if (c.duringSort > 0)
            EXPECT_TRUE(waitFor([&] { return !links.isRunning() && lineCount(setup.executable + ".links") == c.duringSort; }, 30000));
        else
            waitFor([&] { return false; }, 300);
        EXPECT_EQ(lineCount(setup.executable + ".links"), c.duringSort);
        EXPECT_EQ(ends, 0);
        links.run();
        ASSERT_TRUE(waitFor([&] { return ends > 0; }, 30000));
        EXPECT_EQ(lineCount(setup.executable + ".links"), c.inAll);
        EXPECT_EQ(outcome.uploads.size(), c.relisted);
        if (QLatin1String(c.status) == QLatin1String("SUCCESS")) {
            EXPECT_EQ(links.linkedCount(), c.copies);
            EXPECT_EQ(links.failedCount(), 0);
        }
        for (const char *suffix : {".links", ".checks", ".seeks"})
            QFile::remove(setup.executable + suffix);
        QDir(root.file("/home/ann/copies")).removeRecursively();
    }
}

// The link runs go one at a time, whatever queued their lists: those of
// held contents queued while the set is sorted, and those made after the
// uploads. Each run holds a lock folder while it works; a run that finds
// it taken was started beside another.
TEST_F(OlderDedupLinksTest, OneLinkRunAtATime)
{
    const QByteArray oneAtATime = "mkdir \"$0.running\" 2>/dev/null || echo >> \"$0.overlaps\"\nsleep 0.2\nSTATUS=SUCCESS\n" + kRecords
                                  + "rmdir \"$0.running\" 2>/dev/null\n";
    struct Case {
        const char *name;
        const char *check; // the dedup check's answer
        int copies;
        bool queuedDuringSort;
        qsizetype runs;
    } cases[] = {
        {"copies of a sent content", "", 4500, false, 5},
        {"copies of held contents", "CHECK=SUCCESS", 3500, true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OlderDedupLinks::Setup setup;
        setup.executable = utility(oneAtATime, c.check);
        setup.operationBase = root.file("/var/lib/solvane/older-runs");
        setup.linkRunLimitMs = 60000;
        OlderDedupLinks links(setup, nullptr);
        QList<OlderDedupLinks::File> files{{file("first.txt", "shared"), 6}};
        for (int i = 0; i < c.copies; ++i)
            files.append({file(QStringLiteral("copies/%1.txt").arg(i), "shared"), 6});
        links.sort(files);
        ASSERT_EQ(links.linkCount(), c.copies);
        // The held lists start before run(); run() queues its own behind
        // those still waiting.
        if (c.queuedDuringSort)
            ASSERT_TRUE(waitFor([&] { return lineCount(setup.executable + ".links") >= 1; }, 30000));
        const std::optional<OlderDedupLinks::Outcome> outcome = runLinks(links);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->ok) << outcome->reason.toStdString();
        EXPECT_EQ(lineCount(setup.executable + ".links"), c.runs);
        EXPECT_FALSE(QFileInfo::exists(setup.executable + ".overlaps")) << lineCount(setup.executable + ".overlaps") << " overlaps";
        EXPECT_EQ(links.linkedCount(), c.copies);
        EXPECT_EQ(links.failedCount(), 0);
        for (const char *suffix : {".links", ".checks", ".seeks", ".overlaps"})
            QFile::remove(setup.executable + suffix);
        QDir(root.file("/home/ann/copies")).removeRecursively();
    }
}

// An account of the first kind gives the service 2 s after each answered
// check list; other sorts do not wait.
TEST_F(OlderDedupLinksTest, AFirstKindSortPacesItsChecks)
{
    for (const bool pace : {false, true}) {
        SCOPED_TRACE(pace ? "paced" : "not paced");
        OlderDedupLinks::Setup setup;
        setup.executable = utility("", "CHECK=FAILURE");
        setup.operationBase = root.file("/var/lib/solvane/older-runs");
        setup.paceChecks = pace;
        OlderDedupLinks links(setup, nullptr);
        QList<OlderDedupLinks::File> files;
        // 1,001 contents: two lists.
        for (int i = 0; i < 1001; ++i)
            files.append({file(QStringLiteral("paced/%1.txt").arg(i), QByteArray::number(i)), 1});
        Timing::FakeClock fake;
        Timing::setClock(&fake);
        const qint64 before = Timing::monotonicMs();
        EXPECT_EQ(links.sort(files).size(), 1001);
        const qint64 waited = Timing::monotonicMs() - before;
        Timing::setClock(nullptr);
        EXPECT_EQ(links.checkRuns(), 2);
        EXPECT_EQ(waited, pace ? 2 * OlderDedupLinks::kCheckPaceMs : 0);
    }
}

// A paused run asks the service nothing until it is resumed; a stop while
// paused ends the sort without a check.
TEST_F(OlderDedupLinksTest, APausedSortAsksNothingUntilResumedOrStopped)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped while paused" : "resumed");
        OlderDedupLinks::Setup setup;
        setup.executable = utility("", "CHECK=FAILURE");
        setup.operationBase = root.file("/var/lib/solvane/older-runs");
        OlderDedupLinks links(setup, nullptr);
        links.setPaused(true);
        std::atomic<bool> sorted{false};
        QList<OlderDedupLinks::File> up;
        std::thread sorter([&] {
            up = links.sort({{file("a.txt", "one"), 3}, {file("b.txt", "two"), 3}});
            sorted = true;
        });
        waitFor([] { return false; }, 500);
        EXPECT_FALSE(sorted.load());
        EXPECT_EQ(lineCount(setup.executable + ".checks"), 0);
        if (stop)
            links.cancel();
        else
            links.setPaused(false);
        sorter.join();
        EXPECT_EQ(up.size(), stop ? 0 : 2);
        EXPECT_EQ(lineCount(setup.executable + ".checks"), stop ? 0 : 1);
        QFile::remove(setup.executable + ".checks");
    }
}

// The modification times of the service's dedup lines are signed 32-bit
// seconds: earlier than 1970 below zero, beyond 2038 the smallest such
// number, a text of another form 0.
TEST(OlderDedupLineTimes, AreSigned32BitSecondsSinceNineteenSeventy)
{
    const auto local = [](const char *text) {
        return QString::number(QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("MM-dd-yyyy HH:mm:ss")).toSecsSinceEpoch());
    };
    EXPECT_EQ(OlderDedupLinks::unixSeconds(QStringLiteral("03-04-2026 05:06:07")), local("03-04-2026 05:06:07"));
    EXPECT_TRUE(OlderDedupLinks::unixSeconds(QStringLiteral("06-01-1960 00:00:00")).startsWith(u'-'));
    EXPECT_EQ(OlderDedupLinks::unixSeconds(QStringLiteral("01-01-2040 00:00:00")), "-2147483648");
    EXPECT_EQ(OlderDedupLinks::unixSeconds(QStringLiteral("2026-03-04 05:06:07")), "0");
    EXPECT_EQ(OlderDedupLinks::unixSeconds(QStringLiteral("")), "0");
    EXPECT_TRUE(OlderDedupLinks::unixSeconds(QString()).isNull());
}

} // namespace
