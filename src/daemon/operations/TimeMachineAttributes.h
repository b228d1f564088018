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
// names of its direct children to their attributes (list name -> value
// bytes, the names as SVXattrWrapper writes and reads them), links not
// followed.
//
// The store is the user's: every entry is opened as the profile's user (a
// short-lived child hands the descriptor back), never through a link in
// its last component, and its attributes and children are read from that
// descriptor. What that user cannot open is left out of the lists, never
// read for them with root's access; a link is listed with no attributes,
// other special files not at all. The lists are written below the work area from the
// user's home down without following a link, and copied to the drive from
// memory, never read back from a folder the user can change.
#include "platform/Processes.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace TimeMachineAttributes {

inline const QString kStoreName = QStringLiteral("Backups.backupdb");

// The stores a backup set names: an entry holding a store folder is that
// store; an entry inside a store is cut back to the store itself; other
// entries name none. In set order, each store once.
QStringList storesOfSet(const QStringList &set);

// The attribute lists of store's items, read as reader (none: the daemon
// itself, root's own profile): file name (".__<item>.idxlist") -> the
// list's bytes.
QMap<QString, QByteArray> attributeLists(const QString &store, const std::optional<Processes::Identity> &reader);

struct Setup {
    QStringList set;
    QString workArea;     // "<user folder>/TimeMachine", made afresh
    QString workBase;     // trusted base of the work area (the user's home)
    QString drive;        // nothing is written outside it
    QString destination;  // the run's destination folder on the drive
    std::optional<uid_t> owner;
    // Whose stores these are (none: root's own profile, read as root).
    std::optional<Processes::Identity> reader;
};

// The whole step: each store's lists go into its own working folder ("1",
// "12", "123" ...) and are copied to "<destination><store>". How many stores
// were handled.
int backUp(const Setup &setup, QString *error = nullptr);

// The online form: each store's lists go into its own working folder
// ("1", "12", ...) of a work area root alone can change, are named in its
// "source.txt" ("/<list name>" a line) and go up through upload to the
// server folder serverBase + the store's path. How many stores went up.
struct OnlineSetup {
    QStringList set;
    QString workArea;   // made afresh
    QString workBase;   // trusted base of the work area
    QString serverBase; // "" or "/<computer folder>"
    std::optional<Processes::Identity> reader;
    // (working folder, its list file, server folder, why it failed) -> sent
    std::function<bool(const QString &, const QString &, const QString &, QString *)> upload;
};
int backUpOnline(const OnlineSetup &setup, QString *error = nullptr);

} // namespace TimeMachineAttributes
