/*
 * Keeps one on/off choice in a preferences file and a once-per-run flag in memory; show() and
 * runBegan() both reach the hook through bringForward(), which the flag guards.
 */
#include "runner/RunnerShowProgress.h"

#include "foundation/ProfileFileReads.h"
#include "platform/PropertyList.h"
#include "protocol/MonitorRequestMessages.h"

#include <QFileInfo>

namespace {
const QString kKey = QStringLiteral("ShowProgressForScheduledJob");
}

RunnerShowProgress::RunnerShowProgress(QString preferencesPath, Hooks hooks)
    : mPath(std::move(preferencesPath))
    , mHooks(std::move(hooks))
{
}

QVariantMap RunnerShowProgress::request()
{
    return ShowSchedulerProgressMessage().toFrame().toVariantMap();
}

bool RunnerShowProgress::wanted() const { return ProfileFileReads::readDictionaryAt(mPath).value(kKey).toBool(); }

bool RunnerShowProgress::setWanted(bool on)
{
    QVariantMap preferences = QFileInfo::exists(mPath) ? ProfileFileReads::readDictionaryAt(mPath) : QVariantMap();
    // An absent key counts as a change: a first hide() writes false although wanted() already
    // answers false.
    if (preferences.contains(kKey) && preferences.value(kKey).toBool() == on)
        return false;
    // The rest of the dictionary goes back with it, as the whole file is rewritten.
    preferences.insert(kKey, on);
    return PropertyList::writeFile(mPath, preferences);
}

void RunnerShowProgress::bringForward()
{
    if (mActivated || !mHooks.runActive || !mHooks.runActive())
        return;
    // Set before the hook runs, so a show() called from within it asks no second time.
    mActivated = true;
    if (mHooks.bringForward)
        mHooks.bringForward();
}

bool RunnerShowProgress::show()
{
    const bool written = setWanted(true);
    bringForward();
    return written;
}

bool RunnerShowProgress::hide()
{
    mActivated = false;
    return setWanted(false);
}

void RunnerShowProgress::runBegan()
{
    // Cleared here too, so the new run gets its turn even without a runEnded() before it.
    mActivated = false;
    if (wanted())
        bringForward();
}
