// V_Socket called the way the host calls it: a call block naming a script
// object whose third word is the native record, argument addresses from the
// fifth word on, the result in the thread context's result slot. A
// listening loopback socket of the test is the peer; every read by the
// test waits on data already sent or on a close, never on time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/detail/socket_internal.h"
#include "platform/files.h"
#include "tests/fd_capture.h"

namespace {

using namespace zav::net;

// The fake host: the handler lookup knows the names in g_handlers, and a
// handler call is recorded.
std::vector<std::string> g_handlers;
std::vector<std::pair<uint64_t, int64_t>> g_calls;  // {entry, first argument or -1}
// Gives the handler at position i the entry 0x1000 + i, and 0 for a name that is not listed. A
// test that lists one handler can therefore expect exactly 0x1000.
uint64_t FakeGetFuncOff(uint64_t, const char* name) {
  for (size_t i = 0; i < g_handlers.size(); ++i)
    if (g_handlers[i] == name) return 0x1000 + i;
  return 0;
}
// Runs nothing and only notes the entry with its first argument. A call without arguments is noted
// as -1, which keeps it apart from a handler called with 0.
uint64_t FakeCall(void*, uint64_t, uint64_t, uint64_t func, const uint64_t* args, uint64_t count) {
  g_calls.emplace_back(func, count > 0 ? static_cast<int64_t>(args[0]) : -1);
  return 0;
}

// The two words of a script string variable as the methods see them. Where a receive fills one,
// the text is allocated by the library and the test frees it with VnFree.
struct ScriptString {
  uint64_t length;
  uint64_t text;
};

// Pairs one socket object with a real listener on the loopback interface and replaces the host's
// function lookup and call with the fakes above. Tests that need a stream call ConnectPeer; the
// others use the object unconnected.
class VSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a socket whose peer is gone raises SIGPIPE, which by default would end the whole
    // test program.
    signal(SIGPIPE, SIG_IGN);
    // The host cells are global, so they are saved whole before two of them are replaced, and the
    // tear-down restores them.
    saved_ = g_VnHost;
    g_VnHost.GetFuncOff = reinterpret_cast<uint64_t>(&FakeGetFuncOff);
    g_VnHost.ExecThrCallFunc = FakeCall;
    // The fakes' lists are global too and would otherwise carry over from the test before.
    g_handlers.clear();
    g_calls.clear();
    record_ = reinterpret_cast<VSocketNative*>(VSocketConstruct());
    ASSERT_NE(record_, nullptr);
    object_[2] = reinterpret_cast<uint64_t>(record_);
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listen_fd_, 16), 0);
    socklen_t len = sizeof a;
    // The bind left the port at 0, so the one the kernel chose is read back to build the address
    // that Connect gets.
    ASSERT_EQ(getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  // The connection is destroyed before its memory is freed, and the record that points to it goes
  // last. Tests that close the peer themselves set peer_ to -1, so it is not closed twice.
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    close(listen_fd_);
    IpProtoDestroy(record_->connection);
    VnFree(record_->connection);
    VnFree(record_);
    g_VnHost = saved_;
  }
  int64_t Call(VSocketMethod method, std::initializer_list<void*> args) {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    int i = 4;
    for (void* a : args) block[i++] = reinterpret_cast<uint64_t>(a);
    // The preset value exposes a method that leaves the result slot alone.
    tc_.Result = 12345;
    method(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  }
  // Connects the object to the listener and accepts the peer's end.
  void ConnectPeer() {
    ScriptString s{address_.size(), reinterpret_cast<uint64_t>(address_.data())};
    int64_t r = -9;
    (void)zav_test::Capture(2, [&] { r = Call(V_Socket_Connect, {&s}); });
    ASSERT_EQ(r, 0);
    // The kernel completes the handshake from the listen queue, so Connect returns before anyone
    // accepts. That is why a single thread can play both ends.
    peer_ = accept(listen_fd_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
  }
  // Collects n bytes even when the stream delivers them in pieces. It stops early on a close or an
  // error, so a result shorter than n tells the test that the stream ended.
  std::string PeerRead(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t k = read(peer_, out.data() + got, n - got);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    out.resize(got);
    return out;
  }
  void PeerWrite(const std::string& bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  VnHostCells saved_{};
  VSocketNative* record_ = nullptr;
  uint64_t object_[4] = {};
  zav::ThreadContext tc_{};
  int listen_fd_ = -1;
  int peer_ = -1;
  std::string address_;
};

TEST_F(VSocketTest, ConstructionGivesAClientConnectionOwnedByTheRecord) {
  IpProto* p = record_->connection;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->owner, record_);
  EXPECT_EQ(p->methods, &kIpProtoClientMethods);
  EXPECT_EQ(p->againCallback, &VSocketOnEagainCallback);
  EXPECT_EQ(record_->conn_gen, 0u);
  EXPECT_EQ(record_->wake_futex, 0u);
  EXPECT_EQ(Call(V_Socket_GetConnGen, {}), 0);
}

TEST_F(VSocketTest, AConnectWithoutTextFailsBeforeTheGenerationMoves) {
  g_handlers = {"OnLostConnection"};
  ScriptString none{0, 0};
  EXPECT_EQ(Call(V_Socket_Connect, {&none}), -1);
  // An unset text can also come with all address bits set; like the null address, it must be
  // refused before it is read.
  ScriptString unset{0, ~uint64_t{0}};
  EXPECT_EQ(Call(V_Socket_EpollConnect, {&unset}), -1);
  EXPECT_EQ(Call(V_Socket_GetConnGen, {}), 0);
  // The handlers are looked up before the text is checked, so a failed connect still leaves the
  // entry in the record. OnEagain is not listed and stays 0.
  EXPECT_EQ(record_->lost_handler, 0x1000);  // looked up all the same
  EXPECT_EQ(record_->again_handler, 0);
}

TEST_F(VSocketTest, EveryConnectAdvancesTheGenerationWhetherOrNotItSucceeds) {
  ConnectPeer();
  EXPECT_EQ(Call(V_Socket_GetConnGen, {}), 1);
  // The top-level name "invalid" is reserved and does not resolve, so this connect fails without
  // depending on any real host.
  std::string nowhere = "host.invalid:1";
  ScriptString s{nowhere.size(), reinterpret_cast<uint64_t>(nowhere.data())};
  (void)zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Socket_Connect, {&s}), -1); });
  EXPECT_EQ(Call(V_Socket_GetConnGen, {}), 2);
  // One more than the largest value would wrap to 0, so the advance goes on to 1. The generation
  // guards let a 0 pass unchecked, and therefore no live connection may carry it.
  record_->conn_gen = ~uint64_t{0};  // the advance never leaves 0
  (void)zav_test::Capture(2, [&] { (void)Call(V_Socket_Connect, {&s}); });
  EXPECT_EQ(Call(V_Socket_GetConnGen, {}), 1);
}

TEST_F(VSocketTest, TypedSendsPutTheWireFormatOnTheStream) {
  ConnectPeer();
  int64_t minus_two = -2;
  EXPECT_EQ(Call(V_Socket_SendInt, {&minus_two}), 0);
  EXPECT_EQ(PeerRead(4), std::string("\xFE\xFF\xFF\xFF", 4));
  // 4294967297 is 2^32 + 1. Only the low 32 bits go out, so the peer reads 1.
  int64_t wide = 4294967297;
  EXPECT_EQ(Call(V_Socket_SendInt, {&wide}), 0);
  EXPECT_EQ(PeerRead(4), std::string("\x01\x00\x00\x00", 4));
  std::string abc = "abc";
  ScriptString s{3, reinterpret_cast<uint64_t>(abc.data())};
  EXPECT_EQ(Call(V_Socket_SendStr, {&s}), 0);
  // A string travels as a four-byte length, low byte first, and then its bytes: 4 + 3 = 7. The
  // empty string below is the prefix alone.
  EXPECT_EQ(PeerRead(7), std::string("\x03\x00\x00\x00" "abc", 7));
  ScriptString empty{0, 0};
  EXPECT_EQ(Call(V_Socket_SendStr, {&empty}), 0);
  EXPECT_EQ(PeerRead(4), std::string(4, '\0'));
  double one = 1.0;
  EXPECT_EQ(Call(V_Socket_SendFloat, {&one}), 0);
  // 1.0 is 0x3FF0000000000000 as a double; with the low byte first, F0 3F come last.
  EXPECT_EQ(PeerRead(8), std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8));
  // The raw variant sends the text without a length prefix, so the peer gets three bytes, not
  // seven.
  EXPECT_EQ(Call(V_Socket_SendRawStr, {&s}), 0);
  EXPECT_EQ(PeerRead(3), "abc");
  uint64_t buffer = reinterpret_cast<uint64_t>(abc.data());
  int64_t length = 2;
  EXPECT_EQ(Call(V_Socket_SendBuf, {&buffer, &length}), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(PeerRead(2), "ab");
}

TEST_F(VSocketTest, TypedReceivesReadTheWireFormat) {
  ConnectPeer();
  // All 13 bytes go out in one write: 4 for the integer, 6 for the framed string and 3 for the
  // line. A receive that took more than its own part would break the one after it.
  PeerWrite(std::string("\xFE\xFF\xFF\xFF", 4) + std::string("\x02\x00\x00\x00" "hi", 6) + "ab\n");
  int64_t value = 0;
  EXPECT_EQ(Call(V_Socket_ReceiveInt, {&value}), 0);
  EXPECT_EQ(value, -2);
  ScriptString text{0, 0};
  EXPECT_EQ(Call(V_Socket_ReceiveStr, {&text}), 0);
  ASSERT_EQ(text.length, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.text), 2), "hi");
  ScriptString line{0, 0};
  // The line receive returns the number of bytes, and both that number and the text include the
  // line feed.
  EXPECT_EQ(Call(V_Socket_ReceiveLBuf, {&line}), 3);
  ASSERT_EQ(line.length, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.text), 3), "ab\n");
  PeerWrite("xyz");
  // The buffer is zeroed because the raw receive has only three bytes to put there; the comparison
  // below needs a terminator after them.
  char raw[8] = {};
  uint64_t address = reinterpret_cast<uint64_t>(raw);
  int64_t count = 3;
  EXPECT_EQ(Call(V_Socket_ReceiveBuf, {&address, &count}), 0);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(raw, "xyz");
  VnFree(reinterpret_cast<void*>(text.text));
  VnFree(reinterpret_cast<void*>(line.text));
}

// A peer that closes inside a string: the read fails and the variable
// keeps no byte of its earlier, longer text past what the read gave.
TEST_F(VSocketTest, AStringCutShortLeavesNoOldBytes) {
  ConnectPeer();
  PeerWrite(std::string("\x0a\x00\x00\x00" "0123456789", 14));
  // The variable is first filled with ten digits, so that text left over from them would show
  // after the failed read.
  ScriptString text{0, 0};
  ASSERT_EQ(Call(V_Socket_ReceiveStr, {&text}), 0);
  ASSERT_EQ(text.length, 10u);
  // The prefix promises 8 bytes, but only 3 follow before the close.
  PeerWrite(std::string("\x08\x00\x00\x00" "abc", 7));
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(Call(V_Socket_ReceiveStr, {&text}), -1);
  EXPECT_EQ(text.length, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(text.text), "");
  VnFree(reinterpret_cast<void*>(text.text));
}

TEST_F(VSocketTest, AStringPrefixOverTheLimitDropsTheConnection) {
  g_handlers = {"OnLostConnection"};
  ConnectPeer();
  // Only the prefix is sent. With the low byte first it is 0x04000001, one above the limit, and
  // the method has to refuse it without waiting for any text.
  PeerWrite(std::string("\x01\x00\x00\x04", 4));  // 67108865
  ScriptString text{0, 0};
  const std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Socket_ReceiveStr, {&text}), -1); });
  EXPECT_EQ(err,
            "V_Socket_ReceiveStr: protocol error, length 67108865 (4 prefix bytes, limit 67108864): connection "
            "closed\n");
  EXPECT_EQ(record_->connection->bSocketClosed, 1u);
  // The connect succeeded, so this single call comes from the dropped connection.
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], std::make_pair(uint64_t{0x1000}, int64_t{0}));
}

TEST_F(VSocketTest, CloseRunsTheLostConnectionHandlerEveryTime) {
  g_handlers = {"OnLostConnection"};
  ConnectPeer();
  EXPECT_EQ(Call(V_Socket_Close, {}), 0);
  EXPECT_EQ(record_->connection->wsocket, 0);
  // The read returns short because the stream has ended, which shows that the socket was really
  // closed and not just forgotten.
  EXPECT_EQ(PeerRead(1), "");  // the peer sees the close
  EXPECT_EQ(Call(V_Socket_Close, {}), 0);
  // The second close finds no socket, yet it still runs the handler, so a script's handler has to
  // cope with repeated calls.
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1], std::make_pair(uint64_t{0x1000}, int64_t{0}));
}

TEST_F(VSocketTest, AWouldBlockRunsOnEagainOnlyWhenTheClassHasIt) {
  // No connect has looked up the handlers yet, so the callback finds no entry and must do nothing.
  VSocketOnEagainCallback(record_->connection);
  EXPECT_TRUE(g_calls.empty());
  // The name is listed before ConnectPeer because the lookup happens during the connect; listing
  // it afterwards would have no effect on this connection.
  g_handlers = {"OnEagain"};
  int64_t one = 1;
  Call(V_Socket_SetMode, {&one});
  ConnectPeer();
  VSocketOnEagainCallback(record_->connection);
  ASSERT_EQ(g_calls.size(), 1u);
  // The -1 means that OnEagain was called without arguments, unlike the lost-connection handler,
  // which gets a 0.
  EXPECT_EQ(g_calls[0], std::make_pair(uint64_t{0x1000}, int64_t{-1}));
}

TEST_F(VSocketTest, GenerationGuardsRefuseAStaleGeneration) {
  ConnectPeer();
  const int64_t current = Call(V_Socket_GetConnGen, {});
  // The first connect gives generation 1, so this is 8, a generation the connection has not
  // reached.
  int64_t stale = current + 7;
  int64_t zero = 0;
  std::string abc = "abc";
  uint64_t buffer = reinterpret_cast<uint64_t>(abc.data());
  int64_t length = 3;
  EXPECT_EQ(Call(V_Socket_SendBufGen, {&buffer, &length, &stale}), -2);
  EXPECT_EQ(Call(V_Socket_ASendBufGen, {&buffer, &length, &stale}), -2);
  // A generation of 0 switches the check off, and the send goes through.
  EXPECT_EQ(Call(V_Socket_SendBufGen, {&buffer, &length, &zero}), 0);
  int64_t cur = current;
  // The asynchronous send returns the number of bytes, while the plain one above returns 0 for
  // success.
  EXPECT_EQ(Call(V_Socket_ASendBufGen, {&buffer, &length, &cur}), 3);
  // Only the two accepted sends reached the stream; a refused send that wrote anything would show
  // up here.
  EXPECT_EQ(PeerRead(6), "abcabc");
  char in[4] = {};
  uint64_t into = reinterpret_cast<uint64_t>(in);
  int64_t want = 3;
  // Receives refuse a stale generation with -5 and not with the -2 of the sends, because -2
  // already means that nothing is waiting.
  EXPECT_EQ(Call(V_Socket_ReceiveBufGen, {&into, &want, &stale}), -5);
  EXPECT_EQ(Call(V_Socket_AReceiveBufGen, {&into, &want, &stale}), -5);
  EXPECT_EQ(want, 3);
  EXPECT_EQ(Call(V_Socket_CloseGen, {&stale}), -2);
  // The refused close must leave the socket open: a late caller holding an old generation may not
  // close the newer connection.
  EXPECT_NE(record_->connection->wsocket, 0);
  EXPECT_EQ(Call(V_Socket_CloseGen, {&cur}), 0);
  EXPECT_EQ(record_->connection->wsocket, 0);
}

TEST_F(VSocketTest, ANonBlockingReceiveWithNothingThereKeepsTheRequestedLength) {
  int64_t one = 1;
  Call(V_Socket_SetMode, {&one});
  ConnectPeer();
  char in[8];
  uint64_t into = reinterpret_cast<uint64_t>(in);
  int64_t want = 5;
  EXPECT_EQ(Call(V_Socket_AReceiveBuf, {&into, &want}), -2);
  // With nothing to read, the length is not overwritten by 0 or an error code, so the script can
  // repeat the call with the same variable.
  EXPECT_EQ(want, 5);
  PeerWrite("hey");
  int64_t got = 0;
  // The bytes are there once a blocking read of the peer's socket sees them
  // sent; poll for them without a time limit of our own.
  while ((got = 8, Call(V_Socket_AReceiveBuf, {&into, &got})) == -2) {
    // Sleeps until the socket is readable. The loop sets the length back to 8 before each try,
    // because a successful receive replaces it with the number of bytes it got.
    pollfd p{static_cast<int>(record_->connection->wsocket), POLLIN, 0};
    (void)poll(&p, 1, -1);
  }
  EXPECT_EQ(got, 3);
}

TEST_F(VSocketTest, TheReceiveTimeOutIsStoredAndSetOnTheSocket) {
  ConnectPeer();
  int64_t negative = -5;
  EXPECT_EQ(Call(V_Socket_SetRecvTimeout, {&negative}), 0);
  // A negative time-out is stored as 0.
  EXPECT_EQ(record_->connection->recvTimeoutMs, 0);
  int64_t ms = 1500;
  EXPECT_EQ(Call(V_Socket_SetRecvTimeout, {&ms}), 0);
  EXPECT_EQ(record_->connection->recvTimeoutMs, 1500);
  timeval tv{};
  socklen_t len = sizeof tv;
  ASSERT_EQ(getsockopt(static_cast<int>(record_->connection->wsocket), SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  // 1500 ms must be split into 1 second and 500000 microseconds; the values are read back from the
  // socket itself, not from the record.
  EXPECT_EQ(tv.tv_sec, 1);
  EXPECT_EQ(tv.tv_usec, 500000);
}

TEST_F(VSocketTest, SmallMethodsHaveTheirFixedResults) {
  EXPECT_EQ(Call(V_Socket_Reserved, {}), -1);
  EXPECT_EQ(Call(V_Socket_SetBufferFlag, {}), 0);
  EXPECT_EQ(Call(V_Socket_Flush, {}), 0);
  EXPECT_EQ(Call(V_Socket_OpenSession, {}), 0);
  EXPECT_EQ(Call(V_Socket_SetClientThreadPool, {}), 0);
  const int64_t h = Call(V_Socket_AllocHandle, {});
  ASSERT_NE(h, 0);
  uint8_t source[20];
  // The source bytes run from 1 to 20, so none of them is 0 and each copied byte differs from the
  // cleared target.
  for (int i = 0; i < 20; ++i) source[i] = static_cast<uint8_t>(i + 1);
  uint8_t target[20] = {};
  int64_t to = reinterpret_cast<int64_t>(target);
  int64_t from = reinterpret_cast<int64_t>(source);
  Call(V_Socket_CopyHandle, {&to, &from});
  // A handle is 16 bytes long. The byte after it must still be 0, which shows that the copy stops
  // there.
  EXPECT_EQ(std::memcmp(target, source, 16), 0);
  EXPECT_EQ(target[16], 0);
  VnFree(reinterpret_cast<void*>(h));
  int64_t size = 65536;
  Call(V_Socket_SetUdpMode, {&size});
  EXPECT_EQ(record_->connection->udpMode, 1);
  EXPECT_EQ(record_->connection->sendBufferSize, 65536);
  Call(V_Socket_SetAsyncMode, {});
  EXPECT_EQ(record_->connection->asyncMode, 1);
  // Bit 32 is set together with bit 0, yet the stored mode is plain 1.
  int64_t flag = 0x100000001;
  Call(V_Socket_SetNoWaitMode, {&flag});
  EXPECT_EQ(record_->connection->noWaitMode, 1);
}

TEST_F(VSocketTest, TheAsyncSendTraceShowsTheFirstBytesAtLevelThree) {
  // On a little-endian machine these are the bytes 01 02 03 in memory, the order in which the
  // trace prints them.
  int64_t buffer_bytes = 0x030201;
  int64_t address = reinterpret_cast<int64_t>(&buffer_bytes);
  int64_t length = 3;
  vn_trace_level = 3;
  // The object is not connected here, so the result is dropped and only the trace line is checked.
  std::string err = zav_test::Capture(2, [&] { (void)Call(V_Socket_ASendBuf, {&address, &length}); });
  vn_trace_level = 2;
  EXPECT_NE(err.find("CLI_SEND: sent=3 first8: 01 02 03 \n"), std::string::npos) << err;
  err = zav_test::Capture(2, [&] { (void)Call(V_Socket_ASendBuf, {&address, &length}); });
  vn_trace_level = 0;
  EXPECT_EQ(err.find("CLI_SEND"), std::string::npos) << err;
  EXPECT_EQ(length, 3);
}

TEST_F(VSocketTest, ADatagramRoundTripsBetweenTwoSockets) {
  // Object A binds to an ephemeral port; B binds too, then sends to A.
  std::string loopback = "127.0.0.1";
  ScriptString host{loopback.size(), reinterpret_cast<uint64_t>(loopback.data())};
  int64_t any_port = 0;
  int64_t size = 65536;
  // Bind takes its address from the destination set here, and port 0 lets the kernel choose a free
  // one.
  EXPECT_EQ(Call(V_Socket_SetDestAdr, {&host, &any_port}), 1);
  Call(V_Socket_SetUdpMode, {&size});
  ASSERT_EQ(Call(V_Socket_Bind, {}), 1);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(static_cast<int>(Call(V_Socket_GetSocketFd, {})), reinterpret_cast<sockaddr*>(&a), &len), 0);
  int64_t port_a = ntohs(a.sin_port);

  auto* b = reinterpret_cast<VSocketNative*>(VSocketConstruct());
  ASSERT_NE(b, nullptr);
  uint64_t object_b[4] = {0, 0, reinterpret_cast<uint64_t>(b), 0};
  // Does for B what Call does for the fixture's object. It shares tc_ but does not preset the
  // result slot.
  auto call_b = [&](VSocketMethod m, std::initializer_list<void*> args) {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_b);
    int i = 4;
    for (void* x : args) block[i++] = reinterpret_cast<uint64_t>(x);
    m(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  };
  EXPECT_EQ(call_b(V_Socket_SetDestAdr, {&host, &any_port}), 1);
  call_b(V_Socket_SetUdpMode, {&size});
  ASSERT_EQ(call_b(V_Socket_Bind, {}), 1);
  // B is already bound, so this changes only where its datagrams go: from now on to A's real port.
  EXPECT_EQ(call_b(V_Socket_SetDestAdr, {&host, &port_a}), 1);
  std::string ping = "ping";
  int64_t zero = 0;
  int64_t buffer = reinterpret_cast<int64_t>(ping.data());
  int64_t n = 4;
  // A handle of 0 sends to the destination stored in the object.
  EXPECT_EQ(call_b(V_Socket_SendBufTo, {&zero, &buffer, &n}), 4);

  char in[16] = {};
  int64_t into = reinterpret_cast<int64_t>(in);
  int64_t capacity = sizeof in;
  // The receive writes the sender's address into this handle. A has no other way to learn B's
  // port, and the reply below is sent to it.
  int64_t from = Call(V_Socket_AllocHandle, {});
  EXPECT_EQ(Call(V_Socket_ReceiveBufFrom, {&into, &capacity, &from}), 4);
  EXPECT_STREQ(in, "ping");
  std::string pong = "pong";
  int64_t reply = reinterpret_cast<int64_t>(pong.data());
  EXPECT_EQ(Call(V_Socket_SendBufTo, {&from, &reply, &n}), 4);
  char back[16] = {};
  int64_t back_at = reinterpret_cast<int64_t>(back);
  // Here the handle is 0: the datagram is received, but there is no place for the sender's
  // address.
  EXPECT_EQ(call_b(V_Socket_ReceiveBufFrom, {&back_at, &capacity, &zero}), 4);
  EXPECT_STREQ(back, "pong");
  VnFree(reinterpret_cast<void*>(from));
  // The fixture knows nothing of B, so the test releases it in the order used by the tear-down.
  IpProtoDestroy(b->connection);
  VnFree(b->connection);
  VnFree(b);
}

TEST_F(VSocketTest, AHostThatDoesNotResolveLeavesTheDestination) {
  std::string bad = "no-such-host.invalid";
  ScriptString host{bad.size(), reinterpret_cast<uint64_t>(bad.data())};
  int64_t port = 9000;
  EXPECT_EQ(Call(V_Socket_SetDestAdr, {&host, &port}), 0);
  // The call fails because of the host, but the port has been stored all the same.
  EXPECT_EQ(record_->connection->port, 9000u);
  ScriptString none{0, 0};
  EXPECT_EQ(Call(V_Socket_SetDestAdr, {&none, &port}), 0);
}

TEST_F(VSocketTest, AShortIntInNoWaitModeIsAProtocolError) {
  int64_t one = 1;
  Call(V_Socket_SetMode, {&one});
  // In this mode the receive does not wait for the missing part of an integer, so 3 bytes out of 4
  // end the connection.
  Call(V_Socket_SetNoWaitMode, {&one});
  ConnectPeer();
  PeerWrite(std::string("\x01\x02\x03", 3));
  pollfd p{static_cast<int>(record_->connection->wsocket), POLLIN, 0};
  // Waits until the bytes have arrived; otherwise the receive could find nothing at all, which is
  // a different case from a short integer.
  ASSERT_EQ(poll(&p, 1, -1), 1);
  int64_t value = 77;
  const std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Socket_ReceiveInt, {&value}), -1); });
  EXPECT_EQ(err, "V_Socket_ReceiveInt: protocol error, 3 of 4 bytes: connection closed\n");
  // The partial value must not reach the script's variable.
  EXPECT_EQ(value, 77);
  EXPECT_EQ(record_->connection->bSocketClosed, 1u);
}

// ---- Readability through the connection's own instance ------------------------------

TEST_F(VSocketTest, TheOwnInstanceReportsDataAndTheOtherEvents) {
  ConnectPeer();
  IpProto* p = record_->connection;
  std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(SetupEpoll(p), 0); });
  EXPECT_NE(err.find("SetupEpoll: Registered wsocket="), std::string::npos) << err;
  EXPECT_GT(p->epollFD, 0);
  // A time-out of 0 only looks and returns -2, so no event is told apart from the -1 of a failure.
  EXPECT_EQ(EpollWaitRead(p, 0), -2);  // nothing yet
  PeerWrite("d");
  err = zav_test::Capture(2, [&] { EXPECT_EQ(EpollWaitRead(p, 5000), 0); });
  EXPECT_NE(err.find("EpollWaitRead: DATA READY! wsocket="), std::string::npos) << err;
  EXPECT_EQ(RearmEpoll(p), 0);
  // The byte "d" was never read, so data is still pending when the peer closes. The wait must
  // report the close with -1 and not the leftover byte with 0.
  close(peer_);
  peer_ = -1;
  err = zav_test::Capture(2, [&] { EXPECT_EQ(EpollWaitRead(p, 5000), -1); });
  EXPECT_NE(err.find("(peer "), std::string::npos) << err;
  (void)platform_close(p->epollFD);
  // -1 marks a connection without an instance; the descriptor just closed must not stay in the
  // field.
  p->epollFD = -1;
  // This connection never had a socket or an instance, so each of the three calls has to fail by
  // its own check.
  IpProto none{};
  IpProtoConstruct(&none, &kIpProtoClientMethods);
  err = zav_test::Capture(2, [&] {
    EXPECT_EQ(SetupEpoll(&none), -1);
    EXPECT_EQ(EpollWaitRead(&none, 0), -1);
  });
  EXPECT_EQ(err, "SetupEpoll: invalid wsocket=0\nEpollWaitRead: epollFD=-1 invalid\n");
  EXPECT_EQ(RearmEpoll(&none), -1);
}

// ---- Event-driven connect ------------------------------------------------------------

TEST_F(VSocketTest, AnEventDrivenConnectCompletes) {
  ScriptString s{address_.size(), reinterpret_cast<uint64_t>(address_.data())};
  int64_t r = -9;
  (void)zav_test::Capture(2, [&] { r = Call(V_Socket_EpollConnect, {&s}); });
  // A loopback connect may finish at once, giving 0, or still be under way, giving -2; both are
  // right.
  ASSERT_TRUE(r == 0 || r == -2) << r;
  std::string err;
  while (r == -2) err += zav_test::Capture(2, [&] { r = Call(V_Socket_CheckEpollConnection, {}); });
  EXPECT_EQ(r, 0);
  // The instance serves only the connect and is gone once that has finished.
  EXPECT_EQ(record_->connection->epollFD, -1);
  EXPECT_EQ(record_->connection->bSocketClosed, 0u);
  // The text is empty when the connect finished at once, since the check loop did not run.
  if (!err.empty()) {
    EXPECT_NE(err.find("(OUT=1 "), std::string::npos) << err;
  }
  // Asking again after success must not count as an error, although there is no instance left to
  // wait on.
  err = zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Socket_CheckEpollConnection, {}), 0); });
  EXPECT_EQ(err,
            "EpollCheckConnection: epollFD=-1 wsocket=" + std::to_string(record_->connection->wsocket) +
                "\nEpollCheckConnection: epollFD=-1, connect already succeeded\n");
  // The connection has been waiting in the listen queue; the integer sent next shows that it
  // carries data like one made by Connect.
  peer_ = accept(listen_fd_, nullptr, nullptr);
  int64_t v = 5;
  EXPECT_EQ(Call(V_Socket_SendInt, {&v}), 0);
  EXPECT_EQ(PeerRead(4), std::string("\x05\x00\x00\x00", 4));
}

TEST_F(VSocketTest, AnEventDrivenConnectToNoListenerFails) {
  // A port bound and never listened on has no listener; the probe keeps it
  // bound until the connect is done, so no other program can listen there.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string nobody = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ScriptString s{nobody.size(), reinterpret_cast<uint64_t>(nobody.data())};
  int64_t r = -9;
  (void)zav_test::Capture(2, [&] { r = Call(V_Socket_EpollConnect, {&s}); });
  std::string err;
  while (r == -2) err += zav_test::Capture(2, [&] { r = Call(V_Socket_CheckEpollConnection, {}); });
  EXPECT_EQ(r, -1);
  // A failed connect releases both the socket and the instance, so the object holds neither
  // afterwards.
  EXPECT_EQ(record_->connection->wsocket, 0);
  EXPECT_EQ(record_->connection->epollFD, -1);
  // The refusal can also come straight from the connect call, and then no check has printed the
  // socket's error.
  if (!err.empty()) {
    EXPECT_NE(err.find("SO_ERROR=" + std::to_string(ECONNREFUSED)), std::string::npos) << err;
  }
  close(probe);
}

TEST_F(VSocketTest, AnAddressThatDoesNotResolveFailsWithoutAnInstance) {
  std::string bad = "no-such-host.invalid:80";
  ScriptString s{bad.size(), reinterpret_cast<uint64_t>(bad.data())};
  (void)zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Socket_EpollConnect, {&s}), -1); });
  // Resolution fails before any instance is created, so there is nothing to check later and
  // nothing to close.
  EXPECT_EQ(record_->connection->epollFD, -1);
}

}  // namespace
