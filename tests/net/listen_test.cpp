// Listening and the start of serving through V_Server's methods, with a
// host of the test's own: handlers are found by name and their calls are
// recorded; a client on loopback is served by the epoll thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/detail/server_internal.h"
#include "platform/thread_context.h"
#include "tests/fd_capture.h"

namespace {

using namespace zav::net;

constexpr int64_t kOnConnection = int64_t{1} << 40;
constexpr uint64_t kTc = 0x7100;

std::mutex g_lock;
std::vector<uint64_t> g_connections;  // socket handles given to OnConnection
int g_note_fd = -1;

uint64_t FakeGetFuncOff(uint64_t, const char* name) {
  return std::strcmp(name, "OnConnection") == 0 ? static_cast<uint64_t>(kOnConnection) : 0;
}
uint64_t FakeAllocTC(uint64_t) { return kTc; }
uint64_t FakeCallZAV(uint64_t tc, uint64_t, uint64_t, uint64_t func, const uint64_t* args, uint64_t) {
  if (tc == kTc && func == static_cast<uint64_t>(kOnConnection)) {
    std::lock_guard<std::mutex> g(g_lock);
    g_connections.push_back(args[0]);
  }
  const char note = 'c';
  (void)!write(g_note_fd, &note, 1);
  return 0;
}

class ListenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    saved_ = g_VnHost;
    g_VnHost.GetFuncOff = reinterpret_cast<uint64_t>(&FakeGetFuncOff);
    g_VnHost.AllocTC = reinterpret_cast<uint64_t>(&FakeAllocTC);
    g_VnHost.CallZAV = reinterpret_cast<uint64_t>(&FakeCallZAV);
    ASSERT_EQ(pipe(notes_), 0);
    g_note_fd = notes_[1];
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_connections.clear();
    }
    record_ = reinterpret_cast<VServerRecord*>(VServerConstruct());
    object_[2] = reinterpret_cast<uint64_t>(record_);
  }
  void TearDown() override {
    g_VnHost = saved_;
    close(notes_[0]);
    close(notes_[1]);
  }
  int64_t Call(VServerMethod method, std::initializer_list<void*> args) {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    int i = 4;
    for (void* a : args) block[i++] = reinterpret_cast<uint64_t>(a);
    method(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  }
  static uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    return ntohs(a.sin_port);
  }

  VnHostCells saved_{};
  int notes_[2] = {-1, -1};
  VServerRecord* record_ = nullptr;
  uint64_t object_[4] = {};
  zav::ThreadContext tc_{};
};

TEST_F(ListenTest, AnAddressInUseGivesZeroAndKeepsTheOldObject) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  const std::string text = "127.0.0.1:" + std::to_string(PortOf(holder));
  uint64_t address[2] = {text.size(), reinterpret_cast<uint64_t>(text.c_str())};
  uint64_t none[2] = {0, 0};
  const std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Server_ListenEx, {address, none}), 0); });
  EXPECT_NE(err.find("V_Server_ListenEx: bind/listen failed\n"), std::string::npos) << err;
  EXPECT_EQ(record_->ip_proto, nullptr);
  close(holder);
}

// The thread-per-connection listener of a TLS server without a context:
// each connection is given up (closed; the peer reads its end) and the
// listener accepts the next one.
TEST_F(ListenTest, AThreadListenerWithoutATlsContextClosesEachConnection) {
  // The port is one the kernel gave: the holder keeps it bound (with
  // SO_REUSEADDR, never listening, as the listener binds it too) until the
  // clients are done, so no other program is handed it in between.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ASSERT_EQ(setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const uint16_t port = PortOf(holder);
  const std::string text = "127.0.0.1:" + std::to_string(port);
  uint64_t address[2] = {text.size(), reinterpret_cast<uint64_t>(text.c_str())};
  (void)zav_test::Capture(2, [&] {
    ASSERT_NE(Call(V_Server_AllocSocket, {}), 0);
    EXPECT_EQ(Call(V_Server_SSL_Listen, {address}), 1);
  });
  a.sin_port = htons(port);
  for (int i = 0; i < 2; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    // The listener thread binds by itself: try until it listens.
    while (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) sched_yield();
    const char hello[] = "\x16\x03\x01";
    (void)!write(client, hello, 3);
    char b;
    EXPECT_LE(read(client, &b, 1), 0);
    close(client);
  }
  close(holder);
}

TEST_F(ListenTest, RunEpollWithoutAConnectionObjectOnlySaysSo) {
  const std::string err = zav_test::Capture(2, [&] { (void)Call(V_Server_RunEpoll, {}); });
  EXPECT_EQ(err, "V_Server_RunEpoll: no IpProto\n");
}

TEST_F(ListenTest, ListenExThenStartEpollServesAClientOnTheEpollThread) {
  const std::string text = "127.0.0.1:0";
  uint64_t address[2] = {text.size(), reinterpret_cast<uint64_t>(text.c_str())};
  uint64_t none[2] = {0, 0};
  int client = -1;
  const std::string err = zav_test::Capture(2, [&] {
    ASSERT_EQ(Call(V_Server_ListenEx, {address, none}), 1);
    IpProto* p = record_->ip_proto;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->owner, record_);
    (void)Call(V_Server_StartEpoll, {});
    EXPECT_EQ(record_->on_connection_off, kOnConnection);
    EXPECT_EQ(record_->epoll_tc, kTc);
    client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(PortOf(static_cast<int>(p->wsocket)));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    char note = 0;
    ASSERT_EQ(read(notes_[0], &note, 1), 1);
  });
  EXPECT_NE(err.find("V_Server_ListenEx: listening on 127.0.0.1:0, fd="), std::string::npos) << err;
  std::vector<uint64_t> handles;
  {
    std::lock_guard<std::mutex> g(g_lock);
    handles = g_connections;
  }
  ASSERT_EQ(handles.size(), 1u);
  // The script answers on the handle it was given.
  int64_t handle = static_cast<int64_t>(handles[0]);
  const char word[] = "echo";
  uint64_t str[2] = {4, reinterpret_cast<uint64_t>(word)};
  EXPECT_EQ(Call(V_Server_SendStr, {&handle, str}), 0);
  char got[8] = {};
  size_t n = 0;
  while (n < 8) {
    const ssize_t r = read(client, got + n, 8 - n);
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  EXPECT_EQ(std::string(got, n), std::string("\x04\x00\x00\x00" "echo", 8));
  // The peer is the loopback client; the text is the call's string result.
  (void)Call(V_Server_GetPeerAdr, {&handle});
  ASSERT_EQ(tc_.StrResultLen, 9u);
  EXPECT_STREQ(reinterpret_cast<const char*>(tc_.StrResultBuf), "127.0.0.1");
  close(client);
  (void)RequestLoopStop(static_cast<EpollSocket*>(record_->ip_proto->epollSocket));
}

}  // namespace
