#pragma once
// Classic (rsync-protocol) accounts. Their command lines name the rsync
// daemon's module "havrel" ("user@host::havrel/<folder>") with the port of
// the daemon (or of the local TLS tunnel in front of it) and carry rsync's
// own transfer options besides the utility's private ones. The stand-in
// runs Debian's rsync against that daemon: the private options are kept
// out of rsync's command line, the password goes to rsync as the path of
// its 0600 file, never as text, and what rsync reports becomes the record
// and error lines the callers read.
#include "Arguments.h"
#include "ClassicRecords.h"
#include "Output.h"

#include <QString>
#include <QStringList>

namespace Svvorn {

// A run in the classic form: rsync's transfer options and an operand in the
// "havrel" module.
bool isClassicInvocation(const Invocation &invocation);

// A listing: the only operand a folder of the module, whose entries the
// run reports (a search of what the account holds).
bool isClassicListing(const Invocation &invocation);

// The rsync command line for the invocation (after the program), or
// nothing with *error set when an operand is missing.
std::optional<QStringList> classicRsyncArguments(const Invocation &invocation, QString *error);

int runClassic(const Invocation &invocation, Streams &streams);

} // namespace Svvorn
