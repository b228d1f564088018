/*
 * Checks SolvaneScheduleItem, the record of one schedule, and the functions that keep a list of
 * such records in an archive file. The first tests work in memory: defaults, copying, conversion
 * to a KeyedArchive object and back, comparison and display texts. The ScheduleArchive tests write
 * real files under a TestRoot and check owner, mode, the filter by profile and the update
 * functions. Several results depend on the process-wide program kind, which ProgramKindGuard sets
 * for a scope. Some tests hand files to another uid with chown, which needs root privileges.
 */
#include "model/SolvaneScheduleItem.h"

#include "TestRoot.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t kNobody = 65534;

QDateTime localTime(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2026, 3, 5), QTime(h, m, s, ms), Qt::LocalTime);
}

// A record with every archived field away from its default.
SolvaneScheduleItem fullRecord(const QString &profile)
{
    SolvaneScheduleItem r;
    r.setScheduleType(ScheduleType::Restore);
    r.setBackupType(ScheduleBackupType::NetworkDrive);
    // The archive keeps whole seconds, so the 750 ms show whether the fraction is dropped: the
    // record must come back with 10:00:00.000.
    r.setScheduleTime(localTime(10, 0, 0, 750));
    r.setFrequency(ScheduleFrequency::SelectedDays);
    r.setStatus(ScheduleStatus::InProgress);
    r.setModified(4);
    r.setDestination(QStringLiteral("Office PC"));
    r.setUsername(QStringLiteral("acct@example.com: ") + profile);
    r.setSolvaneUserName(QStringLiteral("acct@example.com"));
    r.setProfileName(profile);
    r.setEmailids(QStringLiteral("a@example.com,b@example.com"));
    r.setDisplayDesktopNotification(true);
    r.setShouldStartMissedScheduleBackup(true);
    r.setSendEmailNotification(true);
    r.setUserAtServer(QStringLiteral("acct@storage1.example.com"));
    r.setServerName(QStringLiteral("storage1.example.com"));
    r.setQuotaServerName(QStringLiteral("quota.example.com"));
    r.setPassword(QString::fromUtf8("\xc3\x82\xc3\x84\xc3\x86"));
    r.setProcessReferenceFile(QStringLiteral("/run/solvane/ref"));
    r.setSSL(QStringLiteral("YES"));
    r.setBackupNow(true);
    r.setScheduleTimeSettings(3);
    r.setSelectedDaysForSchedule({3, 1, 6});
    r.setSendLogExtract(true);
    r.setNotifyOnFailure(true);
    r.setIsAutoSyncEnabled(true);
    // 2^40 + 7 does not fit into 32 bits, so a narrowing anywhere on the way through the archive
    // would change the value.
    r.setNotifyMe((qint64(1) << 40) + 7);
    r.setScheduleBackupWillRestart(true);
    return r;
}

// Uses lstat, so a symbolic link is examined itself and not its target. On failure it returns 0
// and leaves the caller's owner variable as it was.
mode_t statOf(const QString &path, uid_t *owner = nullptr)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    if (owner)
        *owner = st.st_uid;
    return st.st_mode & 07777;
}

// Sets the program kind for the enclosing scope and restores the previous one in the destructor,
// also when a failed ASSERT leaves the test early. Guards can be nested, because each one
// remembers the kind it found.
class ProgramKindGuard {
public:
    explicit ProgramKindGuard(ProgramKind kind) : mOld(Program::kind()) { Program::setKind(kind); }
    ~ProgramKindGuard() { Program::setKind(mOld); }

private:
    ProgramKind mOld;
};

} // namespace

TEST(SolvaneScheduleItem, DefaultsAndCopy)
{
    const SolvaneScheduleItem r;
    EXPECT_EQ(r.frequency(), ScheduleFrequency::Daily);
    EXPECT_EQ(r.destination(), QStringLiteral("My Solvane"));
    EXPECT_EQ(r.username(), QStringLiteral("None"));
    EXPECT_EQ(r.solvaneUserName(), QStringLiteral("None"));
    EXPECT_EQ(r.profileName(), QStringLiteral("None"));
    EXPECT_TRUE(r.scheduleTime().isValid());
    EXPECT_TRUE(r.emailids().isEmpty());

    const SolvaneScheduleItem full = fullRecord(QStringLiteral("alice"));
    // copy() is not a plain C++ copy: it clears isBackupNow and notifyMe. The map comparison below
    // has to adjust notifyMe alone, because toMap() does not carry isBackupNow.
    const SolvaneScheduleItem c = full.copy();
    EXPECT_FALSE(c.isBackupNow());
    EXPECT_EQ(c.notifyMe(), 0);
    QVariantMap expected = full.toMap();
    expected.insert(QStringLiteral("notifyMe"), qint64(0));
    EXPECT_EQ(c.toMap(), expected);
}

TEST(SolvaneScheduleItem, ArchivedObjectRoundTrip)
{
    ProgramKindGuard kind(ProgramKind::Daemon);
    const SolvaneScheduleItem original = fullRecord(QStringLiteral("alice"));
    const KeyedArchive::Object object = original.toArchivedObject();
    EXPECT_EQ(object.className, QStringLiteral("SolvaneScheduleItem"));
    EXPECT_EQ(object.fields.value(QStringLiteral("solvaneUserName")).toString(), QStringLiteral("acct@example.com"));
    EXPECT_TRUE(object.fields.contains(QStringLiteral("selectedDaysForSchedule")));
    EXPECT_FALSE(object.fields.contains(QStringLiteral("isBackupNow")));

    // Through the archive bytes, as a file holds them.
    bool ok = false;
    const QVariant back = KeyedArchive::unarchive(
        KeyedArchive::archive(QStringLiteral("Schedules"), QVariantList{QVariant::fromValue(object)}),
        QStringLiteral("Schedules"), &ok);
    ASSERT_TRUE(ok);
    const auto decoded = SolvaneScheduleItem::fromArchivedObject(back.toList().value(0).value<KeyedArchive::Object>());
    ASSERT_TRUE(decoded);

    EXPECT_EQ(decoded->scheduleTime(), localTime(10, 0, 0));
    EXPECT_EQ(decoded->scheduleTime().timeSpec(), Qt::LocalTime);
    EXPECT_FALSE(decoded->isBackupNow());
    EXPECT_EQ(decoded->notifyMe(), (qint64(1) << 40) + 7);
    EXPECT_EQ(decoded->selectedDaysForSchedule(), (QList<int>{3, 1, 6}));
    EXPECT_TRUE(decoded->isUseSSL());
    EXPECT_TRUE(decoded->scheduleBackupWillRestart());

    // Every other archived field equal.
    SolvaneScheduleItem expected = original;
    // The time is the one value adjusted before the whole maps are compared, since its 750 ms were
    // lost. isBackupNow differs as well, but it is not part of the map.
    expected.setScheduleTime(localTime(10, 0, 0));
    EXPECT_EQ(decoded->toMap(), expected.toMap());
}

TEST(SolvaneScheduleItem, MissingKeysReadAsZeroNoOrNoValue)
{
    ProgramKindGuard kind(ProgramKind::Daemon);
    KeyedArchive::Object sparse;
    sparse.className = SolvaneScheduleItem::archivedClassName();
    // The object has three keys, and one of them holds a text where a number belongs. That
    // frequency reads as Immediate, although a new record starts with Daily. Decoding thus does
    // not fall back on the defaults of a new record, as the destination also shows: null here, "My
    // Solvane" there.
    sparse.fields.insert(QStringLiteral("status"), qint64(3));
    sparse.fields.insert(QStringLiteral("profileName"), QStringLiteral("alice"));
    sparse.fields.insert(QStringLiteral("frequency"), QStringLiteral("not a number"));
    const auto r = SolvaneScheduleItem::fromArchivedObject(sparse);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(), ScheduleStatus::Completed);
    EXPECT_EQ(r->profileName(), QStringLiteral("alice"));
    EXPECT_EQ(r->frequency(), ScheduleFrequency::Immediate);
    EXPECT_TRUE(r->destination().isNull());
    EXPECT_TRUE(r->password().isNull());
    EXPECT_FALSE(r->scheduleTime().isValid());
    EXPECT_TRUE(r->selectedDaysForSchedule().isEmpty());
    EXPECT_FALSE(r->isUseSSL());
    EXPECT_FALSE(r->scheduleBackupWillRestart());
    EXPECT_EQ(r->notifyMe(), 0);

    KeyedArchive::Object other = sparse;
    other.className = QStringLiteral("SomethingElse");
    EXPECT_FALSE(SolvaneScheduleItem::fromArchivedObject(other));
}

TEST(SolvaneScheduleItem, MonitorFormHasNoRestartFlag)
{
    const SolvaneScheduleItem r = fullRecord(QStringLiteral("alice"));
    // The monitor leaves the restart flag out in both directions: it does not write it, and it
    // ignores it in a record the daemon wrote. A record that passes through the monitor therefore
    // loses the flag, which the daemon then reads as false.
    KeyedArchive::Object fromDaemon, fromMonitor;
    {
        ProgramKindGuard kind(ProgramKind::Daemon);
        fromDaemon = r.toArchivedObject();
    }
    {
        ProgramKindGuard kind(ProgramKind::Monitor);
        fromMonitor = r.toArchivedObject();
        EXPECT_FALSE(fromMonitor.fields.contains(QStringLiteral("scheduleBackupWillRestart")));
        EXPECT_FALSE(SolvaneScheduleItem::fromArchivedObject(fromDaemon)->scheduleBackupWillRestart());
    }
    ProgramKindGuard kind(ProgramKind::Daemon);
    EXPECT_FALSE(SolvaneScheduleItem::fromArchivedObject(fromMonitor)->scheduleBackupWillRestart());
    EXPECT_TRUE(SolvaneScheduleItem::fromArchivedObject(fromDaemon)->scheduleBackupWillRestart());
}

TEST(SolvaneScheduleItem, EqualityWindowIsSixtySecondsAfterTheOther)
{
    const SolvaneScheduleItem self = fullRecord(QStringLiteral("alice"));
    struct Case {
        int otherOffsetSeconds;   // the other record's time relative to this one
        bool equal;
    };
    // The other record may be up to 60 seconds earlier than this one, but not later. The relation
    // is therefore not symmetric: with the other at +1 the records differ, although the same pair
    // compared the other way round is one second inside the window.
    const Case cases[] = {{0, true}, {-60, true}, {-61, false}, {1, false}};
    for (const Case &c : cases) {
        SolvaneScheduleItem other = self;
        other.setScheduleTime(self.scheduleTime().addSecs(c.otherOffsetSeconds));
        EXPECT_EQ(self.isEqualToScheduleItem(other), c.equal) << "offset " << c.otherOffsetSeconds;
    }

    // Fields outside the comparison do not matter; those inside do.
    SolvaneScheduleItem other = self;
    other.setPassword(QStringLiteral("different"));
    other.setFrequency(ScheduleFrequency::Hourly);
    EXPECT_TRUE(self.isEqualToScheduleItem(other));
    other.setNotifyOnFailure(false);
    EXPECT_FALSE(self.isEqualToScheduleItem(other));
    other = self;
    other.setProfileName(QStringLiteral("bob"));
    EXPECT_FALSE(self.isEqualToScheduleItem(other));

    // compareScheduleItems has its own choice of fields: a different destination is ignored, a
    // different status is not.
    other = self;
    other.setDestination(QStringLiteral("elsewhere"));
    EXPECT_TRUE(self.compareScheduleItems(other));
    other.setStatus(ScheduleStatus::Completed);
    EXPECT_FALSE(self.compareScheduleItems(other));
}

TEST(SolvaneScheduleItem, DerivedTexts)
{
    ProgramKindGuard kind(ProgramKind::Daemon);
    SolvaneScheduleItem r;

    r.setFrequency(ScheduleFrequency::SelectedDays);
    // The names follow the order of the list, so Wednesday (3) comes before Monday (1). The 9 is
    // no weekday and is skipped without leaving an empty place between commas.
    r.setSelectedDaysForSchedule({3, 1, 9});
    EXPECT_EQ(r.frequencyString(), QStringLiteral("Wednesday,Monday"));
    EXPECT_EQ(r.scheduledDays(), QStringLiteral("Wednesday,Monday"));
    r.setSelectedDaysForSchedule({});
    EXPECT_EQ(r.frequencyString(), QStringLiteral("None"));
    r.setFrequency(ScheduleFrequency(7));
    EXPECT_EQ(r.frequencyString(), QStringLiteral("None"));
    r.setFrequency(ScheduleFrequency::Hourly);
    EXPECT_EQ(r.frequencyString(), QStringLiteral("Hourly "));
    EXPECT_EQ(r.scheduledDays(), QStringLiteral("Hourly "));

    // Status 9 is outside the named values and has a text of its own. Waiting is checked apart
    // because its text is empty but not null, whereas the unknown schedule type further down gives
    // a null one.
    const std::pair<int, const char *> statuses[] = {{1, "In progress"}, {2, "Canceled"}, {3, "Completed"}, {9, "InvalidStatus"}};
    for (const auto &[status, text] : statuses) {
        r.setStatus(ScheduleStatus(status));
        EXPECT_EQ(r.statusString(), QString::fromLatin1(text));
    }
    r.setStatus(ScheduleStatus::Waiting);
    EXPECT_TRUE(r.statusString().isEmpty());
    EXPECT_FALSE(r.statusString().isNull());

    r.setSSL(QStringLiteral("yes"));
    EXPECT_FALSE(r.isUseSSL());
    r.setSSL(QStringLiteral("YES"));
    EXPECT_TRUE(r.isUseSSL());

    r.setScheduleType(ScheduleType::Restore);
    EXPECT_EQ(r.scheduleTypeString(), QStringLiteral("Restore"));
    r.setScheduleType(ScheduleType(2));
    EXPECT_TRUE(r.scheduleTypeString().isNull());

    r.setScheduleTime(localTime(14, 7, 30));
    EXPECT_EQ(r.scheduleTimeString(), QStringLiteral("03/05/2026 02:07 PM"));
    // The tests run in the C locale, a 24-hour clock.
    ASSERT_TRUE(SolvaneScheduleItem::getTimeFormat());
    EXPECT_EQ(r.scheduleTimeStringForNextSchedule(), QStringLiteral("03/05/2026 14:07"));

    // A 12-hour locale shows its own day-period symbols; the stored and
    // application texts stay English.
    const QLocale before;
    // This changes the default locale of the whole process. The results are read into locals and
    // the old locale is put back before the first assertion, because a failed ASSERT leaves the
    // function at once and would otherwise keep the Korean locale in force for later tests.
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
    const bool twentyFour = SolvaneScheduleItem::getTimeFormat();
    const QString next = r.scheduleTimeStringForNextSchedule();
    const QString pm = QLocale().pmText();
    QLocale::setDefault(before);
    ASSERT_FALSE(twentyFour);
    EXPECT_EQ(next, QStringLiteral("03/05/2026 02:07 ") + pm);
    EXPECT_NE(pm, QStringLiteral("PM"));
    EXPECT_EQ(r.scheduleTimeString(), QStringLiteral("03/05/2026 02:07 PM"));
}

TEST(SolvaneScheduleItem, BackupTypeTextsPerProgram)
{
    // A row gives a schedule type, a raw backup type and the text expected from each program. The
    // two part ways at backup type 2, and for restores also at the unknown type 5, where the
    // daemon has no value and the monitor shows a dash.
    struct Case {
        ScheduleType type;
        int backupType;
        const char *daemon;    // nullptr: no value
        const char *monitor;
    };
    const Case cases[] = {
        {ScheduleType::Backup, 0, "Online Backup", "Online Backup"},
        {ScheduleType::Backup, 1, "Local Backup", "Local Backup"},
        {ScheduleType::Backup, 2, "NetworkDrive Backup", "NetworkAndExternal Drive Backup"},
        {ScheduleType::Backup, 3, "-", "-"},
        {ScheduleType::Backup, 5, nullptr, nullptr},
        {ScheduleType::Restore, 0, "Online Backup", "Online Backup"},
        {ScheduleType::Restore, 1, "Local Backup", "Local Backup"},
        {ScheduleType::Restore, 2, "NetworkDrive Backup", "-"},
        {ScheduleType::Restore, 3, "-", "-"},
        {ScheduleType::Restore, 5, nullptr, "-"},
    };
    for (const Case &c : cases) {
        SolvaneScheduleItem r;
        r.setScheduleType(c.type);
        r.setBackupType(ScheduleBackupType(c.backupType));
        {
            ProgramKindGuard kind(ProgramKind::Daemon);
            EXPECT_EQ(r.backupTypeString(), c.daemon ? QString::fromLatin1(c.daemon) : QString()) << c.backupType;
            // A null QString compares equal to an empty one, so the line above cannot tell "no
            // value" from an empty text; this one does.
            EXPECT_EQ(r.backupTypeString().isNull(), c.daemon == nullptr);
        }
        ProgramKindGuard kind(ProgramKind::Monitor);
        EXPECT_EQ(r.backupTypeString(), c.monitor ? QString::fromLatin1(c.monitor) : QString()) << c.backupType;
        EXPECT_EQ(r.backupTypeString().isNull(), c.monitor == nullptr);
    }

    SolvaneScheduleItem r;
    r.setScheduleTime(localTime(14, 7, 30));
    ProgramKindGuard kind(ProgramKind::Monitor);
    // In the monitor the general time text is the same as the one for the next schedule. In the
    // daemon the same 14:07 gave "02:07 PM" in the first and "14:07" in the second.
    EXPECT_EQ(r.scheduleTimeString(), r.scheduleTimeStringForNextSchedule());
}

// ---- The schedules archive ---------------------------------------------------

class ScheduleArchive : public ::testing::Test {
protected:
    // Members are initialized in the order of their declaration, and folder uses root while path
    // uses folder, so these lines must not be reordered. The guard keeps the daemon kind in force
    // for the whole test.
    TestRoot root;
    ProgramKindGuard kind{ProgramKind::Daemon};
    QString folder = root.makeDir(QStringLiteral("/home/alice/.local/share/Solvane"));
    QString path = folder + QStringLiteral("/Schedules.plist");

    // A folder and archive handed to another uid, as a user's would be.
    void giveFolderTo(uid_t uid) { ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), uid, uid), 0); }
};

TEST_F(ScheduleArchive, WriteAndReadBackThroughTheFile)
{
    SolvaneScheduleItem second;
    second.setProfileName(QStringLiteral("alice"));
    second.setScheduleTime(localTime(23, 59, 59));
    const QList<SolvaneScheduleItem> items{fullRecord(QStringLiteral("alice")), second};
    QString error;
    // The 0 is the uid that has to own the file. The test process creates the folder itself, so
    // this owner is right when the tests run as root.
    ASSERT_TRUE(writeScheduleArchive(path, items, 0, &error)) << error.toStdString();
    EXPECT_EQ(statOf(path), mode_t(0600));
    // Only the archive and its lock file are in the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);

    const ScheduleArchiveReadResult read = readScheduleArchive(path, 0, QStringLiteral("alice"));
    ASSERT_EQ(read.status, ScheduleArchiveReadResult::Status::Ok) << read.reason.toStdString();
    ASSERT_EQ(read.items.size(), 2);
    EXPECT_EQ(read.droppedRecords, 0);
    EXPECT_EQ(read.items[0].scheduleTime(), localTime(10, 0, 0));
    EXPECT_EQ(read.items[0].notifyMe(), (qint64(1) << 40) + 7);
    EXPECT_FALSE(read.items[0].isBackupNow());
    EXPECT_EQ(read.items[1].toMap(), second.toMap());
}

TEST_F(ScheduleArchive, RootHandsTheFileToItsOwner)
{
    // The writer checks who owns the folder, so the folder changes hands first. The file must then
    // belong to kNobody although root wrote it, or its owner could not read it with mode 0600.
    giveFolderTo(kNobody);
    QString error;
    ASSERT_TRUE(writeScheduleArchive(path, {fullRecord(QStringLiteral("nobody"))}, kNobody, &error)) << error.toStdString();
    uid_t owner = 0;
    EXPECT_EQ(statOf(path, &owner), mode_t(0600));
    EXPECT_EQ(owner, kNobody);
    const ScheduleArchiveReadResult read = readScheduleArchive(path, kNobody, QStringLiteral("nobody"));
    EXPECT_EQ(read.status, ScheduleArchiveReadResult::Status::Ok) << read.reason.toStdString();
    EXPECT_EQ(read.items.size(), 1);

    // A folder that is not the owner's is not written into.
    EXPECT_FALSE(writeScheduleArchive(root.file(QStringLiteral("/home/other.plist")), {}, kNobody, &error));
    EXPECT_FALSE(QFile::exists(root.file(QStringLiteral("/home/other.plist"))));
}

TEST_F(ScheduleArchive, UntrustedFilesAreRefused)
{
    using Status = ScheduleArchiveReadResult::Status;
    const QList<SolvaneScheduleItem> items{fullRecord(QStringLiteral("alice"))};
    ASSERT_TRUE(writeScheduleArchive(path, items, 0));
    const QByteArray native = QFile::encodeName(path);

    // Owned by another uid.
    ASSERT_EQ(::chown(native.constData(), kNobody, kNobody), 0);
    // The expected uid has to match exactly: with 0 expected, a file that belongs to kNobody is
    // refused. The same unchanged file is accepted below once kNobody is the uid asked for.
    ScheduleArchiveReadResult read = readScheduleArchive(path, 0, QStringLiteral("alice"));
    EXPECT_EQ(read.status, Status::Refused);
    EXPECT_TRUE(read.items.isEmpty());
    EXPECT_FALSE(read.reason.isEmpty());
    EXPECT_EQ(readScheduleArchive(path, kNobody, QStringLiteral("alice")).status, Status::Ok);

    // Writable by the group, or by others.
    for (mode_t mode : {mode_t(0620), mode_t(0602)}) {
        // 0620 sets the write bit of the group and 0602 that of others, so each bit has to cause
        // the refusal on its own. The 0644 afterwards shows that read access for others is
        // accepted.
        ASSERT_EQ(::chmod(native.constData(), mode), 0);
        EXPECT_EQ(readScheduleArchive(path, kNobody, QStringLiteral("alice")).status, Status::Refused) << mode;
    }
    ASSERT_EQ(::chmod(native.constData(), 0644), 0);
    EXPECT_EQ(readScheduleArchive(path, kNobody, QStringLiteral("alice")).status, Status::Ok);

    // A symbolic link to a trusted file is not followed.
    const QString link = folder + QStringLiteral("/link.plist");
    ASSERT_EQ(::symlink(native.constData(), QFile::encodeName(link).constData()), 0);
    // The file behind the link was accepted under its own path just above, so the refusal comes
    // from the link and not from the target.
    read = readScheduleArchive(link, kNobody, QStringLiteral("alice"));
    EXPECT_EQ(read.status, Status::Refused);
    EXPECT_TRUE(read.items.isEmpty());

    // Not a regular file; nothing there; not an archive.
    EXPECT_EQ(readScheduleArchive(folder, 0, QStringLiteral("alice")).status, Status::Refused);
    EXPECT_EQ(readScheduleArchive(folder + QStringLiteral("/none"), 0, QStringLiteral("alice")).status, Status::Missing);
    // With mode 0600 and the expected owner this file passes the checks made on its metadata. The
    // answer then depends on its content, which gives Unreadable and not Refused.
    const QString junk = root.writeFile(QStringLiteral("/home/alice/junk.plist"), "not an archive");
    ::chmod(QFile::encodeName(junk).constData(), 0600);
    EXPECT_EQ(readScheduleArchive(junk, 0, QStringLiteral("alice")).status, Status::Unreadable);
}

TEST_F(ScheduleArchive, OnlyTheExpectedProfilesRecordsAreKept)
{
    // Two records belong to alice, one to bob and one has no profile name. Asking for alice keeps
    // two and counts the other two as dropped, and the status is still Ok.
    const QList<SolvaneScheduleItem> items{fullRecord(QStringLiteral("alice")), fullRecord(QStringLiteral("bob")),
                                           fullRecord(QStringLiteral("alice")), fullRecord(QString())};
    ASSERT_TRUE(writeScheduleArchive(path, items, 0));
    const ScheduleArchiveReadResult read = readScheduleArchive(path, 0, QStringLiteral("alice"));
    ASSERT_EQ(read.status, ScheduleArchiveReadResult::Status::Ok);
    EXPECT_EQ(read.items.size(), 2);
    EXPECT_EQ(read.droppedRecords, 2);
    for (const SolvaneScheduleItem &item : read.items)
        EXPECT_EQ(item.profileName(), QStringLiteral("alice"));
    // No profile name keeps nothing.
    EXPECT_TRUE(readScheduleArchive(path, 0, QString()).items.isEmpty());
}

TEST_F(ScheduleArchive, UpdateEditsUnderTheLockAndLeavesRefusedFilesAlone)
{
    // The status of the new record is the size of the list it is added to. The second record
    // therefore gets 1, InProgress, which shows that the second update was handed the result of
    // the first.
    auto addOne = [](QList<SolvaneScheduleItem> &list) {
        SolvaneScheduleItem r;
        r.setProfileName(QStringLiteral("alice"));
        r.setStatus(ScheduleStatus(list.size()));
        list.append(r);
    };
    ASSERT_TRUE(updateScheduleArchive(path, 0, QStringLiteral("alice"), addOne));   // from no file
    ASSERT_TRUE(updateScheduleArchive(path, 0, QStringLiteral("alice"), addOne));
    const ScheduleArchiveReadResult read = readScheduleArchive(path, 0, QStringLiteral("alice"));
    ASSERT_EQ(read.items.size(), 2);
    EXPECT_EQ(read.items[1].status(), ScheduleStatus::InProgress);

    // With mode 0666 the archive is refused on reading. The update must then stop before it calls
    // the edit function, as an edit that started from an empty list would replace the stored
    // records. The unchanged mode shows that the file was not rewritten.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    QString error;
    bool called = false;
    EXPECT_FALSE(updateScheduleArchive(path, 0, QStringLiteral("alice"),
                                       [&](QList<SolvaneScheduleItem> &) { called = true; }, &error));
    EXPECT_FALSE(called);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(statOf(path), mode_t(0666));
}

TEST_F(ScheduleArchive, UpdateKeepsOtherProfilesAndForeignElementsInTheirPlaces)
{
    SolvaneScheduleItem alice;
    alice.setProfileName(QStringLiteral("alice"));
    alice.setEmailids(QStringLiteral("alice one"));
    SolvaneScheduleItem bob;
    bob.setProfileName(QStringLiteral("bob"));
    const QVariant array = QVariantList{QStringLiteral("kept"), qint64(3)};
    // This form hands over the complete list whatever the profile, so the test can lay out alice,
    // a foreign array and bob in that order. An entry holds either a decoded record or, with
    // nullopt in its place, the raw element.
    ASSERT_TRUE(updateScheduleArchiveEntries(path, 0, [&](QList<ScheduleArchiveEntry> &entries) {
        entries = {ScheduleArchiveEntry{alice, {}}, ScheduleArchiveEntry{std::nullopt, array},
                   ScheduleArchiveEntry{bob, {}}};
    }));
    // The edit function gets just alice's records, so first() is hers and the list has one
    // element. When the list is written back, her edited record returns to index 0, the array and
    // bob keep 1 and 2, and the added record goes to the end at 3.
    ASSERT_TRUE(updateScheduleArchive(path, 0, QStringLiteral("alice"), [](QList<SolvaneScheduleItem> &items) {
        items.first().setEmailids(QStringLiteral("alice edited"));
        SolvaneScheduleItem added;
        added.setProfileName(QStringLiteral("alice"));
        added.setEmailids(QStringLiteral("alice two"));
        items.append(added);
    }));
    const ScheduleArchiveEntriesResult read = readScheduleArchiveEntries(path, 0);
    ASSERT_EQ(read.status, ScheduleArchiveReadResult::Status::Ok);
    ASSERT_EQ(read.entries.size(), 4);
    EXPECT_EQ(read.entries.at(0).record->emailids(), "alice edited");
    EXPECT_FALSE(read.entries.at(1).record);
    EXPECT_EQ(read.entries.at(1).raw, array);
    EXPECT_EQ(read.entries.at(2).record->profileName(), "bob");
    EXPECT_EQ(read.entries.at(3).record->emailids(), "alice two");
}
