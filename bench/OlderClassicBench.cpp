// A classic account's "BackupRestore" "IntBackup" through the real daemon
// and the rsync shim to a real rsync daemon on 127.0.0.1, beside plain
// `rsync -a` of the same tree to the same daemon, in one run (runs as
// root). The account goes direct (no TLS tunnel) so that both copies take
// the same way to the server.
//
// Usage: bench_older_classic [files [total_mb]]   (defaults 2000 files, 100 MB)
#include "BenchDaemon.h"
#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProfile = QStringLiteral("benchclassic");
const QString kUser = QStringLiteral("classic@example.com");
const QString kLogin = QStringLiteral("bench1");
const QString kPassword = QStringLiteral("bench-pw");

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void writeText(const QString &path, const QByteArray &text, int mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

int countFiles(const QString &folder)
{
    int n = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_older_classic runs as root (the daemon does)\n");
        return 2;
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const qint64 totalBytes = (argc > 2 ? std::atoll(argv[2]) : 100) * 1024 * 1024;

    QTemporaryDir dir;
    const QString root = dir.path();
    const QString home = root + "/home/" + kProfile;
    const QString tree = home + "/tree";
    QRandomGenerator rng(7);
    const qint64 mean = totalBytes / files;
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("%1/d%2/s%3").arg(tree).arg(i / 400, 2, 10, QChar('0')).arg((i / 40) % 10, 2, 10, QChar('0'));
        QDir().mkpath(folder);
        QFile f(QStringLiteral("%1/file %2.bin").arg(folder).arg(i, 5, 10, QChar('0')));
        f.open(QIODevice::WriteOnly);
        QByteArray data(int(rng.bounded(qint64(1), std::max<qint64>(2, 2 * mean))), Qt::Uninitialized);
        for (char &c : data)
            c = char(rng.bounded(256));
        f.write(data);
    }

    // The rsync daemon with the module "havrel".
    const QString server = root + "/server";
    const QString module = server + "/module";
    QDir().mkpath(module);
    const quint16 port = freePort();
    writeText(server + "/secrets", (kLogin + u':' + kPassword + u'\n').toUtf8(), 0600);
    writeText(server + "/rsyncd.conf",
              QStringLiteral("use chroot = no\nlog file = %1/rsyncd.log\n[havrel]\npath = %2\nread only = no\nauth users = %3\n"
                             "secrets file = %1/secrets\nuid = root\ngid = root\n")
                  .arg(server, module, kLogin)
                  .toUtf8(),
              0600);
    QProcess rsyncd;
    rsyncd.start("/usr/bin/rsync", {"--daemon", "--no-detach", "--config=" + server + "/rsyncd.conf", "--address=127.0.0.1",
                                    QStringLiteral("--port=%1").arg(port)});
    if (!rsyncd.waitForStarted(5000) || !waitFor([&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            return s.waitForConnected(200);
        }, 10000)) {
        std::fprintf(stderr, "the rsync daemon did not start\n");
        return 2;
    }

    // The account, the shim, direct connections.
    const QString shim = root + "/usr/lib/solvane/rsync-shim";
    QDir().mkpath(QFileInfo(shim).path());
    QFile::copy(QStringLiteral(RSYNC_SHIM), shim);
    ::chmod(QFile::encodeName(shim).constData(), 0755);
    const QString accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
    QDir().mkpath(accounts);
    PropertyList::writeFile(accounts + "/LoginDetails.plist",
                            QVariantMap{{"isVorn", false},
                                        {"SolvaneUsername", kUser},
                                        {"Username", kLogin},
                                        {"Password", HavrelExtension::encryptedString(kPassword)},
                                        {"SolvanePassword", HavrelExtension::encryptedString(kPassword)},
                                        {"serverName", "127.0.0.1"},
                                        {"serverIP", "127.0.0.1"}});
    PropertyList::writeFile(home + "/.local/share/Solvane/MultiplePCState.plist",
                            QVariantMap{{kUser, QVariantMap{{"MultipleMacFolderName", "Bench"}}}});
    PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{tree});
    QDir().mkpath(root + "/var/lib/solvane");
    PropertyList::writeFile(root + "/var/lib/solvane/DaemonPreferences.plist", QVariantMap{{"SKeyL", false}});
    QDir().mkpath(root + "/etc/solvane");
    PropertyList::writeFile(root + "/etc/solvane/settings.plist", QVariantMap{{"RsyncDirectPort", QString::number(port)}});

    BenchDaemon daemon;
    int completion = -1;
    daemon.onFrame = [&](const QVariantMap &m) {
        if (m.value("type").toString() == QLatin1String("Progress")
            && QStringList{"Success", "FailWithError", "Cancel", "FailWithOverQuota"}.contains(m.value("State").toString()))
            completion = m.value("State").toString() == QLatin1String("Success") ? 0 : 1;
    };
    if (!daemon.start(root, kProfile))
        return 1;
    const auto send = [&](const QString &type, const QVariant &data) { daemon.send(type, data); };
    send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    waitFor([] { return false; }, 2000);

    QProcess::execute("sync", {});
    QElapsedTimer clock;
    clock.start();
    send("BackupRestore", QVariantMap{{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}});
    if (!waitFor([&] { return completion >= 0; }, 3600 * 1000)) {
        std::fprintf(stderr, "the backup did not complete\n");
        return 1;
    }
    const double backupSeconds = clock.elapsed() / 1000.0;
    const int stored = countFiles(module + "/Bench");

    QProcess::execute("sync", {});
    QProcess plain;
    QProcessEnvironment plainEnv = QProcessEnvironment::systemEnvironment();
    plainEnv.insert("RSYNC_PASSWORD", kPassword);
    plain.setProcessEnvironment(plainEnv);
    clock.restart();
    plain.start("/usr/bin/rsync", {"-a", tree + "/", QStringLiteral("rsync://%1@127.0.0.1:%2/havrel/rsync-copy/").arg(kLogin).arg(port)});
    plain.waitForFinished(3600 * 1000);
    const double rsyncSeconds = clock.elapsed() / 1000.0;

    std::printf("older path, classic account: backup of %d files (%lld MB) to the rsync daemon: %.2f s (%s, %d files stored)\n",
                files, totalBytes / (1024 * 1024), backupSeconds, completion == 0 ? "Success" : "failed", stored);
    std::printf("rsync -a of the same tree to the same daemon:                 %.2f s (exit %d)\n", rsyncSeconds, plain.exitCode());
    std::printf("ratio backup / rsync: %.1f\n", rsyncSeconds > 0 ? backupSeconds / rsyncSeconds : 0.0);
    daemon.process.kill();
    daemon.process.waitForFinished(5000);
    rsyncd.terminate();
    rsyncd.waitForFinished(5000);
    return completion == 0 && plain.exitCode() == 0 && stored == files ? 0 : 1;
}
