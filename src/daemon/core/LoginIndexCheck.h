#pragma once
// The index check of a deduplicating account at sign-in and at start-up.
// It records when the server last rebuilt the account's index
// (LastCreateTime.txt in the account's folder) if that is not known yet, so
// that the first backup's index check can compare against it instead of
// taking every file of the set for changed.
//
// The check runs the storage-service utility's index search once: the
// password and the private key reach it as paths of 0600 files, and its
// output and error files lie in a fresh root-owned 0700 folder of the
// daemon's runtime area (never in the user's folders, where a planted link
// would make the root utility write elsewhere). All of them are gone when
// the run ends. LastCreateTime.txt is written atomically, 0600, the user's.
//
// One check per account runs at a time; a second request for an account
// whose check runs is dropped. Every check runs on a worker thread, never
// on the channel's.
#include "protocol/EnumerationMessages.h"

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

struct DaemonCoreContext;

namespace LoginIndexCheck {

// After a sign-in: {"solvaneUserName", "profileName"} of the login. Reads
// the profile's last-login details; when they name that account, the check
// runs on a worker thread. Returns at once.
void callForPerformSyncCheck(const DaemonCoreContext &services, const EnumerationRequest &request);

// At start-up: for every home folder -> profile whose last-login details
// name a deduplicating storage-service account, the check on a worker
// thread. Returns at once.
void startupPass(const DaemonCoreContext &services, const QMap<QString, QString> &homeDirProfile);

// The check itself, on the caller's thread: details are the profile's
// last-login details. Whether the utility ran.
bool performSyncCheck(const DaemonCoreContext &services, const QVariantMap &details, const QString &profile);

// The utility's arguments, in the utility's order. proxy is the proxy
// argument list (one element without a proxy password).
struct SearchArguments {
    QString fileIndex;
    QString deviceId;
    QStringList proxy;
    QString output;
    QString error;
    QString passwordFile;
    QString keyFile;
    QString port;
    QString userName;
    QString serverName;
};
QStringList searchArguments(const SearchArguments &a);

// The recreate time an index reply gives: read from the last line back,
// the first summary item (an item with "last_recreate_time") decides.
// Lines shorter than 31 characters and lines that are no item are skipped.
std::optional<QString> recreateTimeOfReply(const QString &reply);

// The account's LastCreateTime.txt.
QString lastCreateTimePath(const QString &user, const QString &profile);

// The accounts whose check runs now (the process has one, the context's
// loginChecks), asked from the worker threads.
class RunningChecks {
public:
    // Whether the account's check may run: false while one runs.
    bool take(const QString &account);
    void release(const QString &account);

private:
    QMutex mLock;
    QSet<QString> mRunning;
};

} // namespace LoginIndexCheck
