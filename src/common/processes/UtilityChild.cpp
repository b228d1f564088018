#include "processes/UtilityChild.h"

#include <QProcess>

namespace UtilityChild {

void killAndDelete(QProcess *&process, const QObject *receiver)
{
    if (!process)
        return;
    QObject::disconnect(process, nullptr, receiver, nullptr);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(-1);
    }
    delete process;
    process = nullptr;
}

void replaceIdle(QProcess *&process, QProcess *task, bool busy, QObject *owner)
{
    if (busy) {
        delete task;
        return;
    }
    delete process;
    process = task;
    if (process)
        process->setParent(owner);
}

} // namespace UtilityChild

