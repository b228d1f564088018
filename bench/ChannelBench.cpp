// The local channel under load: the real daemon under a temporary
// SOLVANE_ROOT, 8 clients each registered as the monitor and the
// application of its own profile on one connection, each sending
// PingMessage frames as fast as the answers come. Prints the PingMessage
// frames served per second and the latency from a PingMessage to its
// answer, then how long the daemon stays busy with what the load left
// queued, and the idle daemon's CPU and resident memory over ~10 s after.
//
// The answer timed is the application's RemoteManage frame that closes the
// daemon's handling of the ping; the monitor notice ("PingMessage") that
// the same handling writes earlier reaches the same connection before it,
// so the monitor's frame is in by then.
//
// Usage: bench_channel [seconds [clients [window]]]   (runs as root;
// SOLVANE_BENCH_DAEMON names another daemon program to measure)
#include "channel/ClientChannelMessage.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Decoder = ClientChannelMessage::Decoder;

QByteArray frameOf(const QString &type, const QString &profile, const QString &user)
{
    return *ClientChannelMessage::encode(QVariantMap{
        {QStringLiteral("type"), type},
        {QStringLiteral("data"), QVariantMap{{QStringLiteral("profileName"), profile},
                                             {QStringLiteral("solvaneUserName"), user}}}});
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

struct Client {
    int fd = -1;
    QString profile;
    QString user;
    Decoder decoder;
    std::deque<Clock::time_point> sent;
    qint64 answers = 0;
    qint64 monitorFrames = 0;
};

// Reads what is there; returns false when the connection ended.
bool readFrames(Client &c, std::vector<double> *latenciesMs, bool record)
{
    char buffer[65536];
    const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
        return false;
    if (n < 0)
        return true;
    c.decoder.feed(QByteArray(buffer, qsizetype(n)));
    QVariantMap m;
    while (c.decoder.next(&m) == Decoder::Result::Frame) {
        const QString type = m.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("PingMessage"))
            ++c.monitorFrames;
        else if (type == QLatin1String("RemoteManage") && !c.sent.empty()) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - c.sent.front()).count();
            c.sent.pop_front();
            ++c.answers;
            if (record)
                latenciesMs->push_back(ms);
        }
    }
    return true;
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// utime + stime of a process in clock ticks; -1 when it cannot be read.
long long cpuTicks(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    const size_t close = line.rfind(')');
    std::istringstream fields(line.substr(close + 2));
    std::string f;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14)
            utime = std::stoll(f);
        if (i == 15) {
            stime = std::stoll(f);
            break;
        }
    }
    return utime + stime;
}

long long residentKb(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0;
    const size_t i = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return sorted[i];
}

// Account names of this machine to stand as the profiles: a registration
// hands a folder in the profile's home to its user, so the profile must be
// a user the system knows.
QStringList systemUsers(int count)
{
    QStringList names;
    setpwent();
    while (passwd *pw = getpwent()) {
        if (pw->pw_uid == 0 || pw->pw_uid == 65534)
            continue;
        names << QString::fromLocal8Bit(pw->pw_name);
        if (names.size() == count)
            break;
    }
    endpwent();
    return names;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int clientCount = argc > 2 ? std::atoi(argv[2]) : 8;
    const int window = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_channel: the daemon runs as root only\n");
        return 2;
    }

    QTemporaryDir root;
    const QString r = root.path();
    QDir().mkpath(r + QStringLiteral("/var/log/solvane"));
    QDir().mkpath(r + QStringLiteral("/var/lib/solvane"));
    const QStringList profiles = systemUsers(clientCount);
    if (profiles.size() < clientCount) {
        std::fprintf(stderr, "bench_channel: only %lld system users to stand as profiles\n",
                     static_cast<long long>(profiles.size()));
        return 2;
    }
    for (const QString &p : profiles)
        QDir().mkpath(r + QStringLiteral("/home/") + p);

    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOLVANE_ROOT"), r);
    env.insert(QStringLiteral("SOLVANE_CONSOLE_USER"), profiles.first());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    daemon.setProcessEnvironment(env);
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    // Another build's daemon may be measured through the same clients.
    const QString program = qEnvironmentVariableIsSet("SOLVANE_BENCH_DAEMON")
                                ? qEnvironmentVariable("SOLVANE_BENCH_DAEMON")
                                : QStringLiteral(SOLVANE_DAEMON_BINARY);
    daemon.start(program, QStringList());
    if (!daemon.waitForStarted(10000)) {
        std::fprintf(stderr, "bench_channel: the daemon did not start\n");
        return 1;
    }
    const QString portFile = r + QStringLiteral("/run/solvane/daemon-port.plist");
    quint16 port = 0;
    for (int i = 0; i < 300 && port == 0 && daemon.state() == QProcess::Running; ++i) {
        port = quint16(PropertyList::readDictionary(portFile).value(QStringLiteral("port")).toInt());
        if (port == 0)
            QThread::msleep(100);
    }
    if (port == 0) {
        std::fprintf(stderr, "bench_channel: no port file\n");
        return 1;
    }
    const qint64 pid = daemon.processId();

    std::vector<Client> clients(static_cast<size_t>(clientCount));
    for (int i = 0; i < clientCount; ++i) {
        Client &c = clients[size_t(i)];
        c.profile = profiles.at(i);
        c.user = QStringLiteral("bench%1@example.com").arg(i);
        c.fd = connectTo(port);
        if (c.fd < 0 || !writeAll(c.fd, frameOf(QStringLiteral("PingFromMonitor"), c.profile, c.user))) {
            std::fprintf(stderr, "bench_channel: could not connect\n");
            return 1;
        }
    }

    std::vector<pollfd> fds(clients.size());
    for (size_t i = 0; i < clients.size(); ++i)
        fds[i] = pollfd{clients[i].fd, POLLIN, 0};
    std::vector<double> latencies;
    auto send = [&](Client &c) {
        c.sent.push_back(Clock::now());
        return writeAll(c.fd, frameOf(QStringLiteral("PingMessage"), c.profile, c.user));
    };
    auto run = [&](double forSeconds, bool record) -> qint64 {
        qint64 answered = 0;
        const auto end = Clock::now() + std::chrono::duration<double>(forSeconds);
        for (Client &c : clients)
            while (int(c.sent.size()) < window)
                if (!send(c))
                    return -1;
        while (Clock::now() < end) {
            if (::poll(fds.data(), nfds_t(fds.size()), 1000) < 0 && errno != EINTR)
                return -1;
            for (size_t i = 0; i < clients.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Client &c = clients[i];
                const qint64 before = c.answers;
                if (!readFrames(c, &latencies, record))
                    return -1;
                answered += c.answers - before;
                while (int(c.sent.size()) < window)
                    if (!send(c))
                        return -1;
            }
        }
        // Let the frames in flight come back, uncounted.
        const auto drain = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            bool waiting = false;
            for (Client &c : clients)
                waiting = waiting || !c.sent.empty();
            if (!waiting || Clock::now() > drain)
                break;
            ::poll(fds.data(), nfds_t(fds.size()), 100);
            for (size_t i = 0; i < clients.size(); ++i)
                if (fds[i].revents & POLLIN)
                    readFrames(clients[i], &latencies, false);
        }
        return answered;
    };

    if (run(1.0, false) < 0) { // warm-up: every client registered as both
        std::fprintf(stderr, "bench_channel: a connection ended during the warm-up\n");
        return 1;
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    const long long runStart = cpuTicks(pid);
    QElapsedTimer clock;
    clock.start();
    const qint64 answered = run(seconds, true);
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const long long runEnd = cpuTicks(pid);
    if (answered < 0) {
        std::fprintf(stderr, "bench_channel: a connection ended\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    qint64 monitorFrames = 0;
    for (const Client &c : clients)
        monitorFrames += c.monitorFrames;

    const double rate = double(answered) / std::min(elapsed, seconds);
    std::printf("channel, PingMessage -> monitor frame, %d clients (window %d), %.0f s\n", clientCount, window,
                seconds);
    std::printf("  PingMessage frames answered : %lld (%.0f frames/s)   goal >= 10000 frames/s\n",
                static_cast<long long>(answered), rate);
    std::printf("  latency p50 %.3f ms  p99 %.3f ms  max %.3f ms   goal p99 < 5 ms\n", percentile(latencies, 0.5),
                percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back());
    std::printf("  monitor notices received    : %lld\n", static_cast<long long>(monitorFrames));
    // What the daemon spent, which a loaded machine moves less than the rate.
    const double runCpu = runStart < 0 || runEnd < 0 ? -1 : double(runEnd - runStart) / double(hz);
    std::printf("  daemon CPU seconds          : %.2f (%.1f us a PingMessage)\n", runCpu,
                answered > 0 && runCpu >= 0 ? runCpu * 1e6 / double(answered) : 0.0);

    // Idle: the clients stay connected and send nothing (SOLVANE_BENCH_IDLE=0
    // leaves it out, for runs in turn with another build).
    if (qEnvironmentVariable("SOLVANE_BENCH_IDLE") == QLatin1String("0")) {
        for (Client &c : clients)
            ::close(c.fd);
        daemon.kill();
        daemon.waitForFinished(10000);
        return 0;
    }
    // Work the load left queued (the file counts each registration asks of
    // the index, served one at a time) is not idleness: the measure starts
    // once the daemon has used no CPU for a whole second, or after 30 s.
    QThread::sleep(2);
    QElapsedTimer settling;
    settling.start();
    for (long long before = cpuTicks(pid); settling.elapsed() < 30000;) {
        QThread::sleep(1);
        const long long now = cpuTicks(pid);
        if (now == before)
            break;
        before = now;
    }
    // Counted from the drain's end, to the start of the first quiet second.
    std::printf("  daemon quiet again within    : %.0f s of the load's end\n",
                2.0 + double(settling.elapsed()) / 1000.0 - 1.0);
    const long long t0 = cpuTicks(pid);
    QElapsedTimer idle;
    idle.start();
    QThread::sleep(10);
    const long long t1 = cpuTicks(pid);
    const double idleSeconds = double(idle.nsecsElapsed()) / 1e9;
    const double cpu = t0 < 0 || t1 < 0 ? -1 : 100.0 * double(t1 - t0) / double(hz) / idleSeconds;
    const long long rss = residentKb(pid);
    std::printf("idle daemon over %.1f s: CPU %.2f %%   resident %.1f MB   goal < 0.5 %% and < 60 MB\n",
                idleSeconds, cpu, double(rss) / 1024.0);

    for (Client &c : clients)
        ::close(c.fd);
    daemon.kill();
    daemon.waitForFinished(10000);
    return 0;
}
