// A backup to a local drive through the real daemon, beside `rsync -a` of
// the same tree to the same drive, in one run (runs as root).
//
// The drive is a tmpfs mounted under the profile's volume root; the tree
// (FILES files of about TOTAL_MB in folders of 40) lies on the system disk.
// The daemon's waits are scaled down (SOLVANE_TIME_SCALE 100) and the
// utility's emulated link speed is off, so that the figure is the backup's
// own work: its walk (with its pauses), lists, engine processes, records
// and the drive's index.
//
// Usage: bench_local_drive [--older-path|--older-online] [files [total_mb]]
//        (defaults 2000 files, 100 MB)
// "--older-online" backs the same tree up online through a "BackupRestore"
// "IntBackup" request to the stand-in's store (on the system disk), beside
// `rsync -a` of the tree to a local folder of the same disk.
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
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kProfile = QStringLiteral("benchlocal");
const QString kUser = QStringLiteral("local@example.com");
const QString kServer = QStringLiteral("store1.example");

void syncDisks() { QProcess::execute("sync", {}); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_local_drive runs as root (it mounts a tmpfs)\n");
        return 2;
    }
    // "--older-path" first: the same backup through a "BackupRestore"
    // request and its "Progress" frames.
    const bool olderOnline = argc > 1 && QByteArray(argv[1]) == "--older-online";
    const bool olderPath = argc > 1 && (QByteArray(argv[1]) == "--older-path" || olderOnline);
    if (olderPath) {
        --argc;
        ++argv;
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const qint64 totalBytes = (argc > 2 ? std::atoll(argv[2]) : 100) * 1024 * 1024;

    QTemporaryDir dir;
    const QString root = dir.path();
    const QString home = root + "/home/" + kProfile;
    const QString tree = home + "/tree";
    const QString drive = root + "/media/" + kProfile + "/drive";
    QDir().mkpath(tree);
    QDir().mkpath(drive);
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=2g", "tmpfs", drive}) != 0) {
        std::fprintf(stderr, "cannot mount a tmpfs at %s\n", qPrintable(drive));
        return 2;
    }
    struct Unmount {
        QString path;
        ~Unmount() { QProcess::execute("umount", {"-l", path}); }
    } unmount{drive};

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

    // The account, the utility stand-in and the profile's local backup files.
    const QString store = root + "/var/lib/solvane-standin/store/" + kServer + "/" + kUser;
    QDir().mkpath(store + "/files");
    PropertyList::writeFile(store + "/account.plist", QVariantMap{{"password", "bench-pw"}});
    const QString utility = root + "/usr/lib/solvane/svvorn";
    QDir().mkpath(QFileInfo(utility).path());
    QFile::copy(QStringLiteral(SVVORN_STANDIN), utility);
    QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::ExeOther |
                                  QFileDevice::ReadOther);
    const QString accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
    QDir().mkpath(accounts);
    PropertyList::writeFile(accounts + "/LoginDetails.plist",
                            QVariantMap{{"isVorn", true},        {"Username", kUser},
                                        {"Password", "bench-pw"}, {"EPassword", HavrelExtension::encryptedString("bench-pw")},
                                        {"serverName", kServer},  {"serverIP", "127.0.0.1"}});
    PropertyList::writeFile(accounts + "/LocalBackupset.plist", QVariantList{tree});
    PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{tree});
    PropertyList::writeFile(accounts + "/DrivePermissionCheck.plist", QVariantMap{{"checked", true}});
    {
        QFile f(accounts + "/DestinationDrive.txt");
        f.open(QIODevice::WriteOnly);
        f.write(drive.toUtf8());
    }

    BenchDaemon daemon;
    int completion = -1;
    daemon.onFrame = [&](const QVariantMap &m) {
        if (m.value("type").toString() == QLatin1String("operationProgress") && m.value("progressType").toInt() == 6)
            completion = m.value("operationData").toMap().value("completionStatus").toInt();
        else if (m.value("type").toString() == QLatin1String("Progress")
                 && QStringList{"Success", "FailWithError", "Cancel"}.contains(m.value("State").toString()))
            completion = m.value("State").toString() == QLatin1String("Success") ? 0 : 1;
    };
    if (!daemon.start(root, kProfile, {{"SVVORN_LINK_RATE", qEnvironmentVariable("SVVORN_LINK_RATE", "1152921504606846976")}}))
        return 1;
    const auto send = [&](const QString &type, const QVariant &data) { daemon.send(type, data); };
    send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    waitFor([] { return false; }, 2000);

    syncDisks();
    QElapsedTimer clock;
    clock.start();
    if (olderOnline)
        send("BackupRestore", QVariantMap{{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}});
    else if (olderPath)
        send("BackupRestore", QVariantMap{{"JobType", "IntLocalBackup"}, {"State", "Start"},   {"UserName", kUser},
                                          {"Profile", kProfile},         {"mpcName", "mpc"},   {"DriveName", "drive"},
                                          {"isFat32", false},            {"isWifiDevice", false}});
    else
        send("clientCoreOperation", QVariantMap{{"userName", kUser},         {"profileName", kProfile}, {"operationType", 1},
                                                {"operationDetailedType", 8}, {"operationStartType", 0}, {"actionType", 0},
                                                {"serverType", 0}});
    if (!waitFor([&] { return completion >= 0; }, 3600 * 1000)) {
        std::fprintf(stderr, "the backup did not complete\n");
        return 1;
    }
    const double backupSeconds = clock.elapsed() / 1000.0;
    int stored = 0;
    QDirIterator it(olderOnline ? store + "/files" : drive + "/SolvaneLocal", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        stored += path.endsWith(QLatin1String("_.chk")) || path.contains(QLatin1String("/backup_restore_logs_do_not_delete/")) ? 0 : 1;
    }

    syncDisks();
    clock.restart();
    const int rsync = QProcess::execute("rsync", {"-a", tree + "/", (olderOnline ? root : drive) + "/rsync-copy/"});
    const double rsyncSeconds = clock.elapsed() / 1000.0;

    std::printf("%s", olderPath ? "older path: " : "");
    if (olderOnline) {
        std::printf("online backup of %d files (%lld MB) to the stand-in's store: %.2f s (completion status %d, %d files "
                    "stored)\n",
                    files, totalBytes / (1024 * 1024), backupSeconds, completion, stored);
        std::printf("rsync -a of the same tree to a local folder:                %.2f s (exit %d)\n", rsyncSeconds, rsync);
    } else {
        std::printf("local-drive backup of %d files (%lld MB) to a tmpfs drive: %.2f s (completion status %d, %d files "
                    "stored)\n",
                    files, totalBytes / (1024 * 1024), backupSeconds, completion, stored);
        std::printf("rsync -a of the same tree to the same drive:              %.2f s (exit %d)\n", rsyncSeconds, rsync);
    }
    std::printf("ratio backup / rsync: %.1f\n", rsyncSeconds > 0 ? backupSeconds / rsyncSeconds : 0.0);
    daemon.process.kill();
    daemon.process.waitForFinished(5000);
    return completion == 0 && rsync == 0 && stored == files ? 0 : 1;
}
