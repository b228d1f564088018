// The Backup tab's tree under the pointer, offscreen: only a press on a
// row's tick box ticks it (not one on its icon or name), and a double
// click on the header keeps the column widths the tab sets.
#include "BackupPage.h"
#include "SelectionTreeModel.h"
#include "TestRoot.h"

#include "platform/Paths.h"
#include "user/User.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

TEST(BackupTreeClicks, OnlyTheTickBoxTicksAndHeaderDoubleClicksChangeNothing)
{
    TestRoot root;
    User::sharedUser()->setUserName("ann@example.com");
    const QString home = Paths::homeFolder(Paths::currentUserName());
    QDir().mkpath(home + "/Documents");

    FileSystemController fs;
    fs.setUserName("ann@example.com");
    fs.loaderPauseMs = 0;
    fs.setVolumeNames(TreeVolumeNames("workstation", {}), home);
    BackupViewController pane;
    BackupPage page(&fs, &pane);
    page.resize(820, 560);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    SelectionTreeModel *model = page.model();
    QTreeView *tree = page.treeView();
    QString path = fs.volumeNames().startupPath();
    const QStringList parts = home.mid(1).split('/');
    for (int i = 0; i <= parts.size(); ++i) {
        const QModelIndex index = model->indexForPath(path);
        ASSERT_TRUE(index.isValid()) << qPrintable(path);
        QSignalSpy done(&fs, &FileSystemController::loadingFinished);
        tree->expand(index);
        if (model->canFetchMore(index))
            model->fetchMore(index);
        if (model->isLoading(index))
            ASSERT_TRUE(done.wait(10000)) << qPrintable(path);
        if (i < parts.size())
            path += "/" + parts.at(i);
    }
    const QModelIndex docs = model->indexForPath(path + "/Documents");
    ASSERT_TRUE(docs.isValid());
    tree->scrollTo(docs);
    QApplication::processEvents();
    const QRect row = tree->visualRect(docs);

    // Offsets from the row's left edge: the box reaches 21 points in.
    const struct {
        int dx;
        Qt::CheckState after;
    } clicks[] = {
        {60, Qt::Unchecked},   // the name
        {22, Qt::Unchecked},   // just past the box
        {21, Qt::Checked},     // the box's last point
        {8, Qt::Unchecked},
    };
    for (const auto &click : clicks) {
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.x() + click.dx, row.center().y()));
        EXPECT_EQ(model->data(docs, Qt::CheckStateRole).toInt(), click.after) << "at +" << click.dx;
    }

    QHeaderView *header = tree->header();
    for (const int column : {int(SelectionTreeModel::Size), int(SelectionTreeModel::DateModified)}) {
        const int width = header->sectionSize(column);
        const int edge = header->sectionViewportPosition(column) + width - 1;
        QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, QPoint(edge, header->height() / 2));
        EXPECT_EQ(header->sectionSize(column), width) << "column " << column;
    }
}
