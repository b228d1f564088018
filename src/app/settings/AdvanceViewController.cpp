/*
 * Holds the rows of Time Machine stores with their ticks, and carries them between the current
 * account's saved list and the view. Loading reads the account's settings and then matches the
 * stores found now with the saved list; toggling changes only the rows in memory, and saving
 * writes the ticked paths. Both loading and toggling emit rowsChanged, so that a view can redraw.
 */
#include "settings/AdvanceViewController.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileRegistry.h"
#include "registries/SVSupportFileManager.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/User.h"
#include "usersettings/SettingsFiles.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The name becomes part of a file path, so one that fails the check counts as no account.
QString account()
{
    const QString name = User::sharedUser()->UserName();
    return Paths::isSafeName(name) ? name : QString();
}

} // namespace

AdvanceViewController::AdvanceViewController(QObject *parent) : QObject(parent) {}

QString AdvanceViewController::backupSetPath()
{
    const QString user = account();
    if (user.isEmpty())
        return QString();
    return Paths::standardize(
        FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("TimeMachineBakcupFilePath")), {user}));
}

void AdvanceViewController::loadPrefrences()
{
    const QString user = account();
    const QVariantMap entry = user.isEmpty()
                                  ? QVariantMap()
                                  : SettingsFiles::accountEntry(SVSupportFileManager::svFileManager()->pathForApplicationFile(
                                                                    AppFileCode::AppDefaultSettings),
                                                                user);
    mAutomaticSync = SettingsFiles::boolValue(entry.value(QLatin1String(SettingsFiles::Key::AutomaticSync)), false);
    if (User::sharedUser()->isVornUser() && !user.isEmpty()) {
        const qint64 days = SettingsFiles::intValue(entry.value(QLatin1String(SettingsFiles::Key::NumberOfDays)), 0);
        const qint64 share = SettingsFiles::intValue(entry.value(QLatin1String(SettingsFiles::Key::PercentageOfFiles)), 0);
        // Zero stands for a missing entry, so a stored 0 also turns into the default: 30 days, and
        // 5 for the share below.
        mNumberOfDays = days == 0 ? 30 : int(days);
        mPercentageOfFiles = share == 0 ? 5 : int(share);
    }
    loadTimeMachineBackupSet();
}

void AdvanceViewController::loadTimeMachineBackupSet()
{
    mRows.clear();
    const QStringList stores = HVUtility::timeMachineFolders();
    const QString path = backupSetPath();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const QStringList saved = PropertyList::readFile(path).toStringList();
        QStringList picked;
        for (const QString &store : stores) {
            // Rows come only from the stores found now; the saved list just decides the ticks.
            // With A and B found and A and C saved, A is ticked, B is not, and C gets no row.
            const bool on = saved.contains(store);
            mRows.append({store, on});
            if (on)
                picked << store;
        }
        mTimeMachineBackupSet = picked;
    } else {
        for (const QString &store : stores)
            mRows.append({store, false});
    }
    emit rowsChanged();
}

bool AdvanceViewController::saveTimeMachineBackupSet()
{
    const QString path = backupSetPath();
    if (path.isEmpty())
        return false;
    QStringList picked;
    // With nothing ticked, an empty list is still written, so cleared ticks are saved too.
    for (const Row &r : std::as_const(mRows))
        if (r.checkState)
            picked << r.path;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The mode is octal: only the file's owner may read and write it.
    return PropertyList::writeFile(path, QVariant(picked), PropertyList::Format::Xml, 0600);
}

QString AdvanceViewController::rowTitle(int row) const
{
    if (row <= 0 || row >= mRows.size())
        return QStringLiteral("Time Machine backup");
    // The volume is the name of the folder holding the store: "/Volumes/Disk/Store" gives "Disk".
    const QString volume = QFileInfo(QFileInfo(mRows.at(row).path).path()).fileName();
    return QStringLiteral("Time Machine backup - %1").arg(volume);
}

QString AdvanceViewController::emptyMessage() const
{
    // An empty message tells the section to hide its label.
    if (!mRows.isEmpty())
        return QString();
    if (User::sharedUser()->mAccountPlanType() == QLatin1String("Unlimited"))
        return QStringLiteral("Time Machine Backup is not allowed");
    return HVLocalizedString(QStringLiteral("There are no Time Machine drives"));
}

void AdvanceViewController::toggleCheckBoxSate(int row)
{
    if (row < 0 || row >= mRows.size())
        return;
    // The callback runs before the flip, so rows it reads still show the old tick.
    if (mOnDirty)
        mOnDirty();
    mRows[row].checkState = !mRows[row].checkState;
    emit rowsChanged();
}
