// The tools built with the tests run as processes, their input and output through files.
#include "tool_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zebtest {

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

ToolArgv::ToolArgv(const std::string &tool, const std::vector<std::string> &args)
    : words_{std::string(ZEB_BINARY_DIR "/bin/") + tool} {
  words_.insert(words_.end(), args.begin(), args.end());
  for (std::string &w : words_) ptrs_.push_back(&w[0]);
  ptrs_.push_back(nullptr);
}

int connect_loopback(int port, int timeout_s) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{timeout_s, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

void nap(double s) {
  timespec ts = {(time_t)s, (long)((s - (time_t)s) * 1e9)};
  nanosleep(&ts, nullptr);
}

namespace {
const unsigned kToolHangS = 600;
}  // namespace

ToolRun run_tool(const std::string &tool, const std::vector<std::string> &args,
                 const std::string &input, const std::string &dir) {
  std::string in = dir + "/stdin", out = dir + "/stdout", err = dir + "/stderr";
  std::ofstream(in, std::ios::binary) << input;
  ToolArgv cmd(tool, args);
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.c_str(), O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    // A tool that never ends fails its test (no exit status) instead of holding the suite; far
    // beyond what any run here takes, sanitizers included.
    alarm(kToolHangS);
    execv(cmd.argv()[0], cmd.argv());
    _exit(127);
  }
  ToolRun r;
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace zebtest
