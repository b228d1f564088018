// What a restore notes of its writes: everything written below its
// destination since it began, at any depth, and nothing older; a noted
// item stays the restore's only while nobody has touched it since.
#include "foundation/RestoreWrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

void write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

std::int64_t ctimeNs(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return std::int64_t(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
}

class RestoreWritesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestoreWrites::clear();
        ASSERT_TRUE(dir.isValid());
        top = dir.path() + "/dest";
        // There before the restore: its folders, two levels down, and a file.
        write(top + "/a/b/old.txt", "old\n");
        // The restore begins on a later tick of the file systems' clock.
        while (RestoreWrites::nowNs() <= ctimeNs(top + "/a/b/old.txt"))
            QThread::msleep(1);
        since = RestoreWrites::nowNs();
        write(top + "/a/b/deep.txt", "restored deep\n");
        write(top + "/new/x.txt", "restored x\n");
        write(top + "/top.txt", "restored top\n");
    }
    void TearDown() override { RestoreWrites::clear(); }

    QTemporaryDir dir;
    QString top;
    std::int64_t since = 0;
};

TEST_F(RestoreWritesTest, NotesWhatWasWrittenSinceItBeganAtAnyDepthAndNothingOlder)
{
    EXPECT_GE(RestoreWrites::noteWrittenSince(top, since), 5);
    for (const char *own : {"/a/b/deep.txt", "/new/x.txt", "/top.txt", "/new", "/a/b"})
        EXPECT_TRUE(RestoreWrites::isUnchangedSinceRestore(top + own)) << own;
    EXPECT_FALSE(RestoreWrites::isUnchangedSinceRestore(top + "/a/b/old.txt"));
    EXPECT_FALSE(RestoreWrites::isUnchangedSinceRestore(dir.path() + "/elsewhere.txt"));
}

TEST_F(RestoreWritesTest, AnyLaterTouchMakesTheItemAnyonesAgain)
{
    ASSERT_GT(RestoreWrites::noteWrittenSince(top, since), 0);
    const QString other = dir.path() + "/other.txt";
    write(other, "restored top\n");
    const struct {
        const char *what;
        QString path;
        std::function<void()> touch;
    } cases[] = {
        // The same size, within the same second: still a change.
        {"rewritten", top + "/top.txt", [&] { write(top + "/top.txt", "RESTORED TOP\n"); }},
        {"mode changed", top + "/new/x.txt",
         [&] { ::chmod(QFile::encodeName(top + "/new/x.txt").constData(), 0600); }},
        {"replaced", top + "/a/b/deep.txt", [&] {
             ::rename(QFile::encodeName(other).constData(), QFile::encodeName(top + "/a/b/deep.txt").constData());
         }},
        {"removed and made again", top + "/new", [&] {
             QDir(top + "/new").removeRecursively();
             QDir().mkpath(top + "/new");
         }},
    };
    for (const auto &c : cases) {
        c.touch();
        EXPECT_FALSE(RestoreWrites::isUnchangedSinceRestore(c.path)) << c.what;
    }
    // Forgotten once changed, even if it were put back as it was.
    EXPECT_FALSE(RestoreWrites::isUnchangedSinceRestore(top + "/top.txt"));
}

TEST_F(RestoreWritesTest, ALinkInTheDestinationIsNotWalkedThrough)
{
    QTemporaryDir outside;
    write(outside.path() + "/secret.txt", "not the restore's\n");
    ASSERT_TRUE(QFile::link(outside.path(), top + "/link"));
    RestoreWrites::noteWrittenSince(top, since);
    EXPECT_FALSE(RestoreWrites::isUnchangedSinceRestore(top + "/link/secret.txt"));
    EXPECT_FALSE(RestoreWrites::isUnchangedSinceRestore(outside.path() + "/secret.txt"));
    EXPECT_TRUE(RestoreWrites::isUnchangedSinceRestore(top + "/top.txt"));
}

} // namespace
