// The per-user thumbnail queue on its own: batches of 25 distinct images
// and one for the rest, and an end for every batch, also one whose images
// could not be made, after which no work folder is left and the registry
// forgets the queue.
#include "thumbnails/ThumbnailBackupManager.h"
#include "thumbnails/ThumbnailOperationManager.h"

#include "foundation/UserDS.h"

#include "TestRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(ThumbnailQueue, BatchesOfTwentyFiveEachEndEvenWhenNothingCouldBeMade)
{
    TestRoot root;
    const QString user = QStringLiteral("queue@example.com");
    root.makeDir(QStringLiteral("/home/qprofile"));
    SolvaneUserData account;
    account.setUserName(user);
    UserDS *registry = UserDS::userDsObject();
    ClientUser key;
    key.setUserName(user);
    auto queue = registry->thumbnailCtrlForUser<ThumbnailOperationManager>(
        key, [&](const ClientUser &) { return std::make_shared<ThumbnailOperationManager>(account, QStringLiteral("qprofile")); });
    ASSERT_TRUE(queue);
    queue->setMDestinationPath(QStringLiteral("computer"));

    // None of these exists any more: each batch finds no image to make.
    for (int i = 0; i < 24; ++i)
        queue->addToCraeteThumbnail(root.file(QStringLiteral("/home/qprofile/gone%1.jpg").arg(i)));
    queue->addToCraeteThumbnail(root.file(QStringLiteral("/home/qprofile/gone3.jpg")));
    EXPECT_TRUE(queue->queuedBatches().isEmpty()) << "24 distinct images wait for the end of the backup";
    for (int i = 24; i < 60; ++i)
        queue->addToCraeteThumbnail(root.file(QStringLiteral("/home/qprofile/gone%1.jpg").arg(i)));
    queue->creatAndUploadResidualThumbnail();
    queue->waitUntilIdle();

    EXPECT_EQ(queue->queuedBatches(), (QList<int>{25, 25, 10}));
    EXPECT_EQ(queue->ctrlCount(), 0) << "a batch did not report its end";
    EXPECT_TRUE(QDir(queue->workFolderParent()).entryList({QStringLiteral("Thumbs_*")}, QDir::Dirs).isEmpty());
    EXPECT_FALSE(registry->thumbnailCtrlDict().contains(user)) << "the registry still holds the finished queue";
}

// The files a work folder sends go up dated now, whatever date they were
// made with; its own control files and lists are not sent.
TEST(ThumbnailQueue, TheFilesSentAreDatedNowAndTheFoldersOwnFilesStay)
{
    TestRoot root;
    const QString folder = root.file(QStringLiteral("/work/Thumbs_1"));
    root.makeDir(QStringLiteral("/work/Thumbs_1/pics"));
    const QDateTime old = QDateTime::currentDateTime().addYears(-3);
    for (const QString &name : {QStringLiteral("pics/a_thumb.jpg"), QStringLiteral("source.txt"), QStringLiteral("error.rtf")}) {
        QFile f(folder + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        ASSERT_TRUE(f.flush());
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    ThumbnailBackupManager manager;
    EXPECT_EQ(manager.uploadListOf(folder), QStringList{QStringLiteral("/pics/a_thumb.jpg")});
    EXPECT_GT(QFileInfo(folder + QStringLiteral("/pics/a_thumb.jpg")).lastModified(), QDateTime::currentDateTime().addSecs(-600));
    EXPECT_LT(QFileInfo(folder + QStringLiteral("/source.txt")).lastModified(), QDateTime::currentDateTime().addYears(-2));
}

} // namespace
