// The account's last file index for one device ("--fileindex-last"):
//
//   --xml-output --fileindex-last --device-id=ID [--proxy=...] --encode
//   --password-file=F --pvt-key=K --port=P user@server::home/
//
// One record: "index", the last file index the service keeps for the
// device, and "last_recreate_time", when the service last rebuilt the
// account's index (nanoseconds since 1970, as text). Both come from the
// account record: "file_index" maps a device id to its index (a device it
// does not name has "0", as a new device has), "last_recreate_time" is the
// account's; without it the record carries none. A missing or empty device
// id gives "svvorn error: Invalid device id" (exit 1).
#include "Commands.h"
#include "ExitCodes.h"

namespace Svvorn {

int runFileIndexLast(RunContext &context)
{
    const QString device = context.invocation.value(QStringLiteral("--device-id"));
    if (device.isEmpty()) {
        context.error(QStringLiteral("svvorn error: Invalid device id"));
        return kExitUsage;
    }
    const QVariantMap &settings = context.account.settings();
    const QVariant index = settings.value(QStringLiteral("file_index")).toMap().value(device);
    Record record;
    record.add(QStringLiteral("index"), index.isValid() ? index.toString().trimmed() : QStringLiteral("0"));
    const QVariant rebuilt = settings.value(QStringLiteral("last_recreate_time"));
    if (rebuilt.isValid())
        record.add(QStringLiteral("last_recreate_time"), rebuilt.toString().trimmed());
    context.streams.out.writeLine(record.toLine());
    return kExitOk;
}

} // namespace Svvorn
