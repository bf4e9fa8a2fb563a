// A server event loop serving TLS: the built-in accept task completes the
// handshake on the loop's thread before the accept hook runs, the data
// hook reads and writes through the record's session, and a plain client
// is given up without reaching the hooks.
#include <fcntl.h>
#include <sys/time.h>

#include <cstring>

#include "net/detail/server_internal.h"
#include "platform/thread_context.h"
#include "tests/fd_capture.h"
#include "tests/net/server_fixture.h"
#include "tests/net/tls_fixture.h"

namespace {

using namespace zav::net;

int g_note_fd = -1;
TN_SOCKET* g_accepted = nullptr;

void Note(char c) { ASSERT_EQ(write(g_note_fd, &c, 1), 1); }

// The read end of a pipe the accept hook waits on when a test sets it, so
// that what the client sends meanwhile reaches the loop as one event.
int g_hold_fd = -1;

int64_t OnAcceptHook(TN_SOCKET* s) {
  g_accepted = s;
  Note(s->ssl != nullptr ? 'a' : '?');
  if (g_hold_fd >= 0) {
    char go = 0;
    EXPECT_EQ(read(g_hold_fd, &go, 1), 1);
  }
  return 0;
}

// Set by a test: the data hook closes the connection, as a script's Close
// does, once it has answered.
bool g_close_after_answer = false;

// Echoes what arrived, in upper case.
int64_t OnDataHook(TN_SOCKET* s, uint64_t) {
  char buf[64];
  int64_t n = sizeof buf;
  if (AReceive(s->proto, s, buf, &n) == 0 && n > 0) {
    for (int64_t i = 0; i < n; ++i) buf[i] = static_cast<char>(buf[i] >= 'a' && buf[i] <= 'z' ? buf[i] - 32 : buf[i]);
    (void)WriteLL(s->proto, s, buf, &n);
    if (g_close_after_answer) (void)s->proto->methods->CloseSocket(s->proto, s);
    Note('d');
  }
  return 0;
}

int64_t OnCloseHook(TN_SOCKET*, uint64_t) {
  Note('c');
  return 0;
}

class TlsLoopTest : public zav_test::LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    REQUIRE_TLS_FILES();
    listen_watch_count = 0;
    std::memset(listen_watch, 0, sizeof listen_watch);
    g_note_fd = notes_[1];
    g_accepted = nullptr;
    g_close_after_answer = false;
    proto_.acceptCallback = reinterpret_cast<uint64_t>(&OnAcceptHook);
    proto_.eventCallback = reinterpret_cast<uint64_t>(&OnDataHook);
    proto_.closeCallback = reinterpret_cast<uint64_t>(&OnCloseHook);
    record_ = reinterpret_cast<VServerRecord*>(VServerConstruct());
    ASSERT_NE(record_, nullptr);
    record_->ip_proto = &proto_;
    proto_.owner = record_;
    object_[2] = reinterpret_cast<uint64_t>(record_);
    Call(V_Server_SSL_Init);
    ASSERT_EQ(proto_.useSsl, 1);
    const std::string chain = zav_test::TlsFiles::Get().Path("server_chain.pem");
    const std::string key = zav_test::TlsFiles::Get().Path("server.key");
    uint64_t chain_var[2] = {chain.size(), reinterpret_cast<uint64_t>(chain.data())};
    uint64_t key_var[2] = {key.size(), reinterpret_cast<uint64_t>(key.data())};
    ASSERT_EQ(Call(V_Server_SSL_LoadCertChain, chain_var, key_var), 1);
    proto_.sslCtx = reinterpret_cast<void*>(record_->ssl_ctx);
  }
  void TearDown() override {
    LoopTest::TearDown();
    VnFree(record_);
  }
  int64_t Call(void (*method)(uint64_t*, uint64_t, void*), void* a = nullptr, void* b = nullptr) {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    block[4] = reinterpret_cast<uint64_t>(a);
    block[5] = reinterpret_cast<uint64_t>(b);
    method(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  }

  VServerRecord* record_ = nullptr;
  uint64_t object_[4] = {};
  zav::ThreadContext tc_{};
};

TEST_F(TlsLoopTest, TheLoopHandshakesThenServesThroughTheSession) {
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    const int c = Connect();
    void* ctx = Ssl_SSL_CTX_new(Ssl_TLS_client_method());
    (void)Ssl_SSL_CTX_load_verify_locations(ctx, zav_test::TlsFiles::Get().Path("ca.pem").c_str(), nullptr);
    Ssl_SSL_CTX_set_verify(ctx, 1, nullptr);
    void* ssl = Ssl_SSL_new(ctx);
    (void)Ssl_SSL_set1_host(ssl, "localhost");
    (void)Ssl_SSL_set_tlsext_host_name(ssl, "localhost");
    (void)Ssl_SSL_set_fd(ssl, c);
    EXPECT_EQ(Ssl_SSL_connect(ssl), 1);
    EXPECT_EQ(NextNote(), 'a');  // the hook sees a record whose handshake is done
    EXPECT_EQ(Ssl_SSL_write(ssl, "hello", 5), 5);
    EXPECT_EQ(NextNote(), 'd');
    char buf[8] = {};
    EXPECT_EQ(Ssl_SSL_read(ssl, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "HELLO");
    Ssl_SSL_free(ssl);
    Ssl_SSL_CTX_free(ctx);
    close(c);
    StopLoop();
  });
}

// A TLS client that sends its request and shuts its writing side down
// while the loop is busy (the accept hook holds it) still gets the request
// read through the session and answered before the hang-up.
TEST_F(TlsLoopTest, DataBeforeAHalfCloseIsServedThroughTheSession) {
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  g_hold_fd = hold[0];
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    const int c = Connect();
    void* ctx = Ssl_SSL_CTX_new(Ssl_TLS_client_method());
    (void)Ssl_SSL_CTX_load_verify_locations(ctx, zav_test::TlsFiles::Get().Path("ca.pem").c_str(), nullptr);
    Ssl_SSL_CTX_set_verify(ctx, 1, nullptr);
    void* ssl = Ssl_SSL_new(ctx);
    (void)Ssl_SSL_set1_host(ssl, "localhost");
    (void)Ssl_SSL_set_tlsext_host_name(ssl, "localhost");
    (void)Ssl_SSL_set_fd(ssl, c);
    EXPECT_EQ(Ssl_SSL_connect(ssl), 1);
    EXPECT_EQ(NextNote(), 'a');
    EXPECT_EQ(Ssl_SSL_write(ssl, "hello", 5), 5);
    ASSERT_EQ(shutdown(c, SHUT_WR), 0);
    ASSERT_EQ(write(hold[1], "g", 1), 1);  // the hook returns: the loop meets data and shutdown at once
    EXPECT_EQ(NextNote(), 'd');
    // A bound for the failing case only, where the answer never comes: far
    // beyond any delay of a loaded machine, within the test's own limit.
    timeval bound{120, 0};
    ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    char buf[8] = {};
    EXPECT_EQ(Ssl_SSL_read(ssl, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "HELLO");
    Ssl_SSL_free(ssl);
    Ssl_SSL_CTX_free(ctx);
    close(c);
    StopLoop();
  });
  g_hold_fd = -1;
  close(hold[0]);
  close(hold[1]);
}

// The server's close of a TLS connection ends the session first: the
// client reads the answer, then a clean end of the session (close_notify),
// not a bare end of the stream. Both ways the descriptor is closed: by the
// lost-connection step (threads serving their connections) and by the
// record's release (a script-driven event loop).
TEST_F(TlsLoopTest, TheServersCloseEndsTheSessionCleanly) {
  constexpr int64_t kZeroReturn = 6;  // the peer ended the session
  g_close_after_answer = true;
  for (const uint64_t use_epoll : {uint64_t{0}, uint64_t{1}}) {
    SCOPED_TRACE(use_epoll);
    record_->use_epoll = use_epoll;
    (void)zav_test::Capture(2, [&] {
      StartLoop();
      const int c = Connect();
      // A bound for the failing case only, where the end never comes: far
      // beyond any delay of a loaded machine, within the test's own limit.
      timeval bound{120, 0};
      ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
      void* ctx = Ssl_SSL_CTX_new(Ssl_TLS_client_method());
      (void)Ssl_SSL_CTX_load_verify_locations(ctx, zav_test::TlsFiles::Get().Path("ca.pem").c_str(), nullptr);
      Ssl_SSL_CTX_set_verify(ctx, 1, nullptr);
      void* ssl = Ssl_SSL_new(ctx);
      (void)Ssl_SSL_set1_host(ssl, "localhost");
      (void)Ssl_SSL_set_tlsext_host_name(ssl, "localhost");
      (void)Ssl_SSL_set_fd(ssl, c);
      EXPECT_EQ(Ssl_SSL_connect(ssl), 1);
      EXPECT_EQ(NextNote(), 'a');
      EXPECT_EQ(Ssl_SSL_write(ssl, "hello", 5), 5);
      EXPECT_EQ(NextNote(), 'd');
      char buf[8] = {};
      EXPECT_EQ(Ssl_SSL_read(ssl, buf, 5), 5);
      EXPECT_EQ(std::string(buf, 5), "HELLO");
      Ssl_ERR_clear_error();
      const int64_t end = Ssl_SSL_read(ssl, buf, sizeof buf);
      EXPECT_EQ(end, 0);
      EXPECT_EQ(Ssl_SSL_get_error(ssl, end), kZeroReturn);
      Ssl_ERR_clear_error();
      Ssl_SSL_free(ssl);
      Ssl_SSL_CTX_free(ctx);
      close(c);
      StopLoop();
    });
  }
}

TEST_F(TlsLoopTest, APlainClientNeverReachesTheHooks) {
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    const int c = Connect();
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(c, request, sizeof request - 1), static_cast<ssize_t>(sizeof request - 1));
    // The server gives the connection up: the client reads its end (or a
    // reset, as the request was left unread).
    char buf[256];
    ssize_t n;
    while ((n = read(c, buf, sizeof buf)) > 0) {
    }
    EXPECT_LE(n, 0);
    close(c);
    StopLoop();
  });
  EXPECT_EQ(g_accepted, nullptr);
}

}  // namespace
