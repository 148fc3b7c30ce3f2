// The CSV of a run: one row per polled record.
#pragma once

#include <string>

#include "client/record.h"

namespace zeb {

// A row from a record taken t_s seconds into the run on the board's clock, host_t_s on the host's.
Row make_row(const Record &r, double t_s,
             double host_t_s = std::numeric_limits<double>::quiet_NaN());
// The header line and one row, each ended by a line feed. Columns without a value (the hold time
// left outside a hold or in an endless hold) are empty.
std::string csv_header();
std::string csv_row(const Row &row);

}  // namespace zeb
