// The blocking write, the single non-blocking attempt and the stale-call
// refusals.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/socket.h>

#include <thread>

#include "tests/net/net_fixture.h"

using namespace zav::net;

namespace zav_test {
namespace {

class WriteTest : public PairTest {};

TEST_F(WriteTest, NullBufferAndZeroLength) {
  int64_t n = 5;
  IpProto closed{};
  IpProtoConstruct(&closed, &kIpProtoMethods);
  EXPECT_EQ(closed.methods->Write(&closed, nullptr, nullptr, &n), 0);  // even without a socket
  n = 0;
  EXPECT_EQ(proto_.methods->Write(&proto_, nullptr, "x", &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(PeerReadAvailable(), "");
}

TEST_F(WriteTest, BlockingWriteSendsEverythingInOrder) {
  int sndbuf = 4096;
  setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    while (got.size() < data.size()) {
      const ssize_t r = read(fds_[1], buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
  });
  int64_t n = static_cast<int64_t>(data.size());
  EXPECT_EQ(proto_.methods->Write(&proto_, nullptr, data.data(), &n), 0);
  reader.join();
  EXPECT_EQ(got, data);
  EXPECT_GT(n, 0);  // the count of the last send
  EXPECT_EQ(proto_.lastError, 0);
}

// A server connection's write goes on for as long as the peer takes
// bytes, however slowly, and gives the connection up once the peer has
// taken nothing for the stall bound: a client that never reads must not
// hold the sending thread (the event loop) for ever.
TEST_F(WriteTest, ARecordsWriteEndsWhenThePeerTakesNothing) {
  int sndbuf = 4096;
  setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  // While the reader reads, the send keeps the engine's own bound: a
  // reader thread that a loaded machine leaves unscheduled for a while must
  // not lose the connection here.
  const int32_t bound = g_VnSendStallMs;
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  TN_SOCKET* s = NewSocketRecord();
  s->fd = fds_[0];
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    while (got.size() < data.size()) {
      const ssize_t r = read(fds_[1], buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
  });
  int64_t n = static_cast<int64_t>(data.size());
  EXPECT_EQ(WriteLL(&proto_, s, data.data(), &n), 0);
  reader.join();
  EXPECT_EQ(got, data);
  EXPECT_EQ(s->closed, 0u);
  n = static_cast<int64_t>(data.size());  // nobody reads now
  g_VnSendStallMs = 200;
  const std::string err = Capture(2, [&] { EXPECT_EQ(WriteLL(&proto_, s, data.data(), &n), -1); });
  EXPECT_NE(err.find("IpProto::WriteLL->OnLostConnection: the peer took nothing for 200 ms"), std::string::npos)
      << err;
  EXPECT_EQ(s->closed, 1u);
  g_VnSendStallMs = bound;
  VnFree(s);
}

TEST_F(WriteTest, StaleRecordRefusedWithoutTouchingTheSocket) {
  TN_SOCKET* s = NewSocketRecord();
  const uint64_t before = StaleIoCount();
  int64_t n = 3;
  (void)Capture(2, [&] {
    EXPECT_EQ(AWrite(&proto_, s, "abc", &n), -2);
    EXPECT_EQ(WriteLL(&proto_, s, "abc", &n), -1);
  });
  EXPECT_EQ(StaleIoCount(), before + 2);
  EXPECT_EQ(PeerReadAvailable(), "");
  VnFree(s);
}

TEST_F(WriteTest, OwnSocketClosedIsStale) {
  proto_.bSocketClosed = 1;
  int64_t n = 3;
  EXPECT_EQ(AWrite(&proto_, nullptr, "abc", &n), -2);
  EXPECT_EQ(WriteLL(&proto_, nullptr, "abc", &n), -1);
  IpProto none{};
  IpProtoConstruct(&none, &kIpProtoMethods);
  EXPECT_EQ(AWrite(&none, nullptr, "abc", &n), -2);
}

TEST_F(WriteTest, AWriteWouldBlockKeepsTheConnection) {
  OwnNonBlocking();
  std::string chunk(65536, 'z');
  int64_t r = 0;
  for (int i = 0; i < 10000; ++i) {
    int64_t n = static_cast<int64_t>(chunk.size());
    r = AWrite(&proto_, nullptr, chunk.data(), &n);
    if (r == -1) break;
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(proto_.bSocketClosed, 0u);
}

TEST_F(WriteTest, AWriteToClosedPeerIsLost) {
  TN_SOCKET* s = NewSocketRecord();
  s->fd = fds_[0];
  PeerClose();
  int64_t n = 3;
  const std::string err = Capture(2, [&] { EXPECT_EQ(AWrite(&proto_, s, "abc", &n), -2); });
  EXPECT_NE(err.find("IpProto::AWrite->OnLostConnection: 0 "), std::string::npos) << err;
  EXPECT_EQ(s->closed, 1u);
  VnFree(s);
}

TEST_F(WriteTest, BlockingWriteToClosedPeerIsLost) {
  PeerClose();
  int64_t n = 3;
  const std::string err = Capture(2, [&] { EXPECT_EQ(WriteLL(&proto_, nullptr, "abc", &n), -1); });
  EXPECT_NE(err.find("IpProto::WriteLL->OnLostConnection: 0 "), std::string::npos) << err;
}

TEST_F(WriteTest, RecordWithoutTlsHandleOnTlsConnection) {
  TN_SOCKET* s = NewSocketRecord();
  s->fd = fds_[0];
  proto_.useSsl = 1;
  int64_t n = 3;
  (void)Capture(2, [&] {
    EXPECT_EQ(AWrite(&proto_, s, "abc", &n), -2);
    EXPECT_EQ(WriteLL(&proto_, s, "abc", &n), -2);
  });
  VnFree(s);
}

// ---- A fault inside a send ---------------------------------------------------------------

sigjmp_buf g_faultJump;

void JumpOutOfFault(int, siginfo_t*, void*) { siglongjmp(g_faultJump, 1); }

bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A record whose TLS handle faults on first use, over one end of a fresh
// socketpair; the other end in *peer.
TN_SOCKET* FaultingRecord(int* peer) {
  int fds[2];
  if (platform_socketpair_stream(fds) != 0) return nullptr;
  TN_SOCKET* s = NewSocketRecord();
  s->fd = fds[0];
  s->ssl = reinterpret_cast<void*>(0x10);
  *peer = fds[1];
  return s;
}

TN_SOCKET* g_closeInSend;
void CloseWhileSending(TN_SOCKET* s) {
  if (s != g_closeInSend) return;
  const int64_t fd = s->fd;
  s->fd = 0;
  CloseRecordFd(s, fd);
}

// A send that faults and is resumed past ends its hold; a close made
// while it held the descriptor then closes it.
int FaultedSendEndsItsHold(bool closed_during_send) {
  int peer = -1;
  TN_SOCKET* s = FaultingRecord(&peer);
  if (s == nullptr) return 20;
  const int fd = static_cast<int>(s->fd);
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  g_closeInSend = closed_during_send ? s : nullptr;
  g_VnSendHeldHook = CloseWhileSending;
  if (sigsetjmp(g_faultJump, 1) == 0) {
    int64_t length = 4;
    (void)WriteLL(&p, s, "abcd", &length);
    return 21;  // the handle did not fault
  }
  g_VnSendHeldHook = nullptr;
  if (s->sendHold != 0) return 22;
  if (s->bSpin != 0) return 23;
  if (closed_during_send && DescriptorOpen(fd)) return 24;  // left open under a hold nobody ends
  if (!closed_during_send && !DescriptorOpen(fd)) return 25;
  if (!closed_during_send) close(fd);
  close(peer);
  return 0;
}

TN_SOCKET* g_outer;
TN_SOCKET* g_inner;
int g_outerPeer = -1;
int g_fenceResult = -1;

// Runs as the again handler of the outer send, which holds its record: a
// fault caught in here ends only the inner send's hold.
void FaultCaughtInsideTheAgainHandler(IpProto*) {
  int buf[1024];
  while (read(g_outerPeer, buf, sizeof buf) > 0) {
  }
  if (g_fenceResult != -1) return;
  IpProto q{};
  IpProtoConstruct(&q, &kIpProtoMethods);
  if (sigsetjmp(g_faultJump, 1) == 0) {
    int64_t length = 4;
    (void)WriteLL(&q, g_inner, "abcd", &length);
    g_fenceResult = 30;
    return;
  }
  if (g_inner->sendHold != 0) g_fenceResult = 31;
  else if (g_outer->sendHold != 1) g_fenceResult = 32;  // the outer send still sends on it
  else g_fenceResult = 0;
}

int FaultInsideAnAgainHandlerLeavesTheOuterHold() {
  int inner_peer = -1;
  g_inner = FaultingRecord(&inner_peer);
  int fds[2];
  if (g_inner == nullptr || platform_socketpair_stream(fds) != 0) return 40;
  g_outer = NewSocketRecord();
  g_outer->fd = fds[0];
  g_outerPeer = fds[1];
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  char fill[4096] = {};
  while (send(fds[0], fill, sizeof fill, MSG_NOSIGNAL) > 0) {
  }
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  p.againCallback = FaultCaughtInsideTheAgainHandler;
  int64_t length = 1;
  if (WriteLL(&p, g_outer, "x", &length) != 0) return 41;
  if (g_fenceResult != 0) return g_fenceResult == -1 ? 42 : g_fenceResult;
  if (g_outer->sendHold != 0) return 43;
  return 0;
}

int FaultsInsideSends() {
  struct sigaction action {};
  action.sa_sigaction = JumpOutOfFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, nullptr) != 0) return 10;
  InstallReceiveFaultGuard();  // over the handler above, which it passes faults on to
  for (const bool closed_during_send : {false, true})
    if (const int r = FaultedSendEndsItsHold(closed_during_send); r != 0) return r;
  return FaultInsideAnAgainHandlerLeavesTheOuterHold();
}

// In a process of its own, so that the receive fault guard is installed
// over a handler that resumes past the fault as the engine's does.
TEST(SendFaultDeathTest, AFaultResumedPastASendEndsOnlyTheHoldsItUnwinds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(FaultsInsideSends()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zav_test
