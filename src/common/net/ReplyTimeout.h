#pragma once
// A time limit on a network reply: the reply is aborted (it then finishes
// with OperationCanceledError) when it is still running after ms on the
// timing layer's clock.
#include "platform/Timing.h"

#include <QNetworkReply>
#include <QPointer>

inline void abortReplyAfter(QNetworkReply *reply, qint64 ms)
{
    QPointer<QNetworkReply> guard(reply);
    Timing::singleShot(ms, reply, [guard] {
        if (guard && guard->isRunning())
            guard->abort();
    });
}
