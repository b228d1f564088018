#pragma once
// The SQLCipher build of SQLite, with its encryption calls (sqlite3_key,
// sqlite3_rekey) declared. Only the database layer includes this; the rest of
// the system goes through Database, ResultSet and DatabaseQueue.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>
