// A run's rows stored compactly: each column kept at the precision the run's CSV writes it, as
// whole numbers, delta- and run-length-coded in variable-length bytes. A 24-hour run at a row a
// second takes about 2 MB, and the CSV written back from it is the same, byte for byte, as the
// one the run wrote.
#pragma once

#include <string>
#include <vector>

#include "client/record.h"

namespace lab {

// Most rows in one block: a block read back never asks for more memory than this many rows take.
const size_t kMaxBlockRows = 65536;

// At most kMaxBlockRows rows as one block of bytes, and back: decode_rows appends to out, and is
// false on a block that is not one (cut short, a count that does not match, too many rows).
std::string encode_rows(const std::vector<zeb::Row> &rows);
bool decode_rows(const std::string &bytes, std::vector<zeb::Row> &out);

}  // namespace lab
