// The devices of a deduplicating account: the account record's "devices"
// array, one dictionary per device with the texts "device_id" (raw id),
// "nick_name", "bucket_type", "server_root", "uid", "loc", "os", "ip" and
// "bucket_ctime".
//
//   --list-device                 one line per device, or "No devices found"
//   --create-bucket --nick-name=N --uid=U --os=O --location=L --bucket-type=T
//                                 a new device (fresh 16-character raw id and
//                                 a server root of its own), its line printed;
//                                 "bucket exists with same nick name" on the
//                                 error stream when a device has that nickname
//   --link-bucket --device-id=W --nick-name=N --uid=U --os=O --location=L
//                                 the device of the wrapped id W takes N, U, O
//                                 and L, its line printed; "Invalid device id"
//                                 for an id the record does not hold
//
// A device id arrives wrapped (4 characters before and 4 after the raw id).
#include "Commands.h"
#include "Devices.h"
#include "ExitCodes.h"

#include "platform/PropertyList.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace Svvorn {

namespace {

const QStringList &deviceKeys()
{
    static const QStringList keys = {"device_id", "nick_name", "bucket_type", "server_root", "uid",
                                     "loc",       "os",        "ip",          "bucket_ctime"};
    return keys;
}

QString recordPath(const RunContext &context)
{
    return context.account.folder() + QStringLiteral("/account.plist");
}

QString deviceLine(const QVariantMap &device)
{
    Record record;
    for (const QString &key : deviceKeys())
        if (device.contains(key))
            record.add(key, device.value(key).toString());
    return record.toLine(0);
}

QString freshRawId()
{
    static const char digits[] = "0123456789abcdef";
    QString id;
    for (int i = 0; i < 16; ++i)
        id.append(QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]));
    return id;
}

// Saves the record with its changed device list; false (with the error
// line written) when the record cannot be written.
bool saveDevices(RunContext &context, const QVariantList &devices)
{
    QVariantMap record = PropertyList::readDictionary(recordPath(context));
    record.insert(QStringLiteral("devices"), devices);
    QString problem;
    if (!PropertyList::writeFile(recordPath(context), record, PropertyList::Format::Xml, 0600, &problem)) {
        context.error(QStringLiteral("svvorn error: could not save the device (%1)").arg(problem));
        return false;
    }
    return true;
}

void takeRequest(const Invocation &invocation, QVariantMap *device)
{
    device->insert(QStringLiteral("nick_name"), invocation.value(QStringLiteral("--nick-name")));
    device->insert(QStringLiteral("uid"), invocation.value(QStringLiteral("--uid")));
    device->insert(QStringLiteral("os"), invocation.value(QStringLiteral("--os")));
    device->insert(QStringLiteral("loc"), invocation.value(QStringLiteral("--location")));
}

} // namespace

std::optional<Command> deviceCommand(const Invocation &invocation)
{
    if (invocation.has(QStringLiteral("--list-device")))
        return Command::ListDevices;
    if (invocation.has(QStringLiteral("--create-bucket")))
        return Command::CreateBucket;
    if (invocation.has(QStringLiteral("--link-bucket")))
        return Command::LinkBucket;
    return std::nullopt;
}

int runListDevices(RunContext &context)
{
    const QVariantList devices = context.account.settings().value(QStringLiteral("devices")).toList();
    if (devices.isEmpty()) {
        context.streams.out.writeLine(QStringLiteral("No devices found"));
        return kExitOk;
    }
    for (const QVariant &device : devices)
        context.streams.out.writeLine(deviceLine(device.toMap()));
    return kExitOk;
}

int runCreateBucket(RunContext &context)
{
    const QString nickname = context.invocation.value(QStringLiteral("--nick-name"));
    if (nickname.isEmpty()) {
        context.error(QStringLiteral("svvorn error: nick name is required"));
        return kExitUsage;
    }
    QVariantList devices = context.account.settings().value(QStringLiteral("devices")).toList();
    for (const QVariant &device : devices) {
        if (device.toMap().value(QStringLiteral("nick_name")).toString() == nickname) {
            context.error(QStringLiteral("bucket exists with same nick name"));
            return kExitUsage;
        }
    }
    QVariantMap device;
    const QString id = freshRawId();
    device.insert(QStringLiteral("device_id"), id);
    device.insert(QStringLiteral("server_root"), QStringLiteral("dev_") + id);
    const QString type = context.invocation.value(QStringLiteral("--bucket-type"));
    device.insert(QStringLiteral("bucket_type"), type.isEmpty() ? QStringLiteral("D") : type);
    device.insert(QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    device.insert(QStringLiteral("bucket_ctime"),
                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    takeRequest(context.invocation, &device);
    devices.append(device);
    if (!saveDevices(context, devices))
        return kExitFileIo;
    context.streams.out.writeLine(deviceLine(device));
    return kExitOk;
}

int runLinkBucket(RunContext &context)
{
    const QString wrapped = context.invocation.value(QStringLiteral("--device-id"));
    const QString raw = wrapped.size() > 8 ? wrapped.mid(4, wrapped.size() - 8) : QString();
    QVariantList devices = context.account.settings().value(QStringLiteral("devices")).toList();
    for (QVariant &entry : devices) {
        QVariantMap device = entry.toMap();
        if (raw.isEmpty() || device.value(QStringLiteral("device_id")).toString() != raw)
            continue;
        takeRequest(context.invocation, &device);
        entry = device;
        if (!saveDevices(context, devices))
            return kExitFileIo;
        context.streams.out.writeLine(deviceLine(device));
        return kExitOk;
    }
    context.error(QStringLiteral("Invalid device id"));
    return kExitUsage;
}

} // namespace Svvorn
