// The default set of a new account: which home folders it holds (XDG
// names, missing or misplaced folders left out) and when the starter ticks
// it in the two trees (on the timing layer's fake clock).
#include "DefaultBackupSet.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

struct HomeCase {
    const char *name;
    QStringList folders;          // made in the home folder
    QByteArray userDirs;          // ~/.config/user-dirs.dirs, when set
    QStringList expected;         // relative to the home folder
};

class DefaultBackupSetItems : public ::testing::TestWithParam<HomeCase> {};

TEST_P(DefaultBackupSetItems, AreTheExistingDefaultFoldersInOrder)
{
    const HomeCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.path() + QStringLiteral("/home");
    for (const QString &f : c.folders)
        ASSERT_TRUE(QDir().mkpath(home + u'/' + f));
    QDir().mkpath(home);
    if (!c.userDirs.isEmpty()) {
        QDir().mkpath(home + QStringLiteral("/.config"));
        QFile file(home + QStringLiteral("/.config/user-dirs.dirs"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.userDirs);
    }
    QStringList expected;
    for (const QString &e : c.expected)
        expected << home + u'/' + e;
    EXPECT_EQ(DefaultBackupSet::itemsIn(home), expected);
    EXPECT_EQ(DefaultBackupSet::itemsIn(home + u'/'), expected) << "a trailing slash";
}

const QStringList kAll{"Desktop", "Documents", "Music", "Pictures", "Videos"};

INSTANTIATE_TEST_SUITE_P(
    Homes, DefaultBackupSetItems,
    ::testing::Values(
        HomeCase{"AllFive", kAll, {}, {"Desktop", "Music", "Documents", "Pictures"}},
        HomeCase{"NoMusic", {"Desktop", "Documents", "Pictures"}, {}, {"Desktop", "Documents", "Pictures"}},
        HomeCase{"Empty", {}, {}, {}},
        HomeCase{"XdgNames",
                 {"Bureau", "Musique", "Documents", "Images"},
                 "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_MUSIC_DIR=\"$HOME/Musique\"\n"
                 "XDG_PICTURES_DIR=\"$HOME/Images\"\n",
                 {"Bureau", "Musique", "Documents", "Images"}},
        // A folder set to the home itself is switched off; one outside the
        // home is not the user's to default to.
        HomeCase{"OffAndOutside", kAll, "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_MUSIC_DIR=\"/tmp\"\nXDG_PICTURES_DIR=\"$HOME\"\n",
                 {"Documents"}},
        // Two names for one folder give it once.
        HomeCase{"Shared", kAll, "XDG_MUSIC_DIR=\"$HOME/Desktop\"\n", {"Desktop", "Documents", "Pictures"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DefaultBackupSetMerge, KeepsWhatTheUserChoseAndAddsOnlyTheMissing)
{
    EXPECT_EQ(DefaultBackupSet::merged({"/h/a", "/h/Music"}, {"/h/Desktop", "/h/Music"}),
              (QStringList{"/h/a", "/h/Music", "/h/Desktop"}));
    EXPECT_EQ(DefaultBackupSet::merged({}, {}), QStringList{});
}

class DefaultSetStarterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Timing::setClock(&mClock);
        // Another test of this process may have signed a name in; these
        // cases are about the sign-in steps, with no account file to read.
        mSignedIn = SVSupportFileManager::svFileManager()->solvaneUserName();
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral(""));
        mStarter.currentUser = [this] { return mUser; };
        mStarter.homeFolder = [] { return QStringLiteral("/nonexistent-home"); };
        mStarter.tickOnline = [this](const QStringList &) { ++mOnline; };
    }
    void TearDown() override
    {
        SVSupportFileManager::svFileManager()->setSolvaneUserName(mSignedIn);
        Timing::setClock(nullptr);
    }

    QString mSignedIn;
    Timing::FakeClock mClock;
    DefaultSetStarter mStarter;
    QString mUser = QStringLiteral("alice");
    int mOnline = 0;
};

// The online tree only: the local tree of a new account starts empty.
TEST_F(DefaultSetStarterTest, AFirstSignInTicksTheOnlineTreeFiveSecondsLaterOnce)
{
    mStarter.loginStep(QStringLiteral("setTabViewControllerItems"));
    mStarter.loginStep(QStringLiteral("didLoginForFirstTime"));
    mClock.advance(DefaultSetStarter::kDelayMs - 1);
    EXPECT_EQ(mOnline, 0);
    mClock.advance(1);
    EXPECT_EQ(mOnline, 1);
    mClock.advance(60000);
    EXPECT_EQ(mOnline, 1);
}

// A later sign-in leaves both trees as the user left them, a tree without
// a list included; it also ends a first sign-in's wait that was still
// running.
TEST_F(DefaultSetStarterTest, ALaterSignInTicksNothing)
{
    SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("no-lists-yet"));
    ASSERT_FALSE(QFileInfo::exists(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::BackupsetPath)));
    mStarter.loginStep(QStringLiteral("setTabViewControllerItems"));
    EXPECT_FALSE(mStarter.isPending());
    mStarter.loginStep(QStringLiteral("didLoginForFirstTime"));
    mClock.advance(DefaultSetStarter::kDelayMs - 1);
    mStarter.loginStep(QStringLiteral("setTabViewControllerItems"));
    mClock.advance(DefaultSetStarter::kDelayMs * 4);
    EXPECT_EQ(mOnline, 0);
    EXPECT_FALSE(mStarter.isPending());
}

TEST_F(DefaultSetStarterTest, NothingIsTickedForAnAccountThatLeftOrWasCancelled)
{
    mStarter.loginStep(QStringLiteral("setTabViewControllerItems"));
    mStarter.loginStep(QStringLiteral("didLoginForFirstTime"));
    mUser = QStringLiteral("bob");
    mClock.advance(DefaultSetStarter::kDelayMs);
    EXPECT_EQ(mOnline, 0);

    mUser = QStringLiteral("alice");
    mStarter.loginStep(QStringLiteral("setTabViewControllerItems"));
    mStarter.loginStep(QStringLiteral("didLoginForFirstTime"));
    mStarter.cancel();
    mClock.advance(DefaultSetStarter::kDelayMs);
    EXPECT_EQ(mOnline, 0);
}

} // namespace
