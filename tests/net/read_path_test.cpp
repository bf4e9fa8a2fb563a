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

// The rounds a read made that found nothing to take (each calls the
// would-block hook once).
int64_t g_emptyRounds = 0;
void CountEmptyRound(IpProto*) { ++g_emptyRounds; }

// A peer that holds back the rest of what a read asked for: each read form
// waits until its time-out, on the object's own socket and on a record, and
// waits in a few long rounds instead of retrying at once. (A read that
// retried at once would make thousands of empty rounds over the wait.) The
// rounds are counted, not the processor time, which a loaded machine can
// raise on its own.
TEST_F(ReadTest, AHeldBackRestIsAwaitedWithoutSpinning) {
  OwnNonBlocking();
  struct Case {
    const char* name;
    int form;  // 0 exact count, 1 delimiter text, 2 delimiter byte
    bool record;
  };
  const Case cases[] = {
      {"exact count", 0, false}, {"exact count on a record", 0, true}, {"delimiter text", 1, false},
      {"delimiter byte on a record", 2, true},
  };
  constexpr int64_t kWaitMs = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TN_SOCKET* s = nullptr;
    if (c.record) {
      s = NewSocketRecord();
      ASSERT_NE(s, nullptr);
      s->fd = fds_[0];
    }
    proto_.recvTimeoutMs = kWaitMs;
    PeerWrite("ab");
    char buf[16] = {};
    int64_t n = c.form == 0 ? 4 : 16;
    proto_.againCallback = CountEmptyRound;
    g_emptyRounds = 0;
    const int64_t wall = GetMonotonicMs();
    int64_t r = 0;
    if (c.form == 0) r = proto_.methods->Read(&proto_, s, buf, &n);
    if (c.form == 1) r = proto_.methods->ReadUntil(&proto_, s, buf, &n, "\n");
    if (c.form == 2) r = proto_.methods->ReadUntilByte(&proto_, s, buf, &n, ';');
    proto_.againCallback = nullptr;
    EXPECT_EQ(r, -4);
    EXPECT_EQ(n, 2);
    EXPECT_GE(GetMonotonicMs() - wall, kWaitMs);  // the time-out still holds
    // A wait in slices of 100 ms makes about five empty rounds in 400 ms; a
    // signal that cuts a slice short adds one.
    EXPECT_GE(g_emptyRounds, 1);
    EXPECT_LT(g_emptyRounds, 64) << "empty rounds over the wait";
    VnFree(s);
  }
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

// The delimiter is looked for across the seam of two receives wherever it
// falls: after a first piece shorter than the delimiter, and for a delimiter
// longer than a few bytes (a multipart boundary) whose start came in the
// piece before.
TEST_F(ReadTest, DelimiterSplitAtAnySeamIsFound) {
  struct Case {
    const char* name;
    std::string first, second, delimiter;
  };
  const Case cases[] = {
      {"first piece shorter than the delimiter", "\r\n\r", "\n", "\r\n\r\n"},
      {"one byte, then the rest of the delimiter", "a\r", "\n\r\n", "\r\n\r\n"},
      {"long delimiter split in its middle", "body--bound", "ary--", "--boundary--"},
      {"long delimiter, one byte in the first piece", "data-", "-boundary--", "--boundary--"},
      {"two-byte delimiter split after a long first piece", std::string(40, 'x') + "\r", "\n", "\r\n"},
  };
  OwnNonBlocking();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string second = c.second;
    g_second = &second;
    g_peer = fds_[1];
    proto_.againCallback = WriteSecondPiece;
    // A delimiter that is missed ends in a time-out, not a hang; the bound
    // is far beyond any stall of a loaded machine before the second piece.
    proto_.recvTimeoutMs = 30000;
    PeerWrite(c.first);
    char buf[128];
    int64_t n = sizeof buf;
    EXPECT_EQ(proto_.methods->ReadUntil(&proto_, nullptr, buf, &n, c.delimiter.c_str()), 0);
    EXPECT_EQ(n, static_cast<int64_t>(c.first.size() + c.second.size()));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.first + c.second);
    g_second = nullptr;
    proto_.againCallback = nullptr;
  }
  proto_.recvTimeoutMs = 0;
}

// The peer's data is bytes: a zero byte before the delimiter, in the same
// receive or in an earlier one, hides nothing after it. A delimiter that
// was missed would leave the read waiting for bytes the peer never sends.
TEST_F(ReadTest, DelimiterAfterZeroByteIsFound) {
  struct Case {
    const char* name;
    std::string first, second, delimiter;
  };
  const Case cases[] = {
      {"zero byte and line end in one piece", std::string("ab\0\n", 4), "", "\n"},
      {"zero byte in the piece before", std::string("a\0b", 3), "c\r\n\r\n", "\r\n\r\n"},
      {"delimiter split across a zero byte's piece", std::string("x\0\r\n", 4), "\r\n", "\r\n\r\n"},
      {"a body of zero bytes, then the delimiter", std::string(40, '\0'), "--end--", "--end--"},
  };
  OwnNonBlocking();
  // A missed delimiter ends in this time-out rather than a hang; it is far
  // beyond any stall of a loaded machine.
  proto_.recvTimeoutMs = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string second = c.second;
    g_second = c.second.empty() ? nullptr : &second;
    g_peer = fds_[1];
    proto_.againCallback = c.second.empty() ? nullptr : WriteSecondPiece;
    PeerWrite(c.first);
    char buf[128];
    int64_t n = sizeof buf;
    EXPECT_EQ(proto_.methods->ReadUntil(&proto_, nullptr, buf, &n, c.delimiter.c_str()), 0);
    EXPECT_EQ(n, static_cast<int64_t>(c.first.size() + c.second.size()));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.first + c.second);
    g_second = nullptr;
    proto_.againCallback = nullptr;
  }
  proto_.recvTimeoutMs = 0;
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
