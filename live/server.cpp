// The live view's web server on cpp-httplib: fixed files from memory and one event stream per
// open page.
#include "live/server.h"

#include <ctype.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace live {

namespace {

// A stream with nothing new sends a comment this often, so that a page that went away is found
// out and its thread freed.
const auto kHeartbeat = std::chrono::seconds(2);
// Between two updates of one stream: a fast run's rows go out in batches, not one write each.
const auto kBatch = std::chrono::milliseconds(50);
// Connections served at once: every open stream, plus room for the page's files and the 503s.
const size_t kMaxThreads = Server::kMaxStreams + 32;

// httplib's own pool starts all its threads at once; this one starts them as connections come,
// up to a limit, so that an unwatched run costs one thread, not a hundred.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(size_t max) : max_(max) {}
  ~GrowingPool() override = default;

  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> l(m_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < max_) threads_.emplace_back([this] { work(); });
    cv_.notify_one();
  }

  void shutdown() override {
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

const Asset *find_asset(const std::string &path) {
  for (size_t i = 0; i < kAssetCount; ++i)
    if (path == kAssets[i].path) return &kAssets[i];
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

Server::Server(Feed &f) : feed_(f), http_(new httplib::Server) {}

Server::~Server() { stop(); }

std::string Server::url() const {
  bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + "/";
}

void Server::routes() {
  http_->new_task_queue = [] { return new GrowingPool(kMaxThreads); };
  // httplib's default, SO_REUSEPORT, would let a second tool take the same port and the kernel
  // share the pages out between the two runs; SO_REUSEADDR only lets a restart reuse it at once.
  http_->set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd_ = sock;
  });
  // An idle browser connection holds a thread: let it go soon.
  http_->set_keep_alive_timeout(2);
  http_->set_payload_max_length(64 * 1024);
  // Bound to loopback, the view answers only requests that name a loopback host: a web site
  // that points a name of its own at 127.0.0.1 (DNS rebinding) must not read the run through
  // the browser of someone visiting it. A request with no Host at all comes from no browser.
  http_->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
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
  http_->Get(".*", [](const httplib::Request &req, httplib::Response &res) {
    const Asset *a = find_asset(req.path);
    if (!a) {
      res.status = 404;
      res.set_content("Not found.\n", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(reinterpret_cast<const char *>(a->data), a->size, a->type);
  });
}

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
  if (listen_fd_ >= 0) listen(listen_fd_, SOMAXCONN);
  port_ = bound;
  thread_ = std::thread([this] {
    // Ctrl-C and SIGTERM belong to the run's thread; a page gone mid-write is an error of the
    // write, not a SIGPIPE. The server's own threads inherit this mask.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    http_->listen_after_bind();
    listening_done_ = true;
  });
  // A stop before the server runs would not reach it: wait until it runs (or could not).
  while (!http_->is_running() && !listening_done_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void Server::stop() {
  if (!thread_.joinable()) return;
  feed_.close();
  http_->stop();
  thread_.join();
}

}  // namespace live
