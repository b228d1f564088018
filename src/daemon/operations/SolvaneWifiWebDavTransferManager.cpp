/*
 * Sends the files that the backup engines leave in a temporary folder to a device on the local
 * network, with one HTTP PUT at a time. The manager takes the engines' callbacks on their threads,
 * counts each file considered and posts a task to a worker object that lives on its own thread.
 * The worker's queue keeps files, engine completions and the final completion in order, so a
 * completion is reported after the uploads queued before it. Results go to the main manager. The
 * transfer ends when failed plus completed files equal those considered, or when it is stopped.
 */
#include "operations/SolvaneWifiWebDavTransferManager.h"

#include "model/SolvaneUserData.h"
#include "platform/BeneathWalk.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

// The uploads, one at a time, on the manager's worker thread.
class SolvaneWifiWebDavWorker : public QObject {
public:
    explicit SolvaneWifiWebDavWorker(SolvaneWifiWebDavTransferManager *owner) : mOwner(owner) {}

    // One entry of the queue. An Upload uses both models, an EngineCompleted only the details, and
    // a Completion neither.
    struct Task {
        enum Kind { Upload, EngineCompleted, Completion } kind = Upload;
        SolvaneCoreOperationProgressModel progress;
        SolvaneEngineDetails details;
    };

    // Called on the worker thread only.
    void post(Task task)
    {
        // While an upload is under way pump returns at once, and finishOne takes the task up
        // later.
        mTasks.push_back(std::move(task));
        pump();
    }
    // Its manager is gone: nothing queued runs any more.
    void abandon()
    {
        // The manager may be released from inside a task, with pump still on the stack. The flag
        // ends that loop before it touches mOwner again.
        mTasks.clear();
        mAbandoned = true;
    }

private:
    void pump()
    {
        // An upload leaves mBusy set until its reply is in, which ends the loop; finishOne starts
        // it again. The other two kinds finish within run, so the loop goes straight on to the
        // next task.
        while (!mAbandoned && !mBusy && !mTasks.empty()) {
            // The task is moved out before it runs, because running it can push to, drain or clear
            // the queue.
            Task task = std::move(mTasks.front());
            mTasks.pop_front();
            run(task);
        }
    }

    void run(const Task &task)
    {
        SolvaneWifiWebDavTransferManager &m = *mOwner;
        if (task.kind == Task::EngineCompleted) {
            if (!m.shouldStopTransfer()) {
                if (SolvaneEngineOperationManagerProtocol *main = m.mMainManager)
                    main->engineDidCompleteProcessingwithEngineDetails(task.details);
            }
            return;
        }
        // The callback may release the manager, so nothing of it is used after the call.
        if (task.kind == Task::Completion) {
            if (m.mTransferCompleted)
                m.mTransferCompleted();
            return;
        }
        // After a stop the queued uploads drain here without being sent or counted.
        if (m.shouldStopTransfer())
            return;
        const QString path = localPath(task.progress);
        if (path.isEmpty())
            return;
        const quint64 completed = m.mCompleted;
        // With a limit of 2, the first upload opens a session and sets the count to 1, the second
        // raises it to 2, and the third finds 2 >= 2 and opens a new one. A checksum file shares
        // its upload's session and is not counted.
        if (m.mSetup.transfersPerSession > 0) {
            // Every upload uses up the session, refused ones too.
            if (!mSession || mTransfersInSession >= m.mSetup.transfersPerSession)
                newSession();
            ++mTransfersInSession;
        } else if (!mSession || completed % 500 == 0) {
            // A fresh session before every upload while the completed count
            // sits on 0, 500, 1,000 ...: refusals there keep renewing it.
            newSession();
        }
        // Set before put, which can call back at once when a file cannot be opened; finishOne then
        // clears the flag within this same call.
        mBusy = true;
        const QString checksum = path + QStringLiteral("_.chk");
        // Only a checksum file that does not exist is skipped. One refused for another reason
        // still goes to put, which opens it again, reports the refusal to a callback that ignores
        // it, and so moves on to the file itself.
        if (SafeFs::Fd probe = openUsersFile(checksum); probe || errno != ENOENT) {
            // The checksum file goes first; its answer is not used.
            put(checksum, [this, task, path](bool, const QString &) { uploadFile(task, path); });
            return;
        }
        uploadFile(task, path);
    }

    void uploadFile(const Task &task, const QString &path)
    {
        SolvaneWifiWebDavTransferManager &m = *mOwner;
        // A stop may have come while the checksum file was being sent. mBusy is already set, so
        // the way out must go through finishOne or the queue would stand still.
        if (m.shouldStopTransfer()) {
            finishOne();
            return;
        }
        // The task is captured by value: the reply arrives after pump's local copy is gone.
        put(path, [this, task](bool ok, const QString &error) {
            SolvaneWifiWebDavTransferManager &m = *mOwner;
            if (!m.shouldStopTransfer()) {
                if (!ok) {
                    ++m.mFailed;
                    m.trace(QStringLiteral("updateFailureInFileTranferForFileData with error %1 ").arg(error));
                    reportFailure(task, error);
                } else {
                    ++m.mCompleted;
                    if (SolvaneEngineOperationManagerProtocol *main = m.mMainManager)
                        main->engineDidRecieveProgressForFileData(task.progress, task.details);
                }
                if (m.didCompleteTransfer()) {
                    m.trace(QStringLiteral("Wifi webdav backup : No more files left for tranfer : completeTransferProcess"));
                    // Queued rather than called here, since the callback may release the manager
                    // that this lambda still uses. finishOne then runs it, behind whatever was
                    // queued earlier.
                    mTasks.push_back(Task{Task::Completion, {}, {}});
                }
            }
            finishOne();
        });
    }

    // The file did not reach the device: the backup counts it failed and
    // its session log names it.
    void reportFailure(const Task &task, const QString &error)
    {
        SolvaneEngineOperationManagerProtocol *main = mOwner->mMainManager;
        if (!main)
            return;
        SolvaneOperationErrorDataModel failure;
        failure.setFailureType(OperationFailureType::Failure);
        failure.setErrorFileName(task.progress.filename());
        failure.setErrorDescription(QStringLiteral("[Error Info] error in transfer to device : %1 (%2)")
                                        .arg(task.progress.filename(), error));
        main->engineDidReceiveErrorForFileData(failure, task.details);
    }

    void finishOne()
    {
        mBusy = false;
        pump();
    }

    QString localPath(const SolvaneCoreOperationProgressModel &progress) const
    {
        // Without either part the path would name a folder instead of a file.
        if (progress.folderID().isEmpty() || progress.encFilename().isEmpty())
            return QString();
        return Paths::standardize(QStringLiteral("%1/%2/%3").arg(mOwner->mTempDestination, progress.folderID(),
                                                                  progress.encFilename()));
    }

    void newSession()
    {
        mTransfersInSession = 0;
        // This runs from the last reply's finished signal: the old session,
        // which owns that reply, must outlive the signal, so it goes later.
        if (mSession)
            mSession.release()->deleteLater();
        mSession = std::make_unique<QNetworkAccessManager>();
        // The device is on the local network: no proxy in between.
        mSession->setProxy(QNetworkProxy::NoProxy);
        ++mOwner->mSessions;
    }

    // The engines' user writes the temporary folder and may swap any entry
    // in it: a file is opened beneath the folder without following a link,
    // as a regular file, and only when it is that user's own (a hard link
    // to a file of root's is not), never from a pipe.
    SafeFs::Fd openUsersFile(const QString &path) const
    {
        // The slash belongs to the test: with the folder /u/set, /u/set2/f must not pass. EXDEV
        // tells the callers, which read errno, that this is a refusal and not a file that does not
        // exist.
        const QString top = mOwner->mTempDestination;
        if (!path.startsWith(top + u'/')) {
            errno = EXDEV;
            return SafeFs::Fd();
        }
        SafeFs::Fd folder = BeneathWalk::openPath(top, O_PATH | O_DIRECTORY);
        if (!folder)
            return folder;
        // The path relative to the opened folder: /u/set/12/ab beneath /u/set becomes 12/ab.
        const QByteArray relative = QFile::encodeName(path.mid(top.size() + 1));
        const auto &owner = mOwner->mSetup.owner;
        return owner ? BeneathWalk::openOwnedFileAt(folder.get(), relative, owner->first)
                     : BeneathWalk::openRegularFileAt(folder.get(), relative);
    }

    // Calls done once: directly when the file cannot be opened, otherwise from the reply's
    // finished signal. Callers must be ready for both.
    void put(const QString &path, std::function<void(bool, const QString &)> done)
    {
        SolvaneWifiWebDavTransferManager &m = *mOwner;
        SafeFs::Fd fd = openUsersFile(path);
        auto *file = new QFile;
        if (!fd || !file->open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            // The error text is taken before the delete, as errorString belongs to the file
            // object.
            const QString error = !fd ? BeneathWalk::refusalText(errno) : file->errorString();
            delete file;
            done(false, error);
            return;
        }
        // QFile closes the descriptor from here on; without the release it would be closed twice.
        fd.release();
        const QString address = SolvaneWifiWebDavTransferManager::deviceAddress(m.mSetup.urlTemplate, m.mUserName, path);
        QNetworkRequest request = SolvaneWifiWebDavTransferManager::deviceRequest(
            address, m.mSetup.deviceUser, m.mSetup.devicePassword, m.mSetup.transferTimeoutMs);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        QNetworkReply *reply = mSession->put(request, file);
        // The request reads the file while it is being sent, so the file must live as long as the
        // reply and goes with it.
        file->setParent(reply);
        // With the worker as context, the callback is dropped if the worker is deleted first.
        QObject::connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
            reply->deleteLater();
            QString why;
            const bool ok = SolvaneWifiWebDavTransferManager::deviceAccepted(reply, &why);
            done(ok, why);
        });
    }

    SolvaneWifiWebDavTransferManager *mOwner;
    std::deque<Task> mTasks;
    // True from the start of an upload, its checksum file included, until finishOne; this is what
    // keeps uploads one at a time.
    bool mBusy = false;
    bool mAbandoned = false;
    std::unique_ptr<QNetworkAccessManager> mSession;
    int mTransfersInSession = 0;
};

SolvaneWifiWebDavTransferManager::SolvaneWifiWebDavTransferManager(HVBackupProgressLogger &logger) : mLogger(logger) {}

SolvaneWifiWebDavTransferManager::~SolvaneWifiWebDavTransferManager()
{
    if (!mThread)
        return;
    // Ends the event loop after the event in hand; a transfer still on its way is not waited for.
    mThread->quit();
    if (QThread::currentThread() == mThread.get()) {
        // Released from its own completion (the operation ended there): the
        // thread cannot wait for itself, it ends once this call returns.
        mWorker->abandon();
        // Destroying a QThread that still runs aborts the process, so ownership leaves the smart
        // pointer and the finished signal deletes the object.
        QThread *thread = mThread.release();
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        return;
    }
    // The worker uses the manager's fields through a plain pointer, so its thread must end before
    // they go.
    mThread->wait();
}

void SolvaneWifiWebDavTransferManager::setMainManager(SolvaneEngineOperationManagerProtocol *manager,
                                                      std::function<void()> transferCompleted)
{
    mMainManager = manager;
    mTransferCompleted = std::move(transferCompleted);
}

bool SolvaneWifiWebDavTransferManager::initialize(const Setup &setup, QString *error)
{
    mSetup = setup;
    if (mSetup.urlTemplate.isEmpty())
        mSetup.urlTemplate = HVLocalizedString(QStringLiteral("SolvaneWifiWebdavURL"));
    // User and password are replaced as a pair: a password given without a user is not kept.
    if (mSetup.deviceUser.isEmpty()) {
        mSetup.deviceUser = HVLocalizedString(QStringLiteral("WifiDeviceSMBUserName"));
        mSetup.devicePassword = HVLocalizedString(QStringLiteral("WifiDeviceSMBPassword"));
    }
    // Without a name in the setup it comes from the main manager's user, so setMainManager must be
    // called before this.
    if (!mSetup.userName.isEmpty())
        mUserName = mSetup.userName;
    else if (const SolvaneUserData *user = userObject())
        mUserName = user->userName();
    const QString parent = Paths::standardize(mSetup.userFolder + QStringLiteral("/TempWifdEverizLocation"));
    mTempDestination = Paths::standardize(parent + QLatin1Char('/') + mSetup.destinationName);
    // Whatever an earlier run left goes; the folder is made afresh.
    QString why;
    // The thread and worker are made only after both folder steps succeed.
    if (!SafeFs::removeTree(mSetup.userFolder, mTempDestination, &why)) {
        if (error)
            *error = why;
        return false;
    }
    SafeFs::FolderOptions options;
    // Only the owner may enter the folder. It is the same user whose files openUsersFile accepts.
    options.mode = 0700;
    if (mSetup.owner) {
        options.owner = mSetup.owner->first;
        options.group = mSetup.owner->second;
    }
    if (!SafeFs::makeFolders(mSetup.userFolder, mTempDestination, options, &why).valid()) {
        if (error)
            *error = why;
        return false;
    }
    mThread = std::make_unique<QThread>();
    mThread->setObjectName(QStringLiteral("wifiLessThan3MBTransferQueue"));
    // Made without a parent, because an object with one cannot move to another thread. The
    // finished signal deletes it.
    mWorker = new SolvaneWifiWebDavWorker(this);
    mWorker->moveToThread(mThread.get());
    QObject::connect(mThread.get(), &QThread::finished, mWorker, &QObject::deleteLater);
    mThread->start();
    return true;
}

bool SolvaneWifiWebDavTransferManager::wifiDefaultAuthentication(const QString &userName, const QString &password)
{
    // put reads these for each request, so they count from the next one on. initialize replaces
    // the whole setup, so a login set before it is lost.
    mSetup.deviceUser = userName;
    mSetup.devicePassword = password;
    return true;
}

QNetworkRequest SolvaneWifiWebDavTransferManager::deviceRequest(const QString &address, const QString &user,
                                                                const QString &password, int timeoutMs)
{
    QNetworkRequest request{QUrl(address, QUrl::StrictMode)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // A stalled transfer ends with an error, so its finished signal still comes and the queue
    // moves on.
    request.setTransferTimeout(timeoutMs);
    // Sent with the first request instead of after a challenge, which would mean sending the
    // file's body again.
    if (!user.isEmpty())
        request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    return request;
}

bool SolvaneWifiWebDavTransferManager::deviceAccepted(const QNetworkReply *reply, QString *why)
{
    // The status is 0 when no HTTP answer came; the network's own error text is then the reason.
    // An answer such as 507 gives "the device answered 507".
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
        return true;
    if (why)
        *why = reply->error() != QNetworkReply::NoError && status == 0
                   ? reply->errorString()
                   : QStringLiteral("the device answered %1").arg(status);
    return false;
}

QString SolvaneWifiWebDavTransferManager::deviceAddress(const QString &urlTemplate, const QString &user,
                                                        const QString &localPath)
{
    // The user and the path's last three parts fill the placeholders in order. For user ann and
    // /u/set/12/ab, "h/%@/%@/%@/%@" becomes "h/ann/set/12/ab". Parts that a short path lacks are
    // empty, and a fifth placeholder is copied as it stands.
    const QStringList parts = localPath.split(QLatin1Char('/'));
    const QString values[4] = {user, parts.value(parts.size() - 3), parts.value(parts.size() - 2), parts.value(parts.size() - 1)};
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < urlTemplate.size(); ++i) {
        if (urlTemplate.mid(i, 2) == QLatin1String("%@") && next < 4) {
            // Encoding also covers slashes, so each value stays one segment of the address.
            out += QString::fromLatin1(QUrl::toPercentEncoding(values[next++]));
            ++i;
        } else {
            out += urlTemplate.at(i);
        }
    }
    return out;
}

void SolvaneWifiWebDavTransferManager::engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                                                          const SolvaneEngineDetails &details)
{
    // Counted before the task is posted; otherwise the worker could finish the file while the
    // count still leaves it out.
    ++mConsidered;
    if (!mWorker)
        return;
    QPointer<SolvaneWifiWebDavWorker> worker(mWorker);
    QMetaObject::invokeMethod(mWorker, [worker, progress, details] {
        if (worker)
            worker->post({SolvaneWifiWebDavWorker::Task::Upload, progress, details});
    });
}

void SolvaneWifiWebDavTransferManager::engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                                                       const SolvaneEngineDetails &details)
{
    // Errors skip the queue, so one can reach the main manager before files handed over earlier.
    // They leave the transfer's counts alone.
    QMutexLocker lock(&mManagerLock);
    if (mMainManager)
        mMainManager->engineDidReceiveErrorForFileData(error, details);
}

void SolvaneWifiWebDavTransferManager::engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &details)
{
    if (!mWorker)
        return;
    QPointer<SolvaneWifiWebDavWorker> worker(mWorker);
    QMetaObject::invokeMethod(mWorker, [worker, details] {
        if (worker)
            worker->post({SolvaneWifiWebDavWorker::Task::EngineCompleted, {}, details});
    });
}

const SolvaneUserData *SolvaneWifiWebDavTransferManager::userObject() const
{
    return mMainManager ? mMainManager->userObject() : nullptr;
}

bool SolvaneWifiWebDavTransferManager::didCompleteTransfer() const
{
    // With 5 files considered, 4 completed and 1 failed make it true.
    return mFailed + mCompleted == mConsidered;
}

void SolvaneWifiWebDavTransferManager::stopTransferOperation()
{
    // The flag comes first, so uploads queued ahead of the completion are skipped. An upload
    // already being sent is not aborted, and the completion waits for it.
    mShouldStopTransfer = true;
    completeTransferProcess();
}

void SolvaneWifiWebDavTransferManager::completeTransferProcess()
{
    // Without a worker the callback runs on the caller's thread, otherwise on the worker's.
    if (!mWorker) {
        if (mTransferCompleted)
            mTransferCompleted();
        return;
    }
    QPointer<SolvaneWifiWebDavWorker> worker(mWorker);
    QMetaObject::invokeMethod(mWorker, [worker] {
        if (worker)
            worker->post({SolvaneWifiWebDavWorker::Task::Completion, {}, {}});
    });
}

void SolvaneWifiWebDavTransferManager::trace(const QString &line) const
{
    mLogger.logInteractiveTrace(line, true);
}
