// The console's commands that answer from this machine, driven through a
// channel operation's dispatch as the console sends them: folder and drive
// trees listed with the profile user's rights, the restore destination,
// the machine summary, and the bad input each must refuse.
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "foundation/UserDS.h"
#include "platform/Volumes.h"
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ConsoleTreeView.h"
#include "remote/RemoteOperations.h"
#include "scheduler/ConsoleLogRecords.h"

#include "ProfileHomeSupport.h"
#include "TestRoot.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// SetUp looks this name up as a real local account, and the stored files are later checked for
// that account's uid. Many paths in the tests spell out /home/nobody and /media/nobody, so a
// change of this constant alone would leave the fixture's files under another name.
const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("rm@example.com");
// A refused folder and an empty one get this same answer, one item with blank type and name, so
// the console cannot tell from it why a tree is empty.
const QString kEmpty = QStringLiteral("<item type=\"\" name=\"\"/>\r\n");

// Called while the fixture's members are being initialised, before SetUp has run, so it may use
// constants but not the home or the owner.
ChannelParams params()
{
    ChannelParams p;
    p.userName = kUser;
    p.profileName = kProfile;
    p.browserID = QStringLiteral("b1");
    return p;
}

// Builds two users' homes and volumes under a test root, points Volumes at a matching mount table,
// and lets the tests send XML through one channel operation. GoogleTest makes a new fixture for
// each test, so a stored path, flag or drive set by one test does not reach the next.
class ConsoleCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Handing files to another user and acting with that user's rights both need root.
        // GTEST_SKIP returns from SetUp and the test body is not run, though TearDown still is.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to list as another user";
        const std::optional<Processes::Identity> id = Processes::identityOfUser(kProfile);
        // The empty optional is tested first, so the uid is read only when the account exists. An
        // account named nobody with another uid skips the tests as well.
        if (!id || id->uid != 65534)
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        owner = id->uid;
        // The listing runs with nobody's rights, so the root folder needs its read and search bits
        // for others, or nothing below it could be reached.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        home = root.makeDir("/home/nobody");
        root.makeDir("/home");
        // The name with "&" makes the listing escape it, the one with a leading dot is for the
        // hidden files flag, and Other is a folder that the home's own listing must still show.
        for (const char *f : {"Documents/a&b/x.txt", "Documents/c.txt", "Documents/.hidden", "Music/m.mp3",
                              "Other/o.txt", "Documents/private/secret.txt"})
            root.writeFile("/home/nobody/" + QString::fromLatin1(f), "x");
        // These neighbours really exist, here, in root's home and on kim's volume. An empty tree
        // for them therefore shows a refusal and not merely a missing folder.
        root.writeFile("/home/kim/Documents/k.txt", "k");
        root.writeFile("/root/r.txt", "r");
        root.writeFile("/media/nobody/USB Disk/u.txt", "u");
        root.makeDir("/media/nobody/Share");
        root.makeDir("/media/kim/Other");
        // Has to come after the home's files are written and before private is given back to root.
        // Run later, it would make private listable by nobody and the refusal test would fail.
        chownTree(home, owner);
        // Root's own folder inside the home: the profile's user cannot list it.
        ASSERT_EQ(::chown(QFile::encodeName(home + "/Documents/private").constData(), 0, 0), 0);
        // With owner root and mode 0700 the folder's name still shows in the listing of Documents,
        // which needs rights on Documents alone, while its own content stays closed to nobody.
        ASSERT_EQ(::chmod(QFile::encodeName(home + "/Documents/private").constData(), 0700), 0);
        // The link's name lies inside the home and its target outside, so a check of the path's
        // text alone would let it pass.
        ASSERT_TRUE(QFile::link(root.file("/home/kim"), home + "/to-kim"));
        // This line has an optional field, shared:1, before the lone dash and the three others
        // have none. A reader has to find the file system type by the dash and not by a fixed
        // column.
        QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        // A mount table writes a blank in a path as \040. The folder on disk is "USB Disk", so the
        // volume is found only if the reader decodes the escape.
        table += "90 22 8:17 / " + QFile::encodeName(root.file("/media/nobody/USB\\040Disk")) + " rw - ext4 /dev/sdb1 rw\n";
        // The nfs type marks this as a network share. The list of volumes shows it, but the root
        // tree does not offer it as a drive.
        table += "91 22 0:50 / " + QFile::encodeName(root.file("/media/nobody/Share")) + " rw - nfs srv:/x rw\n";
        table += "92 22 8:33 / " + QFile::encodeName(root.file("/media/kim/Other")) + " rw - ext4 /dev/sdc1 rw\n";
        // The sources are set on the Volumes class and not on an object, so they stay in force
        // after this fixture is gone unless they are set again.
        Volumes::setSources({root.writeFile("/mountinfo", table), QString()});
    }
    // Drops this test's mount table, so that later tests do not read volumes from a root that has
    // been removed. It also runs after a skip, where there is nothing to drop.
    void TearDown() override { Volumes::setSources({}); }

    // The dispatch answers with a variant. A command without an answer comes out as an empty
    // string, which is what the refused setpath requests are checked for.
    QString ask(const QString &xml) { return operation.parseWebSockData(xml).toString(); }
    // The name is put inside a quoted attribute, so it is escaped first. A folder such as "a&b"
    // would otherwise make the request malformed XML.
    QString tree(const QString &name)
    {
        return ask(QStringLiteral("<item channel=\"treeview\" name=\"%1\"/>").arg(name.toHtmlEscaped()));
    }

    // Declared before the operation, so the root exists when the operation is constructed and is
    // destroyed after it.
    TestRoot root;
    QString home;
    uid_t owner = 0;
    ChannelReadWriteOperation operation{params()};
};

TEST_F(ConsoleCommands, AFolderTreeListsWhatTheUserMaySee)
{
    // Each item ends in CR LF, so the split leaves an empty part at the end, which is dropped.
    const QStringList lines = tree(home + "/Documents").split("\r\n", Qt::SkipEmptyParts);
    // Compared as a set, because the order of the entries is not part of the check. Folders carry
    // a trailing slash, and .hidden has to be missing since no flag is stored yet.
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()),
              (QSet<QString>{"<item type=\"d\" name=\"a&amp;b/\"/>", "<item type=\"f\" name=\"c.txt\"/>",
                             "<item type=\"d\" name=\"private/\"/>"}));
    // The home's listing leaves out the default folders, not the others.
    const QString homeTree = tree(home);
    EXPECT_TRUE(homeTree.contains("name=\"Other/\"")) << homeTree.toStdString();
    EXPECT_FALSE(homeTree.contains("Documents")) << homeTree.toStdString();
    EXPECT_FALSE(homeTree.contains("Music")) << homeTree.toStdString();

    // The WebSocket form of the same folder, names escaped there too.
    const QVariantList list = ConsoleTreeView(kProfile, kUser, false).tree(home + "/Documents").toList();
    ASSERT_EQ(list.size(), 3);
    // The checks in the loop run only for the entry whose path matches. The flag makes the test
    // fail when no entry matches, where the loop alone would pass without checking anything.
    bool sawEscaped = false;
    for (const QVariant &v : list)
        if (v.toMap().value("path") == "a&amp;b/") {
            sawEscaped = true;
            EXPECT_EQ(v.toMap().value("type"), "folder");
            EXPECT_EQ(v.toMap().value("children"), true);
            EXPECT_EQ(v.toMap().value("parent"), home + "/Documents");
        }
    EXPECT_TRUE(sawEscaped);

    // Hidden entries only with the user's own flag (the key ends in a blank).
    root.writeFile("/home/nobody/.local/share/Solvane/AppDefaultSettings.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" + kUser.toUtf8()
                       + "</key><dict><key>ShowHiddenFilesKey </key><true/></dict></dict></plist>");
    // The same operation listed this folder without the hidden file a moment ago. The flag must
    // therefore be read for each listing and not kept from the first one.
    EXPECT_TRUE(tree(home + "/Documents").contains("name=\".hidden\""));

    // A large folder stops after 1001 entries; an empty one gives the empty tree.
    const QString big = root.makeDir("/home/nobody/Big");
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement, so 1500 files do not hold 1500 descriptors.
    for (int i = 0; i < 1500; ++i)
        QFile(big + QStringLiteral("/f%1").arg(i)).open(QIODevice::WriteOnly);
    // One CR LF per item: 1001 of the 1500 files are listed and 499 are left out, with no extra
    // item to say so.
    EXPECT_EQ(tree(big).count("\r\n"), 1001);
    EXPECT_EQ(tree(root.makeDir("/home/nobody/Empty")), kEmpty);
    // For an empty folder this form is read as a single map with a blank type, where the filled
    // folder above was read as a list.
    EXPECT_EQ(ConsoleTreeView(kProfile, kUser, false).tree(home + "/Empty").toMap().value("type"), "");
}

TEST_F(ConsoleCommands, RootAndDriveListsShowTheProfilesVolumes)
{
    const QString rootTree = tree("root");
    const QStringList lines = rootTree.split("\r\n", Qt::SkipEmptyParts);
    // Five default folders and one drive. The count is asserted first because the lines below are
    // taken by index, and at(5) would be out of range in a shorter list.
    ASSERT_EQ(lines.size(), 6) << rootTree.toStdString();
    EXPECT_EQ(lines.at(0), QStringLiteral("<item type=\"d\" name=\"%1/Documents/\"/>").arg(home));
    // SetUp makes no Library folder, so the default folders are listed without regard to whether
    // they exist.
    EXPECT_EQ(lines.at(4), QStringLiteral("<item type=\"d\" name=\"%1/Library/\"/>").arg(home));
    // The network share is no drive of the tree; another user's volume is not shown.
    EXPECT_EQ(lines.at(5), QStringLiteral("<item type=\"drive\" name=\"%1/\"/>").arg(root.file("/media/nobody/USB Disk")));
    // This list gives bare volume names, in the order of the mount table and without a trailing
    // slash. The nfs share is in it, and kim's volume is not.
    EXPECT_EQ(ask("<item channel=\"treeview\" name=\"lroot\"/>"),
              "<item type=\"d\" name=\"USB Disk\"/>\r\n<item type=\"d\" name=\"Share\"/>\r\n");
    // A volume's folders are listed like the home's.
    EXPECT_EQ(tree(root.file("/media/nobody/USB Disk")), "<item type=\"f\" name=\"u.txt\"/>\r\n");
}

TEST_F(ConsoleCommands, BadTreeAndRestoreRequestsTouchNothingOutside)
{
    // The reason travels with each name and is printed on failure, since the answer is the same
    // for all of them. Two of the names reach kim's home in different ways: "..", which shows in
    // the text, and to-kim, which shows only once the link is resolved.
    const struct {
        QString name;
        const char *why;
    } trees[] = {
        {root.file("/home/kim"), "another user's home"},
        {root.file("/home/kim/Documents"), "a folder of another user's home"},
        {root.file("/root"), "root's home"},
        {home + "/../kim", "a name with .."},
        {home + "/Documents/./c", "a name with ."},
        {home + "/to-kim", "a link out of the home"},
        {home + "/Documents/private", "a folder the user may not read"},
        {root.file("/media/kim/Other"), "another user's volume"},
        {"Documents", "a relative name"},
        {"", "no name"},
    };
    for (const auto &c : trees)
        EXPECT_EQ(tree(c.name).toStdString(), kEmpty.toStdString()) << c.why;

    // The file the setpath command would write. Its absence is the evidence in the loop below,
    // because setpath gives no answer that could show a refusal.
    const QString stored = root.file("/home/nobody/.local/share/Solvane/Accounts/" + kUser + "/RestorePath");
    const char *const destinations[] = {"/etc", "../../etc", "/home/nobody/../kim", "relative/path", ""};
    for (const char *d : destinations) {
        // Absolute destinations are moved under the test root, so "/home/nobody/../kim" begins
        // with the real home and is wrong only through its "..". The relative ones are sent as
        // they stand.
        const QString path = QString::fromLatin1(d).startsWith('/') ? root.file(QString::fromLatin1(d)) : QString::fromLatin1(d);
        EXPECT_TRUE(ask(QStringLiteral("<item channel=\"restore\" cmd=\"setpath\" path=\"%1\"/>").arg(path)).isEmpty());
        // Checked inside the loop, so that a failure names the destination that was stored.
        EXPECT_FALSE(QFileInfo::exists(stored)) << d;
    }
    // With nothing stored the path is blank. The answer to getpath carries cmd="setpath", which is
    // the form the console is given and no slip in the test.
    EXPECT_EQ(ask("<item channel=\"restore\" cmd=\"getpath\"/>"), "<item cmd=\"setpath\" path=\"\"/>");
}

TEST_F(ConsoleCommands, TheRestoreDestinationIsStoredForTheUserAndGivenBack)
{
    // The test does not create this folder, so a destination is accepted by where it lies and need
    // not exist yet. The "&" shows whether escaping is undone on the way in and applied once on
    // the way out.
    const QString target = home + "/Restored & kept";
    ask(QStringLiteral("<item channel=\"restore\" cmd=\"setpath\" path=\"%1\"/>").arg(target.toHtmlEscaped()));
    EXPECT_EQ(ask("<item channel=\"restore\" cmd=\"getpath\"/>"),
              QStringLiteral("<item cmd=\"setpath\" path=\"%1/Restored &amp; kept\"/>").arg(home));
    const QString stored = root.file("/home/nobody/.local/share/Solvane/Accounts/" + kUser + "/RestorePath");
    struct stat st {};
    // Asserted, because after a failed stat the zeroed structure would make the checks below
    // compare meaningless values.
    ASSERT_EQ(::stat(QFile::encodeName(stored).constData(), &st), 0);
    // The test process is root, so a file written with its own rights would have uid 0 here.
    EXPECT_EQ(st.st_uid, owner);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(operation.storedRestorePath(), target);

    // A link planted in place of the stored file is not read through.
    QFile::remove(stored);
    // The old file had to go first, as QFile::link does not replace an existing name. Root could
    // read the target, so a reader that followed the link would find "/root-only" there and not a
    // blank.
    ASSERT_TRUE(QFile::link(root.writeFile("/etc/secret", "/root-only"), stored));
    EXPECT_EQ(ask("<item channel=\"restore\" cmd=\"getpath\"/>"), "<item cmd=\"setpath\" path=\"\"/>");
}

TEST_F(ConsoleCommands, TheMachineSummaryAndTheSystemTime)
{
    // The pattern is anchored at both ends, so an extra attribute would fail. The address and
    // backup location may be blank, the version may not, and the drive is blank because none has
    // been set in this test.
    const QString summary = ask("<item channel=\"info\" setting=\"1\"/>");
    EXPECT_TRUE(QRegularExpression("^<item ip=\"[^\"]*\" version=\"[^\"]+\" bkploc=\"[^\"]*\" drive=\"\" "
                                   "nxtsch=\"No Event\"/>$")
                    .match(summary)
                    .hasMatch())
        << summary.toStdString();
    const QString usage = ask("<item channel=\"info\" cmd=\"getlsize\"/>");
    EXPECT_TRUE(usage.endsWith(" lsize=\"0\"/>")) << usage.toStdString();
    const QString time = ask("<item channel=\"info\" cmd=\"getsystime\"/>");
    // The time is plain text and not an item. The month must be three plain Latin letters and the
    // hour is followed by AM or PM.
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2} \\d\\d, \\d{4} \\d\\d:\\d\\d:\\d\\d [AP]M$").match(time).hasMatch())
        << time.toStdString();
}

// The daemon's own reader of the day logs, as the daemon installs it.
class DayLogOperations : public RemoteOperations {
public:
    bool isNetworkRechable() override { return true; }
    // Not a business account: no parent name, no console groups.
    bool validateUser(const QVariantMap &) override { return false; }
    // Installs itself on construction, so a test declares one before it sends a command that needs
    // the daemon's operations.
    DayLogOperations() { install(this); }
    QStringList profiles() override { return {kProfile}; }
    QList<QVariantMap> dayLogRecords(const QString &profile, const QString &user) override
    {
        return ConsoleLogRecords::records(profile, user);
    }
    // Requests are kept and not carried out, which lets a test count them and read their fields
    // without a restore being started.
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &request) override { requests << request.toMap(); }
    void localBackupDriveSet(const QString &user, const QString &profile) override { drivesSet << user + "/" + profile; }
    QList<QVariantMap> requests;
    QStringList drivesSet;
    void stopAllOperationsForUser(const QString &, const QString &) override {}
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
};

// Writes one record in the form of the day log files. Times have whole seconds, and the C locale
// keeps the digits the same on a machine with another language. The user and file name are
// escaped, since the text becomes part of an XML file.
QByteArray dayRecord(const QDateTime &when, const QString &user, int optype, const QString &logFile)
{
    return "<record>\n<datetime>" + QLocale::c().toString(when, "MM-dd-yyyy HH:mm:ss").toUtf8() + "</datetime>\n<uname>"
           + user.toHtmlEscaped().toUtf8() + "</uname>\n<files>3</files>\n<status>Success</status>\n"
           + "<duration>00:00:05</duration>\n<optype>" + QByteArray::number(optype) + "</optype>\n<logfile>"
           + logFile.toHtmlEscaped().toUtf8() + "</logfile>\n</record>\n";
}

TEST_F(ConsoleCommands, LogsOfTheLastDaysTheirTextAndTheirRemoval)
{
    DayLogOperations operations;
    const QString logs = "/home/nobody/.local/share/Solvane/SessionLogsNew";
    // Taken once, so that the ages of the records below are measured from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    // A quote, "&" and "<" each end or break an attribute when left unescaped, so this name fails
    // the test wherever one escaping step is missing.
    const QString odd = "Backup \"a&b<c\".log";
    // Three records, of which one may be listed. The first is an hour old and this user's in
    // another case, the second is 40 days old against a period of 30, and the third is recent but
    // belongs to another account.
    root.writeFile(logs + "/LOGXML/a.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n"
                       + dayRecord(now.addSecs(-3600), "RM@Example.com", 13, root.file(logs + "/Backup/" + odd))
                       + dayRecord(now.addDays(-40), kUser, 1, root.file(logs + "/Backup/old.log"))
                       + dayRecord(now.addSecs(-60), "other@example.com", 1, root.file(logs + "/Backup/x.log"))
                       + "</records>\n\n");
    // The two lines have 18 characters together, so 500 repeats give 9000, well over the 4096 that
    // are returned.
    root.writeFile(logs + "/Backup/" + odd, QByteArray("line one\nline two\n").repeated(500));
    root.writeFile("/etc/passwd", "root:x:0:0");
    // The logs were written by root, so they are handed to the profile's user before commands that
    // work in that user's home.
    chownTree(home, owner);

    // The list is well-formed XML with the odd name intact; other users'
    // records and those before the period stay out.
    const QString list = ask("<item channel=\"log\" noofdays=\"30\"/>");
    ASSERT_EQ(list.count("\r\n"), 1) << list.toStdString();
    // The answer is a row of items without a common parent. The added r element makes it one
    // document, which the reader requires.
    QXmlStreamReader xml("<r>" + list + "</r>");
    QStringList names;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("item")) {
            names << xml.attributes().value("filename").toString();
            // The text form comes from the number: 13 is given as "Local Backup", and the number
            // itself stays in type.
            EXPECT_EQ(xml.attributes().value("optype"), QLatin1String("Local Backup"));
            EXPECT_EQ(xml.attributes().value("type"), QLatin1String("13"));
        }
    // The loop also ends when the reader meets an error, so only this check tells a complete list
    // from a broken one.
    EXPECT_FALSE(xml.hasError()) << list.toStdString();
    EXPECT_EQ(names, QStringList{odd});
    // A period of zero days leaves out even the record that is one hour old, and a bare line end
    // is sent for the empty list.
    EXPECT_EQ(ask("<item channel=\"log\" noofdays=\"0\"/>"), "\r\n");

    // One log's text: cut at 4096 characters, with CR LF line ends.
    const QString text = ask(QStringLiteral("<item channel=\"log\" filename=\"%1\" operation=\"Local Backup\"/>")
                                 .arg(odd.toHtmlEscaped()));
    EXPECT_TRUE(text.startsWith("line one\r\nline two\r\n")) << text.left(40).toStdString();
    // The limit counts the file's own characters, so the added CRs are taken out before the
    // comparison. The 4096 are 455 lines of nine characters and one letter more.
    EXPECT_EQ(QString(text).remove("\r").size(), 4096);

    // Names that leave the log folder, or no log folder at all, read nothing.
    const struct {
        const char *file, *operation;
    } bad[] = {{"passwd", "../../../../../etc"}, {"../../../../../etc/passwd", "Backup"}, {"a/b", "Backup"},
               {"..", "Backup"}, {"passwd", "/etc"}, {"x.log", "Unknown"}};
    for (const auto &c : bad)
        EXPECT_EQ(ask(QStringLiteral("<item channel=\"log\" filename=\"%1\" operation=\"%2\"/>").arg(c.file, c.operation)),
                  "\r\n")
            << c.file << " " << c.operation;
    // ... and remove nothing.
    for (const auto &c : bad)
        EXPECT_EQ(ask(QStringLiteral("<item channel=\"log\" cmd=\"logdelete\" filename=\"%1\" optype=\"%2\"/>")
                          .arg(c.file, c.operation)),
                  "<item cmd=\"ok\"/>");
    // The command answers ok for refused names too, so the answer proves nothing and the file
    // itself has to be looked at.
    EXPECT_TRUE(QFileInfo::exists(root.file("/etc/passwd")));

    EXPECT_EQ(ask(QStringLiteral("<item channel=\"log\" cmd=\"logdelete\" filename=\"%1\" optype=\"Backup\"/>")
                      .arg(odd.toHtmlEscaped())),
              "<item cmd=\"ok\"/>");
    // The profile's monitor removes the log (none here): it stays.
    EXPECT_TRUE(QFileInfo::exists(root.file(logs + "/Backup/" + odd)));
}

// Calls static functions and needs no fixture, so it runs without root. A line is a path with an
// optional size and version after colons, and a trailing slash marks a folder.
TEST(ConsoleRestoreSet, LinesBecomeItemsAndItemsLeadingOutOfAFolderAreRefused)
{
    const std::optional<ChannelReadWriteOperation::RestoreSet> set = ChannelReadWriteOperation::restoreSetFromLines(
        {"/home/x/Folder/", "/home/x/Docs/a.txt:1024:3", "/home/x/b.txt", ""}, true);
    // Asserted, because a refused set is an empty optional and the lines below read through it.
    ASSERT_TRUE(set);
    // The leading and trailing slashes are gone from the keys, the value is true for a file and
    // false for a folder, and the empty fourth line adds no item.
    EXPECT_EQ(set->items, (QVariantMap{{"home/x/Folder", false}, {"home/x/Docs/a.txt", true}, {"home/x/b.txt", true}}));
    ASSERT_EQ(set->entries.size(), 3);
    // The entries are a list and keep the order of the lines, while the items are a map sorted by
    // key. Sizes are text, and a folder's is "0".
    EXPECT_EQ(set->entries.at(0).toMap(),
              (QVariantMap{{"FileName", "home/x/Folder"}, {"FileType", "Folder"}, {"fileSize", "0"}}));
    EXPECT_EQ(set->entries.at(1).toMap(),
              (QVariantMap{{"FileName", "home/x/Docs/a.txt"}, {"FileType", "File"}, {"fileSize", "1024"}, {"fileVersion", "3"}}));
    // Outside a snapshot restore the version is dropped.
    EXPECT_FALSE(ChannelReadWriteOperation::restoreSetFromLines({"/home/x/Docs/a.txt:1024:3"}, false)
                     ->entries.at(0).toMap().contains("fileVersion"));
    // An item without its leading "/" names the same place.
    const std::optional<ChannelReadWriteOperation::RestoreSet> relative =
        ChannelReadWriteOperation::restoreSetFromLines({"Docs/a.txt:1024:3", "relative/"}, true);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->items, (QVariantMap{{"Docs/a.txt", true}, {"relative", false}}));
    EXPECT_EQ(relative->entries.at(0).toMap(),
              (QVariantMap{{"FileName", "Docs/a.txt"}, {"FileType", "File"}, {"fileSize", "1024"}, {"fileVersion", "3"}}));
    // Each name is sent together with a good one. A single bad item refuses the whole set, so
    // nothing of it can be restored by half.
    for (const char *bad : {"/home/x/../../etc/shadow", "/home/./x", "/", "../etc/shadow", "Docs/../../x", "./a"})
        EXPECT_FALSE(ChannelReadWriteOperation::restoreSetFromLines({"/home/x/ok.txt", bad}, false)) << bad;

    // Classic accounts keep their own server type.
    EXPECT_EQ(int(ChannelReadWriteOperation::serverTypeFor(UserAccountType::Storage)), 0);
    EXPECT_EQ(int(ChannelReadWriteOperation::serverTypeFor(UserAccountType::Dedup)), 1);
    EXPECT_EQ(int(ChannelReadWriteOperation::serverTypeFor(UserAccountType::DedupBySettings)), 1);
    EXPECT_EQ(int(ChannelReadWriteOperation::serverTypeFor(UserAccountType::Rsync)), 3);
}

TEST_F(ConsoleCommands, AConsoleRestoreWritesTheSetForTheUserAndStartsOnlyInsideTheProfile)
{
    DayLogOperations operations;
    // One file of size 1 and one folder, told apart by the trailing slash.
    const QString set = QStringLiteral("%1/Other/o.txt:1\r\n%1/Documents/").arg(home);
    auto restore = [&](const QString &path, const QString &content) {
        return ask(QStringLiteral("<item channel=\"restore\" cmd=\"restore\" path=\"%1\" content=\"%2\"/>").arg(path, content));
    };
    restore(home + "/Restored", set);
    // Asserted before first() is called, which may not be used on an empty list.
    ASSERT_EQ(operations.requests.size(), 1);
    const QVariantMap request = operations.requests.first();
    EXPECT_EQ(request.value("actionType"), 0);
    EXPECT_EQ(request.value("operationType"), 2);
    EXPECT_EQ(request.value("operationDetailedType"), 2);
    EXPECT_EQ(request.value("operationStartType"), 0);
    EXPECT_EQ(request.value("profileName"), kProfile);
    const QVariantMap data = request.value("operationData").toMap();
    EXPECT_EQ(data.value("restoreLocation"), home + "/Restored");
    EXPECT_EQ(data.value("isRemoteAction"), true);
    // The parameters of this operation name no device, and the key is left out rather than sent
    // blank.
    EXPECT_FALSE(data.contains("deviceID"));
    const QString setFile = root.file("/home/nobody/.local/share/Solvane/Accounts/" + kUser + "/RestoreSet.plist");
    // Restore set names have no leading slash, so the first character of the home's path is cut
    // off.
    const QString other = home.mid(1) + "/Other/o.txt";
    EXPECT_EQ(PropertyList::readDictionary(setFile), (QVariantMap{{other, true}, {home.mid(1) + "/Documents", false}}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(setFile).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A destination outside the profile, or an item that climbs, starts nothing.
    QFile::remove(setFile);
    // The set file was removed just before, so its absence at the end shows that none of these
    // three requests wrote it, and not only that no operation began.
    restore(root.file("/etc"), set);
    restore(home + "/../kim", set);
    restore(home + "/Restored", home + "/../../etc/shadow");
    // Still the one request from the first restore.
    EXPECT_EQ(operations.requests.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(setFile));
}

TEST_F(ConsoleCommands, TheLocalBackupDriveIsAMountedVolumeOfTheProfile)
{
    DayLogOperations operations;
    const QString accountFolder = "/home/nobody/.local/share/Solvane/Accounts/" + kUser;
    const QString destination = root.file(accountFolder + "/DestinationDrive.txt");
    // Written before the tree is handed over below, so that the profile's user owns this file as
    // well.
    root.writeFile("/home/nobody/.local/share/Solvane/Accounts/localDrivesPermissions.plist",
                   PropertyList::toData(QVariantMap{{"USB Disk", 1}}));
    chownTree(home, owner);
    // Not the profile's volume, not mounted, or no plain name: nothing changes.
    for (const char *bad : {"Other", "NotThere", "../kim", "", "USB Disk/.."})
        ask(QStringLiteral("<item channel=\"info\" cmd=\"setdrive\" drive=\"%1\"/>").arg(QLatin1String(bad)));
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(operations.drivesSet.isEmpty());

    ask("<item channel=\"info\" cmd=\"setdrive\" drive=\"USB Disk\"/>");
    // The daemon measures the new drive's usage.
    EXPECT_EQ(operations.drivesSet, QStringList{kUser + "/" + kProfile});
    QFile f(destination);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // This file holds the full mount path with no line end, while the state file below keeps the
    // volume's name alone.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), root.file("/media/nobody/USB Disk"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(QFileInfo::exists(root.file(accountFolder + "/DrivePermissionCheck.plist")));
    const QVariantMap state =
        PropertyList::readDictionary(root.file("/home/nobody/.local/share/Solvane/MultiplePCState.plist")).value(kUser).toMap();
    EXPECT_EQ(state.value("EnableMultipleMacBackupKey"), "1");
    EXPECT_EQ(state.value("LocalBackupPath"), "USB Disk");
    // The summary takes the drive from what was just stored. Without a drive set, the same
    // attribute is blank.
    EXPECT_TRUE(ask("<item channel=\"info\" setting=\"1\"/>").contains(" drive=\"USB Disk\" "));
}

} // namespace
