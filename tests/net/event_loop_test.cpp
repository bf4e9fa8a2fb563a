// The server event loop over loopback: the built-in task accepts, hands
// data and hang-ups to the connection object's hooks; a V_Server loop with
// an event receiver hands listen events to the script instead; the
// listener pause; the watch registration and the loop stop.
#include <fcntl.h>

#include <atomic>
#include <cstring>

#include "net/detail/server_internal.h"
#include "tests/fd_capture.h"
#include "tests/net/server_fixture.h"

namespace {

using namespace zav::net;

int g_note_fd = -1;
TN_SOCKET* g_accepted = nullptr;

void Note(char c) { ASSERT_EQ(write(g_note_fd, &c, 1), 1); }

int64_t OnAcceptHook(TN_SOCKET* s) {
  g_accepted = s;
  Note('a');
  return 0;
}

// Echoes what arrived, in upper case.
int64_t OnDataHook(TN_SOCKET* s, uint64_t) {
  char buf[64];
  int64_t n = sizeof buf;
  if (AReceive(s->proto, s, buf, &n) == 0 && n > 0) {
    for (int64_t i = 0; i < n; ++i) buf[i] = static_cast<char>(buf[i] >= 'a' && buf[i] <= 'z' ? buf[i] - 32 : buf[i]);
    (void)WriteLL(s->proto, s, buf, &n);
  }
  Note('d');
  return 0;
}

int64_t OnCloseHook(TN_SOCKET* s, uint64_t) {
  Note(s->state == 2 ? 'c' : '?');
  return 0;
}

class BuiltinLoopTest : public zav_test::LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // A fresh watch table: the start-up line is printed only by a loop that
    // gets a slot, and the process may have run eight loops already.
    listen_watch_count = 0;
    std::memset(listen_watch, 0, sizeof listen_watch);
    g_note_fd = notes_[1];
    proto_.acceptCallback = reinterpret_cast<uint64_t>(&OnAcceptHook);
    proto_.eventCallback = reinterpret_cast<uint64_t>(&OnDataHook);
    proto_.closeCallback = reinterpret_cast<uint64_t>(&OnCloseHook);
  }
};

TEST_F(BuiltinLoopTest, AcceptsEchoesAndReportsTheHangup) {
  std::string err = zav_test::Capture(2, [&] {
    StartLoop();
    const int c = Connect();
    EXPECT_EQ(NextNote(), 'a');
    TN_SOCKET* s = g_accepted;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tag, kSocketTag);
    EXPECT_EQ(s->proto, &proto_);
    EXPECT_GT(s->fd, 0);
    ASSERT_EQ(write(c, "hello", 5), 5);
    EXPECT_EQ(NextNote(), 'd');
    EXPECT_EQ(ReadExactly(c, 5), "HELLO");
    close(c);
    EXPECT_EQ(NextNote(), 'c');
    StopLoop();
    EXPECT_EQ(s->releasePending, 1u);
    EXPECT_EQ(s->closed, 1u);
    // The close path of the connection object releases it into the pool.
    const int64_t fd = s->fd;
    EXPECT_EQ(proto_.methods->CloseSocket(&proto_, s), 0);
    EXPECT_EQ(s->released, 1u);
    EXPECT_EQ(s->fd, 0);
    EXPECT_EQ(fcntl(static_cast<int>(fd), F_GETFD), -1);
  });
  EXPECT_NE(err.find("[VN-LISTEN] epoll loop up: listen fd="), std::string::npos) << err;
}

// A peer that sends its request and shuts its side down at once (a client
// that half-closes) still gets it read and answered before the hang-up:
// the bytes and the shutdown are queued before the loop runs, so its first
// event on the connection carries both.
TEST_F(BuiltinLoopTest, DataBeforeAHalfCloseIsHandedOverBeforeTheHangup) {
  (void)zav_test::Capture(2, [&] {
    const int c = Connect();  // waits in the backlog until the loop accepts it
    ASSERT_EQ(write(c, "hello", 5), 5);
    ASSERT_EQ(shutdown(c, SHUT_WR), 0);
    StartLoop();
    EXPECT_EQ(NextNote(), 'a');
    EXPECT_EQ(NextNote(), 'd');
    EXPECT_EQ(NextNote(), 'c');
    EXPECT_EQ(ReadExactly(c, 5), "HELLO");
    close(c);
  });
}

TEST_F(BuiltinLoopTest, ManyClientsEachGetTheirOwnRecord) {
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    int clients[4];
    TN_SOCKET* records[4];
    for (int i = 0; i < 4; ++i) {
      clients[i] = Connect();
      EXPECT_EQ(NextNote(), 'a');
      records[i] = g_accepted;
    }
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < i; ++j) EXPECT_NE(records[i], records[j]);
      const std::string word = "c" + std::to_string(i);
      ASSERT_EQ(write(clients[i], word.data(), word.size()), static_cast<ssize_t>(word.size()));
      EXPECT_EQ(NextNote(), 'd');
      EXPECT_EQ(ReadExactly(clients[i], word.size()), "C" + std::to_string(i));
    }
    for (int c : clients) {
      close(c);
      EXPECT_EQ(NextNote(), 'c');
    }
  });
}

// Listen events whose accept takes nothing (here: a source over its rate,
// whose connections are closed at once) are used up like those that
// accept: the loop's count of owed listen events is back to none after
// them. The clock is held still so the rate window cannot run out under
// load, and the data event of an accepted connection, handled on the same
// thread after the refused rounds, marks that they are over.
TEST_F(BuiltinLoopTest, RefusedAcceptsUseUpTheirListenEvents) {
  const uint32_t bucket = 127 ^ 0;  // 127.0.0.1
  (void)zav_test::Capture(2, [&] {
    vn_clock_fixed_ms = GetMonotonicMs();
    StartLoop();
    const int c = Connect();
    EXPECT_EQ(NextNote(), 'a');
    EXPECT_EQ(__atomic_load_n(&loop_->pending_accepts, __ATOMIC_ACQUIRE), 0);
    accept_window_start[bucket] = vn_clock_fixed_ms;
    accept_window_count[bucket] = 100;
    for (int i = 0; i < 3; ++i) {
      const int refused = Connect();
      char b;
      EXPECT_EQ(read(refused, &b, 1), 0);  // closed by the loop without a byte
      close(refused);
    }
    ASSERT_EQ(write(c, "x", 1), 1);
    EXPECT_EQ(NextNote(), 'd');
    EXPECT_EQ(ReadExactly(c, 1), "X");
    EXPECT_EQ(__atomic_load_n(&loop_->pending_accepts, __ATOMIC_ACQUIRE), 0);
    close(c);
    EXPECT_EQ(NextNote(), 'c');
    StopLoop();
    vn_clock_fixed_ms = 0;
  });
  accept_window_start[bucket] = 0;
  accept_window_count[bucket] = 0;
}

TEST_F(BuiltinLoopTest, BackpressurePausesTheListenerUntilTheWordClears) {
  ASSERT_EQ(proto_.methods->StartEpoll(&proto_), 0);
  loop_ = static_cast<EpollSocket*>(proto_.epollSocket);
  int64_t word = 1;
  ASSERT_EQ(V_Network_SetBackpressurePtr(&word), 0);
  EXPECT_EQ(ApplyBackpressureToListen(loop_), 1);
  EXPECT_EQ(loop_->listen_paused, 1);
  EXPECT_EQ(ApplyBackpressureToListen(loop_), 0);  // no change
  word = 0;
  EXPECT_EQ(ApplyBackpressureToListen(loop_), 0);
  EXPECT_EQ(loop_->listen_paused, 0);
  // An accept-burst pause that has not run out pauses it too.
  loop_->accept_pause_until = GetTickMs() + 100000;
  EXPECT_EQ(ApplyBackpressureToListen(loop_), 1);
  loop_->accept_pause_until = GetTickMs() - 1;
  EXPECT_EQ(ApplyBackpressureToListen(loop_), 0);
  EXPECT_EQ(loop_->listen_paused, 0);
  (void)V_Network_SetBackpressurePtr(nullptr);
}

TEST_F(BuiltinLoopTest, AStopRequestEndsTheLoopAndASecondRunStartsNoCompanions) {
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    StopLoop();
    EXPECT_EQ(loop_->threads_started, 1);
    loop_->running = 1;
    runner_ = std::thread([this] { (void)proto_.methods->RunEpoll(&proto_); });
    StopLoop();
    EXPECT_EQ(loop_->threads_started, 1);
  });
}

TEST(ListenWatch, AKeyKeepsItsSlotAndTheNinthLoopGetsNone) {
  const uint64_t saved = listen_watch_count;
  listen_watch_count = 0;
  EpollSocket keys[9];
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ListenWatchRegister(&keys[i], 100 + i), i);
  EXPECT_EQ(ListenWatchRegister(&keys[3], 5), 3);
  EXPECT_EQ(ListenWatchRegister(&keys[8], 9), -1);
  EXPECT_EQ(listen_watch[2].listen_fd, 102);
  listen_watch_count = saved;
  std::memset(listen_watch, 0, sizeof listen_watch);
}

TEST(AvoidDescriptorZero, OnlyZeroIsMoved) {
  EXPECT_EQ(AvoidDescriptorZero(7), 7);
  EXPECT_EQ(AvoidDescriptorZero(-1), -1);
  const int saved = dup(0);
  const int copy = AvoidDescriptorZero(0);
  EXPECT_GE(copy, 3);
  EXPECT_EQ(fcntl(0, F_GETFD), -1);
  EXPECT_NE(fcntl(copy, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
  close(copy);
}

TEST(InitEpoll, TheListenerIsEdgeTriggeredOnlyWhenAsked) {
  EpollSocket loop;
  ConstructEpollSocket(&loop);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int64_t efd = EpollInitEpoll(&loop, sv[0], 5);
  EXPECT_GT(efd, 0);
  EXPECT_EQ(loop.edge_triggered, 5);
  EXPECT_EQ(loop.listen_fd, sv[0]);
  EXPECT_EQ(loop.running, 1);
  EXPECT_NE(fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(epoll_sockets, &loop);
  epoll_sockets = loop.next_loop;
  close(static_cast<int>(loop.efd));
  close(static_cast<int>(loop.close_efd));
  close(static_cast<int>(loop.wake_efd));
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
