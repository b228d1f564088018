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
//
// Anybody may make a folder in the bus folder, so another user may make
// <uid> first. Root (the daemon) therefore makes each <uid> folder that
// uid's own (prepareUserFolder): at start-up, when a user's program
// registers, and before each of its own notices, replacing one whose owner
// is not the uid it names. A listener whose folder is not (yet) its own
// keeps trying until it is.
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
// Root posts only into <uid> folders owned by that uid, and only to sockets
// of that uid; a <uid> folder of anybody else's is replaced on the way.
int post(const QString &folder, const QString &name, const QVariantMap &info = {});

// Root only: makes <folder>/<uid> a folder of uid's own (its primary
// group), 0700. One that is anything else (another uid's folder with
// whatever it holds, a link, a file) is removed first without following a
// link. False, with *error, when it could not (or the caller is not root).
bool prepareUserFolder(const QString &folder, uid_t uid, QString *error = nullptr);

// Root only: prepareUserFolder for every entry of the bus folder that names
// a uid and is not that uid's own folder. Answers how many were made anew.
int repairUserFolders(const QString &folder);

class Listener : public QObject {
    Q_OBJECT
public:
    // Starts listening at once; isListening() tells whether it could. One
    // that could not (its user's folder missing from a bus folder that is
    // not there yet, or made by another user) tries again every
    // kRetryMs, for as long as it lives.
    explicit Listener(const QString &folder, QObject *parent = nullptr);
    static constexpr qint64 kRetryMs = 1000;
    ~Listener() override;

    bool isListening() const { return mFd >= 0; }
    QString socketPath() const { return mPath; }

signals:
    // A notification from an accepted sender, on the listener's thread.
    void notificationReceived(const QString &name, uint senderUid);
    // The same with the notification's information.
    void noticeReceived(const NotificationBus::Notice &notice);

private:
    bool listen();
    void readAll();

    QString mFolder;
    uid_t mUid = 0;
    int mFd = -1;
    QString mPath;
    QSocketNotifier *mNotifier = nullptr;
};

} // namespace NotificationBus
