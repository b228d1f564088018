// Small files to a Wi-Fi storage device by WebDAV: the backup's transfer
// manager sending FILES small files to the device stand-in (one PUT at a
// time, sessions renewed every 500), beside `curl -T` of the same files to
// the same stand-in in one curl process (one connection, one upload after
// the other), in one run. Prints files per second of each.
//
// Usage: bench_wifi_device [files [kilobytes [quick-ack]]]   (defaults 1000
// files of about 16 KB). "quick-ack" starts the stand-ins with --quick-ack:
// the HTTP client leaves Nagle on and sends a body after its head in a
// second segment, so against a receiver that delays its ACKs each upload
// waits about 40 ms; curl sets TCP_NODELAY and does not. The device's
// password reaches curl in its config file, never on its command line.
#include "model/SolvaneUserData.h"
#include "operations/SolvaneWifiWebDavTransferManager.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "logging/HVBackupProgressLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cstdio>

namespace {

class CountingManager : public SolvaneEngineOperationManagerProtocol {
public:
    CountingManager() { mUser.setUserName(QStringLiteral("bench")); }
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &, const SolvaneEngineDetails &) override
    {
        ++failed;
    }
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &) override {}
    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &, const SolvaneEngineDetails &) override
    {
        ++sent;
    }
    const SolvaneUserData *userObject() const override { return &mUser; }
    // The device transfer sends files, never links.
    void shouldSendToCollectLinkFailedDetails(const QVariantList &) override {}
    std::atomic<int> sent{0}, failed{0};

private:
    SolvaneUserData mUser;
};

struct Device {
    QProcess process;
    quint16 port = 0;
    bool start(const QString &dir, const QString &share, const QString &passwordFile, bool quickAck)
    {
        QDir().mkpath(share);
        QStringList arguments{"--root", share, "--port-file", dir + "/port", "--prefix", "/data/UsbDisk1/Volume1", "--user", "admin",
                              "--password-file", passwordFile};
        if (quickAck)
            arguments << "--quick-ack";
        process.start(QStringLiteral(WIFIDAV_STANDIN), arguments);
        QElapsedTimer t;
        t.start();
        while (!port && t.elapsed() < 10000) {
            QFile f(dir + "/port");
            if (f.open(QIODevice::ReadOnly))
                port = f.readAll().trimmed().toUShort();
            QThread::msleep(20);
        }
        return port != 0;
    }
    ~Device()
    {
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    const int kilobytes = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 16;
    const bool quickAck = argc > 3 && QByteArray(argv[3]) == "quick-ack";
    QTemporaryDir dir;
    const QString password = QStringLiteral("bench-device-pw");
    QFile pw(dir.path() + "/pw");
    pw.open(QIODevice::WriteOnly);
    pw.write(password.toUtf8());
    pw.close();

    // The transfer manager's run.
    Device ours;
    if (!ours.start(dir.path() + "/a", dir.path() + "/a/share", pw.fileName(), quickAck)) {
        std::fprintf(stderr, "the device stand-in did not start\n");
        return 1;
    }
    CountingManager main;
    SolvaneWifiWebDavTransferManager manager(*HVBackupProgressLogger::progressLogger());
    manager.setMainManager(&main, [] {});
    SolvaneWifiWebDavTransferManager::Setup setup;
    setup.userFolder = dir.path() + "/support";
    QDir().mkpath(setup.userFolder);
    setup.destinationName = "Mac";
    setup.urlTemplate = QStringLiteral("http://127.0.0.1:%1/data/UsbDisk1/Volume1/SolvaneLocal/%@/%@/%@/%@").arg(ours.port);
    setup.deviceUser = "admin";
    setup.devicePassword = password;
    QString error;
    if (!manager.initialize(setup, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        const QString folder = manager.wifdEverizTempDestination() + QStringLiteral("/%1").arg(i % 20);
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/file%1").arg(i);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QByteArray bytes(kilobytes * 1024 / 2 + int(QRandomGenerator::global()->bounded(kilobytes * 1024)), '\0');
        for (char &c : bytes)
            c = char(QRandomGenerator::global()->bounded(256));
        f.write(bytes);
        paths << path;
    }
    QElapsedTimer clock;
    clock.start();
    for (const QString &path : paths) {
        SolvaneCoreOperationProgressModel p;
        const QStringList parts = path.split('/');
        p.setFolderID(parts.at(parts.size() - 2));
        p.setEncFilename(parts.last());
        manager.engineDidRecieveProgressForFileData(p, SolvaneEngineDetails{});
    }
    while (main.sent + main.failed < files && clock.elapsed() < 600000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    const double oursSeconds = clock.elapsed() / 1000.0;

    // curl -T of the same files, one process, to a fresh stand-in.
    Device theirs;
    if (!theirs.start(dir.path() + "/b", dir.path() + "/b/share", pw.fileName(), quickAck))
        return 1;
    QFile config(dir.path() + "/curl.cfg");
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral("silent\nfail\nheader = \"Expect:\"\nuser = \"admin:%1\"\n").arg(password).toUtf8());
    for (const QString &path : paths) {
        const QStringList parts = path.split('/');
        config.write(QStringLiteral("upload-file = \"%1\"\nurl = \"http://127.0.0.1:%2/data/UsbDisk1/Volume1/SolvaneLocal/bench/Mac/%3/%4\"\noutput = \"/dev/null\"\n")
                         .arg(path)
                         .arg(theirs.port)
                         .arg(parts.at(parts.size() - 2), parts.last())
                         .toUtf8());
    }
    config.close();
    QProcess curl;
    clock.restart();
    curl.start(QStringLiteral("curl"), {"-K", config.fileName()});
    curl.waitForFinished(600000);
    const double curlSeconds = clock.elapsed() / 1000.0;

    std::printf("%d files of about %d KB to the device stand-in (%s), one request at a time\n", files, kilobytes,
                quickAck ? "quick ACKs" : "delayed ACKs");
    std::printf("  transfer manager: %d sent, %d failed, %d sessions, %.2f s, %.0f files/s\n", int(main.sent),
                int(main.failed), manager.sessionsCreated(), oursSeconds, files / oursSeconds);
    std::printf("  curl -T:          exit %d, %.2f s, %.0f files/s\n", curl.exitCode(), curlSeconds, files / curlSeconds);
    return main.sent == files && curl.exitCode() == 0 ? 0 : 1;
}
