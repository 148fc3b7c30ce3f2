// Blank-run subtraction: a run with empty crucibles under the same program shows the instrument's
// own dT (crucible mismatch, thermocouple asymmetry); taken from a sample's run it leaves the
// sample's transitions on a flat line.
#pragma once

#include <string>
#include <vector>

#include "client/record.h"

namespace zeb {

// The rows of run with the blank's dT taken off, matched on the program: the k-th segment of the
// run with the k-th of the blank, a ramp at the same set-point, any other segment at the same
// time since the segment began (ends held where one is longer). Rows whose segment the blank does
// not have are left out; their count goes to unmatched. False with err when the runs do not follow
// the same sequence of segments.
bool subtract_blank(const std::vector<Row> &run, const std::vector<Row> &blank,
                    std::vector<Row> &out, size_t &unmatched, std::string &err);

}  // namespace zeb
