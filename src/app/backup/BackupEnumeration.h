#pragma once
// The online pane's side of the daemon's walk of a deduplicating account's
// backup set, and of the delayed backup's countdown:
//   - the "Enumeration" request sent when the set or the exclusions change,
//     at the first sign-in and after an adoption or a new bucket, with the
//     reset of the dedup size table that goes with it;
//   - the one-line display of a running walk ("Scanning : <file>") and of
//     the database clean-up before it ("Initializing...");
//   - the countdown to a delayed backup, which the daemon gives in whole
//     minutes and which the pane itself counts per second in the last
//     minute (one timer on the timing layer, on the main thread).
// Two lines show all this: the tab-list line and the container line (the
// latter while network drives are part of the selection). Display-free:
// the widgets draw line() and follow changed().
#include "platform/Timing.h"
#include "protocol/ClientRecordFrames.h"
#include "protocol/DaemonNoticeMessages.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class BackupEnumeration : public QObject {
    Q_OBJECT
public:
    explicit BackupEnumeration(QObject *parent = nullptr);

    // One of the two lines the countdown and scanning texts go to.
    struct Line {
        QString text;
        QString toolTip;
        bool visible = false;
        bool bold = false;   // the "Scanning :" / "Initializing..." look
        bool operator==(const Line &) const = default;
    };
    enum class Target { TabList, Container };
    const Line &line(Target t) const { return t == Target::TabList ? mTabLine : mContainerLine; }

    // ---- The request -----------------------------------------------------------
    // Sends "Enumeration" for list: empty, or one reason word
    // ("FirstTimeLogin", "ExcludeSettings", "NewBucketOrAdoption"). Any
    // other list is refused (a list of paths has no settled meaning at the
    // daemon) and false returned; false too when the account does not
    // enumerate (not deduplicating, or its walk switched off).
    bool startEnumerationForFiles(const QStringList &list = {});
    // The dedup size table reduced to each path's kind ("IsFile" "0"/"1",
    // a missing path keeping its old kind): the set shows as not counted.
    static bool deletePlistData(const QString &sizeTable);
    // The counts the totals line starts from: no files, "0.0 bytes".
    static UpdateFileCountMessage zeroCounts();

    bool isBackupsetEnumerationInProgress = false;
    // The next request restarts backup and walk at once ("EnumerationNow").
    bool enumNow = false;
    // That restart was asked for by a settings pane (no "changeBackupSet").
    bool isCallFromSetting = false;

    // ---- The daemon's messages -------------------------------------------------
    void setEnumerationRunning(bool on) { isBackupsetEnumerationInProgress = on; }
    // "enumDisplayFile" (details {"fileName"}) and "scanningStatus" start or
    // stop (details invalid).
    void showEnumerationProgress(const QVariant &details, bool state);
    // "scanningStatus" "dbCleaning".
    void setInitializingDBStatus();
    // Whether network drives are selected, from the expand-state file.
    void mappedDriveAdded();
    bool isMappedDriveAdded() const { return mMappedDriveAdded; }

    // ---- The countdown ---------------------------------------------------------
    // "updateTimerDetails" {"timerCount": minutes}; invalid clears it.
    void updateTimerDetails(const QVariant &details);
    static QString timerStringText(qint64 count, bool inSeconds);
    void invalidateSecondsTimer();
    bool secondsTimerRunning() const { return mSecondsTimer.isActive(); }
    qint64 backupTimerCount() const { return mCount; }
    // While an online backup runs, the tab-list line is hidden.
    void displayTimerString();
    // A backup started by hand: both countdown lines and their tooltips go
    // (the delayed backup they count down to is this one).
    void hideCountdownLines();

    // The pane back to idle (the daemon's link dropped, a sign-in ended).
    void resetView();

    // ---- Hooks -----------------------------------------------------------------
    std::function<bool()> isDedupServer;
    std::function<bool()> enumerationOn;   // "EnumerationStatus" not "0"
    std::function<QString()> profileName;
    std::function<QString()> userName;
    std::function<void(const ChannelRecord &record)> sendMessage;
    std::function<QString()> sizeTablePath;    // the dedup size table
    std::function<QString()> expandStatePath;  // the expand-state file
    std::function<void()> startScanning;       // the list shows "Scanning..."
    std::function<void(const UpdateFileCountMessage &counts)> updateFileCount;
    std::function<bool()> onlineBackupRunning;   // and not in network-drive mode
    std::function<bool()> localBackupRunning;
    std::function<bool()> shouldShowScanningUI;  // the online pane is in sight
    std::function<void(const QString &line)> trace;

signals:
    void changed();

private:
    void tick();
    bool onlineRunning() const { return onlineBackupRunning && onlineBackupRunning(); }
    bool scanningUI() const { return !shouldShowScanningUI || shouldShowScanningUI(); }
    void resetCounts();

    Line mTabLine, mContainerLine;
    bool mMappedDriveAdded = false;
    Timing::Timer mSecondsTimer;
    qint64 mCount = 0;
};
