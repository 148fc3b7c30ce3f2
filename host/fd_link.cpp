// The simulator program's host link on file descriptors.
#include "fd_link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "pacer.h"

namespace sim {

namespace {
// Waits for input on a virtual clock look at the stop flag this often.
const int64_t kStopCheckNs = 100000000;
// With no host on the pty there is nothing to wait on; the wait naps this long between looks.
const long kNoHostNapNs = 20000000;
// Larger writes to a pipe may block even when it polls writable.
const size_t kWriteChunk = 4096;
// Openings and closings kept for the board while it does not take them.
const size_t kMaxLineChanges = 64;

timespec span(int64_t ns) {
  timespec ts;
  ts.tv_sec = (time_t)(ns / 1000000000);
  ts.tv_nsec = (long)(ns % 1000000000);
  return ts;
}
}  // namespace

FdLink::FdLink(int in_fd, int out_fd, bool pty) : in_(in_fd), out_(out_fd), pty_(pty) {}

FdLink::~FdLink() {
  if (slave_watch_ >= 0) close(slave_watch_);
}

// The master alone shows only whether the slave is open at the moment it is asked, and a program
// such as stty opens, sets and closes it within a millisecond: the kernel's open and close events
// on the slave's node catch every one.
bool FdLink::watch_slave(const std::string &slave_path, std::string &err) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    err = std::string("inotify: ") + strerror(errno);
    return false;
  }
  if (inotify_add_watch(fd, slave_path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    err = slave_path + ": " + strerror(errno);
    close(fd);
    return false;
  }
  if (slave_watch_ >= 0) close(slave_watch_);
  slave_watch_ = fd;
  open_ = master_open();
  return true;
}

bool FdLink::master_open() const {
  pollfd p{out_, POLLIN, 0};
  return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

void FdLink::note_change(bool open) {
  if (open == open_) return;
  open_ = open;
  // Changes alternate: the last one kept is the opposite of this one, and dropping it leaves the
  // port where the host left it, one opening and closing fewer.
  if (changes_.size() >= kMaxLineChanges)
    changes_.pop_back();
  else
    changes_.push_back(open);
}

bool FdLink::read_slave_events() {
  bool any = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(slave_watch_, buf, sizeof buf);
    if (n <= 0) return any;
    for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
      const inotify_event *e = reinterpret_cast<const inotify_event *>(buf + at);
      any = true;
      // A lost event (IN_Q_OVERFLOW) leaves the state to the master's next quiet look.
      if (e->mask & IN_OPEN) note_change(true);
      if (e->mask & IN_CLOSE) note_change(false);
      at += (ssize_t)(sizeof(inotify_event) + e->len);
    }
  }
}

// The events tell every change; the master settles what they cannot (two programs with the port
// open, whose like events the kernel may merge), but only on a look with no event, as a closing's
// event comes a moment before the master hangs up.
void FdLink::update_line() {
  const bool any = read_slave_events();
  const bool now = master_open();
  if (!any) note_change(now);
}

FdLink::Pull FdLink::pull(int64_t wait_ns) {
  if (eof_) return Pull::Closed;
  // A full receive buffer takes nothing more: the host's writes back up, as with the board.
  if (buf_.size() >= kRxCapacity) return Pull::Nothing;
  pollfd fds[2] = {{in_, POLLIN, 0}, {slave_watch_, POLLIN, 0}};
  const nfds_t watched = slave_watch_ >= 0 ? 2 : 1;
  timespec ts = span(wait_ns < 0 ? 0 : wait_ns);
  int r = ppoll(fds, watched, wait_ns < 0 ? nullptr : &ts, nullptr);
  if (r <= 0) return Pull::Nothing;
  if (watched == 2 && (fds[1].revents & POLLIN)) {
    update_line();
    if (!changes_.empty()) return Pull::LineChange;
  }
  const pollfd &p = fds[0];
  if (!p.revents) return Pull::Nothing;
  // A pty master hangs up while no host has the slave open.
  if (pty_ && !(p.revents & POLLIN)) return Pull::Closed;
  uint8_t tmp[kRxCapacity];
  ssize_t n = ::read(in_, tmp, kRxCapacity - buf_.size());
  if (n > 0) {
    buf_.insert(buf_.end(), tmp, tmp + n);
    return Pull::Got;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Pull::Nothing;
  // A pty master reads EIO once the host has closed the slave; that is not the end of the input.
  if (!pty_) eof_ = true;
  return Pull::Closed;
}

void FdLink::wait_for_input() {
  // An opening or closing of the port also ends the wait for a board that takes them (the
  // emulated chip): it must see them, bytes or none. The built-in firmware only asks is_open.
  while (buf_.empty() && !eof_ && !stopped() && !(takes_changes_ && !changes_.empty())) {
    if (pull(kStopCheckNs) == Pull::Closed && pty_) {
      timespec ts = span(kNoHostNapNs);
      nanosleep(&ts, nullptr);
    }
  }
}

bool FdLink::is_open(Board &) {
  if (!pty_) return true;
  if (slave_watch_ < 0) return master_open();
  update_line();
  return open_;
}

std::vector<bool> FdLink::line_changes(Board &) {
  if (slave_watch_ < 0) return {};
  takes_changes_ = true;
  update_line();
  std::vector<bool> out;
  out.swap(changes_);
  return out;
}

uint32_t FdLink::baud(Board &) {
  if (!pty_) return 0;
  // On Linux the master's termios calls act on the slave's settings.
  termios t;
  if (tcgetattr(out_, &t) != 0) return 0;
  static const struct {
    speed_t code;
    uint32_t rate;
  } kRates[] = {{B300, 300},       {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
                {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  speed_t code = cfgetospeed(&t);
  for (const auto &r : kRates)
    if (r.code == code) return r.rate;
  return 0;
}

int FdLink::available(Board &) {
  if (speed <= 0) {
    if (buf_.empty()) wait_for_input();
  } else {
    pull(0);
  }
  return (int)buf_.size();
}

int FdLink::read(Board &b, uint64_t timeout_us) {
  if (buf_.empty() && speed <= 0) {
    wait_for_input();
    // Only once the input has ended do read time-outs take time on a virtual clock.
    if (buf_.empty() && !stopped()) b.advance(timeout_us);
  } else if (buf_.empty()) {
    int64_t start = monotonic_ns();
    int64_t limit = (int64_t)((double)timeout_us * 1000.0 / speed);
    uint64_t waited = timeout_us;
    for (;;) {
      int64_t left = limit - (monotonic_ns() - start);
      Pull r = pull(left > 0 ? left : 0);
      if (r == Pull::Got) {
        double us = (double)(monotonic_ns() - start) * speed / 1000.0;
        if (us < (double)timeout_us) waited = (uint64_t)us;
        break;
      }
      // With the input gone the rest of the time-out is left to the pacer's sleep.
      if (r == Pull::Closed || left <= 0 || stopped()) break;
    }
    b.advance(waited);
  }
  if (buf_.empty()) return -1;
  int c = buf_.front();
  buf_.pop_front();
  return c;
}

void FdLink::flush() {
  while (!tx_.empty()) {
    pollfd p{out_, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) return;
    uint8_t chunk[kWriteChunk];
    size_t n = 0;
    for (auto it = tx_.begin(); it != tx_.end() && n < kWriteChunk; ++it) chunk[n++] = *it;
    ssize_t w = ::write(out_, chunk, n);
    if (w > 0) {
      tx_.erase(tx_.begin(), tx_.begin() + w);
      continue;
    }
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) return;
    tx_.clear();  // the host is gone: what it did not take is lost, as on the board
    return;
  }
}

void FdLink::finish(int64_t wait_ns) {
  int64_t end = monotonic_ns() + wait_ns;
  for (flush(); !tx_.empty() && !stopped(); flush()) {
    int64_t left = end - monotonic_ns();
    if (left <= 0) return;
    pollfd p{out_, POLLOUT, 0};
    timespec ts = span(left < kStopCheckNs ? left : kStopCheckNs);
    ppoll(&p, 1, &ts, nullptr);
  }
}

size_t FdLink::room(Board &) {
  flush();
  return tx_.size() < kTxCapacity ? kTxCapacity - tx_.size() : 0;
}

bool FdLink::backlog(Board &) {
  flush();
  return !tx_.empty();
}

void FdLink::write(Board &, const uint8_t *buf, size_t n) {
  tx_.insert(tx_.end(), buf, buf + n);
  flush();
}

int open_pty_master(std::string &slave_path, std::string &err) {
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) {
    err = std::string("posix_openpt: ") + strerror(errno);
    return -1;
  }
  const char *name = nullptr;
  if (grantpt(m) != 0 || unlockpt(m) != 0 || !(name = ptsname(m))) {
    err = std::string("grantpt/unlockpt: ") + strerror(errno);
    close(m);
    return -1;
  }
  slave_path = name;
  // Opening the slave once, to put it into raw mode, also makes the master report a hang-up from
  // now until a host opens it; before any open the master looks connected.
  chmod(name, 0600);
  int s = open(name, O_RDWR | O_NOCTTY);
  termios t;
  if (s < 0 || tcgetattr(s, &t) != 0) {
    err = slave_path + ": " + strerror(errno);
    if (s >= 0) close(s);
    close(m);
    return -1;
  }
  cfmakeraw(&t);
  tcsetattr(s, TCSANOW, &t);
  close(s);
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  return m;
}

}  // namespace sim
