// The "Space used" line: what it asks the daemon and when it asks nothing,
// and how each answer shows (the figure read from the account's usage
// file, "0 bytes" on a failure, nothing new when unchanged, another
// account's answer ignored).
#include "DriveTableFixture.h"

#include "LocalPaneRecorder.h"
#include "LocalUsedSpace.h"

#include <QSignalSpy>

namespace {

struct ReIndexingRecorder : LocalPaneRecorder {
    bool isReIndexing() const override { return reIndexing; }
    bool reIndexing = false;
};

class LocalUsedSpaceTest : public DriveTableFixture {
protected:
    LocalDriveUsedSpaceMessage answer(const char *status, const char *user = "alice@example.com")
    {
        return *LocalDriveUsedSpaceMessage::fromData(QVariantMap{
            {"profileName", "alice"}, {"solvaneUserName", user}, {"Status", status}, {"ErrorMssg", "LDB cannot be accessed"}});
    }
    ReIndexingRecorder hooks;
    QString usageFile = at("/acct/LocalDriveUsedSpace.plist");
};

TEST_F(LocalUsedSpaceTest, AsksNothingWithoutAMountedChosenDriveOrDuringAReIndex)
{
    DestinationVolumes volumes(files);
    volumes.build();
    LocalUsedSpace line(&volumes, &hooks, [&] { return usageFile; });
    EXPECT_FALSE(line.refresh());   // no drive chosen

    ASSERT_TRUE(volumes.choose(at("/media/alice/Backup")));
    hooks.reIndexing = true;
    EXPECT_FALSE(line.refresh());
    hooks.reIndexing = false;

    table({"/media/alice/Stick"});
    volumes.volumeUnmounted(at("/media/alice/Backup"));   // chosen, ejected
    EXPECT_FALSE(line.refresh());
    EXPECT_FALSE(line.isBusy());
    EXPECT_TRUE(hooks.sent.isEmpty());
}

TEST_F(LocalUsedSpaceTest, EachAnswerShowsOnTheLine)
{
    DestinationVolumes volumes(files);
    volumes.build();
    ASSERT_TRUE(volumes.choose(at("/media/alice/Backup")));
    LocalUsedSpace line(&volumes, &hooks, [&] { return usageFile; });
    QSignalSpy changed(&line, &LocalUsedSpace::changed);

    ASSERT_TRUE(line.refresh());
    ASSERT_EQ(hooks.sent.size(), 1);
    EXPECT_EQ(hooks.sent.at(0).first, QStringLiteral("LocalDriveUsedSpace"));
    EXPECT_EQ(hooks.sent.at(0).second,
              (QVariantMap{{"profileName", "alice"}, {"solvaneUserName", "alice@example.com"}}));
    EXPECT_TRUE(line.isBusy());

    // Another account's answer is not this line's.
    line.answered(answer("Success", "bob@example.com"));
    EXPECT_TRUE(line.isBusy());
    EXPECT_TRUE(line.text().isEmpty());

    root.writeFile(QStringLiteral("/acct/LocalDriveUsedSpace.plist"), "4012000");
    line.answered(answer("Success"));
    EXPECT_FALSE(line.isBusy());
    EXPECT_EQ(line.text(), LocalUsedSpace::textFor(4012000));
    EXPECT_TRUE(line.text().startsWith(QStringLiteral("Space used: ")));
    EXPECT_NE(line.text(), LocalUsedSpace::failedText());

    line.refresh();
    line.answered(answer("Unchanged"));
    EXPECT_FALSE(line.isBusy());
    EXPECT_EQ(line.text(), LocalUsedSpace::textFor(4012000));

    // "Success" over a usage file that cannot be read is no figure.
    QFile::remove(usageFile);
    line.answered(answer("Success"));
    EXPECT_EQ(line.text(), QStringLiteral("Space used: 0 bytes"));

    root.writeFile(QStringLiteral("/acct/LocalDriveUsedSpace.plist"), "17");
    line.answered(answer("Success"));
    EXPECT_EQ(line.text(), LocalUsedSpace::textFor(17));
    line.refresh();
    line.answered(answer("Failure"));
    EXPECT_EQ(line.text(), QStringLiteral("Space used: 0 bytes"));
    EXPECT_GE(changed.size(), 5);
}

// A question that cannot be sent (the channel is down) is said at once on
// the line: it would never be answered.
TEST_F(LocalUsedSpaceTest, AQuestionThatCannotBeSentSaysSoAtOnce)
{
    DestinationVolumes volumes(files);
    volumes.build();
    ASSERT_TRUE(volumes.choose(at("/media/alice/Backup")));
    LocalUsedSpace line(&volumes, &hooks, [&] { return usageFile; });
    hooks.channelDown = true;
    EXPECT_FALSE(line.refresh());
    EXPECT_FALSE(line.isBusy());
    EXPECT_EQ(line.text(), LocalUsedSpace::unansweredText());
    hooks.channelDown = false;
    EXPECT_TRUE(line.refresh());
    EXPECT_TRUE(line.isBusy());
}

} // namespace
