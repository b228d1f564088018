#pragma once
// The sync account behind a storage-service account: after every sign-in
// outside a private cloud it fetches the sync account's credentials and
// servers from the account service and records them in the sync details
// file (file 38) that the sync helper reads, chooses and makes the
// container folder ("Cirrane" in the home folder by default, 0700), and
// keeps the per-user enable, unlink and folder-reference files. The sync
// tab starts it too: account creation, and a sync login when the details
// are missing.
#include "ScriptController.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

// What the set-up asks of the sync tab (SyncStateController).
class SyncViewHooks {
public:
    virtual ~SyncViewHooks() = default;
    virtual void loadSyncWindowWithButtonOption(const QString &state) = 0;
    virtual void stopSyncActivateAnimationWithError(const QString &message) = 0;
    // message says what failed and what to do (SyncAccountSetup::failureText).
    virtual void showSyncEnableError(const QString &message) = 0;
    virtual void handleSyncEnable() = 0;
    virtual void enableSync() = 0;
    virtual void disableSyncInCaseOfLoginFail(bool fromLogin) = 0;
    virtual void displaySyncView() = 0;
    virtual bool isSyncUserCreationInProcess() const = 0;
    virtual void displayFolderOnSidebar() = 0;
    virtual void removeFolderFromSideBar() = 0;
};

class SyncAccountSetup : public QObject, private ScriptControllerDelegate {
    Q_OBJECT
public:
    explicit SyncAccountSetup(QObject *parent = nullptr);
    ~SyncAccountSetup() override;

    void setView(SyncViewHooks *view) { mView = view; }

    // The sign-in's entry: clears the once-flag, marks the request as
    // coming from sign-in and runs performSyncLogin.
    void startAfterSignIn();

    void performSyncLogin();
    void createSyncUser();

    void setIsPerformSyncLogingCalledOnce(bool on) { mCalledOnce = on; }
    void setHandleSyncEnable(bool on) { mHandleSyncEnable = on; }
    void setIsFromLogin(bool on) { mFromLogin = on; }

    // The container folder rule: file 54's entry, the default "Cirrane" of
    // the home folder (or of location), or "<that>_<user>" when taken.
    static QString syncContainerPathForUser(const QString &user, const QString &location,
                                            const QVariantMap &references, const QString &home);
    // The same for the signed-in user with the files as they are.
    QString syncContainerPath(const QString &location = QString()) const;

    // "Failed to enable sync: <cause>. <what to do>": every failure of the
    // set-up says what went wrong and what the user can do.
    static QString failureText(const QString &cause, const QString &whatToDo);
    // The texts of a sync server that could not be reached, that answered
    // what could not be read, or that refused the request with desc.
    static QString unreachableText(const QString &error);
    static QString unreadableText(const QString &error);
    static QString refusedText(const QString &desc);

    QVariantMap syncUserDetails() const { return mDetails; }
    // Copies the help text into the container folder (an existing one stays).
    void copySyncHelpFile();

    // Reply values may carry a markup tail: the text before the first "><".
    static QString cut(const QString &value);

signals:
    // The sync credentials were answered (whether a sync account exists).
    void syncLoginAnswered(bool hasSyncAccount);
    // The sync details were written (file 38).
    void syncDetailsWritten();
    // A notice for the other programs (name of a settings key).
    void notice(const QString &settingsKey, const QVariantMap &info);

private:
    void didScriptControllerFinishedSuccessfully(const QVariant &result, ScriptController *controller) override;
    void connectionError(const QString &text, ScriptController *controller) override;
    void parsingFailedWithError(const QString &text, ScriptController *controller) override;
    // line goes to the trace, shown to the tab.
    void failed(const QString &line, const QString &shown, ScriptController *controller);

    void createAnswered(const QVariantMap &reply);
    void credentialsAnswered(const QVariantMap &reply);
    void detailsAnswered(const QVariant &reply);
    void setplistEntries(const QVariantMap &reply);
    void setSolvaneSyncAccountDetails(const QVariantMap &reply);
    void handleSyncContainerPath();
    void writeSyncPlist();

    SyncViewHooks *mView = nullptr;
    QPointer<ScriptController> mCreateSyncAccount;
    QPointer<ScriptController> mSyncUserPassword;
    QPointer<ScriptController> mSyncDetails;
    QVariantMap mDetails;
    bool mCalledOnce = false;
    bool mFromLogin = false;
    bool mHandleSyncEnable = false;
};
