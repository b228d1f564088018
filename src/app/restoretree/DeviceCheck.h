#pragma once
// This computer's device on a deduplicating account. At sign-in, and
// whenever an operation reports that the server no longer knows this
// computer's device, the account's devices are listed with the storage
// utility; then this computer either keeps its device (the
// device-information file, or the daemon's root copy, names a listed
// device recorded with this machine id), gets a new one without asking
// (the account has none), is asked to adopt another computer's device or
// add a new one (adoptWindowRequested), or is signed out because another
// computer took its device.
//
// A created or linked device is written where the other programs read it:
// the device-information file (0600 in the account's 0700 folder), the
// daemon's root copy ("SaveRootDeviceInfo"), the drive's "dbpaths.xml"
// when a local destination is set, and for a link the adoption details
// for the remote-management side. A creation sends the new-computer
// notice to the application host. Every utility run is asynchronous;
// busy() holds while one runs.
#include "DeviceRules.h"
#include "protocol/EngineFailure.h"
#include "net/ScriptURLConnection.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/UtilityArgumentRequest.h"
#include "protocol/ClientRecordFrames.h"

#include <QObject>
#include <QPair>
#include <QVariantMap>

#include <functional>
#include <memory>

struct DeviceCheckHooks {
    // A channel message to the daemon, as its record.
    ClientRecordSender send;
    std::function<bool()> isAutoLogin;
    // The sign-in completes (once per sign-in).
    std::function<void()> finishSignIn;
    // The account is signed out, the login window shows the text.
    std::function<void(const QString &text)> signOut;
    // The sign-in failed with the text (the login window stays).
    std::function<void(const QString &text)> loginFailed;
    // The server could not be reached while the sign-in listed the
    // devices: the login window shows the text and offers the proxy
    // settings beside it.
    std::function<void(const QString &text)> connectFailed;
    // The login view asks for the encryption key again, with the text.
    std::function<void(const QString &text)> askForKey;
    // The login view's name and password fields start blank.
    std::function<void()> resetLoginFields;
    // The signed-in account's login details and encryption details written
    // again to their files.
    std::function<void()> rewriteSignInRecords;
    QString profileName;
};

class DeviceCheck : public QObject, public SVCommandDelegate, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    static constexpr int kKeyAttempts = 11;
    static constexpr qint64 kKeyResetMs = 600 * 1000;
    static constexpr qint64 kEnumerationDelayMs = 2000;

    explicit DeviceCheck(QObject *parent = nullptr);
    ~DeviceCheck() override;

    void setHooks(DeviceCheckHooks hooks) { mHooks = std::move(hooks); }
    // Whether the program installed its hooks (without them nothing runs).
    bool hasHooks() const { return bool(mHooks.finishSignIn); }
    const DeviceCheckHooks &hooks() const { return mHooks; }
    // The utility (default: the "ExecuterPathVorn" setting).
    void setExecutorPath(const QString &path) { mExecutorPath = path; }

    // Lists the devices and decides (see above).
    void check(bool atLogin);
    // The next check is the Refresh button's (its list errors only show
    // the empty listing); any check started otherwise clears it.
    void setStartedByRefresh(bool byRefresh) { mStartedByRefresh = byRefresh; }
    // A new device with the nickname (empty: the computer's stored one);
    // fromWindow: asked for in the adopt window (its result is shown there
    // and the enumeration starts at once).
    void createDevice(const QString &nickname, bool fromWindow);
    // Links the chosen adoption record (its nick_name already this
    // computer's) to this computer.
    void linkDevice(const QVariantMap &record);
    void setIsPropogationSkip(bool skip) { mPropogationSkip = skip; }
    // The user acknowledged a failed create or link in the adopt window
    // (message: the failure's text): the account signs out; when the text
    // names a failed key check, a default-key account also starts over from
    // blank login fields where no earlier sign-in is remembered, and a
    // private-key account keeps the sign-in and is asked for its key again.
    void postActionOnAdoptOrLinkCreateFailure(const EngineFailure &failure);

    // The name the last creation asked for.
    QString creationNickname() const { return mNickname; }
    bool busy() const { return mRun != Run::None; }
    // The device list is being asked for (its answer may change the
    // browsed device); and it is the Refresh button's.
    bool listRuns() const { return mRun == Run::List; }
    bool refreshListRuns() const { return listRuns() && mRefreshCheck; }
    bool atLogin() const { return mAtLogin; }
    const QList<QPair<QString, QString>> &onlineDevices() const { return mOnlineDevices; }
    const QList<QVariantMap> &adoptionRecords() const { return mRecords; }
    QString restoreDeviceId() const { return mRestoreDeviceId; }
    // The device menu as it is rebuilt now; the entry it chooses becomes
    // the browsed device.
    DeviceRules::DeviceMenuChoice rebuildMenu();
    // The user picked the menu's entry at index: it becomes the browsed
    // device. True when that is another entry than the one chosen before
    // (the restore set then starts empty).
    bool chooseDevice(int index);
    QString restoreNickName() const { return mRestoreNickName; }
    int attemptsForPrivateKey() const { return mKeyAttempts; }
    void resetPrivateKeyAttemptsCount() { mKeyAttempts = 0; }

    // The files, for the signed-in account.
    static QString deviceInfoPath(const QString &user);
    static QString adoptStatusPath(const QString &user);
    static QString adoptDetailsPath(const QString &user);
    // The computer's nickname: the stored one, else the machine name.
    static QString storedNickname();

    // Whether this computer must be asked (reads and may delete the
    // device-information file, may copy the root copy's entry).
    bool isAdoptToComputerPromptNeeded();
    // Signs out after another computer took this one's device; nothing
    // when the adopt-status file exists.
    void logoutOnMachineAdopt(bool adopted);

    // SVCommandDelegate.
    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}
    void vornTaskFinished(SVCommandExcecuter *executer) override;
    // ScriptURLConnectionDelegate (the new-computer notice).
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

signals:
    void changed();
    // The adopt-another-computer window opens (message: an error to show).
    void adoptWindowRequested(bool atLogin, const QString &message);
    // A device was made or linked; atLogin: it completed the sign-in.
    void deviceCreated(const QString &nickname, bool atLogin);
    void createFailed(const QString &message);
    // A failed creation that no open window asked for and nothing else
    // told the user of (a later check's creation of its own).
    void createFailureToShow(const QString &message);
    // A creation started on its own (no device on the account) failed: no
    // device is browsed, and the tree shows the empty listing.
    void automaticCreationFailed(bool atLogin);
    // A later check chose a device to browse where none was chosen.
    void browsedDeviceFound();
    void deviceLinked(bool atLogin);
    void linkFailed(const QString &message);
    // The online device menu found this computer's device under that
    // nickname (which the web console may have changed).
    void thisComputerListedAs(const QString &nickname);
    // The new-computer notice has been answered (or failed).
    void noticeEnded(bool delivered);

private:
    enum class Run { None, List, Create, Link };
    void start(Run run, int argumentSet, const UtilityArgumentRequest &request);
    void utilityMissing(Run run, const QString &utility, const QString &error);
    void listEnded(const QString &output, const QString &error);
    void createEnded(const QString &output, const QString &error);
    void linkEnded(const QString &output, const QString &error);
    void createAutomatically();
    bool checkForDeviceInfoInRootAndWriteToFile();
    bool writeDeviceInfo(const QVariantMap &info);
    void sendRootCopy(const QVariantMap &info);
    void recordOnDrive(const QString &wrappedId, const QString &serverRoot);
    void startEnumeration();
    void sendNewDeviceNotice();
    void keyFailure(const QString &error);
    void askForKeyAgain(const QString &text);
    // The trace line of a failed create or link's row (the text shown for
    // the utility's error).
    void traceFailureRow(bool creation, const QString &error, const QString &shown, bool keyFailure);
    // Whether the signed-in account keeps its own key (a wrong one can be
    // typed again; a default key cannot).
    static bool hasPrivateKey();
    QString user() const;
    void trace(const QString &text) const;

    DeviceCheckHooks mHooks;
    QString mExecutorPath;
    std::unique_ptr<SVCommandExcecuter> mExecuter;
    std::shared_ptr<SecretFiles> mSecrets;
    std::unique_ptr<ScriptURLConnection> mNotice;
    Run mRun = Run::None;
    bool mAtLogin = false;
    bool mAutomatic = false;
    bool mKeyCheckFailed = false;
    bool mStartedByRefresh = false;
    bool mRefreshCheck = false;
    bool mFromWindow = false;
    bool mListDeviceEmpty = false;
    bool mPropogationSkip = false;
    QString mNickname;
    QVariantMap mLinkRecord;
    QList<QPair<QString, QString>> mOnlineDevices;
    QList<QVariantMap> mRecords;
    QString mRestoreDeviceId;
    QString mRestoreNickName;
    int mKeyAttempts = 0;
    int mOnlineSelectedIndex = 0;
};
