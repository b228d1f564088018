#pragma once
// VornSearchRun: the one search run of the online storage that both search
// controllers drive (the application's VornSearchController for the
// signed-in account, the daemon's DaemonVornSearchController for an account
// record of its own). A run starts the storage-service utility with the
// controller's argument list, its reply spooled in pieces into a fresh
// private folder of the run (removed at the end); each piece is parsed and
// handed on as it comes. A run ends with exactly one of
// searchDidFinishSuccessfully, searchDidFailWithError or searchDidCancel
// (after a cancel).
//
// The controller (CRTP) names its delegate type and gives:
//   static constexpr bool kTypedRows: rows typed "D"/"F" are taken (with
//     "FileType"), else every folder row is left out;
//   static constexpr bool kForgetsListAtEnd: fileList() is emptied after a
//     successful or cancelled run;
//   std::optional<QString> failureOf(SVCommandExcecuter *) const: the error
//     of a finished run, none when it succeeded.
//
// Threads: the controller lives on the thread that starts it, whose event
// loop runs; the delegate is called there.
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "vorn/VornCommandSupport.h"
#include "vorn/VornListingController.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class VornFileListHandler;

namespace VornSearchRows {
// The entry of one parsed reply record; none for a record without a name,
// or one whose name ends with "/" unless typed rows ("D"/"F") are taken
// (then they also carry "FileType" and a folder's defaults "-", "-", "0").
std::optional<ListingEntry> entry(const VornFileListHandler &record, bool typed);
// The entries of reply lines, in order.
QList<ListingEntry> page(const QStringList &lines, bool typed);
} // namespace VornSearchRows

template <class Controller, class Delegate>
class VornSearchRun : public SVCommandDelegate {
public:
    void setDelegate(Delegate *delegate) { mDelegateObj = delegate; }
    void setExecutorPath(const QString &path) { mSVSExecutorPath = path; }
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    void setSearchKey(const QString &key) { mSearchkey = key; }
    void setMSearchInTrash(bool on) { mSearchInTrash = on; }
    QList<ListingEntry> fileList() const { return mFileList; }
    bool isRunning() const { return mIsRunning; }
    bool searchWasCancelled() const { return mSearchWasCancelled; }

    // Parses reply lines: entries to the delegate and to fileList().
    void parseSearchOutput(const QStringList &lines)
    {
        if (lines.isEmpty())
            return;
        const QList<ListingEntry> page = VornSearchRows::page(lines, Controller::kTypedRows);
        if (mDelegateObj)
            mDelegateObj->searchDidReceiveData(page, self());
        mFileList += page;
        mRunRows += page.size();
    }

    void readOutPut(SVCommandExcecuter *) override
    {
        if (!mSpool)
            return;
        const QString folder = mSpool->folder();
        VornCommand::readSpooledPieces(folder, [this] { return mSearchWasCancelled; },
                                       [this](const QStringList &lines) { parseSearchOutput(lines); });
    }

    void vornTaskFinished(SVCommandExcecuter *executer) override
    {
        mSecrets.reset();
        mArguments.reset();
        if (mSearchWasCancelled) {
            mSpool.reset();
            mIsRunning = false;
            if (Controller::kForgetsListAtEnd)
                mFileList.clear();
            if (mDelegateObj)
                mDelegateObj->searchDidCancel(self());
            return;
        }
        parseSearchOutput(VornCommand::replyLines(executer));
        mSpool.reset();
        mIsRunning = false;
        const std::optional<QString> error = self()->failureOf(executer);
        if (!error) {
            if (mDelegateObj)
                mDelegateObj->searchDidFinishSuccessfully(self());
            if (Controller::kForgetsListAtEnd)
                mFileList.clear();
        } else if (mDelegateObj) {
            mDelegateObj->searchDidFailWithError(*error, self());
        }
    }

    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}

protected:
    // owner: the controller's QObject, parent of the utility's executer.
    explicit VornSearchRun(QObject *owner) : mCommandExe(new SVCommandExcecuter(owner)) {}

    // A run begins: running, not cancelled, with a fresh reply spool.
    void beginRun()
    {
        mIsRunning = true;
        mSearchWasCancelled = false;
        mRunRows = 0;
        mSpool = std::make_unique<VornCommand::RunFolder>(QStringLiteral("SearchRefFilePath"));
    }
    // Starts the utility with these arguments (after the controller has set
    // what else its executer needs) and tells the delegate.
    void startUtility(const QStringList &arguments)
    {
        mCommandExe->setCommandString(mSVSExecutorPath);
        mCommandExe->setCommandArguments(arguments);
        mCommandExe->setDelegate(this);
        mCommandExe->performAsynchronousExecutionFor(2, mSpool->folder());
        if (mDelegateObj)
            mDelegateObj->searchDidStart(self());
    }

    Controller *self() { return static_cast<Controller *>(this); }

    Delegate *mDelegateObj = nullptr;
    QString mSVSExecutorPath;
    SVCommandExcecuter *mCommandExe;
    QList<ListingEntry> mFileList;
    bool mIsRunning = false;
    bool mSearchWasCancelled = false;
    QString mRootPath = QStringLiteral("/");
    QString mSearchkey;
    bool mSearchInTrash = false;
    // Entries the current run has handed on so far.
    qsizetype mRunRows = 0;
    std::unique_ptr<VornCommand::RunFolder> mSpool;
    // The argument file of a run in command-file mode.
    std::unique_ptr<VornCommand::RunFolder> mArguments;
    std::shared_ptr<SecretFiles> mSecrets;
};
