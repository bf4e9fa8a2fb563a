// The V_Server side of the event loop with a host of the test's own: script
// handlers are calls recorded by fake CallZAV, CallZAVBySlot, GetFuncOff
// and ExecThrCallFunc cells.
#include <fcntl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/detail/server_internal.h"
#include "net/detail/tls_internal.h"
#include "tests/fd_capture.h"
#include "tests/net/server_fixture.h"
#include "tests/thread_wait.h"

namespace {

using namespace zav::net;

struct Call {
  const char* via;
  uint64_t tc, object, func;
  std::vector<uint64_t> args;  // the argument words
  uint64_t context_type;       // OnSocketClose: the type word of the context its second word names
};

std::mutex g_lock;
std::vector<Call> g_calls;
int g_note_fd = -1;
uint64_t g_lookup = 0;  // what the fake GetFuncOff gives
int g_lookups = 0;

void Record(const char* via, uint64_t tc, uint64_t object, uint64_t func, const uint64_t* args, uint64_t n) {
  Call c{via, tc, object, func, {}, 0};
  for (uint64_t i = 0; i < n; ++i) c.args.push_back(args[i]);
  if (n == 3) c.context_type = *reinterpret_cast<const uint64_t*>(args[1]);
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.push_back(c);
  }
  if (g_note_fd >= 0) {
    const char note = 'h';
    (void)!write(g_note_fd, &note, 1);
  }
}

uint64_t FakeCallZAV(uint64_t tc, uint64_t object, uint64_t, uint64_t func, const uint64_t* args, uint64_t n) {
  Record("CallZAV", tc, object, func, args, n);
  return 0;
}
uint64_t FakeBySlot(uint64_t tc, uint64_t object, uint64_t slot, const uint64_t* args, uint64_t n) {
  Record("BySlot", tc, object, slot, args, n);
  return 0;
}
uint64_t FakeExecThr(void* exec, uint64_t object, uint64_t, uint64_t func, const uint64_t* args, uint64_t n) {
  Record("ExecThr", reinterpret_cast<uint64_t>(exec), object, func, args, n);
  return 0;
}
uint64_t FakeGetFuncOff(uint64_t, const char*) {
  ++g_lookups;
  return g_lookup;
}

TN_SOCKET* g_accepted = nullptr;
int64_t OnAcceptMark(TN_SOCKET* s) {
  g_accepted = s;
  const char note = 'a';
  (void)!write(g_note_fd, &note, 1);
  return 0;
}

constexpr uint64_t kScriptObj = 0x5000;
constexpr uint64_t kEventObj = 0x6000;
constexpr uint64_t kTc = 0x7000;
constexpr uint64_t kExec = 0x8000;
constexpr int64_t kHandler = int64_t{1} << 40;

class ServerLoopTest : public zav_test::LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    saved_ = g_VnHost;
    g_VnHost.CallZAV = reinterpret_cast<uint64_t>(&FakeCallZAV);
    g_VnHost.ExecThrCallFunc = &FakeExecThr;
    g_VnHost.GetFuncOff = reinterpret_cast<uint64_t>(&FakeGetFuncOff);
    g_calls.clear();
    g_note_fd = notes_[1];
    g_lookups = 0;
    std::memset(&r_, 0, sizeof r_);
    r_.on_accept_slot = r_.on_socket_close_slot = r_.on_connection_slot = r_.on_error_slot =
        r_.on_epoll_event_slot = -1;
    r_.script_obj = kScriptObj;
    r_.exec = kExec;
    r_.epoll_tc = kTc;
    r_.listen_tc = kTc + 8;
    r_.ip_proto = &proto_;
    r_.use_epoll = 1;
    proto_.owner = &r_;
    // One listen event per connection; a note that finds the pipe full is
    // dropped rather than stopping the loop thread.
    proto_.edgeTriggered = 1;
    fcntl(notes_[1], F_SETFL, fcntl(notes_[1], F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    LoopTest::TearDown();
    g_VnHost = saved_;
    g_note_fd = -1;
  }
  void BeforeRun() override { loop_->v_server = &r_; }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_calls;
  }

  VnHostCells saved_{};
  VServerRecord r_{};
};

TEST_F(ServerLoopTest, AnEventReceiverGetsListenEventsAndTheLoopDoesNotAccept) {
  r_.event_obj = kEventObj;
  r_.on_epoll_event_off = kHandler;
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    const int c = Connect();
    EXPECT_EQ(NextNote(), 'h');
    StopLoop();
    close(c);
  });
  const auto calls = Calls();
  ASSERT_GE(calls.size(), 1u);
  EXPECT_STREQ(calls[0].via, "CallZAV");
  EXPECT_EQ(calls[0].tc, kTc);
  EXPECT_EQ(calls[0].object, kEventObj);
  EXPECT_EQ(calls[0].func, static_cast<uint64_t>(kHandler));
  EXPECT_EQ(calls[0].args, std::vector<uint64_t>{2});
  // The connection still waits in the backlog: the script accepts it.
  const int fd = accept(listen_fd_, nullptr, nullptr);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST_F(ServerLoopTest, AKnownSlotGoesThroughCallZAVBySlot) {
  g_VnHost.CallZAVBySlot = reinterpret_cast<uint64_t>(&FakeBySlot);
  r_.event_obj = kEventObj;
  r_.on_epoll_event_slot = 3;
  r_.on_epoll_event_off = kHandler;
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    const int c = Connect();
    EXPECT_EQ(NextNote(), 'h');
    StopLoop();
    close(c);
  });
  const auto calls = Calls();
  ASSERT_GE(calls.size(), 1u);
  EXPECT_STREQ(calls[0].via, "BySlot");
  EXPECT_EQ(calls[0].func, 3u);
  EXPECT_EQ(calls[0].object, kEventObj);
}

TEST_F(ServerLoopTest, ConnectionsWithoutReceiversAreAcceptedAndClosedByTheLoop) {
  r_.on_connection_off = kHandler + 1;
  proto_.acceptCallback = reinterpret_cast<uint64_t>(&DispatchOnConnection);
  proto_.eventCallback = reinterpret_cast<uint64_t>(&DispatchOnData);
  proto_.closeCallback = reinterpret_cast<uint64_t>(&V_OnSocketClose);
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    const int c = Connect();
    EXPECT_EQ(NextNote(), 'h');
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].func, static_cast<uint64_t>(kHandler + 1));
    auto* s = reinterpret_cast<TN_SOCKET*>(calls[0].args[0]);
    EXPECT_EQ(s->tag, kSocketTag);
    close(c);
    EXPECT_TRUE(zav_test::Eventually([&] { return __atomic_load_n(&s->released, __ATOMIC_ACQUIRE) == 1; }));
    EXPECT_EQ(s->fd, 0);
    EXPECT_EQ(s->closed, 1u);
    StopLoop();
  });
}

TEST_F(ServerLoopTest, ASocketWithAnObjectContextReceivesItsDataAndHangup) {
  proto_.acceptCallback = reinterpret_cast<uint64_t>(&OnAcceptMark);
  r_.on_epoll_event_off = kHandler;
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    const int c = Connect();
    // The built-in accept: no receiver for listen events.
    EXPECT_EQ(NextNote(), 'a');
    TN_SOCKET* s = g_accepted;
    s->context[0] = 10;
    s->context[1] = kEventObj;
    s->callbackData[1] = kScriptObj;
    ASSERT_EQ(write(c, "x", 1), 1);
    EXPECT_EQ(NextNote(), 'h');
    close(c);
    // The handler reads nothing, so the level-triggered registration reports
    // the byte until the hang-up, which comes once and ends the reports.
    auto hung = [&] {
      for (const Call& call : Calls())
        if (call.args == std::vector<uint64_t>{1}) return true;
      return false;
    };
    EXPECT_TRUE(zav_test::Eventually(hung));
    StopLoop();
    const auto calls = Calls();
    ASSERT_GE(calls.size(), 2u);
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
      EXPECT_EQ(calls[i].object, kEventObj);
      EXPECT_EQ(calls[i].args, std::vector<uint64_t>{0});
    }
    EXPECT_EQ(calls.back().args, std::vector<uint64_t>{1});
    EXPECT_EQ(s->callbackData[1], 0u);
  });
}

// The built-in accept road's handlers are dispatches into the script for
// the listener watchdog: it sees the loop inside one while it runs, and
// counts it when it returns.
bool g_in_dispatch_seen = false;
int64_t OnAcceptSeesTheWatch(TN_SOCKET* s) {
  const int64_t slot = ListenWatchFind(static_cast<EpollSocket*>(s->proto->epollSocket));
  g_in_dispatch_seen = slot >= 0 && __atomic_load_n(&listen_watch[slot].dispatch_started_ms, __ATOMIC_RELAXED) != 0;
  return OnAcceptMark(s);
}

TEST_F(ServerLoopTest, TheBuiltInAcceptRoadsHandlersAreWatchedDispatches) {
  listen_watch_count = 0;
  std::memset(listen_watch, 0, sizeof listen_watch);
  g_in_dispatch_seen = false;
  proto_.acceptCallback = reinterpret_cast<uint64_t>(&OnAcceptSeesTheWatch);
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    const int c = Connect();
    EXPECT_EQ(NextNote(), 'a');
    StopLoop();
    close(c);
  });
  const int64_t slot = ListenWatchFind(loop_);
  ASSERT_GE(slot, 0);
  EXPECT_TRUE(g_in_dispatch_seen);
  EXPECT_GE(listen_watch[slot].dispatches, 1u);
  EXPECT_EQ(listen_watch[slot].dispatch_started_ms, 0);
  std::memset(listen_watch, 0, sizeof listen_watch);
  listen_watch_count = 0;
}

// A writer stopped inside its send (past every check, its descriptor in
// hand) while the connection closes, and a new connection accepted before
// it goes on: the descriptor number must not have been handed to the new
// connection, so the new client gets none of the old one's bytes and the
// writer's send fails. One row per way a server closes a connection.
std::atomic<bool> g_hold_next_send{false};
int g_held_fds[2] = {-1, -1};    // the hook tells the test it holds
int g_resume_fds[2] = {-1, -1};  // the test lets it go on

void HoldTheSend(TN_SOCKET*) {
  if (!g_hold_next_send.exchange(false)) return;
  const char note = 'w';
  EXPECT_EQ(write(g_held_fds[1], &note, 1), 1);
  char go = 0;
  EXPECT_EQ(read(g_resume_fds[0], &go, 1), 1);
}

TEST_F(ServerLoopTest, TheBytesOfAClosedConnectionNeverReachTheNextOneOnItsNumber) {
  enum class Close { kPeerHangsUpWithoutReceiver, kScriptCloses, kLostOnTheThreadRoad };
  const Close routes[] = {Close::kPeerHangsUpWithoutReceiver, Close::kScriptCloses, Close::kLostOnTheThreadRoad};
  proto_.acceptCallback = reinterpret_cast<uint64_t>(&OnAcceptMark);
  ASSERT_EQ(pipe(g_held_fds), 0);
  ASSERT_EQ(pipe(g_resume_fds), 0);
  g_VnSendHeldHook = &HoldTheSend;
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    for (const Close route : routes) {
      SCOPED_TRACE(static_cast<int>(route));
      const int first = Connect();
      ASSERT_EQ(NextNote(), 'a');
      TN_SOCKET* a = g_accepted;
      const int64_t number = a->fd;
      ASSERT_GT(number, 0);
      g_hold_next_send = true;
      int64_t result = 0;
      std::thread writer([&] {
        const std::string secret = "private reply";
        int64_t n = static_cast<int64_t>(secret.size());
        result = WriteLL(&proto_, a, secret.data(), &n);
      });
      char note = 0;
      ASSERT_EQ(read(g_held_fds[0], &note, 1), 1);
      // The new client's socket is made first, so that the lowest free
      // number after the close is the one the server's accept gets.
      const int second = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(second, 0);
      switch (route) {
        case Close::kPeerHangsUpWithoutReceiver:
          // The client's end of the stream; its descriptor stays, so the
          // server's is the lowest free number once the loop closes it.
          ASSERT_EQ(shutdown(first, SHUT_WR), 0);
          EXPECT_TRUE(zav_test::Eventually([&] { return __atomic_load_n(&a->fd, __ATOMIC_ACQUIRE) == 0; }));
          break;
        case Close::kScriptCloses:
          EXPECT_EQ(proto_.methods->CloseSocket(&proto_, a), 0);
          break;
        case Close::kLostOnTheThreadRoad:
          r_.use_epoll = 0;
          EXPECT_EQ(proto_.methods->OnLostConnection(&proto_, a), 0);
          r_.use_epoll = 1;
          break;
      }
      EXPECT_EQ(a->fd, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      ASSERT_EQ(connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(NextNote(), 'a');
      TN_SOCKET* b = g_accepted;
      EXPECT_NE(b->fd, number);  // the number is not free while the writer holds it
      ASSERT_EQ(write(g_resume_fds[1], "g", 1), 1);
      writer.join();
      EXPECT_EQ(result, -1);
      EXPECT_FALSE(RecordFdHeld(a));
      // What the new client reads up to the new connection's own answer.
      int64_t n = 2;
      EXPECT_EQ(WriteLL(&proto_, b, "ok", &n), 0);
      std::string got;
      while (got.size() < 2 || got.compare(got.size() - 2, 2, "ok") != 0) {
        char buf[64];
        const ssize_t r = read(second, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
      }
      EXPECT_EQ(got, "ok");
      EXPECT_EQ(proto_.methods->CloseSocket(&proto_, b), 0);
      close(second);
      close(first);
    }
    StopLoop();
  });
  g_VnSendHeldHook = nullptr;
  for (int* fds : {g_held_fds, g_resume_fds}) {
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(Dispatch, OnSocketCloseWithoutCallZAVHandsOverTheValueOnce) {
  const VnHostCells saved = g_VnHost;
  g_VnHost.CallZAV = 0;
  g_VnHost.ExecThrCallFunc = &FakeExecThr;
  g_calls.clear();
  VServerRecord r{};
  r.on_socket_close_off = kHandler;
  r.script_obj = kScriptObj;
  r.exec = kExec;
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoServerMethods);
  p.owner = &r;
  TN_SOCKET s{};
  s.tag = kSocketTag;
  s.proto = &p;
  s.extType = 9;
  s.context[0] = 5;
  s.context[1] = 77;
  EXPECT_EQ(V_OnSocketClose(&s, 0), 0);
  EXPECT_EQ(V_OnSocketClose(&s, 0), 0);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_STREQ(g_calls[0].via, "ExecThr");
  EXPECT_EQ(g_calls[0].args[0], reinterpret_cast<uint64_t>(&s));
  EXPECT_EQ(g_calls[0].context_type, 5u);
  EXPECT_EQ(g_calls[0].args[2], 9u);
  EXPECT_EQ(g_calls[1].context_type, 0u);
  EXPECT_EQ(g_calls[1].args[2], 0u);
  EXPECT_EQ(s.extType, 0u);
  // With OnEpollEvent the hang-up goes there, never to OnSocketClose.
  g_calls.clear();
  r.on_epoll_event_off = kHandler + 2;
  EXPECT_EQ(V_OnSocketClose(&s, 0), 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].func, static_cast<uint64_t>(kHandler + 2));
  EXPECT_EQ(g_calls[0].args, std::vector<uint64_t>{1});
  // A record that is not a socket record is refused.
  g_calls.clear();
  TN_SOCKET bad{};
  (void)zav_test::Capture(1, [&] { EXPECT_EQ(V_OnSocketClose(&bad, 0), 0); });
  EXPECT_TRUE(g_calls.empty());
  g_VnHost = saved;
}

TEST(Dispatch, AnUnresolvedOnAcceptIsLookedUpAgainOnEveryConnection) {
  const VnHostCells saved = g_VnHost;
  g_VnHost.CallZAV = reinterpret_cast<uint64_t>(&FakeCallZAV);
  g_VnHost.GetFuncOff = reinterpret_cast<uint64_t>(&FakeGetFuncOff);
  g_calls.clear();
  g_lookups = 0;
  VServerRecord r{};
  r.on_accept_off = 5;
  r.script_obj = kScriptObj;
  r.exec = kExec;
  r.listen_tc = kTc;
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoServerMethods);
  p.owner = &r;
  TN_SOCKET s{};
  s.tag = kSocketTag;
  s.proto = &p;
  g_lookup = 0;
  EXPECT_EQ(DispatchOnAccept(&s), 0);
  EXPECT_EQ(g_lookups, 1);
  EXPECT_TRUE(g_calls.empty());
  g_lookup = static_cast<uint64_t>(kHandler);
  EXPECT_EQ(DispatchOnData(&s, 0), 0);  // not continuous: the accept handler
  EXPECT_EQ(g_lookups, 2);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].tc, kTc);
  EXPECT_EQ(g_calls[0].func, static_cast<uint64_t>(kHandler));
  EXPECT_EQ(g_calls[0].args[0], reinterpret_cast<uint64_t>(&s));
  EXPECT_EQ(s.state, 1u);
  // No executive: nothing is called.
  g_calls.clear();
  r.exec = 0;
  EXPECT_EQ(DispatchOnAccept(&s), 0);
  EXPECT_TRUE(g_calls.empty());
  g_VnHost = saved;
}

// Who owns a record's TLS session after OnAccept: on the event loop's road
// (whatever started the loop, UseEpoll or not) the session stays for the
// connection's next request; only a connection served on its own thread
// gives it up, and then the record no longer names it. The loop's handlers
// run on its context, one after the other; the connections on threads of
// their own run theirs at the same time, so none of them runs on the shared
// listen_tc (two calls on one context's stack data end in a crash).
TEST(Dispatch, OnlyAConnectionOnItsOwnThreadGivesItsSessionUpAfterOnAccept) {
  const VnHostCells saved = g_VnHost;
  g_VnHost.CallZAV = reinterpret_cast<uint64_t>(&FakeCallZAV);
  g_VnHost.ExecThrCallFunc = &FakeExecThr;
  g_calls.clear();
  SslLibraryInitOnce();
  void* ctx = Ssl_SSL_CTX_new(Ssl_TLS_server_method());
  ASSERT_NE(ctx, nullptr);
  struct Case {
    const char* name;
    bool own_thread;
    uint64_t use_epoll;
    bool kept;
    const char* via;  // how the handler was reached
  };
  const Case cases[] = {
      {"event loop started without UseEpoll", false, 0, true, "CallZAV"},
      {"event loop after UseEpoll", false, 1, true, "CallZAV"},
      {"a thread per connection", true, 0, false, "ExecThr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VServerRecord r{};
    r.on_accept_off = kHandler;
    r.script_obj = kScriptObj;
    r.exec = kExec;
    r.listen_tc = kTc;
    r.use_epoll = c.use_epoll;
    IpProto p{};
    IpProtoConstruct(&p, &kIpProtoServerMethods);
    p.owner = &r;
    TN_SOCKET s{};
    s.tag = kSocketTag;
    s.proto = &p;
    void* ssl = Ssl_SSL_new(ctx);
    ASSERT_NE(ssl, nullptr);
    s.ssl = ssl;
    g_calls.clear();
    EXPECT_EQ(c.own_thread ? DispatchOnAcceptOwnThread(&s) : DispatchOnData(&s, 0), 0);
    ASSERT_EQ(g_calls.size(), 1u);  // the handler ran
    EXPECT_STREQ(g_calls[0].via, c.via);
    EXPECT_EQ(g_calls[0].tc, std::string(c.via) == "CallZAV" ? kTc : kExec);
    EXPECT_EQ(g_calls[0].args, std::vector<uint64_t>{reinterpret_cast<uint64_t>(&s)});
    EXPECT_EQ(s.ssl, c.kept ? ssl : nullptr);
    EXPECT_EQ(s.bSpin, 0u);
    if (c.kept) Ssl_SSL_free(ssl);
  }
  Ssl_SSL_CTX_free(ctx);
  g_VnHost = saved;
}

int64_t g_live_blocks = 0;
void* CountedAlloc(uint64_t bytes) {
  ++g_live_blocks;
  return malloc(bytes);
}
int64_t CountedFree(void* block) {
  --g_live_blocks;
  free(block);
  return 0;
}
bool g_handler_closes = false;
uint64_t ClosingHandler(void*, uint64_t, uint64_t, uint64_t, const uint64_t* args, uint64_t) {
  auto* s = reinterpret_cast<TN_SOCKET*>(args[0]);
  if (g_handler_closes) (void)s->proto->methods->CloseSocket(s->proto, s);
  return 0;
}

// A thread-per-connection listener makes a record for every connection and
// no pool takes it back: once the handler on the connection's thread closed
// the connection, the record ends with the thread (after the newest
// kThreadRoadKept closed ones, so that a handle kept past its Close still
// names a closed record for a while). A connection the handler left open
// keeps its record and descriptor.
TEST(Dispatch, AConnectionClosedOnItsOwnThreadGivesItsRecordBackAndAnOpenOneKeepsIt) {
  const VnHostCells saved = g_VnHost;
  g_VnHost.alloc = CountedAlloc;
  g_VnHost.free = CountedFree;
  g_VnHost.CallZAV = 0;
  g_VnHost.ExecThrCallFunc = &ClosingHandler;
  VServerRecord r{};
  r.on_accept_off = kHandler;
  r.script_obj = kScriptObj;
  r.exec = kExec;
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoServerMethods);
  p.owner = &r;
  constexpr uint64_t kConnections = 2 * kThreadRoadKept + 10;
  for (const bool closes : {true, false}) {
    SCOPED_TRACE(closes ? "closed by the handler" : "left open");
    g_handler_closes = closes;
    const int64_t before = g_live_blocks;
    std::vector<TN_SOCKET*> made;
    std::vector<int> fds;
    for (uint64_t i = 0; i < kConnections; ++i) {
      TN_SOCKET* s = NewSocketRecord();
      ASSERT_NE(s, nullptr);
      s->proto = &p;
      s->fd = open("/dev/null", O_RDONLY);
      ASSERT_GT(s->fd, 0);
      fds.push_back(static_cast<int>(s->fd));
      s->peerText = static_cast<char*>(VnAlloc(16));
      made.push_back(s);
      EXPECT_EQ(DispatchOnAcceptOwnThread(s), 0);
    }
    if (closes) {
      // The records still kept are the newest closed ones, peer texts gone.
      EXPECT_LE(g_live_blocks - before, static_cast<int64_t>(kThreadRoadKept));
      EXPECT_EQ(ThreadRoadRecordsKept(), kThreadRoadKept);
      TN_SOCKET* last = made.back();
      EXPECT_EQ(last->tag, kSocketTag);
      EXPECT_EQ(last->fd, 0);
      EXPECT_EQ(last->peerText, nullptr);
      for (const int fd : fds) EXPECT_EQ(fcntl(fd, F_GETFD), -1);
      // A send on another thread that still holds a record when its turn
      // to be freed comes keeps it; the last send out closes the descriptor.
      TN_SOCKET* held = NewSocketRecord();
      ASSERT_NE(held, nullptr);
      held->proto = &p;
      held->fd = open("/dev/null", O_RDONLY);
      const int held_fd = static_cast<int>(held->fd);
      ASSERT_GT(HoldRecordFd(held), 0);
      EXPECT_EQ(DispatchOnAcceptOwnThread(held), 0);
      const int64_t with_held = g_live_blocks;
      for (uint64_t i = 0; i < kThreadRoadKept; ++i) {
        TN_SOCKET* s = NewSocketRecord();
        ASSERT_NE(s, nullptr);
        s->proto = &p;
        EXPECT_EQ(DispatchOnAcceptOwnThread(s), 0);  // no descriptor: closed by the handler all the same
      }
      // Each new one freed an older one, all but the one that met the held record.
      EXPECT_EQ(g_live_blocks, with_held + 1);
      EXPECT_EQ(held->tag, kSocketTag);
      EXPECT_EQ(fcntl(held_fd, F_GETFD), 0);
      ReleaseRecordFd(held);
      EXPECT_EQ(fcntl(held_fd, F_GETFD), -1);
      VnFree(held);
    } else {
      EXPECT_EQ(g_live_blocks - before, static_cast<int64_t>(2 * kConnections));
      for (TN_SOCKET* s : made) {
        EXPECT_EQ(s->tag, kSocketTag);
        EXPECT_EQ(fcntl(static_cast<int>(s->fd), F_GETFD), 0);
        close(static_cast<int>(s->fd));
        VnFree(s->peerText);
        VnFree(s);
      }
    }
  }
  g_VnHost = saved;
}

TEST(Dispatch, AContinuousSocketCallsItsOwnCallbackWithItsValue) {
  const VnHostCells saved = g_VnHost;
  g_VnHost.CallZAV = reinterpret_cast<uint64_t>(&FakeCallZAV);
  g_calls.clear();
  VServerRecord r{};
  r.exec = kExec;
  r.epoll_tc = kTc;
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoServerMethods);
  p.owner = &r;
  TN_SOCKET s{};
  s.tag = kSocketTag;
  s.proto = &p;
  s.state = 3;
  s.callbackData[0] = 1;
  s.callbackData[1] = kEventObj;
  s.callbackData[2] = static_cast<uint64_t>(kHandler);
  s.callbackData[3] = 42;
  EXPECT_EQ(DispatchOnData(&s, 0), 0);
  EXPECT_EQ(s.state, 3u);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].object, kEventObj);
  EXPECT_EQ(g_calls[0].args, (std::vector<uint64_t>{reinterpret_cast<uint64_t>(&s), 42}));
  g_VnHost = saved;
}

TEST(Dispatch, TheServerKindsLostConnectionCallsTheHandlerAndClosesWithoutTheLoop) {
  const VnHostCells saved = g_VnHost;
  g_VnHost.CallZAV = 0;
  g_VnHost.ExecThrCallFunc = &FakeExecThr;
  g_calls.clear();
  VServerRecord r{};
  r.on_lost_connection_off = kHandler;
  r.exec = kExec;
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoServerMethods);
  p.owner = &r;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  TN_SOCKET s{};
  s.tag = kSocketTag;
  s.proto = &p;
  s.fd = sv[0];
  s.callbackData[0] = 1;
  s.callbackData[1] = kEventObj;
  EXPECT_EQ(p.methods->OnLostConnection(&p, &s), 0);
  EXPECT_EQ(s.closed, 1u);
  EXPECT_EQ(s.callbackData[0], 0u);
  EXPECT_EQ(s.callbackData[1], 0u);
  EXPECT_EQ(s.fd, 0);
  EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].args, std::vector<uint64_t>{0});
  close(sv[1]);
  g_VnHost = saved;
}

}  // namespace
