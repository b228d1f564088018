// The Restore tab's button row per source and account, and the tab's guide
// pictures: the layouts as a table, then the page laying its widgets out
// from them (with a picture of each), then the guide's once-per-sign-in
// rule and its 10 s on a fake clock, and its pictures on the page.
#include "RemoteViewController.h"
#include "RestoreButtonRow.h"
#include "RestoreGuide.h"
#include "RestorePage.h"
#include "TestRoot.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {
using Button = RestoreButtonRow::Button;
using Layout = RestoreButtonRow::Layout;
using Anchor = RestoreButtonRow::GuideAnchor;

struct DedupHooks : RestoreTabHooks {
    bool dedup = false;
    bool isDedupServer() const override { return dedup; }
    void logOutOnAccountCancel() override {}
    void showEncryptionVerificationFailed() override {}
};

// The visible buttons of the page's row above the tree, left to right, and
// where the stretch between the two groups sits ("|").
QStringList rowOf(RestorePage &page)
{
    QStringList out;
    QHBoxLayout *row = nullptr;
    for (QHBoxLayout *l : page.findChildren<QHBoxLayout *>())
        if (l->indexOf(page.findChild<QWidget *>(QStringLiteral("mRefreshButton"))) >= 0)
            row = l;
    if (!row)
        return out;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem *item = row->itemAt(i);
        if (item->spacerItem())
            out << QStringLiteral("|");
        else if (auto *b = qobject_cast<QPushButton *>(item->widget()); b && b->isVisible())
            out << b->text();
    }
    return out;
}
} // namespace

TEST(RestoreButtonRow, EachSourceAndAccountHasItsRow)
{
    struct Case {
        bool local, dedup;
        Layout layout;
        QList<Button> leading, trailing;
        Anchor anchor;
        int offset;
    } cases[] = {
        {false, false, Layout::OnlineAccount, {}, {Button::Refresh, Button::Share, Button::Delete, Button::Trash}, Anchor::Refresh, -158},
        {false, true, Layout::OnlineDedup, {Button::Refresh, Button::Share, Button::Delete}, {Button::Snapshots, Button::Trash},
         Anchor::DeviceMenu, 45},
        {true, false, Layout::LocalAccount, {}, {Button::Refresh, Button::Delete}, Anchor::Refresh, -158},
        {true, true, Layout::LocalDedup, {}, {Button::Refresh, Button::Delete}, Anchor::Refresh, -158},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "local " << c.local << " dedup " << c.dedup);
        ASSERT_EQ(RestoreButtonRow::layoutFor(c.local, c.dedup), c.layout);
        const RestoreButtonRow row = RestoreButtonRow::forLayout(c.layout);
        EXPECT_EQ(row.leading, c.leading);
        EXPECT_EQ(row.trailing, c.trailing);
        EXPECT_EQ(row.guideAnchor, c.anchor);
        EXPECT_EQ(row.guideOffset, c.offset);
        EXPECT_EQ(row.shows(Button::Trash), !c.local);
    }
    // The refresh guide stays on the page whatever its anchor.
    const RestoreButtonRow online = RestoreButtonRow::forLayout(Layout::OnlineAccount);
    EXPECT_EQ(online.guideX(600, 200, 900), 442);
    EXPECT_EQ(online.guideX(100, 200, 900), 0);
    const RestoreButtonRow dedup = RestoreButtonRow::forLayout(Layout::OnlineDedup);
    EXPECT_EQ(dedup.guideX(800, 200, 900), 700);
}

TEST(RestoreButtonRow, ThePageLaysItsRowOutForTheSourceShown)
{
    TestRoot root;
    User::sharedUser()->setVornUser(true);
    DedupHooks hooks;
    RemoteViewController controller;
    controller.setHooks(&hooks);
    RestorePage page(&controller);
    page.resize(900, 560);
    page.show();
    struct Case {
        bool local, dedup;
        QStringList row;
        const char *shot;
    } cases[] = {
        {false, false, {"|", "Refresh", "Share", "Delete", "View Trash"}, "restore-row-online.png"},
        {false, true, {"Refresh", "Share", "Delete", "|", "View Snapshots", "View Trash"}, "restore-row-online-dedup.png"},
        {true, false, {"|", "Refresh", "Delete"}, "restore-row-local.png"},
        {true, true, {"|", "Refresh", "Delete"}, "restore-row-local-dedup.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shot);
        hooks.dedup = c.dedup;
        controller.setLocalSource(c.local, c.local ? QStringLiteral("/media/nobody/drive") : QString());
        QApplication::processEvents();
        EXPECT_EQ(rowOf(page), c.row);
        // A drive's rows are not the account's items: no Share to click.
        EXPECT_EQ(page.findChild<QPushButton *>(QStringLiteral("mShareButton"))->isVisible(), !c.local);
        // The row is above the tree, never over it.
        auto *refresh = page.findChild<QPushButton *>(QStringLiteral("mRefreshButton"));
        const QRect tree(page.treeView()->mapTo(&page, QPoint(0, 0)), page.treeView()->size());
        EXPECT_LE(refresh->mapTo(&page, QPoint(0, refresh->height())).y(), tree.top());
        page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/") + QLatin1String(c.shot));
    }
    // The refresh guide below the row, left of Refresh by the table's
    // offset (kept on the page), letting clicks through.
    controller.setLocalSource(false, QString());
    hooks.dedup = false;
    controller.displayRefreshGuide(true);
    QApplication::processEvents();
    auto *guide = page.findChild<QWidget *>(QStringLiteral("mImgViewRefreshGuide"));
    auto *refresh = page.findChild<QPushButton *>(QStringLiteral("mRefreshButton"));
    ASSERT_TRUE(guide->isVisible());
    EXPECT_EQ(guide->x(), qMax(0, refresh->mapTo(&page, QPoint(0, 0)).x() - 158));
    EXPECT_NE(page.childAt(guide->geometry().center()), guide);
    controller.displayRefreshGuide(false);
    User::sharedUser()->setVornUser(false);
}

TEST(RestoreGuideRule, ShownOncePerClearingForTenSecondsAndOnlyTheLatestHideCounts)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    RestoreGuide guide;
    guide.setRemoteGuideCalledOnce(true);
    guide.displayGuide(true, false, false);
    EXPECT_FALSE(guide.isShown()) << "already shown this sign-in";

    guide.setRemoteGuideCalledOnce(false);
    guide.displayGuide(true, false, false);
    EXPECT_TRUE(guide.treePictureShown() && guide.restoreRowPictureShown() && guide.buttonRowPictureShown());
    EXPECT_TRUE(guide.remoteGuideCalledOnce());
    clock.advance(6000);
    // Shown again (the toggle clears the flag): its own 10 s count.
    guide.setRemoteGuideCalledOnce(false);
    guide.displayGuide(true, false, false);
    clock.advance(5000);
    EXPECT_TRUE(guide.isShown()) << "the first showing's hide is void";
    clock.advance(5000);
    EXPECT_FALSE(guide.isShown());

    // No button-row picture for a local restore or a classic account.
    for (auto [local, classic] : {std::pair{true, false}, std::pair{false, true}}) {
        guide.setRemoteGuideCalledOnce(false);
        guide.displayGuide(true, local, classic);
        EXPECT_TRUE(guide.treePictureShown());
        EXPECT_FALSE(guide.buttonRowPictureShown());
        guide.showHiddenVisualHelp(local, classic);
        EXPECT_FALSE(guide.buttonRowPictureShown());
        guide.displayGuide(false, local, classic);
        EXPECT_FALSE(guide.isShown());
    }
    // Nothing comes back while the guide is hidden.
    guide.showHiddenVisualHelp(false, false);
    EXPECT_FALSE(guide.isShown());
    Timing::setClock(nullptr);
}

TEST(RestoreGuideRule, ThePicturesSitOverTheTreeAndTheRowsAndLetClicksThrough)
{
    TestRoot root;
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    User::sharedUser()->setVornUser(true);
    RemoteViewController controller;
    RestorePage page(&controller);
    page.resize(900, 560);
    page.show();
    QApplication::processEvents();
    controller.displayRefreshGuide(true);
    page.guide()->setRemoteGuideCalledOnce(false);
    page.displayGuide(true);
    QApplication::processEvents();
    EXPECT_FALSE(controller.refreshGuideShown()) << "the guide takes the refresh guide's place";
    const QRect tree(page.treeView()->mapTo(&page, QPoint(0, 0)), page.treeView()->size());
    for (const char *name : {"mImgView1", "mImgView2", "mImgView3"}) {
        SCOPED_TRACE(name);
        auto *picture = page.findChild<QWidget *>(QLatin1String(name));
        ASSERT_TRUE(picture && picture->isVisible());
        EXPECT_TRUE(page.rect().contains(picture->geometry()));
        EXPECT_FALSE(picture->accessibleDescription().isEmpty());
        EXPECT_NE(page.childAt(picture->geometry().center()), picture);
        // It covers no button of the page and none of the tree's column
        // headers.
        for (QAbstractButton *button : page.findChildren<QAbstractButton *>())
            if (button->isVisible())
                EXPECT_FALSE(QRect(button->mapTo(&page, QPoint(0, 0)), button->size()).intersects(picture->geometry()))
                    << button->text().toStdString();
        const QHeaderView *header = page.treeView()->header();
        EXPECT_FALSE(QRect(header->mapTo(&page, QPoint(0, 0)), header->size()).intersects(picture->geometry()));
    }
    EXPECT_EQ(page.findChild<QWidget *>(QStringLiteral("mImgView1"))->pos(), tree.topLeft() + QPoint(20, 20));
    page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/restore-guide.png"));
    // Switched to a drive meanwhile: its row has no trash to point at.
    controller.setLocalSource(true, QStringLiteral("/media/nobody/drive"));
    EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("mImgView3"))->isVisible());
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("mImgView1"))->isVisible());
    controller.setLocalSource(false, QString());
    EXPECT_TRUE(page.findChild<QWidget *>(QStringLiteral("mImgView3"))->isVisible());
    clock.advance(RestoreGuide::kShownMs);
    for (const char *name : {"mImgView1", "mImgView2", "mImgView3"})
        EXPECT_FALSE(page.findChild<QWidget *>(QLatin1String(name))->isVisible()) << name;
    User::sharedUser()->setVornUser(false);
    Timing::setClock(nullptr);
}

// The tab's status line clears itself 15 s after a new text, a refresh
// with the same text does not bring it back, and a sign-out empties it at
// once: one account's message never waits for the next account.
TEST(RestoreStatusLine, ClearsItselfAndAtASignOut)
{
    TestRoot root;
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    RemoteViewController controller;
    RestorePage page(&controller);
    page.show();
    auto *status = page.findChild<QLabel *>(QStringLiteral("mOutputLabel"));
    ASSERT_TRUE(status);
    controller.showStatus(QStringLiteral("Unable to list the files of ann"));
    EXPECT_EQ(status->text(), QStringLiteral("Unable to list the files of ann"));
    clock.advance(14900);
    EXPECT_EQ(status->text(), QStringLiteral("Unable to list the files of ann"));
    clock.advance(200);
    EXPECT_EQ(status->text(), QString());
    emit controller.changed();
    EXPECT_EQ(status->text(), QString());
    controller.showStatus(QStringLiteral("Checking this computer..."));
    EXPECT_EQ(status->text(), QStringLiteral("Checking this computer..."));
    page.clearStatusLines();
    EXPECT_EQ(status->text(), QString());
    emit controller.changed();
    EXPECT_EQ(status->text(), QString());
    Timing::setClock(nullptr);
}

// The row menu's "Search" on a folder: the account's search below that
// folder, or on a local drive the catalogue's search inside it.
TEST(RestorePageSearch, AFoldersSearchNamesTheFolderAsEachSourceSearchesIt)
{
    TestRoot root;
    User::sharedUser()->setVornUser(true);
    DedupHooks hooks;
    RemoteViewController controller;
    controller.setHooks(&hooks);
    RestorePage page(&controller);
    // A classic account signed in as "ann" whose server paths name it
    // "ann-acct": a nightly snapshot's folder is searched by the latter.
    User::sharedUser()->setLoggedUserName(QStringLiteral("ann"));
    User::sharedUser()->setUserName(QStringLiteral("ann-acct"));
    struct Case {
        bool local;
        QString path, key, searchRoot;
        bool vorn = true;
    } cases[] = {
        {false, "Documents/Taxes", "*", "/Documents/Taxes/"},
        {false, "/home/ann", "*", "/home/ann/"},
        {true, "desk/Users/ann/docs", "desk/Users/ann/docs/", ""},
        {false, "BackUp_nightly.3_2026/ann/docs", "*", "/BackUp_nightly.3_2026/ann-acct/docs/", false},
        {false, "/home/ann/docs", "*", "/home/ann/docs/", false},
        {false, "BackUp_nightly.3_2026/ann/docs", "*", "/BackUp_nightly.3_2026/ann/docs/"},
    };
    for (const Case &c : cases) {
        User::sharedUser()->setVornUser(c.vorn);
        controller.setLocalSource(c.local, c.local ? QStringLiteral("/media/nobody/drive") : QString());
        QSignalSpy asked(&page, &RestorePage::folderSearchRequested);
        page.searchFile(c.path);
        ASSERT_EQ(asked.size(), 1) << c.path.toStdString();
        EXPECT_EQ(asked.first().at(0).toString(), c.key);
        EXPECT_EQ(asked.first().at(1).toString(), c.searchRoot);
        EXPECT_EQ(asked.first().at(2).toBool(), c.local);
    }
}

// The restore summary's buttons: Locate shows the folder the items went to
// (a drop's own folder when the restore was a drop, then forgotten), View
// Log asks for the monitor's viewer, and each ends the window.
TEST(RestoreSummaryButtons, LocateShowsWhereTheItemsWentAndViewLogAsksForTheViewer)
{
    TestRoot root;
    struct Opening : DedupHooks {
        QStringList opened;
        void openFolder(const QString &path) override { opened << path; }
    } hooks;
    RemoteViewController controller;
    controller.setHooks(&hooks);
    RestorePage page(&controller);
    auto *summary = page.findChild<QDialog *>(QStringLiteral("mRestoreSummaryPanel"));
    ASSERT_TRUE(summary);
    auto button = [summary](const char *name) { return summary->findChild<QPushButton *>(QLatin1String(name)); };
    ASSERT_TRUE(button("LocateButton") && button("ViewLogButton") && button("CloseButton"));
    EXPECT_EQ(button("LocateButton")->text(), "Locate");
    EXPECT_EQ(button("ViewLogButton")->text(), "View Log");
    EXPECT_EQ(button("CloseButton")->text(), "Close");

    const QString destination = root.makeDir(QStringLiteral("/home/alice/restored"));
    const QString dropped = root.makeDir(QStringLiteral("/home/alice/Desktop"));
    controller.setRestoreDestination(destination);
    controller.isDragDropRestore = true;
    controller.dragDropRestoreLocation = dropped;
    for (const QString &expected : {dropped, destination}) {
        summary->show();
        button("LocateButton")->click();
        QApplication::processEvents();
        EXPECT_EQ(hooks.opened.value(hooks.opened.size() - 1), expected);
        EXPECT_FALSE(summary->isVisible());
        EXPECT_FALSE(controller.isDragDropRestore);
    }

    QSignalSpy viewer(&page, &RestorePage::logViewerRequested);
    controller.isDragDropRestore = true;
    summary->show();
    button("ViewLogButton")->click();
    QApplication::processEvents();
    EXPECT_EQ(viewer.count(), 1);
    EXPECT_FALSE(summary->isVisible());
    EXPECT_FALSE(controller.isDragDropRestore);
    EXPECT_EQ(hooks.opened.size(), 2);
}

// A classic account's snapshot switch shows whether the account keeps
// snapshots: checked with the "on" picture, or not with the "off" one,
// each time the tab is shown; the pictures differ.
TEST(RestoreSnapshotsSwitch, ItsPictureFollowsTheAccountsSnapshots)
{
    TestRoot root;
    User::sharedUser()->setVornUser(false);
    User::sharedUser()->setUserName(QStringLiteral("rsync-ann"));
    DedupHooks hooks;
    RemoteViewController controller;
    controller.setHooks(&hooks);
    RestorePage page(&controller);
    auto *snapshots = page.findChild<QAbstractButton *>(QStringLiteral("mSnapshotsSwitch"));
    ASSERT_TRUE(snapshots);
    QDir().mkpath(QFileInfo(Paths::standardize(HVLocalizedString("snapShotStatusDetails"))).path());
    EXPECT_EQ(snapshots->toolTip(), "Historical view of your backed up files and folders");
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        HVUtility::SetSnapShotStatusTo(on, QStringLiteral("rsync-ann"));
        page.hide();
        page.show();
        QApplication::processEvents();
        EXPECT_TRUE(snapshots->isVisible());
        EXPECT_EQ(snapshots->isChecked(), on);
        EXPECT_EQ(snapshots->property("imageName").toString(), on ? "hv_ico_snapshots02" : "hv_ico_snapshots01");
        EXPECT_EQ(snapshots->icon().pixmap(32).toImage(), RestorePage::snapshotsImage(on).pixmap(32).toImage());
    }
    EXPECT_NE(RestorePage::snapshotsImage(true).pixmap(32).toImage(), RestorePage::snapshotsImage(false).pixmap(32).toImage());
    page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/restore-classic-snapshots-switch.png"));
    User::sharedUser()->setUserName(QString());
    User::sharedUser()->setVornUser(true);
}
