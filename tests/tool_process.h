// The tools built with the tests run as processes: stdin from a file, stdout and stderr kept.
#pragma once

#include <string>
#include <vector>

namespace zebtest {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not exit normally
  std::string out, err;
};

// The command line of a built tool: its path in the build, then args. argv() is the
// null-terminated array execv takes; it lives as long as this object.
class ToolArgv {
 public:
  ToolArgv(const std::string &tool, const std::vector<std::string> &args);
  char *const *argv() { return ptrs_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char *> ptrs_;
};

// Sleeps s seconds of real time: for process tests, which wait on other processes.
void nap(double s);

// The whole file at path; empty when it cannot be read.
std::string slurp(const std::string &path);

// A TCP connection to port on 127.0.0.1 whose reads give up after timeout_s (a broken server's
// hang is bounded, nothing is timed); -1 when nothing accepts it.
int connect_loopback(int port, int timeout_s);

// Runs the built tool with args, its stdin from dir/stdin holding input, its stdout and stderr
// through dir/stdout and dir/stderr, and waits for it.
ToolRun run_tool(const std::string &tool, const std::vector<std::string> &args,
                 const std::string &input, const std::string &dir);

}  // namespace zebtest
