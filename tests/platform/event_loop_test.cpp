/*
 * Drives the layer's epoll, eventfd and accept4 calls against real kernel descriptors and checks
 * records, results and errno. A typical test makes an instance, registers one end of a Pair
 * through Ctl, makes it ready from the other end and waits with a timeout of 0, since readiness
 * between local sockets is there at once. The layer keeps a registry beside the kernel's own
 * interest list: platform_close drops a descriptor's registrations from it, a plain close does
 * not, so it matters which one a test calls. Some tests also count on the kernel handing out the
 * lowest free descriptor number to get an old number back.
 */
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/base/large_data.h"
#include "platform/files/event_registry.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t IN = PLATFORM_EPOLLIN, OUT = PLATFORM_EPOLLOUT, RDHUP = PLATFORM_EPOLLRDHUP;

// The monotonic clock does not jump when the system time is set. Cutting to whole milliseconds
// cannot make a full wait look short: from 7.9 to 107.9 still gives 100.
int64_t NowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Wraps one registration in a record that lives only for the call. Tests that need a null record
// call platform_epoll_ctl themselves.
int Ctl(int ep, int op, int fd, uint32_t events, uint64_t data) {
  EpollEventRecord r{events, 0, data};
  return platform_epoll_ctl(ep, op, fd, &r);
}

// Whether the host page that holds p is mapped (read or written) yet.
bool PageMapped(const void* p) {
  // mincore takes only page-aligned addresses, so the address is rounded down, 0x12345 to 0x12000;
  // the length of 1 then covers that whole page. A failed call counts as not mapped.
  const auto at = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{4095};
  unsigned char mapped = 0;
  return mincore(reinterpret_cast<void*>(at), 1, &mapped) == 0 && (mapped & 1) != 0;
}

// A process that has made no epoll instance closes its descriptors without
// reading the registry, whose pages then stay untouched; once an instance
// exists, a close forgets the descriptor's registrations again. In a
// process of its own, so that no earlier test has made an instance. A host
// that backs zeroed data with large pages maps whole runs of it at a touch,
// and a build that leaves the large tables among the small globals
// (AArch64, the sanitizers) may share their pages with others: either
// leaves nothing to tell.
TEST(EpollRegistryPages, ClosesBeforeAnyInstanceReadNoneOfTheRegistry) {
  FILE* thp = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  char mode[128] = {};
  if (thp != nullptr) {
    if (fgets(mode, sizeof mode, thp) == nullptr) mode[0] = 0;
    fclose(thp);
  }
  // The kernel puts the mode in force in brackets, as in "always [madvise] never", so the bare
  // word would match in any mode. With no such file the text is empty and the test goes on.
  if (strstr(mode, "[always]") != nullptr) GTEST_SKIP() << "large pages back zeroed data";
  if (ZAV_LARGE_ZEROED_APART == 0) GTEST_SKIP() << "the large tables lie among the small globals here";
  // This style starts the test binary afresh for the child instead of only forking, so the child
  // carries no instance or touched page from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The two addresses are computed, not read: the bucket of a descriptor lies at (fd & 1023) * 8,
  // so 1030 falls to byte 48, and its mark at byte fd. Reading through either pointer would itself
  // map the page and spoil the check.
  EXPECT_EXIT(
      {
        using zav::platform_detail::EpollRegistryTable;
        const int fd = open("/dev/null", O_RDONLY);
        const auto* buckets = static_cast<const char*>(EpollRegistryTable(0)) + (fd & 1023) * 8;
        const auto* marks = static_cast<const char*>(EpollRegistryTable(1)) + fd;
        if (PageMapped(buckets) || PageMapped(marks)) {
          // Exit code 1 means a touched page, before or after the close; 2 and 3 mean a failed
          // set-up, 4 a registration that outlived its descriptor.
          fprintf(stderr, "the registry was read before the test\n");
          _exit(1);
        }
        platform_close(fd);
        if (PageMapped(buckets) || PageMapped(marks)) {
          fprintf(stderr, "a close before any instance read the registry\n");
          _exit(1);
        }
        const int ep = platform_epoll_create1(0);
        int sv[2];
        if (ep < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(2);
        if (Ctl(ep, PLATFORM_EPOLL_CTL_ADD, sv[0], IN, 7) != 0) _exit(3);
        platform_close(sv[0]);
        if (platform_epoll_ctl(ep, PLATFORM_EPOLL_CTL_DEL, sv[0], nullptr) != -1 || errno != ENOENT) {
          // The kernel answers a closed number with EBADF, so ENOENT tells that the registry holds
          // no entry for it.
          fprintf(stderr, "a closed descriptor kept its registration\n");
          _exit(4);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A connected pair of stream sockets.
struct Pair {
  // An end of -1 counts as closed already, and the destructor passes over it. The pair owns both
  // numbers, so a copy would close them twice.
  int a = -1, b = -1;
  Pair() {
    int sv[2];
    // A constructor cannot use the ASSERT macros, which return from the function they stand in.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    a = sv[0];
    b = sv[1];
  }
  ~Pair() {
    // Closing through the layer also drops registrations a test left behind, so a later test that
    // gets the same number starts clear of them.
    if (a >= 0) platform_close(a);
    if (b >= 0) platform_close(b);
  }
};

TEST(EventLoop, ReadAndWriteReadinessMergeIntoOneRecord) {
  int ep = platform_epoll_create1(0);
  ASSERT_GE(ep, 0);
  Pair p;
  // The unread byte makes p.a readable and its empty send buffer makes it writable, so both
  // conditions hold at the same time.
  ASSERT_EQ(write(p.b, "x", 1), 1);
  // The value needs 40 bits, so a data field cut to 32 would show.
  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, p.a, IN | OUT, 0xABCDEF0123ull), 0);
  EpollEventRecord out[4];
  for (auto& r : out) r = EpollEventRecord{0, 0x77777777, 0};
  ASSERT_EQ(platform_epoll_wait(ep, out, 4, 0), 1);
  EXPECT_EQ(out[0].events, IN | OUT);
  EXPECT_EQ(out[0].data, 0xABCDEF0123ull);
  EXPECT_EQ(out[0].pad, 0x77777777u);  // the wait leaves the padding alone
  platform_close(ep);
}

TEST(EventLoop, OneShotReportsOncePerArming) {
  int ep = platform_epoll_create1(0);
  Pair p;
  ASSERT_EQ(write(p.b, "x", 1), 1);
  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, p.a, IN | OUT | PLATFORM_EPOLLONESHOT, 5), 0);
  EpollEventRecord out[4];
  ASSERT_EQ(platform_epoll_wait(ep, out, 4, 0), 1);
  EXPECT_EQ(out[0].data, 5u);
  EXPECT_NE(out[0].events & (IN | OUT), 0u);
  // The byte is still unread, so the silence comes from the spent registration and not from a lack
  // of input.
  EXPECT_EQ(platform_epoll_wait(ep, out, 4, 0), 0);
  EXPECT_EQ(platform_epoll_wait(ep, out, 4, 20), 0);
  // A modify arms the registration again and replaces both mask and data; the descriptor is still
  // writable, but OUT is no longer asked for.
  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_MOD, p.a, IN | PLATFORM_EPOLLONESHOT, 6), 0);
  ASSERT_EQ(platform_epoll_wait(ep, out, 4, 0), 1);
  EXPECT_EQ(out[0].events, IN);
  EXPECT_EQ(out[0].data, 6u);
  EXPECT_EQ(platform_epoll_wait(ep, out, 4, 0), 0);
  platform_close(ep);
}

TEST(EventLoop, EndOfInputAndTheRegisteredMask) {
  EpollEventRecord out[4];
  {
    int ep = platform_epoll_create1(0);
    Pair p;
    ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, p.a, IN | RDHUP, 1), 0);
    EXPECT_EQ(platform_epoll_wait(ep, out, 4, 0), 0);
    // Ending the peer's sending side gives p.a end of input, which counts as readable and, where
    // RDHUP was asked for, as a read hang-up too.
    ASSERT_EQ(shutdown(p.b, SHUT_WR), 0);
    ASSERT_EQ(platform_epoll_wait(ep, out, 4, 0), 1);
    EXPECT_EQ(out[0].events, IN | RDHUP);
    platform_close(ep);
  }
  {
    int ep = platform_epoll_create1(0);
    Pair p;
    ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, p.a, IN, 1), 0);
    ASSERT_EQ(shutdown(p.b, SHUT_WR), 0);
    ASSERT_EQ(platform_epoll_wait(ep, out, 4, 0), 1);
    // The same half-close as above, but RDHUP is not in the mask and must not show up.
    EXPECT_EQ(out[0].events, IN);
    platform_close(ep);
  }
  {
    // The peer gone altogether: hang-up is reported whatever was asked.
    int ep = platform_epoll_create1(0);
    Pair p;
    ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, p.a, OUT, 1), 0);
    platform_close(p.b);
    // Keeps the destructor from closing the number a second time.
    p.b = -1;
    ASSERT_EQ(platform_epoll_wait(ep, out, 4, 0), 1);
    EXPECT_EQ(out[0].events & (OUT | PLATFORM_EPOLLHUP), OUT | PLATFORM_EPOLLHUP);
    // A vanished peer also makes the socket readable, but IN and RDHUP were not registered and
    // stay out of the record.
    EXPECT_EQ(out[0].events & (IN | RDHUP), 0u);
    platform_close(ep);
  }
}

TEST(EventLoop, EdgeAndLevelTriggeredModify) {
  int ep = platform_epoll_create1(0);
  Pair p;
  ASSERT_EQ(write(p.b, "x", 1), 1);
  EpollEventRecord out[2];
  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, p.a, IN, 1), 0);
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 0), 1);
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 0), 1);  // level: again and again

  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_MOD, p.a, IN | PLATFORM_EPOLLET, 2), 0);
  // The modify looks at the present state again, so the byte left from the start is reported once
  // under the new data.
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 0), 1);
  EXPECT_EQ(out[0].data, 2u);
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 0), 0);  // edge: once per change
  // A fresh write is a new edge, although nothing has been read in between.
  ASSERT_EQ(write(p.b, "y", 1), 1);
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 0), 1);
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 0), 0);

  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_MOD, p.a, IN, 3), 0);
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 0), 1);
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 0), 1);
  EXPECT_EQ(out[0].data, 3u);
  platform_close(ep);
}

TEST(EventLoop, ControlErrors) {
  int ep = platform_epoll_create1(0);
  Pair p;
  struct Case {
    int op;
    int fd;
    bool null_record;
    int error;
  };
  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, p.a, IN, 1), 0);
  // Only p.a is registered. A delete takes a null record and gets as far as the lookup, while add
  // and modify refuse one with EFAULT, even for a registered descriptor. Operations 0 and 4 lie
  // outside the known ones.
  const Case cases[] = {
      {PLATFORM_EPOLL_CTL_ADD, p.a, false, EEXIST},
      {PLATFORM_EPOLL_CTL_MOD, p.b, false, ENOENT},
      {PLATFORM_EPOLL_CTL_DEL, p.b, true, ENOENT},
      {PLATFORM_EPOLL_CTL_ADD, ep, false, EINVAL},   // the instance into itself
      {PLATFORM_EPOLL_CTL_ADD, p.b, true, EFAULT},
      {PLATFORM_EPOLL_CTL_MOD, p.a, true, EFAULT},
      {0, p.b, false, EINVAL},
      {4, p.b, false, EINVAL},
      {PLATFORM_EPOLL_CTL_ADD, 4000, false, EBADF},  // the kernel refuses
  };
  for (const Case& c : cases) {
    EpollEventRecord r{IN, 0, 9};
    // Cleared first, so that a number left by the case before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(platform_epoll_ctl(ep, c.op, c.fd, c.null_record ? nullptr : &r), -1) << c.op;
    EXPECT_EQ(errno, c.error) << c.op << " " << c.fd;
  }
  // This succeeds only because none of the failed cases above removed the registration of p.a.
  EXPECT_EQ(platform_epoll_ctl(ep, PLATFORM_EPOLL_CTL_DEL, p.a, nullptr), 0);
  errno = 0;
  EXPECT_EQ(platform_epoll_ctl(ep, PLATFORM_EPOLL_CTL_DEL, p.a, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  // A failed add left nothing behind.
  EXPECT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_MOD, 4000, IN, 1), -1);
  EXPECT_EQ(errno, ENOENT);
  platform_close(ep);
}

TEST(EventLoop, InstanceCreation) {
  errno = 0;
  EXPECT_EQ(platform_epoll_create(0), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  // This call takes flags, not a size: the 1 that platform_epoll_create accepts is an unknown bit
  // here.
  EXPECT_EQ(platform_epoll_create1(1), -1);
  EXPECT_EQ(errno, EINVAL);
  int a = platform_epoll_create(1);
  ASSERT_GE(a, 0);
  EXPECT_FALSE(fcntl(a, F_GETFD) & FD_CLOEXEC);
  int b = platform_epoll_create1(PLATFORM_EPOLL_CLOEXEC);
  ASSERT_GE(b, 0);
  EXPECT_TRUE(fcntl(b, F_GETFD) & FD_CLOEXEC);
  platform_close(a);
  platform_close(b);
}

TEST(EventLoop, ClosingADescriptorDropsItsRegistrations) {
  int ep1 = platform_epoll_create1(0), ep2 = platform_epoll_create1(0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int r = fds[0];
  ASSERT_EQ(Ctl(ep1, PLATFORM_EPOLL_CTL_ADD, r, IN, 1), 0);
  ASSERT_EQ(Ctl(ep2, PLATFORM_EPOLL_CTL_ADD, r, IN, 2), 0);
  // One close has to clear the entries of both instances; any left over would make the adds below
  // fail with EEXIST.
  EXPECT_EQ(platform_close(r), 0);
  int again[2];
  ASSERT_EQ(pipe(again), 0);
  ASSERT_EQ(again[0], r);  // the lowest free number comes back
  EXPECT_EQ(Ctl(ep1, PLATFORM_EPOLL_CTL_ADD, r, IN, 3), 0);
  EXPECT_EQ(Ctl(ep2, PLATFORM_EPOLL_CTL_ADD, r, IN, 4), 0);
  ASSERT_EQ(write(again[1], "z", 1), 1);
  EpollEventRecord out[2];
  ASSERT_EQ(platform_epoll_wait(ep2, out, 2, 0), 1);
  EXPECT_EQ(out[0].data, 4u);
  platform_close(again[0]);
  platform_close(again[1]);
  platform_close(fds[1]);
  platform_close(ep1);
  platform_close(ep2);
}

TEST(EventLoop, ClosingAnInstanceDropsOnlyItsRegistrations) {
  int ep1 = platform_epoll_create1(0), ep2 = platform_epoll_create1(0);
  Pair p;
  // p.a sits in both instances and p.b in the first alone, so closing the first must remove two
  // entries and spare the third.
  ASSERT_EQ(Ctl(ep1, PLATFORM_EPOLL_CTL_ADD, p.a, IN, 1), 0);
  ASSERT_EQ(Ctl(ep1, PLATFORM_EPOLL_CTL_ADD, p.b, IN, 1), 0);
  ASSERT_EQ(Ctl(ep2, PLATFORM_EPOLL_CTL_ADD, p.a, IN, 2), 0);
  EXPECT_EQ(platform_close(ep1), 0);
  // The other instance keeps its registration.
  errno = 0;
  EXPECT_EQ(Ctl(ep2, PLATFORM_EPOLL_CTL_ADD, p.a, IN, 2), -1);
  EXPECT_EQ(errno, EEXIST);
  // A new instance with the old number starts empty.
  int ep3 = platform_epoll_create1(0);
  // The old number is what makes this a test: entries left under it would turn the adds below into
  // EEXIST.
  ASSERT_EQ(ep3, ep1);
  EXPECT_EQ(Ctl(ep3, PLATFORM_EPOLL_CTL_ADD, p.a, IN, 3), 0);
  EXPECT_EQ(Ctl(ep3, PLATFORM_EPOLL_CTL_ADD, p.b, IN, 3), 0);
  platform_close(ep2);
  platform_close(ep3);
}

TEST(EventLoop, ModifyAfterTheKernelForgotTheFile) {
  int ep = platform_epoll_create1(0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, fds[0], IN, 1), 0);
  // Closed behind the layer's back: the kernel drops its interest, the
  // registry keeps the registration.
  close(fds[0]);
  int again[2];
  ASSERT_EQ(pipe(again), 0);
  ASSERT_EQ(again[0], fds[0]);
  // The registry still knows the number, but the kernel has no interest in the new pipe and would
  // refuse a plain modify with ENOENT. The call must still succeed and leave the new file watched,
  // which the wait below proves.
  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_MOD, again[0], IN, 8), 0);
  ASSERT_EQ(write(again[1], "z", 1), 1);
  EpollEventRecord out[1];
  ASSERT_EQ(platform_epoll_wait(ep, out, 1, 0), 1);
  EXPECT_EQ(out[0].data, 8u);
  EXPECT_EQ(platform_epoll_ctl(ep, PLATFORM_EPOLL_CTL_DEL, again[0], nullptr), 0);
  platform_close(again[0]);
  platform_close(again[1]);
  platform_close(fds[1]);
  platform_close(ep);
}

TEST(EventLoop, TimeoutsAndTheWaitAgain) {
  int ep = platform_epoll_create1(0);
  Pair p;
  EpollEventRecord out[2];
  // A wait of 0 returns at once (one taken as "for ever" would fail by the
  // suite's time-out). Waits with a time are checked against their lower
  // bound only: what load adds on top is not theirs.
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 0), 0);

  // Read-hang-up interest alone on a socket with data to read: nothing due.
  ASSERT_EQ(write(p.b, "x", 1), 1);
  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, p.a, RDHUP, 1), 0);
  int64_t t0 = NowMs();
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 100), 0);
  EXPECT_GE(NowMs() - t0, 100);

  // A readiness the kernel keeps reporting for a descriptor the registry
  // does not know is dropped, and the wait goes on for the time left.
  struct epoll_event raw = {};
  raw.events = EPOLLIN;
  // This data names a number that was never registered, and the raw call goes past the layer, so
  // the registry knows nothing of it.
  raw.data.u64 = static_cast<uint64_t>(p.b + 1000);
  // The kernel already watches p.a under its own number and would refuse it again; a duplicate
  // gives the same readable socket another number.
  int ghost = dup(p.a);
  ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, ghost, &raw), 0);
  t0 = NowMs();
  EXPECT_EQ(platform_epoll_wait(ep, out, 2, 100), 0);
  // Returning 0 early, on the first dropped event, would fail here.
  EXPECT_GE(NowMs() - t0, 100);
  close(ghost);

  errno = 0;
  EXPECT_EQ(platform_epoll_wait(ep, out, 0, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  // The descriptor is open, but it is a socket and not an epoll instance.
  EXPECT_EQ(platform_epoll_wait(p.a, out, 2, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  platform_close(ep);
}

TEST(EventLoop, LargeCapacities) {
  int ep = platform_epoll_create1(0);
  std::vector<int> fds;
  for (int i = 0; i < 70; ++i) {
    // An initial value of 1 makes each counter readable from the start.
    int fd = platform_eventfd(1, PLATFORM_EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, fd, IN, static_cast<uint64_t>(i)), 0);
    fds.push_back(fd);
  }
  std::vector<EpollEventRecord> out(100);
  EXPECT_EQ(platform_epoll_wait(ep, out.data(), 65, 0), 65);
  // Level-triggered readiness is not used up by the wait before, so the 65 already reported come
  // back with the other five.
  EXPECT_EQ(platform_epoll_wait(ep, out.data(), 100, 0), 70);
  std::vector<int> seen(70, 0);
  // The data is the loop index, 0 to 69, so it can index the tally; a duplicate or a lost
  // descriptor shows as a count other than 1.
  for (int i = 0; i < 70; ++i) seen[out[i].data]++;
  for (int s : seen) EXPECT_EQ(s, 1);
  for (int fd : fds) platform_close(fd);
  platform_close(ep);
}

TEST(EventFd, CounterSemantics) {
  int fd = platform_eventfd(0, PLATFORM_EFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  uint64_t v = 99;
  EXPECT_EQ(platform_eventfd_read(fd, &v), -1);
  // A failed read leaves the caller's value as it was.
  EXPECT_EQ(v, 99u);
  EXPECT_EQ(platform_eventfd_write(fd, 1), 0);
  EXPECT_EQ(platform_eventfd_write(fd, 2), 0);
  // Writes add up until a read takes the whole sum, 1 + 2 = 3, and empties the counter.
  EXPECT_EQ(platform_eventfd_read(fd, &v), 0);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(platform_eventfd_read(fd, &v), -1);
  platform_close(fd);

  fd = platform_eventfd(5, 0);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  // This descriptor blocks, but the initial 5 is there to be read, so the call returns at once.
  EXPECT_EQ(platform_eventfd_read(fd, &v), 0);
  EXPECT_EQ(v, 5u);
  platform_close(fd);

  // Only the low 32 bits decide whether the initial value is written.
  fd = platform_eventfd(uint64_t{1} << 32, PLATFORM_EFD_NONBLOCK | PLATFORM_EPOLL_CLOEXEC);
  // The low half of 1 << 32 is 0, so there is nothing to read; without the non-blocking flag the
  // read below would wait for good.
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(platform_eventfd_read(fd, &v), -1);
  platform_close(fd);

  for (uint32_t flags : {uint32_t{PLATFORM_EFD_SEMAPHORE}, uint32_t{0x2}, uint32_t{0x100}}) {
    errno = 0;
    EXPECT_EQ(platform_eventfd(0, flags), -1) << flags;
    EXPECT_EQ(errno, EINVAL) << flags;
  }
}

TEST(EventFd, WakesAWaitAndSumsAPipeToo) {
  int ep = platform_epoll_create1(0);
  int fd = platform_eventfd(0, PLATFORM_EFD_NONBLOCK);
  ASSERT_EQ(Ctl(ep, PLATFORM_EPOLL_CTL_ADD, fd, IN, 42), 0);
  EpollEventRecord out[1];
  EXPECT_EQ(platform_epoll_wait(ep, out, 1, 0), 0);
  EXPECT_EQ(platform_eventfd_write(fd, 7), 0);
  // The 1000 is only an upper limit: the wait ends as soon as the counter is above zero.
  ASSERT_EQ(platform_epoll_wait(ep, out, 1, 1000), 1);
  EXPECT_EQ(out[0].data, 42u);
  platform_close(fd);
  platform_close(ep);

  // On a non-blocking pipe the read sums every value, also past 512 bytes.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The write end stays open, so a blocking read would wait for more once the pipe was drained.
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  // 100 values of 8 bytes make 800 bytes, and 1 to 100 add up to 100 * 101 / 2 = 5050.
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(platform_eventfd_write(p[1], i), 0);
  uint64_t v = 0;
  EXPECT_EQ(platform_eventfd_read(p[0], &v), 0);
  EXPECT_EQ(v, 5050u);
  platform_close(p[0]);
  platform_close(p[1]);
}

TEST(Accept4, FlagsDecideTheNewSocket) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  // The bind left the port at 0 for the kernel to choose, so the address is read back for the
  // clients to connect to.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  errno = 0;
  EXPECT_EQ(platform_accept4(listener, nullptr, nullptr, 0x1), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(platform_accept4(listener, nullptr, nullptr, 0), -1);
  EXPECT_EQ(errno, EAGAIN);  // nothing pending on a non-blocking listener

  struct Case {
    uint32_t flags;
    bool nonblocking, cloexec;
  };
  // The listener itself is non-blocking, yet flags of 0 must give a blocking socket: the new
  // descriptor takes its mode from the flags alone.
  for (const Case& c : {Case{0, false, false}, Case{PLATFORM_EFD_NONBLOCK, true, false},
                        Case{PLATFORM_EPOLL_CLOEXEC, false, true}}) {
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct sockaddr_in peer = {};
    // Goes in as the room for the address and comes back as its length.
    uint32_t peer_len = sizeof peer;
    // The connection is pending once the listener polls readable.
    struct pollfd ready = {listener, POLLIN, 0};
    // The limit of a minute turns a connection that never arrives into a failure instead of a
    // hang.
    ASSERT_EQ(poll(&ready, 1, 60000), 1);
    const int s = platform_accept4(listener, &peer, &peer_len, c.flags);
    ASSERT_GE(s, 0);
    EXPECT_EQ(peer_len, sizeof peer);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ((fcntl(s, F_GETFL) & O_NONBLOCK) != 0, c.nonblocking) << c.flags;
    EXPECT_EQ((fcntl(s, F_GETFD) & FD_CLOEXEC) != 0, c.cloexec) << c.flags;
    platform_close(s);
    platform_close(client);
  }
  platform_close(listener);
}

}  // namespace
