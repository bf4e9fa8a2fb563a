// A server event loop serving TLS: the built-in accept task completes the
// handshake on the loop's thread before the accept hook runs, the data
// hook reads and writes through the record's session, and a plain client
// is given up without reaching the hooks.
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>

#include <cstring>
#include <string>
#include <thread>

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

// Reads at most most bytes (up to 64) and echoes them in upper case;
// whether any came.
bool EchoUpper(TN_SOCKET* s, int64_t most) {
  char buf[64];
  int64_t n = most;
  if (AReceive(s->proto, s, buf, &n) != 0 || n <= 0) return false;
  for (int64_t i = 0; i < n; ++i) buf[i] = static_cast<char>(buf[i] >= 'a' && buf[i] <= 'z' ? buf[i] - 32 : buf[i]);
  (void)WriteLL(s->proto, s, buf, &n);
  return true;
}

int64_t OnDataHook(TN_SOCKET* s, uint64_t) {
  if (EchoUpper(s, 64)) {
    if (g_close_after_answer) (void)s->proto->methods->CloseSocket(s->proto, s);
    Note('d');
  }
  return 0;
}

// Three bytes a call, as a handler that reads one fixed-size request does.
int64_t OnDataThreeAtATime(TN_SOCKET* s, uint64_t) {
  if (EchoUpper(s, 3)) Note('d');
  return 0;
}

int64_t OnCloseHook(TN_SOCKET*, uint64_t) {
  Note('c');
  return 0;
}

// Echoes as the data hook does, then waits for more, as a handler that
// serves until its client goes: the wait meets the client's end.
int64_t OnDataEchoesThenReadsOn(TN_SOCKET* s, uint64_t) {
  if (!EchoUpper(s, 64)) return 0;
  Note('d');
  char buf[64];
  int64_t n = sizeof buf;
  (void)RecvHL(s->proto, s, buf, &n);
  return 0;
}

// Answers "big" with a megabyte through a small send buffer, noting 'w'
// when all of it went out and 'f' when the send failed; anything else is
// echoed in upper case as the data hook does.
int64_t OnDataAnswersBig(TN_SOCKET* s, uint64_t) {
  char buf[64];
  int64_t n = sizeof buf;
  if (AReceive(s->proto, s, buf, &n) != 0 || n <= 0) return 0;
  if (std::string(buf, static_cast<size_t>(n)) != "big") {
    for (int64_t i = 0; i < n; ++i) buf[i] = static_cast<char>(buf[i] >= 'a' && buf[i] <= 'z' ? buf[i] - 32 : buf[i]);
    (void)WriteLL(s->proto, s, buf, &n);
    Note('d');
    return 0;
  }
  const int small = 4096;
  (void)setsockopt(static_cast<int>(s->fd), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string reply(1 << 20, 'x');
  int64_t size = static_cast<int64_t>(reply.size());
  Note(WriteLL(s->proto, s, reply.data(), &size) == 0 ? 'w' : 'f');
  return 0;
}

// A client's session over the connected socket c, verified against the
// test CA as "localhost", its handshake made; the caller frees the session
// and its context (*ctx).
void* ClientHandshake(int c, void** ctx) {
  *ctx = Ssl_SSL_CTX_new(Ssl_TLS_client_method());
  (void)Ssl_SSL_CTX_load_verify_locations(*ctx, zav_test::TlsFiles::Get().Path("ca.pem").c_str(), nullptr);
  Ssl_SSL_CTX_set_verify(*ctx, 1, nullptr);
  void* ssl = Ssl_SSL_new(*ctx);
  (void)Ssl_SSL_set1_host(ssl, "localhost");
  (void)Ssl_SSL_set_tlsext_host_name(ssl, "localhost");
  (void)Ssl_SSL_set_fd(ssl, c);
  EXPECT_EQ(Ssl_SSL_connect(ssl), 1);
  return ssl;
}

// A bound on the reads of socket c for the failing case only, where the
// end never comes: far beyond any delay of a loaded machine, within the
// test's own limit.
void BoundReads(int c) {
  timeval bound{120, 0};
  ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
}

// The echoed answer to "hello", then a clean end of the session
// (close_notify), not a bare end of the stream.
void ExpectAnswerThenCleanEnd(void* ssl) {
  constexpr int64_t kZeroReturn = 6;  // the peer ended the session
  char buf[8] = {};
  EXPECT_EQ(Ssl_SSL_read(ssl, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "HELLO");
  Ssl_ERR_clear_error();
  const int64_t end = Ssl_SSL_read(ssl, buf, sizeof buf);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(Ssl_SSL_get_error(ssl, end), kZeroReturn);
  Ssl_ERR_clear_error();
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

  // A TLS client of the running loop, its handshake made and seen by the
  // accept hook; with bound_reads its reads are bounded from the handshake
  // on (BoundReads).
  struct Client {
    int c;
    void* ctx;
    void* ssl;
  };
  Client OpenClient(bool bound_reads = false) {
    Client k{Connect(), nullptr, nullptr};
    if (bound_reads) BoundReads(k.c);
    k.ssl = ClientHandshake(k.c, &k.ctx);
    EXPECT_EQ(NextNote(), 'a');
    return k;
  }
  static void CloseClient(const Client& k) {
    Ssl_SSL_free(k.ssl);
    Ssl_SSL_CTX_free(k.ctx);
    close(k.c);
  }

  // A test that sets it runs the loop as a server's loop, which closes a
  // connection with no receiving object itself when it hangs up.
  void BeforeRun() override {
    if (as_server_loop_) loop_->v_server = record_;
  }

  VServerRecord* record_ = nullptr;
  uint64_t object_[4] = {};
  zav::ThreadContext tc_{};
  bool as_server_loop_ = false;
};

TEST_F(TlsLoopTest, TheLoopHandshakesThenServesThroughTheSession) {
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    const Client k = OpenClient();  // the hook sees a record whose handshake is done
    EXPECT_EQ(Ssl_SSL_write(k.ssl, "hello", 5), 5);
    EXPECT_EQ(NextNote(), 'd');
    char buf[8] = {};
    EXPECT_EQ(Ssl_SSL_read(k.ssl, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "HELLO");
    CloseClient(k);
    StopLoop();
  });
}

// Three requests in one TLS record: the first read takes the whole record
// off the socket into the session, so the two after it are handed over
// from the session, with no further event from the descriptor.
TEST_F(TlsLoopTest, RequestsThatCameInOneRecordAreEachServed) {
  proto_.eventCallback = reinterpret_cast<uint64_t>(&OnDataThreeAtATime);
  (void)zav_test::Capture(2, [&] {
    StartLoop();
    const Client k = OpenClient();
    EXPECT_EQ(Ssl_SSL_write(k.ssl, "onetwosix", 9), 9);
    // A bound for the failing case only, where the later answers never
    // come: far beyond any delay of a loaded machine.
    timeval bound{120, 0};
    ASSERT_EQ(setsockopt(k.c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    std::string answers;
    char buf[16];
    while (answers.size() < 9) {
      const int64_t got = Ssl_SSL_read(k.ssl, buf, sizeof buf);
      if (got <= 0) break;
      answers.append(buf, static_cast<size_t>(got));
    }
    EXPECT_EQ(answers, "ONETWOSIX");
    CloseClient(k);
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
    const Client k = OpenClient();
    EXPECT_EQ(Ssl_SSL_write(k.ssl, "hello", 5), 5);
    ASSERT_EQ(shutdown(k.c, SHUT_WR), 0);
    ASSERT_EQ(write(hold[1], "g", 1), 1);  // the hook returns: the loop meets data and shutdown at once
    EXPECT_EQ(NextNote(), 'd');
    BoundReads(k.c);
    char buf[8] = {};
    EXPECT_EQ(Ssl_SSL_read(k.ssl, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "HELLO");
    CloseClient(k);
    StopLoop();
  });
  g_hold_fd = -1;
  close(hold[0]);
  close(hold[1]);
}

// A TLS client that sends a record its session cannot open, then more
// bytes: the read of the damaged record fails and the session reads no
// more, so the bytes after it stay unread. The connection is hung up and
// the close hook runs, whether the client then shuts its writing side down
// or stays, where the loop would otherwise hand the same unread bytes to
// the data hook at every wait: for ever after a half-close, and for as
// long as the client stays without one.
TEST_F(TlsLoopTest, ARecordTheSessionCannotReadEndsTheConnection) {
  for (const bool halfClose : {true, false}) {
    SCOPED_TRACE(halfClose ? "half-close" : "the client stays");
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    g_hold_fd = hold[0];
    (void)zav_test::Capture(2, [&] {
      StartLoop();
      const Client k = OpenClient();
      // Application data of 32 bytes that no key made, and a second record
      // behind it.
      std::string bytes = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'A');
      bytes += std::string("\x17\x03\x03\x00\x15", 5) + std::string(21, 'B');
      ASSERT_EQ(write(k.c, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      if (halfClose) {
        ASSERT_EQ(shutdown(k.c, SHUT_WR), 0);
      }
      ASSERT_EQ(write(hold[1], "g", 1), 1);  // the loop meets the bytes (and the shutdown) at once
      // A bound for the failing case only, where no hang-up comes: far
      // beyond any delay of a loaded machine, within the test's own limit.
      pollfd note{notes_[0], POLLIN, 0};
      ASSERT_EQ(poll(&note, 1, 120000), 1) << "no hang-up reached the close hook";
      EXPECT_EQ(NextNote(), 'c');
      CloseClient(k);
      StopLoop();
    });
    g_hold_fd = -1;
    close(hold[0]);
    close(hold[1]);
  }
}

// The server's close of a TLS connection ends the session first: the
// client reads the answer, then a clean end of the session (close_notify),
// not a bare end of the stream. Both ways the descriptor is closed: by the
// lost-connection step (threads serving their connections) and by the
// record's release (a script-driven event loop).
TEST_F(TlsLoopTest, TheServersCloseEndsTheSessionCleanly) {
  g_close_after_answer = true;
  for (const uint64_t use_epoll : {uint64_t{0}, uint64_t{1}}) {
    SCOPED_TRACE(use_epoll);
    record_->use_epoll = use_epoll;
    (void)zav_test::Capture(2, [&] {
      StartLoop();
      const Client k = OpenClient(true);
      EXPECT_EQ(Ssl_SSL_write(k.ssl, "hello", 5), 5);
      EXPECT_EQ(NextNote(), 'd');
      ExpectAnswerThenCleanEnd(k.ssl);
      CloseClient(k);
      StopLoop();
    });
  }
}

// A client that sends its request and then ends its sending side, with
// close_notify or by shutting its socket's writing side down, and reads
// on: it gets the answer, then the end of the session (close_notify), not
// a wait for ever nor an alert, whether the handler's next read met the
// end or the loop found it.
TEST_F(TlsLoopTest, AClientThatEndsItsSideGetsTheAnswerThenTheEndOfTheSession) {
  as_server_loop_ = true;
  struct Case {
    const char* name;
    bool close_notify;  // else the socket's writing side is shut down
    int64_t (*hook)(TN_SOCKET*, uint64_t);
  };
  const Case cases[] = {
      {"close_notify, answered once", true, &OnDataHook},
      {"close_notify, the handler reads on", true, &OnDataEchoesThenReadsOn},
      {"shut down, answered once", false, &OnDataHook},
      {"shut down, the handler reads on", false, &OnDataEchoesThenReadsOn},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    proto_.eventCallback = reinterpret_cast<uint64_t>(k.hook);
    (void)zav_test::Capture(2, [&] {
      StartLoop();
      const Client client = OpenClient(true);
      EXPECT_EQ(Ssl_SSL_write(client.ssl, "hello", 5), 5);
      if (k.close_notify) {
        EXPECT_EQ(Ssl_SSL_shutdown(client.ssl), 0);  // sent; the server's is yet to come
      } else {
        ASSERT_EQ(shutdown(client.c, SHUT_WR), 0);
      }
      EXPECT_EQ(NextNote(), 'd');
      ExpectAnswerThenCleanEnd(client.ssl);
      CloseClient(client);
      StopLoop();
    });
  }
}

// A server's loop closes a connection that hangs up with no object to
// receive the event itself (the client went away after its handshake, with
// or without a request served). The session goes with it: the released
// record waits in the pool until it is handed out again, and a session
// left on it would keep its buffers that long, for good on a record that
// no later burst of connections reaches.
TEST_F(TlsLoopTest, AHangUpTheServersLoopClosesItselfFreesTheSession) {
  as_server_loop_ = true;
  for (const bool request : {false, true}) {
    SCOPED_TRACE(request ? "after a request" : "right after the handshake");
    (void)zav_test::Capture(2, [&] {
      StartLoop();
      const Client k = OpenClient();
      TN_SOCKET* const s = g_accepted;
      ASSERT_NE(s, nullptr);
      ASSERT_NE(__atomic_load_n(&s->ssl, __ATOMIC_ACQUIRE), nullptr);
      if (request) {
        EXPECT_EQ(Ssl_SSL_write(k.ssl, "hello", 5), 5);
        EXPECT_EQ(NextNote(), 'd');
        char buf[8] = {};
        EXPECT_EQ(Ssl_SSL_read(k.ssl, buf, 5), 5);
      }
      CloseClient(k);
      // The loop's close takes the descriptor; the wait ends on it and on
      // nothing else, so no load can cut it short (a loop that never
      // closes is ended by the test's own time limit).
      while (__atomic_load_n(&s->fd, __ATOMIC_ACQUIRE) != 0) usleep(1000);
      StopLoop();  // the loop has done all it does with the record
      EXPECT_EQ(s->fd, 0);
      EXPECT_NE(s->released, 0u);
      EXPECT_EQ(s->ssl, nullptr) << "the closed connection kept its TLS session";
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

// A TLS client that asks for a large answer and never reads it: the send
// waits for room only up to the stall bound, then fails and the
// connection is lost, and the loop goes on to serve the next client.
TEST_F(TlsLoopTest, ASendToAPeerThatNeverReadsEndsAndTheLoopServesOn) {
  const int32_t bound = g_VnSendStallMs;
  proto_.eventCallback = reinterpret_cast<uint64_t>(&OnDataAnswersBig);
  record_->use_epoll = 1;
  const std::string err = zav_test::Capture(2, [&] {
    StartLoop();
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ASSERT_EQ(setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    void* ctx = Ssl_SSL_CTX_new(Ssl_TLS_client_method());
    Ssl_SSL_CTX_set_verify(ctx, 0, nullptr);
    void* quiet = Ssl_SSL_new(ctx);
    (void)Ssl_SSL_set_fd(quiet, silent);
    ASSERT_EQ(Ssl_SSL_connect(quiet), 1);
    ASSERT_EQ(NextNote(), 'a');
    TN_SOCKET* s = g_accepted;
    g_VnSendStallMs = 200;  // nobody reads from here on
    ASSERT_EQ(Ssl_SSL_write(quiet, "big", 3), 3);
    EXPECT_EQ(NextNote(), 'f');
    EXPECT_EQ(s->closed, 1u);
    EXPECT_EQ(s->bSpin, 0u);
    g_VnSendStallMs = bound;
    // The next client is served: its handshake and its answer both need the
    // loop. A bound for the failing case only, far beyond any delay of a
    // loaded machine.
    const int c = Connect();
    timeval limit{120, 0};
    ASSERT_EQ(setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    void* ssl = Ssl_SSL_new(ctx);
    (void)Ssl_SSL_set_fd(ssl, c);
    EXPECT_EQ(Ssl_SSL_connect(ssl), 1);
    EXPECT_EQ(NextNote(), 'a');
    EXPECT_EQ(Ssl_SSL_write(ssl, "hello", 5), 5);
    EXPECT_EQ(NextNote(), 'd');
    char buf[8] = {};
    EXPECT_EQ(Ssl_SSL_read(ssl, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "HELLO");
    Ssl_ERR_clear_error();
    Ssl_SSL_free(ssl);
    Ssl_SSL_free(quiet);
    Ssl_SSL_CTX_free(ctx);
    close(c);
    close(silent);
    StopLoop();
  });
  g_VnSendStallMs = bound;
  EXPECT_NE(err.find("IpProto::WriteLL->OnLostConnection: the peer took nothing for 200 ms"), std::string::npos)
      << err;
}

// The same send on a connection's own thread, whose descriptor blocks: the
// write does not block inside the library under the record's lock, gives
// up at the bound as well, and leaves the descriptor's mode as it was. One
// row per descriptor mode.
TEST_F(TlsLoopTest, ASendThatFindsNoRoomGivesUpAtTheBoundInEitherDescriptorMode) {
  const int32_t bound = g_VnSendStallMs;
  record_->use_epoll = 1;  // the lost connection leaves the descriptor to the test
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    void* server = Ssl_SSL_new(record_->ssl_ctx);
    (void)Ssl_SSL_set_fd(server, sv[0]);
    void* ctx = Ssl_SSL_CTX_new(Ssl_TLS_client_method());
    Ssl_SSL_CTX_set_verify(ctx, 0, nullptr);
    void* client = Ssl_SSL_new(ctx);
    (void)Ssl_SSL_set_fd(client, sv[1]);
    int64_t accepted = 0;
    std::thread handshake([&] { accepted = Ssl_SSL_accept(server); });
    EXPECT_EQ(Ssl_SSL_connect(client), 1);
    handshake.join();
    ASSERT_EQ(accepted, 1);
    const int small = 4096;
    ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const int flags = fcntl(sv[0], F_GETFL);
    if (!blocking) {
      ASSERT_EQ(fcntl(sv[0], F_SETFL, flags | O_NONBLOCK), 0);
    }
    const int mode = fcntl(sv[0], F_GETFL);
    TN_SOCKET* s = NewSocketRecord();
    s->fd = sv[0];
    s->ssl = server;
    s->proto = &proto_;
    std::string reply(1 << 20, 'y');
    int64_t n = static_cast<int64_t>(reply.size());
    g_VnSendStallMs = 200;
    const std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(WriteLL(&proto_, s, reply.data(), &n), -1); });
    g_VnSendStallMs = bound;
    EXPECT_NE(err.find("IpProto::WriteLL->OnLostConnection: the peer took nothing for 200 ms"), std::string::npos)
        << err;
    EXPECT_EQ(s->closed, 1u);
    EXPECT_EQ(s->bSpin, 0u);
    EXPECT_EQ(fcntl(sv[0], F_GETFL), mode);
    // The session is spent: its close writes no end of session after the
    // record that did not go out whole.
    EXPECT_EQ(s->sslError, 5);
    Ssl_ERR_clear_error();
    Ssl_SSL_free(client);
    Ssl_SSL_CTX_free(ctx);
    Ssl_SSL_free(server);
    VnFree(s);
    close(sv[0]);
    close(sv[1]);
  }
}

}  // namespace
