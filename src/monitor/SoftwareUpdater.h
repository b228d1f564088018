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
#include "net/ScriptURLConnection.h"

#include <QDateTime>
#include <QObject>
#include <QString>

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
} // namespace UpdateVersions

class SoftwareUpdater : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    enum class Outcome {
        NotNewer,          // nothing newer on offer (or no answer): nothing downloaded
        Requested,         // package and signature verified, install request written
        DownloadFailed,    // a download failed, was refused or did not verify
        RequestNotWritten, // verified, but the request file could not be written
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
    // Starts a run at once (silent: the automatic kind of install request).
    bool startRun(bool silent);
    // The menu's check: the version query alone, answered by
    // manualCheckAnswered; nothing is downloaded and the daily date stays.
    // False (and no answer) while a run or another check is under way.
    bool checkManually();

    bool isRunning() const { return mRunning; }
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

private:
    enum class Stage { None, Query, Package, Signature };
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;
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
    bool mSilent = false;
    bool mManual = false;   // the running query is the menu's check
    std::optional<bool> mRunAfterCheck;   // a run waiting for it (silent or not)
    QString mVersion;
    QString mSetupName;
    QString mPackageName;
    QByteArray mPackage;
};

} // namespace monitor
