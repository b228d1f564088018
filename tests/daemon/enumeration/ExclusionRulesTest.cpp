// The exclusion rules from a real settings file in a private root: a table
// of paths and verdicts for several settings, the Linux lists, links and
// placeholders on disk, and the regex matcher.
#include "enumeration/FolderEnumerator.h"
#include "enumeration/HVRegExpMatcher.h"
#include "enumeration/SolvaneOperationFileExcludeController.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const QString kProfile = QStringLiteral("exprofile");
const QString kUser = QStringLiteral("ex@example.com");
using Variant = SolvaneOperationFileExcludeController::Variant;

class ExclusionRules : public ::testing::Test {
protected:
    void SetUp() override { home = Paths::homeFolder(kProfile); QDir().mkpath(home); }

    // Rules loaded from a settings entry; "~" in keys stands for the home.
    SolvaneOperationFileExcludeController &load(QVariantMap entry, Variant variant = Variant::Standard)
    {
        QVariantMap expanded;
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            if (it.value().typeId() != QMetaType::QVariantMap) {
                expanded.insert(it.key(), it.value());
                continue;
            }
            QVariantMap list;
            const QVariantMap in = it.value().toMap();
            for (auto k = in.begin(); k != in.end(); ++k)
                list.insert(QString(k.key()).replace(u'~', home), k.value());
            expanded.insert(it.key(), list);
        }
        QDir().mkpath(home + "/.local/share/Solvane");
        EXPECT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist", QVariantMap{{kUser, expanded}}));
        rules = std::make_unique<SolvaneOperationFileExcludeController>(variant);
        rules->userName = kUser;
        rules->profileName = kProfile;
        rules->initializeExcludeDictionary();
        return *rules;
    }
    QString h(const QString &p) const { return QString(p).replace(u'~', home); }

    TestRoot root;
    QString home;
    std::unique_ptr<SolvaneOperationFileExcludeController> rules;
};

struct Case {
    const char *path;
    bool excluded;
};

TEST_F(ExclusionRules, UserDefaultAndPartialListsDecideByTheirOwnRules)
{
    QDir().mkpath(h("~/Docs"));
    auto &r = load({{"Default Exclusion", QVariantMap{{"/usr", true}, {"/opt/off", false}, {"/mnt", true}}},
                    {"User specified Exclusion", QVariantMap{{"~/Docs", true}, {"~/notes/file.txt", true}, {"*.*", true}}},
                    {"Partial File Exclusion", QVariantMap{{"scratch", true}, {"a.?.b", 1}, {"skip", false}}}});
    const Case cases[] = {
        {"~/Docs", true},
        {"~/Docs/x.txt", true},
        {"~/Docs2/x.txt", false},          // folder boundary, not a prefix
        {"~/notes/file.txt", true},        // a file entry excludes itself
        {"~/notes/other.txt", false},      // ... not its siblings
        {"/usr", true},
        {"/usr/lib/x", true},
        {"/usrX/bin", false},              // default entries end at a folder boundary too
        {"/opt/off/x", false},             // an unselected default entry takes no part
        {"/mnt", true},
        {"~/SCRATCH/report.doc", true},    // fragments ignore case and cross "/"
        {"~/myscratchdir/x.txt", true},
        {"/x/a.XX.b.txt", true},           // "?" became "*"
        {"/x/skip.txt", false},
        {"*.*", true},                     // "*.*" in the user list is one exact path
        {"/x/y.z", false},
        {"~/.config/x", true},             // hidden items, the flag being absent
        {"~/a\rb", true},                  // a carriage return is never backed up
        {"/x/.previous/y", true},          // fragments added when the list lacks them
        {"/x/Cirrane", true},
        {"~/plain.txt", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(r.isPathExcluded(h(c.path)), c.excluded) << c.path;
    EXPECT_FALSE(r.allExcludeCount);
    EXPECT_FALSE(r.isRootStarInExcludeList);
}

TEST_F(ExclusionRules, LinuxListsKeepHomesAndVolumesAndDropTheSystemsOwnFolders)
{
    auto &r = load({});
    // The system's folders as this installation sees them: under the root.
    EXPECT_TRUE(r.mDefaultDict.contains(root.file("/proc")));
    EXPECT_TRUE(r.mDefaultDict.contains(root.file("/tmp")));
    EXPECT_FALSE(r.mDefaultDict.contains("/tmp"));
    EXPECT_FALSE(r.mDefaultDict.contains(root.file("/home")));
    const QString disk = root.file("/media/" + kProfile + "/Disk");
    const Case cases[] = {
        {"/proc/1/status", true}, {"/sys/kernel", true}, {"/dev/sda", true},  {"/run/user/1000", true},
        {"/home/u/report.odt", false}, {"/home/u/work/a.c", false}, {"~/.cache/x", true}, {"~/.local/share/Trash/files/y", true},
        {"/var/log/syslog", true},
        // Each built-in entry covers itself and what lies inside it, never a
        // sibling whose name begins with it.
        {"/dev", true}, {"/dev/x", true}, {"/usr/bin/x", true}, {"/media/x", true}, {"/tmp", true},
        {"/development/src/a.c", false}, {"/development", false}, {"/library/book.pdf", false},
        {"/usrdata/a", false}, {"/etcd-data/member/snap", false}, {"/binaries/tool", false},
        {"/media-archive/2020/a.jpg", false}, {"/tmpfiles/a", false}, {"/procedures.txt", false},
        {"/swapfile", true}, {"/swapfile2", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(r.isPathExcluded(c.path[0] == '~' ? h(c.path) : root.file(c.path)), c.excluded) << c.path;

    // A default entry never reaches into a volume, and the enumerator's copy
    // excludes the volume folders themselves as soon as a default is on.
    auto &v = load({{"Default Exclusion", QVariantMap{{root.path(), true}}}}, Variant::Enumerator);
    EXPECT_FALSE(v.isPathExcluded(disk + "/a.txt"));
    EXPECT_TRUE(v.isPathExcluded(root.file("/srv/a.txt")));
    EXPECT_TRUE(v.isPathExcluded(root.file("/media/" + kProfile)));
    EXPECT_TRUE(v.isPathExcluded(root.file("/mnt/")));
}

TEST_F(ExclusionRules, RootStarsEmptyListsAndTheBuiltProfileList)
{
    for (const QVariantMap &entry : {QVariantMap{{"User specified Exclusion", QVariantMap{{"/", true}}}},
                                     QVariantMap{{"Partial File Exclusion", QVariantMap{{"*.*", true}}}}}) {
        auto &r = load(entry);
        EXPECT_TRUE(r.isRootStarInExcludeList);
        EXPECT_TRUE(r.isPathExcluded(root.file("/media/u/Disk/x")));
        EXPECT_TRUE(r.getBackupSetAfterFiltration({"/a", "/b"}).isEmpty());
    }

    // Nothing configured: everything passes, hidden files and links too.
    QFile::link("/etc/hostname", h("~/link"));
    auto &none = load({{"Default Exclusion", QVariantMap()},
                       {"Partial File Exclusion", QVariantMap{{".previous", false}, {"Cirrane", 0}}}});
    EXPECT_TRUE(none.allExcludeCount);
    EXPECT_FALSE(none.isPathExcluded(h("~/.hidden")));
    EXPECT_FALSE(none.isPathExcluded(h("~/link")));

    // Without a profile list, a user entry for one of its paths moves there
    // with its value; false drops it. A folder entry needs the folder on
    // disk to reach inside it.
    QDir().mkpath(h("~/.thumbnails"));
    auto &moved = load({{"Default Exclusion", QVariantMap()},
                        {"enableExcludeHiddenFilesKey", false},
                        {"User specified Exclusion", QVariantMap{{"~/.cache", false}}}});
    EXPECT_FALSE(moved.mUserDict.contains(h("~/.cache")));
    EXPECT_FALSE(moved.isPathExcluded(h("~/.cache/thumb")));
    EXPECT_TRUE(moved.isPathExcluded(h("~/.thumbnails/x")));

    // Duplicates pass once; a partial underscore is literal.
    auto &dup = load({{"Default Exclusion", QVariantMap()}, {"Partial File Exclusion", QVariantMap{{"a_b", true}}}});
    EXPECT_EQ(dup.getBackupSetAfterFiltration({h("~/p"), h("~/p"), h("~/a_b.txt"), h("~/aXb.txt")}),
              (QStringList{h("~/p"), h("~/aXb.txt")}));
    EXPECT_EQ(dup.mExcludedFilesCount, 2u);
}

TEST_F(ExclusionRules, LinksSocketsAndPlaceholdersOutsideTimeMachineFoldersAreLeftOut)
{
    QDir().mkpath(h("~/Backups.backupdb/x"));
    ASSERT_TRUE(QFile::link(h("~/Docs"), h("~/link")));
    ASSERT_TRUE(QFile::link(h("~/Docs"), h("~/Backups.backupdb/x/link")));
    auto &r = load({{"Default Exclusion", QVariantMap{{"/proc", true}}}});
    EXPECT_TRUE(r.isPathExcluded(h("~/link")));
    EXPECT_FALSE(r.isPathExcluded(h("~/Backups.backupdb/x/link")));

    QFile f(h("~/cloud.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    if (::setxattr(QFile::encodeName(h("~/cloud.txt")).constData(), "user.com.dropbox.placeholder", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    EXPECT_TRUE(r.isPathExcluded(h("~/cloud.txt")));

    // The system-file test: with hidden files excluded, steps 2 to 4 are skipped.
    EXPECT_TRUE(r.shouldExcludeFile("/x/.Trash"));
    EXPECT_FALSE(r.shouldExcludeFile("/x/file/..namedfork/rsrc"));
}

// The walk's test of a file (its folder's verdicts worked out once, exact
// paths in sets, the partial patterns folded once) says what the test by
// path says, for several rule sets, both copies of the rules and paths at
// folder boundaries, hidden names, fragments of any case and non-ASCII.
TEST_F(ExclusionRules, TheWalksFileTestAgreesWithTheTestByPath)
{
    QDir().mkpath(h("~/Docs"));
    QDir().mkpath(h("~/.thumbnails"));
    const QVariantMap entries[] = {
        {{"Default Exclusion", QVariantMap{{"/usr", true}, {"/opt/off", false}, {"/mnt", true}, {"/srv/", true}}},
         {"User specified Exclusion", QVariantMap{{"~/Docs", true}, {"~/notes/file.txt", true}, {"~/gone/x", true}}},
         {"Partial File Exclusion", QVariantMap{{"scratch", true}, {"a.?.b", 1}, {"x[1]", true}, {"Ünï", true},
                                                {"back\\slash", true}, {"a_b", true}, {"skip", false}}}},
        {{"Default Exclusion", QVariantMap{{"/", true}}}, {"enableExcludeHiddenFilesKey", false}},
        {{"Default Exclusion", QVariantMap()},
         {"User Profile Default Exclusion", QVariantMap{{"~/.cache", true}, {"~/Music/", true}}},
         {"Partial File Exclusion", QVariantMap{{"*.tmp", true}}}},
        {},
    };
    const char *paths[] = {
        "~/Docs/x.txt", "~/Docs2/x.txt", "~/notes/file.txt", "~/notes/other.txt", "~/gone/x", "~/gone/y",
        "/usr/lib/x", "/usrX/bin/a", "/opt/off/x", "/mnt/a", "/srv/a", "/srv", "/srvx/a", "~/SCRATCH/report.doc",
        "~/my/scratchy.txt", "~/sc/ratch", "/x/a.XX.b.txt", "/x/x1.txt", "/x/ÜNÏcode.txt", "/x/ünïcode.txt",
        "/x/back\\slash", "/x/a_b", "/x/aXb", "/x/skip.txt", "~/.config/x", "~/.hidden", "~/a/.b/c", "~/a\rb", "~/a\rb/c.txt",
        "/x/.previous/y", "/x/y.PREVIOUS", "/x/Cirrane", "/x/CIRRANE.txt", "~/.cache/x", "~/.cachex", "~/Music/a.mp3",
        "~/Musical/a", "~/w/a.TMP", "~/w/a.tmpl", "/a", "~/plain.txt", "/x/naïve.txt",
    };
    for (const Variant variant : {Variant::Standard, Variant::Enumerator}) {
        for (const QVariantMap &entry : entries) {
            auto &r = load(entry, variant);
            WalkedFile regular;
            regular.known = true;
            regular.mode = S_IFREG | 0644;
            for (const char *p : paths) {
                const QString path = h(QString::fromUtf8(p));
                EXPECT_EQ(r.isWalkedFileSetAside(path, regular), r.isSetAside(path)) << p << " " << entry.keys().join(u',').toStdString();
            }
        }
    }
}

// A key that named no folder at the load covers what is made in it once
// the folder exists, in the test by path and in the walk's test alike.
TEST_F(ExclusionRules, AFolderMadeAfterTheLoadIsExcludedWithoutAReload)
{
    for (const Variant variant : {Variant::Standard, Variant::Enumerator}) {
        QDir(h("~/later")).removeRecursively();
        auto &r = load({{"User specified Exclusion", QVariantMap{{"~/later", true}}}}, variant);
        WalkedFile regular;
        regular.known = true;
        regular.mode = S_IFREG | 0644;
        EXPECT_TRUE(r.isPathExcluded(h("~/later")));
        EXPECT_FALSE(r.isPathExcluded(h("~/later/x.txt"))) << "no folder yet: a file name";
        ASSERT_TRUE(QDir().mkpath(h("~/later/deep")));
        const Case cases[] = {
            {"~/later/x.txt", true},
            {"~/later/deep/y.txt", true},
            {"~/laterX/y.txt", false},
            {"~/other.txt", false},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(r.isPathExcluded(h(c.path)), c.excluded) << c.path;
            EXPECT_EQ(r.isWalkedFileSetAside(h(c.path), regular), c.excluded) << c.path;
        }
    }
}

TEST(HVRegExpMatcher, MatchesCapturesAndReportsBadPatterns)
{
    QString error;
    auto m = HVRegExpMatcher::regexWithPattern("(ab)+(x)?c", 0, &error);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->matchesString("zzABABc"));
    EXPECT_EQ(m->matchedSubstringOfString("zzABABc").value_or("-"), "ABABc");
    EXPECT_EQ(m->capturedSubstringsOfString("zabcz").value_or(QStringList{}), (QStringList{"abc", "ab", ""}));
    EXPECT_FALSE(m->capturedSubstringsOfString("nothing"));
    EXPECT_FALSE(HVRegExpMatcher::regexWithPattern("a(b", 0, &error));
    EXPECT_TRUE(error.startsWith("Could not compile HVRegExp \"a(b\": ")) << error.toStdString();
}

} // namespace
