// The live view's web server: the page, its scripts and styles, and the event stream of a run,
// served from a thread of its own while the run goes on.
#pragma once

#include <atomic>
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
extern const size_t kAssetCount;

// "[ADDR:]PORT" (an IPv6 address in brackets) into host and port; the host defaults to the
// loopback address, so that the view is not offered to the network unless asked for. Port 0
// lets the system pick. false with err saying what is wrong.
bool parse_address(const std::string &text, std::string &host, int &port, std::string &err);

class Server {
 public:
  // Pages open at once beyond this get 503 and try again later.
  static const int kMaxStreams = 128;

  explicit Server(Feed &f);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Binds host:port (0: any free port) and serves on a thread of its own; false with err.
  bool start(const std::string &host, int port, std::string &err);
  // The port it bound, and the address a browser opens.
  int port() const { return port_; }
  std::string url() const;
  // Ends every stream (the feed is closed) and the server; waits for its threads.
  void stop();
  // Streams open now.
  int streams() const { return streams_; }

 private:
  Feed &feed_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::atomic<int> streams_{0};
  std::atomic<bool> listening_done_{false};

  void routes();
};

}  // namespace live
