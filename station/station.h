// The lab's workstation: one server that owns the runs and the archive, serves the pages and a
// plain JSON API that the pages and scripts share, and guards every change.
#pragma once

#include <stdio.h>

#include <memory>
#include <mutex>
#include <string>

#include "lab/archive.h"
#include "live/feed.h"
#include "live/server.h"
#include "station/boards.h"
#include "station/calibration_control.h"
#include "station/guard.h"
#include "station/run_control.h"

namespace httplib {
class Request;
class Response;
}  // namespace httplib

namespace station {

struct Options {
  std::string data_dir;  // the archive, the token, the simulators' links and flash
  std::string db;        // an SQLite path or a postgresql:// URL; empty: DATA/archive.db
  std::string listen = "127.0.0.1:8090";
  std::string token_file;  // empty: DATA/token
  std::string zeb_sim;     // the simulator; empty: beside this program
  std::string owner;       // the workstation's name in a shared archive; empty: host and folder
};

// The data folder when none is given: $XDG_DATA_HOME/zeb, or ~/.local/share/zeb.
std::string default_data_dir();

class Station {
 public:
  explicit Station(const Options &o, FILE *log) : opt_(o), log_(log) {}
  ~Station();
  // Makes the data folder, opens (and migrates) the archive, marks this workstation's runs that a
  // crash left running as interrupted, and serves. False with err: nothing is served then.
  bool start(std::string &err);
  std::string url() const { return server_ ? server_->url() : ""; }
  const std::string &token() const { return guard_.token; }
  void stop();

 private:
  Options opt_;
  FILE *log_;
  std::string archive_where_;
  std::mutex archive_m_;  // the server's connection serves one request at a time
  std::unique_ptr<lab::Archive> archive_;
  std::unique_ptr<Simulators> sims_;
  live::Feed feed_;
  std::unique_ptr<RunControl> run_;
  std::unique_ptr<CalibrationControl> cal_;
  std::unique_ptr<live::Server> server_;
  Guard guard_;

  void routes(httplib::Server &http);
  void say(const std::string &line);
  // A POST that may change something; otherwise the refusal is sent and false returned.
  bool allowed(const httplib::Request &req, httplib::Response &res);
  // The name of whoever asks: the page's "who", else "unknown".
  static std::string who(const httplib::Request &req);

  void api_boards(httplib::Server &http);
  void api_programs(httplib::Server &http);
  void api_runs(httplib::Server &http);
  void api_run_control(httplib::Server &http);
  void api_evaluate(httplib::Server &http);
  void api_calibration(httplib::Server &http);
  // Whether port is taken by the run or the calibration; what takes it in why.
  bool port_busy(const std::string &port, std::string &why) const;
};

}  // namespace station
