// The small controls and the table pieces: the name limit and the
// paste-proof field, swatches, the cells' geometry and hits, the delete
// keys, the header and the wheel-free scroll area.
#include "InterfaceTestSupport.h"

#include "interface/SmallControls.h"
#include "interface/TablesAndCells.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

// The validator is asked directly first, then the field gets real key and mouse events, so the
// 64-character limit is checked both as a bare rule and as someone typing meets it.
TEST(SmallControlsTest, NameLimitAndPasteProofField)
{
    ComputerNameValidator validator;
    int pos = 0;
    QString name(64, u'a');
    EXPECT_EQ(validator.validate(name, pos), QValidator::Acceptable);
    name += u'a';
    EXPECT_EQ(validator.validate(name, pos), QValidator::Invalid);

    PasteProofNameField field;
    field.show();
    // A known text goes on the clipboard first: a paste that got through would show up in the
    // field, and a field that blocks pasting by emptying the clipboard would fail the last
    // comparison.
    QApplication::clipboard()->setText(QStringLiteral("copied elsewhere"));
    field.setFocus();
    QTest::keyClicks(&field, QString(70, u'x'));
    EXPECT_EQ(field.text().size(), 64);
    // The field must be emptied before the paste attempts. While it holds 64 characters the limit
    // alone would refuse more text, and a working paste would go unnoticed.
    field.clear();
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::mouseClick(&field, Qt::MiddleButton);
    EXPECT_EQ(field.text(), QString());
    // The user's clipboard is left alone.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copied elsewhere"));
    // A line edit's standard context menu offers Paste as well, so the menu has to be off along
    // with the shortcuts.
    EXPECT_EQ(field.contextMenuPolicy(), Qt::NoContextMenu);

    ClickCatcher catcher;
    int clicks = 0;
    QObject::connect(&catcher, &ClickCatcher::clicked, [&](QMouseEvent *) { ++clicks; });
    catcher.resize(40, 40);
    catcher.show();
    QTest::mouseClick(&catcher, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(SmallControlsTest, Swatches)
{
    // 0 by 20: no pixels, but 0 wide and 20 high.
    const Swatch::Image empty = Swatch::withColor(Qt::red, QSize(0, 20));
    // A pixmap with a zero side is null and reports 0 by 0, so the 0 by 20 that was asked for
    // survives only in the image's own size field.
    EXPECT_TRUE(empty.pixmap.isNull());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.size, QSize(0, 20));
    const Swatch::Image image = Swatch::withColor(QColor(0, 113, 188), QSize(30, 20));
    EXPECT_EQ(image.size, QSize(30, 20));
    const QPixmap plain = image.pixmap;
    EXPECT_EQ(plain.size(), QSize(30, 20));
    EXPECT_EQ(plain.toImage().pixelColor(0, 0), QColor(0, 113, 188));
    const QPixmap rounded = Swatch::withColor(QColor(0, 113, 188), QSize(30, 20), 6).pixmap;
    // With a corner radius of 6 the arc's centre is (6, 6). Even the inner corner of pixel (0, 0)
    // lies about 7.07 away from it, so the pixel is wholly outside the arc and its alpha is
    // exactly 0, with no smoothed edge.
    EXPECT_EQ(rounded.toImage().pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(rounded.toImage().pixelColor(15, 10), QColor(0, 113, 188));
}

TEST(CellGeometryTest, IconCellAndCheckBoxHits)
{
    EXPECT_EQ(CellGeometry::cellWidth(100, false), 103);
    EXPECT_EQ(CellGeometry::cellWidth(100, true), 119);
    // The icon sits 3 in from the cell's left, 10 + 3 = 13, and at ceil((24 - 16) / 2) - 1 = 3
    // from the top. The 3 and the 16 of the icon are also the 19 that cellWidth adds.
    EXPECT_EQ(CellGeometry::imageRect(QRectF(10, 0, 200, 24), true), QRectF(13, 3, 16, 16));
    EXPECT_TRUE(CellGeometry::imageRect(QRectF(10, 0, 200, 24), false).isNull());
    // Row 10,0 200x24 with a 14-high text: the line 3.7 above the foot.
    EXPECT_EQ(CellGeometry::titleRect(QRectF(10, 0, 200, 24), 14, true), QRectF(27, 24 - 14 - 3.7, 181, 24));
    // Without an icon the cell comes back untouched; the 3.7 rise applies only to the icon case
    // here.
    EXPECT_EQ(CellGeometry::titleRect(QRectF(10, 0, 200, 24), 14, false), QRectF(10, 0, 200, 24));
    EXPECT_EQ(CellGeometry::regularTitleRect(QRectF(10, 0, 200, 24), 14), QRectF(10, 6.3, 200, 14));
    // Both text rects start at 24 - 14 - 3.7 = 6.3 and are as high as the text. This one moves 3
    // to the right but keeps the width of 200, so its right edge is 213, 3 past the cell's.
    EXPECT_EQ(CellGeometry::interiorTextRect(QRectF(10, 0, 200, 24), 14), QRectF(13, 6.3, 200, 14));
    // The text's frame starts at the whole point 3 past the icon.
    EXPECT_EQ(CellGeometry::textFrame(QRectF(10.5, 0, 200, 24), true), QRectF(32, 0, 178.5, 24));
    // In the icon case above, 10.5 + 3 + 16 + 3 = 32.5 comes down to 32, and the width of 178.5
    // keeps the right edge at the cell's 210.5.
    EXPECT_EQ(CellGeometry::textFrame(QRectF(10, 0, 200, 24), false), QRectF(10, 0, 200, 24));
    // The second argument is the cell's left edge. A distance of exactly 21 from it still hits,
    // 21.5 does not.
    EXPECT_TRUE(CellGeometry::hitsCheckBox(40 + 21, 40));
    EXPECT_FALSE(CellGeometry::hitsCheckBox(40 + 21.5, 40));
    struct Key {
        uint character;
        bool deletes;
    } keys[] = {{8, true}, {0xF728, true}, {127, false}, {0, false}};
    for (const Key &k : keys)
        EXPECT_EQ(CellGeometry::isDeleteCharacter(k.character), k.deletes) << k.character;
    // These two results are the same characters that isDeleteCharacter accepts above. The two
    // functions have to change together, or a key stops counting as a delete.
    EXPECT_EQ(CellGeometry::characterForKey(Qt::Key_Backspace), 8u);
    EXPECT_EQ(CellGeometry::characterForKey(Qt::Key_Delete), 0xF728u);
}

TEST(CellGeometryTest, TablePiecesInUse)
{
    QStandardItemModel model(3, 1);
    for (int r = 0; r < 3; ++r) {
        auto *item = new QStandardItem(QStringLiteral("Row %1").arg(r));
        item->setCheckable(true);
        item->setCheckState(Qt::Unchecked);
        QPixmap icon(16, 16);
        icon.fill(QColor(0, 113, 188));
        item->setIcon(QIcon(icon));
        model.setItem(r, 0, item);
    }
    KeyDownInTableView table;
    table.setModel(&model);
    // A view does not take ownership of its delegate, so the table is passed as the parent to have
    // it freed.
    table.setItemDelegate(new ImageAndTextAndCheckBox(&table));
    auto *header = new SingleClickHeader(Qt::Horizontal, &table);
    table.setHorizontalHeader(header);
    table.setSortingEnabled(false);
    table.resize(300, 150);
    table.show();
    QApplication::processEvents();

    QSignalSpy deletes(&table, &KeyDownInTableView::deleteRequested);
    // Both keys are sent before the test selects anything, and each still has to give one request.
    // The draggable views further down differ: with nothing selected they stay silent.
    QTest::keyClick(&table, Qt::Key_Backspace);
    QTest::keyClick(&table, Qt::Key_Delete);
    EXPECT_EQ(deletes.count(), 2);
    QTest::keyClick(&table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(table.selectionModel()->selectedRows().size(), 3);

    const QRect row0 = table.visualRect(model.index(0, 0));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, QPoint(row0.x() + 20, row0.center().y()));
    EXPECT_EQ(model.item(0)->checkState(), Qt::Checked);
    // 20 from the left is within the check box's 21, 60 is well past it. A hit here would turn the
    // box back to unchecked, so staying checked shows that the title does not toggle it.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, QPoint(row0.x() + 60, row0.center().y()));
    EXPECT_EQ(model.item(0)->checkState(), Qt::Checked);

    QStandardItemModel files(2, 1);
    for (int r = 0; r < 2; ++r) {
        auto *item = new QStandardItem(r == 0 ? QStringLiteral("WWWW") : QStringLiteral("A long name %1").arg(QString(60, u'x')));
        QPixmap icon(16, 16);
        icon.fill(QColor(0, 113, 188));
        item->setIcon(QIcon(icon));
        files.setItem(r, 0, item);
    }
    QTreeView tree;
    tree.setModel(&files);
    tree.setItemDelegate(new ImageAndTextCell(&tree));
    tree.setRootIsDecorated(false);
    tree.resize(240, 120);
    tree.show();
    QApplication::processEvents();
    {
        const QRect row = tree.visualRect(files.index(0, 0));
        // The pixel checks below rest on this height: ceil((20 - 16) / 2) - 1 = 1, so the icon
        // covers columns 3 to 18 and rows 1 to 16. Its first and last pixels are tested, then one
        // point just left of it and one just above.
        EXPECT_EQ(row.height(), 20);
        const QImage shot = tree.viewport()->grab().toImage();
        const auto isIcon = [&](int x, int y) { return shot.pixelColor(x, y) == QColor(0, 113, 188); };
        // The icon at (x + 3, y + ceil((h - 16) / 2) - 1), 16 x 16.
        EXPECT_TRUE(isIcon(row.x() + 3, row.y() + 1));
        EXPECT_TRUE(isIcon(row.x() + 18, row.y() + 16));
        EXPECT_FALSE(isIcon(row.x() + 2, row.y() + 8));
        EXPECT_FALSE(isIcon(row.x() + 8, row.y()));
        // The text starts 3 points into its frame, which begins 3 past the
        // icon: nothing is drawn between, and the name's ink lies below the
        // row's middle line's top (its line sits 3.7 above the foot).
        int inkLeft = -1, inkTop = -1;
        // The scan starts at 19, the first column past the icon, because the icon's blue has a
        // grey value of about 85 and would pass for ink. It goes column by column to find the
        // leftmost ink; the break leaves only the inner loop, and the outer condition then ends
        // the search.
        for (int x = row.x() + 19; x < row.x() + 60 && inkLeft < 0; ++x)
            for (int y = row.y(); y < row.bottom(); ++y)
                if (qGray(shot.pixel(x, y)) < 128) {
                    inkLeft = x;
                    break;
                }
        // The same area is read row by row this time, so the first hit is the topmost ink rather
        // than the leftmost.
        for (int y = row.y(); y < row.bottom() && inkTop < 0; ++y)
            for (int x = row.x() + 19; x < row.x() + 60; ++x)
                if (qGray(shot.pixel(x, y)) < 128) {
                    inkTop = y;
                    break;
                }
        // 3 + 16 + 3 + 3 = 25 is where the text starts; the 2 points of slack allow for the blank
        // edge of the glyph. If no ink was found, inkLeft is still -1 and this fails.
        EXPECT_GE(inkLeft, row.x() + 25);
        EXPECT_LE(inkLeft, row.x() + 27);
        EXPECT_GE(inkTop, row.y() + 4);
        // The cell asks its text's width in the 11-point face, plus 19.
        QStyleOptionViewItem plain;
        // The option carries the tree's own font, so the expected width comes out only if the
        // delegate applies the size of 11 itself. The width is rounded up before the 19 is added.
        plain.font = tree.font();
        QFont small = tree.font();
        small.setPixelSize(11);
        EXPECT_EQ(tree.itemDelegate()->sizeHint(plain, files.index(0, 0)).width(),
                  int(std::ceil(QFontMetricsF(small).horizontalAdvance(QStringLiteral("WWWW")))) + 19);
    }
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(tree.grab().save(shots.filePath(QStringLiteral("icon-cells.png"))));

    WheelFreeScrollArea area;
    auto *content = new QWidget;
    // The content is far higher than the area, so there is plenty to scroll and a bar still at 0
    // means the wheel was ignored.
    content->resize(200, 1000);
    area.setWidget(content);
    area.resize(200, 100);
    area.show();
    QApplication::processEvents();
    // One notch downwards: from the top an upward notch could not move the bar anyway and would
    // prove nothing.
    QWheelEvent wheel(QPointF(50, 50), area.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area.viewport(), &wheel);
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
}

// The set lists' right clicks and keys, on any of the three views: rows
// 1 and 2 selected, a right click on 2 keeps both, on 3 takes 3 alone, and
// none while disabled; Delete and Backspace ask for the selected rows
// (none selected: no request), Ctrl+A selects all.
template <class View>
void checkDraggableRows(View &view, const std::function<QPoint(int)> &rowPoint)
{
    // The view needs exactly four rows, since Ctrl+A is expected to give 0 to 3. rowPoint must
    // return viewport coordinates and is called only after the view is shown and laid out.
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.show();
    QApplication::processEvents();
    view.selectionModel()->select(view.model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.selectionModel()->select(view.model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, rowPoint(2));
    EXPECT_EQ(view.selectedRows(), (QList<int>{1, 2}));
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, rowPoint(3));
    EXPECT_EQ(view.selectedRows(), (QList<int>{3}));
    // Row 0 is not selected, so a press that got through would change the selection. The view is
    // enabled again because the keys below need it, and they start from row 3.
    view.setEnabled(false);
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, rowPoint(0));
    view.setEnabled(true);
    EXPECT_EQ(view.selectedRows(), (QList<int>{3}));

    QSignalSpy deletes(&view, &View::deleteIndexes);
    QTest::keyClick(&view, Qt::Key_Delete);
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Backspace);
    // An assertion rather than an expectation, because the next lines read the first two recorded
    // signals and would run out of range without them.
    ASSERT_EQ(deletes.count(), 2);
    EXPECT_EQ(deletes.at(0).at(0).value<QList<int>>(), (QList<int>{3}));
    EXPECT_EQ(deletes.at(1).at(0).value<QList<int>>(), (QList<int>{0, 1, 2, 3}));
    view.clearSelection();
    QTest::keyClick(&view, Qt::Key_Delete);
    QTest::keyClick(&view, Qt::Key_X);
    EXPECT_EQ(deletes.count(), 2);
    view.selectAll();   // as the tests after this find it
}

TEST(TablesTest, TheSetListsRightClickAndDeleteKeys)
{
    // The second column holds 0, 50, 100 and 150, so the picture shows an empty bar, a half one, a
    // full one and one beyond its frame.
    QStandardItemModel model(4, 2);
    for (int r = 0; r < 4; ++r) {
        model.setItem(r, 0, new QStandardItem(QStringLiteral("item %1").arg(r)));
        model.setItem(r, 1, new QStandardItem(QString::number(r * 50)));
    }
    DraggableTableView table;
    table.setModel(&model);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.setItemDelegateForColumn(1, new ProgressIndicatorCell(&table));
    table.resize(320, 200);
    auto rowPoint = [&](int row) { return table.visualRect(model.index(row, 0)).center(); };

    checkDraggableRows(table, rowPoint);

    // The bar cell: none at 0, the whole frame at 100, past it above 100.
    const QRectF frame(10, 5, 80, 16);
    EXPECT_EQ(ProgressIndicatorCell::barRect(frame, 0).width(), 0);
    EXPECT_EQ(ProgressIndicatorCell::barRect(frame, 100), frame);
    // The width is not capped: 80 * 150 / 100 = 120, added to the left edge at 10.
    EXPECT_EQ(ProgressIndicatorCell::barRect(frame, 150).right(), 10 + 120);
    const QImage picture = table.viewport()->grab().toImage();
    const QRect bar = table.visualRect(model.index(2, 1));   // 100 %
    EXPECT_EQ(picture.pixelColor(bar.right() - 2, bar.center().y()).rgb(), ProgressIndicatorCell::barColor().rgb());
    const QRect empty = table.visualRect(model.index(0, 1));   // 0 %
    // The helper left all rows selected, so this also expects the bar cell to stay white in the
    // middle instead of showing the selection colour.
    EXPECT_EQ(picture.pixelColor(empty.center()).rgb(), QColor(Qt::white).rgb());
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(table.grab().save(shots.filePath(QStringLiteral("set-list-table.png"))));
}

TEST(TablesTest, TheItemTablesAndListsTakeTheSetListKeys)
{
    // Here the widgets own their models and items, and the row points come from visualItemRect,
    // which is in viewport coordinates as the helper needs.
    DraggableTableWidget table(4, 2);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < 4; ++r)
        table.setItem(r, 0, new QTableWidgetItem(QStringLiteral("item %1").arg(r)));
    table.resize(320, 200);
    checkDraggableRows(table, [&](int row) { return table.visualItemRect(table.item(row, 0)).center(); });

    DraggableListWidget list;
    for (int r = 0; r < 4; ++r)
        new QListWidgetItem(QStringLiteral("item %1").arg(r), &list);
    list.resize(320, 200);
    checkDraggableRows(list, [&](int row) { return list.visualItemRect(list.item(row)).center(); });
}
