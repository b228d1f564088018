/*
 * Holds the guide's state as three picture flags and signals changed() for a listener to read them
 * back.
 */
#include "RestoreGuide.h"

#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

void RestoreGuide::setRemoteGuideCalledOnce(bool on)
{
    mCalledOnce = on;
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("mRemoteGuideCalledOnce==%1").arg(on ? 1 : 0), true);
}

void RestoreGuide::displayGuide(bool show, bool localRestore, bool classicAccount)
{
    if (!show || mCalledOnce) {
        hideRemoteGuide();
        return;
    }
    mTree = mRestoreRow = true;
    mButtonRow = !localRestore && !classicAccount;
    mCalledOnce = true;
    emit changed();
    // If the flag is cleared and the guide shown again within 10 s, mToken goes from 1 to 2; the
    // first timer still holds 1 and leaves the second showing alone.
    const int token = ++mToken;
    Timing::singleShot(kShownMs, this, [this, token] {
        if (token == mToken)
            hideRemoteGuide();
    });
}

void RestoreGuide::hideRemoteGuide()
{
    if (!isShown())
        return;
    mTree = mRestoreRow = mButtonRow = false;
    emit changed();
}

void RestoreGuide::showHiddenVisualHelp(bool localRestore, bool classicAccount)
{
    // Stands for the whole guide, since mButtonRow may be false while it shows.
    if (!mRestoreRow)
        return;
    const bool buttonRow = !localRestore && !classicAccount;
    // Repeated calls with the same source emit nothing.
    if (buttonRow == mButtonRow)
        return;
    mButtonRow = buttonRow;
    emit changed();
}
