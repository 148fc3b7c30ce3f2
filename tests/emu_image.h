// The board images and emulators for the emulated-engine tests: where the images are, which
// engine runs which, and the reason to skip when something is missing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

namespace zebtest {

// ZEB_RP2040_IMAGE / ZEB_RP2350_IMAGE, else the board builds' images in the source tree.
inline std::string rp2040_image() {
  const char *e = getenv("ZEB_RP2040_IMAGE");
  return e && *e ? e : ZEB_SOURCE_DIR "/build-rp2040/zeb-rp2040.elf";
}
inline std::string rp2350_image() {
  const char *e = getenv("ZEB_RP2350_IMAGE");
  return e && *e ? e : ZEB_SOURCE_DIR "/build-rp2350/zeb-rp2350.elf";
}

// One chip's image in one emulator.
struct EmuTarget {
  const char *name;    // for the test's name
  const char *engine;  // zeb-sim --engine
  bool rp2350;
  std::string image() const { return rp2350 ? rp2350_image() : rp2040_image(); }
  // zeb-sim's arguments that run it.
  std::vector<std::string> args() const { return {"--image", image(), "--engine", engine}; }
};

// Its name in test listings, in place of its bytes.
inline void PrintTo(const EmuTarget &t, std::ostream *os) { *os << t.name; }

inline const EmuTarget kUnicornRp2350 = {"Rp2350", "unicorn", true};
inline const EmuTarget kUnicornRp2040 = {"Rp2040", "unicorn", false};
inline const EmuTarget kNodeRp2040 = {"Rp2040InRp2040js", "rp2040js", false};

inline std::string target_name(const ::testing::TestParamInfo<EmuTarget> &i) {
  return i.param.name;
}

// Empty when the target can run; else why not, for GTEST_SKIP.
inline std::string emu_missing(const EmuTarget &t) {
  struct stat st;
  if (std::string(t.engine) == "rp2040js" &&
      stat(ZEB_SOURCE_DIR "/emu/node_modules/rp2040js", &st) != 0)
    return "rp2040js is not installed: run 'npm ci' in emu/";
  if (stat(t.image().c_str(), &st) != 0)
    return t.image() + " is missing: build it (tools/setup.sh builds both board images) or set " +
           (t.rp2350 ? "ZEB_RP2350_IMAGE" : "ZEB_RP2040_IMAGE");
  return "";
}

// Skips when the target cannot run; fails instead when ZEB_REQUIRE_EMULATOR is set (CI), so that
// a missing image or package cannot pass as a skip.
#define ZEB_SKIP_WITHOUT(target)                                   \
  do {                                                             \
    std::string why_ = ::zebtest::emu_missing(target);             \
    if (why_.empty()) break;                                       \
    const char *require_ = getenv("ZEB_REQUIRE_EMULATOR");         \
    if (require_ && *require_ && *require_ != '0') FAIL() << why_; \
    GTEST_SKIP() << why_;                                          \
  } while (0)

}  // namespace zebtest
