// The live view joined to a tool's run.
#include "live/run_view.h"

#include <time.h>

namespace live {

bool RunView::start(const std::string &address, const char *tool, FILE *log, std::string &err) {
  tool_ = tool;
  log_ = log;
  std::string host;
  int port = 0;
  if (!parse_address(address, host, port, err) || !server_.start(host, port, err)) return false;
  fprintf(log_, "%s: live view at %s\n", tool_, server_.url().c_str());
  fflush(log_);
  return true;
}

zeb::Transport &RunView::tap(zeb::Transport &board) {
  tap_.reset(new Tap(board, feed_));
  return *tap_;
}

// Only a run that is over has a final state to show; a tool that failed before it ends at once.
void RunView::linger(const std::function<bool()> &interrupted) {
  if (interrupted() || feed_.phase() != Feed::Phase::Over) return;
  fprintf(log_, "%s: run over; the live view at %s shows it until Ctrl-C or SIGTERM\n", tool_,
          server_.url().c_str());
  fflush(log_);
  // The signal handlers only set a flag: look at it often enough that the end feels immediate.
  const timespec nap{0, 100 * 1000 * 1000};
  while (!interrupted()) nanosleep(&nap, nullptr);
}

}  // namespace live
