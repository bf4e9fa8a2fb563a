// The connection object: initial values, slots, close, the lost-connection
// variants; the bSpin lock with its take-overs and the fault release.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "tests/net/net_fixture.h"

using namespace zav::net;

namespace zav_test {
namespace {

// Filled in call order by SizedAlloc and shared by the whole process, so a test clears it before
// reading anything from it.
std::vector<uint64_t> g_sizes;
// Stands in for the host's allocator. The block comes from malloc and is handed to ReleaseBuffer
// after the saved host cells are back, so the normal release path has to accept a malloc block.
void* SizedAlloc(uint64_t bytes) {
  g_sizes.push_back(bytes);
  return malloc(bytes);
}

TEST(IpProto, NewObjectInitialValues) {
  IpProto* p = NewClientProto(reinterpret_cast<void*>(0x1234));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->methods, &kIpProtoClientMethods);
  EXPECT_EQ(p->epollFD, -1);
  EXPECT_EQ(p->keepWaiting, 1);
  EXPECT_EQ(p->owner, reinterpret_cast<void*>(0x1234));
  // The four fields expected to be non-zero are blanked in a copy, and the rest is compared with
  // an all-zero object in one go. A new field that starts with another value fails here until it
  // is blanked and checked as well.
  IpProto copy = *p;
  copy.methods = nullptr;
  copy.epollFD = 0;
  copy.keepWaiting = 0;
  copy.owner = nullptr;
  IpProto zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&copy, &zero, sizeof zero), 0);
  VnFree(p);
}

TEST(IpProto, TablesDifferOnlyInTheLostConnectionSlot) {
  // The first twelve slots of eight bytes, 96 bytes in all, must be equal in the three tables.
  // OnLostConnection differs between two of them and so has to lie after those 96 bytes; a slot
  // added before it changes the count here.
  EXPECT_EQ(std::memcmp(&kIpProtoMethods, &kIpProtoClientMethods, 12 * 8), 0);
  EXPECT_EQ(std::memcmp(&kIpProtoMethods, &kIpProtoServerMethods, 12 * 8), 0);
  EXPECT_NE(kIpProtoMethods.OnLostConnection, kIpProtoClientMethods.OnLostConnection);
}

TEST(IpProto, AllocBufferIsFourThousandBytes) {
  const VnHostCells saved = g_VnHost;
  g_VnHost.alloc = SizedAlloc;
  g_sizes.clear();
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  // The argument 77 has no bearing on the size: the allocator is still asked for 4000 bytes.
  void* b = p.methods->AllocBuffer(&p, 77);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(g_sizes, (std::vector<uint64_t>{4000}));
  g_VnHost = saved;
  p.methods->ReleaseBuffer(&p, b);
}

TEST(IpProto, RecordCarriesItsTag) {
  TN_SOCKET* s = NewSocketRecord();
  EXPECT_EQ(s->tag, 0x564E534F434B4554ull);
  EXPECT_EQ(std::memcmp(&s->tag, "TEKCOSNV", 8), 0);  // little-endian bytes
  EXPECT_EQ(s->fd, 0);
  VnFree(s);
}

TEST(IpProto, CloseWithoutSocketStillReportsLostConnection) {
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  // A null record means the object itself. With no socket to close, the lost-connection slot still
  // runs, prints the null record as 0, and the object's own closed flag ends up set.
  const std::string err = Capture(2, [&] { EXPECT_EQ(p.methods->CloseSocket(&p, nullptr), 0); });
  EXPECT_EQ(err, "LostConnection: 0\n");
  EXPECT_EQ(p.bSocketClosed, 1u);
}

TEST(IpProto, CloseShutsAndClosesOwnSocket) {
  int fds[2];
  ASSERT_EQ(platform_socketpair_stream(fds), 0);
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoClientMethods);
  p.wsocket = fds[0];
  // The object owns fds[0] and sets wsocket back to 0 after closing it, so the number cannot be
  // closed a second time. That is why the test closes only fds[1].
  EXPECT_EQ(p.methods->CloseSocket(&p, nullptr), 0);
  EXPECT_EQ(p.wsocket, 0);
  char c;
  EXPECT_EQ(read(fds[1], &c, 1), 0);  // the peer sees the end
  close(fds[1]);
}

TEST(IpProto, ClientLostConnectionAndDrop) {
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoClientMethods);
  (void)p.methods->OnLostConnection(&p, nullptr);
  // The client variant called without a record leaves the object's flag alone; DropConnection is
  // what sets it.
  EXPECT_EQ(p.bSocketClosed, 0u);
  (void)DropConnection(&p, nullptr);
  EXPECT_EQ(p.bSocketClosed, 1u);
  TN_SOCKET* s = NewSocketRecord();
  // Any non-zero mark would do: it makes the clearing of this cell by the lost-connection call
  // visible.
  s->callbackData[2] = 9;
  (void)p.methods->OnLostConnection(&p, s);
  EXPECT_EQ(s->closed, 1u);
  EXPECT_EQ(s->callbackData[2], 0u);
  VnFree(s);
}

TEST(IpProto, BaseLostConnectionNamesTheRecord) {
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  TN_SOCKET* s = NewSocketRecord();
  char want[64];
  // The text carries just the low 32 bits of the record's address, in hex: a record at
  // 0x7f0012345678 is printed as 12345678.
  snprintf(want, sizeof want, "LostConnection: %x\n", static_cast<uint32_t>(reinterpret_cast<uint64_t>(s)));
  EXPECT_EQ(Capture(2, [&] { (void)p.methods->OnLostConnection(&p, s); }), want);
  EXPECT_EQ(s->closed, 1u);
  // When a record is given, the closed mark goes to that record and the object's own flag stays
  // clear. Compare the close with a null record, which marks the object.
  EXPECT_EQ(p.bSocketClosed, 0u);
  VnFree(s);
}

// ---- bSpin -----------------------------------------------------------------------------

TEST(BSpin, TakeAndRelease) {
  TN_SOCKET* s = NewSocketRecord();
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  // The lock word holds the id of the owning thread, and 0 means free. The call returns the
  // address of the word it took, which is also what BSpinUnlock expects.
  EXPECT_EQ(BSpinLock(&p, &s->bSpin, 1), &s->bSpin);
  EXPECT_EQ(s->bSpin, CachedThreadId());
  BSpinUnlock(&s->bSpin);
  EXPECT_EQ(s->bSpin, 0u);
  EXPECT_EQ(BSpinFieldOffset(), 40u);
  VnFree(s);
}

TEST(BSpin, LockLeakedByTheCallerIsRecovered) {
  TN_SOCKET* s = NewSocketRecord();
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  (void)BSpinLock(&p, &s->bSpin, 1);
  // A plain spin lock would wait for itself for ever here. The word already holds the caller's own
  // id, so the second take reports a leak and goes on as the owner. The word is an id and not a
  // count, so one unlock is enough afterwards.
  const std::string err = Capture(2, [&] { (void)BSpinLock(&p, &s->bSpin, 0); });
  EXPECT_NE(err.find("[VNET] bSpin held by THIS thread (tid "), std::string::npos) << err;
  EXPECT_NE(err.find("a leak) sock="), std::string::npos);
  EXPECT_EQ(s->bSpin, CachedThreadId());
  BSpinUnlock(&s->bSpin);
  VnFree(s);
}

TEST(BSpin, LockOfAGoneThreadIsRecovered) {
  uint64_t gone = 0;
  // Once join returns, the thread has ended, so its kernel id names no running owner. The id is
  // read with the system call because lock words hold kernel thread ids and not pthread handles.
  std::thread t([&] { gone = static_cast<uint64_t>(syscall(SYS_gettid)); });
  t.join();
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  // This is the object's own lock and belongs to no record, which is why the report below shows
  // sock=(nil).
  p.bSpin = gone;
  const std::string err = Capture(2, [&] { (void)BSpinLock(&p, &p.bSpin, 0); });
  EXPECT_NE(err.find("is gone (leaked lock) sock=(nil)"), std::string::npos) << err;
  EXPECT_EQ(p.bSpin, CachedThreadId());
  BSpinUnlock(&p.bSpin);
}

TEST(BSpin, FaultReleaseFreesOnlyLocksStillHeld) {
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  TN_SOCKET* recs[17];
  for (TN_SOCKET*& s : recs) {
    s = NewSocketRecord();
    // A made-up handle that must not be followed. It is there so that the fault release can be
    // seen to clear the field.
    s->ssl = reinterpret_cast<void*>(0x1000);
  }
  (void)ReleaseHeldSpinLocks();  // start from an empty ring
  // Seventeen takes leave recs[1] to recs[16] in the ring. Letting recs[5] go brings that to 15,
  // and the object's own lock makes it 16, the number released below.
  for (TN_SOCKET* s : recs) (void)BSpinLock(&p, &s->bSpin, 1);
  BSpinUnlock(&recs[5]->bSpin);
  (void)BSpinLock(&p, &p.bSpin, 1);
  // The ring keeps 16 held locks: recs[16] took the entry of the oldest
  // take, recs[0]; the own lock took the entry recs[5]'s release gave back.
  EXPECT_EQ(ReleaseHeldSpinLocks(), 16u);
  EXPECT_EQ(p.bSpin, 0u);
  // Freeing a lock on a fault also marks its owner closed, since the work under the lock was cut
  // short: the object for its own lock, the record for a record's lock, whose ssl is cleared too.
  EXPECT_EQ(p.bSocketClosed, 1u);
  EXPECT_NE(recs[0]->bSpin, 0u);  // overwritten in the ring: left alone
  EXPECT_EQ(recs[0]->closed, 0u);
  EXPECT_EQ(recs[5]->closed, 0u);  // released before the fault
  EXPECT_EQ(recs[1]->bSpin, 0u);
  EXPECT_EQ(recs[1]->closed, 1u);
  EXPECT_EQ(recs[7]->bSpin, 0u);
  EXPECT_EQ(recs[7]->ssl, nullptr);
  EXPECT_EQ(recs[7]->closed, 1u);
  for (TN_SOCKET* s : recs) VnFree(s);
}

// A fault releases the locks the thread holds at the time and no other:
// a record whose lock was let go and then freed is not read, and a block
// whose word happens to hold the thread's id (memory given out again) is
// left as it is.
TEST(BSpin, AFaultLeavesLocksLetGoBeforeItAlone) {
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  TN_SOCKET* freed = NewSocketRecord();
  (void)BSpinLock(&p, &freed->bSpin, 1);
  BSpinUnlock(&freed->bSpin);
  VnFree(freed);
  TN_SOCKET* reused = NewSocketRecord();
  (void)BSpinLock(&p, &reused->bSpin, 1);
  BSpinUnlock(&reused->bSpin);
  (void)BSpinLock(&p, &p.bSpin, 1);
  BSpinUnlock(&p.bSpin);
  // Set by hand, so the word looks exactly like a held lock. The ring has no entry for it any
  // more, and the release must go by the ring and not by the word.
  reused->bSpin = CachedThreadId();
  reused->ssl = reinterpret_cast<void*>(0x1000);

  int fds[2];
  ASSERT_EQ(platform_socketpair_stream(fds), 0);
  TN_SOCKET* s = NewSocketRecord();
  s->fd = fds[0];
  s->ssl = reinterpret_cast<void*>(0x10);  // a TLS handle that faults on first use
  char buf[8];
  // The fault is caught inside Recv and comes back as -5 instead of ending the process. The lock
  // Recv had taken is the one entry in the ring at that moment.
  EXPECT_EQ(Recv(&p, s, buf, sizeof buf, 0), -5);
  EXPECT_EQ(s->bSpin, 0u);  // held at the fault: released
  EXPECT_EQ(s->closed, 1u);
  EXPECT_EQ(reused->bSpin, CachedThreadId());
  EXPECT_EQ(reused->ssl, reinterpret_cast<void*>(0x1000));
  EXPECT_EQ(reused->closed, 0u);
  EXPECT_EQ(p.bSocketClosed, 0u);
  reused->bSpin = 0;
  reused->ssl = nullptr;
  VnFree(reused);
  VnFree(s);
  close(fds[0]);
  close(fds[1]);
}

TEST(BSpin, FaultInsideAGuardedReceiveEndsItClosed) {
  int fds[2];
  ASSERT_EQ(platform_socketpair_stream(fds), 0);
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoMethods);
  TN_SOCKET* s = NewSocketRecord();
  s->fd = fds[0];
  s->ssl = reinterpret_cast<void*>(0x10);  // a TLS handle that faults on first use
  char buf[8];
  EXPECT_EQ(Recv(&p, s, buf, sizeof buf, 0), -5);
  EXPECT_EQ(s->closed, 1u);
  // With the pointer cleared, a later call on this record cannot reach the bad handle again.
  EXPECT_EQ(s->ssl, nullptr);
  EXPECT_EQ(s->bSpin, 0u);
  VnFree(s);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace zav_test

namespace zav_test {
namespace {

TEST(IpProto, RunEpollWaitsForStartEpoll) {
  IpProto p{};
  IpProtoConstruct(&p, &kIpProtoServerMethods);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The socket was not bound, so listen makes the kernel pick a free port and the test cannot
  // collide with another program.
  ASSERT_EQ(listen(listener, 4), 0);
  p.wsocket = listener;
  // Starts at a value other than the expected 0, so a RunEpoll that returned nothing useful would
  // show. It is read after the join, when the runner can no longer write it.
  int64_t result = -1;
  const std::string err = Capture(2, [&] {
    // The runner starts first and may enter RunEpoll before StartEpoll has made the loop. It then
    // has to wait for the loop and not return or use a null one.
    std::thread runner([&] { result = p.methods->RunEpoll(&p); });
    EXPECT_EQ(p.methods->StartEpoll(&p), 0);
    // The loop exists once StartEpoll returns; a stop request ends it
    // whether or not the runner has entered it yet.
    (void)RequestLoopStop(static_cast<EpollSocket*>(p.epollSocket));
    runner.join();
  });
  ASSERT_NE(p.epollSocket, nullptr);
  EXPECT_EQ(p.activityLoop, p.epollSocket);
  ASSERT_NE(p.listenRecord, nullptr);
  EXPECT_EQ(p.listenRecord->proto, &p);
  EXPECT_EQ(p.listenRecord->fd, listener);
  EXPECT_EQ(p.listenRecord->tag, kSocketTag);
  EXPECT_GT(p.efd, 0);
  EXPECT_EQ(result, 0);  // the loop that ran and stopped
  auto* loop = static_cast<EpollSocket*>(p.epollSocket);
  EXPECT_EQ(loop->ip_proto, &p);
  // The runner has been joined, so nothing is polling on these three descriptors when the test
  // closes them.
  close(static_cast<int>(loop->efd));
  close(static_cast<int>(loop->close_efd));
  close(static_cast<int>(loop->wake_efd));
  close(listener);
}

TEST(IpProto, FirstStaleCallIsReportedWithItsTotal) {
  // The total is kept for the whole process. Without the reset, stale calls counted by earlier
  // tests would change the number in the text.
  ResetStaleIo();
  TN_SOCKET* s = NewSocketRecord();
  s->gen = 7;
  const std::string err = Capture(2, [&] { CountStaleIo(s, "AWrite"); });
  char want[160];
  snprintf(want, sizeof want, "[VN-STALE] 1 I/O call(s) on closed sockets so far; last: AWrite sock=%p gen=7\n",
           static_cast<void*>(s));
  EXPECT_EQ(err, want);
  EXPECT_EQ(StaleIoCount(), 1u);
  VnFree(s);
}

}  // namespace
}  // namespace zav_test
