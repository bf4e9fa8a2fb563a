// The process-wide client registry: registration in its 256 slots, the
// deferred and fallback arms, one-shot waits and re-arms, removal, and
// V_Server's methods over it. Every wait is on an event already present
// (a connected socket is writable; data was written first) or has a time-out
// of 0, so no case depends on the machine's speed.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/detail/server_internal.h"
#include "platform/files.h"
#include "platform/thread_context.h"
#include "tests/fd_capture.h"

namespace {

using namespace zav::net;

// CountingCallback leaves what it was called with in these three. SetUp resets only the count, so
// the last descriptor and event mean something only after a case has seen the count rise.
std::atomic<int> g_calls{0};
int64_t g_last_fd = 0;
int64_t g_last_event = -1;
int64_t CountingCallback(void*, int64_t fd, int64_t event) {
  g_last_fd = fd;
  g_last_event = event;
  return ++g_calls;
}

// Each case gets a fresh socket pair but works on the one registry of the process. fds_[0] is the
// end that gets registered; fds_[1] is the peer the test writes to or closes to cause events.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = GetClientEpoll();
    ASSERT_NE(registry_, nullptr);
    ASSERT_GT(registry_->efd, 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    g_calls = 0;
  }
  void TearDown() override {
    // One descriptor can hold many slots and each removal frees one, so removal repeats until it
    // is refused. This must come before the close: the system hands the same descriptor number out
    // again, and the next case's lookups would then find this case's slots.
    for (int i = 0; i < kClientSlotCount; ++i) {
      while (RemoveClientSocket(registry_, fds_[0]) == 0) {
      }
    }
    if (fds_[0] >= 0) platform_close(fds_[0]);
    // The hang-up case closes this end itself and sets it to -1, which keeps the number from being
    // closed a second time here.
    if (fds_[1] >= 0) close(fds_[1]);
  }
  // Gives the slot index, or -1 when refused. Every call registers the same descriptor, so
  // repeated calls fill slots 0, 1, 2 and so on with duplicates.
  int64_t Register(void* user = nullptr) { return AddClientSocket(registry_, fds_[0], user, CountingCallback, nullptr); }
  EpollSocket* registry_ = nullptr;
  int fds_[2] = {-1, -1};
};

// A descriptor must be above 0 and a callback must be given; a removal that finds no slot gives -1
// rather than passing silently.
TEST_F(RegistryTest, RefusesBadArgumentsAndRemovesOnlyWhatIsThere) {
  EXPECT_EQ(AddClientSocket(registry_, 0, nullptr, CountingCallback, nullptr), -1);
  EXPECT_EQ(AddClientSocket(registry_, -3, nullptr, CountingCallback, nullptr), -1);
  EXPECT_EQ(AddClientSocket(registry_, fds_[0], nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(RemoveClientSocket(registry_, fds_[0]), -1);
  EXPECT_EQ(RemoveClientSocket(registry_, 0), -1);
  EpollSocket no_instance{};
  ConstructEpollSocket(&no_instance);
  // Set after the construction so that 0 is what the call sees. The descriptor and callback are
  // good here, which leaves the absent epoll instance as the reason for the refusal.
  no_instance.efd = 0;
  EXPECT_EQ(AddClientSocket(&no_instance, fds_[0], nullptr, CountingCallback, nullptr), -1);
}

TEST_F(RegistryTest, TheTwoHundredFiftySeventhRegistrationIsRefusedAndAFreedSlotIsReused) {
  // The registry outlives the cases, so the count is checked as a difference and not as an
  // absolute number.
  const int before = registry_->total_clients;
  std::vector<int64_t> slots;
  for (int i = 0; i < kClientSlotCount; ++i) slots.push_back(Register());
  for (int i = 0; i < kClientSlotCount; ++i) ASSERT_EQ(slots[i], i);
  // The refusal text is looked for on descriptor 1 with tracing on; the level goes back to 0 so
  // that the other cases run untraced.
  zav::net::vn_trace_level = 1;
  const std::string out = zav_test::Capture(1, [&] { EXPECT_EQ(Register(), -1); });
  zav::net::vn_trace_level = 0;
  EXPECT_NE(out.find("AddClientSocket: no free slots (max=256)\n"), std::string::npos) << out;
  EXPECT_EQ(registry_->total_clients, before + kClientSlotCount);
  // Noted before the removal so that the last check can compare addresses: a freed slot keeps its
  // record for the next registration.
  void* record = registry_->client_slots[0];
  // The lowest slot holding the descriptor goes first; the next
  // registration takes that slot and its record again.
  EXPECT_EQ(RemoveClientSocket(registry_, fds_[0]), 0);
  EXPECT_EQ(Register(), 0);
  EXPECT_EQ(registry_->client_slots[0], record);
}

// With one descriptor in slots 0 and 1, a lookup gives slot 0 until that is removed, then slot 1.
// An inactive slot is passed over even though its record still exists.
TEST_F(RegistryTest, LookupsTakeTheLowestActiveSlotAndTheFlagReadsZero) {
  ASSERT_EQ(Register(), 0);
  ASSERT_EQ(Register(), 1);
  EXPECT_EQ(FindClientSlot(registry_, fds_[0]), registry_->client_slots[0]);
  EXPECT_EQ(GetClientEpollFlag(registry_, fds_[0]), 0);
  // Written straight into the record, so the getter has a value other than 0 to read and the clear
  // has something to undo.
  static_cast<ClientSlot*>(registry_->client_slots[0])->epoll_flag = 7;
  EXPECT_EQ(GetClientEpollFlag(registry_, fds_[0]), 7);
  ClearClientEpollFlag(registry_, fds_[0]);
  EXPECT_EQ(GetClientEpollFlag(registry_, fds_[0]), 0);
  EXPECT_EQ(RemoveClientSocket(registry_, fds_[0]), 0);
  EXPECT_EQ(FindClientSlot(registry_, fds_[0]), registry_->client_slots[1]);
  EXPECT_EQ(FindClientSlot(registry_, 987654), nullptr);
}

TEST_F(RegistryTest, TheFirstArmAddsWriteInterestAndTheEventIsOneShot) {
  ASSERT_EQ(Register(), 0);
  // The first two words travel with the registration: the wait that reports the event hands back
  // 10 and 0x1234.
  const uint64_t value[3] = {10, 0x1234, 0};
  ASSERT_EQ(SetClientExtInfo(registry_, fds_[0], value), 1);
  EXPECT_EQ(static_cast<ClientSlot*>(registry_->client_slots[0])->armed, 1);
  int64_t type = -1;
  // Filled with 5 so that a wait which left the array alone could not pass for one that wrote it.
  uint64_t got[3] = {5, 5, 5};
  // A connected socket with room and nothing to read is writable at once.
  EXPECT_EQ(EpollWaitOnce(registry_, 5000, &type, got), fds_[0]);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(got[0], 10u);
  EXPECT_EQ(got[1], 0x1234u);
  ASSERT_EQ(write(fds_[1], "x", 1), 1);
  // The byte makes the socket readable, yet nothing is reported: the first event used up the arm.
  // An empty wait also sets the type and the value to 0, so callers never see those of the
  // previous event.
  EXPECT_EQ(EpollWaitOnce(registry_, 0, &type, got), -1);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(got[0], 0u);
  // The byte is still unread, so the new arm reports it at once as type 1. The value pointer may
  // be null when the caller does not want the words.
  EXPECT_EQ(RearmClientFd(registry_, fds_[0]), 1);
  EXPECT_EQ(EpollWaitOnce(registry_, 5000, &type, nullptr), fds_[0]);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(EnableClientWrite(registry_, fds_[0]), 1);
  EXPECT_EQ(EpollWaitOnce(registry_, 5000, &type, nullptr), fds_[0]);
  EXPECT_EQ(type, 1);  // input outranks output
}

// The byte is written before the close, so input and hang-up are present together; the answer 2
// shows that the hang-up wins.
TEST_F(RegistryTest, AHangUpIsTypeTwoAndFreesTheSlot) {
  ASSERT_EQ(Register(), 0);
  const uint64_t value[3] = {0, 0, 0};
  ASSERT_EQ(SetClientExtInfo(registry_, fds_[0], value), 1);
  ASSERT_EQ(write(fds_[1], "x", 1), 1);
  close(fds_[1]);
  fds_[1] = -1;
  int64_t type = 0;
  EXPECT_EQ(EpollWaitOnce(registry_, 5000, &type, nullptr), fds_[0]);
  EXPECT_EQ(type, 2);
  // Read after the wait, so the comparison shows only that a refused removal leaves the count
  // alone.
  const int before = registry_->total_clients;
  EXPECT_EQ(FindClientSlot(registry_, fds_[0]), nullptr);
  EXPECT_EQ(RemoveClientSocket(registry_, fds_[0]), -1);
  EXPECT_EQ(registry_->total_clients, before);
  // The deactivated record is counted until the process ends; give the
  // count back so that later cases see the registry as they found it.
  --registry_->total_clients;
}

// SetClientExtInfo is not called here, so the wait itself has to arm the slot. With -1000 the age
// is about 1000 ms, well over the 20 ms limit; with 100000 the unsigned difference is about 2^64 -
// 100000, which is over it too.
TEST_F(RegistryTest, OverdueSlotsAreArmedByTheWait) {
  for (const int64_t offset : {int64_t{-1000}, int64_t{100000}}) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(Register(), 0);
    auto* slot = static_cast<ClientSlot*>(registry_->client_slots[0]);
    // Registered long ago, or by another thread after the pass read the
    // clock: the age wraps around and counts as overdue too.
    slot->registered_ms = static_cast<uint64_t>(GetMonotonicMs() + offset);
    int64_t type = 0;
    zav::net::vn_trace_level = 1;
    const std::string out =
        zav_test::Capture(1, [&] { EXPECT_EQ(EpollWaitOnce(registry_, 5000, &type, nullptr), fds_[0]); });
    zav::net::vn_trace_level = 0;
    EXPECT_EQ(slot->armed, 1);
    // The fallback arm includes write interest as the normal one does, so an idle connected socket
    // is reported straight away.
    EXPECT_EQ(type, 3);
    EXPECT_NE(out.find("[FBARM] fd=" + std::to_string(fds_[0]) +
                       " armed by fallback (no SetClientExtInfo arm within 20ms)\n"),
              std::string::npos)
        << out;
    // Frees slot 0 again, which the next round's registration expects to get.
    ASSERT_EQ(RemoveClientSocket(registry_, fds_[0]), 0);
  }
}

TEST_F(RegistryTest, RearmOfASlotNotArmedYetIsLeftToTheFirstArm) {
  EXPECT_EQ(RearmClientFd(registry_, 0), 0);
  EXPECT_EQ(RearmClientFd(registry_, fds_[0]), 0);
  ASSERT_EQ(Register(), 0);
  // The answer is 1 because the slot exists, but the epoll set is not touched; the failing modify
  // on the next line proves it.
  EXPECT_EQ(RearmClientFd(registry_, fds_[0]), 1);
  EXPECT_EQ(EnableClientWrite(registry_, fds_[0]), 0);  // never added, so the modify fails
  EXPECT_EQ(SetClientExtInfo(registry_, fds_[0], nullptr), 0);
}

TEST_F(RegistryTest, ARearmThatTheSetNoLongerKnowsFreesTheSlot) {
  ASSERT_EQ(Register(), 0);
  const uint64_t value[3] = {0, 0, 0};
  ASSERT_EQ(SetClientExtInfo(registry_, fds_[0], value), 1);
  // Taken out behind the registry's back: the slot still counts as armed, so the re-arm tries to
  // modify an entry that is gone and gets errno 2, ENOENT.
  ASSERT_EQ(platform_epoll_ctl(static_cast<int>(registry_->efd), PLATFORM_EPOLL_CTL_DEL, fds_[0], nullptr), 0);
  zav::net::vn_trace_level = 1;
  const std::string out = zav_test::Capture(1, [&] { EXPECT_EQ(RearmClientFd(registry_, fds_[0]), 0); });
  zav::net::vn_trace_level = 0;
  EXPECT_NE(out.find("[REARM] fd=" + std::to_string(fds_[0]) + " MOD ret=-1 errno=2\n"), std::string::npos) << out;
  EXPECT_EQ(FindClientSlot(registry_, fds_[0]), nullptr);
  // The slot was freed without lowering the count, and TearDown's removal no longer finds it, so
  // the count is corrected by hand.
  --registry_->total_clients;
}

TEST_F(RegistryTest, ALoopEventOnItsOwnSlotRunsTheCallback) {
  ASSERT_EQ(Register(), 0);
  // Called directly with the slot's record, with no arm or wait before it. The callback gets the
  // slot's descriptor and the event number unchanged.
  ClientSlotEvent(registry_->client_slots[0], 1);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_last_fd, fds_[0]);
  EXPECT_EQ(g_last_event, 1);
  // Plain connections have nothing waiting in a TLS object.
  CheckClientSSLPending(registry_);
  EXPECT_EQ(g_calls, 1);
}

TEST(RegistryCreation, ThreadsRacingForTheRegistryGetTheSameOne) {
  std::vector<std::thread> threads;
  std::atomic<EpollSocket*> seen[8];
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = GetClientEpoll(); });
  // Joining first ensures that every element has been stored before it is read.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i].load(), GetClientEpoll());
}

TEST(RegistryNoInstance, AWaitWithoutAnInstanceWarnsOnceAndReturnsEmpty) {
  EpollSocket loop{};
  ConstructEpollSocket(&loop);
  loop.efd = 0;
  // The warning is given once per process, so the flag is cleared in case an earlier wait has
  // already used it up.
  vn_epoll_warned = 0;
  int64_t type = 9;
  uint64_t value[3] = {7, 7, 7};
  const std::string err = zav_test::Capture(2, [&] {
    EXPECT_EQ(EpollWaitOnce(&loop, 0, &type, value), -1);
    EXPECT_EQ(EpollWaitOnce(&loop, 0, &type, value), -1);
  });
  // Compared whole rather than searched, so a second warning from the second call would fail the
  // case.
  EXPECT_EQ(err,
            "[VN-EPOLL] EpollWaitOnce on a client epoll that does not exist (efd=0): the caller waits 0 ms per "
            "call\n");
  EXPECT_EQ(type, 0);
  EXPECT_EQ(value[0], 0u);
  EXPECT_EQ(value[1], 0u);
}

// ---- V_Server's client-socket methods ------------------------------------------------

class ServerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = reinterpret_cast<VServerRecord*>(VServerConstruct());
    ASSERT_NE(record_, nullptr);
    // The methods reach the record in two steps: word 2 of the argument block leads to this
    // object, and word 2 of the object to the record.
    object_[2] = reinterpret_cast<uint64_t>(record_);
    IpProtoConstruct(&proto_, &kIpProtoServerMethods);
    proto_.owner = record_;
    record_->ip_proto = &proto_;
    // The loop is built but not yet joined to proto_: the cases that need it set epollSocket
    // themselves, and the refusal case relies on its absence.
    ConstructEpollSocket(&loop_);
    loop_.efd = platform_epoll_create1(PLATFORM_EPOLL_CLOEXEC);
    ASSERT_GT(loop_.efd, 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  }
  void TearDown() override {
    for (TN_SOCKET* s = loop_.fd_sockets_head; s != nullptr;) {
      // Read before the record is freed, since the link lies inside it.
      TN_SOCKET* next = s->fdNext;
      VnFree(s);
      s = next;
    }
    platform_close(static_cast<int>(loop_.efd));
    platform_close(fds_[0]);
    close(fds_[1]);
    VnFree(record_);
  }
  // Builds the argument block a method expects: the object in word 2 and the arguments from word 4
  // on, so the 12 words take at most 8 arguments. Each argument is a pointer to the caller's
  // variable. Result starts at 12345, so a method that sets no result is noticed.
  int64_t Call(VServerMethod method, std::initializer_list<void*> args) {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    int i = 4;
    for (void* a : args) block[i++] = reinterpret_cast<uint64_t>(a);
    tc_.Result = 12345;
    method(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  }
  VServerRecord* record_ = nullptr;
  uint64_t object_[4] = {};
  IpProto proto_{};
  EpollSocket loop_{};
  zav::ThreadContext tc_{};
  int fds_[2] = {-1, -1};
};

TEST_F(ServerClientTest, AddClientSocketWithoutAnEventLoopIsRefused) {
  int64_t fd = fds_[0];
  uint64_t value[3] = {};
  int64_t unused = 0;
  const std::string err =
      zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Server_AddClientSocket, {&fd, value, &unused}), -1); });
  EXPECT_EQ(err, "V_Server_AddClientSocket: no epoll on server\n");
}

// The handle is the address of the new record as an integer, and the second word of the value ends
// up in callbackData[1].
TEST_F(ServerClientTest, AddClientSocketListsARecordAndAClosedDescriptorIsRefused) {
  proto_.epollSocket = &loop_;
  int64_t fd = fds_[0];
  uint64_t value[3] = {10, 0xABC0, 0};
  int64_t unused = 0;
  int64_t handle = 0;
  (void)zav_test::Capture(2, [&] { handle = Call(V_Server_AddClientSocket, {&fd, value, &unused}); });
  ASSERT_GT(handle, 0);
  auto* s = reinterpret_cast<TN_SOCKET*>(handle);
  EXPECT_EQ(s->tag, kSocketTag);
  EXPECT_EQ(s->fd, fds_[0]);
  EXPECT_EQ(s->recordMode, 1u);
  EXPECT_EQ(s->state, 3u);
  EXPECT_EQ(s->gen, 1u);
  EXPECT_EQ(s->callbackData[1], 0xABC0u);
  EXPECT_EQ(loop_.fd_sockets_count, 1);
  EXPECT_EQ(loop_.fd_sockets_head, s);
  // The registry never saw the descriptor.
  int64_t rfd = fds_[0];
  (void)zav_test::Capture(2, [&] { EXPECT_EQ(Call(V_Server_RemoveClientSocket, {&rfd}), -1); });
  // A number far above any open descriptor, so the epoll add fails with errno 9, EBADF. The count
  // staying at 1 shows that a failed add leaves no record in the list.
  int64_t closed = 1000000;
  zav::net::vn_trace_level = 1;
  const std::string out = zav_test::Capture(1, [&] { EXPECT_EQ(Call(V_Server_AddClientSocket, {&closed, value, &unused}), -1); });
  zav::net::vn_trace_level = 0;
  EXPECT_NE(out.find("AddClientFd: epoll_ctl ADD failed fd=1000000 errno=9 ("), std::string::npos) << out;
  EXPECT_EQ(loop_.fd_sockets_count, 1);
}

TEST_F(ServerClientTest, AttachClientSocketChecksItsHandle) {
  proto_.epollSocket = &loop_;
  TN_SOCKET* s = AddClientFd(&loop_, fds_[0], &proto_);
  ASSERT_NE(s, nullptr);
  uint64_t empty[3] = {};
  uint64_t object[3] = {10, 0x5550, 0};
  int64_t unused = 0;
  int64_t zero = 0;
  EXPECT_EQ(Call(V_Server_AttachClientSocket, {&zero, object, &unused}), -1);
  // Readable memory that is not a socket record: large enough to be inspected as one, and zeroed
  // so that a stray write shows. It is refused with -2, while a zero handle gives -1.
  uint64_t bogus_block[40] = {};
  int64_t bogus = reinterpret_cast<int64_t>(bogus_block);
  (void)zav_test::Capture(1, [&] { EXPECT_EQ(Call(V_Server_AttachClientSocket, {&bogus, object, &unused}), -2); });
  EXPECT_EQ(bogus_block[19], 0u);  // nothing written where a record's object would be
  int64_t handle = reinterpret_cast<int64_t>(s);
  // An all-zero value is accepted too: the call still returns the handle, and the stored object
  // word is 0 until the next attach sets it.
  EXPECT_EQ(Call(V_Server_AttachClientSocket, {&handle, empty, &unused}), handle);
  EXPECT_EQ(s->callbackData[1], 0u);
  EXPECT_EQ(Call(V_Server_AttachClientSocket, {&handle, object, &unused}), handle);
  EXPECT_EQ(s->callbackData[1], 0x5550u);
}

// This wait goes to the process-wide registry, not to loop_, and finds it empty because the
// earlier cases remove what they register. The outputs start as 5 and 3 to show that they are
// cleared.
TEST_F(ServerClientTest, EpollWaitOnceOnAnEmptyRegistryGivesNothing) {
  int64_t timeout = 0;
  int64_t type = 5;
  uint64_t value[3] = {3, 3, 3};
  EXPECT_EQ(Call(V_Server_EpollWaitOnce, {&timeout, &type, value}), -1);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(value[0], 0u);
}

}  // namespace
