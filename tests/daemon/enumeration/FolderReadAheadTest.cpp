// The folder reads that go ahead of the set walk: a read done by a helper
// thread gives what the same read done on the spot gives, the placeholder
// mark included; reads left untaken when the walk stops are dropped with
// their folders closed.
#include "enumeration/FolderReadAhead.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

std::shared_ptr<FolderReadAhead::Read> openRead(const QString &folder, std::uint32_t place)
{
    auto read = std::make_shared<FolderReadAhead::Read>();
    read->order = {place};
    read->fd = SafeFs::Fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    read->prefix = folder + u'/';
    struct statx stx;
    if (read->fd && ::statx(read->fd.get(), "", AT_EMPTY_PATH, FolderReadAhead::kEntryMask, &stx) == 0) {
        read->mountKnown = stx.stx_mask & STATX_MNT_ID;
        read->mountId = stx.stx_mnt_id;
    }
    return read;
}

// name -> (path, size, is a folder, mark) of a listing.
QMap<QString, QString> summary(const FolderListing &list)
{
    QMap<QString, QString> out;
    for (size_t i = 0; i < list.entries.size(); ++i) {
        const FolderListing::Entry &e = list.entries[i];
        out.insert(QString::fromUtf8(list.nameOf(e)), QStringLiteral("%1 %2 %3 %4")
                                                          .arg(list.paths[i])
                                                          .arg(e.statted ? qint64(e.stx.stx_size) : -1)
                                                          .arg(e.statted && S_ISDIR(e.stx.stx_mode))
                                                          .arg(e.mark));
    }
    return out;
}

class FolderReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (int f = 0; f < 12; ++f) {
            const QString folder = dir.path() + QStringLiteral("/f%1").arg(f);
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
            for (int i = 0; i < 5; ++i) {
                QFile file(folder + QStringLiteral("/file %1\n.txt").arg(i));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QByteArray(i * 3 + f, 'x'));
            }
            ASSERT_EQ(::symlink("inner", QFile::encodeName(folder + QStringLiteral("/link")).constData()), 0);
            folders << folder;
        }
        // One marked file, where the file system keeps user attributes.
        const QByteArray marked = QFile::encodeName(folders.at(3) + QStringLiteral("/file 2\n.txt"));
        markable = ::setxattr(marked.constData(), "user.com.dropbox.placeholder", "1", 1, 0) == 0;
    }

    QTemporaryDir dir;
    QStringList folders;
    bool markable = false;
};

TEST_F(FolderReadAheadTest, ReadsByHelpersEqualReadsOnTheSpot)
{
    std::vector<char> buffer(size_t(64) * 1024);
    QList<QMap<QString, QString>> expected;
    for (const QString &folder : folders) {
        auto read = openRead(folder, 0);
        FolderReadAhead::readFolder(*read, buffer);
        expected << summary(read->listing);
    }
    ASSERT_EQ(expected.at(0).size(), 7);   // five files, a folder, a link
    if (markable)
        EXPECT_TRUE(expected.at(3).value(QStringLiteral("file 2\n.txt")).endsWith(QLatin1String(" 1")));
    EXPECT_TRUE(expected.at(0).value(QStringLiteral("link")).endsWith(QLatin1String(" 0 0")));   // a link: never marked
    EXPECT_TRUE(expected.at(0).value(QStringLiteral("inner")).contains(QLatin1String(" 1 ")));

    // With helpers, and without any (each read then done when taken); taken
    // in an order other than the one handed over.
    for (int threads : {3, 0}) {
        FolderReadAhead ahead(threads);
        std::vector<std::shared_ptr<FolderReadAhead::Read>> reads;
        for (int i = 0; i < folders.size(); ++i) {
            reads.push_back(openRead(folders.at(i), std::uint32_t(i)));
            ahead.submit(reads.back());
        }
        EXPECT_EQ(ahead.outstanding(), int(folders.size()));
        for (int i = int(folders.size()) - 1; i >= 0; --i) {
            ahead.take(reads[size_t(i)], buffer);
            EXPECT_EQ(summary(reads[size_t(i)]->listing), expected.at(i)) << threads << " helpers, folder " << i;
        }
        EXPECT_EQ(ahead.outstanding(), 0);
    }
}

TEST_F(FolderReadAheadTest, AFailedOpenIsTakenAtOnceAndUntakenReadsAreDropped)
{
    std::vector<char> buffer(size_t(64) * 1024);
    {
        FolderReadAhead ahead(2);
        auto failed = std::make_shared<FolderReadAhead::Read>();
        failed->openError = EACCES;
        ahead.submit(failed);
        ahead.take(failed, buffer);
        EXPECT_TRUE(failed->listing.entries.empty());
        // Handed over and never taken, as when the walk stops.
        for (int i = 0; i < folders.size(); ++i)
            ahead.submit(openRead(folders.at(i), std::uint32_t(i)));
    }
    // The dropped reads closed their folders: nothing of the tree is open.
    int open = 0;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget().startsWith(dir.path()))
            ++open;
    EXPECT_EQ(open, 0);
}

} // namespace
