// The environment a program run for a user starts with: what it needs,
// none of this process's own.
#include "platform/Paths.h"
#include "platform/Processes.h"

#include "ScopedEnv.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

TEST(UserEnvironmentTest, TakesWhatAUsersProgramNeedsAndNothingElseOfThisProcess)
{
    const ScopedEnv marker("SOLVANE_DAEMON_ONLY_MARKER", "the daemon's alone");
    const ScopedEnv notify("NOTIFY_SOCKET", "/run/systemd/notify");
    const ScopedEnv credentials("CREDENTIALS_DIRECTORY", "/run/credentials/solvane.service");
    const ScopedEnv password("RSYNC_PASSWORD", "the daemon's own");
    const ScopedEnv home("HOME", "/root");
    const ScopedEnv locale("LC_ALL", "C.UTF-8");
    const ScopedEnv lang("LANG", "C.UTF-8");
    const ScopedEnv rate("SVVORN_LINK_RATE", "1000");
    const ScopedEnv store("SOLVANE_VORN_STORE", "/srv/store");

    Processes::Identity user;
    user.name = QStringLiteral("nobody");
    user.uid = 65534;
    user.gid = 65534;
    const QProcessEnvironment environment = Processes::userEnvironment(user);

    for (const char *gone : {"SOLVANE_DAEMON_ONLY_MARKER", "NOTIFY_SOCKET", "CREDENTIALS_DIRECTORY", "RSYNC_PASSWORD"})
        EXPECT_FALSE(environment.contains(QString::fromLatin1(gone))) << gone;
    const QString userHome = Paths::homeFolder(user.name);
    const struct {
        const char *name;
        QString value;
    } kept[] = {{"LC_ALL", QStringLiteral("C.UTF-8")},
                {"LANG", QStringLiteral("C.UTF-8")},
                {"SVVORN_LINK_RATE", QStringLiteral("1000")},
                {"SOLVANE_VORN_STORE", QStringLiteral("/srv/store")},
                {"HOME", userHome.isEmpty() ? QStringLiteral("/") : userHome},
                {"USER", QStringLiteral("nobody")},
                {"LOGNAME", QStringLiteral("nobody")}};
    for (const auto &k : kept)
        EXPECT_EQ(environment.value(QString::fromLatin1(k.name)), k.value) << k.name;
    EXPECT_FALSE(environment.value(QStringLiteral("PATH")).isEmpty());

    // Without an identity a child keeps this process's environment.
    EXPECT_TRUE(Processes::childEnvironment(std::nullopt).contains(QStringLiteral("SOLVANE_DAEMON_ONLY_MARKER")));
    EXPECT_FALSE(Processes::childEnvironment(user).contains(QStringLiteral("SOLVANE_DAEMON_ONLY_MARKER")));
}

} // namespace
