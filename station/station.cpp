// The workstation's server: its data folder, archive, guard and life.
#include "station/station.h"

#include <httplib.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "client/text.h"
#include "lab/row_journal.h"
#include "lab/schema.h"
#include "station/json_out.h"
#include "station/pages.h"

namespace station {

namespace {

// A CSV of a long run, uploaded for import, may be this large.
const size_t kMaxUploadBytes = 64u << 20;

bool make_dirs(const std::string &path, std::string &err) {
  for (size_t p = 1; p <= path.size(); ++p) {
    if (p < path.size() && path[p] != '/') continue;
    std::string part = path.substr(0, p);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      err = "cannot make the folder '" + zeb::quoted_path(part) + "'";
      return false;
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    err = "'" + zeb::quoted_path(path) + "' is not a folder";
    return false;
  }
  return true;
}

std::string beside_me(const std::string &name) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return name;
  std::string self(buf, (size_t)n);
  return self.substr(0, self.rfind('/') + 1) + name;
}

std::string host_name() {
  char buf[256] = "";
  gethostname(buf, sizeof buf - 1);
  return buf;
}

}  // namespace

std::string default_data_dir() {
  const char *xdg = getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/zeb";
  const char *home = getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/zeb";
}

Station::~Station() { stop(); }

void Station::say(const std::string &line) {
  fprintf(log_, "zeb-lab: %s\n", line.c_str());
  fflush(log_);
}

bool Station::start(std::string &err) {
  if (opt_.data_dir.empty()) opt_.data_dir = default_data_dir();
  if (!make_dirs(opt_.data_dir, err) || !make_dirs(opt_.data_dir + "/programs", err) ||
      !make_dirs(opt_.data_dir + "/sim", err) || !make_dirs(opt_.data_dir + "/journal", err))
    return false;
  std::string host;
  int port = 0;
  if (!live::parse_address(opt_.listen, host, port, err)) {
    err = "--listen '" + zeb::quoted(opt_.listen) + "': " + err;
    return false;
  }
  std::string token_file = opt_.token_file.empty() ? opt_.data_dir + "/token" : opt_.token_file;
  bool had_token = access(token_file.c_str(), F_OK) == 0;
  if (!load_or_make_token(token_file, guard_.token, err)) return false;
  guard_.cookie = random_hex();
  archive_where_ = opt_.db.empty() ? opt_.data_dir + "/archive.db" : opt_.db;
  if (opt_.owner.empty()) opt_.owner = host_name() + ":" + opt_.data_dir;
  try {
    archive_.reset(new lab::Archive(archive_where_, opt_.owner));
    if (archive_->opened_at_version() != 0 &&
        archive_->opened_at_version() != lab::current_schema_version())
      say("archive " + archive_->where() + " upgraded from schema version " +
          std::to_string(archive_->opened_at_version()));
    std::string journals = opt_.data_dir + "/journal";
    auto journal = [&](int64_t run, std::vector<zeb::Row> &rows) {
      return lab::RowJournal::read(journal_path(journals, run), rows);
    };
    for (int64_t id : archive_->recover_interrupted(journal)) {
      say("run " + std::to_string(id) +
          " was left running by an earlier server that ended: marked interrupted, its rows kept");
      unlink(journal_path(journals, id).c_str());
    }
  } catch (const lab::DbError &e) {
    err = e.what();
    return false;
  }
  sims_.reset(new Simulators(opt_.zeb_sim.empty() ? beside_me("zeb-sim") : opt_.zeb_sim,
                             opt_.data_dir + "/sim"));
  run_.reset(new RunControl(archive_where_, opt_.owner, opt_.data_dir + "/programs",
                            opt_.data_dir + "/journal", feed_, log_));
  cal_.reset(new CalibrationControl(archive_where_, opt_.owner, opt_.data_dir, *sims_, log_));
  live::Server::Limits limits;
  limits.max_body = kMaxUploadBytes;
  limits.request_deadline_ms = 30000;
  server_.reset(new live::Server(feed_, limits));
  live::Server::Extension ext;
  ext.assets = kLabAssets;
  ext.asset_count = kLabAssetsCount;
  ext.routes = [this](httplib::Server &http) { routes(http); };
  ext.posts = true;
  server_->extend(ext);
  if (!server_->start(host, port, err)) return false;
  guard_.loopback = server_->on_loopback();
  say("archive " + archive_->where());
  if (!had_token) say("a new token for scripts and other machines is in " + token_file);
  if (!guard_.loopback)
    say("listening beyond this machine: every change needs the token (" + token_file + ")");
  say("workstation at " + server_->url());
  return true;
}

void Station::stop() {
  if (cal_) {
    cal_->cancel();
    cal_->join();
  }
  if (run_) {
    run_->stop("the workstation's end");
    run_->join();
  }
  if (server_) server_->stop();
  sims_.reset();
}

std::string Station::who(const httplib::Request &req) {
  std::string w = req.has_param("who") ? req.get_param_value("who") : "";
  for (char &c : w)
    if ((unsigned char)c < 0x20) c = ' ';
  return w.empty() ? "unknown" : w.substr(0, 100);
}

bool Station::allowed(const httplib::Request &req, httplib::Response &res) {
  std::string reason;
  if (guard_.allows(req.get_header_value("Host"), req.get_header_value("Origin"),
                    req.get_header_value("Cookie"), req.get_header_value("X-Zeb-Token"), reason))
    return true;
  res.status = 403;
  res.set_content(json_error(reason), "application/json");
  say("refused " + req.method + " " + zeb::quoted(req.path) + ": " + reason);
  return false;
}

}  // namespace station
