// The blocking write, the single non-blocking attempt and the stale-call
// refusals.
#include <fcntl.h>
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

}  // namespace
}  // namespace zav_test
