// The two backends behind open_db.
#pragma once

#include <memory>
#include <string>

#include "lab/db.h"

namespace lab {

std::unique_ptr<Db> open_sqlite(const std::string &path);
std::unique_ptr<Db> open_postgres(const std::string &url);

// "?" placeholders as PostgreSQL's "$1", "$2", ... (outside quoted text).
std::string numbered_placeholders(const std::string &sql);
// A connection URL with its password, if any, left out: for messages and logs.
std::string url_without_password(const std::string &url);

}  // namespace lab
