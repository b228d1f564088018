#pragma once
// The set-up the daemon's end-to-end tests share: a private test root, the
// utility stand-in where the daemon's settings look for it, a stand-in
// account with the profile's login details, the account service's console,
// the real daemon started as root with a test's own environment, a client of
// the channel registered as a user, and the daemon's traces printed when a
// test fails (with SOLVANE_TEST_SHOW_TRACE set).
//
// A test's fixture derives from it, names its profile (and the profile's
// uid when it is a real local user), and calls the steps it needs from its
// own SetUp, asserting each; the steps never wait less or longer than the
// caller asks.
#include "ChannelTestSupport.h"
#include "ConsoleStandinSupport.h"

#include "TestRoot.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <sys/types.h>

class DaemonEndToEndFixture : public ::testing::Test {
protected:
    // profile: the console user the daemon serves. uid: that user's uid
    // when the profile is a real local user; the test is skipped where it
    // is not, and the root is opened to it.
    explicit DaemonEndToEndFixture(const QString &profile, std::optional<uid_t> uid = std::nullopt);

    // Skips where the daemon's end-to-end tests cannot run (the programs not
    // built, not root, the profile's user missing); opens the root when the
    // profile has a uid. A derived SetUp returns when IsSkipped() or
    // HasFatalFailure().
    void SetUp() override;
    // The traces on failure; the daemon stopped.
    void TearDown() override;

    // The root folder readable by every user (the utility and the
    // profile's user must reach what lies under it).
    bool openRoot() const;
    // The utility stand-in installed and a stand-in account written for
    // user: sets accounts (the profile's folder of the account) and
    // account (the account's folder in the stand-in's store).
    bool stageAccount(const QString &user, const QString &server = QStringLiteral("store1.example"),
                      const QString &password = QStringLiteral("secret-pw"));
    // A scheduled-backup stage of user at the profile (its files the
    // profile's user's) on server, with the backup set and the schedules:
    // "" or what failed.
    QString prepareStage(ScheduledBackupStage &stage, const QString &user, const QStringList &backupSet,
                         const QList<SolvaneScheduleItem> &schedules,
                         const QString &server = QStringLiteral("store1.example")) const;
    // The account's backup set (after stageAccount).
    bool writeBackupSet(const QStringList &folders) const;
    // Whether the daemon's walk of a set for an "Enumeration" request has
    // ended (its dedup trace says so) within the time.
    bool enumerationEnded(int timeoutMs = 60000) const;
    // The profile's last sign-in as the remote-management session reads it.
    bool writeLastLogin(const QString &user, const QString &password = QStringLiteral("secret-pw")) const;
    // The home handed to the profile's user: the folder itself, or with
    // every entry below it.
    bool handHomeToOwner(bool wholeTree) const;
    // The account service's console on 127.0.0.1 and the deployment
    // settings that point the daemon at it.
    bool startConsole(const QVariantMap &extraSettings = {});
    // The console in place of a scheduled-backup stage's account service:
    // that service stopped, the console started with the stage's settings
    // pointing at it, and the profile's last sign-in of the stage's user.
    bool startConsoleForStage(ScheduledBackupStage &stage);
    // A console browser of user watching the machine, its channels
    // started: the name of its progress channel ("" when they did not
    // start within the time).
    QString watchFromBrowser(const QString &user, int timeoutMs = 60000) const;
    // The stand-in's store handed to the profile's user (when it has a
    // uid), as startDaemon does: that user's backup engines write it.
    bool handStoreToOwner() const;
    // The daemon as root for the profile, with the test's environment.
    bool startDaemon(const QMap<QString, QString> &environment = {}, int timeoutMs = 30000);
    // client connected to the daemon (a new one when it was connected
    // before) and its PingMessage sent as user of the profile.
    bool connectClient(const QString &user);
    // As connectClient, then the daemon's first answer awaited.
    bool registerClient(const QString &user, int timeoutMs = 15000);
    // The machine's id at the console once it registered ("" when it did
    // not within the time).
    QString registeredMachine(int timeoutMs = 60000) const;
    // The daemon stopped as its unit stops it, then its interactive trace
    // (flushed on the way out); empty when the trace cannot be read.
    QByteArray interactiveTraceOnceStopped();
    // How much of each trace's end a failure prints.
    int traceTail = 20000;

    // Set at construction; a window fixture may hand them to the test
    // process's own user (WindowEndToEndFixture::runInTestProcess).
    QString profile;
    std::optional<uid_t> profileUid;
    TestRoot root;
    ConsoleStandin console;
    DaemonUnderTest daemon;
    std::unique_ptr<ChannelTestClient> client = std::make_unique<ChannelTestClient>();
    // The profile's home under the root (not made here).
    QString home;
    QString accounts, account;
};
