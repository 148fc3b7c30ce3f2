// Power cuts during many saves made by the host's SAVEPARAM: every cut, at every flash operation
// of every save, is followed by a restart that loads a complete calibration set, the old or the new.
#include <stdio.h>

#include <string>

#include "fixture.h"
#include "host/flash.h"
#include "src/ZEB_board.h"

namespace zebtest {

namespace {

// The values one generation of the calibration set gives; generation 0 is the defaults.
struct Generation {
  double pa, tempzero, q0;
  int inttime;
};

Generation generation(int g) {
  if (g == 0) return {0.6, 0.0, 1.0, 20};
  return {1.0 + g, -1.0 * g, 1.0 + 0.125 * g, 20 + g};
}

bool loaded_is(const Generation &w) {
  return pa == w.pa && tempzero == w.tempzero && q0 == w.q0 && inttime == w.inttime;
}

}  // namespace

TEST_F(Firmware, PowerCutsDuringManySavesLeaveAWholeSet) {
  const int kSaves = 6;
  int cuts = 0;
  for (int g = 1; g <= kSaves; g++) {
    const Generation old = generation(g - 1), now = generation(g);
    char setters[160];
    snprintf(setters, sizeof setters, "MS PA %.17g\rMS TEMPZERO %.17g\rMS Q0 %.17g\rMS INTTIME %d\r",
             now.pa, now.tempzero, now.q0, now.inttime);
    for (long k = 0;; k++) {
      SCOPED_TRACE("save " + std::to_string(g) + ", cut at flash operation " + std::to_string(k));
      boot();
      ASSERT_TRUE(loaded_is(old));
      send(setters);
      run_passes(4);
      sim::flash().cut_after = k;
      send_line("MS SAVEPARAM");
      bool cut = false;
      try {
        run_passes(1);
      } catch (const sim::PowerCut &) {
        cut = true;
      }
      sim::flash().cut_after = -1;
      boot();
      if (!cut) {
        // The save went through: the new set is what the next start loads.
        ASSERT_TRUE(loaded_is(now));
        break;
      }
      cuts++;
      ASSERT_TRUE(loaded_is(old)) << "pa " << pa << " tempzero " << tempzero;
    }
  }
  // Each save is dozens of flash operations, so this is hundreds of cuts.
  EXPECT_GT(cuts, 300);
  RecordProperty("cuts", cuts);
}

}  // namespace zebtest
