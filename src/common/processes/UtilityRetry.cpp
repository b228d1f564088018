#include "processes/UtilityRetry.h"

#include "platform/AtomicFile.h"

namespace UtilityRetry {

namespace {

const QString &lookupText()
{
    static const QString text = QStringLiteral("svvorn: getaddrinfo");
    return text;
}

const QStringList &networkTexts()
{
    static const QStringList texts = {
        QStringLiteral("Network is unreachable"),
        QStringLiteral("io timeout after"),
        QStringLiteral("Operation timed out"),
        QStringLiteral("Network is down"),
    };
    return texts;
}

// The port argument to change: the one before the target when it is a port
// argument, else the first one holding the account's port.
int daemonPortIndex(const QStringList &args, int target, const QString &accountPort)
{
    const int before = target - 1;
    if (before >= 0 && args.at(before).contains(QLatin1String("--port")))
        return before;
    return indexOfFirstContaining(args, accountPort);
}

// The argument that names the server: the target when it does, else the
// first one that does.
int serverIndex(const QStringList &args, int target, const QString &serverName)
{
    if (serverName.isEmpty())
        return -1;
    if (target >= 0 && args.at(target).contains(serverName))
        return target;
    return indexOfFirstContaining(args, serverName);
}

Outcome patched(QStringList args)
{
    return Outcome{Outcome::Patched, std::move(args)};
}

Outcome unchanged(const QStringList &args)
{
    return Outcome{Outcome::Unchanged, args};
}

Outcome daemonPatch(const Request &r)
{
    QStringList args = r.arguments;
    const int target = targetIndex(args, r.commandFileLast);
    const int port = daemonPortIndex(args, target, r.accountPort);
    if (port >= 0)
        args[port] = retryPortArgument();
    if (r.lookupFailure && !r.serverName.isEmpty() && !r.serverIP.isEmpty()) {
        const int server = serverIndex(args, target, r.serverName);
        if (server >= 0) {
            args[server].replace(r.serverName, r.serverIP);
            return patched(args);
        }
        // An earlier retry already put the address in place: the lookup
        // failed on something else, and the next retry runs as it is.
        if (serverIndex(args, target, r.serverIP) >= 0)
            return patched(args);
    }
    if (r.networkFailure && port >= 0)
        return patched(args);
    return Outcome{};
}

Outcome applicationPatch(const Request &r)
{
    QStringList args = r.arguments;
    const int target = targetIndex(args, r.commandFileLast);
    if (r.lookupFailure) {
        const int server = serverIndex(args, target, r.serverName);
        if (server < 0 || r.serverIP.isEmpty())
            return unchanged(r.arguments);
        args[server].replace(r.serverName, r.serverIP);
        return patched(args);
    }
    if (!r.networkFailure)
        return Outcome{};
    const int before = target - 1;
    if (before >= 0 && !r.accountPort.isEmpty() && args.at(before) == r.accountPort) {
        args[before] = retryPortArgument();
        return patched(args);
    }
    if (before >= 0 && args.at(before) == retryPortArgument())
        return unchanged(r.arguments);
    const int port = indexOfFirstContaining(args, r.accountPort);
    if (port < 0)
        return unchanged(r.arguments);
    args[port] = retryPortArgument();
    return patched(args);
}

Outcome monitorPatch(const Request &r)
{
    QStringList args = r.arguments;
    const int last = int(args.size()) - 1;
    if (r.lookupFailure) {
        if (last >= 0 && !r.serverName.isEmpty() && !r.serverIP.isEmpty() && args.at(last).contains(r.serverName)) {
            args[last].replace(r.serverName, r.serverIP);
            return patched(args);
        }
        return unchanged(r.arguments);
    }
    if (!r.networkFailure)
        return Outcome{};
    if (last >= 1 && !r.accountPort.isEmpty() && args.at(last - 1).contains(r.accountPort)) {
        args[last - 1] = retryPortArgument();
        return patched(args);
    }
    return unchanged(r.arguments);
}

} // namespace

QString retryPortArgument()
{
    return QStringLiteral("--port=4437");
}

bool isLookupFailure(const QString &errorText)
{
    return errorText.contains(lookupText(), Qt::CaseInsensitive);
}

bool isNetworkFailure(const QString &errorText)
{
    for (const QString &t : networkTexts()) {
        if (errorText.contains(t, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

Failure classify(const QString &errorText)
{
    if (isLookupFailure(errorText))
        return Failure::Lookup;
    if (isNetworkFailure(errorText))
        return Failure::Network;
    return Failure::None;
}

Outcome patch(Rules rules, const Request &request)
{
    switch (rules) {
    case Rules::Daemon:
        return daemonPatch(request);
    case Rules::Application:
        return applicationPatch(request);
    case Rules::Monitor:
        return monitorPatch(request);
    }
    return Outcome{};
}

int targetIndex(const QStringList &arguments, bool commandFileLast)
{
    return int(arguments.size()) - (commandFileLast ? 2 : 1);
}

int indexOfFirstContaining(const QStringList &arguments, const QString &needle)
{
    if (needle.isEmpty())
        return -1;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i).contains(needle))
            return i;
    }
    return -1;
}

int indexOfUnwritableArgument(const QStringList &arguments)
{
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i).contains(u'\n') || arguments.at(i).contains(u'\r'))
            return i;
    }
    return -1;
}

bool writeArgumentFile(const QString &path, const QStringList &arguments, QString *error,
                       std::optional<std::pair<uid_t, gid_t>> owner, const QString &trustedBase)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no path for the command file");
        return false;
    }
    const int bad = indexOfUnwritableArgument(arguments);
    if (bad >= 0) {
        if (error)
            *error = QStringLiteral("argument %1 holds a line break, which a command file cannot carry").arg(bad + 1);
        return false;
    }
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = trustedBase;
    if (owner) {
        options.owner = owner->first;
        options.group = owner->second;
    }
    QString why;
    if (!AtomicFile::write(path, arguments.join(u'\n').toUtf8(), options, &why)) {
        if (error)
            *error = QStringLiteral("cannot write the command file: %1").arg(why);
        return false;
    }
    return true;
}

} // namespace UtilityRetry
