#pragma once
// The post-login start (`onSuccessfulLogin`): once per sign-in it stores the
// signed-in account's records in the login-details files, prepares the
// user's folders, opens a fresh connection of the daemon channel whose
// greeting registers the account ("PingMessage", sent by the channel first
// on each connection and by nobody else), announces the login ("AutoLogin"
// or "NormalLogin" and what follows it),
// and arms the delayed follow-ups (the second "AutoLogin" of a
// deduplicating account after 10 s, the guide after 10 s). A sign-out
// cancels the follow-ups that have not fired yet.
//
// Steps whose callees belong to views not built here are named hooks: each
// writes one trace line and emits hookReached() with its name.
#include "MachineReport.h"
#include "protocol/BackupSetMessages.h"
#include "protocol/SettingsChangeMessages.h"
#include "protocol/SizeCalculationMessages.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class DaemonChannel;
class ServerDbType;
class StringEncoder;
namespace Timing {
class Timer;
}

class PostLoginStart : public QObject {
    Q_OBJECT
public:
    struct SignIn {
        QVariantMap userDetails;
        QVariantMap accountDetails;
        bool isAutoLogin = false;
        bool isFirstTimeLogin = false;
        bool isDisconnected = false;
        // The console user the program runs for (`LoggedInprofileName`).
        QString profileName;
    };

    explicit PostLoginStart(DaemonChannel *channel, QObject *parent = nullptr);
    ~PostLoginStart() override;

    // The channel the next sign-in uses.
    void setChannel(DaemonChannel *channel);

    void onSuccessfulLogin(const SignIn &signIn);
    // The encryption details of the user details written again (the key
    // files, the utility's encoding of the key and their digests), as the
    // sign-in writes them: after a device was made for the account outside
    // the sign-in, or once a failed key check has been passed.
    void writeEncryptionDetails(const QVariantMap &userDetails);
    // Clears the once-per-sign-in guard (each sign-in attempt does).
    void setPvtKeyValidatedcalledOnce(bool flag) { mDone = flag; }
    bool hasStarted() const { return mDone; }
    // The sign-in under way (or the last one).
    const SignIn &signInDetails() const { return mSignIn; }
    // The user signed out: pending follow-ups are cancelled, and the
    // channel no longer registers the account when it reconnects.
    void signOut();

    // Starts the installed monitor as this same user from the path of
    // "MonitorExecPath" when no monitor of the user runs; nothing when none
    // is installed. Answers whether it started one.
    static bool launchMonitor(const QString &userName);

    // ---- Message builders (exposed for the tests) ----
    static QJsonObject message(const QString &type, const QJsonObject &data);
    // The registration of an account for the user the program runs as.
    static QJsonObject pingMessage(const QString &profileName, const QString &userName);
    // The greeting of a link before a sign-in ("AwaitingSignIn"): the
    // daemon keeps a link that says it waits for its user.
    static QJsonObject awaitingSignInMessage(const QString &profileName);

signals:
    void hookReached(const QString &name);

private:
    void hook(const QString &name);
    void announce();
    void sendNow(const QJsonObject &frame);
    void sendSecondAutoLogin();
    void writeHandOverFiles(const SignIn &signIn, bool wasVornUser);

    QPointer<DaemonChannel> mChannel;
    SignIn mSignIn;
    QString mUser;
    bool mDone = false;
    bool mDedup = false;
    bool mAnnounced = false;
    QMetaObject::Connection mConnectedHook;
    Timing::Timer *mSecondAutoLogin = nullptr;
    Timing::Timer *mGuide = nullptr;
    MachineReport *mMachineReport = nullptr;
    StringEncoder *mEncoder = nullptr;
    ServerDbType *mDbType = nullptr;
    std::optional<DeduplicationStateMessage> mDedupState;
    bool mLoginDedupValue = false;
    // The first sign-in since the program started (isFirstLogin): a
    // storage-service account's device record then goes to the daemon's
    // copy for every profile of this computer ("SaveRootDeviceInfo").
    bool mFirstLogin = true;
    QVariantMap mRootDeviceInfo;
};
