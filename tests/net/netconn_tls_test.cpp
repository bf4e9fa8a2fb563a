// V_NetConn's TLS against loopback TLS servers of the test: verification by
// CA file and CA folder, by host name and by IP address, the failure texts,
// a server that never answers the handshake and one that closes at once,
// and the TLS reads and writes once TLS is on.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "net/net.h"
#include "tests/net/tls_fixture.h"

namespace zav_test {
namespace {

using namespace zav::net;

// Calls the script methods of the connection class through its descriptor's table and checks the
// number or text they leave in a shared result cell. A typical test starts a loopback peer,
// connects in plain TCP and then turns TLS on over that same link, so Connect has to come first. A
// refused start returns 0, and LastError then gives the reason. The state made in SetUp serves one
// test, including its later connects. ScriptString presents a text as a length word and a pointer
// into its own string, so it must stay in place and unchanged during a call.
struct ScriptString {
  explicit ScriptString(std::string t) : text(std::move(t)) {
    var[0] = text.size();
    var[1] = reinterpret_cast<uint64_t>(text.data());
  }
  std::string text;
  uint64_t var[2];
};

class NetConnTlsTest : public ::testing::Test {
 protected:
  // The constructor's result goes into word 2 of the object cell, which Call passes on as the
  // object of each method. Without it a method would have no state to work on.
  void SetUp() override {
    REQUIRE_TLS_FILES();
    desc_ = NetConnClassDescriptor();
    state_ = reinterpret_cast<uint64_t (*)()>(desc_->Constructor)();
    ASSERT_NE(state_, 0u);
    object_[2] = state_;
  }
  // A zero state means that SetUp stopped before the constructor ran or that the constructor
  // failed, so there is nothing to destroy.
  void TearDown() override {
    if (state_ != 0) (void)reinterpret_cast<uint64_t (*)(uint64_t)>(desc_->Destructor)(state_);
  }
  // The table is pairs of words, a signature text and a function address, ended by a zero
  // signature. The result points at cell_, which the next call overwrites, so a caller must take
  // what it needs first.
  uint64_t* Call(const char* name, std::initializer_list<void*> args) {
    const auto* rows = reinterpret_cast<const uint64_t*>(desc_->Methods);
    const std::string word = std::string(" ") + name;
    for (int i = 0; rows[2 * i] != 0; ++i) {
      const std::string sig = reinterpret_cast<const char*>(rows[2 * i]);
      // The name has to follow a space and be followed by a space or the end of the signature.
      // That keeps "StartTls" from matching the row of "StartTlsCa", and "Close" that of "Closed".
      if (sig.find(word + " ") == std::string::npos && sig.substr(sig.size() - word.size()) != word) continue;
      uint64_t* block[12] = {};
      // Slot 2 carries the object and the arguments start at slot 4, so the twelve slots leave
      // room for eight arguments.
      block[2] = object_;
      int k = 4;
      for (void* a : args) block[k++] = static_cast<uint64_t*>(a);
      std::memset(cell_, 0, sizeof cell_);
      // A value that no test expects marks the integer word, so a method that never sets its
      // result cannot pass for one that returned 0 or 1.
      cell_[3] = 12345;
      reinterpret_cast<int64_t (*)(uint64_t* const*, int64_t, uint64_t*)>(rows[2 * i + 1])(
          block, static_cast<int64_t>(args.size()), cell_);
      return cell_;
    }
    ADD_FAILURE() << "no method " << name;
    return cell_;
  }
  int64_t Int(const char* name, std::initializer_list<void*> args) { return static_cast<int64_t>(Call(name, args)[3]); }
  // Words 0 and 1 of the cell are the length and address of a text result. The bytes are copied
  // out here because the next call reuses the cell; a null address gives an empty string.
  std::string Text(const char* name, std::initializer_list<void*> args) {
    const uint64_t* c = Call(name, args);
    return c[1] != 0 ? std::string(reinterpret_cast<const char*>(c[1]), c[0]) : std::string();
  }
  void Connect(uint16_t port) {
    ScriptString host("127.0.0.1");
    int64_t p = port, timeout = 5000;
    ASSERT_EQ(Int("Connect", {host.var, &p, &timeout}), 1);
  }
  int64_t StartCa(const std::string& name, const std::string& ca, int64_t timeout = 5000) {
    ScriptString n(name), c(ca);
    return Int("StartTlsCa", {n.var, c.var, &timeout});
  }
  std::string LastError() { return Text("LastError", {}); }
  static std::string Path(const std::string& name) { return TlsFiles::Get().Path(name); }

  const zav::BinaryClassDesc* desc_ = nullptr;
  uint64_t state_ = 0;
  uint64_t object_[4] = {};
  uint64_t cell_[4] = {};
};

TEST_F(NetConnTlsTest, TheTestCaVerifiesTheNameAndTlsCarriesTheBytes) {
  OneShotTlsServer server(Path("server_chain.pem"), Path("server.key"));
  Connect(server.port());
  ASSERT_EQ(StartCa("localhost", Path("ca.pem")), 1) << LastError();
  EXPECT_EQ(LastError(), "");
  // The library's writes to a socket whose peer is gone must not end the
  // process.
  struct sigaction pipe_action {};
  // With a null new action, sigaction only reports the current handling. It is asked after
  // StartCa, when the TLS start has had its chance to set it.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe_action), 0);
  EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);
  ScriptString ping("ping");
  int64_t timeout = 5000;
  EXPECT_EQ(Int("Send", {ping.var, &timeout}), 4);
  int64_t most = 16;
  EXPECT_EQ(Text("Recv", {&most, &timeout}), "pong");
  // A second start leaves the TLS link as it is.
  EXPECT_EQ(StartCa("localhost", Path("ca.pem")), 0);
  EXPECT_EQ(LastError(), "127.0.0.1: TLS already on");
  // The server's clean close reads as the peer closing.
  EXPECT_EQ(Text("Recv", {&most, &timeout}), "");
  EXPECT_EQ(Int("Closed", {}), 1);
  EXPECT_EQ(LastError(), "127.0.0.1: closed by the peer");
}

// A server that ends the stream without close_notify has closed all the
// same; one that resets it has not, and the reason is kept.
TEST_F(NetConnTlsTest, AStreamEndIsAPeerCloseAndAResetIsAFailure) {
  const struct {
    OneShotTlsServer::End end;
    const char* error;
  } kEnds[] = {{OneShotTlsServer::End::kStreamEnd, "127.0.0.1: closed by the peer"},
               {OneShotTlsServer::End::kReset, "127.0.0.1: TLS recv: Connection reset by peer"}};
  // Both rounds use the same object, so the second Connect also shows that a link which ended, by
  // close or by reset, can be replaced.
  for (const auto& end : kEnds) {
    OneShotTlsServer server(Path("server_chain.pem"), Path("server.key"), end.end);
    Connect(server.port());
    ASSERT_EQ(StartCa("localhost", Path("ca.pem")), 1) << LastError();
    ScriptString ping("ping"), bye("bye");
    int64_t timeout = 5000, most = 16;
    EXPECT_EQ(Int("Send", {ping.var, &timeout}), 4);
    EXPECT_EQ(Text("Recv", {&most, &timeout}), "pong");
    EXPECT_EQ(Int("Send", {bye.var, &timeout}), 3);
    EXPECT_EQ(Text("Recv", {&most, &timeout}), "") << end.error;
    EXPECT_EQ(Int("Closed", {}), 1) << end.error;
    EXPECT_EQ(LastError(), end.error);
  }
}

// A signal that interrupts the read's wait is no failure: the read waits
// again and gets what the server sends after it.
TEST_F(NetConnTlsTest, ASignalDuringTheReadsWaitIsWaitedThrough) {
  OneShotTlsServer server(Path("server_chain.pem"), Path("server.key"), OneShotTlsServer::End::kCloseNotify, true);
  Connect(server.port());
  ASSERT_EQ(StartCa("localhost", Path("ca.pem")), 1) << LastError();
  ScriptString ping("ping");
  int64_t timeout = 60000, most = 16;
  ASSERT_EQ(Int("Send", {ping.var, &timeout}), 4);
  std::string got;
  // The read runs inside the lambda, and got, most and timeout are captured by reference, so they
  // must outlive the helper's call.
  InterruptBlockedRead(server, [&] { got = Text("Recv", {&most, &timeout}); });
  EXPECT_EQ(got, "pong");
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(Int("Closed", {}), 0);
}

// In X.509 an address is matched against the certificate's IP address entries, not its DNS names,
// so the certificate in server_chain.pem needs an entry for 127.0.0.1.
TEST_F(NetConnTlsTest, AnIpLiteralIsVerifiedAsAnAddress) {
  OneShotTlsServer server(Path("server_chain.pem"), Path("server.key"));
  Connect(server.port());
  EXPECT_EQ(StartCa("127.0.0.1", Path("ca.pem")), 1) << LastError();
}

TEST_F(NetConnTlsTest, AWrongNameFailsWithItsText) {
  OneShotTlsServer server(Path("server_chain.pem"), Path("server.key"));
  Connect(server.port());
  EXPECT_EQ(StartCa("alpha.test", Path("ca.pem")), 0);
  // The prefix is the host given to Connect, not the name being verified, so alpha.test does not
  // appear in the text.
  EXPECT_EQ(LastError(), "127.0.0.1: certificate verify failed: hostname mismatch");
  EXPECT_EQ(Int("Closed", {}), 0);  // the plain link stays
}

TEST_F(NetConnTlsTest, AnotherCaFails) {
  OneShotTlsServer server(Path("server.pem"), Path("server.key"));
  Connect(server.port());
  // The name is the one that passes elsewhere, so the failure comes from the issuer alone.
  EXPECT_EQ(StartCa("localhost", Path("other_ca.pem")), 0);
  EXPECT_EQ(LastError(), "127.0.0.1: certificate verify failed: unable to get local issuer certificate");
}

TEST_F(NetConnTlsTest, ACaFolderTrustsTheFirstCertificateOfEachFile) {
  const std::string good = Path("cafolder_good"), empty = Path("cafolder_empty");
  std::filesystem::create_directory(good);
  std::filesystem::create_directory(empty);
  // OpenSSL's own folder lookup wants files named by subject hash. A file called one.pem being
  // trusted shows that the folder is not searched that way. Overwriting lets a copy left by an
  // earlier run be replaced instead of throwing.
  std::filesystem::copy_file(Path("ca.pem"), good + "/one.pem", std::filesystem::copy_options::overwrite_existing);
  { std::ofstream(empty + "/note.txt") << "no certificate here\n"; }
  {
    OneShotTlsServer server(Path("server.pem"), Path("server.key"));
    Connect(server.port());
    EXPECT_EQ(StartCa("localhost", good), 1) << LastError();
    (void)Int("Close", {});
  }
  {
    // A folder that yields no certificate is refused with its own text, which names the folder,
    // rather than as a verification failure.
    OneShotTlsServer server(Path("server.pem"), Path("server.key"));
    Connect(server.port());
    EXPECT_EQ(StartCa("localhost", empty), 0);
    EXPECT_EQ(LastError(), "127.0.0.1: no trusted CA certificates (" + empty + ")");
  }
  std::filesystem::remove_all(good);
  std::filesystem::remove_all(empty);
}

TEST_F(NetConnTlsTest, RefusalsBeforeTheHandshake) {
  ScriptString name("localhost"), none(""), ca(Path("ca.pem"));
  int64_t timeout = 100;
  EXPECT_EQ(Int("StartTls", {name.var, &timeout}), 0);
  EXPECT_EQ(LastError(), "StartTls: not connected");
  EXPECT_EQ(Int("Closed", {}), 1);
  uint64_t unset[2] = {0, 0};
  // The object is still unconnected here, yet the answer is about the CA name: that argument is
  // checked before the connection is.
  EXPECT_EQ(Int("StartTlsCa", {name.var, unset, &timeout}), 0);
  EXPECT_EQ(LastError(), "StartTlsCa: empty CA file name");
  OneShotTlsServer server(Path("server.pem"), Path("server.key"));
  Connect(server.port());
  EXPECT_EQ(Int("StartTls", {unset, &timeout}), 0);
  EXPECT_EQ(LastError(), "StartTls: empty or too long host name");
  EXPECT_EQ(Int("StartTls", {none.var, &timeout}), 0);
  EXPECT_EQ(LastError(), "127.0.0.1: StartTls: no host name to verify");
}

TEST_F(NetConnTlsTest, AMissingCertFileVariableStopsTheSearch) {
  OneShotTlsServer server(Path("server.pem"), Path("server.key"));
  Connect(server.port());
  const std::string missing = Path("no_such_bundle.pem");
  ASSERT_EQ(setenv("SSL_CERT_FILE", missing.c_str(), 1), 0);
  ScriptString name("localhost");
  int64_t timeout = 5000;
  // An EXPECT, not an ASSERT, so a failure still reaches unsetenv; otherwise the variable would
  // stay set for later tests in this process.
  EXPECT_EQ(Int("StartTls", {name.var, &timeout}), 0);
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(LastError(), "127.0.0.1: no trusted CA certificates (no system CA bundle found)");
}

// A plain listener of the test that accepts one connection and either
// closes it at once or holds it silent until the test ends.
class PlainPeer {
 public:
  explicit PlainPeer(bool close_at_once) {
    // The socket is listening before the thread starts, so a client can connect as soon as the
    // constructor returns, even if accept has not run yet.
    listen_fd_ = ListenLoopback(&port_);
    thread_ = std::thread([this, close_at_once] {
      peer_ = accept(listen_fd_, nullptr, nullptr);
      if (close_at_once && peer_ >= 0) {
        close(peer_);
        // Marks the descriptor as closed so that the destructor does not close the number a second
        // time.
        peer_ = -1;
      }
    });
  }
  // Shutting the listener down wakes an accept that is still blocked, which lets the join finish.
  // Only after the join may peer_ be read, since the thread writes it, and the listener is closed
  // last so the thread never uses a stale number.
  ~PlainPeer() {
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    if (peer_ >= 0) close(peer_);
    close(listen_fd_);
  }
  uint16_t port() const { return port_; }
  void Wait() { thread_.join(); }

 private:
  int listen_fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(NetConnTlsTest, AServerThatNeverAnswersTimesOut) {
  PlainPeer peer(false);
  Connect(peer.port());
  // The peer accepts but sends nothing, so the 200 ms limit ends the handshake; the plain link
  // still counts as open afterwards.
  EXPECT_EQ(StartCa("localhost", Path("ca.pem"), 200), 0);
  EXPECT_EQ(LastError(), "127.0.0.1: TLS handshake: timed out");
  EXPECT_EQ(Int("Closed", {}), 0);
}

TEST_F(NetConnTlsTest, AServerThatClosesAtOnce) {
  PlainPeer peer(true);
  Connect(peer.port());
  EXPECT_EQ(StartCa("localhost", Path("ca.pem")), 0);
  EXPECT_EQ(LastError(), "127.0.0.1: TLS handshake: the connection was closed");
}

}  // namespace
}  // namespace zav_test
