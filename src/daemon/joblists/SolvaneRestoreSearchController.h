#pragma once
// SolvaneRestoreSearchController: the list of every file that a folder of
// the account holds, for a restore of that folder. Two ways:
//
//   startSearchWithProcessLib  the utility through the process runner, its
//       arguments in the argument file ("--utf8-cmd=") and its output and
//       error files under the user's operation folder, output parsed as it
//       arrives; a network failure of a dedup account before any record
//       is retried once with new arguments ("--search-criteria=2");
//   startSearch                the utility through the command executor,
//       its output spooled into chunk files of the search folder.
//
// Results go to the delegate in batches (SearchControllerDelegateProtocol).
//
// Threads: the controller, its runner and its executor live on one thread
// whose event loop runs (the daemon's main thread); every search is
// started there and every delegate call is made there.
//
// Secrets: the account's password and private key reach the utility only
// as the paths of 0600 files in fresh 0700 folders, written for one search
// and removed when it ends; the rsync password only through the child's
// environment.
#include "records/EngineArgumentTable.h"
#include "records/SolvaneUniversalErrorParserController.h"

#include "model/SolvaneUserData.h"
#include "processes/SVCommandExcecuter.h"
#include "processes/SolvaneProcessLib.h"
#include "vorn/DataHandler.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class SolvaneRestoreSearchController;

// The delegate of every search controller of the job-list subsystem.
class SearchControllerDelegateProtocol {
public:
    virtual ~SearchControllerDelegateProtocol() = default;
    virtual void searchDidStart(SolvaneRestoreSearchController *controller) { Q_UNUSED(controller); }
    // A batch of RestoreSearchRecord maps; the list is the delegate's.
    virtual void searchDidReceiveData(const QVariantList &records, SolvaneRestoreSearchController *controller) = 0;
    virtual void searchDidFinishSuccessfully(SolvaneRestoreSearchController *controller) = 0;
    virtual void searchDidFailWithError(const QString &error, SolvaneRestoreSearchController *controller) = 0;
    virtual void searchDidCancel(SolvaneRestoreSearchController *controller) = 0;

    // What the controller reads of its delegate's operation.
    virtual int searchOperationDetailedType() const { return 0; }
    virtual int searchTrashRestoreType() const { return 0; }
    virtual QString snapShotEndDate() const { return QString(); }
};

// One row of a classic-account listing (columns perm, size, mod_time,
// fname, plus the attributes of the record form).
class SolvaneRestoreSearchData : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString ModifiedTime() const { return mod_time; }
    QString FileSize() const { return size; }
    QString FileVersion() const { return file_ver; }
    QString InTrash() const { return in_trash; }
    QString FilePath() const { return fname; }
    QString resType() const { return restype; }
    QString Permissions() const { return perm; }

private:
    QString mod_time, size, file_ver, in_trash, fname, restype, perm;
};

class SolvaneRestoreSearchController : public QObject,
                                       public SolvaneProcessLibController,
                                       public SolvaneUniversalErrorParserProtocol,
                                       public SVCommandDelegate {
    Q_OBJECT
public:
    // The runner-less form, then the account form the restore lists use.
    explicit SolvaneRestoreSearchController(QObject *parent = nullptr);
    static std::unique_ptr<SolvaneRestoreSearchController> initForUser(const SolvaneUserData &user);
    static std::unique_ptr<SolvaneRestoreSearchController> initWithVornAccount(bool isVorn, const SolvaneUserData &user);
    ~SolvaneRestoreSearchController() override;

    // ---- Settings ----------------------------------------------------------
    void setDelegate(SearchControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    SearchControllerDelegateProtocol *delegate() const { return mDelegateObj; }
    void setExecutorPath(const QString &path) { mSVSExecutorPath = path; }
    QString executorPath() const { return mSVSExecutorPath; }
    void setSearchFolderPath(const QString &path) { mSearchFolderPath = path; }
    QString searchFolderPath() const { return mSearchFolderPath; }
    // The user's operation folder (".../Operation/") that holds
    // "RestoreSearch/" with the exchange files; the registry's "UserFolder"
    // + "/Operation" when not set.
    void setUserFolderPath(const QString &path) { mUserFolder = path; }
    QString userFolderPath() const { return mUserFolder; }
    // The home the user folder lies in: the exchange folder is made and the
    // argument file written from there down, never through a link.
    void setTrustedBase(const QString &home) { mTrustedBase = home; }
    // The folder of root's where the search's utility, root's, exchanges
    // its files (the argument file, the output and error files); without
    // one they lie in the user's folder.
    void setExchangeFolder(const QString &folder) { mExchangeFolder = folder; }
    // ProxySettings::utilityArgument (password included: it goes to a
    // secret file); "--proxy=" when no proxy is set.
    void setProxyArgument(const QString &argument) { mProxyArgument = argument; }
    void setPathRoot(const QString &root) { mRootPath = root; }
    QString rootPath() const { return mRootPath; }
    void setSearchKey(const QString &key) { mSearchkey = key; }
    QString searchKey() const { return mSearchkey; }
    void setParentFolderPath(const QString &path) { mParentFolder = path; }
    QString parentFolder() const { return mParentFolder; }
    void setSnapshotVersion(const QString &v) { mSnapshotVersion = v; }
    QString snapshotVersion() const { return mSnapshotVersion; }
    void setIsFolderVersionRestore(bool on) { isFolderVersionRestore_ = on; }
    bool isFolderVersionRestore() const { return isFolderVersionRestore_; }
    void setFolderVersion(qint64 v) { folderVersion_ = v; }
    qint64 folderVersion() const { return folderVersion_; }
    void setOpType(int v) { opType_ = v; }
    int opType() const { return opType_; }
    void setMIsLocalSearch(bool on) { mIsLocalSearch = on; }
    void setIsVorn(bool on) { isVorn = on; }
    bool isVornAccount() const { return isVorn; }
    // The dedup decision; by default UserDS.isDedupServerForUserName.
    void setIsDedup(std::optional<bool> dedup) { mDedupOverride = dedup; }
    void setRunningState(bool running) { _isRunning = running; }
    bool isRunning() const { return _isRunning; }
    QVariantList fileList() const { return mFileList; }
    const SolvaneUserData &user() const { return mUser; }
    qint64 FileCount() const { return fileCount; }
    // The searched root is not on the account: the utility said so and
    // ended; the search ends as one that found nothing there.
    bool rootNotFound() const { return mRootNotFound; }
    void setShouldRetrySearch(bool on) { shouldRetrySearch = on; }
    bool shouldRetrySearchValue() const { return shouldRetrySearch; }
    void setShouldUseNewArguments(bool on) { shouldUseNewArguments = on; }
    bool shouldUseNewArgumentsValue() const { return shouldUseNewArguments; }
    void setIsOutputReceived(bool on) { isOutputReceived = on; }

    // ---- Operations ----------------------------------------------------------
    void startSearchWithProcessLib();
    void startSearch();
    // Local searches query the index of a local backup drive
    // (RestoreSearchControllerLocal.cpp): the folder of the index and the
    // drive it must be mounted from.
    void setLocalIndex(const QString &indexFolder, const QString &drive)
    {
        mLocalIndexFolder = indexFolder;
        mLocalDrive = drive;
    }
    // By opType: 1 the files below the root (a folder version restore:
    // those newer than folderVersion), otherwise a name search of the key
    // below the root. A drive that is not mounted fails the search.
    void startLocalSearch();
    // The chosen files of one folder: {folder: [names]}.
    void startSearchForFiles(const QVariantMap &group);
    void cancelSearch();
    void retrySearchForRestore();

    // The argument lists (the utility path first for the process runner;
    // without it for the executor). Secret files are written on the way
    // and kept until the next search.
    QStringList processLibArguments(const QString &outData, const QString &errorData);
    QStringList executorArguments();

    // ---- Parsing (public for tests) ---------------------------------------
    void parseSearchOutput(const QStringList &lines);
    void searchFileInOutput(const QStringList &lines);
    // Whether a text (lower-cased) names a failure that ends the search.
    static bool isFatalText(const QString &lowerText);

    // ---- Runner and executor callbacks ---------------------------------------
    void updateProgress(const QString &lines, SolvaneProcessLib *engine) override;
    void getError(const QString &text, SolvaneProcessLib *engine) override;
    void processFinishedOfEngine(SolvaneProcessLib *engine) override;
    void getOutput(const QString &text) override { Q_UNUSED(text); }
    void getError(const QString &text) override { Q_UNUSED(text); }
    void onTaskCompletion() override {}
    void vornTaskFinished(SVCommandExcecuter *executer) override;
    void readOutPut(SVCommandExcecuter *executer) override;
    // The search reads each classification from parseErrorWithOutput's
    // answer where it asks; the parser's report adds nothing to that.
    void errorReceivedWithErrorData(const SolvaneOperationErrorDataModel &model) override { Q_UNUSED(model); }
    // The search does not say: the parser keeps missing-path lines as
    // failures, and the search does not store the flag.
    std::optional<bool> notifySpecialFailureState() const override { return std::nullopt; }
    void setNotifySpecialFailureState(bool) override {}

private:
    bool isDedup() const;
    // The tokens of the argument tables.
    struct Tokens {
        QString K, W, P, R, D, O, E, V, S, Y;
        QString YP; // "--proxy-password-file=<path>" when the proxy has a password
    };
    Tokens tokens(const QString &outData, const QString &errorData);
    QStringList processLibArgumentsInOrder(const Tokens &t);
    QStringList executorArgumentsInOrder(const Tokens &t);
    static QStringList withProxyPasswordFile(QStringList arguments, const Tokens &t);
    void retryTest(const QString &lowerText, const QString &traceForm);
    void fail(const QString &text);
    QString standardizedSearchFolder() const;
    void trace(const QString &text) const;

    std::unique_ptr<SolvaneProcessLib> mCommandExeOfProccessLib;
    QString mProxyArgument = QStringLiteral("--proxy=");
    QString mSVSExecutorPath;
    SearchControllerDelegateProtocol *mDelegateObj = nullptr;
    std::unique_ptr<SVCommandExcecuter> mCommandExe;
    QVariantList mFileList;
    bool _isRunning = false;
    bool mSearchWasCancelled = false;
    QString mRootPath = QStringLiteral("/");
    QString mSearchkey;
    QString mSearchFolderPath;
    QString mLocalIndexFolder;
    QString mLocalDrive;
    void runLocalQuery(const QVariantMap &query);
    // damaged: the drive's catalogue is there but cannot be read.
    void localQueryFinished(const QVariantList &rows, bool failed, bool damaged);
    QString mUserFolder;
    QString mTrustedBase;
    QString mExchangeFolder;
    bool isVorn = true;
    QString mParentFolder;
    QString mSnapshotVersion;
    bool isFolderVersionRestore_ = false;
    qint64 folderVersion_ = 0;
    int opType_ = 0;
    bool mIsLocalSearch = false;
    SolvaneUserData mUser;
    std::optional<bool> mDedupOverride;
    qint64 fileCount = 0;
    bool isSearchFailedWithError = false;
    bool mRootNotFound = false;
    bool shouldRetrySearch = false;
    bool shouldUseNewArguments = false;
    bool isOutputReceived = false;
    std::unique_ptr<SolvaneUniversalErrorParserController> errorParser;
    // The secret files of the running search.
    EngineArgumentSet mSecrets;
};
