/*
 * Checks how HVUtility and LoginSessions work out facts about the machine, its name, its console
 * user and its system version. Most cases write small system files such as /etc/machine-info or
 * systemd session records below a test root, then compare the answers, often once as the daemon
 * and again as the application. Program kind, key table, shared user and the console-user variable
 * belong to the whole process, so the fixture puts them back after each case. Values that cannot
 * be planted, such as the host name, the own uid and the kernel release, are read from the running
 * system and used as the expectation.
 */
#include "utility/HVUtility.h"

#include "user/User.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "utility/LoginSessions.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <tuple>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Each case runs in its own root, with the console-user override removed
// (and put back afterwards).
class MachineFacts : public ::testing::Test {
protected:
    // Whether the variable was set is kept apart from its value, because an override that is set
    // but empty has a meaning of its own, namely that nobody is at the console.
    void SetUp() override
    {
        mHadOverride = qEnvironmentVariableIsSet("SOLVANE_CONSOLE_USER");
        mOverride = qgetenv("SOLVANE_CONSOLE_USER");
        qunsetenv("SOLVANE_CONSOLE_USER");
        SettingsKeyTable::reset();
    }
    // An unset variable must be unset again, not put back as an empty one. The daemon kind, dedup
    // off and a default user are the state that the next case starts from.
    void TearDown() override
    {
        if (mHadOverride)
            qputenv("SOLVANE_CONSOLE_USER", mOverride);
        else
            qunsetenv("SOLVANE_CONSOLE_USER");
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
        HVUtility::setUserTypeWithDedupState(false);
        User::sharedUser()->resetToDefaults();
    }
    // The key table is reset with every change of kind, so that later lookups are made for the new
    // program.
    void setKind(ProgramKind kind)
    {
        Program::setKind(kind);
        SettingsKeyTable::reset();
    }
    // The file name is the session id, which the seat record refers to as ACTIVE. Each record
    // opens with a comment line that the reader has to skip.
    void writeSession(const QString &id, const QByteArray &body) const
    {
        root.writeFile("/run/systemd/sessions/" + id, "# This is private data. Do not parse.\n" + body);
    }

    // Google Test builds a new fixture object for each test, so no planted file carries over to
    // the next one.
    TestRoot root;
    bool mHadOverride = false;
    QByteArray mOverride;
};

// Gives the kernel's own machine or release string, for expectations that depend on the computer
// running the tests.
QString unameField(bool machine)
{
    struct utsname u;
    uname(&u);
    return QString::fromLocal8Bit(machine ? u.machine : u.release);
}

// An unused uid, so that the recorded user name is what counts.
constexpr const char *kUnknownUid = "3999999";

} // namespace

// All three sources are present at first and are then taken away in order of preference, so each
// step shows the next one being used.
TEST_F(MachineFacts, MachineIdentifierPrefersTheStoredIdThenTheSerialThenTheMachineId)
{
    root.writeFile("/sys/class/dmi/id/product_serial", "C02XK1ABJGH5\n");
    root.writeFile("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    ASSERT_TRUE(PropertyList::writeFile(root.makeDir("/var/lib/solvane") + "/MachineInfo.plist",
                                        QVariantMap{{"machineId", "STORED-ID"}}));
    // The stored id wins although a usable serial and a machine id are both there.
    EXPECT_EQ(HVUtility::machineID(), "STORED-ID");

    QFile::remove(root.file("/var/lib/solvane/MachineInfo.plist"));
    EXPECT_EQ(HVUtility::machineID(), "C02XK1ABJGH5");

    // A firmware placeholder is the same on many machines: not an identity.
    root.writeFile("/sys/class/dmi/id/product_serial", "To Be Filled By O.E.M.\n");
    EXPECT_EQ(HVUtility::machineID(), "0123456789abcdef0123456789abcdef");

    QFile::remove(root.file("/sys/class/dmi/id/product_serial"));
    QFile::remove(root.file("/etc/machine-id"));
    // With every source gone, the daemon and the monitor return a null string.
    EXPECT_TRUE(HVUtility::machineID().isNull());
    setKind(ProgramKind::Monitor);
    EXPECT_TRUE(HVUtility::machineID().isNull());
    setKind(ProgramKind::Application);
    // The application returns the four-letter text "null" instead, so a test with isNull() or
    // isEmpty() does not notice the missing id there.
    EXPECT_EQ(HVUtility::machineID(), "null");
}

TEST_F(MachineFacts, ComputerNamesAndTheirServerForms)
{
    // The value has to be found between a comment line and another key, and its quotes must go.
    // The name holds a curly apostrophe, a blank and a bracketed number, which the server forms
    // treat differently.
    root.writeFile("/etc/machine-info", "# hostnamectl\nPRETTY_HOSTNAME=\"John\u2019s Mac (2)\"\nCHASSIS=laptop\n");
    EXPECT_EQ(HVUtility::computerName(), "John\u2019s Mac (2)");
    EXPECT_EQ(HVUtility::currentMachineName(), "John\u2019s Mac (2)");
    EXPECT_EQ(HVUtility::machineName(), "JohnsMac2");   // daemon: letters and digits
    EXPECT_EQ(HVUtility::remoteManageComputereName(), "JohnsMac2");
    // With dedup off, the closed "(2)" is dropped together with its digit; with dedup on, only the
    // brackets go and the digit stays, giving "JohnsMac2".
    EXPECT_EQ(HVUtility::getMachineName(), "JohnsMac");
    EXPECT_EQ(HVUtility::getValidMachineName(), "JohnsMac2");
    HVUtility::setUserTypeWithDedupState(true);
    EXPECT_EQ(HVUtility::getMachineName(), "JohnsMac2");
    HVUtility::setUserTypeWithDedupState(false);

    // The application sends a name only for storage-service accounts.
    setKind(ProgramKind::Application);
    EXPECT_EQ(HVUtility::machineName(), "");
    User::sharedUser()->setVornUser(true);
    // Dedup is off again by now, so the application sends the form without the "(2)", unlike the
    // daemon's "JohnsMac2" for the same computer.
    EXPECT_EQ(HVUtility::machineName(), "JohnsMac");

    // Without a pretty name the host name is the computer name.
    QFile::remove(root.file("/etc/machine-info"));
    EXPECT_EQ(HVUtility::computerName(), HVUtility::localHostName());
    EXPECT_FALSE(HVUtility::localHostName().isEmpty());
}

TEST_F(MachineFacts, PunctuationOnlyComputerNameFallsBackToTheHostName)
{
    // The trace files read further down lie in this directory, so it is made before the first name
    // lookup can log to it.
    root.makeDir("/var/log/solvane");
    // "!!!" is not empty, but no letter or digit is left once it is cleaned. The single quotes
    // have to be stripped just like double ones.
    root.writeFile("/etc/machine-info", "PRETTY_HOSTNAME='!!!'\n");
    const QString host = HVUtility::localHostName();
    EXPECT_EQ(HVUtility::getMachineName(), HVUtility::getRemoteFolderName(host));
    EXPECT_EQ(HVUtility::currentMachineName(), host);
    // The host name is reduced to letters and digits in the way the daemon's names are. For a host
    // "web-01" this gives "web01", whereas getMachineName uses the folder form, which keeps an
    // inner hyphen.
    QString alnumHost;
    for (const QChar c : host)
        if (c.isLetterOrNumber())
            alnumHost.append(c);
    EXPECT_EQ(HVUtility::machineName(), alnumHost);
    EXPECT_EQ(HVUtility::remoteManageComputereName(), alnumHost);

    // The trace texts are checked only when the logger has its full form.
    if (HVBackupProgressLogger::progressLogger()->form() == HVBackupProgressLogger::Form::Full) {
        QFile remote(root.file("/var/log/solvane/RemoteTrace.log"));
        ASSERT_TRUE(remote.open(QIODevice::ReadOnly));
        const QByteArray text = remote.readAll();
        EXPECT_TRUE(text.contains("Computer name is empty hence using local Hostname:" + host.toUtf8()
                                  + " nName:" + alnumHost.toUtf8()));
        EXPECT_TRUE(text.contains("Computer name is empty hence using local host name: " + host.toUtf8()));
        QFile app(root.file("/var/log/solvane/AppInterfaceTrace.log"));
        ASSERT_TRUE(app.open(QIODevice::ReadOnly));
        // The application trace keeps the raw "!!!" beside the host name, so the reason for the
        // fallback can be read from the log.
        EXPECT_TRUE(app.readAll().contains("Computer name is empty computername:!!! lHostname:" + host.toUtf8()));
    }
    // The application shows the raw name.
    setKind(ProgramKind::Application);
    EXPECT_EQ(HVUtility::currentMachineName(), "!!!");
}

// Compares two cleaning rules on the same input. The folder form drops a closed "(...)" piece with
// its content and trims the ends; the text form keeps what stands inside the brackets and does not
// trim hyphens.
TEST_F(MachineFacts, RemoteFolderNameAndValidateTextRules)
{
    struct Case { const char *in; const char *folder; const char *valid; };
    // In "+-Ma+c@-." the folder form strips both ends and leaves "Ma+c", while the text form
    // removes "+", "@" and "." everywhere but keeps both hyphens. The digit beyond the BMP takes
    // two QChars, so it survives only if the pair is judged as one character.
    const Case cases[] = {
        {"John\u2019s Mac (2)", "JohnsMac", "JohnsMac2"},
        {"Office Mac (2)", "OfficeMac", "OfficeMac2"},
        {"Mac-Pro_2\u2013A", "Mac-Pro_2\u2013A", "Mac-Pro_2\u2013A"},
        {"!!!", "", ""},
        {"(2)", "", "2"},
        {"Mac (x", "Macx", "Macx"},                // not a closed "(...)" piece
        {"+-Ma+c@-.", "Ma+c", "-Mac-"},            // ends trimmed, the middle kept
        {"Caf\u00e9 \u4e2d\u6587", "Caf\u00e9\u4e2d\u6587", "Caf\u00e9\u4e2d\u6587"},
        {"e\u0301", "e", "e\u0301"},               // a combining mark at an end goes
        {"Lab \U0001D7D8", "Lab\U0001D7D8", "Lab\U0001D7D8"},   // a digit beyond the BMP
        {"", "", ""},
    };
    for (const Case &c : cases) {
        const QString in = QString::fromUtf8(c.in);
        EXPECT_EQ(HVUtility::getRemoteFolderName(in), QString::fromUtf8(c.folder)) << c.in;
        EXPECT_EQ(HVUtility::validateText(in), QString::fromUtf8(c.valid)) << c.in;
        // getValidRemoteFolderName follows the text form, not the folder form, in every row.
        EXPECT_EQ(HVUtility::getValidRemoteFolderName(in), QString::fromUtf8(c.valid)) << c.in;
    }
    // When nothing is left the result is an empty string, not a null one, and a null input is
    // treated the same way.
    EXPECT_FALSE(HVUtility::validateText("!!!").isNull());
    EXPECT_FALSE(HVUtility::getRemoteFolderName(QString()).isNull());
}

TEST_F(MachineFacts, ConsoleUserIsTheActiveSeatSession)
{
    // Nobody: no seat state at all.
    EXPECT_TRUE(HVUtility::currentConsoleUserName().isNull());
    // The second function replaces "nobody" with a fixed name, so its callers get a non-empty
    // string here.
    EXPECT_EQ(HVUtility::consoleUserNameOrLoginWindow(), "loginwindow");

    // The active uid names the user through the user database.
    const QString me = Paths::currentUserName();
    // The seat record names the active session and its uid; the session file of that id supplies
    // class and recorded user name.
    root.writeFile("/run/systemd/seats/seat0",
                   "IS_SEAT0=1\nACTIVE=3\nACTIVE_UID=" + QByteArray::number(getuid()) + "\nSESSIONS=3 c1\n");
    writeSession("3", "UID=" + QByteArray::number(getuid()) + "\nUSER=" + me.toUtf8() + "\nCLASS=user\nSEAT=seat0\n");
    EXPECT_EQ(HVUtility::currentConsoleUserName(), me);
    EXPECT_EQ(HVUtility::consoleUserNameOrLoginWindow(), me);

    // A uid the database does not know: the session's recorded name.
    root.writeFile("/run/systemd/seats/seat0", QByteArray("ACTIVE=4\nACTIVE_UID=") + kUnknownUid + "\n");
    writeSession("4", QByteArray("UID=") + kUnknownUid + "\nUSER=alice\nCLASS=user\nSEAT=seat0\n");
    EXPECT_EQ(HVUtility::currentConsoleUserName(), "alice");

    // The login screen holds the seat: nobody.
    root.writeFile("/run/systemd/seats/seat0", "ACTIVE=c1\nACTIVE_UID=" + QByteArray::number(getuid()) + "\n");
    // The uid here is a real one that the user database knows, so only the greeter class can lead
    // to the answer "nobody".
    writeSession("c1", "UID=" + QByteArray::number(getuid()) + "\nUSER=gdm\nCLASS=greeter\nSEAT=seat0\n");
    EXPECT_TRUE(HVUtility::currentConsoleUserName().isNull());
    EXPECT_EQ(HVUtility::consoleUserNameOrLoginWindow(), "loginwindow");

    // An active id that is not a session name is not followed.
    root.writeFile("/run/systemd/seats/seat0", "ACTIVE=../../etc/x\n");
    // The id becomes part of a file name, so one with path separators must end the lookup.
    EXPECT_TRUE(HVUtility::currentConsoleUserName().isNull());

    // The override wins; set but empty means nobody.
    qputenv("SOLVANE_CONSOLE_USER", "tester");
    EXPECT_EQ(HVUtility::currentConsoleUserName(), "tester");
    qputenv("SOLVANE_CONSOLE_USER", "");
    EXPECT_TRUE(HVUtility::currentConsoleUserName().isNull());
    EXPECT_EQ(HVUtility::consoleUserNameOrLoginWindow(), "loginwindow");
}

// The program's own user is its uid's, whoever holds the console, with
// no seat record, another user's, or the override.
TEST_F(MachineFacts, OwnUserIsTheProgramsUidWhateverTheConsole)
{
    const QString me = Paths::currentUserName();
    ASSERT_FALSE(me.isEmpty());
    EXPECT_EQ(HVUtility::ownUserName(), me);
    root.writeFile("/run/systemd/seats/seat0", QByteArray("ACTIVE=4\nACTIVE_UID=") + kUnknownUid + "\n");
    writeSession("4", QByteArray("UID=") + kUnknownUid + "\nUSER=alice\nCLASS=user\nSEAT=seat0\n");
    // Makes sure that the console really belongs to somebody else; otherwise the next check would
    // prove nothing.
    ASSERT_EQ(HVUtility::currentConsoleUserName(), "alice");
    EXPECT_EQ(HVUtility::ownUserName(), me);
    qputenv("SOLVANE_CONSOLE_USER", "");
    EXPECT_EQ(HVUtility::ownUserName(), me);
    qunsetenv("SOLVANE_CONSOLE_USER");
}

TEST_F(MachineFacts, LastConsoleUserIsTheNewestSeatSessionAndIsRemembered)
{
    EXPECT_EQ(HVUtility::lastConsoleUserName(), "");
    // The last name is remembered in a file in this directory, so the directory must exist before
    // the lookup that finds bob.
    root.makeDir("/var/lib/solvane");
    // Only user sessions on the seat compete, and the highest REALTIME wins. The greeter at 300
    // and the remote session at 400 are newer but do not count, which leaves bob at 200 ahead of
    // alice at 100.
    writeSession("2", QByteArray("UID=") + kUnknownUid + "\nUSER=alice\nCLASS=user\nSEAT=seat0\nREALTIME=100\n");
    writeSession("5", QByteArray("UID=") + kUnknownUid + "\nUSER=bob\nCLASS=user\nSEAT=seat0\nREALTIME=200\n");
    writeSession("c3", QByteArray("UID=") + kUnknownUid + "\nUSER=gdm\nCLASS=greeter\nSEAT=seat0\nREALTIME=300\n");
    writeSession("9", QByteArray("UID=") + kUnknownUid + "\nUSER=carol\nCLASS=user\nREMOTE=1\nREALTIME=400\n");
    // A ".ref" entry lies beside the session files and must not be read as a session.
    root.writeFile("/run/systemd/sessions/5.ref", "");
    EXPECT_EQ(HVUtility::lastConsoleUserName(), "bob");

    // Everyone logged out: the remembered name.
    QDir(root.file("/run/systemd/sessions")).removeRecursively();
    // No session is left, so the name can only come from what the previous call saved.
    EXPECT_EQ(HVUtility::lastConsoleUserName(), "bob");
    QFile saved(root.file("/var/lib/solvane/LastConsoleUser.txt"));
    // The mask leaves just the write bits of group and others, and neither may be set; the owner's
    // bits and the read bits are not checked.
    EXPECT_EQ(saved.permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
}

TEST_F(MachineFacts, SystemFactsAndApplicationIdentity)
{
    root.writeFile("/etc/os-release", "PRETTY_NAME=\"Ubuntu 22.04.3 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\n");
    // getOSVersion returns the text as written, while the next two read its parts as numbers: "04"
    // becomes 4, and missing parts are filled with zeros, so "22.04" gives "22.4.0" and "12" gives
    // "12.0".
    EXPECT_EQ(HVUtility::getOSVersion(), "22.04");
    EXPECT_EQ(HVUtility::MacOSVersion(), "22.4");
    EXPECT_EQ(HVUtility::MacOSVersionWithAllDigits(), "22.4.0");
    root.writeFile("/etc/os-release", "ID=debian\nVERSION_ID=12\n");
    EXPECT_EQ(HVUtility::MacOSVersion(), "12.0");

    // Without os-release: the kernel release.
    QFile::remove(root.file("/etc/os-release"));
    EXPECT_EQ(HVUtility::getOSVersion(), unameField(false));
    // A kernel release may carry a suffix or more parts, so only the shape is checked: two dots,
    // hence three parts.
    EXPECT_TRUE(HVUtility::MacOSVersionWithAllDigits().count(QLatin1Char('.')) == 2);

    EXPECT_EQ(HVUtility::getHardwareType(), unameField(true));
    EXPECT_EQ(HVUtility::systemArchitecture(), unameField(true));
    EXPECT_EQ(HVUtility::optimizeCpuDefaultValue(), unameField(true) == "x86_64");
    EXPECT_FALSE(HVUtility::isMojaveOrLaterOS());
    EXPECT_FALSE(HVUtility::isVenturaOrLaterOS());

    EXPECT_EQ(HVUtility::getUserAgent(), "Solvane Mac:1.0.0");
    setKind(ProgramKind::Application);
    EXPECT_EQ(HVUtility::applicationName(), "Solvane");
    EXPECT_TRUE(HVUtility::isSolvaneApplication());
}

TEST_F(MachineFacts, LoginSessionsTellALoginEntryFromARunningDesktop)
{
    // Alice has a session but only a text one, and bob's is graphical but already closing, so it
    // counts for neither question. Carol's active Wayland session satisfies both.
    writeSession("2", QByteArray("UID=") + kUnknownUid + "\nUSER=alice\nTYPE=tty\nSTATE=online\n");
    writeSession("3", QByteArray("UID=") + kUnknownUid + "\nUSER=bob\nTYPE=x11\nSTATE=closing\n");
    writeSession("4", QByteArray("UID=") + kUnknownUid + "\nUSER=carol\nTYPE=wayland\nSTATE=active\n");
    root.writeFile("/run/systemd/sessions/4.ref", "");
    // (user, any session, a graphical one)
    const QList<std::tuple<QString, bool, bool>> cases{
        {"alice", true, false}, {"bob", false, false}, {"carol", true, true}, {"dave", false, false}, {"", false, false}};
    for (const auto &[user, any, graphical] : cases) {
        EXPECT_EQ(LoginSessions::userHasSession(user, false), any) << user.toStdString();
        EXPECT_EQ(LoginSessions::userHasSession(user, true), graphical) << user.toStdString();
    }
}
