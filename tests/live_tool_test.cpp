// The tools' --live option as a user meets it: checked like any option, the page served before,
// during and after a run, and the tool ending on SIGINT or SIGTERM once the run is over.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tool_process.h"

namespace zebtest {
namespace {

// Bounds a broken tool's hang only; nothing is asserted on how long anything takes.
const int kTimeoutS = 60;

class LiveTool : public ::testing::Test {
 protected:
  std::string dir;
  pid_t pid = -1;
  void SetUp() override {
    char tmpl[] = "/tmp/zeb-live-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/p.zeb") << "PA 15\nTP0\nPROGRAM\nRATE 20 K/min\nTO 40\nHOLD 1 min\n"
                                     "FINISH\n";
  }
  pid_t board = -1;  // zeb-sim --pty, for zebctl
  void TearDown() override {
    for (pid_t p : {pid, board}) {
      if (p <= 0) continue;
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Starts the tool with stderr to dir/stderr and waits for the URL it prints.
  // With fd_limit, the tool may open no more than that many file descriptors.
  std::string start(const std::string &tool, const std::vector<std::string> &args,
                    rlim_t fd_limit = 0) {
    ToolArgv cmd(tool, args);
    std::string err = dir + "/stderr", out = dir + "/stdout";
    unlink(err.c_str());  // so that an earlier run's URL is not read
    pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int i = open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || i < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      rlimit r = {fd_limit, fd_limit};
      if (fd_limit && setrlimit(RLIMIT_NOFILE, &r) != 0) _exit(127);
      execv(cmd.argv()[0], cmd.argv());
      _exit(127);
    }
    std::smatch m;
    std::regex url("live view at (http://127\\.0\\.0\\.1:([0-9]+)/)\n");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutS);
    while (std::chrono::steady_clock::now() < until) {
      std::string text = slurp(err);
      if (std::regex_search(text, m, url)) return m[2];
      nap(0.02);
    }
    ADD_FAILURE() << "no live view URL: " << slurp(err);
    return "";
  }

  // The exit status after sig; -1 when the tool did not end normally within the bound.
  int end_with(int sig) {
    kill(pid, sig);
    int st = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutS);
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      nap(0.02);
    }
    return -1;
  }
};

// Everything the event stream says up to the end of the event that holds `what` (or until it ends
// or the bound runs out). The whole event, since `what` may arrive in a read of its own.
std::string stream_until(int port, const std::string &what) {
  int fd = connect_loopback(port, kTimeoutS);
  std::string got;
  if (fd >= 0) {
    std::string req = "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    auto complete = [&] {
      size_t at = got.find(what);
      return at != std::string::npos && got.find("\n\n", at) != std::string::npos;
    };
    while (!complete() && (n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, n);
    close(fd);
  }
  return got;
}

TEST_F(LiveTool, OptionsAreChecked) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--speed", "10"}, "--live"},  // pacing is for watching
      {{"--live", "0", "--speed", "0.5"}, "--speed"},
      {{"--live", "0", "--speed", "1001"}, "--speed"},
      {{"--live", "0", "--speed", "nan"}, "--speed"},
      {{"--live", "65536"}, "--live"},
      {{"--live", "::1:80"}, "brackets"},
      {{"--live", ""}, "--live"},
      {{"--live"}, "--live"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"--run", dir + "/p.zeb"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run_tool("zeb-sim", args, "", dir);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos);
  }
  ToolRun ctl = run_tool("zebctl", {"/dev/null", "run", dir + "/p.zeb", "--live", "x"}, "", dir);
  EXPECT_EQ(ctl.status, 2) << ctl.err;
  EXPECT_NE(ctl.err.find("--live"), std::string::npos) << ctl.err;
}

// The whole run reaches the page, the end with it, and the tool serves it until it is told to end,
// with the run's own exit status.
TEST_F(LiveTool, RunIsServedUntilTheToolIsEnded) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::string port =
        start("zeb-sim", {"--run", dir + "/p.zeb", "--live", "0", "--csv", dir + "/run.csv"});
    ASSERT_FALSE(port.empty());
    std::string s = stream_until(std::stoi(port), "\"phase\":\"over\"");
    ASSERT_NE(s.find("\"phase\":\"over\""), std::string::npos) << s.substr(0, 2000);
    EXPECT_NE(s.find("\"reason\":\"finished\""), std::string::npos);
    EXPECT_NE(s.find("event: status"), std::string::npos);
    // Each row of the CSV was sent, once.
    std::ifstream csv(dir + "/run.csv");
    int lines = 0;
    for (std::string l; std::getline(csv, l);) ++lines;
    int sent = 0;
    for (size_t at = s.find("\"t\":["); at != std::string::npos; at = s.find("\"t\":[", at + 1)) {
      std::string times = s.substr(at + 5, s.find(']', at) - at - 5);
      if (!times.empty()) sent += 1 + std::count(times.begin(), times.end(), ',');
    }
    EXPECT_EQ(sent, lines - 1);
    // Still there afterwards, and the page itself too.
    EXPECT_NE(stream_until(std::stoi(port), "\"phase\":\"over\"").find("\"reason\":\"finished\""),
              std::string::npos);
    // The page hears of the end before the tool has printed its summary and this line.
    const std::string lingers = "until Ctrl-C or SIGTERM";
    for (int i = 0; i < 50 * kTimeoutS && slurp(dir + "/stderr").find(lingers) == std::string::npos;
         ++i)
      nap(0.02);
    EXPECT_NE(slurp(dir + "/stderr").find(lingers), std::string::npos);
    EXPECT_EQ(end_with(sig), 0) << slurp(dir + "/stderr");
  }
}

// zebctl's run against the simulated board's port: the records that came over the serial link
// reach the page, and the end with them.
TEST_F(LiveTool, ZebctlRunIsServed) {
  std::string link = dir + "/port";
  board = fork();
  if (board == 0) {
    ToolArgv cmd("zeb-sim", {"--pty", link, "--speed", "50", "--flash", dir + "/flash"});
    int e = open((dir + "/sim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int i = open("/dev/null", O_RDONLY);
    if (e < 0 || i < 0 || dup2(i, 0) < 0 || dup2(e, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    execv(cmd.argv()[0], cmd.argv());
    _exit(127);
  }
  for (int i = 0; i < 50 * kTimeoutS && !std::filesystem::is_symlink(link); ++i) nap(0.02);
  ASSERT_TRUE(std::filesystem::is_symlink(link)) << slurp(dir + "/sim.err");
  std::string port = start("zebctl", {link, "run", dir + "/p.zeb", "--live", "127.0.0.1:0",
                                      "--poll", "0.1", "--csv", dir + "/run.csv"});
  ASSERT_FALSE(port.empty());
  std::string s = stream_until(std::stoi(port), "\"phase\":\"over\"");
  ASSERT_NE(s.find("\"reason\":\"finished\""), std::string::npos) << s.substr(0, 2000);
  EXPECT_NE(s.find("\"title\":\"" + dir + "/p.zeb\""), std::string::npos);
  EXPECT_EQ(end_with(SIGINT), 0) << slurp(dir + "/stderr");
}

// Hundreds of connections that never finish their request, against a tool that may open only a
// few hundred descriptors: the run still writes every file of its own, and a stop is prompt.
TEST_F(LiveTool, FloodOfSlowClientsCostsTheRunNothing) {
  std::ofstream(dir + "/short.zeb") << "PA 15\nPROGRAM\nRATE 30 K/min\nTO 35\nFINISH\n";
  std::string port = start("zeb-sim",
                           {"--run", dir + "/short.zeb", "--live", "0", "--speed", "20", "--csv",
                            dir + "/run.csv", "--plot", dir + "/run.svg"},
                           256);
  ASSERT_FALSE(port.empty());
  std::vector<int> flood;
  for (int i = 0; i < 400; ++i) {
    int fd = connect_loopback(std::stoi(port), kTimeoutS);
    if (fd < 0) continue;
    send(fd, "GET / HT", 8, MSG_NOSIGNAL);
    flood.push_back(fd);
  }
  const std::string lingers = "until Ctrl-C or SIGTERM";
  for (int i = 0; i < 50 * kTimeoutS && slurp(dir + "/stderr").find(lingers) == std::string::npos;
       ++i)
    nap(0.02);
  std::string err = slurp(dir + "/stderr");
  EXPECT_NE(err.find(lingers), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot write"), std::string::npos) << err;
  for (const char *name : {"run.csv", "run.svg", "run.peaks.csv", "run.report.txt"})
    EXPECT_NE(slurp(dir + "/" + name), "") << name;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(end_with(SIGTERM), 0) << slurp(dir + "/stderr");
  // Meant to be well under a second; generous for a loaded machine.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
  for (int fd : flood) close(fd);
}

// A port another program holds is a failure of the run, said on stderr; nothing is run.
TEST_F(LiveTool, PortInUseFails) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  std::string port = std::to_string(ntohs(a.sin_port));
  ToolRun r = run_tool("zeb-sim", {"--run", dir + "/p.zeb", "--live", port}, "", dir);
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--live " + port), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace zebtest
