// The device rename, "--nick-update --nick-name=NAME --device-id=ID" with
// the account's top: the device of that id in the account record's
// "devices" array takes the new name, and the answer is the device's line
// as the device list gives it. The id may come raw or as this client
// stores it, wrapped in a 4-character prefix and suffix.
//
// Errors: no id (or an empty one), no name, or an id the account has no
// device of are refused on the error stream; the record is then unchanged.
#include "Commands.h"
#include "ExitCodes.h"

#include "platform/FileLock.h"

namespace Svvorn {

namespace {

bool sameDevice(const QString &given, const QString &raw)
{
    if (raw.isEmpty())
        return false;
    return given == raw || (given.size() == raw.size() + 8 && given.mid(4, raw.size()) == raw);
}

} // namespace

int runNickUpdate(RunContext &context)
{
    const QString id = context.invocation.value(QStringLiteral("--device-id"));
    const QString name = context.invocation.value(QStringLiteral("--nick-name"));
    if (id.isEmpty()) {
        context.error(QStringLiteral("svvorn error: --nick-update needs a device id"));
        return kExitUsage;
    }
    if (name.isEmpty()) {
        context.error(QStringLiteral("svvorn error: --nick-update needs a nick name"));
        return kExitUsage;
    }
    QVariantMap renamed;
    const QString record = context.account.folder() + QStringLiteral("/account.plist");
    updatePropertyList(
        record,
        [&](QVariant &value) {
            QVariantMap account = value.toMap();
            QVariantList devices = account.value(QStringLiteral("devices")).toList();
            for (QVariant &d : devices) {
                QVariantMap device = d.toMap();
                if (!sameDevice(id, device.value(QStringLiteral("device_id")).toString()))
                    continue;
                device.insert(QStringLiteral("nick_name"), name);
                const QString os = context.invocation.value(QStringLiteral("--os"));
                if (!os.isEmpty())
                    device.insert(QStringLiteral("os"), os);
                d = device;
                renamed = device;
                account.insert(QStringLiteral("devices"), devices);
                value = account;
                return true;
            }
            return false;
        },
        PropertyList::Format::Xml, 0600);
    if (renamed.isEmpty()) {
        context.error(QStringLiteral("svvorn error: no device %1 in this account").arg(id));
        return kExitUsage;
    }
    Record line;
    for (const char *key : {"device_id", "nick_name", "bucket_type", "server_root", "uid", "loc", "os", "ip",
                            "bucket_ctime"}) {
        const QString k = QLatin1String(key);
        if (renamed.contains(k))
            line.add(k, renamed.value(k).toString());
    }
    context.streams.out.writeLine(line.toLine());
    return kExitOk;
}

} // namespace Svvorn
