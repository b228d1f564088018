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

void LocalSelectionWindowController::cancel()
{
    mOpen = false;
    mFiles.now().restoreCopy();
    if (setChanged)
        setChanged();
    mHooks->updateDetailsServer(QStringLiteral("LocalBackupSet"));
}

void LocalSelectionWindowController::close()
{
    mOpen = false;
    mFiles.now().restoreCopy();
    if (setChanged)
        setChanged();
}
