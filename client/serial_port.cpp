// Serial port transport over a POSIX terminal device.
#include "client/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "client/text.h"

namespace zeb {

std::string lock_holder(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  std::ifstream locks("/proc/locks");
  // "1: FLOCK  ADVISORY  WRITE 1234 00:19:7 0 EOF": the file as major:minor (hex) and inode.
  char want[64];
  snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream w(line);
    std::string n, kind, mode, access, pid, file;
    if (!(w >> n >> kind) || kind == "->") continue;  // a waiter, not a holder
    if (!(w >> mode >> access >> pid >> file) || kind != "FLOCK" || file != want) continue;
    std::string comm;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
    return "pid " + pid + (comm.empty() ? "" : " (" + comm + ")");
  }
  return "";
}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() {
  if (fd_ < 0) return;
  // Exclusive mode is the terminal's, not the descriptor's: it is given back, or the next client of
  // a port that stays open at its other end (a pseudo-terminal) would find it still set.
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

bool SerialPort::open(const std::string &path, std::string &err) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) {
    int e = errno;
    std::string holder = e == EBUSY ? lock_holder(path) : "";
    err = quoted_path(path) + ": cannot open: " + strerror(e);
    if (e == EBUSY)
      err = quoted_path(path) + ": in use by another client" +
            (holder.empty() ? std::string() : ", " + holder) + " (it has the port to itself)";
    return false;
  }
  // The lock first: a port another client holds is left exactly as it is.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    std::string holder = lock_holder(path);
    ::close(fd_);
    fd_ = -1;
    if (e == EWOULDBLOCK)
      err = quoted_path(path) + ": in use by another client" +
            (holder.empty() ? std::string() : ", " + holder);
    else
      err = quoted_path(path) + ": cannot lock: " + strerror(e);
    return false;
  }
  struct termios tio;
  if (tcgetattr(fd_, &tio) != 0) {
    err = quoted_path(path) + ": not a serial port: " + strerror(errno);
    return false;
  }
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
    err = quoted_path(path) + ": cannot set raw mode: " + strerror(errno);
    return false;
  }
  // Others (without the power to override it) cannot open the port at all while this client has it.
  ioctl(fd_, TIOCEXCL);
  return true;
}

void SerialPort::send(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size() && fd_ >= 0) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += n;
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      struct pollfd p = {fd_, POLLOUT, 0};
      // A port that takes nothing for a second is stuck; the caller sees the missing answer.
      if (poll(&p, 1, 1000) <= 0) return;
    } else {
      error = std::string("write failed: ") + strerror(errno);
      return;
    }
  }
}

std::string SerialPort::receive(double timeout_s) {
  struct pollfd p = {fd_, POLLIN, 0};
  int ms = timeout_s <= 0 ? 0 : static_cast<int>(timeout_s * 1000 + 0.5);
  // An interrupted wait (Ctrl-C) comes back empty, so the caller sees its flag at once.
  if (poll(&p, 1, ms) <= 0) return "";
  if (p.revents & (POLLHUP | POLLERR)) {
    // A pty whose other end is gone keeps signalling; don't spin on it.
    struct timespec ts = {0, 50 * 1000000L};
    nanosleep(&ts, nullptr);
  }
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  return n > 0 ? std::string(buf, n) : std::string();
}

double SerialPort::now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SerialPort::wait(double seconds) {
  if (seconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - ts.tv_sec) * 1e9);
  nanosleep(&ts, nullptr);
}

}  // namespace zeb
