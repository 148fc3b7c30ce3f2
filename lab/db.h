// The archive's database connection: one small interface over SQLite (a file of the workstation's)
// and PostgreSQL (a server several workstations share), so the archive's SQL is written once.
#pragma once

#include <stdint.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lab {

// A value bound to a statement or read from a result.
struct Value {
  enum Kind { Null, Int, Real, Text, Blob } kind = Null;
  int64_t i = 0;
  double d = 0;
  std::string s;  // Text and Blob

  Value() = default;
  Value(int v) : kind(Int), i(v) {}
  Value(int64_t v) : kind(Int), i(v) {}
  Value(double v) : kind(Real), d(v) {}
  Value(const char *v) : kind(Text), s(v) {}
  Value(std::string v) : kind(Text), s(std::move(v)) {}
  static Value blob(std::string bytes) {
    Value v;
    v.kind = Blob;
    v.s = std::move(bytes);
    return v;
  }
  bool null() const { return kind == Null; }
  // The value as a number or text, whatever the backend handed back (0 or "" for NULL).
  int64_t as_int() const;
  double as_real() const;
  const std::string &as_text() const { return s; }
};

using DbRow = std::vector<Value>;

// A failure of the database (no connection, a constraint, a file that is not a database): the
// message says what and where.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Db {
 public:
  enum class Kind { Sqlite, Postgres };
  virtual ~Db() = default;
  virtual Kind kind() const = 0;
  // Runs one statement with '?' placeholders; the rows it returns (none for most writes).
  virtual std::vector<DbRow> query(const std::string &sql,
                                   const std::vector<Value> &params = {}) = 0;
  // Runs statements without parameters, separated by ';' (schema scripts).
  virtual void script(const std::string &sql) = 0;
  // Where the data is, for messages (a path, or the server without its password).
  virtual std::string where() const = 0;
  // A write transaction: begun exclusive, so that two writers queue instead of failing midway.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;

  // The first column of the first row, or a NULL value when there is none.
  Value scalar(const std::string &sql, const std::vector<Value> &params = {});
};

// Opens "postgresql://..." (or "postgres://...") on a PostgreSQL server, anything else as the
// path of an SQLite file, created when missing. Throws DbError with a message naming the place.
std::unique_ptr<Db> open_db(const std::string &path_or_url);
bool is_postgres_url(const std::string &s);

// A transaction for the scope: committed by commit(), rolled back when left without it (an
// exception), so that no write is ever half done.
class Transaction {
 public:
  explicit Transaction(Db &db) : db_(db) { db_.begin(); }
  ~Transaction() {
    if (open_) try {
        db_.rollback();
      } catch (...) {
      }
  }
  void commit() {
    db_.commit();
    open_ = false;
  }
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;

 private:
  Db &db_;
  bool open_ = true;
};

}  // namespace lab
