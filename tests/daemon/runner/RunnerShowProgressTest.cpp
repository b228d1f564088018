// Showing the job runner's progress: the user's choice in the daemon's
// preferences file (written only when it changes), and the monitors asked
// to show an active run's progress once per run. That the request reaches
// only the run's own monitor is shown through the real daemon.
#include "runner/RunnerShowProgress.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(RunnerShowProgressTest, TheChoiceIsKeptAndAnActiveRunComesForwardOncePerRun)
{
    TestRoot root;
    int heard = 0;
    const QString preferences = root.file("/var/lib/solvane/DaemonPreferences.plist");
    root.makeDir("/var/lib/solvane");
    ASSERT_TRUE(PropertyList::writeFile(preferences, QVariantMap{{"SKeyL", true}}));
    bool active = false;
    RunnerShowProgress progress(preferences, {[&] { return active; }, [&] { ++heard; }});

    // No run: the choice is stored, nothing comes forward.
    EXPECT_FALSE(progress.wanted());
    EXPECT_TRUE(progress.show());
    EXPECT_TRUE(progress.wanted());
    EXPECT_EQ(PropertyList::readDictionary(preferences).value("SKeyL"), QVariant(true)) << "the other settings stay";
    const QDateTime written = QFileInfo(preferences).lastModified();
    EXPECT_EQ(heard, 0);

    // A run begins while the user wants its progress: once, however often
    // it is asked.
    active = true;
    progress.runBegan();
    EXPECT_FALSE(progress.show()) << "an unchanged choice rewrote the file";
    EXPECT_EQ(QFileInfo(preferences).lastModified(), written);
    EXPECT_EQ(heard, 1);

    // Hidden, then asked again during the same run: forward again.
    EXPECT_TRUE(progress.hide());
    EXPECT_FALSE(progress.wanted());
    progress.show();
    EXPECT_EQ(heard, 2);

    // The next run, with the choice off: nothing until asked.
    progress.runEnded();
    progress.hide();
    progress.runBegan();
    EXPECT_EQ(heard, 2);
}

} // namespace
