/*
 * Checks what AtomicFile::write leaves on disk: the content, the exact mode, the owner, and on
 * failure the errno with the old file still in place. Each test works in a folder of its own and
 * ends up listing it where a stray temporary file could show. PropertyList and KeyedArchive
 * writes, with their locked updates, are run with the same Options to see that the owner reaches
 * the file through them too. Tests that give files away or change user skip themselves unless run
 * as root.
 */
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uid_t kNobody = 65534;

// Uses lstat, so a link at the path is reported as the link and not as its target. On failure the
// result is all zero: no S_IS* test matches it, but its uid reads as root's, so an owner check
// means something only once the file is known to exist.
struct stat statOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// The mask 07777 drops the file type but keeps the set-id and sticky bits, which 0777 would hide.
mode_t modeOf(const QString &path) { return statOf(path).st_mode & 07777; }

// Follows links, and gives the same empty result for an unreadable file as for an empty one.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden is needed because temporary names start with a dot, and System because dangling links are
// otherwise left out. Sorting by name lets callers compare with a literal list.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

AtomicFile::Options withMode(mode_t mode)
{
    AtomicFile::Options o;
    o.mode = mode;
    return o;
}

// The members initialise in declaration order, each from the one before, so root must stay first
// and path last.
class AtomicFileTest : public ::testing::Test {
protected:
    TestRoot root;
    QString folder = root.makeDir(QStringLiteral("/data"));
    QString path = folder + QStringLiteral("/state.txt");
};

TEST_F(AtomicFileTest, TheModeIsExactlyTheGivenOneWhateverTheUmask)
{
    // A mode merely passed at creation would lose bits here: 0644 under umask 077 comes out as
    // 0600, and 0600 under 0777 as 0. No two neighbouring cases share a mode, so the content
    // differs from one write to the next.
    struct Case { mode_t umask; mode_t mode; } cases[] = {
        {077, 0644}, {0, 0600}, {022, 0640}, {0777, 0600}, {0, 0400},
    };
    // umask can only be read by setting it. It belongs to the whole process, so the loop uses
    // EXPECT and not ASSERT, which would return before the old value is put back.
    const mode_t old = ::umask(0);
    for (const Case &c : cases) {
        ::umask(c.umask);
        const QByteArray bytes = "mode " + QByteArray::number(c.mode, 8);
        QString error;
        EXPECT_TRUE(AtomicFile::write(path, bytes, withMode(c.mode), &error)) << error.toStdString();
        EXPECT_EQ(modeOf(path), c.mode) << "umask " << std::oct << c.umask;
        EXPECT_EQ(contents(path), bytes);
    }
    ::umask(old);
    EXPECT_EQ(entries(folder), QStringList{"state.txt"});

    // An empty content is a file of its own, not a failure.
    ASSERT_TRUE(AtomicFile::write(path, QByteArray(), withMode(0600)));
    EXPECT_EQ(statOf(path).st_size, 0);
}

TEST_F(AtomicFileTest, ASymbolicLinkInTheTargetsPlaceIsReplacedNotFollowed)
{
    const QString elsewhere = root.writeFile(QStringLiteral("/elsewhere/secret"), "untouched");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
    ASSERT_TRUE(AtomicFile::write(path, "new", withMode(0600)));
    // The content alone would not tell a replaced link from a followed one, since reading goes
    // through links; the file type and the untouched target do.
    EXPECT_TRUE(S_ISREG(statOf(path).st_mode));
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(contents(elsewhere), "untouched");
}

TEST_F(AtomicFileTest, RootHandsTheFileToTheOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a file over needs root";
    // There may be no passwd entry for this uid; the group check is then left out. The group is
    // copied at once because getpwuid's result may be overwritten by a later lookup.
    struct passwd *pw = ::getpwuid(kNobody);
    const gid_t nobodyGroup = pw ? pw->pw_gid : gid_t(-1);

    AtomicFile::Options options = withMode(0600);
    options.owner = kNobody;
    ASSERT_TRUE(AtomicFile::write(path, "theirs", options));
    struct stat st = statOf(path);
    EXPECT_EQ(st.st_uid, kNobody);
    if (pw) {
        EXPECT_EQ(st.st_gid, nobodyGroup);   // the owner's primary group by default
    }
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));

    // A group given explicitly wins; set-id bits asked for survive the hand-over.
    options.group = 4321;
    // The leading 2 is the set-group-id bit.
    options.mode = 02640;
    ASSERT_TRUE(AtomicFile::write(path, "theirs too", options));
    st = statOf(path);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, gid_t(4321));
    EXPECT_EQ(st.st_mode & 07777, mode_t(02640));

    // Without an owner, root's new file is root's.
    ASSERT_TRUE(AtomicFile::write(path, "mine", withMode(0644)));
    EXPECT_EQ(statOf(path).st_uid, uid_t(0));
    EXPECT_EQ(entries(folder), QStringList{"state.txt"});
}

TEST_F(AtomicFileTest, PerUserPropertyListsAndArchivesCanBeHandedToTheirUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a file over needs root";
    // No mode is set, so the 0600 expected below is the default one.
    AtomicFile::Options options;
    options.owner = kNobody;

    const QString plist = folder + QStringLiteral("/prefs.plist");
    ASSERT_TRUE(PropertyList::writeFile(plist, QVariantMap{{"a", qint64(1)}}, PropertyList::Format::Xml, options));
    EXPECT_EQ(statOf(plist).st_uid, kNobody);
    EXPECT_EQ(modeOf(plist), mode_t(0600));
    // A locked rewrite keeps handing it over (a plain rename would make it root's).
    ASSERT_TRUE(updatePropertyList(
        plist,
        [](QVariant &v) {
            // toMap gives a copy, so the changed map has to be assigned back to v; returning true
            // is what asks for the write.
            QVariantMap m = v.toMap();
            m["a"] = m.value("a").toLongLong() + 1;
            v = m;
            return true;
        },
        PropertyList::Format::Xml, options));
    EXPECT_EQ(PropertyList::readDictionary(plist).value("a").toLongLong(), 2);
    EXPECT_EQ(statOf(plist).st_uid, kNobody);

    const QString archive = folder + QStringLiteral("/items.archive");
    QString error;
    ASSERT_TRUE(KeyedArchive::writeFile(archive, "root", QVariantList{QString("x")}, options, &error))
        << error.toStdString();
    EXPECT_EQ(statOf(archive).st_uid, kNobody);
    EXPECT_EQ(KeyedArchive::readFile(archive, "root").toList(), QVariantList{QString("x")});
    ASSERT_TRUE(updateKeyedArchive(
        archive, "root",
        [](QVariant &v) {
            v = QVariantList{QString("y")};
            return true;
        },
        options));
    EXPECT_EQ(statOf(archive).st_uid, kNobody);

    // A value with no archived form is reported, and nothing is written.
    EXPECT_FALSE(KeyedArchive::writeFile(folder + "/bad.archive", "root", QVariant::fromValue(PropertyList::Uid{1}),
                                         options, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(folder + "/bad.archive"));
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    ASSERT_TRUE(AtomicFile::write(path, "old", withMode(0640)));
    const QString blocked = folder + QStringLiteral("/blocked");
    ASSERT_TRUE(QDir().mkpath(blocked + "/child"));
    const QString emptyDir = folder + QStringLiteral("/empty");
    ASSERT_TRUE(QDir().mkpath(emptyDir));

    AtomicFile::Options noReplace = withMode(0600);
    noReplace.noReplace = true;
    AtomicFile::Options foreignFolder = withMode(0600);
    // The test's own process made the folder, so the next uid up is surely not its owner: 1 when
    // run as root.
    foreignFolder.folderOwner = ::geteuid() + 1;

    // The empty folder appears twice: in the way of a plain write it gives EISDIR, but with
    // noReplace the answer is EEXIST, as for a file.
    struct Case {
        const char *what;
        QString target;
        AtomicFile::Options options;
        int err;
    } cases[] = {
        {"the folder is missing", folder + "/no/such/folder/x", withMode(0600), ENOENT},
        {"a non-empty folder in the way", blocked, withMode(0600), EISDIR},
        {"an empty folder in the way", emptyDir, withMode(0600), EISDIR},
        {"no replacing an existing file", path, noReplace, EEXIST},
        {"no replacing a folder", emptyDir, noReplace, EEXIST},
        {"the folder is not the expected owner's", path, foreignFolder, EPERM},
        {"not a file name", folder + "/..", withMode(0600), EINVAL},
        {"no path", QString(), withMode(0600), EINVAL},
    };
    for (const Case &c : cases) {
        QString error;
        errno = 0;
        EXPECT_FALSE(AtomicFile::write(c.target, "new", c.options, &error)) << c.what;
        // Saved right after the write, before the string and stream calls below can change errno.
        const int err = errno;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_EQ(err, c.err) << c.what << ": " << error.toStdString();
    }
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(modeOf(path), mode_t(0640));
    // The list also shows that the missing folder "no" was not created along the way.
    EXPECT_EQ(entries(folder), (QStringList{"blocked", "empty", "state.txt"}));
    EXPECT_EQ(entries(blocked), QStringList{"child"});
    EXPECT_TRUE(entries(emptyDir).isEmpty());
}

TEST_F(AtomicFileTest, NoReplaceCreatesAMissingFileOnly)
{
    AtomicFile::Options options = withMode(0644);
    options.noReplace = true;
    ASSERT_TRUE(AtomicFile::write(path, "first", options));
    EXPECT_EQ(contents(path), "first");
    EXPECT_EQ(modeOf(path), mode_t(0644));
    EXPECT_FALSE(AtomicFile::write(path, "second", options));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(contents(path), "first");
    // Not even a dangling symbolic link is replaced.
    const QString link = folder + QStringLiteral("/link");
    // A check that follows links would take this name for free, as its target does not exist.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(AtomicFile::write(link, "x", options));
    EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
    // No "nowhere" here means nothing was created through the link either.
    EXPECT_EQ(entries(folder), (QStringList{"link", "state.txt"}));
}

TEST_F(AtomicFileTest, AnOrdinaryUserCannotWriteWhereItMayNotOrHandFilesToOthers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    // The child must reach the folders through the test root.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_TRUE(AtomicFile::write(path, "root's", withMode(0644)));
    const QString own = root.makeDir(QStringLiteral("/nobody"));
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), kNobody, kNobody), 0);
    const QString ownFile = own + QStringLiteral("/file");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: after setuid the process may no longer change its groups. Clearing
        // the supplementary groups keeps root's from granting access. Exit code 100 lies outside
        // the failure bits, which add up to 7 at most.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            _exit(100);
        // One bit for each check, so the exit code names those that failed: 5 would be the first
        // and the third. An ASSERT here would return into the test runner inside the child.
        int failures = 0;
        // A folder it may not write into, over a file it may read.
        if (AtomicFile::write(path, "nobody's", withMode(0644)) || errno != EACCES)
            failures |= 1;
        // Its own folder, but a file for root.
        AtomicFile::Options forRoot = withMode(0600);
        forRoot.owner = 0;
        if (AtomicFile::write(ownFile, "for root", forRoot) || errno != EPERM)
            failures |= 2;
        // Naming itself is fine.
        AtomicFile::Options forItself = withMode(0600);
        forItself.owner = kNobody;
        if (!AtomicFile::write(ownFile, "mine", forItself))
            failures |= 4;
        // _exit skips destructors and exit handlers, so the child does not tear down the fixture
        // it shares with its parent.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contents(path), "root's");
    EXPECT_EQ(entries(folder), QStringList{"state.txt"});
    // Only the child's last write shows; the refused one for root left no temporary file.
    EXPECT_EQ(entries(own), QStringList{"file"});
    EXPECT_EQ(contents(ownFile), "mine");
    EXPECT_EQ(statOf(ownFile).st_uid, kNobody);
}

} // namespace
