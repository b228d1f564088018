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

// Settings of newer libraries than the headers may know (3.26 and 3.31).
#ifndef SQLITE_DBCONFIG_DEFENSIVE
#define SQLITE_DBCONFIG_DEFENSIVE 1010
#endif
#ifndef SQLITE_DBCONFIG_TRUSTED_SCHEMA
#define SQLITE_DBCONFIG_TRUSTED_SCHEMA 1017
#endif

// A connection root holds on a file a user can write: the schema may not
// be written by statements (defensive mode), and functions, virtual tables
// and triggers that the schema names run only when they are harmless
// (schema not trusted). A library older than the two settings refuses
// them; what protects the connection there is the schema check at the
// open (Database::checkOwnSchema), which runs on every library.
inline void sqliteDefendConnection(sqlite3 *db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int *>(nullptr));
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, static_cast<int *>(nullptr));
}
