// V_Socket's client TLS against a loopback TLS server of the test whose
// chain leads to the test CA: verification by CA file, by host name and by
// IP address, the texts of the failures, and the opportunistic mode.
#include <malloc.h>
#include <signal.h>

#include <string>
#include <vector>

#include "net/detail/net_internal.h"
#include "net/detail/socket_internal.h"
#include "platform/thread_context.h"
#include "tests/fd_capture.h"
#include "tests/net/tls_fixture.h"

namespace zav_test {
namespace {

using namespace zav::net;

class ClientTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    REQUIRE_TLS_FILES();
    record_ = reinterpret_cast<VSocketNative*>(VSocketConstruct());
    ASSERT_NE(record_, nullptr);
    object_[2] = reinterpret_cast<uint64_t>(record_);
  }
  void TearDown() override {
    if (record_ == nullptr) return;
    IpProto* p = record_->connection;
    if (p->ssl != nullptr) Ssl_SSL_free(p->ssl);
    p->ssl = nullptr;
    p->useSsl = 0;
    (void)p->methods->CloseSocket(p, nullptr);
    TlsForgetSocket(record_);
    IpProtoDestroy(p);
    VnFree(p);
    VnFree(record_);
  }
  int64_t Call(VSocketMethod method, std::initializer_list<void*> args) {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    int i = 4;
    for (void* a : args) block[i++] = reinterpret_cast<uint64_t>(a);
    tc_.Result = 12345;
    method(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  }
  struct Str {
    explicit Str(std::string t) : text(std::move(t)) {
      var[0] = text.size();
      var[1] = reinterpret_cast<uint64_t>(text.data());
    }
    std::string text;
    uint64_t var[2];
  };
  static Str File(const std::string& name) { return Str(TlsFiles::Get().Path(name)); }

  // Connects to the server, starts TLS and runs the handshake to its end;
  // the last SSL_Connect result.
  int64_t Handshake(const OneShotTlsServer& server) {
    destination_ = std::make_unique<Str>("127.0.0.1:" + std::to_string(server.port()));
    int64_t r = -9;
    (void)Capture(2, [&] { r = Call(V_Socket_Connect, {destination_->var}); });
    if (r != 0) return -100;
    if (Call(V_Socket_SSL_Init, {}) == 0) return -101;
    do r = Call(V_Socket_SSL_Connect, {}); while (r == -2);
    return r;
  }
  std::string LastError() {
    uint64_t var[2] = {0, 0};
    const int64_t n = Call(V_Socket_SSL_GetError, {var});
    std::string text = var[1] != 0 ? std::string(reinterpret_cast<const char*>(var[1]), var[0]) : "";
    EXPECT_EQ(n, static_cast<int64_t>(text.size()));
    if (var[1] != 0) VnFree(reinterpret_cast<void*>(var[1]));
    return text;
  }

  VSocketNative* record_ = nullptr;
  uint64_t object_[4] = {};
  zav::ThreadContext tc_{};
  std::unique_ptr<Str> destination_;
};

TEST_F(ClientTlsTest, TheTestCaVerifiesTheIpAddress) {
  OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"));
  Str ca = File("ca.pem");
  ASSERT_EQ(Call(V_Socket_SSL_SetCaFile, {ca.var}), 1);
  EXPECT_EQ(Handshake(server), 0);
  EXPECT_EQ(record_->connection->useSsl, 1);
  EXPECT_EQ(LastError(), "");
  // The session carries the connection's reads and writes.
  IpProto* p = record_->connection;
  int64_t n = 4;
  EXPECT_EQ(p->methods->Write(p, nullptr, "ping", &n), 0);
  char buf[8] = {};
  n = 4;
  EXPECT_EQ(p->methods->Read(p, nullptr, buf, &n), 0);
  EXPECT_EQ(std::string(buf, 4), "pong");
}

// The connection's read waits in the system for the record; a signal that
// interrupts it is no failure: the read waits again for the answer.
TEST_F(ClientTlsTest, ASignalDuringABlockingReadIsWaitedThrough) {
  OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"),
                          OneShotTlsServer::End::kCloseNotify, true);
  Str ca = File("ca.pem");
  ASSERT_EQ(Call(V_Socket_SSL_SetCaFile, {ca.var}), 1);
  ASSERT_EQ(Handshake(server), 0);
  IpProto* p = record_->connection;
  int64_t n = 4;
  ASSERT_EQ(p->methods->Write(p, nullptr, "ping", &n), 0);
  char buf[8] = {};
  int64_t read = -9;
  InterruptBlockedRead(server, [&] {
    n = 4;
    read = p->methods->Read(p, nullptr, buf, &n);
  });
  EXPECT_EQ(read, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "pong");
}

// The server sends its leaf alone, so the chain ends at an issuer the
// client does not know.
TEST_F(ClientTlsTest, AnotherCaFailsWithTheUnknownCaText) {
  OneShotTlsServer server(TlsFiles::Get().Path("server.pem"), TlsFiles::Get().Path("server.key"));
  Str ca = File("other_ca.pem");
  ASSERT_EQ(Call(V_Socket_SSL_SetCaFile, {ca.var}), 1);
  EXPECT_EQ(Handshake(server), -3);
  EXPECT_EQ(LastError(), "certificate not trusted (unknown CA) (verify code 20)");
}

// A plain peer of the test that reads the client's first TLS record whole
// and then ends the connection: with its end of stream, or with a reset.
class HelloThenEnd {
 public:
  explicit HelloThenEnd(bool reset) {
    listen_fd_ = ListenLoopback(&port_);
    thread_ = std::thread([this, reset] {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      unsigned char head[5];
      if (ReadFull(fd, head, sizeof head)) {
        std::vector<unsigned char> body((head[3] << 8) | head[4]);
        (void)ReadFull(fd, body.data(), body.size());
      }
      if (reset) {
        const linger l{1, 0};
        (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      close(fd);
    });
  }
  ~HelloThenEnd() {
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
  }
  uint16_t port() const { return port_; }

 private:
  static bool ReadFull(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
      const ssize_t got = read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A peer that ends the connection in the handshake: the library names an
// end of stream itself, but a reset leaves it no error of its own (its
// text for none is "error:00000000:lib(0)::reason(0)"), and the system's
// is given instead.
TEST_F(ClientTlsTest, APeerThatEndsTheHandshakeIsNamedForHowItEnded) {
  const struct {
    bool reset;
    const char* text;
  } kEnds[] = {{false, "handshake failed: error:0A000126:SSL routines::unexpected eof while reading"},
               {true, "handshake failed: Connection reset by peer"}};
  for (const auto& end : kEnds) {
    HelloThenEnd peer(end.reset);
    Str destination("127.0.0.1:" + std::to_string(peer.port()));
    int64_t r = -9;
    (void)Capture(2, [&] { r = Call(V_Socket_Connect, {destination.var}); });
    ASSERT_EQ(r, 0);
    ASSERT_NE(Call(V_Socket_SSL_Init, {}), 0);
    do r = Call(V_Socket_SSL_Connect, {}); while (r == -2);
    EXPECT_EQ(r, -1) << end.text;
    EXPECT_EQ(LastError(), end.text);
  }
}

TEST_F(ClientTlsTest, AMissingCaFileIsTheOnlySourceTried) {
  OneShotTlsServer server(TlsFiles::Get().Path("server.pem"), TlsFiles::Get().Path("server.key"));
  Str ca = File("missing.pem");
  ASSERT_EQ(Call(V_Socket_SSL_SetCaFile, {ca.var}), 1);
  EXPECT_EQ(Handshake(server), -3);
  EXPECT_EQ(LastError(), "certificate not trusted (unknown CA) (verify code 20)");
}

TEST_F(ClientTlsTest, AWrongNameFailsWithItsText) {
  OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"));
  Str host("alpha.test"), ca = File("ca.pem");
  int64_t flags = 1;
  ASSERT_EQ(Call(V_Socket_SSL_SetVerify, {host.var, ca.var, &flags}), 1);
  EXPECT_EQ(Handshake(server), -3);
  // The text names the name the check was made against, not the address
  // the client connected to.
  EXPECT_EQ(LastError(), "host name mismatch: the certificate is not for alpha.test (verify code 62)");
}

TEST_F(ClientTlsTest, AnUncheckedNameIsSaidOncePerHost) {
  Str ca = File("ca.pem");
  std::string said[3];
  const char* names[3] = {"gamma.test", "gamma.test", "delta.test"};
  for (int i = 0; i < 3; ++i) {
    OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"));
    Str host(names[i]);
    int64_t flags = 3;
    ASSERT_EQ(Call(V_Socket_SSL_SetVerify, {host.var, ca.var, &flags}), 1);
    said[i] = Capture(2, [&] { EXPECT_EQ(Handshake(server), 0); });
    IpProto* p = record_->connection;
    Ssl_SSL_free(p->ssl);
    p->ssl = nullptr;
    p->useSsl = 0;
    (void)p->methods->CloseSocket(p, nullptr);
  }
  const std::string line =
      "TLS: host name NOT checked for gamma.test (SSL_SetVerify flag 2: the chain is verified, the name is not)\n";
  EXPECT_NE(said[0].find(line), std::string::npos) << said[0];
  EXPECT_EQ(said[1].find("NOT checked"), std::string::npos) << said[1];
  EXPECT_NE(said[2].find("NOT checked for delta.test"), std::string::npos) << said[2];
}

TEST_F(ClientTlsTest, ARequestForTheRightNameAndChainOnly) {
  Str ca = File("ca.pem");
  for (const auto& [name, flags] : {std::pair<const char*, int64_t>{"localhost", 1}, {"alpha.test", 3}}) {
    SCOPED_TRACE(name);
    OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"));
    Str host(name);
    int64_t f = flags;
    ASSERT_EQ(Call(V_Socket_SSL_SetVerify, {host.var, ca.var, &f}), 1);
    EXPECT_EQ(Handshake(server), 0);
    IpProto* p = record_->connection;
    Ssl_SSL_free(p->ssl);
    p->ssl = nullptr;
    p->useSsl = 0;
    (void)p->methods->CloseSocket(p, nullptr);
  }
}

TEST_F(ClientTlsTest, ARequestWithoutItsFirstBitIsConsumedWithoutEffect) {
  OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"));
  Str host("alpha.test"), ca = File("ca.pem"), none("");
  int64_t flags = 2;
  ASSERT_EQ(Call(V_Socket_SSL_SetVerify, {host.var, none.var, &flags}), 1);
  ASSERT_EQ(Call(V_Socket_SSL_SetCaFile, {ca.var}), 1);
  EXPECT_EQ(Handshake(server), 0);  // the IP address of the destination is checked
}

TEST_F(ClientTlsTest, OpportunisticModeWarnsOncePerHost) {
  Str other = File("other_ca.pem");
  int64_t off = 0;
  ASSERT_EQ(Call(V_Socket_SSL_SetVerifyMode, {&off}), 1);
  ASSERT_EQ(Call(V_Socket_SSL_SetCaFile, {other.var}), 1);
  std::string first;
  {
    OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"));
    first = Capture(2, [&] { EXPECT_EQ(Handshake(server), 0); });
  }
  IpProto* p = record_->connection;
  Ssl_SSL_free(p->ssl);
  p->ssl = nullptr;
  p->useSsl = 0;
  (void)p->methods->CloseSocket(p, nullptr);
  std::string second;
  {
    OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"));
    second = Capture(2, [&] { EXPECT_EQ(Handshake(server), 0); });
  }
  EXPECT_NE(first.find("TLS: certificate NOT verified for 127.0.0.1 (opportunistic, SSL_SetVerifyMode(0))\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(second.find("NOT verified"), std::string::npos) << second;
}

TEST_F(ClientTlsTest, NoErrorBeforeAnyFailureAndNoSessionBeforeInit) {
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(Call(V_Socket_SSL_Connect, {}), -1);
  EXPECT_EQ(LastError(), "handshake failed: SSL_Init was not called");
}

// A client that connects, shakes hands, asks, closes and goes again on one
// object gets back the session and the context of each connection: the C
// heap stays flat over the rounds. The CA file set once still verifies
// every later connection, and a second SSL_Init on one connection gives the
// first one's back.
TEST_F(ClientTlsTest, ClosedConnectionsGiveTheirSessionAndContextBack) {
  struct Case {
    const char* name;
    int inits;  // SSL_Init calls per connection
  };
  const Case cases[] = {{"one SSL_Init a connection", 1}, {"two SSL_Init a connection", 2}};
  Str ca = File("ca.pem");
  ASSERT_EQ(Call(V_Socket_SSL_SetCaFile, {ca.var}), 1);
  IpProto* p = record_->connection;
  auto round = [&](const Case& c) {
    OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"));
    Str destination("127.0.0.1:" + std::to_string(server.port()));
    int64_t r = -9;
    (void)Capture(2, [&] { r = Call(V_Socket_Connect, {destination.var}); });
    ASSERT_EQ(r, 0) << c.name;
    for (int i = 0; i < c.inits; ++i) ASSERT_NE(Call(V_Socket_SSL_Init, {}), 0) << c.name;
    do r = Call(V_Socket_SSL_Connect, {}); while (r == -2);
    ASSERT_EQ(r, 0) << c.name << ": " << LastError();
    int64_t n = 4;
    ASSERT_EQ(p->methods->Write(p, nullptr, "ping", &n), 0) << c.name;
    char buf[8] = {};
    n = 4;
    ASSERT_EQ(p->methods->Read(p, nullptr, buf, &n), 0) << c.name;
    EXPECT_EQ(std::string(buf, 4), "pong") << c.name;
    (void)Capture(2, [&] { (void)Call(V_Socket_Close, {}); });
    EXPECT_EQ(p->ssl, nullptr) << c.name;
    EXPECT_EQ(record_->tls_context, nullptr) << c.name;
  };
  constexpr int kRounds = 40;
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) round(c);  // the libraries' first blocks of the kind
    const auto before = static_cast<int64_t>(mallinfo2().uordblks);
    for (int i = 0; i < kRounds && !HasFatalFailure(); ++i) round(c);
    const int64_t grown = static_cast<int64_t>(mallinfo2().uordblks) - before;
    EXPECT_LT(grown, 512 * 1024) << c.name << ": the C heap after " << kRounds << " connections";
  }
}

// A session the client event loop still names is not freed by a new
// SSL_Init: the loop's pending-data check reads it (a sanitizer build sees
// a freed one). Close takes the socket out of the loop first and then frees
// the session it holds.
TEST_F(ClientTlsTest, ASessionTheClientLoopNamesOutlivesANewInit) {
  OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"));
  Str ca = File("ca.pem");
  ASSERT_EQ(Call(V_Socket_SSL_SetCaFile, {ca.var}), 1);
  ASSERT_EQ(Handshake(server), 0);
  IpProto* p = record_->connection;
  void* first = p->ssl;
  Str unused("");
  ASSERT_GE(Call(V_Socket_RegisterClientEpoll, {unused.var}), 0);
  ASSERT_NE(Call(V_Socket_SSL_Init, {}), 0);
  EXPECT_NE(p->ssl, first);
  EXPECT_TRUE(ClientRegistryNamesTls(first));
  CheckClientSSLPending(GetClientEpoll());
  (void)Capture(2, [&] { (void)Call(V_Socket_Close, {}); });
  EXPECT_FALSE(ClientRegistryNamesTls(first));
  EXPECT_EQ(p->ssl, nullptr);
  Ssl_SSL_free(first);  // the one the loop named: nothing holds it now
}

// Every SSL_Init notes the name it checks in the socket's settings record;
// a record that holds nothing more goes with the connection's Close, so
// objects made and dropped one after another leave no record each. A
// record a setter made stays for the object's later connections.
TEST_F(ClientTlsTest, AClosedSocketKeepsASettingsRecordOnlyForWhatASetterGave) {
  struct Case {
    const char* name;
    bool setter;  // the CA through SSL_SetCaFile, else through a one-shot request
    uint64_t kept;
  };
  const Case cases[] = {{"the CA by a one-shot request", false, 0}, {"the CA by SSL_SetCaFile", true, 1}};
  Str ca = File("ca.pem");
  Str none("");
  int64_t verify = 1;
  for (const Case& c : cases) {
    auto* b = reinterpret_cast<VSocketNative*>(VSocketConstruct());
    ASSERT_NE(b, nullptr);
    object_[2] = reinterpret_cast<uint64_t>(b);
    const uint64_t before = TlsSettingsRecordCount();
    if (c.setter) {
      EXPECT_EQ(Call(V_Socket_SSL_SetCaFile, {ca.var}), 1) << c.name;
    } else {
      EXPECT_EQ(Call(V_Socket_SSL_SetVerify, {none.var, ca.var, &verify}), 1) << c.name;
    }
    {
      OneShotTlsServer server(TlsFiles::Get().Path("server_chain.pem"), TlsFiles::Get().Path("server.key"));
      EXPECT_EQ(Handshake(server), 0) << c.name << ": " << LastError();
      (void)Capture(2, [&] { (void)Call(V_Socket_Close, {}); });
    }
    EXPECT_EQ(TlsSettingsRecordCount() - before, c.kept) << c.name;
    object_[2] = reinterpret_cast<uint64_t>(record_);
    TlsForgetSocket(b);
    IpProtoDestroy(b->connection);
    VnFree(b->connection);
    VnFree(b);
  }
}

TEST_F(ClientTlsTest, SettingsOfAnEarlierSocketAtTheAddressAreForgotten) {
  int64_t off = 0;
  ASSERT_EQ(Call(V_Socket_SSL_SetVerifyMode, {&off}), 1);
  TlsForgetSocket(record_);  // what the constructor does for a new record
  EXPECT_EQ(LastError(), "");
}

}  // namespace
}  // namespace zav_test
