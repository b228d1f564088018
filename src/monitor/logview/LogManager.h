#pragma once
// LogManager: the day-log store behind the log viewer. It reads the day
// files of the daemon (one folder, "<MM-dd-yyyy>[_cdp|_sync].xml") for a
// period or for every date, keeps the lists of past days in a cache (today's
// files, which the daemon still extends, are read again at every request),
// deletes single records with their session-log files, and once converts the
// old plain-text session logs into day files.
//
// Parsing (LogParseOperation) runs on the store's own worker thread, one file
// at a time; results come back on the owner's thread. A store that has been
// replaced or destroyed delivers nothing: every delivery carries the store's
// generation, and queued parses of a destroyed store are dropped.
#include "logs/LogNode.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace monitor {

class LogParseOperation {
public:
    // The records of a day file's bytes, duplicates (same optype and
    // datetime) dropped; nothing at all when the bytes are not a day file.
    // A relative logfile is taken below home; an absolute one as it stands.
    // The duration is shown as its writer stored it ("--:--:--" when it
    // could not give one).
    static std::optional<QList<LogNode>> parse(const QByteArray &bytes, const QString &home);
};

class LogManager : public QObject {
    Q_OBJECT
public:
    // folder: the day-log folder; sessionRoot: the session-log folder, the
    // only place below which the store removes a record's files.
    LogManager(const QString &folder, const QString &sessionRoot, quint64 generation, QObject *parent = nullptr);
    ~LogManager() override;

    QString folder() const { return mLogDumpPath; }
    quint64 generation() const { return mGeneration; }

    // Every day from the first date through the last, ascending.
    void fetchLogsFrom(const QDate &from, const QDate &to);
    // Every date that has a day file.
    void fetchAllLogs();
    // The day files of one date ("MM-dd-yyyy").
    void parseXmlFile(const QString &date);
    // Called by the viewer with each delivered list; fresh lists replace
    // the cache entry of their day key, replayed ones are not stored again.
    void addToLogCache(const QString &dayKey, const QList<LogNode> &records, bool fresh);
    bool hasCached(const QString &dayKey) const { return mLogData.contains(dayKey); }

    // Removes the record (optype, datetime, logfile) from the day file of
    // dayKey, re-read under its lock, and its session-log files. Returns
    // false when the day is not cached (nothing deleted).
    bool deleteNode(const LogNode &node, const QString &dayKey);

    // The one-time conversion of old plain-text logs from the operation
    // folders beside the day-log folder; returns the number of records made.
    int createOldLogs(const QDate &today);
    QList<LogNode> createNodesForDate(const QString &date);
    static QString getOptypeForOperationName(const QString &name);
    static QString getLogDate(const QString &fileName);

    // How many day files were read from disk (the cache is proven by it).
    int filesRead() const { return mFilesRead; }
    bool isIdle() const { return mOutstanding == 0; }
    // Waits until the queued parses are done (shutdown and tests).
    void waitForParses() { mQueue.waitForDone(); }

    // Delivery of one day list (generation, records, whether freshly parsed).
    std::function<void(quint64, const QList<LogNode> &, bool)> onParsed;
    std::function<void()> onRecordDeleted;
    // Once every parse queued so far has delivered (or found nothing),
    // after notifyWhenIdle(): the request is complete.
    std::function<void()> onIdle;
    void notifyWhenIdle();

private:
    void deliver(const QList<LogNode> &records, bool fresh);
    // Removes a record's file only when it lies inside the session-log
    // folder, reached without a link.
    bool removeSessionFile(const QString &path) const;

    QString mLogDumpPath;
    QString mSessionRoot;
    QString mHome;
    quint64 mGeneration;
    QThreadPool mQueue;
    std::shared_ptr<std::atomic<bool>> mCancelled;
    QHash<QString, QList<LogNode>> mLogData;
    int mFilesRead = 0;
    int mOutstanding = 0;
    bool mIdleWanted = false;
    void parseDone();
};

} // namespace monitor
