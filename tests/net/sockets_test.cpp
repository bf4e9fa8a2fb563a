// Socket preparation, listen, accept and connect over loopback and local
// sockets made by the test.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "platform/host.h"
#include "tests/net/net_fixture.h"

using namespace zav::net;

namespace zav_test {
namespace {

// Drives two IpProto objects, one with the server's method table and one with the client's,
// through preparing, listening, connecting, accepting and sending over real kernel sockets. A test
// points address at a text, calls the methods and then looks at the return value, the object's
// fields and the captured output. Listening comes first in the loopback tests, because the port
// the client needs is known only afterwards. The address fields are plain pointers, so their texts
// must live as long as the object uses them. TearDown closes and unlinks whatever the two objects
// still hold.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the signal ignored, a write to a peer that is gone fails with EPIPE instead of ending
    // the test program.
    signal(SIGPIPE, SIG_IGN);
    IpProtoConstruct(&server_, &kIpProtoServerMethods);
    IpProtoConstruct(&client_, &kIpProtoClientMethods);
    char tmpl[] = "/tmp/zav-net-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (IpProto* p : {&server_, &client_}) {
      // A test that closes a descriptor itself has to set wsocket to 0, or the number is closed
      // twice.
      if (p->wsocket > 0) close(static_cast<int>(p->wsocket));
      if (p->unixPath != nullptr) unlink(p->unixPath);
    }
    // Comes after the unlinks because rmdir removes only an empty folder.
    rmdir(dir_.c_str());
  }
  // Listens on a free loopback port; its number.
  uint16_t ListenLoopback(IpProto* p) {
    text_ = "127.0.0.1:0";
    // text_ is a member so that it outlives this call while address points into it. Clients use
    // client_text_, which leaves the listener's text untouched.
    p->address = text_.data();
    int64_t r = 0;
    (void)Capture(2, [&] { r = p->methods->Listen(p); });
    EXPECT_EQ(r, 0);
    // Port 0 lets the system choose, so the number has to be read back from the bound socket.
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(static_cast<int>(p->wsocket), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  IpProto server_{}, client_{};
  std::string dir_, text_, client_text_;
};

TEST_F(SocketTest, PrepareParsesAddressTexts) {
  struct Row {
    const char* address;
    uint16_t port;
    const char* line;
  };
  const Row rows[] = {
      {"127.0.0.1:8080", 8080, "PrepareSocket: Adr='127.0.0.1:8080' len=14\nPrepareSocket: ip=16777343 port=8080\n"},
      {"tcp://10.0.0.1:25", 25, "PrepareSocket: Adr='tcp://10.0.0.1:25' len=17\nPrepareSocket: ip=16777226 port=25\n"},
      {"0.0.0.0:9000", 9000, "PrepareSocket: Adr='0.0.0.0:9000' len=12\nPrepareSocket: ip=0 port=9000\n"},
      {"127.0.0.1", 9000, "PrepareSocket: Adr='127.0.0.1' len=9\nPrepareSocket: ip=16777343 port=9000\n"},
  };
  for (const Row& row : rows) {
    std::string text = row.address;
    client_.address = text.data();
    int64_t r = -9;
    const std::string err = Capture(2, [&] { r = PrepareSocket(&client_); });
    EXPECT_EQ(r, 0) << row.address;
    EXPECT_EQ(err, row.line);
    EXPECT_EQ(client_.port & 0xFFFF, row.port);
    EXPECT_EQ(client_.destAddr.port, htons(row.port));
    EXPECT_EQ(client_.isUnixSocket, 0);
    EXPECT_GT(client_.wsocket, 0);
    // The text ends with this turn of the loop, so no pointer into it may stay behind.
    client_.address = nullptr;
  }
}

TEST_F(SocketTest, UnixPathLengthLimit) {
  // The slash and 102 letters make 103 characters, the longest path accepted; the next text has
  // 104 and must be refused.
  const std::string ok = "/" + std::string(102, 'a');
  const std::string too_long = "/" + std::string(103, 'a');
  std::string text = ok;
  client_.address = text.data();
  EXPECT_EQ(PrepareSocket(&client_), 0);
  EXPECT_EQ(client_.isUnixSocket, 1);
  EXPECT_STREQ(client_.unixAddr.path, ok.c_str());
  EXPECT_STREQ(client_.unixPath, ok.c_str());
  text = too_long;
  client_.address = text.data();
  // The refusal is expected on standard output at trace level 1. The level is shared by the whole
  // program, so it goes back to 0 right after.
  vn_trace_level = 1;
  const std::string out = Capture(1, [&] { EXPECT_EQ(PrepareSocket(&client_), -1); });
  vn_trace_level = 0;
  EXPECT_EQ(out, "PrepareSocket: AF_UNIX path too long (>103): " + too_long + "\n");
  // Freed and cleared here, so that TearDown does not try to unlink a path this test never
  // created.
  platform_free(client_.unixPath);
  client_.unixPath = nullptr;
}

TEST_F(SocketTest, LoopbackListenAcceptConnectAndTalk) {
  const uint16_t port = ListenLoopback(&server_);
  EXPECT_TRUE(BoundSocketListed(server_.wsocket));
  client_text_ = "127.0.0.1:" + std::to_string(port);
  client_.address = client_text_.data();
  int64_t r = -9;
  (void)Capture(2, [&] { r = client_.methods->Connect(&client_); });
  ASSERT_EQ(r, 0);
  TN_SOCKET* s = nullptr;
  // One thread can connect first and accept later, because the kernel completes the connection in
  // the listener's backlog.
  ASSERT_EQ(server_.methods->Accept(&server_, &s), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->peerText, "127.0.0.1");
  EXPECT_EQ(s->tag, kSocketTag);
  // Small writes leave at once on both ends (no wait for the peer's delayed
  // acknowledgement): the listener hands the setting to what it accepts.
  for (const int64_t fd : {client_.wsocket, s->fd}) {
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    EXPECT_NE(on, 0) << "descriptor " << fd;
  }
  s->proto = &server_;
  // Room for the longest dotted address, 15 characters, and the terminating zero.
  char peer[16];
  GetPeerAddress(&server_, s, peer);
  EXPECT_STREQ(peer, "127.0.0.1");
  // Typed values both ways: the client on its own socket, the server on the record.
  ASSERT_EQ(SendStr(&client_, nullptr, "hello", 5), 0);
  ASSERT_EQ(SendInt(&server_, s, -7), 0);
  char* text = nullptr;
  uint64_t n = 0;
  // Both values are small enough to wait in the kernel's socket buffers, so a single thread can
  // play both ends without blocking.
  ASSERT_EQ(ReceiveStr(&server_, s, &text, &n, "V_Server"), 0);
  EXPECT_STREQ(text, "hello");
  int64_t v = 0;
  ASSERT_EQ(ReceiveInt(&client_, nullptr, &v, "V_Socket"), 0);
  EXPECT_EQ(v, -7);
  VnFree(text);
  // The test gives back the accepted connection piece by piece, the record last because the
  // descriptor and the peer text are reached through it.
  close(static_cast<int>(s->fd));
  VnFree(s->peerText);
  VnFree(s);
}

TEST_F(SocketTest, SecondListenOnABoundObjectListsOnce) {
  (void)ListenLoopback(&server_);
  int count = 0;
  EXPECT_EQ(server_.methods->Listen(&server_), 0);
  // Each node with the server's descriptor adds one, so a second Listen that listed it again would
  // give 2.
  for (const ListenerNode* nd = listener_fds; nd != nullptr; nd = nd->next) count += nd->fd == server_.wsocket;
  EXPECT_EQ(count, 1);
}

TEST_F(SocketTest, TakenPortFailsWithTheBindLines) {
  // The variable is removed before the cache is reset, so that a setting read earlier cannot let
  // both sockets share the port.
  unsetenv("ZAV_VN_REUSEPORT");
  ResetReuseportCache();
  const uint16_t port = ListenLoopback(&server_);
  client_text_ = "127.0.0.1:" + std::to_string(port);
  client_.address = client_text_.data();
  int64_t r = 0;
  const std::string err = Capture(2, [&] { r = client_.methods->Listen(&client_); });
  EXPECT_EQ(r, -1);
  EXPECT_NE(err.find("[VN-BIND] " + client_text_ +
                     ": address in use (another listener holds it; SO_REUSEPORT is opt-in: ZAV_VN_REUSEPORT=1)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[VN-BIND] " + client_text_ + ": bind failed, errno 98 ("), std::string::npos);
  // A failed listen leaves no descriptor in the object, so TearDown has nothing to close for it.
  EXPECT_EQ(client_.wsocket, 0);
  EXPECT_EQ(client_.bound, 0);
  EXPECT_EQ(client_.lastError, PLATFORM_EADDRINUSE);
}

TEST_F(SocketTest, RefusedConnectGivesTheErrorNumber) {
  // Listening and then closing yields a port number that is valid but has no listener.
  const uint16_t port = ListenLoopback(&server_);
  close(static_cast<int>(server_.wsocket));  // nothing listens there now
  // The client's socket may be given the number just closed, and TearDown would then close it
  // through both objects.
  server_.wsocket = 0;
  client_text_ = "127.0.0.1:" + std::to_string(port);
  client_.address = client_text_.data();
  int64_t r = 0;
  (void)Capture(2, [&] { r = client_.methods->Connect(&client_); });
  // Connect returns the error number itself here, where a failed Listen returns -1.
  EXPECT_EQ(r, PLATFORM_ECONNREFUSED);
  EXPECT_GT(client_.wsocket, 0);  // a fresh unconnected socket stays
}

TEST_F(SocketTest, UnixListenConnectAndModes) {
  const std::string path = dir_ + "/app.sock";
  std::string listen_text = "unix://" + path;
  // A stale socket of that name (an earlier listener's) is removed first.
  {
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Closing a bound local socket leaves its file in place, so the name is still taken when the
    // server comes to bind it.
    close(stale);
  }
  server_.address = listen_text.data();
  ASSERT_EQ(server_.methods->Listen(&server_), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string connect_text = path;
  client_.address = connect_text.data();
  // Mode 1 asks for a non-blocking socket, which the O_NONBLOCK check confirms. bSocketClosed
  // starts at 1 to show that a successful Connect clears it.
  client_.mode = 1;
  client_.bSocketClosed = 1;
  ASSERT_EQ(client_.methods->Connect(&client_), 0);
  EXPECT_EQ(client_.bSocketClosed, 0u);
  EXPECT_NE(fcntl(static_cast<int>(client_.wsocket), F_GETFL) & O_NONBLOCK, 0);
  TN_SOCKET* s = nullptr;
  ASSERT_EQ(server_.methods->Accept(&server_, &s), 0);
  // A local peer has no IP address, so its record carries the zero address as text.
  EXPECT_STREQ(s->peerText, "0.0.0.0");
  close(static_cast<int>(s->fd));
  VnFree(s->peerText);
  VnFree(s);
  IpProtoDestroy(&client_);  // the server's socket stays for other clients
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  IpProtoDestroy(&server_);  // removes the socket file
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

// A local-socket path that names a file of another kind is no stale socket:
// listening there fails and the file stays, as does a file a client names.
TEST_F(SocketTest, AUnixPathNamingAnotherFileLeavesItAlone) {
  const std::string path = dir_ + "/data.txt";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("kept", f);
  fclose(f);
  std::string listen_text = "unix://" + path;
  server_.address = listen_text.data();
  int64_t r = 0;
  (void)Capture(2, [&] { r = server_.methods->Listen(&server_); });
  EXPECT_EQ(r, -1);
  // Destroying the object is the step that removes a listener's socket file, so the ordinary file
  // has to survive this as well as the failed listen.
  IpProtoDestroy(&server_);
  std::string connect_text = path;
  client_.address = connect_text.data();
  (void)Capture(2, [&] { r = client_.methods->Connect(&client_); });
  EXPECT_NE(r, 0);
  IpProtoDestroy(&client_);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The four bytes of "kept" show that the file was not emptied or replaced.
  EXPECT_EQ(st.st_size, 4);
  unlink(path.c_str());
}

TEST_F(SocketTest, BlockingModeAfterConnect) {
  const uint16_t port = ListenLoopback(&server_);
  client_text_ = "127.0.0.1:" + std::to_string(port);
  client_.address = client_text_.data();
  (void)Capture(2, [&] { ASSERT_EQ(client_.methods->Connect(&client_), 0); });
  // Mode is left as constructed, so the flag must be clear, unlike in the local-socket test that
  // sets mode to 1.
  EXPECT_EQ(fcntl(static_cast<int>(client_.wsocket), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(SocketTest, NonBlockingListenerAcceptsAPendingClient) {
  server_.mode = 1;
  const uint16_t port = ListenLoopback(&server_);
  client_text_ = "127.0.0.1:" + std::to_string(port);
  client_.address = client_text_.data();
  (void)Capture(2, [&] { ASSERT_EQ(client_.methods->Connect(&client_), 0); });
  TN_SOCKET* s = nullptr;
  // The client has already connected, so the non-blocking accept finds a waiting connection and
  // need not be repeated.
  ASSERT_EQ(server_.methods->Accept(&server_, &s), 0);
  close(static_cast<int>(s->fd));
  VnFree(s->peerText);
  VnFree(s);
}

TEST_F(SocketTest, DatagramBindAndSend) {
  server_.port = 0;
  server_.sendBufferSize = 65536;
  server_.destAddr.family = PLATFORM_AF_INET;
  server_.destAddr.address = htonl(INADDR_LOOPBACK);
  // BindUdp and SetDestAddr answer 1 for success, while Listen and Connect answer 0. The address
  // to bind is taken from destAddr, filled in above in network byte order.
  ASSERT_EQ(BindUdp(&server_), 1);
  const int64_t first = server_.wsocket;
  EXPECT_TRUE(BoundSocketListed(first));
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(static_cast<int>(server_.wsocket), reinterpret_cast<sockaddr*>(&a), &len);
  // The 9 is the length of the address text, and the port is passed in host byte order.
  ASSERT_EQ(SetDestAddr(&client_, "127.0.0.1", 9, ntohs(a.sin_port)), 1);
  client_.wsocket = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(SendTo(&client_, nullptr, "ping", 4), 4);
  char buf[16];
  PlatformInetAddr from{};
  EXPECT_EQ(ReceiveFrom(&server_, buf, sizeof buf, &from), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(from.address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(SetDestAddr(&client_, "255.255.255.255", 15, 1), 0);  // equals INADDR_NONE
  ASSERT_EQ(BindUdp(&server_), 1);  // the old socket is closed and unlisted
  // The new socket may get the number just freed, and then first is rightly listed. The check
  // therefore only fails when the numbers differ and the old one is still in the list.
  EXPECT_FALSE(BoundSocketListed(first) && first != server_.wsocket);
}

}  // namespace
}  // namespace zav_test
