// The archive's schema and its history: one migration per version, run in order at start, so that
// an older database is brought up to date (in one transaction) and a newer one is refused.
#pragma once

#include <string>
#include <vector>

#include "lab/db.h"

namespace lab {

// The schema version this build writes.
int current_schema_version();

// The SQL that takes a database from version n - 1 to n, for the backend: tables and columns
// spelt for it (an id column, a double, a blob).
std::string migration_sql(int n, Db::Kind kind);
// SQL written with {id}, {real} and {blob} for the column types, spelt for the backend.
std::string spelt_for(const std::string &sql, Db::Kind kind);

// The database's version: 0 for an empty one. Throws DbError for a database that holds tables of
// something else.
int schema_version(Db &db);

// Brings the database to the current version in one transaction and returns the version it had.
// Throws DbError, changing nothing, when it is newer than this build knows.
int migrate(Db &db);

}  // namespace lab
