#pragma once
// DatabaseInitializerController: rebuilds a destination's catalogue from
// what is really stored on the drive. The storage-service utility is run
// in its re-index mode (argument set 3, "--tarvexdb-recreate"); every
// stored file it reports is collected per folder, written at the end into
// a new catalogue <user>_reindex.hvenc beside the old one, and the new one
// then takes the old one's place.
//
// The old catalogue is replaced only after a run that ended well: the
// utility exited with status 0, reported no error, was not stopped, and the
// new catalogue was committed. Otherwise the new catalogue is deleted and
// the old one stays as it was. A stop (stopIndexing) also leaves the old
// catalogue alone when the utility's end is reported afterwards.
//
// The utility's output and error files lie in a private (0700) temporary
// folder of the run, removed with the controller.
//
// Threads: create, start and stop on a thread with an event loop (the
// process runner's rules, SolvaneProcessLib.h); the delegate is called
// there.
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "processes/SolvaneProcessLib.h"
#include "registries/UtilityArgumentRequest.h"

#include <QHash>
#include <QObject>
#include <QTemporaryDir>

#include <memory>

class DatabaseInitializerController;

class DatabaseInitializerControllerDelegateProtocol {
public:
    virtual ~DatabaseInitializerControllerDelegateProtocol() = default;
    virtual void databaseInitialisationDidStart(DatabaseInitializerController *controller) = 0;
    virtual void databaseInitialisationDidFailWitherror(const QString &error) = 0;
    virtual void databaseInitialisationDidFinish(DatabaseInitializerController *controller) = 0;
};

class DatabaseInitializerController : public QObject, public SolvaneProcessLibController {
    Q_OBJECT
public:
    // The error text of a stop.
    static const char *const kStopText;   // "stop re-Indexing"
    // The folder of the temporary structure inside a machine folder.
    static const char *const kTempStructureFolder;   // "6D8E774E749"

    explicit DatabaseInitializerController(QObject *parent = nullptr);
    ~DatabaseInitializerController() override;

    void setDelegate(DatabaseInitializerControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    void setDestinationDrive(const QString &drive) { mDestinationDrive = drive; }
    QString rootPath() const { return mDestinationDrive; }
    void setMpcName(const QString &name) { mpcName = name; }
    void setMExecutorPath(const QString &path) { mExecutorPath = path; }
    QString executorPath() const { return mExecutorPath; }
    void setServerRootDestinationPath(const QString &path) { serverRootDestinationPath = path; }
    void setMIsWifiDevice(bool wifi) { mIsWifiDevice = wifi; }
    bool isWifiDevice() const { return mIsWifiDevice; }
    void setRunningState(bool running) { _isRunning = running; }
    bool isRunning() const { return _isRunning; }
    // The catalogue folder (application file 75, 76 for the Wi-Fi device,
    // plus the server root for deduplicating accounts), ending with "/".
    QString catalogueFolder() const;
    // The signed-in account's user name: the catalogue's name.
    QString catalogueName() const;
    SolvaneProcessLib *engine() const { return mEngine; }

    void startIndexing();
    void stopIndexing();

    // The process runner's callbacks.
    void updateProgress(const QString &lines, SolvaneProcessLib *engine) override;
    void getError(const QString &text, SolvaneProcessLib *engine) override;
    void processFinishedOfEngine(SolvaneProcessLib *engine) override;
    void processStartedOfEngine(SolvaneProcessLib *engine) override { Q_UNUSED(engine); }

    // One folder {FilePath, FileModificationTime, FileSize} and its
    // collected files into the new catalogue.
    void didFinishEnumerationForFolder(const QVariantMap &folder);
    // {"parentPath", "filePaths": [{FilePath, FileModificationTime,
    // FileSize}]}: one small property list per file that is not there yet.
    void createTempStructureInBackground(const QVariantMap &request);
    // "/M/R" -> <destination>/M/6D8E774E749/R.
    QString getMPCNameForFolder(const QString &folder) const;

    // The collected entries, folder key -> file entries (tests).
    QHash<QString, QVariantList> outputList() const { return mOutputList; }

private:
    void finishWithoutSwap(bool keepBuild = false);

    DatabaseInitializerControllerDelegateProtocol *mDelegateObj = nullptr;
    bool _isRunning = false;
    QString mDestinationDrive;
    QString mpcName;
    QString mExecutorPath;
    QHash<QString, QVariantList> mOutputList;
    QStringList mFolderOrder;
    std::unique_ptr<LocalSVDatabaseWrapper> fileListDbQuery;
    SolvaneProcessLib *mEngine = nullptr;
    bool mIsWifiDevice = false;
    QString serverRootDestinationPath;
    std::unique_ptr<QTemporaryDir> mRunFolder;
    UtilityArgumentList mArguments;
    QString mCatalogueFolder;
    bool mStopped = false;
    bool mHadError = false;
};

// The header line of a portable drive, "<tag>:<name>:<number>:<number>":
// name points into line (two ":" become text ends), first and second get the
// two numbers. 1 when all four parts are there, else 0.
int get_header_details_for_portable(char *line, char **name, qint64 *first, qint64 *second);
