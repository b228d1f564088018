#pragma once
// The one-second elapsed-time tick of a driver's run: from start() on,
// every second (on the timing layer) the seconds counted so far go to the
// tick function as the progress panel shows them ("hh:mm:ss"), until
// stop(). Both backup drivers own one.
#include "platform/Timing.h"

#include <QObject>
#include <QString>

#include <functional>

class ElapsedTimeTick : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kIntervalMs = 1000;

    explicit ElapsedTimeTick(QObject *parent = nullptr);

    // Restarts the count at 0.
    void start(std::function<void(const QString &)> tick);
    void stop();
    bool isActive() const { return mTimer.isActive(); }
    qint64 seconds() const { return mSeconds; }

    // Whole seconds as the panel shows them.
    static QString text(qint64 seconds);

private:
    Timing::Timer mTimer;
    qint64 mSeconds = 0;
    std::function<void(const QString &)> mTick;
};
