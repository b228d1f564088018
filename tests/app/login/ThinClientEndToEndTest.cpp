// Thin-client mode end to end: the program Solvane as "nobody" with the
// real daemon and the stand-ins, with the installation's thin-client file.
// A root-owned file puts the sign-in into its small window, and the
// program announces the sign-in and ends; a file the user owns is not
// believed.
#include "AppProgramEndToEnd.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace {

class ThinClientEndToEnd : public SolvaneProgramFixture {
protected:
    QString thinClientFile() const { return mRoot->file(QStringLiteral("/var/lib/solvane/ThinClient.plist")); }
    void writeThinClientFile(uid_t owner)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(thinClientFile()).path()));
        ASSERT_TRUE(PropertyList::writeFile(thinClientFile(), QVariantMap{{"IsThinClient", true}},
                                            PropertyList::Format::Xml, 0644));
        ASSERT_TRUE(chownTree(thinClientFile(), owner, owner == 0 ? 0 : mGid));
    }
};

TEST_F(ThinClientEndToEnd, TheSmallWindowSignsInAnnouncesItAndEnds)
{
    writeThinClientFile(0);
    // The monitor runs before the sign-in, as on a desktop session: the
    // announcement reaches it.
    QProcess monitor;
#if defined(SOLVANE_MONITOR_BINARY) && defined(SOLVANE_MONITOR_UI_DRIVER)
    const QString out = mRoot->makeDir(QStringLiteral("/monitor-driver"));
    ASSERT_TRUE(chownTree(out, kNobody, mGid));
    startMonitor(monitor, out);
    ASSERT_FALSE(HasFatalFailure());
#endif
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    EXPECT_EQ(waitForLine(QStringLiteral("focus "), 90000), QStringLiteral("focus userName"))
        << driverLines().join(u'\n').toStdString();
    ASSERT_FALSE(waitForLine(QStringLiteral("saved login.png"), 30000).isEmpty());
    keepScreenshot(QStringLiteral("login.png"), QStringLiteral("thin-client-window.png"));
    ASSERT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("NormalLogin Received User : alice Profile : nobody"));
    }, 60000)) << daemonTrace().right(3000).toStdString() << programTrace().right(3000).toStdString();
    QElapsedTimer sinceSignIn;
    sinceSignIn.start();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("Login:thin-client sign-in complete")));

    // The announcement, then the end with 0; the two pauses of 5 s each
    // come after the sign-in.
    ASSERT_TRUE(mProgram.waitForFinished(90000)) << programTrace().right(3000).toStdString();
    EXPECT_GE(sinceSignIn.elapsed(), 8000);
    EXPECT_EQ(mProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mProgram.exitCode(), 0);
    // The sentence for the monitor names the web console's site; the
    // running monitor heard it.
    const QRegularExpressionMatch posted =
        QRegularExpression(QStringLiteral("LoginSuccessForThinClient posted to (\\d+) listeners: You have successfully "
                                          "logged into your account\\. To manage backup, restore and other settings "
                                          "log in to \\S+"))
            .match(programTrace());
    ASSERT_TRUE(posted.hasMatch()) << programTrace().right(3000).toStdString();
#if defined(SOLVANE_MONITOR_BINARY) && defined(SOLVANE_MONITOR_UI_DRIVER)
    EXPECT_GE(posted.captured(1).toInt(), 1);
    // The monitor left its sign-in menu ("Login") for the main one, which
    // names the account.
    const auto driverText = [&] {
        QFile f(out + QStringLiteral("/driver.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const auto signedInMenu = [&] {
        for (const QString &line : driverText().split(u'\n'))
            if (line.startsWith(QLatin1String("menu ")) && line.contains(QLatin1String("Current user: alice")))
                return line;
        return QString();
    };
    ASSERT_TRUE(waitFor([&] {
        commandIn(out, QStringLiteral("menu"));
        return waitFor([&] { return !signedInMenu().isEmpty(); }, 5000);
    }, 60000)) << driverText().toStdString();
    EXPECT_FALSE(signedInMenu().contains(QLatin1String("menu Login")));
    monitor.terminate();
    monitor.waitForFinished(10000);
#endif
}

// A private-key account on a thin client: the key is asked in the key
// window of its own (the sign-in window gone), the typed key signs in and
// the program ends with 0.
TEST_F(ThinClientEndToEnd, APrivateKeyIsTypedInTheKeyWindow)
{
    writeThinClientFile(0);
    addAccount(QStringLiteral("kate"), QStringLiteral("pw"),
               {{QStringLiteral("cnfgstat"), QStringLiteral("SET")}, {QStringLiteral("pvtkey"), QStringLiteral("k3y&x")}});
    startProgram(QStringLiteral("kate"), QStringLiteral("pw"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login:set encryption view")); }, 90000))
        << driverLines().join(u'\n').toStdString() << "\n" << programTrace().right(3000).toStdString();
    EXPECT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login:thin-client window ThinClientKeyWindow shown")); },
                        30000)) << programTrace().right(3000).toStdString();
    command(QStringLiteral("shot thin-client-key.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved thin-client-key.png"), 30000).isEmpty()) << driverLines().join(u'\n').toStdString();
    keepScreenshot(QStringLiteral("thin-client-key.png"), QStringLiteral("thin-client-key-window-in-program.png"));
    command(QStringLiteral("type privateKeyField k3y&x"));
    ASSERT_TRUE(waitFor([&] {
        return daemonTrace().contains(QStringLiteral("NormalLogin Received User : kate Profile : nobody"));
    }, 60000)) << driverLines().join(u'\n').toStdString() << daemonTrace().right(3000).toStdString()
               << programTrace().right(3000).toStdString();
    ASSERT_TRUE(mProgram.waitForFinished(90000)) << programTrace().right(3000).toStdString();
    EXPECT_EQ(mProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mProgram.exitCode(), 0);
}

// A wrong password: the failure brings the sign-in window back in front,
// sized for the failure's text, and the program stays.
TEST_F(ThinClientEndToEnd, AFailedSignInBringsTheWindowBackWithItsText)
{
    writeThinClientFile(0);
    startProgram(QStringLiteral("alice"), QStringLiteral("not the password"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("Login failed with eroor")); }, 90000))
        << driverLines().join(u'\n').toStdString() << "\n" << programTrace().right(3000).toStdString();
    const auto shownAfterFailure = [&] {
        const QString trace = programTrace();
        return trace.indexOf(QStringLiteral("Login:displayFloatingWindow"), trace.indexOf(QStringLiteral("Login failed with eroor")))
               > 0;
    };
    EXPECT_TRUE(waitFor(shownAfterFailure, 30000)) << programTrace().right(3000).toStdString();
    // The driver reports the failure's text and saves the window then.
    EXPECT_EQ(waitForLine(QStringLiteral("login error "), 30000), QStringLiteral("login error Invalid username or password"))
        << driverLines().join(u'\n').toStdString();
    ASSERT_FALSE(waitForLine(QStringLiteral("saved login-error.png"), 30000).isEmpty())
        << driverLines().join(u'\n').toStdString();
    keepScreenshot(QStringLiteral("login-error.png"), QStringLiteral("thin-client-failed.png"));
    EXPECT_EQ(mProgram.state(), QProcess::Running);
    stopProgram();
}

TEST_F(ThinClientEndToEnd, AFileTheUserOwnsIsNotBelieved)
{
    writeThinClientFile(kNobody);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    // The normal window signs in and stays.
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << programTrace().right(3000).toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("ignored: not owned by root or writable by others")));
    EXPECT_FALSE(programTrace().contains(QStringLiteral("Login:thin-client sign-in complete")));
    EXPECT_EQ(mProgram.state(), QProcess::Running);
}

} // namespace
