#pragma once
// RSyncDeleteController: deletes server files and folders of a classic
// account through its delete script, in batches: at most 25 paths a batch
// (the first 24 when 26 or more are waiting), and a body that stays under
// 8,000 characters. Each reply's "unlink"/"rmdir" lines take their paths off
// the set; the next batch follows until the set is empty.
//
// A path with ";" or one of "", ".", "..", "./", "././", "./." is never sent,
// nor one too long for any body: such entries are reported failed
// (deleteDidFailForPaths) and dropped, so the operation always ends. Every
// form value is percent-encoded.
#include "net/ScriptURLConnection.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class RSyncDeleteController : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    static constexpr int kBatch = 25;
    static constexpr int kBodyLimit = 8000;

    struct Delegate {
        std::function<void()> deleteDidStart;
        // The {"FilePath", "FileType"} entries of one reply.
        std::function<void(const QVariantList &)> deleteDidReceiveData;
        std::function<void()> deleteDidFinishSuccessfully;
        std::function<void(const QString &)> deleteDidFailWithError;
        std::function<void(const QStringList &)> deleteDidFailForPaths;
        // The signed-in account is an older web-server account.
        std::function<bool()> isW2Account;
    };

    explicit RSyncDeleteController(QObject *parent = nullptr);
    ~RSyncDeleteController() override;
    void setDelegate(const Delegate &delegate) { mDelegate = delegate; }

    // Starts deleting (a set in progress is kept; the argument is then ignored).
    void startDelete(const QStringList &paths);
    void addItemToDeleteSet(const QString &path) { mDeleteSet << path; }
    QStringList DeleteSet() const { return mDeleteSet; }
    bool isRunning() const { return mRunning; }
    void setRunningState(bool on) { mRunning = on; }

    static bool canDeleteFile(const QString &path);
    // The body of the next batch for the set, and how many entries it took
    // (sent or dropped); dropped entries go to refused.
    static QByteArray batchBody(const QString &user, const QString &password, QStringList &set, QStringList *refused);

private:
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;
    void end();

    Delegate mDelegate;
    QStringList mDeleteSet;
    bool mHasSet = false;
    bool mRunning = false;
    bool isErrorOccurred = false;
    QStringList mRefused;
    std::unique_ptr<ScriptURLConnection> mConnection;
};
