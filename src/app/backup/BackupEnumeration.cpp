/*
 * Requests enumeration of the online backup set and keeps the two status lines that show scanning
 * progress or the countdown to a backup. The surroundings are reached through optional callbacks,
 * most of which are tested before use. Text goes to the container line when a mapped drive is
 * selected, otherwise to the tab line. Methods that change the lines emit changed() when done,
 * except invalidateSecondsTimer(), whose callers do it.
 */
#include "BackupEnumeration.h"

#include "platform/PropertyList.h"
#include "protocol/EnumerationMessages.h"
#include "utility/BackupSetSizeFiles.h"

#include <QFileInfo>

namespace {
// The reasons a request may carry. Each counts only as the sole element of the list.
const QString kFirstTimeLogin = QStringLiteral("FirstTimeLogin");
const QString kExcludeSettings = QStringLiteral("ExcludeSettings");
const QString kNewBucket = QStringLiteral("NewBucketOrAdoption");

// Leaves the text in place; mappedDriveAdded() relies on it to decide whether the tab line comes
// back.
void hide(BackupEnumeration::Line &line)
{
    line.visible = false;
    line.toolTip.clear();
}
} // namespace

BackupEnumeration::BackupEnumeration(QObject *parent)
    : QObject(parent)
{
    mSecondsTimer.setInterval(1000);
    connect(&mSecondsTimer, &Timing::Timer::timeout, this, &BackupEnumeration::tick);
}

// ---- The request ------------------------------------------------------------------

bool BackupEnumeration::deletePlistData(const QString &sizeTable)
{
    // Empties the size table without losing its paths: each entry keeps at most its IsFile flag.
    // An existing path gets a fresh flag, "0" for a folder and "1" for anything else. A path that
    // is gone, such as one on an unplugged drive, keeps its old flag if it had one.
    if (sizeTable.isEmpty())
        return false;
    const QVariantMap old = PropertyList::readDictionary(sizeTable);
    QVariantMap reset;
    for (auto it = old.begin(); it != old.end(); ++it) {
        QVariantMap entry;
        const QFileInfo info(it.key());
        if (info.exists())
            entry.insert(QStringLiteral("IsFile"), info.isDir() ? QStringLiteral("0") : QStringLiteral("1"));
        else if (it.value().toMap().contains(QStringLiteral("IsFile")))
            entry.insert(QStringLiteral("IsFile"), it.value().toMap().value(QStringLiteral("IsFile")));
        reset.insert(it.key(), entry);
    }
    return BackupSetSizeFiles::writeOwnPlist(sizeTable, reset);
}

UpdateFileCountMessage BackupEnumeration::zeroCounts()
{
    UpdateFileCountMessage zero;
    zero.fileCount = 0;
    zero.fileSize = QStringLiteral("0.0 bytes");
    return zero;
}

void BackupEnumeration::resetCounts()
{
    if (updateFileCount)
        updateFileCount(zeroCounts());
}

bool BackupEnumeration::startEnumerationForFiles(const QStringList &list)
{
    // isDedupServer must be set and return true, while an unset enumerationOn counts as on.
    if (!isDedupServer || !isDedupServer() || (enumerationOn && !enumerationOn()))
        return false;
    QString reason;
    if (list.size() == 1 && (list.first() == kFirstTimeLogin || list.first() == kExcludeSettings || list.first() == kNewBucket))
        reason = list.first();
    // An empty list passes as a request without a reason. This refusal comes before the size table
    // is reset, so a refused request changes nothing.
    if (!list.isEmpty() && reason.isEmpty()) {
        // A list of paths: the daemon has no settled answer to it.
        if (trace)
            trace(QStringLiteral("Enumeration request refused: the list is not one reason (%1)").arg(list.join(u',')));
        return false;
    }
    deletePlistData(sizeTablePath ? sizeTablePath() : QString());
    // A change of exclusions neither starts the scanning display nor sets the progress flag, so
    // showEnumerationProgress() shows no file names on its account.
    if (reason != kExcludeSettings) {
        if (startScanning)
            startScanning();
        isBackupsetEnumerationInProgress = true;
    }
    EnumerationMessage request;
    request.Profile = profileName ? profileName() : QString();
    request.UserName = userName ? userName() : QString();
    request.BackupsetType = QStringLiteral("Online");
    if (reason == kFirstTimeLogin) {
        request.FirstTimeLogin = QStringLiteral("yes");
    } else if (reason == kExcludeSettings) {
        request.ExcludeSettings = QStringLiteral("1");
    } else if (reason == kNewBucket) {
        request.NewBucketOrAdoption = QStringLiteral("1");
        if (trace)
            trace(QStringLiteral("Enumeration started due to adopt /new bucket case"));
    }
    if (enumNow) {
        if (reason != kExcludeSettings) {
            resetCounts();
            invalidateSecondsTimer();
        }
        // isCallFromSetting holds for one request: it suppresses changeBackupSet once and is then
        // cleared. enumNow is likewise used up here, so the next request is a normal one unless it
        // is set again.
        if (isCallFromSetting)
            isCallFromSetting = false;
        else
            request.changeBackupSet = QStringLiteral("yes");
        request.type = QStringLiteral("EnumerationNow");
        enumNow = false;
    } else {
        // Every list that gets here is empty or names a reason: a whole walk.
        // (An exclusion change without a restart keeps the counts shown.)
        if (reason != kExcludeSettings)
            resetCounts();
        request.type = QStringLiteral("NormalEnumeration");
    }
    if (sendMessage)
        sendMessage(request);
    // type can be dereferenced because both branches above have set it.
    if (trace)
        trace(QStringLiteral("Enumeration request sent: type %1, reason %2")
                  .arg(*request.type, reason.isEmpty() ? QStringLiteral("none") : reason));
    emit changed();
    return true;
}

// ---- Scanning line ------------------------------------------------------------------

void BackupEnumeration::showEnumerationProgress(const QVariant &details, bool state)
{
    // A single space stands for a blank line; mappedDriveAdded() treats text of at most one
    // character as nothing to show.
    mTabLine.text = QStringLiteral(" ");
    mTabLine.bold = false;
    mContainerLine.text.clear();
    mContainerLine.bold = false;
    mTabLine.toolTip.clear();
    mContainerLine.toolTip.clear();
    const QString fileName = details.toMap().value(QStringLiteral("fileName")).toString();
    // File names appear only while an enumeration is in progress; a late report after resetView()
    // falls through to the other branches. Without details, state alone can show the blank tab
    // line, provided no online backup runs.
    if (details.isValid() && isBackupsetEnumerationInProgress) {
        Line &target = mMappedDriveAdded ? mContainerLine : mTabLine;
        if (scanningUI())
            target.visible = true;
        else
            hide(target);
        target.toolTip = fileName;
        target.text = QStringLiteral("Scanning : ") + fileName;
        target.bold = true;
    } else if (state && scanningUI() && !onlineRunning()) {
        mTabLine.visible = true;
    } else {
        hide(mTabLine);
        hide(mContainerLine);
    }
    emit changed();
}

void BackupEnumeration::setInitializingDBStatus()
{
    mTabLine.text.clear();
    mContainerLine.text.clear();
    mTabLine.toolTip.clear();
    mContainerLine.toolTip.clear();
    // A running online backup takes precedence: the texts are already cleared, and no
    // "Initializing..." is set.
    if (onlineRunning()) {
        hide(mTabLine);
        emit changed();
        return;
    }
    if (scanningUI())
        mTabLine.visible = true;
    else
        hide(mTabLine);
    Line &target = mMappedDriveAdded ? mContainerLine : mTabLine;
    target.text = QStringLiteral("Initializing...");
    target.bold = true;
    emit changed();
}

void BackupEnumeration::mappedDriveAdded()
{
    const QString path = expandStatePath ? expandStatePath() : QString();
    // Without a state file the flag is dropped, but the lines stay as they are until the next
    // update.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        mMappedDriveAdded = false;
        emit changed();
        return;
    }
    const QVariantMap state = PropertyList::readDictionary(path);
    if (state.value(QStringLiteral("IsMappedDriveSelectedForBackup")).toString() == QLatin1String("YES")) {
        mMappedDriveAdded = true;
        hide(mTabLine);
    } else {
        mMappedDriveAdded = false;
        if (mTabLine.text.size() > 1)
            mTabLine.visible = true;
        else
            hide(mTabLine);
    }
    emit changed();
}

// ---- Countdown --------------------------------------------------------------------------

QString BackupEnumeration::timerStringText(qint64 count, bool inSeconds)
{
    // A count of 5 gives "within 5 minutes"; 1, 0 and negative counts all give the singular text.
    if (count >= 2)
        return (inSeconds ? QStringLiteral("Your Backup will start within %1 seconds")
                          : QStringLiteral("Your Backup will start within %1 minutes"))
            .arg(count);
    return inSeconds ? QStringLiteral("Your Backup will start within a second")
                     : QStringLiteral("Your Backup will start within a minute");
}

void BackupEnumeration::updateTimerDetails(const QVariant &details)
{
    // No details means the countdown is over: the timer stops, the texts are cleared, and the
    // empty container line takes the tab line's place.
    if (!details.isValid() || details.isNull()) {
        invalidateSecondsTimer();
        mContainerLine.visible = true;
        hide(mTabLine);
        emit changed();
        return;
    }
    const QVariantMap map = details.toMap();
    bool ok = false;
    qint64 count = map.value(QStringLiteral("timerCount")).toLongLong(&ok);
    if (!ok)
        count = 0;   // missing or not a number
    // The mere presence of the inSeconds key counts, whatever its value. A missing or unreadable
    // count became 0 above and is therefore shown in seconds.
    const bool inSeconds = map.contains(QStringLiteral("inSeconds")) || count == 0;
    // The last minute is counted down locally. "1 minute" sets 59 and starts the timer, so the
    // first tick shows 58 seconds. A repeated "1 minute" does not restart a running timer.
    if (count == 1 && !inSeconds && !mSecondsTimer.isActive() && !onlineRunning()) {
        if (localBackupRunning && localBackupRunning()) {
            invalidateSecondsTimer();
            emit changed();
            return;
        }
        mCount = 59;
        mSecondsTimer.start();
    }
    const QString text = timerStringText(count, inSeconds);
    if (!mMappedDriveAdded) {
        if (!onlineRunning() && scanningUI()) {
            mTabLine.visible = true;
            mTabLine.text = text;
            mTabLine.bold = false;
            hide(mContainerLine);
        } else {
            hide(mTabLine);
        }
    } else {
        mContainerLine.visible = true;
        mContainerLine.text = text;
        mContainerLine.bold = false;
        hide(mTabLine);
    }
    emit changed();
}

void BackupEnumeration::tick()
{
    if (localBackupRunning && localBackupRunning()) {
        invalidateSecondsTimer();
        emit changed();
        return;
    }
    --mCount;
    // Passing inSeconds keeps a count of 1 from being read as one minute, which would otherwise
    // reach the branch that starts the countdown.
    updateTimerDetails(QVariantMap{{QStringLiteral("timerCount"), mCount}, {QStringLiteral("inSeconds"), 1}});
    // At 0 the text just set is cleared again and the timer stops.
    if (mCount <= 0) {
        mTabLine.text.clear();
        mContainerLine.text = QStringLiteral(" ");
        mTabLine.toolTip.clear();
        mContainerLine.toolTip.clear();
        mSecondsTimer.stop();
        emit changed();
    }
}

void BackupEnumeration::invalidateSecondsTimer()
{
    // Clears the texts and tooltips but leaves the visibility of both lines alone.
    mTabLine.text.clear();
    mContainerLine.text.clear();
    mTabLine.toolTip.clear();
    mContainerLine.toolTip.clear();
    mSecondsTimer.stop();
}

void BackupEnumeration::displayTimerString()
{
    if (onlineRunning()) {
        hide(mTabLine);
        emit changed();
    }
}

void BackupEnumeration::hideCountdownLines()
{
    // Texts and the timer are kept; only visibility and tooltips change.
    for (Line *line : {&mTabLine, &mContainerLine}) {
        line->visible = false;
        line->toolTip.clear();
    }
    emit changed();
}

void BackupEnumeration::resetView()
{
    // The flag is cleared first so that the next call takes its hiding branch.
    // updateTimerDetails() with no details makes the container line visible, so both lines must be
    // hidden after it.
    isBackupsetEnumerationInProgress = false;
    showEnumerationProgress(QVariant(), false);
    updateTimerDetails(QVariant());
    hide(mContainerLine);
    hide(mTabLine);
    emit changed();
}
