// The backup store of a mounted volume ("Backups.backupdb" at its top)
// ticked and unticked in the Backup tab's tree, in the program Solvane run
// as "nobody" beside the real daemon: the account's list of picked stores
// follows each save of the selection window, and the Settings tab's
// advanced section, on screen, shows the pick at once.
#include "AppProgramEndToEnd.h"
#include "TmpfsDrive.h"

#include "platform/PropertyList.h"

#include <sys/stat.h>

namespace {

class BackupStoresEndToEnd : public SolvaneProgramFixture {
protected:
    void TearDown() override
    {
        stopProgram();
        if (mDrive)
            mDrive->pull();
        SolvaneProgramFixture::TearDown();
    }
    QString seen() const { return driverLines().join(u'\n'); }
    // Sends a command and waits for its own answer (a new line, not one an
    // earlier command left).
    QString answer(const QString &line, const QString &lead, int timeoutMs = 20000)
    {
        const int before = int(driverLines().filter(lead).size());
        command(line);
        return waitForLine(lead, timeoutMs, before + 1);
    }

    // Mounts the user's drive with a backup store (and a plain folder
    // beside it) at its top and signs in; false when no tmpfs can be
    // mounted. mVolume and mStore are the paths as the kernel names them.
    bool signInWithStoreDrive()
    {
        mDrive = std::make_unique<TmpfsDrive>(mRoot->file(QStringLiteral("/media/nobody/Archive")), kNobody, mGid);
        if (!mDrive->mounted)
            return false;
        mVolume = QFileInfo(mDrive->path).canonicalFilePath();
        mStore = mVolume + QStringLiteral("/Backups.backupdb");
        EXPECT_TRUE(QDir().mkpath(mStore + QStringLiteral("/Desk/2026-12-30-101500")));
        // A folder left unticked keeps the volume itself out of the set.
        EXPECT_TRUE(QDir().mkpath(mVolume + QStringLiteral("/Other")));
        EXPECT_TRUE(QDir().mkpath(mVolume + QStringLiteral("/Keep")));
        chownAll(mVolume, kNobody, mGid);
        chownAll(mHome, kNobody, mGid);
        ::chmod(QFile::encodeName(mHome).constData(), 0700);
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        EXPECT_TRUE(waitForSignIn()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
        return true;
    }
    QString storeList() const { return mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/TimeMachineBackupset.plist"); }

    std::unique_ptr<TmpfsDrive> mDrive;
    QString mVolume;
    QString mStore;
};

} // namespace

TEST_F(BackupStoresEndToEnd, TickingAStoreInTheTreePicksItInTheAdvancedSettings)
{
    // A drive of the user's own with a backup store at its top.
    mDrive = std::make_unique<TmpfsDrive>(mRoot->file(QStringLiteral("/media/nobody/Archive")), kNobody, mGid);
    if (!mDrive->mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // As the kernel's table names it: the canonical path.
    const QString volume = QFileInfo(mDrive->path).canonicalFilePath();
    const QString store = volume + QStringLiteral("/Backups.backupdb");
    ASSERT_TRUE(QDir().mkpath(store + QStringLiteral("/Desk/2026-12-30-101500")));
    chownAll(store, kNobody, mGid);
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    const QString list = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/TimeMachineBackupset.plist");
    // The sign-in's save of the settings leaves the list empty.
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(list); }, 20000));
    EXPECT_EQ(PropertyList::readFile(list).toStringList(), QStringList());

    // The Settings tab's advanced section on screen: the store, not picked.
    command("select 4");
    ASSERT_TRUE(waitFor([&] { return driverLines().contains("selected 4") || driverLines().contains("no row 4"); }, 20000));
    if (!driverLines().contains("selected 4"))
        ASSERT_EQ(answer("select 3", "selected "), "selected 3") << qPrintable(seen());
    ASSERT_EQ(answer("click settingsTab4", "clicked "), "clicked settingsTab4") << qPrintable(seen());
    EXPECT_EQ(answer("ticks timeMachineStores", "ticks "), "ticks timeMachineStores Time Machine backup=no");

    // The table: the tick the tree gets, the list it leaves saved, and what
    // the advanced section then shows without being opened again.
    const struct {
        const char *ticked;
        QStringList saved;
        const char *shown;
    } steps[] = {
        {"checked", {store}, "Time Machine backup=yes"},
        {"state 0", {}, "Time Machine backup=no"},
    };
    const QString row = QStringLiteral("/:volumes/Archive/Backups.backupdb");
    for (const auto &step : steps) {
        SCOPED_TRACE(step.ticked);
        EXPECT_EQ(answer("tick " + row, "ticked ", 60000), "ticked " + row + ' ' + step.ticked) << qPrintable(seen());
        EXPECT_TRUE(waitFor([&] { return PropertyList::readFile(list).toStringList() == step.saved && QFileInfo::exists(list); },
                            20000))
            << qPrintable(PropertyList::readFile(list).toStringList().join(", ")) << qPrintable(programTrace().right(2000));
        EXPECT_EQ(ownerOf(list), kNobody);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(list).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const QString expected = QStringLiteral("ticks timeMachineStores ") + step.shown;
        EXPECT_TRUE(waitFor([&] { return answer("ticks timeMachineStores", "ticks ") == expected; }, 20000))
            << qPrintable(seen());
        if (step.saved.size() == 1) {
            ASSERT_FALSE(answer("shot settings-backup-stores.png", "saved ").isEmpty());
            keepScreenshot("settings-backup-stores.png", "settings-backup-stores.png");
        }
    }
    stopProgram();
}

TEST_F(BackupStoresEndToEnd, RemovingRowsFromTheBackupSetListDropsTheirStores)
{
    if (!signInWithStoreDrive())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_FALSE(HasFailure());
    const QString list = storeList();
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(list); }, 20000));
    // The Settings tab's advanced section on screen, as above.
    command("select 4");
    ASSERT_TRUE(waitFor([&] { return driverLines().contains("selected 4") || driverLines().contains("no row 4"); }, 20000));
    if (!driverLines().contains("selected 4"))
        ASSERT_EQ(answer("select 3", "selected "), "selected 3") << qPrintable(seen());
    ASSERT_EQ(answer("click settingsTab4", "clicked "), "clicked settingsTab4") << qPrintable(seen());

    const QString row = QStringLiteral("/:volumes/Archive");
    const auto tick = [&](const QString &what, const char *state) {
        EXPECT_EQ(answer("tick " + row + what, "ticked ", 60000), "ticked " + row + what + ' ' + state) << qPrintable(seen());
    };
    const auto listIs = [&](const QStringList &expected) {
        return waitFor([&] { return QFileInfo::exists(list) && PropertyList::readFile(list).toStringList() == expected; }, 20000);
    };

    // Each step: what is ticked first, then the menu's removal (the driver
    // answers its question with Remove or Yes), then the list of stores.
    const struct {
        const char *name;
        QStringList ticks;
        QString removedRow;
        const char *item;
        QStringList left;
    } steps[] = {
        // A plain folder's row leaves the picked store alone.
        {"plain row", {"/Backups.backupdb", "/Other"}, mVolume + "/Other", "Remove selected from backup set", {mStore}},
        {"store row", {}, mStore, "Remove selected from backup set", {}},
        // The volume's row holds the store ticked before it.
        {"volume row", {"/Backups.backupdb", ""}, mVolume, "Remove selected from backup set", {}},
        // "Remove all" is offered with a row chosen, as every item of the menu.
        {"whole set", {"/Backups.backupdb", "/Other"}, mVolume + "/Other", "Remove all from backup set", {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        for (const QString &what : step.ticks)
            tick(what, "checked");
        if (step.ticks.contains("/Backups.backupdb"))
            ASSERT_TRUE(listIs({mStore})) << qPrintable(PropertyList::readFile(list).toStringList().join(", "));
        // The list shows the row once the set's save reached it.
        const bool wholeSet = QLatin1String(step.item) == QLatin1String("Remove all from backup set");
        ASSERT_TRUE(waitFor([&] { return answer("srows", "srows ").section(u' ', 1).split(u'|').contains(step.removedRow); },
                                30000))
                << qPrintable(seen());
        const int alerts = int(driverLines().filter(QRegularExpression("^alert ")).size());
        EXPECT_EQ(answer("smenu " + step.removedRow + '|' + step.item, "picked "), QStringLiteral("picked ") + step.item)
            << qPrintable(seen());
        // The question came and was answered; the removal follows the answer.
        EXPECT_FALSE(waitForLine("alert ", 60000, alerts + 1).isEmpty()) << qPrintable(seen());
        // The row has left the list (every row, for the whole set).
        EXPECT_TRUE(waitFor([&] {
            const QStringList rows = answer("srows", "srows ").section(u' ', 1).split(u'|', Qt::SkipEmptyParts);
            return wholeSet ? rows.isEmpty() : !rows.contains(step.removedRow);
        }, 60000)) << qPrintable(seen());
        EXPECT_TRUE(listIs(step.left)) << qPrintable(PropertyList::readFile(list).toStringList().join(", "))
                                       << qPrintable(programTrace().right(2000));
        // The advanced section heard the change.
        const QString shown = step.left.isEmpty() ? "Time Machine backup=no" : "Time Machine backup=yes";
        EXPECT_TRUE(waitFor([&] { return answer("ticks timeMachineStores", "ticks ").endsWith(shown); }, 20000))
            << qPrintable(seen());
    }
    stopProgram();
}
