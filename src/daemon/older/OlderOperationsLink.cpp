#include "older/OlderOperationsLink.h"

#include <QtGlobal>

OlderOperationsLink &OlderOperationsLink::link()
{
    OlderOperationsLink *installed = OlderOperationsLink::installed();
    // The composition installs it before the channel takes any job; a job
    // that runs without it is a wiring fault, not a state to carry on in.
    if (!installed)
        qFatal("The older job path ran before its operations link was installed");
    return *installed;
}
