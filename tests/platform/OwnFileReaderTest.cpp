#include "platform/OwnFileReader.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "TestRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

QByteArray name(const QString &path) { return QFile::encodeName(path); }

bool writeBytes(const QString &path, const QByteArray &bytes, mode_t mode = 0600)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && (f.close(), true)
           && ::chmod(name(path).constData(), mode) == 0;
}

struct Case {
    const char *what;
    // Lays out the home (and returns the path to read, relative to it).
    std::function<QString(const QString &home)> lay;
    bool readable;
    int error; // errno of a refusal
    bool needsRoot = false;
    OwnFileReader::Options options = {};
};

// What a read below a home finds, laid out on a home of the test's own uid.
std::vector<Case> readCases()
{
    return {
        {"a regular file of the user's",
         [](const QString &h) { return writeBytes(h + "/Accounts/a/LoginDetails.plist", "hello") ? "Accounts/a/LoginDetails.plist" : ""; },
         true, 0},
        {"a link at the end",
         [](const QString &h) {
             writeBytes(h + "/real.plist", "secret");
             return ::symlink(name(h + "/real.plist").constData(), name(h + "/Accounts/a/LoginDetails.plist").constData()) == 0
                        ? "Accounts/a/LoginDetails.plist" : "";
         },
         false, ELOOP},
        {"a link in the middle",
         [](const QString &h) {
             QDir().mkpath(h + "/elsewhere");
             writeBytes(h + "/elsewhere/LoginDetails.plist", "secret");
             QDir(h + "/Accounts/a").removeRecursively();
             return ::symlink(name(h + "/elsewhere").constData(), name(h + "/Accounts/a").constData()) == 0
                        ? "Accounts/a/LoginDetails.plist" : "";
         },
         false, ELOOP},
        {"a FIFO",
         [](const QString &h) {
             return ::mkfifo(name(h + "/Accounts/a/LoginDetails.plist").constData(), 0600) == 0 ? "Accounts/a/LoginDetails.plist" : "";
         },
         false, EINVAL},
        {"a link to /dev/zero",
         [](const QString &h) {
             return ::symlink("/dev/zero", name(h + "/Accounts/a/LoginDetails.plist").constData()) == 0 ? "Accounts/a/LoginDetails.plist" : "";
         },
         false, ELOOP},
        {"a folder where the file should be",
         [](const QString &h) { return QDir().mkpath(h + "/Accounts/a/LoginDetails.plist") ? "Accounts/a/LoginDetails.plist" : ""; },
         false, EINVAL},
        {"another user's file",
         [](const QString &h) {
             const QString f = h + "/Accounts/a/LoginDetails.plist";
             return writeBytes(f, "theirs") && ::chown(name(f).constData(), kNobody, kNobody) == 0 ? "Accounts/a/LoginDetails.plist" : "";
         },
         false, EPERM, true},
        {"a folder on the way of another user's",
         [](const QString &h) {
             writeBytes(h + "/Accounts/a/LoginDetails.plist", "mine");
             return ::chown(name(h + "/Accounts/a").constData(), kNobody, kNobody) == 0 ? "Accounts/a/LoginDetails.plist" : "";
         },
         false, EPERM, true},
        {"a group-writable file",
         [](const QString &h) { return writeBytes(h + "/Accounts/a/LoginDetails.plist", "x", 0620) ? "Accounts/a/LoginDetails.plist" : ""; },
         false, EPERM},
        {"a file others may write",
         [](const QString &h) { return writeBytes(h + "/Accounts/a/LoginDetails.plist", "x", 0602) ? "Accounts/a/LoginDetails.plist" : ""; },
         false, EPERM},
        {"a file over the cap",
         [](const QString &h) { return writeBytes(h + "/Accounts/a/big.plist", QByteArray(4097, 'x')) ? "Accounts/a/big.plist" : ""; },
         false, EFBIG, false, OwnFileReader::Options{.maxBytes = 4096}},
        {"a file at the cap",
         [](const QString &h) { return writeBytes(h + "/Accounts/a/big.plist", QByteArray(4096, 'x')) ? "Accounts/a/big.plist" : ""; },
         true, 0, false, OwnFileReader::Options{.maxBytes = 4096}},
        {"a missing file", [](const QString &) { return QString("Accounts/a/none.plist"); }, false, ENOENT},
        {"a path that climbs out of the home", [](const QString &) { return QString("Accounts/../../etc/passwd"); }, false, EINVAL},
    };
}

// The case's home, fresh in dir (*home), and the path it reads there,
// relative to it ("" when it could not be laid out).
QString laid(const QTemporaryDir &dir, const Case &c, QString *home)
{
    *home = dir.path() + "/home";
    if (!dir.isValid() || !QDir().mkpath(*home + "/Accounts/a"))
        return QString();
    return c.lay(*home);
}

// Each case on a fresh home of the test's own uid; every refusal comes at
// once (a FIFO or device never blocks the reader) with its errno.
TEST(OwnFileReader, ReadsOnlyTheHomeUsersOwnRegularFiles)
{
    const bool root = ::geteuid() == 0;
    for (const Case &c : readCases()) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue;
        QTemporaryDir dir;
        QString home;
        const QString relative = laid(dir, c, &home);
        ASSERT_FALSE(relative.isEmpty());
        QString why;
        QElapsedTimer clock;
        clock.start();
        errno = 0;
        const std::optional<QByteArray> data =
            OwnFileReader::read(OwnFileReader::Home{home, ::geteuid()}, home + "/" + relative, &why, c.options);
        const int error = errno;
        EXPECT_EQ(data.has_value(), c.readable) << why.toStdString();
        if (!c.readable) {
            EXPECT_EQ(error, c.error) << why.toStdString();
            EXPECT_FALSE(why.isEmpty());
        }
    }
}

// Read ahead on a worker, then answered elsewhere: within the snapshot's
// scope each case answers as a read did when it was taken (the same
// checks, the same refusal), though the home has gone since, and a name
// its folder did not hold then answers missing.
TEST(OwnFileReader, ASnapshotAnswersAsTheReadDidWhenItWasTaken)
{
    const bool root = ::geteuid() == 0;
    for (const Case &c : readCases()) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue;
        QTemporaryDir dir;
        QString home;
        const QString relative = laid(dir, c, &home);
        ASSERT_FALSE(relative.isEmpty());
        const OwnFileReader::Home own{home, ::geteuid()};
        const QString path = home + "/" + relative;
        QString liveWhy;
        errno = 0;
        const std::optional<QByteArray> live = OwnFileReader::read(own, path, &liveWhy, c.options);
        const int liveError = errno;
        const OwnFileReader::Snapshot snapshot =
            OwnFileReader::Snapshot::take(own, {path}, {home + "/Accounts/a", home});
        ASSERT_TRUE(QDir().rename(home, dir.path() + "/gone"));
        const OwnFileReader::Snapshot::Scope scope(snapshot);
        QString why;
        errno = 0;
        const std::optional<QByteArray> held = OwnFileReader::read(own, path, &why, c.options);
        EXPECT_EQ(held, live) << why.toStdString();
        if (!live) {
            EXPECT_EQ(errno, liveError) << why.toStdString();
            EXPECT_EQ(why, liveWhy);
        }
        errno = 0;
        EXPECT_FALSE(OwnFileReader::read(own, home + "/Accounts/a/Other.plist", &why));
        EXPECT_EQ(errno, ENOENT) << why.toStdString();
    }
}

// A file root left in a user's home is read only where the caller allows
// it, and never when it has another link (a hard link the user made to a
// file of root's elsewhere).
TEST(OwnFileReader, TakesRootsOwnFileOnlyWhereAllowedAndWithOneLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own a file for another uid's home";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.path() + "/home";
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(writeBytes(home + "/Flag.plist", "root's"));
    const OwnFileReader::Home theirs{home, kNobody};
    QString why;
    EXPECT_FALSE(OwnFileReader::read(theirs, home + "/Flag.plist", &why));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(OwnFileReader::read(theirs, home + "/Flag.plist", &why, {.rootOwnedToo = true}).value_or(""), "root's");

    ASSERT_TRUE(writeBytes(dir.path() + "/shadow", "root only"));
    ASSERT_EQ(::link(name(dir.path() + "/shadow").constData(), name(home + "/Linked.plist").constData()), 0);
    EXPECT_FALSE(OwnFileReader::read(theirs, home + "/Linked.plist", &why, {.rootOwnedToo = true}));
    EXPECT_EQ(errno, EPERM) << why.toStdString();
}

// The property-list form: read safely, parsed from memory; a file that is
// not a property list, or cannot be read, gives an invalid value and why.
TEST(OwnFileReader, ReadsPropertyListsFromTheSafeBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.path();
    const OwnFileReader::Home own{home, ::geteuid()};
    ASSERT_TRUE(PropertyList::writeFile(home + "/Details.plist", QVariantMap{{"Username", "a@example.com"}}));
    EXPECT_EQ(OwnFileReader::readPropertyList(own, home + "/Details.plist").toMap().value("Username").toString(),
              "a@example.com");
    ASSERT_TRUE(writeBytes(home + "/Broken.plist", "<plist><dict><key>"));
    QString why;
    EXPECT_FALSE(OwnFileReader::readPropertyList(own, home + "/Broken.plist", &why).isValid());
    EXPECT_TRUE(why.contains("not a property list")) << why.toStdString();
    ASSERT_EQ(::mkfifo(name(home + "/Pipe.plist").constData(), 0600), 0);
    EXPECT_FALSE(OwnFileReader::readPropertyList(own, home + "/Pipe.plist", &why).isValid());
    EXPECT_TRUE(why.contains("not a regular file")) << why.toStdString();
}


// Root's plain reads, for code that has only a path: below a home only
// the home user's own file (or root's, one link) is read; a link there to
// a file only root may read, a file of a third uid's, a FIFO give nothing,
// to the property-list and keyed-archive readers alike. Root's own files
// elsewhere read as ever.
TEST(OwnFileReader, RootsPlainReadsBelowAHomeTakeOnlyTheUsersOwnFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to read for another uid";
    TestRoot root;
    const QString home = root.makeDir("/home/nobody");
    ASSERT_EQ(::chown(name(home).constData(), kNobody, kNobody), 0);
    const QVariantMap value{{"k", "v"}};
    const QString rootsOwn = root.file("/var/lib/solvane/Own.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(rootsOwn).path()));
    ASSERT_TRUE(PropertyList::writeFile(rootsOwn, value));
    ASSERT_TRUE(KeyedArchive::writeFile(root.file("/var/lib/solvane/Own.archive"), "root", value));

    auto own = [&](const QString &path) {
        return ::chown(name(path).constData(), kNobody, kNobody) == 0;
    };
    struct Case {
        const char *what;
        QString file;
        std::function<bool(const QString &)> lay;
        bool readable;
    };
    const std::vector<Case> cases{
        {"the user's own file", "Own.plist", [&](const QString &p) { return PropertyList::writeFile(p, value) && own(p); }, true},
        {"a file root left there", "Roots.plist", [&](const QString &p) { return PropertyList::writeFile(p, value); }, true},
        {"a link to root's file", "Link.plist",
         [&](const QString &p) { return ::symlink(name(rootsOwn).constData(), name(p).constData()) == 0; }, false},
        {"a file of a third uid's", "Third.plist",
         [&](const QString &p) { return PropertyList::writeFile(p, value) && ::chown(name(p).constData(), 1, 1) == 0; }, false},
        {"a FIFO", "Pipe.plist", [&](const QString &p) { return ::mkfifo(name(p).constData(), 0600) == 0 && own(p); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString plist = home + "/" + c.file;
        ASSERT_TRUE(c.lay(plist));
        EXPECT_EQ(PropertyList::readDictionary(plist) == value, c.readable);
    }
    const QString linkedArchive = home + "/Schedules.archive";
    ASSERT_EQ(::symlink(name(root.file("/var/lib/solvane/Own.archive")).constData(), name(linkedArchive).constData()), 0);
    EXPECT_FALSE(KeyedArchive::readFile(linkedArchive, "root").isValid());
    EXPECT_EQ(PropertyList::readDictionary(rootsOwn), value);
    EXPECT_EQ(KeyedArchive::readFile(root.file("/var/lib/solvane/Own.archive"), "root").toMap(), value);
}

} // namespace
