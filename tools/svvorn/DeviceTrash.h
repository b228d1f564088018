#pragma once
// The trash of one device of a deduplicating account. The account keeps
// one trash, but a listing that names a device ("--auth-list --trash
// --device-id=D") shows only what that device's runs deleted: an item is
// in D's trash when the journal's latest "delete" of its path, of a folder
// above it or of an item below it came from D. Items that no deletion
// names (laid out by hand) belong to no device.
//
// The trash commands that name a device (put back, empty trash, delete
// from the trash) act on that device's items only, and a put back reports
// each item with the device's folder on the server in front
// ("/<server root>/<path>"), as the service does.
#include "Store.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Svvorn {

// The paths whose latest deletion came from the device.
QStringList deviceDeletions(const Account &account, const QString &device);
// Whether path is in the trash of the device whose deletions are given.
bool inDeviceTrash(const QStringList &deletions, const QString &path);

// The entries of folder (the trash path listed, "" for the top) that are
// in the device's trash, in their order.
QList<StoredItem> deviceTrashItems(const Account &account, const QString &device, const QString &folder,
                                   const QList<StoredItem> &items);

// The device's folder on the server: the "server_root" of the device whose
// wrapped id is given, else the raw id (a device the record does not hold).
QString deviceServerFolder(const Account &account, const QString &wrappedId);

} // namespace Svvorn
