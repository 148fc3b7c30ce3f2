// The simulator's pseudo-terminal as hosts use it: every opening and closing of the port reaches
// the board in order, however short (stty opens, sets the speed and closes within a millisecond),
// and the changes kept for a board that does not look stay few and end where the port is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/board.h"
#include "host/fd_link.h"
#include "tool_process.h"

namespace {

class PtyLink : public ::testing::Test {
 protected:
  int master = -1;
  std::string slave;
  void SetUp() override {
    std::string err;
    master = sim::open_pty_master(slave, err);
    ASSERT_GE(master, 0) << err;
  }
  void TearDown() override {
    if (master >= 0) close(master);
  }
  // The port opened as a host program opens it.
  int open_port() { return open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
};

TEST_F(PtyLink, EveryOpeningAndClosingReachesTheBoardInOrder) {
  struct Case {
    const char *name;
    int sessions;    // opened and closed again, one after the other
    bool left_open;  // then opened once more and left so
    std::vector<bool> changes;
  };
  const Case cases[] = {
      {"one short session", 1, false, {true, false}},
      {"two short sessions", 2, false, {true, false, true, false}},
      {"a short session, then the port left open", 1, true, {true, false, true}},
      {"nothing", 0, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    sim::FdLink link(master, master, true);
    ASSERT_TRUE(link.watch_slave(slave, err)) << err;
    for (int i = 0; i < c.sessions; i++) {
      int fd = open_port();
      ASSERT_GE(fd, 0);
      close(fd);
    }
    int held = c.left_open ? open_port() : -1;
    EXPECT_EQ(link.line_changes(sim::board()), c.changes);
    EXPECT_EQ(link.is_open(sim::board()), c.left_open);
    EXPECT_TRUE(link.line_changes(sim::board()).empty());
    if (held >= 0) {
      close(held);
      EXPECT_EQ(link.line_changes(sim::board()), std::vector<bool>{false});
    }
  }
}

// A host that opens and closes the port far faster than the board looks: the kept changes stay
// bounded, still begin with the first opening and end with the port closed, as it is.
TEST_F(PtyLink, AFlappingHostKeepsFewChangesEndingWhereThePortIs) {
  std::string err;
  sim::FdLink link(master, master, true);
  ASSERT_TRUE(link.watch_slave(slave, err)) << err;
  for (int i = 0; i < 1000; i++) {
    int fd = open_port();
    ASSERT_GE(fd, 0);
    close(fd);
  }
  std::vector<bool> changes = link.line_changes(sim::board());
  ASSERT_GE(changes.size(), 2u);
  EXPECT_LE(changes.size(), 64u);
  EXPECT_TRUE(changes.front());
  EXPECT_FALSE(changes.back());
  for (size_t i = 1; i < changes.size(); i++) EXPECT_NE(changes[i], changes[i - 1]) << i;
}

// On a virtual clock the board waits for the host's bytes with its clock standing still. An
// opening or closing ends the wait for a board that takes the changes (the emulated chip); the
// built-in firmware, which only asks whether the port is open, waits on for bytes (its clock
// would otherwise run on unpaced). The host acts after a margin, and ends a wait that should long
// have ended with a byte, so that each outcome shows in what the wait returned.
TEST_F(PtyLink, OnAVirtualClockOpeningsEndTheWaitOnlyForABoardThatTakesThem) {
  for (bool takes_changes : {true, false}) {
    SCOPED_TRACE(takes_changes ? "takes the changes" : "only asks whether the port is open");
    std::string err;
    sim::FdLink link(master, master, true);
    link.speed = 0;
    ASSERT_TRUE(link.watch_slave(slave, err)) << err;
    if (takes_changes) {
      EXPECT_TRUE(link.line_changes(sim::board()).empty());
    } else {
      int held = open_port();  // opened and closed before the wait: the firmware saw it closed
      ASSERT_GE(held, 0);
      close(held);
      EXPECT_FALSE(link.is_open(sim::board()));
    }
    std::atomic<bool> done{false};
    std::thread host([&] {
      zebtest::nap(0.2);
      int fd = open_port();
      if (takes_changes) {
        close(fd);
        fd = -1;
      } else {
        EXPECT_EQ(write(fd, "ID\r", 3), 3);
      }
      for (int i = 0; i < 1000 && !done; i++) zebtest::nap(0.01);
      if (!done) {
        if (fd < 0) fd = open_port();
        EXPECT_EQ(write(fd, "X", 1), 1);
      }
      while (!done) zebtest::nap(0.01);
      if (fd >= 0) close(fd);
    });
    const int got = link.available(sim::board());
    done = true;
    host.join();
    EXPECT_EQ(got, takes_changes ? 0 : 3);
    if (takes_changes) {
      EXPECT_EQ(link.line_changes(sim::board()), (std::vector<bool>{true, false}));
    }
  }
}

}  // namespace
