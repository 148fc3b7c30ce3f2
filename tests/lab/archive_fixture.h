// The archive's tests run on both backends: an SQLite file in a temporary folder, and a fresh
// database on the tests' own PostgreSQL server.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lab/archive.h"
#include "tests/lab/postgres_server.h"

namespace labtest {

class OnBothBackends : public ::testing::TestWithParam<std::string> {
 protected:
  std::string where;  // the SQLite path or the PostgreSQL URL
  std::string dir;    // the temporary folder

  void SetUp() override {
    char tmpl[] = "/tmp/zeb-archive-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    if (GetParam() == "postgres") {
      ZEB_SKIP_WITHOUT_POSTGRES(where);
    } else {
      where = dir + "/archive.db";
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  bool postgres() const { return GetParam() == "postgres"; }
  std::unique_ptr<lab::Archive> open(const std::string &owner = "bench-1") {
    return std::unique_ptr<lab::Archive>(new lab::Archive(where, owner));
  }
};

inline std::string backend_name(const ::testing::TestParamInfo<std::string> &i) { return i.param; }

#define ZEB_ON_BOTH_BACKENDS(suite)                                          \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values("sqlite", "postgres"), \
                           ::labtest::backend_name)

}  // namespace labtest
