#pragma once
// The SQLCipher build of SQLite, with its encryption calls (sqlite3_key,
// sqlite3_rekey) declared. Only the database layer includes this; the rest of
// the system goes through Database, ResultSet and DatabaseQueue.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

// The library's process-wide settings, made once before it first starts
// (an open, or the home file layer's registration): it keeps no count of
// the memory it allocates. The count takes a process-wide mutex on every
// allocation and free of every connection, and nothing here reads it (no
// heap limit is set).
inline void sqliteLibraryConfigured()
{
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}
