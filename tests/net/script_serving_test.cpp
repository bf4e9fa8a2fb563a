// Serving driven by the script, called as the host calls V_Server's
// methods: Accept into pooled records registered one-shot, the socket
// controls, generations after reuse and the peer's address numbers. The
// loop's machinery is made but not run, so every event is read here.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <set>
#include <vector>

#include "net/detail/server_internal.h"
#include "platform/files.h"
#include "platform/thread_context.h"
#include "tests/fd_capture.h"
#include "tests/net/server_fixture.h"

namespace {

using namespace zav::net;

class ScriptServingTest : public zav_test::LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    record_ = reinterpret_cast<VServerRecord*>(VServerConstruct());
    ASSERT_NE(record_, nullptr);
    object_[2] = reinterpret_cast<uint64_t>(record_);
    proto_.owner = record_;
    record_->ip_proto = &proto_;
    record_->use_epoll = 1;
    ASSERT_EQ(proto_.methods->StartEpoll(&proto_), 0);
    loop_ = static_cast<EpollSocket*>(proto_.epollSocket);
    ResetPoolSettings();
  }
  void TearDown() override {
    for (int c : clients_) close(c);
    LoopTest::TearDown();
  }
  int64_t Call(VServerMethod method, std::initializer_list<void*> args) {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    int i = 4;
    for (void* a : args) block[i++] = reinterpret_cast<uint64_t>(a);
    method(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  }
  // A client connected and accepted by the script; its handle.
  int64_t Accepted() {
    clients_.push_back(Connect());
    int64_t h = 0;
    (void)zav_test::Capture(2, [&] { h = Call(V_Server_Accept, {}); });
    EXPECT_NE(h, 0);
    return h;
  }
  // The events the loop's epoll instance has for us now.
  int Waiting(zav::net::TN_SOCKET* s) {
    EpollEventRecord ev[8];
    const int n = platform_epoll_wait(static_cast<int>(loop_->efd), ev, 8, 0);
    int mine = 0;
    for (int i = 0; i < n; ++i) mine += ev[i].data == reinterpret_cast<uint64_t>(s) ? 1 : 0;
    return mine;
  }

  VServerRecord* record_ = nullptr;
  uint64_t object_[4] = {};
  zav::ThreadContext tc_{};
  std::vector<int> clients_;
};

TEST_F(ScriptServingTest, AcceptTakesOneWaitingConnectionPerCall) {
  std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Server_Accept, {}), 0); });
  EXPECT_EQ(err, "");
  for (int i = 0; i < 3; ++i) clients_.push_back(Connect());
  std::set<int64_t> handles;
  err = zav_test::Capture(2, [&] {
    for (int i = 0; i < 3; ++i) handles.insert(Call(V_Server_Accept, {}));
    EXPECT_EQ(Call(V_Server_Accept, {}), 0);
  });
  EXPECT_EQ(handles.size(), 3u);
  EXPECT_EQ(handles.count(0), 0u);
  int lines = 0;
  for (size_t at = err.find("V_Server_Accept: listen="); at != std::string::npos;
       at = err.find("V_Server_Accept: listen=", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3);
  for (int64_t h : handles) {
    auto* s = reinterpret_cast<TN_SOCKET*>(h);
    EXPECT_EQ(s->proto, &proto_);
    EXPECT_EQ(s->state, 0u);
    EXPECT_GE(s->fd, 3);
    int64_t handle = h;
    EXPECT_EQ(Call(V_Server_GetSocketFd, {&handle}), s->fd);
  }
}

// The registration is one-shot: one event (the socket is writable at once),
// then silence until the script re-arms it.
// A process whose standard input is closed would accept onto descriptor 0:
// the connection moves to the lowest free descriptor from 3 on.
TEST_F(ScriptServingTest, AnAcceptedDescriptorBelowThreeMovesAboveTheStandardOnes) {
  clients_.push_back(Connect());
  const pid_t pid = fork();
  if (pid == 0) {
    close(0);
    int64_t h = 0;
    (void)zav_test::Capture(2, [&] { h = Call(V_Server_Accept, {}); });
    if (h == 0) _exit(10);
    const int64_t fd = reinterpret_cast<TN_SOCKET*>(h)->fd;
    if (fd < 3) _exit(11);
    if (fcntl(0, F_GETFD) != -1) _exit(12);  // the first descriptor was given back
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ScriptServingTest, AnAcceptedSocketReportsOnceUntilItIsRearmed) {
  int64_t h = Accepted();
  auto* s = reinterpret_cast<TN_SOCKET*>(h);
  EXPECT_EQ(Waiting(s), 1);
  EXPECT_EQ(Waiting(s), 0);
  EXPECT_EQ(Call(V_Server_EnableWriteEpoll, {&h}), 1);
  EXPECT_EQ(Waiting(s), 1);
  EXPECT_EQ(Call(V_Server_RearmEpoll, {&h}), 1);
  EXPECT_EQ(Waiting(s), 0);  // nothing to read yet
  ASSERT_EQ(write(clients_[0], "x", 1), 1);
  EXPECT_EQ(Waiting(s), 1);
  s->closed = 1;
  EXPECT_EQ(Call(V_Server_RearmEpoll, {&h}), 0);
}

// A server that listens but serves no loop yet: with nothing waiting,
// Accept gives 0 at once instead of waiting for a client (in a child that
// an alarm would end if it waited).
TEST_F(ScriptServingTest, AcceptOnABlockingListenerDoesNotWait) {
  const int blocking = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocking, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(blocking, 4), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    proto_.wsocket = blocking;
    proto_.epollSocket = nullptr;
    _exit(Call(V_Server_Accept, {}) == 0 ? 0 : 10);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(blocking);
}

TEST_F(ScriptServingTest, AcceptBeforeTheLoopExistsClosesTheConnection) {
  proto_.epollSocket = nullptr;
  clients_.push_back(Connect());
  (void)zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Server_Accept, {}), 0); });
  char c;
  EXPECT_EQ(read(clients_[0], &c, 1), 0);  // the peer sees the close
  proto_.epollSocket = loop_;
}

TEST_F(ScriptServingTest, TheConnectionObjectMethods) {
  int64_t zero = 0;
  std::string out = zav_test::Capture(1, [&] { EXPECT_EQ(Call(V_Server_SetSocket, {&zero}), -2); });
  EXPECT_NE(out.find("[VN-SOCK] V_Network_V_Server_SetSocket (IpProto): refused"), std::string::npos);
  EXPECT_EQ(record_->ip_proto, &proto_);
  EXPECT_EQ(Call(V_Server_GetListenFd, {}), listen_fd_);
  const int64_t shared = Call(V_Server_GetSocket, {});
  EXPECT_EQ(shared, reinterpret_cast<int64_t>(&proto_));
  // A second server given this one's object listens on the same descriptor.
  auto* other = reinterpret_cast<VServerRecord*>(VServerConstruct());
  other->ip_proto = nullptr;
  uint64_t other_object[4] = {0, 0, reinterpret_cast<uint64_t>(other), 0};
  uint64_t block[8] = {};
  block[2] = reinterpret_cast<uint64_t>(other_object);
  int64_t value = shared;
  block[4] = reinterpret_cast<uint64_t>(&value);
  V_Server_GetListenFd(block, 0, &tc_);
  EXPECT_EQ(tc_.Result, 0u);  // before it has one
  V_Server_SetSocket(block, 0, &tc_);
  V_Server_GetListenFd(block, 0, &tc_);
  EXPECT_EQ(static_cast<int64_t>(tc_.Result), listen_fd_);
  V_Server_AllocSocket(block, 0, &tc_);
  auto* made = reinterpret_cast<IpProto*>(tc_.Result);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(other->ip_proto, made);
  EXPECT_EQ(made->owner, other);
  EXPECT_EQ(made->methods, &kIpProtoServerMethods);
  EXPECT_EQ(made->wsocket, 0);
  VnFree(made);
  VnFree(other);
  EXPECT_EQ(Call(V_Server_GetPendingAccept, {}), 0);
  int64_t mode = (int64_t{1} << 32) | 1;
  tc_.Result = 7;
  EXPECT_EQ(Call(V_Server_SetNoWaitMode, {&mode}), 7);
  EXPECT_EQ(proto_.noWaitMode, 1);
}

// Refused handles: 0 from GetSocketFd, -2 from SetNoWaitModeForSocket.
TEST_F(ScriptServingTest, RefusedHandlesGiveTheirMethodsCodes) {
  uint64_t junk[40] = {};
  int64_t bad = reinterpret_cast<int64_t>(junk);
  int64_t one = 1;
  (void)zav_test::Capture(1, [&] {
    EXPECT_EQ(Call(V_Server_GetSocketFd, {&bad}), 0);
    EXPECT_EQ(Call(V_Server_SetNoWaitModeForSocket, {&bad, &one}), -2);
    EXPECT_EQ(Call(V_Server_GetExtType, {&bad}), 0);
    EXPECT_EQ(Call(V_Server_SetExtType, {&bad, &one}), 0);
    EXPECT_EQ(Call(V_Server_GetExtInfo, {&bad, junk}), -2);
    EXPECT_EQ(Call(V_Server_SetExtInfo, {&bad, junk}), -2);
    EXPECT_EQ(Call(V_Server_IncReadCount, {&bad}), -2);
    EXPECT_EQ(Call(V_Server_Close, {&bad}), -2);
    EXPECT_EQ(Call(V_Server_RearmEpoll, {&bad}), 0);
    EXPECT_EQ(Call(V_Server_MakePermanent, {&bad}), 0);
    EXPECT_EQ(Call(V_Server_GetSockGen, {&bad}), -2);
    EXPECT_EQ(Call(V_Server_GetPeerIpV4, {&bad}), -2);
  });
  int64_t zero = 0, small = 5;
  EXPECT_EQ(Call(V_Server_GetSockGen, {&zero}), 0);
  EXPECT_EQ(Call(V_Server_IsSocketClosed, {&zero}), 1);
  // Values that name no socket record count as closed, unread and unreported.
  const std::string out = zav_test::Capture(1, [&] {
    EXPECT_EQ(Call(V_Server_IsSocketClosed, {&small}), 1);
    EXPECT_EQ(Call(V_Server_IsSocketClosed, {&bad}), 1);
  });
  EXPECT_EQ(out, "");
}

TEST_F(ScriptServingTest, SocketStateMethods) {
  int64_t h = Accepted();
  auto* s = reinterpret_cast<TN_SOCKET*>(h);
  int64_t zero = 0, seven = 7, five = 5;
  s->lastActivityMs = 1;
  tc_.Result = 44;
  // The clock held still: the stamp is the test's own moment, whatever the load.
  vn_clock_fixed_ms = 7000000;
  EXPECT_EQ(Call(V_Server_SetExtType, {&h, &zero}), 44);
  vn_clock_fixed_ms = 0;
  EXPECT_EQ(s->state, 0u);
  EXPECT_EQ(s->lastActivityMs, 7000000u);
  (void)Call(V_Server_SetExtType, {&h, &seven});
  EXPECT_EQ(s->state, 3u);
  EXPECT_EQ(Call(V_Server_GetExtType, {&h}), 7);
  uint64_t object = 0x1234560;
  int64_t func = 99;
  (void)Call(V_Server_SetContiniousState, {&h, &object, &func, &five});
  EXPECT_EQ(s->callbackData[0], 1u);
  EXPECT_EQ(s->callbackData[1], object);
  EXPECT_EQ(s->callbackData[2], 99u);
  EXPECT_EQ(s->callbackData[3], 5u);
  (void)Call(V_Server_SetContiniousState, {&h, &object, &zero, &five});
  for (uint64_t w : s->callbackData) EXPECT_EQ(w, 0u);
  (void)Call(V_Server_IncReadCount, {&h});
  (void)Call(V_Server_IncReadCount, {&h});
  EXPECT_EQ(s->readCount, 2u);
  EXPECT_EQ(Call(V_Server_IsSocketClosed, {&h}), 0);
  int64_t level = (int64_t{1} << 32) + 2;
  EXPECT_EQ(Call(V_Server_SetTraceLevel, {&level}), 2);
  level = (int64_t{1} << 32) - 1;
  EXPECT_EQ(Call(V_Server_SetTraceLevel, {&level}), -1);
  level = 0;
  (void)Call(V_Server_SetTraceLevel, {&level});
  (void)Call(V_Server_MakePermanent, {&h});
  EXPECT_EQ(s->permanent, 1u);
  (void)Call(V_Server_AlwaysPermanent, {});
  EXPECT_EQ(loop_->always_permanent, 1);
  int64_t word = 0;
  int64_t address = reinterpret_cast<int64_t>(&word);
  EXPECT_EQ(Call(V_Server_SetBackpressurePtr, {&address}), 1);
  EXPECT_EQ(backpressure_ptr, &word);
  address = 0;
  (void)Call(V_Server_SetBackpressurePtr, {&address});
}

TEST_F(ScriptServingTest, ThePeerAddressAsNumbers) {
  int64_t h = Accepted();
  EXPECT_EQ(Call(V_Server_GetPeerIpV4, {&h}), 2130706433);
  int64_t high = 9, low = 9;
  EXPECT_EQ(Call(V_Server_GetPeerIpV6, {&h, &high, &low}), 4);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(low, 2130706433);
  uint64_t junk[40] = {};
  int64_t bad = reinterpret_cast<int64_t>(junk);
  high = low = 9;
  (void)zav_test::Capture(1, [&] { EXPECT_EQ(Call(V_Server_GetPeerIpV6, {&bad, &high, &low}), -2); });
  EXPECT_EQ(high, 0);
  EXPECT_EQ(low, 0);
}

// After Close and the reuse quarantine the pool hands the record to a new
// connection with the next generation: the old pair is refused.
TEST_F(ScriptServingTest, AStaleGenerationIsRefusedAfterReuse) {
  int64_t h = Accepted();
  auto* s = reinterpret_cast<TN_SOCKET*>(h);
  int64_t first = Call(V_Server_GetSockGen, {&h});
  EXPECT_EQ(first, 1);
  int64_t zero = 0;
  EXPECT_EQ(Call(V_Server_CloseGen, {&h, &zero}), 0);
  EXPECT_EQ(s->released, 1u);
  s->lastActivityMs -= 60000;  // the quarantine is over
  int64_t again = Accepted();
  ASSERT_EQ(again, h);
  EXPECT_EQ(Call(V_Server_GetSockGen, {&h}), 2);
  char buffer[8] = {};
  int64_t address = reinterpret_cast<int64_t>(buffer);
  int64_t count = 4;
  EXPECT_EQ(Call(V_Server_RecvGen, {&h, &address, &count, &first}), -5);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Call(V_Server_SendBufGen, {&h, &address, &count, &first}), -2);
  EXPECT_EQ(Call(V_Server_ASendBufGen, {&h, &address, &count, &first}), -2);
  EXPECT_EQ(Call(V_Server_AReceiveBufGen, {&h, &address, &count, &first}), -5);
  EXPECT_EQ(Call(V_Server_CloseGen, {&h, &first}), -2);
  EXPECT_EQ(s->released, 0u);
  int64_t current = 2;
  ASSERT_EQ(write(clients_.back(), "abcd", 4), 4);
  EXPECT_EQ(Call(V_Server_RecvGen, {&h, &address, &count, &current}), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "abcd");
}

// Shedding under a full descriptor table, in a child process whose limit
// is small: the accepts fail with EMFILE, each failure is counted, the
// report says the backlog waits; with a grace time already past, one
// failed accept sheds the waiting connections (the peers see them closed).
TEST_F(ScriptServingTest, AFullDescriptorTableShedsTheBacklogOnceTheGraceTimeHasPassed) {
  for (int i = 0; i < 3; ++i) clients_.push_back(Connect());
  const pid_t pid = fork();
  if (pid == 0) {
    int err_pipe[2];
    if (pipe(err_pipe) != 0) _exit(10);
    dup2(err_pipe[1], 2);
    emfile_shed_s = -1;
    emfile_failed_accepts = 0;
    emfile_report_sec = 0;
    unsetenv("ZAV_VN_EMFILE_SHED_S");
    EmfileReserveInit();
    if (emfile_reserve_fd < 0) _exit(11);
    const rlimit limit = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(12);
    while (dup(0) >= 0) {
    }
    // A full table: the accept fails, nothing is shed.
    if (Call(V_Server_Accept, {}) != 0) _exit(13);
    if (emfile_failed_accepts != 1 || emfile_shed_s != 0) _exit(14);
    char text[512] = {};
    const ssize_t n = read(err_pipe[0], text, sizeof text - 1);
    if (n <= 0 || std::string(text).find("[VN-EMFILE] accept: fd limit reached (errno 24): the backlog waits; 1 "
                                         "failed accept(s) so far") != 0)
      _exit(15);
    // A grace time of 10 s whose shortage began 11 s ago, on a clock held
    // still (this child's own).
    emfile_shed_s = 10;
    vn_clock_fixed_ms = 1000000;
    emfile_since_ms = 1000000 - 11000;
    emfile_report_sec = 0;
    const int64_t shed = EmfileShed(listen_fd_, 24);
    if (shed != 3 || emfile_shed_total != 3) _exit(16);
    if (emfile_reserve_fd < 0) _exit(17);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int c : clients_) {
    char b;
    EXPECT_EQ(read(c, &b, 1), 0);  // shed: closed without a byte
  }
}

// In a forked child: its error stream goes into a pipe, whose read end
// (not waiting) it returns, and the full-table counters start from nothing.
int ChildCountingFullTables() {
  int err_pipe[2];
  if (pipe(err_pipe) != 0) _exit(10);
  (void)fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  dup2(err_pipe[1], 2);
  emfile_shed_s = -1;
  emfile_failed_accepts = 0;
  emfile_report_sec = 0;
  unsetenv("ZAV_VN_EMFILE_SHED_S");
  return err_pipe[0];
}

// The thread-per-connection listener at a full descriptor table: its
// accept fails with EMFILE while a connection waits, and the failure is
// counted and reported as on the other accept paths (the listener then
// pauses before its next try); a failure of another kind is not counted.
TEST_F(ScriptServingTest, TheThreadListenerReportsAFullDescriptorTable) {
  clients_.push_back(Connect());
  const pid_t pid = fork();
  if (pid == 0) {
    const int errors = ChildCountingFullTables();
    const rlimit limit = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(11);
    while (dup(0) >= 0) {
    }
    TN_SOCKET* s = nullptr;
    if (proto_.methods->Accept(&proto_, &s) != 24 || proto_.lastError != 24 || s != nullptr) _exit(12);
    ListenerAcceptFailed(proto_.wsocket, proto_.lastError);
    if (emfile_failed_accepts != 1) _exit(13);
    char text[512] = {};
    const ssize_t n = read(errors, text, sizeof text - 1);
    if (n <= 0 || std::string(text).find("[VN-EMFILE] accept: fd limit reached (errno 24): the backlog waits; 1 "
                                         "failed accept(s) so far") != 0)
      _exit(14);
    ListenerAcceptFailed(proto_.wsocket, 103);  // ECONNABORTED: no shortage
    if (emfile_failed_accepts != 1) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The thread-per-connection listener acts on what its own accept answered:
// the listening object's last-error word is written by every connection
// the listener serves, and one that has just sent something leaves 0 there.
int64_t FullTableAfterAConnectionWrote(IpProto* p, TN_SOCKET** record) {
  *record = nullptr;
  p->lastError = 0;
  return 24;  // EMFILE
}

// A connection the listener accepts while no thread can be started for it.
int g_unserved_peer = -1;
int64_t AcceptOneConnection(IpProto*, TN_SOCKET** record) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 12;
  TN_SOCKET* s = NewSocketRecord();
  s->fd = fds[0];
  g_unserved_peer = fds[1];
  (void)fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a read tells at once whether the other end is closed
  *record = s;
  return 0;
}

TEST_F(ScriptServingTest, TheThreadListenerActsOnItsOwnAcceptsError) {
  const pid_t pid = fork();
  if (pid == 0) {
    (void)ChildCountingFullTables();
    IpProtoMethods methods = *proto_.methods;
    methods.Accept = FullTableAfterAConnectionWrote;
    proto_.methods = &methods;
    record_->ssl_mode = 0;
    if (ListenerServeNext(record_, &proto_)) _exit(11);  // the listener listens again
    if (emfile_failed_accepts != 1) _exit(12);           // after the full table's turn
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Run in a process of its own, whose threads have left no stacks behind for
// the next thread to take: with the address space capped, no thread stack
// can be mapped.
// The listener's turn under a cap of the address space: the exit status
// says how it went (0: the connection was closed).
int ServeWithoutRoomForAThread(VServerRecord* record, IpProto* proto) {
  IpProtoMethods methods = *proto->methods;
  methods.Accept = AcceptOneConnection;
  proto->methods = &methods;
  record->ssl_mode = 0;
  long pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr || fscanf(f, "%ld", &pages) != 1) return 13;
  fclose(f);
  const auto cap = static_cast<rlim_t>(pages) * 4096 + (1 << 20);
  const rlimit limit = {cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 14;
  if (!ListenerServeNext(record, proto)) return 15;
  char c = 0;
  return read(g_unserved_peer, &c, 1) == 0 ? 0 : 16;  // closed: the client is not left waiting
}

TEST_F(ScriptServingTest, TheThreadListenerClosesAConnectionNoThreadCanServe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(ServeWithoutRoomForAThread(record_, &proto_)), testing::ExitedWithCode(0),
              "no thread for a connection");
}

TEST(EmfileShedding, AReserveThatIsMissingShedsNothing) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int64_t reserve = emfile_reserve_fd;
  emfile_reserve_fd = -1;
  emfile_shed_s = 1;
  // A shortage 5 s old against a grace of 1 s, on a clock held still.
  vn_clock_fixed_ms = 1000000;
  emfile_since_ms = 1000000 - 5000;
  (void)zav_test::Capture(2, [&] { EXPECT_EQ(EmfileShed(fds[0], 24), 0); });
  ASSERT_EQ(write(fds[1], "x", 1), 1);  // something waits: the reserve is what is missing
  (void)zav_test::Capture(2, [&] { EXPECT_EQ(EmfileShed(fds[0], 24), 0); });
  EXPECT_EQ(emfile_reserve_fd, -1);
  EmfileAcceptOk();  // a successful accept ends the shortage and repairs the reserve
  EXPECT_EQ(emfile_since_ms, 0u);
  EXPECT_GE(emfile_reserve_fd, 0);
  if (reserve >= 0) close(static_cast<int>(reserve));
  emfile_shed_s = -1;
  vn_clock_fixed_ms = 0;
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
