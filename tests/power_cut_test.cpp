// A power cut at any flash operation of a save leaves the complete old calibration set or the
// complete new one, never a mixture or a truncated file.
#include <filesystem>
#include <vector>

#include "calibration_flash.h"
#include "host/flash.h"
#include "src/ZEB_board.h"
#include "src/ad_da.h"
#include "src/read_save.h"

namespace zebtest {

class PowerCut : public CalibrationFlash {
 protected:
  // The values the test changes, as loaded.
  static std::vector<double> set() {
    return {(double)device, da_zero[1], ad_gain[4], filter[6], (double)amp[2], pa, q0, dt_slope};
  }
  static void change_set() {
    device = 2;
    da_zero[1] = 0.25;
    ad_gain[4] = 1.5;
    filter[6] = 0.125;
    amp[2] = 3;
    pa = 0.75;
    q0 = 2.0;
    dt_slope = 0.5;
  }
  // Flash operations one save makes.
  long ops_of_a_save() {
    long before = sim::flash().ops;
    save_params();
    return sim::flash().ops - before;
  }
};

TEST_F(PowerCut, DuringTheFirstSave) {
  std::string defaults = file();
  ASSERT_EQ(defaults.size(), 488u);
  long n = ops_of_a_save();
  ASSERT_GT(n, 55);
  for (long k = 0; k <= n; k++) {
    SCOPED_TRACE(k);
    std::filesystem::remove(path());
    sim::flash().cut_after = k;
    bool cut = false;
    try {
      sim::boot();  // finds no file and saves the defaults
    } catch (const sim::PowerCut &) {
      cut = true;
    }
    sim::flash().cut_after = -1;
    EXPECT_EQ(cut, k < n);
    std::string after = file();
    EXPECT_TRUE(after.empty() || after == defaults) << after.size() << " bytes";
    EXPECT_EQ(after.empty(), k < n);
    boot();
    EXPECT_EQ(file(), defaults);
    EXPECT_EQ(pa, 0.6);
  }
}

TEST_F(PowerCut, DuringALaterSave) {
  std::string old_file = file();
  std::vector<double> old_set = set();
  change_set();
  long n = ops_of_a_save();
  std::string new_file = file();
  std::vector<double> new_set = set();
  ASSERT_NE(old_file, new_file);
  for (long k = 0; k <= n; k++) {
    SCOPED_TRACE(k);
    put_file(old_file);
    boot();
    ASSERT_EQ(set(), old_set);
    change_set();
    sim::flash().cut_after = k;
    bool cut = false;
    try {
      save_params();
    } catch (const sim::PowerCut &) {
      cut = true;
    }
    sim::flash().cut_after = -1;
    EXPECT_EQ(cut, k < n);
    boot();
    std::string after = file();
    // The rename is the last operation: every cut before it keeps the old file whole.
    EXPECT_EQ(after, k < n ? old_file : new_file);
    EXPECT_EQ(set(), k < n ? old_set : new_set);
    // A save after the restart goes through over whatever the cut left behind.
    change_set();
    save_params();
    EXPECT_EQ(file(), new_file);
  }
}

}  // namespace zebtest
