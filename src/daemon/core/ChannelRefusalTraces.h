#pragma once
// How refused channel frames reach the daemon's trace: any local user can
// send frames that are refused, as fast as the channel takes them, and the
// trace keeps one rotated generation. So each uid's refusals are traced
// one by one only up to kTracedPerMinute in a minute; past that they are
// counted, and the count goes to the trace as one line a minute per uid.
// The other lines of the trace stay.
//
// Threads: any thread may trace through it; the minute's timer runs on the
// thread that first used it (the daemon's main thread).
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <optional>
#include <sys/types.h>

class HVBackupProgressLogger;

namespace Timing {
class Timer;
}

class ChannelRefusalTraces : public QObject {
    Q_OBJECT
public:
    // The first refusals of a uid in a minute that are traced one by one.
    static constexpr int kTracedPerMinute = 20;
    static constexpr qint64 kMinuteMs = 60 * 1000;

    explicit ChannelRefusalTraces(QObject *parent = nullptr);

    // The daemon's one instance, made on first use.
    static ChannelRefusalTraces &instance();

    // Traces line to logger when uid (nullopt: a peer whose uid is not
    // known) still has refusals to trace this minute; else counts it.
    // who names the uid in the count line ("uid 1000 (ann)").
    void trace(HVBackupProgressLogger *logger, std::optional<uid_t> uid, const QString &who, const QString &line);

    // The minute is over: a count line for every uid with refusals counted
    // and not traced, and every uid starts the next minute afresh.
    void endMinute();

private:
    struct Tally {
        int traced = 0;
        qint64 counted = 0;
        QString who;
        HVBackupProgressLogger *logger = nullptr;
    };
    QMutex mLock;
    // Keyed by uid; a peer without a uid under -1.
    QHash<qint64, Tally> mTallies;
    Timing::Timer *mTimer = nullptr;
};
