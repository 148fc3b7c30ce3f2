// The live view's web server against a fed run: its files, its 404s, its event streams, pages
// that leave in the middle of a stream, a hundred pages at once, and where it listens.
#include <errno.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "live/server.h"
#include "tool_process.h"

namespace {

// Waits for real events (a server's threads) never assert on how long they take: this bounds a
// broken server's hang only.
const int kTimeoutS = 20;

// A plain TCP client, so that the test controls exactly when a page reads and when it leaves.
class Client {
 public:
  explicit Client(int port) {
    fd_ = zebtest::connect_loopback(port, kTimeoutS);
    connected_ = fd_ >= 0;
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  bool send(const std::string &s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size();
  }
  bool get(const std::string &path) {
    return send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  }
  // Reads until `what` has come (true), or the connection ends or times out (false).
  bool read_until(const std::string &what) {
    while (got_.find(what, scanned_) == std::string::npos) {
      scanned_ = got_.size() > what.size() ? got_.size() - what.size() : 0;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got_.append(buf, n);
    }
    scanned_ = got_.find(what, scanned_) + what.size();
    return true;
  }
  // Everything up to the end of the connection.
  std::string all() {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) got_.append(buf, n);
    // A close with bytes of ours unread comes as a reset.
    ended_ = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    return got_;
  }
  // The server closed the connection (rather than the wait running out).
  bool ended() const { return ended_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false, ended_ = false;
  std::string got_;
  size_t scanned_ = 0;
};

zeb::Record record(int code) {
  zeb::Record r{};
  r.param = code | (1 << 11) | (1 << 13);
  r.paramdata = 200;
  r.rate = 10 / 60e6;
  return r;
}

zeb::Row row(double t) {
  zeb::Row w{};
  w.t_s = t;
  w.T1 = w.T2 = w.setpoint = 20 + t;
  return w;
}

class LiveServer : public ::testing::Test {
 protected:
  live::Feed feed;
  live::Server server{feed};
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(server.start("127.0.0.1", 0, err)) << err;
    ASSERT_GT(server.port(), 0);
    feed.begin("test.zeb");
    for (int i = 0; i < 10; ++i) feed.add(record(4), row(i));
  }
  std::string fetch(const std::string &path) {
    Client c(server.port());
    EXPECT_TRUE(c.connected());
    c.get(path);
    return c.all();
  }
  // Until the server has let go of every stream; false when it never does.
  bool streams_drop_to_zero() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutS);
    while (server.streams() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return server.streams() == 0;
  }
};

TEST_F(LiveServer, ServesThePageItsFilesAndNothingElse) {
  struct Case {
    std::string path, status, contains;
  } cases[] = {
      {"/", "200", "<title>ZEB live view</title>"},
      {"/?from=bookmark", "200", "<title>ZEB live view</title>"},
      {"/live.js", "200", "EventSource"},
      {"/live.css", "200", "#charts"},
      {"/uPlot.iife.min.js", "200", "uPlot"},
      {"/uPlot.min.css", "200", ".uplot"},
      {"/index.html", "404", "Not found"},
      {"/uPlotXiife.min.js", "404", "Not found"},
      {"/../CMakeLists.txt", "", ""},  // never a file of the machine, whatever the status
      {"/etc/passwd", "404", "Not found"},
      {"/events/x", "404", "Not found"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::string r = fetch(c.path);
    if (!c.status.empty()) {
      EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 " + c.status) << r.substr(0, 200);
    }
    EXPECT_NE(r.find(c.contains), std::string::npos);
    EXPECT_EQ(r.find("cmake_minimum_required"), std::string::npos);
  }
  EXPECT_NE(fetch("/").find("Content-Type: text/html; charset=utf-8"), std::string::npos);
}

// A page bound to loopback answers only a loopback name: a site that points its own name at
// 127.0.0.1 (DNS rebinding) gets nothing of the run.
TEST_F(LiveServer, OnLoopbackOnlyLoopbackNamesAreAnswered) {
  struct Case {
    std::string host, status;
  } cases[] = {
      {"localhost", "200"},       {"LocalHost:8080", "200"},
      {"127.0.0.1:1234", "200"},  {"127.1.2.3", "200"},
      {"[::1]:8080", "200"},      {"evil.example", "403"},
      {"evil.example:80", "403"}, {"127.0.0.1.evil.example", "403"},
      {"[2001:db8::1]", "403"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    for (const char *path : {"/", "/events"}) {
      Client cl(server.port());
      ASSERT_TRUE(cl.connected());
      cl.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: " + c.host +
              "\r\nConnection: close\r\n\r\n");
      // The stream does not end: read only as far as the status line.
      EXPECT_TRUE(cl.read_until("HTTP/1.1 " + c.status + " ")) << path;
    }
  }
}

TEST_F(LiveServer, RequestsThatAreNotHttpDoNoHarm) {
  const std::string junk[] = {std::string("\0\1\2\3garbage\r\n\r\n", 15),
                              "GET " + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
                              "POST /events HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
                              "DELETE / HTTP/1.1\r\n\r\n"};
  for (const std::string &j : junk) {
    Client c(server.port());
    c.send(j);
    std::string r = c.all();
    EXPECT_TRUE(c.ended());
    EXPECT_EQ(r.find("HTTP/1.1 200"), std::string::npos) << r.substr(0, 100);
  }
  Client cut(server.port());
  cut.send("GET /events HTTP/1.1\r\nHost: local");  // and gone
  cut.close();
  EXPECT_EQ(fetch("/").substr(0, 12), "HTTP/1.1 200");
}

TEST_F(LiveServer, StreamGivesHistoryThenNewRowsThenTheEnd) {
  Client c(server.port());
  c.get("/events");
  ASSERT_TRUE(c.read_until("Content-Type: text/event-stream"));
  ASSERT_TRUE(c.read_until("event: hello"));
  ASSERT_TRUE(c.read_until("\"t\":[0,1,2,3,4,5,6,7,8,9]"));
  ASSERT_TRUE(c.read_until("\"phase\":\"running\""));
  feed.add(record(2), row(10));
  ASSERT_TRUE(c.read_until("\"t\":[10]"));
  ASSERT_TRUE(c.read_until("\"segment\":\"HOLD\""));
  zeb::RunAnalysis a;
  a.report.end = zeb::RunEndReason::UserStop;
  feed.end(a);
  ASSERT_TRUE(c.read_until("\"reason\":\"stopped by the user\""));
}

// Pages that go away in the middle of a stream, before reading anything or after some of it,
// while rows keep coming: the server frees their streams and serves on.
TEST_F(LiveServer, PagesLeavingMidStreamAreLetGo) {
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Client>> pages;
    for (int i = 0; i < 8; ++i) {
      pages.emplace_back(new Client(server.port()));
      pages.back()->get("/events");
      if (i % 2) {
        ASSERT_TRUE(pages.back()->read_until("event: rows"));
      }
    }
    for (int i = 0; i < 50; ++i) feed.add(record(4), row(100 + i));
    pages.clear();  // all closed, some with unread bytes (a reset)
    for (int i = 0; i < 50; ++i) feed.add(record(4), row(200 + i));
    ASSERT_TRUE(streams_drop_to_zero()) << server.streams() << " streams still open";
  }
  Client after(server.port());
  after.get("/events");
  EXPECT_TRUE(after.read_until("\"phase\":\"running\""));
}

TEST_F(LiveServer, AHundredPagesAtOnce) {
  const int kPages = 100;
  std::vector<std::unique_ptr<Client>> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.emplace_back(new Client(server.port()));
    ASSERT_TRUE(pages.back()->connected()) << i;
    ASSERT_TRUE(pages.back()->get("/events")) << i;
  }
  for (int i = 0; i < kPages; ++i) ASSERT_TRUE(pages[i]->read_until("\"phase\":\"running\"")) << i;
  EXPECT_EQ(server.streams(), kPages);
  feed.add(record(2), row(10));
  for (int i = 0; i < kPages; ++i) ASSERT_TRUE(pages[i]->read_until("\"t\":[10]")) << i;
  // With every stream busy, the page itself still loads.
  EXPECT_EQ(fetch("/").substr(0, 12), "HTTP/1.1 200");
  pages.clear();
  EXPECT_TRUE(streams_drop_to_zero());
}

TEST_F(LiveServer, PagesBeyondTheLimitAreToldToComeBack) {
  std::vector<std::unique_ptr<Client>> pages;
  for (int i = 0; i < live::Server::kMaxStreams; ++i) {
    pages.emplace_back(new Client(server.port()));
    pages.back()->get("/events");
  }
  for (auto &p : pages) ASSERT_TRUE(p->read_until("event: hello"));
  std::string refused = fetch("/events");
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503") << refused.substr(0, 100);
  pages.pop_back();
  ASSERT_TRUE([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutS);
    while (server.streams() >= live::Server::kMaxStreams &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return server.streams() < live::Server::kMaxStreams;
  }());
  Client again(server.port());
  again.get("/events");
  EXPECT_TRUE(again.read_until("event: hello"));
}

TEST_F(LiveServer, StopEndsOpenStreams) {
  Client c(server.port());
  c.get("/events");
  ASSERT_TRUE(c.read_until("\"phase\":\"running\""));
  server.stop();
  c.all();
  EXPECT_TRUE(c.ended());  // closed by the server, not left hanging
  Client refused(server.port());
  EXPECT_FALSE(refused.connected());
}

// Clients that send their request a byte at a time (trickle), each byte in time for a time-out per
// read but the request never complete, or that send nothing at all.
class Tricklers {
 public:
  Tricklers(int port, int n, bool trickle) {
    for (int i = 0; i < n; ++i) {
      pages_.emplace_back(new Client(port));
      if (trickle) pages_.back()->send("GET / HT");
    }
    if (trickle)
      // For 10 s at most, so that a server that waits for them still ends (and fails the test).
      thread_ = std::thread([this] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done_ && std::chrono::steady_clock::now() < until) {
          for (auto &p : pages_) p->send("T");
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
  }
  ~Tricklers() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Those the server has closed by now (waiting at most a moment for each).
  int closed() {
    int n = 0;
    for (auto &p : pages_) {
      p->all();
      n += p->ended();
    }
    return n;
  }

 private:
  std::vector<std::unique_ptr<Client>> pages_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A stop ends every connection at once, whatever its client is doing: trickling headers, sending
// nothing, or reading an event stream.
TEST_F(LiveServer, StopIsPromptWhateverTheClientsDo) {
  Tricklers trickling(server.port(), 20, true), silent(server.port(), 20, false);
  Client stream(server.port());
  stream.get("/events");
  ASSERT_TRUE(stream.read_until("\"phase\":\"running\""));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every request under way
  auto t0 = std::chrono::steady_clock::now();
  server.stop();
  // Meant to take well under a second; the bound is generous for a loaded machine, and far below
  // what a trickler could hold a server whose time-out is per read.
  EXPECT_LT(seconds_since(t0), 3.0);
  EXPECT_EQ(server.connections(), 0);
}

// A request must be complete within the deadline, however its bytes are spread; an idle
// connection is closed too; the server serves on.
TEST(LiveServerLimits, IncompleteRequestsAreClosedAtTheDeadline) {
  live::Feed feed;
  live::Server::Limits limits;
  limits.request_deadline_ms = 300;
  live::Server server(feed, limits);
  std::string err;
  ASSERT_TRUE(server.start("127.0.0.1", 0, err)) << err;
  Tricklers trickling(server.port(), 10, true), silent(server.port(), 10, false);
  EXPECT_EQ(trickling.closed(), 10);  // each read waits for the server's close
  EXPECT_EQ(silent.closed(), 10);
  Client c(server.port());
  c.get("/");
  EXPECT_EQ(c.all().substr(0, 12), "HTTP/1.1 200");
}

// Hundreds of slow connections: the server holds no more than its bound (the rest are closed at
// once), a well-formed request is answered once the slow ones' deadline has passed, and the
// connections held never approach the process's descriptor limit.
TEST(LiveServerLimits, AFloodOfSlowConnectionsIsBounded) {
  live::Feed feed;
  live::Server::Limits limits;
  limits.request_deadline_ms = 1000;
  limits.max_connections = 100;
  live::Server server(feed, limits);
  std::string err;
  ASSERT_TRUE(server.start("127.0.0.1", 0, err)) << err;
  ASSERT_EQ(server.max_connections(), 100);
  Tricklers flood(server.port(), 300, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(server.connections(), 100);
  std::string answer;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutS);
  while (answer.compare(0, 12, "HTTP/1.1 200") != 0 && std::chrono::steady_clock::now() < until) {
    Client c(server.port());
    c.get("/");
    answer = c.all();
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(flood.closed(), 300);
  // A bound asked for beyond the descriptors the process may open is cut down to leave room.
  live::Server::Limits huge;
  huge.max_connections = 1 << 30;
  live::Server big(feed, huge);
  rlimit r{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &r), 0);
  if (r.rlim_cur != RLIM_INFINITY) {
    EXPECT_LT(big.max_connections(), (long)r.rlim_cur - 32);
  }
}

// A request that is no GET or HEAD, or that announces a body larger than a GET may carry, is
// answered once its headers are in, without waiting for a body that is never sent: the server's
// request deadline is set far beyond the client's wait, so a server that read the body first
// would not answer at all. The connection ends with the answer; the server serves on.
TEST(LiveServerLimits, BodiesAreRefusedUnread) {
  live::Feed feed;
  live::Server::Limits limits;
  limits.request_deadline_ms = 10 * kTimeoutS * 1000;
  live::Server server(feed, limits);
  std::string err;
  ASSERT_TRUE(server.start("127.0.0.1", 0, err)) << err;
  const std::string host = "Host: localhost\r\n";
  struct Case {
    std::string request, status;
  } cases[] = {
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\n", "405"},
      {"POST /events HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", "405"},
      {"PUT /live.js HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n", "405"},
      {"DELETE / HTTP/1.1\r\n" + host + "\r\n", "405"},
      {"OPTIONS * HTTP/1.1\r\n" + host + "\r\n", "405"},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\n", "413"},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 123456789012345678901234\r\n\r\n", "413"},
      {"GET /live.js HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", "413"},
      {"HEAD / HTTP/1.1\r\n" + host + "Content-Length: 65537\r\n\r\n", "413"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
    Client cl(server.port());
    ASSERT_TRUE(cl.connected());
    cl.send(c.request);
    EXPECT_TRUE(cl.read_until("HTTP/1.1 " + c.status + " "));
    std::string r = cl.all();
    EXPECT_TRUE(cl.ended());
    EXPECT_EQ(r.find("Allow: GET, HEAD") != std::string::npos, c.status == "405") << r;
  }
  Client c(server.port());
  c.get("/");
  EXPECT_EQ(c.all().substr(0, 12), "HTTP/1.1 200");
}

TEST(LiveAddress, DefaultIsLoopbackAndOthersOnlyWhenGiven) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
  } cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:9000", true, "0.0.0.0", 9000},
      {"localhost:1", true, "localhost", 1},
      {"[::1]:0", true, "::1", 0},
      {"65535", true, "127.0.0.1", 65535},
      {"", false, "", 0},
      {"65536", false, "", 0},
      {"-1", false, "", 0},
      {"80x", false, "", 0},
      {"99999999999999999999", false, "", 0},
      {":80", false, "", 0},
      {"::1:80", false, "", 0},
      {"127.0.0.1:", false, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string host, err;
    int port = -1;
    EXPECT_EQ(live::parse_address(c.text, host, port, err), c.ok) << err;
    if (!c.ok) {
      EXPECT_FALSE(err.empty());
      continue;
    }
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

// The kernel's table of listening sockets, /proc/net/tcp: the local address of the one at port,
// as its hex text ("0100007F" is 127.0.0.1); empty when there is none.
std::string listening_address(int port) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  char want[8];
  snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
      return local.substr(0, local.size() - 5);
  }
  return "";
}

TEST(LiveAddress, DefaultServerListensOnLoopbackOnly) {
  live::Feed feed;
  live::Server server(feed);
  std::string host, err;
  int port;
  ASSERT_TRUE(live::parse_address("0", host, port, err));
  ASSERT_TRUE(server.start(host, port, err)) << err;
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/");
  EXPECT_EQ(listening_address(server.port()), "0100007F");
}

TEST(LiveAddress, AnotherAddressOnlyWhenGiven) {
  live::Feed feed;
  live::Server server(feed);
  std::string err;
  ASSERT_TRUE(server.start("0.0.0.0", 0, err)) << err;
  EXPECT_EQ(listening_address(server.port()), "00000000");
  live::Server busy(feed);
  EXPECT_FALSE(busy.start("127.0.0.1", server.port(), err));
  EXPECT_NE(err.find(std::to_string(server.port())), std::string::npos) << err;
}

}  // namespace
