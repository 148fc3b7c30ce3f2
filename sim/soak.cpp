// The soak run: a looping program on the virtual clock with a polling host that sees only the
// records it decodes.
#include "soak.h"

#include <malloc.h>
#include <math.h>
#include <stdio.h>

#include "client/protocol.h"
#include "sim/rig.h"

namespace sim {

namespace {

long heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return (long)mallinfo2().uordblks;
#else
  return 0;
#endif
}

// A ramp up, a hold, a ramp down and the finish: about 40 minutes at 10 K/min.
const char *const kProgram[] = {"FILL\r",           "RATE 0.00000016667\r", "TO 120\r",
                                "HOLD 600000000\r", "RATE 0.00000016667\r", "TO 30\r",
                                "FINISH\r"};

}  // namespace

std::string SoakResult::summary() const {
  char buf[512];
  snprintf(buf, sizeof buf,
           "soak: %.2f simulated days, %llu loop passes, %d program runs, %d millisecond and %d "
           "microsecond clock wraps; set-point jumps %d (worst %.3g degC), records without heater "
           "permission %llu, heap growth %ld bytes: %s",
           simulated_days, (unsigned long long)passes, program_runs, ms_wraps, us_wraps,
           setpoint_jumps, worst_jump, (unsigned long long)permission_lost, heap_growth,
           ok() ? "ok" : "FAILED");
  return buf;
}

SoakResult run_soak(const SoakOptions &opt) {
  SoakResult r;
  // The furnace follows the heater, so that the heater protection sees what a sound furnace does.
  RigOptions ro;
  ro.furnace = true;
  ro.start_us = opt.start_us;
  Rig rig(ro);
  Board &b = rig.board();
  rig.boot();

  const uint64_t start = b.now_us;
  const uint64_t end = start + (uint64_t)(opt.days * 86400e6);
  uint64_t next_poll = b.now_us;
  uint64_t next_day = start + 86400000000ull;
  uint64_t first_hour = start + 3600000000ull;
  long heap_base = 0;
  bool loaded = false, granted = false, seen_running = false;
  // The chip's 32-bit millisecond and microsecond clocks, as the board's timer gives them.
  uint32_t last_ms = (uint32_t)(b.now_us / 1000), last_us = (uint32_t)b.now_us;
  // The host's view: the records it decodes, and the last one's set-point, rate and arrival.
  zeb::StreamDecoder decoder;
  bool have_last = false;
  double last_setpoint = 0, last_rate = 0;
  uint64_t last_t = 0;

  while (b.now_us < end) {
    if (b.now_us >= next_poll) {
      next_poll += 1000000;
      decoder.feed(rig.link.take());
      zeb::Message m;
      while (decoder.next(m)) {
        if (m.kind != zeb::Message::RecordMsg) continue;
        const zeb::Record &rec = m.record;
        // The set-point may move by the ramp over the time between records, and no more; the
        // control steps behind two records may lie up to one step period (1.5 s at most) further
        // apart than the records.
        if (have_last) {
          double rate = fmax(fabs(rec.rate), fabs(last_rate));
          double allowed = rate * ((double)(b.now_us - last_t) + 2e6) + 1e-9;
          double moved = fabs(rec.setpoint() - last_setpoint);
          if (moved > allowed) {
            r.setpoint_jumps++;
            if (moved > r.worst_jump) r.worst_jump = moved;
          }
        }
        have_last = true;
        last_setpoint = rec.setpoint();
        last_rate = rec.rate;
        last_t = b.now_us;

        if (rec.power()) granted = true;
        if (granted && !rec.power()) r.permission_lost++;

        if (rec.running()) seen_running = true;
        if (seen_running && !rec.running()) {
          rig.link.arrive(zeb::encode_frame(zeb::kCodeStart, 0), b.now_us);
          seen_running = false;
          r.program_runs++;
        }
      }
      if (!loaded) {
        for (const char *line : kProgram) rig.link.arrive(line, b.now_us);
        rig.link.arrive(zeb::encode_frame(zeb::kCodeStart, 0), b.now_us);
        loaded = true;
        r.program_runs++;
      }
      rig.link.arrive(zeb::encode_frame(zeb::kCodePoll, 0), b.now_us);
    }
    rig.pass();
    r.passes++;

    uint32_t ms = (uint32_t)(b.now_us / 1000), us = (uint32_t)b.now_us;
    if (ms < last_ms) r.ms_wraps++;
    if (us < last_us) r.us_wraps++;
    last_ms = ms;
    last_us = us;

    if (heap_base == 0 && b.now_us >= first_hour) heap_base = heap_in_use();
    if (b.now_us >= next_day) {
      next_day += 86400000000ull;
      if (opt.progress) opt.progress((double)(b.now_us - start) / 86400e6);
    }
  }
  r.simulated_days = (double)(b.now_us - start) / 86400e6;
  if (heap_base) r.heap_growth = heap_in_use() - heap_base;
  return r;
}

}  // namespace sim
