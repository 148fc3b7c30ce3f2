// A private PostgreSQL server for the archive's tests: initdb into a temporary folder and pg_ctl
// on a socket in it (no TCP port), run as an unprivileged user when the tests run as root; started
// at first use and stopped when the test process ends.
#pragma once

#include <string>

namespace labtest {

// A fresh, empty database on the test server, as a "postgresql://" URL; empty with why set when
// there is no server (PostgreSQL is not installed, or it would not start).
std::string new_postgres_database(std::string &why);

// Skips the test without PostgreSQL, or fails it when ZEB_REQUIRE_POSTGRES=1 (CI).
#define ZEB_SKIP_WITHOUT_POSTGRES(url)                             \
  do {                                                             \
    std::string why_;                                              \
    url = ::labtest::new_postgres_database(why_);                  \
    if (!url.empty()) break;                                       \
    const char *require_ = getenv("ZEB_REQUIRE_POSTGRES");         \
    if (require_ && *require_ && *require_ != '0') FAIL() << why_; \
    GTEST_SKIP() << why_;                                          \
  } while (0)

}  // namespace labtest
