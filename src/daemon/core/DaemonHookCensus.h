#pragma once
// DaemonHookCensus: every hook the real daemon needs, in one list, with who
// installs it and whether it is installed now. A lower folder reaches the
// daemon through interfaces and function members that the controller
// installs (InstalledInterface objects, their virtuals, std::function
// members and setters); one left at its default does nothing, and a test's
// fake would hide that. So the daemon checks them all once start-up has
// finished and traces each one left uninstalled ("Hook not installed:
// <name>"), or one line saying that all are.
//
// How each hook is seen:
// - an interface object: installed() is not null;
// - a virtual with a default body, in an installed object: the object's
//   own function for that member is not the default's (compared through
//   GCC's bound member-function extraction, the compiler this project
//   builds with);
// - a virtual with a default body, in a class the daemon uses for every
//   object of that kind: the class declares its own override (checked
//   when this file is compiled);
// - a std::function member or setter: it is set;
// - an object held where the census cannot reach it: its installer shows
//   it here (watchSchedulerOperations);
// - a channel action: the dispatcher holds one for the message type
//   ("ChannelAction::<type>", every type DaemonComposition installs).
// A new hook of that kind goes into this list with its installer.
#include <QList>
#include <QString>
#include <QStringList>

class SchedulerOperations;
class SolvaneDaemonController;
struct DaemonCoreContext;

class DaemonHookCensus {
public:
    struct Hook {
        QString name;      // "Interface::member" or the setter's name
        QString installer; // where the real daemon installs it
        bool installed = false;
    };

    // The hooks of the running daemon as they stand now: those of the
    // context's services, and the channel's of controller (none when null).
    static QList<Hook> survey(const DaemonCoreContext &context, SolvaneDaemonController *controller);
    // The names of those not installed.
    static QStringList missing(const DaemonCoreContext &context, SolvaneDaemonController *controller);
    // Traces "Hook not installed: <name> (installed by <installer>)" for
    // each hook not installed, or "All daemon hooks are installed (<n>)";
    // then "Channel actions: <j> of <m> installed" (the "ChannelAction::"
    // entries: every message type whose action the composition installs)
    // and "Hook census: <k> of <n> installed".
    static void trace(SolvaneDaemonController *controller);
    // Traces the census once the controller's start-up has finished and
    // every installer that waits for that end has run.
    static void traceAfterStartup(SolvaneDaemonController *controller);

    // The scheduler keeps its operations object to itself: its installer
    // shows it here, and the census then checks its members as it does
    // those of the installed interfaces (in the context's scheduler link).
    // Not owned; it must outlive the daemon's start-up.
    static void watchSchedulerOperations(const DaemonCoreContext &context, SchedulerOperations *operations);
};
