/*
 * Holds one account's exclusion lists in memory between its entry in the defaults file and the
 * settings pane. loadExcludeSet() first fills in what the entry lacks, then builds the rows and
 * keeps a snapshot of them in mLoaded. Edits change the rows, tell the backup-set trees through
 * signals and set mChanged. saveExcludeSettings() writes the rows and uses the snapshot to decide
 * whether the daemon must hear of it. A load must come before a save, because a save writes
 * whatever the rows hold.
 */
#include "settings/ExcludeViewController.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "protocol/EnumerationMessages.h"
#include "utility/DefaultExclusions.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "usersettings/SettingsFiles.h"
#include "user/User.h"

namespace {

// These are keys of the stored entry, not display text. The monitor's file and the older settings
// are read with them too, so a changed key would leave the stored list unread and a default list
// put in its place.
const QString kSystem = QStringLiteral("Default Exclusion");
const QString kProfile = QStringLiteral("User Profile Default Exclusion");
const QString kUser = QStringLiteral("User specified Exclusion");
const QString kPartial = QStringLiteral("Partial File Exclusion");
const QString kHidden = QStringLiteral("enableExcludeHiddenFilesKey");

// The user name, or an empty string when it is not a safe name; loading then creates no entry and
// saving returns false.
QString account()
{
    const QString name = User::sharedUser()->UserName();
    return Paths::isSafeName(name) ? name : QString();
}

QString defaultsPath()
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::AppDefaultSettings);
}

// The stored form of a list with every name ticked: name to 1.
QVariantMap allOn(const QStringList &names)
{
    QVariantMap m;
    for (const QString &n : names)
        m.insert(n, qint64(1));
    return m;
}

// A map iterates by key, so the rows come out sorted by name and not in the order they were added.
// Any number but 0 is ticked, and 1 is the fallback for the value.
QList<ExcludeViewController::Row> rowsOf(const QVariantMap &m)
{
    QList<ExcludeViewController::Row> rows;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        rows.append({it.key(), SettingsFiles::intValue(it.value(), 1) != 0});
    return rows;
}

// The reverse of rowsOf. Names are keys here, so two rows of one name become one entry with the
// later row's state.
QVariantMap mapOf(const QList<ExcludeViewController::Row> &rows)
{
    QVariantMap m;
    for (const auto &r : rows)
        m.insert(r.name, qint64(r.state ? 1 : 0));
    return m;
}

} // namespace

ExcludeViewController::ExcludeViewController(QObject *parent)
    : QObject(parent)
{
}

// completePartialNames picks from this list by position, so a change of order or length must be
// made there as well.
QStringList ExcludeViewController::defaultPartialNames()
{
    const QString app = HVLocalizedString(QStringLiteral("ApplicationName"));
    return {app + QStringLiteral("Local"), app + QStringLiteral("forMac"), app + QStringLiteral("-Sync"),
            app + QStringLiteral(" Downloads"), QStringLiteral("Backups.backupdb"), QStringLiteral("Cirrane"),
            QStringLiteral(".previous")};
}

// Decomposition splits an accented letter into its base letter and a combining mark, and the mark
// is dropped. "É" becomes "E" plus an accent, then "e", and so equals "e".
bool ExcludeViewController::sameName(const QString &a, const QString &b)
{
    auto fold = [](const QString &s) {
        QString out;
        for (const QChar c : s.normalized(QString::NormalizationForm_KD))
            if (c.category() != QChar::Mark_NonSpacing)
                out.append(c);
        return out.toCaseFolded();
    };
    return fold(a) == fold(b);
}

void ExcludeViewController::loadExcludeSet()
{
    const QString user = account();
    const QString home = Paths::homeFolder(HVUtility::ownUserName());
    // The lists a fresh account starts with; a missing file is created.
    if (!user.isEmpty())
        SettingsFiles::updateAccountEntry(defaultsPath(), user, [&](QVariantMap &e, QVariantMap &rest) {
            // Set by each branch that alters the entry and returned as the callback's result, so
            // an entry that was already complete reports no change.
            bool wrote = false;
            if (!e.contains(kSystem)) {
                // The monitor may hold the account's system list from before
                // the application had one; that choice is kept.
                const QVariant fromMonitor =
                    PropertyList::readDictionary(Paths::standardize(HVLocalizedString(QStringLiteral("MonitorPreferenceFile"))))
                        .value(user)
                        .toMap()
                        .value(kSystem);
                e.insert(kSystem, fromMonitor.typeId() == QMetaType::QVariantMap
                                      ? fromMonitor
                                      : QVariant(allOn(DefaultExclusions::rootedSystemPaths())));
                wrote = true;
            }
            if (!e.contains(kProfile)) {
                // Profile paths the user had added move into their own list.
                QVariantMap profile = allOn(DefaultExclusions::rootedProfilePathsFor(home));
                // A path moves together with its state: one stored with 0 in the user's list ends
                // with 0 in the profile list and is gone from the user's, so that no path stands
                // in both.
                QVariantMap mine = e.value(kUser).toMap();
                for (auto it = profile.begin(); it != profile.end(); ++it)
                    if (mine.contains(it.key()))
                        it.value() = mine.take(it.key());
                e.insert(kProfile, profile);
                if (mine.isEmpty())
                    e.remove(kUser);
                else
                    e.insert(kUser, mine);
                wrote = true;
            } else {
                // A default profile path the stored list lacks (one a later
                // version added) joins it ticked; the user's ticks stay.
                QVariantMap profile = e.value(kProfile).toMap();
                // Only missing paths are added. One stored with 0 is present and keeps its 0.
                for (const QString &path : DefaultExclusions::rootedProfilePathsFor(home))
                    if (!profile.contains(path)) {
                        profile.insert(path, qint64(1));
                        wrote = true;
                    }
                e.insert(kProfile, profile);
            }
            if (!e.contains(kHidden)) {
                // An older layout kept the switch at the top level.
                e.insert(kHidden, rest.contains(kHidden) ? rest.take(kHidden) : QVariant(true));
                wrote = true;
            }
            if (!e.contains(kPartial)) {
                e.insert(kPartial, allOn(defaultPartialNames()));
                wrote = true;
            }
            return wrote;
        });
    // Read again after the update, so that the rows are built from the entry with the keys just
    // added.
    QVariantMap entry = SettingsFiles::accountEntry(defaultsPath(), user);
    // A classic account whose older settings were not fetched yet still has
    // its lists there: those are the ones shown.
    if (!user.isEmpty() && !User::sharedUser()->isVornUser()) {
        // Older values replace the entry's key by key, and a key they lack keeps the value from
        // the file. Only this copy is altered here, not the file.
        bool pending = false;
        const QVariantMap older = HVUtility::GetUserDefaultsForRsyncUser(user, &pending).value(user).toMap();
        if (pending)
            for (const QString &key : {kSystem, kProfile, kUser, kPartial, kHidden})
                if (older.contains(key))
                    entry.insert(key, older.value(key));
    }
    mExcludeHidden = SettingsFiles::boolValue(entry.value(kHidden), true);
    mRows[int(List::System)] = rowsOf(entry.value(kSystem).toMap());
    mRows[int(List::Profile)] = rowsOf(entry.value(kProfile).toMap());
    mRows[int(List::User)] = rowsOf(entry.value(kUser).toMap());
    mRows[int(List::Partial)] = rowsOf(entry.value(kPartial).toMap());
    const QVariantMap locks = PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::lockDetailsPath));
    mPartialLocked = SettingsFiles::boolValue(locks.value(QStringLiteral("exclude")), false);
    // The snapshot is taken before missing name parts are added and system paths are forced on.
    // Those corrections therefore differ from it: a system path stored as 0 is 0 in mLoaded but 1
    // in the rows, and the next save writes it.
    mLoaded = storedLists();
    completePartialNames(entry);
    // Unless the user asked for system files (the marker file), every
    // system path stays excluded: shown ticked, and a file that says
    // otherwise is put right by the next save (the sign-in's included).
    if (systemPathsFixed())
        for (Row &r : mRows[int(List::System)])
            r.state = true;
    // A load replaces the rows, so no edit of the user's is pending any more.
    mChanged = false;
    emit reloaded();
    // The trees follow the names as loaded: a reload after edits the user
    // did not keep puts their marks back.
    sendPartialExcludeSet();
}

void ExcludeViewController::sendPartialExcludeSet()
{
    QStringList ticked;
    for (const Row &r : mRows[int(List::Partial)])
        if (r.state)
            ticked << r.name;
    emit partialNamesChanged(ticked);
}

// Without an entry for the account nothing changes, neither the rows nor the snapshot. The
// snapshot's name parts are left alone too, so unsaved edits to them still count as a difference
// at the next save.
void ExcludeViewController::reloadFullPathLists()
{
    const QVariantMap entry = SettingsFiles::accountEntry(defaultsPath(), account());
    if (entry.isEmpty())
        return;
    mExcludeHidden = SettingsFiles::boolValue(entry.value(kHidden), true);
    mRows[int(List::System)] = rowsOf(entry.value(kSystem).toMap());
    mRows[int(List::Profile)] = rowsOf(entry.value(kProfile).toMap());
    mRows[int(List::User)] = rowsOf(entry.value(kUser).toMap());
    // What the file holds now is what a save compares with.
    const QVariantMap now = storedLists();
    // The user list's key is missing from the new snapshot when that list is empty. It must then
    // leave mLoaded as well, or the next save would see a difference that nobody made.
    for (const QString &key : {kSystem, kProfile, kUser, kHidden}) {
        if (now.contains(key))
            mLoaded.insert(key, now.value(key));
        else
            mLoaded.remove(key);
    }
    // As in loadExcludeSet(), the forcing follows the snapshot, so that a file with an unticked
    // system path is still corrected by a save.
    if (systemPathsFixed())
        for (Row &r : mRows[int(List::System)])
            r.state = true;
    emit reloaded();
}

// The rows in the form they have in the file. An empty user list is left out instead of stored
// empty, and since both the snapshot and the save are made here, they compare alike.
QVariantMap ExcludeViewController::storedLists() const
{
    QVariantMap m{{kSystem, mapOf(mRows[int(List::System)])},
                  {kProfile, mapOf(mRows[int(List::Profile)])},
                  {kPartial, mapOf(mRows[int(List::Partial)])},
                  {kHidden, mExcludeHidden}};
    if (!mRows[int(List::User)].isEmpty())
        m.insert(kUser, mapOf(mRows[int(List::User)]));
    return m;
}

bool ExcludeViewController::saveExcludeSettings()
{
    const QString user = account();
    if (user.isEmpty())
        return false;
    const QVariantMap lists = storedLists();
    // mChanged alone is enough to write. A row unticked and ticked again equals mLoaded, so the
    // file is written but no message or signal goes out.
    if (lists == mLoaded && !mChanged)
        return false;
    // Must be worked out before mLoaded is replaced below.
    const bool differs = lists != mLoaded;
    const bool wrote = SettingsFiles::updateAccountEntry(defaultsPath(), user, [&](QVariantMap &e, QVariantMap &) {
        for (auto it = lists.cbegin(); it != lists.cend(); ++it)
            e.insert(it.key(), it.value());
        // The loop above only adds or replaces keys. Without this removal, the last user path
        // taken off the list would be back at the next load.
        if (!lists.contains(kUser))
            e.remove(kUser);
        return true;
    });
    mChanged = false;
    if (wrote && differs) {
        // The snapshot moves on only after a successful write, so after a failed one the lists
        // still differ and a later save tries again.
        mLoaded = lists;
        if (mSend) {
            ExcludeChangedMessage changed;
            changed.Profile = HVUtility::ownUserName();
            changed.UserName = user;
            mSend(changed);
        }
        emit exclusionsSaved();
    }
    return wrote;
}

void ExcludeViewController::changePathView(PathView view)
{
    mPathView = view;
    emit pathViewChanged();
}

void ExcludeViewController::markChanged()
{
    mChanged = true;
    emit changed();
}

// Works from the stored list to decide what is missing, but adds to the rows only; the file gets
// the names with the next save.
void ExcludeViewController::completePartialNames(const QVariantMap &entry)
{
    // Names a stored list of an older version lacks: the store folder's
    // name left unticked when the online set holds such a folder, the
    // others ticked. A list holding none of the names that mark the
    // defaults gets the default names beside its own (a name listed once).
    const QVariantMap stored = entry.value(kPartial).toMap();
    QList<Row> &rows = mRows[int(List::Partial)];
    QList<Row> added;
    if (entry.contains(kPartial)) {
        if (!stored.contains(QStringLiteral("Backups.backupdb"))) {
            bool inSet = false;
            const QVariant set = PropertyList::readFile(
                SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::BackupsetPath));
            // With a path such as /mnt/disk/Backups.backupdb in the set, inSet becomes true and
            // the row is added unticked, since a ticked one would exclude a folder the user picked
            // for backup.
            for (const QString &path : set.toStringList())
                inSet = inSet || path.contains(QStringLiteral("Backups.backupdb"));
            added.append({QStringLiteral("Backups.backupdb"), !inSet});
        }
        for (const QString &name : {QStringLiteral("Cirrane"), QStringLiteral(".previous")})
            if (!stored.contains(name))
                added.append({name, true});
    }
    // The added names go in front of the stored ones, which keep their order.
    rows = added + rows;
    const QStringList defaults = defaultPartialNames();
    // Tested against the stored list and not the rows, so a "Cirrane" just added above does not
    // count as a mark.
    const bool marked = stored.contains(defaults.at(1)) || stored.contains(defaults.at(2))
                        || stored.contains(QStringLiteral("Cirrane"));
    if (marked && !rows.isEmpty())
        return;
    // Positions in defaultPartialNames(). For a stored list holding only "tmp", positions 4, 5 and
    // 6 were added above and are skipped here, so 1, 2, 0 and 3 are appended after "tmp".
    for (const int i : {1, 2, 5, 6, 0, 3, 4}) {
        bool listed = false;
        for (const Row &r : std::as_const(rows))
            listed = listed || r.name == defaults.at(i);
        if (!listed)
            rows.append({defaults.at(i), true});
    }
}

bool ExcludeViewController::systemPathsFixed()
{
    return HVUtility::shouldExcludeSystemFiles();
}

// A locked list, a row out of range and an unchanged state all return early, so they neither mark
// the pane changed nor signal the trees.
void ExcludeViewController::setState(List list, int row, bool on)
{
    if ((list == List::Partial && mPartialLocked) || (list == List::System && systemPathsFixed()))
        return;
    QList<Row> &rows = mRows[int(list)];
    if (row < 0 || row >= rows.size() || rows[row].state == on)
        return;
    rows[row].state = on;
    // A full path concerns one place, so the trees are told of that path alone. A name part can
    // match many rows, so they get the whole ticked list to mark afresh.
    if (list != List::Partial) {
        if (on)
            emit pathsExcluded({rows[row].name});
        else
            emit pathIncluded(rows[row].name);
    } else {
        sendPartialExcludeSet();
    }
    markChanged();
}

void ExcludeViewController::setExcludeHidden(bool on)
{
    mExcludeHidden = on;
    markChanged();
}

// Each path is compared with the rows as they stand by then, so two spellings of one new path in a
// single call, differing only in case, give one row.
void ExcludeViewController::addPaths(const QStringList &paths)
{
    for (const QString &path : paths) {
        bool found = false;
        for (QList<Row> &rows : mRows) {
            // Name parts are not paths, so a match there would not mean that the path is listed.
            if (&rows == &mRows[int(List::Partial)])
                continue;
            // The search goes on after a match, so a path standing in two lists is ticked in both.
            for (Row &r : rows)
                if (sameName(r.name, path)) {
                    r.state = true;
                    found = true;
                }
        }
        if (!found)
            mRows[int(List::User)].append({path, true});
    }
    emit pathsExcluded(paths);
    markChanged();
}

void ExcludeViewController::removeUserPath(int row)
{
    QList<Row> &rows = mRows[int(List::User)];
    if (row < 0 || row >= rows.size())
        return;
    // takeAt hands back the row it removes, so the name is still there for the signal. The rows
    // after it move up by one, and indexes held by a caller no longer fit.
    emit pathIncluded(rows.takeAt(row).name);
    markChanged();
}

bool ExcludeViewController::isDefaultPartialName(const QString &name)
{
    return defaultPartialNames().contains(name);
}

// A leftover row keeps the state it has, ticked or not; only a new one starts ticked. The result
// is the row's index, for editing in place.
int ExcludeViewController::addNewItem()
{
    if (mPartialLocked)
        return -1;
    QList<Row> &rows = mRows[int(List::Partial)];
    int row = -1;
    for (int i = 0; i < rows.size() && row < 0; ++i)
        if (rows[i].name == newItemName())
            row = i;
    if (row < 0) {
        rows.append({newItemName(), true});
        row = rows.size() - 1;
    }
    sendPartialExcludeSet();
    markChanged();
    return row;
}

bool ExcludeViewController::renamePartial(int row, const QString &name)
{
    QList<Row> &rows = mRows[int(List::Partial)];
    if (mPartialLocked || row < 0 || row >= rows.size() || name.trimmed().isEmpty()
        || isDefaultPartialName(rows[row].name))
        return false;
    // The comparison is exact and includes the row itself: its own name typed again returns false,
    // while a name differing only in case is accepted.
    for (const Row &r : rows)
        if (r.name == name)
            return false;
    rows[row].name = name;
    sendPartialExcludeSet();
    markChanged();
    return true;
}

bool ExcludeViewController::removePartialName(int row)
{
    QList<Row> &rows = mRows[int(List::Partial)];
    // The default names are refused by the row's present name, so the check must come before the
    // row is removed.
    if (mPartialLocked || row < 0 || row >= rows.size() || isDefaultPartialName(rows[row].name))
        return false;
    rows.removeAt(row);
    sendPartialExcludeSet();
    markChanged();
    return true;
}
