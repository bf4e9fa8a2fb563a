// V_Socket's futex wake-ups, its methods over the client registry and the
// mail-exchanger lookup over a canned resolver answer. Waits end on a word
// that already differs, on a wake-up after the word changed, or on an event
// already present; no case depends on the machine's speed.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/detail/socket_internal.h"
#include "platform/files.h"
#include "tests/fd_capture.h"

namespace {

using namespace zav::net;

// Gives each test a native record whose connection already holds one end of a socket pair, so
// registry and event methods can run without a real connect. The test keeps the other end,
// fds_[1], to play the peer.
class SocketEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = reinterpret_cast<VSocketNative*>(VSocketConstruct());
    ASSERT_NE(record_, nullptr);
    object_[2] = reinterpret_cast<uint64_t>(record_);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    // The descriptor is put straight into the connection. From here on the record and fds_[0] name
    // the same socket, and the tear-down has to close it just once.
    record_->connection->wsocket = fds_[0];
  }
  // The client registry outlives a single test, so the descriptor leaves it before it is closed.
  // Otherwise a later test that gets the same descriptor number would find this test's slot, whose
  // user data points to a freed record. The loop goes on until the registry has no more entry to
  // remove.
  void TearDown() override {
    EpollSocket* registry = GetClientEpoll();
    while (RemoveClientSocket(registry, fds_[0]) == 0) {
    }
    record_->connection->wsocket = 0;
    platform_close(fds_[0]);
    close(fds_[1]);
    // The connection is reached through the record, so it is freed first.
    VnFree(record_->connection);
    VnFree(record_);
  }
  // Builds a host-style call block with the object in the third word and the arguments from the
  // fifth on, which leaves room for eight. The result slot is preset to 12345, so a method that
  // sets no result can be told from one that returns 0.
  int64_t Call(VSocketMethod method, std::initializer_list<void*> args) {
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    int i = 4;
    for (void* a : args) block[i++] = reinterpret_cast<uint64_t>(a);
    tc_.Result = 12345;
    method(block, 0, &tc_);
    return static_cast<int64_t>(tc_.Result);
  }
  VSocketNative* record_ = nullptr;
  uint64_t object_[4] = {};
  zav::ThreadContext tc_{};
  int fds_[2] = {-1, -1};
};

TEST_F(SocketEventsTest, FutexCallsWithoutAWordOrWithADifferentValueReturnAtOnce) {
  EXPECT_EQ(Call(V_Socket_FutexWait, {nullptr}), -1);
  EXPECT_EQ(Call(V_Socket_FutexWaitMs, {nullptr}), -1);
  EXPECT_EQ(Call(V_Socket_FutexWake, {nullptr}), -1);
  uint64_t word = 5;
  int64_t other = 4;
  // The word holds 5 and the caller expects 4, so the wait must not sleep: with nobody to wake it,
  // it would hang the test.
  EXPECT_EQ(Call(V_Socket_FutexWait, {&word, &other}), 0);
  int64_t ms = 0;
  EXPECT_EQ(Call(V_Socket_FutexWaitMs, {&word, &other, &ms}), 0);
  EXPECT_EQ(Call(V_Socket_FutexWake, {&word}), 0);  // nobody waits
}

TEST_F(SocketEventsTest, ATimedWaitThatNobodyEndsReportsMinusOne) {
  uint64_t word = 5;
  // The expected value matches the word and nobody wakes it, so the wait sleeps until its 50 ms
  // are over.
  int64_t same = 5;
  int64_t ms = 50;
  EXPECT_EQ(Call(V_Socket_FutexWaitMs, {&word, &same, &ms}), -1);
}

TEST_F(SocketEventsTest, AWaiterIsWokenAfterTheWordChanges) {
  uint64_t word = 0;
  // 99 is no result of the wait, so it stands for a waiter that has not returned yet.
  std::atomic<int64_t> result{99};
  std::thread waiter([&] {
    // The waiter builds its own block and context instead of using Call, because the main thread
    // is using tc_ for its wake calls at the same time.
    uint64_t block[12] = {};
    block[2] = reinterpret_cast<uint64_t>(object_);
    int64_t expected = 0;
    block[4] = reinterpret_cast<uint64_t>(&word);
    block[5] = reinterpret_cast<uint64_t>(&expected);
    zav::ThreadContext tc{};
    V_Socket_FutexWait(block, 0, &tc);
    result = static_cast<int64_t>(tc.Result);
  });
  // The change comes before the wake, so a waiter that has not slept yet
  // sees the new value and returns at once.
  __atomic_store_n(reinterpret_cast<uint32_t*>(&word), 1u, __ATOMIC_SEQ_CST);
  while (result == 99) (void)Call(V_Socket_FutexWake, {&word});
  // The wakes are repeated until the waiter has stored its result, so this join cannot block on a
  // sleeping thread.
  waiter.join();
  EXPECT_EQ(result, 0);
}

TEST_F(SocketEventsTest, RegisteringGivesASlotAndTheCallbackBumpsTheWakeWord) {
  std::string unused = "x";
  const int64_t slot = Call(V_Socket_RegisterClientEpoll, {&unused});
  ASSERT_GE(slot, 0);
  // The record keeps the slot number plus one, so slot 0 is stored as 1 and differs from a field
  // that is still zero.
  EXPECT_EQ(record_->registry_slot, static_cast<uint64_t>(slot) + 1);
  EXPECT_EQ(record_->callback_object, reinterpret_cast<uint64_t>(object_));
  EpollSocket* registry = GetClientEpoll();
  ClientSlot* c = FindClientSlot(registry, fds_[0]);
  ASSERT_NE(c, nullptr);
  // The registry hands this pointer back as the callback's first argument, so the record must stay
  // alive as long as it is registered.
  EXPECT_EQ(c->user_data, record_);
  EXPECT_EQ(c->callback, &NetworkCallback);
  // Without a wake word the event is dropped.
  EXPECT_EQ(NetworkCallback(record_, fds_[0], 0), 0);
  EXPECT_EQ(NetworkCallback(nullptr, fds_[0], 0), 0);
  // With the low 32 bits all set, adding one shows the width of the counter: a 64-bit add carries
  // to 0x100000000, while a 32-bit add would wrap to 0.
  uint64_t word = 0xFFFFFFFF;
  EXPECT_EQ(Call(V_Socket_SetWakeFutexAddr, {&word}), 0);
  EXPECT_EQ(word, 0xFFFFFFFFu);  // the flag word is 0: only the address is kept
  EXPECT_EQ(NetworkCallback(record_, fds_[0], 0), 0);
  EXPECT_EQ(word, 0x100000000u);  // the whole 64-bit word is counted
  // With the flag word set, a new wake word is bumped in its low half and
  // the descriptor re-armed.
  c->epoll_flag = 1;
  // The flag was set by hand in the slot, and the getter reads that same slot through the record.
  EXPECT_EQ(Call(V_Socket_GetEpollFlag, {}), 1);
  uint64_t second = 0xFFFFFFFF;
  EXPECT_EQ(Call(V_Socket_SetWakeFutexAddr, {&second}), 0);
  // Here the add is 32 bits wide: the low half wraps from 0xFFFFFFFF to 0 and no carry reaches the
  // upper half. The callback above carried instead.
  EXPECT_EQ(second, 0u);
  Call(V_Socket_ClearEpollFlag, {});
  EXPECT_EQ(Call(V_Socket_GetEpollFlag, {}), 0);
}

TEST_F(SocketEventsTest, AScriptLoopWaitsReArmsAndSeesItsValue) {
  std::string unused;
  ASSERT_GE(Call(V_Socket_RegisterClientEpoll, {&unused}), 0);
  // The first word is the variant's type and the second its payload; the 42 has to come back from
  // the wait below.
  uint64_t value[3] = {5, 42, 0};
  EXPECT_EQ(Call(V_Socket_SetClientExtInfo, {value}), 1);
  int64_t timeout = 5000;
  int64_t kind = -1;
  uint64_t got[3] = {};
  // Nothing has been written to the pair yet, but a fresh stream socket has room to send, so an
  // event is already there. The 5000 ms are only an upper limit.
  EXPECT_EQ(Call(V_Socket_EpollWaitOnce, {&timeout, &kind, got}), fds_[0]);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(got[1], 42u);
  // The byte is sent before the re-arm, so the next wait finds it waiting and reports kind 1
  // instead of 3.
  ASSERT_EQ(write(fds_[1], "z", 1), 1);
  int64_t fd = fds_[0];
  EXPECT_EQ(Call(V_Socket_RearmClientRead, {&fd}), 1);
  EXPECT_EQ(Call(V_Socket_EpollWaitOnce, {&timeout, &kind, got}), fds_[0]);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(Call(V_Socket_EnableClientWriteEpoll, {}), 1);
  int64_t zero = 0;
  // A descriptor of 0 is refused with 0, where a registered one gives 1.
  EXPECT_EQ(Call(V_Socket_RearmClientRead, {&zero}), 0);
  EXPECT_EQ(Call(V_Socket_GetSocketFd, {}), fds_[0]);
}

TEST_F(SocketEventsTest, CloseTakesTheSocketOutOfTheRegistry) {
  std::string unused;
  ASSERT_GE(Call(V_Socket_RegisterClientEpoll, {&unused}), 0);
  uint64_t value[3] = {0, 0, 0};
  ASSERT_EQ(Call(V_Socket_SetClientExtInfo, {value}), 1);
  EpollSocket* registry = GetClientEpoll();
  // The number is copied first because Close sets the connection's socket to 0, and the registry
  // is searched by descriptor afterwards.
  const int fd = fds_[0];
  ASSERT_NE(FindClientSlot(registry, fd), nullptr);
  EXPECT_EQ(Call(V_Socket_Close, {}), 0);
  EXPECT_EQ(record_->connection->wsocket, 0);
  EXPECT_EQ(FindClientSlot(registry, fd), nullptr);
  // Close has already given up the old descriptor. A new socket takes its place so that the
  // tear-down closes a descriptor the test owns, not a number that may since belong to something
  // else.
  fds_[0] = platform_socket(PLATFORM_AF_UNIX, PLATFORM_SOCK_STREAM, 0);  // for the tear-down
}

TEST_F(SocketEventsTest, CallbackContextIsRecordedForTheHandlers) {
  // The context's CurFI has to reach the record's handler_fi together with the script object.
  tc_.CurFI = 3;
  Call(V_Socket_StoreCallbackFileInd, {});
  EXPECT_EQ(record_->handler_object, reinterpret_cast<uint64_t>(object_));
  EXPECT_EQ(record_->handler_fi, 3u);
  EXPECT_EQ(tc_.Result, 12345u);  // no result set
}

// ---- Mail-exchanger lookup ----------------------------------------------------------

// example.com MX: a CNAME record first (skipped), then three MX records in
// an order unlike their preferences; names use message compression.
const uint8_t kAnswer[] = {
    0x12, 0x34, 0x81, 0x80, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,  // header, 4 answers
    7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,                // question name at 12
    0x00, 0x0F, 0x00, 0x01,
    0xC0, 0x0C, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x0E, 0x10, 0x00, 0x02, 0xC0, 0x0C,  // CNAME
    0xC0, 0x0C, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x0E, 0x10, 0x00, 0x09,
    0x00, 0x1E, 4, 'm', 'x', '3', '0', 0xC0, 0x0C,                                        // 30 mx30.
    0xC0, 0x0C, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x0E, 0x10, 0x00, 0x09,
    0x00, 0x0A, 4, 'm', 'x', '1', '0', 0xC0, 0x0C,                                        // 10 mx10.
    0xC0, 0x0C, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x00, 0x0E, 0x10, 0x00, 0x0C,
    0x00, 0x14, 4, 'm', 'a', 'i', 'l', 3, 'o', 'r', 'g', 0,                               // 20 mail.org
};

// The context is the test's vector. Each name is copied into it, so the parser may reuse its name
// buffer for the next record.
void Collect(void* context, const char* name) { static_cast<std::vector<std::string>*>(context)->push_back(name); }

TEST(MxLookup, NamesComeInAnswerOrderFullyExpandedAndOtherTypesAreSkipped) {
  std::vector<std::string> names;
  ASSERT_EQ(ParseMxAnswer(kAnswer, sizeof kAnswer, Collect, &names), 1);
  // The bytes C0 0C point back to offset 12, where the question name starts, so "mx30" followed by
  // them expands to mx30.example.com. The last name ends with a zero byte and stands alone. The
  // preferences 30, 10 and 20 do not reorder the list.
  EXPECT_EQ(names, (std::vector<std::string>{"mx30.example.com", "mx10.example.com", "mail.org"}));
}

TEST(MxLookup, AnAnswerOfOtherTypesOnlyGivesAnEmptyList) {
  // The header takes 12 bytes, the question 13 for the name and 4 for type and class, which makes
  // 29; the CNAME record adds 14.
  std::vector<uint8_t> cname_only(kAnswer, kAnswer + 29 + 14);
  // This is the low byte of the answer count. It drops from 4 to 1 to match the single record that
  // was kept.
  cname_only[7] = 1;
  std::vector<std::string> names;
  EXPECT_EQ(ParseMxAnswer(cname_only.data(), static_cast<int64_t>(cname_only.size()), Collect, &names), 1);
  EXPECT_TRUE(names.empty());
}

TEST(MxLookup, NoAnswerOrAnUnparsableOneFails) {
  std::vector<std::string> names;
  // A negative length is how a failed query arrives here, and 5 bytes are less than the 12-byte
  // DNS header.
  EXPECT_EQ(ParseMxAnswer(kAnswer, -1, Collect, &names), 0);
  EXPECT_EQ(ParseMxAnswer(kAnswer, 5, Collect, &names), 0);
  EXPECT_TRUE(names.empty());
}

int64_t NoAnswer(const char*, int32_t, int32_t, uint8_t*, int32_t) { return -1; }
// The last query as "domain class type"; it stays empty as long as the resolver has not been
// asked.
std::string g_asked;
int64_t Canned(const char* domain, int32_t klass, int32_t type, uint8_t* answer, int32_t size) {
  g_asked = std::string(domain) + " " + std::to_string(klass) + " " + std::to_string(type);
  EXPECT_EQ(size, 4096);
  std::memcpy(answer, kAnswer, sizeof kAnswer);
  return sizeof kAnswer;
}

TEST(MxLookup, AFailedLookupLeavesTheVariantAndGivesZero) {
  // The resolver is reached through a global function pointer, so it is saved here and put back at
  // the end for later tests.
  const MxQueryFn saved = mx_query;
  mx_query = NoAnswer;
  uint64_t object[4] = {};
  uint64_t block[12] = {};
  block[2] = reinterpret_cast<uint64_t>(object);
  std::string domain = "nowhere.invalid";
  uint64_t text[2] = {domain.size(), reinterpret_cast<uint64_t>(domain.data())};
  // The variant starts with a value of its own, to show that a failed lookup does not overwrite
  // it.
  uint64_t variant[3] = {6, 77, 0};
  block[4] = reinterpret_cast<uint64_t>(text);
  block[5] = reinterpret_cast<uint64_t>(variant);
  zav::ThreadContext tc{};
  tc.Result = 9;
  V_Socket_GetMxRec(block, 0, &tc);
  EXPECT_EQ(tc.Result, 0u);
  EXPECT_EQ(variant[0], 6u);
  EXPECT_EQ(variant[1], 77u);
  uint64_t unset[2] = {0, 0};
  block[4] = reinterpret_cast<uint64_t>(unset);
  // The resolver would now succeed, so a result of 0 and an empty g_asked can only come from the
  // check of the domain itself.
  mx_query = Canned;
  g_asked.clear();
  V_Socket_GetMxRec(block, 0, &tc);
  EXPECT_EQ(tc.Result, 0u);
  EXPECT_TRUE(g_asked.empty());  // an unset domain asks nothing
  mx_query = saved;
}

}  // namespace
