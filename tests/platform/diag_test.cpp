/*
 * Checks the platform layer's text output, argument blocks, whole-buffer writes, process endings,
 * memory fills and number helpers against exact results. Text written to a descriptor is taken
 * with Capture, which runs a callable and hands back what went to descriptor 1 or 2. Calls that
 * end the process run in a child, through EXPECT_EXIT or fork. The fill tests put the range inside
 * a larger buffer of 'x' bytes, so that a byte missed and a byte too many both show. The
 * descriptor limit and the context's ArgBlock outlive a test, so the tests that set them reset
 * them at their end.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/fd_capture.h"

namespace {

// Copies the eight bytes instead of converting the value: 2.5 gives 0x4004000000000000, not 2.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

using zav_test::Capture;

TEST(Format, SnprintfSizes) {
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(platform_snprintf(nullptr, 0, "%s", "hello"), 5);
  // The return is the length of the whole text, not of what was stored: room for one byte takes
  // the terminator alone, and buf[1] keeps its fill.
  EXPECT_EQ(platform_snprintf(buf, 1, "%s", "hello"), 5);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');
  // Four bytes hold three digits and the terminator; the return still counts all six digits.
  EXPECT_EQ(platform_snprintf(buf, 4, "%d", 123456), 6);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(platform_snprintf(buf, sizeof buf, "%d-%s", 7, "ab"), 4);
  EXPECT_STREQ(buf, "7-ab");
}

TEST(Format, SprintfHasNoBound) {
  std::string expect(5000, 'z');
  char* buf = new char[6000];
  EXPECT_EQ(platform_sprintf(buf, "%s", expect.c_str()), 5000);
  EXPECT_EQ(std::string(buf), expect);
  delete[] buf;
}

TEST(Format, EprintfWritesToStandardOutputInOnePiece) {
  std::string out = Capture(1, [] { platform_eprintf("n=%d %s\n", 5, "five"); });
  EXPECT_EQ(out, "n=5 five\n");
  std::string err = Capture(2, [] { platform_eprintf("not here\n"); });
  EXPECT_EQ(err, "");
  std::string big(3000, 'q');
  int n = 0;
  // The two brackets join the 3000 letters, hence 3002.
  std::string long_out = Capture(1, [&] { n = platform_eprintf("<%s>", big.c_str()); });
  EXPECT_EQ(n, 3002);
  EXPECT_EQ(long_out, "<" + big + ">");
}

// The capture helper of the tests: with no descriptor left for its pipe, it
// fails the test and runs the code uncaptured, instead of waiting for ever
// on a pipe it never made.
bool g_captured_code_ran = false;

TEST(Capture, NoDescriptorForThePipeFailsTheTest) {
  struct rlimit old = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int lowest = dup(0);  // every descriptor below it is open
  ASSERT_GE(lowest, 0);
  close(lowest);
  struct rlimit none_left = old;
  // New descriptors must be numbered below the soft limit. With 0 to 4 open, a limit of 5 refuses
  // each new one while the open ones go on working.
  none_left.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
  g_captured_code_ran = false;
  // Passes only if the call reports one non-fatal failure whose message holds this text; that
  // failure does not count against this test.
  EXPECT_NONFATAL_FAILURE(Capture(1, [] { g_captured_code_ran = true; }), "pipe failed");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(g_captured_code_ran);
}

TEST(Format, ArgumentBlockReadsEverySlotInOrder) {
  // Two named slots (buffer, format), then an integer, a double, a string
  // and another integer, one 8-byte slot each.
  char buf[128];
  const char* fmt = "%ld|%.2f|%s|%d";
  const uint64_t block[] = {reinterpret_cast<uint64_t>(buf), reinterpret_cast<uint64_t>(fmt),
                            static_cast<uint64_t>(-12), Bits(2.5),
                            reinterpret_cast<uint64_t>("s"), 99};
  // The last argument is the number of slots to skip: 2 passes over buffer and format, so reading
  // starts at -12.
  EXPECT_EQ(platform_print_args(buf, fmt, block, 2), 13);
  EXPECT_STREQ(buf, "-12|2.50|s|99");
  // Here 3 counts characters without the terminator, so four bytes of buf are written; the bound
  // of platform_snprintf includes it.
  EXPECT_EQ(platform_nprint_args(1, buf, 3, fmt, block, 2), 13);
  EXPECT_STREQ(buf, "-12");
  // A null buffer sends the text to descriptor 1. Skipping four slots makes the first value the
  // address of "s", which varies, so only the 99 after it is checked.
  std::string out = Capture(1, [&] { platform_print_args(nullptr, "%ld/%ld\n", block, 4); });
  EXPECT_NE(out.find("/99"), std::string::npos);
}

TEST(Format, VaCursorFromTheThreadContext) {
  const uint64_t block[] = {1, Bits(0.25), 3};
  zav::platform_current_tc()->ArgBlock = reinterpret_cast<uint64_t>(block);
  // The cursor starts at the block named by ArgBlock, and each read moves it on by one 8-byte
  // slot, whatever the type.
  const uint64_t* cursor = platform_va_start();
  EXPECT_EQ(platform_va_arg_long(&cursor), 1);
  EXPECT_EQ(platform_va_arg_double(&cursor), 0.25);
  EXPECT_EQ(platform_va_arg_long(&cursor), 3);
  // The block is a local array, so the context must not keep its address past the test.
  zav::platform_current_tc()->ArgBlock = 0;
}

TEST(WriteAll, PipesAndClosedDescriptors) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string data(1 << 20, 'd');  // far more than a pipe takes per write
  std::string got;
  // Without a reader running at the same time, the write would block for good once the pipe was
  // full.
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(platform_write_all(p[1], data.data(), data.size()), data.size());
  // The reader's loop ends only at end of input, so the write end has to be closed before the
  // join.
  close(p[1]);
  reader.join();
  close(p[0]);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_EQ(platform_write_all(p[1], "x", 1), 0u);
  EXPECT_EQ(*platform_errno_location(), EBADF);
  // An empty write gives 0 as well, so the count alone does not tell a failure from nothing to do.
  EXPECT_EQ(platform_write_all(p[1], "x", 0), 0u);
  EXPECT_EQ(platform_write_cstr(-1, "abc"), 0u);
}

TEST(ProcessEnd, ExitKeepsTheLowEightBits) {
  EXPECT_EXIT(platform_exit(256), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(platform_exit(3), testing::ExitedWithCode(3), "");
}

TEST(ProcessEnd, UnresolvedImportPrintsAndExits127) {
  pid_t pid = 0;
  std::string out = Capture(1, [&] {
    // The fork lies inside the capture so that the child inherits the redirected descriptor 1; the
    // parent leaves the lambda with the child's pid.
    pid = fork();
    if (pid == 0) platform_unresolved_import("CFRelease");
  });
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
  EXPECT_EQ(out, "unresolved import CFRelease\n");
}

TEST(Helpers, FabsMemsetSleep) {
  // -0.0 == 0.0 holds, so only the sign bit can show that the sign was cleared.
  EXPECT_FALSE(std::signbit(platform_fabs(-0.0)));
  EXPECT_EQ(platform_fabs(-3.5), 3.5);
  // A NaN equals nothing, itself included, so the bits are compared: the top bit goes, the payload
  // 0x1234 stays.
  uint64_t nan_bits = 0xfff8000000001234ull, out_bits;
  double nan;
  std::memcpy(&nan, &nan_bits, 8);
  double r = platform_fabs(nan);
  std::memcpy(&out_bits, &r, 8);
  EXPECT_EQ(out_bits, 0x7ff8000000001234ull);
  char buf[4] = {0, 0, 0, 0};
  // Only the low byte of the value counts: 0x1241 fills with 0x41.
  EXPECT_EQ(platform_memset(buf, 0x1241, 3), buf);
  EXPECT_EQ(buf[0], 0x41);
  EXPECT_EQ(buf[2], 0x41);
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(platform_sleep(0), 0u);
}

// A zero fill writes exactly its bytes, whatever its length and alignment:
// lengths on both sides of the wide stores' range and of their block.
TEST(Helpers, MemsetZeroWritesExactlyItsBytesAtEveryLengthAndAlignment) {
  // The longest range ends at 64 + 32 + 65537 = 65633, which leaves 159 bytes behind it to show an
  // overrun.
  std::vector<char> buf(65536 + 256);
  for (const uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{63}, uint64_t{2047}, uint64_t{2048},
                           uint64_t{2049}, uint64_t{2079}, uint64_t{4096}, uint64_t{4113}, uint64_t{40000},
                           uint64_t{65535}, uint64_t{65536}, uint64_t{65537}}) {
    for (const uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{8}, uint64_t{31}, uint64_t{32}}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " at " << offset);
      std::memset(buf.data(), 'x', buf.size());
      EXPECT_EQ(platform_memset(buf.data() + 64 + offset, 0, n), buf.data() + 64 + offset);
      const uint64_t from = 64 + offset;
      for (uint64_t i = 0; i < buf.size(); ++i) {
        const char want = i >= from && i < from + n ? 0 : 'x';
        if (buf[i] != want) {
          ADD_FAILURE() << "byte " << i << " is " << static_cast<int>(buf[i]);
          break;
        }
      }
    }
  }
}

// A clear of mostly zero memory leaves exactly its bytes zero and every
// other byte as it was, whichever of its bytes were not zero: none, one
// in each stretch, the ends only, or all of them.
TEST(Helpers, ClearDirtyZeroesExactlyItsBytesWhereverTheyWereWritten) {
  std::vector<char> buf(8192 + 256);
  for (const uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{63}, uint64_t{64}, uint64_t{65}, uint64_t{127},
                           uint64_t{128}, uint64_t{129}, uint64_t{200}, uint64_t{4096}, uint64_t{4129},
                           uint64_t{8192}}) {
    for (const uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{8}, uint64_t{31}, uint64_t{32}}) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        SCOPED_TRACE(testing::Message() << "n " << n << " at " << offset << " pattern " << pattern);
        const uint64_t from = 64 + offset;
        std::memset(buf.data(), 'x', buf.size());
        std::memset(buf.data() + from, 0, n);
        for (uint64_t i = 0; i < n; ++i) {
          // Pattern 0 writes nothing, and pattern 1 writes bytes 5, 102 and 199 of a length of
          // 200. The test i + 3 >= n avoids n - 3, which would wrap round for lengths below 3.
          const bool dirty = pattern == 3 || (pattern == 1 && i % 97 == 5) ||
                             (pattern == 2 && (i < 3 || i + 3 >= n));
          // The value runs from 1 to 200, so a byte meant to be dirty is never zero.
          if (dirty) buf[from + i] = static_cast<char>(1 + i % 200);
        }
        platform_clear_dirty(buf.data() + from, n);
        for (uint64_t i = 0; i < buf.size(); ++i) {
          const char want = i >= from && i < from + n ? 0 : 'x';
          if (buf[i] != want) {
            ADD_FAILURE() << "byte " << i << " is " << static_cast<int>(buf[i]);
            break;
          }
        }
      }
    }
  }
}

// A single byte that is not zero is found wherever it lies: in either
// half of a turn of the scan, in the short stretches after the turns, or
// in the ends.
TEST(Helpers, ClearDirtyFindsALoneByteAtEveryPlace) {
  std::vector<char> buf(4352);
  for (const uint64_t n : {uint64_t{300}, uint64_t{4120}}) {
    for (uint64_t at = 0; at < n; ++at) {
      std::memset(buf.data(), 'x', buf.size());
      std::memset(buf.data() + 64, 0, n);
      buf[64 + at] = 7;
      platform_clear_dirty(buf.data() + 64, n);
      uint64_t wrong = 0;
      for (uint64_t i = 0; i < buf.size(); ++i)
        if (buf[i] != (i >= 64 && i < 64 + n ? 0 : 'x')) ++wrong;
      ASSERT_EQ(wrong, 0u) << "n " << n << ", the byte at " << at;
    }
  }
}

TEST(Helpers, FormatUint) {
  struct Case { uint64_t v; uint32_t base; int neg, width, zero, left; const char* expect; };
  // The sign counts towards the width: -42 in 6 gets three spaces before the sign, or three zeros
  // after it. Left alignment pads behind the digits.
  const Case cases[] = {
      {0, 10, 0, 0, 0, 0, "0"},       {255, 16, 0, 0, 0, 0, "ff"},
      {42, 10, 1, 6, 0, 0, "   -42"}, {42, 10, 1, 6, 1, 0, "-00042"},
      {42, 10, 0, 5, 0, 1, "42   "},  {35, 36, 0, 0, 0, 0, "z"},
      {~0ull, 8, 0, 0, 0, 0, "1777777777777777777777"},
  };
  for (const Case& c : cases) {
    char out[64];
    int64_t n = platform_format_uint(out, c.v, c.base, c.neg, c.width, c.zero, c.left);
    // The text is cut by the returned length, so the check needs no terminator.
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.expect);
  }
}

TEST(Helpers, NanFromText) {
  struct Case { const char* text; int term; uint64_t low; long end; };
  // The prefix picks the base: 0x1F is 31 and 017 is 15. A bad digit, a bare 0x or a missing
  // terminator gives payload 0, yet the end still lands on the terminator or the end of the text.
  const Case cases[] = {
      {"123)", ')', 123, 3}, {"0x1F)", ')', 31, 4}, {"017)", ')', 15, 3},
      {"12a)", ')', 0, 3},   {"0x)", ')', 0, 2},    {"99", ')', 0, 2},
      {"089)", ')', 0, 3},
  };
  for (const Case& c : cases) {
    unsigned char result[16];
    // The fill shows that all 16 bytes of the result are written, the zero upper half too.
    std::memset(result, 0xAA, sizeof result);
    const char* end = nullptr;
    EXPECT_EQ(platform_nan_from_text(c.text, &end, c.term, result), 0);
    uint64_t first, second;
    std::memcpy(&first, result, 8);
    std::memcpy(&second, result + 8, 8);
    EXPECT_EQ(first, 0x7ff8000000000000ull | c.low) << c.text;
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(end - c.text, c.end) << c.text;
  }
}

}  // namespace
