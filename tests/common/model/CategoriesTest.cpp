/*
 * Exercises the free helpers of the Categories namespace: list editing and queues, path prefix
 * searches, keyed-archive list files, flag and selection maps, a running size total, folder
 * creation and the filter for removable and network volumes. Tests that touch the disk build their
 * own tree under a TestRoot, and modeOf reads back the permission bits the helpers left there. The
 * running total is process-wide state, so the tests that use it set it to zero before and after
 * their work.
 */
#include "model/Categories.h"

#include "settingskeys/HVLocalizedString.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

using namespace Categories;

namespace {

// Returns the permission bits together with the set-user-ID, set-group-ID and sticky bits, so a
// stray special bit also fails an exact comparison. A failed stat yields 0, which makes a missing
// file fail the checks for 0600 or 0700.
mode_t modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace

// ---- Lists ----------------------------------------------------------------------

TEST(CategoryLists, InsertKeepsOrderAndRefusesIndexesOutsideTheList)
{
    QStringList list{"a", "d"};
    EXPECT_TRUE(insertObjectsFromArray(list, {"b", "c"}, 1));
    EXPECT_EQ(list, QStringList({"a", "b", "c", "d"}));
    // Index 4 equals the size of the four-element list, so the call appends. The list then has
    // five elements, and 6 lies beyond even the append position 5.
    EXPECT_TRUE(insertObjectsFromArray(list, {"e"}, 4));
    EXPECT_EQ(list.last(), "e");
    EXPECT_FALSE(insertObjectsFromArray(list, {"x"}, 6));
    EXPECT_FALSE(insertObjectsFromArray(list, {"x"}, -1));
    EXPECT_EQ(list.size(), 5);

    QVariantList values{1, 4};
    EXPECT_TRUE(insertObjectsFromArray(values, {2, 3}, 1));
    EXPECT_EQ(values, QVariantList({1, 2, 3, 4}));
}

TEST(CategoryLists, FilterEmptyEntriesCountsAndKeepsOrder)
{
    QStringList list{"a", "", "b", QString()};
    EXPECT_EQ(filterEmptyEntries(list), 2);
    EXPECT_EQ(list, QStringList({"a", "b"}));
}

TEST(CategoryLists, QueueTakesFromTheFront)
{
    QStringList q;
    EXPECT_TRUE(dequeueObject(q).isNull());
    enqueueObject(q, "first");
    enqueueObject(q, "second");
    EXPECT_EQ(dequeueObject(q), "first");
    EXPECT_EQ(dequeueObject(q), "second");
    EXPECT_TRUE(dequeueObject(q).isNull());

    QVariantList v;
    EXPECT_FALSE(dequeueObject(v).isValid());
    enqueueObject(v, 7);
    EXPECT_EQ(dequeueObject(v).toInt(), 7);
}

TEST(CategoryLists, PrefixSearchesRespectFolderBoundaries)
{
    const QStringList list{"/a/b", "/a/bc", "/a/b/c", "/x"};
    EXPECT_EQ(objectsWithPrefix(list, "/a/b"), QStringList({"/a/b", "/a/b/c"}));
    EXPECT_EQ(objectsWithPrefix(list, "/y"), QStringList());
    // An engaged but empty result means that nothing matched. A disengaged one means that there
    // was nothing to search with or in: an empty prefix or an empty list.
    EXPECT_FALSE(objectsWithPrefix(list, "").has_value());
    EXPECT_FALSE(objectsWithPrefix(QStringList(), "/a").has_value());

    // Nothing begins with the path itself; its parent is found next.
    EXPECT_EQ(objectWithPrefix({"/media/alice/Disk/x"}, "/media/alice/Disk/x/y"), "/media/alice/Disk/x");
    // No entry lies under /a/b/z, so the search moves up to /a/b and finds /a/b/c/d. /q is passed
    // over although it stands first.
    EXPECT_EQ(objectWithPrefix({"/q", "/a/b/c/d"}, "/a/b/z"), "/a/b/c/d");
    // "/" would hold every absolute path: it is never tried.
    EXPECT_TRUE(objectWithPrefix({"/Users/z"}, "/Volumes/Disk/x/y").isNull());
    EXPECT_TRUE(objectWithPrefix({"/ab/c"}, "/a/b").isNull());   // "/ab" is not inside "/a"
    EXPECT_EQ(objectWithPrefix({"/a/b"}, "/a/b/"), "/a/b");
    EXPECT_TRUE(objectWithPrefix({}, "/a").isNull());
}

// ---- Keyed-archive list files -----------------------------------------------------

TEST(CategoryArchives, RoundTripWithOwnerOnlyMode)
{
    TestRoot root;
    const QString path = root.file("/Schedules.archive");
    const QVariantList list{QString("one"), 2, 2.5, true,
                            QVariantMap{{"password", QString("stored")}},
                            QVariantList{QString("nested")}};
    ASSERT_TRUE(writeToArchivedFile(list, path, "Schedules"));
    EXPECT_EQ(modeOf(path), mode_t(0600));

    const auto back = initWithContentsOfArchivedFile(path, "Schedules");
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), list.size());
    EXPECT_EQ(back->at(0).toString(), "one");
    EXPECT_EQ(back->at(1).toInt(), 2);
    EXPECT_DOUBLE_EQ(back->at(2).toDouble(), 2.5);
    EXPECT_TRUE(back->at(3).toBool());
    EXPECT_EQ(back->at(4).toMap().value("password").toString(), "stored");
    EXPECT_EQ(back->at(5).toList().value(0).toString(), "nested");

    // Rewriting with another mode leaves exactly that mode; never world-writable.
    ASSERT_TRUE(writeToArchivedFile(QStringList{"a", "b"}, path, "Schedules", 0644));
    EXPECT_EQ(modeOf(path), mode_t(0644));
    const auto strings = initWithContentsOfArchivedFile(path, "Schedules");
    ASSERT_TRUE(strings.has_value());
    EXPECT_EQ(strings->value(1).toString(), "b");
}

TEST(CategoryArchives, OtherKeysMissingFilesAndForeignFiles)
{
    TestRoot root;
    const QString path = root.file("/list.archive");
    ASSERT_TRUE(writeToArchivedFile(QStringList{"x"}, path, "Schedules"));

    // The file is readable but was written under another key, so the answer is an engaged, empty
    // list. An empty path, a missing file and bytes that are no property list give a disengaged
    // optional instead.
    const auto other = initWithContentsOfArchivedFile(path, "search");
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->isEmpty());

    EXPECT_FALSE(initWithContentsOfArchivedFile("", "Schedules").has_value());
    EXPECT_FALSE(initWithContentsOfArchivedFile(root.file("/missing"), "Schedules").has_value());
    const QString junk = root.writeFile("/junk", "not a property list");
    EXPECT_FALSE(initWithContentsOfArchivedFile(junk, "Schedules").has_value());
    EXPECT_FALSE(writeToArchivedFile(QStringList{"x"}, "", "Schedules"));
    EXPECT_FALSE(writeToArchivedFile(QStringList{"x"}, root.file("/no/folder/f"), "Schedules"));
}

// ---- Dictionaries -----------------------------------------------------------------

TEST(CategoryDictionaries, FlagsReadLikeStoredBooleans)
{
    // Pairs a stored value with the flag expected from it. Numbers are yes when they are not zero,
    // 0.5 included. Texts go by their beginning: in " +007" the blank, the sign and the zeros do
    // not hide the 7, while the text "0.5" is no although the number is yes.
    struct Case { QVariant value; bool yes; };
    const Case cases[] = {
        {true, true},           {false, false},       {1, true},            {0, false},
        {0.5, true},            {QString("YES"), true}, {QString("yes"), true}, {QString("true"), true},
        {QString("1"), true},   {QString(" +007"), true}, {QString("NO"), false}, {QString("0"), false},
        {QString("false"), false}, {QString(""), false}, {QString("0.5"), false}, {QVariant(), false},
        {QVariantList{1}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readsAsYes(c.value), c.yes) << c.value.toString().toStdString();
}

TEST(CategoryDictionaries, SelectionMaps)
{
    const QVariantMap map{{"/a", QString("1")}, {"/b", 1}, {"/c", QString("0")}, {"/d", true}};
    EXPECT_EQ(allKeysThatContainValue(map, "1"), QStringList({"/a"}));   // the number 1 is not a text
    // The number 1 and true belong to the complement, so the two functions together name each key
    // once. The keys come sorted because QVariantMap is ordered by key.
    EXPECT_EQ(allKeysThatDoNotContainValue(map, "1"), QStringList({"/b", "/c", "/d"}));

    QVariantMap selection{{"/a", true}, {"/b", false}, {"/c", QString("NO")}, {"/d", 1}};
    filterUnselectedEntries(selection);
    EXPECT_EQ(selection.keys(), QStringList({"/a", "/d"}));

    const QVariantMap before{{"/a", true}, {"/b", false}, {"/c", 1}};
    const QVariantMap after{{"/a", QString("YES")}, {"/b", true}, {"/c", 0}, {"/n", false}};
    const QVariantMap changed = modifiedEntriesInDictionary(before, after);
    // Entries are compared by the flag they stand for, not by how it is stored: true and "YES" for
    // /a count as unchanged. /b turns from no to yes and /c from yes to no, while /n is reported
    // because the first map lacks it, even though its value is false.
    EXPECT_EQ(changed.keys(), QStringList({"/b", "/c", "/n"}));
    EXPECT_EQ(changed.value("/c").toInt(), 0);   // the other map's values
}

TEST(CategoryDictionaries, RunningTotalCountsEachKeyOnce)
{
    setTotalSizeValue(0);
    QVariantMap a, b;
    setSizeObject(a, 100, "/x");
    setSizeObject(a, 999, "/x");   // already there: nothing stored, nothing added
    EXPECT_EQ(a.value("/x").toInt(), 100);
    // Map b does not hold /x yet, so 50.5 is added: 100 + 50.5 = 150.5, without the refused 999.
    setSizeObject(b, 50.5, "/x");  // the total is shared by every map
    EXPECT_DOUBLE_EQ(totalSizeValue(), 150.5);
    setTotalSizeValue(7);
    EXPECT_DOUBLE_EQ(totalSizeValue(), 7);
    setTotalSizeValue(0);
}

TEST(CategoryDictionaries, RunningTotalFromSeveralThreads)
{
    setTotalSizeValue(0);
    const int threads = 8, perThread = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            // Each worker fills a map of its own, because a QVariantMap must not be written by
            // several threads at once; the running total is what they share. The paths differ by
            // thread and counter, so no addition is skipped as a duplicate and the sum must be
            // exactly 8 * 20000 = 160000.
            QVariantMap own;
            for (int i = 0; i < perThread; ++i)
                setSizeObject(own, 1, QStringLiteral("/%1/%2").arg(t).arg(i));
        });
    }
    for (auto &w : workers)
        w.join();
    EXPECT_DOUBLE_EQ(totalSizeValue(), double(threads) * perThread);
    setTotalSizeValue(0);
}

// ---- Path sets ----------------------------------------------------------------------

TEST(CategoryPathSets, PrefixesInBothDirections)
{
    const QSet<QString> set{"/home/u/Documents", "", "/srv/data"};
    // HasPrefix asks whether an element of the set lies at or below the given path. fileHasPrefix
    // asks the reverse, whether the given path lies at or below an element.
    EXPECT_TRUE(HasPrefix(set, "/home/u"));
    EXPECT_TRUE(HasPrefix(set, "/home/u/Documents"));
    EXPECT_FALSE(HasPrefix(set, "/home/u/Doc"));
    EXPECT_FALSE(HasPrefix(set, "/home/u/Documents/x"));
    EXPECT_FALSE(HasPrefix(set, ""));

    EXPECT_TRUE(fileHasPrefix(set, "/home/u/Documents/a.txt"));
    EXPECT_TRUE(fileHasPrefix(set, "/srv/data"));
    EXPECT_FALSE(fileHasPrefix(set, "/srv/database"));
    EXPECT_FALSE(fileHasPrefix(set, "/other"));   // the empty element matches nothing
    EXPECT_FALSE(fileHasPrefix(set, ""));
    EXPECT_TRUE(fileHasPrefix({"/"}, "/anything/at/all"));
    EXPECT_FALSE(fileHasPrefix({"/Home/u"}, "/home/u/x"));
}

// ---- Folders --------------------------------------------------------------------------

TEST(CategoryFolders, HierarchyIsCreatedOwnerOnlyAndFailuresAreQuiet)
{
    TestRoot root;
    const QString deep = root.file("/a/b/c");
    createDirectoryHierarchyAtPath(deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_EQ(modeOf(deep), mode_t(0700));
    EXPECT_EQ(modeOf(root.file("/a")), mode_t(0700));
    createDirectoryHierarchyAtPath(deep);   // already there

    root.writeFile("/file", "x");
    createDirectoryHierarchyAtPath(root.file("/file/sub"));
    EXPECT_FALSE(QFileInfo(root.file("/file/sub")).exists());
    createDirectoryHierarchyAtPath("");
}

// ---- Removable and network volumes -------------------------------------------------------

TEST(CategoryRemovableMedia, DropsVolumesNetworkSharesAndUnexaminablePaths)
{
    TestRoot root;
    SettingsKeyTable::reset();   // the built-in volume roots, re-rooted under the test root
    // The mount table below spells its mount points with r, while the files are created through
    // root. A symbolic link in the path of the test root would make the two differ, which the
    // assertion catches first.
    const QString r = QFileInfo(root.path()).canonicalFilePath();
    ASSERT_EQ(r, root.path()) << "the test root must be a real folder path";

    const QString usbFile = root.writeFile("/media/alice/USB/photo.jpg", "x");
    const QString spaced = root.writeFile("/mnt/My Disk/notes.txt", "x");
    const QString shared = root.writeFile("/srv/share/report.txt", "x");
    const QString sshfs = root.writeFile("/srv/remote/a.txt", "x");
    const QString local = root.writeFile("/home/alice/doc.txt", "x");
    const QString inMnt = root.writeFile("/mnt-backup/keep.txt", "x");   // not under /mnt
    const QString missing = root.file("/home/alice/gone.txt");

    // Builds one line in the format of /proc/self/mountinfo: ids, device number, root, mount
    // point, options, an optional field, a lone dash, then type, source and super options. Blanks
    // separate the fields, so one inside a mount point is written as \040, as the kernel does.
    auto line = [](int id, const QString &mp, const char *type, const char *src) {
        QByteArray m = QFile::encodeName(mp);
        m.replace(" ", "\\040");
        return QByteArray::number(id) + " 1 0:" + QByteArray::number(id) + " / " + m
               + " rw,relatime shared:1 - " + type + " " + src + " rw\n";
    };
    QByteArray table;
    table += line(1, "/", "ext4", "/dev/sda1");
    table += line(2, r + "/media/alice/USB", "vfat", "/dev/sdb1");
    // The type ext4 is that of an ordinary local disk, so this volume has to be recognised by its
    // place under /mnt. The next two lie outside /media and /mnt and are recognisable by their
    // network file system types.
    table += line(3, r + "/mnt/My Disk", "ext4", "/dev/sdc1");
    table += line(4, r + "/srv/share", "nfs4", "server:/export");
    table += line(5, r + "/srv/remote", "fuse.sshfs", "alice@host:");
    const QString mountInfo = root.writeFile("/proc-mountinfo", table);

    QStringList paths{usbFile, local, spaced, shared, missing, sshfs, inMnt};
    filterRemovableMediaFilePaths(paths, mountInfo);
    // gone.txt would sit in the same folder as the kept doc.txt, so its absence from the disk is
    // what removes it. The survivors keep their input order.
    EXPECT_EQ(paths, QStringList({local, inMnt}));
}
