// The furnace fixture's wiring and its host-side helpers.
#include "furnace_board.h"

namespace zebtest {

Answers split_answers(const std::string &bytes) {
  zeb::StreamDecoder dec;
  dec.feed(bytes);
  Answers a;
  zeb::Message m;
  while (dec.next(m) || dec.flush(m)) {
    if (m.kind == zeb::Message::RecordMsg)
      a.records.push_back(m.record);
    else
      a.lines.push_back(m.text);
  }
  return a;
}

void FurnaceOnBoard::SetUp() {
  Firmware::SetUp();
  board().trace_on = false;  // long runs: the trace would grow by the million
  furnace.p.noise_units = noise_units;
  rig.add_furnace();
}

void FurnaceOnBoard::start_program(double k_per_min, double target, double from) {
  const double entries[][2] = {{120, 0},   {1, 0}, {3, k_per_min / 60e6}, {4, target}, {0, 0},
                               {15, from}, {13, 0}};
  for (const auto &e : entries) {
    send_frame(e[0], e[1]);
    run_passes(1);
  }
  run_passes(3);  // the engine takes the rate, then the target
  output();
}

zeb::Record FurnaceOnBoard::poll() {
  send_frame(24, 0);
  run_passes(1);
  Answers a = split_answers(output());
  EXPECT_EQ(a.records.size(), 1u);
  return a.records.empty() ? zeb::Record{} : a.records.back();
}

void FurnaceOnBoard::settle() {
  while (link.pending() > 0) run_passes(1);
  run_for_ms(300);
}

}  // namespace zebtest
