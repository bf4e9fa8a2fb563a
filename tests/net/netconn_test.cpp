// V_NetConn against a loopback listener of the test: connect, send,
// receive (NUL bytes included), the peer's close, a receive that times out
// because nothing is ever sent, and the refusals with their error texts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "net/net.h"

namespace {

using namespace zav::net;

// The form in which string arguments are passed: a byte count and an address, with no end mark
// needed. It borrows the bytes, so the std::string behind it has to outlive the call.
struct ScriptString {
  uint64_t length;
  uint64_t text;
};

// Drives the class through its descriptor, as a host would: the constructor gives the state,
// methods are looked up by signature, and arguments go in as pointers. Each test gets a fresh
// state and its own loopback listener.
class NetConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desc_ = NetConnClassDescriptor();
    ASSERT_STREQ(desc_->Name, "V_NetConn");
    state_ = reinterpret_cast<uint64_t (*)()>(desc_->Constructor)();
    ASSERT_NE(state_, 0u);
    // Methods find their state in two steps: slot 2 of the argument block points to this object,
    // and the object's slot 2 holds the state.
    object_[2] = state_;
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listen_fd_, 4), 0);
    socklen_t len = sizeof a;
    // The bind asked for port 0, so the kernel chose one; it is known only after this call.
    ASSERT_EQ(getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  void TearDown() override {
    (void)reinterpret_cast<uint64_t (*)(uint64_t)>(desc_->Destructor)(state_);
    if (peer_ >= 0) close(peer_);
    close(listen_fd_);
  }
  // Calls the method named by its signature's name with the arguments.
  uint64_t* Call(const char* name, std::initializer_list<void*> args) {
    // The table is read as pairs of words, the signature at 2i and the function at 2i+1, and ends
    // at a zero signature.
    const auto* rows = reinterpret_cast<const uint64_t*>(desc_->Methods);
    for (int i = 0; rows[2 * i] != 0; ++i) {
      const std::string sig = reinterpret_cast<const char*>(rows[2 * i]);
      // The name must stand between spaces or come last after a space. Without the spaces, a
      // search for Close would also hit Closed.
      if (sig.find(std::string(" ") + name + " ") == std::string::npos &&
          sig.substr(sig.size() - std::strlen(name) - 1) != std::string(" ") + name)
        continue;
      // Arguments start at slot 4 of 12, so at most eight fit. Slot 2 is kept for the object.
      uint64_t* block[12] = {};
      block[2] = object_;
      int k = 4;
      for (void* a : args) block[k++] = static_cast<uint64_t*>(a);
      std::memset(cell_, 0, sizeof cell_);
      // A marker for the integer result: a method that forgets to set it gives 12345, which no
      // test expects. Words 0 and 1 are the length and address of a text result. The next call
      // overwrites the cell, so results are copied out first.
      cell_[3] = 12345;
      reinterpret_cast<int64_t (*)(uint64_t* const*, int64_t, uint64_t*)>(rows[2 * i + 1])(
          block, static_cast<int64_t>(args.size()), cell_);
      return cell_;
    }
    ADD_FAILURE() << "no method " << name;
    return cell_;
  }
  int64_t Int(const char* name, std::initializer_list<void*> args) { return static_cast<int64_t>(Call(name, args)[3]); }
  std::string Text(const char* name, std::initializer_list<void*> args) {
    const uint64_t* c = Call(name, args);
    // Copied by length, so NUL bytes in received data survive. A zero address gives an empty
    // string.
    return c[1] != 0 ? std::string(reinterpret_cast<const char*>(c[1]), c[0]) : std::string();
  }
  int64_t Connect(const std::string& host, int64_t port, int64_t timeout) {
    ScriptString h{host.size(), reinterpret_cast<uint64_t>(host.data())};
    return Int("Connect", {&h, &port, &timeout});
  }
  void ConnectPeer() {
    // The kernel completes the connection from the listen backlog, so Connect can succeed before
    // accept is called and one thread is enough for both ends.
    ASSERT_EQ(Connect("127.0.0.1", port_, 5000), 1);
    peer_ = accept(listen_fd_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
  }
  std::remove_pointer_t<decltype(NetConnClassDescriptor())>* desc_ = nullptr;
  uint64_t state_ = 0;
  uint64_t object_[4] = {};
  uint64_t cell_[4] = {};
  int listen_fd_ = -1;
  int peer_ = -1;
  int64_t port_ = 0;
};

TEST_F(NetConnTest, ANewObjectIsClosedAndCloseAlwaysAnswersZero) {
  EXPECT_EQ(Int("Closed", {}), 1);
  EXPECT_EQ(Int("Close", {}), 0);
  EXPECT_EQ(Text("LastError", {}), "");
}

TEST_F(NetConnTest, RefusedArgumentsGiveTheirTexts) {
  // A null text marks the case whose expected error is built in the loop. The two long hosts are
  // refused at different points: 254 characters get the error that quotes host and port, 256 the
  // fixed text.
  struct Case {
    std::string host;
    int64_t port;
    const char* text;
  } cases[] = {
      {"127.0.0.1", 0, "127.0.0.1:0: bad host or port"},
      {"127.0.0.1", -1, "127.0.0.1:-1: bad host or port"},
      {"127.0.0.1", 65536, "127.0.0.1:65536: bad host or port"},
      {"", 80, ":80: bad host or port"},
      {std::string(254, 'a'), 80, nullptr},
      {std::string(256, 'a'), 80, "Connect: empty or too long host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.size());
    EXPECT_EQ(Connect(c.host, c.port, 1000), 0);
    EXPECT_EQ(Int("Closed", {}), 1);
    const std::string error = Text("LastError", {});
    if (c.text != nullptr) {
      EXPECT_EQ(error, c.text);
    } else {
      // Refused as too long a host for the resolver; the text, which starts
      // with the host and port, is cut at 255 characters.
      EXPECT_EQ(error, (c.host + ":80: bad host or port").substr(0, 255));
    }
  }
  // Zero length with a zero address. It gets the fixed text, while the empty host in the table,
  // which has an address, gets the one that quotes the port.
  ScriptString unset{0, 0};
  int64_t port = 80, timeout = 1000;
  EXPECT_EQ(Int("Connect", {&unset, &port, &timeout}), 0);
  EXPECT_EQ(Text("LastError", {}), "Connect: empty or too long host name");
}

TEST_F(NetConnTest, NoTimeLeftTriesNoAddress) {
  // The listener is up and would take the connection; the time limit of 0 alone makes this fail,
  // before the one address is tried.
  EXPECT_EQ(Connect("127.0.0.1", port_, 0), 0);
  EXPECT_EQ(Text("LastError", {}), "127.0.0.1:" + std::to_string(port_) + ": connect: timed out (0 of 1 addresses tried)");
}

TEST_F(NetConnTest, WithoutALinkSendAndRecvSaySo) {
  std::string x = "x";
  ScriptString data{1, reinterpret_cast<uint64_t>(x.data())};
  int64_t timeout = 100;
  EXPECT_EQ(Int("Send", {&data, &timeout}), -1);
  EXPECT_EQ(Text("LastError", {}), "Send: not connected");
  int64_t most = 10;
  // Recv has no failure value of its own: no link, a timeout and the peer's close all give an
  // empty text. LastError and Closed tell them apart.
  EXPECT_EQ(Text("Recv", {&most, &timeout}), "");
  EXPECT_EQ(Text("LastError", {}), "Recv: not connected");
}

TEST_F(NetConnTest, BytesGoBothWaysUnchanged) {
  ConnectPeer();
  EXPECT_EQ(Int("Closed", {}), 0);
  EXPECT_EQ(Text("LastError", {}), "");
  // The length is given because a plain literal would end at the NUL and leave just one byte.
  std::string bytes("a\0b", 3);
  ScriptString data{3, reinterpret_cast<uint64_t>(bytes.data())};
  int64_t timeout = 5000;
  EXPECT_EQ(Int("Send", {&data, &timeout}), 3);
  char in[3];
  ASSERT_EQ(read(peer_, in, 3), 3);
  EXPECT_EQ(std::string(in, 3), bytes);
  ScriptString empty{0, reinterpret_cast<uint64_t>("")};
  EXPECT_EQ(Int("Send", {&empty, &timeout}), 0);
  ASSERT_EQ(write(peer_, "x\0yz", 4), 4);
  int64_t zero = 0;
  EXPECT_EQ(Text("Recv", {&zero, &timeout}), "x");  // at most one byte
  int64_t most = 100;
  // TCP keeps no message borders, so the three remaining bytes may arrive in pieces and are
  // gathered until complete.
  std::string rest;
  while (rest.size() < 3) rest += Text("Recv", {&most, &timeout});
  EXPECT_EQ(rest, std::string("\0yz", 3));
}

TEST_F(NetConnTest, ALinkSendsSmallWritesAtOnce) {
  ConnectPeer();
  const auto* state = reinterpret_cast<const NetConnState*>(state_);
  ASSERT_NE(state->link, nullptr);
  int on = 0;
  socklen_t length = sizeof on;
  ASSERT_EQ(getsockopt(state->link->fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
  EXPECT_NE(on, 0);
}

TEST_F(NetConnTest, ARecvThatTimesOutKeepsTheLinkOpen) {
  ConnectPeer();
  int64_t most = 10, timeout = 50;
  EXPECT_EQ(Text("Recv", {&most, &timeout}), "");
  EXPECT_EQ(Int("Closed", {}), 0);
  // A timeout leaves a text but no closed link, so the caller may call Recv again.
  EXPECT_EQ(Text("LastError", {}), "127.0.0.1: recv: timed out");
}

TEST_F(NetConnTest, ThePeersCloseEndsTheLink) {
  ConnectPeer();
  close(peer_);
  // Keeps TearDown from closing the same number again, which by then could belong to another
  // descriptor.
  peer_ = -1;
  int64_t most = 10, timeout = 5000;
  EXPECT_EQ(Text("Recv", {&most, &timeout}), "");
  EXPECT_EQ(Int("Closed", {}), 1);
  EXPECT_EQ(Text("LastError", {}), "127.0.0.1: closed by the peer");
  // Close on a link that has already ended still answers 0 and must not wipe the reason it ended.
  EXPECT_EQ(Int("Close", {}), 0);
  EXPECT_EQ(Text("LastError", {}), "127.0.0.1: closed by the peer");
}

TEST_F(NetConnTest, ASecondConnectClosesTheFirstLink) {
  ConnectPeer();
  // The second connection stays in the backlog and is not accepted, so peer_ is still the far end
  // of the first one.
  ASSERT_EQ(Connect("127.0.0.1", port_, 5000), 1);
  char c;
  EXPECT_EQ(read(peer_, &c, 1), 0);  // the first connection was closed
}

TEST(NetConnText, JoinedErrorTextsAreCutAt255) {
  char buffer[kNetConnTextBytes];
  const std::string a(200, 'a'), b(100, 'b');
  NcJoinError(buffer, a.c_str(), b.c_str(), "c");
  // The parts add up to 200 + 100 + 1 = 301 characters; 255 are kept, and the end mark takes one
  // more byte.
  EXPECT_EQ(std::strlen(buffer), 255u);
  // A null part counts as empty and the parts after it are still joined.
  NcJoinError(buffer, "x", nullptr, "z");
  EXPECT_STREQ(buffer, "xz");
}

}  // namespace
