// What a run's CSV says about itself: "# key: value" lines before the header, naming the sample,
// the date, the program, the board and the calibrations in force, so that a file read back later
// (or by someone else) carries what its numbers mean.
#pragma once

#include <stddef.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zeb {

// A run's CSV holds some twenty metadata lines; a file with more than this many before its header
// is no run's CSV (and would cost the reader time and memory for nothing).
const size_t kMaxMetadataLines = 1000;

class Metadata {
 public:
  // Sets key to value (replacing an earlier one, in its place); line breaks in value become
  // spaces. An empty value removes the key. Constant time on average, so reading many lines takes
  // time in proportion to their number.
  void set(const std::string &key, const std::string &value);
  std::string get(const std::string &key) const;  // empty when absent
  bool has(const std::string &key) const { return !get(key).empty(); }
  // A number, false when absent or not a finite number.
  bool number(const std::string &key, double &v) const;
  const std::vector<std::pair<std::string, std::string>> &items() const { return items_; }
  bool empty() const { return items_.empty(); }

  // The "# key: value" lines, each ended by a line feed.
  std::string lines() const;
  // Takes one line of the file; false when it is not a metadata line ("#" then "key: value").
  // A comment line without a key is accepted and ignored.
  bool parse_line(const std::string &line);

 private:
  std::vector<std::pair<std::string, std::string>> items_;
  std::unordered_map<std::string, size_t> index_;  // key to its place in items_
};

// The keys the tools write.
namespace meta {
const char kSample[] = "sample", kMass[] = "mass_mg", kCrucible[] = "crucible",
           kAtmosphere[] = "atmosphere", kOperator[] = "operator", kNote[] = "note",
           kDate[] = "date", kProgram[] = "program", kProgramHash[] = "program_sha256",
           kProgramShape[] = "program_shape_sha256", kBoard[] = "board", kTempSlope[] = "tempslope",
           kTempZero[] = "tempzero", kSensitivity[] = "sensitivity",
           kSensitivityHash[] = "sensitivity_sha256", kClock[] = "time_axis";
}  // namespace meta

// SHA-256 of bytes, as 64 lower-case hex digits (what sha256sum prints).
std::string sha256_hex(const std::string &bytes);

// The present date and time in ISO 8601, UTC ("2026-12-17T01:52:07Z").
std::string iso8601_utc_now();

}  // namespace zeb
