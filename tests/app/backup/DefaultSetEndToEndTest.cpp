// A new account's first sign-in in the program Solvane, run as "nobody"
// with the real daemon and the stand-ins: a few seconds later the online
// set holds the home folder's desktop, music, documents and pictures
// folders (not its videos) and the daemon sizes it; the local set starts
// empty.
#include "AppProgramEndToEnd.h"
#include "utility/HVUtility.h"

class DefaultSetEndToEnd : public SolvaneProgramFixture {
protected:
    int mTexts = 0;
};

TEST_F(DefaultSetEndToEnd, AFirstSignInTicksTheHomeFoldersInTheOnlineSet)
{
    QStringList expected;
    for (const char *name : {"Desktop", "Documents", "Music", "Pictures", "Videos"}) {
        const QString folder = mHome + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(writeNumberedFiles(folder, 3, 1000));
        if (qstrcmp(name, "Videos") != 0)
            expected << folder;
    }
    // Not a default folder: the home stays partly ticked.
    ASSERT_TRUE(writeNumberedFiles(mHome + "/Other", 1, 10));
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << "\n"
                                 << programTrace().right(3000).toStdString();
    // A first sign-in shows the guide over the Backup tab, and it goes
    // by itself a few seconds later.
    EXPECT_TRUE(waitFor([&] { return programTrace().contains("Backup guide hidden"); }, 60000))
        << programTrace().right(3000).toStdString();
    EXPECT_TRUE(programTrace().contains("Backup guide shown"));

    const QString account = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/");
    const auto listOf = [&](const char *file) {
        QStringList set = PropertyList::readFile(account + QLatin1String(file)).toStringList();
        set.sort();
        return set;
    };
    std::sort(expected.begin(), expected.end());
    for (const char *list : {"Backupset.plist"}) {
        EXPECT_TRUE(waitFor([&] { return listOf(list) == expected; }, 60000))
            << list << ": " << listOf(list).join(u' ').toStdString() << "\n"
            << programTrace().right(3000).toStdString();
        EXPECT_EQ(modeOf(account + QLatin1String(list)), mode_t(0600));
        EXPECT_EQ(ownerOf(account + QLatin1String(list)), kNobody);
    }
    EXPECT_TRUE(programTrace().contains("Default backup set ticked (online: YES, local: NO)"));
    EXPECT_EQ(listOf("LocalBackupset.plist"), QStringList{});
    // The daemon sizes every item of the set (3 files of 1000 bytes).
    for (const char *table : {"BackupsetSize.plist"}) {
        const auto sized = [&] {
            const QVariantMap sizes = PropertyList::readDictionary(account + QLatin1String(table));
            if (sizes.size() != expected.size())
                return false;
            for (const QString &p : std::as_const(expected))
                if (sizes.value(p).toString() == QLatin1String("--") || sizes.value(p).toString().isEmpty())
                    return false;
            return true;
        };
        EXPECT_TRUE(waitFor(sized, 90000))
            << table << ": "
            << QJsonDocument(QJsonObject::fromVariantMap(PropertyList::readDictionary(account + QLatin1String(table))))
                   .toJson()
                   .toStdString()
            << daemonTrace().right(3000).toStdString();
    }
    // The list beside the pane shows the four with the daemon's sizes.
    quint64 bytes = 0;
    for (const QVariant &v : PropertyList::readDictionary(account + "BackupsetSize.plist"))
        bytes += v.toString().toULongLong();
    EXPECT_GE(bytes, 4u * 3000u);
    const QString total = "Total Size: " + HVUtility::formatedFileSizeForOutlineView(bytes);
    const auto totalsShown = [&] {
        command("text totalBackupSize");
        return waitForLine("text totalBackupSize", 10000, ++mTexts) == "text totalBackupSize " + total;
    };
    EXPECT_TRUE(waitFor(totalsShown, 60000)) << driverLines().join(u'\n').toStdString();
    // "Change...": a tick saved reaches list 20 and the daemon; a tick
    // cancelled leaves list 20 byte for byte.
    const QString videos = mHome + "/Videos";
    command("click changeBackupset");
    ASSERT_EQ(waitForLine("clicked changeBackupset", 10000), "clicked changeBackupset") << driverLines().join(u'\n').toStdString();
    command("tick " + videos);
    EXPECT_EQ(waitForLine("ticked " + videos, 60000), "ticked " + videos + " checked");
    command("wshot backupsetWindow selection-window.png");
    ASSERT_FALSE(waitForLine("saved selection-window.png", 10000).isEmpty()) << driverLines().join(u'\n').toStdString();
    QStringList withVideos = expected;
    withVideos << videos;
    std::sort(withVideos.begin(), withVideos.end());
    EXPECT_EQ(listOf("Backupset.plist"), expected) << "nothing written before Save";
    command("click backupsetSave");
    EXPECT_TRUE(waitFor([&] { return listOf("Backupset.plist") == withVideos; }, 20000))
        << listOf("Backupset.plist").join(u' ').toStdString() << "\n" << driverLines().join(u'\n').toStdString();
    // The daemon sizes the saved set again: the new folder gets its size.
    EXPECT_TRUE(waitFor([&] {
        const QString size = PropertyList::readDictionary(account + "BackupsetSize.plist").value(videos).toString();
        return !size.isEmpty() && size != "--";
    }, 60000)) << daemonTrace().right(3000).toStdString();
    QFile list(account + "Backupset.plist");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QByteArray saved = list.readAll();
    list.close();
    command("click changeBackupset");
    ASSERT_EQ(waitForLine("clicked changeBackupset", 10000, 2), "clicked changeBackupset");
    command("tick " + mHome + "/Other");
    ASSERT_FALSE(waitForLine("ticked " + mHome + "/Other", 60000).isEmpty());
    command("click backupsetCancel");
    ASSERT_FALSE(waitForLine("clicked backupsetCancel", 10000).isEmpty());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), saved);
    keepScreenshot("selection-window.png", "program-selection-window.png");
    command("shot default-set.png");
    ASSERT_FALSE(waitForLine("saved default-set.png", 10000).isEmpty()) << driverLines().join(u'\n').toStdString();
    keepScreenshot("default-set.png", "program-default-set.png");
}

// A later sign-in whose online list is missing (the first sign-in ended
// before its set was saved, or the list was lost) leaves that tree empty:
// no default the user did not see at a first sign-in is backed up.
TEST_F(DefaultSetEndToEnd, ALaterSignInTicksNoDefaultSetWhereTheListIsMissing)
{
    QStringList expected;
    for (const char *name : {"Desktop", "Documents"}) {
        const QString folder = mHome + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(writeNumberedFiles(folder, 2, 100));
        expected << folder;
    }
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    const QString account = mHome + QStringLiteral("/.local/share/Solvane/Accounts/alice/");
    const auto listOf = [&](const char *file) {
        QStringList set = PropertyList::readFile(account + QLatin1String(file)).toStringList();
        set.sort();
        return set;
    };
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return listOf("Backupset.plist") == expected; }, 60000))
        << programTrace().right(3000).toStdString();
    stopProgram();

    ASSERT_TRUE(QFile::remove(account + "Backupset.plist"));
    ASSERT_TRUE(PropertyList::writeFile(account + "LocalBackupset.plist", QVariantList{}, PropertyList::Format::Xml, 0600));
    ASSERT_TRUE(chownTree(account + "LocalBackupset.plist", kNobody, mGid));
    // Signed in again as the remembered account.
    const QString last = mHome + "/.local/share/Solvane/LastUserLoginDetails.plist";
    QVariantMap remembered = PropertyList::readDictionary(last);
    ASSERT_FALSE(remembered.isEmpty());
    remembered.insert(QStringLiteral("RememberDetails"), 1);
    ASSERT_TRUE(PropertyList::writeFile(last, remembered));
    ASSERT_TRUE(chownTree(last, kNobody, mGid));
    const int ticks = int(programTrace().count("Default backup set ticked ("));
    const int guides = int(programTrace().count("PostLogin hook: displayGuide"));
    startProgram();
    ASSERT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString() << programTrace().right(3000).toStdString();
    // The guide step comes 10 s after the sign-in, past the 5 s at which a
    // first sign-in ticks its default set.
    ASSERT_TRUE(waitFor([&] { return programTrace().count("PostLogin hook: displayGuide") > guides; }, 60000))
        << programTrace().right(3000).toStdString();
    EXPECT_EQ(programTrace().count("Default backup set ticked ("), ticks) << programTrace().right(3000).toStdString();
    // The sign-in's load writes the (empty) list back.
    EXPECT_TRUE(QFileInfo::exists(account + "Backupset.plist"));
    EXPECT_EQ(listOf("Backupset.plist"), QStringList{});
    EXPECT_EQ(listOf("LocalBackupset.plist"), QStringList{});
}
