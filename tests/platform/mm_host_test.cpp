#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// mincore answers ENOMEM for a range that is not mapped at all.
bool Mapped(uint64_t address, uint64_t length) {
  unsigned char v[64];
  return mincore(reinterpret_cast<void*>(address), length, v) == 0;
}

TEST(PageReserve, AlignedAndTrimmedToTheLength) {
  for (uint64_t align : {uint64_t{4096}, uint64_t{16384}, uint64_t{1} << 20}) {
    uint64_t a = platform_page_reserve(3 * 16384, align);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a % align, 0u);
    EXPECT_TRUE(Mapped(a, 3 * 16384));
    EXPECT_EQ(platform_page_protect(a, 16384, PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE), 0);
    std::memset(reinterpret_cast<void*>(a), 0x5A, 16384);
    EXPECT_EQ(platform_madvise(reinterpret_cast<void*>(a), 16384, 4), 0);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(a)[7], 0);  // discarded pages read zero
    EXPECT_EQ(platform_page_unmap(a, 3 * 16384), 0);
  }
  EXPECT_EQ(platform_page_reserve(0, 16384), 0u);
  EXPECT_EQ(platform_page_reserve(16384, 3 * 4096), 0u);  // not a power of two
}

TEST(PageReserve, ReservedPagesHaveNoAccess) {
  uint64_t a = platform_page_reserve(16384, 16384);
  ASSERT_NE(a, 0u);
  EXPECT_EXIT(reinterpret_cast<volatile char*>(a)[0] = 1, ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(platform_page_protect(a + 1, 4096, 0), -1);  // unaligned: the host refuses
}

TEST(PageMap, ReadWriteMapping) {
  uint64_t a = platform_page_map(100);
  ASSERT_NE(a, 0u);
  reinterpret_cast<char*>(a)[99] = 1;
  EXPECT_EQ(platform_page_unmap(a, 100), 0);
}

// Within one reservation made read-write, as the page allocator makes its
// blocks: the moved pages hold their bytes at the target, the source reads
// zero and takes writes, and neither range's neighbours change. Misaligned
// or overlapping ranges are refused with both sides as they were.
TEST(PageMove, MovesThePagesAndLeavesFreshZeroPagesBehind) {
  constexpr uint64_t kPiece = uint64_t{2} << 20;
  const uint64_t base = platform_page_reserve(8 * kPiece, kPiece);
  ASSERT_NE(base, 0u);
  ASSERT_EQ(platform_page_protect(base, 8 * kPiece, PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE), 0);
  auto* bytes = reinterpret_cast<unsigned char*>(base);
  auto fill = [&](uint64_t at, uint64_t n, unsigned seed) {
    for (uint64_t i = 0; i < n; i += 4096) bytes[at + i] = static_cast<unsigned char>(seed + i / 4096);
  };
  auto same = [&](uint64_t at, uint64_t n, unsigned seed) {
    for (uint64_t i = 0; i < n; i += 4096)
      if (bytes[at + i] != static_cast<unsigned char>(seed + i / 4096)) return false;
    return true;
  };
  struct Case {
    uint64_t from, to, length;
  } cases[] = {
      {0, 4 * kPiece, 2 * kPiece},                   // whole pieces at the same offset
      {kPiece + 4096, 5 * kPiece + 8192, 3 * 4096},  // host pages at different offsets
  };
  for (const Case& c : cases) {
    std::memset(bytes, 0, 8 * kPiece);
    fill(c.from, c.length, 7);
    if (c.from != 0) bytes[c.from - 1] = 0x11;
    bytes[c.to + c.length] = 0x22;
    bytes[c.to] = 0x99;  // given up by the move
    ASSERT_EQ(platform_move_pages(base + c.from, base + c.to, c.length), 0) << c.from;
    EXPECT_TRUE(same(c.to, c.length, 7)) << c.from;
    for (uint64_t i = 0; i < c.length; i += 4096) EXPECT_EQ(bytes[c.from + i], 0) << c.from << " " << i;
    if (c.from != 0) {
      EXPECT_EQ(bytes[c.from - 1], 0x11);
    }
    EXPECT_EQ(bytes[c.to + c.length], 0x22);
    bytes[c.from + c.length - 1] = 5;  // the source takes writes again
    EXPECT_EQ(bytes[c.from + c.length - 1], 5);
  }
  std::memset(bytes, 0, 8 * kPiece);
  fill(0, 4 * 4096, 3);
  const Case refused[] = {{1, 4 * kPiece, 4096}, {0, 4 * kPiece, 4095}, {0, 2 * 4096, 4 * 4096}, {0, kPiece, 0}};
  for (const Case& c : refused) {
    errno = 0;
    EXPECT_EQ(platform_move_pages(base + c.from, base + c.to, c.length), -1) << c.to << " " << c.length;
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(same(0, 4 * 4096, 3));
  }
  EXPECT_EQ(platform_page_unmap(base, 8 * kPiece), 0);
}

int Seen = 0;
void OnUsr2(int32_t signal_number) { Seen = signal_number; }

TEST(SignalHandler, InstallsAPlainHandler) {
  ASSERT_EQ(platform_signal_handler(PLATFORM_SIGUSR2, OnUsr2), 0);
  raise(SIGUSR2);
  EXPECT_EQ(Seen, SIGUSR2);
  EXPECT_EQ(PLATFORM_SIGTRAP, SIGTRAP);
  signal(SIGUSR2, SIG_DFL);
}

TEST(SymbolName, NamesDynamicSymbolsOnly) {
  const char* name = platform_symbol_name(reinterpret_cast<const void*>(&malloc));
  ASSERT_NE(name, nullptr);
  EXPECT_NE(std::strstr(name, "malloc"), nullptr) << name;
  int local = 0;
  EXPECT_EQ(platform_symbol_name(&local), nullptr);
  EXPECT_EQ(platform_symbol_name(nullptr), nullptr);
}

int Prepared = 0;
TEST(AtFork, RunsTheHandlers) {
  ASSERT_EQ(platform_pthread_atfork([] { Prepared++; }, nullptr, nullptr), 0);
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  EXPECT_EQ(Prepared, 1);
}

}  // namespace
