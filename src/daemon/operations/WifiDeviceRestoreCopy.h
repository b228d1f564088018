#pragma once
// WifiDeviceRestoreCopy: the small files of a restore from the Wi-Fi
// storage device, fetched from its WebDAV service into a local temporary
// restore folder, from where the restore's own run takes them.
//
// Each name is "<computer>/<folder id>/<stored name>" below the account's
// device folder; it is fetched with one GET (the address from the
// "SolvaneWifiWebdavURL" template, the device's credentials in an
// Authorization header, no proxy), its checksum file first when the share
// shows one ("<share folder>/<name>_.chk"), one request at a time. A file
// arrives only on a 2xx answer within the time-out; it is written
// atomically to "<restore folder>/<name>" with the modification time of its
// copy on the share. Any other answer, a transport error or the time-out
// fails that file (fileFailed) and the copies go on: the run never waits
// for an answer that does not come.
//
// The names of arrived files are handed on in groups (namesReady): once a
// group holds batchSize names, and the rest when the copies are finished.
// done() follows once, after finishCopying (or stop) and the last answer.
//
// Lives on the thread that made it (its event loop carries the requests).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <sys/types.h>

class HVBackupProgressLogger;
class QNetworkAccessManager;
class QNetworkReply;

class WifiDeviceRestoreCopy : public QObject {
    Q_OBJECT
public:
    // The largest answer taken for one file.
    static constexpr qint64 kLargestAnswer = 16 * 1024 * 1024;

    struct Setup {
        QString userName;     // account user name, the device folder's
        QString urlTemplate;  // "SolvaneWifiWebdavURL" when empty
        QString deviceUser, devicePassword; // the settings' when user is empty
        QString shareFolder;  // the account's device folder as the share's mount shows it
        QString tempBase;     // root's folder the restore folder lies below
        QString restoreFolder;
        std::optional<uid_t> owner; // of the written files
        int timeoutMs = 60000;
        int batchSize = 1500;
    };

    // logger: where a file that could not be copied or written is traced.
    WifiDeviceRestoreCopy(const Setup &setup, HVBackupProgressLogger &logger, QObject *parent = nullptr);
    ~WifiDeviceRestoreCopy() override;

    // Makes the restore folder (0700); false with a reason.
    bool prepare(QString *error);

    // Queues one name.
    void copy(const QString &name);
    // No more names will come.
    void finishCopying();
    // Drops the queued names and the request on its way (they fail).
    void stop();

    qint64 copiedCount() const { return mCopied; }
    qint64 failedCount() const { return mFailed; }
    bool isDone() const { return mDone; }

signals:
    void namesReady(const QStringList &names);
    void fileFailed(const QString &name, const QString &why);
    void done();

private:
    void next();
    void fetch(const QString &name, bool checksum);
    void answered(const QString &name, bool checksum, bool ok, const QByteArray &data, const QString &why);
    bool store(const QString &name, const QByteArray &data, QString *why) const;
    void fail(const QString &name, const QString &why);
    void handOn(bool all);
    void checkDone();

    void trace(const QString &text) const;

    Setup mSetup;
    HVBackupProgressLogger &mLogger;
    std::unique_ptr<QNetworkAccessManager> mSession;
    std::deque<QString> mQueue;
    QPointer<QNetworkReply> mCurrent;
    QStringList mArrived;
    bool mBusy = false;
    bool mFinished = false;
    bool mStopped = false;
    bool mDone = false;
    qint64 mCopied = 0, mFailed = 0;
};
