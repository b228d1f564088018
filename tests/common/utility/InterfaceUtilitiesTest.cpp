// The display-free interface helpers: titles, window centring, the
// desktop's bookmarks and the folder icon.
#include "TestRoot.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class InterfaceUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A table an earlier test loaded names other paths: the built-in
        // one is the program's.
        SettingsKeyTable::reset();
        Program::setKind(ProgramKind::Application);
    }
    void TearDown() override { Program::setKind(ProgramKind::Daemon); }
    QString setting(const char *key) const { return Paths::standardize(HVLocalizedString(QString::fromLatin1(key))); }
    QString read(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    TestRoot mRoot;
};

TEST_F(InterfaceUtilitiesTest, TitlesAndTooltips)
{
    EXPECT_EQ(HVUtility::buttonTitle(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"), 10), QStringLiteral("abcdefghij..."));
    EXPECT_EQ(HVUtility::buttonTitle(QStringLiteral("short"), 10), QStringLiteral("short"));
    EXPECT_EQ(HVUtility::buttonToolTip(QStringLiteral("Move")), QStringLiteral("Move"));
    Program::setKind(ProgramKind::Monitor);
    EXPECT_EQ(HVUtility::buttonToolTip(QStringLiteral("Move")),
              QStringLiteral("Contents of the current Cirrane folder will be moved to the new location "));
    EXPECT_EQ(HVUtility::backgroundColorForButtons(), 0xff0071bcu);
}

TEST_F(InterfaceUtilitiesTest, WindowCentredOnTheSavedMainWindow)
{
    const QString prefs = setting("ApplicationPreferenceFile");
    // Written in the test's own root, never where the program runs.
    ASSERT_TRUE(prefs.startsWith(mRoot.path() + u'/')) << prefs.toStdString();
    EXPECT_EQ(HVUtility::centerFrameForWindow(QSize(400, 200)), QRect());
    QDir().mkpath(QFileInfo(prefs).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{QStringLiteral("NSWindow Frame MainWindow"),
                                                            QStringLiteral("0 0 1000 800 0 0 1920 1080 ")}}));
    EXPECT_EQ(HVUtility::centerFrameForWindow(QSize(400, 200)), QRect(300, 300, 400, 200));
    ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{QStringLiteral("NSWindow Frame MainWindow"), QStringLiteral("0 0 1000")}}));
    EXPECT_EQ(HVUtility::centerFrameForWindow(QSize(400, 200)), QRect());
}

TEST_F(InterfaceUtilitiesTest, SyncFolderLeavesTheBookmarks)
{
    const QString bookmarks = setting("SideBarBookmarksFile");
    QDir().mkpath(QFileInfo(bookmarks).absolutePath());
    QFile f(bookmarks);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("file:///home/pat/Documents\nfile:///home/pat/SolvaneSync\nfile:///home/pat/Sync%20Old SolvaneSync\n"
            "file:///home/pat/SolvaneSync%202 Photos\n");
    f.close();
    HVUtility::removeFolderFromSideBar();
    EXPECT_EQ(read(bookmarks), QStringLiteral("file:///home/pat/Documents\nfile:///home/pat/SolvaneSync%202 Photos\n"));
}

TEST_F(InterfaceUtilitiesTest, CustomFolderIconIsReplacedNotAdded)
{
    const QString folder = mRoot.makeDir(QStringLiteral("/home/pat/SolvaneSync"));
    const QString first = mRoot.writeFile(QStringLiteral("/icons/first.png"), "png");
    const QString second = mRoot.writeFile(QStringLiteral("/icons/second.png"), "png");
    mRoot.writeFile(QStringLiteral("/home/pat/SolvaneSync/.directory"), "[Desktop Entry]\nIcon=/old.png\nComment=kept\n");
    // gio records what it was asked to set.
    const QString gio = mRoot.writeFile(QStringLiteral("/usr/bin/gio"),
                                        "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$SOLVANE_ROOT/gio-calls\"; echo >> \"$SOLVANE_ROOT/gio-calls\"\n");
    ::chmod(QFile::encodeName(gio).constData(), 0755);

    EXPECT_TRUE(HVUtility::setAsCustomIconForDirectory(folder, first));
    HVUtility::setIcon(second, folder);
    EXPECT_EQ(read(folder + QStringLiteral("/.directory")),
              QStringLiteral("[Desktop Entry]\nIcon=%1\nComment=kept\n").arg(second));
    EXPECT_EQ(read(mRoot.file(QStringLiteral("/gio-calls"))),
              QStringLiteral("set|%1|metadata::custom-icon|file://%2|\nset|%1|metadata::custom-icon|file://%3|\n")
                  .arg(folder, first, second));
    EXPECT_FALSE(HVUtility::setAsCustomIconForDirectory(folder + QStringLiteral("/missing"), first));
    EXPECT_FALSE(HVUtility::setAsCustomIconForDirectory(folder, mRoot.file(QStringLiteral("/icons/none.png"))));
}

} // namespace
