// Reading and writing arena memory through the class's methods: widths,
// the range at the arena's end, byte runs, hexadecimal text, strings, the
// file read, and values that outlive a close and a reopen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/persist/arena_test_util.h"

namespace {

using namespace zav;
using arena_test::ArenaObject;
using arena_test::ArenaTest;
using arena_test::I;
using arena_test::MustCreate;
using arena_test::S;
using arena_test::StrVar;

// Goes into the arena at creation and into each pointer P makes, so the methods can find the arena
// by the pointer alone.
constexpr uint64_t kId = 44;
constexpr uint64_t kSize = 327680;
// Offsets below this are refused by the checked reads and writes, which leaves 327680 - 131072 =
// 196608 bytes to use.
constexpr uint64_t kData = 131072;  // dataStart of a plain arena of this size

class AccessTest : public ArenaTest {
 protected:
  void SetUp() override { record_ = MustCreate(dir_.Path("m.arena"), kSize, kId); }
  static ArenaPtr P(uint64_t offset) { return ArenaPtrMake(kId, offset); }
  // Goes straight to the arena's memory without the methods' range check, so a test can see bytes
  // they refuse to show; record_ must be open.
  uint8_t* Bytes(uint64_t offset) { return reinterpret_cast<uint8_t*>(record_->base + offset); }
  ArenaRecord* record_ = nullptr;
  ArenaObject object_;  // no arena bound: the methods go by the pointer
};

TEST_F(AccessTest, WordsAreCheckedAgainstTheWholeRange) {
  ASSERT_NE(record_, nullptr);
  // The last whole word ends exactly at kSize, so it is inside. Its -2 is stored as FE followed by
  // seven FF bytes, which is why the byte at kSize - 1 reads 0xFF further down.
  EXPECT_EQ(object_.Call(Arena_WriteQ, {I(P(kSize - 8)), I(0), I(int64_t{-2})}), 1u);
  EXPECT_EQ(object_.Call(Arena_ReadQ, {I(P(kSize - 8)), I(0)}), ~uint64_t{0} - 1);
  // One byte further the word would end at kSize + 1. A refused read answers 0, the same as a
  // stored zero.
  EXPECT_EQ(object_.Call(Arena_ReadQ, {I(P(kSize - 7)), I(0)}), 0u);
  EXPECT_EQ(object_.Call(Arena_WriteQ, {I(P(kSize - 7)), I(0), I(5)}), 0u);
  EXPECT_EQ(object_.Call(Arena_ReadB, {I(P(kSize - 1)), I(0)}), 0xFFu);
  EXPECT_EQ(object_.Call(Arena_ReadB, {I(P(kSize)), I(-1)}), 0xFFu);  // the delta moves back
  EXPECT_EQ(object_.Call(Arena_ReadB, {I(P(kData)), I(-1)}), 0u);     // below dataStart
  EXPECT_EQ(object_.Call(Arena_WriteB, {I(P(kData)), I(-1), I(1)}), 0u);
  // Looked up in memory, because a read through the methods would give 0 here whether or not the
  // write had happened.
  EXPECT_EQ(Bytes(kData - 1)[0], 0);
  // Lengths that would pass 2^64 count as outside.
  EXPECT_EQ(ArenaPtrReadAddr(P(kData), -int64_t(kData) - 1, 8), 0u);
}

TEST_F(AccessTest, ADoubleWordIsStoredLowBytesFirstAndReadZeroExtended) {
  ASSERT_NE(record_, nullptr);
  // 4294967297 is 2^32 + 1, so only the low half, 1, is stored; offset 3 shows that no alignment
  // is asked for.
  EXPECT_EQ(object_.Call(Arena_WriteD, {I(P(kData)), I(3), I(4294967297)}), 1u);
  EXPECT_EQ(std::memcmp(Bytes(kData + 3), "\x01\x00\x00\x00", 4), 0);
  EXPECT_EQ(object_.Call(Arena_ReadD, {I(P(kData)), I(3)}), 1u);
  EXPECT_EQ(object_.Call(Arena_WriteD, {I(P(kData)), I(0), I(int64_t{-1})}), 1u);
  EXPECT_EQ(object_.Call(Arena_ReadD, {I(P(kData)), I(0)}), 4294967295u);
  EXPECT_EQ(object_.Call(Arena_WriteB, {I(P(kData)), I(9), I(0x1FF)}), 1u);
  EXPECT_EQ(object_.Call(Arena_ReadB, {I(P(kData + 9)), I(0)}), 0xFFu);
}

TEST_F(AccessTest, ByteRunsAndHexTextCopyIntoFreshStrings) {
  ASSERT_NE(record_, nullptr);
  std::memcpy(Bytes(kData), "\x00\xAB\x10zq", 5);
  StrVar out("unchanged");
  // A length of 0 is refused and, like the other refusals here, leaves the variable's old text in
  // place.
  EXPECT_EQ(object_.Call(Arena_ReadBytes, {I(P(kData)), I(0), S(out)}), 0u);
  EXPECT_EQ(out.Text(), "unchanged");
  EXPECT_EQ(object_.Call(Arena_ReadBytes, {I(P(kData)), I(5), S(out)}), 1u);
  EXPECT_EQ(out.Text(), std::string("\x00\xAB\x10zq", 5));  // zeros are copied
  EXPECT_EQ(object_.Call(Arena_ReadBytes, {I(P(kSize - 2)), I(3), S(out)}), 0u);
  EXPECT_EQ(out.Length(), 5u);

  EXPECT_EQ(object_.Call(Arena_ReadHex, {I(P(kData)), I(3), S(out)}), 1u);
  EXPECT_EQ(out.Text(), "00ab10");
  EXPECT_EQ(reinterpret_cast<const char*>(out.Var()[1])[6], 0);
  EXPECT_EQ(object_.Call(Arena_ReadHex, {I(P(kData)), I(0), S(out)}), 0u);
  EXPECT_EQ(object_.Call(Arena_ReadHex, {I(P(kSize)), I(1), S(out)}), 0u);
  EXPECT_EQ(out.Text(), "00ab10");

  // Without the executive's alloc_ch entry no string is stored.
  const uint64_t entry = g_Arena.allocCh;
  g_Arena.allocCh = 0;
  EXPECT_EQ(object_.Call(Arena_ReadBytes, {I(P(kData)), I(2), S(out)}), 0u);
  EXPECT_EQ(object_.Call(Arena_ReadHex, {I(P(kData)), I(2), S(out)}), 0u);
  // g_Arena outlives this test, so the entry has to go back before the next one runs.
  g_Arena.allocCh = entry;
  EXPECT_EQ(out.Text(), "00ab10");
}

TEST_F(AccessTest, HexTextIsWrittenPairByPairUntilABadDigit) {
  ASSERT_NE(record_, nullptr);
  struct Row {
    const char* text;
    uint64_t result;
    const char* bytes;  // the first four bytes afterwards
  };
  const Row rows[] = {
      {"0a0B", 1, "\x0a\x0b\xee\xee"}, {"abc", 0, "\xee\xee\xee\xee"},   // odd: nothing written
      {"zz11", 0, "\xee\xee\xee\xee"}, {"11zz", 0, "\x11\xee\xee\xee"},  // the pair before the bad one stays
      {"", 0, "\xee\xee\xee\xee"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // No row writes 0xEE, so a byte that still holds it was left alone.
    std::memset(Bytes(kData), 0xEE, 4);
    StrVar text(row.text);
    EXPECT_EQ(object_.Call(Arena_WriteHex, {I(P(kData)), S(text)}), row.result);
    EXPECT_EQ(std::memcmp(Bytes(kData), row.bytes, 4), 0);
  }
  StrVar none;
  EXPECT_EQ(object_.Call(Arena_WriteHex, {I(P(kData)), S(none)}), 0u);
  StrVar past("0011");
  EXPECT_EQ(object_.Call(Arena_WriteHex, {I(P(kSize - 1)), S(past)}), 0u);
}

TEST_F(AccessTest, StrReadsToTheZeroByteOrToTheArenasEnd) {
  ASSERT_NE(record_, nullptr);
  // Four bytes, to bring the literal's zero byte along.
  std::memcpy(Bytes(kData), "abc", 4);
  StrVar out;
  EXPECT_EQ(object_.Call(Arena_Str, {I(P(kData)), S(out)}), 1u);
  EXPECT_EQ(out.Text(), "abc");
  // Starting on the zero byte is a success with an empty text, unlike a start at kSize, which
  // answers 0.
  EXPECT_EQ(object_.Call(Arena_Str, {I(P(kData + 3)), S(out)}), 1u);
  EXPECT_EQ(out.Text(), "");
  // No zero byte follows these three, so the arena's end has to stop the read.
  std::memcpy(Bytes(kSize - 3), "xyz", 3);
  EXPECT_EQ(object_.Call(Arena_Str, {I(P(kSize - 3)), S(out)}), 1u);
  EXPECT_EQ(out.Text(), "xyz");
  EXPECT_EQ(object_.Call(Arena_Str, {I(P(kSize)), S(out)}), 0u);
  EXPECT_EQ(ArenaCopyToString(nullptr, "abc", 3), 0u);  // no string variable
}

TEST_F(AccessTest, DiskReadQReadsTheFileAtAnyPosition) {
  ASSERT_NE(record_, nullptr);
  uint64_t magic = 0;
  std::memcpy(&magic, "ZAVARENA", 8);
  EXPECT_EQ(object_.Call(Arena_DiskReadQ, {I(P(0)), I(0)}), magic);  // the header, unchecked
  EXPECT_EQ(object_.Call(Arena_DiskReadQ, {I(P(16)), I(8)}), kSize);
  // The word would start at kSize - 4, with four of its eight bytes in the file.
  EXPECT_EQ(object_.Call(Arena_DiskReadQ, {I(P(kSize - 8)), I(4)}), 0u);  // past the end of the file
  EXPECT_EQ(object_.Call(Arena_DiskReadQ, {I(ArenaPtrMake(kId + 1, 0)), I(0)}), 0u);
}

TEST_F(AccessTest, ValuesSurviveACloseAndAReopenAndAClosedArenaAnswersNothing) {
  ASSERT_NE(record_, nullptr);
  // Copied so that the reopen does not read the path from a closed record.
  const std::string path = record_->path;
  ASSERT_EQ(object_.Call(Arena_WriteQ, {I(P(kData + 64)), I(0), I(0x1122334455667788)}), 1u);
  // Two bytes, 68 and 69 in hexadecimal, with no zero after them: reading them back as hi counts
  // on the new arena's memory being zero there.
  StrVar text("6869");
  ASSERT_EQ(object_.Call(Arena_WriteHex, {I(P(kData + 200)), S(text)}), 1u);
  ArenaCloseFile(record_);
  StrVar out("kept");
  EXPECT_EQ(object_.Call(Arena_ReadQ, {I(P(kData + 64)), I(0)}), 0u);
  EXPECT_EQ(object_.Call(Arena_WriteQ, {I(P(kData + 64)), I(0), I(1)}), 0u);
  EXPECT_EQ(object_.Call(Arena_Str, {I(P(kData + 200)), S(out)}), 0u);
  EXPECT_EQ(object_.Call(Arena_DiskReadQ, {I(P(kData + 64)), I(0)}), 0u);
  EXPECT_EQ(out.Text(), "kept");

  record_ = ArenaOpenPath(path.c_str());
  ASSERT_NE(record_, nullptr);
  // The same pointers work again because they carry the id and an offset, not an address.
  EXPECT_EQ(object_.Call(Arena_ReadQ, {I(P(kData + 64)), I(0)}), 0x1122334455667788u);
  EXPECT_EQ(object_.Call(Arena_DiskReadQ, {I(P(kData + 64)), I(0)}), 0x1122334455667788u);
  EXPECT_EQ(object_.Call(Arena_Str, {I(P(kData + 200)), S(out)}), 1u);
  EXPECT_EQ(out.Text(), "hi");
}

}  // namespace
