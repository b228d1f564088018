// The Cirrane tab end to end in the program Solvane, run as "nobody" with
// the real daemon and the account-service stand-in: the sign-in's sync
// login, the activate layout on screen, and "Enable Sync" creating the
// sync account and enabling sync.
#include "AppProgramEndToEnd.h"

#include "platform/PropertyList.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"

#include <QDirIterator>
#include <grp.h>

#include <sys/stat.h>

// Adds what both tests share on top of the program fixture: a settings file that points sync at
// the local service, a path builder for the program's data folder, and a helper that sends one
// driver command and checks its answer. Neither the constructor nor SetUp starts the program here;
// each test does that itself, so settings can still be changed beforehand.
class SyncTabEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        // GTest's skip only returns from the function that raises it, so a skip in the base SetUp
        // would let this one run on. It has to be asked for before mRoot and mService are used.
        SolvaneProgramFixture::SetUp();
        if (IsSkipped())
            return;
        const QString deployment = mRoot->file(QStringLiteral("/etc/solvane/settings.plist"));
        // The dictionary is read, changed and written back so that the other deployment keys
        // survive. The port is known only at run time, which is why SyncHost is filled in here and
        // not kept in a fixed file.
        QVariantMap settings = PropertyList::readDictionary(deployment);
        settings.insert(QStringLiteral("SyncHost"), QStringLiteral("127.0.0.1:%1").arg(mService->port()));
        ASSERT_TRUE(PropertyList::writeFile(deployment, settings, PropertyList::Format::Xml, 0644));
    }
    QString appFile(const QString &relative) const { return mHome + QStringLiteral("/.local/share/Solvane/") + relative; }
    void run(const QString &line, const QString &expected)
    {
        // waitForLine also matches on the beginning of a line, as the "opened " calls below show,
        // so its result is compared with the whole expected text. A mismatch does not stop the
        // test; it prints everything the driver said and goes on.
        command(line);
        EXPECT_EQ(waitForLine(expected, 30000), expected) << driverLines().join(u'\n').toStdString();
    }
};

TEST_F(SyncTabEndToEnd, SignInOffersActivationAndEnableSyncEnables)
{
    // The space and the ampersand make the password sensitive to wrong escaping. It has to come
    // through the sign-in and the stored sync details unchanged, which the decrypted value further
    // down confirms.
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return requests(QStringLiteral("/cgi-bin/v1/user-details.cgi")) >= 2; }, 30000));
    run(QStringLiteral("select 3"), QStringLiteral("selected 3"));
    // The same button serves both layouts, so its label tells them apart: "Enable Sync" now, "Go
    // to My Cirrane folder" once sync is on.
    run(QStringLiteral("text locateSyncFolder"), QStringLiteral("text locateSyncFolder Enable Sync"));
    run(QStringLiteral("shot sync-e2e-activate.png"), QStringLiteral("saved sync-e2e-activate.png"));
    keepScreenshot(QStringLiteral("sync-e2e-activate.png"), QStringLiteral("sync-e2e-activate.png"));
    // The activate layout's help button opens the sync help page.
    run(QStringLiteral("click syncEnableHelpButton"), QStringLiteral("clicked syncEnableHelpButton"));
    EXPECT_FALSE(waitForLine(QStringLiteral("opened https://www.solvane.invalid/help/linux/sync"), 30000).isEmpty())
        << driverLines().join(u'\n').toStdString();

    run(QStringLiteral("click locateSyncFolder"), QStringLiteral("clicked locateSyncFolder"));
    // A missing key yields an invalid QVariant, which is not equal to true, so polling simply
    // continues until the flag is written. The checks that follow read their files once, without
    // waiting, and so depend on this flag appearing no earlier than those files.
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(appFile(QStringLiteral("SyncEnableState.plist"))).value("alice") == true;
    }, 60000)) << programTrace().right(4000).toStdString();
    // Exactly one request, so a repeated attempt to configure the account would fail here as well
    // as a missing one.
    EXPECT_EQ(requests(QStringLiteral("/solvanee/appjsp/SVELiteSyncAccountConfigure.jsp")), 1);
    const QVariantMap details = PropertyList::readDictionary(appFile(QStringLiteral("Accounts/alice/SyncDetails.plist")));
    EXPECT_EQ(details.value("SolvaneSync username").toString(), QStringLiteral("alice-sync"));
    EXPECT_EQ(HavrelExtension::decryptedString(details.value("Solvane password").toString()), QStringLiteral("pa55 w&rd"));
    EXPECT_EQ(details.value("Sync container path").toString(), mHome + QStringLiteral("/Cirrane"));
    EXPECT_EQ(PropertyList::readDictionary(appFile(QStringLiteral("SyncFolderReference.plist"))).value("alice").toString(),
              mHome + QStringLiteral("/Cirrane"));
    EXPECT_TRUE(QFileInfo::exists(appFile(QStringLiteral("LastSyncUserLoginDetails.plist"))));
    EXPECT_EQ(ownerOf(mHome + QStringLiteral("/Cirrane")), kNobody);
    QFile bookmarks(mHome + QStringLiteral("/.config/gtk-3.0/bookmarks"));
    ASSERT_TRUE(bookmarks.open(QIODevice::ReadOnly));
    // A GTK bookmark line is a file URL, a space and a label. This text covers the end of the path
    // and the label together, so a bookmark without its label would not match.
    EXPECT_TRUE(bookmarks.readAll().contains("/Cirrane Cirrane"));
    run(QStringLiteral("text locateSyncFolder"), QStringLiteral("text locateSyncFolder Go to My Cirrane folder"));
    run(QStringLiteral("shot sync-e2e-enabled.png"), QStringLiteral("saved sync-e2e-enabled.png"));
    keepScreenshot(QStringLiteral("sync-e2e-enabled.png"), QStringLiteral("sync-e2e-enabled.png"));

    // Selective sync's row menu: "Open folder" only for a folder here too,
    // "View on web" asks for a token and opens the web application's page.
    for (const char *f : {"Docs", "Remote"})
        ASSERT_TRUE(QDir().mkpath(store() + QStringLiteral("/sync.store1.example/alice-sync/files/") + QLatin1String(f)));
    // Docs and Remote both exist in the store, but only Docs also gets a local folder. That
    // difference is what makes "Open folder" usable for Docs and disabled for Remote. The new
    // folder belongs to the test's user until chownAll hands it over.
    ASSERT_TRUE(QDir().mkpath(mHome + QStringLiteral("/Cirrane/Docs")));
    chownAll(mHome + QStringLiteral("/Cirrane"), kNobody, mGid);
    run(QStringLiteral("click mSelectiveSyncButton"), QStringLiteral("clicked mSelectiveSyncButton"));
    // Counts the possible answers to a syncmenu command. The same answer can come several times,
    // so waiting for its text would be satisfied by an old line; a growing count, say from 1 to 2
    // after a second "no row", proves that a new one arrived.
    auto answers = [&] {
        int n = 0;
        for (const QString &line : driverLines())
            n += line.startsWith(QLatin1String("no row ")) || line.startsWith(QLatin1String("chose "))
                 || line.endsWith(QLatin1String(" (disabled)"));
        return n;
    };
    QString last;
    // Repeats the command while the row is not listed yet, at most 60 times, each time waiting for
    // its own answer. Any answer other than "no row" ends the loop, including a disabled entry,
    // which the comparison after it then rejects.
    for (int i = 0; i < 60 && (last.isEmpty() || last.startsWith(QLatin1String("no row "))); ++i) {
        const int before = answers();
        command(QStringLiteral("syncmenu Docs Open folder"));
        ASSERT_TRUE(waitFor([&] { return answers() > before; }, 30000));
        last = driverLines().last();
    }
    EXPECT_EQ(last, QStringLiteral("chose Open folder"));
    run(QStringLiteral("syncmenu Remote Open folder"), QStringLiteral("Open folder (disabled)"));
    run(QStringLiteral("wshot SelectiveSync sync-e2e-selective.png"), QStringLiteral("saved sync-e2e-selective.png"));
    keepScreenshot(QStringLiteral("sync-e2e-selective.png"), QStringLiteral("sync-e2e-selective.png"));
    run(QStringLiteral("syncmenu Remote View on web"), QStringLiteral("chose View on web"));
    // The last argument picks which "opened " line is meant. The activate layout's help page was
    // the first, so this is number 2, and the later clicks use 3, 4 and 5. Adding a step that
    // opens a page shifts all numbers after it.
    const QString page = waitForLine(QStringLiteral("opened "), 30000, 2);
    EXPECT_TRUE(page.contains(QLatin1String("/solvane/desktop/Auto?token="))) << driverLines().join(u'\n').toStdString();
    EXPECT_EQ(requests(QStringLiteral("/solvane/desktop/getToken")), 1);

    // The enabled layout's help button and "Online Tour".
    run(QStringLiteral("click helpBtn"), QStringLiteral("clicked helpBtn"));
    EXPECT_EQ(waitForLine(QStringLiteral("opened "), 30000, 3), QStringLiteral("opened https://www.solvane.invalid/help/linux/sync"))
        << driverLines().join(u'\n').toStdString();
    run(QStringLiteral("click mOnlineTourButton"), QStringLiteral("clicked mOnlineTourButton"));
    EXPECT_EQ(waitForLine(QStringLiteral("opened "), 30000, 4), QStringLiteral("opened https://www.solvane.invalid/tour/file-sync"))
        << driverLines().join(u'\n').toStdString();
    // The tab list's help button on the sync row: the sync tab's help page.
    run(QStringLiteral("click onlineHelpButton"), QStringLiteral("clicked onlineHelpButton"));
    // The address equals that of openings 1 and 3, so only the count shows that this click opened
    // it again.
    EXPECT_EQ(waitForLine(QStringLiteral("opened "), 30000, 5), QStringLiteral("opened https://www.solvane.invalid/help/linux/sync"))
        << driverLines().join(u'\n').toStdString();

    // The account menu's Disconnect closes the selective sync window still
    // open and drops it.
    run(QStringLiteral("shown SelectiveSync"), QStringLiteral("shown SelectiveSync yes"));
    command(QStringLiteral("account DisconnectAccount"));
    // The exit line in the trace marks the end of the disconnect. Asking for the window earlier
    // could catch it while it is still being closed.
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QStringLiteral("DisconnectAccount method called  Exit")); }, 30000))
        << programTrace().right(3000).toStdString();
    run(QStringLiteral("shown SelectiveSync"), QStringLiteral("shown SelectiveSync (none)"));
}

// With the monitor and the helper's stand-in running as the same user:
// enabling reaches the helper (510), files go both ways between the
// folder and the sync account, and Stop sends the account name alone.
TEST_F(SyncTabEndToEnd, EnabledSyncMovesFilesThroughTheMonitorAndTheHelper)
{
    if (QString::fromLatin1(SOLVANE_MONITOR_BINARY).isEmpty() || QString::fromLatin1(SYNCHELPER_STANDIN).isEmpty())
        GTEST_SKIP() << "the monitor or the helper's stand-in was not built";
    const QProcessEnvironment env = sessionEnvironment();
    // Runs in the child between fork and exec. Groups and gid must go first, because after setuid
    // the process no longer has the right to change them. A failure leaves through _exit, which
    // skips the exit handlers copied from the parent, so the helper never starts under the wrong
    // user.
    auto asNobody = [gid = mGid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(kNobody) != 0)
            ::_exit(120);
    };
    // Both channel names given to the helper end in the machine ID followed by the user name, so
    // they differ between machines and have to be built at run time.
    const QString suffix = HVUtility::machineID() + QStringLiteral("nobody");
    const QString channel = mRuntime + QStringLiteral("/solvane-sync");
    const QString log = mShots + QStringLiteral("/helper.jsonl");
    const QString details = appFile(QStringLiteral("Accounts/alice/SyncDetails.plist"));
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.setChildProcessModifier(asNobody);
    helper.start(QStringLiteral(SYNCHELPER_STANDIN),
                 {QStringLiteral("serve"), QStringLiteral("--details"), details, QStringLiteral("--store"), store(),
                  QStringLiteral("--monitor"), QStringLiteral("SyncMD") + suffix, QStringLiteral("--helper"),
                  QStringLiteral("SyncDM") + suffix, QStringLiteral("--channel-folder"), channel, QStringLiteral("--log"), log,
                  QStringLiteral("--interval-ms"), QStringLiteral("200")});
    // The helper's first output is taken as the sign that it is up, so the program and the monitor
    // start only after that.
    ASSERT_TRUE(helper.waitForReadyRead(20000)) << helper.readAllStandardError().toStdString();
    ::chmod(QFile::encodeName(store()).constData(), 0777);

    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << programTrace().right(3000).toStdString();
    // The monitor hears the tab once both of its bus listeners are up.
    QProcess monitor;
    startMonitor(monitor);
    // A fatal assertion inside startMonitor only returns from that function, so the test has to
    // stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return requests(QStringLiteral("/cgi-bin/v1/user-details.cgi")) >= 2; }, 30000));
    run(QStringLiteral("select 3"), QStringLiteral("selected 3"));
    run(QStringLiteral("click locateSyncFolder"), QStringLiteral("clicked locateSyncFolder"));
    // Opens the log anew for each poll, since the helper keeps writing to it. A log that does not
    // exist yet counts as "not found". The text must match the compact JSON exactly, without
    // spaces after the colons.
    auto logHas = [&](const QByteArray &text) {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
    };
    // On failure the channel folder is listed with QDir::System, because sockets are left out of a
    // listing without it.
    ASSERT_TRUE(waitFor([&] { return logHas("\"type\":510"); }, 60000))
        << "monitor socket: " << QDir(channel).entryList(QDir::System).join(u' ').toStdString();

    // The sync store's stand-in is readable by the helper's user.
    const QString remote = store() + QStringLiteral("/sync.store1.example/alice-sync/files");
    // This reaches only entries that exist at this moment, so it has to come after enabling has
    // filled the store.
    for (QDirIterator it(store(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();)
        ::chmod(QFile::encodeName(it.next()).constData(), 0777);
    chownAll(store() + QStringLiteral("/sync.store1.example"), kNobody, mGid);
    QFile mine(mHome + QStringLiteral("/Cirrane/mine.txt"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("from this computer");
    mine.close();
    chownAll(mHome + QStringLiteral("/Cirrane"), kNobody, mGid);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(remote + QStringLiteral("/mine.txt")); }, 30000));
    // Written straight into the store, this file plays the part of another device. Its name
    // differs from the uploaded one, so neither wait can be met by the file from the other
    // direction.
    QFile theirs(remote + QStringLiteral("/theirs.txt"));
    ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
    theirs.write("from another computer");
    theirs.close();
    chownAll(remote, kNobody, mGid);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(mHome + QStringLiteral("/Cirrane/theirs.txt")); }, 30000));
    // The monitor keeps the helper's sync line in the status file.
    const QString statusFile = appFile(QStringLiteral("Accounts/alice/SyncStatus.txt"));
    // Compares the whole content, so the file must hold this one line and nothing else, not even a
    // line break at the end.
    EXPECT_TRUE(waitFor([&] {
        QFile f(statusFile);
        return f.open(QIODevice::ReadOnly) && f.readAll() == "All files are up to date";
    }, 30000));
    run(QStringLiteral("shot sync-e2e-files.png"), QStringLiteral("saved sync-e2e-files.png"));
    keepScreenshot(QStringLiteral("sync-e2e-files.png"), QStringLiteral("sync-e2e-files.png"));

    // The switch's stop: the monitor tells the helper who stops.
    run(QStringLiteral("click mSyncStatusButton"), QStringLiteral("clicked mSyncStatusButton"));
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(appFile(QStringLiteral("SyncEnableState.plist"))).value("alice") == false;
    }, 30000)) << driverLines().join(u'\n').toStdString();
    // The question was asked (the driver answers "Yes").
    EXPECT_TRUE(driverLines().join(u'\n').contains(QStringLiteral("alert If you stop sync")));
    ASSERT_TRUE(waitFor([&] { return logHas("\"type\":506"); }, 30000));
    EXPECT_FALSE(QFile::exists(statusFile));
    // The closing brace directly after the name is what proves that no other field, such as a
    // password, goes along.
    EXPECT_TRUE(logHas("\"message\":{\"SolvaneUsername\":\"alice\"},\"type\":506")
                || logHas("{\"SolvaneUsername\":\"alice\"}"));
    // Both children are ended and waited for here, while their QProcess objects still exist; the
    // destructor would kill a process that is still running.
    monitor.terminate();
    monitor.waitForFinished(10000);
    helper.terminate();
    helper.waitForFinished(10000);
}
