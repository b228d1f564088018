// Server listing collections, snapshot helpers and the output-line field
// extractors of HVUtility.
#include "TestRoot.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/SVSupportFileManager.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/User.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

#include <gtest/gtest.h>

namespace {

// HVUtility keeps the last collected listing in state that outlives a single test, so it is
// cleared on both sides of each case. Without the reset, isRemoteDirectory and remoteFileSize
// could answer from entries that an earlier test collected.
class ListingsTest : public ::testing::Test {
protected:
    void SetUp() override { HVUtility::resetServerListingState(); }
    void TearDown() override { HVUtility::resetServerListingState(); }
    // The preference files and property lists used here are written below this root.
    TestRoot mRoot;
};

TEST_F(ListingsTest, ClassicReply)
{
    EXPECT_FALSE(HVUtility::isRemoteDirectory("/a"));
    HVUtility::setRemoteDirectoryState("directory", "/a");
    EXPECT_FALSE(HVUtility::isRemoteDirectory("/a")); // nothing is kept before a collection
    // Fields are split by "|" between the "//" marks, and "||" closes a record. Five pieces go in
    // and two come out: "three" has too few fields, filelist.ldb is left out although its record
    // is complete, and the last piece has no record form. Mode 40755 marks a directory and 100644
    // a plain file.
    const QString reply = "x//docs|4096|Mon Jan 05 10:00:00 2015|40755//||"
                          "x//a.txt|12|Mon Jan 05 10:00:00 2015|100644//||"
                          "x//three|1|2//||"
                          "x//filelist.ldb|1|t|100644//||"
                          "no record here||";
    HVUtility::collectServerFiles(reply, "u");
    const QVariantList files = HVUtility::collectedServerFiles();
    ASSERT_EQ(files.size(), 2);
    // The entry is named without a leading slash, while the lookups below take the full path
    // "/docs".
    EXPECT_EQ(files[0].toMap().value("filePath"), "docs");
    EXPECT_TRUE(HVUtility::isRemoteDirectory("/docs"));
    EXPECT_FALSE(HVUtility::isRemoteDirectory("/a.txt"));
    EXPECT_EQ(HVUtility::remoteFileSize("/a.txt"), "12");
    // parseOutput returns its own list with other key names, such as FileType "D" or "F", but must
    // keep and drop the same records as the collection.
    const QVariantList parsed = HVUtility::parseOutput(reply);
    ASSERT_EQ(parsed.size(), 2);
    EXPECT_EQ(parsed[0].toMap().value("FileType"), "D");
    EXPECT_EQ(parsed[1].toMap().value("FileType"), "F");
}

// Who decides whether ".profile" is listed: the application, the
// account's entry in its defaults file once that file exists; the daemon
// and the monitor, the top-level key of their own preference files (the
// daemon never a user's file).
TEST_F(ListingsTest, HiddenEntriesFollowEachProgramsOwnSetting)
{
    const QString reply = "x//.profile|10|Mon Jan 05 10:00:00 2015|100644//||x//docs|4096|Mon Jan 05 10:00:00 2015|40755//||"
                          "x//filelist.ldb|1|t|100644//";
    // The blank at the end of the key is part of it; both preference files and the account entry
    // are written with this exact spelling.
    const QVariantMap yes{{"ShowHiddenFilesKey ", true}}, no{{"ShowHiddenFilesKey ", false}};
    User::sharedUser()->setUserName("ann@example.com");
    // A path depends on the program kind, so the kind is set and the key table reset before the
    // path is asked for. The three paths are taken up front because the loop needs all of them
    // whatever kind a case runs as.
    const auto pathAs = [](ProgramKind kind, const std::function<QString()> &path) {
        Program::setKind(kind);
        SettingsKeyTable::reset();
        return path();
    };
    const auto appDefaults = [] {
        return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::AppDefaultSettings);
    };
    const auto own = [](const char *key) {
        return [key] { return Paths::standardize(HVLocalizedString(QString::fromLatin1(key))); };
    };
    const QString defaults = pathAs(ProgramKind::Application, appDefaults);
    const QString daemonPrefs = pathAs(ProgramKind::Daemon, own("DeamonPreferencePath"));
    const QString monitorPrefs = pathAs(ProgramKind::Monitor, own("MonitorPreferenceFile"));
    // The loop deletes and rewrites these files, so the test stops here unless all three lie
    // inside the test root.
    ASSERT_TRUE(defaults.startsWith(mRoot.path() + '/') && daemonPrefs.startsWith(mRoot.path() + '/')
                && monitorPrefs.startsWith(mRoot.path() + '/'));
    // An invalid QVariant means that no file is written, while an empty map is still valid and
    // means a file that lacks the account. The two differ for the application: with no file
    // ".profile" is listed, with a file that lacks the account it is not.
    struct Case {
        const char *what;
        ProgramKind kind;
        QVariant inDefaults;   // the account's entry of the application's defaults (invalid: no file)
        QVariant inOwn;        // the program's own preference file (invalid: no file)
        bool listed;
    } cases[] = {
        {"application, no defaults file yet", ProgramKind::Application, {}, {}, true},
        {"application, the account's entry off", ProgramKind::Application, no, {}, false},
        {"application, a file without the account", ProgramKind::Application, QVariantMap(), {}, false},
        {"application, the account's entry on", ProgramKind::Application, yes, {}, true},
        {"application, its monitor's key is not its", ProgramKind::Application, no, yes, false},
        {"daemon, nothing set", ProgramKind::Daemon, {}, {}, false},
        {"daemon, a user's defaults on", ProgramKind::Daemon, yes, {}, false},
        {"daemon, its own key on", ProgramKind::Daemon, {}, yes, true},
        {"daemon, its own key off", ProgramKind::Daemon, yes, no, false},
        {"daemon, the key under an account is not its own",
         ProgramKind::Daemon, {}, QVariantMap{{"ann@example.com", yes}}, false},
        {"monitor, nothing set", ProgramKind::Monitor, yes, {}, false},
        {"monitor, its own key on", ProgramKind::Monitor, {}, yes, true},
        {"monitor, its own key as text", ProgramKind::Monitor, {}, QVariantMap{{"ShowHiddenFilesKey ", "YES"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with none of the three files, so that nothing written for the previous
        // row can decide this one.
        for (const QString &f : {defaults, daemonPrefs, monitorPrefs})
            QFile::remove(f);
        if (c.inDefaults.isValid()) {
            // Another account is always switched on in the defaults file. A lookup that took any
            // entry instead of the current account's would then list ".profile" in the rows that
            // expect it hidden.
            QVariantMap file{{"other@example.com", yes}};
            if (!c.inDefaults.toMap().isEmpty())
                file.insert("ann@example.com", c.inDefaults);
            QDir().mkpath(QFileInfo(defaults).path());
            ASSERT_TRUE(PropertyList::writeFile(defaults, file));
        }
        // Every kind but the daemon gets the monitor's file here. For the application row with a
        // value in inOwn this plants the key in the monitor's preferences, to show that the
        // application does not read it.
        const QString ownFile = c.kind == ProgramKind::Daemon ? daemonPrefs : monitorPrefs;
        if (c.inOwn.isValid()) {
            QDir().mkpath(QFileInfo(ownFile).path());
            ASSERT_TRUE(PropertyList::writeFile(c.kind == ProgramKind::Application ? monitorPrefs : ownFile, c.inOwn.toMap()));
        }
        // The kind is switched only after the files are in place, and the table is reset again so
        // that the parse below looks up its keys for this program.
        Program::setKind(c.kind);
        SettingsKeyTable::reset();
        QStringList names;
        // The names are gathered in reply order, so the comparison also checks that ".profile"
        // stays ahead of "docs".
        for (const QVariant &e : HVUtility::parseOutput(reply))
            names << e.toMap().value("FileName").toString();
        EXPECT_EQ(names, c.listed ? QStringList({".profile", "docs"}) : QStringList({"docs"}));
        // The collecting route has to apply the same hidden-file rule as parseOutput: two entries
        // when listed, otherwise one. filelist.ldb is never counted.
        HVUtility::collectServerFiles(reply, "ann@example.com");
        EXPECT_EQ(HVUtility::collectedServerFiles().size(), c.listed ? 2 : 1);
    }
    // The fixture resets only the listing state, so the program kind, key table and shared user
    // are put back here.
    Program::setKind(ProgramKind::Daemon);
    SettingsKeyTable::reset();
    User::sharedUser()->resetToDefaults();
}

TEST_F(ListingsTest, RsyncStyleLines)
{
    // These lines are read by column. Ten characters of mode, two blanks, ten digits, a blank,
    // nineteen characters of date and a blank make 43, so the name starts at column 43 and its 17
    // letters bring the line to 60.
    const QString line60 = QStringLiteral("-rw-r--r--  1234567890 2015/06/01 10:20:30 ") + QString(17, 'n');
    ASSERT_EQ(line60.size(), 60);
    const QString list = mRoot.file("/list.plist");
    // Four lines give two entries. The 43 dashes end where a name would start, and ".hidden" is a
    // dot entry. Its size runs straight into the date, which only fixed columns can separate.
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantList{QString(43, '-'), line60,
                                                           QStringLiteral("drwxr-xr-x         40962015/06/01 10:20:30 .hidden"),
                                                           QStringLiteral("x/BackUp_nightly.2_2015\" more")}));
    // This overload reads its lines from a property list file instead of taking the reply text
    // itself.
    HVUtility::collectServerFiles("/", list, false);
    const QVariantList files = HVUtility::collectedServerFiles();
    ASSERT_EQ(files.size(), 2);
    const QVariantMap file = files[0].toMap();
    EXPECT_EQ(file.value("filePath"), QString(17, 'n'));
    // The size keeps its column padding: twelve characters for a ten-digit number.
    EXPECT_EQ(file.value("fileSize").toString().size(), 12);
    EXPECT_EQ(file.value("fileModificationDate"), "2015/06/01 10:20:30");
    // A snapshot line has no columns; the name runs from after the slash up to the quote, and the
    // entry counts as a directory.
    EXPECT_EQ(files[1].toMap().value("filePath"), "BackUp_nightly.2_2015");
    EXPECT_TRUE(HVUtility::isRemoteDirectory("/BackUp_nightly.2_2015"));
}

TEST_F(ListingsTest, StorageServiceLines)
{
    // The path is the fifth bracketed field and may itself contain "]". The second line has only
    // four fields and is dropped. For the requested folder "/", an entry is named by the first
    // path component, so "/home/a]b.txt" gives "home".
    const QVariantList records = HVUtility::collectVornServerFiles(
        "/", "[-rw][10][3][2015/06/01 10:20:30][/home/a]b.txt]\n[d][0][1][t]x\n[drw][0][1][2015/06/01 10:20:30][/Docs/x]\n");
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].toMap().value("filePath"), "home");
    EXPECT_EQ(records[0].toMap().value("Version"), "3");
    EXPECT_EQ(records[1].toMap().value("filePath"), "Docs");
    EXPECT_TRUE(HVUtility::isRemoteDirectory("/Docs"));
}

TEST_F(ListingsTest, Snapshots)
{
    // The version is the text between the dot and the underscore after it, here "3"; a name
    // without the snapshot form gives an empty string.
    EXPECT_EQ(HVUtility::snapshotVersion("BackUp_nightly.3_2015"), "3");
    EXPECT_EQ(HVUtility::snapshotVersion("plain"), "");
    // The first element is the snapshot version and the second is the path with the snapshot
    // folder cut off. A path outside a snapshot comes back whole with an empty version.
    EXPECT_EQ(HVUtility::parentFolderAndFilePath("/BackUp_nightly.2_x/Users/a.txt"), QStringList({"2", "/Users/a.txt"}));
    EXPECT_EQ(HVUtility::parentFolderAndFilePath("/Users/a.txt"), QStringList({"", "/Users/a.txt"}));
    auto records = [](const QStringList &names) {
        QVariantList list;
        for (const QString &n : names)
            list << QVariantMap{{"filePath", n}};
        return list;
    };
    QVariantList macs = records({"a", "b_MAC", "c", "d_MAC"});
    // Names ending in "_MAC" move to the front, and both groups keep their own order.
    EXPECT_EQ(HVUtility::sortMacFoldersInSnapshots(macs), records({"b_MAC", "d_MAC", "a", "c"}));
    QVariantList mixed = records({"a", "x_MAC", "BackUp_nightly.1_1", "b"});
    // This one reorders the list it is given: the snapshot folder first, then the "_MAC" entry,
    // then the rest in their old order.
    HVUtility::moveSnapshotFoldersToTop(mixed);
    EXPECT_EQ(mixed, records({"BackUp_nightly.1_1", "x_MAC", "a", "b"}));
}

TEST_F(ListingsTest, OutputLineFields)
{
    // The "?" marks show which outputs the parser really writes and which it leaves alone.
    QString size = "?", path = "?", date = "?", v1 = "?", perm = "?", v2 = "?";
    // The outputs are not in the order of the fields in the line. The fifth field, "0", reaches
    // none of them, v2 stays as it was, and the path runs to the last bracket, so its inner "]"
    // survives.
    HVUtility::parsedEntriesForOutputInfoSearch("[-rw][1024][3][2015/06/01 10:20:30][0][/a/b].txt]", &size, &path, &date,
                                                &v1, &perm, &v2, true);
    EXPECT_EQ(perm, "-rw");
    EXPECT_EQ(size, "1024");
    EXPECT_EQ(v1, "3");
    EXPECT_EQ(date, "2015/06/01 10:20:30");
    EXPECT_EQ(path, "/a/b].txt");
    EXPECT_EQ(v2, "?");
    // One variable stands for all six outputs, so a single write to any of them would show. Three
    // fields are too few, and nothing is written.
    QString untouched = "?";
    HVUtility::parsedEntriesForOutputInfoSearch("[a][b][c]d", &untouched, &untouched, &untouched, &untouched,
                                                &untouched, &untouched, true);
    EXPECT_EQ(untouched, "?");
    QString blankSize, blankPath, blankDate;
    // Without the last argument the line is split at blanks. The double blank before "12" counts
    // as one separator, but the path, from the fifth field on, keeps its own double blank.
    HVUtility::parsedEntriesForOutputInfoSearch("f  12 2015/06/01 x my  file.txt", &blankSize, &blankPath, &blankDate);
    EXPECT_EQ(blankSize, "12");
    EXPECT_EQ(blankPath, "my  file.txt");
    QString infoSize, infoPath;
    // The size is the second field and the path is everything from the fifth, inner blanks
    // included.
    HVUtility::parsedEntriesForInfo("a 5 c d e  f", &infoSize, &infoPath);
    EXPECT_EQ(infoSize, "5");
    EXPECT_EQ(infoPath, "e  f");

    const ProgramKind previous = Program::kind();
    Program::setKind(ProgramKind::Daemon);
    // In the daemon the name runs from the first opening bracket to the last closing one, marks
    // included; quotes work the same way.
    EXPECT_EQ(HVUtility::getVornOutFileName("a [b] c [d] e"), "[b] c [d]");
    EXPECT_EQ(HVUtility::getVornOutFileName("x \"q\" y"), "\"q\"");
    EXPECT_EQ(HVUtility::getFileName("none"), "");
    Program::setKind(ProgramKind::Application);
    EXPECT_EQ(HVUtility::getVornOutFileName("no slash here"), "");
    // In the application the name starts at the first slash instead. The blank inside the folder
    // name is kept and the trailing word is cut off.
    EXPECT_EQ(HVUtility::getVornOutFileName("IOERROR /Users/a b/c.txt failed"), "/Users/a b/c.txt");
    Program::setKind(previous);
}

} // namespace
