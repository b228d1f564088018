/*
 * Lists an rsync account's folder by running a utility and parsing what it prints. startSearch
 * resets the state and run launches the executor on a fresh spool folder; readOutPut takes in
 * pieces while the utility runs, and vornTaskFinished takes the rest and reports the end. Both
 * pass their lines through searchFileInOutput, which turns them into entries for the delegate.
 */
#include "browse/RSyncSearchController.h"

#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "vorn/SVRBackupManager.h"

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
    // No slash is put between "havrel" and the root, so the root must bring its own, as the
    // default "/" does: "/docs/" with an empty key gives "::havrel/docs/".
    return SVRBackupManager::listingArguments(
        HVLocalizedString(QStringLiteral("RsyncDirectPort")),
        QStringLiteral("%1@%2::havrel%3%4").arg(mUser.userName(), mUser.vornServerIP(), mRootPath, mSearchkey));
}

void RSyncSearchController::startSearch()
{
    mSearchWasCancelled = false;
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
    mCommandExe->setPasswordInSpooledRuns(true);
    mCommandExe->setDelegate(this);
    mSpool = std::make_unique<VornCommand::RunFolder>(QStringLiteral("SearchRefFilePath"));
    mCommandExe->performAsynchronousExecutionFor(2, mSpool->folder());
}

void RSyncSearchController::readOutPut(SVCommandExcecuter *)
{
    if (!mSpool)
        return;
    VornCommand::readSpooledPieces(mSpool->folder(), [this] { return mSearchWasCancelled; },
                                   [this](const QStringList &lines) { searchFileInOutput(lines); });
}

void RSyncSearchController::cancelSearch()
{
    mSearchWasCancelled = true;
    mIsRunning = false;
    if (mCommandExe->isRunning())
        mCommandExe->stopProcess();
    mSpool.reset();
}

void RSyncSearchController::vornTaskFinished(SVCommandExcecuter *executer)
{
    if (mSearchWasCancelled) {
        mSpool.reset();
        return;
    }
    // Pieces still waiting in the folder come before the rest of the text.
    readOutPut(executer);
    mSpool.reset();
    const QString error = executer->errorStr();
    // An "error:" in the text fails the whole run, even if pieces handed on earlier held entries;
    // the delegate has those by then.
    const bool failed = HVUtility::isString(error, QStringLiteral("svvorn error:"))
                        || error.contains(QLatin1String("error:"), Qt::CaseInsensitive);
    if (failed) {
        mIsRunning = false;
        if (mDelegateObj)
            mDelegateObj->searchDidFailWithError(error, this);
        return;
    }
    // The newline keeps the last line of output from running into the first line of the error
    // text, which is parsed for entries too.
    searchFileInOutput((executer->outStr() + QLatin1Char('\n') + error).split(QLatin1Char('\n')));
    mIsRunning = false;
    if (mDelegateObj)
        mDelegateObj->searchDidFinishSuccessfully(this);
    // Cleared only after the callback, so the delegate can still read fileList() in it.
    mFileList.clear();
}

void RSyncSearchController::searchFileInOutput(const QStringList &lines)
{
    if (mSearchWasCancelled) {
        if (mDelegateObj)
            mDelegateObj->searchDidCancel(this);
        return;
    }
    // An empty batch is handed on too: the listing ran and found nothing.
    const QList<ListingEntry> batch = SVRBackupManager::listedFiles(lines, mSearchkey);
    // The delegate is called first, so during the call fileList() does not yet hold this batch.
    if (mDelegateObj)
        mDelegateObj->searchDidReceiveData(batch, this);
    mFileList << batch;
}
