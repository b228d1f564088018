#pragma once
// The account's change journal, what a deduplicating account's index run
// and paged listing read (DedupIndex.cpp).
//
//   <store>/<server>/<user>/journal.jsonl
//
// One JSON object a line, numbered from 1 in the order written ("seq"):
//   {"seq": 7, "device": "<--device-id of the run>", "op": "upload"|"link"|
//    "delete"|"found", "restype": "F"|"D", "fname": "<path in the account>",
//    "seekid": "<full-path seek id>", "checksum": "<MD5 of the content>"}
// Uploads and links write an entry per file stored, deletions an entry per
// item moved to the trash. A file the store holds without any entry (laid
// out by a test) gets a "found" entry the first time a listing meets it.
// The account record's "index_floor" is the oldest position the journal
// can continue from (a rebuilt index starts above it).
#include "Store.h"

#include <QList>
#include <QString>

namespace Svvorn {

struct JournalEntry {
    qint64 seq = 0;
    QString device;
    QString op;
    QString restype;
    QString fname;
    QString seekid;
    QString checksum;
};

class Journal {
public:
    explicit Journal(const Account &account) : mAccount(account) {}

    // Appends entries under the journal's lock; their seq are set here.
    void append(QList<JournalEntry> entries) const;
    // Every entry, in order.
    QList<JournalEntry> entries() const;

    // The latest entry of every file the account holds now; files without
    // one get a "found" entry first. Ordered by seq.
    QList<JournalEntry> currentFiles() const;

private:
    QString path() const;
    const Account &mAccount;
};

} // namespace Svvorn
