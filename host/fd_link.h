// The host link of the simulator program: the board's USB port carried on file descriptors, either
// the process's stdin and stdout or the master side of a pseudo-terminal.
#pragma once

#include <signal.h>
#include <stdint.h>

#include <deque>
#include <string>

#include "board.h"

namespace sim {

class FdLink : public HostLink {
 public:
  // in_fd is read, out_fd written; for a pty both are the master and the port counts as open only
  // while some program has the slave side open.
  FdLink(int in_fd, int out_fd, bool pty);
  ~FdLink() override;

  // A pty: every opening and closing of its slave side at slave_path, as the kernel reports them,
  // however short (a program that opens the port, sets its speed and closes it again); false,
  // with err, when they cannot be watched, and the open state is then sampled as before.
  bool watch_slave(const std::string &slave_path, std::string &err);

  // How many times faster than real time the board's clock runs; 0 for a virtual clock, on which
  // the board waits for input without time passing for as long as the input is open.
  double speed = 1.0;
  // Set from a signal handler: waits for input give up.
  const volatile sig_atomic_t *stop = nullptr;

  // At the end of a run: gives the host up to wait_ns of real time to take what is still queued.
  void finish(int64_t wait_ns);

  // The input has ended and every byte of it has been taken.
  bool drained() const { return eof_ && buf_.empty(); }

  bool is_open(Board &b) override;
  std::vector<bool> line_changes(Board &b) override;
  int available(Board &b) override;
  int read(Board &b, uint64_t timeout_us) override;
  void write(Board &b, const uint8_t *buf, size_t n) override;
  size_t room(Board &b) override;
  bool backlog(Board &b) override;
  // A pty's speed as the program on the slave side set it (stty, a terminal program's baud rate).
  uint32_t baud(Board &b) override;

  // The port's buffers, as the board's USB device has them: received bytes beyond kRxCapacity
  // stay with the host (its writes block), sent bytes beyond kTxCapacity wait for room.
  static const size_t kRxCapacity = 4096;
  static const size_t kTxCapacity = 1024;

 private:
  enum class Pull { Got, Nothing, Closed, LineChange };
  // Waits up to wait_ns of real time (negative: no limit) for input and takes what has come.
  Pull pull(int64_t wait_ns);
  // Virtual clock: waits, with the clock standing still, until input is there or has ended.
  void wait_for_input();
  bool stopped() const { return stop && *stop; }
  // Hands queued bytes to the host as far as it takes them, without waiting.
  void flush();
  // The slave is open as the master sees it now (no hang-up).
  bool master_open() const;
  // Reads the slave's open and close events so far into changes_; false when there were none.
  bool read_slave_events();
  void update_line();
  void note_change(bool open);

  int in_;
  int out_;
  bool pty_;
  bool eof_ = false;
  std::deque<uint8_t> buf_;
  std::deque<uint8_t> tx_;
  // The slave's watch (inotify), the port's state after the last change noted and the changes
  // not yet taken.
  int slave_watch_ = -1;
  bool open_ = false;
  bool takes_changes_ = false;  // the board asks for line_changes
  std::vector<bool> changes_;
};

// A new pseudo-terminal in raw mode, with the slave side closed so that the master reports a
// hang-up until a host opens it. Returns the master (non-blocking) and the slave's path, or -1 with
// err set.
int open_pty_master(std::string &slave_path, std::string &err);

}  // namespace sim
