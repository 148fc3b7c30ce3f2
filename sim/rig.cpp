// The simulated rig's wiring and its end.
#include "sim/rig.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "host/flash.h"

namespace sim {

Rig::Rig(const RigOptions &o) : furnace(o.furnace_params), o_(o) {
  flash_dir_ = o.flash_dir;
  if (o.private_flash) {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    std::string name = (tmp / "zeb-flash-XXXXXX").string();
    if (mkdtemp(&name[0])) {
      flash_dir_ = name;
      private_flash_ = true;
    }
  }
  wire();
}

void Rig::wire() {
  Board &b = board();
  b = Board();
  flash().reset();
  b.now_us = o_.start_us;
  b.trace_on = o_.trace;
  b.link = &link;
  b.front_end = &fe;
  b.flash_dir = flash_dir_;
  if (o_.furnace) add_furnace();
}

void Rig::renew() {
  unwire();
  link = ScriptedLink();
  fe = FrontEnd();
  furnace.p = o_.furnace_params;
  wire();
}

Rig::~Rig() {
  unwire();
  board() = Board();  // the hooks of at() go with it
  flash().reset();
  std::error_code ec;
  if (private_flash_) std::filesystem::remove_all(flash_dir_, ec);
}

void Rig::use_link(HostLink *l) {
  other_link_ = l;
  board().link = l;
}

void Rig::add_furnace() {
  if (furnace_on_) return;
  furnace.reset(furnace.p.room_c);
  furnace.attach(board(), fe);
  furnace_on_ = true;
}

void Rig::at(uint64_t at_us, std::function<void(Rig &)> f) {
  if (now_us() >= at_us) {
    f(*this);
    return;
  }
  bool done = false;
  board().on_advance.push_back([this, at_us, f, done](Board &b) mutable {
    if (done) {
      b.next_hook_in(UINT64_MAX);  // spent: it must not make every advance run the hooks
      return;
    }
    if (b.now_us < at_us) {
      b.next_hook_in(at_us - b.now_us);
      return;
    }
    done = true;
    f(*this);
    b.next_hook_in(UINT64_MAX);
  });
}

void Rig::boot() { sim::boot(); }

bool Rig::pass() { return run_pass(); }

void Rig::run_for_us(uint64_t us) {
  uint64_t end = now_us() + us;
  while (now_us() < end) run_pass();
}

void Rig::unwire() {
  Board &b = board();
  if (furnace_on_) furnace.detach();
  furnace_on_ = false;
  if (b.link == &link || b.link == other_link_) b.link = nullptr;
  if (b.front_end == &fe) b.front_end = nullptr;
}

}  // namespace sim
