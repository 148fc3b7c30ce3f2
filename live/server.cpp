// The live view's web server on cpp-httplib: fixed files from memory and one event stream per
// open page.
#include "live/server.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace live {

// Threads started as connections come, up to a limit, so that an unwatched run costs one thread,
// not a hundred; connections beyond the threads wait in its queue (and count as held).
class GrowingPool {
 public:
  explicit GrowingPool(size_t max) : max_(max) {}
  void enqueue(std::function<void()> fn) {
    std::unique_lock<std::mutex> l(m_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < max_) threads_.emplace_back([this] { work(); });
    cv_.notify_one();
  }

  // Runs what is queued, then joins every thread.
  void shutdown() {
    {
      std::lock_guard<std::mutex> l(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (std::thread &t : threads_) t.join();
  }

 private:
  size_t max_, idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  std::mutex m_;
  std::condition_variable cv_;

  void work() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      ++idle_;
      cv_.wait(l, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }
};

namespace {

// A stream with nothing new sends a comment this often, so that a page that went away is found
// out and its thread freed.
const auto kHeartbeat = std::chrono::seconds(2);
// Between two updates of one stream: a fast run's rows go out in batches, not one write each.
const auto kBatch = std::chrono::milliseconds(50);
// An idle connection waits this long for its next request (within the request's deadline).
const int kKeepAliveMs = 2000;
// Requests on one connection before it is closed.
const int kKeepAliveMax = 100;
// One read or write that makes no progress for this long ends the connection, even an event
// stream's (a page that stopped reading).
const int kIoTimeoutMs = 5000;
// File descriptors kept for the tool's own files, whatever the clients do.
const int kReservedFds = 64;
// How often the accept loop looks at the deadlines and at a stop.
const int kGuardMs = 50;
// At a stop, how long open streams get to send their end.
const int kStreamEndMs = 300;
// Connections served at once: every open stream, plus room for the page's files and the 503s.
const size_t kMaxThreads = Server::kMaxStreams + 32;
// The view takes no request body: a GET may bring one this large (it is read and ignored), a
// larger one is refused before it is read.
const size_t kMaxBodyBytes = 64 * 1024;
// After a refusal, what the client still sends is read and dropped for this long (and at most
// this much), so that closing does not reset the connection before the client has the answer.
const int kDrainMs = 500;
const size_t kDrainBytes = 16 << 20;

const Asset *find_asset(const Asset *assets, size_t n, const std::string &path) {
  for (size_t i = 0; i < n; ++i)
    if (path == assets[i].path) return &assets[i];
  return nullptr;
}

// The host part of a Host header: "[::1]:8080" gives "::1", "localhost:8080" "localhost".
std::string host_part(const std::string &h) {
  if (!h.empty() && h[0] == '[') {
    size_t end = h.find(']');
    return end == std::string::npos ? h : h.substr(1, end - 1);
  }
  return h.substr(0, h.find(':'));
}

bool is_loopback(std::string h) {
  for (char &c : h) c = char(tolower((unsigned char)c));
  if (h == "localhost" || h == "::1") return true;
  return h.compare(0, 4, "127.") == 0 && h.find_first_not_of("0123456789.") == std::string::npos;
}

using Clock = std::chrono::steady_clock;

size_t content_length(const httplib::Request &req) {
  if (!req.has_header("Content-Length")) return 0;
  std::string v = req.get_header_value("Content-Length");
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
    return SIZE_MAX;
  return (size_t)std::stoull(v);
}

// A request that is no GET or HEAD (405), or that brings a body larger than a GET may (413), is
// answered as soon as its headers are in, before any of its body is read: the view only shows
// the run. True when answered so; its connection is then closed.
// posts: whether the tool takes POSTs (a workstation's changes), with bodies up to max_body.
bool refused_at_once(const httplib::Request &req, httplib::Response &res, bool posts,
                     size_t max_body) {
  bool post = posts && req.method == "POST";
  if (req.method != "GET" && req.method != "HEAD" && !post) {
    res.status = 405;
    res.set_header("Allow", posts ? "GET, HEAD, POST" : "GET, HEAD");
    res.set_content(posts ? "GET, HEAD and POST only.\n"
                          : "The live view only shows the run: GET and HEAD only.\n",
                    "text/plain");
  } else if (req.has_header("Transfer-Encoding") ||
             content_length(req) > (post ? max_body : kMaxBodyBytes)) {
    res.status = 413;
    res.set_content(
        post ? "The request's body is too large.\n" : "The live view takes no request body.\n",
        "text/plain");
  } else {
    return false;
  }
  res.set_header("Connection", "close");
  return true;
}

// Ends a connection whose request was refused before its body was read: the answer goes out,
// then the body the client may still be sending is dropped for a moment.
void drain_and_close(int fd) {
  shutdown(fd, SHUT_WR);
  char buf[4096];
  size_t dropped = 0;
  auto until = Clock::now() + std::chrono::milliseconds(kDrainMs);
  while (dropped < kDrainBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    dropped += (size_t)n;
  }
}

}  // namespace

// One client connection as the guard sees it.
struct Conn {
  int fd;
  std::atomic<Clock::rep> deadline;  // Clock ticks; past it the connection is closed
  std::atomic<bool> streaming{false};
  bool refused = false;  // its request was refused unread: the connection ends with the answer
  bool shut = false;     // under Connections' lock
  Conn(int f, Clock::time_point d) : fd(f), deadline(d.time_since_epoch().count()) {}
  Clock::time_point due() const { return Clock::time_point(Clock::duration(deadline.load())); }
  void due_in(int ms) {
    deadline = (Clock::now() + std::chrono::milliseconds(ms)).time_since_epoch().count();
  }
};

// The connection the calling server thread serves, for the event stream's handler.
thread_local Conn *t_conn = nullptr;

// The connections held, from accept to close. A socket is shut down (never closed) here, under
// the lock, while it is still registered: its descriptor cannot have been reused by then.
class Connections {
 public:
  explicit Connections(int max) : max_(max) {}
  std::shared_ptr<Conn> admit(int fd, int deadline_ms) {
    std::lock_guard<std::mutex> l(m_);
    if ((int)held_.size() >= max_) return nullptr;
    auto c = std::make_shared<Conn>(fd, Clock::now() + std::chrono::milliseconds(deadline_ms));
    held_[fd] = c;
    return c;
  }
  void release(int fd) {
    std::lock_guard<std::mutex> l(m_);
    held_.erase(fd);
  }
  // Ends the connections past their deadline; with all, every one.
  void expire(bool all) {
    std::lock_guard<std::mutex> l(m_);
    Clock::time_point now = Clock::now();
    for (auto &e : held_) {
      Conn &c = *e.second;
      if (c.shut || (!all && (c.streaming || c.due() > now))) continue;
      shutdown(c.fd, SHUT_RDWR);
      c.shut = true;
    }
  }
  int size() {
    std::lock_guard<std::mutex> l(m_);
    return (int)held_.size();
  }

 private:
  int max_;
  std::mutex m_;
  std::map<int, std::shared_ptr<Conn>> held_;
};

// httplib's request handling on a connection of ours: the library's own accept loop and socket
// stream have a time-out per read only, so a client sending a byte every few seconds would hold
// a thread (and a stop) for ever.
class Http : public httplib::Server {
 public:
  bool handle(httplib::Stream &s, bool last, bool &closed) {
    return process_request(s, last, closed, nullptr);
  }
  socket_t listening() const { return svr_sock_; }
  // Answers in progress see the server going (event streams end).
  void forget_listening() { svr_sock_ = INVALID_SOCKET; }
};

namespace {

// A connection's bytes for httplib, every wait bounded by the connection's deadline unless it is
// an event stream.
class ConnStream : public httplib::Stream {
 public:
  explicit ConnStream(Conn &c) : c_(c) {}
  bool is_readable() const override { return pos_ < end_ || wait(POLLIN, kIoTimeoutMs); }
  bool is_writable() const override { return wait(POLLOUT, kIoTimeoutMs); }
  ssize_t read(char *ptr, size_t size) override {
    if (pos_ == end_) {
      if (!wait(POLLIN, kIoTimeoutMs)) return -1;
      ssize_t n = recv(c_.fd, buf_, sizeof buf_, 0);
      if (n <= 0) return n;
      pos_ = 0;
      end_ = (size_t)n;
    }
    size_t n = std::min(size, end_ - pos_);
    memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return (ssize_t)n;
  }
  ssize_t write(const char *ptr, size_t size) override {
    if (!is_writable()) return -1;
    return send(c_.fd, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    address(getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string &ip, int &port) const override {
    address(getsockname, ip, port);
  }
  socket_t socket() const override { return c_.fd; }
  bool buffered() const { return pos_ < end_; }
  // Until bytes come (true), or the deadline, ms or a shutdown.
  bool wait(short events, int ms) const {
    if (!c_.streaming) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c_.due() - Clock::now());
      if (left.count() <= 0) return false;
      ms = (int)std::min<long long>(ms, left.count() + 1);
    }
    pollfd p = {c_.fd, events, 0};
    int r;
    do r = poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r > 0;
  }

 private:
  Conn &c_;
  char buf_[4096];
  size_t pos_ = 0, end_ = 0;

  void address(int (*get)(int, sockaddr *, socklen_t *), std::string &ip, int &port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (get(c_.fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      auto *v4 = reinterpret_cast<sockaddr_in *>(&a);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }
};

// As many connections as asked, but never so many that the tool's own files could not be
// opened: the descriptors a full house takes stay below the process's limit by a margin.
int connection_bound(int asked) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return asked;
  long room = (long)r.rlim_cur - kReservedFds;
  return (int)std::max(1L, std::min<long>(asked, room));
}

}  // namespace

bool parse_address(const std::string &text, std::string &host, int &port, std::string &err) {
  host = "127.0.0.1";
  std::string p = text;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    p = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos) {
      err = "an IPv6 address goes in brackets: [ADDR]:PORT";
      return false;
    }
    if (host.empty()) {
      err = "an empty address before ':'";
      return false;
    }
  }
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(p) > 65535) {
    err = "the port must be a whole number from 0 to 65535";
    return false;
  }
  port = std::stoi(p);
  return true;
}

Server::Server(Feed &f, const Limits &limits)
    : feed_(f),
      limits_(limits),
      max_connections_(connection_bound(limits.max_connections)),
      http_(new Http),
      conns_(new Connections(max_connections_)),
      pool_(new GrowingPool(kMaxThreads)) {}

Server::~Server() { stop(); }

int Server::connections() const { return conns_->size(); }

std::string Server::url() const {
  bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + "/";
}

void Server::routes() {
  // httplib's default, SO_REUSEPORT, would let a second tool take the same port and the kernel
  // share the pages out between the two runs; SO_REUSEADDR only lets a restart reuse it at once.
  http_->set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http_->set_payload_max_length(limits_.max_body);
  // Bound to loopback, the view answers only requests that name a loopback host: a web site
  // that points a name of its own at 127.0.0.1 (DNS rebinding) must not read the run through
  // the browser of someone visiting it. A request with no Host at all comes from no browser.
  http_->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
    if (refused_at_once(req, res, extension_.posts, limits_.max_body)) {
      if (t_conn) t_conn->refused = true;
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string named = host_part(req.get_header_value("Host"));
    if (!is_loopback(host_) || named.empty() || is_loopback(named))
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("This live view answers only to localhost or 127.0.0.1.\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  http_->Get("/events", [this](const httplib::Request &, httplib::Response &res) {
    if (++streams_ > kMaxStreams) {
      --streams_;
      res.status = 503;
      res.set_header("Retry-After", "5");
      res.set_content("Too many live pages are open; try again later.\n", "text/plain");
      return;
    }
    // A stream lasts as long as the run and its page: no deadline, but the writes' own time-out.
    if (t_conn) t_conn->streaming = true;
    res.set_header("Cache-Control", "no-store");
    auto cursor = std::make_shared<Feed::Cursor>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor](size_t, httplib::DataSink &sink) {
          std::string s = feed_.next(*cursor, kHeartbeat);
          if (s.empty()) {
            sink.done();  // the server is going: the page learns that its stream is gone
            return true;
          }
          if (!sink.write(s.data(), s.size())) return false;  // the page went away
          if (s[0] != ':') std::this_thread::sleep_for(kBatch);
          return true;
        },
        [this](bool) { --streams_; });
  });
  if (extension_.routes) extension_.routes(*http_);
  http_->Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
    const Asset *a = find_asset(extension_.assets, extension_.asset_count, req.path);
    if (!a) a = find_asset(kAssets, kAssetsCount, req.path);
    if (!a) {
      res.status = 404;
      res.set_content("Not found.\n", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(reinterpret_cast<const char *>(a->data), a->size, a->type);
  });
}

bool Server::on_loopback() const { return is_loopback(host_); }

bool Server::start(const std::string &host, int port, std::string &err) {
  host_ = host;
  routes();
  int bound =
      port == 0 ? http_->bind_to_any_port(host) : (http_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    err = "cannot listen on " + host + ":" + std::to_string(port) +
          " (address not local, or port in use?)";
    return false;
  }
  // httplib listens with a backlog of 5: pages that connect together beyond that wait for the
  // kernel's SYN retries, seconds each. Listening again on Linux only enlarges the queue.
  listen_fd_ = http_->listening();
  listen(listen_fd_, SOMAXCONN);
  fcntl(listen_fd_, F_SETFL, fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
  port_ = bound;
  thread_ = std::thread([this] {
    // Ctrl-C and SIGTERM belong to the run's thread; a page gone mid-write is an error of the
    // write, not a SIGPIPE. The server's own threads are started from here and inherit this mask.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    accept_loop();
  });
  return true;
}

// Accepts while there is room and closes what comes beyond it; ends the connections past their
// deadline; returns on a stop.
void Server::accept_loop() {
  while (!stopping_) {
    pollfd p = {listen_fd_, POLLIN, 0};
    poll(&p, 1, kGuardMs);
    for (int n = 0; n < 64 && !stopping_; ++n) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors (the limit was lowered since the bound was taken): the client stays
        // in the kernel's queue until a connection ends, and the loop does not spin meanwhile.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(kGuardMs));
        break;
      }
      std::shared_ptr<Conn> c = conns_->admit(fd, limits_.request_deadline_ms);
      if (!c) {
        close(fd);
        continue;
      }
      pool_->enqueue([this, c] {
        t_conn = c.get();
        serve();
        t_conn = nullptr;
        conns_->release(c->fd);
        close(c->fd);
      });
    }
    conns_->expire(false);
  }
}

// httplib's keep-alive loop, with the connection's deadline renewed for each request.
void Server::serve() {
  Conn &c = *t_conn;
  ConnStream s(c);
  for (int left = kKeepAliveMax; left > 0 && !stopping_; --left) {
    if (!s.buffered() && !s.wait(POLLIN, kKeepAliveMs)) return;
    bool closed = false;
    bool ok = http_->handle(s, left == 1, closed);
    if (c.refused) {
      drain_and_close(c.fd);
      return;
    }
    c.streaming = false;
    c.due_in(limits_.request_deadline_ms);
    if (!ok || closed) return;
  }
}

void Server::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
  close(listen_fd_);
  // Open pages get the end of their stream (its last chunk) before the connections go; a page
  // that does not read it is not waited for long.
  feed_.close();
  for (auto until = Clock::now() + std::chrono::milliseconds(kStreamEndMs);
       streams_ > 0 && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  http_->forget_listening();
  conns_->expire(true);
  pool_->shutdown();
}

}  // namespace live
