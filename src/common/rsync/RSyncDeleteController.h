#pragma once
// RSyncDeleteController deletes server files and folders of a classic
// account through the account's delete script, in requests of at most 25
// paths (24 while more than 25 remain) whose form text stays under 8,000
// characters. Each reply names the paths the server removed ("unlink ..."
// for files, "rmdir ..." for folders, the path after "/<user name>"); they
// leave the delete set and go to the delegate, and the next request takes
// what is left.
//
// Paths are written for the script with "+" as "plus_encode_mac" and "&" as
// "and_encode_mac", then escaped. The user name and password are escaped as
// form values too, so that a password holding "&" or "=" cannot add fields.
// A path holding ";" and the dot paths ("", ".", "..", "./", "././", "./.")
// are never sent.
//
// How a run ends:
//   - success when every path offered has been confirmed;
//   - "Unable to perform the delete operation." when the server answers
//     "Invalid path." with paths left, when a reply confirms none of the
//     paths it was sent (the same request would be sent for ever), or when
//     paths that may never be sent are all that is left (they are listed
//     to the trace, not reported deleted);
//   - the connection's failure reason when the script cannot be reached.
// A run that failed leaves the controller idle, so the next startDelete()
// works on its own list.
//
// Threads: the controller lives on the thread that starts it, whose event
// loop must run; the delegate is called on that thread.
#include "net/ScriptURLConnection.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class RSyncDeleteController;

class RSyncDeleteControllerDelegate {
public:
    virtual ~RSyncDeleteControllerDelegate() = default;
    virtual void deleteDidStart(RSyncDeleteController *controller) { (void)controller; }
    // The paths one reply confirmed: {"FilePath": the server path as echoed,
    // beginning with "/", "FileType": "File" or "Folder"}.
    virtual void deleteDidReceiveData(const QList<QVariantMap> &entries) { (void)entries; }
    virtual void deleteDidFinishSuccessfully(RSyncDeleteController *controller) { (void)controller; }
    virtual void deleteDidFailWithError(const QString &error, RSyncDeleteController *controller) = 0;
    // Older web-server accounts use the short form of the script.
    virtual bool isW2Account() const { return false; }
};

// A delegate made of functions, any of which may be empty (for callers
// that keep no delegate object of their own).
struct RSyncDeleteCallbacks : RSyncDeleteControllerDelegate {
    std::function<void()> started;
    std::function<void(const QList<QVariantMap> &)> received;
    std::function<void()> finished;
    std::function<void(const QString &)> failed;

    void deleteDidStart(RSyncDeleteController *) override
    {
        if (started)
            started();
    }
    void deleteDidReceiveData(const QList<QVariantMap> &entries) override
    {
        if (received)
            received(entries);
    }
    void deleteDidFinishSuccessfully(RSyncDeleteController *) override
    {
        if (finished)
            finished();
    }
    void deleteDidFailWithError(const QString &error, RSyncDeleteController *) override
    {
        if (failed)
            failed(error);
    }
};

class RSyncDeleteController : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    static constexpr int kMaxPaths = 25;
    static constexpr int kBodyLimit = 8000;

    explicit RSyncDeleteController(QObject *parent = nullptr);
    ~RSyncDeleteController() override;

    void setDelegate(RSyncDeleteControllerDelegate *delegate) { mDelegateObj = delegate; }
    bool isRunning() const { return mIsRunning; }
    void setRunningState(bool running) { mIsRunning = running; }

    // Starts a run over the paths; while a run holds paths, the argument is
    // ignored and the held set goes on.
    void startDelete(const QStringList &paths);
    void addItemToDeleteSet(const QString &path);
    QStringList DeleteSet() const { return mDeleteSet; }
    // Stops the running request; no callback follows, the set is released.
    void cancelDelete();

    // canDeleteFile: whether the script may receive the path.
    static bool canDeleteFile(const QString &path);
    // "+" and "&" in the script's spelling.
    static QString scriptPath(QString path);
    // The form body of the next request for the set: the user and the
    // first paths that fit; *offered gets those paths, *unsendable the
    // paths of the set's head that can never be sent.
    static QByteArray requestBody(const QString &user, const QString &password, const QStringList &set,
                                  QStringList *offered, QStringList *unsendable);
    // Parses a reply: the entries it confirms; the confirmed paths as the
    // set holds them go to *removed, *invalidPath tells an "Invalid path."
    // line.
    static QList<QVariantMap> parseReply(const QByteArray &reply, const QString &user, QStringList *removed,
                                         bool *invalidPath);
    // The application server of a web server ("web" -> "app").
    static QString applicationServer(const QString &webServer);

    // ScriptURLConnectionDelegate.
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

private:
    void sendNextBatch();
    void endWithFailure(const QString &reason);
    void release();

    RSyncDeleteControllerDelegate *mDelegateObj = nullptr;
    std::unique_ptr<ScriptURLConnection> mConnectionObj;
    bool mIsRunning = false;
    bool isErrorOccurred = false;
    bool mHoldsSet = false;
    bool mDroppedPaths = false;
    QStringList mDeleteSet;
    QStringList mOffered;
};
