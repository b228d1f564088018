#pragma once

#include "db/SQLiteApi.h"

// A journal below a home, on the descriptor the home file layer opened for
// it. The default layer would want a name to derive the journal's mode
// from; a journal needs no locks, so its few calls are made here.
namespace HomeJournalFile {

// Fits in the room SQLite gives each file of the home file layer.
struct JournalFile {
    sqlite3_file base;
    int fd;
};

// Closing the file closes its descriptor.
extern const sqlite3_io_methods kMethods;

} // namespace HomeJournalFile
