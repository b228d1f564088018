/*
 * Searches an account for files to restore by running an external utility, and hands the files
 * found to a delegate in batches. startSearchWithProcessLib writes an argument file and takes text
 * through updateProgress and getError; startSearch uses a command executor whose chunk files
 * readOutPut consumes before vornTaskFinished reports the end. On both routes isVorn picks the
 * argument layout and the line parser. Callbacks check the cancel and failure flags, so these must
 * be set before a process is stopped. The user, root path and search key must be in place before a
 * start, because the arguments are built from them there.
 */
#include "joblists/SolvaneRestoreSearchController.h"
#include "joblists/EngineInputList.h"

#include "foundation/ProfileFileReads.h"
#include "utility/ProxySettings.h"

#include "foundation/UserDS.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QProcessEnvironment>

namespace {

// A chunk of the search utility's output is read whole.
constexpr qint64 kMaxChunkBytes = 256 * 1024 * 1024;

// Both values are compared with the delegate's searchOperationDetailedType(). Without a delegate
// the type counts as 0, so neither matches and the ordinary search layout is used.
constexpr int kOnlineRestoreTrashOp = 3;
constexpr int kOnlineRestoreSnapShotOp = 5;

// Fills the folder template and joins the file name with exactly one slash where the template has
// none. If the template were "/x/%@/find", the folder "amy" and the name "OutData.txt" would give
// "/x/amy/find/OutData.txt".
QString exchangeFile(const QString &userFolder, const char *name)
{
    QString folder = HVLocalizedString(QStringLiteral("OperationRestoreSearchFolderPath"));
    folder.replace(QStringLiteral("%@"), userFolder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QLatin1String(name);
}

} // namespace

// ---- SolvaneRestoreSearchData ---------------------------------------------------

void SolvaneRestoreSearchData::Data(const QString &value, const QString &key)
{
    // Keys match exactly, including case, and an unknown key is dropped without notice. Values
    // stay as text, so a malformed number is not noticed here.
    if (key == QLatin1String("mod_time"))
        mod_time = value;
    else if (key == QLatin1String("size"))
        size = value;
    else if (key == QLatin1String("file_ver"))
        file_ver = value;
    else if (key == QLatin1String("in_trash"))
        in_trash = value;
    else if (key == QLatin1String("fname"))
        fname = value;
    else if (key == QLatin1String("restype"))
        restype = value;
    else if (key == QLatin1String("perm"))
        perm = value;
}

// Empties each field that Data() can fill, so that a record parsed into the same object cannot
// keep a value from the one before.
void SolvaneRestoreSearchData::ClearData()
{
    mod_time.clear();
    size.clear();
    file_ver.clear();
    in_trash.clear();
    fname.clear();
    restype.clear();
    perm.clear();
}

// ---- Creation ---------------------------------------------------------------------

SolvaneRestoreSearchController::SolvaneRestoreSearchController(QObject *parent)
    : QObject(parent)
    , mCommandExe(std::make_unique<SVCommandExcecuter>())
    , errorParser(std::make_unique<SolvaneUniversalErrorParserController>())
{
    errorParser->setDelegate(this);
}

// Creates the process runner, which initWithVornAccount does not. startSearchWithProcessLib
// returns at once when there is no runner.
std::unique_ptr<SolvaneRestoreSearchController> SolvaneRestoreSearchController::initForUser(const SolvaneUserData &user)
{
    auto controller = std::make_unique<SolvaneRestoreSearchController>();
    controller->mCommandExeOfProccessLib = std::make_unique<SolvaneProcessLib>(controller.get());
    controller->mUser = user;
    controller->trace(QStringLiteral("Initilaize restore search controller"));
    return controller;
}

std::unique_ptr<SolvaneRestoreSearchController> SolvaneRestoreSearchController::initWithVornAccount(bool vorn,
                                                                                                   const SolvaneUserData &user)
{
    auto controller = std::make_unique<SolvaneRestoreSearchController>();
    // With no parser, retryTest cannot class an error as a network failure, so fatal text ends the
    // search without a retry.
    controller->errorParser.reset();
    controller->isVorn = vorn;
    controller->mUser = user;
    controller->trace(QStringLiteral("Initilaize restore search controller for Vorn account "));
    return controller;
}

SolvaneRestoreSearchController::~SolvaneRestoreSearchController()
{
    // Both helpers point back at this controller. The links are cut before the members are
    // destroyed, so that a late callback cannot reach a half-destroyed object.
    if (mCommandExeOfProccessLib)
        mCommandExeOfProccessLib->setController(nullptr);
    if (mCommandExe)
        mCommandExe->setDelegate(nullptr);
}

void SolvaneRestoreSearchController::trace(const QString &text) const
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false);
}

bool SolvaneRestoreSearchController::isDedup() const
{
    // An override wins even when it holds false; only an unset one leads to the lookup by user
    // name.
    if (mDedupOverride)
        return *mDedupOverride;
    return UserDS::userDsObject()->isDedupServerForUserName(mUser.userName(), QString());
}

QString SolvaneRestoreSearchController::standardizedSearchFolder() const
{
    QString folder = Paths::rooted(Paths::standardize(HVLocalizedString(QStringLiteral("SearchRefFilePath"))));
    // A name that fails the check is kept out of the path, and the base folder is then used as it
    // stands.
    if (Paths::isSafeName(mUser.userName()))
        folder += QLatin1Char('/') + mUser.userName();
    return folder;
}

// ---- Arguments -------------------------------------------------------------------------

SolvaneRestoreSearchController::Tokens SolvaneRestoreSearchController::tokens(const QString &outData,
                                                                              const QString &errorData)
{
    // Fresh secret files for this search; the previous ones go.
    mSecrets = EngineArgumentSet();
    // An empty secret creates no file and gives an empty path, so its option still appears with
    // nothing after the equals sign.
    auto secretPath = [this](const QString &secret) {
        if (secret.isEmpty())
            return QString();
        QByteArray bytes = secret.toUtf8();
        const EngineSecretFile file = EngineArgumentTable::writeSecretFile(bytes);
        // Overwrites the local plain bytes as soon as the call that writes the file has returned.
        bytes.fill('\0');
        // The holder keeps the file in place while the utility runs. Replacing mSecrets with an
        // empty set, as the finish handlers do, lets it go.
        if (file.holder)
            mSecrets.holdSecret(file.holder);
        return file.path;
    };
    Tokens t;
    t.K = QStringLiteral("--pvt-key=%1").arg(secretPath(mUser.encodedPrivKey()));
    t.W = QStringLiteral("--password-file=%1").arg(secretPath(mUser.encodedPwd()));
    t.P = mUser.port();
    // The four values are put in by one arg() call, so a percent sign in a path or key is not
    // taken for a placeholder. User "Amy", server "SRV", root "docs/" and key "a.txt" give
    // "amy@SRV::home/docs/a.txt"; only the user name is lowered.
    t.R = QStringLiteral("%1@%2::home/%3%4").arg(mUser.userName().toLower(), mUser.vornServerIP(), mRootPath, mSearchkey);
    t.D = QStringLiteral("--device-id=%1").arg(mUser.deviceID());
    t.O = QStringLiteral("--o=%1").arg(outData);
    t.E = QStringLiteral("--e=%1").arg(errorData);
    t.V = QStringLiteral("--prv-versions=%1").arg(folderVersion_);
    t.S = QStringLiteral("--snapshot-edate=%1").arg(mDelegateObj ? mDelegateObj->snapShotEndDate() : QString());
    // The proxy's password goes to a file of its own, named right after
    // the proxy argument.
    const QStringList proxy = ProxySettings::utilityArguments(mProxyArgument, [&](const QByteArray &password) {
        return secretPath(QString::fromUtf8(password));
    });
    // The list must hold at least one entry for first(). value(1) gives an empty string when there
    // is no second one, which withProxyPasswordFile reads as no password file.
    t.Y = proxy.first();
    t.YP = proxy.value(1);
    return t;
}

// Keeps the password file directly behind the proxy argument wherever a layout put it: {"--case",
// Y, "--file"} becomes {"--case", Y, YP, "--file"}. A layout without the proxy argument, such as
// the non-Vorn ones, comes back unchanged.
QStringList SolvaneRestoreSearchController::withProxyPasswordFile(QStringList arguments, const Tokens &t)
{
    if (t.YP.isEmpty())
        return arguments;
    const qsizetype at = arguments.indexOf(t.Y);
    if (at >= 0)
        arguments.insert(at + 1, t.YP);
    return arguments;
}

QStringList SolvaneRestoreSearchController::processLibArguments(const QString &outData, const QString &errorData)
{
    // The tokens are built once and used for both steps. A second call to tokens() would replace
    // mSecrets and release the files that the first set of paths names.
    const Tokens t = tokens(outData, errorData);
    return withProxyPasswordFile(processLibArgumentsInOrder(t), t);
}

// The first entry is the program path, which startSearchWithProcessLib leaves out of the argument
// file. The order of the checks below decides which layout wins when several conditions hold.
QStringList SolvaneRestoreSearchController::processLibArgumentsInOrder(const Tokens &t)
{
    const QString X = mSVSExecutorPath;
    const QStringList head = {X, "--timeout=900", "--case", "--xml-output", "--encode", "--search"};
    if (!isVorn) {
        const QString server = shouldUseNewArguments ? mUser.serverIP() : mUser.vornServerIP();
        // In rsync's option set -n is a dry run and -r with -v names the files of the whole tree,
        // so this lists files without copying them.
        return {X, "-n", "-r", "-v", "-t", "--timeout=900", "--progress", "--block-size=30720", "--xml-output", t.O, t.E,
                QStringLiteral("--port=%1").arg(HVLocalizedString(QStringLiteral("RsyncDirectPort"))),
                QStringLiteral("%1@%2::havrel%3%4").arg(mUser.loggedUserName(), server, mRootPath, mSearchkey)};
    }
    const bool dedup = isDedup();
    const int type = mDelegateObj ? mDelegateObj->searchOperationDetailedType() : 0;
    const int trash = mDelegateObj ? mDelegateObj->searchTrashRestoreType() : 0;
    // A folder version search is decided first, so a trash or snapshot type has no effect on it.
    // Dedup adds only the device id.
    if (isFolderVersionRestore_)
        return dedup ? head + QStringList{"--file", t.V, t.Y, t.W, t.K, t.D, t.O, t.E, t.P, t.R}
                     : head + QStringList{"--file", t.V, t.Y, t.W, t.K, t.O, t.E, t.P, t.R};
    if (!dedup) {
        // Without dedup, trash needs both values: type 3 with trash type 1 searches the trash,
        // while type 3 with trash type 0 falls through to the ordinary layout.
        if (type == kOnlineRestoreTrashOp && trash == 1)
            return head + QStringList{"--trash", t.Y, t.O, t.E, t.W, t.K, t.P, t.R};
        return head + QStringList{t.Y, t.W, t.K, "--file", t.O, t.E, t.P, t.R};
    }
    // A snapshot search does not use the common head, because --all and --snap-shot2 stand in
    // place of --search. It is chosen before the check for new arguments, so a retry keeps this
    // layout.
    if (type == kOnlineRestoreSnapShotOp)
        return {X, "--timeout=900", "--all", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0", t.S,
                t.O, t.E, t.Y, "--case", t.W, t.K, t.D, t.P, t.R};
    // The new layouts differ from the two below only by --search-criteria=2, which is put right
    // after the proxy argument.
    if (shouldUseNewArguments) {
        if (type == kOnlineRestoreTrashOp)
            return head + QStringList{"--trash", t.Y, "--search-criteria=2", t.O, t.E, t.W, t.K, t.D, t.P, t.R};
        return head + QStringList{t.Y, "--search-criteria=2", t.W, t.K, t.D, "--file", t.O, t.E, t.P, t.R};
    }
    if (type == kOnlineRestoreTrashOp)
        return head + QStringList{"--trash", t.Y, t.O, t.E, t.W, t.K, t.D, t.P, t.R};
    return head + QStringList{t.Y, t.W, t.K, t.D, "--file", t.O, t.E, t.P, t.R};
}

QStringList SolvaneRestoreSearchController::executorArguments()
{
    // Both paths are empty because the executor layouts leave out the output and error file
    // arguments.
    const Tokens t = tokens(QString(), QString());
    return withProxyPasswordFile(executorArgumentsInOrder(t), t);
}

// These lists hold no program path; startSearch gives it to the executor separately through
// setCommandString().
QStringList SolvaneRestoreSearchController::executorArgumentsInOrder(const Tokens &t)
{
    if (!isVorn)
        return {"-n", "-r", "-v", "-t", "--timeout=90", "--progress", "--block-size=30720", t.P,
                QStringLiteral("%1@%2::havrel%3%4").arg(mUser.userName(), mUser.vornServerIP(), mRootPath, mSearchkey)};
    const QStringList head = {"--timeout=900", "--case", "--xml-output", "--encode", "--search"};
    const bool dedup = isDedup();
    const int type = mDelegateObj ? mDelegateObj->searchOperationDetailedType() : 0;
    if (isFolderVersionRestore_)
        return dedup ? head + QStringList{"--file", t.V, t.Y, t.W, t.K, t.D, t.P, t.R}
                     : head + QStringList{"--file", t.V, t.Y, t.W, t.K, t.P, t.R};
    if (!dedup)
        return head + QStringList{t.Y, t.W, t.K, "--file", t.P, t.R};
    if (type == kOnlineRestoreTrashOp)
        return head + QStringList{"--trash", t.Y, t.W, t.K, t.D, t.P, t.R};
    if (type == kOnlineRestoreSnapShotOp)
        return {"--timeout=900", "--all", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0", t.S, t.Y,
                "--case", t.W, t.K, t.D, t.P, t.R};
    return head + QStringList{t.Y, t.W, t.K, t.D, "--file", t.P, t.R};
}

// ---- Process-runner search ------------------------------------------------------------

void SolvaneRestoreSearchController::startSearchWithProcessLib()
{
    if (!mCommandExeOfProccessLib)
        return;
    // A folder supplied in mExchangeFolder takes precedence over the one built from the template
    // and mUserFolder, and also becomes the trusted base for writing the argument file.
    const bool ownFolder = !mExchangeFolder.isEmpty();
    auto exchange = [&](const char *name) {
        return ownFolder ? mExchangeFolder + u'/' + QLatin1String(name) : exchangeFile(mUserFolder, name);
    };
    const QString outData = exchange("OutData.txt");
    const QString errorData = exchange("ErrorData.txt");
    const QString argData = exchange("ArgData.txt");
    const QString trustedBase = ownFolder ? mExchangeFolder : mTrustedBase;
    if (ownFolder) {
        // Made by the caller, root's alone.
    } else if (mTrustedBase.isEmpty()) {
        QDir().mkpath(QFileInfo(argData).path());
    } else {
        SafeFs::FolderOptions folder;
        // Mode 0700 keeps other users out of the folder that holds the argument, output and error
        // files.
        folder.mode = 0700;
        folder.onlyNew = true;
        QString error;
        if (!SafeFs::makeFolders(mTrustedBase, QDir::cleanPath(QFileInfo(argData).path()), folder, &error)) {
            trace(QStringLiteral("Search not started: %1").arg(error));
            isSearchFailedWithError = true;
            if (mDelegateObj)
                mDelegateObj->searchDidFailWithError(QStringLiteral("svvorn error: %1").arg(error), this);
            return;
        }
    }
    mCommandExeOfProccessLib->setOutDataText(outData);
    mCommandExeOfProccessLib->setErrorDataText(errorData);

    // The flags of an earlier run are cleared before the start, or updateProgress would drop all
    // new output. shouldUseNewArguments is left alone, which is how a retry keeps its changed
    // layout.
    _isRunning = true;
    mSearchWasCancelled = false;
    isSearchFailedWithError = false;
    mRootNotFound = false;

    QStringList arguments = processLibArguments(outData, errorData);
    // Cleared for each run, so that processFinishedOfEngine queues another start only if this run
    // asks for one.
    shouldRetrySearch = false;
    if (!arguments.isEmpty()) {
        // One argument a line: a path with a line break cannot be carried.
        const QStringList rest = arguments.mid(1);
        // The program path has been cut off, so {X, "--case", R} would be written as two lines,
        // "--case" and R. The check runs before anything is written, so a refused path leaves no
        // half-valid argument file.
        for (const QString &argument : rest) {
            if (argument.contains(QLatin1Char('\n'))) {
                _isRunning = false;
                isSearchFailedWithError = true;
                if (mDelegateObj)
                    mDelegateObj->searchDidFailWithError(
                        QStringLiteral("svvorn error: a search path holds a line break, which the argument file cannot carry"),
                        this);
                return;
            }
        }
        AtomicFile::Options options;
        // The file names the account and the paths of its secret files, so only the owner may read
        // it.
        options.mode = 0600;
        options.trustedBase = trustedBase;
        QString error;
        if (!AtomicFile::write(argData, rest.join(QLatin1Char('\n')).toUtf8(), options, &error)) {
            // The utility would read an older file, or none.
            trace(QStringLiteral("Could not write the search argument file: %1").arg(error));
            _isRunning = false;
            isSearchFailedWithError = true;
            if (mDelegateObj)
                mDelegateObj->searchDidFailWithError(
                    QStringLiteral("svvorn error: the search argument file cannot be written: %1").arg(error), this);
            return;
        }
        // The runner gets the whole list with the argument file's path as its last entry, not the
        // file in place of the list.
        arguments << argData;
    }
    if (!isVorn) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        // rsync takes its password from this variable, which keeps it off the command line. The
        // other entries come from the system environment, so PATH and the like stay available.
        env.insert(QStringLiteral("RSYNC_PASSWORD"), mUser.encodedPwd());
        mCommandExeOfProccessLib->setEnvironment(env);
    }
    mCommandExeOfProccessLib->setServerName(mUser.vornServerIP());
    mCommandExeOfProccessLib->setServerIP(mUser.serverIP());
    mCommandExeOfProccessLib->setIsUtf8Commnd(true);
    mCommandExeOfProccessLib->setArgDataText(argData);
    mCommandExeOfProccessLib->setIsCancelled(false);
    mCommandExeOfProccessLib->setFinishCall(true);
    mCommandExeOfProccessLib->setArguments(arguments);
    // The arguments, environment and file paths must all be set on the runner before this call,
    // which launches the process with them.
    mCommandExeOfProccessLib->startProcess();

    mSearchFolderPath = standardizedSearchFolder();
    QDir().mkpath(mSearchFolderPath);
    if (mDelegateObj)
        mDelegateObj->searchDidStart(this);
}

// Expects text that is already in lower case, since the phrases are and the comparison is
// case-sensitive. "SVVORN Error: x" matches only after the caller has lowered it.
bool SolvaneRestoreSearchController::isFatalText(const QString &lowerText)
{
    for (const char *text : {"svvorn error:", "invalid device id", "failed to get the device information",
                             "encryption verification failed", "device is deleted/removed."}) {
        if (lowerText.contains(QLatin1String(text)))
            return true;
    }
    return false;
}

void SolvaneRestoreSearchController::updateProgress(const QString &lines, SolvaneProcessLib *)
{
    // Text can still arrive after a cancel or a failure; dropping it keeps the delegate from
    // receiving files for a search that is over.
    if (mSearchWasCancelled || isSearchFailedWithError)
        return;
    const QString lower = lines.toLower();
    // One fatal phrase makes the whole piece of text an error, so file lines in the same piece are
    // not parsed.
    if (isFatalText(lower)) {
        retryTest(lower, QStringLiteral("Retry error received during search for restore in output file : %1"));
        return;
    }
    const QStringList split = lines.split(QLatin1Char('\n'));
    if (isVorn)
        parseSearchOutput(split);
    else
        searchFileInOutput(split);
}

void SolvaneRestoreSearchController::getError(const QString &text, SolvaneProcessLib *)
{
    trace(QStringLiteral("Search failed:%1").arg(text));
    if (mSearchWasCancelled || isSearchFailedWithError) {
        mCommandExeOfProccessLib->setFinishCall(true);
        mCommandExeOfProccessLib->stopProcess();
        return;
    }
    // A utility that never ran searched nothing: the search fails with
    // the cause, whatever kind of account, rather than finding no file.
    if (text.startsWith(QLatin1String("Could not start "))) {
        _isRunning = false;
        isSearchFailedWithError = true;
        if (mDelegateObj)
            mDelegateObj->searchDidFailWithError(text, this);
        return;
    }
    const QString lower = text.toLower();
    if (isFatalText(lower)) {
        retryTest(lower, QStringLiteral("Retry error received during search for restore in error file :  %1"));
        return;
    }
    // For a Vorn account, error text without a fatal phrase is only logged and the search goes on.
    if (isVorn)
        return;
    if (lower.contains(QLatin1String("error:"))) {
        _isRunning = false;
        isSearchFailedWithError = true;
        mCommandExeOfProccessLib->setFinishCall(true);
        mCommandExeOfProccessLib->stopProcess();
        if (mDelegateObj)
            mDelegateObj->searchDidFailWithError(text, this);
        return;
    }
    // For other accounts, text without an error mark is read as listing lines, just like normal
    // output.
    searchFileInOutput(text.split(QLatin1Char('\n')));
}

void SolvaneRestoreSearchController::retryTest(const QString &lowerText, const QString &traceForm)
{
    // A chosen folder the account lacks is no failure of the whole search:
    // the utility ends on its own, and the caller names the folder and goes
    // on with the next one. Stopping it here would race the next search on
    // the same executor.
    if (lowerText.contains(QLatin1String("path not found"))) {
        // No failure is recorded, so the run can still end as a success in
        // processFinishedOfEngine. This flag is what tells a folder that is absent from one that
        // merely has no match.
        mRootNotFound = true;
        return;
    }
    bool network = false;
    if (errorParser) {
        // A fresh model keeps the result of an earlier error from colouring how this one is
        // classed.
        SolvaneOperationErrorDataModel fresh;
        errorParser->setErrorModel(fresh);
        network = errorParser->parseErrorWithOutput(lowerText).FailureType() == OperationFailureType::Retry;
    }
    // A retry is allowed only while no Vorn file has been delivered, since a second run would
    // deliver the same files again. It also needs the old layout: the retry sets
    // shouldUseNewArguments, so a second network error is final and cannot loop.
    if (isDedup() && network && !isOutputReceived && !shouldUseNewArguments) {
        trace(traceForm.arg(lowerText));
        // Set before the process is stopped, because the finish callback reads it to choose a
        // retry over a result. The delegate hears nothing of this first failure.
        shouldRetrySearch = true;
        _isRunning = false;
        if (mCommandExeOfProccessLib->isRunning()) {
            mCommandExeOfProccessLib->setFinishCall(true);
            mCommandExeOfProccessLib->stopProcessForRestore();
        }
        return;
    }
    _isRunning = false;
    // Set before the delegate is told and the process is stopped, so that the finish callback does
    // not report success on top of the failure.
    isSearchFailedWithError = true;
    if (mDelegateObj)
        mDelegateObj->searchDidFailWithError(lowerText, this);
    if (mCommandExeOfProccessLib->isRunning())
        mCommandExeOfProccessLib->stopProcessForRestore();
}

void SolvaneRestoreSearchController::processFinishedOfEngine(SolvaneProcessLib *)
{
    // The secret files are not released here, because tokens() replaces them when the next run
    // builds its arguments.
    if (shouldRetrySearch) {
        trace(QStringLiteral("Will retry restore search"));
        retrySearchForRestore();
        return;
    }
    mSecrets = EngineArgumentSet();
    if (mSearchWasCancelled) {
        _isRunning = false;
        if (mDelegateObj)
            mDelegateObj->searchDidCancel(this);
        return;
    }
    // The delegate was already told where the flag was set, so a second report is avoided.
    if (isSearchFailedWithError)
        return;
    _isRunning = false;
    // The files have gone to the delegate in batches, so the list is emptied before the end is
    // announced and cannot be read from the finish call.
    mFileList.clear();
    if (mDelegateObj)
        mDelegateObj->searchDidFinishSuccessfully(this);
}

void SolvaneRestoreSearchController::retrySearchForRestore()
{
    // The start is queued so that the runner's finish callback returns first, rather than the
    // runner being started again from inside it. With this object as the context, Qt drops the
    // call if the controller is destroyed before it runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            trace(QStringLiteral("Retrying search with new arguments."));
            // Must come before the start, because the argument layout is chosen from it there.
            shouldUseNewArguments = true;
            startSearchWithProcessLib();
        },
        Qt::QueuedConnection);
}

// ---- Command-executor search --------------------------------------------------------

void SolvaneRestoreSearchController::startSearch()
{
    _isRunning = true;
    mSearchWasCancelled = false;
    isSearchFailedWithError = false;
    const QStringList arguments = executorArguments();
    // A Vorn search names its password file in the arguments, so the executor gets an empty
    // password; other accounts pass theirs through the executor.
    if (isVorn)
        mCommandExe->setPassword(QString());
    else
        mCommandExe->setPassword(mUser.encodedPwd());
    mCommandExe->setCommandString(mSVSExecutorPath);
    mCommandExe->setCommandArguments(arguments);
    mCommandExe->setVornServerIP(mUser.vornServerIP());
    mCommandExe->setServerIP(mUser.serverIP());
    mSearchFolderPath = standardizedSearchFolder();
    QDir().mkpath(mSearchFolderPath);
    // The executor and readOutPut must use the same folder, since the chunk files put there are
    // how output arrives before the end.
    mCommandExe->setListingPath(mSearchFolderPath);
    mCommandExe->setDelegate(this);
    mCommandExe->performAsynchronousExecutionFor(2, mSearchFolderPath);
    trace(QStringLiteral("Start search"));
    if (mDelegateObj)
        mDelegateObj->searchDidStart(this);
}

void SolvaneRestoreSearchController::readOutPut(SVCommandExcecuter *)
{
    const QDir folder(mSearchFolderPath);
    // The test for an empty path matters: QDir treats one as the current directory, and the loop
    // below would then read and delete files there.
    if (mSearchFolderPath.isEmpty() || !folder.exists())
        return;
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
        // A cancel in the middle of the loop leaves the remaining chunks on disk.
        if (mSearchWasCancelled)
            break;
        QFile chunk(folder.filePath(name));
        const std::optional<QByteArray> bytes = ProfileFileReads::readBytesAt(chunk.fileName(), nullptr, kMaxChunkBytes);
        // A chunk that cannot be read is passed over and stays in the folder, as removal comes
        // only after a successful read.
        if (!bytes)
            continue;
        const QStringList lines = QString::fromUtf8(*bytes).split(QLatin1Char('\n'));
        // Removed once its lines are in memory, so that a later call, such as the last one from
        // vornTaskFinished, does not deliver the same files twice.
        chunk.remove();
        if (isVorn)
            parseSearchOutput(lines);
        else
            searchFileInOutput(lines);
    }
}

void SolvaneRestoreSearchController::vornTaskFinished(SVCommandExcecuter *executer)
{
    // The utility has ended and no longer needs its secret files, so they are released on every
    // way out of this method.
    mSecrets = EngineArgumentSet();
    if (mSearchWasCancelled) {
        _isRunning = false;
        if (mDelegateObj)
            mDelegateObj->searchDidCancel(this);
        return;
    }
    // Chunks still waiting in the folder come before the rest of the text.
    readOutPut(executer);
    const QString errorText = executer->errorStr();
    // The line break between the two texts keeps the last output line and the first error line
    // from running together.
    const QString all = QStringLiteral("%1\n%2").arg(executer->outStr(), errorText);
    // Parsed ahead of the error checks, so files found before a failure still reach the delegate.
    if (isVorn)
        parseSearchOutput(all.split(QLatin1Char('\n')));
    // A utility that never ran searched nothing (see getError).
    if (const qsizetype at = errorText.indexOf(QLatin1String("Could not start ")); at >= 0) {
        // The delegate gets the text from the phrase onward, trimmed: "note\nCould not start x\n"
        // is reported as "Could not start x".
        _isRunning = false;
        if (mDelegateObj)
            mDelegateObj->searchDidFailWithError(errorText.mid(at).trimmed(), this);
        return;
    }
    if (isFatalText(all.toLower())) {
        _isRunning = false;
        if (mDelegateObj)
            mDelegateObj->searchDidFailWithError(errorText, this);
        return;
    }
    // Here the error check comes before parsing, so a failed listing delivers nothing from this
    // final text.
    if (!isVorn) {
        if (errorText.contains(QLatin1String("error:"), Qt::CaseInsensitive)) {
            _isRunning = false;
            if (mDelegateObj)
                mDelegateObj->searchDidFailWithError(errorText, this);
            return;
        }
        searchFileInOutput(all.split(QLatin1Char('\n')));
    }
    _isRunning = false;
    mFileList.clear();
    if (mDelegateObj)
        mDelegateObj->searchDidFinishSuccessfully(this);
}

// ---- Cancel -------------------------------------------------------------------------------

void SolvaneRestoreSearchController::cancelSearch()
{
    trace(QStringLiteral("Cancelling search Operation"));
    // Set before either process is stopped, because the callbacks that follow read it.
    // searchDidCancel is sent from the finish handlers, not from here.
    mSearchWasCancelled = true;
    if (mCommandExe && mCommandExe->isRunning())
        mCommandExe->stopProcessForRestore();
    if (mCommandExeOfProccessLib && mCommandExeOfProccessLib->isRunning()) {
        mCommandExeOfProccessLib->setIsCancelled(true);
        mCommandExeOfProccessLib->stopProcess();
    }
}

// ---- Parsing --------------------------------------------------------------------------------

void SolvaneRestoreSearchController::parseSearchOutput(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const bool snapshot = mDelegateObj && mDelegateObj->searchOperationDetailedType() == kOnlineRestoreSnapShotOp;
    QVariantList batch;
    for (const QString &line : lines) {
        VornFileListHandler handler;
        // Output mixes file rows with other text. A line that does not parse, or parses without a
        // name, is skipped and does not end the search.
        if (HVSYNCParser::ParseLineStr(line, handler, 1) != 0 || handler.fileName().isEmpty())
            continue;
        // A trailing slash marks a folder, and only files are passed on.
        if (handler.fileName().endsWith(QLatin1Char('/')))
            continue;
        // For a snapshot the reported name is built from the path and the version together, so it
        // need not equal the path on the server.
        const QString name =
            snapshot ? EngineInputList::snapshotVersionedName(handler.fileName(), handler.fileVersion()) : handler.fileName();
        batch << QVariantMap{{QStringLiteral("FileName"), name},
                             {QStringLiteral("VersionInfo"), handler.fileVersion()},
                             {QStringLiteral("FileSize"), handler.fileSize()},
                             {QStringLiteral("FileModificationDate"), handler.modificationTime()},
                             {QStringLiteral("ThumbnailStatus"), handler.thumbnail()},
                             {QStringLiteral("InTrash"), handler.inTrash()},
                             {QStringLiteral("RefId"), handler.refId()}};
    }
    // From here on retryTest no longer retries. Lines that yield no file leave the retry open.
    if (!batch.isEmpty())
        isOutputReceived = true;
    fileCount += batch.size();
    // The delegate is called even when no line gave a file, so it must accept an empty batch.
    if (mDelegateObj)
        mDelegateObj->searchDidReceiveData(batch, this);
}

void SolvaneRestoreSearchController::searchFileInOutput(const QStringList &lines)
{
    QVariantList batch;
    for (const QString &line : lines) {
        // A cancel also discards the files already collected from these lines, because the batch
        // is sent only after the loop.
        if (mSearchWasCancelled)
            return;
        // A new object for each line keeps fields missing from one line from being filled by the
        // line before.
        SolvaneRestoreSearchData data;
        if (HVSYNCParser::ParseLineStr(line, data, 8) != 0)
            continue;
        const QString path = data.FilePath();
        // Leaves out the listing's own root, folders and two kinds of internal file. The last two
        // names match anywhere in the path, so "a/filelist_final.ldb.bak" is skipped too.
        if (path.isEmpty() || path == QLatin1String(".") || path.endsWith(QLatin1Char('/'))
            || data.resType() == QLatin1String("D") || path.contains(QLatin1String("backup_restore_logs_do_not_delete"))
            || path.contains(QLatin1String("filelist_final.ldb")))
            continue;
        // A folder's search has no key: every file of the folder is found.
        const bool matches = mSearchkey.isEmpty() || HVUtility::isStringMatchesPattern(path, mSearchkey);
        // In a Unix mode string such as "drwxr-xr-x" the leading d means a directory, which
        // catches folders listed without a trailing slash.
        if (!matches || data.Permissions().startsWith(QLatin1Char('d')))
            continue;
        // The parent is joined as it stands, with no slash added: "docs/" and "a.txt" give
        // "docs/a.txt".
        batch << QVariantMap{{QStringLiteral("FileName"), mParentFolder + path},
                             {QStringLiteral("FileSize"), data.FileSize().trimmed()},
                             {QStringLiteral("FileModificationDate"), data.ModifiedTime()}};
    }
    if (mDelegateObj)
        mDelegateObj->searchDidReceiveData(batch, this);
    fileCount += batch.size();
    // Unlike parseSearchOutput, this also gathers the files across calls; both finish handlers
    // empty the list on success.
    mFileList << batch;
}
