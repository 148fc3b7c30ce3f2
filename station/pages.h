// The workstation's pages, scripts and styles, built into the program (web/src/lab/).
#pragma once

#include "live/server.h"

namespace station {

extern const live::Asset kLabAssets[];
extern const size_t kLabAssetsCount;

}  // namespace station
