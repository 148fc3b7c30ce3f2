// The archive on a PostgreSQL server that several workstations share.
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/text.h"
#include "lab/db.h"
#include "lab/db_backends.h"

namespace lab {

namespace {

// Type OIDs of the columns the archive uses (PostgreSQL's catalogue, pg_type).
const Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701,
          kNumeric = 1700;
// A connection attempt gives up after this long, so that a server that is gone is said so.
const char kConnectTimeout[] = "5";

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea in the server's text output ("\x" then two hex digits a byte).
std::string unhex(const char *s, size_t n) {
  std::string out;
  if (n < 2 || s[0] != '\\' || s[1] != 'x') return std::string(s, n);
  out.reserve((n - 2) / 2);
  for (size_t k = 2; k + 1 < n; k += 2) out += (char)(hex(s[k]) * 16 + hex(s[k + 1]));
  return out;
}

std::string trimmed(const char *msg) {
  std::string s = msg ? msg : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char &c : s)
    if (c == '\n') c = ' ';
  return s;
}

class PgDb : public Db {
 public:
  explicit PgDb(const std::string &url) : url_(url) {
    const char *keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char *values[] = {url.c_str(), kConnectTimeout, "zeb-lab", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      throw DbError(where() + ": cannot connect: " + why);
    }
    // Notices (such as "relation already exists, skipping") are not the user's business.
    PQsetNoticeProcessor(
        conn_, [](void *, const char *) {}, nullptr);
    // The connection is let go before an error leaves (no destructor runs for it).
    try {
      script("SET client_min_messages = WARNING");
    } catch (...) {
      PQfinish(conn_);
      throw;
    }
  }
  ~PgDb() override { PQfinish(conn_); }

  Kind kind() const override { return Kind::Postgres; }
  std::string where() const override {
    return "'" + zeb::quoted(url_without_password(url_), 200) + "'";
  }

  std::vector<DbRow> query(const std::string &sql, const std::vector<Value> &params) override {
    std::string text = numbered_placeholders(sql);
    std::vector<std::string> held(params.size());
    std::vector<const char *> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    for (size_t k = 0; k < params.size(); ++k) {
      const Value &v = params[k];
      formats[k] = v.kind == Value::Blob;
      if (v.kind == Value::Null) continue;
      if (v.kind == Value::Int) held[k] = std::to_string(v.i);
      if (v.kind == Value::Real) {
        char buf[40];
        snprintf(buf, sizeof buf, "%.17g", v.d);
        held[k] = buf;
      }
      if (v.kind == Value::Text || v.kind == Value::Blob) held[k] = v.s;
      values[k] = held[k].data();
      lengths[k] = (int)held[k].size();
    }
    PGresult *res = PQexecParams(conn_, text.c_str(), (int)params.size(), nullptr, values.data(),
                                 lengths.data(), formats.data(), 0);
    struct Clear {
      PGresult *r;
      ~Clear() { PQclear(r); }
    } clear{res};
    check(res);
    std::vector<DbRow> rows;
    int n = PQntuples(res), cols = PQnfields(res);
    rows.reserve(n);
    for (int r = 0; r < n; ++r) {
      DbRow row(cols);
      for (int c = 0; c < cols; ++c) row[c] = cell(res, r, c);
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void script(const std::string &sql) override {
    PGresult *res = PQexec(conn_, sql.c_str());
    struct Clear {
      PGresult *r;
      ~Clear() { PQclear(r); }
    } clear{res};
    check(res);
  }

  void begin() override { script("BEGIN"); }
  void commit() override { script("COMMIT"); }
  void rollback() override { script("ROLLBACK"); }

 private:
  std::string url_;
  PGconn *conn_ = nullptr;

  void check(PGresult *res) {
    ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    std::string why = trimmed(res ? PQresultErrorMessage(res) : PQerrorMessage(conn_));
    if (why.empty()) why = trimmed(PQerrorMessage(conn_));
    throw DbError(where() + ": " + why);
  }

  static Value cell(PGresult *res, int r, int c) {
    if (PQgetisnull(res, r, c)) return Value();
    const char *s = PQgetvalue(res, r, c);
    size_t n = (size_t)PQgetlength(res, r, c);
    switch (PQftype(res, c)) {
      case kInt2:
      case kInt4:
      case kInt8:
        return Value((int64_t)strtoll(s, nullptr, 10));
      case kFloat4:
      case kFloat8:
      case kNumeric:
        return Value(strtod(s, nullptr));
      case kBool:
        return Value((int64_t)(s[0] == 't'));
      case kBytea:
        return Value::blob(unhex(s, n));
      default:
        return Value(std::string(s, n));
    }
  }
};

}  // namespace

std::unique_ptr<Db> open_postgres(const std::string &url) {
  return std::unique_ptr<Db>(new PgDb(url));
}

std::string numbered_placeholders(const std::string &sql) {
  std::string out;
  int n = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

std::string url_without_password(const std::string &url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t at = url.find('@', scheme + 3), slash = url.find('/', scheme + 3);
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) {
    // A password given as a parameter ("?password=...").
    size_t p = url.find("password=");
    if (p == std::string::npos) return url;
    size_t end = url.find('&', p);
    return url.substr(0, p) + "password=***" + (end == std::string::npos ? "" : url.substr(end));
  }
  size_t colon = url.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + ":***" + url.substr(at);
}

}  // namespace lab
