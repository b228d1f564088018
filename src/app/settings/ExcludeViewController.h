#pragma once
// The exclusions of the settings tab, without a display: the account's four
// lists (system paths, profile paths, paths the user added, name parts) and
// the exclude-hidden-files switch in the account's entry of the application
// defaults. The defaults are the Linux lists the daemon's walk applies. A
// save that changed anything tells the daemon once ("ExcludeChanged"); the
// administrator's "exclude" lock holds the name parts.
#include "protocol/ClientRecordFrames.h"

#include <QObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

class ExcludeViewController : public QObject {
    Q_OBJECT
public:
    struct Row {
        QString name;
        bool state = true;
        bool operator==(const Row &) const = default;
    };
    enum class List { System, Profile, User, Partial };

    explicit ExcludeViewController(QObject *parent = nullptr);

    // Sends one channel message; false when it could not.
    void setSender(ClientRecordSender send) { mSend = std::move(send); }

    // The seven default name parts, in their order.
    static QStringList defaultPartialNames();

    // Makes sure the account's lists exist (a missing file is created with
    // the account's entry), then loads them.
    void loadExcludeSet();
    // A backup-set tree stored an exclusion of its own: the full-path lists
    // and the switch are read again from the file (the name parts keep
    // their edits), so that a later save cannot put the old lists back.
    void reloadFullPathLists();
    // Writes the lists and the switch; sends "ExcludeChanged" when they
    // differ from what was stored. Returns whether it wrote.
    bool saveExcludeSettings();

    const QList<Row> &rows(List list) const { return mRows[int(list)]; }
    bool excludeHidden() const { return mExcludeHidden; }
    bool partialLocked() const { return mPartialLocked; }
    // Which list the pane shows: the full paths (0) or the name parts (1).
    // The lock's images show only over the name parts; the lock itself
    // holds in either view.
    enum PathView { FullPathView = 0, PartialView = 1 };
    PathView pathView() const { return mPathView; }
    void changePathView(PathView view);
    bool lockShown() const { return mPartialLocked && mPathView == PartialView; }
    bool isExcludeSettingChanged() const { return mChanged; }

    // Edits (each marks the pane changed).
    void setState(List list, int row, bool on);
    void setExcludeHidden(bool on);
    // Paths picked in the add panel: a path already listed (compared
    // without regard to case or accents) is ticked, a new one added.
    void addPaths(const QStringList &paths);
    void removeUserPath(int row);
    // "New Item": a name part the user then types in place. A row of that
    // name that is still there is taken again; -1 when the list is locked.
    int addNewItem();
    // The typed name of a name part: refused (false) when locked, blank,
    // already the name of a row, or for the seven default names, which
    // cannot be renamed. The name is kept as typed.
    bool renamePartial(int row, const QString &name);
    // Removes a name part the user added (never one of the seven).
    bool removePartialName(int row);
    static bool isDefaultPartialName(const QString &name);
    // Whether the system paths stay excluded whatever is ticked: true
    // unless the user's marker file for system files exists.
    static bool systemPathsFixed();
    static QString newItemName() { return QStringLiteral("New Item"); }

    // The case- and accent-blind comparison of the add panel.
    static bool sameName(const QString &a, const QString &b);

signals:
    // A save changed the lists (after "ExcludeChanged"): a deduplicating
    // account's set is walked again.
    void exclusionsSaved();
    void changed();
    void reloaded();
    void pathViewChanged();
    // For the backup-set trees: paths now excluded or no longer excluded.
    void pathsExcluded(const QStringList &paths);
    void pathIncluded(const QString &path);
    // The name parts as they are now (each edit, each load): the ticked
    // names, for the trees to mark the rows whose path holds one.
    void partialNamesChanged(const QStringList &tickedNames);

private:
    void sendPartialExcludeSet();
    void markChanged();
    void completePartialNames(const QVariantMap &entry);
    QVariantMap storedLists() const;

    QList<Row> mRows[4];
    bool mExcludeHidden = true;
    bool mPartialLocked = false;
    PathView mPathView = FullPathView;
    bool mChanged = false;
    QVariantMap mLoaded;
    ClientRecordSender mSend;
};
