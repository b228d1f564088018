// The restore-set table without its widgets: the menu rules, removal of
// some or all rows, the properties text; and the folder sizes' argument
// numbering and their answers' codes.
#include "ArchiveCleanupRecreate.h"
#include "FolderSizeRuns.h"
#include "RemoteViewController.h"
#include "RestoreSetFiles.h"
#include "RestoreSetTable.h"
#include "RestoresetViewController.h"

#include "ScriptedAlertAsker.h"
#include "interface/TablesAndCells.h"
#include "TestRoot.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "AppHookGoldenFrames.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class RestoreSetTableTest : public ::testing::Test {
protected:
    void SetUp() override { User::sharedUser()->setUserName(QStringLiteral("ann@example.com")); }
    void TearDown() override { User::sharedUser()->setUserName(QString()); }

    void writeSet(const QVariantMap &set)
    {
        const RestoreSetSource online = RestoreSetSource::current(false, false);
        QDir().mkpath(QFileInfo(online.setFile).path());
        ASSERT_TRUE(PropertyList::writeFile(online.setFile, set));
        view.updateRestoreSet();
    }

    TestRoot root;
    RemoteViewController view;
};

} // namespace

TEST_F(RestoreSetTableTest, MenuRulesFollowTheSelection)
{
    RestoresetViewController table(&view);
    using S = RestoresetViewController::MenuState;
    const auto same = [](S a, S b) { return a.getInfo == b.getInfo && a.remove == b.remove && a.removeAll == b.removeAll; };
    // An empty set: the placeholder, and every entry disabled.
    EXPECT_TRUE(table.placeholderShown());
    EXPECT_TRUE(same(table.menuState({}, -1), S{false, false, false}));
    writeSet({{"home/a.txt", true}, {"home/docs", false}});
    EXPECT_FALSE(table.placeholderShown());
    EXPECT_EQ(table.rows().size(), 2);
    EXPECT_TRUE(same(table.menuState({}, -1), S{false, false, true}));
    EXPECT_TRUE(same(table.menuState({0}, 0), S{true, true, true}));
    // Two rows selected: no Get Info.
    EXPECT_TRUE(same(table.menuState({0, 1}, 1), S{false, true, true}));
}

TEST_F(RestoreSetTableTest, RemovingEveryRowClearsTheWholeSelection)
{
    writeSet({{"home/a.txt", true}, {"home/docs", false}});
    RestoresetViewController table(&view);
    EXPECT_EQ(table.deleteIndexes({}), "");
    EXPECT_EQ(table.deleteIndexes({1, 0, 7}), table.rows().at(1) + "\n" + table.rows().at(0));
    table.doNotDeleteSelectedItems();
    EXPECT_EQ(table.rows().size(), 2);
    table.deleteIndexes({0, 1});
    table.deleteChosenItems();
    EXPECT_TRUE(table.rows().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(RestoreSetSource::current(false, false).setFile));

    // Remove all asks first; No keeps the set.
    writeSet({{"home/a.txt", true}});
    ScriptedAlertAsker asker;
    asker.answers = {0, 1};
    table.setAsker(&asker);
    table.deleteAllItems();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, "Are you sure you want to remove all item(s) from restore set ?");
    EXPECT_EQ(table.rows().size(), 1);
    table.deleteAllItems();
    EXPECT_TRUE(table.rows().isEmpty());
}

TEST(RestoreSetProperties, TextsOfFilesAndFolders)
{
    struct Case {
        QVariantMap properties;
        QString path, text;
    } cases[] = {
        {{{"FileSize", "2048 bytes"}, {"ModificationTime", "2026/03/04 05:06:07"}},
         "/home/a.txt",
         "Size of 'a.txt' is " + HVUtility::formatedFileSizeAsString(2048) + "\nDate Modified: 03/04/2026 05:06:07\n"},
        // A folder with its creation time, count and modification time:
        // each date under its own name.
        {{{"FileSize", "10"}, {"FileCount", "3"}, {"CreationTime", "2025/12/31 23:59:58"},
          {"ModificationTime", "2026/01/02 03:04:05"}},
         "/home/docs/",
         "Size of 'docs' is " + HVUtility::formatedFileSizeAsString(10)
             + "\nContains: 3 files\nDate Created: 12/31/2025 23:59:58\nDate Modified: 01/02/2026 03:04:05\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RestoresetViewController::propertiesText(c.properties, c.path), c.text) << qPrintable(c.path);
}

// The local drive's answers in their own words (two blanks before "is");
// a failed answer puts the folder-size failure on the message line, which
// is cleared later unless a newer message took its place.
TEST(RestoreSetProperties, TheLocalDrivesAnswersAndItsFailure)
{
    struct Case {
        QVariantMap output;
        QString path, text;
    } cases[] = {
        {{{"fileSize", "-2"}}, "/a.txt", "Your account is under maintenance. Try later."},
        {{{"fileSize", "-1"}}, "/a.txt", "Unable to retrieve the file size at this moment. Try again later. "},
        {{{"fileSize", "4096"}, {"FileCount", "1234"}, {"Status", "Success"}},
         "/home/docs/",
         "Size of folder 'docs'  is " + HVUtility::formatedFileSizeAsString(4096) + "\nContains: 1,234 files"},
        {{{"fileSize", "2048"}, {"lastModifiedDate", "03/04/2026 05:06:07"}},
         "/home/a.txt",
         "Size of file 'a.txt'  is " + HVUtility::formatedFileSizeAsString(2048) + "\nDate Modified: 03/04/2026 05:06:07"},
        {{{"fileSize", "3"}}, "/home/a.txt", "Size of file 'a.txt'  is " + HVUtility::formatedFileSizeAsString(3000) + "."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RestoresetViewController::localInfoText(c.output, c.path), c.text) << qPrintable(c.text);

    TestRoot root;
    RemoteViewController view;
    RestoresetViewController table(&view);
    table.messageClearMs = 0;
    table.FolderSizeCalculationDidFinishSuccessfully(nullptr, {{"Status", "Failure"}});
    EXPECT_EQ(view.statusLine(), "Unable to fetch folder size. Try later.");
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.statusLine().isEmpty());
    table.FolderSizeCalculationDidFailWithError("no catalogue", nullptr);
    view.showStatus("Restoring...");
    QCoreApplication::processEvents();
    EXPECT_EQ(view.statusLine(), "Restoring...");
}

// Rows of one name are told apart by the folders above them, as far up as
// it takes; a name of its own stays bare.
TEST(RestoreSetNames, SameNamesShowTheFoldersThatTellThemApart)
{
    struct Case {
        QStringList paths, shown;
    } cases[] = {
        {{"/home/u/Documents/plan.txt", "/home/u/Projects/plan.txt", "/home/u/notes.md"},
         {"Documents/plan.txt", "Projects/plan.txt", "notes.md"}},
        // The same parent name: the folder above that tells them apart.
        {{"/a/x/docs/plan.txt", "/b/x/docs/plan.txt", "/a/x/docs/other.txt"},
         {"a/x/docs/plan.txt", "b/x/docs/plan.txt", "other.txt"}},
        // A folder and a file of the same name; one path at the top.
        {{"/srv/data/", "/home/u/data", "/"}, {"srv/data", "u/data", "/"}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RestoresetViewController::shownNames(c.paths), c.shown) << qPrintable(c.paths.join(", "));
}

TEST(FolderSizeAnswers, CodesTakeTheirRoutes)
{
    using R = FolderSizeRuns::Route;
    struct Case {
        QVariantMap output;
        QString text;
        R route;
    } cases[] = {
        {{{"fileSize", "-1"}}, "Unable to retrieve the file size at this moment. Try again later. ", R::None},
        {{{"fileSize", "-2"}}, "Your account is under maintenance. Try later.", R::None},
        {{{"fileSize", "-3"}}, "", R::LogOut},
        {{{"fileSize", "-4"}}, "", R::AdoptDevice},
        {{{"fileSize", "-5"}}, "", R::EncryptionKey},
        {{{"fileSize", "4096"}, {"FileCount", "1234"}},
         "Folder Size: " + HVUtility::formatedFileSizeAsString(4096) + "\nFile Count: 1,234", R::None},
        // Kilobytes without a count.
        {{{"fileSize", "2048"}}, "Folder Size: " + HVUtility::formatedFileSizeAsString(2048 * 1000), R::None},
    };
    for (const Case &c : cases) {
        R route = R::None;
        EXPECT_EQ(FolderSizeRuns::resultText(c.output, &route), c.text) << qPrintable(c.output.value("fileSize").toString());
        EXPECT_EQ(route, c.route);
    }
}

// Two sizes one after the other take argument files 0 and 1; the folder
// goes once both ended, and the numbering starts again.
TEST_F(RestoreSetTableTest, ArgumentFilesAreNumberedAndTheFolderGoesAfterTheLast)
{
    FolderSizeRuns runs;
    QList<VornFolderSizeController *> made;
    runs.setControllerFactory([&] {
        auto c = std::make_unique<VornFolderSizeController>();
        made << c.get();
        return c;
    });
    int routed = 0;
    runs.setRoutes({[&] { ++routed; }, {}, [] {}});
    runs.getFolderSize("home/docs");
    EXPECT_EQ(runs.nextIndex(), 1);
    runs.getFolderSize("/home/pics");
    EXPECT_EQ(runs.nextIndex(), 2);
    EXPECT_EQ(runs.running(), 2);
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made.at(0)->filePath(), "/home/docs");
    EXPECT_TRUE(QFileInfo(FolderSizeRuns::argumentFolder()).isDir());
    // Whatever the utility answers, both end.
    QElapsedTimer t;
    t.start();
    while (runs.running() > 0 && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(runs.running(), 0);
    EXPECT_EQ(runs.nextIndex(), 0);
    EXPECT_FALSE(QFileInfo::exists(FolderSizeRuns::argumentFolder()));
}

// A failed size shows its message, which is cleared a while later.
TEST_F(RestoreSetTableTest, AFailedSizeClearsItsMessageLater)
{
    FolderSizeRuns runs;
    runs.messageClearMs = 50;
    VornFolderSizeController *made = nullptr;
    runs.setControllerFactory([&] {
        auto c = std::make_unique<VornFolderSizeController>();
        made = c.get();
        return c;
    });
    QStringList messages;
    QObject::connect(&runs, &FolderSizeRuns::message, [&](const QString &text) { messages << text; });
    runs.getFolderSize("/home/docs");
    ASSERT_TRUE(made);
    messages.clear();
    runs.FolderSizeCalculationDidFailWithError("no answer", made);
    EXPECT_EQ(messages, QStringList{"Unable to fetch folder size. Try later."});
    QElapsedTimer t;
    t.start();
    while (messages.size() < 2 && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(messages, (QStringList{"Unable to fetch folder size. Try later.", QString()}));
}

// The table's widgets: Delete on two selected rows opens the panel with
// their paths; its Delete button takes them out of the set.
TEST_F(RestoreSetTableTest, TheDeleteKeyOpensThePanelThatRemovesTheRows)
{
    writeSet({{"home/a.txt", true}, {"home/b.txt", true}, {"home/docs", false}});
    DraggableListWidget list;
    for (const QString &f : view.restoreSet().restoreFiles())
        new QListWidgetItem(f, &list);
    auto *table = new RestoreSetTable(&list, &view);
    list.resize(300, 200);
    list.show();
    list.item(0)->setSelected(true);
    list.item(2)->setSelected(true);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(&list, &del);
    QDialog *panel = list.window()->findChild<QDialog *>(QStringLiteral("mFileListingPanel"));
    if (!panel)
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("mFileListingPanel"))
                panel = qobject_cast<QDialog *>(w);
    ASSERT_NE(panel, nullptr);
    const QStringList rows = view.restoreSet().restoreFiles();
    auto *text = panel->findChild<QPlainTextEdit *>(QStringLiteral("theTextView"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), rows.at(0) + "\n" + rows.at(2));
    panel->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/restore-set-removal-panel.png"));
    panel->findChild<QPushButton *>(QStringLiteral("mDeleteSelectedFiles"))->click();
    EXPECT_EQ(table->controller()->pendingRemoval(), "");
    // The row left stays in the set.
    EXPECT_EQ(view.restoreSet().restoreFiles(), QStringList{rows.at(1)});
}

// The rebuild of the daemon's cleanup database: offered only while the
// marker asks for it; the marker is cleared before the one message.
TEST_F(RestoreSetTableTest, TheCleanupDatabaseRebuildClearsItsMarkerThenAsks)
{
    struct Hooks : RestoreTabHooks {
        QString userName() const override { return QStringLiteral("ann@example.com"); }
        bool isDedupServer() const override { return false; }
        QString consoleUserName() const override { return QStringLiteral("ann"); }
        QString mpcName() const override { return QStringLiteral("desk"); }
        bool sendMessage(const ChannelRecord &record) override
        {
            EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
            const QString type = clientRecordType(record);
            const QVariantMap data = clientRecordData(record);
            sent << std::make_pair(type, data);
            return true;
        }
        QList<std::pair<QString, QVariantMap>> sent;
        void logOutOnAccountCancel() override {}
        void showEncryptionVerificationFailed() override {}
    } hooks;
    const QString marker = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::ArchiveCleanupRecreateDBDetails);
    EXPECT_FALSE(ArchiveCleanupRecreate::offered());
    QDir().mkpath(QFileInfo(marker).path());
    ASSERT_TRUE(PropertyList::writeFile(marker, QVariantMap{{"ShouldRecreateDB", true}}));
    EXPECT_TRUE(ArchiveCleanupRecreate::offered());
    ASSERT_TRUE(ArchiveCleanupRecreate::request(&hooks));
    EXPECT_FALSE(ArchiveCleanupRecreate::offered());
    ASSERT_EQ(hooks.sent.size(), 1);
    EXPECT_EQ(hooks.sent.first().first, "RecreateArchiveCleanupDB");
    EXPECT_EQ(hooks.sent.first().second,
              (QVariantMap{{"ProfileName", "ann"}, {"UserName", "ann@example.com"}, {"isDedup", false}, {"MPCName", "desk"}}));
    EXPECT_FALSE(ArchiveCleanupRecreate::message("ann", "u", true, "desk").toData().toMap().contains("MPCName"));
}

// Get Info leaves the menu while the local source is a Wi-Fi drive (the
// destination drive the Wi-Fi drive file names), and only then.
TEST_F(RestoreSetTableTest, GetInfoLeavesTheMenuWhileAWifiDriveIsTheLocalSource)
{
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    const QString drive = root.makeDir(QStringLiteral("/media/ann/Den"));
    const QString destination = files->pathForApplicationFile(AppFileCode::DestinationDrivePath);
    const QString wifi = files->pathForApplicationFile(AppFileCode::WifrAruzoPath);
    ASSERT_FALSE(destination.isEmpty());
    ASSERT_FALSE(wifi.isEmpty());
    QDir().mkpath(QFileInfo(destination).path());
    QDir().mkpath(QFileInfo(wifi).path());
    QFile text(destination);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(drive.toUtf8());
    text.close();
    writeSet({{"home/a.txt", true}});
    RestoresetViewController table(&view);
    view.setLocalSource(true, drive);
    EXPECT_TRUE(table.menuState({0}, 0).getInfoShown) << "a plain drive";
    ASSERT_TRUE(PropertyList::writeFile(wifi, QVariantMap{{"WifrAruzo", QStringList{"Den"}}, {"WifiName", "Home"}}));
    EXPECT_FALSE(table.menuState({0}, 0).getInfoShown) << "the Wi-Fi drive";
    view.setLocalSource(false, QString());
    EXPECT_TRUE(table.menuState({0}, 0).getInfoShown) << "the account";
    QFile::remove(wifi);
    QFile::remove(destination);
}

// The running restore's pause and resume from its panel reach the core
// restore the daemon runs, whoever started it, as the stop does: a core
// request of the restore's kind with action 1 or 2, and no older-path frame
// (which no restore there could take).
TEST_F(RestoreSetTableTest, ThePanelsPauseAndResumeGoToTheDaemonsCoreRestore)
{
    struct Hooks : RestoreTabHooks {
        QString userName() const override { return QStringLiteral("a@example.com"); }
        QString consoleUserName() const override { return QStringLiteral("alice"); }
        QString mpcName() const override { return QStringLiteral("Alice's box"); }
        bool sendMessage(const ChannelRecord &record) override
        {
            older << clientRecordType(record);
            return true;
        }
        QStringList older;
        void logOutOnAccountCancel() override {}
        void showEncryptionVerificationFailed() override {}
    } hooks;
    RemoteViewController controller;
    controller.setHooks(&hooks);
    QList<QVariantMap> sent;
    controller.setSender([&](const CoreOperationRequest &r) {
        sent << r.toMap();
        return true;
    });
    controller.setMIsLocalDiskRestore(true);
    controller.pauseProcess();
    controller.setMIsLocalDiskRestore(false);
    controller.pauseProcess();
    controller.resumeProcess();
    EXPECT_TRUE(hooks.older.isEmpty()) << hooks.older.join(u',').toStdString();
    ASSERT_EQ(sent.size(), 3);
    const int expected[][2] = {{3, 1}, {2, 1}, {2, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent.at(i).value("operationType").toInt(), expected[i][0]) << i;
        EXPECT_EQ(sent.at(i).value("actionType").toInt(), expected[i][1]) << i;
    }
}

// Get Info of a pulled drive's item asks nothing of its catalogue: the
// user hears that the drive is gone.
TEST_F(RestoreSetTableTest, GetInfoOfAPulledDrivesItemSaysItWasEjected)
{
    struct Asker : AlertAsker {
        void ask(const QString &message, const QString &, const QString &, const QString &, const QString &, Answered) override
        {
            messages << message;
        }
        void askReverse(const QString &message, const QString &, const QString &, const QString &, Answered) override
        {
            messages << message;
        }
        QStringList messages;
    } asker;
    const QString volume = root.path() + "/media/pulled";
    view.setLocalSource(true, volume);
    const RestoreSetSource local = RestoreSetSource::current(true, false, volume);
    QDir().mkpath(QFileInfo(local.setFile).path());
    ASSERT_TRUE(PropertyList::writeFile(local.setFile, QVariantMap{{volume, QVariantMap{{"docs/a.txt", true}}}}));
    view.updateRestoreSet();
    ASSERT_EQ(view.restoreSet().restoreFiles(), QStringList{"docs/a.txt"});
    RestoresetViewController table(&view);
    table.setAsker(&asker);
    int made = 0;
    table.setInfoControllerFactory([&made] {
        ++made;
        return std::make_unique<VornGetInfoController>();
    });
    table.getInfo(0);
    EXPECT_EQ(asker.messages, QStringList{"Unable to proceed as destination volume ejected."});
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(table.infoRunning());
}
