// Enumeration speed against find(1) on the same tree in the same run.
//
//   bench_enumeration [files] [folders] [--paced]
//
// Builds a tree of files (default 200,000 in 10,000 folders) in a
// temporary root, then measures
//   (a) find <tree> -type f
//   (b) a full enumeration of the tree into a fresh file-state index
//   (c) a second enumeration of the unchanged tree into the same index
//   (d) sha256sum over the same files (through find -exec), median of 3
//   (e) the checksum stage over the index, through the utility stand-in,
//       median of 3 (the rows are made checksum-less before each)
// and prints files per second for each and the time ratios b/a, c/a, e/d.
// The walker's pauses are switched off unless --paced is given (they are
// a fixed cost: 5 ms per folder and 20 ms per 50 entries of a folder).
#include "enumeration/DedupFileEnumeration.h"
#include "filestate/DataBaseController.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString kProfile = QStringLiteral("benchprofile");
const QString kUser = QStringLiteral("bench@example.com");

double seconds(QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

// ---- Checksum figure ------------------------------------------------------

struct ChecksumFigures {
    double sha256sum = 0;   // (d)
    double stage = 0;       // (e)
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
    auto sha = [&] {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("find"), {tree, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-exec"),
                                        QStringLiteral("sha256sum"), QStringLiteral("{}"), QStringLiteral("+")});
        p.waitForFinished(-1);
        return seconds(t);
    };
    f.sha256sum = medianOf3(sha(), sha(), sha());
#ifdef SVVORN_STANDIN
    const QString utility = root + "/usr/lib/solvane/svvorn-dedup";
    QDir().mkpath(root + "/usr/lib/solvane");
    QFile::copy(QStringLiteral(SVVORN_STANDIN), utility);
    QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    auto stage = [&] {
        db->dbq()->inDatabase([](Database &d) { d.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = '', CONSIDERED = 0")); });
        DedupFileEnumeration pass(kUser, kProfile, QStringLiteral("Online"));
        pass.setDatabaseController(db);
        pass.setSender([](const QVariantMap &) {});
        QElapsedTimer clock;
        clock.start();
        pass.startCheckSumCalculation();
        const double s = seconds(clock);
        f.checksummed = pass.checksumFileCount();
        return s;
    };
    f.stage = medianOf3(stage(), stage(), stage());
#else
    Q_UNUSED(root);
    Q_UNUSED(db);
#endif
    return f;
}

void print(const char *what, qint64 files, double secs)
{
    std::printf("%-34s %8.2f s %12.0f files/s\n", what, secs, secs > 0 ? double(files) / secs : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 files = 200000, folders = 10000;
    bool paced = false;
    QStringList numbers;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--paced")
            paced = true;
        else
            numbers << QString::fromLocal8Bit(argv[i]);
    }
    if (numbers.size() > 0)
        files = numbers.at(0).toLongLong();
    if (numbers.size() > 1)
        folders = std::max<qint64>(1, numbers.at(1).toLongLong());

    QTemporaryDir dir;
    qputenv("SOLVANE_ROOT", dir.path().toLocal8Bit());
    const QString home = Paths::homeFolder(kProfile);
    const QString accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
    const QString tree = home + "/tree";
    QDir().mkpath(accounts);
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

    QElapsedTimer t;
    t.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {tree, QStringLiteral("-type"), QStringLiteral("f")});
    find.waitForFinished(-1);
    const double a = seconds(t);

    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, kUser);
    auto db = std::make_shared<DataBaseController>(kUser, kProfile, UserAccountType::Dedup);
    if (!db->initializeMainDataBase(true)) {
        std::fprintf(stderr, "cannot open the index: %s\n", qPrintable(db->openError()));
        return 1;
    }
    auto run = [&] {
        DedupFileEnumeration e(kUser, kProfile, QStringLiteral("Online"));
        e.setDatabaseController(db);
        e.setSender([](const QVariantMap &) {});
        QElapsedTimer clock;
        clock.start();
        e.startEnumeration();
        return seconds(clock);
    };
    const double b = run();
    const qint64 indexed = db->getTotalFileCountForProfile(kProfile, QStringLiteral("Online"));
    const double c = run();

    const ChecksumFigures checksum = measureChecksumStage(tree, dir.path(), db);
    const double d = checksum.sha256sum, e = checksum.stage;
    const qint64 checksummed = checksum.checksummed;

    std::printf("\n%s pauses; %lld files indexed, %lld checksummed\n", paced ? "with the walker's" : "without the walker's",
                (long long)indexed, (long long)checksummed);
    print("(a) find -type f", files, a);
    print("(b) enumeration into a new index", files, b);
    print("(c) enumeration, nothing changed", files, c);
    print("(d) sha256sum over the files", files, d);
    print("(e) checksum stage (stand-in)", files, e);
    std::printf("ratio b/a %.1f   ratio c/a %.1f   ratio e/d %.1f\n", a > 0 ? b / a : 0.0, a > 0 ? c / a : 0.0,
                d > 0 ? e / d : 0.0);
    return indexed == files ? 0 : 2;
}
