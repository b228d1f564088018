#include "LocalSetActions.h"

#include "LocalBackupViewController.h"
#include "LocalPaneHooks.h"
#include "LocalSetListModel.h"
#include "utility/AlertAsker.h"

#include <QDir>
#include <QFileInfo>

LocalSetActions::LocalSetActions(LocalSetListModel *set, const LocalSetFiles &files, const LocalBackupViewController *run,
                                 LocalPaneHooks *hooks)
    : mSet(set)
    , mFiles(files)
    , mRun(run)
    , mHooks(hooks)
{
}

QString LocalSetActions::inProgressText()
{
    return QStringLiteral("Local backup is in progress. To modify backupset, please stop current backup operation or wait until it is completed.");
}

QString LocalSetActions::removeAllQuestion()
{
    return QStringLiteral("Are you sure you want to remove all item(s) from backup set ?");
}

QString LocalSetActions::changeButtonTitle(bool hasRows)
{
    return hasRows ? QStringLiteral("Change Backup set") : QStringLiteral("Add to Backup Set");
}

QString LocalSetActions::changeButtonToolTip(bool hasRows)
{
    return hasRows ? changeButtonTitle(true) : QStringLiteral("Add / edit files for your backup");
}

bool LocalSetActions::menuEnabled(bool onRow) const
{
    return onRow && !mHooks->isLocalSetLocked();
}

bool LocalSetActions::refusedNow()
{
    if (mHooks->isLocalSetLocked())
        return true;
    if (mRun->isRunning()) {
        if (mAsker)
            mAsker->ask(inProgressText(), QString(), QStringLiteral("OK"));
        return true;
    }
    return false;
}

bool LocalSetActions::removeChosen(const QStringList &paths)
{
    if (paths.isEmpty() || refusedNow())
        return false;
    mHooks->sendLocalSetChanged();
    // The confirmation lists what goes; closing it without Delete keeps all.
    const int answer = mAsker ? mAsker->ask(QStringLiteral("The following item(s) will be removed from your backup set:\n\n%1")
                                                .arg(paths.join(u'\n')),
                                            QString(), QStringLiteral("Delete"), QStringLiteral("Cancel"))
                              : AlertAsker::NoAnswer;
    if (answer != 1) {
        mHooks->updateDetailsServer(QStringLiteral("LocalBackupSet"));
        return false;
    }
    mSet->remove(paths);
    return true;
}

bool LocalSetActions::removeAll()
{
    if (mSet->isEmpty() || refusedNow())
        return false;
    const int answer = mAsker ? mAsker->ask(removeAllQuestion(), QString(), QStringLiteral("Yes"), QStringLiteral("No"))
                              : AlertAsker::NoAnswer;
    if (answer != 1) {
        mHooks->updateDetailsServer(QStringLiteral("LocalBackupSet"));
        return false;
    }
    mSet->removeAll();
    return true;
}

bool LocalSetActions::acceptsDrops() const
{
    return !mHooks->isLocalSetLocked() && !mRun->isRunning();
}

bool LocalSetActions::drop(const QStringList &paths)
{
    if (!acceptsDrops())
        return false;
    QStringList list = mFiles.now().readList();
    bool added = false;
    for (const QString &path : paths) {
        const QString clean = QDir::cleanPath(path);
        if (clean.isEmpty() || !QFileInfo(clean).isAbsolute() || !QFileInfo::exists(clean) || list.contains(clean))
            continue;
        list << clean;
        added = true;
    }
    if (!added || !mFiles.now().saveSelection(list, mHooks->userName()))
        return false;
    mHooks->sendLocalSetChanged();
    mSet->refresh();
    return true;
}
