// Showing the job runner's progress: the user's choice in the daemon's
// preferences file (written only when it changes), and the monitors asked
// to show an active run's progress once per run, over the real
// notification bus.
#include "runner/RunnerShowProgress.h"

#include "platform/NotificationBus.h"
#include "platform/PropertyList.h"

#include "EventLoopWait.h"
#include "TestRoot.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(RunnerShowProgressTest, TheChoiceIsKeptAndAnActiveRunComesForwardOncePerRun)
{
    TestRoot root;
    const QString bus = root.file("/run/solvane/notify");
    NotificationBus::Listener monitor(bus);
    ASSERT_TRUE(monitor.isListening());
    int heard = 0;
    QObject::connect(&monitor, &NotificationBus::Listener::notificationReceived, [&](const QString &name, uint) {
        heard += name == RunnerShowProgress::notificationName();
    });
    const QString preferences = root.file("/var/lib/solvane/DaemonPreferences.plist");
    root.makeDir("/var/lib/solvane");
    ASSERT_TRUE(PropertyList::writeFile(preferences, QVariantMap{{"SKeyL", true}}));
    bool active = false;
    RunnerShowProgress progress(preferences, {[&] { return active; },
                                              [&] { NotificationBus::post(bus, RunnerShowProgress::notificationName()); }});
    auto settle = [] { waitFor([] { return false; }, 200); };

    // No run: the choice is stored, nothing comes forward.
    EXPECT_FALSE(progress.wanted());
    EXPECT_TRUE(progress.show());
    EXPECT_TRUE(progress.wanted());
    EXPECT_EQ(PropertyList::readDictionary(preferences).value("SKeyL"), QVariant(true)) << "the other settings stay";
    const QDateTime written = QFileInfo(preferences).lastModified();
    settle();
    EXPECT_EQ(heard, 0);

    // A run begins while the user wants its progress: once, however often
    // it is asked.
    active = true;
    progress.runBegan();
    EXPECT_FALSE(progress.show()) << "an unchanged choice rewrote the file";
    EXPECT_EQ(QFileInfo(preferences).lastModified(), written);
    ASSERT_TRUE(waitFor([&] { return heard == 1; }, 5000));
    settle();
    EXPECT_EQ(heard, 1);

    // Hidden, then asked again during the same run: forward again.
    EXPECT_TRUE(progress.hide());
    EXPECT_FALSE(progress.wanted());
    progress.show();
    ASSERT_TRUE(waitFor([&] { return heard == 2; }, 5000));

    // The next run, with the choice off: nothing until asked.
    progress.runEnded();
    progress.hide();
    progress.runBegan();
    settle();
    EXPECT_EQ(heard, 2);
}

} // namespace
