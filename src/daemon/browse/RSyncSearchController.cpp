#include "browse/RSyncSearchController.h"

#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "vorn/SVRBackupManager.h"

#include <QTimer>

namespace {

// A pause before the one more try, so that a server that was restarting
// has a moment.
const int kRetryPauseMs = 1000;

} // namespace

RSyncSearchController::RSyncSearchController(const SolvaneUserData &user, QObject *parent)
    : QObject(parent), mUser(user), mCommandExe(std::make_unique<SVCommandExcecuter>())
{
}

RSyncSearchController::~RSyncSearchController()
{
    if (mCommandExe->isRunning())
        mCommandExe->stopProcess();
}

QStringList RSyncSearchController::arguments() const
{
    return SVRBackupManager::listingArguments(
        HVLocalizedString(QStringLiteral("RsyncDirectPort")),
        QStringLiteral("%1@%2::havrel%3%4").arg(mUser.userName(), mUser.vornServerIP(), mRootPath, mSearchkey));
}

void RSyncSearchController::startSearch()
{
    mSearchWasCancelled = false;
    mRetried = false;
    mFileList.clear();
    mIsRunning = true;
    run();
    if (mDelegateObj)
        mDelegateObj->searchDidStart(this);
}

void RSyncSearchController::run()
{
    mCommandExe->setCommandString(mSVSExecutorPath);
    mCommandExe->setCommandArguments(arguments());
    // Only ever in the child's environment.
    mCommandExe->setPassword(mUser.password());
    mCommandExe->setVornServerIP(mUser.vornServerIP());
    mCommandExe->setDelegate(this);
    mCommandExe->performAsynchronousExecution();
}

void RSyncSearchController::cancelSearch()
{
    mSearchWasCancelled = true;
    mIsRunning = false;
    if (mCommandExe->isRunning())
        mCommandExe->stopProcess();
}

bool RSyncSearchController::isConnectionFailure(const QString &errorText)
{
    // The daemon answered: a refused login, an unknown module, a folder
    // it lacks (after which it may well drop the connection).
    for (const char *answered : {"@ERROR", "some files could not be transferred", "failed: No such file or directory"})
        if (errorText.contains(QLatin1String(answered), Qt::CaseInsensitive))
            return false;
    for (const char *phrase : {"failed to connect to", "connection refused", "connection unexpectedly closed",
                               "connection reset", "did not see server greeting", "io timeout", "error in socket io",
                               "(code 10)", "(code 12)", "(code 30)", "(code 35)"})
        if (errorText.contains(QLatin1String(phrase), Qt::CaseInsensitive))
            return true;
    return false;
}

void RSyncSearchController::vornTaskFinished(SVCommandExcecuter *executer)
{
    if (mSearchWasCancelled)
        return;
    const QString error = executer->errorStr();
    const bool failed = HVUtility::isString(error, QStringLiteral("svvorn error:"))
                        || error.contains(QLatin1String("error:"), Qt::CaseInsensitive);
    if (failed && !mRetried && mFileList.isEmpty() && isConnectionFailure(error)) {
        mRetried = true;
        if (mDelegateObj)
            mDelegateObj->searchDidRetry(this);
        QTimer::singleShot(kRetryPauseMs, this, [this] {
            if (!mSearchWasCancelled)
                run();
        });
        return;
    }
    if (failed) {
        mIsRunning = false;
        if (mDelegateObj)
            mDelegateObj->searchDidFailWithError(error, this);
        return;
    }
    searchFileInOutput((executer->outStr() + QLatin1Char('\n') + error).split(QLatin1Char('\n')));
    mIsRunning = false;
    if (mDelegateObj)
        mDelegateObj->searchDidFinishSuccessfully(this);
    mFileList.clear();
}

void RSyncSearchController::searchFileInOutput(const QStringList &lines)
{
    if (mSearchWasCancelled) {
        if (mDelegateObj)
            mDelegateObj->searchDidCancel(this);
        return;
    }
    const QList<ListingEntry> batch = SVRBackupManager::listedFiles(lines, mSearchkey);
    if (batch.isEmpty())
        return;
    if (mDelegateObj)
        mDelegateObj->searchDidReceiveData(batch, this);
    mFileList << batch;
}
