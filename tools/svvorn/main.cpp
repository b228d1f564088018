// svvorn-standin: a local stand-in for the storage service's transfer
// utility. It takes the command lines, list files and exchange files that
// the system gives the real utility, keeps the account's files in a local
// store folder, and writes the record and error lines the system reads.
#include "Arguments.h"
#include "Classic.h"
#include "Commands.h"
#include "Devices.h"
#include "Control.h"
#include "CreateChk.h"
#include "ExitCodes.h"
#include "Manage.h"
#include "Network.h"
#include "Output.h"
#include "Local.h"
#include "Portable.h"
#include "Store.h"
#include "StringEncode.h"

#include <QFile>
#include <QLocale>
#include <QStringList>

#include <csignal>

using namespace Svvorn;

namespace {

int usage(Streams &streams, const QString &detail)
{
    streams.err.writeLine(QStringLiteral("svvorn: %1").arg(detail));
    streams.err.writeLine(QStringLiteral("svvorn error: syntax or usage error (code %1)").arg(kExitUsage));
    return kExitUsage;
}

int runCommand(RunContext &context, const Selection &selection);

// The periodic cleanup of storage-service accounts deletes server paths
// named from the account's top ("::havrel/", the computer folder first).
bool deletesAtTheTop(const Selection &selection)
{
    return selection.itemOption == QLatin1String("--delete-items");
}

int run(const QStringList &argv)
{
    Streams streams;
    QString usageError;
    const std::optional<QStringList> arguments = expandArguments(argv, &usageError);
    // Without a usable argument file the raw arguments still name the
    // error file that the usage error goes to.
    const Invocation invocation = parseArguments(arguments.value_or(argv), &usageError);

    holdBeforeFiles(storeRoot(), invocation.arguments);
    QString openError;
    if ((invocation.hasValue(QStringLiteral("--e")) && !streams.err.openFile(invocation.value(QStringLiteral("--e")), &openError))
        || (invocation.hasValue(QStringLiteral("--o"))
            && !streams.out.openFile(invocation.value(QStringLiteral("--o")), &openError))
        || (invocation.hasValue(QStringLiteral("--errlog-from"))
            && !streams.err.openCopy(invocation.value(QStringLiteral("--errlog-from")), &openError))) {
        streams.err.writeLine(QStringLiteral("svvorn error: %1").arg(openError));
        return kExitFileIo;
    }

    const QString store = storeRoot();
    holdForLinkRuns(store, invocation.arguments);
    holdForRunsWith(store, invocation.arguments);
    logRun(store, argv, invocation.arguments);
    if (!usageError.isEmpty())
        return usage(streams, usageError);
    // Classic accounts: rsync against the account's rsync daemon.
    if (isClassicInvocation(invocation))
        return runClassic(invocation, streams);
    if (invocation.has(QStringLiteral("--create-chk"))) {
        streams.failuresToStandardError = true;
        if (const std::optional<int> unreachable = reachService(invocation, streams, store))
            return *unreachable;
        return runCreateChk(invocation, streams, store);
    }

    if (const std::optional<int> encoded = runStringEncode(invocation, streams))
        return *encoded;
    if (const std::optional<int> portable = runPortable(invocation, streams, store))
        return *portable;
    if (const std::optional<int> local = runLocal(invocation, streams, store)) {
        amendRunLog(store);
        return *local;
    }
    const Selection selection = selectCommand(invocation);
    if (!selection.notServed.isEmpty()) {
        streams.err.writeLine(QStringLiteral("svvorn error: %1 is not served by this stand-in").arg(selection.notServed));
        return kExitUnsupported;
    }
    if (!selection.usageError.isEmpty())
        return usage(streams, selection.usageError);

    QString problem;
    const std::optional<RemoteTarget> remote = parseRemote(selection.remote, &problem);
    if (!remote)
        return usage(streams, problem);
    // Renames and the periodic cleanup name the account's top as
    // "::havrel"; a search, as the service answers it, takes "home" alone.
    const bool renameTop = (selection.itemOption == QLatin1String("--rename2") || deletesAtTheTop(selection))
                           && remote->module == QLatin1String("havrel");
    if (remote->module != QLatin1String("home") && !renameTop) {
        streams.err.writeLine(QStringLiteral("@ERROR: Unknown module '%1'").arg(remote->module));
        return kExitUsage;
    }

    // Faults meant for the start come before the server is reached.
    if (const std::optional<Fault> fault = takeFault(store, invocation.arguments, 0)) {
        (fault->toOutput ? streams.out : streams.err).writeLine(fault->text);
        if (fault->fail)
            return fault->exitCode;
    }

    if (const std::optional<int> unreachable = reachService(invocation, streams, store))
        return *unreachable;
    const std::optional<Account> account = Account::open(store, *remote, &problem);
    if (!account) {
        streams.err.writeLine(problem);
        return problem.contains(QLatin1String("getaddrinfo")) ? kExitConnection : kExitAuthentication;
    }
    const QString refusal = checkCredentials(*account, invocation);
    if (!refusal.isNull()) {
        streams.err.writeLine(refusal);
        return kExitAuthentication;
    }

    RunContext context{invocation, streams, store, *remote, *account};
    const int status = runCommand(context, selection);
    handOverToAccountOwner(*account);
    amendRunLog(store);
    return status;
}

int runCommand(RunContext &context, const Selection &selection)
{
    switch (selection.command) {
    case Command::Listing:
        return runListing(context);
    case Command::Upload:
        return runUpload(context, selection.local);
    case Command::Restore:
        return runRestore(context, selection.local);
    case Command::Quota:
        return runQuota(context);
    case Command::TransferRate:
        return runTransferRate(context);
    case Command::DbType:
        return runDbType(context);
    case Command::Item:
        return runItemCommand(context, selection.itemOption);
    case Command::Search:
        return runSearch(context);
    case Command::FileIndexLast:
        return runFileIndexLast(context);
    case Command::IndexSearch:
        return runIndexSearch(context);
    case Command::DedupSearch:
        return runDedupSearch(context);
    case Command::CreateLink:
        return runCreateLink(context);
    case Command::DedupCheck:
        return runDedupCheck(context);
    case Command::MdtCheck:
        return runMdtCheck(context);
    case Command::RepoSearch:
        return runRepoSearch(context);
    case Command::NickUpdate:
        return runNickUpdate(context);
    case Command::ListDevices:
        return runListDevices(context);
    case Command::CreateBucket:
        return runCreateBucket(context);
    case Command::LinkBucket:
        return runLinkBucket(context);
    case Command::NotServed:
        break;
    }
    return kExitUsage;
}

} // namespace

int main(int argc, char **argv)
{
    // A reader that goes away must not kill the run half way through a file.
    std::signal(SIGPIPE, SIG_IGN);
    QLocale::setDefault(QLocale::c());
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    const int status = run(arguments);
    logRunEnd(storeRoot());
    return status;
}
