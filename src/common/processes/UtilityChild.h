#pragma once
// The process object of a runner's child, handed over from outside and
// ended when the runner itself goes away.
class QObject;
class QProcess;

namespace UtilityChild {

// Cuts the process object's connections to receiver, kills the child when
// it still runs and waits for it, then deletes the object and nulls the
// pointer. The connections go first: the exit the kill causes must not
// reach a runner that is being destroyed, and the wait leaves no child
// behind that nobody reaps.
void killAndDelete(QProcess *&process, const QObject *receiver);

// Puts task in the place of an idle runner's process object, owned by
// owner from now on. A busy runner keeps the object its run uses, and task
// is deleted: it was handed over either way.
void replaceIdle(QProcess *&process, QProcess *task, bool busy, QObject *owner);

} // namespace UtilityChild
