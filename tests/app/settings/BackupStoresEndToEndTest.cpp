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

    std::unique_ptr<TmpfsDrive> mDrive;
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
