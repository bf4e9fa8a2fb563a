// Server TLS over loopback: the default context and its loaders, the
// per-domain contexts chosen by the client's server name, and the
// handshake on an accepted record, driven by a client of the test that
// speaks TLS through the library's binding.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>

#include <memory>
#include <thread>

#include "net/detail/server_internal.h"
#include "net/detail/tls_internal.h"
#include "platform/thread_context.h"
#include "tests/fd_capture.h"
#include "tests/net/tls_fixture.h"

namespace zav_test {
namespace {

using namespace zav::net;

class ServerTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    REQUIRE_TLS_FILES();
    record_ = reinterpret_cast<VServerRecord*>(VServerConstruct());
    ASSERT_NE(record_, nullptr);
    object_[2] = reinterpret_cast<uint64_t>(record_);
    IpProtoConstruct(&proto_, &kIpProtoServerMethods);
    proto_.owner = record_;
    record_->ip_proto = &proto_;
    loop_ = std::make_unique<EpollSocket>();
    listen_fd_ = ListenLoopback(&port_);
    ASSERT_GE(listen_fd_, 0);
    saved_limit_ = ssl_accept_limit_ms;
  }
  void TearDown() override {
    ssl_accept_limit_ms = saved_limit_;
    vn_trace_level = 0;
    if (sock_.ssl != nullptr) Ssl_SSL_free(sock_.ssl);
    if (sock_.fd > 0) close(static_cast<int>(sock_.fd));
    if (listen_fd_ >= 0) close(listen_fd_);
    VnFree(record_);
  }
  int64_t Call(void (*method)(uint64_t*, uint64_t, void*), std::initializer_list<void*> args) {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    int i = 4;
    for (void* a : args) block[i++] = reinterpret_cast<uint64_t>(a);
    method(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  }
  // A script string variable {length, text} over a text the test keeps.
  struct Str {
    explicit Str(std::string t) : text(std::move(t)) {
      var[0] = text.size();
      var[1] = reinterpret_cast<uint64_t>(text.data());
    }
    std::string text;
    uint64_t var[2];
  };
  static Str File(const std::string& name) { return Str(TlsFiles::Get().Path(name)); }

  // SSL_Init and the default chain for localhost.
  void ServeDefault() {
    ASSERT_NE(Call(V_Server_SSL_Init, {}), 0);
    Str chain = File("server_chain.pem"), key = File("server.key");
    ASSERT_EQ(Call(V_Server_SSL_LoadCertChain, {chain.var, key.var}), 1);
    proto_.sslCtx = reinterpret_cast<void*>(record_->ssl_ctx);
  }
  // Accepts one connection and runs the server handshake on it while
  // client runs on this thread with its own descriptor.
  template <typename Client>
  int64_t Serve(Client client) {
    int64_t result = -99;
    std::thread server([&] {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      sock_.tag = kSocketTag;
      sock_.proto = &proto_;
      sock_.fd = fd;
      result = SslAcceptWithTimeout(loop_.get(), &sock_);
    });
    const int c = ConnectLoopback(port_);
    EXPECT_GE(c, 0);
    client(c);
    server.join();
    close(c);
    return result;
  }
  ClientOutcome HandshakeWithName(const std::string& sni) {
    ClientOutcome out;
    EXPECT_EQ(Serve([&](int c) { out = ClientHandshake(c, sni, TlsFiles::Get().Path("ca.pem")); }), 0);
    return out;
  }

  VServerRecord* record_ = nullptr;
  uint64_t object_[4] = {};
  IpProto proto_{};
  TN_SOCKET sock_{};
  std::unique_ptr<EpollSocket> loop_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  int64_t saved_limit_ = 0;
  zav::ThreadContext tc_{};
};

TEST_F(ServerTlsTest, InitMakesAContextAndSetsTheMode) {
  const int64_t ctx = Call(V_Server_SSL_Init, {});
  ASSERT_NE(ctx, 0);
  EXPECT_EQ(static_cast<uint64_t>(ctx), record_->ssl_ctx);
  EXPECT_NE(record_->ssl_method, 0u);
  EXPECT_EQ(record_->ssl_mode, 1);
  EXPECT_EQ(proto_.useSsl, 1);
  // The options of every server context include the library's bug
  // workarounds; session caching is off.
  const uint64_t options = Ssl_SSL_CTX_set_options(reinterpret_cast<void*>(ctx), 0);
  EXPECT_EQ(options & 0x80000850u, 0x80000850u);
  EXPECT_EQ(Ssl_SSL_CTX_ctrl(reinterpret_cast<void*>(ctx), 45, 0, nullptr), 0);  // SSL_CTRL_GET_SESS_CACHE_MODE
  // Nothing older than TLS 1.2 is accepted, whatever the library's
  // configuration would allow.
  EXPECT_EQ(Ssl_SSL_CTX_ctrl(reinterpret_cast<void*>(ctx), 130, 0, nullptr), 0x0303);  // GET_MIN_PROTO_VERSION
}

TEST_F(ServerTlsTest, PossibleInitPreparesWithoutTheMode) {
  ASSERT_NE(Call(V_Server_PossibleSSL_Init, {}), 0);
  EXPECT_EQ(record_->ssl_mode, 0);
  EXPECT_EQ(proto_.useSsl, 0);
}

TEST_F(ServerTlsTest, InitWithoutAConnectionObjectWritesOnlyTheRecord) {
  record_->ip_proto = nullptr;
  ASSERT_NE(Call(V_Server_SSL_Init, {}), 0);
  EXPECT_EQ(record_->ssl_mode, 1);
  Str cert = File("server.pem"), key = File("server.key");
  EXPECT_EQ(Call(V_Server_SSL_LoadCert, {cert.var, key.var}), 0);
}

TEST_F(ServerTlsTest, BannerOnceForTheFirstContext) {
  tls_banner_printed = 0;
  SetTlsKeyExchangeGroups(nullptr);  // no context: nothing printed, nothing marked
  EXPECT_EQ(tls_banner_printed, 0u);
  const std::string first = Capture(2, [&] { (void)Call(V_Server_SSL_Init, {}); });
  EXPECT_NE(first.find("[TLS] OpenSSL "), std::string::npos) << first;
  // The host's OpenSSL 3.0 has no hybrid group.
  EXPECT_NE(first.find("; key exchange groups: X25519:secp256r1:secp384r1 (no X25519MLKEM768: OpenSSL < 3.5)\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(Ssl_ERR_peek_error(), 0u);  // the refused group list left no error
  const std::string second = Capture(2, [&] { (void)Call(V_Server_SSL_Init, {}); });
  EXPECT_EQ(second.find("[TLS]"), std::string::npos) << second;
}

TEST_F(ServerTlsTest, LoadersAnswerByTheKey) {
  Str cert = File("server.pem"), key = File("server.key"), wrong = File("alpha.key"), ca = File("ca.pem");
  Str chain = File("server_chain.pem");
  EXPECT_EQ(Call(V_Server_SSL_LoadCert, {cert.var, key.var}), 0);  // before SSL_Init: no context
  ASSERT_NE(Call(V_Server_SSL_Init, {}), 0);
  EXPECT_EQ(Call(V_Server_SSL_LoadCert, {cert.var, key.var}), 1);
  EXPECT_STREQ(proto_.certFile, cert.text.c_str());
  EXPECT_STREQ(proto_.keyFile, key.text.c_str());
  (void)Capture(2, [&] { EXPECT_EQ(Call(V_Server_SSL_LoadCert, {cert.var, wrong.var}), 0); });
  EXPECT_EQ(Call(V_Server_SSL_LoadCertCA, {ca.var, cert.var, key.var}), 1);
  EXPECT_EQ(Call(V_Server_SSL_LoadCertChain, {chain.var, key.var}), 1);
  EXPECT_EQ(Call(V_Server_SSL_LoadCertChain, {chain.var, wrong.var}), 0);
  Ssl_ERR_clear_error();
}

TEST_F(ServerTlsTest, AddDomainBeforeInitIsRefused) {
  Str domain("alpha.test"), chain = File("alpha_chain.pem"), key = File("alpha.key");
  const std::string err = Capture(2, [&] { EXPECT_EQ(Call(V_Server_SSL_AddCertForDomain, {domain.var, chain.var, key.var}), 0); });
  EXPECT_EQ(err, "SNI: Adding cert for 'alpha.test'\nSNI:   Chain: '" + chain.text + "'\nSNI:   Key: '" + key.text +
                     "'\nSNI: ERROR - SSL method is NULL (SSL_Init not called?)\n");
  EXPECT_EQ(record_->sni_domains, 0u);
}

TEST_F(ServerTlsTest, AddDomainFailuresLeaveTheListAsItWas) {
  ASSERT_NE(Call(V_Server_SSL_Init, {}), 0);
  Str domain("alpha.test"), missing = File("none.pem"), chain = File("alpha_chain.pem"), key = File("alpha.key");
  Str wrong = File("server.key");
  std::string err = Capture(2, [&] { EXPECT_EQ(Call(V_Server_SSL_AddCertForDomain, {domain.var, missing.var, key.var}), 0); });
  EXPECT_NE(err.find("SNI: ERROR - Failed to load certificate chain '" + missing.text + "'\n"), std::string::npos) << err;
  err = Capture(2, [&] { EXPECT_EQ(Call(V_Server_SSL_AddCertForDomain, {domain.var, chain.var, wrong.var}), 0); });
  EXPECT_NE(err.find("SNI: ERROR - Failed to load private key '" + wrong.text + "'\n"), std::string::npos) << err;
  EXPECT_EQ(record_->sni_domains, 0u);
  err = Capture(2, [&] { EXPECT_EQ(Call(V_Server_SSL_AddCertForDomain, {domain.var, chain.var, key.var}), 1); });
  EXPECT_NE(err.find("SNI: SUCCESS - Added certificate for domain 'alpha.test'\n"), std::string::npos) << err;
  // A second addition replaces the context in the one record.
  (void)Capture(2, [&] { EXPECT_EQ(Call(V_Server_SSL_AddCertForDomain, {domain.var, chain.var, key.var}), 1); });
  const auto* d = reinterpret_cast<const SniDomain*>(record_->sni_domains);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->next, nullptr);
  EXPECT_STREQ(d->domain, "alpha.test");
  EXPECT_EQ(d->domain_len, 10u);
  EXPECT_EQ(Ssl_SSL_CTX_ctrl(d->ssl_ctx, 130, 0, nullptr), 0x0303);  // the domain's floor: TLS 1.2
  // A second SSL_Init keeps the domains.
  ASSERT_NE(Call(V_Server_SSL_Init, {}), 0);
  EXPECT_EQ(record_->sni_domains, reinterpret_cast<uint64_t>(d));
}

// Each SSL_Init makes a fresh default context and gives the record's
// reference to the one before back. A listener that took its reference
// before (as StartEpoll does) keeps its context serving with the chain
// loaded into it, however many contexts were made and dropped since; the
// C heap does not grow by a context for every set-up.
TEST_F(ServerTlsTest, ASecondInitGivesTheFirstContextBackButNotTheListenersHold) {
  ServeDefault();
  proto_.sslCtx = nullptr;               // ServeDefault's copy holds nothing
  ProtoHoldServerCtx(&proto_, record_);  // the listener's own reference
  void* const served = proto_.sslCtx;
  ASSERT_EQ(reinterpret_cast<uint64_t>(served), record_->ssl_ctx);
  auto inUse = [] { return static_cast<int64_t>(mallinfo2().uordblks); };
  ASSERT_NE(Call(V_Server_SSL_Init, {}), 0);  // the C heap's first blocks for a second context
  ASSERT_NE(Call(V_Server_PossibleSSL_Init, {}), 0);
  const int64_t before = inUse();
  constexpr int kInits = 100;
  for (int i = 0; i < kInits; ++i) ASSERT_NE(Call(i % 2 == 0 ? V_Server_PossibleSSL_Init : V_Server_SSL_Init, {}), 0);
  const int64_t grown = inUse() - before;
  EXPECT_LT(grown, 256 * 1024) << kInits << " set-ups";  // a context takes some 15 KB
  EXPECT_NE(reinterpret_cast<uint64_t>(served), record_->ssl_ctx);
  EXPECT_EQ(proto_.sslCtx, served);
  const ClientOutcome out = HandshakeWithName("");
  EXPECT_EQ(out.connect, 1);
  EXPECT_EQ(out.verify, 0);
  EXPECT_EQ(out.subject, "/CN=localhost");
  ProtoDropServerCtx(&proto_);
  EXPECT_EQ(proto_.sslCtx, nullptr);
}

// Adding a domain's certificate again replaces its context and gives the
// one before back; the servername callback hands a connection the current
// one, which the connection then holds itself.
TEST_F(ServerTlsTest, AddingADomainAgainGivesItsContextBeforeBack) {
  ServeDefault();
  Str domain("alpha.test"), chain = File("alpha_chain.pem"), key = File("alpha.key");
  auto add = [&] {
    (void)Capture(2, [&] { ASSERT_EQ(Call(V_Server_SSL_AddCertForDomain, {domain.var, chain.var, key.var}), 1); });
  };
  add();
  add();  // the C heap's first blocks for a replaced context
  const auto before = static_cast<int64_t>(mallinfo2().uordblks);
  constexpr int kAdds = 50;
  for (int i = 0; i < kAdds; ++i) add();
  const int64_t grown = static_cast<int64_t>(mallinfo2().uordblks) - before;
  EXPECT_LT(grown, 256 * 1024) << kAdds << " additions";  // a context takes some 15 KB
  const ClientOutcome out = HandshakeWithName("alpha.test");
  EXPECT_EQ(out.connect, 1);
  EXPECT_EQ(out.verify, 0);
  EXPECT_EQ(out.subject, "/CN=alpha.test");
}

TEST_F(ServerTlsTest, TheServerNamePicksTheChain) {
  ServeDefault();
  Str domain("alpha.test"), chain = File("alpha_chain.pem"), key = File("alpha.key");
  (void)Capture(2, [&] { ASSERT_EQ(Call(V_Server_SSL_AddCertForDomain, {domain.var, chain.var, key.var}), 1); });
  struct Case {
    const char* sni;
    const char* subject;
  };
  for (const Case& c : {Case{"alpha.test", "/CN=alpha.test"}, Case{"", "/CN=localhost"},
                        Case{"ALPHA.test", "/CN=localhost"}, Case{"beta.test", "/CN=localhost"}}) {
    SCOPED_TRACE(c.sni);
    const ClientOutcome out = HandshakeWithName(c.sni);
    EXPECT_EQ(out.connect, 1);
    EXPECT_EQ(out.verify, 0);  // both chains lead to the test CA
    EXPECT_EQ(out.subject, c.subject);
    Ssl_SSL_free(sock_.ssl);
    sock_.ssl = nullptr;
    close(static_cast<int>(sock_.fd));
    sock_.fd = 0;
  }
}

TEST_F(ServerTlsTest, ASilentClientTimesOut) {
  ServeDefault();
  ssl_accept_limit_ms = 200;
  vn_trace_level = 1;
  std::string out;
  // The client connects and never sends: the server's limit ends the wait.
  out = Capture(1, [&] { EXPECT_EQ(Serve([](int) {}), 2); });
  EXPECT_NE(out.find("SSL_accept timeout after "), std::string::npos) << out;
  EXPECT_NE(sock_.ssl, nullptr);  // the TLS object stays with the record
}

// The thread-per-connection listener's handshake on a blocking accepted
// socket: a client that connects and never sends is given up at the limit
// instead of holding the listener for as long as it stays; a client that
// shakes hands is served; either way the socket is blocking again after.
TEST_F(ServerTlsTest, TheListenersHandshakeIsBoundedAndLeavesTheSocketBlocking) {
  ServeDefault();
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "handshake");
    // A handshake is not cut short under any load.
    ssl_accept_limit_ms = silent ? 200 : 60000;
    int64_t result = -99;
    int flagsAfter = -1;
    std::thread server([&] {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      sock_.tag = kSocketTag;
      sock_.proto = &proto_;
      sock_.fd = fd;
      sock_.ssl = Ssl_SSL_new(proto_.sslCtx);
      result = SslAcceptOnListener(&sock_);
      flagsAfter = fcntl(fd, F_GETFL);
    });
    const int c = ConnectLoopback(port_);
    ASSERT_GE(c, 0);
    ClientOutcome out;
    if (!silent) out = ClientHandshake(c, "localhost", TlsFiles::Get().Path("ca.pem"));
    server.join();
    close(c);
    EXPECT_EQ(result, silent ? 2 : 0);
    if (!silent) {
      EXPECT_EQ(out.connect, 1);
    }
    ASSERT_GE(flagsAfter, 0);
    EXPECT_EQ(flagsAfter & O_NONBLOCK, 0);
    Ssl_SSL_free(sock_.ssl);
    sock_.ssl = nullptr;
    close(static_cast<int>(sock_.fd));
    sock_.fd = 0;
  }
}

TEST_F(ServerTlsTest, APlainClientFailsTheHandshake) {
  ServeDefault();
  sock_.state = 7;
  const std::string err = Capture(2, [&] {
    EXPECT_EQ(Serve([](int c) {
                const char request[] = "GET / HTTP/1.0\r\n\r\n";
                EXPECT_EQ(write(c, request, sizeof request - 1), static_cast<ssize_t>(sizeof request - 1));
              }),
              2);
  });
  EXPECT_EQ(sock_.state, 0u);
  EXPECT_FALSE(err.empty());  // the library's error queue
}

TEST_F(ServerTlsTest, NoContextMeansNoTlsObject) {
  sock_.tag = kSocketTag;
  sock_.proto = &proto_;
  sock_.fd = 0;
  const std::string err = Capture(2, [&] { EXPECT_EQ(SslAcceptWithTimeout(loop_.get(), &sock_), 2); });
  EXPECT_NE(err.find("SSL_new returned NULL, "), std::string::npos) << err;
}

TEST_F(ServerTlsTest, SslAcceptNeedsTheEventLoop) {
  int64_t handle = 12345;
  EXPECT_EQ(Call(V_Server_SSL_Accept, {&handle}), -1);
  proto_.epollSocket = loop_.get();
  (void)Capture(2, [&] { EXPECT_EQ(Call(V_Server_SSL_Accept, {&handle}), 2); });
}

TEST_F(ServerTlsTest, PendingOnPlainAndRefusedSockets) {
  sock_.tag = kSocketTag;
  sock_.proto = &proto_;
  int64_t handle = reinterpret_cast<int64_t>(&sock_);
  EXPECT_EQ(Call(V_Server_SSLPending, {&handle}), 0);
  int64_t bad = 0x1230;
  (void)Capture(2, [&] { (void)Capture(1, [&] { EXPECT_EQ(Call(V_Server_SSLPending, {&bad}), -2); }); });
}

TEST_F(ServerTlsTest, PeerCertificatesOfAServerContextClient) {
  const std::string err = Capture(2, [&] { PrintPeerCertificates(nullptr); });
  EXPECT_EQ(err, "No certificates.\n");
}

}  // namespace
}  // namespace zav_test
