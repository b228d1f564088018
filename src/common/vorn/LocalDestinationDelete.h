#pragma once
// LocalDestinationDelete: deleting items the user picked while browsing a
// local or Wi-Fi destination. The destination's catalogue is asked for the
// encoded name, folder identifier and machine folder of every file
// concerned (one lookup per chosen folder, then one per element of the file
// set), and the storage-service utility deletes each lookup's files in its
// portable mode ("--portable"), one run at a time; a lookup's batch waits
// in a queue while a run goes on.
//
// Each batch holds the rows of exactly one lookup, with that lookup's
// machine folder: the lookups run one after another, never filling one
// list from two threads. A lookup that finds nothing costs no run. A run
// ends as every delete of the utility does (DeleteRunEnd): the service's
// refusals as the user reads them, items already gone reported deleted,
// items refused for another reason reported not deleted, thumbnail
// companions left out. Each failed run or lookup is reported with its own
// deleteDidFailWithError and the next batch still runs; the delete is over
// after the last expected one (isRunning() is false from that call on):
// deleteDidFinishSuccessfully when that one went well. A selection with
// nothing in it finishes at once.
//
// Threads: create and start it on a thread with an event loop; the
// delegate is called there.
#include "catalogue/LocalCatalogueSearch.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/UtilityArgumentRequest.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <deque>
#include <memory>

class LocalDestinationDelete;

class LocalDestinationDeleteDelegate {
public:
    virtual ~LocalDestinationDeleteDelegate() = default;
    virtual void deleteDidStart(LocalDestinationDelete *controller) { Q_UNUSED(controller); }
    // Items the utility deleted ("/<folder id>/<encoded name>"), and after
    // each run the chosen folders ("/" or "/<folder>/").
    virtual void deleteDidReceiveData(const QStringList &items, LocalDestinationDelete *controller) = 0;
    // An item the utility did not delete, with the reason it gave.
    virtual void deleteDidReceiveErrors(const QString &item, const QString &reason, LocalDestinationDelete *controller) = 0;
    // A sub-folder a folder's lookup found: it goes with its folder.
    virtual void addFolderToDelete(const QString &folder, LocalDestinationDelete *controller) = 0;
    virtual void deleteDidFinishSuccessfully(LocalDestinationDelete *controller) = 0;
    virtual void deleteDidFailWithError(const QString &error, LocalDestinationDelete *controller) = 0;
    virtual QString mRestoreDeviceId() const { return QString(); }
};

class LocalDestinationDelete : public QObject, public LocalCatalogueSearchDelegate, public SVCommandDelegate {
    Q_OBJECT
public:
    explicit LocalDestinationDelete(QObject *parent = nullptr);
    ~LocalDestinationDelete() override;

    void setDelegate(LocalDestinationDeleteDelegate *delegate) { mDelegate = delegate; }
    // Folders in the catalogue ("/" for the top), and file sets, each
    // {containing folder: [names]}.
    void setMFolderSetFordelete(const QStringList &folders) { mFolderSetFordelete = folders; }
    void setMFileSetForDelete(const QVariantList &sets) { mFileSetForDelete = sets; }
    // The destination's user folder, handed to the utility as the portable
    // destination.
    void setMDestinationPath(const QString &path) { mDestinationPath = path; }
    void setMExecutorPath(const QString &path) { mExecutorPath = path; }
    bool isRunning() const { return mIsRunning; }
    // The argument list of one run (without the utility's path).
    QStringList argumentsForBatch(const QString &machineFolder, const QString &listFile, UtilityArgumentList *secrets) const;

    void startLocalDelete();

    // LocalCatalogueSearchDelegate (called on the lookups' threads).
    void searchDidReceiveData(const QVariantList &entries, LocalCatalogueSearch *search) override;
    void searchDidFinishSuccessfully(LocalCatalogueSearch *search) override;
    void searchDidFailWithError(const QString &error, LocalCatalogueSearch *search) override;
    void searchDidCancel(LocalCatalogueSearch *search) override;
    // Not the search view: a catalogue that cannot be read reaches
    // searchDidFailWithError, with no folder walk in its place.
    bool answersConnectionFailed() const override { return false; }
    void setMIsDBConnectionFailed(bool) override {}
    QString mRestoreDeviceId() const override;
    void addFolderToDelete(const QString &folder) override;

    // SVCommandDelegate.
    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}
    void vornTaskFinished(SVCommandExcecuter *executer) override;

private:
    struct Batch {
        QString machineFolder;
        QStringList items;
    };
    void lookupNext();
    void lookupEnded(const QVariantList &rows, const QString &error);
    void callVorn();
    void fireDeleteEngine(const Batch &batch);
    // A batch that cannot run: it counts as ended, with its reason.
    void abandonBatch(const QString &reason);
    // After a lookup or run has been accounted for: reports its failure
    // (a null text: it went well), and ends the delete after the last.
    void report(const QString &failure);

    LocalDestinationDeleteDelegate *mDelegate = nullptr;
    QStringList mFolderSetFordelete;
    QVariantList mFileSetForDelete;
    QString mDestinationPath;
    QString mExecutorPath;
    qsizetype mFolderCountForDelete = 0;
    qsizetype mFileCountForDelete = 0;
    qsizetype mDeleteMaxEngineCount = 0;   // lookups and runs still expected
    bool mEngineRunning = false;
    bool mLookupRunning = false;
    bool mIsRunning = false;
    std::deque<Batch> mDeleteSetWithMPC;
    QVariantList mLookupRows;              // the current lookup's rows only
    std::unique_ptr<LocalCatalogueSearch> mLookup;
    std::unique_ptr<SVCommandExcecuter> mExecuter;
    std::unique_ptr<QTemporaryDir> mRunFolder;
    QString mListFile;                     // the running batch's list
    UtilityArgumentList mRunSecrets;
};
