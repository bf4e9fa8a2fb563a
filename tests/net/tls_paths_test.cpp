// The TLS branches of the reads and writes, on connections of the real
// library that have no role and so fail every transfer with the library's
// error code 1.
#include <cerrno>

#include "crypto/crypto.h"
#include "tests/net/net_fixture.h"

using namespace zav::net;

namespace zav_test {
namespace {

class TlsPathTest : public PairTest {
 protected:
  void SetUp() override {
    PairTest::SetUp();
    ASSERT_EQ(Ssl_SSL_library_init(), 1);
    ctx_ = Ssl_SSL_CTX_new(Ssl_SSLv23_client_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = Ssl_SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    proto_.useSsl = 1;
  }
  void TearDown() override {
    Ssl_ERR_clear_error();
    Ssl_SSL_free(ssl_);
    Ssl_SSL_CTX_free(ctx_);
    PairTest::TearDown();
  }
  void* ctx_ = nullptr;
  void* ssl_ = nullptr;
};

TEST_F(TlsPathTest, RecordReadFailureClosesTheRecord) {
  TN_SOCKET* s = NewSocketRecord();
  s->fd = fds_[0];
  s->ssl = ssl_;
  char buf[8];
  (void)Capture(2, [&] { EXPECT_EQ(Recv(&proto_, s, buf, sizeof buf, 0), -5); });
  EXPECT_EQ(proto_.sslError, 1);
  EXPECT_EQ(s->closed, 1u);
  EXPECT_EQ(s->bSpin, 0u);  // released on the way out
  VnFree(s);
}

TEST_F(TlsPathTest, OwnHandleAReceivePrintsTheErrorLine) {
  proto_.ssl = ssl_;
  char buf[8];
  int64_t n = 8;
  const std::string err = Capture(2, [&] { EXPECT_EQ(AReceive(&proto_, nullptr, buf, &n), -1); });
  EXPECT_NE(err.find("(0) 0 0 ssl_error: 1 errno: "), std::string::npos) << err;
  EXPECT_EQ(proto_.bSpin, 0u);
}

TEST_F(TlsPathTest, RecordWriteFailureIsALostConnection) {
  TN_SOCKET* s = NewSocketRecord();
  s->fd = fds_[0];
  s->ssl = ssl_;
  int64_t n = 3;
  errno = 0;  // no would-block left over from an earlier call
  const std::string err = Capture(2, [&] { EXPECT_EQ(AWrite(&proto_, s, "abc", &n), -2); });
  EXPECT_NE(err.find("IpProto::AWrite->OnLostConnection: 1 "), std::string::npos) << err;
  EXPECT_EQ(s->closed, 1u);
  EXPECT_EQ(PeerReadAvailable(), "");
  VnFree(s);
}

}  // namespace
}  // namespace zav_test
