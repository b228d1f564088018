// The monitor's drawing kit: the shading at its ends, the ground panel's
// notch, the mini bar, the drag badges, the background's border and the
// enabling of a widget tree.
#include "InterfaceTestSupport.h"

#include "interface/MonitorDrawing.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Checks the monitor's drawing helpers in two ways: functions that return colours, shapes, names
// or row lists are compared with expected values, while widgets are shown, grabbed into images and
// probed at single pixels. The pixel checks depend on the order show, processEvents, grab, so that
// layout and painting have run before a colour is read. They compare lightness with a limit
// instead of an exact colour. Two of the tests also write a picture to the screenshot folder and
// fail if it can't be saved.
TEST(MonitorDrawingTest, ShadingAndShapes)
{
    // The tolerance is tighter than 8-bit colour allows: 0.34 rounded to 87/255 is about 0.3412,
    // off by 0.0012, and would fail. The shading therefore has to keep its channels at a finer
    // precision.
    EXPECT_NEAR(Shading::at(0).redF(), 0.75, 1e-3);
    EXPECT_NEAR(Shading::at(0).greenF(), 0.80, 1e-3);
    EXPECT_NEAR(Shading::at(0).blueF(), 0.85, 1e-3);
    EXPECT_NEAR(Shading::at(1).redF(), 0.34, 1e-3);
    EXPECT_NEAR(Shading::at(1).greenF(), 0.41, 1e-3);
    EXPECT_NEAR(Shading::at(1).blueF(), 0.51, 1e-3);
    // A null rectangle has to give an empty path even though the radius is 4.
    EXPECT_TRUE(Shading::roundedRect(QRectF(), 4).isEmpty());
    EXPECT_EQ(Shading::roundedRect(QRectF(0, 0, 40, 10), 0).boundingRect(), QRectF(0, 0, 40, 10));
    // A radius beyond half the height gives a capsule: the corner is cut.
    EXPECT_FALSE(Shading::roundedRect(QRectF(0, 0, 40, 10), 50).contains(QPointF(0.5, 0.5)));
    // The centre has to stay inside, which an empty path would not satisfy, so the cut corner
    // above can't pass merely because nothing was built.
    EXPECT_TRUE(Shading::roundedRect(QRectF(0, 0, 40, 10), 50).contains(QPointF(20, 5)));

    // Entries are 42 points apart, starting at 70: item 3 gives 70 + 3 * 42 = 196. Item -1 does
    // not follow that formula, which would give 28, but shares the offset of item 3.
    struct Notch {
        qint64 item;
        int offset;
    } notches[] = {{0, 70}, {1, 112}, {2, 154}, {3, 196}, {-1, 196}};
    for (const Notch &n : notches)
        EXPECT_EQ(GroundPanel::notchOffset(n.item), n.offset) << n.item;

    // The darkened part is what remains to the right of the progress: at 40 of 100 it starts at x
    // = 40 and is 60 wide. At 0 it covers the whole bar. At 100 only the width is compared, which
    // leaves the position of the empty rectangle open.
    EXPECT_EQ(MiniBar::darkened(QRectF(0, 0, 100, 10), 0), QRectF(0, 0, 100, 10));
    EXPECT_EQ(MiniBar::darkened(QRectF(0, 0, 100, 10), 100).width(), 0);
    EXPECT_EQ(MiniBar::darkened(QRectF(0, 0, 100, 10), 40), QRectF(40, 0, 60, 10));

    // From two digits on, the image follows the digit count: 99 takes drag1, 100 takes drag2 and
    // 10000 takes drag4. Within drag1 the count moves left, from x = 10 for 5 rows to x = 7 for
    // 99, to make room for the second digit.
    struct Badge {
        qint64 rows;
        const char *image;
        QPoint at;
    } badges[] = {{1, "", QPoint(10, 7)},          {5, "drag1", QPoint(10, 7)},   {99, "drag1", QPoint(7, 7)},
                  {100, "drag2", QPoint(10, 7)},   {1000, "drag3", QPoint(10, 7)}, {10000, "drag4", QPoint(10, 7)}};
    for (const Badge &b : badges) {
        EXPECT_EQ(DragBadge::imageName(b.rows), QLatin1String(b.image)) << b.rows;
        EXPECT_EQ(DragBadge::countPosition(b.rows), b.at) << b.rows;
    }
}

TEST(MonitorDrawingTest, PanelsDrawn)
{
    // The window is on the stack and owns the widgets below as their parent, so they are destroyed
    // with it and need no delete.
    QWidget window;
    window.setStyleSheet(QString());
    auto *layout = new QHBoxLayout(&window);
    auto *ground = new GroundPanel(&window);
    ground->setFixedSize(160, 240);
    // Item 3 puts the notch at 196, the height that the pixel check further down relies on.
    ground->setItemSelected(3);
    layout->addWidget(ground);
    auto *column = new QVBoxLayout;
    auto *box = new RoundedBox(&window);
    box->setFixedSize(160, 60);
    auto *bar = new MiniBar(box);
    // The box has no layout, so the bar needs its place and size set by hand.
    bar->setGeometry(20, 24, 120, 12);
    bar->setProgressValue(40);
    column->addWidget(box);
    auto *etched = new EtchedLabel(&window);
    etched->setText(QStringLiteral("Etched label"));
    column->addWidget(etched);
    auto *background = new BackgroundView(&window);
    background->setFixedSize(160, 40);
    background->setBackground(QColor(230, 240, 250));
    column->addWidget(background);
    auto *badge = new QLabel(&window);
    badge->setPixmap(DragBadge::badge(250));
    column->addWidget(badge);
    layout->addLayout(column);
    window.show();
    QApplication::processEvents();

    // Pixel positions are given in widget coordinates, which match the image at a device pixel
    // ratio of 1.
    const QImage panel = ground->grab().toImage();
    // The notch at 196 covers the left border beside the fourth entry.
    EXPECT_GT(panel.pixelColor(2, 196 - 20).lightness(), 240);
    // Well above the notch the left border must still be there, so a notch that wiped out the
    // whole edge would fail here.
    EXPECT_LT(panel.pixelColor(1, 110).lightness(), 200);
    // The border belongs to a request for the full bounds. A rectangle of only the upper 20 of the
    // 40 points gets none.
    EXPECT_TRUE(background->drawsBorderFor(background->rect()));
    EXPECT_FALSE(background->drawsBorderFor(QRect(0, 0, 160, 20)));
    EXPECT_EQ(bar->text(), QStringLiteral("40 %"));
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    // Saving an image does not create missing folders, so the path is made first; mkpath also
    // succeeds when the folder already exists.
    QDir().mkpath(shots.path());
    EXPECT_TRUE(window.grab().save(shots.filePath(QStringLiteral("monitor-drawing-kit.png"))));

    // The button sits two levels below the tree, with a plain widget between them. isEnabled()
    // gives the effective state, which is also false under a disabled ancestor, so the second call
    // has to leave the whole chain enabled.
    QWidget tree;
    auto *inner = new QWidget(&tree);
    auto *button = new QPushButton(inner);
    setSubViewsEnabled(&tree, false);
    EXPECT_FALSE(button->isEnabled());
    setSubViewsEnabled(&tree, true);
    EXPECT_TRUE(button->isEnabled());
}

TEST(MonitorDrawingTest, GradientHighlightRowsAndNames)
{
    using GradientHighlight::Kind;
    // The flag picks blue or grey. Table and Outline differ only in their blue image and share the
    // grey one, while PlainTable has a pair of its own.
    EXPECT_EQ(GradientHighlight::imageName(Kind::Table, true), QStringLiteral("highlight_blue"));
    EXPECT_EQ(GradientHighlight::imageName(Kind::Table, false), QStringLiteral("highlight_grey"));
    EXPECT_EQ(GradientHighlight::imageName(Kind::Outline, true), QStringLiteral("highlight_light_blue"));
    EXPECT_EQ(GradientHighlight::imageName(Kind::Outline, false), QStringLiteral("highlight_grey"));
    EXPECT_EQ(GradientHighlight::imageName(Kind::PlainTable, true), QStringLiteral("selectionGradientBlue"));
    EXPECT_EQ(GradientHighlight::imageName(Kind::PlainTable, false), QStringLiteral("selectionGradientGrey"));

    // The bar is two points shorter than its row, 18 becoming 16, with the top edge unmoved. A row
    // of height 2 therefore has nothing left to draw, and neither has one of zero width.
    EXPECT_EQ(GradientHighlight::target(QRect(0, 20, 300, 18)), QRect(0, 20, 300, 16));
    EXPECT_TRUE(GradientHighlight::target(QRect(0, 20, 0, 18)).isEmpty());
    EXPECT_TRUE(GradientHighlight::target(QRect(0, 20, 300, 2)).isEmpty());

    struct Case {
        const char *name;
        Kind kind;
        QList<int> selected;
        int current;
        QList<int> bars;
    };
    // The selection is listed in the order 1, 4, 2 to tell the rules apart. The table falls back
    // to 2, the last one listed, not to 4, the highest. The outline gives 4, 2, 1, which is
    // descending by row and not the list reversed, as that would be 2, 4, 1.
    const Case cases[] = {
        {"nothing selected", Kind::Table, {}, 3, {}},
        {"table: the current selected row", Kind::Table, {1, 4, 2}, 4, {4}},
        {"table: the last selected when the current is not", Kind::Table, {1, 4, 2}, 7, {2}},
        {"outline: every row, last first", Kind::Outline, {1, 4, 2}, 4, {4, 2, 1}},
        {"plain table as the table", Kind::PlainTable, {5}, -1, {5}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GradientHighlight::rows(c.kind, c.selected, c.current), c.bars) << c.name;
}

TEST(MonitorDrawingTest, GradientHighlightDrawsTheBarBehindSelectedRows)
{
    // Declared before both views, the model is destroyed after them. It owns the items handed to
    // setItem.
    QStandardItemModel model(4, 2);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c)
            model.setItem(r, c, new QStandardItem(QStringLiteral("row %1 col %2").arg(r).arg(c)));
    QTableView single;
    single.setModel(&model);
    single.setSelectionBehavior(QAbstractItemView::SelectRows);
    single.setSelectionMode(QAbstractItemView::SingleSelection);
    GradientHighlight::install(&single, GradientHighlight::Kind::PlainTable);
    single.resize(320, 160);
    single.show();
    single.selectRow(1);
    QApplication::processEvents();
    // The viewport is grabbed and not the whole view, because visualRect() answers in viewport
    // coordinates. With the headers in the picture, the samples would be shifted.
    const QImage picture = single.viewport()->grab().toImage();
    const QRect row1 = single.visualRect(model.index(1, 0));
    const QRect row2 = single.visualRect(model.index(2, 0));
    // A grey or blue bar on the selected row (never the platform's plain
    // selection colour alone), white below it.
    const QColor onBar = picture.pixelColor(row1.right() - 4, row1.top() + 2);
    EXPECT_LT(onBar.lightness(), 235);
    EXPECT_GT(picture.pixelColor(row2.right() - 4, row2.center().y()).lightness(), 245);
    // Two points at the bottom of the row stay unbarred.
    EXPECT_NE(picture.pixelColor(row1.right() - 4, row1.bottom()), onBar);

    // A multi-selection table shows every selected row.
    QTableView multi;
    multi.setModel(&model);
    multi.setSelectionBehavior(QAbstractItemView::SelectRows);
    multi.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // By the rules tested above, Kind::Table names one row for its bar. The check below asks only
    // that both selected rows come out dark, whatever paints them.
    GradientHighlight::install(&multi, GradientHighlight::Kind::Table);
    multi.resize(320, 160);
    multi.show();
    // The Select flag adds to the selection without clearing it, so row 0 stays selected when row
    // 2 joins. Calling select() does not move the current index.
    multi.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    multi.selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QApplication::processEvents();
    const QImage both = multi.viewport()->grab().toImage();
    for (int r : {0, 2}) {
        const QRect rect = multi.visualRect(model.index(r, 1));
        EXPECT_LT(both.pixelColor(rect.center().x(), rect.top() + 2).lightness(), 235) << r;
    }
    // Row 1 lies between the two selected rows and is held to the other side of the same limit,
    // 235, so a dark area spilling over from a neighbour would show.
    const QRect unselected = multi.visualRect(model.index(1, 1));
    EXPECT_GT(both.pixelColor(unselected.right() - 4, unselected.center().y()).lightness(), 235);
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(multi.grab().save(shots.filePath(QStringLiteral("monitor-gradient-selection.png"))));
}
