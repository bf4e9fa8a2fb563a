#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/host/jit_placement.h"

namespace {

// The permission letters of the mapping that holds p, as /proc/self/maps
// lists them ("rw-p", "r-xp"), or "" when no mapping holds it.
std::string Protection(const void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long lo, hi;
    char perms[8];
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi)
      return perms;
  }
  return "";
}

TEST(ExecMemory, WrittenCodeRunsAndReturnsItsValue) {
  uint64_t page = static_cast<uint64_t>(platform_sysconf(29));
  ASSERT_GE(page, 4096u);
  void* region = platform_jit_alloc(2 * page);
  ASSERT_NE(region, nullptr);
  // Never writable and executable at once.
  EXPECT_EQ(Protection(region), "rw-p");

#if defined(__aarch64__)
  static const uint8_t code[] = {
      0x00, 0xA8, 0x00, 0x11,  // add w0, w0, #42
      0xC0, 0x03, 0x5F, 0xD6,  // ret
  };
#else
  static const uint8_t code[] = {
      0x8D, 0x47, 0x2A,  // lea eax, [rdi + 42]
      0xC3,              // ret
  };
#endif
  platform_jit_write_begin();
  std::memcpy(region, code, sizeof code);
  ASSERT_EQ(platform_jit_write_end(region, sizeof code), 0);
  EXPECT_EQ(Protection(region), "r-xp");

  auto fn = reinterpret_cast<int (*)(int)>(region);
  EXPECT_EQ(fn(0), 42);
  EXPECT_EQ(fn(100), 142);
  EXPECT_EQ(platform_jit_free(region, 2 * page), 0);
  EXPECT_EQ(Protection(region), "");
}

TEST(ExecMemory, SealingCoversEveryPageOfTheCode) {
  uint64_t page = static_cast<uint64_t>(platform_sysconf(29));
  char* region = static_cast<char*>(platform_jit_alloc(3 * page));
  ASSERT_NE(region, nullptr);
  // Code that starts in the first page and ends one byte into the second.
  ASSERT_EQ(platform_jit_write_end(region, page + 1), 0);
  EXPECT_EQ(Protection(region), "r-xp");
  EXPECT_EQ(Protection(region + page), "r-xp");
  EXPECT_EQ(Protection(region + 2 * page), "rw-p");
  EXPECT_EQ(platform_jit_free(region, 3 * page), 0);
}

TEST(ExecMemory, ZeroAddressOrLengthUnmapsNothing) {
  uint64_t page = static_cast<uint64_t>(platform_sysconf(29));
  void* region = platform_jit_alloc(page);
  ASSERT_NE(region, nullptr);
  platform_jit_free(nullptr, page);
  platform_jit_free(region, 0);
  platform_icache_flush(region, 0);
  EXPECT_EQ(Protection(region), "rw-p");
  EXPECT_EQ(platform_jit_free(region, page), 0);
}

TEST(ExecMemory, RefusedMappingGivesNull) {
  EXPECT_EQ(platform_jit_alloc(~uint64_t{0} - 4095), nullptr);
}

// A static object of the test binary: the executable lies far from the
// region where the kernel places mappings by default.
char g_data_near[4096];

TEST(ExecMemory, MappingWithinAWindowLiesInsideIt) {
  const uint64_t data = reinterpret_cast<uint64_t>(g_data_near);
  const uint64_t reach = uint64_t{1} << 31;
  const uint64_t low = data > reach ? data - reach : 0;
  const uint64_t high = data + reach;
  for (uint64_t length : {uint64_t{1}, uint64_t{4096}, uint64_t{3} << 20}) {
    void* p = platform_jit_alloc_within(length, low, high, data + (64 << 20));
    ASSERT_NE(p, nullptr) << length;
    const uint64_t a = reinterpret_cast<uint64_t>(p);
    EXPECT_GE(a, low);
    EXPECT_LE(a + length, high);
    EXPECT_EQ(Protection(p), "rw-p");
    static_cast<char*>(p)[length - 1] = 1;
    EXPECT_EQ(platform_jit_write_end(p, length), 0);
    EXPECT_EQ(Protection(p), "r-xp");
    EXPECT_EQ(platform_jit_free(p, (length + 4095) & ~uint64_t{4095}), 0);
  }
}

TEST(ExecMemory, WindowWithoutRoomGivesNull) {
  const uint64_t data = reinterpret_cast<uint64_t>(g_data_near) & ~uint64_t{4095};
  errno = 0;
  // The window is the data page itself, which is taken.
  EXPECT_EQ(platform_jit_alloc_within(4096, data, data + 4096, data), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(platform_jit_alloc_within(8192, data, data + 4096, data), nullptr);
  EXPECT_EQ(platform_jit_alloc_within(0, data, data + 4096, data), nullptr);
}

// The places a mapping may take near a hint, read from map texts of our
// own: each free gap gives its address nearest the hint and its two ends,
// nearest first, inside the window only, never into the room below the
// stack (a megabyte here) or below 64 KiB; gaps too small and texts out of form give none.
std::vector<uint64_t> Places(const std::string& maps, uint64_t length, uint64_t low, uint64_t high, uint64_t hint,
                             uint64_t capacity = 16, uint64_t stackRoom = 0x100000) {
  std::vector<uint64_t> out(capacity);
  out.resize(zav::JitPlacesInMaps(maps.data(), maps.size(), length, low, high, hint, 4096, stackRoom, out.data(),
                                  capacity));
  return out;
}

TEST(JitPlaces, TheFreeGapsOfAMapNearestTheHintFirst) {
  const std::string maps =
      "00400000-00500000 r-xp 00000000 08:01 12 /usr/bin/zav\n"
      "00500000-00600000 rw-p 00100000 08:01 12 /usr/bin/zav\n"
      "00600000-00640000 rw-p 00000000 00:00 0 [heap]\n"
      "10000000-10100000 rw-p 00000000 00:00 0\n"
      "10101000-20000000 ---p 00000000 00:00 0\n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0                          [stack]\n"
      "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]\n";
  const uint64_t window = uint64_t{1} << 31;
  // The hint in a free gap is taken as it is; the gap's ends come next,
  // then the gap below the image; the one-page gap at 0x10100000 is too
  // small for two pages.
  EXPECT_EQ(Places(maps, 0x2000, 0, window, 0x00740000),
            (std::vector<uint64_t>{0x00740000, 0x00640000, 0x00400000 - 0x2000, 0x10000, 0x10000000 - 0x2000,
                                   0x20000000, window - 0x2000}));
  // A hint inside a mapping: the nearest free page on either side first.
  EXPECT_EQ(Places(maps, 0x1000, 0, window, 0x10080000, 3),
            (std::vector<uint64_t>{0x10100000, 0x10000000 - 0x1000, 0x00640000}));
  // Only the window counts: its bounds cut the gaps.
  EXPECT_EQ(Places(maps, 0x1000, 0x00620000, 0x10000000, 0x00620000),
            (std::vector<uint64_t>{0x00640000, 0x10000000 - 0x1000}));
  EXPECT_EQ(Places(maps, 0x100000, 0x00400000, 0x00700000, 0x00500000), std::vector<uint64_t>{})
      << "no gap of the window holds the mapping";
  // The stack grows into the megabyte below it; everything under 64 KiB
  // is the kernel's.
  const uint64_t stack = 0x7ffd00000000;
  EXPECT_EQ(Places(maps, 0x1000, stack - 0x200000, stack + 0x1000, stack - 0x1000),
            (std::vector<uint64_t>{stack - 0x100000 - 0x1000, stack - 0x200000}));
  // A stack limit of 8 MiB and its guard gap: none of that window is free.
  EXPECT_EQ(Places(maps, 0x1000, stack - 0x200000, stack + 0x1000, stack - 0x1000, 16, 0x900000),
            std::vector<uint64_t>{});
  EXPECT_EQ(Places("00400000-00500000 r-xp 0 0 0\n", 0x1000, 0, 0x400000, 0),
            (std::vector<uint64_t>{0x10000, 0x400000 - 0x1000}));
  // A text out of form gives no place, and the caller falls back.
  for (const char* bad : {"00400000 r-xp\n", "00500000-00400000 r-xp\n", "x-y\n",
                          "00500000-00600000 r-xp\n00400000-00450000 r-xp\n"})
    EXPECT_EQ(Places(bad, 0x1000, 0, window, 0x00700000), std::vector<uint64_t>{}) << bad;
  EXPECT_EQ(Places("", 0x1000, 0x10000, 0x20000, 0x18000), (std::vector<uint64_t>{0x18000, 0x1F000, 0x10000}))
      << "an empty map leaves the window free";
}

// A window whose hint is taken and whose only free room lies less than
// the 64 MiB of a step from it, inside a reservation of our own: the
// mapping goes into that room, read from the process's map. The
// reservation's other hole, above the window, is where the kernel puts a
// mapping whose hint it cannot take (it looks from the top down).
TEST(ExecMemory, AWindowWhoseHintIsTakenGetsItsFreeRoom) {
  const uint64_t page = static_cast<uint64_t>(platform_sysconf(29));
  const uint64_t span = 64 * page;
  void* reserved = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  const auto base = reinterpret_cast<uint64_t>(reserved);
  const uint64_t room = base + 40 * page, high = base + 50 * page;
  ASSERT_EQ(munmap(reinterpret_cast<void*>(room), 2 * page), 0);
  ASSERT_EQ(munmap(reinterpret_cast<void*>(base + 60 * page), 2 * page), 0);
  void* p = platform_jit_alloc_within(2 * page, base, high, base + 8 * page);
  ASSERT_EQ(reinterpret_cast<uint64_t>(p), room);
  EXPECT_EQ(Protection(p), "rw-p");
  errno = 0;
  EXPECT_EQ(platform_jit_alloc_within(page, base, high, base + 8 * page), nullptr) << "the window is full now";
  EXPECT_EQ(errno, ENOMEM);
  munmap(reserved, span);
}

TEST(PageAdvice, TableOfAdviceNumbers) {
  uint64_t page = static_cast<uint64_t>(platform_sysconf(29));
  void* p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  for (int64_t advice : {0, 1, 2, 3, 4, 8, 21}) {
    EXPECT_EQ(platform_madvise(p, page, advice), 0) << advice;
  }
  for (int64_t advice : {5, 9, 22, -1, 100}) {
    errno = 0;
    EXPECT_EQ(platform_madvise(p, page, advice), -1) << advice;
    EXPECT_EQ(errno, EINVAL) << advice;
  }
  // Advice 4 (don't need) really drops the contents of a private page.
  static_cast<char*>(p)[0] = 7;
  EXPECT_EQ(platform_madvise(p, page, 4), 0);
  EXPECT_EQ(static_cast<char*>(p)[0], 0);
  // A host failure keeps the host's error number.
  errno = 0;
  EXPECT_EQ(platform_madvise(static_cast<char*>(p) + 1, page, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  munmap(p, page);
}

// A prefault keeps every byte as it was and leaves the range writable; with
// a host that knows the advice, every page of the range (its ends rounded
// out to whole pages) is present afterwards. A range without access, an
// empty one and a null one are left alone: nothing faults.
TEST(PageAdvice, APrefaultMakesTheRangePresentAndKeepsItsBytes) {
  const uint64_t page = static_cast<uint64_t>(platform_sysconf(29));
  constexpr uint64_t kPages = 16;
  auto* p = static_cast<unsigned char*>(
      mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  p[3 * page + 7] = 0xAB;
  platform_prefault_write(p + 5, kPages * page - 10);
  bool knows = false;
#ifdef MADV_POPULATE_WRITE
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  knows = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
  munmap(probe, page);
#endif
  if (knows) {
    unsigned char present[kPages] = {};
    ASSERT_EQ(mincore(p, kPages * page, present), 0);
    for (uint64_t i = 0; i < kPages; ++i) EXPECT_EQ(present[i] & 1, 1) << "page " << i;
  }
  for (uint64_t i = 0; i < kPages * page; ++i) {
    const unsigned char want = i == 3 * page + 7 ? 0xAB : 0;
    if (p[i] != want) {
      ADD_FAILURE() << "byte " << i << " is " << static_cast<int>(p[i]);
      break;
    }
  }
  p[kPages * page - 1] = 1;
  // No access, no bytes, no address: nothing faults.
  ASSERT_EQ(mprotect(p, 2 * page, PROT_NONE), 0);
  platform_prefault_write(p, 2 * page);
  platform_prefault_write(nullptr, page);
  platform_prefault_write(p + 2 * page, 0);
  munmap(p, kPages * page);
}

// The first executable loadable segment of the running file, read from disk.
bool FileTextSegment(uint64_t* vaddr, uint64_t* memsz, uint64_t* header_vaddr) {
  std::ifstream f("/proc/self/exe", std::ios::binary);
  Elf64_Ehdr eh;
  if (!f.read(reinterpret_cast<char*>(&eh), sizeof eh)) return false;
  bool text = false, header = false;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    f.seekg(static_cast<std::streamoff>(eh.e_phoff + i * sizeof ph));
    if (!f.read(reinterpret_cast<char*>(&ph), sizeof ph)) return false;
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_offset == 0 && !header) {
      *header_vaddr = ph.p_vaddr;
      header = true;
    }
    if ((ph.p_flags & PF_X) && !text) {
      *vaddr = ph.p_vaddr;
      *memsz = ph.p_memsz;
      text = true;
    }
  }
  return text && header;
}

TEST(Image, TextBoundsFollowTheSegmentAndTheSlide) {
  uint64_t vaddr = 0, memsz = 0, header_vaddr = 0;
  ASSERT_TRUE(FileTextSegment(&vaddr, &memsz, &header_vaddr));
  uint64_t header = platform_image_header();
  ASSERT_NE(header, 0u);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(header), ELFMAG, SELFMAG), 0);
  EXPECT_EQ(platform_link_base(), header_vaddr);
  uint64_t slide = header - platform_link_base();

  uint64_t start = 1, end = 2;
  ASSERT_EQ(platform_text_bounds(&start, &end), 1);
  EXPECT_EQ(start, vaddr + slide);
  EXPECT_EQ(end - start, memsz);
  uint64_t here = reinterpret_cast<uint64_t>(&FileTextSegment);
  EXPECT_GE(here, start);
  EXPECT_LT(here, end);
}

TEST(ThreadGlobals, ComeFromTheThreadContext) {
  zav::ThreadContext* tc = zav::platform_current_tc();
  uint64_t old = tc->ExecTable;
  tc->ExecTable = 0x123456;
  EXPECT_EQ(platform_thread_globals(), 0x123456u);
  tc->ExecTable = old;
}

TEST(Allocation, NoPoisonWithoutTheSetting) {
  ASSERT_EQ(getenv("ZAV_MALLOC_POISON"), nullptr);
  // A block this large (above every mmap threshold of the C library) comes
  // from a fresh zero mapping.
  const uint64_t n = uint64_t{64} << 20;
  unsigned char* p = static_cast<unsigned char*>(platform_malloc(n));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[n - 1], 0);
  platform_free(p);
  unsigned char* c = static_cast<unsigned char*>(platform_calloc(16, 4));
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(c[i], 0);
  c = static_cast<unsigned char*>(platform_realloc(c, 128));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[0], 0);
  platform_free(c);
  EXPECT_EQ(platform_malloc(~uint64_t{0}), nullptr);
}

}  // namespace
