// The sweep pass of an event loop and its listener watchdog. Idle times and
// waits are stamps set back by hand, so nothing here waits on the clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/detail/server_internal.h"
#include "platform/files.h"
#include "tests/fd_capture.h"

namespace {

using namespace zav::net;

// A connected loopback TCP pair: pair[0] the accepted end.
void LoopbackPair(int pair[2]) {
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  pair[1] = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(pair[1], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  pair[0] = accept(l, nullptr, nullptr);
  close(l);
}

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConstructEpollSocket(&loop_);
    loop_.efd = -1;
    loop_.always_permanent = 1;
    ResetPoolSettings();
    vn_clock_fixed_ms = GetMonotonicMs();  // the sweep's ages are the test's own, whatever the load
  }
  void TearDown() override {
    vn_clock_fixed_ms = 0;
    for (int fd : fds_) close(fd);
  }
  // A permanent record over one end of a socket pair with unread bytes
  // waiting, idle for idle ms.
  TN_SOCKET* Idle(int64_t idle, const char* unread) {
    int pair[2];
    LoopbackPair(pair);
    fds_.push_back(pair[0]);
    fds_.push_back(pair[1]);
    if (unread[0] != 0) {
      EXPECT_EQ(write(pair[1], unread, strlen(unread)), static_cast<ssize_t>(strlen(unread)));
    }
    TN_SOCKET* s = GetPooledSocket(&loop_);
    s->fd = pair[0];
    s->state = 0;
    s->lastActivityMs = GetTickMs() - idle;
    return s;
  }
  // Whether the peer of s sees it shut down.
  bool ShutDown(const TN_SOCKET* s) {
    (void)s;
    char b;
    return read(fds_[fds_.size() - 1], &b, 1) == 0;
  }
  std::string Sweep() {
    return zav_test::Capture(1, [&] { SweepOnce(&loop_); });
  }
  EpollSocket loop_;
  std::vector<int> fds_;
};

TEST_F(SweepTest, AnIdleConnectionWithUnreadDataIsShutDownPastFifteenSeconds) {
  TN_SOCKET* s = Idle(14000, "x");
  EXPECT_EQ(Sweep(), "");
  s->lastActivityMs = GetTickMs() - 15001;
  const std::string out = Sweep();
  EXPECT_EQ(out.rfind("[DRAIN-REAP] fd=" + std::to_string(s->fd) + " peer=127.0.0.1:", 0), 0u) << out;
  EXPECT_NE(out.find(" idle=150"), std::string::npos) << out;
  EXPECT_NE(out.find("ms unread=1 -> shutdown(SHUT_RDWR)\n"), std::string::npos) << out;
  EXPECT_TRUE(ShutDown(s));
  EXPECT_GT(s->lastActivityMs, GetTickMs() - 1000);  // the shutdown counts as activity
  // The same record with the same generation idle again with unread data
  // (here over a second connection): shut down again without a line, counted.
  int pair[2];
  LoopbackPair(pair);
  fds_.push_back(pair[0]);
  fds_.push_back(pair[1]);
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  s->fd = pair[0];
  s->lastActivityMs = GetTickMs() - 15001;
  // Reported within the minute. Stored whole: the sweep threads of other
  // tests' loops read it too.
  __atomic_store_n(&rereap_report_ms, static_cast<uint64_t>(GetMonotonicMs()), __ATOMIC_RELAXED);
  EXPECT_EQ(Sweep(), "");
  EXPECT_TRUE(ShutDown(s));
  EXPECT_EQ(rereap_count, 1);
  // A minute after the last report the count is traced (at trace level 1)
  // and starts again.
  __atomic_store_n(&rereap_report_ms, __atomic_load_n(&rereap_report_ms, __ATOMIC_RELAXED) - 60001, __ATOMIC_RELAXED);
  vn_trace_level = 1;
  const std::string out2 = Sweep();
  vn_trace_level = 0;
  EXPECT_NE(out2.find("[VN-REAP-WAIT] 1 re-reap(s) in the last minute"), std::string::npos) << out2;
  EXPECT_EQ(rereap_count, 0);
}

TEST_F(SweepTest, NoUnreadDataTheListenerAndReleasedRecordsAreLeftAlone) {
  TN_SOCKET* quiet = Idle(3600000, "");
  TN_SOCKET* listener = Idle(20000, "y");
  loop_.listen_fd = listener->fd;
  TN_SOCKET* released = Idle(20000, "z");
  released->released = 1;
  released->closed = 1;
  EXPECT_EQ(Sweep(), "");
  EXPECT_EQ(quiet->released, 0u);
  EXPECT_EQ(released->fd, fds_[4]);  // not released again, descriptor kept
}

TEST_F(SweepTest, FinishedRecordsAreReleased) {
  TN_SOCKET* closing = Idle(0, "");
  closing->state = 2;
  TN_SOCKET* pending = Idle(0, "");
  pending->releasePending = 1;
  TN_SOCKET* hung = Idle(0, "");
  hung->closed = 1;
  TN_SOCKET* live = Idle(0, "");
  (void)Sweep();
  EXPECT_EQ(closing->released, 1u);
  EXPECT_EQ(pending->released, 1u);
  EXPECT_EQ(hung->released, 1u);
  EXPECT_EQ(live->released, 0u);
  fds_[0] = fds_[2] = fds_[4] = -1;  // the release closed them
}

TEST_F(SweepTest, RetiredRecordsAreFreedAfterTwoSeconds) {
  auto* old_one = NewSocketRecord();
  auto* young = NewSocketRecord();
  old_one->lastActivityMs = GetTickMs() - 2001;
  young->lastActivityMs = GetTickMs();
  old_one->fdNext = young;
  loop_.retired_sockets = old_one;
  (void)Sweep();
  EXPECT_EQ(loop_.retired_sockets, young);
  EXPECT_EQ(young->fdNext, nullptr);
  VnFree(young);
}

// A retired record whose old descriptor a send still holds is kept, old as
// it is, until the send lets it go.
TEST_F(SweepTest, ARetiredRecordASendStillHoldsIsKeptUntilTheSendEnds) {
  int pair[2];
  LoopbackPair(pair);
  auto* held = NewSocketRecord();
  held->fd = pair[0];
  ASSERT_EQ(HoldRecordFd(held), pair[0]);
  const int64_t fd = __atomic_exchange_n(&held->fd, 0, __ATOMIC_ACQ_REL);
  CloseRecordFd(held, fd);
  held->lastActivityMs = GetTickMs() - 2001;
  loop_.retired_sockets = held;
  (void)Sweep();
  EXPECT_EQ(loop_.retired_sockets, held);
  ReleaseRecordFd(held);
  (void)Sweep();
  EXPECT_EQ(loop_.retired_sockets, nullptr);
  close(pair[1]);
}

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConstructEpollSocket(&loop_);
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listen_, 8), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ASSERT_GE(EpollInitEpoll(&loop_, listen_, 0), 0);
    slot_ = ListenWatchRegister(&loop_, listen_);
    ASSERT_GE(slot_, 0);
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // waits in the backlog
    vn_clock_fixed_ms = GetMonotonicMs();  // the watchdog's waits are the test's own, whatever the load
  }
  void TearDown() override {
    vn_clock_fixed_ms = 0;
    close(client_);
    close(listen_);
  }
  ListenWatchSlot& Slot() { return listen_watch[slot_]; }
  EpollSocket loop_;
  int listen_ = -1, client_ = -1;
  int64_t slot_ = -1;
};

TEST_F(WatchdogTest, ABacklogWithoutDispatchesIsHealedAfterTwoSeconds) {
  EXPECT_EQ(ListenWatchFind(&loop_), slot_);
  EXPECT_EQ(ListenWatchdog(&loop_), 0);  // starts measuring
  ASSERT_NE(Slot().backlog_since_ms, 0);
  Slot().backlog_since_ms -= 1900;
  EXPECT_EQ(ListenWatchdog(&loop_), 0);
  Slot().backlog_since_ms -= 200;
  std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(ListenWatchdog(&loop_), 1); });
  EXPECT_EQ(err.rfind("[VN-LISTEN-DEAF] fd=" + std::to_string(listen_) + ": a connection has waited ", 0), 0u)
      << err;
  EXPECT_NE(err.find("): re-armed (heal #1)\n"), std::string::npos) << err;
  EXPECT_EQ(Slot().heals, 1u);
  // The next heal needs another 2000 ms and prints nothing within 10000 ms.
  EXPECT_EQ(ListenWatchdog(&loop_), 0);
  Slot().backlog_since_ms -= 2001;
  err = zav_test::Capture(2, [&] { EXPECT_EQ(ListenWatchdog(&loop_), 1); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(Slot().heals, 2u);
  // A dispatch restarts the wait; a paused listener is never re-armed.
  Slot().dispatches += 1;
  EXPECT_EQ(ListenWatchdog(&loop_), 0);
  Slot().backlog_since_ms -= 5000;
  loop_.listen_paused = 1;
  EXPECT_EQ(ListenWatchdog(&loop_), 0);
  EXPECT_EQ(Slot().heals, 2u);
}

TEST_F(WatchdogTest, ADispatchLongerThanTwoSecondsIsReportedOnce) {
  Slot().dispatch_started_ms = GetMonotonicMs() - 2500;
  Slot().last_report_ms = 0;
  std::string err = zav_test::Capture(2, [&] { (void)ListenWatchdog(&loop_); });
  EXPECT_EQ(err.rfind("[VN-LISTEN-STUCK] fd=" + std::to_string(listen_) +
                          ": the epoll thread has been inside one ZAV accept dispatch for ",
                      0),
            0u)
      << err;
  err = zav_test::Capture(2, [&] { (void)ListenWatchdog(&loop_); });
  EXPECT_EQ(err, "");
}

// A backlog that waits while the loop is inside a handler is the stuck
// report's case: the listener is not called deaf nor re-armed.
TEST_F(WatchdogTest, ABacklogBehindASlowHandlerIsNotTakenForADeafListener) {
  // The slot may carry an earlier test's words: this one starts afresh.
  Slot().backlog_since_ms = 0;
  Slot().dispatch_started_ms = 0;
  Slot().heals = 0;
  EXPECT_EQ(ListenWatchdog(&loop_), 0);  // starts measuring
  Slot().backlog_since_ms -= 5000;
  Slot().dispatch_started_ms = GetMonotonicMs() - 5000;
  Slot().last_report_ms = 0;
  const std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(ListenWatchdog(&loop_), 0); });
  EXPECT_NE(err.find("[VN-LISTEN-STUCK]"), std::string::npos) << err;
  EXPECT_EQ(err.find("[VN-LISTEN-DEAF]"), std::string::npos) << err;
  EXPECT_EQ(Slot().heals, 0u);
  // Once the handler is done the wait is measured from its end.
  Slot().dispatch_started_ms = 0;
  Slot().dispatches += 1;
  EXPECT_EQ(ListenWatchdog(&loop_), 0);
  Slot().backlog_since_ms -= 2001;
  (void)zav_test::Capture(2, [&] { EXPECT_EQ(ListenWatchdog(&loop_), 1); });
  EXPECT_EQ(Slot().heals, 1u);
}

TEST_F(WatchdogTest, AnEmptyBacklogEndsTheWait) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  const int c = accept(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_GE(c, 0);
  Slot().backlog_since_ms = 5;
  EXPECT_EQ(ListenWatchdog(&loop_), 0);
  EXPECT_EQ(Slot().backlog_since_ms, 0);
  close(c);
}

}  // namespace
