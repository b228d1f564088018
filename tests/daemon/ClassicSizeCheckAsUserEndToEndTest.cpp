// The size check of a classic account's backup, through the real daemon,
// the rsync shim and a real rsync server: when the set does not fit the
// free quota the daemon measures each listed file itself, as root. The
// user swaps a folder of the set for a link to a root-only folder right
// after the check's dry run: root must not measure what lies behind the
// link (which would tell the user whether a root-only file of that name is
// there and how large it is), so the file is never left out "over the
// limit"; the utility, running as the user, reports what it cannot read.
#include "ClassicServerStage.h"
#include "DaemonEndToEnd.h"
#include "OlderJobFrames.h"
#include "BackupAsUserSupport.h"

#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(RSYNC_SHIM)

const QString kProfile = QStringLiteral("nobody");
const uid_t kOwner = 65534;
const QString kUser = QStringLiteral("classic@example.com");
const QString kLogin = QStringLiteral("classic1");
const QString kPassword = QStringLiteral("classic-pw 7");
const QString kComputer = QStringLiteral("Desk");
const QByteArray kSecret = QByteArrayLiteral("ROOT-ONLY-CLASSIC-BYTES");

class ClassicSizeCheckAsUser : public DaemonEndToEndFixture {
protected:
    ClassicSizeCheckAsUser() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const QString skip = ClassicServerStage::skipReason(); !skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        const QString shim = root.file("/usr/lib/solvane/rsync-shim");
        ASSERT_TRUE(QFile::copy(QStringLiteral(RSYNC_SHIM), shim));
        ASSERT_EQ(::chmod(QFile::encodeName(shim).constData(), 0755), 0);
        root.makeDir(QStringLiteral("/usr/bin"));
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/stunnel4"), root.file("/usr/bin/stunnel4")));
        const QString started = stage.start(root.makeDir(QStringLiteral("/classic-server")), kLogin, kPassword);
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        ASSERT_TRUE(writeFileWithMode(root.file("/etc/machine-info"), "PRETTY_HOSTNAME=" + kComputer.toUtf8() + "\n", 0644));
        accounts = writeClassicAccount(home, kUser, kLogin, kPassword, kComputer);
        ASSERT_FALSE(accounts.isEmpty());
        docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        ASSERT_TRUE(writeBackupSet({docs}));
        const QString settings = root.file(QStringLiteral("/etc/solvane/settings.plist"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
        ASSERT_TRUE(PropertyList::writeFile(settings, stage.settings()));
        ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    }

    void writeFile(const QString &relative, const QByteArray &content) const
    {
        const QString path = docs + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray lastSessionLog() const
    {
        QDir folder(home + "/.local/share/Solvane/SessionLogsNew/Backup");
        const QStringList sessions = folder.entryList({"*.summary"}, QDir::Files, QDir::Time);
        if (sessions.isEmpty())
            return {};
        QFile f(folder.filePath(sessions.first()).chopped(8));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    ClassicServerStage stage;
    QString docs;
};

TEST_F(ClassicSizeCheckAsUser, AFolderSwappedForALinkAfterTheDryRunIsNotMeasuredByRoot)
{
    // Half a megabyte free; the user's own 3 MB file makes the dry run
    // exceed it, so the daemon measures every listed file.
    writeFile("small.txt", "fits");
    writeFile("big/three.bin", QByteArray(3 * 1048576, 'U'));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserDetails.plist",
                                        QVariantMap{{"TOTALQUOTASIZE", HavrelExtension::encryptedString("2.000000")},
                                                    {"USEDQUOTASIZE", HavrelExtension::encryptedString("1.500000")}}));
    // Behind the link: a root-only file of the same name, larger than the
    // free quota.
    const QString hidden = root.makeDir("/root-only");
    ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0700), 0);
    ASSERT_TRUE(writeRootOnlyFile(hidden + "/three.bin", kSecret + QByteArray(2 * 1048576, 'S')));
    // rsync through a wrapper: right after the size check's dry run (a
    // run with -n and a list; the sign-in check has no list), "big"
    // becomes the link, as the user could make it.
    const QString wrapper = root.file("/rsync-wrapper");
    ASSERT_TRUE(writeFileWithMode(wrapper,
                                  QStringLiteral("#!/bin/sh\n"
                                                 "/usr/bin/rsync \"$@\"; status=$?\n"
                                                 "dry=; list=\n"
                                                 "for a in \"$@\"; do case \"$a\" in -n|--dry-run) dry=1 ;; --files-from=*) list=1 ;; esac; done\n"
                                                 "if [ -n \"$dry\" ] && [ -n \"$list\" ]; then rm -rf '%1/big' && ln -s '%2' '%1/big'; fi\n"
                                                 "exit $status\n")
                                      .arg(docs, hidden)
                                      .toUtf8(),
                                  0755));
    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"RSYNC_SHIM_RSYNC", wrapper}, {"SOLVANE_TIME_SCALE", "40"}}));
    ASSERT_TRUE(registerClient(kUser));

    const QList<QVariantMap> frames = OlderJobFrames::runOlder(
        *client, QVariantMap{{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}});
    ASSERT_FALSE(frames.isEmpty());
    ASSERT_TRUE(QFileInfo(docs + "/big").isSymLink()) << "the size check ran no dry run";
    const QByteArray session = lastSessionLog();
    EXPECT_FALSE(session.contains("[Skipped] File: " + (docs + "/big/three.bin").toUtf8()))
        << "root measured the file behind the user's link\n"
        << session.left(3000).toStdString();
    EXPECT_FALSE(anyFileHolds(stage.module, kSecret)) << "the root-only file reached the server";
}

#else

TEST(ClassicSizeCheckAsUser, NeedsTheDaemonTheStandinAndTheShim) { GTEST_SKIP() << "the daemon, the stand-in or the shim is not built"; }

#endif

} // namespace
