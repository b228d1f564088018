// The transfer rate test, "--trf-uprate" or "--trf-downrate": one record
// with "trf_type" ("upload" or "download") and "trf_rate", the rate the
// account record's "trf_rate" names ("512.00 kb/s" when it names none).
// An account record holding "trf_error" makes the run fail instead: that
// text goes to the error stream, as a server refusal would.
#include "Commands.h"
#include "ExitCodes.h"

namespace Svvorn {

int runTransferRate(RunContext &context)
{
    const QVariantMap &settings = context.account.settings();
    const QString failure = settings.value(QStringLiteral("trf_error")).toString();
    if (!failure.isEmpty()) {
        context.streams.err.writeLine(failure);
        return kExitConnection;
    }
    QString rate = settings.value(QStringLiteral("trf_rate")).toString().trimmed();
    if (rate.isEmpty())
        rate = QStringLiteral("512.00 kb/s");
    const bool upload = context.invocation.has(QStringLiteral("--trf-uprate"));
    Record record;
    record.add(QStringLiteral("trf_type"), upload ? QStringLiteral("upload") : QStringLiteral("download"))
        .add(QStringLiteral("trf_rate"), rate);
    context.streams.out.writeLine(record.toLine());
    return kExitOk;
}

} // namespace Svvorn
