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
    mFiles.keepCopy();
    mOpen = true;
}

bool LocalSelectionWindowController::save(const QStringList &paths)
{
    const QVariantMap before = mFiles.readSizes();
    if (!mFiles.saveSelection(paths, mHooks->userName()))
        return false;
    if (QFileInfo::exists(mFiles.sizes) && mFiles.readSizes() != before)
        mHooks->sendLocalSetChanged();
    mOpen = false;
    mFiles.dropCopy();
    if (setChanged)
        setChanged();
    mHooks->updateDetailsServer(QStringLiteral("LocalBackupSet"));
    return true;
}

void LocalSelectionWindowController::cancel()
{
    mOpen = false;
    mFiles.restoreCopy();
    if (setChanged)
        setChanged();
    mHooks->updateDetailsServer(QStringLiteral("LocalBackupSet"));
}

void LocalSelectionWindowController::close()
{
    mOpen = false;
    mFiles.restoreCopy();
    if (setChanged)
        setChanged();
}
