/*
 * Runs the classic form of a transfer or listing through an rsync child and maps the outcome to
 * the utility's own exit codes. isClassicInvocation() tells whether a parsed command line has this
 * form; runClassic() builds the rsync arguments, starts the child and turns its output into record
 * lines. Error lines go two ways: reworded to the error stream, and unchanged into a list that is
 * searched when the exit code is chosen. The direction follows from the number of operands and
 * which of them is remote.
 */
#include "Classic.h"
#include "ClassicRecords.h"
#include "RsyncChild.h"

#include "Commands.h"
#include "ExitCodes.h"
#include "Transfer.h"

#include <QFile>
#include <QSet>

#include <algorithm>

namespace Svvorn {

namespace {

const QString kModule = QStringLiteral("havrel");

// rsync's exit statuses for a daemon that could not be reached or spoke no
// rsync: the callers retry such runs.
bool isConnectionFailure(int status)
{
    // Asked in runClassic() after a refused password has been ruled out, because rsync can end
    // with 5 for a refused login too.
    return status == 5 || status == 10 || status == 12 || status == 30 || status == 35;
}

QString rsyncProgram()
{
    const QByteArray configured = qgetenv("SVVORN_RSYNC");
    return configured.isEmpty() ? QStringLiteral("/usr/bin/rsync") : QFile::decodeName(configured);
}

} // namespace

// Needs both signs: "--progress", and a remote operand whose text after "::" starts with the
// module's name, as in "u@srv::havrel/docs". Local operands are passed over, so the remote one may
// stand first or second.
bool isClassicInvocation(const Invocation &invocation)
{
    if (!invocation.has(QStringLiteral("--progress")))
        return false;
    for (const QString &operand : invocation.positionals) {
        if (!isRemoteOperand(operand))
            continue;
        const QString rest = operand.mid(operand.indexOf(QLatin1String("::")) + 2);
        if (rest == kModule || rest.startsWith(kModule))
            return true;
    }
    return false;
}

// A single local operand is no listing, and classicRsyncArguments() then refuses it.
bool isClassicListing(const Invocation &invocation)
{
    return invocation.positionals.size() == 1 && isRemoteOperand(invocation.positionals.first());
}

// Builds the line from a fixed choice of options, so those meant for the utility itself, such as
// "--chk-cancel", do not reach rsync. A further option has to be named here to be passed on.
std::optional<QStringList> classicRsyncArguments(const Invocation &invocation, QString *error)
{
    const bool listing = isClassicListing(invocation);
    if (invocation.positionals.size() != 2 && !listing) {
        *error = QStringLiteral("the classic form needs a source and a destination, or a folder of the module to list");
        return std::nullopt;
    }
    // Raw 8-bit names; every file itemised, the unchanged ones too. A
    // listing gives plain sizes, without digit groups.
    QStringList arguments{QStringLiteral("-8")};
    // The form chosen here has to match the reader chosen in runClassic(): classicListingLine()
    // for a listing, classicRecordLine() otherwise.
    if (listing)
        arguments << QStringLiteral("--list-only") << QStringLiteral("--no-h");
    else
        arguments << QStringLiteral("-ii") << QStringLiteral("--out-format=%i %l %n");
    for (const char *flag : {"-t", "-z", "--compress", "--inplace", "-n", "-r", "--relative", "--no-relative"})
        if (invocation.has(QLatin1String(flag)))
            arguments << QLatin1String(flag);
    for (const char *option : {"--block-size", "--timeout", "--port", "--password-file", "--files-from"})
        if (invocation.hasValue(QLatin1String(option)))
            arguments << QStringLiteral("%1=%2").arg(QLatin1String(option), invocation.value(QLatin1String(option)));
    if (invocation.hasValue(QStringLiteral("--bwlimit"))) {
        // A paused run's negative limit would make rsync refuse the line.
        const qint64 limit = invocation.value(QStringLiteral("--bwlimit")).toLongLong();
        // -1 becomes 0, which means no limit; 500 stays 500.
        arguments << QStringLiteral("--bwlimit=%1").arg(qMax<qint64>(0, limit));
    }
    arguments << invocation.positionals;
    return arguments;
}

int runClassic(const Invocation &invocation, Streams &streams)
{
    QString problem;
    const std::optional<QStringList> arguments = classicRsyncArguments(invocation, &problem);
    if (!arguments) {
        streams.err.writeLine(QStringLiteral("svvorn: %1").arg(problem));
        streams.err.writeLine(QStringLiteral("svvorn error: syntax or usage error (code %1)").arg(kExitUsage));
        return kExitUsage;
    }
    // A restore's records name its entries as its list gave them; a
    // backup's name the path below its root, as uploads do.
    QStringList listLines;
    const bool listing = isClassicListing(invocation);
    // The first operand is the source, so a remote one means that files come down.
    const bool restore = !listing && isRemoteOperand(invocation.positionals.first());
    // A list that cannot be opened leaves listLines empty and does not stop the run; rsync is
    // given the same path and meets the fault itself.
    if (restore && invocation.hasValue(QStringLiteral("--files-from"))) {
        QFile list(invocation.value(QStringLiteral("--files-from")));
        if (list.open(QIODevice::ReadOnly))
            listLines = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TransferControl control(QString(), invocation.value(QStringLiteral("--chk-cancel")));
    QStringList errorText;
    const auto outLine = [&](const QByteArray &line) {
        const QString text = QString::fromUtf8(line);
        const QString record = listing ? classicListingLine(text) : classicRecordLine(text, listLines);
        if (!record.isEmpty())
            streams.out.writeLine(record);
    };
    // The text is kept in rsync's own wording, so that the later search for "@ERROR: auth failed"
    // does not depend on what classicErrorLine() makes of it.
    const auto errLine = [&](const QByteArray &line) {
        const QString text = QString::fromUtf8(line);
        errorText << text;
        streams.err.writeLine(classicErrorLine(text));
    };
    QString startProblem;
    const RsyncChildResult ran =
        runRsyncChild(QFile::encodeName(rsyncProgram()), *arguments, {outLine, errLine, [&] { return control.pollNow(); }},
                      &startProblem);
    if (!ran.started) {
        streams.err.writeLine(QStringLiteral("svvorn error: %1").arg(startProblem));
        return kExitUnsupported;
    }
    // Settled before the status is looked at, since the status of an interrupted child says
    // nothing about the transfer.
    const bool cancelled = ran.stopped;
    if (cancelled)
        return kExitCancelled;
    const int code = ran.status;
    // 23 and 24 mean that some files failed or vanished while the run went on; callers see
    // success, and the details are in the error lines.
    if (code == 0 || code == 23 || code == 24)
        return kExitOk;
    // A refused password is no connection fault: retrying cannot mend it.
    const bool refused = std::any_of(errorText.cbegin(), errorText.cend(),
                                     [](const QString &line) { return line.startsWith(QLatin1String("@ERROR: auth failed")); });
    if (refused)
        return kExitAuthentication;
    if (isConnectionFailure(code)) {
        QString remote;
        for (const QString &operand : invocation.positionals)
            if (isRemoteOperand(operand))
                remote = operand.left(operand.indexOf(QLatin1String("::")));
        const QString port = invocation.value(QStringLiteral("--port"));
        // For "bob@srv" the message names "srv". 873 is rsync's usual daemon port and is filled in
        // for this text alone; the child was given no "--port" in that case.
        streams.err.writeLine(QStringLiteral("svvorn error: failed to connect to %1 port %2 (rsync exit %3)")
                                  .arg(remote.mid(remote.lastIndexOf(u'@') + 1), port.isEmpty() ? QStringLiteral("873") : port)
                                  .arg(code));
        return kExitConnection;
    }
    // What is left goes back as rsync's own number, not as one of the utility's codes.
    return code;
}

} // namespace Svvorn
