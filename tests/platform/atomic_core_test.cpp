/*
 * Exercises the atomic compare-and-swap, exchange and add routines on aligned, misaligned and
 * sub-word fields. A compare-and-swap returns the value it found, so a caller knows it stored when
 * the result equals the expected value; the counting loops here retry on that test. Misaligned
 * fields are emulated unless ZAV_ARM_CAS_STRICT asks for a report and an abort. That setting is
 * read once per process, so tests that need another value of it run their access in a child
 * process.
 */
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(Cas, Core32And64) {
  alignas(8) uint32_t w = 10;
  // A failed swap returns the value found, 10, and leaves the word alone; the next call expects 10
  // and stores 20.
  EXPECT_EQ(platform_cas32_core(&w, 9, 20), 10u);
  EXPECT_EQ(w, 10u);
  EXPECT_EQ(platform_cas32_core(&w, 10, 20), 10u);
  EXPECT_EQ(w, 20u);
  // The value needs more than 32 bits, so a compare or result cut to its lower half, 0x23456789,
  // would show.
  alignas(8) uint64_t q = 0x123456789ull;
  EXPECT_EQ(platform_cas64_core(&q, 1, 2), 0x123456789ull);
  EXPECT_EQ(platform_cas64_core(&q, 0x123456789ull, ~0ull), 0x123456789ull);
  EXPECT_EQ(q, ~0ull);
}

TEST(Cas, ExchangeAndAddWrap) {
  uint32_t w = 0xFFFFFFFFu;
  EXPECT_EQ(platform_xadd32(&w, 1), 0xFFFFFFFFu);
  EXPECT_EQ(w, 0u);
  // The sum wraps modulo 2^32, so adding 2^32 - 1 subtracts one: 0 becomes 0xFFFFFFFF. The result
  // is the value before the addition.
  EXPECT_EQ(platform_xadd32(&w, 4294967295u), 0u);  // counts down by one
  EXPECT_EQ(w, 0xFFFFFFFFu);
  EXPECT_EQ(platform_xchg32(&w, 7), 0xFFFFFFFFu);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(platform_cas32(&w, 7, 8), 7u);
  EXPECT_EQ(w, 8u);
}

TEST(Cas, AddIsAtomicUnderThreads) {
  uint32_t w = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] { for (int i = 0; i < 100000; ++i) platform_xadd32(&w, 1); });
  for (auto& t : threads) t.join();
  // 8 threads times 100000 additions; one lost update would leave the sum short.
  EXPECT_EQ(w, 800000u);
}

TEST(Cas, MisalignedFieldsAreEmulatedSilently) {
  // Must come before the first misaligned access, which would abort under the strict setting.
  unsetenv("ZAV_ARM_CAS_STRICT");
  alignas(16) unsigned char buf[32];
  std::memset(buf, 0, sizeof buf);
  // These fields straddle boundaries: p4 covers bytes 2 to 5 and crosses the 4-byte one at 4, p8
  // covers bytes 12 to 19 and crosses the 8-byte one at 16.
  void* p4 = buf + 2;   // 4k + 2
  void* p8 = buf + 12;  // 8k + 4
  uint32_t one = 1;
  std::memcpy(p4, &one, 4);
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform_cas32_core(p4, 1, 0xAABBCCDD), 1u);
  EXPECT_EQ(platform_cas32_core(p4, 1, 5), 0xAABBCCDDu);
  EXPECT_EQ(platform_cas64_core(p8, 0, 0x1122334455667788ull), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  uint32_t v4;
  uint64_t v8;
  std::memcpy(&v4, p4, 4);
  std::memcpy(&v8, p8, 8);
  EXPECT_EQ(v4, 0xAABBCCDDu);
  EXPECT_EQ(v8, 0x1122334455667788ull);
  // Bytes 1 and 6 border the field at p4, so an emulation that wrote too wide would show here.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[6], 0);
}

TEST(Cas, EmulationIsAtomicAgainstOtherEmulatedAccesses) {
  alignas(16) unsigned char buf[16] = {};
  void* p = buf + 1;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        for (;;) {
          uint32_t o;
          // The copy is only a guess at the value: the swap stores o + 1 only if the field still
          // holds o, otherwise the loop reads again. 4 threads times 20000 rounds give 80000.
          std::memcpy(&o, p, 4);
          if (platform_cas32_core(p, o, o + 1) == o) break;
        }
      }
    });
  for (auto& t : threads) t.join();
  uint32_t v;
  std::memcpy(&v, p, 4);
  EXPECT_EQ(v, 80000u);
}

// Fails the test's death-assertion when the strict report is missing.
void StrictMisaligned(int width) {
  setenv("ZAV_ARM_CAS_STRICT", "1", 1);
  alignas(16) unsigned char buf[32] = {};
  // Each offset breaks the alignment of its width; buf + 3 puts the 2-byte field on bytes 3 and 4,
  // in two different words.
  if (width == 4) platform_cas32_core(buf + 1, 0, 1);
  else if (width == 8) platform_cas64_core(buf + 4, 0, 1);
  else platform_cas_subword(buf + 3, 0, 1, 0xFFFF);
}

TEST(CasDeathTest, StrictModeReportsAndAborts) {
  // This style starts the test binary anew for the child, so a setting already read in this
  // process is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(StrictMisaligned(4),
               "\\[ARM-CAS\\] FATAL: misaligned 4-byte atomic at 0x[0-9a-f]+ \\(caller 0x[0-9a-f]+; "
               "image base 0x[0-9a-f]+, text 0x[0-9a-f]+\\.\\.0x[0-9a-f]+, offset 0x[0-9a-f]+\\): "
               "the field must be naturally aligned.*"
               "\\[ARM-CAS\\] return addresses on the stack \\(image offsets\\):( 0x[0-9a-f]+)+");
  EXPECT_DEATH(StrictMisaligned(8), "misaligned 8-byte atomic");
  EXPECT_DEATH(StrictMisaligned(2), "misaligned 2-byte atomic");
}

// The report walks the stack only within its bounds: run from near the top
// of the big stack, a walk of 2048 slots would leave the mapping.
TEST(CasDeathTest, StrictReportOnTheBigStackStaysWithinIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto on_big_stack = [](uint64_t width, uint64_t) -> uint64_t {
    StrictMisaligned(static_cast<int>(width));
    return 0;
  };
  // The newline after the last address shows that the walk ended and the line was completed.
  EXPECT_DEATH(platform_big_stack_run(on_big_stack, 4, 0),
               "misaligned 4-byte atomic.*\\[ARM-CAS\\] return addresses on the stack "
               "\\(image offsets\\):( 0x[0-9a-f]+)+\n");
}

TEST(Cas, StrictSettingNotStartingWithOneIsOff) {
  // The setting is read once per process: check the values in children.
  for (const char* value : {"0", "yes", "", "01"}) {
    // The child exits with 0 only if the misaligned swap came back with the 0 it found; a strict
    // abort would end it by a signal.
    EXPECT_EXIT(
        {
          setenv("ZAV_ARM_CAS_STRICT", value, 1);
          alignas(16) unsigned char buf[8] = {};
          exit(platform_cas32_core(buf + 2, 0, 9) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << value;
  }
}

TEST(Cas, SubwordChangesOnlyItsBytesWhileNeighboursChange) {
  // Each byte position (and each 2-byte position inside the word) is
  // counted up by its own thread through the sub-word routine, all at once.
  struct Layout { uint32_t mask; int offset; };
  for (const Layout& l : {Layout{0xFF, 0}, Layout{0xFF, 1}, Layout{0xFF, 2}, Layout{0xFF, 3},
                          Layout{0xFFFF, 0}, Layout{0xFFFF, 1}, Layout{0xFFFF, 2}}) {
    alignas(4) unsigned char word[4] = {0, 0, 0, 0};
    const int width = l.mask == 0xFF ? 1 : 2;
    std::vector<std::thread> threads;
    // The field under test plus one thread on each byte outside it.
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i)
        for (;;) {
          uint32_t o = 0;
          std::memcpy(&o, word + l.offset, width);
          // The new value is not masked here: at o = 255 a one-byte field passes 256, and the
          // routine must cut it to 0 without a carry into the next byte.
          if (platform_cas_subword(word + l.offset, o, o + 1, l.mask) == o) break;
        }
    });
    for (int b = 0; b < 4; ++b) {
      if (b >= l.offset && b < l.offset + width) continue;
      threads.emplace_back([&, b] {
        for (int i = 0; i < 20000; ++i)
          for (;;) {
            uint32_t o = word[b];
            if (platform_cas_subword(word + b, o, (o + 1) & 0xFF, 0xFF) == o) break;
          }
      });
    }
    for (auto& t : threads) t.join();
    uint32_t field = 0;
    std::memcpy(&field, word + l.offset, width);
    // A one-byte counter wraps: 20000 = 78 * 256 + 32, so it ends at 32, while a two-byte one
    // holds 20000.
    EXPECT_EQ(field, 20000u & l.mask) << "mask " << l.mask << " offset " << l.offset;
    for (int b = 0; b < 4; ++b) {
      if (b < l.offset || b >= l.offset + width) { EXPECT_EQ(word[b], 20000 & 0xFF); }
    }
  }
}

TEST(Cas, SubwordMismatchLeavesTheWord) {
  alignas(4) unsigned char word[4] = {1, 2, 3, 4};
  EXPECT_EQ(platform_cas_subword(word + 2, 9, 7, 0xFF), 3u);
  // The lower address holds the low byte: 2 and 3 read as 0x0302, and 0xBEEF is stored as 0xEF,
  // 0xBE.
  EXPECT_EQ(platform_cas_subword(word + 1, 0x0302, 0xBEEF, 0xFFFF), 0x0302u);
  EXPECT_EQ(word[0], 1);
  EXPECT_EQ(word[1], 0xEF);
  EXPECT_EQ(word[2], 0xBE);
  EXPECT_EQ(word[3], 4);
}

TEST(Cas, TwoByteFieldAcrossAWordChangesBothBytes) {
  unsetenv("ZAV_ARM_CAS_STRICT");
  // The field is bytes 3 and 4, 0x34 and 0x12, so it reads 0x1234 and has one byte in each word.
  alignas(8) unsigned char buf[8] = {0, 0, 0, 0x34, 0x12, 0, 0, 0};
  EXPECT_EQ(platform_cas_subword(buf + 3, 0x1234, 0xABCD, 0xFFFF), 0x1234u);
  EXPECT_EQ(buf[3], 0xCD);
  EXPECT_EQ(buf[4], 0xAB);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[5], 0);
  EXPECT_EQ(platform_cas_subword(buf + 3, 0x1234, 0x0000, 0xFFFF), 0xABCDu);
  EXPECT_EQ(buf[3], 0xCD);
}

}  // namespace
