#pragma once
// The advanced settings, without a display: which backup stores
// ("Backups.backupdb" at the top of a mounted volume) the account picks, and
// the account's automatic-sync flag and cleanup values as stored. The picked
// stores are one list per account; a save keeps only the stores mounted at
// that moment, in the order the volumes are listed.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class AdvanceViewController : public QObject {
    Q_OBJECT
public:
    struct Row {
        QString path;
        bool checkState = false;
        bool operator==(const Row &) const = default;
    };

    explicit AdvanceViewController(QObject *parent = nullptr);

    // The account's list of picked stores; empty without a safe account.
    static QString backupSetPath();

    // The stored flag and values, then the stores.
    void loadPrefrences();
    // Rows from the mounted stores: a store is picked exactly when the
    // account's list names it. Without a list every store shows unpicked
    // and the picked list stays as it was.
    void loadTimeMachineBackupSet();
    // The picked rows' paths replace the account's list; false when nothing
    // could be written (or there is no account).
    bool saveTimeMachineBackupSet();

    const QList<Row> &rows() const { return mRows; }
    QStringList timeMachineBackupSet() const { return mTimeMachineBackupSet; }
    // "Time Machine backup", then "Time Machine backup - <volume>".
    QString rowTitle(int row) const;
    // Empty while there are rows.
    QString emptyMessage() const;
    // Whether the pane has anything to offer: a backup store on a mounted
    // volume. Such stores are made by another system's backup tool and are
    // seldom found on a drive here, so without one the settings tab folds
    // the pane away rather than show a message about a drive the user
    // never had; it comes back when a volume holding one is mounted.
    bool hasStores() const { return !mRows.isEmpty(); }
    // The user ticked or unticked a row; the settings tab then has unsaved
    // changes (onDirty).
    void toggleCheckBoxSate(int row);
    void setOnDirty(std::function<void()> onDirty) { mOnDirty = std::move(onDirty); }

    bool automaticSync() const { return mAutomaticSync; }
    int numberOfDays() const { return mNumberOfDays; }
    int percentageOfFiles() const { return mPercentageOfFiles; }

signals:
    void rowsChanged();

private:
    QList<Row> mRows;
    QStringList mTimeMachineBackupSet;
    std::function<void()> mOnDirty;
    bool mAutomaticSync = false;
    int mNumberOfDays = 30;
    int mPercentageOfFiles = 5;
};
