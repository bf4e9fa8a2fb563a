// The library services, the option and timing helpers, and the plug-in
// entry with its host table.
#include <sys/socket.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "net/detail/net_internal.h"
#include "platform/sync.h"
#include "tests/net/net_fixture.h"

using namespace zav::net;

namespace zav_test {
namespace {

// Runs one check that must refuse the handle and returns what it wrote to standard output. The
// answer 1 is asserted here, so an empty return still means the handle was refused and only the
// report was left out. Each call also moves vn_sock_refusals on by one.
std::string Refusal(uint64_t handle) {
  return Capture(1, [&] { EXPECT_EQ(CheckSocketHandle(handle, "V_Network_V_Server_Close", nullptr), 1u); });
}

TEST(Services, CheckSocketHandleShapes) {
  TN_SOCKET* s = NewSocketRecord();
  EXPECT_EQ(CheckSocketHandle(reinterpret_cast<uint64_t>(s), "x", nullptr), 0u);
  // The count is shared by the whole process; setting it to zero makes the next refusal carry (#1)
  // in the exact text below.
  vn_sock_refusals = 0;
  EXPECT_EQ(Refusal(0xFFF8),
            "[VN-SOCK] V_Network_V_Server_Close: refused a non-socket handle 0xfff8 (words 0x0 0x0) tid " +
                std::to_string(static_cast<int>(platform_thread_tid())) + ", ZAV line marker 0 file index 0 (#1)\n");
  EXPECT_NE(Refusal(uint64_t{1} << 48).find("(words 0x0 0x0)"), std::string::npos);
  // Four bytes into a real record the address is readable but not a multiple of 8, and the report
  // must still show zero words instead of memory contents.
  EXPECT_NE(Refusal(reinterpret_cast<uint64_t>(s) + 4).find("(words 0x0 0x0)"), std::string::npos);
  // A shaped handle without the tag: its first two words are shown.
  uint64_t words[4] = {0x11, 0x22, 0, 0};
  EXPECT_NE(Refusal(reinterpret_cast<uint64_t>(words)).find("(words 0x11 0x22)"), std::string::npos);
  VnFree(s);
}

TEST(Services, RefusalReportsAreThinned) {
  // The count is set just short of each edge: from 49 the next refusal is number 50 and is
  // printed, and the one after it is silent. From 998 the first call is number 999 and silent, the
  // second number 1000 and printed, so silent refusals are counted too.
  vn_sock_refusals = 49;
  EXPECT_NE(Refusal(8).find("(#50)"), std::string::npos);
  EXPECT_EQ(Refusal(8), "");  // the 51st
  vn_sock_refusals = 998;
  EXPECT_EQ(Refusal(8), "");
  EXPECT_NE(Refusal(8).find("(#1000)"), std::string::npos);
  vn_sock_refusals = 1999;
  EXPECT_NE(Refusal(8).find("(#2000)"), std::string::npos);
}

// The host cells hold plain function pointers, which cannot capture a local, so the requested
// sizes are collected in a global.
std::vector<uint64_t> g_bufs;
void* BufAlloc(uint64_t bytes) {
  g_bufs.push_back(bytes);
  // aligned_alloc gives page alignment and pairs with free in BufFree; the sizes asked for here
  // are whole multiples of 4096.
  return aligned_alloc(4096, bytes);
}
int64_t BufFree(void* p) {
  free(p);
  return 0;
}

TEST(Services, PageBlocks) {
  const VnHostCells saved = g_VnHost;
  g_VnHost.alloc_buf = BufAlloc;
  g_VnHost.free_buf = BufFree;
  // The argument counts pages, while the host is asked for bytes: 3 * 4096 = 12288.
  void* b = VnPgMemoryAlloc(3);
  EXPECT_EQ(g_bufs, (std::vector<uint64_t>{12288}));
  // Eight bytes into the block is not a page start, so the free is skipped with answer 1. The
  // block stays allocated, which is why the real free of b further down is still valid.
  char* off = static_cast<char*>(b) + 8;
  EXPECT_EQ(Capture(1, [&] { EXPECT_EQ(VnPgMemoryFree(off), 1u); }),
            "PgMemoryFree: SKIP non-page-aligned ptr=" + std::string([&] {
              char t[32];
              snprintf(t, sizeof t, "%p", static_cast<void*>(off));
              return std::string(t);
            }()) + "\n");
  EXPECT_EQ(VnPgMemoryFree(b), 0u);
  EXPECT_EQ(VnPgMemoryFree(nullptr), 0u);
  g_VnHost = saved;
}

TEST(Services, TraceAndBackpressure) {
  vn_trace_level = 0;
  EXPECT_EQ(Capture(1, [&] { EXPECT_EQ(VnTrace("x%d", 1), 0); }), "");
  vn_trace_level = -3;
  EXPECT_EQ(Capture(1, [&] { EXPECT_EQ(VnTrace("x"), 0); }), "");
  vn_trace_level = 1;
  // The answer is the length of the trace line, 56 characters with its newline. A null pointer is
  // not read; its value is shown as -1.
  EXPECT_EQ(Capture(1, [&] { EXPECT_EQ(V_Network_SetBackpressurePtr(nullptr), 56); }),
            "V_Network_SetBackpressurePtr: ptr=(nil) initial *ptr=-1\n");
  vn_trace_level = 0;
  int64_t word = 7;
  EXPECT_EQ(V_Network_SetBackpressurePtr(&word), 0);
  EXPECT_EQ(backpressure_ptr, &word);
  // The global points at a local of this test and must be cleared before that local goes away.
  backpressure_ptr = nullptr;
}

TEST(Services, GenerationAndClocks) {
  TN_SOCKET* s = NewSocketRecord();
  s->gen = 5;
  EXPECT_EQ(SocketGenMatches(s, 0), 1u);
  // Generation 0 matches a record whatever its own generation, here 5; other values must be equal.
  EXPECT_EQ(SocketGenMatches(s, 5), 1u);
  EXPECT_EQ(SocketGenMatches(s, 6), 0u);
  VnFree(s);
  const int64_t a = GetMonotonicMs();
  SleepMs(0);
  // The two readings come from different functions, so this holds only if both count from the same
  // origin.
  EXPECT_GE(GetTickMs(), a);
}

TEST(Services, TimespecDifference) {
  const VnTimespec start{1, 900000000}, stop{2, 100000000};
  // The stop time comes first. The nanoseconds need a borrow: 2.1 - 1.9 is 1 s less 800000000 ns,
  // or 0.2 s.
  EXPECT_NEAR(TimespecDiffSeconds(&stop, &start), 0.2, 1e-12);
  // Swapped arguments give the fixed answer -1e-9, not the negative difference -0.2; a null
  // pointer gives the same answer.
  std::string err = Capture(2, [&] { EXPECT_EQ(TimespecDiffSeconds(&start, &stop), -1e-9); });
  EXPECT_EQ(err, "start time 2.100000000 is after stop time 1.900000000\n");
  err = Capture(2, [&] { EXPECT_EQ(TimespecDiffSeconds(nullptr, &stop), -1e-9); });
  EXPECT_EQ(err, "memory is garbaged?\n");
}

TEST(Services, RecvTimeoutAndNonBlocking) {
  int fds[2];
  ASSERT_EQ(platform_socketpair_stream(fds), 0);
  // Descriptor 0 is refused with 0, while 1 means success. The 2500 ms are split into 2 s and
  // 500000 us.
  EXPECT_EQ(SetRecvTimeout(0, 2500), 0);
  EXPECT_EQ(SetRecvTimeout(fds[0], 2500), 1);
  timeval tv{};
  socklen_t len = sizeof tv;
  getsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 500000);
  EXPECT_EQ(SetNonBlocking(nullptr, fds[0], 1), 1);
  EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(SetNonBlocking(nullptr, fds[0], 0), 1);
  EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(SetNonBlocking(nullptr, -1, 1), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(Services, ReuseportSetting) {
  struct Row {
    const char* value;
    uint64_t enabled;
  };
  // Text after a leading 1 does not matter; a word, a zero and an unset variable all leave the
  // setting off.
  const Row rows[] = {{"1", 1}, {"1yes", 1}, {"yes", 0}, {"0", 0}, {nullptr, 0}};
  for (const Row& row : rows) {
    if (row.value != nullptr) {
      setenv("ZAV_VN_REUSEPORT", row.value, 1);
    } else {
      unsetenv("ZAV_VN_REUSEPORT");
    }
    // The first ReuseportEnabled call keeps its answer, so without this reset each row would see
    // the result of the row before.
    ResetReuseportCache();
    EXPECT_EQ(ReuseportEnabled(), row.enabled) << (row.value ? row.value : "(none)");
    setenv("ZAV_VN_REUSEPORT", row.enabled ? "0" : "1", 1);  // later changes are not seen
    EXPECT_EQ(ReuseportEnabled(), row.enabled);
  }
  unsetenv("ZAV_VN_REUSEPORT");
  ResetReuseportCache();
}

// ---- Plug-in entry -----------------------------------------------------------------------

uint64_t Marker(int n) { return 0x1000 + static_cast<uint64_t>(n); }

TEST(Plugin, InitFillsCellsAndGivesClassLists) {
  const VnHostCells saved = g_VnHost;
  // Starting from zeroed cells shows which ones VnInit filled: alloc is not in the list and must
  // still be null afterwards.
  std::memset(&g_VnHost, 0, sizeof g_VnHost);
  // Names are matched with case, so "callzav" must not replace the 4 with a 5, and an unknown name
  // is passed over. The null name ends the list.
  const VnHostPair host[] = {{"CallZAV", Marker(1)}, {"unknown", Marker(2)}, {"alloc_ch", Marker(3)},
                             {"CallZAV", Marker(4)}, {"callzav", Marker(5)}, {nullptr, 0}};
  const char* const* names = nullptr;
  const uint64_t* tables = nullptr;
  const std::string err = Capture(2, [&] { tables = VnInit(&names, host); });
  EXPECT_EQ(err, "V_Network version 1 loaded\n");
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "V_Socket");
  EXPECT_STREQ(names[1], "V_Server");
  EXPECT_STREQ(names[2], "V_Network");
  EXPECT_EQ(names[3], nullptr);
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(tables[3], 0u);  // the list ends with null
  EXPECT_EQ(g_VnHost.CallZAV, Marker(4));  // the later entry of a name wins
  EXPECT_EQ(g_VnHost.alloc_ch, Marker(3));
  EXPECT_EQ(g_VnHost.alloc, nullptr);
  g_VnHost = saved;
  EXPECT_EQ(VnGetConstructor(3), 0u);
  EXPECT_EQ(VnGetConstructor(-1), 0u);
}

TEST(Plugin, InitRepairsAClosedDescriptorZero) {
  // Descriptors are changed in a child process, so the test runner keeps its own; the result comes
  // back as the exit status.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(0);
    const VnHostPair host[] = {{nullptr, 0}};
    const int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);  // keep the banner out of the test's output
    (void)VnInit(nullptr, host);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    _exit(fcntl(0, F_GETFD) != -1 && s != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Plugin, CleanupClosesListeningDescriptors) {
  IpProto a{}, b{};
  // Port 0 lets the kernel choose a free port, so two listeners can share the same address text.
  // The strings must outlive the objects that point into them.
  std::string ta = "127.0.0.1:0", tb = "127.0.0.1:0";
  IpProtoConstruct(&a, &kIpProtoServerMethods);
  IpProtoConstruct(&b, &kIpProtoServerMethods);
  a.address = ta.data();
  b.address = tb.data();
  (void)Capture(2, [&] {
    ASSERT_EQ(a.methods->Listen(&a), 0);
    ASSERT_EQ(b.methods->Listen(&b), 0);
  });
  EXPECT_EQ(VnCleanup(), 0);
  EXPECT_EQ(fcntl(static_cast<int>(a.wsocket), F_GETFD), -1);
  EXPECT_EQ(fcntl(static_cast<int>(b.wsocket), F_GETFD), -1);
  EXPECT_EQ(listener_fds, nullptr);
  // With the list already empty, a second cleanup has nothing to close and still answers 0.
  EXPECT_EQ(VnCleanup(), 0);
}

// Servers listen from threads of their own: descriptors listed at once
// from several threads are all kept, each once, and taking the list
// empties it. (The numbers stand for descriptors and are never closed.)
TEST(Plugin, DescriptorsListedFromManyThreadsAreEachKeptOnce) {
  // Each thread lists its own range, so no number repeats: thread 2 covers kBase + 40000 to kBase
  // + 59999, and the last number overall is kBase + 79999.
  constexpr int64_t kThreads = 4, kEach = 20000, kBase = int64_t{1} << 40;
  // Nodes already listed are set aside so that only this test's are counted, and are put back at
  // the end.
  ListenerNode* before = TakeListedSockets();
  std::vector<std::thread> threads;
  for (int64_t t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int64_t i = 0; i < kEach; ++i) ListBoundSocket(kBase + t * kEach + i);
    });
  for (std::thread& t : threads) t.join();
  // These lookups must come before the list is taken, since taking it empties it.
  EXPECT_TRUE(BoundSocketListed(kBase));
  EXPECT_TRUE(BoundSocketListed(kBase + kThreads * kEach - 1));
  std::set<int64_t> seen;
  int64_t nodes = 0;
  // A lost node lowers both counts, while a number listed twice raises only nodes above the set's
  // size. The next pointer is read before its node is freed.
  for (ListenerNode* n = TakeListedSockets(); n != nullptr;) {
    ListenerNode* next = n->next;
    ++nodes;
    seen.insert(n->fd);
    VnFree(n);
    n = next;
  }
  EXPECT_EQ(nodes, kThreads * kEach);
  EXPECT_EQ(static_cast<int64_t>(seen.size()), kThreads * kEach);
  EXPECT_EQ(listener_fds, nullptr);
  listener_fds = before;
}

}  // namespace
}  // namespace zav_test
