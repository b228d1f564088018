/*
 * Carries out edits of the local backup set: removals wait for a confirmation, drops are written
 * straight away. Each edit first passes a check of the set's lock and of the running backup.
 * Removals then go through one shared confirmation step, which changes the table's model on a yes
 * and reports the result through the caller's callback. A drop bypasses the model: it extends the
 * saved list on disk, tells the daemon, then has the model refresh.
 */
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

QString LocalSetActions::changeButtonTitle()
{
    return QStringLiteral("Change...");
}

QString LocalSetActions::changeButtonToolTip()
{
    // Unlocked, the tooltip says what the button is for, rows or none.
    return QStringLiteral("Add / edit files for your backup");
}

bool LocalSetActions::menuEnabled(bool onRow) const
{
    return onRow && !mHooks->isLocalSetLocked();
}

bool LocalSetActions::refusesEdits()
{
    // The lock is tested first, so a locked set stays silent even while a backup runs.
    if (mHooks->isLocalSetLocked())
        return true;
    if (mRun->isRunning()) {
        if (mAsker)
            mAsker->ask(inProgressText(), QString(), QStringLiteral("OK"));
        return true;
    }
    return false;
}

void LocalSetActions::removeChosen(const QStringList &paths, Done done)
{
    // The empty test comes first because refusesEdits() may raise an alert: with nothing chosen,
    // none appears even during a run.
    if (paths.isEmpty() || refusesEdits()) {
        if (done)
            done(false);
        return;
    }
    mHooks->sendLocalSetChanged();
    // The confirmation lists what goes; closing it without Delete keeps all.
    confirmRemoval(QStringLiteral("The following item(s) will be removed from your backup set:\n\n%1").arg(paths.join(u'\n')),
                   QStringLiteral("Delete"), QStringLiteral("Cancel"), [this, paths] { mSet->remove(paths); },
                   std::move(done));
}

void LocalSetActions::removeAll(Done done)
{
    if (mSet->isEmpty() || refusesEdits()) {
        if (done)
            done(false);
        return;
    }
    confirmRemoval(removeAllQuestion(), QStringLiteral("Yes"), QStringLiteral("No"), [this] { mSet->removeAll(); },
                   std::move(done));
}

void LocalSetActions::confirmRemoval(const QString &question, const QString &yes, const QString &no,
                                     std::function<void()> remove, Done done)
{
    const auto answered = [this, alive = std::weak_ptr<bool>(mAlive), remove = std::move(remove),
                           done = std::move(done)](int answer) {
        // The answer may come after this object is destroyed; then neither the removal nor done
        // runs, since both could touch freed state.
        if (alive.expired())
            return;
        if (answer != 1) {
            mHooks->updateDetailsServer(QStringLiteral("LocalBackupSet"));
        } else {
            remove();
        }
        if (done)
            done(answer == 1);
    };
    // With nobody to ask, the same handler runs at once with NoAnswer, so done is still called.
    if (!mAsker) {
        answered(AlertAsker::NoAnswer);
        return;
    }
    mAsker->ask(question, QString(), yes, no, QString(), answered);
}

bool LocalSetActions::acceptsDrops() const
{
    // Same two conditions as refusesEdits(), but without its alert.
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
        // The list grows inside the loop, so duplicates within one drop are caught too: "/a/b/"
        // and "/a/b" both clean to "/a/b", and the second is skipped.
        if (clean.isEmpty() || !QFileInfo(clean).isAbsolute() || !QFileInfo::exists(clean) || list.contains(clean))
            continue;
        list << clean;
        added = true;
    }
    // A failed write returns before the daemon is told or the table refreshed.
    if (!added || !mFiles.now().saveSelection(list, mHooks->userName()))
        return false;
    mHooks->sendLocalSetChanged();
    mSet->refresh();
    return true;
}
