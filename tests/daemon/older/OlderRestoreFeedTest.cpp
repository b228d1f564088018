// How an older-path restore names what it fetches: the version suffixes of
// folder-version and single-version restores, the list lines of searched
// folders, the lists themselves, and the texts of failed searches.
#include "older/OlderEngineLists.h"
#include "older/OlderRestoreFeed.h"

#include <gtest/gtest.h>

namespace {

namespace Feed = OlderRestoreFeed;

TEST(OlderRestoreFeed, FolderVersionSuffixesCountBackFromTheCurrentVersionWithinOneTo29)
{
    struct Case {
        qint64 current;
        int folderVersion;
        QString suffix;
    };
    const QList<Case> cases{
        {5, 0, ""},            // the folder as it is now
        {5, 5, ""},            // a difference of 0
        {5, 4, "_HVVER001"},   // the lowest difference
        {12, 3, "_HVVER009"},  // last with two zeros
        {13, 3, "_HVVER010"},  // first with one zero
        {32, 3, "_HVVER029"},  // the highest difference
        {33, 3, ""},           // 30: beyond what is kept
        {2, 5, ""},            // negative
    };
    for (const Case &c : cases)
        EXPECT_EQ(Feed::folderVersionSuffix(c.current, c.folderVersion), c.suffix)
            << c.current << " " << c.folderVersion;
    EXPECT_EQ(Feed::versionSuffix(0), "");
    EXPECT_EQ(Feed::versionSuffix(30), "");
}

TEST(OlderRestoreFeed, AVersionLineCarriesTheVersionInThreeDigitsOrMore)
{
    EXPECT_EQ(Feed::versionLine("/a/b.txt", 7), "/a/b.txt_HVVER007");
    EXPECT_EQ(Feed::versionLine("/a/b.txt", 9), "/a/b.txt_HVVER009");
    EXPECT_EQ(Feed::versionLine("/a/b.txt", 10), "/a/b.txt_HVVER010");
    EXPECT_EQ(Feed::versionLine("/a/b.txt", 99), "/a/b.txt_HVVER099");
    EXPECT_EQ(Feed::versionLine("/a/b.txt", 100), "/a/b.txt_HVVER100");
    EXPECT_EQ(Feed::versionLine("/a/b.txt", 123), "/a/b.txt_HVVER123");
}

TEST(OlderRestoreFeed, FoundFilesAreNamedBelowTheFoldersParentSoTheFolderKeepsItsName)
{
    auto entry = [](const QString &name, qint64 version = 1) {
        return QVariantMap{{"FileName", name}, {"VersionInfo", version}};
    };
    EXPECT_EQ(Feed::parentOf("/m/docs/sub"), "/m/docs");
    EXPECT_EQ(Feed::parentOf("/top"), "/");
    EXPECT_EQ(Feed::lineBelowParent("/m/docs/sub", entry("/m/docs/sub/deeper/d e.txt"), 0), "sub/deeper/d e.txt");
    EXPECT_EQ(Feed::lineBelowParent("/top", entry("/top/x"), 0), "top/x");
    // A storage account's line keeps the slash below the folder's name.
    EXPECT_EQ(Feed::lineBelowParent("/m/docs/sub", entry("/m/docs/sub/c.txt"), 0, false, true), "sub//c.txt");
    EXPECT_EQ(Feed::lineBelowParent("/top", entry("/top/x"), 0, false, true), "top//x");
    EXPECT_EQ(Feed::lineBelowParent("/m/docs", entry("/m/docs/a.txt", 4), 2, false, true), "docs//a.txt_HVVER002");
    // Folders are neither listed nor counted; entries outside the folder
    // (a sibling sharing its name's start) are not fetched.
    EXPECT_EQ(Feed::lineBelowParent("/m/docs/sub", entry("/m/docs/sub/deeper/"), 0), std::nullopt);
    EXPECT_EQ(Feed::lineBelowParent("/m/docs/sub", entry("/m/docs/subway/x"), 0), std::nullopt);
    EXPECT_EQ(Feed::lineBelowParent("/", entry("/x"), 0), std::nullopt);
    // A folder version asks each file for its own older version.
    EXPECT_EQ(Feed::lineBelowParent("/m/docs", entry("/m/docs/a.txt", 4), 2), "docs/a.txt_HVVER002");
    EXPECT_EQ(Feed::lineBelowParent("/m/docs", entry("/m/docs/a.txt", 1), 2), "docs/a.txt");
    // A snapshot names the version each file held then as the daemon's
    // own snapshot restores name it: "_HVVER00" and the number.
    EXPECT_EQ(Feed::lineBelowParent("/m/docs", entry("/m/docs/a.txt", 3), 0, true), "docs/a.txt_HVVER003");
    EXPECT_EQ(Feed::lineBelowParent("/m/docs", entry("/m/docs/a.txt", 12), 0, true), "docs/a.txt_HVVER0012");
    // Any version a snapshot holds, not only the last 29.
    EXPECT_EQ(Feed::lineBelowParent("/m/docs", entry("/m/docs/a.txt", 45), 0, true), "docs/a.txt_HVVER0045");
}

TEST(OlderRestoreFeed, ListsUnderARootStartWithItAndAnEngineWithNothingGetsNoList)
{
    OlderEngineLists one(950);
    const QList<OlderEngineLists::List> single = one.dealRestoreUnder("/m/docs", {"sub/c.txt"});
    ASSERT_EQ(single.size(), 1);
    EXPECT_EQ(single.at(0).lines, (QStringList{"/m/docs", "sub/c.txt"}));

    // Two paths a list: full lists go out as they fill, both engines' rests
    // at the end, the numbering continuing over groups.
    OlderEngineLists small(2);
    const QList<OlderEngineLists::List> dealt = small.dealRestoreUnder("/r", {"1", "2", "3", "4", "5"});
    ASSERT_EQ(dealt.size(), 3);
    EXPECT_EQ(dealt.at(0).lines, (QStringList{"/r", "1", "3"}));
    EXPECT_EQ(dealt.at(0).engine, 1);
    EXPECT_EQ(dealt.at(1).lines, (QStringList{"/r", "2", "4"}));
    EXPECT_EQ(dealt.at(1).engine, 2);
    EXPECT_EQ(dealt.at(2).lines, (QStringList{"/r", "5"}));
    EXPECT_EQ(dealt.at(2).engine, 1);
    // Chosen files below the root marker: one file gives engine 1 the
    // marker and the file, engine 2 the marker alone.
    const QString marker = OlderEngineLists::restoreRootMarker();
    const QList<OlderEngineLists::List> next = small.dealRestore({marker, "/a"});
    ASSERT_EQ(next.size(), 2);
    EXPECT_EQ(next.at(0).number, 3);
    EXPECT_EQ(next.at(0).lines, (QStringList{marker, "/a"}));
    EXPECT_EQ(next.at(1).lines, QStringList{marker});
    EXPECT_EQ(next.at(1).engine, 2);
    EXPECT_EQ(small.filesListed(), 6);
}

// Chosen files of a classic restore: a run of one folder's files is one
// group below that folder, named by their names; a snapshot's copy is a
// group of its own.
TEST(OlderRestoreFeed, ChosenFilesAreGroupedByTheirFolder)
{
    const auto groups = OlderRestoreFeed::chosenFilesByFolder(
        {"/Desk/a/x", "/Desk/a/y", "/Desk/b/z", "/top", "/Desk/a/w", "/BackUp_nightly.3_Mon/a/s", "/BackUp_nightly.3_Mon/a/t"});
    QStringList seen;
    for (const OlderRestoreFeed::ChosenGroup &g : groups)
        seen << g.root + ": " + g.names.join(',');
    EXPECT_EQ(seen, QStringList({"/Desk/a: x,y", "/Desk/b: z", "/: top", "/Desk/a: w", "/BackUp_nightly.3_Mon/a: s",
                                 "/BackUp_nightly.3_Mon/a: t"}));
}

TEST(OlderRestoreFeed, FailedSearchesEndWithTheirFixedTexts)
{
    const QList<QPair<QString, QString>> cases{
        {"svvorn error: account has been blocked", "Account has been blocked"},
        {"svvorn error: Account Has Been Blocked", "svvorn error: Account Has Been Blocked"}, // exact case only
        {"svvorn error: Invalid Device ID", "Invalid device id"},
        {"svvorn error: failed to get the device information", "Invalid device id"},
        {"svvorn error: device is deleted/removed.", "device is deleted/removed"},
        {"svvorn error: Encryption verification failed", "encryption verification failed"},
        {"svvorn error: PASSWORD MISMATCH", "password mismatch"},
        {"svvorn error: unauthorized user", "Unable to continue the restore operation. Reason : Unexpected error. "},
        {"svvorn error: Connection Timed Out", "Unable to continue the restore operation. Reason : Unable to connect to server."},
        {"svvorn error: [home/x] : Path not Found\n", "svvorn error: [home/x] : Path not Found"},
    };
    for (const auto &[error, text] : cases) {
        EXPECT_EQ(Feed::searchFailureText(error), text) << error.toStdString();
        // Only the known causes end the whole restore; any other costs its folder.
        EXPECT_EQ(Feed::restoreEndingSearchFailure(error).has_value(), text != error.trimmed()) << error.toStdString();
    }
}

} // namespace
