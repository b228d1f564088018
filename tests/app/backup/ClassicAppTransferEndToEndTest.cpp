// Backup Now of a classic account run by the application itself
// ("ApplicationTransferDrivers" "1"), end to end in the program Solvane as
// "nobody" with the real daemon and the stand-ins: the rsync-protocol
// utility (the rsync-shim on Debian's rsync) as two engines through the
// application's own stunnel4 tunnel to a real rsync daemon behind a real
// stunnel4 server; the module holds every file, the tunnel is stopped after
// the run, the summary shows the driver's counts, and the daemon runs no
// core operation for it.
#include "ProgramTestSupport.h"

#include "ClassicServerStage.h"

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
