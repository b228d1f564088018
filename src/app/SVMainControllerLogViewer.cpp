// The log-viewer-only mode the installation's marker asks for.
#include "SVMainController.h"

#include "LogViewerMarker.h"
#include "LogViewerModePage.h"
#include "SVMainWindow.h"

#include <QPushButton>
#include "channel/DaemonChannelClient.h"
#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}
} // namespace

QString SVMainController::logViewerMarkerPath()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("ViewLogsInSolvaneMarkerFile")));
}

QString SVMainController::logViewerShownForPath()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("ViewLogsShownForFile")));
}

QWidget *SVMainController::logViewerPage()
{
    // Built on first use and then reused. The QPointer turns null if the widget is destroyed
    // elsewhere, so the next call builds a new page.
    if (!mLogViewerPage) {
        auto *page = new LogViewerModePage;
        // The hooks are looked up at the click, so the ones set at that moment are called.
        connect(page, &LogViewerModePage::openViewerClicked, this, [this] { mViews.hooks->openLogViewer(); });
        connect(page, &LogViewerModePage::loginClicked, this, &SVMainController::loginToYourAccount);
        mLogViewerPage = page;
    }
    return mLogViewerPage;
}

// With a completed sign-in the window's content stays as it is; marking and opening the viewer
// happen either way.
void SVMainController::loadViewLog()
{
    if (mIsLoginCompleted) {
        trace(QStringLiteral("-------   loadViewLog (IF BLOCK)  --------"));
    } else {
        // Nobody signed in: the account's controls stay hidden and the tab
        // list disabled (the login container does both).
        trace(QStringLiteral("-------   loadViewLog (ELSE BLOCK)  --------"));
        mMainWindow->showLoginContainer(logViewerPage());
    }
    // viewLog: the viewer opens and the marker counts as shown, so that the
    // next start signs the remembered account in.
    if (!LogViewerMarker::markShown(logViewerMarkerPath(), logViewerShownForPath()))
        trace(QStringLiteral("The log viewer's marker could not be recorded as shown: %1").arg(logViewerShownForPath()));
    // Reached even when the marker could not be recorded: that failure is only traced.
    mViews.hooks->openLogViewer();
    trace(QStringLiteral("-------   loadViewLog END  --------"));
}

void SVMainController::showAutomaticSignIn(bool running)
{
    // Reads the member, not logViewerPage(), so a call before the page exists does nothing and
    // builds no page.
    auto *page = qobject_cast<LogViewerModePage *>(mLogViewerPage.data());
    if (page && page->showAutomaticSignIn(running))
        trace(QStringLiteral("Log viewer's login button: %1").arg(page->loginButton()->text()));
}

// Needs the main window and the channel client from awakeFromNib(), as both are used without a
// null check.
void SVMainController::loginToYourAccount()
{
    trace(QStringLiteral("Login to your account asked from the log viewer"));
    mLogViewerMode = false;
    mMainWindow->showLoginContainer(mLoginPage ? mLoginPage->widget() : nullptr);
    trace(QStringLiteral("Login:setLogin window login view"));
    // A link that is already up is kept; start() runs only when there is none.
    if (!mChannelClient->isConnected())
        mChannelClient->start();
}
