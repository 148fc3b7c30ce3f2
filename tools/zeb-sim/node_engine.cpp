// The emulated engine: the node child on two pipes, the framed messages (emu/lib/link.js has the
// other end) and what each does to the simulated board.
#include "node_engine.h"

#include "chip/image.h"
#include "chip/rom.h"
#include "chip/text.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "src/platform/pico_sdk.h"

extern char **environ;

namespace zebsim {

namespace {

// The child's ends of the pipes, as the glue expects them.
const int kChildIn = 3;
const int kChildOut = 4;
// Header of a message from the chip: type, payload length (u32), board time in ns (f64).
const size_t kHeader = 13;
// How long a child asked to quit may take before it is killed.
const int kQuitGraceMs = 1000;

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

std::string dir_of(const std::string &p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? "." : p.substr(0, s);
}

uint32_t u32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

std::string emu_node_program() {
  const char *n = getenv("ZEB_NODE");
  return n && *n ? n : "node";
}

std::string emu_script(std::string &why_not) {
  const char *e = getenv("ZEB_EMU_SCRIPT");
  std::vector<std::string> tries;
  if (e && *e) {
    tries.push_back(e);
  } else {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = '\0';
      std::string bin = dir_of(exe);
      tries.push_back(bin + "/../../emu/zeb_emu.js");         // build/bin/zeb-sim in the tree
      tries.push_back(bin + "/../share/zeb/emu/zeb_emu.js");  // an installed tree
    }
    tries.push_back(dir_of(dir_of(dir_of(__FILE__))) + "/emu/zeb_emu.js");  // the source tree
  }
  for (const std::string &t : tries) {
    if (!exists(t)) continue;
    if (!exists(dir_of(t) + "/node_modules/rp2040js")) {
      why_not = t + ": rp2040js is not installed; run 'npm ci' in " + dir_of(t);
      return "";
    }
    return t;
  }
  why_not = "emu/zeb_emu.js not found (tried " + tries.front() + "); set ZEB_EMU_SCRIPT";
  return "";
}

NodeEngine::~NodeEngine() { stop(); }

bool NodeEngine::start(sim::Board &b, const EmuConfig &c, std::string &err) {
  begin(b, c);
  if (!exists(c.image)) {
    err = "--image " + c.image + ": no such file";
    return false;
  }
  // The image is read and checked here as for the other engine (a file that is no image, a
  // truncated one, one the boot ROM would refuse): rp2040js models the RP2040 only, and its glue
  // takes what it is given.
  chip::BootImage image;
  if (!chip::load_image(c.image, image, err)) return false;
  if (image.kind != chip::Kind::rp2040) {
    err = c.image + ": an RP2350 image, which rp2040js cannot run (use --engine unicorn)";
    return false;
  }
  std::string script = emu_script(err);
  if (script.empty()) return false;
  int down[2], up[2];
  if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
    err = std::string("pipe: ") + strerror(errno);
    return false;
  }
  // A dead child must show as a failed write, not kill this process.
  signal(SIGPIPE, SIG_IGN);
  std::string node = emu_node_program();
  std::vector<std::string> args = {node, script, "--image", c.image};
  if (!c.flash_dir.empty()) args.insert(args.end(), {"--flash", c.flash_dir});
  if (!c.skip_waits) args.push_back("--no-skip");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, down[0], kChildIn);
  posix_spawn_file_actions_adddup2(&fa, up[1], kChildOut);
  // The glue's diagnostics go to stderr: stdout may carry the board's port (--stdio).
  posix_spawn_file_actions_adddup2(&fa, STDERR_FILENO, STDOUT_FILENO);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // Its own process group: Ctrl-C on the terminal is zeb-sim's to handle, not the child's.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&at, 0);
  int r = posix_spawnp(&pid_, node.c_str(), &fa, &at, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  close(down[0]);
  close(up[1]);
  to_ = down[1];
  from_ = up[0];
  if (r != 0) {
    pid_ = -1;
    err = node + ": " + strerror(r) + " (set ZEB_NODE to the node program)";
    stop();
    return false;
  }
  started_ = true;
  // The chip's clock starts at the board's: the first slice is empty and brings the power-up.
  if (!run(0)) {
    err = stopped_;
    return false;
  }
  return true;
}

void NodeEngine::stop() {
  if (to_ >= 0) {
    if (pid_ > 0 && running()) send('q', nullptr, 0);
    close(to_);
    to_ = -1;
  }
  if (from_ >= 0) {
    close(from_);
    from_ = -1;
  }
  if (pid_ > 0) {
    // A child that is busy in the chip's code sees the closed pipes only when its slice ends.
    int st;
    for (int waited_ms = 0;; waited_ms += 10) {
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) break;
      if (waited_ms == kQuitGraceMs) kill(pid_, SIGKILL);
      usleep(10000);
    }
    pid_ = -1;
  }
}

bool NodeEngine::send(char type, const void *payload, size_t n) {
  uint8_t head[5] = {(uint8_t)type, (uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16),
                     (uint8_t)(n >> 24)};
  std::string msg(reinterpret_cast<char *>(head), sizeof head);
  msg.append(static_cast<const char *>(payload), n);
  size_t off = 0;
  while (off < msg.size()) {
    ssize_t w = write(to_, msg.data() + off, msg.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      fail("the emulator process has gone");
      return false;
    }
    off += (size_t)w;
  }
  return true;
}

volatile sig_atomic_t emu_interrupted = 0;

// After SIGINT or SIGTERM the slice in progress may still finish, so that the session ends as
// it does natively; a child that stays silent for a second after the signal is given up.
static bool answers_after_signal(int fd) {
  static uint64_t give_up_at = 0;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t now = (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
  if (give_up_at == 0) give_up_at = now + kQuitGraceMs;
  if (now >= give_up_at) return false;
  pollfd pfd = {fd, POLLIN, 0};
  int r = poll(&pfd, 1, (int)(give_up_at - now));
  return r != 0;  // readable, closed, or an error that the read will report
}

bool NodeEngine::read_exact(void *buf, size_t n) {
  uint8_t *p = static_cast<uint8_t *>(buf);
  while (n > 0) {
    if (emu_interrupted && !answers_after_signal(from_)) {
      fail("the emulator did not answer within a second of the signal");
      return false;
    }
    ssize_t r = read(from_, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      fail("the emulator process has gone");
      return false;
    }
    p += r;
    n -= (size_t)r;
  }
  return true;
}

void NodeEngine::feed_host() {
  // Taken first: on a virtual clock the wait for them may span the host opening the port, whose
  // line state must reach the chip before the bytes do.
  std::string bytes = host_bytes();
  for (bool open : line_changes()) {
    uint8_t v = open ? 1 : 0;
    send('d', &v, 1);
  }
  if (!bytes.empty()) send('h', bytes.data(), bytes.size());
}

bool NodeEngine::run(uint64_t us) {
  if (!running()) return false;
  sim::Board &b = *b_;
  feed_host();
  double target_ns = (double)(b.now_us + us) * 1000.0;
  if (!send('g', &target_ns, sizeof target_ns)) return false;
  for (;;) {
    uint8_t head[kHeader];
    if (!read_exact(head, sizeof head)) return false;
    double t_ns;
    memcpy(&t_ns, head + 5, sizeof t_ns);
    in_.resize(u32(head + 1));
    if (!in_.empty() && !read_exact(in_.data(), in_.size())) return false;
    follow(t_ns);
    if (!handle((char)head[0], in_)) break;
  }
  return running();
}

bool NodeEngine::handle(char type, const std::vector<uint8_t> &p) {
  switch (type) {
    case 'b':
      booted(!p.empty() && p[0] == 1);
      return true;
    case 'g':
      if (p.size() == 3) gpio(p[0], p[1] != 0, p[2] != 0);
      return true;
    case 'f':
      if (p.size() == 8) spi_format(p[0] != 0, p[1], p[2], p[3], u32(&p[4]));
      return true;
    case 's': {
      uint8_t rx = spi_byte(p.empty() ? 0 : p[0]);
      send('r', &rx, 1);
      return true;
    }
    case 'u':
      usb_out(p.data(), p.size());
      return true;
    case 'm':
      if (p.size() == 2)
        fprintf(stderr, "zeb-sim: %s\n", chip::missing_rom_entry(chip::le16(p.data())).c_str());
      return true;
    case 'y':
      if (p.size() >= 5) {
        host_pending_ = u32(p.data());
        set_configured(p[4] != 0);
        lines_pending_ = p.size() >= 6 ? p[5] : 0;
      }
      return false;
    case 'c':
      cut_ = true;
      fail("power cut during flash operation " + std::to_string(p.size() == 4 ? u32(p.data()) : 0));
      return false;
    case 'e':
      fail("emulated chip stopped: " + std::string(p.begin(), p.end()));
      return false;
    default:
      fail("unknown message from the emulator");
      return false;
  }
}

}  // namespace zebsim
