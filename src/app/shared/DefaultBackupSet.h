#pragma once
// The folders a new account starts with ticked: the home folder's desktop,
// music, documents and pictures folders, as the user's XDG folder names
// place them ("~/.config/user-dirs.dirs"; the usual English names when a
// name is not set). Only folders that exist inside the home folder count.
//
// DefaultSetStarter ticks them in the online and the local tree a few
// seconds after the account's first sign-in. A later sign-in ticks them,
// after the same delay, in each tree whose list (20 online, 22 local) does
// not exist: the first sign-in ended before its set was saved, or the
// list was lost; a tree whose list exists, empty or not, is the user's
// choice and is left as it is.
#include "platform/Timing.h"

#include <QObject>
#include <QStringList>

#include <functional>

namespace DefaultBackupSet {
// The default folders of homeFolder (stored form), in ticking order.
QStringList itemsIn(const QString &homeFolder);
// current with the items of defaults it lacks appended, order kept.
QStringList merged(const QStringList &current, const QStringList &defaults);
} // namespace DefaultBackupSet

class DefaultSetStarter : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDelayMs = 5000;

    explicit DefaultSetStarter(QObject *parent = nullptr);

    // What the starter asks of the program (all set before the first use).
    std::function<QString()> currentUser;
    std::function<QString()> homeFolder;
    // Tick the given folders in the online tree (and save its list).
    std::function<void(const QStringList &)> tickOnline;

    // Follows the post-login steps: "didLoginForFirstTime" arms the delay
    // after which the online tree takes the default folders; the local
    // tree starts with none. "setTabViewControllerItems" (every sign-in)
    // notes the account and ends an earlier wait: at a later sign-in a
    // tree without a list stays empty.
    void loginStep(const QString &step);
    // A sign-out: nothing is ticked for the account that left.
    void cancel();
    bool isPending() const { return mTimer.isActive(); }

signals:
    // After the default set was ticked in the online tree.
    void ticked();

private:
    void fire();

    Timing::Timer mTimer;
    QString mUser;
};
