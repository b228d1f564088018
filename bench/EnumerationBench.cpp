// Enumeration speed against find(1) on the same tree in the same run.
//
//   bench_enumeration [files] [folders] [--paced] [--no-checksum]
//   bench_enumeration [files] [folders] --hold first|rescan|checksum
//
// Builds a tree of files (default 200,000 in 10,000 folders) in a
// temporary root, then measures
//   (a) find <tree> -type f -printf '%s %T@\n' (it reads every file's size
//       and date, as the enumeration does)
//   (b) a full enumeration of the tree into a fresh file-state index, and
//       (b') its time until the checksum pass that ends it began (this
//       bench has no utility then, so that pass only reads the new rows,
//       writes its runs' lists and fails them; the stage is (e))
//   (c) a second enumeration of the unchanged tree into the same index,
//       its rows holding checksums as after the daemon's checksum pass
// (a), (b) and (c) are medians of three runs, (b) each into a new index,
// find and ours in turn, the ratios medians of the three pairs;
//   (d) sha256sum over the same files (through find -exec), median of 3
//   (e) the checksum stage over the index, through the utility stand-in,
//       median of 3 (the rows are made checksum-less before each)
// and prints files per second for each, the speed ratios a/b and a/c
// (our files/s over find's), the CPU seconds of (a), (b) and (c), and the
// time ratio e/d. --no-checksum leaves out (d) and (e).
// The walker's pauses are switched off unless --paced is given (they are
// a fixed cost: 5 ms per folder and 20 ms per 50 entries of a folder).
//
// --hold PHASE is for profiling one phase alone: it builds the tree and
// what the phase needs (a first enumeration before a rescan or a checksum
// stage), prints "hold <pid>", waits for a line on its standard input (the
// time to attach perf or strace to that pid), runs the phase once, prints
// its wall and CPU seconds and "done", and ends (removing the tree) at the
// next line. Nothing else runs in the process meanwhile.
#include "enumeration/DedupFileEnumeration.h"
#include "filestate/DataBaseController.h"
#include "foundation/UserDS.h"
#include "platform/Allocator.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "settingskeys/HVLocalizedString.h"

#include <QCoreApplication>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The profile whose user the checksum runs read the tree as: as root a real
// local user (nobody, as the end-to-end tests take), since a profile that
// is no user of this computer gets no runs; --profile chooses another
// (root measures the runs without the change of identity).
QString kProfile = QStringLiteral("benchprofile");
const QString kUser = QStringLiteral("bench@example.com");
// "CheckSumRunCount" of the stage's runs at once (0: the machine's cores).
int gRunsAtOnce = 0;

double seconds(QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

// CPU seconds (user and system) of this process's threads, or of its
// waited-for children: on a machine that other work loads these move much
// less than the wall times.
double cpuSeconds(int who)
{
    struct rusage usage {};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ---- Checksum figure ------------------------------------------------------

struct ChecksumFigures {
    double sha256sum = 0;   // (d)
    double sha256sumWide = 0;   // (d') on as many processes as the stage's runs
    double stageCpu = 0, wideCpu = 0;   // CPU seconds of (e) and (d')
    double shaCpu = 0, oneRunCpu = 0;   // CPU seconds of (d) and (e1)
    double stage = 0;       // (e)
    double oneRun = 0;      // (e) with one utility run at a time
    int runs = 0;
    qint64 checksummed = 0;
};

double medianOf3(double a, double b, double c)
{
    if (a > b)
        std::swap(a, b);
    if (b > c)
        std::swap(b, c);
    return a > b ? a : b;
}

// (d) and (e), medians of 3; before each run of the stage every row of the
// index is without a checksum again.
ChecksumFigures measureChecksumStage(const QString &tree, const QString &root, const std::shared_ptr<DataBaseController> &db)
{
    ChecksumFigures f;
    double lastShaCpu = 0;
    auto sha = [&] {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("find"), {tree, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-exec"),
                                        QStringLiteral("sha256sum"), QStringLiteral("{}"), QStringLiteral("+")});
        p.waitForFinished(-1);
        const double s = seconds(t);
        lastShaCpu = cpuSeconds(RUSAGE_CHILDREN) - before;
        return s;
    };
    // The reference the stage is held to: sha256sum on as many processes at
    // once as the stage runs utilities, each given up to 4,000 files as a
    // run is.
    auto shaWide = [&](int processes, double *cpu) {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                       QStringLiteral("find \"$1\" -type f -print0 | xargs -0 -P \"$2\" -n 4000 sha256sum"),
                                       QStringLiteral("sh"), tree, QString::number(processes)});
        p.waitForFinished(-1);
        const double s = seconds(t);
        *cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
        return s;
    };
#ifdef SVVORN_STANDIN
    const QString utility = root + "/usr/lib/solvane/svvorn-dedup";
    QDir().mkpath(root + "/usr/lib/solvane");
    QFile::copy(QStringLiteral(SVVORN_STANDIN), utility);
    QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::ExeOther | QFileDevice::ReadOther);
    // The deployment settings choose how many runs go at once (0: the default).
    double lastStageCpu = 0;
    auto stage = [&](int runs) {
        const QString settings = root + "/etc/solvane/settings.plist";
        QDir().mkpath(root + "/etc/solvane");
        PropertyList::writeFile(settings, QVariantMap{{"CheckSumRunCount", QString::number(runs)}});
        SettingsKeyTable::reset();
        f.runs = DedupFileEnumeration::checksumRunCount();
        db->dbq()->inDatabase([](Database &d) { d.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = '', CONSIDERED = 0")); });
        DedupFileEnumeration pass(kUser, kProfile, QStringLiteral("Online"));
        pass.setDatabaseController(db);
        pass.setSender([](const QVariantMap &) {});
        QElapsedTimer clock;
        const double cpuBefore = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
        clock.start();
        pass.startCheckSumCalculation();
        const double s = seconds(clock);
        lastStageCpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        f.checksummed = pass.checksumFileCount();
        return s;
    };
    // Alternated, as the machine's load changes between runs.
    double shaRuns[3], one[3], many[3], wide[3], manyCpu[3], wideCpu[3], shaCpu[3], oneCpu[3];
    for (int i = 0; i < 3; ++i) {
        shaRuns[i] = sha();
        shaCpu[i] = lastShaCpu;
        one[i] = stage(1);
        oneCpu[i] = lastStageCpu;
        many[i] = stage(gRunsAtOnce);
        manyCpu[i] = lastStageCpu;
        wide[i] = shaWide(f.runs, &wideCpu[i]);
    }
    f.sha256sum = medianOf3(shaRuns[0], shaRuns[1], shaRuns[2]);
    f.oneRun = medianOf3(one[0], one[1], one[2]);
    f.stage = medianOf3(many[0], many[1], many[2]);
    f.sha256sumWide = medianOf3(wide[0], wide[1], wide[2]);
    f.stageCpu = medianOf3(manyCpu[0], manyCpu[1], manyCpu[2]);
    f.wideCpu = medianOf3(wideCpu[0], wideCpu[1], wideCpu[2]);
    f.shaCpu = medianOf3(shaCpu[0], shaCpu[1], shaCpu[2]);
    f.oneRunCpu = medianOf3(oneCpu[0], oneCpu[1], oneCpu[2]);
#else
    Q_UNUSED(root);
    Q_UNUSED(db);
    Q_UNUSED(shaWide);
    f.sha256sum = medianOf3(sha(), sha(), sha());
#endif
    return f;
}

void print(const char *what, qint64 files, double secs)
{
    std::printf("%-34s %8.2f s %12.0f files/s\n", what, secs, secs > 0 ? double(files) / secs : 0.0);
}

// ---- Enumeration figures --------------------------------------------------

struct EnumerationFigures {
    double find = 0;     // (a)
    double first = 0;    // (b)
    double firstWalk = 0, firstWalkRatio = 0;   // (b) until its checksum pass began
    double rescan = 0;   // (c)
    double firstRatio = 0, rescanRatio = 0;
    // Medians of the CPU seconds of the same runs.
    double findCpu = 0, firstCpu = 0, rescanCpu = 0;
    qint64 indexed = 0;
};

double timeFind(const QString &tree, double *cpu)
{
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer t;
    t.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {tree, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                                       QStringLiteral("%s %T@\n")});
    find.waitForFinished(-1);
    const double wall = seconds(t);
    *cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    return wall;
}

// When the checksum pass that ends a deduplicating account's enumeration
// begins: it makes its exchange folder "CheckSum" in the account folder
// (and removes it when it ends). The walk and the index writes are over
// by then.
class PassStartWatch {
public:
    PassStartWatch(const QString &accountFolder, const QElapsedTimer &clock) : mClock(clock)
    {
        mFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (mFd >= 0 && ::inotify_add_watch(mFd, QFile::encodeName(accountFolder).constData(), IN_CREATE) >= 0)
            mThread = std::thread([this] { watch(); });
    }
    ~PassStartWatch()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        if (mFd >= 0)
            ::close(mFd);
    }
    // Seconds from the clock's start, or a negative number if not seen.
    double seconds() const { return double(mAtNs.load()) / 1e9; }

private:
    void watch()
    {
        alignas(struct inotify_event) char buffer[4096];
        while (!mStop && mAtNs < 0) {
            struct pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(mFd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                if (event->len && std::strcmp(event->name, "CheckSum") == 0 && mAtNs < 0)
                    mAtNs = mClock.nsecsElapsed();
                at += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
    }
    const QElapsedTimer &mClock;
    int mFd = -1;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<qint64> mAtNs{-1};
};

QString gAccountFolder;

// One enumeration; *walkAndIndex (when given) gets the seconds until its
// checksum pass began (the whole time if none began).
double timeEnumeration(const std::shared_ptr<DataBaseController> &db, double *cpu, double *walkAndIndex = nullptr)
{
    const double before = cpuSeconds(RUSAGE_SELF);
    DedupFileEnumeration e(kUser, kProfile, QStringLiteral("Online"));
    e.setDatabaseController(db);
    e.setSender([](const QVariantMap &) {});
    QElapsedTimer clock;
    clock.start();
    double wall = 0;
    {
        PassStartWatch watch(gAccountFolder, clock);
        e.startEnumeration();
        wall = seconds(clock);
        if (walkAndIndex)
            *walkAndIndex = watch.seconds() >= 0 ? watch.seconds() : wall;
    }
    *cpu = cpuSeconds(RUSAGE_SELF) - before;
    return wall;
}

// A new index in place of db's (its files, the cache copy's included, are
// removed: a run into it takes the path of a first enumeration).
std::shared_ptr<DataBaseController> freshIndex(std::shared_ptr<DataBaseController> db)
{
    if (db) {
        const QStringList paths{db->dbPath(), db->dbPath_Prev(), db->cleanupDBPath(), db->cdpDbPath()};
        db.reset();
        for (const QString &path : paths)
            for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
                if (!path.isEmpty())
                    QFile::remove(path + suffix);
    }
    db = std::make_shared<DataBaseController>(kUser, kProfile, UserAccountType::Dedup);
    if (!db->initializeMainDataBase(true)) {
        std::fprintf(stderr, "cannot open the index: %s\n", qPrintable(db->openError()));
        return nullptr;
    }
    return db;
}

// Every row with a checksum, as the daemon's index is once the pass that
// follows a first enumeration has ended: an unchanged rescan's own pass then
// finds nothing to do. (This bench has no utility during the walks, so its
// rows would otherwise stay without checksums, and each rescan would end
// with a pass over all of them whose runs fail.)
void markChecksummed(const std::shared_ptr<DataBaseController> &db)
{
    db->dbq()->inDatabase(
        [](Database &d) { d.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = 'bench', CONSIDERED = 1")); });
}

// (a), (b) and (c); db is left holding the index of the tree. find and our
// run go in turn, three times for each figure, so that a change of the
// machine's load meets both alike; the ratios are the medians of the three
// pairs. A paced run (the walker's pauses as given) takes one pair each.
EnumerationFigures measureEnumeration(const QString &tree, bool paced, std::shared_ptr<DataBaseController> &db)
{
    EnumerationFigures f;
    const int rounds = paced ? 1 : 3;
    std::vector<double> finds, firsts, rescans, firstRatios, rescanRatios, findCpus, firstCpus, rescanCpus, walks, walkRatios;
    for (int i = 0; i < rounds && (db || i == 0); ++i) {
        double findCpu = 0, cpu = 0, walk = 0;
        const double find = timeFind(tree, &findCpu);
        db = freshIndex(std::move(db));
        const double first = db ? timeEnumeration(db, &cpu, &walk) : 0.0;
        walks.push_back(walk);
        walkRatios.push_back(walk > 0 ? find / walk : 0.0);
        findCpus.push_back(findCpu);
        firstCpus.push_back(cpu);
        finds.push_back(find);
        firsts.push_back(first);
        firstRatios.push_back(first > 0 ? find / first : 0.0);
    }
    if (!db)
        return f;
    f.indexed = db->getTotalFileCountForProfile(kProfile, QStringLiteral("Online"));
    markChecksummed(db);
    for (int i = 0; i < rounds; ++i) {
        double findCpu = 0, cpu = 0;
        const double find = timeFind(tree, &findCpu);
        const double rescan = timeEnumeration(db, &cpu);
        findCpus.push_back(findCpu);
        rescanCpus.push_back(cpu);
        finds.push_back(find);
        rescans.push_back(rescan);
        rescanRatios.push_back(rescan > 0 ? find / rescan : 0.0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    f.find = median(finds);
    f.first = median(firsts);
    f.firstWalk = median(walks);
    f.firstWalkRatio = median(walkRatios);
    f.rescan = median(rescans);
    f.firstRatio = median(firstRatios);
    f.rescanRatio = median(rescanRatios);
    f.findCpu = median(findCpus);
    f.firstCpu = median(firstCpus);
    f.rescanCpu = median(rescanCpus);
    return f;
}

void printEnumeration(const EnumerationFigures &f, qint64 files)
{
    print("(a) find -type f -printf '%s %T@'", files, f.find);
    print("(b) enumeration into a new index", files, f.first);
    print("(b') the same until its checksum pass", files, f.firstWalk);
    print("(c) enumeration, nothing changed", files, f.rescan);
    std::printf("speed against find (files/s over find's, median of the pairs): first %.2f (walk and index %.2f)   "
                "rescan %.2f\n",
                f.firstRatio, f.firstWalkRatio, f.rescanRatio);
    std::printf("CPU seconds (all threads, medians): find %.2f   first %.2f   rescan %.2f\n", f.findCpu, f.firstCpu,
                f.rescanCpu);
}

// --hold: one phase alone, started when a line arrives on the standard input.
int holdAndRun(const QString &phase, const QString &tree, const QString &root)
{
    if (phase != QLatin1String("first") && phase != QLatin1String("rescan") && phase != QLatin1String("checksum")) {
        std::fprintf(stderr, "--hold takes first, rescan or checksum\n");
        return 2;
    }
    double cpu = 0;
    std::shared_ptr<DataBaseController> db = freshIndex(nullptr);
    if (!db)
        return 1;
    if (phase != QLatin1String("first"))
        timeEnumeration(db, &cpu);
    if (phase == QLatin1String("rescan"))
        markChecksummed(db);
    // As before each run of the full bench's stage: every row to do again.
    if (phase == QLatin1String("checksum"))
        db->dbq()->inDatabase([](Database &d) { d.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = '', CONSIDERED = 0")); });
    // As in the full bench: the utility is there for the checksum stage
    // only (a walk's own pass then fails its runs at once).
    if (phase == QLatin1String("checksum")) {
#ifdef SVVORN_STANDIN
        QDir().mkpath(root + "/etc/solvane");
        PropertyList::writeFile(root + "/etc/solvane/settings.plist", QVariantMap{{"CheckSumRunCount", QString::number(gRunsAtOnce)}});
        SettingsKeyTable::reset();
        const QString utility = root + "/usr/lib/solvane/svvorn-dedup";
        QDir().mkpath(root + "/usr/lib/solvane");
        QFile::copy(QStringLiteral(SVVORN_STANDIN), utility);
        QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::ExeOther | QFileDevice::ReadOther);
#else
        Q_UNUSED(root);
        std::fprintf(stderr, "no utility stand-in in this build\n");
        return 1;
#endif
    }
    Q_UNUSED(tree);
    std::printf("hold %lld\n", (long long)QCoreApplication::applicationPid());
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    const double before = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    if (phase == QLatin1String("checksum")) {
        DedupFileEnumeration pass(kUser, kProfile, QStringLiteral("Online"));
        pass.setDatabaseController(db);
        pass.setSender([](const QVariantMap &) {});
        pass.startCheckSumCalculation();
        std::printf("%lld files checksummed\n", (long long)pass.checksumFileCount());
    } else {
        DedupFileEnumeration e(kUser, kProfile, QStringLiteral("Online"));
        e.setDatabaseController(db);
        e.setSender([](const QVariantMap &) {});
        e.startEnumeration();
    }
    const double wall = seconds(clock);
    std::printf("%s: %.2f s wall, %.2f s CPU (this process and its utility runs)\ndone\n", qPrintable(phase), wall,
                cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - before);
    std::fflush(stdout);
    // The tree goes when the profiler has let go.
    std::fgets(line, sizeof line, stdin);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the daemon's process is set.
    Allocator::boundArenas();
    QCoreApplication app(argc, argv);
    qint64 files = 200000, folders = 10000;
    bool paced = false, withChecksum = true;
    QString hold;
    QString profile = ::geteuid() == 0 ? QStringLiteral("nobody") : QStringLiteral("benchprofile");
    QStringList numbers;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--hold" && i + 1 < argc)
            hold = QString::fromLocal8Bit(argv[++i]);
        else if (QByteArray(argv[i]) == "--paced")
            paced = true;
        else if (QByteArray(argv[i]) == "--no-checksum")
            withChecksum = false;
        else if (QByteArray(argv[i]) == "--runs" && i + 1 < argc)
            gRunsAtOnce = std::max(0, QByteArray(argv[++i]).toInt());
        else if (QByteArray(argv[i]) == "--profile" && i + 1 < argc)
            profile = QString::fromLocal8Bit(argv[++i]);
        else
            numbers << QString::fromLocal8Bit(argv[i]);
    }
    if (numbers.size() > 0)
        files = numbers.at(0).toLongLong();
    if (numbers.size() > 1)
        folders = std::max<qint64>(1, numbers.at(1).toLongLong());

    kProfile = profile;
    QTemporaryDir dir;
    // The profile's user passes through the root to its tree.
    QFile(dir.path()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    qputenv("SOLVANE_ROOT", dir.path().toLocal8Bit());
    const QString home = Paths::homeFolder(kProfile);
    const QString accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
    const QString tree = home + "/tree";
    QDir().mkpath(accounts);
    gAccountFolder = accounts;
    QDir().mkpath(dir.path() + "/var/lib/solvane");
    if (!paced)
        PropertyList::writeFile(dir.path() + "/var/lib/solvane/FileEnumerationSettings.plist",
                                QVariantMap{{"filedelay", 0.0}, {"folderdelay", 0.0}});
    PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", tree}});
    // The temporary root lies under /tmp, which the Linux default list leaves out.
    QDir().mkpath(home + "/.local/share/Solvane");
    PropertyList::writeFile(home + "/.local/share/Solvane/ApplicationDefaults.plist",
                            QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}});

    std::printf("Building %lld files in %lld folders under %s ...\n", (long long)files, (long long)folders,
                qPrintable(tree));
    for (qint64 i = 0; i < files; ++i) {
        const QString folder = tree + QStringLiteral("/d%1/e%2").arg(i % folders / 100).arg(i % folders);
        if (i < folders)
            QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/file%1.dat").arg(i));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(int(i % 64), 'x'));
    }

    // The tree is the profile's user's, as a home's files are.
    const std::optional<Processes::Identity> owner = ::geteuid() == 0 ? Processes::identityOfUser(kProfile) : std::nullopt;
    if (owner && owner->uid != 0) {
        QProcess chown;
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(owner->uid).arg(owner->gid), home});
        chown.waitForFinished(-1);
        ::chmod(QFile::encodeName(dir.path() + "/home").constData(), 0755);
    }
    std::printf("checksum runs read the tree as %s (uid %d)\n", qPrintable(kProfile), owner ? int(owner->uid) : int(::geteuid()));
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, kUser, kProfile);
    if (!hold.isEmpty())
        return holdAndRun(hold, tree, dir.path());
    std::shared_ptr<DataBaseController> db;
    const EnumerationFigures enumeration = measureEnumeration(tree, paced, db);
    if (!db)
        return 1;
    const qint64 indexed = enumeration.indexed;

    const ChecksumFigures checksum = withChecksum ? measureChecksumStage(tree, dir.path(), db) : ChecksumFigures{};
    const double d = checksum.sha256sum, e = checksum.stage;
    const qint64 checksummed = checksum.checksummed;

    std::printf("\n%s pauses; %lld files indexed, %lld checksummed\n", paced ? "with the walker's" : "without the walker's",
                (long long)indexed, (long long)checksummed);
    printEnumeration(enumeration, files);
    print("(d) sha256sum over the files", files, d);
    print("(e1) checksum stage, one run at a time", files, checksum.oneRun);
    std::printf("(e) checksum stage, %d runs at once:\n", checksum.runs);
    print("(e) checksum stage (stand-in)", files, e);
    std::printf("ratio e/d %.1f (sha256sum time / ours %.2f)\n", d > 0 ? e / d : 0.0, e > 0 ? d / e : 0.0);
    print("(d') sha256sum, as many processes", files, checksum.sha256sumWide);
    std::printf("ratio d'/e %.2f (goal 0.8); CPU seconds: stage %.2f, sha256sum on %d processes %.2f\n",
                e > 0 ? checksum.sha256sumWide / e : 0.0, checksum.stageCpu, checksum.runs, checksum.wideCpu);
    std::printf("CPU seconds (medians): sha256sum one process %.2f   stage one run at a time %.2f\n", checksum.shaCpu,
                checksum.oneRunCpu);
    // The walker, the index and the checksum pass run in this process as
    // they do in the daemon: its peak is theirs (plus the tree's making).
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory %.1f MB; %.1f us a file (first enumeration)\n", double(usage.ru_maxrss) / 1024.0,
                files > 0 ? enumeration.first * 1e6 / double(files) : 0.0);
    return indexed == files ? 0 : 2;
}
