// V_Server's record and socket methods, called the way the host calls
// them: a call block naming a script object whose third word is the
// record, argument addresses from the fifth word on, the result in the
// thread context's result slot.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/detail/server_internal.h"
#include "platform/thread_context.h"
#include "tests/fd_capture.h"

namespace {

using namespace zav::net;

class VServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    record_ = reinterpret_cast<VServerRecord*>(VServerConstruct());
    ASSERT_NE(record_, nullptr);
    object_[2] = reinterpret_cast<uint64_t>(record_);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    IpProtoConstruct(&proto_, &kIpProtoServerMethods);
    proto_.owner = record_;
    record_->ip_proto = &proto_;
    record_->use_epoll = 1;
    sock_.tag = kSocketTag;
    sock_.proto = &proto_;
    sock_.fd = fds_[0];
    handle_ = reinterpret_cast<int64_t>(&sock_);
    tc_.Result = 12345;
  }
  void TearDown() override {
    if (sock_.fd > 0) close(static_cast<int>(sock_.fd));
    close(fds_[1]);
    VnFree(record_);
  }
  // Calls method with the given argument addresses; the result slot.
  int64_t Call(VServerMethod method, std::initializer_list<void*> args) {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    int i = 4;
    for (void* a : args) block[i++] = reinterpret_cast<uint64_t>(a);
    method(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  }
  void PeerWrite(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string PeerRead(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t r = read(fds_[1], out.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }

  VServerRecord* record_ = nullptr;
  uint64_t object_[4] = {};
  int fds_[2] = {-1, -1};
  IpProto proto_{};
  TN_SOCKET sock_{};
  int64_t handle_ = 0;
  zav::ThreadContext tc_{};
};

TEST_F(VServerTest, AFreshRecordHasNoHandlersAndNoOptions) {
  EXPECT_EQ(record_->use_epoll, 1);  // set by the fixture
  auto* fresh = reinterpret_cast<VServerRecord*>(VServerConstruct());
  EXPECT_EQ(fresh->use_epoll, 0);
  EXPECT_EQ(fresh->keep_alive, 0);
  EXPECT_EQ(fresh->edge_triggered, 0);
  EXPECT_EQ(fresh->on_accept_slot, -1);
  EXPECT_EQ(fresh->on_epoll_event_slot, -1);
  EXPECT_EQ(fresh->on_accept_off, 0);
  EXPECT_EQ(fresh->ip_proto, nullptr);
  EXPECT_NE(fresh, record_);
  VnFree(fresh);
}

TEST_F(VServerTest, OptionSetters) {
  EXPECT_EQ(Call(V_Server_UseEpoll, {}), 1);
  EXPECT_EQ(Call(V_Server_UseEpoll, {}), 1);
  tc_.Result = 7;
  EXPECT_EQ(Call(V_Server_SetKeepAlive, {}), 7);  // not set
  EXPECT_EQ(record_->keep_alive, 1);
  int64_t flag = int64_t{1} << 32;
  (void)Call(V_Server_SetEdgeTriggered, {&flag});
  EXPECT_EQ(record_->edge_triggered, flag);
  EXPECT_EQ(static_cast<int32_t>(record_->edge_triggered), 0);
}

TEST_F(VServerTest, ARefusedHandleGivesMinusTwoAndTouchesNothing) {
  int64_t bad_handles[] = {0, 5, handle_ + 1, reinterpret_cast<int64_t>(&tc_)};
  for (int64_t bad : bad_handles) {
    int64_t count = 99;
    char buf[8];
    int64_t addr = reinterpret_cast<int64_t>(buf);
    (void)zav_test::Capture(1, [&] {
      EXPECT_EQ(Call(V_Server_ReceiveBuf, {&bad, &addr, &count}), -2);
      EXPECT_EQ(Call(V_Server_Recv, {&bad, &addr, &count}), -2);
      EXPECT_EQ(Call(V_Server_WriteLock, {&bad}), -2);
      EXPECT_EQ(Call(V_Server_SendInt, {&bad, &count}), -2);
      EXPECT_EQ(Call(V_Server_GetPeerAdr, {&bad}), -2);
    });
    EXPECT_EQ(count, 99);
  }
}

TEST_F(VServerTest, IntegersGoOutAsFourHostOrderBytes) {
  int64_t value = 4294967297;
  EXPECT_EQ(Call(V_Server_SendInt, {&handle_, &value}), 0);
  EXPECT_EQ(PeerRead(4), std::string("\x01\x00\x00\x00", 4));
  PeerWrite(std::string("\xff\xff\xff\xff", 4));
  int64_t got = 0;
  EXPECT_EQ(Call(V_Server_ReceiveInt, {&handle_, &got}), 0);
  EXPECT_EQ(got, -1);
}

TEST_F(VServerTest, StringsAreFramedBothWays) {
  const char text[] = "abc";
  uint64_t out[2] = {3, reinterpret_cast<uint64_t>(text)};
  EXPECT_EQ(Call(V_Server_SendStr, {&handle_, out}), 0);
  EXPECT_EQ(PeerRead(7), std::string("\x03\x00\x00\x00" "abc", 7));
  uint64_t empty[2] = {0, 0};
  EXPECT_EQ(Call(V_Server_SendStr, {&handle_, empty}), 0);
  EXPECT_EQ(PeerRead(4), std::string(4, '\0'));
  PeerWrite(std::string("\x05\x00\x00\x00" "hello", 9));
  uint64_t in[2] = {0, 0};
  EXPECT_EQ(Call(V_Server_ReceiveStr, {&handle_, in}), 0);
  EXPECT_EQ(in[0], 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in[1]), 5), "hello");
  PeerWrite(std::string(4, '\0'));
  EXPECT_EQ(Call(V_Server_ReceiveStr, {&handle_, in}), 0);
  EXPECT_EQ(in[0], 0u);
  VnFree(reinterpret_cast<void*>(in[1]));
}

// A peer that closes inside a string: the read fails and the variable
// keeps no byte of its earlier, longer text past what the read gave.
TEST_F(VServerTest, AStringCutShortLeavesNoOldBytes) {
  PeerWrite(std::string("\x0a\x00\x00\x00" "0123456789", 14));
  uint64_t in[2] = {0, 0};
  ASSERT_EQ(Call(V_Server_ReceiveStr, {&handle_, in}), 0);
  ASSERT_EQ(in[0], 10u);
  PeerWrite(std::string("\x08\x00\x00\x00" "abc", 7));
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(Call(V_Server_ReceiveStr, {&handle_, in}), -1);
  EXPECT_EQ(in[0], 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(in[1]), "");
  VnFree(reinterpret_cast<void*>(in[1]));
}

TEST_F(VServerTest, AStringLongerThanTheLimitIsAProtocolError) {
  PeerWrite(std::string("\x01\x00\x00\x04", 4));  // 67108865
  uint64_t in[2] = {0, 0};
  const std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Server_ReceiveStr, {&handle_, in}), -1); });
  EXPECT_EQ(err,
            "V_Server_ReceiveStr: protocol error, length 67108865 (4 prefix bytes, limit 67108864): connection "
            "closed\n");
  EXPECT_EQ(sock_.closed, 1u);
  EXPECT_EQ(in[1], 0u);
}

TEST_F(VServerTest, RawBuffersAndCounts) {
  PeerWrite("abcdef");
  char buf[16] = {};
  int64_t addr = reinterpret_cast<int64_t>(buf);
  int64_t count = 4;
  EXPECT_EQ(Call(V_Server_ReceiveBuf, {&handle_, &addr, &count}), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  count = 0;
  EXPECT_EQ(Call(V_Server_ReceiveBuf, {&handle_, &addr, &count}), 0);
  count = 16;
  EXPECT_EQ(Call(V_Server_Recv, {&handle_, &addr, &count}), 0);
  EXPECT_EQ(count, 2);
  const char out[] = "xyz";
  int64_t out_addr = reinterpret_cast<int64_t>(out);
  count = 3;
  EXPECT_EQ(Call(V_Server_SendBuf, {&handle_, &out_addr, &count}), 0);
  EXPECT_EQ(PeerRead(3), "xyz");
  EXPECT_EQ(Call(V_Server_ASendBuf, {&handle_, &out_addr, &count}), 3);  // the single try's byte count
  EXPECT_EQ(count, 3);
  EXPECT_EQ(PeerRead(3), "xyz");
  EXPECT_EQ(Call(V_Server_Flush, {&handle_}), 0);
}

TEST_F(VServerTest, ReceiveStopsAtTheTerminator) {
  PeerWrite("GET /\r\n\r\nrest");
  const char term[] = "\r\n\r\n";
  uint64_t term_var[2] = {4, reinterpret_cast<uint64_t>(term)};
  char buf[64] = {};
  int64_t addr = reinterpret_cast<int64_t>(buf);
  int64_t count = sizeof buf;
  EXPECT_EQ(Call(V_Server_Receive, {&handle_, term_var, &addr, &count}), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(count)).substr(0, 9), "GET /\r\n\r\n");
  int64_t tiny = 1;
  EXPECT_EQ(Call(V_Server_Receive, {&handle_, term_var, &addr, &tiny}), 0);
  EXPECT_EQ(tiny, 1);
}

// The received-bytes line is a detail line: at the default trace level peer
// data never reaches standard error.
TEST_F(VServerTest, AReceiveBufPrintsPeerBytesOnlyAtTraceLevelThree) {
  const int64_t saved = vn_trace_level;
  char buf[16] = {};
  int64_t addr = reinterpret_cast<int64_t>(buf);
  struct Case {
    int64_t level;
    std::string sent;
    std::string expected;
  };
  const Case cases[] = {
      {0, "\x01\x02\x03\x04\x05", ""},
      {3, "\x01\x02\x03\x04\x05", "SRV_RECV8: got=5 bytes: 01 02 03 04 05 \n"},
      {3, "123456789", ""},
  };
  for (const Case& c : cases) {
    vn_trace_level = c.level;
    PeerWrite(c.sent);
    int64_t count = 16;
    const std::string err =
        zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Server_AReceiveBuf, {&handle_, &addr, &count}), 0); });
    EXPECT_EQ(count, static_cast<int64_t>(c.sent.size()));
    EXPECT_EQ(err, c.expected) << "level " << c.level;
  }
  vn_trace_level = saved;
  int64_t count = 16;
  const int flags = fcntl(fds_[0], F_GETFL);
  fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
  EXPECT_EQ(Call(V_Server_AReceiveBuf, {&handle_, &addr, &count}), -2);  // nothing waiting
}

// The second writer is seen held back (it finds the lock taken at least
// once) before the first lets go; a lock that let it through would set
// `taken` first, so a broken lock fails every time, whatever the timing.
std::atomic<int> write_lock_waits{0};

TEST_F(VServerTest, WriteLockWaitsForTheOtherThreadsUnlock) {
  (void)Call(V_Server_WriteLock, {&handle_});
  EXPECT_EQ(sock_.writeOwner, VnThreadId());
  write_lock_waits = 0;
  g_VnWriteLockBusyHook = [] { write_lock_waits.fetch_add(1); };
  std::atomic<bool> taken{false};
  std::thread other([&] {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    block[4] = reinterpret_cast<uint64_t>(&handle_);
    zav::ThreadContext tc{};
    V_Server_WriteLock(block, 0, &tc);
    taken = true;
    V_Server_WriteUnlock(block, 0, &tc);
  });
  // Either the other thread is held back or it got through: one of them
  // happens, so the wait ends.
  while (write_lock_waits.load() == 0 && !taken.load()) std::this_thread::yield();
  EXPECT_FALSE(taken.load()) << "the second writer took a held lock";
  EXPECT_EQ(sock_.writeOwner, VnThreadId());
  (void)Call(V_Server_WriteUnlock, {&handle_});
  other.join();
  g_VnWriteLockBusyHook = nullptr;
  EXPECT_TRUE(taken.load());
  EXPECT_EQ(sock_.writeOwner, 0u);
}

TEST_F(VServerTest, SetModeAndSetContext) {
  int64_t mode = 1;
  (void)Call(V_Server_SetMode, {&mode});
  EXPECT_EQ(proto_.mode, 1);
  set_context_warnings = 0;
  uint64_t variant[2] = {};
  const std::string first = zav_test::Capture(1, [&] { EXPECT_EQ(Call(V_Server_SetContext, {variant}), 0); });
  const std::string second = zav_test::Capture(1, [&] { EXPECT_EQ(Call(V_Server_SetContext, {variant}), 0); });
  EXPECT_NE(first.find("[VN-SOCK] V_Server_SetContext: no socket argument, nothing written (ZAV line marker"),
            std::string::npos);
  EXPECT_EQ(second, "");
}

// The class as the plug-in entry hands it to the host: the class names,
// then per class a table of {signature, entry} rows ending with an empty
// row; V_Server is the second class and its constructor is index 1.
TEST(VServerClass, InitHandsOutTheMethodTableInHostOrder) {
  const char* const* names = nullptr;
  const uint64_t* tables = nullptr;
  const std::string err = zav_test::Capture(2, [&] { tables = VnInit(&names, nullptr); });
  EXPECT_EQ(err, "V_Network version 1 loaded\n");
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[1], "V_Server");
  const auto* rows = reinterpret_cast<const HostMethodRow*>(reinterpret_cast<const uint64_t* const*>(tables)[1]);
  ASSERT_EQ(rows, kVServerMethods);
  int n = 0;
  std::set<std::string> seen;
  for (; rows[n].signature != nullptr; ++n) {
    ASSERT_NE(rows[n].entry, nullptr) << rows[n].signature;
    std::istringstream words(rows[n].signature);
    std::string result, name, word;
    words >> result >> name;
    EXPECT_TRUE(result == "int" || result == "string") << rows[n].signature;
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    // Every argument is by reference: a type word, then "ptr", or "QWORD*".
    bool want_ptr = false;
    while (words >> word) {
      if (want_ptr) {
        EXPECT_EQ(word, "ptr") << rows[n].signature;
        want_ptr = false;
      } else if (word != "QWORD*") {
        EXPECT_TRUE(word == "int" || word == "string" || word == "variant" || word == "object") << rows[n].signature;
        want_ptr = true;
      }
    }
    EXPECT_FALSE(want_ptr) << rows[n].signature;
  }
  EXPECT_EQ(n, kVServerMethodCount);
  EXPECT_EQ(rows[n].entry, nullptr);
  struct Place {
    int index;
    const char* signature;
    HostMethod entry;
  };
  const Place places[] = {
      {0, "int ListenEx string ptr variant ptr", &HostMethodEntry<V_Server_ListenEx>},
      {2, "int UseEpoll", &HostMethodEntry<V_Server_UseEpoll>},
      {11, "int AReceiveBuf int ptr QWORD* int ptr", &HostMethodEntry<V_Server_AReceiveBuf>},
      {20, "string GetPeerAdr int ptr", &HostMethodEntry<V_Server_GetPeerAdr>},
      {45, "int SSL_Listen string ptr", &HostMethodEntry<V_Server_SSL_Listen>},
      {50, "int SetContiniousState int ptr object ptr int ptr int ptr", &HostMethodEntry<V_Server_SetContiniousState>},
      {67, "int GetPeerIpV6 int ptr int ptr int ptr", &HostMethodEntry<V_Server_GetPeerIpV6>},
  };
  for (const Place& p : places) {
    EXPECT_STREQ(rows[p.index].signature, p.signature);
    EXPECT_EQ(rows[p.index].entry, p.entry) << p.signature;
  }
}

void NoteSigpipe(int) {}

// Init lets no SIGPIPE end the process: it ignores the signal while its
// disposition is the default, and keeps a handler installed before it
// (the engine's own, which also ends a run whose output reader is gone).
TEST(VServerClass, InitIgnoresADefaultSigpipeAndKeepsAnInstalledHandler) {
  struct sigaction saved = {}, now = {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &saved), 0);
  const char* const* names = nullptr;
  signal(SIGPIPE, SIG_DFL);
  (void)zav_test::Capture(2, [&] { (void)VnInit(&names, nullptr); });
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  signal(SIGPIPE, NoteSigpipe);
  (void)zav_test::Capture(2, [&] { (void)VnInit(&names, nullptr); });
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, &NoteSigpipe);
  ASSERT_EQ(sigaction(SIGPIPE, &saved, nullptr), 0);
}

// The host calls a row's entry with the call block, the argument count and
// its thread context: the method sees the same block and context, and what
// it leaves in the context is the call's result.
TEST(VServerClass, ARowEntryHandsTheHostCallToTheMethod) {
  auto* record = reinterpret_cast<VServerRecord*>(VServerConstruct());
  ASSERT_NE(record, nullptr);
  uint64_t object[4] = {0, 0, reinterpret_cast<uint64_t>(record), 0};
  uint64_t block[8] = {};
  block[2] = reinterpret_cast<uint64_t>(object);
  zav::ThreadContext tc{};
  tc.Result = 77;
  EXPECT_EQ(kVServerMethods[2].entry(block, 0, &tc), 0);  // UseEpoll
  EXPECT_EQ(record->use_epoll, 1);
  EXPECT_EQ(tc.Result, 1u);
  int64_t flag = 5;
  block[4] = reinterpret_cast<uint64_t>(&flag);
  EXPECT_EQ(kVServerMethods[4].entry(block, 1, &tc), 0);  // SetEdgeTriggered: result not set
  EXPECT_EQ(record->edge_triggered, 5);
  EXPECT_EQ(tc.Result, 1u);
  VnFree(record);
}

TEST(VServerClass, TheConstructorIsIndexOneAndEachCallMakesItsOwnRecord) {
  const auto construct = reinterpret_cast<uint64_t (*)()>(VnGetConstructor(1));
  ASSERT_NE(construct, nullptr);
  EXPECT_EQ(VnGetConstructor(3), 0u);
  EXPECT_EQ(VnGetConstructor(-1), 0u);
  auto* a = reinterpret_cast<VServerRecord*>(construct());
  auto* b = reinterpret_cast<VServerRecord*>(construct());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->on_epoll_event_slot, -1);
  EXPECT_EQ(a->use_epoll, 0);
  uint64_t object[4] = {0, 0, reinterpret_cast<uint64_t>(a), 0};
  uint64_t block[8] = {0, 0, reinterpret_cast<uint64_t>(object)};
  zav::ThreadContext tc{};
  V_Server_UseEpoll(block, 0, &tc);
  EXPECT_EQ(a->use_epoll, 1);
  EXPECT_EQ(b->use_epoll, 0);
  VnFree(a);
  VnFree(b);
}

}  // namespace
