// A run watched in a browser, as zeb-sim --run and zebctl run offer it: the server is up before
// the run, follows it through a tap on the board's link, and shows the final state afterwards
// until the tool is ended.
#pragma once

#include <stdio.h>

#include <functional>
#include <memory>
#include <string>

#include "client/analysis_output.h"
#include "client/session.h"
#include "live/feed.h"
#include "live/server.h"
#include "live/tap.h"

namespace live {

class RunView {
 public:
  // Serves at "[ADDR:]PORT" and says where on log ("TOOL: live view at URL"); false with err.
  bool start(const std::string &address, const char *tool, FILE *log, std::string &err);
  // The transport the session must use so that the view sees the records.
  zeb::Transport &tap(zeb::Transport &board);
  // The run is about to be set up and started.
  void begin(const std::string &title) { feed_.begin(title); }
  void end(const zeb::RunAnalysis &a) { feed_.end(a); }
  // Keeps serving the final state until interrupted() is true, saying so on log.
  void linger(const std::function<bool()> &interrupted);
  void stop() { server_.stop(); }

 private:
  Feed feed_;
  Server server_{feed_};
  std::unique_ptr<Tap> tap_;
  const char *tool_ = "";
  FILE *log_ = nullptr;
};

}  // namespace live
