// The TLS branches of the reads and writes, on connections of the real
// library that have no role and so fail every transfer with the library's
// error code 1.
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include "crypto/crypto.h"
#include "tests/net/net_fixture.h"
#include "tests/net/tls_fixture.h"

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

// ---- The connections' socket stream (SslSetSocket) ---------------------------

std::atomic<int> g_PipeSignals{0};
void CountPipeSignal(int) { g_PipeSignals.fetch_add(1); }

// A SIGPIPE that reaches the test program is counted instead of ending it
// or being ignored: a write that raises one is seen.
class TlsSocketStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Ssl_SSL_library_init(), 1);
    struct sigaction count {};
    count.sa_handler = CountPipeSignal;
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &count, &old_), 0);
    g_PipeSignals.store(0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  }
  void TearDown() override {
    Ssl_ERR_clear_error();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    (void)sigaction(SIGPIPE, &old_, nullptr);
  }
  int fds_[2] = {-1, -1};
  struct sigaction old_ {};
};

// The client's first handshake write goes to a peer that has closed: the
// handshake fails with the system's EPIPE and no signal is raised. (The
// library's own socket stream writes with write(2), which raises one.)
TEST_F(TlsSocketStream, AWriteToAPeerThatHasGoneFailsWithoutASignal) {
  void* ctx = Ssl_SSL_CTX_new(Ssl_TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  void* ssl = Ssl_SSL_new(ctx);
  ASSERT_EQ(SslSetSocket(ssl, fds_[0]), 1);
  EXPECT_EQ(Ssl_SSL_get_fd(ssl), fds_[0]);  // the descriptor is found as with SSL_set_fd
  close(fds_[1]);
  fds_[1] = -1;
  errno = 0;
  const int64_t r = Ssl_SSL_connect(ssl);
  const int e = errno;
  EXPECT_EQ(r, -1);
  EXPECT_EQ(Ssl_SSL_get_error(ssl, r), 5);  // SSL_ERROR_SYSCALL
  EXPECT_EQ(e, EPIPE);
  EXPECT_EQ(g_PipeSignals.load(), 0);
  Ssl_SSL_free(ssl);
  EXPECT_EQ(fcntl(fds_[0], F_GETFD), 0);  // the connection leaves the descriptor open
  Ssl_SSL_CTX_free(ctx);
}

// Both ends of a handshake over non-blocking descriptors, driven in turn
// on this thread: the stream's reads and writes carry a whole session, and
// a write that finds the descriptor full asks to be retried (want-write)
// and goes on once the peer has read.
TEST_F(TlsSocketStream, ASessionRunsOverItAndAFullWriteAsksForARetry) {
  REQUIRE_TLS_FILES();
  const auto& files = TlsFiles::Get();
  for (int fd : fds_) ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  void* server_ctx = Ssl_SSL_CTX_new(Ssl_TLS_server_method());
  ASSERT_EQ(Ssl_SSL_CTX_use_certificate_chain_file(server_ctx, files.Path("server_chain.pem").c_str()), 1);
  ASSERT_EQ(Ssl_SSL_CTX_use_PrivateKey_file(server_ctx, files.Path("server.key").c_str(), 1), 1);
  void* client_ctx = Ssl_SSL_CTX_new(Ssl_TLS_client_method());
  void* server = Ssl_SSL_new(server_ctx);
  void* client = Ssl_SSL_new(client_ctx);
  ASSERT_EQ(SslSetSocket(server, fds_[0]), 1);
  ASSERT_EQ(SslSetSocket(client, fds_[1]), 1);
  int64_t accepted = 0, connected = 0;
  for (int round = 0; round < 100 && (accepted != 1 || connected != 1); ++round) {
    if (connected != 1) {
      connected = Ssl_SSL_connect(client);
      if (connected != 1) {
        ASSERT_EQ(Ssl_SSL_get_error(client, connected), 2);  // wants to read
      }
    }
    if (accepted != 1) {
      accepted = Ssl_SSL_accept(server);
      if (accepted != 1) {
        ASSERT_EQ(Ssl_SSL_get_error(server, accepted), 2);
      }
    }
  }
  ASSERT_EQ(connected, 1);
  ASSERT_EQ(accepted, 1);
  ASSERT_EQ(Ssl_SSL_write(client, "ping", 4), 4);
  char buf[16384];
  ASSERT_EQ(Ssl_SSL_read(server, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  // The server writes until the descriptor takes no more.
  const std::string block(4096, 'x');
  int64_t written = 0, r = 0;
  for (int i = 0; i < 100000; ++i) {
    r = Ssl_SSL_write(server, block.data(), static_cast<int64_t>(block.size()));
    if (r <= 0) break;
    written += r;
  }
  ASSERT_LE(r, 0);
  EXPECT_EQ(Ssl_SSL_get_error(server, r), 3);  // wants to write
  ASSERT_GT(written, 0);
  int64_t got = 0;
  for (int i = 0; i < 100000 && got < written + 4096; ++i) {
    const int64_t n = Ssl_SSL_read(client, buf, sizeof buf);
    if (n > 0) {
      got += n;
      continue;
    }
    ASSERT_EQ(Ssl_SSL_get_error(client, n), 2);
    // The retried write goes on (the same bytes, as the library asks).
    r = Ssl_SSL_write(server, block.data(), static_cast<int64_t>(block.size()));
    if (r <= 0) {
      ASSERT_EQ(Ssl_SSL_get_error(server, r), 3);
    }
  }
  EXPECT_EQ(got, written + 4096);
  EXPECT_EQ(g_PipeSignals.load(), 0);
  Ssl_SSL_free(client);
  Ssl_SSL_free(server);
  Ssl_SSL_CTX_free(client_ctx);
  Ssl_SSL_CTX_free(server_ctx);
}

}  // namespace
}  // namespace zav_test
