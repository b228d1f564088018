#pragma once
// The edits of the local set from the pane's table: removing the chosen
// rows (after a confirmation that lists them), removing every row (after a
// Yes), and adding what is dropped on the table. While a local backup
// runs each edit is refused with an alert; while the administrator has
// locked the set each is refused silently and the menu stays disabled.
#include "LocalSetFiles.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AlertAsker;
class LocalBackupViewController;
class LocalPaneHooks;
class LocalSetListModel;

class LocalSetActions {
public:
    LocalSetActions(LocalSetListModel *set, const LocalSetFiles &files, const LocalBackupViewController *run,
                    LocalPaneHooks *hooks);

    void setAsker(AlertAsker *asker) { mAsker = asker; }

    static QString inProgressText();
    static QString removeAllQuestion();
    // The change button's title, whether the set lists rows or none.
    static QString changeButtonTitle();
    static QString changeButtonToolTip();

    // Whether the table's menu offers its remove items (a row under the
    // pointer, the set not locked).
    bool menuEnabled(bool onRow) const;
    // done hears whether the set changed, once the confirmation is
    // answered (at once when refused). Choosing rows tells the daemon of a
    // set change at once, before the confirmation, whatever its answer.
    using Done = std::function<void(bool changed)>;
    void removeChosen(const QStringList &paths, Done done = {});
    void removeAll(Done done = {});
    // Whether an edit is refused now: silently while the set is locked,
    // with the in-progress alert while a local backup runs.
    bool refusesEdits();
    // Whether a drop is offered now (not locked, no run).
    bool acceptsDrops() const;
    // Adds the dropped paths not in the set yet; true when the set changed.
    bool drop(const QStringList &paths);

private:
    void confirmRemoval(const QString &question, const QString &yes, const QString &no, std::function<void()> remove,
                        Done done);

    LocalSetListModel *mSet;
    LocalSetFiles mFiles;
    const LocalBackupViewController *mRun;
    LocalPaneHooks *mHooks;
    AlertAsker *mAsker = nullptr;
    // Answers arriving after the actions are gone change nothing.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
