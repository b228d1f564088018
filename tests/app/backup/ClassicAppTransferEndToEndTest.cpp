// Backup Now of a classic account run by the application itself
// ("ApplicationTransferDrivers" "1"), end to end in the program Solvane as
// "nobody" with the real daemon and the stand-ins: the rsync-protocol
// utility (the rsync-shim on Debian's rsync) as two engines through the
// application's own stunnel4 tunnel to a real rsync daemon behind a real
// stunnel4 server; the module holds every file, the tunnel is stopped after
// the run, the summary shows the driver's counts, and the daemon runs no
// core operation for it. The Restore tab's ticked rows come back the same
// way: the tree listed through the account's listing script, the rows
// restored by the application's driver through its tunnel.
#include "AppProgramEndToEnd.h"

#include "ClassicServerStage.h"

#include <QElapsedTimer>

#include <csignal>

namespace {

QMap<QString, QByteArray> hashes(const QString &folder, const QString &marker)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int at = path.indexOf(marker);
        if (at >= 0)
            out.insert(path.mid(at + marker.size()), program_test::sha256Of(path));
    }
    return out;
}

// A file of the module as the rsync daemon serves it, its folders made.
bool putFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class ClassicAppTransferEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        const QString skip = ClassicServerStage::skipReason();
        if (!skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
#ifndef RSYNC_SHIM
        GTEST_SKIP() << "the rsync-shim is not built";
#else
        SolvaneProgramFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A classic account: the service maps the typed login to the
        // storage login and names the rsync server.
        addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"),
                   {{"acctype", "SOLVANE"},
                    {"mappedusername", "alice"},
                    {"mappedpassword", "pa55 w&rd"},
                    {"server2", "127.0.0.1"},
                    {"server5", "127.0.0.1"}});
        mStage = std::make_unique<ClassicServerStage>();
        const QString why = mStage->start(mRoot->makeDir(QStringLiteral("/classic-server")), QStringLiteral("alice"),
                                          QStringLiteral("pa55 w&rd"));
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        const QString shim = mRoot->file(QStringLiteral("/usr/lib/solvane/rsync-shim"));
        QDir().mkpath(QFileInfo(shim).path());
        QFile::remove(shim);
        ASSERT_TRUE(QFile::copy(QStringLiteral(RSYNC_SHIM), shim));
        ::chmod(QFile::encodeName(shim).constData(), 0755);
        mRoot->makeDir(QStringLiteral("/usr/bin"));
        QFile::link(QStringLiteral("/usr/bin/stunnel4"), mRoot->file(QStringLiteral("/usr/bin/stunnel4")));
        const QString deployment = mRoot->file(QStringLiteral("/etc/solvane/settings.plist"));
        QVariantMap settings = PropertyList::readDictionary(deployment);
        settings.insert(QStringLiteral("ApplicationTransferDrivers"), QStringLiteral("1"));
        const QVariantMap stage = mStage->settings();
        for (auto it = stage.begin(); it != stage.end(); ++it)
            settings.insert(it.key(), it.value());
        ASSERT_TRUE(PropertyList::writeFile(deployment, settings, PropertyList::Format::Xml, 0644));
#endif
    }
    void TearDown() override
    {
        SolvaneProgramFixture::TearDown();
        mStage.reset();
    }

    QString seen() const { return driverLines().join(u'\n'); }

    // The account again, with its web scripts on the account-service
    // stand-in working on the rsync daemon's module (listing, delete).
    void addAccountWithScripts(const QString &module)
    {
        addAccount(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"),
                   {{"acctype", "SOLVANE"},
                    {"mappedusername", "alice"},
                    {"mappedpassword", "pa55 w&rd"},
                    {"server2", "127.0.0.1"},
                    {"server5", QStringLiteral("127.0.0.1:%1").arg(mService->port())},
                    {"rsync_module_path", module}});
    }

    void rtick(const QString &path)
    {
        command("rtick " + path);
        EXPECT_EQ(waitForLine("rticked " + path, 60000), "rticked " + path + " checked")
            << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    }

    std::unique_ptr<ClassicServerStage> mStage;
};

TEST_F(ClassicAppTransferEndToEnd, BackupNowOfAClassicAccountRunsThroughTheApplicationsTunnel)
{
    const QString docs = mHome + "/docs";
    ASSERT_TRUE(writeNumberedFiles(docs, 60, 3000));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    const int connections = mStage->tlsConnections();
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());
    // A classic account has no local backup: the Backup tab has no switch.
    command("shown backupTypeLocal");
    EXPECT_EQ(waitForLine("shown backupTypeLocal", 20000), "shown backupTypeLocal no") << qPrintable(seen());
    command("tick " + docs);
    ASSERT_EQ(waitForLine("ticked " + docs, 60000), "ticked " + docs + " checked") << qPrintable(seen());
    command("press Backup Now");
    const QString summary = waitForLine("summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("shot app-classic-idle.png");
    ASSERT_FALSE(waitForLine("saved app-classic-idle.png", 10000).isEmpty()) << qPrintable(seen());
    for (const char *shot : {"backup-progress.png", "backup-summary.png"})
        keepScreenshot(QString::fromLatin1(shot), QStringLiteral("app-classic-driver-") + QString::fromLatin1(shot));

    const QString text = summary.mid(8).replace("\\n", "\n");
    EXPECT_TRUE(text.contains("Files considered for backup: 60 \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files backed up now: 60, Size: ")) << qPrintable(text);

    // Every file in the module, byte for byte, through the TLS server.
    const QString marker = QStringLiteral("/home/nobody/");
    const QMap<QString, QByteArray> source = hashes(docs, marker);
    ASSERT_EQ(source.size(), 60);
    EXPECT_EQ(hashes(mStage->module, marker), source);
    EXPECT_GT(mStage->tlsConnections(), connections) << "the transfer went through the tunnel";

    // The application's own tunnel carried it (its log is the user's), and
    // it is stopped by its PID file after the run.
    const QString tunnel = mHome + "/.local/share/Solvane/Tunnel";
    EXPECT_TRUE(QFileInfo::exists(tunnel + "/stunnel.log"));
    QFile pidFile(tunnel + "/stunnel.pid");
    if (pidFile.open(QIODevice::ReadOnly)) {
        const qint64 pid = pidFile.readAll().trimmed().toLongLong();
        EXPECT_FALSE(pid > 0 && ::kill(pid_t(pid), 0) == 0) << "the tunnel outlived the run";
    }
    EXPECT_FALSE(QFileInfo::exists(tunnel + "/stunnel.conf")) << "the tunnel's configuration is removed once read";
    const QString operation = mHome + "/.local/share/Solvane/Accounts/alice/Operation/Backup";
    EXPECT_EQ(QFileInfo(operation).permissions() & 0x0077, 0) << "the lists are the user's alone";
    EXPECT_EQ(ownerOf(operation), kNobody);
    EXPECT_FALSE(programTrace().contains("pa55")) << "no password in the trace";

    // The daemon ran no core operation for it.
    EXPECT_FALSE(interactiveTrace().contains("Received Message related top core operation from client"));
}

// A file removed between the utility's listing and its sending (its
// "file has vanished" warning, exit 24): the backup succeeds without a
// retry, and the log names the file as left out, not failed, in step with
// the counts.
TEST_F(ClassicAppTransferEndToEnd, AFileThatVanishesDuringTheBackupIsNamedAsLeftOutNotFailed)
{
    const QString docs = mHome + "/docs";
    ASSERT_TRUE(writeNumberedFiles(docs, 10, 3000));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    const QString shim = mRoot->file(QStringLiteral("/usr/lib/solvane/rsync-shim"));
    ASSERT_TRUE(QFile::rename(shim, shim + ".real"));
    mRoot->writeFile(QStringLiteral("/usr/lib/solvane/rsync-shim"), ("#!/bin/bash\nREAL='" + shim + R"sh(.real'
list=; err=
for a in "$@"; do
  case "$a" in --files-from=*) list="${a#--files-from=}";; --errlog-from=*) err="${a#--errlog-from=}";; esac
done
if [ -n "$list" ] && grep -q '/file 3.bin$' "$list"; then
  gone=$(grep '/file 3.bin$' "$list"); grep -v '/file 3.bin$' "$list" > "$list.kept"
  args=(); for a in "$@"; do case "$a" in --files-from=*) args+=("--files-from=$list.kept");; *) args+=("$a");; esac; done
  "$REAL" "${args[@]}" || exit $?
  words="file has vanished: \"$gone\"
rsync warning: some files vanished before they could be transferred (code 24) at main.c(1338) [sender=3.2.7]"
  [ -n "$err" ] && echo "$words" >> "$err"; echo "$words" >&2
  exit 24
fi
exec "$REAL" "$@"
)sh").toUtf8());
    ::chmod(QFile::encodeName(shim).constData(), 0755);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());
    command("tick " + docs);
    ASSERT_EQ(waitForLine("ticked " + docs, 60000), "ticked " + docs + " checked") << qPrintable(seen());
    command("press Backup Now");
    const QString summary = waitForLine("summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    const QString text = summary.mid(8).replace("\\n", "\n");
    EXPECT_TRUE(text.contains("Files considered for backup: 9 \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files backed up now: 9, Size: ")) << qPrintable(text);

    const QStringList logs = program_test::sessionLogs(mHome, "Backup");
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(u','));
    QFile logFile(logs.first());
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    EXPECT_TRUE(log.contains("\nInfo: " + docs + "/inner/file 3.bin Reason: No such file or directory\n")) << qPrintable(log);
    EXPECT_FALSE(log.contains("[Failed]")) << qPrintable(log);
    EXPECT_TRUE(log.contains("\nBackup completed successfully\n")) << qPrintable(log);
    EXPECT_TRUE(log.contains("Files failed to back up: 0\n")) << qPrintable(log);
    EXPECT_EQ(hashes(mStage->module, QStringLiteral("/home/nobody/")).size(), 9);
}

TEST_F(ClassicAppTransferEndToEnd, TheRestoreTabsTickedRowsAreRestoredByTheApplicationThroughItsTunnel)
{
    // The module as the rsync daemon serves it; the account's listing
    // script lists the same folder.
    const QString module = mStage->module;
    ASSERT_TRUE(putFile(module + "/docs/a.txt", "the first file\n"));
    ASSERT_TRUE(putFile(module + "/docs/keep.txt", "not restored\n"));
    ASSERT_TRUE(putFile(module + "/photos/p1.bin", QByteArray(200000, 'p')));
    ASSERT_TRUE(putFile(module + "/photos/inner/p2 two.bin", QByteArray(3000, 'q')));
    ASSERT_TRUE(putFile(module + "/photos2/sibling.bin", "s"));
    addAccountWithScripts(module);
    const QString target = mHome + "/restored by the app";
    QDir().mkpath(target);
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    const int connections = mStage->tlsConnections();
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());

    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    rtick("docs/a.txt");
    rtick("photos");
    const QString summary = restoreInto(target);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(4000));
    // The driver saves its pictures in order: once this one is saved, the
    // summary's is too.
    command("shot restore-idle.png");
    ASSERT_FALSE(waitForLine("saved restore-idle.png", 10000).isEmpty()) << qPrintable(seen());
    for (const char *shot : {"restore-progress.png", "restore-summary.png"})
        keepScreenshot(QString::fromLatin1(shot), QStringLiteral("app-classic-driver-") + QString::fromLatin1(shot));
    const QString text = summary.mid(16).replace("\\n", "\n");
    EXPECT_TRUE(text.contains("Files considered for restore: 3 \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files restored now: 3, Size: ")) << qPrintable(text);

    // The file by its name, the folder below its name, the user's own.
    QMap<QString, QByteArray> expected{{"/a.txt", program_test::sha256Of(module + "/docs/a.txt")}};
    for (const auto &[path, hash] : hashes(module + "/photos", module).asKeyValueRange())
        expected.insert(path, hash);
    EXPECT_EQ(hashes(target, target), expected);
    QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        EXPECT_EQ(ownerOf(it.next()), kNobody) << qPrintable(it.filePath());
    EXPECT_GT(mStage->tlsConnections(), connections) << "the restore went through the tunnel";
    QFile pidFile(mHome + "/.local/share/Solvane/Tunnel/stunnel.pid");
    if (pidFile.open(QIODevice::ReadOnly)) {
        const qint64 pid = pidFile.readAll().trimmed().toLongLong();
        EXPECT_FALSE(pid > 0 && ::kill(pid_t(pid), 0) == 0) << "the tunnel outlived the run";
    }
    // The run's session log; no password in the trace; the daemon ran no
    // core operation for it.
    const QStringList logs = program_test::sessionLogs(mHome, "Restore");
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(u','));
    QFile logFile(logs.first());
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    for (const QString &part : {"Restore location: '" + target + "'\n", QStringLiteral("/docs/a.txt\n"), QStringLiteral("/photos\n"),
                                QStringLiteral("\nRestore completed\nFiles considered for restore: 3\nFiles restored now: 3\n"
                                               "Files failed to restore: 0\n")})
        EXPECT_TRUE(log.contains(part)) << qPrintable(part) << "\n" << qPrintable(log);
    EXPECT_EQ(modeOf(logs.first()), mode_t(0600));
    EXPECT_FALSE(programTrace().contains("pa55")) << "no password in the trace";
    EXPECT_FALSE(interactiveTrace().contains("Received Message related top core operation from client"));
}

// The program's wiring to the system's network signal: with the server's
// TLS end gone every engine waits out its retry; each time the network
// "comes back" (the reachability slot called as the signal calls it) a
// waiting engine starts again at once, so the run gets through its three
// tunnel retries, goes direct and ends within a time the retry waits alone
// (four of a minute) never allow.
TEST_F(ClassicAppTransferEndToEnd, TheNetworkComingBackRestartsAWaitingBackupAtOnce)
{
    const QString docs = mHome + "/docs";
    ASSERT_TRUE(writeNumberedFiles(docs, 10, 3000));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    mStage->stopTls();
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());
    command("tick " + docs);
    ASSERT_EQ(waitForLine("ticked " + docs, 60000), "ticked " + docs + " checked") << qPrintable(seen());
    QElapsedTimer clock;
    clock.start();
    command("press Backup Now");
    QString summary;
    int sent = 0;
    while (summary.isEmpty() && clock.elapsed() < 200000) {
        command("network back");
        ++sent;
        EXPECT_TRUE(waitForLine("network back ", 20000, sent).startsWith("network back ")) << qPrintable(seen());
        summary = waitForLine("summary ", 2000);
    }
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_LT(clock.elapsed(), 200000);
    const QString text = summary.mid(8).replace("\\n", "\n");
    EXPECT_TRUE(text.contains("Files backed up now: 10, Size: ")) << qPrintable(text);
    const QString marker = QStringLiteral("/home/nobody/");
    EXPECT_EQ(hashes(mStage->module, marker), hashes(docs, marker));
    // The watches were reached, and the engines started again through them.
    int reached = 0;
    for (const QString &line : driverLines())
        if (line.startsWith("network back "))
            reached = std::max(reached, line.mid(13).toInt());
    EXPECT_GE(reached, 1) << qPrintable(seen());
    QString traces;
    QDirIterator logs(mHome + "/.local/share/Solvane", QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        QFile f(logs.next());
        if (f.fileName().endsWith(".log") && f.open(QIODevice::ReadOnly))
            traces += QString::fromUtf8(f.readAll());
    }
    EXPECT_TRUE(traces.contains("The network is back: engine")) << qPrintable(traces.right(3000));
    EXPECT_TRUE(traces.contains("The tunnel failed three times: this run goes direct to the server")) << qPrintable(traces.right(3000));
}

// The search field of a classic account: the account is listed through the
// rsync-protocol utility and the files whose paths hold the key show, all
// at once, with their sizes; folders and other files never show.
TEST_F(ClassicAppTransferEndToEnd, TheSearchFieldFindsTheClassicAccountsFiles)
{
    const QString module = mStage->module;
    ASSERT_TRUE(putFile(module + "/docs/needle one.txt", "the first needle\n"));
    ASSERT_TRUE(putFile(module + "/docs/deep/needle two.bin", QByteArray(4000, 'n')));
    ASSERT_TRUE(putFile(module + "/docs/haystack.txt", "no match here\n"));
    ASSERT_TRUE(QDir().mkpath(module + "/needle folder"));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());
    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    command("search needle");
    const QString listed = waitForLine("trash listed ", 60000);
    command("shot classic-search.png");
    ASSERT_FALSE(waitForLine("saved classic-search.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("classic-search.png", "classic-search.png");
    const auto appTrace = [&] {
        QFile f(mHome + "/.local/share/Solvane/Logs/InteractiveTrace.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(2000) : QString();
    };
    EXPECT_EQ(listed, "trash listed 2 items found") << qPrintable(seen()) << qPrintable(appTrace());
    // A classic account keeps no versions and has no share links: the
    // results show neither, and say no place (the account is the only one).
    const QList<std::pair<const char *, const char *>> looks = {
        {"headers mTrashTableView", "headers mTrashTableView Name | Size | Modified date"},
        {"shown mShareButton", "shown mShareButton no"},
        {"shown mBackupPathLabel", "shown mBackupPathLabel no"},
        {"trmenu /docs/needle one.txt|Share", "no menu item Share"},
    };
    for (const auto &[ask, answer] : looks) {
        command(ask);
        EXPECT_FALSE(waitForLine(answer, 10000).isEmpty()) << ask << qPrintable(seen());
    }
    command("trtick /docs/deep/needle two.bin");
    EXPECT_EQ(waitForLine("trticked ", 10000), "trticked /docs/deep/needle two.bin checked") << qPrintable(seen());
    command("trtick /docs/needle one.txt");
    EXPECT_EQ(waitForLine("trticked ", 10000, 2), "trticked /docs/needle one.txt checked") << qPrintable(seen());
    EXPECT_FALSE(programTrace().contains("pa55")) << "no password in the trace";
}

// A found item of a classic account deleted from its row's menu: the
// question is asked, the account's delete script removes exactly that item
// from the module, and the whole search runs again so that the rows show
// the server's state. A nightly snapshot's item is refused before the
// question.
TEST_F(ClassicAppTransferEndToEnd, AFoundItemIsDeletedThroughTheAccountsDeleteScript)
{
    const QString module = mStage->module;
    addAccountWithScripts(module);
    ASSERT_TRUE(putFile(module + "/docs/needle one.txt", "the first needle\n"));
    ASSERT_TRUE(putFile(module + "/docs/deep/needle two.bin", QByteArray(4000, 'n')));
    ASSERT_TRUE(putFile(module + "/BackUp_nightly.1/needle old.txt", "a snapshot's needle\n"));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());
    command("tab Restore");
    ASSERT_EQ(waitForLine("tab ", 10000), "tab Restore") << qPrintable(seen());
    command("search needle");
    ASSERT_EQ(waitForLine("trash listed ", 60000), "trash listed 3 items found") << qPrintable(seen());

    command("trmenu /BackUp_nightly.1/needle old.txt|Delete");
    ASSERT_FALSE(waitForLine("alert The snapshot files selected cannot be deleted.", 20000).isEmpty())
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(QFileInfo::exists(module + "/BackUp_nightly.1/needle old.txt"));

    const int before = requests(QStringLiteral("/cgi-bin/delete_mac_long_1206.cgi"))
                       + requests(QStringLiteral("/cgi-bin/delete_mac_1206.cgi"));
    command("trmenu /docs/deep/needle two.bin|Delete");
    ASSERT_FALSE(waitForLine("alert Would you like to delete the selected item(s)?", 20000).isEmpty())
        << qPrintable(seen());
    ASSERT_EQ(waitForLine("trash listed ", 120000, 2), "trash listed 2 items found")
        << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("shot classic-search-deleted.png");
    ASSERT_FALSE(waitForLine("saved classic-search-deleted.png", 10000).isEmpty()) << qPrintable(seen());
    keepScreenshot("classic-search-deleted.png", "classic-search-deleted.png");
    EXPECT_FALSE(QFileInfo::exists(module + "/docs/deep/needle two.bin"));
    EXPECT_TRUE(QFileInfo::exists(module + "/docs/needle one.txt"));
    EXPECT_GT(requests(QStringLiteral("/cgi-bin/delete_mac_long_1206.cgi"))
                  + requests(QStringLiteral("/cgi-bin/delete_mac_1206.cgi")),
              before);
}
