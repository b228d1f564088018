// "Disconnect" from the account menu of the real program, run as "nobody"
// with the real daemon, while the daemon's list names an interactive job of
// this user: the question comes, "No" keeps the account signed in, "Yes"
// signs it out and the sign-in view holds the remembered name.
#include "AppProgramEndToEnd.h"

#include "settingskeys/HVLocalizedString.h"

using DisconnectEndToEnd = SolvaneProgramFixture;

TEST_F(DisconnectEndToEnd, DisconnectAsksDuringAJobAndSignsOutOnYes)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    const QString jobs = mRoot->file(QStringLiteral("/var/lib/solvane/CurrentJobs.plist"));
    QDir().mkpath(QFileInfo(jobs).path());
    ASSERT_TRUE(PropertyList::writeFile(
        jobs, QVariantMap{{"alice", QVariantList{QVariantMap{{"profileName", "nobody"}, {"operationStartType", 0}}}}}));
    ::chmod(QFile::encodeName(jobs).constData(), 0644);
    ::chmod(QFile::encodeName(QFileInfo(jobs).path()).constData(), 0755);

    auto answer = [&](const QString &button, int n) {
        QString line;
        for (int tries = 0; tries < 40 && !line.startsWith(QLatin1String("answered")); ++tries) {
            command(QStringLiteral("answer disconnectQuestion ") + button);
            line = waitForLine(QStringLiteral("answer"), 20000, n + tries);
            if (line.startsWith(QLatin1String("answered")))
                break;
            line.clear();
        }
        return line;
    };
    command(QStringLiteral("account DisconnectAccount"));
    ASSERT_EQ(waitForLine(QStringLiteral("account"), 20000), QStringLiteral("account DisconnectAccount"))
        << driverLines().join(u'\n').toStdString();
    EXPECT_EQ(answer(QStringLiteral("No"), 1), QStringLiteral("answered disconnectQuestion No"))
        << driverLines().join(u'\n').toStdString() << programTrace().right(2000).toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("DisconnectAccount: the running job stays")));

    command(QStringLiteral("account DisconnectAccount"));
    ASSERT_FALSE(waitForLine(QStringLiteral("account DisconnectAccount"), 20000, 2).isEmpty());
    QString yes;
    for (int tries = 0; tries < 40 && yes.isEmpty(); ++tries) {
        command(QStringLiteral("answer disconnectQuestion Yes"));
        const QString line = waitForLine(QStringLiteral("answered disconnectQuestion Yes"), 2000);
        yes = line;
    }
    ASSERT_FALSE(yes.isEmpty()) << driverLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("DisconnectAccount method called  Exit")); },
                        20000)) << programTrace().right(3000).toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("Signing out of the account")));
    // The other views stopped their work first; the daemon took the sign-out.
    EXPECT_LT(programTrace().indexOf(QStringLiteral("DisconnectAccount step 11")),
              programTrace().indexOf(QStringLiteral("Signing out of the account")));
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("Logout Received User : alice Profile : nobody")); },
                        20000))
        << daemonTrace().right(2000).toStdString();
    QString name;
    for (int n = 1; n < 40 && name.isEmpty(); ++n) {
        command(QStringLiteral("text userName"));
        name = waitForLine(QStringLiteral("text userName"), 20000, n);
    }
    EXPECT_TRUE(name.startsWith(QStringLiteral("text userName alice"))) << name.toStdString();
    // Signed out, the sidebar lists the rows it starts with: the storage
    // account's sync row has gone.
    command(QStringLiteral("text tabList"));
    EXPECT_EQ(waitForLine(QStringLiteral("text tabList"), 20000),
              QStringLiteral("text tabList Backup | Restore | Scheduler | Settings (disabled)"))
        << driverLines().join(u'\n').toStdString();
    // The window signed out: the sign-in view with the account's name.
    command(QStringLiteral("shot signed-out.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved signed-out.png"), 30000).isEmpty()) << driverLines().join(u'\n').toStdString();
    keepScreenshot(QStringLiteral("signed-out.png"), QStringLiteral("disconnect-signed-out.png"));
    stopProgram();
}

// A disconnect stops the restore tree's listings; the same account signed
// in again gets its tree listed anew when the Restore tab comes forward
// (not a tree that asks for nothing more).
TEST_F(DisconnectEndToEnd, TheSameAccountSignedInAgainListsItsRestoreTree)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    auto listings = [&] {
        const QString trace = programTrace();
        return trace.count(QStringLiteral("Calling Rest API")) + trace.count(QStringLiteral("Calling RUZ Command"));
    };
    auto showRestoreUntil = [&](const std::function<bool()> &done) {
        for (int tries = 0; tries < 30 && !done(); ++tries) {
            command(QStringLiteral("tab Restore"));
            waitFor(done, 2000);
        }
        return done();
    };
    ASSERT_TRUE(showRestoreUntil([&] { return listings() >= 1; })) << programTrace().right(3000).toStdString();

    command(QStringLiteral("account DisconnectAccount"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("DisconnectAccount method called  Exit")); },
                        30000)) << programTrace().right(3000).toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("Cancel all listings")));
    const int before = listings();

    auto signIns = [&] { return daemonTrace().count(QStringLiteral("NormalLogin Received User : alice Profile : nobody")); };
    for (int tries = 0; tries < 20 && signIns() < 2; ++tries) {
        command(QStringLiteral("type password pa55 w&rd"));
        waitFor([&] { return signIns() >= 2; }, 5000);
    }
    ASSERT_EQ(signIns(), 2) << driverLines().join(u'\n').toStdString() << daemonTrace().right(2000).toStdString();
    EXPECT_TRUE(showRestoreUntil([&] { return listings() > before; }))
        << before << "\n" << programTrace().right(3000).toStdString();
    stopProgram();
}

// Signing out as a run ends: the daemon's list still names the finished
// interactive backup, so the window sends its stop, and the daemon answers
// that none runs. What the stop wanted is already so: the window signs out
// without an alert.
TEST_F(DisconnectEndToEnd, ASignOutAsTheListedRunEndsShowsNoRefusal)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    const QString jobs = mRoot->file(QStringLiteral("/var/lib/solvane/CurrentJobs.plist"));
    QDir().mkpath(QFileInfo(jobs).path());
    ASSERT_TRUE(PropertyList::writeFile(
        jobs, QVariantMap{{"alice", QVariantList{QVariantMap{{"profileName", "nobody"}, {"operationType", 0},
                                                             {"operationDetailedType", 0}, {"operationStartType", 0}}}}}));
    ::chmod(QFile::encodeName(jobs).constData(), 0644);
    ::chmod(QFile::encodeName(QFileInfo(jobs).path()).constData(), 0755);
    command(QStringLiteral("account DisconnectAccount"));
    ASSERT_FALSE(waitForLine(QStringLiteral("account DisconnectAccount"), 20000).isEmpty()) << driverLines().join(u'\n').toStdString();
    QString yes;
    for (int tries = 0; tries < 40 && yes.isEmpty(); ++tries) {
        command(QStringLiteral("answer disconnectQuestion Yes"));
        yes = waitForLine(QStringLiteral("answered disconnectQuestion Yes"), 2000);
    }
    ASSERT_FALSE(yes.isEmpty()) << driverLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains(QStringLiteral("Logout Received User : alice Profile : nobody")); },
                        30000)) << daemonTrace().right(2000).toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("Stop of OnlineBackupOp of alice sent to the daemon: yes")))
        << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("The daemon runs no OnlineBackupOp to stop")); },
                        30000)) << programTrace().right(3000).toStdString();
    // The window has answered a later command: an alert would have shown.
    command(QStringLiteral("shot signed-out-run-ended.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved signed-out-run-ended.png"), 30000).isEmpty())
        << driverLines().join(u'\n').toStdString();
    EXPECT_TRUE(driverLines().filter(QStringLiteral("alert ")).isEmpty()) << driverLines().join(u'\n').toStdString();
    keepScreenshot(QStringLiteral("signed-out-run-ended.png"), QStringLiteral("disconnect-as-run-ends.png"));
    stopProgram();
}

// A remembered account whose computer was replaced by another stays signed
// out at the next start, through the application's own disconnect: the
// daemon hears "Logout" for it.
TEST_F(DisconnectEndToEnd, ARememberedAccountOfAReplacedComputerIsLoggedOutInTheDaemon)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    stopProgram();
    const QString solvane = mHome + QStringLiteral("/.local/share/Solvane");
    const QString last = solvane + QStringLiteral("/LastUserLoginDetails.plist");
    QVariantMap remembered = PropertyList::readDictionary(last);
    ASSERT_FALSE(remembered.isEmpty());
    remembered.insert(QStringLiteral("RememberDetails"), 1);
    ASSERT_TRUE(PropertyList::writeFile(last, remembered));
    const QString marker = solvane + QStringLiteral("/Accounts/alice/MachineAdoptStatus.plist");
    ASSERT_TRUE(PropertyList::writeFile(marker, QVariantMap{{"IsMachineAdopted", true}}));
    chownAll(solvane, kNobody, mGid);
    const QString logout = QStringLiteral("Logout Received User : alice Profile : nobody");
    const qsizetype before = daemonTrace().count(logout);

    startProgram();
    ASSERT_TRUE(waitFor([&] { return daemonTrace().count(logout) > before; }, 60000))
        << programTrace().right(3000).toStdString() << daemonTrace().right(2000).toStdString();
    EXPECT_TRUE(programTrace().contains(QStringLiteral("DisconnectAccount method called  Exit")));
    EXPECT_TRUE(programTrace().contains(QStringLiteral("preferences of the monitor switched off")));
    EXPECT_FALSE(daemonTrace().contains(QStringLiteral("AutoLogin Received User : alice")));
    EXPECT_TRUE(waitFor([&] {
        return driverLines().contains(
            QStringLiteral("login error You have been logged out as this computer has been replaced by another computer."));
    }, 30000)) << driverLines().join(u'\n').toStdString();
    stopProgram();
}

// The summary of the account's last backup, left open, leaves with the
// account at Disconnect: the sign-in view shows without it.
TEST_F(DisconnectEndToEnd, TheLastBackupSummaryClosesWithTheAccount)
{
    const QString docs = mHome + QStringLiteral("/docs");
    ASSERT_TRUE(QDir().mkpath(docs));
    QFile file(docs + QStringLiteral("/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("one file to back up\n");
    file.close();
    const QString account = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice");
    QDir().mkpath(account);
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitForDefaultSet()) << programTrace().right(3000).toStdString();
    ASSERT_TRUE(PropertyList::writeFile(account + QStringLiteral("/Backupset.plist"), QVariantList{docs}));
    ASSERT_TRUE(chownTree(account + QStringLiteral("/Backupset.plist"), kNobody, mGid));
    Channel channel(daemonPort());
    ASSERT_TRUE(channel.connected());
    channel.send(QStringLiteral("clientCoreOperation"),
                 {{"userName", "alice"}, {"profileName", "nobody"}, {"operationType", 0}, {"operationDetailedType", 0},
                  {"operationStartType", 0}, {"actionType", 0}, {"serverType", 0}});
    ASSERT_TRUE(waitFor([&] { return !tracedObjects(QStringLiteral("received online backup completion with data")).isEmpty(); },
                        120000)) << programTrace().right(3000).toStdString();
    QString shown;
    for (int n = 1; n < 40 && shown != QLatin1String("shown mBackupCancelPanel yes"); ++n) {
        command(QStringLiteral("shown mBackupCancelPanel"));
        shown = waitForLine(QStringLiteral("shown mBackupCancelPanel"), 20000, n);
        if (shown != QLatin1String("shown mBackupCancelPanel yes"))
            waitFor([] { return false; }, 500);
    }
    ASSERT_EQ(shown, QStringLiteral("shown mBackupCancelPanel yes")) << driverLines().join(u'\n').toStdString();

    // The daemon drops the finished run from its job list a moment after the
    // program hears the completion; a run still listed would make the
    // disconnect ask about it first.
    const QString jobs = mRoot->file(QStringLiteral("/var/lib/solvane/CurrentJobs.plist"));
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(jobs).value(QStringLiteral("alice")).toList().isEmpty(); },
                        60000));
    command(QStringLiteral("account DisconnectAccount"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("DisconnectAccount method called  Exit")); },
                        30000)) << programTrace().right(3000).toStdString();
    const qsizetype asked = driverLines().filter(QStringLiteral("shown mBackupCancelPanel")).size();
    command(QStringLiteral("shown mBackupCancelPanel"));
    EXPECT_EQ(waitForLine(QStringLiteral("shown mBackupCancelPanel"), 20000, int(asked) + 1), QStringLiteral("shown mBackupCancelPanel no"))
        << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("shot signed-out-summary.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved signed-out-summary.png"), 30000).isEmpty());
    keepScreenshot(QStringLiteral("signed-out-summary.png"), QStringLiteral("disconnect-without-summary.png"));
    stopProgram();
}

// The server answers that the account was cancelled: the program signs out
// and the views stop their work as for a disconnect. The Restore tab's
// Refresh lists the account from the server again, and that listing hears
// the cancellation. The search typed before must not wait in the field for
// whoever signs in next, and no listing of the cancelled account goes on.
TEST_F(DisconnectEndToEnd, ACancelledAccountSignsOutWithTheViewsStopped)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("search zzz"));
    ASSERT_FALSE(waitForLine(QStringLiteral("searched zzz"), 20000).isEmpty()) << driverLines().join(u'\n').toStdString();
    command(QStringLiteral("text searchField"));
    ASSERT_EQ(waitForLine(QStringLiteral("text searchField"), 10000), QStringLiteral("text searchField zzz"));
    command(QStringLiteral("tab Restore"));
    command(QStringLiteral("shown mRefreshButton"));
    ASSERT_EQ(waitForLine(QStringLiteral("shown mRefreshButton"), 60000), QStringLiteral("shown mRefreshButton yes"))
        << driverLines().join(u'\n').toStdString();

    const QString record = store() + QStringLiteral("/server1/alice/account.plist");
    QVariantMap account = PropertyList::readDictionary(record);
    account.insert(QStringLiteral("accstat"), QStringLiteral("C"));
    ASSERT_TRUE(PropertyList::writeFile(record, account));
    ASSERT_TRUE(chownTree(record, kNobody, mGid));
    const QString signedOut = QStringLiteral("Login:signed out, the account was cancelled");
    const QString stopped = QStringLiteral("Login:cancelled account, work of the other views stopped");
    // A listing still running from the tab's first showing may hold the
    // button off for a moment: Refresh is pressed until one goes out.
    for (int tries = 0; tries < 20 && !programTrace().contains(signedOut); ++tries) {
        command(QStringLiteral("click mRefreshButton"));
        waitFor([&] { return programTrace().contains(signedOut); }, 5000);
    }
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(stopped); }, 20000)) << programTrace().right(4000).toStdString();
    const auto cancelledAfter = [&] {
        const QString trace = programTrace();
        const qsizetype at = trace.indexOf(signedOut);
        return at < trace.indexOf(stopped) && trace.indexOf(QStringLiteral("Cancel all listings"), at) > at;
    };
    EXPECT_TRUE(waitFor(cancelledAfter, 20000)) << programTrace().right(3000).toStdString();
    // The refreshed listing heard it.
    const QString trace = programTrace();
    EXPECT_LT(trace.lastIndexOf(QStringLiteral("Refresh file list sender"), trace.indexOf(signedOut)),
              trace.indexOf(signedOut));
    EXPECT_GE(trace.lastIndexOf(QStringLiteral("Refresh file list sender"), trace.indexOf(signedOut)), 0)
        << trace.right(3000).toStdString();

    command(QStringLiteral("text searchField"));
    const QString field = waitForLine(QStringLiteral("text searchField"), 10000, 2);
    EXPECT_FALSE(field.isEmpty());
    EXPECT_FALSE(field.contains(QStringLiteral("zzz"))) << field.toStdString();
    command(QStringLiteral("shown loginContainer"));
    EXPECT_EQ(waitForLine(QStringLiteral("shown loginContainer"), 10000), QStringLiteral("shown loginContainer yes"));
    command(QStringLiteral("shot cancelled.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved cancelled.png"), 30000).isEmpty());
    keepScreenshot(QStringLiteral("cancelled.png"), QStringLiteral("cancelled-account-signed-out.png"));
    stopProgram();
}
