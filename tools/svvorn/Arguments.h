#pragma once
// The command line of the storage-service utility stand-in: the argument
// file of "--utf8-cmd=", the options it accepts, and the remote operand
// "user@server::home/<path>".
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace Svvorn {

// The arguments after the program name, with "--utf8-cmd=FILE" replaced by
// the lines of FILE. Callers hand the utility's own path as a first
// argument in some run forms; a first argument naming an executable file is
// dropped. Returns nothing and sets *error on a usage fault (an argument
// file that cannot be read, or other arguments beside it).
std::optional<QStringList> expandArguments(const QStringList &raw, QString *error);

struct Invocation {
    QSet<QString> flags;           // "--relative", "-v", ...
    QHash<QString, QString> values; // "--o" -> path; the last one given wins
    QStringList positionals;       // operands in order (local paths, the remote)
    QStringList arguments;         // everything, as expanded

    bool has(const QString &flag) const { return flags.contains(flag); }
    // The value of a valued option, or a null text when it was not given.
    QString value(const QString &option) const { return values.value(option); }
    bool hasValue(const QString &option) const { return values.contains(option); }
};

// Sorts the arguments into flags, valued options and operands. An unknown
// option, a flag with a value or a valued option without one is a usage
// fault: the first such is described in *error, and the rest is still
// parsed so that "--o" and "--e" can take the error text.
Invocation parseArguments(const QStringList &arguments, QString *error);

// The remote operand: "user@server::module<path>".
struct RemoteTarget {
    QString user;
    QString server;
    QString module;
    // Relative to the module, "/"-separated, without empty or "." parts and
    // without leading or trailing "/"; "" for the module's top.
    QString path;
};

// Splits and normalises an operand ("home//a/./b/" gives path "a/b"). A
// ".." component, an unsafe user or server name or a missing "::" yields
// nothing with *error set.
std::optional<RemoteTarget> parseRemote(const QString &operand, QString *error);

// True for an operand that names the remote side.
bool isRemoteOperand(const QString &operand);

// A "/"-separated path made canonical the same way as a remote path; a
// ".." component yields nothing.
std::optional<QString> normalisePath(const QString &path);

// The arguments as they may be written to a log: the values of
// "--password-file=", "--pvt-key=" and "--proxy-password-file=" are kept only when they name an
// existing file (they are meant to be paths; anything else could be the
// secret itself), a proxy password and the text of "--string-encode="
// are masked.
QStringList maskedArguments(const QStringList &arguments);

} // namespace Svvorn
