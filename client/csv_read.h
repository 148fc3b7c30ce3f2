// Reading a run's CSV back into rows, by column name so the column order does not matter.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "client/metadata.h"
#include "client/record.h"

namespace zeb {

// Lines longer than this are refused: no line of a run's CSV comes near it.
const size_t kMaxCsvLineBytes = 64 * 1024;

// Reads rows from CSV text whose first line names the columns (the Row field names). The columns
// t_s, T1, T2, dT and setpoint are required and must hold finite numbers; the others read as 0
// when absent; unknown columns are skipped; "time_s" is taken for t_s. An empty cell of the others
// reads as NaN (a value the writer did not have, such as the hold time left outside a hold); flags
// and the code must not be empty. Returns false with a message naming the line on a missing
// column, a malformed or non-finite value or a line over kMaxCsvLineBytes; rows then holds the
// rows read before the fault.
// Lines that begin with '#' before the header are the file's metadata ("# key: value"), taken
// into meta when given; a file without them (written before they were) reads as before; more
// than kMaxMetadataLines of them are refused.
bool read_csv_rows(std::istream &in, std::vector<Row> &rows, std::string &error,
                   Metadata *meta = nullptr);

// The same from a file, opened as a regular file only (see input_file.h).
bool read_csv_file(const std::string &path, std::vector<Row> &rows, std::string &error,
                   Metadata *meta = nullptr);

// The name of the first required column (t_s, T1, T2, dT, setpoint) whose value in r is not a
// finite number, or null: rows from elsewhere (a script's arrays) are held to the same rule.
const char *first_non_finite(const Row &r);

}  // namespace zeb
