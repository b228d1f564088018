#pragma once
// The trash of one device of a deduplicating account. The account keeps
// one trash, but a listing that names a device ("--auth-list --trash
// --device-id=D") shows only what that device's runs deleted: an item is
// in D's trash when the journal's latest "delete" of its path, of a folder
// above it or of an item below it came from D. Items that no deletion
// names (laid out by hand) belong to no device.
#include "Store.h"

#include <QList>
#include <QString>

namespace Svvorn {

// The entries of folder (the trash path listed, "" for the top) that are
// in the device's trash, in their order.
QList<StoredItem> deviceTrashItems(const Account &account, const QString &device, const QString &folder,
                                   const QList<StoredItem> &items);

} // namespace Svvorn
