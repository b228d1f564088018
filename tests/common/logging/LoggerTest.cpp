// The buffered logger (HVBackupProgressLogger, its application form and the
// client twin), the class-method logger (HVLogger, its application variant
// and ClientHVLogger) and the file functions under both, on real files in a
// private root with the programs' built-in settings tables.
#include "logs/ClientHVBackupProgressLogger.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "logging/LogFile.h"
#include "settingskeys/Program.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include <sys/stat.h>

using Form = HVBackupProgressLogger::Form;

namespace {

// 13:05:03 shows the difference between "hh:mm:ss" and "h:m:s".
const QDateTime kNow(QDate(2026, 12, 20), QTime(13, 5, 3));
// The stamp of the buffered logger, with two-digit hours, minutes and seconds. It is 27 characters
// long, and the buffer and rotation tests build their sums on that, as in 27 + 3 + 5 + 2 = 37 for
// a line saying "short". Another length would move each of their boundaries.
const QString kDate = QStringLiteral("Sun Dec 20 2026 01:05:03 PM");
// The same moment as the class-method logger writes it, without leading zeros.
const QString kShortDate = QStringLiteral("Sun Dec 20 2026 1:5:3 PM");

// Gives the exact bytes, with no newline translation. A file that can't be opened reads as
// "<missing>", so a log that was never made can't pass for an empty one, and a failed comparison
// shows which it was.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncates in place rather than replacing the file, so an existing file keeps its inode and mode,
// and a descriptor the logger holds on it stays on it. The descriptor test needs that. A failed
// ASSERT here ends only this helper, not the test that called it.
void fill(const QString &path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(QByteArray(size, 'x')), size);
}

QByteArray u8(const QString &s) { return s.toUtf8(); }

// The client form has no program of its own here: its cases run as the daemon, with the daemon's
// settings table, so their keys name the daemon's files.
ProgramKind kindOf(Form form)
{
    return form == Form::Application ? ProgramKind::Application : ProgramKind::Daemon;
}

// A private root in which the daemon's logs live under /var/log/solvane and
// the applications' under ~/.local/share/Solvane/Logs, with the clock fixed.
class Logs : public ::testing::Test {
protected:
    // The writers make no folders, so each folder a log goes to has to be there before a test logs
    // its first line. The clock is a member of the fixture, handed over by address, which is why
    // TearDown has to take it back.
    void SetUp() override
    {
        Timing::setClock(&mClock);
        useProgram(ProgramKind::Daemon);
        mRoot.makeDir("/var/log/solvane");
        mRoot.makeDir("/var/lib/solvane");
        mRoot.makeDir("/home/" + Paths::currentUserName() + "/.local/share/Solvane/Logs");
    }

    // The clock, the program kind and the settings table outlive the fixture. The clock pointer is
    // cleared while mClock still exists, and the other two go back to the daemon's, so that a test
    // which switched program or loaded a table of its own leaves nothing to the next one.
    void TearDown() override
    {
        Timing::setClock(nullptr);
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
    }

    // Switches program in the middle of a test. The kind is set before the table is reset, so that
    // keys looked up afterwards name the new program's files; a path taken from logPath before the
    // switch still names the old program's file. Tests that look up no key call Program::setKind
    // alone.
    void useProgram(ProgramKind kind)
    {
        Program::setKind(kind);
        SettingsKeyTable::reset();
    }

    // The file a settings key names in the current program.
    static QString logPath(const char *key) { return LogFile::pathForKey(key); }

    // Writes the setting as the text "1" or "0" into the file the settings table names. It can be
    // called again during a test: a logger that already exists has to follow the new value at its
    // next line, as RetainLogsSettingStopsRotation checks with one logger.
    void setRetainLogs(bool retain)
    {
        ASSERT_TRUE(PropertyList::writeFile(HVLocalizedString("RetainDetailsFile"),
                                            QVariantMap{{"ShouldRetainLogs", retain ? "1" : "0"}}));
    }

    Timing::FakeClock mClock{kNow};
    TestRoot mRoot;
};

} // namespace

// ---------------------------------------------------------------------------
// The file functions

TEST_F(Logs, WriteToFileCreatesWithTheProgramsModeAppendsAndNeverCreatesFolders)
{
    const QString path = mRoot.file("/var/log/solvane/new.log");
    writeToFile(path, QStringLiteral("één "));
    writeToFile(path, QStringLiteral("two\n"));
    // A null message adds no bytes, not even an empty line.
    writeToFile(path, QString());
    EXPECT_EQ(contents(path), u8("één two\n"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The daemon's own logs name every user's files: root's and the log
    // readers' only.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (::geteuid() == 0)
        EXPECT_EQ(st.st_gid, LogFile::logReadersGroup());
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(mRoot.file("/var/log/solvane")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // Same folder, other program: the mode comes from the program that creates the file. An
    // application's log is for its user alone, 0600, where the daemon's is 0640.
    useProgram(ProgramKind::Application);
    const QString userFile = mRoot.file("/var/log/solvane/user.log");
    writeToFile(userFile, QStringLiteral("x"));
    ASSERT_EQ(::stat(QFile::encodeName(userFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    writeToFile(mRoot.file("/var/log/absent/x.log"), QStringLiteral("lost"));
    EXPECT_FALSE(QFileInfo::exists(mRoot.file("/var/log/absent")));
}

// The return values say little about failure. flushFileData creates a missing file and gives 0,
// but also gives 0 when the folder isn't there. readFile gives the first byte as an int (65 for
// "Abc"), EOF for an empty file and 0 for one that doesn't exist.
TEST_F(Logs, FlushFileDataAndReadFile)
{
    const QString path = mRoot.file("/var/log/solvane/touch.log");
    EXPECT_EQ(flushFileData(path), 0);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(readFile(path), EOF);
    writeToFile(path, QStringLiteral("Abc"));
    EXPECT_EQ(readFile(path), int('A'));
    EXPECT_EQ(readFile(mRoot.file("/nowhere/x")), 0);
    EXPECT_EQ(flushFileData(mRoot.file("/nowhere/x")), 0);
    EXPECT_EQ(CreadFile(path), int('A'));
}

// ---------------------------------------------------------------------------
// Buffered logger: lines

struct LineCase {
    const char *name;
    Form form;
    // Makes one call with the flush flag set, so the line is in the file when the call returns and
    // no buffer has to be emptied first.
    std::function<void(HVBackupProgressLogger &)> call;
    const char *key;
    // The whole file, not just a part of it: a second line or a stray byte fails the case.
    QString expected;
};

// The rows pin down where the forms differ. A trace line is stamp, " : ", message and " \n"; a
// session line has "Information : " in front. The full form's post request trace replaces the "::"
// tag, while the application's daemon trace leaves it as it came. The client's sync log replaces
// the bare name as well as the tagged one.
TEST_F(Logs, BufferedLineBytesOfEachForm)
{
    const QString session = "Information : " + kDate + " : ";
    const std::vector<LineCase> cases = {
        {"full trace", Form::Full, [](auto &l) { l.logDaemonTrace("started é", true); }, "DaemonTraceFilePath",
         kDate + " : started é \n"},
        {"full dedup", Form::Full, [](auto &l) { l.logDedupTrace("d", true); }, "DeduplicationTraceFilePath",
         kDate + " : d \n"},
        {"full schedule", Form::Full, [](auto &l) { l.logScheduleTrace("s", true); }, "ScheduleTraceFilePath",
         kDate + " : s \n"},
        {"full operation", Form::Full, [](auto &l) { l.logOperationTrace("o", true); }, "OperationTraceFilePath",
         kDate + " : o \n"},
        {"full post request", Form::Full, [](auto &l) { l.postRequestTrace("p ::havrel", true); },
         "PostRequestTraceFilePath", kDate + " : p ::solvane \n"},
        {"full session", Form::Full, [](auto &l) { l.logDaemonSession("step", true); }, "ScheduledBackupLog",
         session + "step \n"},
        {"full empty session", Form::Full, [](auto &l) { l.logHavrelSession("", true); }, "InteractiveSessionLog",
         session + " \n"},
        {"full sync without message", Form::Full, [](auto &l) { l.logSyncInteractiveSession(QString(), true); },
         "SyncInteractiveSessionLogFilePath", session + " \n"},
        {"full cleanup without message", Form::Full,
         [](auto &l) { l.logDaemonSessionforHVCleanup(QString(), true, "u"); }, "ScheduledBackupLog", session + " \n"},
        {"app trace", Form::Application, [](auto &l) { l.logDaemonTrace("a ::havrel", true); }, "DaemonTraceFilePath",
         kDate + " : a ::havrel \n"},
        {"app interface", Form::Application, [](auto &l) { l.logAppInterfaceTrace("b", true); },
         "AppInterfaceTraceFilePath", kDate + " : b \n"},
        {"app post request substitutes", Form::Application, [](auto &l) { l.postRequestTrace("p ::Havrel", true); },
         "PostRequestTraceFilePath", kDate + " : p ::solvane \n"},
        {"app session without message", Form::Application, [](auto &l) { l.logDaemonSession(QString(), true); },
         "ScheduledBackupLog", session + " \n"},
        {"app sync", Form::Application, [](auto &l) { l.logSyncInteractiveSession("in Havrel", true); },
         "SyncInteractiveSessionLog", session + "in Havrel \n"},
        {"client interactive empty", Form::Client, [](auto &l) { l.logInteractiveTrace("", true); },
         "InteractiveTraceFilePath", kDate + " :  \n"},
        {"client session without message", Form::Client, [](auto &l) { l.logHavrelSession(QString(), true); },
         "InteractiveSessionLog", session + " \n"},
        {"client sync", Form::Client, [](auto &l) { l.logSyncInteractiveSession("in Havrel::HAVREL", true); },
         "SyncInteractiveSessionLogFilePath", session + "in solvane::solvane \n"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The program has to be switched before the path is looked up, since one key names
        // different files in different programs.
        useProgram(kindOf(c.form));
        HVBackupProgressLogger logger(c.form);
        c.call(logger);
        const QString path = logPath(c.key);
        EXPECT_EQ(contents(path), u8(c.expected));
        // Several rows share a key, such as ScheduledBackupLog, and the writers append, so a file
        // left behind would put this row's line in front of the next one's.
        QFile::remove(path);
    }
}

TEST_F(Logs, ApplicationLogsGoToTheUsersHomeFolder)
{
    useProgram(ProgramKind::Application);
    HVBackupProgressLogger logger(Form::Application);
    logger.logInteractiveTrace("here", true);
    // Spelled out instead of asked from logPath, so that the settings table's own answer is tested
    // too and can't agree with itself.
    const QString expected = mRoot.path() + "/home/" + Paths::currentUserName()
                             + "/.local/share/Solvane/Logs/InteractiveTrace.log";
    EXPECT_EQ(contents(expected), u8(kDate + " : here \n"));
}

// Lines for a file the caller names carry no stamp and no kind. They stay in the buffer while the
// flag is false, and the path is given again with each call. The full form ends them with a bare
// newline, the application's form with a space and a newline.
TEST_F(Logs, CallerNamedSessionLogs)
{
    const QString path = mRoot.file("/var/log/solvane/Backup1.txt");
    HVBackupProgressLogger logger(Form::Full);
    logger.writeSessionLog("one ::Havrel", path, false);
    logger.writeSessionLog("two", path, false);
    EXPECT_FALSE(QFileInfo::exists(path));
    logger.writeSessionLog(QString(), path, false);   // a call without a message writes
    EXPECT_EQ(contents(path), "one ::solvane\ntwo\n");

    logger.writeSessionLog("dropped", path, false);
    // Drops the buffered lines without writing them. The call without a message that follows would
    // otherwise bring "dropped" into the file.
    logger.refreshSessionLogBuffer();
    logger.writeSessionLog(QString(), path, false);
    EXPECT_EQ(contents(path), "one ::solvane\ntwo\n");

    // The cleanup variant and another instance keep their own lines.
    HVBackupProgressLogger other(Form::Full);
    // All three lines name the same file, but only "mine" arrives: the flush empties the buffer of
    // plain session lines in this one logger, and touches neither its cleanup buffer nor the other
    // logger's.
    logger.writeSessionLogforHVCleanup("cleanup", path, false, "u");
    other.writeSessionLog("other", path, false);
    logger.writeSessionLog("mine", path, true);
    EXPECT_EQ(contents(path), "one ::solvane\ntwo\nmine\n");

    HVBackupProgressLogger app(Form::Application);
    const QString appPath = mRoot.file("/var/log/solvane/Rename1.txt");
    app.writeSessionLog("row", appPath, true);
    EXPECT_EQ(contents(appPath), "row \n");
}

// ---------------------------------------------------------------------------
// Buffered logger: when a buffer is written

TEST_F(Logs, BufferIsWrittenOncePast51199CodeUnits)
{
    // A trace line is the date (27), " : " (3), the message and " \n" (2);
    // a message is at most kMaxLineLength, so the buffer fills with lines
    // of 1,000 (1,032 units each). The emoji counts two code units and four
    // bytes.
    const QString thousand(1000, 'a');
    const QString path = logPath("DaemonTraceFilePath");
    HVBackupProgressLogger logger(Form::Full);
    QString expected;
    for (int i = 0; i < 49; ++i) {
        logger.logDaemonTrace(thousand, false);
        expected += kDate + " : " + thousand + " \n";
    }
    // Fills the buffer to the exact limit: 49 × 1,032 = 50,568 units, and this line adds 32 + 2 +
    // 597 = 631, which makes 51,199. In UTF-8 that is 51,201 bytes, because the emoji takes four,
    // so a limit counted in bytes would have written the file already.
    const QString fits = QStringLiteral("😀") + QString(51199 - 49 * 1032 - 32 - 2, 'a');
    logger.logDaemonTrace(fits, false);
    expected += kDate + " : " + fits + " \n";
    EXPECT_FALSE(QFileInfo::exists(path)) << "exactly 51,199 is kept";
    logger.logDaemonTrace("b", false);
    EXPECT_EQ(contents(path), u8(expected + kDate + " : b \n"));

    // Lines of 51,200 units go out at once, also for a session log.
    QFile::remove(path);
    for (int i = 0; i < 49; ++i)
        logger.logDaemonTrace(thousand, false);
    EXPECT_FALSE(QFileInfo::exists(path));
    // The line that crosses the limit goes out with the rest, without waiting for another: 50,568
    // + 32 + 600 = 51,200 units. The text is plain ASCII, so the file has as many bytes.
    logger.logDaemonTrace(QString(51200 - 49 * 1032 - 32, 'c'), false);
    EXPECT_EQ(QFileInfo(path).size(), 51200);
    const QString sessionPath = logPath("InteractiveSessionLog");
    for (int i = 0; i < 48; ++i)
        logger.logHavrelSession(thousand, false);   // "Information : " is 14 more: 1,046 each
    // The session log's boundary: 48 × 1,046 = 50,208, and this line has 945 + 46 = 991 units,
    // together 51,199, which is still kept. The 47 units of the next line cross the limit.
    logger.logHavrelSession(QString(51199 - 48 * 1046 - 46, 'd'), false);
    EXPECT_FALSE(QFileInfo::exists(sessionPath));
    logger.logHavrelSession("e", false);
    EXPECT_TRUE(QFileInfo::exists(sessionPath));
}

// In the full form null and empty messages differ. For the daemon trace a null message is no call
// at all, even with the flush flag, while an empty one with the flag means "write what is
// buffered". Callers that want only a flush have to pass "", not QString().
TEST_F(Logs, FlushWithEmptyAndNullMessages)
{
    const QString path = logPath("DaemonTraceFilePath");
    HVBackupProgressLogger logger(Form::Full);
    logger.logDaemonTrace("kept", false);
    logger.logDaemonTrace(QString(), true);
    EXPECT_FALSE(QFileInfo::exists(path)) << "a null message never writes";
    // The empty message adds no line of its own: the file holds just the buffered "kept". The
    // client's interactive trace does otherwise and writes a stamped empty line.
    logger.logDaemonTrace("", true);
    EXPECT_EQ(contents(path), u8(kDate + " : kept \n"));

    // The remote trace writes a non-empty buffer on flush even without one.
    const QString remote = logPath("RemoteTraceFile");
    logger.logRemoteTrace("r", false);
    logger.logRemoteTrace(QString(), true);
    EXPECT_EQ(contents(remote), u8(kDate + " : r \n"));

    // Session logs of the full form ignore a call without a message.
    logger.logDaemonSession(QString(), true);
    // This holds for the daemon session log. The sync and cleanup session calls of the same form
    // do write a line with an empty message when flushed, as the rows of
    // BufferedLineBytesOfEachForm show.
    EXPECT_FALSE(QFileInfo::exists(logPath("ScheduledBackupLog")));
}

// What an orderly exit writes: every keyed log's buffered lines, once.
TEST_F(Logs, FlushAllWritesEveryKeyedBufferOnce)
{
    HVBackupProgressLogger logger(Form::Full);
    logger.logInteractiveTrace("asked to stop", false);
    logger.logScheduleTrace("schedule line", false);
    logger.logDaemonSession("session line", false);
    EXPECT_FALSE(QFileInfo::exists(logPath("InteractiveTraceFilePath")));
    logger.flushAll();
    EXPECT_EQ(contents(logPath("InteractiveTraceFilePath")), u8(kDate + " : asked to stop \n"));
    EXPECT_EQ(contents(logPath("ScheduleTraceFilePath")), u8(kDate + " : schedule line \n"));
    EXPECT_TRUE(contents(logPath("ScheduledBackupLog")).contains("session line"));
    // The first call has emptied the buffers, so a second one must add nothing. A log that had no
    // lines, like the daemon trace here, isn't created either.
    logger.flushAll();
    EXPECT_EQ(contents(logPath("InteractiveTraceFilePath")), u8(kDate + " : asked to stop \n"));
    EXPECT_FALSE(QFileInfo::exists(logPath("DaemonTraceFilePath")));
}

TEST_F(Logs, EachFixedSessionLogHasItsOwnBuffer)
{
    HVBackupProgressLogger logger(Form::Full);
    logger.logDaemonSession("backup", false);
    logger.logHavrelSession("havrel", false);
    // The cleanup line goes to the same file as the daemon session lines but waits in a buffer of
    // its own. Flushing one of the two leaves the other waiting.
    logger.logDaemonSessionforHVCleanup("cleanup", false, "u");
    logger.logSyncInteractiveSession("sync", true);
    const QString line = "Information : " + kDate + " : ";
    EXPECT_EQ(contents(logPath("SyncInteractiveSessionLogFilePath")), u8(line + "sync \n"));
    EXPECT_FALSE(QFileInfo::exists(logPath("ScheduledBackupLog")));
    EXPECT_FALSE(QFileInfo::exists(logPath("InteractiveSessionLog")));

    logger.logDaemonSession("backup 2", true);
    EXPECT_EQ(contents(logPath("ScheduledBackupLog")), u8(line + "backup \n" + line + "backup 2 \n"));
    // The file's order is that of the flushes, not of the calls: "cleanup" was logged before
    // "backup 2" but lands after it, because its buffer is written only now.
    logger.logDaemonSessionforHVCleanup("cleanup 2", true, "u");
    EXPECT_EQ(contents(logPath("ScheduledBackupLog")),
              u8(line + "backup \n" + line + "backup 2 \n" + line + "cleanup \n" + line + "cleanup 2 \n"));
    logger.logHavrelSession(QString(), true);
    EXPECT_FALSE(QFileInfo::exists(logPath("InteractiveSessionLog")));
    logger.logHavrelSession("havrel 2", true);
    EXPECT_EQ(contents(logPath("InteractiveSessionLog")), u8(line + "havrel \n" + line + "havrel 2 \n"));
}

TEST_F(Logs, WriteUsingMainThreadWritesTheDaemonBufferOnce)
{
    HVBackupProgressLogger logger(Form::Full);
    // Puts raw text in the daemon trace buffer, without a stamp, as the value read back two lines
    // further down shows. The next line is appended to it.
    logger.setMDaemonTraceMsgs("a\n");
    logger.logDaemonTrace("b", false);
    EXPECT_EQ(logger.mDaemonTraceMsgs(), "a\n" + kDate + " : b \n");
    logger.writeUsingMainThread();
    // Had writeUsingMainThread written the buffer but not emptied it, this flush would put "a" and
    // "b" in the file a second time.
    logger.logDaemonTrace("c", true);
    EXPECT_EQ(contents(logPath("DaemonTraceFilePath")), u8("a\n" + kDate + " : b \n" + kDate + " : c \n"));
}

// A line for a write soon: in the buffer at once, in its place among the
// other lines, and written by the main loop within the bound, by any earlier
// write (a flushed line from another thread) or by the logger's end, each
// once.
TEST_F(Logs, ALineForAWriteSoonIsWrittenByTheLoopOrAnyEarlierWriteOnceAndInOrder)
{
    // The main loop run until done, and at least well past the bound.
    const auto settle = [](const std::function<bool()> &done) {
        QElapsedTimer clock;
        clock.start();
        // Stops once done() holds, or after 5 seconds if it never does, but in no case before 200
        // ms. The minimum gives a late second write time to happen, so that the content checks
        // which follow can catch a line written twice.
        while ((!done() && clock.elapsed() < 5000) || clock.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    // Counts as done from the start, so settle just runs the loop for its 200 ms. It is for the
    // cases where the line is already in the file and the loop has nothing left to add.
    const auto nothing = [] { return true; };
    const QString path = logPath("DaemonTraceFilePath");
    const QByteArray a = u8(kDate + " : a \n"), b = u8(kDate + " : b \n"), c = u8(kDate + " : c \n");
    {
        SCOPED_TRACE("the loop writes it");
        HVBackupProgressLogger logger(Form::Full);
        logger.logDaemonTrace("a", false);
        logger.logDaemonTraceSoon("b");
        logger.logDaemonTraceSoon("c");
        // The lines for a write soon join the ordinary buffer behind "a", not a queue of their
        // own; that keeps the order when another write comes first. No event has been processed
        // yet, so the file can't be there.
        EXPECT_EQ(logger.mDaemonTraceMsgs(), QString::fromUtf8(a + b + c));
        EXPECT_FALSE(QFileInfo::exists(path));
        settle([&] { return QFileInfo::exists(path); });
        EXPECT_EQ(contents(path), a + b + c);
        EXPECT_TRUE(logger.mDaemonTraceMsgs().isEmpty());
    }
    ASSERT_TRUE(QFile::remove(path));
    {
        SCOPED_TRACE("a flushed line of another thread comes first");
        HVBackupProgressLogger logger(Form::Full);
        logger.logDaemonTraceSoon("a");
        logger.logDaemonTraceSoon("b");
        // The flush takes the two waiting lines along, in front of its own. The write that was
        // asked of the loop is still due, and the settle after this shows that it finds nothing
        // left to write.
        std::thread([&] { logger.logDaemonTrace("c", true); }).join();
        EXPECT_EQ(contents(path), a + b + c);
        settle(nothing);
        EXPECT_EQ(contents(path), a + b + c);
    }
    ASSERT_TRUE(QFile::remove(path));
    {
        SCOPED_TRACE("the logger ends before the turn");
        {
            HVBackupProgressLogger logger(Form::Full);
            logger.logDaemonTraceSoon("a");
        }
        EXPECT_EQ(contents(path), a);
        // The loop now gets the turn that was asked for by a logger that no longer exists. It must
        // neither reach into that logger nor write the line again.
        settle(nothing);
        EXPECT_EQ(contents(path), a);
    }
    ASSERT_TRUE(QFile::remove(path));
    {
        SCOPED_TRACE("on a thread without the main loop: at once");
        HVBackupProgressLogger logger(Form::Full);
        // This thread runs no event loop and the test processes no events before it reads the
        // file, so the line can only be there if the call itself wrote it.
        std::thread([&] { logger.logDaemonTraceSoon("a"); }).join();
        EXPECT_EQ(contents(path), a);
    }
}

// ---------------------------------------------------------------------------
// Buffered logger: size rules

struct CapCase {
    const char *name;
    Form form;
    std::function<void(HVBackupProgressLogger &)> call;   // buffers a line, writes nothing
    const char *key;
    qint64 limit;   // 0: never rotated
};

// The size check belongs to the call, not to the write: each row only buffers its line, or passes
// a null message, and yet a file past its limit is moved away. In the full form the limit is
// 204,800 bytes; the application's interface trace has 512,000.
TEST_F(Logs, CappedLogsAreRotatedOnlyPastTheirLimit)
{
    const std::vector<CapCase> cases = {
        {"full daemon trace", Form::Full, [](auto &l) { l.logDaemonTrace(QString(), false); }, "DaemonTraceFilePath",
         204800},
        {"full interactive", Form::Full, [](auto &l) { l.logInteractiveTrace("x", false); },
         "InteractiveTraceFilePath", 204800},
        {"full app interface", Form::Full, [](auto &l) { l.logAppInterfaceTrace("x", false); },
         "AppInterfaceTraceFilePath", 204800},
        {"full operation", Form::Full, [](auto &l) { l.logOperationTrace("x", false); }, "OperationTraceFilePath",
         204800},
        {"full dedup", Form::Full, [](auto &l) { l.logDedupTrace("x", false); }, "DeduplicationTraceFilePath", 204800},
        {"full schedule", Form::Full, [](auto &l) { l.logScheduleTrace("x", false); }, "ScheduleTraceFilePath",
         204800},
        {"full daemon session", Form::Full, [](auto &l) { l.logDaemonSession("x", false); }, "ScheduledBackupLog",
         204800},
        {"full havrel session", Form::Full, [](auto &l) { l.logHavrelSession("x", false); }, "InteractiveSessionLog",
         204800},
        {"full sync session", Form::Full, [](auto &l) { l.logSyncInteractiveSession(QString(), false); },
         "SyncInteractiveSessionLogFilePath", 204800},
        {"full cleanup havrel", Form::Full, [](auto &l) { l.logHavrelSessionforHVCleanup("x", false, "u"); },
         "InteractiveSessionLog", 204800},
        {"full post request", Form::Full, [](auto &l) { l.postRequestTrace("x", false); }, "PostRequestTraceFilePath",
         0},
        {"full remote", Form::Full, [](auto &l) { l.logRemoteTrace("x", false); }, "RemoteTraceFile", 0},
        {"app interface", Form::Application, [](auto &l) { l.logAppInterfaceTrace(QString(), false); },
         "AppInterfaceTraceFilePath", 512000},
        {"app daemon trace", Form::Application, [](auto &l) { l.logDaemonTrace("x", false); }, "DaemonTraceFilePath",
         0},
        {"app interactive", Form::Application, [](auto &l) { l.logInteractiveTrace("x", false); },
         "InteractiveTraceFilePath", 0},
        {"app daemon session", Form::Application, [](auto &l) { l.logDaemonSession("x", false); },
         "ScheduledBackupLog", 0},
        {"app sync session", Form::Application, [](auto &l) { l.logSyncInteractiveSession("x", false); },
         "SyncInteractiveSessionLog", 0},
        {"client daemon trace", Form::Client, [](auto &l) { l.logDaemonTrace("x", false); }, "DaemonTraceFilePath", 0},
        {"client session", Form::Client, [](auto &l) { l.logDaemonSession("x", false); }, "ScheduledBackupLog", 0},
    };
    for (const CapCase &c : cases) {
        SCOPED_TRACE(c.name);
        useProgram(kindOf(c.form));
        HVBackupProgressLogger logger(c.form);
        const QString path = logPath(c.key);
        // For a log that isn't capped here the file is made 600,000 bytes, more than either limit
        // in the table, so that a cap applied to the wrong form would show.
        const qint64 limit = c.limit ? c.limit : 600000;
        fill(path, limit);
        c.call(logger);
        EXPECT_EQ(QFileInfo(path).size(), limit) << "a file at the limit is kept";
        fill(path, limit + 1);
        c.call(logger);
        // Past the limit the whole file moves to ".1", never emptied.
        if (c.limit) {
            EXPECT_EQ(QFileInfo(path + ".1").size(), limit + 1);
            // QFileInfo gives size 0 for a file that doesn't exist, so this holds both when
            // nothing has been written since the move and when a new file has been started with a
            // few lines.
            EXPECT_LT(QFileInfo(path).size(), 1000);
        } else {
            EXPECT_EQ(QFileInfo(path).size(), limit + 1);
            EXPECT_FALSE(QFileInfo::exists(path + ".1"));
        }
        QFile::remove(path);
        QFile::remove(path + ".1");
    }
}

TEST_F(Logs, RetainLogsSettingStopsRotation)
{
    HVBackupProgressLogger logger(Form::Full);
    const QString trace = logPath("DaemonTraceFilePath");
    const QString session = logPath("ScheduledBackupLog");
    // With the setting on, both logs are one byte past their limit and still stay where they are,
    // and an explicit clearLogs leaves the trace alone too.
    setRetainLogs(true);
    fill(trace, 204801);
    fill(session, 204801);
    logger.logDaemonTrace(QString(), false);
    logger.logDaemonSession("x", false);
    logger.clearLogs(trace);
    EXPECT_EQ(QFileInfo(trace).size(), 204801);
    EXPECT_EQ(QFileInfo(session).size(), 204801);

    setRetainLogs(false);
    // Writes the "x" buffered earlier and this line, 47 bytes each, and then rotates in the same
    // call: 204,801 + 94 = 204,895 bytes end up in ".1" and the log's own name is free.
    logger.logDaemonSession("y", true);
    EXPECT_FALSE(QFileInfo::exists(session)) << "written, then rotated";
    EXPECT_GT(QFileInfo(session + ".1").size(), 204801);
    // clearLogs moves the log to ".1" instead of deleting it. The size is still 204,801 because
    // the null message above put nothing in the buffer.
    logger.clearLogs(trace);
    EXPECT_FALSE(QFileInfo::exists(trace));
    EXPECT_EQ(QFileInfo(trace + ".1").size(), 204801);
}

TEST_F(Logs, RemoteTraceIsRotatedNotEmptied)
{
    HVBackupProgressLogger logger(Form::Full);
    const QString path = logPath("RemoteTraceFile");
    const QString older = path + ".1";
    writeToFile(older, "oldest");
    // The remote trace has a far higher limit than the other logs, which is why the 600,001 bytes
    // of the cap test didn't move it. This fill leaves room for one line of 37 bytes but not for
    // another.
    fill(path, 5242880 - 40);
    logger.logRemoteTrace("short", true);   // a 37-byte line: 5,242,877 bytes are kept whole
    EXPECT_EQ(QFileInfo(path).size(), 5242880 - 40 + 37);
    EXPECT_EQ(contents(older), "oldest");

    // A 45-byte line takes the file from 5,242,877 to 5,242,922 bytes. It is written whole and the
    // file is rotated after it, so the last line stays with the ones before it, and ".1" loses the
    // "oldest" it held.
    logger.logRemoteTrace("past the size", true);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(QFileInfo(older).size(), 5242880 - 40 + 37 + 45);
    logger.logRemoteTrace("next", true);
    EXPECT_EQ(contents(path), u8(kDate + " : next \n"));
}

TEST_F(Logs, TraceFileHeldOpenFollowsRotationAndReplacementButNeverALink)
{
    HVBackupProgressLogger logger(Form::Full);
    const QString path = logPath("DaemonTraceFilePath");
    logger.logDaemonTrace("first", true);
    ASSERT_EQ(contents(path), u8(kDate + " : first \n"));

    // Another writer appends to the same file between our lines.
    writeToFile(path, "theirs\n");
    // The line has to land behind the other writer's. A position remembered from our first line
    // would overwrite "theirs".
    logger.logDaemonTrace("second", true);
    EXPECT_EQ(contents(path), u8(kDate + " : first \ntheirs\n" + kDate + " : second \n"));

    // Rotated away: the next line starts the new file, the old one keeps
    // its lines.
    ASSERT_TRUE(QFile::rename(path, path + ".old"));
    // An open descriptor follows the file and not its name, so one that is still held would now
    // write to ".old". The logger has to compare the path with what it holds before each write and
    // let go when they differ.
    logger.logDaemonTrace("third", true);
    EXPECT_EQ(contents(path), u8(kDate + " : third \n"));
    EXPECT_EQ(contents(path + ".old"), u8(kDate + " : first \ntheirs\n" + kDate + " : second \n"));

    // Replaced by another file.
    ASSERT_TRUE(QFile::remove(path));
    writeToFile(path, "new\n");
    logger.logDaemonTrace("fourth", true);
    EXPECT_EQ(contents(path), u8("new\n" + kDate + " : fourth \n"));

    // A link put in its place is not written through, and neither is the
    // file it names.
    const QString elsewhere = mRoot.writeFile("/var/lib/solvane/elsewhere", "kept\n");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(elsewhere, path));
    logger.logDaemonTrace("fifth", true);
    EXPECT_EQ(contents(elsewhere), "kept\n");
    EXPECT_TRUE(QFileInfo(path).isSymLink());

    // Once a file is back, lines reach it again.
    ASSERT_TRUE(QFile::remove(path));
    // The fifth line is gone for good: the refused write didn't keep it in the buffer, so the new
    // file begins with the sixth.
    logger.logDaemonTrace("sixth", true);
    EXPECT_EQ(contents(path), u8(kDate + " : sixth \n"));
}

// The files this process holds open that were removed since (the kernel
// names them "<path> (deleted)"), of those under the test's root.
QStringList heldRemovedFiles(const QString &under)
{
    QStringList held;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The System filter lets in entries that are neither plain files nor folders, such as links
    // whose target is gone, which is the kind looked for here.
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::AllEntries)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        // The root's path as prefix keeps out removed files that the test program or a library may
        // hold elsewhere.
        if (target.startsWith(under) && target.endsWith(QStringLiteral(" (deleted)")))
            held << target;
    }
    return held;
}

TEST_F(Logs, NoDescriptorStaysOnALogThatWasRotatedOrRemoved)
{
    HVBackupProgressLogger logger(Form::Full);
    const QString operation = logPath("OperationTraceFilePath");
    const QString daemon = logPath("DaemonTraceFilePath");

    // The line that takes the trace past its limit rotates it; the next
    // rotation replaces that ".1", and no descriptor stays on it.
    fill(operation, 204800);
    // The file stands exactly at its limit, so it is this line's own bytes that cross it: the line
    // is written first and the file rotated in the same call.
    logger.logOperationTrace("past the limit", true);
    ASSERT_FALSE(QFileInfo::exists(operation));
    fill(operation, 204801);
    // This rotation renames over the ".1" of the one before and so removes that file. A descriptor
    // still open on it would appear in the check below as "(deleted)" and keep its disk space in
    // use.
    logger.logOperationTrace("past it again", true);
    ASSERT_FALSE(QFileInfo::exists(operation));
    EXPECT_EQ(heldRemovedFiles(mRoot.path()).join(u'\n').toStdString(), "");
    logger.logOperationTrace("next", true);
    EXPECT_EQ(contents(operation), u8(kDate + " : next \n"));

    // A file another part of the program removed is let go when it says so.
    logger.logDaemonTrace("created", true);
    logger.logDaemonTrace("held", true);   // a missing file is opened on its second line
    ASSERT_TRUE(QFile::remove(daemon));
    // Shows that the check can fail: the logger does hold the removed file until it is told to let
    // go.
    EXPECT_EQ(heldRemovedFiles(mRoot.path()).size(), 1);
    // Whoever removes a log outside the logger has to call this; otherwise the file stays open
    // until the logger next looks. The logger remains usable, and the next line makes a new file.
    logger.closeKeptFiles();
    EXPECT_EQ(heldRemovedFiles(mRoot.path()).join(u'\n').toStdString(), "");
    logger.logDaemonTrace("again", true);
    EXPECT_EQ(contents(daemon), u8(kDate + " : again \n"));

    // The same through clearLogs, which rotates a log named by its path.
    fill(daemon, 204801);
    logger.logDaemonTrace("held again", true);
    ASSERT_FALSE(QFileInfo::exists(daemon)) << "rotated by the line's own cap";
    logger.logDaemonTrace("held once more", true);
    logger.logDaemonTrace("and again", true);
    fill(daemon, 204801);   // the held file itself grows past the limit
    // The log moves onto the ".1" left by the earlier rotation, which removes that one. No
    // descriptor may remain on it from the lines written before.
    logger.clearLogs(daemon);
    EXPECT_FALSE(QFileInfo::exists(daemon));
    EXPECT_EQ(heldRemovedFiles(mRoot.path()).join(u'\n').toStdString(), "");
}

// One huge message (a value quoted from a refused frame) neither fills a
// log nor pushes its earlier lines out: every writer of trace and session
// lines cuts it, marked, and a log past its limit is rotated with the
// daemon's log mode kept on both files.
TEST_F(Logs, AHugeMessageIsCutAndTheLogRotatedKeepingItsMode)
{
    // 300 × 1,024 = 307,200 characters, the number the marker quotes. The marker gives the length
    // of the whole message, not of the part that was cut off.
    const QString huge = QString(300 * 1024, u'v');
    const QByteArray marker = "[... cut: 307200 characters in all]";
    struct Case {
        const char *name;
        std::function<void()> call;
        const char *key;
    };
    HVBackupProgressLogger logger(Form::Full);
    const std::vector<Case> cases = {
        {"buffered daemon trace", [&] { logger.logDaemonTrace(huge, true); }, "DaemonTraceFilePath"},
        {"buffered session", [&] { logger.logDaemonSession(huge, true); }, "ScheduledBackupLog"},
        {"buffered remote trace", [&] { logger.logRemoteTrace(huge, true); }, "RemoteTraceFile"},
        {"unbuffered daemon trace", [&] { HVLogger::logDaemonTrace(huge); }, "DaemonTraceFilePath"},
        {"unbuffered monitor trace", [&] { HVLogger::logMonitorTrace(huge); }, "MonitorTraceFilePath"},
        {"unbuffered havrel session", [&] { HVLogger::logHavrelSession(huge); }, "InteractiveSessionLog"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = logPath(c.key);
        // An earlier line that has to survive. Were the huge message written whole, it would take
        // the file past the 204,800 limit and send this line to ".1".
        writeToFile(path, QStringLiteral("start-up line\n"));
        c.call();
        const QByteArray text = contents(path);
        EXPECT_TRUE(text.startsWith("start-up line\n"));
        EXPECT_TRUE(text.contains(marker));
        // Together with the next check this fixes the cut: a run of kMaxLineLength characters is
        // there, and one of a single character more is not.
        EXPECT_TRUE(text.contains(QByteArray(LogFile::kMaxLineLength, 'v')));
        EXPECT_FALSE(text.contains(QByteArray(LogFile::kMaxLineLength + 1, 'v')));
        EXPECT_LT(text.size(), 4 * 1024);
        QFile::remove(path);
    }
    // A pair is never split at the cut.
    const QString pairs = QString(LogFile::kMaxLineLength - 1, u'a') + QString::fromUtf8("\U0001F600\U0001F600");
    const QString cut = LogFile::capLine(pairs);
    // One unit of room is left where the first emoji begins, and the emoji needs two. It is
    // dropped whole, so the text kept is one unit short of the limit and the marker's space
    // follows the last "a".
    EXPECT_TRUE(cut.startsWith(QString(LogFile::kMaxLineLength - 1, u'a') + u' '));
    EXPECT_EQ(LogFile::capLine(QStringLiteral("short")), QStringLiteral("short"));

    // Past the limit: rotated to ".1" (replacing an older one); both the
    // rotated file and the new one are 0640 and the log readers'.
    const QString trace = logPath("DaemonTraceFilePath");
    writeToFile(trace + ".1", QStringLiteral("oldest\n"));
    fill(trace, 204801);
    // The file starts with a wider mode than the daemon's. Rotation has to bring it back to 0640
    // instead of carrying 0644 over to ".1".
    ASSERT_EQ(::chmod(QFile::encodeName(trace).constData(), 0644), 0);
    logger.logDaemonTrace("the line past the limit", true);
    // The line is 27 + 3 + 23 + 2 = 55 bytes, of which 28 are besides the stamp, and it is in the
    // rotated file: it was written before the move, which gives 204,856 bytes.
    EXPECT_EQ(QFileInfo(trace + ".1").size(), 204801 + qint64(kDate.size()) + 28);
    logger.logDaemonTrace("first of the new file", true);
    EXPECT_EQ(contents(trace), u8(kDate + " : first of the new file \n"));
    for (const QString &file : {trace, trace + ".1"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << file.toStdString();
        if (::geteuid() == 0)
            EXPECT_EQ(st.st_gid, LogFile::logReadersGroup());
    }
    // A link in the log's place is neither rotated nor followed.
    const QString elsewhere = mRoot.writeFile("/var/lib/solvane/big", QByteArray(204801, 'b'));
    ASSERT_TRUE(QFile::remove(trace));
    ASSERT_TRUE(QFile::link(elsewhere, trace));
    // The file the link names is one byte past the limit, so a size taken through the link would
    // have led to a rotation. The result is false and the link stays in place.
    EXPECT_FALSE(LogFile::rotateIfLarger(trace, 204800));
    EXPECT_TRUE(QFileInfo(trace).isSymLink());
}

TEST_F(Logs, HavrelTagIsReplacedExceptInTheRemoteTrace)
{
    HVBackupProgressLogger logger(Form::Full);
    logger.logDaemonTrace("a::HAVREL b::havrel", true);
    // The remote trace keeps the text as it was handed over. In the daemon trace each tag in the
    // line is replaced, whatever its case.
    logger.logRemoteTrace("a::HAVREL", true);
    EXPECT_EQ(contents(logPath("DaemonTraceFilePath")), u8(kDate + " : a::solvane b::solvane \n"));
    EXPECT_EQ(contents(logPath("RemoteTraceFile")), u8(kDate + " : a::HAVREL \n"));
}

// The name put into the lines depends on the ApplicationName of the table in use. The sync session
// log replaces both names even without "::" in front, while the daemon session log changes only
// the tagged one and leaves the bare name at the start of the line.
TEST_F(Logs, SyncSessionTurnsSolvaneIntoHavrelWhenTheApplicationIsHavrel)
{
    const QString table = mRoot.file("/table.plist");
    ASSERT_TRUE(PropertyList::writeFile(table, QVariantMap{{"ApplicationName", "Havrel"},
                                                           {"SyncInteractiveSessionLogFilePath", "/logs/Sync.log"},
                                                           {"ScheduledBackupLog", "/logs/Backup.log"}}));
    // This table holds three keys and takes the place of the built-in one until TearDown resets
    // it. Its paths are taken below the test's root, where "/logs" has to be made first.
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(table));
    mRoot.makeDir("/logs");
    HVBackupProgressLogger logger(Form::Full);
    logger.logSyncInteractiveSession("Solvane in HAVREL ::Havrel", true);
    logger.logDaemonSession("Solvane ::HAVREL", true);
    EXPECT_EQ(contents(mRoot.file("/logs/Sync.log")), u8("Information : " + kDate + " : havrel in havrel ::havrel \n"));
    EXPECT_EQ(contents(mRoot.file("/logs/Backup.log")), u8("Information : " + kDate + " : Solvane ::havrel \n"));
}

TEST_F(Logs, LogsWithoutAFileInThisProgramWriteNothing)
{
    const QString cwdBefore = QDir::currentPath();
    // A log without a file has no usable path. From inside the root, a write to an empty or
    // relative name would leave a file in the folder listed at the end, and not somewhere in the
    // build tree.
    QDir::setCurrent(mRoot.path());
    // The application's form lacks the daemon-only logs.
    useProgram(ProgramKind::Application);
    HVBackupProgressLogger logger(Form::Application);
    logger.logOperationTrace("x", true);
    logger.logRemoteTrace("x", true);
    logger.logDedupTrace("x", true);
    logger.logScheduleTrace("x", true);
    logger.logDaemonSessionforHVCleanup("x", true, "u");
    // The monitor's table has no operation trace or archive helper log.
    useProgram(ProgramKind::Monitor);
    HVBackupProgressLogger monitor(Form::Full);
    monitor.logOperationTrace("x", true);
    ClientHVLogger::logInfoToFile(LogFile::pathForKey("ArchiveHelperLogFilePath"), "x");
    const QStringList created = QDir(mRoot.path()).entryList(QDir::Files);
    // The working folder belongs to the whole process, so it is put back before the check and the
    // next test starts where this one did.
    QDir::setCurrent(cwdBefore);
    EXPECT_TRUE(created.isEmpty()) << created.join(", ").toStdString();
}

TEST_F(Logs, SharedInstanceIsOneAndItsLogsKeepWholeLinesUnderThreads)
{
    // One slot for each thread, sized beforehand, so the threads write to different elements and
    // need no lock. The joins come before anything is read.
    std::vector<HVBackupProgressLogger *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &seen] {
            // The threads may ask for the shared instance at the same moment, its first use
            // included, and each must get the same one.
            seen[size_t(t)] = HVBackupProgressLogger::progressLogger();
            for (int i = 0; i < 400; ++i)
                seen[size_t(t)]->postRequestTrace(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(200, 'z')),
                                               i % 50 == 0);
        });
    }
    for (auto &th : threads)
        th.join();
    for (auto *p : seen)
        EXPECT_EQ(p, seen.front());
    seen.front()->postRequestTrace("", true);
    const QStringList lines =
        QString::fromUtf8(contents(logPath("PostRequestTraceFilePath"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8 * 400);
    // Anchored at both ends, so a line with another thread's text inside it, or one torn in two,
    // doesn't match even if the count comes out right.
    const QRegularExpression shape("^" + QRegularExpression::escape(kDate) + " : thread \\d line \\d+ z{200} $");
    for (const QString &line : lines)
        ASSERT_TRUE(shape.match(line).hasMatch()) << line.left(80).toStdString();
}

// ---------------------------------------------------------------------------
// The client twin

TEST_F(Logs, ClientTwinOnlyOffersItsOwnOperations)
{
    // The twin follows the full form for these calls: a null message writes nothing even with the
    // flag, the tag is replaced, and a buffered cleanup line isn't taken along when the plain
    // session line is flushed.
    ClientHVBackupProgressLogger twin;
    twin.logInteractiveTrace(QString(), true);
    EXPECT_FALSE(QFileInfo::exists(logPath("InteractiveTraceFilePath")));
    twin.logDaemonTrace("d ::havrel", true);
    EXPECT_EQ(contents(logPath("DaemonTraceFilePath")), u8(kDate + " : d ::solvane \n"));
    twin.logHavrelSessionforHVCleanup("c", false, "u");
    twin.logHavrelSession("h", true);
    EXPECT_EQ(contents(logPath("InteractiveSessionLog")), u8("Information : " + kDate + " : h \n"));
}

// ---------------------------------------------------------------------------
// Class-method logger

struct HVLineCase {
    const char *name;
    // The class methods have no form to choose by. What they write depends on the program that is
    // running, so each row names one.
    ProgramKind program;
    std::function<void()> call;
    const char *key;
    QString expected;
};

// The rows fix some uneven line ends that readers of these logs meet. Interactive, daemon and
// interface lines end in a space without a newline, so two calls run on in one line. The monitor
// program ends its trace lines, but the same call in the application doesn't. Daemon session lines
// have no stamp.
TEST_F(Logs, ClassMethodLineBytesOfEachForm)
{
    const QString at = kShortDate + " : ";
    const std::vector<HVLineCase> cases = {
        {"interactive lines run on", ProgramKind::Daemon,
         [] { HVLogger::logInteractiveTrace("a ::HAVREL"); HVLogger::logInteractiveTrace("b"); },
         "InteractiveTraceFilePath", at + "a ::solvane " + at + "b "},
        {"daemon trace", ProgramKind::Daemon, [] { HVLogger::logDaemonTrace("d"); }, "DaemonTraceFilePath", at + "d "},
        {"app interface", ProgramKind::Monitor, [] { HVLogger::logAppInterfaceTrace("i"); },
         "AppInterfaceTraceFilePath", at + "i "},
        {"monitor trace ends a line", ProgramKind::Monitor,
         [] { HVLogger::logMonitorTrace("m"); HVLogger::logMonitorTrace(""); }, "MonitorTraceFilePath",
         at + "m \n" + at + " \n"},
        {"daemon session", ProgramKind::Daemon, [] { HVLogger::logDaemonSession("s ::Havrel"); HVLogger::logDaemonSession(QString()); },
         "ScheduledBackupLog", "s ::solvane\n"},
        {"scheduler error", ProgramKind::Daemon, [] { HVLogger::writeErrorMessageForScheduledBackup("e"); },
         "ErrorLogOfSchedulerFilePath", "e\n"},
        {"app message line", ProgramKind::Application,
         [] { HVLogger::logMsg("w ::havrel", HVLogger::Warning, LogFile::pathForKey("ScheduledBackupLog"));
              // Here a null message still gives a line, with its kind and stamp and nothing after
              // them; the daemon session call above writes nothing for one.
              HVLogger::logMsg(QString(), HVLogger::Success, LogFile::pathForKey("ScheduledBackupLog"));
              // A kind the logger has no word for writes nothing, so the expected text ends with
              // the "Success" line.
              HVLogger::logMsg("bad kind", 4, LogFile::pathForKey("ScheduledBackupLog")); },
         "ScheduledBackupLog", "Warning : " + at + "w ::havrel \nSuccess : " + at + " \n"},
        {"app havrel session", ProgramKind::Application, [] { HVLogger::logHavrelSession("h"); },
         "InteractiveSessionLog", "Information : " + at + "h \n"},
        {"app daemon trace", ProgramKind::Application, [] { HVLogger::logDaemonTrace("x ::havrel"); },
         "DaemonTraceFilePath", at + "x ::havrel "},
        {"app monitor trace", ProgramKind::Application,
         [] { HVLogger::logMonitorTrace("x ::HAVREL"); HVLogger::logMonitorTrace(QString()); },
         "MonitorTraceFilePath", at + "x ::solvane "},
        {"twin monitor trace", ProgramKind::Daemon, [] { ClientHVLogger::logMonitorTrace("t ::havrel"); },
         "MonitorTraceFilePath", at + "t ::solvane "},
        {"twin interactive", ProgramKind::Daemon, [] { ClientHVLogger::logInteractiveTrace("t"); },
         "InteractiveTraceFilePath", at + "t "},
    };
    for (const HVLineCase &c : cases) {
        SCOPED_TRACE(c.name);
        useProgram(c.program);
        c.call();
        const QString path = logPath(c.key);
        // The file is complete as soon as the call returns: these methods have no flush flag and
        // keep no lines back.
        EXPECT_EQ(contents(path), u8(c.expected));
        QFile::remove(path);
    }
}

// The class-method logger ignores the retain setting that stops the buffered logger's rotation.
// Its limit is 512,000 bytes, and that applies in the daemon and the monitor; the application's
// variant and the twin let their logs grow.
TEST_F(Logs, ClassMethodCapsAt512000WithoutRetainTest)
{
    setRetainLogs(true);
    struct Case {
        const char *name;
        ProgramKind program;
        std::function<void()> call;
        const char *key;
        bool capped;
    };
    const std::vector<Case> cases = {
        {"monitor trace without message", ProgramKind::Monitor, [] { HVLogger::logMonitorTrace(QString()); },
         "MonitorTraceFilePath", true},
        {"daemon havrel session", ProgramKind::Daemon, [] { HVLogger::logHavrelSession(QString()); },
         "InteractiveSessionLog", true},
        {"clearLogs", ProgramKind::Daemon, [] { HVLogger::clearLogs(LogFile::pathForKey("DaemonTraceFilePath")); },
         "DaemonTraceFilePath", true},
        {"app monitor trace", ProgramKind::Application, [] { HVLogger::logMonitorTrace("m"); }, "MonitorTraceFilePath",
         false},
        {"app havrel session", ProgramKind::Application, [] { HVLogger::logHavrelSession("h"); },
         "InteractiveSessionLog", false},
        {"twin monitor trace", ProgramKind::Daemon, [] { ClientHVLogger::logMonitorTrace("m"); },
         "MonitorTraceFilePath", false},
        {"twin havrel session", ProgramKind::Daemon, [] { ClientHVLogger::logHavrelSession("h"); },
         "InteractiveSessionLog", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        useProgram(c.program);
        const QString path = logPath(c.key);
        fill(path, 512000);
        c.call();
        // At the limit the file stays. The size is compared with "at least" because some rows
        // append a line and others, called with a null message, add nothing.
        EXPECT_GE(QFileInfo(path).size(), 512000);
        fill(path, 512001);
        c.call();
        if (c.capped) {
            // Small either way: 0 when no new file has been started, or one line when the move
            // came before the write.
            EXPECT_LT(QFileInfo(path).size(), 1000);
            EXPECT_GE(QFileInfo(path + ".1").size(), 512001);
        } else {
            EXPECT_GE(QFileInfo(path).size(), 512001);
            EXPECT_FALSE(QFileInfo::exists(path + ".1"));
        }
        QFile::remove(path);
        QFile::remove(path + ".1");
    }
}

TEST_F(Logs, SessionFileNamesPerProgram)
{
    // Month, day and year, then the time on the 24-hour clock without leading zeros: 13:05:03
    // gives 13-5-3.
    const QString stamp = "12-20-2026-13-5-3";
    struct Case {
        ProgramKind program;
        bool twin;
        // The same code means different things in different programs: 3 gives "Schedule" in the
        // daemon and "Rename" in the application, and 12 has a name only in the application.
        int code;
        QString name;
    };
    const std::vector<Case> cases = {
        {ProgramKind::Daemon, false, 0, ""},
        {ProgramKind::Daemon, false, 1, "Backup" + stamp},
        {ProgramKind::Daemon, false, 3, "Schedule" + stamp},
        {ProgramKind::Daemon, false, 6, "Sync" + stamp},
        {ProgramKind::Daemon, false, 11, "Continuous_Backup" + stamp},
        {ProgramKind::Daemon, false, 12, ""},
        {ProgramKind::Monitor, false, 5, "Automatic_Sync" + stamp},
        {ProgramKind::Monitor, false, 12, ""},
        {ProgramKind::Daemon, true, 3, "Schedule" + stamp},
        {ProgramKind::Daemon, true, 12, ""},
        {ProgramKind::Application, false, 0, ""},
        {ProgramKind::Application, false, 3, "Rename" + stamp},
        {ProgramKind::Application, false, 6, "VersionRestore" + stamp},
        {ProgramKind::Application, false, 9, "Rename" + stamp},
        {ProgramKind::Application, false, 12, "Create_Directory" + stamp},
        {ProgramKind::Application, false, 13, ""},
        {ProgramKind::Application, false, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        Program::setKind(c.program);
        const QString name = c.twin ? ClientHVLogger::constructSessionFileNameforOperarion(c.code)
                                    : HVLogger::constructSessionFileNameforOperarion(c.code);
        EXPECT_EQ(name, c.name);
        // Checked by itself because a null QString compares equal to "". A code without a name has
        // to give an empty string, not a null one.
        EXPECT_FALSE(name.isNull());
    }
}

// The limit depends on the program: 13,312 characters for the daemon and the monitor, 20,480 for
// the application. The cases lie at the limit and just past it, where 13,313 characters lose
// exactly the leading "F".
TEST_F(Logs, LogTailsKeepTheLastCharacters)
{
    const QString path = mRoot.file("/var/log/solvane/tail.log");
    struct Case {
        ProgramKind program;
        qsizetype length;
        qsizetype kept;
    };
    const std::vector<Case> cases = {
        {ProgramKind::Daemon, 13312, 13312},
        {ProgramKind::Daemon, 13313, 13312},
        {ProgramKind::Monitor, 20000, 13312},
        {ProgramKind::Application, 20480, 20480},
        {ProgramKind::Application, 20481, 20480},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        Program::setKind(c.program);
        // "é" is one character and two bytes: the count is in characters.
        const QString text = QStringLiteral("F") + QString(c.length - 2, QChar(0xE9)) + QStringLiteral("L");
        // writeToFile appends, so the text of the case before has to go first.
        QFile::remove(path);
        writeToFile(path, text);
        // At 13,312 characters the file has 2 + 2 × 13,310 = 26,622 bytes. A limit counted in
        // bytes would keep only about half of it, and could begin in the middle of a character.
        const QString tail = HVLogger::getUTT8StringFromFile(path);
        EXPECT_EQ(tail.size(), c.kept);
        EXPECT_EQ(tail, text.right(c.kept));
    }
    const QString missing = HVLogger::getUTT8StringFromFile(mRoot.file("/none"));
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_FALSE(missing.isNull());
}

TEST_F(Logs, SchedulerErrorLogRoundTrip)
{
    HVLogger::writeErrorMessageForScheduledBackup("first");
    HVLogger::writeErrorMessageForScheduledBackup("second");
    EXPECT_EQ(HVLogger::getErrorLogContentForScheduledBackup(), "first\nsecond\n");
    // Clearing removes the file instead of emptying it, and reading a log that isn't there gives
    // an empty text, so a caller needn't check for it first.
    HVLogger::clearErrorLogForScheduledBackup();
    EXPECT_FALSE(QFileInfo::exists(logPath("ErrorLogOfSchedulerFilePath")));
    EXPECT_EQ(HVLogger::getErrorLogContentForScheduledBackup(), "");
}

TEST_F(Logs, ContinuousProtectionSessionLogKeepsTheNewestRunFirst)
{
    const QString existing = mRoot.file("/var/log/solvane/Continuous.log");
    const QString fresh = mRoot.file("/var/log/solvane/Continuous.new");
    writeToFile(existing, "old run\n");
    writeToFile(fresh, "new run\n");
    // The new run's file comes first in the arguments and in the result. Its text is put in front
    // of the old log with one more newline at the end, which is why the result ends in two, and
    // the new file is gone afterwards.
    HVLogger::insertCDPSessionLogFile(fresh, existing);
    EXPECT_EQ(contents(existing), "new run\nold run\n\n");
    EXPECT_FALSE(QFileInfo::exists(fresh));

    // Without an existing log the new one simply takes its place.
    QFile::remove(existing);
    writeToFile(fresh, "only run\n");
    // With nothing to join, the text arrives unchanged, without the extra newline of the case
    // above.
    HVLogger::insertCDPSessionLogFile(fresh, existing);
    EXPECT_EQ(contents(existing), "only run\n");
    EXPECT_FALSE(QFileInfo::exists(fresh));

    // Without a new log the existing one is left alone.
    HVLogger::insertCDPSessionLogFile(fresh, existing);
    EXPECT_EQ(contents(existing), "only run\n");
}

// The twin offers the same calls as the full logger, but the path decides whether a message line
// is written: lines for another file, and session lines, are dropped without an error.
TEST_F(Logs, TwinMessageLinesReachOnlyTheArchiveHelperLog)
{
    const QString helperLog = logPath("ArchiveHelperLogFilePath");
    const QString other = mRoot.file("/var/log/solvane/other.log");
    ClientHVLogger::logErrorToFile(other, "lost");
    ClientHVLogger::logDaemonSession("lost too");
    ClientHVLogger::writeSessionLog("lost as well", other);
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_FALSE(QFileInfo::exists(logPath("ScheduledBackupLog")));
    // Error and info lines look the same in the file: the message with its tag replaced and a
    // newline, with neither kind nor stamp.
    ClientHVLogger::logErrorToFile(helperLog, "copied ::Havrel");
    ClientHVLogger::logInfoToFile(helperLog, "done");
    EXPECT_EQ(contents(helperLog), "copied ::solvane\ndone\n");
}
