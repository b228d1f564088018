// The sidebar's drawing: the bar and notch as numbers, and the list drawn
// signed out (no selection at all) and signed in (the bar with its light
// notch) on the blue band.
#include "InterfaceTestSupport.h"

#include "interface/SidebarDrawing.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QListView>
#include <QStringListModel>

#include <gtest/gtest.h>

TEST(SidebarGeometry, BarAndNotch)
{
    const QRectF row(0, 40, 200, 36);
    const QRectF bar = SidebarGeometry::barRect(row);
    EXPECT_EQ(bar, QRectF(1, 41.5, 201, 23));
    const QPolygonF notch = SidebarGeometry::notch(bar);
    ASSERT_EQ(notch.size(), 3);
    EXPECT_EQ(notch.at(0), QPointF(201 - 11.5, 41.5 + 11.5));
    EXPECT_EQ(notch.at(1), QPointF(201, 41.5 + 23 + 1));
    EXPECT_EQ(notch.at(2), QPointF(201, 40.5));
    const QPainterPath path = SidebarGeometry::barPath(row);
    EXPECT_TRUE(path.contains(QPointF(20, 53)));
    EXPECT_FALSE(path.contains(QPointF(199, 53)));   // inside the notch
    EXPECT_TRUE(path.contains(QPointF(185, 53)));    // left of the notch's point
    EXPECT_EQ(SidebarGeometry::sideBarColor(), QColor(0, 113, 188));
}

TEST(SidebarGeometry, SelectionOnlyWhileSignedIn)
{
    MainWindowBackground window;
    window.resize(500, 300);
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *list = new QListView(&window);
    list->setFixedWidth(int(SidebarGeometry::kBandWidth));
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    list->viewport()->setAutoFillBackground(false);
    // The tab list's model marks its chosen row bold, as the shell's does.
    class BoldRowModel : public QStringListModel {
    public:
        using QStringListModel::QStringListModel;
        QVariant data(const QModelIndex &index, int role) const override
        {
            if (role != Qt::FontRole)
                return QStringListModel::data(index, role);
            QFont font;
            font.setPointSize(16);
            font.setBold(index.row() == 1);
            return font;
        }
    };
    BoldRowModel model({QStringLiteral("Backup"), QStringLiteral("Restore"), QStringLiteral("Settings")});
    list->setModel(&model);
    auto *delegate = new SidebarSelectionDelegate(list);
    list->setItemDelegate(delegate);
    layout->addWidget(list);
    layout->addStretch();
    window.show();
    list->setCurrentIndex(model.index(1));
    QApplication::processEvents();

    const QRect row = list->visualRect(model.index(1));
    const QPoint notchPoint = list->viewport()->mapTo(&window, QPoint(row.right() - 3, row.center().y() - 4));
    const QPoint barPoint = list->viewport()->mapTo(&window, QPoint(row.left() + 150, row.center().y() - 4));
    const QPoint rulePoint(400, int(SidebarGeometry::kRuleFromTop));

    const QImage signedOut = window.grab().toImage();
    EXPECT_EQ(signedOut.pixelColor(notchPoint), QColor(0, 113, 188));
    EXPECT_EQ(signedOut.pixelColor(barPoint), QColor(0, 113, 188));
    EXPECT_EQ(signedOut.pixelColor(450, 200), QColor(Qt::white));
    // The white ground has rounded corners (7): the top right corner pixel
    // is not white, a little way in it is.
    EXPECT_NE(signedOut.pixelColor(499, 0), QColor(Qt::white));
    EXPECT_EQ(signedOut.pixelColor(491, 1), QColor(Qt::white));
    EXPECT_LT(signedOut.pixelColor(rulePoint).lightness(), 250);
    // Nor is the chosen row's text bold: it reads like the others.
    const auto whiteIn = [&](const QImage &shot, int r) {
        const QRect text = list->visualRect(model.index(r)).translated(list->viewport()->mapTo(&window, QPoint(0, 0)));
        int n = 0;
        for (int y = text.top(); y <= text.bottom(); ++y)
            for (int x = text.left(); x < text.left() + 120; ++x)
                n += shot.pixelColor(x, y).lightness() > 200;
        return n;
    };

    delegate->setIsLoggedIn(true);
    list->viewport()->update();
    QApplication::processEvents();
    const QImage signedIn = window.grab().toImage();
    EXPECT_GT(signedIn.pixelColor(notchPoint).lightness(), 200) << notchPoint.x() << "," << notchPoint.y();
    EXPECT_EQ(signedIn.pixelColor(barPoint), QColor(0, 113, 188));
    // Bold signed in takes clearly more ink than the same text signed out.
    EXPECT_LT(whiteIn(signedOut, 1) * 1.1, whiteIn(signedIn, 1));
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(window.grab().save(shots.filePath(QStringLiteral("sidebar-signed-in.png"))));
}
