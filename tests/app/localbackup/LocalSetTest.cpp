// The local set's files through the selection window (Save, Cancel, the
// close button) and the pane's list of it (sizes, missing items, pruning,
// removal).
#include "TestRoot.h"

#include "DestinationVolumes.h"
#include "LocalBackupViewController.h"
#include "LocalPaneRecorder.h"
#include "LocalSetActions.h"
#include "ScriptedAlertAsker.h"
#include "LocalSelectionWindowController.h"
#include "LocalSetListModel.h"
#include "platform/PropertyList.h"
#include "utility/BackupSetSizeFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

class LocalSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString acct = root.makeDir(QStringLiteral("/acct"));
        files = {acct + "/LocalBackupset.plist", acct + "/TempLocalBackupset.plist", acct + "/LocalBackupsetSize.plist",
                 acct + "/NewLocalBackupsetSize.plist", acct + "/LocalBackupsetSizeFlag.txt"};
        docs = root.makeDir(QStringLiteral("/home/alice/docs"));
        photos = root.makeDir(QStringLiteral("/home/alice/photos"));
        note = root.writeFile(QStringLiteral("/home/alice/note.txt"), "x");
    }

    TestRoot root;
    LocalSetFiles files;
    LocalPaneRecorder hooks;
    QString docs, photos, note;
};

TEST_F(LocalSetTest, SaveKeepsTheChoiceAndTellsTheDaemonWhenTheSizesChange)
{
    ASSERT_TRUE(files.saveSelection({docs}, hooks.userName()));
    PropertyList::writeFile(files.sizes, QVariantMap{{docs, QStringLiteral("2048")}});
    LocalSelectionWindowController window(files, &hooks);
    int reread = 0;
    window.setChanged = [&] { ++reread; };

    window.open();
    EXPECT_EQ(contentOf(files.tempList), contentOf(files.list));
    ASSERT_TRUE(window.save({docs, photos}));
    EXPECT_FALSE(QFile::exists(files.tempList));
    EXPECT_EQ(files.readList(), (QStringList{docs, photos}));
    // Sizes kept for what stays, "--" for what is new; the daemon asked.
    EXPECT_EQ(files.readSizes(), (QVariantMap{{docs, QStringLiteral("2048")}, {photos, QStringLiteral("--")}}));
    EXPECT_EQ(contentOf(files.sizeFlag), QByteArray("alice@example.com"));
    ASSERT_EQ(hooks.types(), QStringList{"BackupSetChanged"});
    EXPECT_EQ(hooks.sent.at(0).second, (QVariantMap{{"Profile", "alice"}, {"UserName", "alice@example.com"},
                                                    {"ChangeType", "Local"}}));
    EXPECT_EQ(hooks.updates, QStringList{"LocalBackupSet"});
    EXPECT_EQ(reread, 1);

    // The same choice again: nothing for the daemon to size.
    window.open();
    ASSERT_TRUE(window.save({docs, photos}));
    EXPECT_EQ(hooks.sent.size(), 1);
    EXPECT_EQ(hooks.updates.size(), 2);
}

// The size table and its status table as the daemon reads them: a volume
// root shows its used space at once, a size found earlier stays, a new
// path waits as "--"; the status table gets each new path with the size
// table's text and keeps what the daemon wrote for the others; a write the
// disk refuses is tried again a second later.
TEST_F(LocalSetTest, SaveWritesTheSizeTablesAsTheOnlineSetsAndTriesAgain)
{
    PropertyList::writeFile(files.sizes, QVariantMap{{docs, QStringLiteral("2048")}});
    const QVariantMap daemonRecord{{"fileCount", 2}, {"fileSize", 2048}, {"fileStatus", true}};
    PropertyList::writeFile(files.statuses, QVariantMap{{docs, daemonRecord}, {photos, daemonRecord}});
    BackupSetSizeFiles writer;
    writer.volumeUsedSpace = [](const QString &) { return QStringLiteral("4096"); };
    int refused = 2;
    QList<int> waits;
    writer.sleepMs = [&](int ms) { waits << ms; };
    const auto write = writer.storage.writePlist;
    writer.storage.writePlist = [&](const QString &path, const QVariant &value) {
        return path == files.sizes && refused-- > 0 ? false : write(path, value);
    };

    ASSERT_TRUE(files.saveSelection({"/", docs, note}, hooks.userName(), writer));
    EXPECT_EQ(PropertyList::readDictionary(files.sizes),
              (QVariantMap{{"/", "4096"}, {docs, "2048"}, {note, "--"}}));
    EXPECT_EQ(PropertyList::readDictionary(files.statuses),
              (QVariantMap{{"/", "4096"}, {docs, daemonRecord}, {note, "--"}}));
    EXPECT_EQ(waits, (QList<int>{1000, 1000}));
    EXPECT_EQ(contentOf(files.sizeFlag), hooks.userName().toUtf8());
}

TEST_F(LocalSetTest, CancelAndCloseLeaveTheListAsItWas)
{
    ASSERT_TRUE(files.saveSelection({docs, note}, hooks.userName()));
    const QByteArray before = contentOf(files.list);
    LocalSelectionWindowController window(files, &hooks);

    window.open();
    ASSERT_TRUE(files.saveSelection({photos}, hooks.userName()));   // the tree writes as items are ticked
    window.cancel();
    EXPECT_EQ(contentOf(files.list), before);
    EXPECT_FALSE(QFile::exists(files.tempList));
    EXPECT_EQ(hooks.updates, QStringList{"LocalBackupSet"});

    window.open();
    ASSERT_TRUE(files.saveSelection({}, hooks.userName()));
    window.close();
    EXPECT_EQ(contentOf(files.list), before);
    EXPECT_EQ(hooks.updates.size(), 1);   // the close button sends nothing
    EXPECT_TRUE(hooks.sent.isEmpty());

    // No list when the window opened: none after Cancel.
    QFile::remove(files.list);
    window.open();
    ASSERT_TRUE(files.saveSelection({photos}, hooks.userName()));
    window.cancel();
    EXPECT_FALSE(QFile::exists(files.list));
}

// The kept copy cannot be read back by the user (a copy would fail half
// way); putting it back still leaves the list exactly as it was.
TEST_F(LocalSetTest, CancelPutsTheListBackWhereACopyWouldFail)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as nobody";
    constexpr uid_t kNobody = 65534;
    ASSERT_TRUE(files.saveSelection({docs, note}, hooks.userName()));
    const QByteArray before = contentOf(files.list);
    LocalSelectionWindowController window(files, &hooks);
    window.open();
    ASSERT_TRUE(files.saveSelection({photos}, hooks.userName()));
    const QString acct = root.file(QStringLiteral("/acct"));
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0711), 0);
    for (const QString &p : {acct, files.list, files.tempList, files.sizes, files.statuses, files.sizeFlag})
        ASSERT_EQ(::chown(QFile::encodeName(p).constData(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(files.tempList).constData(), 0), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        window.cancel();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contentOf(files.list), before);
    EXPECT_FALSE(QFile::exists(files.tempList));
}

TEST_F(LocalSetTest, TheListShowsSizedItemsMarksMissingOnesAndPrunesTheSizes)
{
    const QString gone = root.file(QStringLiteral("/home/alice/gone"));
    ASSERT_TRUE(files.saveSelection({docs, photos, note, gone}, hooks.userName()));
    PropertyList::writeFile(files.sizes, QVariantMap{{docs, "1500"}, {note, "--"}, {gone, "700"},
                                                     {root.file("/home/alice/old"), "9"}});
    PropertyList::writeFile(files.statuses, QVariantMap{{docs, QVariantMap{{"fileStatus", true}}}});
    QStringList traced;
    LocalSetListModel model(files, &hooks);
    model.trace = [&](const QString &line) { traced << line; };

    model.refresh();
    using Row = LocalSetListModel::Row;
    // Each item present carries its modification date; a missing one none.
    QList<Row> listed = model.rows();
    for (Row &row : listed) {
        const QFileInfo info(row.path);
        EXPECT_EQ(row.modificationDate,
                  info.exists() ? info.lastModified().toString("MM/dd/yyyy HH:mm:ss") : QString()) << qPrintable(row.path);
        row.modificationDate.clear();
    }
    // photos is not sized yet: not listed; the item no longer in the set
    // leaves the size table.
    EXPECT_EQ(listed, (QList<Row>{{docs, "1.50 KB", true, false, true},
                                        {gone, "File/Folder is missing", false, true, true},
                                        {note, "--", false, false, true}}));
    EXPECT_EQ(model.totalText(), QStringLiteral("Total Size: 1.50 KB"));
    EXPECT_EQ(files.readSizes().keys(), (QStringList{docs, gone, note}));
    model.refresh(true);
    EXPECT_EQ(traced, QStringList{"FILE_MISSING_LOCAL:Set FileUpdateFlag"});

    // Removing the missing item makes the set whole again (logged once);
    // the daemon hears of it.
    model.remove({gone});
    EXPECT_EQ(traced, (QStringList{"FILE_MISSING_LOCAL:Set FileUpdateFlag", "FILE_MISSING_LOCAL:Reset FileUpdateFlag"}));
    EXPECT_EQ(model.rows().size(), 3);   // photos now sized "--" by the save
    EXPECT_EQ(hooks.types(), QStringList{"BackupSetChanged"});
    EXPECT_EQ(hooks.updates, QStringList{"LocalBackupSet"});

    // Sizes the daemon wrote since the last reading (a run's end measured
    // the set again) are read by the timer's refresh, however late its
    // tick; a size table unchanged since then is skipped.
    PropertyList::writeFile(files.sizes, QVariantMap{{docs, "3000"}, {note, "--"}});
    const QDateTime written = QDateTime::currentDateTime().addSecs(-60);
    const auto stamp = [&](const QDateTime &when) {
        QFile sizes(files.sizes);
        ASSERT_TRUE(sizes.open(QIODevice::ReadWrite));
        ASSERT_TRUE(sizes.setFileTime(when, QFileDevice::FileModificationTime));
    };
    stamp(written);
    model.refresh(true);
    EXPECT_EQ(model.rows().at(0).sizeText, QStringLiteral("3.00 KB"));
    PropertyList::writeFile(files.sizes, QVariantMap{{docs, "5000"}, {note, "--"}});
    stamp(written);   // as if unchanged since the last reading
    model.refresh(true);
    EXPECT_EQ(model.rows().at(0).sizeText, QStringLiteral("3.00 KB"));
    model.refresh();
    EXPECT_EQ(model.rows().at(0).sizeText, QStringLiteral("5.00 KB"));

    model.removeAll();
    EXPECT_TRUE(model.isEmpty());
    EXPECT_TRUE(files.readList().isEmpty());
    EXPECT_EQ(files.readSizes(), QVariantMap{});
    EXPECT_EQ(hooks.types(), (QStringList{"BackupSetChanged", "BackupSetChanged"}));
}

// The table's Remove, Remove All and drops: each edit with its answer, a
// running backup refusing with its alert, a lock refusing silently.
TEST_F(LocalSetTest, TheTableEditsTheSetOnlyWhenNoRunAndNoLockHoldsIt)
{
    enum Edit { RemoveDocs, RemoveAll, Drop };
    struct Case {
        const char *name;
        Edit edit;
        int answer;
        bool running, locked;
        QStringList after;      // in terms of d(ocs), p(hotos), n(ote)
        bool asked, inProgress, changed;
        // "BackupSetChanged" messages: choosing rows for removal sends one
        // before the question, whatever its answer; a change one more.
        int told;
    };
    const Case cases[] = {
        {"remove, Delete", RemoveDocs, 1, false, false, {"p"}, true, false, true, 2},
        {"remove, Cancel", RemoveDocs, 0, false, false, {"d", "p"}, true, false, false, 1},
        {"remove, closed", RemoveDocs, AlertAsker::NoAnswer, false, false, {"d", "p"}, true, false, false, 1},
        {"remove all, Yes", RemoveAll, 1, false, false, {}, true, false, true, 1},
        {"remove all, No", RemoveAll, 0, false, false, {"d", "p"}, true, false, false, 0},
        {"remove while running", RemoveDocs, 1, true, false, {"d", "p"}, false, true, false, 0},
        {"remove all while running", RemoveAll, 1, true, false, {"d", "p"}, false, true, false, 0},
        {"remove while locked", RemoveDocs, 1, false, true, {"d", "p"}, false, false, false, 0},
        {"remove all while locked", RemoveAll, 1, false, true, {"d", "p"}, false, false, false, 0},
        {"drop", Drop, 1, false, false, {"d", "p", "n"}, false, false, true, 1},
        {"drop while running", Drop, 1, true, false, {"d", "p"}, false, false, false, 0},
        {"drop while locked", Drop, 1, false, true, {"d", "p"}, false, false, false, 0},
    };
    const QMap<QString, QString> named{{"d", docs}, {"p", photos}, {"n", note}};
    for (const Case &c : cases) {
        ASSERT_TRUE(files.saveSelection({docs, photos}, hooks.userName()));
        PropertyList::writeFile(files.sizes, QVariantMap{{docs, QStringLiteral("10")}, {photos, QStringLiteral("20")}});
        LocalPaneRecorder recorder;
        recorder.setLocalSetLocked(c.locked);
        DestinationVolumes volumes{DestinationVolumes::Files{}};
        LocalBackupViewController run(&volumes, files, &recorder);
        run.setMBackupRunning(c.running);
        LocalSetListModel set(files, &recorder);
        set.trace = [](const QString &) {};
        set.refresh();
        ScriptedAlertAsker asker;
        asker.answers = {c.answer};
        LocalSetActions actions(&set, files, &run, &recorder);
        actions.setAsker(&asker);

        EXPECT_EQ(actions.menuEnabled(true), !c.locked) << c.name;
        EXPECT_FALSE(actions.menuEnabled(false)) << c.name;
        bool changed = false;
        if (c.edit == RemoveDocs)
            actions.removeChosen({docs}, [&](bool now) { changed = now; });
        else if (c.edit == RemoveAll)
            actions.removeAll([&](bool now) { changed = now; });
        else   // one new, one listed already, one that is not there
            changed = actions.drop({note, docs + "/", root.file("/home/alice/gone")});
        EXPECT_EQ(changed, c.changed) << c.name;
        QStringList after;
        for (const QString &k : c.after)
            after << named.value(k);
        EXPECT_EQ(files.readList(), after) << c.name;
        EXPECT_EQ(recorder.types(), QStringList(c.told, QStringLiteral("BackupSetChanged"))) << c.name;
        if (c.changed && c.edit != Drop) {
            EXPECT_EQ(set.rows().size(), after.size()) << c.name;
        }
        QStringList messages;
        for (const auto &q : asker.asked)
            messages << q.message;
        if (c.inProgress) {
            EXPECT_EQ(messages, QStringList{LocalSetActions::inProgressText()}) << c.name;
        } else if (c.asked) {
            ASSERT_EQ(messages.size(), 1) << c.name;
            EXPECT_TRUE(c.edit == RemoveDocs ? messages.first().contains(docs)
                                             : messages.first() == LocalSetActions::removeAllQuestion())
                << c.name << " " << messages.first().toStdString();
        } else {
            EXPECT_TRUE(messages.isEmpty()) << c.name;
        }
        // Every answered question tells the remote-management store.
        EXPECT_EQ(recorder.updates, c.asked ? QStringList{"LocalBackupSet"} : QStringList{}) << c.name;
    }
}

} // namespace
