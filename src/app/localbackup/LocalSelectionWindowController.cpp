#include "LocalSelectionWindowController.h"

#include "LocalPaneHooks.h"

#include <QFileInfo>

LocalSelectionWindowController::LocalSelectionWindowController(LocalSetFiles files, LocalPaneHooks *hooks)
    : mFiles(std::move(files))
    , mHooks(hooks)
{
}

void LocalSelectionWindowController::open()
{
    mFiles.now().keepCopy();
    mOpen = true;
}

bool LocalSelectionWindowController::save(const QStringList &paths)
{
    const QVariantMap before = mFiles.now().readSizes();
    if (!mFiles.now().saveSelection(paths, mHooks->userName()))
        return false;
    if (QFileInfo::exists(mFiles.now().sizes) && mFiles.now().readSizes() != before)
        mHooks->sendLocalSetChanged();
    mOpen = false;
    mFiles.now().dropCopy();
    if (setChanged)
        setChanged();
    mHooks->updateDetailsServer(QStringLiteral("LocalBackupSet"));
    return true;
}

// Cancel and close put the list back as it was when the window opened, so
// the pane's list already shows it: the pane is not asked to read it again,
// because a re-read of an empty set writes the size table, and a choice
// taken back must leave every file as it was.
void LocalSelectionWindowController::cancel()
{
    mOpen = false;
    mFiles.now().restoreCopy();
    mHooks->updateDetailsServer(QStringLiteral("LocalBackupSet"));
}

void LocalSelectionWindowController::close()
{
    mOpen = false;
    mFiles.now().restoreCopy();
}
