#pragma once
// TimeMachineAttributes: after a successful local backup, the extended
// attributes of every Time Machine store ("Backups.backupdb") in the local
// backup set are written as attribute lists and copied beside the stored
// folder on the drive. Linux systems hold no such stores, so for them this
// finds nothing and does nothing; it keeps a set that does hold one (say, a
// store on an external disk) from losing its attributes.
//
// An attribute list is a property list "<work>/.__<item>.idxlist" for each
// item directly inside the store: a dictionary from the item's name and the
// names of its direct children to their attributes (name -> value bytes),
// links not followed.
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace TimeMachineAttributes {

inline const QString kStoreName = QStringLiteral("Backups.backupdb");

// The stores a backup set names: an entry holding a store folder is that
// store; an entry inside a store is cut back to the store itself; other
// entries name none. In set order, each store once.
QStringList storesOfSet(const QStringList &set);

// Writes the attribute lists of store's items into the existing folder
// work; false with a reason.
bool storeAttributeLists(const QString &store, const QString &work, QString *error);

struct Setup {
    QStringList set;
    QString workArea;     // "<user folder>/TimeMachine", made afresh
    QString workBase;     // trusted base of the work area
    QString drive;        // nothing is written outside it
    QString destination;  // the run's destination folder on the drive
    std::optional<uid_t> owner;
};

// The whole step: each store's lists go into its own working folder ("1",
// "12", "123" ...) and are copied to "<destination><store>". How many stores
// were handled.
int backUp(const Setup &setup, QString *error = nullptr);

} // namespace TimeMachineAttributes
