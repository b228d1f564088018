// The real daemon taking the console user's update package: streamed into
// root's staging folder, never held whole in root's memory, capped, read
// only from a file the user alone can change, and handed on only as the
// copy whose signature verified.
#include "platform/PropertyList.h"

#include "DaemonEndToEnd.h"
#include "DebPackage.h"
#include "OpensslTool.h"
#include "TestRoot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(SOLVANE_DAEMON_BINARY) && defined(HELPER_STUB)

namespace {

const QString kProfile = QStringLiteral("updateprofile");
const QString kUser = QStringLiteral("update@example.com");
// Thirty-second update ticks come every three seconds.
constexpr int kTimeScale = 10;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A field of the daemon's /proc status in kB ("VmRSS", "VmHWM"); 0 when
// unreadable.
qint64 statusKb(qint64 pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

class UpdatePackageStaging : public DaemonEndToEndFixture {
protected:
    UpdatePackageStaging() : DaemonEndToEndFixture(kProfile) {}

    void SetUp() override
    {
        const QString reason = daemonEndToEndSkipReason(QStringLiteral(SOLVANE_DAEMON_BINARY), QStringLiteral(HELPER_STUB));
        if (!reason.isEmpty())
            GTEST_SKIP() << qPrintable(reason);
        home = root.makeDir("/home/" + kProfile);
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        install = root.makeDir("/usr/lib/solvane");
        for (const char *name : {"installApp", "launchApp", "SolvaneUninstaller"}) {
            const QString to = install + "/" + name;
            ASSERT_TRUE(QFile::copy(QStringLiteral(HELPER_STUB), to));
            ASSERT_EQ(::chmod(QFile::encodeName(to).constData(), 0755), 0);
        }
        root.makeDir("/var/log/solvane");
        keys = root.makeDir("/keys");
        ASSERT_TRUE(installPackageReader(root.path()));
        packages = root.makeDir("/home/" + kProfile + "/.local/share/Solvane/Updates");
        staging = root.file("/var/lib/solvane/Updates");
        makeKey("RSA");
    }
    // A new signing key of the algorithm; its public half where the daemon
    // looks for it.
    void makeKey(const QString &algorithm)
    {
        QStringList generate{"genpkey", "-algorithm", algorithm, "-out", keys + "/private.pem"};
        if (algorithm == "RSA")
            generate << "-pkeyopt" << "rsa_keygen_bits:2048";
        if (algorithm == "EC")
            generate << "-pkeyopt" << "ec_paramgen_curve:prime256v1";
        ASSERT_EQ(openssl(generate), 0);
        ASSERT_EQ(openssl({"pkey", "-in", keys + "/private.pem", "-pubout", "-out", install + "/update-signing.pem"}), 0);
        wholeMessageKey = algorithm == "ED25519";
    }
    // file's detached signature by the current key, as the product's
    // signing makes it for that kind of key.
    void sign(const QString &file, const QString &signature)
    {
        const QString key = keys + "/private.pem";
        if (wholeMessageKey)
            ASSERT_EQ(openssl({"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", file, "-out", signature}), 0);
        else
            ASSERT_EQ(openssl({"dgst", "-sha256", "-sign", key, "-out", signature, file}), 0);
    }
    // The product's newer package as the monitor leaves it, signed; its bytes.
    QByteArray placePackage(const QByteArray &filler = "payload")
    {
        const QByteArray deb = debPackage("solvane", "1.0.1", filler);
        EXPECT_FALSE(deb.isEmpty()) << "dpkg-deb could not build the package";
        EXPECT_TRUE(writeFile(packages + "/Solvane", deb));
        sign(packages + "/Solvane", packages + "/Solvane.sig");
        return deb;
    }
    void writeRequest()
    {
        const QString path = home + "/.local/share/Solvane/checkfile.plist";
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"SetupName", "Solvane"}}, PropertyList::Format::Xml, 0644));
    }
    void startDaemon()
    {
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"SOLVANE_TIME_SCALE", QString::number(kTimeScale)}}));
        monitor = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(monitor->connected);
        monitor->send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(monitor->waitForType("ResetProfileUser"));
    }
    // The reasons of the refusals the monitor heard so far.
    QStringList refusals() const
    {
        QStringList out;
        for (const QVariantMap &f : monitor->frames)
            if (f.value("type") == "RemoteManage" && f.value("data").toMap().value("ChannelType") == "updaterefused")
                out << f.value("data").toMap().value("reason").toString();
        return out;
    }
    QStringList installerRuns() const
    {
        return QString::fromUtf8(readAll(root.file("/var/log/solvane/helper-runs.log"))).split(u'\n', Qt::SkipEmptyParts);
    }
    // One request answered: a refusal heard or the installer started; the
    // refusal's reason, or "" when the installer started.
    QString answerToRequest()
    {
        const qsizetype refused = refusals().size(), installed = installerRuns().size();
        writeRequest();
        const bool answered = waitFor(
            [&] { return refusals().size() > refused || installerRuns().size() > installed; }, 60000);
        EXPECT_TRUE(answered) << "neither a refusal nor an installer within a minute";
        return refusals().size() > refused ? refusals().last() : QString();
    }
    QStringList stagingEntries() const
    {
        return QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QString install, keys, packages, staging;
    bool wholeMessageKey = false;
    std::unique_ptr<ChannelTestClient> monitor;
};

// The staged copy is the signed package byte for byte, with every kind of
// signing key the product may use: RSA and EC keys sign the package's
// digest, which root checks as the bytes stream past; an Ed25519 key signs
// the bytes themselves. The package spans several of the copy's chunks.
TEST_F(UpdatePackageStaging, ASignedPackageIsStagedWholeWithEveryKindOfKey)
{
    startDaemon();
    if (HasFatalFailure())
        return;
    QByteArray filler(3 << 20, '\0');
    for (qsizetype i = 0; i < filler.size(); ++i)
        filler[i] = char((i * 7919) >> 3);
    for (const char *algorithm : {"RSA", "EC", "ED25519"}) {
        SCOPED_TRACE(algorithm);
        makeKey(algorithm);
        const QByteArray package = placePackage(filler);
        ASSERT_GT(package.size(), 3 << 20);
        EXPECT_EQ(answerToRequest(), "");
        EXPECT_EQ(installerRuns().last(), "installApp\t" + root.file("/var/lib/solvane") + "\tSolvane\tSolvane");
        EXPECT_TRUE(readAll(staging + "/Solvane") == package) << "the staged copy is not the signed package";
        EXPECT_EQ(stagingEntries(), QStringList{"Solvane"});
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(staging + "/Solvane").constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(staging).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_TRUE(QFile::remove(staging + "/Solvane"));
    }
}

// A package over the cap is refused, with its reason, before root reads it;
// one under the cap streams through a fixed-size buffer. Root's memory
// stays put either way (its peak resident size, VmHWM, read after each
// answer, and its resident size polled while it works).
TEST_F(UpdatePackageStaging, ALargePackageNeverEntersRootsMemory)
{
    startDaemon();
    if (HasFatalFailure())
        return;
    // Start-up settled.
    waitFor([] { return false; }, 2000);
    const qint64 pid = daemon.process.processId();
    const qint64 before = statusKb(pid, "VmRSS");
    ASSERT_GT(before, 0);
    // Room for whatever else the daemon does meanwhile; a package held
    // whole would add its own size.
    const qint64 boundKb = before + 96 * 1024;
    const struct {
        const char *what;
        qint64 size;
        const char *reason;
    } cases[] = {
        {"600 MiB, over the cap", qint64(600) << 20,
         "the package is 629145600 bytes, larger than the 512 MiB it may be"},
        {"160 MiB, streamed", qint64(160) << 20, "the package's signature does not verify"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Sparse: it costs no disk, yet reads as that many bytes.
        ASSERT_TRUE(writeFile(packages + "/Solvane", QByteArray()));
        ASSERT_EQ(::truncate(QFile::encodeName(packages + "/Solvane").constData(), c.size), 0);
        ASSERT_TRUE(writeFile(keys + "/other", "another file"));
        sign(keys + "/other", packages + "/Solvane.sig");
        const qsizetype heard = refusals().size();
        writeRequest();
        qint64 peakKb = 0;
        ASSERT_TRUE(waitFor(
            [&] {
                peakKb = std::max(peakKb, statusKb(pid, "VmRSS"));
                return refusals().size() > heard;
            },
            120000));
        EXPECT_EQ(refusals().last(), c.reason);
        EXPECT_LT(peakKb, boundKb) << "resident " << peakKb << " kB, from " << before << " kB";
        EXPECT_LT(statusKb(pid, "VmHWM"), boundKb) << "peak resident size, from " << before << " kB";
        EXPECT_EQ(stagingEntries(), QStringList()) << "nothing unverified stays staged";
    }
    EXPECT_TRUE(installerRuns().isEmpty());
    EXPECT_TRUE(readAll(root.file("/var/log/solvane/DaemonTrace.log"))
                    .contains("Update package Solvane not taken: the package is 629145600 bytes, larger than the 512 MiB"));
}

// Root reads the package only from a regular file, with one name, that the
// user alone (or root) can change, and never waits on it; each refusal
// says why, and nothing is staged or installed.
TEST_F(UpdatePackageStaging, OnlyAFileTheUserAloneCanChangeIsRead)
{
    const QString signedElsewhere = keys + "/signed";
    const QByteArray package = placePackage();
    ASSERT_TRUE(QFile::rename(packages + "/Solvane", signedElsewhere));
    const QString path = packages + "/Solvane";
    const QByteArray native = QFile::encodeName(path);
    const struct {
        const char *what;
        std::function<bool()> place;
        const char *reason;
    } cases[] = {
        {"a FIFO", [&] { return ::mkfifo(native.constData(), 0600) == 0; },
         "the package is not a file that only its user can change"},
        {"a link to a signed package", [&] { return QFile::link(signedElsewhere, path); },
         "the package could not be opened"},
        {"a second name of a file", [&] { return ::link(QFile::encodeName(signedElsewhere).constData(), native.constData()) == 0; },
         "the package is not a file that only its user can change"},
        {"another user's file",
         [&] { return writeFile(path, package) && ::chown(native.constData(), 65534, 65534) == 0; },
         "the package is not a file that only its user can change"},
        {"a file others may write",
         [&] { return writeFile(path, package) && ::chmod(native.constData(), 0666) == 0; },
         "the package is not a file that only its user can change"},
    };
    startDaemon();
    if (HasFatalFailure())
        return;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        ASSERT_TRUE(c.place());
        EXPECT_EQ(answerToRequest(), c.reason);
        EXPECT_EQ(stagingEntries(), QStringList());
    }
    EXPECT_TRUE(installerRuns().isEmpty()) << qPrintable(installerRuns().join("\n"));
    // The daemon is not stuck on any of them: a good package still installs.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(signedElsewhere, path));
    EXPECT_EQ(answerToRequest(), "");
}

// While root takes the package, the user keeps renaming an unsigned file
// of the same size over it and back. Whatever root read, only the signed
// bytes are ever staged under the package's name and handed to the
// installer.
TEST_F(UpdatePackageStaging, APackageSwappedDuringItsCheckNeverReachesTheStagingCopy)
{
    const QByteArray filler(2 << 20, 'f');
    const QByteArray good = placePackage(filler);
    QByteArray bad = good;
    bad[bad.size() / 2] = char(bad[bad.size() / 2] ^ 1);
    const QString goodCopy = keys + "/good", badCopy = keys + "/bad";
    ASSERT_TRUE(writeFile(goodCopy, good));
    ASSERT_TRUE(writeFile(badCopy, bad));
    startDaemon();
    if (HasFatalFailure())
        return;

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const QByteArray target = QFile::encodeName(packages + "/Solvane");
        const QByteArray next = QFile::encodeName(packages + "/Solvane.next");
        for (int i = 0; !stop; ++i) {
            // Copies of either file renamed over the package in turn.
            if (!QFile::copy(i % 2 ? goodCopy : badCopy, QFile::decodeName(next)))
                continue;
            ::rename(next.constData(), target.constData());
        }
    });
    int installs = 0, refused = 0;
    for (int round = 0; round < 4; ++round) {
        const QString reason = answerToRequest();
        if (reason.isEmpty()) {
            ++installs;
            EXPECT_TRUE(readAll(staging + "/Solvane") == good) << "an unsigned copy was staged";
        } else {
            // Any refusal is safe (which one depends on the moment the
            // swap met): what matters is that nothing unsigned is staged.
            ++refused;
        }
        for (const QString &entry : stagingEntries())
            EXPECT_EQ(entry, "Solvane") << "only the verified copy is kept";
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(installs + refused, 4);
    EXPECT_EQ(installerRuns().size(), installs);
}

} // namespace

#endif
