// The socket-record pool: hand-out, release, the reuse quarantine, early
// reuse at the soft maximum and the two settings. Release times are moved
// into the past by hand, so nothing here waits on the clock.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "net/detail/net_internal.h"
#include "net/detail/tls_internal.h"
#include "net/net.h"
#include "tests/fd_capture.h"

namespace {

using namespace zav::net;

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConstructEpollSocket(&loop_);
    loop_.efd = -1;
    ResetPoolSettings();
  }
  void TearDown() override {
    unsetenv("VN_REUSE_QUARANTINE_MS");
    unsetenv("VN_POOL_SOFTMAX");
    ResetPoolSettings();
  }
  // A record handed out and released at once, its release made `age` ms old.
  TN_SOCKET* Released(int64_t age) {
    TN_SOCKET* s = GetPooledSocket(&loop_);
    EXPECT_EQ(ReleasePooledSocket(&loop_, s), 0);
    s->lastActivityMs = GetTickMs() - age;
    return s;
  }
  EpollSocket loop_;
};

TEST_F(PoolTest, NewRecordsAreBusyTaggedAndListed) {
  TN_SOCKET* a = GetPooledSocket(&loop_);
  TN_SOCKET* b = GetPooledSocket(&loop_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, b);
  EXPECT_EQ(a->tag, kSocketTag);
  EXPECT_EQ(a->state, 1u);
  EXPECT_EQ(a->gen, 1u);
  EXPECT_EQ(loop_.pool_head, a);
  EXPECT_EQ(loop_.pool_tail, b);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->prev, a);
  EXPECT_EQ(CheckSocketHandle(reinterpret_cast<uint64_t>(a), "test", nullptr), 0u);
}

TEST_F(PoolTest, AlwaysPermanentRecordsGoOnTheirOwnList) {
  loop_.always_permanent = 1;
  TN_SOCKET* s = GetPooledSocket(&loop_);
  EXPECT_EQ(s->permanent, 1u);
  EXPECT_EQ(loop_.perm_head, s);
  EXPECT_EQ(loop_.pool_head, nullptr);
}

TEST_F(PoolTest, ARecordInsideItsQuarantineIsNotHandedOut) {
  TN_SOCKET* old = Released(1000);
  TN_SOCKET* next = GetPooledSocket(&loop_);
  EXPECT_NE(next, old);
  EXPECT_EQ(old->released, 1u);
}

TEST_F(PoolTest, ARecordPastItsQuarantineComesBackWithTheNextGeneration) {
  TN_SOCKET* old = Released(31000);
  const uint64_t gen = old->gen;
  TN_SOCKET* next = GetPooledSocket(&loop_);
  EXPECT_EQ(next, old);
  EXPECT_EQ(next->released, 0u);
  EXPECT_EQ(next->state, 1u);
  EXPECT_EQ(next->gen, gen + 1);
}

TEST_F(PoolTest, TheGenerationSkipsZero) {
  TN_SOCKET* s = Released(31000);
  s->gen = ~uint64_t{0};
  EXPECT_EQ(GetPooledSocket(&loop_), s);
  EXPECT_EQ(s->gen, 1u);
}

TEST_F(PoolTest, AtTheSoftMaximumTheLongestReleasedIsReusedEarlyAndReportedOnce) {
  TN_SOCKET* younger = Released(500);
  TN_SOCKET* older = Released(1000);
  const uint64_t saved_allocated = pool_allocated;
  const int64_t saved_report = pool_early_report_ms;
  pool_allocated = PoolSoftMax();
  pool_early_report_ms = GetTickMs() - 60001;
  const uint64_t before = pool_early_reuses;
  TN_SOCKET* first = nullptr;
  const std::string err = zav_test::Capture(2, [&] { first = GetPooledSocket(&loop_); });
  EXPECT_EQ(first, older);
  EXPECT_EQ(pool_early_reuses, before + 1);
  EXPECT_NE(err.find("early reuse(s) inside the quarantine (pool "), std::string::npos) << err;
  TN_SOCKET* second = nullptr;
  const std::string quiet = zav_test::Capture(2, [&] { second = GetPooledSocket(&loop_); });
  EXPECT_EQ(second, younger);
  EXPECT_EQ(quiet, "");
  pool_allocated = saved_allocated;
  pool_early_report_ms = saved_report;
}

// A record handed out again starts without its last connection's TLS
// error, which would otherwise keep the new session's close from sending
// its close_notify.
TEST_F(PoolTest, AReusedRecordForgetsTheLastConnectionsTlsError) {
  TN_SOCKET* s = GetPooledSocket(&loop_);
  s->sslError = 1;
  EXPECT_EQ(ReleasePooledSocket(&loop_, s), 0);
  s->lastActivityMs = GetTickMs() - static_cast<int64_t>(ReuseQuarantineMs()) - 1000;
  EXPECT_EQ(GetPooledSocket(&loop_), s);
  EXPECT_EQ(s->sslError, 0);
}

// A record released while a send holds its descriptor keeps the number
// open, shut down, until that send ends, and is not handed out before.
TEST_F(PoolTest, ADescriptorHeldByASendIsClosedOnlyWhenTheSendEnds) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  TN_SOCKET* s = GetPooledSocket(&loop_);
  s->fd = sv[0];
  ASSERT_EQ(HoldRecordFd(s), sv[0]);
  EXPECT_EQ(ReleasePooledSocket(&loop_, s), 0);
  EXPECT_EQ(s->fd, 0);
  EXPECT_EQ(HoldRecordFd(s), -1);  // a later send finds no descriptor
  EXPECT_NE(fcntl(sv[0], F_GETFD), -1);
  EXPECT_EQ(send(sv[0], "x", 1, MSG_NOSIGNAL), -1);  // shut down: the holder's send fails
  char c = 0;
  EXPECT_EQ(read(sv[1], &c, 1), 0);  // the peer sees the end
  s->lastActivityMs = GetTickMs() - static_cast<int64_t>(ReuseQuarantineMs()) - 1000;
  TN_SOCKET* other = GetPooledSocket(&loop_);
  EXPECT_NE(other, s);
  EXPECT_TRUE(RecordFdHeld(s));
  ReleaseRecordFd(s);
  EXPECT_FALSE(RecordFdHeld(s));
  EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);
  EXPECT_EQ(GetPooledSocket(&loop_), s);
  close(sv[1]);
}

TEST_F(PoolTest, ReleasingTwiceClosesTheDescriptorOnceAndRestartsTheQuarantine) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  TN_SOCKET* s = GetPooledSocket(&loop_);
  s->fd = sv[0];
  s->permanent = 1;
  s->extType = 7;
  s->callbackData[1] = 99;
  EXPECT_EQ(ReleasePooledSocket(&loop_, s), 0);
  EXPECT_EQ(s->fd, 0);
  EXPECT_EQ(s->closed, 1u);
  EXPECT_EQ(s->permanent, 0u);
  EXPECT_EQ(s->extType, 0u);
  EXPECT_EQ(s->callbackData[1], 0u);
  EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);
  // A descriptor that reuses the number must survive the second release.
  const int again = dup(sv[1]);
  s->lastActivityMs = 0;
  EXPECT_EQ(ReleasePooledSocket(&loop_, s), 0);
  EXPECT_NE(s->lastActivityMs, 0);
  EXPECT_NE(fcntl(again, F_GETFD), -1);
  close(again);
  close(sv[1]);
}

// A released record gives its TLS session up, under its spin lock when it
// has a connection object and without one when it has none.
TEST_F(PoolTest, ReleaseFreesTheSessionWithOrWithoutAConnection) {
  SslLibraryInitOnce();
  void* ctx = Ssl_SSL_CTX_new(Ssl_TLS_server_method());
  ASSERT_NE(ctx, nullptr);
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "with a connection object" : "without one");
    IpProto p{};
    IpProtoConstruct(&p, &kIpProtoServerMethods);
    TN_SOCKET* s = GetPooledSocket(&loop_);
    s->proto = connected ? &p : nullptr;
    s->ssl = Ssl_SSL_new(ctx);
    ASSERT_NE(s->ssl, nullptr);
    EXPECT_EQ(ReleasePooledSocket(&loop_, s), 0);
    EXPECT_EQ(s->ssl, nullptr);
    EXPECT_EQ(s->bSpin, 0u);
    s->proto = nullptr;
  }
  Ssl_SSL_CTX_free(ctx);
}

// The blocks the library holds through the host cells, counted as they
// are made and given back.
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

// A connection that read a packet and ended some other way than through the
// built-in hang-up task (the server's own close of a hung-up record, a
// script's Close, the reaper) leaves its packet buffer on the record; the
// record's next connection must not inherit it, nor lose it unfreed.
TEST_F(PoolTest, AReusedRecordGivesBackTheLastConnectionsPacketBuffer) {
  const VnHostCells saved = g_VnHost;
  g_VnHost.alloc = CountedAlloc;
  g_VnHost.free = CountedFree;
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoServerMethods);
  for (const uint64_t length : {uint64_t{3000}, uint64_t{0}}) {
    SCOPED_TRACE(length);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    TN_SOCKET* s = GetPooledSocket(&loop_);
    const int64_t before = g_live_blocks;  // the record itself, when it is new
    s->fd = sv[0];
    const std::string packet = std::string(reinterpret_cast<const char*>(&length), 8) + std::string(length, 'p');
    ASSERT_EQ(write(sv[1], packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
    int64_t r = 0;
    (void)zav_test::Capture(2, [&] { r = ReadPacket(&p, s); });
    ASSERT_EQ(r, 2);
    EXPECT_EQ(g_live_blocks - before, length != 0 ? 2 : 1);  // the descriptor, and the buffer when there is one
    EXPECT_EQ(ReleasePooledSocket(&loop_, s), 0);
    s->lastActivityMs = GetTickMs() - static_cast<int64_t>(ReuseQuarantineMs()) - 1000;
    EXPECT_EQ(GetPooledSocket(&loop_), s);
    EXPECT_EQ(s->packetBuf, nullptr);
    EXPECT_EQ(g_live_blocks, before);
    close(sv[1]);
  }
  g_VnHost = saved;
}

TEST_F(PoolTest, AStaleSpinWordIsReportedAndResetOnReuse) {
  TN_SOCKET* s = Released(31000);
  s->bSpin = 4242;
  TN_SOCKET* got = nullptr;
  const std::string err = zav_test::Capture(2, [&] { got = GetPooledSocket(&loop_); });
  EXPECT_EQ(got, s);
  EXPECT_EQ(s->bSpin, 0u);
  EXPECT_NE(err.find("[VNET] stale bSpin (owner tid 4242) on socket reuse sock="), std::string::npos) << err;
}

TEST_F(PoolTest, ClientDescriptorRecordsAreUnlinkedAndRetired) {
  TN_SOCKET a{}, b{};
  a.recordMode = b.recordMode = 1;
  a.tag = b.tag = kSocketTag;
  loop_.fd_sockets_head = &a;
  loop_.fd_sockets_tail = &b;
  a.fdNext = &b;
  b.fdPrev = &a;
  loop_.fd_sockets_count = 2;
  EXPECT_EQ(ReleasePooledSocket(&loop_, &a), 0);
  EXPECT_EQ(loop_.fd_sockets_head, &b);
  EXPECT_EQ(b.fdPrev, nullptr);
  EXPECT_EQ(loop_.fd_sockets_count, 1);
  EXPECT_EQ(loop_.retired_sockets, &a);
  EXPECT_EQ(a.released, 1u);
  EXPECT_EQ(ReleaseClientFdSocket(&loop_, &a), 0);  // second release: nothing
  EXPECT_EQ(loop_.fd_sockets_count, 1);
  EXPECT_EQ(ReleaseClientFdSocket(&loop_, nullptr), 0);
}

struct SettingCase {
  const char* value;
  uint64_t quarantine;
  uint64_t softmax;
};

TEST_F(PoolTest, SettingsKeepTheirMinimumsAndDefaults) {
  const SettingCase cases[] = {
      {nullptr, 30000, 16384}, {"100", 2000, 100}, {"10", 2000, 64}, {"abc", 30000, 16384}, {"5000x", 5000, 5000}, {"", 30000, 16384},
  };
  for (const SettingCase& c : cases) {
    if (c.value != nullptr) {
      setenv("VN_REUSE_QUARANTINE_MS", c.value, 1);
      setenv("VN_POOL_SOFTMAX", c.value, 1);
    } else {
      unsetenv("VN_REUSE_QUARANTINE_MS");
      unsetenv("VN_POOL_SOFTMAX");
    }
    ResetPoolSettings();
    EXPECT_EQ(ReuseQuarantineMs(), c.quarantine) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(PoolSoftMax(), c.softmax) << (c.value ? c.value : "(unset)");
  }
}

// The settings are read at their first use by whichever thread comes first:
// threads that ask at once all get the setting (each word is loaded and
// stored whole; ThreadSanitizer reported the plain words before).
TEST_F(PoolTest, SettingsAskedByThreadsAtOnceGiveEveryOneTheSetting) {
  setenv("VN_REUSE_QUARANTINE_MS", "5000", 1);
  setenv("VN_POOL_SOFTMAX", "300", 1);
  for (int round = 0; round < 20; ++round) {
    ResetPoolSettings();
    std::atomic<int> ready{0};
    uint64_t seen[4][2] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < 4) {
        }
        seen[t][0] = ReuseQuarantineMs();
        seen[t][1] = PoolSoftMax();
      });
    }
    for (std::thread& th : threads) th.join();
    for (const auto& s : seen) {
      EXPECT_EQ(s[0], 5000u);
      EXPECT_EQ(s[1], 300u);
    }
  }
  unsetenv("VN_REUSE_QUARANTINE_MS");
  unsetenv("VN_POOL_SOFTMAX");
  ResetPoolSettings();
}

TEST_F(PoolTest, StampAndPermanence) {
  TN_SOCKET* s = GetPooledSocket(&loop_);
  s->lastActivityMs = 0;
  EXPECT_EQ(StampSocketActivity(nullptr, s), reinterpret_cast<uint64_t*>(&s->lastActivityMs));
  EXPECT_NE(s->lastActivityMs, 0);
  EXPECT_EQ(MakeSocketPermanent(nullptr, s), 0);
  EXPECT_EQ(s->permanent, 1u);
}

}  // namespace
