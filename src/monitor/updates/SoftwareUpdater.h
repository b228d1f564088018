#pragma once
// SoftwareUpdater: the monitor's side of a software update. It asks the
// application host for the newest version and its setup name (without
// blocking the menu, 30 s at most), and when that version is newer than the
// running one it downloads the package and its detached signature over
// https into the user's update folder (0700), checks the signature against
// the install folder's public key and only then writes the install request
// ("checkfile.plist", 0600) that the daemon picks up, checks once more and
// installs. The monitor itself copies and runs no program.
//
// Runs: the daily one (automaticUpdate, a silent install) and the web
// console's (remoteInstall). One run at a time; an older or equal version
// is never downloaded, whoever asks.
//
// An offer whose answer names the ordinary install ("InstallType"
// "Default") needs the user: the daily run then downloads nothing itself
// but offers the version (updateOffered) and waits. The user's "Update"
// downloads it with progress (downloadProgressed) for an ordinary install;
// "Remind Me Later" moves the next check by the chosen days; closing the
// offer leaves the next check a day away.
#include "net/ScriptURLConnection.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace monitor {

namespace UpdateVersions {
// Compares dotted versions part by part as integers, missing parts counting
// 0 ("5.2" equals "5.2.0", "1.10" is newer than "1.9"): <0, 0, >0.
int compare(const QString &a, const QString &b);
// Whether offered is strictly newer than installed; an empty or malformed
// offer never is.
bool isNewer(const QString &installed, const QString &offered);
// The next-check delay of a remind-me-later choice ("2 days" … "15 days"),
// one day for any other text.
qint64 postponeSeconds(const QString &choice);
// The remind-me-later choices in their order.
QStringList postponeChoices();
// The progress window's byte count, decimal units: "512 B of 2.0 MB",
// "12 KB of 2.0 MB", "1.5 MB of 2.0 MB" (megabytes from there on); without
// a known size only the count ("12 KB"). Empty from a gigabyte received:
// the label then keeps its last count while the bar goes on.
QString progressText(qint64 received, qint64 expected);
// What the user hears when a download of theirs failed.
QString unableToDownloadText();
} // namespace UpdateVersions

class SoftwareUpdater : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    enum class Outcome {
        NotNewer,          // nothing newer on offer (or no answer): nothing downloaded
        Requested,         // package and signature verified, install request written
        DownloadFailed,    // a download failed, was refused or did not verify
        RequestNotWritten, // verified, but the request file could not be written
        Postponed,         // the user put the offer off (or closed it)
        Cancelled,         // the user cancelled the download
    };
    Q_ENUM(Outcome)

    explicit SoftwareUpdater(QObject *parent = nullptr);
    ~SoftwareUpdater() override;

    // The daily check: nothing while a run is marked, before the next-check
    // date, with the account's "AutoUpdate" off, or for a build whose
    // version ends in "00"; otherwise a silent run five seconds later.
    void automaticUpdate();
    // The web console's install request: a run unless one is marked.
    void remoteInstall();
    // Start-up: a download folder left by a run that never became an
    // install request goes with its contents; one a waiting request names
    // stays for the daemon.
    void removeLeftOverDownloads();
    // Starts a run at once (silent: the automatic kind of install request).
    bool startRun(bool silent);
    // The menu's check: the version query alone, answered by
    // manualCheckAnswered; nothing is downloaded and the daily date stays.
    // False (and no answer) while a run or another check is under way.
    bool checkManually();

    // The user's answers to an offer (updateOffered): "Update" downloads
    // with progress for an ordinary install, "Remind Me Later" moves the
    // next check by the choice, a close without an answer ends the run.
    // Each does nothing unless the offer waits.
    void downloadSoftware();
    void postpone(const QString &choice);
    void alertClosed();
    // Stops the user's download (nothing is kept, no request written).
    void cancelDownload();
    // While an offer waits: offers it again (its window to the front).
    bool offerAgain();

    bool isRunning() const { return mRunning; }
    bool isAwaitingUser() const { return mStage == Stage::AwaitingUser; }
    // Whether the running download is the user's, whose progress shows.
    bool isUsersRun() const { return mKind == Kind::User; }
    QString version() const { return mVersion; }
    QString setupName() const { return mSetupName; }

    // The next-check date (local calendar components in "updatedate.xml");
    // ten minutes ago when the file is missing or unreadable.
    QDateTime nextCheck() const;
    bool setNextCheck(qint64 secondsFromNow);

    // The file names the daemon looks for in the update folder: the
    // product's own name for this product, else the setup name without its
    // extension; "" when that is no safe file name.
    static QString packageFileName(const QString &setupName);

    // The running version; replaceable in tests.
    std::function<QString()> installedVersion;

signals:
    void runFinished(monitor::SoftwareUpdater::Outcome outcome);
    // The menu check's answer: whether the offered version is newer.
    void manualCheckAnswered(bool newer, const QString &version);
    // A newer version that needs the user's answer.
    void updateOffered(const QString &version);
    // The package's download: begun, then bytes so far of expected (0 when
    // the size is unknown); a retry starts again from 0.
    void downloadBegan();
    void downloadProgressed(qint64 received, qint64 expected);

private:
    enum class Stage { None, Query, AwaitingUser, Package, Signature };
    // Who asked for the run: the daily check (silent install), the web
    // console, or the user answering an offer (both the ordinary install).
    enum class Kind { Automatic, Remote, User };
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;
    void connectionDidReceiveResponse(ScriptURLConnection *connection) override;
    void connectionDidReceiveDataOfLength(qint64 length, ScriptURLConnection *connection) override;
    bool queryVersion();
    void request(Stage stage, const QUrl &url);
    void onVersionReply(const QByteArray &body);
    void downloadPackage();
    void finishDownloads();
    void removePackageFiles();
    void end(Outcome outcome);

    std::unique_ptr<ScriptURLConnection> mConnection;
    Stage mStage = Stage::None;
    bool mRunning = false;
    Kind mKind = Kind::Automatic;
    bool mOfferNeedsUser = false;   // the last answer asked for the ordinary install
    qint64 mReceived = 0;
    qint64 mExpected = 0;
    bool mManual = false;   // the running query is the menu's check
    std::optional<bool> mRunAfterCheck;   // a run waiting for it (silent or not)
    QString mVersion;
    QString mSetupName;
    QString mPackageName;
    QByteArray mPackage;
};

} // namespace monitor
