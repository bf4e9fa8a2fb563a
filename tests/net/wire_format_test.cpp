// VnWireFormat bytes on the wire and their readers, the string limit and
// the protocol errors that drop the connection.
#include <cstring>

#include "tests/net/net_fixture.h"

using namespace zav::net;

namespace zav_test {
namespace {

// Drives the send and receive functions through proto_, one end of a connected pair, while the
// test plays the peer with raw bytes. Send tests compare what reaches the peer byte for byte.
// Receive tests queue the peer's bytes before calling the reader. Failure tests also check the
// text on stderr, the closed flag and what became of the output arguments.
class WireTest : public PairTest {};

TEST_F(WireTest, WritersPutHostOrderBytesWithoutTags) {
  ASSERT_EQ(SendInt(&proto_, nullptr, -2), 0);
  EXPECT_EQ(PeerReadAvailable(), std::string("\xFE\xFF\xFF\xFF", 4));
  // 4294967297 is 2^32 + 1. Only the low 32 bits travel, so the peer sees 1 and the caller gets no
  // error.
  ASSERT_EQ(SendInt(&proto_, nullptr, 4294967297), 0);
  EXPECT_EQ(PeerReadAvailable(), std::string("\x01\x00\x00\x00", 4));
  ASSERT_EQ(SendStr(&proto_, nullptr, "abc", 3), 0);
  EXPECT_EQ(PeerReadAvailable(), std::string("\x03\x00\x00\x00" "abc", 7));
  ASSERT_EQ(SendStr(&proto_, nullptr, "", 0), 0);
  EXPECT_EQ(PeerReadAvailable(), std::string(4, '\0'));
  ASSERT_EQ(SendStr(&proto_, nullptr, nullptr, 5), 0);  // a string without text
  EXPECT_EQ(PeerReadAvailable(), std::string(4, '\0'));
  ASSERT_EQ(SendFloat(&proto_, nullptr, 1.0), 0);
  // 1.0 is 0x3FF0000000000000, lowest byte first, so these literals hold only on a little-endian
  // host.
  EXPECT_EQ(PeerReadAvailable(), std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8));
  const double xyz[3] = {1.0, 2.0, 3.0};
  ASSERT_EQ(SendPoint(&proto_, nullptr, xyz), 0);
  EXPECT_EQ(PeerReadAvailable(), std::string(reinterpret_cast<const char*>(xyz), 24));
}

TEST_F(WireTest, ReceiveIntSignExtends) {
  PeerWrite(std::string("\xFE\xFF\xFF\xFF\x01\x00\x00\x00", 8));
  int64_t v = 0;
  ASSERT_EQ(ReceiveInt(&proto_, nullptr, &v, "V_Socket"), 0);
  EXPECT_EQ(v, -2);
  ASSERT_EQ(ReceiveInt(&proto_, nullptr, &v, "V_Socket"), 0);
  EXPECT_EQ(v, 1);
}

TEST_F(WireTest, ReceiveStrReadsTextAndEmpty) {
  // The literal is split because "\x00abc" would read a, b and c as more hex digits. The explicit
  // length, 4 + 3 + 4, keeps the zero bytes.
  PeerWrite(std::string("\x03\x00\x00\x00" "abc" "\x00\x00\x00\x00", 11));
  char* text = nullptr;
  uint64_t n = 99;
  ASSERT_EQ(ReceiveStr(&proto_, nullptr, &text, &n, "V_Socket"), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(text, "abc");
  ASSERT_EQ(ReceiveStr(&proto_, nullptr, &text, &n, "V_Socket"), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_STREQ(text, "");
  VnFree(text);
}

TEST_F(WireTest, ReceiveFloatReadsEightBytes) {
  const double x = -2.5;
  PeerWrite(std::string(reinterpret_cast<const char*>(&x), 8));
  double y = 0;
  ASSERT_EQ(ReceiveFloat(&proto_, nullptr, &y), 0);
  EXPECT_EQ(y, -2.5);
}

TEST_F(WireTest, StringLimitIsSixtyFourMiB) {
  // At the limit the prefix is taken and the text read begins; the peer's
  // close then ends it without a protocol error.
  PeerWrite(std::string("\x00\x00\x00\x04", 4));
  PeerClose();
  char* text = nullptr;
  uint64_t n = 0;
  const std::string err = Capture(2, [&] { EXPECT_EQ(ReceiveStr(&proto_, nullptr, &text, &n, "V_Socket"), -1); });
  // The length is stored before the text is read, so after a failure it does not tell how much
  // text arrived.
  EXPECT_EQ(n, 0x4000000u);
  EXPECT_EQ(err.find("protocol error"), std::string::npos) << err;
  VnFree(text);
}

TEST_F(WireTest, StringOverLimitDropsTheConnection) {
  // These bytes are 0x04000001, one over the limit. No text follows and the peer stays open, so
  // the prefix alone must cause the refusal.
  PeerWrite(std::string("\x01\x00\x00\x04", 4));
  char* text = nullptr;
  uint64_t n = 7;
  const std::string err = Capture(2, [&] { EXPECT_EQ(ReceiveStr(&proto_, nullptr, &text, &n, "V_Server"), -1); });
  EXPECT_EQ(err,
            "V_Server_ReceiveStr: protocol error, length 67108865 (4 prefix bytes, limit 67108864): connection "
            "closed\n");
  EXPECT_EQ(proto_.bSocketClosed, 1u);
  EXPECT_EQ(text, nullptr);
  // A refused length is not stored, unlike one at the limit.
  EXPECT_EQ(n, 7u);
}

TEST_F(WireTest, PlainPeerClosingInsideAnIntIsNoProtocolError) {
  PeerWrite(std::string("\x01\x02", 2));
  PeerClose();
  int64_t v = 42;
  const std::string err = Capture(2, [&] { EXPECT_EQ(ReceiveInt(&proto_, nullptr, &v, "V_Socket"), -1); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(v, 42);
  EXPECT_EQ(proto_.bSocketClosed, 1u);
}

TEST_F(WireTest, NoWaitShortIntIsAProtocolError) {
  // Without this the read could wait for the fourth byte, as the peer stays open.
  OwnNonBlocking();
  proto_.mode = 1;
  proto_.noWaitMode = 1;
  PeerWrite(std::string("\x01\x02\x03", 3));
  int64_t v = 42;
  const std::string err = Capture(2, [&] { EXPECT_EQ(ReceiveInt(&proto_, nullptr, &v, "V_Socket"), -1); });
  EXPECT_EQ(err, "V_Socket_ReceiveInt: protocol error, 3 of 4 bytes: connection closed\n");
  EXPECT_EQ(v, 42);
  EXPECT_EQ(proto_.bSocketClosed, 1u);
}

}  // namespace
}  // namespace zav_test
