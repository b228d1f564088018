#include "MappedDriveLayout.h"

#include "ExpandStateFile.h"
#include "FileSystemController.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QFileInfo>

#include <utility>

namespace {
const QString kSelected = QStringLiteral("IsMappedDriveSelectedForBackup");
const QString kExpanded = QStringLiteral("IsExpanded");
bool isYes(const QVariant &v)
{
    return v.toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
}
} // namespace

MappedDriveLayout::MappedDriveLayout()
{
    statePath = [] { return FileSystemController::pathForCode(int(AppFileCode::ExpendCollapse)); };
    isDedupServer = [] { return HVUtility::isDedupServer(); };
    hasAccount = [] { return !User::sharedUser()->UserName().isEmpty(); };
    isNetworkDriveBackupRunning = [] { return false; };
    paneHeight = [] { return 0.0; };
}

MappedDriveLayout::Layout MappedDriveLayout::setMainUI()
{
    mLayout = Layout::Plain;
    // Before a sign-in there is no account folder to keep the state in.
    if (hasAccount && !hasAccount())
        return mLayout;
    const QString path = statePath();
    // Every account's first layout leaves the file, collapsed: a later move
    // to a deduplicating server finds the online pane enlarged.
    if (!QFileInfo::exists(path)) {
        writeExpanded(false);
        return mLayout;
    }
    if (!isDedupServer())
        return mLayout;
    const QVariantMap state = PropertyList::readDictionary(path);
    if (!state.contains(kSelected)) {
        mAdded = false;
        return mLayout;
    }
    const bool collapsed = isYes(state.value(kExpanded));
    const bool otherValue = !isYes(state.value(kSelected)) && !isNetworkDriveBackupRunning();
    if (!otherValue)
        mOtherValueTraced = false;
    if (isYes(state.value(kSelected))) {
        mAdded = true;
        mLayout = collapsed ? Layout::Collapsed : Layout::Expanded;
    } else if (isNetworkDriveBackupRunning()) {
        // The last drive left the set while its backup runs: the pane
        // stays until the run ends.
        mLayout = collapsed ? Layout::Collapsed : Layout::Expanded;
    } else if (!std::exchange(mOtherValueTraced, true)) {
        // Once as the pane goes plain this way, not at every refresh of
        // the lists that lay it out again.
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
            QStringLiteral("Height of OnlineBackupContainerBox ----> 500, %1")
                .arg(QString::number(paneHeight ? paneHeight() : 0.0, 'f', 6)),
            true);
    }
    return mLayout;
}

bool MappedDriveLayout::writeExpanded(bool expanded)
{
    return ExpandStateFile::writeIsExpanded(statePath(), !expanded);
}

MappedDriveLayout::Layout MappedDriveLayout::expand()
{
    writeExpanded(true);
    return setMainUI();
}

MappedDriveLayout::Layout MappedDriveLayout::collapse()
{
    writeExpanded(false);
    return setMainUI();
}
