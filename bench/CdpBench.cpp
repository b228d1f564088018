// Continuous protection through the real daemon, beside inotifywait on the
// same tree in the same run (runs as root).
//
// (a) Latency: 20 single-file writes into the backup set of a storage-service
//     account (continuous protection on, Frequency 1): the time from each
//     write until the file is in the stand-in's store with the same content,
//     and, for a deduplicating (kind-2) account, until its row is in the
//     index; beside the tick interval and the time inotifywait took to report
//     the same write.
// (b) Cost: a script creates, then modifies, N files (100,000 by default) in
//     the set; the daemon's CPU seconds over the run (/proc/<pid>/stat, the
//     daemon alone, without its children) beside those of `inotifywait -m -r`
//     watching the same tree, with the events each saw and the ratio. The
//     timer is set far out for this part, so that no backup runs meanwhile.
//
// Usage: bench_cdp [files [scale]]   scale: SOLVANE_TIME_SCALE (default 10,
// so that the 30-second tick takes 3 s). The daemon's event count is the
// watcher's own, traced when it stops.
#include "filestate/DataBaseController.h"
#include "channel/ClientChannelMessage.h"
#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"

#include "db/Database.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

const QString kProfile = QStringLiteral("benchcdp");
const QString kServer = QStringLiteral("store1.example");

QByteArray sha(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

void writeFile(const QString &path, const QByteArray &data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(mode))
        f.write(data);
}

template <class Pred>
bool waitFor(Pred done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(2000);
    }
    return true;
}

double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Daemon {
    QTemporaryDir dir;
    QString root, home, tree, accounts, store;
    QProcess process;
    QTcpSocket socket;
    QString user;

    bool start(const QString &account, bool dedup, int scale, int frequency)
    {
        user = account;
        root = dir.path();
        qputenv("SOLVANE_ROOT", root.toUtf8());
        home = root + "/home/" + kProfile;
        tree = home + "/tree";
        QDir().mkpath(tree);
        store = root + "/var/lib/solvane-standin/store/" + kServer + "/" + user;
        QDir().mkpath(store + "/files");
        PropertyList::writeFile(store + "/account.plist", QVariantMap{{"password", "bench-pw"}});
        const QString utility = root + "/usr/lib/solvane/svvorn";
        QDir().mkpath(QFileInfo(utility).path());
        QFile::copy(QStringLiteral(SVVORN_STANDIN), utility);
        QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::ExeOther |
                                      QFileDevice::ReadOther);
        accounts = home + "/.local/share/Solvane/Accounts/" + user;
        QDir().mkpath(accounts);
        QVariantMap login{{"isVorn", true},          {"Username", user},
                          {"Password", "bench-pw"},   {"EPassword", HavrelExtension::encryptedString("bench-pw")},
                          {"serverName", kServer},    {"serverIP", "127.0.0.1"}};
        if (dedup)
            login.insert("dedup", "on");
        PropertyList::writeFile(accounts + "/LoginDetails.plist", login);
        PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                QVariantMap{{"isVorn", true}, {"Username", user}});
        PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{tree});
        PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", tree}});
        PropertyList::writeFile(accounts + "/CDP.plist", QVariantMap{{"Enabled", 1}, {"Frequency", frequency}});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_ROOT", root);
        env.insert("SOLVANE_CONSOLE_USER", kProfile);
        env.insert("SOLVANE_TIME_SCALE", QString::number(scale));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(root + "/daemon.out");
        process.start(QStringLiteral(SOLVANE_DAEMON_BINARY), {});
        const QString portFile = root + "/run/solvane/daemon-port.plist";
        if (!waitFor([&] { return PropertyList::readDictionary(portFile).value("port").toInt() > 0; }, 30000))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, quint16(PropertyList::readDictionary(portFile).value("port").toInt()));
        if (!socket.waitForConnected(5000))
            return false;
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", user}});
        // The watcher is up once the controller says so and its pause is over.
        return waitFor([&] { return traceCount("Initialize CDPController for user") > 0; }, 60000);
    }
    void send(const QString &type, const QVariant &data)
    {
        socket.write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
        socket.flush();
    }
    QByteArray trace() const
    {
        QFile f(root + "/var/log/solvane/DaemonTrace.log");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int traceCount(const char *needle) const { return int(trace().count(needle)); }
    bool indexHas(const QString &path) const
    {
        const QString db = DataBaseController::databaseFolder(kProfile, user, true) + "/" + user + ".hv";
        Database d(db);
        if (!d.openWithFlags(Database::kOpenReadOnly))
            return false;
        ResultSet r = d.executeQuery("SELECT 1 FROM hvfile JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID WHERE "
                                     "hvfolder.NAME = ? AND hvfile.NAME = ?",
                                     {"'" + QFileInfo(path).path() + "/'", "'" + QFileInfo(path).fileName() + "'"});
        return r.next();
    }
    ~Daemon()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

// inotifywait -m -r on a tree; the time each path was reported.
struct Inotify {
    QProcess process;
    QElapsedTimer *clock = nullptr;
    QHash<QString, qint64> firstSeenMs;
    qint64 lines = 0;
    QByteArray pending;

    bool start(const QString &tree, QElapsedTimer *c)
    {
        clock = c;
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            pending += process.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QString path = QString::fromUtf8(pending.left(nl));
                pending.remove(0, nl + 1);
                ++lines;
                if (!firstSeenMs.contains(path))
                    firstSeenMs.insert(path, clock->elapsed());
            }
        });
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start("inotifywait", {"-m", "-r", "-q", "-e", "create,modify,moved_to,moved_from,delete,attrib",
                                      "--format", "%w%f", tree});
        if (!process.waitForStarted(5000))
            return false;
        QByteArray err;
        return waitFor([&] {
            err += process.readAllStandardError();
            return true;
        }, 100) && (QThread::msleep(500), true);
    }
    ~Inotify()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_cdp runs as root (fanotify)\n");
        return 2;
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int scale = argc > 2 ? std::atoi(argv[2]) : 10;
    const double intervalS = 30.0 / scale;

    // ---- (a) latency, storage-service account --------------------------
    std::vector<double> toStore, toInotify, toIndex;
    {
        Daemon d;
        if (!d.start("bench-store@example.com", false, scale, 1)) {
            std::fprintf(stderr, "the daemon did not start\n");
            return 1;
        }
        QThread::msleep(1000);
        QElapsedTimer clock;
        clock.start();
        Inotify ino;
        ino.start(d.tree, &clock);
        for (int i = 0; i < 20; ++i) {
            const QString path = QStringLiteral("%1/write%2.txt").arg(d.tree).arg(i);
            const qint64 t0 = clock.elapsed();
            writeFile(path, "write number " + QByteArray::number(i));
            const QByteArray hash = sha(path);
            // The store keeps each file below the computer's folder.
            auto arrived = [&] {
                for (const QString &computer : QDir(d.store + "/files").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    if (sha(d.store + "/files/" + computer + path) == hash)
                        return true;
                return false;
            };
            const bool ok = waitFor(arrived, int(4 * intervalS * 1000) + 30000);
            waitFor([&] { return ino.firstSeenMs.contains(path); }, 5000);
            if (ok)
                toStore.push_back(double(clock.elapsed() - t0) / 1000.0);
            if (ino.firstSeenMs.contains(path))
                toInotify.push_back(double(ino.firstSeenMs.value(path) - t0) / 1000.0);
        }
    }
    // ---- (a) latency, deduplicating account: the index row --------------
    {
        Daemon d;
        if (d.start("bench-dedup@example.com", true, scale, 1)) {
            // The application asks for the first walk; once it and its
            // checksum pass have ended, changes merge into the index at once.
            d.send("Enumeration", QVariantMap{{"type", "NormalEnumeration"}, {"Username", d.user}, {"Profile", kProfile},
                                              {"BackupsetType", "Online"}});
            const bool walked = waitFor([&] {
                QFile f(d.root + "/var/log/solvane/DedupTrace.log");
                return f.open(QIODevice::ReadOnly) && f.readAll().contains("Perform CDP Operation On Enumeration/Backup Completion");
            }, 60000);
            QElapsedTimer clock;
            clock.start();
            int misses = 0;
            for (int i = 0; walked && i < 20 && misses < 2; ++i) {
                const QString path = QStringLiteral("%1/row%2.txt").arg(d.tree).arg(i);
                const qint64 t0 = clock.elapsed();
                writeFile(path, "row " + QByteArray::number(i));
                if (waitFor([&] { return d.indexHas(path); }, 15000))
                    toIndex.push_back(double(clock.elapsed() - t0) / 1000.0);
                else
                    ++misses;
            }
        }
    }
    std::printf("(a) 20 single-file writes, time scale %d: tick interval %.1f s\n", scale, intervalS);
    std::printf("    to the store (storage account): median %.2f s, max %.2f s, %zu/20 arrived\n", median(toStore),
                toStore.empty() ? -1.0 : *std::max_element(toStore.begin(), toStore.end()), toStore.size());
    std::printf("    to the index row (kind-2 account): median %.2f s, %zu/20 arrived\n", median(toIndex), toIndex.size());
    std::printf("    inotifywait's report: median %.3f s\n", median(toInotify));

    // ---- (b) cost --------------------------------------------------------
    {
        Daemon d;
        // Frequency 90: the timer is far out, so nothing but the watcher works.
        if (!d.start("bench-cost@example.com", false, scale, 90)) {
            std::fprintf(stderr, "the daemon did not start\n");
            return 1;
        }
        // The folders exist before both watch: inotifywait -r misses what is
        // created in a folder before it has added that folder's watch.
        for (int i = 0; i < (files + 999) / 1000; ++i)
            QDir().mkpath(QStringLiteral("%1/d%2").arg(d.tree).arg(i));
        QThread::msleep(1500);
        QElapsedTimer clock;
        clock.start();
        Inotify ino;
        ino.start(d.tree, &clock);
        const double daemonBefore = cpuSeconds(d.process.processId());
        const double inoBefore = cpuSeconds(ino.process.processId());
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < files; ++i)
            writeFile(QStringLiteral("%1/d%2/f%3").arg(d.tree).arg(i / 1000).arg(i), "x");
        for (int i = 0; i < files; ++i)
            writeFile(QStringLiteral("%1/d%2/f%3").arg(d.tree).arg(i / 1000).arg(i), "y", QIODevice::Append);
        const double scriptS = double(wall.elapsed()) / 1000.0;
        // Both drain their queues.
        qint64 last = -1;
        waitFor([&] {
            const bool still = ino.lines != last;
            last = ino.lines;
            QThread::msleep(500);
            return !still;
        }, 120000);
        QThread::msleep(2000);
        const double daemonCpu = cpuSeconds(d.process.processId()) - daemonBefore;
        const double inoCpu = cpuSeconds(ino.process.processId()) - inoBefore;
        // The settings message restarts the watcher, which traces its count.
        d.send("CDPTimer", QVariantMap{{"userName", d.user}, {"profileName", kProfile}});
        waitFor([&] { return d.trace().contains("CDP controller events seen: "); }, 30000);
        const QByteArray t = d.trace();
        const QByteArray countLine = "CDP controller events seen: ";
        const qsizetype at = t.lastIndexOf(countLine);
        const qint64 daemonEvents = at >= 0 ? t.mid(at + countLine.size(), 20).split('\n').value(0).trimmed().toLongLong() : -1;
        std::printf("(b) %d files created, then modified (script %.1f s)\n", files, scriptS);
        std::printf("    daemon: %.2f CPU s, %lld events; inotifywait -m -r: %.2f CPU s, %lld events; CPU ratio %.2f\n",
                    daemonCpu, daemonEvents, inoCpu, ino.lines, inoCpu > 0 ? daemonCpu / inoCpu : -1.0);
    }
    return 0;
}
