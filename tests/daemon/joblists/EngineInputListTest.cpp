// Engine input lists byte for byte, and the list-creator base: the writer,
// the line-break rule and the check for missing backup-set content.
#include "joblists/EngineInputList.h"
#include "joblists/SolvaneOperationProcessesFilesCreator.h"
#include "records/SolvaneOperationDataModel.h"

#include "TestRoot.h"
#include "platform/PropertyList.h"
#include "settingskeys/Program.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <ctime>

namespace {

QByteArray readAll(const QString &path)
{
    // A file that can't be opened reads as empty bytes, so a caller must also check for content it
    // expects; the count of 1000 line feeds below does that.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Fixes the local time zone for the dedup dates.
class TimeZone {
public:
    explicit TimeZone(const char *zone)
    {
        // The old value is copied into a string at once, because the pointer from getenv may stop
        // being valid after setenv. tzset then has to follow each change of TZ so that local time
        // conversions pick up the new zone.
        if (const char *old = std::getenv("TZ"))
            mOld = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        // An empty mOld stands for a variable that was not set, so it is removed rather than set
        // to an empty text.
        if (mOld.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", mOld.c_str(), 1);
        ::tzset();
    }

private:
    std::string mOld;
};

// Each line ends with a line feed, the last one too: a reader that takes
// a line only once its line feed arrives (rsync's file-list exchange)
// would otherwise drop or reject the last path.
TEST(EngineInputList, AThousandLinesEachEndWithALineFeed)
{
    TestRoot root;
    const QString folder = root.makeDir("/ops/Operation/Backup") + "/";
    QStringList lines;
    // The space and the accented letter make the byte comparison below cover the UTF-8 encoding as
    // well as the line ends.
    for (int i = 0; i < 1000; ++i)
        lines << QStringLiteral("/home/bob/f%1 é.txt").arg(i);
    const QString path = EngineInputList::filePath(folder, EngineInputList::backupListName(), 3);
    EXPECT_EQ(path, folder + "File_3");
    // Without the trailing slash the folder still gives the same kind of path: filePath adds the
    // slash when it is missing and doesn't double it when it is there.
    EXPECT_EQ(EngineInputList::filePath(folder.chopped(1), "Wifi_File", 0), folder + "Wifi_File_0");
    ASSERT_TRUE(EngineInputList::write(path, lines));
    const QByteArray bytes = readAll(path);
    EXPECT_EQ(bytes.count('\n'), 1000);
    EXPECT_TRUE(bytes.endsWith('\n'));
    // Joining 1000 lines gives 999 line feeds and the added one makes 1000, which is the whole
    // file with no other bytes.
    EXPECT_EQ(bytes, (lines.join('\n') + '\n').toUtf8());
    // No lines give no bytes at all, not a lone line feed, which a reader would take for an empty
    // path.
    EXPECT_EQ(EngineInputList::encode({}), QByteArray());
}

TEST(EngineInputList, LineForms)
{
    // The date text carries no zone and is read as local time, so the expected seconds hold only
    // while the zone is fixed to UTC.
    TimeZone zone("UTC");
    Program::setKind(ProgramKind::Daemon);
    // 2024-03-15 12:00:00 UTC is 1710504000.
    const QString line = EngineInputList::dedupChecksumLine("/home/bob/a:b$c.txt", "abc123", "03-15-2024 12:00:00",
                                                            2048, "11", "22", "33");
    // Date and size are both padded with zeros to 20 digits: 1710504000 has 10 digits and gets 10
    // zeros, 2048 gets 16. The ":" and "$" within the path go in unescaped.
    EXPECT_EQ(line, "/home/bob/a:b$c.txt:abc123$00000000001710504000$00000000000000002048$11$22$33");
    // A date that can't be parsed becomes 20 zeros and the line is still made. An id of "NA" is
    // passed on as it stands.
    EXPECT_EQ(EngineInputList::dedupChecksumLine("/x", "c", "not a date", 0, "1", "NA", "3"),
              "/x:c$00000000000000000000$00000000000000000000$1$NA$3");
    // The map form must give the same layout as the form with separate arguments, so the two can't
    // drift apart. The size is a number here, while the date and the ids are text.
    EXPECT_EQ(EngineInputList::dedupChecksumLine(QVariantMap{{"FILE_PATH", "/y"},
                                                             {"CHECKSUM_VALUE", "d"},
                                                             {"CHECKSUM_FILELMD", "03-15-2024 12:00:00"},
                                                             {"FILE_SIZE", quint64(7)},
                                                             {"CHECKSUM_FILESEEKID", "4"},
                                                             {"CHECKSUM_FOLDERSEEKID", "5"},
                                                             {"CHECKSUM_FULLPATHSEEKID", "6"}}),
              "/y:d$00000000001710504000$00000000000000000007$4$5$6");

    EXPECT_EQ(EngineInputList::linkSeparator().toUtf8(), QByteArray::fromHex("3237ceb12fc39f3230"));
    // Seven characters but nine bytes in UTF-8, so code that cuts a line at the separator must not
    // mix the two lengths.
    EXPECT_EQ(EngineInputList::linkSeparator().size(), 7);
    // The linked file's own path keeps its ":"; a target with one is "NA".
    const QString dedup = EngineInputList::dedupChecksumLine("/a:b", "c", "", 1, "1", "2", "3");
    EXPECT_EQ(EngineInputList::linkLine(dedup, "/stored:copy", "4", "9"),
              dedup + EngineInputList::linkSeparator() + "NA$4$9$1");
    // With the last two arguments empty, the line falls back to 1 and NA and ends in 0, where the
    // line above with both given ends in 1.
    EXPECT_EQ(EngineInputList::linkLine(dedup, "/stored/copy", "", ""),
              dedup + EngineInputList::linkSeparator() + "/stored/copy$1$NA$0");
    EXPECT_TRUE(dedup.startsWith("/a:b:c$"));

    // The version is padded to three digits: 7 becomes 007 and 12 becomes 012, while 100 and 123
    // already fill the width.
    const std::pair<int, const char *> versions[] = {{7, "f_HVVER007"}, {12, "f_HVVER012"}, {100, "f_HVVER100"},
                                                     {123, "f_HVVER123"}};
    for (const auto &[version, name] : versions)
        EXPECT_EQ(EngineInputList::versionedName("f", version), name);
    // Snapshot names take the version as text and pad it to four digits, so 12 gives 0012 here but
    // 012 in a plain versioned name.
    EXPECT_EQ(EngineInputList::snapshotVersionedName("f", "12"), "f_HVVER0012");
    EXPECT_EQ(EngineInputList::relativeRootMarker(), QString(14, '$') + QString(15, '#'));
}

// ---- The creator base -------------------------------------------------------

class Recorder : public SolvaneOperationProcessesFilesCreatorProtocol {
public:
    // The method is const yet hands out a pointer that can be written through, which is why data
    // is mutable. Tests set the operation type on data, and the creator sees it through this call.
    SolvaneOperationDataModel *operationData() const override { return &data; }
    void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &statistics,
                                const QString &name) override
    {
        // Name and index are joined as in the file name, so the tests can compare with texts such
        // as File_0.
        created << QStringLiteral("%1_%2").arg(name).arg(index);
        lastStatistics = statistics;
    }
    void didCompleteFileListCreationWithDetails(const QVariantMap &) override {}
    // The line count is kept after a colon, so File_1:3 means that list 1 with three lines was not
    // written.
    void didFailToCreateFileWithIndex(quint64 index, const QString &name, quint64 lineCount,
                                      const SolvaneOperationErrorDataModel &error) override
    {
        failed << QStringLiteral("%1_%2:%3").arg(name).arg(index).arg(lineCount);
        errors << error;
    }
    void didSkipPathWithLineBreak(const QString &path, const SolvaneOperationErrorDataModel &error) override
    {
        skipped << path;
        errors << error;
    }
    // Failures of the whole run go into the same errors list as single files and skipped paths, so
    // a check on its size also catches an unexpected one of these.
    void didFailFileListCreation(const SolvaneOperationErrorDataModel &error) override { errors << error; }
    void updateOperationExtraDataWithKey(const QString &key) override { keys << key; }

    mutable SolvaneOperationDataModel data;
    QStringList created, failed, skipped, keys;
    QList<SolvaneOperationErrorDataModel> errors;
    std::optional<FileListStatistics> lastStatistics;
};

// GoogleTest builds a new fixture for each test, so counts and recorded calls start empty. The
// recorder is declared before the creator and so is destroyed after it, which keeps the delegate
// pointer valid for the creator's whole life.
class FilesCreator : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        creator.setDelegate(&recorder);
        creator.setUserName("bob@example.com");
        creator.setProfileName("bob");
    }
    TestRoot root;
    Recorder recorder;
    SolvaneHandedListsCreator creator;
};

TEST_F(FilesCreator, AListThatCannotBeWrittenIsAFailureAndNoEngineInput)
{
    const QString folder = root.makeDir("/ops/Operation/Backup") + "/";
    creator.setPathForOperationFolder(folder);
    // Three files considered but two lines written: the differing numbers show that the reported
    // statistics come from the considered totals and not from the length of the list.
    creator.addConsidered(3, 300);
    EXPECT_TRUE(creator.writeFileForEngineWithFileList({"/a", "/b"}, 0, "File"));
    EXPECT_EQ(recorder.created, QStringList{"File_0"});
    EXPECT_EQ(recorder.lastStatistics, (FileListStatistics{3, 300}));
    EXPECT_EQ(recorder.lastStatistics->toMap(),
              (QVariantMap{{"totalFilesConsidered", quint64(3)}, {"totalFileSizeConsidered", quint64(300)}}));

    // A folder that has gone: nothing is reported as written.
    creator.setPathForOperationFolder(root.file("/ops/gone/"));
    // The failed write returns false and goes to the failure callback instead of the created one,
    // so the created list must still hold File_0 alone.
    EXPECT_FALSE(creator.writeFileForEngineWithFileList({"/c", "/d", "/e"}, 1, "File"));
    EXPECT_EQ(recorder.created, QStringList{"File_0"});
    EXPECT_EQ(recorder.failed, QStringList{"File_1:3"});
    // The fatal form stops the test here when nothing was recorded, since first() must not be
    // called on an empty list.
    ASSERT_EQ(recorder.errors.size(), 1);
    EXPECT_EQ(recorder.errors.first().FailureType(), OperationFailureType::Failure);
    EXPECT_TRUE(recorder.errors.first().errorDescription().contains(root.file("/ops/gone/File_1")));
    EXPECT_EQ(creator.failedListCount(), 1u);
    // The total counts the lines handed over, including those of the failed list: 2 for File_0 and
    // 3 for File_1.
    EXPECT_EQ(creator.totalFilesWriteIntoInputFile(), 5u);
}

TEST_F(FilesCreator, APathWithALineFeedIsSkippedAndCounted)
{
    EXPECT_TRUE(creator.admitPath("/home/bob/plain name.txt"));
    // A carriage return is let through, because only a line feed ends a line in the list and could
    // split one path into two.
    EXPECT_TRUE(creator.admitPath("/home/bob/with\rreturn"));
    EXPECT_FALSE(creator.admitPath("/home/bob/two\nlines.txt"));
    EXPECT_EQ(creator.skippedLineBreakPathCount(), 1u);
    EXPECT_EQ(recorder.skipped, QStringList{"/home/bob/two\nlines.txt"});
    ASSERT_EQ(recorder.errors.size(), 1);
    // The path is reported as a skip, unlike the failed list above, which is reported as a
    // failure.
    EXPECT_EQ(recorder.errors.first().FailureType(), OperationFailureType::Skip);
    EXPECT_TRUE(recorder.errors.first().errorDescription().contains("line break"));
}

TEST_F(FilesCreator, MissingBackupSetContent)
{
    // A local backup: entries without an extension count as folders.
    recorder.data.setOperationType(1);
    const QString present = root.makeDir("/home/bob/present");
    // One entry exists, one is gone and has an extension, and one is gone but excluded. Only the
    // second may be reported as missing.
    creator.setOperationSet({present, root.file("/home/bob/gone.txt"), root.file("/home/bob/excluded")});
    root.makeDir("/home/bob/.local/share/Solvane");
    // The exclusions are stored under the account name first, and below it by full path, so the
    // name used here must match the userName set on the exclude controller.
    ASSERT_TRUE(PropertyList::writeFile(
        root.file("/home/bob/.local/share/Solvane/AppDefaultSettings.plist"),
        QVariantMap{{"bob@example.com", QVariantMap{{"Default Exclusion", QVariantMap()},
                                                    {"User specified Exclusion",
                                                     QVariantMap{{root.file("/home/bob/excluded"), true}}}}}}));
    creator.excludeController().userName = "bob@example.com";
    creator.excludeController().profileName = "bob";
    // This comes after the settings file is written and both names are set, and before the check,
    // which needs the exclusions to leave out the third entry.
    creator.excludeController().initializeExcludeDictionary();
    creator.checkForMissingBackupsetContent();
    EXPECT_EQ(creator.missingFileBackupsetContent(), QStringList{root.file("/home/bob/gone.txt")});
    EXPECT_TRUE(creator.missingFolderBackupsetContent().isEmpty());
    // Missing files alone set no key; the excluded folder does not count
    // as missing.
    EXPECT_EQ(recorder.keys, QStringList{"EDExcludeDuringEnumeration"});

    recorder.keys.clear();
    // Without an extension the gone entry now counts as a folder, and a missing folder does set a
    // key.
    creator.setOperationSet({root.file("/home/bob/gone-folder")});
    creator.checkForMissingBackupsetContent();
    EXPECT_EQ(creator.missingFolderBackupsetContent(), QStringList{root.file("/home/bob/gone-folder")});
    EXPECT_EQ(recorder.keys, QStringList{"EDMissingBackupsetContent"});

    // An online backup reads the set as the enumeration sized it, and the
    // run's own set beside it: the gone folder above is still in that set.
    recorder.keys.clear();
    recorder.data.setOperationType(0);
    recorder.data.setOperationDetailedType(0);
    root.makeDir("/home/bob/.local/share/Solvane/Accounts/bob@example.com");
    // Here IsFile decides between file and folder, not the extension. The third entry exists on
    // disk, so being listed does not make it missing.
    ASSERT_TRUE(PropertyList::writeFile(
        root.file("/home/bob/.local/share/Solvane/Accounts/bob@example.com/DedupBackupsetSize.plist"),
        QVariantMap{{root.file("/home/bob/Pictures"), QVariantMap{{"IsFile", "0"}}},
                    {root.file("/home/bob/notes.txt"), QVariantMap{{"IsFile", "1"}}},
                    {present, QVariantMap{{"IsFile", "0"}}}}));
    creator.checkForMissingBackupsetContent();
    // Pictures comes from the sized set and gone-folder from the run's own set, and the two are
    // merged into one result.
    EXPECT_EQ(creator.missingFolderBackupsetContent(),
              (QStringList{root.file("/home/bob/Pictures"), root.file("/home/bob/gone-folder")}));
    // gone.txt from the first check is no longer here: each check starts its results afresh and
    // does not add to the earlier ones.
    EXPECT_EQ(creator.missingFileBackupsetContent(), QStringList{root.file("/home/bob/notes.txt")});
    // Two missing folders still note the key once.
    EXPECT_EQ(recorder.keys, QStringList{"EDMissingBackupsetContent"});
}

} // namespace
