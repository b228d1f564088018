#pragma once
// OlderDedupLinks: the deduplicating side of an online backup on the older
// job path. Each file of the set is sorted before it is listed:
//   - its path already holds this content in the account: nothing to do,
//     it counts as already present;
//   - the account (or an earlier file of this run) already holds the
//     content elsewhere: the file becomes a link to that copy;
//   - otherwise it goes up, and its content is the one later copies link to.
// So each distinct content is sent once. What the account holds comes from
// its account database (checksum per stored path), which this class keeps
// current after a successful run.
//
// After the uploads the link list runs through the utility's link command.
// The run is bounded (linkRunLimitMs); a stop kills it. A run that fails,
// times out or leaves a line unlinked fails the backup with a reason: a
// link not made would otherwise be a file silently missing from the
// account.
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class SVServerDatabaseController;
namespace Timing {
class Timer;
}

class OlderDedupLinks : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kLinkRunLimitMs = 30 * 60 * 1000;

    struct Setup {
        QString executable;
        QString operationBase; // a root-owned folder; the run's folder is made in it
        QString passwordFile, privateKeyFile; // paths of 0600 secret files
        QString port;                          // the number
        QString deviceId;
        QString user, server;
        // The folder the uploads went to ("/" and the computer's name): the
        // link run names its files below it as the uploads did.
        QString destination;
        qint64 linkRunLimitMs = kLinkRunLimitMs;
    };

    struct Outcome {
        bool ok = true;
        bool cancelled = false;
        QString reason; // why the links were not made
    };

    OlderDedupLinks(Setup setup, std::shared_ptr<SVServerDatabaseController> account, QObject *parent = nullptr);
    ~OlderDedupLinks() override;

    // Reads what the account holds. False when its database cannot be
    // opened: the backup then sends every file as it is.
    bool load();
    // Sorts one file: true when it goes up.
    bool admit(const QString &path, qint64 size);

    qint64 linkCount() const { return mLinkLines.size(); }
    qint64 inSyncCount() const { return mInSync; }
    qint64 linkedCount() const { return mLinked; }
    QStringList linkLines() const { return mLinkLines; }
    bool isRunning() const { return mProcess != nullptr; }

    // After the uploads succeeded: they enter the account database, then
    // the links are made; finished() comes once (at once when there is no
    // link to make).
    void run();
    void cancel();

signals:
    void finished(const OlderDedupLinks::Outcome &outcome);

private:
    struct Upload {
        QString path;
        QString checksum;
        qint64 size = 0;
    };
    void end(const Outcome &outcome);
    void processEnded(int exitCode, bool crashed);
    void recordInAccount(const QList<Upload> &files, bool links);
    QStringList arguments(const QString &list, const QString &out, const QString &err) const;

    Setup mSetup;
    std::shared_ptr<SVServerDatabaseController> mAccount;
    QHash<QString, QString> mHeldAt;    // stored path -> checksum of its content
    QHash<QString, QString> mContentAt; // checksum -> a stored (or uploading) path
    QList<Upload> mUploads;
    QList<Upload> mLinkFiles;
    QStringList mLinkLines;
    qint64 mInSync = 0;
    qint64 mLinked = 0;
    QString mFolder;
    QProcess *mProcess = nullptr;
    Timing::Timer *mLimit = nullptr;
    bool mEnded = false;
    bool mCancelled = false;
    bool mTimedOut = false;
};
