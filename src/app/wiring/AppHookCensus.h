#pragma once
// AppHookCensus: every hook the real application needs, with who installs
// it and whether it is installed once the composition is done. A tab
// reaches the shell through hook interfaces and function members that the
// composition installs; one left at its default does nothing, and a test's
// fake would hide that. So the program checks them all once compose() has
// tied everything and traces each one left uninstalled ("Hook not
// installed: <name> (installed by <installer>)"), or one line saying that
// all are.
//
// How each hook is seen:
// - an interface object: the tab holds the composition's object;
// - a do-nothing default of an interface: the shell's class declares its
//   own (checked when the census is compiled);
// - a function member: it is set.
// A new hook goes into this list with its wiring function.
#include <QList>
#include <QString>
#include <QStringList>

struct AppComposition;

class AppHookCensus {
public:
    struct Hook {
        QString name;      // "Interface::member" or "Owner::function"
        QString installer; // the wiring function (or class) that installs it
        bool installed = false;
    };

    // The hooks of the composition as they stand now.
    static QList<Hook> survey(AppComposition &c);
    // The names of those not installed.
    static QStringList missing(AppComposition &c);
    // Do-nothing defaults a tab calls for which the shell has no answer
    // yet: traced as such ("Hook without an installer: <name>"), apart
    // from the census.
    static QStringList open();
    // Traces "Hook not installed: <name> (installed by <installer>)" for
    // each hook not installed, or "All application hooks are installed
    // (<n>)"; then "Hook census: <k> of <n> installed".
    static void trace(AppComposition &c);
};
