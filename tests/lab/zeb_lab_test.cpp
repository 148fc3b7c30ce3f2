// zeb-lab as a lab meets it: a run on a simulated board that survives the server's kill -9 in the
// history, interrupted, with its rows, while the board hears nothing more; a full disk that stops
// the run with STOP and POWER 0 and says why; changes refused without the token or from another
// site; bad input answered with a message and nothing lost; starts that are refused.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "client/serial_port.h"
#include "client/session.h"
#include "lab/archive.h"
#include "lab/row_journal.h"
#include "tests/lab/postgres_server.h"
#include "tests/tool_process.h"

namespace labtest {

namespace {

// Bounds a broken tool's hang only; nothing is asserted on how long anything takes.
const int kTimeoutS = 90;

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::string &tool, const std::vector<std::string> &args, const std::string &err,
            rlim_t file_size = 0) {
  zebtest::ToolArgv cmd(tool, args);
  pid_t pid = fork();
  if (pid == 0) {
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int i = open("/dev/null", O_RDWR);
    if (e < 0 || i < 0 || dup2(i, 0) < 0 || dup2(i, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    rlimit r = {file_size, file_size};
    if (file_size && setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(127);
    execv(cmd.argv()[0], cmd.argv());
    _exit(127);
  }
  return pid;
}

// The program of a run long enough to be cut: 20 minutes of board time.
const char kLongProgram[] = "PA 15\nTP0\nPROGRAM\nMEASUREON\nRATE 5 K/min\nTO 120\nPOWER 0\n";

class ZebLab : public ::testing::Test {
 protected:
  std::string dir, port, token;
  pid_t lab = -1, board = -1;
  std::unique_ptr<httplib::Client> http;

  void SetUp() override {
    char tmpl[] = "/tmp/zeb-lab-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    for (pid_t p : {lab, board})
      if (p > 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A simulated board of the test's own, which outlives the server.
  void start_board(const std::string &speed) {
    port = dir + "/board";
    board = spawn("zeb-sim", {"--pty", port, "--speed", speed, "--flash", dir + "/flash"},
                  dir + "/board.err");
    for (auto until = Clock::now() + std::chrono::seconds(kTimeoutS); Clock::now() < until;) {
      struct stat st;
      if (lstat(port.c_str(), &st) == 0) return;
      zebtest::nap(0.02);
    }
    FAIL() << "zeb-sim made no port: " << zebtest::slurp(dir + "/board.err");
  }

  // Starts zeb-lab on the data folder (and db, when given) and waits for its address.
  void start_lab(rlim_t file_size = 0, const std::string &db = "") {
    std::string err = dir + "/lab.err";
    unlink(err.c_str());
    std::vector<std::string> args = {"--data", dir + "/data", "--listen", "127.0.0.1:0"};
    if (!db.empty()) args.insert(args.end(), {"--db", db});
    lab = spawn("zeb-lab", args, err, file_size);
    std::regex url("workstation at http://127\\.0\\.0\\.1:([0-9]+)/");
    std::smatch m;
    for (auto until = Clock::now() + std::chrono::seconds(kTimeoutS); Clock::now() < until;) {
      std::string text = zebtest::slurp(err);
      if (std::regex_search(text, m, url)) {
        http.reset(new httplib::Client("127.0.0.1", std::stoi(m[1])));
        http->set_read_timeout(kTimeoutS, 0);
        token = zebtest::slurp(dir + "/data/token").substr(0, 64);
        return;
      }
      zebtest::nap(0.02);
    }
    FAIL() << "no address from zeb-lab: " << zebtest::slurp(err);
  }

  std::string log() { return zebtest::slurp(dir + "/lab.err"); }

  httplib::Result post(const std::string &path, const httplib::Params &form,
                       const std::string &with_token = "yes") {
    httplib::Headers h;
    if (with_token == "yes") h.insert({"X-Zeb-Token", token});
    return http->Post(path.c_str(), h, form);
  }

  int64_t start_run(const std::string &program) {
    auto r = post("/api/run/start", {{"port", port},
                                     {"program_name", "long.zeb"},
                                     {"program_text", program},
                                     {"sample", "tin"},
                                     {"mass_mg", "5"},
                                     {"who", "ana"}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer") << log();
    return r && r->status == 200 ? std::stoll(r->body.substr(r->body.find(':') + 1)) : 0;
  }

  // Waits until the run's state text matches.
  std::string state_when(const std::string &pattern) {
    std::regex want(pattern);
    std::string body;
    for (auto until = Clock::now() + std::chrono::seconds(kTimeoutS); Clock::now() < until;) {
      auto r = http->Get("/api/state");
      if (r) body = r->body;
      if (std::regex_search(body, want)) return body;
      zebtest::nap(0.05);
    }
    ADD_FAILURE() << "state never matched " << pattern << ": " << body << log();
    return body;
  }

  // One record from the board, polled by the test as any host would.
  zeb::Record poll_board() {
    zeb::SerialPort p;
    std::string err;
    zeb::Record r{};
    EXPECT_TRUE(p.open(port, err)) << err;
    zeb::Session s(p, nullptr);
    EXPECT_TRUE(s.poll(r, 5.0));
    return r;
  }
};

}  // namespace

// The same on both archives: an SQLite file, and a PostgreSQL server of the test's own.
class ZebLabOn : public ZebLab, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string db;
  void SetUp() override {
    ZebLab::SetUp();
    if (GetParam() == "postgres")
      ZEB_SKIP_WITHOUT_POSTGRES(db);
    else
      db = dir + "/data/archive.db";
  }
};

TEST_P(ZebLabOn, KilledDuringARunItsRunIsInterruptedWithItsRowsAndTheBoardHearsNoMore) {
  start_board("100");
  start_lab(0, db);
  int64_t id = start_run(kLongProgram);
  ASSERT_GT(id, 0);
  std::string seen = state_when("\"rows\":([3-9][0-9]|[1-9][0-9][0-9])");
  size_t polled = std::stoul(seen.substr(seen.find("\"rows\":") + 7));
  kill(lab, SIGKILL);
  waitpid(lab, nullptr, 0);
  lab = -1;
  // Every row the run took went to its journal before anything else: the archive holds them in
  // batches, the journal all of them.
  std::vector<zeb::Row> journalled;
  ASSERT_TRUE(
      lab::RowJournal::read(dir + "/data/journal/run-" + std::to_string(id) + ".rows", journalled));
  size_t kept = journalled.size();
  EXPECT_GE(kept + 1, polled);  // the row being taken at the kill may be in neither
  {
    lab::Archive a(db, "the test");
    lab::RunDetails d;
    ASSERT_TRUE(a.run(id, d));
    EXPECT_EQ(d.summary.state, "running");
    EXPECT_LE(a.rows(id).size(), kept);
  }
  start_lab(0, db);
  EXPECT_NE(log().find("marked interrupted"), std::string::npos) << log();
  auto r = http->Get(("/api/runs/" + std::to_string(id)).c_str());
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("\"state\":\"interrupted\""), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("\"rows\":" + std::to_string(kept) + ","), std::string::npos) << r->body;
  auto csv = http->Get(("/api/runs/" + std::to_string(id) + "/csv").c_str());
  ASSERT_TRUE(csv);
  EXPECT_EQ((size_t)std::count(csv->body.begin(), csv->body.end(), '\n'),
            kept + 1 + (size_t)std::count(csv->body.begin(), csv->body.end(), '#'));
  // Nobody keeps the board alive: after 50 s of its clock without a word it withdraws the
  // heater's permission, although its program still runs.
  // A poll is a keep-alive too: each look waits twice as long as the one before, so that one wait
  // outlasts the 50 s of board time however slowly a loaded machine runs the simulator.
  zeb::Record rec{};
  for (double wait = 1.5; wait < 100; wait *= 2) {
    zebtest::nap(wait);
    rec = poll_board();
    if (!rec.power()) break;
  }
  EXPECT_TRUE(rec.running());
  EXPECT_FALSE(rec.power());
}

INSTANTIATE_TEST_SUITE_P(, ZebLabOn, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

TEST_F(ZebLab, FullDiskStopsTheRunWithStopAndPowerOffAndSaysWhy) {
  start_board("50");
  start_lab(0);
  ASSERT_FALSE(HasFailure());
  kill(lab, SIGKILL);
  waitpid(lab, nullptr, 0);
  // The archive and its log may grow a little beyond their size now, then no file may grow.
  off_t largest = 0;
  for (const char *f : {"/data/archive.db", "/data/archive.db-wal"}) {
    struct stat st;
    if (stat((dir + f).c_str(), &st) == 0) largest = std::max(largest, st.st_size);
  }
  start_lab((rlim_t)largest + 200 * 1024);
  ASSERT_GT(start_run(kLongProgram), 0);
  std::string s = state_when("\"phase\":\"over\"");
  EXPECT_NE(s.find("the archive could not keep the rows"), std::string::npos) << s;
  EXPECT_NE(log().find("stopping the run"), std::string::npos) << log();
  zeb::Record rec = poll_board();
  EXPECT_FALSE(rec.running());
  EXPECT_FALSE(rec.power());
}

TEST_F(ZebLab, ChangesWithoutTheTokenOrFromAnotherSiteAreRefusedAndBadInputIsExplained) {
  start_lab();
  struct Case {
    const char *what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token, no cookie", {}, 403},
      {"the token from another site",
       {{"X-Zeb-Token", token}, {"Origin", "http://evil.example"}},
       403},
      {"a wrong token", {{"X-Zeb-Token", std::string(64, '0')}}, 403},
      {"the token", {{"X-Zeb-Token", token}}, 200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = http->Post("/api/programs/save", c.headers,
                        httplib::Params{{"name", "p.zeb"}, {"text", "PROGRAM\nTO 50\n"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
  }
  // A name that is not this machine's (DNS rebinding) reads nothing.
  auto rebind = http->Get("/api/runs", {{"Host", "attacker.example:8090"}});
  ASSERT_TRUE(rebind);
  EXPECT_EQ(rebind->status, 403);

  struct Bad {
    const char *what, *path;
    httplib::Params form;
    std::string says;
  } bad[] = {
      {"a program that does not parse",
       "/api/programs/save",
       {{"name", "bad.zeb"}, {"text", "PROGRAM\nTO\n"}},
       "bad.zeb:2"},
      {"a mass of -5",
       "/api/run/start",
       {{"port", dir + "/nothing"}, {"program_text", "PROGRAM\nTO 50\n"}, {"mass_mg", "-5"}},
       "mass"},
      {"a mass that is no number",
       "/api/run/start",
       {{"port", dir + "/nothing"}, {"program_text", "PROGRAM\nTO 50\n"}, {"mass_mg", "5 mg"}},
       "not a number"},
      {"a board that is not there",
       "/api/run/start",
       {{"port", dir + "/nothing"}, {"program_text", "PROGRAM\nTO 50\n"}},
       "nothing"},
      {"limits the wrong way round",
       "/api/runs/1/evaluations",
       {{"from", "200"}, {"to", "100"}},
       "below"},
      {"a deletion not confirmed", "/api/runs/1/delete", {{"reason", "x"}}, "confirmed"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.what);
    auto r = post(b.path, b.form);
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_NE(r->body.find(b.says), std::string::npos) << r->body;
  }
  auto junk = http->Post("/api/runs/import?name=junk.csv", {{"X-Zeb-Token", token}},
                         "hello,world\n1,2\n", "text/csv");
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->status, 400);
  EXPECT_NE(junk->body.find("no column t_s"), std::string::npos) << junk->body;
  EXPECT_NE(log().find("import refused"), std::string::npos) << log();
  auto runs = http->Get("/api/runs");
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->body, "[]");
  auto programs = http->Get("/api/programs");
  ASSERT_TRUE(programs);
  EXPECT_NE(programs->body.find("\"name\":\"p.zeb\",\"version\":1"), std::string::npos)
      << programs->body;
}

TEST_F(ZebLab, StartsThatWouldBeUnsafeOrLoseDataAreRefused) {
  std::string junk = dir + "/junk.db", open_token = dir + "/token";
  std::ofstream(junk) << std::string(4096, 'j');
  std::ofstream(open_token) << std::string(64, 'k') << "\n";
  chmod(open_token.c_str(), 0644);
  std::ofstream(dir + "/afile") << "x";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {"a database file that is not one", {"--db", junk}, 1, "not a database"},
      {"a token others can read, on the network",
       {"--listen", "0.0.0.0:0", "--token-file", open_token},
       1,
       "can be read by others"},
      {"a data folder that is a file", {"--data", dir + "/afile"}, 1, "not a folder"},
      {"a port that is no port", {"--listen", "127.0.0.1:99999"}, 2, "port"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    for (const char *o : {"--data", "--listen"})
      if (std::find(args.begin(), args.end(), o) == args.end())
        args.insert(args.end(), {o, o == std::string("--data") ? dir + "/data" : "127.0.0.1:0"});
    zebtest::ToolRun r = zebtest::run_tool("zeb-lab", args, "", dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  std::ifstream in(junk);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, std::string(4096, 'j'));
}

}  // namespace labtest
