// What both database backends share: value conversions and the choice of backend.
#include "lab/db.h"

#include <cstdlib>

#include "lab/db_backends.h"

namespace lab {

int64_t Value::as_int() const {
  switch (kind) {
    case Int:
      return i;
    case Real:
      return (int64_t)d;
    case Text:
      return strtoll(s.c_str(), nullptr, 10);
    default:
      return 0;
  }
}

double Value::as_real() const {
  switch (kind) {
    case Int:
      return (double)i;
    case Real:
      return d;
    case Text:
      return strtod(s.c_str(), nullptr);
    default:
      return 0;
  }
}

Value Db::scalar(const std::string &sql, const std::vector<Value> &params) {
  std::vector<DbRow> rows = query(sql, params);
  if (rows.empty() || rows[0].empty()) return Value();
  return rows[0][0];
}

bool is_postgres_url(const std::string &s) {
  return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Db> open_db(const std::string &path_or_url) {
  if (is_postgres_url(path_or_url)) return open_postgres(path_or_url);
  return open_sqlite(path_or_url);
}

}  // namespace lab
