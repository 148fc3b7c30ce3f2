// The JSON the workstation's API answers with.
#pragma once

#include <string>
#include <vector>

#include "client/analysis_output.h"
#include "client/compare.h"
#include "client/setpoint_plan.h"
#include "lab/archive.h"
#include "station/boards.h"
#include "station/run_control.h"

namespace station {

std::string json_summary(const lab::RunSummary &s);
std::string json_details(const lab::RunDetails &d);
// The rows as columns (t, T1, T2, dT, sp, heater), numbers to the CSV's precision.
std::string json_rows(const std::vector<zeb::Row> &rows);
// The same columns as little-endian doubles for the pages: the row count (4 bytes), then each
// column whole (NaN for an empty cell). Served as octet-stream, which the server does not
// compress: a day of rows reaches the page in a blink instead of seconds of compression.
std::string binary_rows(const std::vector<zeb::Row> &rows);
std::string json_analysis(const zeb::RunAnalysis &a);
std::string json_evaluation(const lab::Evaluation &e);
std::string json_board(const BoardInfo &b, bool busy);
std::string json_state(const RunState &s);
std::string json_plan(const std::vector<zeb::PlanPoint> &plan);
std::string json_strings(const std::vector<std::string> &v);
std::string json_compared(const zeb::ComparedRun &r, int64_t id);
std::string json_kissinger(const zeb::KissingerFit &k);
// {"error": message}
std::string json_error(const std::string &message);

}  // namespace station
