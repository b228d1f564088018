#pragma once
// System-wide notifications between the programs, and from the root daemon
// to the programs of the users: a small bus over Unix datagram sockets in
// one folder (under the runtime folder).
//
// Layout: every listener binds a socket <folder>/<uid>/<pid>-<n>.sock in a
// 0700 folder of its own user. The bus folder itself is 01733 (sticky,
// nobody but root can list it), so a user reaches only the listeners of
// its own uid and root reaches everybody's. A notification is one datagram
// holding its name (UTF-8, at most kMaxNameBytes). The receiver takes the
// sender's credentials from the kernel (SCM_CREDENTIALS) and accepts a
// notification only from root or from its own uid.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <sys/types.h>

class QSocketNotifier;

namespace NotificationBus {

constexpr int kMaxNameBytes = 256;
constexpr int kMaxDatagramBytes = 4096;

// A notification as received: decoded once, where it enters.
struct Notice {
    QString name;
    // The sender's information; only string values are kept.
    QVariantMap info;
    uint senderUid = 0;
};

// Delivers name (with info, when not empty) to every listener the caller
// may reach; returns how many received it. Sockets of listeners that are
// gone are removed. Nothing is sent when the datagram would be too long.
int post(const QString &folder, const QString &name, const QVariantMap &info = {});

class Listener : public QObject {
    Q_OBJECT
public:
    // Starts listening at once; isListening() tells whether it could.
    explicit Listener(const QString &folder, QObject *parent = nullptr);
    ~Listener() override;

    bool isListening() const { return mFd >= 0; }
    QString socketPath() const { return mPath; }

signals:
    // A notification from an accepted sender, on the listener's thread.
    void notificationReceived(const QString &name, uint senderUid);
    // The same with the notification's information.
    void noticeReceived(const NotificationBus::Notice &notice);

private:
    void readAll();

    int mFd = -1;
    QString mPath;
    QSocketNotifier *mNotifier = nullptr;
};

} // namespace NotificationBus
