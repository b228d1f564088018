/*
 * Lets tests drive the shell without a daemon or real views and then read back what it did. Frames
 * handed to the channel are kept in order, and the view recorders write into one shared CallLog,
 * so the order of calls across different views can be checked. RecordedViews owns the log and the
 * recorders and hands out pointers to them, so it has to outlive whatever uses those pointers.
 * Flags such as dirty or running are set by the test to choose what a view answers.
 */
#pragma once
// Recording stand-ins for the shell's tests: a channel that keeps what is
// sent, and views that record every call they receive.
#include "AppViews.h"
#include "SVMainController.h"
#include "TestRoot.h"
#include "channel/DaemonChannel.h"
#include "user/User.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPair>
#include <QStringList>

class RecordingChannel : public DaemonChannel {
public:
    void start() override {}
    void stop() override {}
    // Reports a connection even before start or after stop, neither of which changes anything
    // here.
    bool isConnected() const override { return true; }
    bool send(const QJsonObject &frame) override
    {
        sent << frame;
        return true;
    }
    QStringList sentTypes() const
    {
        QStringList types;
        // A frame without a string "type" gives an empty entry, so the indexes still match those
        // of sent.
        for (const QJsonObject &f : sent)
            types << f.value(QStringLiteral("type")).toString();
        return types;
    }
    QList<QJsonObject> sent;
};

// Calls in order as "<view>.<call>", and their arguments.
struct CallLog {
    // Runs parallel to arguments: note appends to both, so the same index means the same call.
    QStringList calls;
    QList<QVariant> arguments;
    void clear()
    {
        calls.clear();
        arguments.clear();
    }
    bool has(const QString &call) const { return calls.contains(call); }
    int count(const QString &call) const { return int(calls.count(call)); }
};

template <class Base>
class Recorder : public Base {
public:
    Recorder(CallLog *log, const QString &name)
        : mLog(log)
        , mName(name)
    {
    }

protected:
    // Can be const because it changes the log behind the pointer, not the recorder. A call "open"
    // on the recorder named "login" is logged as "login.open".
    void note(const char *call, const QVariant &argument) const override
    {
        mLog->calls << mName + QLatin1Char('.') + QString::fromLatin1(call);
        mLog->arguments << argument;
    }

private:
    // Not owned; the log must outlive the recorder.
    CallLog *mLog;
    QString mName;
};

class RecordingLogin : public Recorder<LoginFlowView> {
public:
    using Recorder::Recorder;
    bool disconnected = false;
    bool isDisconnected() const override { return disconnected; }
};

class RecordingSettings : public Recorder<SettingsFlowView> {
public:
    using Recorder::Recorder;
    bool dirty = false;
    bool isDirtyWindow() const override { return dirty; }
};

class RecordingScheduler : public Recorder<SchedulerFlowView> {
public:
    using Recorder::Recorder;
    bool dirty = false;
    ScheduleBackupType backupTypeTag = ScheduleBackupType::Online;
    bool isDirtyWindow() const override { return dirty; }
    ScheduleBackupType selectedBackupTypeTag() const override { return backupTypeTag; }
};

// The backup view with a run and the user's choice of the full progress.
class RecordingBackup : public Recorder<BackupFlowView> {
public:
    using Recorder::Recorder;
    bool running = false;
    bool customTapped = true;
    bool backupRunning() const override { return running; }
    bool isCustomButtonTapped() const override { return customTapped; }
    void showFullProgress() override
    {
        customTapped = true;
        // The qualified name reaches the inherited version; an unqualified call would recurse
        // forever.
        Recorder::showFullProgress();
    }
};

// One recorder per view, all writing to one log.
struct RecordedViews {
    // Declared before the recorders that take its address, so it is destroyed after them.
    CallLog log;
    RecordingBackup backup{&log, QStringLiteral("backup")};
    Recorder<RestoreFlowView> restore{&log, QStringLiteral("restore")};
    Recorder<LocalBackupFlowView> local{&log, QStringLiteral("local")};
    RecordingSettings settings{&log, QStringLiteral("settings")};
    RecordingScheduler scheduler{&log, QStringLiteral("scheduler")};
    RecordingLogin login{&log, QStringLiteral("login")};
    Recorder<ShellHooks> hooks{&log, QStringLiteral("hooks")};

    // A copy of this struct would have recorders still writing to the original's log.
    ShellViews views()
    {
        ShellViews v;
        v.backup = &backup;
        v.restore = &restore;
        v.localBackup = &local;
        v.settings = &settings;
        v.scheduler = &scheduler;
        v.login = &login;
        v.hooks = &hooks;
        return v;
    }
};

// The application's kind, table and account record, fresh for each test
// in its own root.
class ApplicationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        SettingsKeyTable::reset();
        User::sharedUser()->resetToDefaults();
        SVMainController::prepareTraceFolder();
    }
    void TearDown() override
    {
        // Clears the account while the kind is still Application, then puts Daemon back for the
        // next test.
        User::sharedUser()->resetToDefaults();
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
    }
    // As a member, it exists before SetUp and until after TearDown.
    TestRoot root;
};
