// The live view's web server: the page, its scripts and styles, and the event stream of a run,
// served from a thread of its own while the run goes on.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "live/feed.h"

namespace httplib {
class Server;
}

namespace live {

// A file the page needs, built into the program.
struct Asset {
  const char *path;  // as requested, "/live.js"
  const char *type;  // its Content-Type
  const unsigned char *data;
  size_t size;
};
// The page and its files; the path "/" is the page.
extern const Asset kAssets[];
extern const size_t kAssetsCount;

// "[ADDR:]PORT" (an IPv6 address in brackets) into host and port; the host defaults to the
// loopback address, so that the view is not offered to the network unless asked for. Port 0
// lets the system pick. false with err saying what is wrong.
bool parse_address(const std::string &text, std::string &host, int &port, std::string &err);

class Http;
class Connections;
class GrowingPool;

class Server {
 public:
  // Pages open at once beyond this get 503 and try again later.
  static const int kMaxStreams = 128;

  // What a client may hold. A connection that is not an open event stream must have sent its next
  // request (line, headers and body) and been answered within request_deadline_ms of being
  // accepted or of its previous answer, or it is closed: a client that trickles its headers, or
  // sits idle, holds a thread only that long. At most max_connections are held, waiting ones
  // included, and never so many that the tool could run out of file descriptors for its own
  // files; a connection beyond that is closed at once.
  struct Limits {
    int request_deadline_ms = 5000;
    int max_connections = 256;
    // Largest request body taken (an uploaded CSV), bytes.
    size_t max_body = 64 * 1024;
  };

  // What a tool built on this server adds before start(): its own files, found before the live
  // view's, and its own handlers, tried before the files. They share the guard: the Host check,
  // the connection deadlines and limits.
  struct Extension {
    const Asset *assets = nullptr;
    size_t asset_count = 0;
    std::function<void(httplib::Server &)> routes;
    // Whether its handlers take POSTs, with bodies up to Limits::max_body; the live view alone
    // answers anything but GET and HEAD with 405.
    bool posts = false;
  };
  void extend(const Extension &e) { extension_ = e; }
  // Whether the server listens on a loopback address only.
  bool on_loopback() const;

  explicit Server(Feed &f) : Server(f, Limits()) {}
  Server(Feed &f, const Limits &limits);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Binds host:port (0: any free port) and serves on a thread of its own; false with err.
  bool start(const std::string &host, int port, std::string &err);
  // The port it bound, and the address a browser opens.
  int port() const { return port_; }
  std::string url() const;
  // Ends every stream (the feed is closed) and every connection, whatever its client does, and
  // the server; waits for its threads, which takes well under a second.
  void stop();
  // Streams open now.
  int streams() const { return streams_; }
  // Connections held now (served or waiting for a thread), and the most it holds.
  int connections() const;
  int max_connections() const { return max_connections_; }

 private:
  Feed &feed_;
  Limits limits_;
  Extension extension_;
  int max_connections_ = 0;
  std::unique_ptr<Http> http_;
  std::unique_ptr<Connections> conns_;
  std::unique_ptr<GrowingPool> pool_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::atomic<int> streams_{0};
  std::atomic<bool> stopping_{false};

  void routes();
  void accept_loop();
  void serve();
};

}  // namespace live
