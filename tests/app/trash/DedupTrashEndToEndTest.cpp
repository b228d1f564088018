// The trash of a deduplicating account end to end in the program Solvane,
// run as "nobody" with the real daemon and both stand-ins: after the
// sign-in created this computer's device, items this device and another
// one deleted lie in the account's trash; the Restore tab's "View Trash"
// opens the tree of this device's trash alone.
#include "AppProgramEndToEnd.h"

class DedupTrashEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"), {{"dedup", "on"}});
        const QString utility = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn"));
        const QString dedup = mRoot->file(QStringLiteral("/usr/lib/solvane/svvorn-dedup"));
        ASSERT_TRUE(QFile::copy(utility, dedup));
        ASSERT_TRUE(QFile(dedup).setPermissions(QFile(utility).permissions()));
        chownAll(accountFolder(), kNobody, mGid);
    }
    QString accountFolder() const { return store() + QStringLiteral("/server1/alice"); }
    void lay(const QString &path, const QByteArray &bytes)
    {
        const QString file = accountFolder() + "/files/" + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Moves the items into the trash as that device's run would.
    void trash(const QString &device, const QStringList &paths)
    {
        const QString work = mRoot->makeDir("/trash-work");
        ::chmod(QFile::encodeName(work).constData(), 0700);
        const QString password = mRoot->writeFile("/trash-work/pw", "pa55 w&rd");
        ::chmod(QFile::encodeName(password).constData(), 0600);
        const QString list = mRoot->writeFile("/trash-work/Delete.txt", paths.join('\n').toUtf8());
        QProcess utility;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", mRoot->path());
        utility.setProcessEnvironment(env);
        utility.start(QStringLiteral(SVVORN_STANDIN),
                      {"--delete-items", "--encode", "--xml-output", "--password-file=" + password,
                       "--device-id=" + device, "--files-from=" + list, "--port=4433", "alice@server1::home/"});
        ASSERT_TRUE(utility.waitForFinished(30000));
        ASSERT_EQ(utility.exitCode(), 0) << utility.readAllStandardError().constData();
        chownAll(store(), kNobody, mGid);
    }
    QString seen() const { return driverLines().join(u'\n'); }
    // Signs in and waits for the account's one computer: its device id as
    // the utility stores it (empty when the sign-in failed).
    QString signIn()
    {
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        if (!waitForSignIn()) {
            ADD_FAILURE() << programTrace().right(6000).toStdString();
            return {};
        }
        QVariantList devices;
        if (!waitFor([&] {
                devices = PropertyList::readDictionary(accountFolder() + "/account.plist").value("devices").toList();
                return devices.size() == 1;
            }, 30000)) {
            ADD_FAILURE() << programTrace().right(3000).toStdString();
            return {};
        }
        return "q7sd" + devices.first().toMap().value("device_id").toString() + "x2lv";
    }
    // Signs in, lets the utility fail the trash's listing with the faults
    // given, and opens the trash of the first computer.
    void openTrashFailingWith(const QByteArray &faultsJson)
    {
        ASSERT_FALSE(signIn().isEmpty());
        QFile faults(store() + QStringLiteral("/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(faultsJson);
        faults.close();
        chownAll(store(), kNobody, mGid);
        command(QStringLiteral("select 1"));
        ASSERT_FALSE(waitForLine(QStringLiteral("selected 1"), 10000).isEmpty()) << qPrintable(seen());
        command(QStringLiteral("click mTrashButton"));
        ASSERT_FALSE(waitForLine(QStringLiteral("clicked mTrashButton"), 10000).isEmpty()) << qPrintable(seen());
    }

    // Into the target: the Restore tab's destination, then this device's
    // trash tree with its trashed Documents ticked.
    void tickTheTrashedDocuments(const QString &wrapped, const QString &target)
    {
        command(QStringLiteral("select 1"));
        ASSERT_FALSE(waitForLine(QStringLiteral("selected 1"), 10000).isEmpty()) << qPrintable(seen());
        command(QStringLiteral("press Change..."));
        command(QStringLiteral("choose ") + target);
        ASSERT_FALSE(waitForLine(QStringLiteral("chose "), 20000).isEmpty()) << qPrintable(seen());
        command(QStringLiteral("click mTrashButton"));
        const QString listed = QStringLiteral("Trash of device %1 listed at \"\": 1 items shown").arg(wrapped);
        ASSERT_TRUE(waitFor([&] { return programTrace().contains(listed); }, 60000))
            << programTrace().right(4000).toStdString();
        command(QStringLiteral("dtick Documents"));
        ASSERT_EQ(waitForLine(QStringLiteral("dticked "), 40000), "dticked Documents checked") << qPrintable(seen());
    }

    // This device's trashed folder, ticked in the trash tree and restored:
    // by the application's own driver (driver) or by the daemon. Either
    // copies out of the trash below the folder's name; the trash keeps it.
    void restoreTheTrashTreesFolder(bool driver)
    {
        const QString wrapped = signIn();
        ASSERT_FALSE(wrapped.isEmpty());
        lay("Documents/report.txt", "quarterly");
        lay("Documents/notes/n1.txt", "n1 below a folder");
        trash(wrapped, {"Documents"});
        const QString target = mHome + QStringLiteral("/from the trash tree");
        QDir().mkpath(target);
        chownAll(target, kNobody, mGid);
        tickTheTrashedDocuments(wrapped, target);
        if (HasFatalFailure())
            return;
        // The set files are the signed-in user's, the ones the daemon reads.
        EXPECT_TRUE(waitFor([&] {
            return QFileInfo::exists(mHome + "/.local/share/Solvane/Accounts/alice/RestoreSetSizeTS.plist");
        }, 20000));
        const qsizetype heard = coreOperationRequestsHeard().size();
        command(QStringLiteral("press Restore Now"));
        QStringList landed;
        EXPECT_TRUE(waitFor([&] {
            landed.clear();
            QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                landed << it.next().mid(target.size() + 1);
            return landed.size() == 2;
        }, 120000)) << qPrintable(seen()) << programTrace().right(4000).toStdString();
        landed.sort();
        // The daemon puts the device's folder above it.
        const QString within = landed.value(0).section(QStringLiteral("Documents/"), 0, 0);
        const auto read = [&](const QString &path) {
            QFile f(target + "/" + within + path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        EXPECT_EQ(read("Documents/report.txt"), "quarterly") << qPrintable(landed.join(", "));
        EXPECT_EQ(read("Documents/notes/n1.txt"), "n1 below a folder") << qPrintable(landed.join(", "));
        if (driver)
            EXPECT_EQ(coreOperationRequestsHeard().size(), heard) << "the daemon ran no restore for it";
        else
            EXPECT_GT(coreOperationRequestsHeard().size(), heard);
        EXPECT_TRUE(QFileInfo::exists(accountFolder() + "/trash/files/Documents/report.txt"));
    }
};

TEST_F(DedupTrashEndToEnd, ViewTrashShowsTheTreeOfThisComputersTrash)
{
    const QString wrapped = signIn();
    ASSERT_FALSE(wrapped.isEmpty());

    lay("Documents/report.txt", "quarterly");
    lay("Documents/notes/n1.txt", "n1");
    lay("Pictures/cat.jpg", "another computer's");
    trash(wrapped, {"Documents"});
    trash("q7sdOTHERDEVICE0000x2lv", {"Pictures"});

    command(QStringLiteral("select 1"));
    ASSERT_FALSE(waitForLine(QStringLiteral("selected 1"), 10000).isEmpty()) << qPrintable(seen());
    command(QStringLiteral("click mTrashButton"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked mTrashButton"), 10000).isEmpty()) << qPrintable(seen());
    const QString listed = QStringLiteral("Trash of device %1 listed at \"\": 1 items shown").arg(wrapped);
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(listed); }, 60000))
        << programTrace().right(4000).toStdString();
    command(QStringLiteral("text mTitle"));
    EXPECT_FALSE(waitForLine(QStringLiteral("text mTitle [My Solvane: "), 10000).isEmpty()) << qPrintable(seen());
    command(QStringLiteral("shot dedup-trash-in-program.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved dedup-trash-in-program.png"), 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot(QStringLiteral("dedup-trash-in-program.png"), QStringLiteral("dedup-trash-in-program.png"));
}

// Put back and empty trash from the tree as the user works them: the
// ticked folder goes back to its place (the moved path reported with the
// computer's folder in front, logged without it), then Empty Trash, the
// question answered Yes, removes this computer's trash and leaves the
// other device's.
TEST_F(DedupTrashEndToEnd, PutBackAndEmptyTrashActOnThisComputersTrash)
{
    const QString wrapped = signIn();
    ASSERT_FALSE(wrapped.isEmpty());
    lay("Documents/report.txt", "quarterly");
    lay("Music/song.mp3", "la la");
    lay("Pictures/cat.jpg", "another computer's");
    trash(wrapped, {"Documents", "Music"});
    trash("q7sdOTHERDEVICE0000x2lv", {"Pictures"});
    const QString sessionLogs = mHome + "/.local/share/Solvane/SessionLogsNew/";
    const auto onlyLog = [&](const QString &operation) {
        const QStringList names = QDir(sessionLogs + operation).entryList(QDir::Files);
        QFile f(sessionLogs + operation + "/" + names.value(0));
        return names.size() == 1 && f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };

    command(QStringLiteral("select 1"));
    ASSERT_FALSE(waitForLine(QStringLiteral("selected 1"), 10000).isEmpty()) << qPrintable(seen());
    command(QStringLiteral("click mTrashButton"));
    ASSERT_FALSE(waitForLine(QStringLiteral("clicked mTrashButton"), 10000).isEmpty()) << qPrintable(seen());
    const QString listed = QStringLiteral("Trash of device %1 listed at \"\": 2 items shown").arg(wrapped);
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(listed); }, 60000))
        << programTrace().right(4000).toStdString();
    // The search field keeps the matching rows of the tree shown, then all
    // of them again ("*").
    const auto topRows = [&](const QString &want) {
        return waitFor([&] {
            const int before = driverLines().filter(QStringLiteral("drows ")).size();
            command(QStringLiteral("drows"));
            if (!waitFor([&] { return driverLines().filter(QStringLiteral("drows ")).size() > before; }, 10000))
                return false;
            return driverLines().filter(QStringLiteral("drows ")).last() == "drows " + want;
        }, 40000);
    };
    command(QStringLiteral("search mus"));
    ASSERT_FALSE(waitForLine(QStringLiteral("searched mus in Search in Trash"), 10000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(topRows(QStringLiteral("Music"))) << programTrace().right(5000).toStdString();
    command(QStringLiteral("shot dedup-trash-search.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved dedup-trash-search.png"), 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot(QStringLiteral("dedup-trash-search.png"), QStringLiteral("dedup-trash-search.png"));
    command(QStringLiteral("search *"));
    EXPECT_TRUE(topRows(QStringLiteral("Documents|Music"))) << qPrintable(seen());
    // One listing for the display, none for the search.
    EXPECT_EQ(programTrace().count(listed), 1) << programTrace().right(3000).toStdString();
    // Searched on the tree shown: the trash was not listed again for it.
    EXPECT_TRUE(programTrace().contains(QStringLiteral("Trash search \"mus\" on the listed tree")))
        << programTrace().right(3000).toStdString();

    command(QStringLiteral("dtick Documents"));
    ASSERT_EQ(waitForLine(QStringLiteral("dticked "), 40000), "dticked Documents checked") << qPrintable(seen());
    command(QStringLiteral("press Put Back"));
    ASSERT_TRUE(waitFor([&] { return onlyLog("PutBack").contains("Moved successfully"); }, 120000))
        << qPrintable(onlyLog("PutBack")) << programTrace().right(4000).toStdString();
    QFile back(accountFolder() + "/files/Documents/report.txt");
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), "quarterly");
    EXPECT_TRUE(onlyLog("PutBack").contains("Moved file Documents \n")) << qPrintable(onlyLog("PutBack"));
    command(QStringLiteral("shot dedup-trash-put-back.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved dedup-trash-put-back.png"), 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot(QStringLiteral("dedup-trash-put-back.png"), QStringLiteral("dedup-trash-put-back.png"));

    // The question is answered with its first button, Yes.
    command(QStringLiteral("press Empty Trash"));
    ASSERT_FALSE(waitForLine(QStringLiteral("alert Your trash items will be automatically deleted within 30 days."), 30000)
                     .isEmpty())
        << qPrintable(seen());
    ASSERT_TRUE(waitFor([&] { return onlyLog("Delete").contains("Emptied Trash successfully"); }, 120000))
        << qPrintable(onlyLog("Delete")) << programTrace().right(4000).toStdString();
    const QString trashFiles = accountFolder() + "/trash/files/";
    EXPECT_FALSE(QFileInfo::exists(trashFiles + "Music"));
    EXPECT_TRUE(QFileInfo::exists(trashFiles + "Pictures/cat.jpg"));
    // Listed again: nothing of this computer's is left.
    const QString empty = QStringLiteral("Trash of device %1 listed at \"\": 0 items shown").arg(wrapped);
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(empty); }, 60000))
        << programTrace().right(4000).toStdString();
    // What went back and what the emptied trash held are in the
    // sync-session log, item by item.
    QFile sync(mHome + "/.local/share/Solvane/Logs/SyncSession.log");
    ASSERT_TRUE(sync.open(QIODevice::ReadOnly));
    const QString syncLog = QString::fromUtf8(sync.readAll());
    EXPECT_TRUE(syncLog.contains("Moved file Documents \n")) << qPrintable(syncLog);
    EXPECT_TRUE(syncLog.contains("] File: Music \n")) << qPrintable(syncLog);
    EXPECT_FALSE(onlyLog("Delete").contains("] File: ")) << qPrintable(onlyLog("Delete"));
    // Both online logs reach the account, the emptied trash's as "Delete";
    // they hold the summaries and item lines alone.
    UploadedLogs up;
    EXPECT_TRUE(waitFor([&] {
        up = uploadedSessionLogs("alice");
        const QString records = up.records.join('\n'), logs = up.logs.join('\n');
        return records.contains("<optype>Move to Original</optype>") && records.contains("<optype>Delete</optype>")
               && logs.contains("Emptied Trash\r\n") && logs.contains("Moved to original location successfully");
    }, 180000)) << qPrintable(up.records.join('\n')) << qPrintable(up.logs.join('\n'))
                 << programTrace().right(3000).toStdString();
    const QString online = up.logs.join('\n');
    EXPECT_TRUE(online.contains(QRegularExpression("Deleted \\[[^]]+\\] File: Music\r\n"))) << qPrintable(online);
    for (const char *fileLine : {"PutBack Operation", "Delete Operation", "Emptied Trash successfully", "Username: "})
        EXPECT_FALSE(online.contains(QLatin1String(fileLine))) << fileLine << qPrintable(online);
    command(QStringLiteral("shot dedup-trash-emptied.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved dedup-trash-emptied.png"), 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot(QStringLiteral("dedup-trash-emptied.png"), QStringLiteral("dedup-trash-emptied.png"));
}

TEST_F(DedupTrashEndToEnd, AWrongKeyWhileListingShowsTheKeyAlert)
{
    // The utility refuses the key at the trash listing.
    openTrashFailingWith(R"([{"text": "encryption verification failed", "fail": true, "match": "--trash"}])");
    if (HasFatalFailure())
        return;
    const QString alert =
        QStringLiteral("alert Unable to continue the operation as the private encryption key verification has failed.");
    EXPECT_FALSE(waitForLine(alert, 60000).isEmpty()) << qPrintable(seen()) << programTrace().right(4000).toStdString();
    EXPECT_FALSE(QFile::exists(store() + QStringLiteral("/faults.json"))) << "the listing never ran";
    EXPECT_TRUE(programTrace().contains(QStringLiteral("Incorrect Encryption Message Received")));
    EXPECT_EQ(driverLines().filter(alert).size(), 1) << qPrintable(seen());
}

// The trash tree's ticked folder restored by the daemon: its set files
// were the ones of the view made before the sign-in, which the daemon
// never read ("There are no files to restore").
TEST_F(DedupTrashEndToEnd, TheTrashTreesRowsAreRestoredByTheDaemon)
{
    restoreTheTrashTreesFolder(false);
}

TEST_F(DedupTrashEndToEnd, TheTrashTreesRowsAreRestoredByTheApplicationsOwnDriver)
{
    useApplicationDrivers();
    restoreTheTrashTreesFolder(true);
}

// A listing that fails for any other reason says so below the tree: the
// empty tree is not an empty trash.
TEST_F(DedupTrashEndToEnd, AFailedListingSaysSoBelowTheTree)
{
    openTrashFailingWith(R"([{"text": "svvorn error: Connection timed out", "fail": true, "match": "--trash", "count": 20}])");
    if (HasFatalFailure())
        return;
    int asked = 0;
    QString status;
    EXPECT_TRUE(waitFor([&] {
        command(QStringLiteral("text mTrashStatusLabel"));
        status = waitForLine(QStringLiteral("text mTrashStatusLabel"), 5000, ++asked);
        return status.contains(QStringLiteral("Unable to list the trash. Reason: "));
    }, 60000)) << qPrintable(status) << programTrace().right(4000).toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("Connection timed out"))) << qPrintable(status);
    command(QStringLiteral("shot dedup-trash-listing-failed.png"));
    ASSERT_FALSE(waitForLine(QStringLiteral("saved dedup-trash-listing-failed.png"), 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot(QStringLiteral("dedup-trash-listing-failed.png"), QStringLiteral("dedup-trash-listing-failed.png"));
}

// The storage utility's link slowed, so that a restore of the trash tree
// runs long enough to be looked at.
class DedupTrashSlowRestoreEndToEnd : public DedupTrashEndToEnd {
protected:
    DedupTrashSlowRestoreEndToEnd() { mDaemonLinkRate = 256 * 1024; }
    void shot(const QString &name)
    {
        command("shot " + name);
        ASSERT_FALSE(waitForLine("saved " + name, 10000).isEmpty()) << qPrintable(seen());
        keepScreenshot(name, name);
    }
};

// While the trash tree's restore runs, the tab bar's restore box stays on
// the trash page; its click places the restore's panel above the tree in
// place of the destination, and the restore's end takes it away.
TEST_F(DedupTrashSlowRestoreEndToEnd, TheRestoreBoxOnTheTrashTreePlacesTheRestoresPanel)
{
    const QString wrapped = signIn();
    ASSERT_FALSE(wrapped.isEmpty());
    lay("Documents/big.bin", QByteArray(6 * 1024 * 1024, 'y'));
    trash(wrapped, {"Documents"});
    const QString target = mHome + QStringLiteral("/from the trash tree, slowly");
    QDir().mkpath(target);
    chownAll(target, kNobody, mGid);
    tickTheTrashedDocuments(wrapped, target);
    if (HasFatalFailure())
        return;
    command(QStringLiteral("press Restore Now"));
    ASSERT_FALSE(waitForLine("restore busy", 60000).isEmpty()) << qPrintable(seen());
    expectShown({{"restoreMiniBox", "yes"}, {"trashRestoreProgressView", "no"}, {"mRestoreDestinationTitle", "yes"}});
    shot("dedup-trash-restore-box.png");

    command("click restoreMiniBox");
    ASSERT_FALSE(waitForLine("clicked restoreMiniBox", 20000).isEmpty()) << qPrintable(seen());
    expectShown({{"trashRestoreProgressView", "yes"}, {"restoreMiniBox", "no"}, {"mRestoreDestinationTitle", "no"}});
    EXPECT_FALSE(driverLines().contains("restore idle")) << "the restore ended before the click: " << qPrintable(seen());
    shot("dedup-trash-restore-panel.png");

    ASSERT_FALSE(waitForLine("restore idle", 170000).isEmpty()) << qPrintable(seen());
    EXPECT_TRUE(waitFor([&] { return shownNow("trashRestoreProgressView") == "no"; }, 20000));
    expectShown({{"mRestoreDestinationTitle", "yes"}});
}
