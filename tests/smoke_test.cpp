// The board boots on the virtual clock and prints its start-up line.
#include "fixture.h"

namespace zebtest {

TEST_F(Firmware, BootPrintsStartLine) {
  boot(true);
  EXPECT_NE(output().find("MS Starting ZEB\r\n"), std::string::npos);
  run_passes(3);
}

}  // namespace zebtest
