#include "monitor/updates/ManualUpdateCheck.h"

#include "monitor/updates/SoftwareUpdater.h"
#include "platform/Paths.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"

#include <QDesktopServices>

#include <utility>

namespace monitor {

namespace {

QString appName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

} // namespace

ManualUpdateCheck::ManualUpdateCheck(SoftwareUpdater *updater, AlertAsker *asker, QObject *parent)
    : QObject(parent), mUpdater(updater), mAsker(asker)
{
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    connect(mUpdater, &SoftwareUpdater::manualCheckAnswered, this, &ManualUpdateCheck::answered);
}

QUrl ManualUpdateCheck::setupAddress(const QString &setupName)
{
    const QUrl url(HVLocalizedString(QStringLiteral("UpdateDownloadLocation")) + setupName, QUrl::StrictMode);
    if (!Paths::isSafeName(setupName) || !url.isValid() || url.scheme() != QLatin1String("https")
        || url.host().isEmpty())
        return QUrl();
    return url;
}

void ManualUpdateCheck::updateSoftware()
{
    if (mAsked)
        return;   // the answer to the first click is on its way
    // An offer already waits for the user's answer: it comes to the front.
    if (mUpdater->offerAgain())
        return;
    if (!mUpdater->checkManually()) {
        // A daily or console run is fetching already; it reports nothing
        // itself, so the user hears why this click has no question.
        if (mAsker)
            mAsker->ask(QStringLiteral("An update of %1 is already in progress.").arg(appName()), appName(),
                        QStringLiteral("OK"));
        return;
    }
    mAsked = true;
}

void ManualUpdateCheck::answered(bool newer, const QString &version)
{
    if (!std::exchange(mAsked, false) || !mAsker)
        return;
    if (!newer) {
        mAsker->ask(QStringLiteral("The latest version of %1 is already installed on your computer.").arg(appName()),
                    appName(), QStringLiteral("OK"));
        return;
    }
    const QString setupName = mUpdater->setupName();
    mAsker->ask(QStringLiteral("Do you want to download the latest version %1 of %2?").arg(version, appName()),
                appName(), QStringLiteral("Yes"), QStringLiteral("No"), QString(), [this, setupName](int answer) {
                    if (answer != 1)
                        return;
                    const QUrl url = setupAddress(setupName);
                    if (!url.isValid()) {
                        HVLogger::logMonitorTrace(
                            QStringLiteral("The setup \"%1\" has no safe download address").arg(setupName));
                        mAsker->ask(UpdateVersions::unableToDownloadText(), appName(), QStringLiteral("OK"));
                        return;
                    }
                    if (openUrl)
                        openUrl(url);
                });
}

} // namespace monitor
