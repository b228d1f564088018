#pragma once
// Test support for the sign-in: a private root with the application's
// settings table pointed at the account-service stand-in (its store holds
// the test's accounts) and the utility stand-in, a recording daemon
// channel, and waits on the login controller.
#include "EventLoopWait.h"
#include "HttpStandInTest.h"
#include "TestRoot.h"

#include "channel/DaemonChannel.h"

#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <sys/stat.h>

// The permission bits of a path (not followed); -1 when it does not exist.
inline mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

#ifndef SVVORN_STANDIN
#define SVVORN_STANDIN ""
#endif

class LoginViewController;

// Records what is sent; connects when started and, as the real client,
// sends the greeting first on each connection.
class RecordingChannel : public DaemonChannel {
    Q_OBJECT
public:
    using DaemonChannel::DaemonChannel;
    void start() override
    {
        ++starts;
        if (!mConnected) {
            mConnected = true;
            if (!greeting().isEmpty())
                frames.append(greeting());
            emit connected();
        }
    }
    void stop() override { mConnected = false; }
    bool isConnected() const override { return mConnected; }
    bool send(const QJsonObject &frame) override
    {
        if (!mConnected)
            return false;
        frames.append(frame);
        return true;
    }
    QStringList types() const
    {
        QStringList list;
        for (const QJsonObject &f : frames)
            list.append(f.value(QStringLiteral("type")).toString());
        return list;
    }
    QList<QJsonObject> frames;
    int starts = 0;

private:
    bool mConnected = false;
};

class LoginFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void setSetting(const QString &key, const QString &value);
    // A storage-service account of the stand-in's store; extra keys go into
    // its record ("accstat", "block_flag", "email", "twofa").
    void addAccount(const QString &user, const QString &password, const QVariantMap &extra = {});
    // Starts the account service and points the hosts at it.
    void startService();
    // The signed-in user, as the utility stand-in's "server1" serves it.
    static void useStandInAccount(const QString &user, const QString &password);
    // The deduplicating accounts' utility: the stand-in under that name.
    void addDedupUtility();

    // The stand-in's requests of that path so far.
    int requests(const QString &path) const;
    QString trace() const;

    // Signs in through the controller's fields; true when it signed in,
    // false on a failure (text in *failure) or a time-out.
    static bool signIn(LoginViewController &controller, const QString &name, const QString &password,
                       QString *failure = nullptr);

    // A path under the running user's home in the root.
    QString home(const QString &relative) const;
    QString store() const { return mRoot->file(QStringLiteral("/var/lib/solvane-standin/store")); }

    std::unique_ptr<TestRoot> mRoot;
    std::unique_ptr<StandIn> mService;
    // When set, the store's folders and records are that user's: the
    // daemon runs a backup's utility as the profile's user, which writes
    // the stand-in's store as the server would.
    std::optional<std::pair<uid_t, gid_t>> mStoreOwner;
    QVariantMap mTable;
};
