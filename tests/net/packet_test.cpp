// The packet read: the reused page-rounded buffer, the short reads and the
// refusal of an announced length over the limit before any allocation.
#include <vector>

#include "tests/net/net_fixture.h"

using namespace zav::net;

namespace zav_test {
namespace {

// Feeds length-prefixed packets to ReadPacket over a socket pair and checks its result, its stderr
// text and the packet buffer it keeps. The host's allocation cells are swapped for counting ones
// during a test, so g_allocs shows each request in order. The buffer hangs off the connection
// object when no record is passed, otherwise off the record.
std::vector<uint64_t> g_allocs;
void* CountingAlloc(uint64_t bytes) {
  g_allocs.push_back(bytes);
  return malloc(bytes);
}
int64_t PlainFree(void* block) {
  free(block);
  return 0;
}

class PacketTest : public PairTest {
 protected:
  void SetUp() override {
    PairTest::SetUp();
    saved_ = g_VnHost;
    g_VnHost.alloc = CountingAlloc;
    g_VnHost.free = PlainFree;
    g_allocs.clear();
  }
  // The buffer goes first because its address is stored in word 0 of the descriptor. Both are
  // freed before the host cells are restored, so they go back through the free that matches
  // CountingAlloc.
  void TearDown() override {
    if (proto_.packetBuf != nullptr) {
      VnFree(reinterpret_cast<void*>(proto_.packetBuf[0]));
      VnFree(proto_.packetBuf);
    }
    g_VnHost = saved_;
    PairTest::TearDown();
  }
  // Announces n bytes but writes only the given number, so a test can cut a payload short or send
  // a bare length.
  void SendPacket(uint64_t n, uint64_t sent) {
    PeerWrite(std::string(reinterpret_cast<const char*>(&n), 8));
    if (sent != 0) PeerWrite(std::string(sent, 'p'));
  }
  int64_t Read(std::string* err) {
    int64_t r = 0;
    *err = Capture(2, [&] { r = ReadPacket(&proto_, nullptr); });
    return r;
  }
  VnHostCells saved_{};
};

TEST_F(PacketTest, BufferGrowsByPagesAndIsReused) {
  struct Row {
    uint64_t length;
    uint64_t capacity;
  };
  // Capacity is the length rounded up to 4096-byte pages and never shrinks: 5000 needs two pages,
  // 100 then keeps those 8192 bytes, and 8193 needs a third page.
  const Row rows[] = {{3000, 4096}, {5000, 8192}, {100, 8192}, {8192, 8192}, {8193, 12288}};
  std::string err;
  for (const Row& row : rows) {
    SendPacket(row.length, row.length);
    EXPECT_EQ(Read(&err), 2) << row.length;
    EXPECT_EQ(err, "IpProto:980 - unsupported\n");
    EXPECT_EQ(proto_.packetBuf[2], row.capacity) << row.length;
    EXPECT_EQ(proto_.packetBuf[3], row.length);
  }
  // The descriptor, then one buffer each time the capacity grew.
  EXPECT_EQ(g_allocs, (std::vector<uint64_t>{48, 4096, 8192, 12288}));
}

TEST_F(PacketTest, ExactPageAndEmptyPacket) {
  std::string err;
  SendPacket(4096, 4096);
  EXPECT_EQ(Read(&err), 2);
  EXPECT_EQ(proto_.packetBuf[2], 4096u);
  SendPacket(0, 0);
  EXPECT_EQ(Read(&err), 2);
  EXPECT_EQ(err, "IpProto:980 - unsupported\n");
}

TEST_F(PacketTest, ShortLengthAndShortPayload) {
  std::string err;
  // Only four of the eight length bytes arrive before the end.
  PeerWrite(std::string(4, '\x01'));
  PeerClose();
  EXPECT_EQ(Read(&err), 1);
  EXPECT_EQ(err, "IpProto:681\n");
}

TEST_F(PacketTest, PayloadCutShort) {
  std::string err;
  SendPacket(100, 60);
  PeerClose();
  EXPECT_EQ(Read(&err), 1);
  EXPECT_EQ(err, "IpProto:690 - inalid size\n");
  // The announced length is already stored when the payload read fails.
  EXPECT_EQ(proto_.packetBuf[3], 100u);
}

TEST_F(PacketTest, LengthOverTheLimitAllocatesNothing) {
  std::string err;
  SendPacket(kWirePacketLimit + 1, 0);
  EXPECT_EQ(Read(&err), 1);
  EXPECT_EQ(err, "IpProto:690 - inalid size\n");
  EXPECT_EQ(g_allocs, (std::vector<uint64_t>{48}));  // the descriptor only
  EXPECT_EQ(proto_.bSocketClosed, 1u);
  SendPacket(~uint64_t{0}, 0);  // a wrapping page count is refused the same way
  proto_.bSocketClosed = 0;
  // The refused read took only its eight length bytes, so this one starts at the second length.
  EXPECT_EQ(Read(&err), 1);
  EXPECT_EQ(g_allocs.size(), 1u);
}

TEST_F(PacketTest, RecordsKeepTheirOwnDescriptors) {
  TN_SOCKET* a = NewSocketRecord();
  TN_SOCKET* b = NewSocketRecord();
  // Both records read from the same socket, so each call takes the next packet in the stream.
  a->fd = fds_[0];
  b->fd = fds_[0];
  std::string err;
  SendPacket(10, 10);
  err = Capture(2, [&] { EXPECT_EQ(ReadPacket(&proto_, a), 2); });
  SendPacket(5000, 5000);
  err = Capture(2, [&] { EXPECT_EQ(ReadPacket(&proto_, b), 2); });
  EXPECT_NE(a->packetBuf, b->packetBuf);
  EXPECT_EQ(a->packetBuf[2], 4096u);
  EXPECT_EQ(b->packetBuf[2], 8192u);
  EXPECT_EQ(proto_.packetBuf, nullptr);
  for (TN_SOCKET* s : {a, b}) {
    VnFree(reinterpret_cast<void*>(s->packetBuf[0]));
    VnFree(s->packetBuf);
    VnFree(s);
  }
}

}  // namespace
}  // namespace zav_test
