// The archive on an SQLite file: write-ahead log, foreign keys on, writers that wait their turn.
#include <sqlite3.h>

#include <cstdlib>
#include <unordered_map>

#include "client/text.h"
#include "lab/db.h"
#include "lab/db_backends.h"

namespace lab {

namespace {

// A second writer (another zeb-lab, a script) waits this long for the first to finish.
const int kBusyMs = 10000;
// More distinct statements than the archive has are not kept.
const size_t kMaxCached = 256;

// A statement beyond the cache, finalised at the next one's turn.
struct Stmt {
  sqlite3_stmt *s = nullptr;
  void reset(sqlite3_stmt *n) {
    sqlite3_finalize(s);
    s = n;
  }
  ~Stmt() { sqlite3_finalize(s); }
};

class SqliteDb : public Db {
 public:
  explicit SqliteDb(const std::string &path) : path_(path) {
    int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError(where() + ": cannot open: " + why);
    }
    sqlite3_busy_timeout(db_, kBusyMs);
    // The first statements read the file's header: a file that is not a database fails here, and
    // the connection is let go before the error leaves (no destructor runs for it).
    try {
      script("PRAGMA foreign_keys = ON");
      query("PRAGMA journal_mode = WAL", {});
      script("PRAGMA synchronous = NORMAL");
    } catch (...) {
      release();
      throw;
    }
  }
  ~SqliteDb() override { release(); }

  Kind kind() const override { return Kind::Sqlite; }
  std::string where() const override { return "'" + zeb::quoted_path(path_) + "'"; }

  std::vector<DbRow> query(const std::string &sql, const std::vector<Value> &params) override {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), (int)sql.size(), &st, nullptr) != SQLITE_OK) fail();
    struct Finalize {
      sqlite3_stmt *s;
      ~Finalize() { sqlite3_finalize(s); }
    } fin{st};
    for (size_t k = 0; k < params.size(); ++k) bind(st, (int)k + 1, params[k]);
    std::vector<DbRow> rows;
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) return rows;
      if (rc != SQLITE_ROW) fail();
      DbRow r(sqlite3_column_count(st));
      for (int c = 0; c < (int)r.size(); ++c) r[c] = column(st, c);
      rows.push_back(std::move(r));
    }
  }

  void script(const std::string &sql) override {
    char *msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string why = msg ? msg : sqlite3_errmsg(db_);
      sqlite3_free(msg);
      throw DbError(where() + ": " + why);
    }
  }

  void begin() override { query("BEGIN IMMEDIATE", {}); }
  void commit() override { query("COMMIT", {}); }
  void rollback() override { query("ROLLBACK", {}); }

 private:
  std::string path_;
  sqlite3 *db_ = nullptr;
  // The statements the archive runs again and again (a row a poll), prepared once.
  std::unordered_map<std::string, sqlite3_stmt *> cache_;
  Stmt throw_away_;

  sqlite3_stmt *prepared(const std::string &sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), (int)sql.size(), &st, nullptr) != SQLITE_OK) fail();
    // A schema change (a migration) makes SQLite prepare again by itself; the cache stays small
    // because the archive's statements are fixed texts.
    if (cache_.size() < kMaxCached)
      cache_[sql] = st;
    else
      throw_away_.reset(st);
    return st;
  }

  void release() {
    for (auto &e : cache_) sqlite3_finalize(e.second);
    cache_.clear();
    throw_away_.reset(nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  [[noreturn]] void fail() { throw DbError(where() + ": " + sqlite3_errmsg(db_)); }

  void bind(sqlite3_stmt *st, int k, const Value &v) {
    int rc = SQLITE_OK;
    switch (v.kind) {
      case Value::Null:
        rc = sqlite3_bind_null(st, k);
        break;
      case Value::Int:
        rc = sqlite3_bind_int64(st, k, v.i);
        break;
      case Value::Real:
        rc = sqlite3_bind_double(st, k, v.d);
        break;
      case Value::Text:
        rc = sqlite3_bind_text(st, k, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
        break;
      case Value::Blob:
        rc = sqlite3_bind_blob(st, k, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) fail();
  }

  static Value column(sqlite3_stmt *st, int c) {
    switch (sqlite3_column_type(st, c)) {
      case SQLITE_INTEGER:
        return Value((int64_t)sqlite3_column_int64(st, c));
      case SQLITE_FLOAT:
        return Value(sqlite3_column_double(st, c));
      case SQLITE_TEXT:
        return Value(std::string((const char *)sqlite3_column_text(st, c),
                                 (size_t)sqlite3_column_bytes(st, c)));
      case SQLITE_BLOB: {
        const void *p = sqlite3_column_blob(st, c);
        return Value::blob(
            std::string((const char *)p, p ? (size_t)sqlite3_column_bytes(st, c) : 0));
      }
      default:
        return Value();
    }
  }
};

}  // namespace

std::unique_ptr<Db> open_sqlite(const std::string &path) {
  return std::unique_ptr<Db>(new SqliteDb(path));
}

}  // namespace lab
