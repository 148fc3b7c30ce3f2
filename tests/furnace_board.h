// The test board with the simulated furnace on its front end and a little converter noise; untraced,
// since its runs last simulated hours.
#pragma once

#include "fixture.h"
#include "sim/furnace.h"

namespace zebtest {

class FurnaceOnBoard : public Firmware {
 protected:
  sim::Furnace furnace;
  void SetUp() override;
};

}  // namespace zebtest
