// Executable copies of module code and their table.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ImageBuilder;

namespace {

// Finds the line of the process's memory map whose range holds the address and returns its
// permission field, such as r-xp. An address in no mapping gives an empty string, which is how the
// tests below see that a copy has been unmapped.
std::string Protection(uint64_t a) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long lo, hi;
    char perms[8];
    // The width of 7 leaves room for the terminator in perms, and the upper bound is exclusive
    // because maps prints the first address past the mapping.
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) return perms;
  }
  return "";
}

// The entries of the table that belong to (owner, module).
int EntriesOf(TScriptExec* owner, uint64_t module, ExecCopyEntry* found = nullptr) {
  int n = 0;
  for (uint64_t i = 0; i < kExecCopyEntries; ++i) {
    const ExecCopyEntry& e = ExecCopyTable()[i];
    if (e.code != 0 && e.owner == reinterpret_cast<uint64_t>(owner) && e.module == module) {
      ++n;
      // With no match this is left as the caller set it, so callers start from a zeroed entry.
      if (found != nullptr) *found = e;
    }
  }
  return n;
}

// Counts the entries in use for every owner, so tests compare it with an earlier count and not
// with a fixed number.
int LiveEntries() {
  int n = 0;
  for (uint64_t i = 0; i < kExecCopyEntries; ++i) n += ExecCopyTable()[i].code != 0;
  return n;
}

uint64_t ImageWithCode(uint64_t code_bytes) {
  ImageBuilder b;
  Bytes code;
  for (uint64_t i = 0; i < code_bytes; ++i) code.U8(0xC3);  // ret
  b.Code(code);
  b.Reserve(64);
  return b.Build();
}

const uint64_t kPage = static_cast<uint64_t>(platform_sysconf(29));

TEST(ExecCopies, CopyIsSealedWithinReachOfTheDataAndRecorded) {
  TScriptExec* owner = exec_test::NewQuietExec();
  const uint64_t image = ImageWithCode(100);
  const uint64_t code = MakeExecutableCopy(owner, 0, image);
  ASSERT_NE(code, 0u);
  EXPECT_EQ(Protection(code), "r-xp");
  // The bytes between the header and the data, which the copy must repeat exactly.
  const uint64_t length = ImageWord(image, kImageDataAt) - kImageHeaderBytes;
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(code),
                        reinterpret_cast<const void*>(image + kImageHeaderBytes), length),
            0);
  const uint64_t data = image + ImageWord(image, kImageDataAt);
  // The span from the start of the lower area to the end of the higher one, subtracted so that it
  // can't wrap. It must stay below 2 GB because a signed 32-bit displacement reaches no further.
  const uint64_t far_end = code + kPage > data ? code + kPage - data : data + 64 - code;
  EXPECT_LT(far_end, uint64_t{1} << 31);
  ExecCopyEntry e = {};
  EXPECT_EQ(EntriesOf(owner, 0, &e), 1);
  EXPECT_EQ(e.code, code);
  // The recorded length is that of the mapping: 100 bytes of code still take a whole page.
  EXPECT_EQ(e.length, kPage);
  // With a last argument of 1 the module number doesn't narrow the release: the relinking test
  // passes 0 and loses modules 3 and 4 alike.
  ReleaseExecutableCopies(owner, 0, 1);
  EXPECT_EQ(EntriesOf(owner, 0), 0);
  EXPECT_EQ(Protection(code), "");
}

TEST(ExecCopies, LengthComesFromTheCodeSizeWhenTheDataOffsetSaysNothing) {
  TScriptExec* owner = exec_test::NewQuietExec();
  ImageBuilder b;
  b.Code(Bytes().Raw({0xC3, 0xC3, 0xC3}));
  const uint64_t image = b.Build();
  reinterpret_cast<uint64_t*>(image)[kImageDataAt / 8] = 208;
  // One byte over a page is the smallest size that needs a second one: with 4096-byte pages, 4097
  // rounds up to 8192.
  reinterpret_cast<uint64_t*>(image)[kImageCodeSizeAt / 8] = kPage + 1;
  const uint64_t code = MakeExecutableCopy(owner, 1, image);
  ExecCopyEntry e = {};
  ASSERT_EQ(EntriesOf(owner, 1, &e), 1);
  EXPECT_EQ(e.length, 2 * kPage);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(code)[0], 0xC3);
  ReleaseExecutableCopies(owner, 0, 1);
}

TEST(ExecCopies, NoCodeMeansTheImageItself) {
  TScriptExec* owner = exec_test::NewQuietExec();
  ImageBuilder b;
  const uint64_t image = b.Build();
  reinterpret_cast<uint64_t*>(image)[kImageDataAt / 8] = 100;
  reinterpret_cast<uint64_t*>(image)[kImageCodeSizeAt / 8] = 0;
  const int before = LiveEntries();
  // The result points into the image and no entry is added, so this test has nothing to release.
  EXPECT_EQ(MakeExecutableCopy(owner, 0, image), image + 208);
  EXPECT_EQ(LiveEntries(), before);
}

TEST(ExecCopies, OneByteMapsOnePage) {
  TScriptExec* owner = exec_test::NewQuietExec();
  EXPECT_NE(MakeExecutableCopy(owner, 2, ImageWithCode(1)), 0u);
  ExecCopyEntry e = {};
  ASSERT_EQ(EntriesOf(owner, 2, &e), 1);
  EXPECT_EQ(e.length, kPage);
  ReleaseExecutableCopies(owner, 2, 0);
}

TEST(ExecCopies, RelinkingReplacesOnlyThatModulesCopy) {
  TScriptExec* a = exec_test::NewQuietExec();
  TScriptExec* b = exec_test::NewQuietExec();
  EXPECT_NE(MakeExecutableCopy(a, 3, ImageWithCode(10)), 0u);
  EXPECT_NE(MakeExecutableCopy(a, 4, ImageWithCode(10)), 0u);
  // Both owners use module 3, so an entry must be matched by owner and module together.
  EXPECT_NE(MakeExecutableCopy(b, 3, ImageWithCode(10)), 0u);
  ExecCopyEntry first = {};
  EntriesOf(a, 3, &first);
  const uint64_t second = MakeExecutableCopy(a, 3, ImageWithCode(20));
  ExecCopyEntry now = {};
  EXPECT_EQ(EntriesOf(a, 3, &now), 1);
  EXPECT_EQ(now.code, second);
  // The new copy may be mapped where the old one was; that address is then rightly still
  // executable.
  if (first.code != second) {
    EXPECT_EQ(Protection(first.code), "");
  }
  EXPECT_EQ(EntriesOf(a, 4), 1);
  EXPECT_EQ(EntriesOf(b, 3), 1);

  // Tearing a down leaves b's copies.
  ReleaseExecutableCopies(a, 0, 1);
  EXPECT_EQ(EntriesOf(a, 3), 0);
  EXPECT_EQ(EntriesOf(a, 4), 0);
  EXPECT_EQ(EntriesOf(b, 3), 1);
  ReleaseExecutableCopies(b, 0, 1);
}

// More copies than the table's 512 entries: the ones past them are
// recorded too, so relinking a module replaces its copy and the tear-down
// unmaps every one (before, a copy past the table stayed mapped for good).
TEST(ExecCopies, CopiesPastTheTablesEntriesAreUnmappedAsTheOthers) {
  constexpr uint64_t kCopies = 600;
  TScriptExec* owner = exec_test::NewQuietExec();
  const uint64_t image = ImageWithCode(10);
  const int before = LiveEntries();
  std::vector<uint64_t> copies;
  for (uint64_t module = 0; module < kCopies; ++module) copies.push_back(MakeExecutableCopy(owner, module, image));
  // The table stops at its capacity: starting from no entries, 600 copies fill 512 and leave 88
  // recorded elsewhere.
  EXPECT_EQ(LiveEntries(), std::min<int>(before + static_cast<int>(kCopies), kExecCopyEntries));
  EXPECT_EQ(std::set<uint64_t>(copies.begin(), copies.end()).size(), kCopies);
  // The last module was copied when the table was already full, so this relink has to find a copy
  // recorded outside it.
  const uint64_t relinked = MakeExecutableCopy(owner, kCopies - 1, ImageWithCode(20));
  if (relinked != copies.back()) {
    EXPECT_EQ(Protection(copies.back()), "") << "the relinked module's earlier copy";
  }
  copies.back() = relinked;
  for (uint64_t module = 0; module < kCopies; ++module) ASSERT_EQ(Protection(copies[module]), "r-xp") << module;
  ReleaseExecutableCopies(owner, 0, 1);
  for (uint64_t module = 0; module < kCopies; ++module) EXPECT_EQ(Protection(copies[module]), "") << module;
  EXPECT_EQ(LiveEntries(), before);
}

TEST(ExecCopiesDeathTest, RefusedExecutableMemoryEndsTheProcessWith70) {
  // This style runs the test again from its start in a new process, so the lowered limit never
  // reaches the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint64_t image = ImageWithCode(10);
  TScriptExec* owner = exec_test::NewQuietExec();
  auto refused = [&] {
    // An address-space limit below what the process already has: no new
    // mapping can succeed, whatever other threads map or unmap meanwhile.
    std::ifstream statm("/proc/self/statm");
    // The first field of statm is the total program size in pages.
    unsigned long pages = 0;
    statm >> pages;
    rlimit limit;
    limit.rlim_cur = pages * 4096 / 2;
    limit.rlim_max = pages * 4096 / 2;
    setrlimit(RLIMIT_AS, &limit);
    EXPECT_NE(MakeExecutableCopy(owner, 0, image), 0u);
  };
  // Errno 12 is ENOMEM, which mmap gives when the address-space limit would be exceeded.
  EXPECT_EXIT(refused(), testing::ExitedWithCode(70),
      "ZAV: no executable memory for the script code \\(mmap of [0-9]+ bytes within 2 GB of the image "
      "refused, errno 12\\)");
}

}  // namespace
