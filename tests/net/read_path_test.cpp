// The reads of the connection object over a socketpair: exact count,
// delimiter text and byte, the readiness-wait receive and the receive
// without waiting. Every wait here ends on data already present, a peer
// already closed or a time-out the read reaches by itself.
#include <cstring>
#include <thread>

#include <sys/socket.h>

#include "tests/net/net_fixture.h"

using namespace zav::net;

namespace zav_test {
namespace {

class ReadTest : public PairTest {};

TEST_F(ReadTest, ExactCountGathersPieces) {
  std::thread writer([&] {
    PeerWrite("ab");
    PeerWrite("cd");
  });
  char buf[8] = {};
  int64_t n = 4;
  EXPECT_EQ(proto_.methods->Read(&proto_, nullptr, buf, &n), 0);
  writer.join();
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(proto_.lastError, 0);
}

// The second piece is written from the would-block callback, so the read
// meets it only after one receive found nothing.
std::string* g_second;
int g_peer;
void WriteSecondPiece(IpProto*) {
  if (g_second == nullptr || g_second->empty()) return;
  ASSERT_EQ(write(g_peer, g_second->data(), g_second->size()), static_cast<ssize_t>(g_second->size()));
  g_second->clear();
}

TEST_F(ReadTest, ExactCountWaitsThroughWouldBlock) {
  OwnNonBlocking();
  std::string second = "cd";
  g_second = &second;
  g_peer = fds_[1];
  proto_.againCallback = WriteSecondPiece;
  PeerWrite("ab");
  char buf[8] = {};
  int64_t n = 4;
  EXPECT_EQ(proto_.methods->Read(&proto_, nullptr, buf, &n), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  g_second = nullptr;
}

TEST_F(ReadTest, ExactCountZeroReadsNothing) {
  PeerWrite("x");
  char buf[2];
  int64_t n = 0;
  EXPECT_EQ(proto_.methods->Read(&proto_, nullptr, buf, &n), 0);
  char c;
  EXPECT_EQ(recv(fds_[0], &c, 1, MSG_DONTWAIT), 1);  // the byte is still there
}

TEST_F(ReadTest, PeerCloseDuringExactCountIsClosed) {
  PeerWrite("abc");
  PeerClose();
  char buf[8];
  int64_t n = 8;
  EXPECT_EQ(proto_.methods->Read(&proto_, nullptr, buf, &n), -5);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(proto_.bSocketClosed, 1u);
  n = 1;
  EXPECT_EQ(proto_.methods->Read(&proto_, nullptr, buf, &n), -5);  // no system call needed
}

TEST_F(ReadTest, NoWaitModeReturnsWhatArrived) {
  OwnNonBlocking();
  proto_.mode = 1;
  SetNoWaitMode(&proto_, 1);
  PeerWrite("xyz");
  char buf[16];
  int64_t n = 10;
  EXPECT_EQ(proto_.methods->Read(&proto_, nullptr, buf, &n), 0);
  EXPECT_EQ(n, 3);
}

TEST_F(ReadTest, RecordNoWaitFlagCounts) {
  OwnNonBlocking();
  proto_.mode = 1;
  TN_SOCKET* s = NewSocketRecord();
  s->fd = fds_[0];
  s->noWait = 1;
  PeerWrite("xy");
  char buf[16];
  int64_t n = 10;
  EXPECT_EQ(proto_.methods->Read(&proto_, s, buf, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_GT(s->lastActivityMs, 0);
  VnFree(s);
}

TEST_F(ReadTest, ReceiveTimeOutGivesMinusFour) {
  OwnNonBlocking();
  proto_.recvTimeoutMs = 1;
  PeerWrite("ab");
  char buf[8];
  int64_t n = 4;
  EXPECT_EQ(proto_.methods->Read(&proto_, nullptr, buf, &n), -4);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(proto_.lastError, PLATFORM_EAGAIN);
}

TEST_F(ReadTest, DelimiterReadFindsLineOrFillsBuffer) {
  PeerWrite("abc\n");
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  int64_t n = 16;
  EXPECT_EQ(proto_.methods->ReadUntil(&proto_, nullptr, buf, &n, "\n"), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(buf, 5), std::string("abc\n\0", 5));
  PeerWrite(std::string(15, 'q'));
  n = 16;
  EXPECT_EQ(proto_.methods->ReadUntil(&proto_, nullptr, buf, &n, "\n"), 1);
  EXPECT_EQ(n, 15);
  n = 1;
  EXPECT_EQ(proto_.methods->ReadUntil(&proto_, nullptr, buf, &n, "\n"), 0);  // capacity below 2
  EXPECT_EQ(n, 1);
}

TEST_F(ReadTest, DelimiterSplitAcrossPiecesIsFound) {
  OwnNonBlocking();
  std::string second = "\n";
  g_second = &second;
  g_peer = fds_[1];
  proto_.againCallback = WriteSecondPiece;
  PeerWrite("GET / HTTP/1.0\r\n\r");  // 14 bytes and three delimiter bytes
  char buf[64];
  int64_t n = 64;
  EXPECT_EQ(proto_.methods->ReadUntil(&proto_, nullptr, buf, &n, "\r\n\r\n"), 0);
  EXPECT_EQ(n, 18);
  g_second = nullptr;
}

TEST_F(ReadTest, DelimiterAfterZeroByteIsNotFound) {
  OwnNonBlocking();
  proto_.recvTimeoutMs = 1;
  PeerWrite(std::string("ab\0\n", 4));
  char buf[16];
  int64_t n = 16;
  EXPECT_EQ(proto_.methods->ReadUntil(&proto_, nullptr, buf, &n, "\n"), -4);
  EXPECT_EQ(n, 4);
}

TEST_F(ReadTest, DelimiterByteForm) {
  PeerWrite("k=v;rest");
  char buf[16];
  int64_t n = 16;
  EXPECT_EQ(proto_.methods->ReadUntilByte(&proto_, nullptr, buf, &n, ';'), 0);
  EXPECT_EQ(n, 8);
}

TEST_F(ReadTest, DelimiterReadOfClosedPeer) {
  PeerClose();
  char buf[16];
  int64_t n = 16;
  EXPECT_EQ(proto_.methods->ReadUntil(&proto_, nullptr, buf, &n, "\n"), -5);
  EXPECT_EQ(proto_.bSocketClosed, 1u);
}

TEST_F(ReadTest, RecvHLGivesOneReceive) {
  char buf[16];
  int64_t n = 0;
  EXPECT_EQ(RecvHL(&proto_, nullptr, buf, &n), 0);
  EXPECT_EQ(proto_.bSocketClosed, 0u);
  PeerWrite("hello");
  n = 16;
  EXPECT_EQ(RecvHL(&proto_, nullptr, buf, &n), 0);
  EXPECT_EQ(n, 5);
  PeerClose();
  n = 16;
  EXPECT_EQ(RecvHL(&proto_, nullptr, buf, &n), -1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(proto_.lastError, -5);
}

TEST_F(ReadTest, RecvHLWaitsForLateData) {
  OwnNonBlocking();
  std::thread writer([&] { PeerWrite("late"); });
  char buf[16];
  int64_t n = 16;
  EXPECT_EQ(RecvHL(&proto_, nullptr, buf, &n), 0);
  writer.join();
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("late").substr(0, static_cast<size_t>(n)));
}

TEST_F(ReadTest, AReceiveResults) {
  OwnNonBlocking();
  char buf[16];
  int64_t n = 0;
  EXPECT_EQ(AReceive(&proto_, nullptr, buf, &n), 0);
  n = 16;
  EXPECT_EQ(AReceive(&proto_, nullptr, buf, &n), -2);
  EXPECT_EQ(n, 16);
  PeerWrite("abc");
  EXPECT_EQ(AReceive(&proto_, nullptr, buf, &n), 0);
  EXPECT_EQ(n, 3);
  PeerClose();
  n = 16;
  EXPECT_EQ(AReceive(&proto_, nullptr, buf, &n), -5);
  EXPECT_EQ(AReceive(&proto_, nullptr, buf, &n), -5);
  EXPECT_EQ(n, 0);
}

TEST_F(ReadTest, StaleRecordIsRefusedAndCounted) {
  TN_SOCKET* s = NewSocketRecord();
  const uint64_t before = StaleIoCount();
  char buf[4];
  int64_t n = 4;
  (void)Capture(2, [&] { EXPECT_EQ(proto_.methods->Read(&proto_, s, buf, &n), -5); });
  EXPECT_EQ(StaleIoCount(), before + 1);
  VnFree(s);
}

}  // namespace
}  // namespace zav_test
