#pragma once
// When the storage-service utility fails for a passing reason, the runners
// run it again with a mended argument list. This is the one place that
// says which error texts count as such failures and how the list is mended;
// SolvaneProcessLib and SVCommandExcecuter both use it.
//
// Failures (compared ignoring case):
//   name lookup   "svvorn: getaddrinfo"
//   network       "Network is unreachable", "io timeout after",
//                 "Operation timed out", "Network is down"
//
// Argument lists end with the account's port argument followed by the
// target ("user@server::path"); in command-file mode the path of the
// command file follows them. A mended list talks to port 4437 and, after a
// failed lookup, names the server by its numeric address. A command is
// tried at most 4 times (3 retries).
//
// The three programs mend lists a little differently (Rules):
//   Daemon       the port argument before the target (else the first one
//                holding the account's port) becomes "--port=4437" for
//                both failures; a lookup failure also puts the address in
//                place of the name in the target (else the first argument
//                holding the name); when an earlier retry has already put
//                the address there, the list is run again as it is; without
//                a name, an address or such an argument the lookup retry is
//                not made, and a network retry is made only when a port
//                argument was found.
//   Application  a lookup failure changes only the name in the target (or
//                the first argument holding it); a network failure changes
//                the port argument before the target when it is the
//                account's, else the first argument holding the account's
//                port; when nothing can be changed the command runs again
//                unchanged.
//   Monitor      only the last argument (lookup, when it holds the name)
//                or the last but one (network, when it holds the account's
//                port) is changed; otherwise the command runs again
//                unchanged.
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>
#include <utility>

namespace UtilityRetry {

// Retries made after the first run, at most.
inline constexpr int kMaxRetries = 3;
// Whether another retry may follow the given number of retries made.
inline bool mayRetry(int retriesMade) { return retriesMade < kMaxRetries; }

// "--port=4437".
QString retryPortArgument();

bool isLookupFailure(const QString &errorText);
// Only the four network texts (not the lookup text).
bool isNetworkFailure(const QString &errorText);

enum class Failure { None, Lookup, Network };
// A lookup failure wins over a network failure in the same text.
Failure classify(const QString &errorText);

enum class Rules { Daemon, Application, Monitor };

struct Request {
    // The utility's own arguments (without its path).
    QStringList arguments;
    // The last argument is the path of the command file (command-file mode).
    bool commandFileLast = false;
    bool lookupFailure = false;
    bool networkFailure = false;
    // The storage server's name as the target carries it, and its address.
    QString serverName;
    QString serverIP;
    // The account's whole port argument ("--port=..."); empty matches nothing.
    QString accountPort;
};

struct Outcome {
    enum Kind {
        GiveUp,    // no retry: the failed attempt's results stand
        Patched,   // run again with arguments
        Unchanged, // run again with the same arguments
    };
    Kind kind = GiveUp;
    QStringList arguments;
};

Outcome patch(Rules rules, const Request &request);

// The index of the target: the last argument, or the last but one when the
// last names the command file; -1 when there is none.
int targetIndex(const QStringList &arguments, bool commandFileLast);
// The first argument that contains needle; -1 for none or an empty needle.
int indexOfFirstContaining(const QStringList &arguments, const QString &needle);

// Writes a command file: the arguments one per line (joined with "\n"),
// UTF-8, atomically, mode 0600, into an existing folder. An argument that
// holds a line break ("\n" or "\r") cannot be carried by such a file: then
// nothing is written, the function answers NO and *error says why. With
// an owner (root only) the file is that user's, for a utility that runs as
// that user. With a trusted base (the home the folder lies in) the file is
// written from there down without following a link.
bool writeArgumentFile(const QString &path, const QStringList &arguments, QString *error = nullptr,
                       std::optional<std::pair<uid_t, gid_t>> owner = std::nullopt,
                       const QString &trustedBase = QString());
// The first argument that a command file cannot carry; -1 when none.
int indexOfUnwritableArgument(const QStringList &arguments);

} // namespace UtilityRetry
