// A transport that passes everything through and hands each data record of a run to the live
// view's feed, timed on the board's clock as the session's rows are.
#pragma once

#include <string>

#include "client/board_clock.h"
#include "client/protocol.h"
#include "client/session.h"
#include "live/feed.h"

namespace live {

class Tap : public zeb::Transport {
 public:
  Tap(zeb::Transport &inner, Feed &feed) : inner_(inner), feed_(feed) {}
  void send(const std::string &bytes) override;
  std::string receive(double timeout_s) override;
  double now() override { return inner_.now(); }
  void wait(double seconds) override { inner_.wait(seconds); }

 private:
  zeb::Transport &inner_;
  Feed &feed_;
  zeb::StreamDecoder dec_;
  // START sent, its echo awaited: the run's clock starts with the echo, as the session's does.
  bool start_sent_ = false, started_ = false;
  double t0_ = 0;
  zeb::BoardClock clock_;

  void take(const zeb::Message &m);
};

}  // namespace live
